/*
 * Opens a broker's database read-only and turns the rows of one query into text lines, appended to
 * the caller's string. Both reports step through their rows until none is left, and return 2 with
 * an error text at the first failure. Lines made before a failure stay in the output.
 */
#include "qzbroker/QzStoreReport.h"

#include <ctime>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/platform/QzSqliteDb.h"
#include "qzbroker/platform/QzTextFile.h"

namespace {

// An empty text shows as "-", so that every line keeps its columns.
std::string Column(const std::string& text)
{
    return text.empty() ? "-" : text;
}

bool OpenStore(CQzSqliteDb& db, const std::string& database, std::string* pstrError)
{
    if (db.OpenReadOnly(database))
        return true;
    *pstrError = database + ": " + db.LastError();
    return false;
}

}  // namespace

int QzReportQueues(const std::string& database, std::string* pstrOut, std::string* pstrError)
{
    CQzSqliteDb db;
    if (!OpenStore(db, database, pstrError))
        return 2;
    // A recipient whose two messages arrived at 300 and 100 gives one row with 2 and 100. One
    // without messages gives no row, so an empty queue is not listed.
    CQzSqliteStatement select(db, "SELECT recipient, count(*), min(arrived) FROM messages GROUP BY recipient"
                                  " ORDER BY recipient;");
    int r = 0;
    while ((r = select.Step()) == 1) {
        *pstrOut += select.ColumnText(0) + " " + std::to_string(select.ColumnInt(1)) + " " +
                    QzUtcSeconds(select.ColumnInt(2)) + "\n";
    }
    // The loop ends both after the last row and on a failure; a negative result tells the failure
    // apart.
    if (r < 0) {
        *pstrError = database + ": " + db.LastError();
        return 2;
    }
    return 0;
}

int QzReportSetAside(const std::string& database, const std::string& exportDir, std::string* pstrOut,
                     std::string* pstrError)
{
    CQzSqliteDb db;
    if (!OpenStore(db, database, pstrError))
        return 2;
    CQzSqliteStatement select(db, "SELECT id, recipient, sender, message_id, arrived, body FROM set_aside ORDER BY id;");
    int r = 0;
    while ((r = select.Step()) == 1) {
        std::string id = std::to_string(select.ColumnInt(0));
        std::string body = select.ColumnBlob(5);
        *pstrOut += id + " " + Column(select.ColumnText(1)) + " " + Column(select.ColumnText(2)) + " " +
                    Column(select.ColumnText(3)) + " " + QzUtcSeconds(select.ColumnInt(4)) + " " + std::to_string(body.size()) +
                    "\n";
        std::string file = exportDir + "/set-aside-" + id + ".qzb";
        // An empty exportDir is tested first, so that nothing is written then; the path alone
        // would point at the root folder, as in "/set-aside-7.qzb".
        if (!exportDir.empty() && !QzWritePrivateFile(file, body)) {
            *pstrError = file + " cannot be written";
            return 2;
        }
    }
    if (r < 0) {
        *pstrError = database + ": " + db.LastError();
        return 2;
    }
    return 0;
}
