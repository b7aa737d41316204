/*
 * Turns numeric return codes into symbolic names through a constant table private to the file. The
 * two functions are layered: one searches the table and reports an absent code as null, the other
 * calls it and falls back to a formatted text, so its callers can use the answer without a null
 * check. QzSetResult relies on that to fill a message that came in empty.
 */
#include "qzkernel/QzReturnCode.h"

#include <algorithm>
#include <iterator>

namespace {

// One row of the name table. A new row must go in at the place its number gives it, since a row
// out of order can hide itself or its neighbours from the search.
struct SQzCodeName {
    // The search key. Numbers may have gaps, such as 16, 19 or 39, but each is used once; with a
    // duplicate only the first row would be found.
    long nCode;
    // Points to a string literal, so it stays valid for the whole run and must not be freed by
    // whoever gets it.
    const char* pszName;
};

// Sorted by code, for a binary search.
const SQzCodeName s_codeNames[] = {
    {0, "qzSuccess"},
    {1, "qzGenericError"},
    {2, "qzGenericOpenError"},
    {3, "qzGenericDisconnectError"},
    {4, "qzGenericCloseError"},
    {5, "qzGenericReadError"},
    {6, "qzGenericWriteError"},
    {7, "qzChannelInvalid"},
    {8, "qzChannelBroken"},
    {9, "qzChannelBusy"},
    {10, "qzChannelBadState"},
    {11, "qzNoDTI"},
    {12, "qzThreadBeingKilled"},
    {13, "qzNotEnoughToRead"},
    {14, "qzOutOfMemory"},
    {15, "qzUnknownRequest"},
    {17, "qzBrokerNeeded"},
    {18, "qzWriteBufferFull"},
    {20, "qzWrongUserType"},
    {21, "qzWouldBlock"},
    {22, "qzTimeout"},
    {23, "qzConnectionAlreadyExists"},
    {24, "qzConvertToBufferError"},
    {25, "qzConvertFromBufferError"},
    {26, "qzFrameError"},
    {27, "qzBuffError"},
    {28, "qzInvalidBroker"},
    {29, "qzBadLoginFrame"},
    {30, "qzPeerModeIsAsync"},
    {31, "qzPeerIsLinked"},
    {32, "qzNoDataInQueue"},
    {33, "qzTimeoutPeer"},
    {34, "qzAlreadyConnected"},
    {35, "qzBadPeerName"},
    {36, "qzNotConnected"},
    {37, "qzSlotTypeNotSupported"},
    {38, "qzPathError"},
    {40, "qzBadTimeout"},
    {41, "qzBrokerNotResponding"},
    {42, "qzBadLength"},
    {43, "qzPing"},
    {44, "qzExtensionAlreadyLoaded"},
    {45, "qzExtensionDoesNotExist"},
    {46, "qzMissingFuncError"},
    {47, "qzMissingSlotValueError"},
    {48, "qzGetNeeded"},
    {49, "qzSendNeeded"},
    {50, "qzPeerIsDisconnected"},
    {51, "qzPeerModeIsSyncWithConf"},
    {52, "qzPeerModeIsSyncWithoutConf"},
    {53, "qzModeIsNotAsync"},
    {54, "qzAppNotFoundError"},
    {55, "qzGenericBadRequest"},
    {56, "qzUnauthorizedOperation"},
    {57, "qzBadMode"},
    {58, "qzTypeMismatch"},
    {59, "qzInvalidSlotName"},
    {60, "qzMaxConnection"},
    {61, "qzOpenFileError"},
    {62, "qzMissingFunction"},
    {63, "qzInvalidSize"},
    {64, "qzBadEventID"},
    {65, "qzBadEndpointName"},
    {66, "qzFileAlreadyExists"},
    {67, "qzInvalidParameter"},
    {68, "qzCOMError"},
    {69, "qzConnectionDenied"},
    {70, "qzBadVersion"},
    {71, "qzAlreadyNamed"},
    {72, "qzNoPeerNameMatching"},
    {73, "qzNotSupported"},
    {74, "qzObjectAlreadyExists"},
    {75, "qzObjectDoesNotExist"},
    {76, "qzBreakOperation"},
    {77, "qzUnhandledException"},
    {78, "qzUnexpectedReturnCode"},
    {79, "qzCloseSession"},
    {80, "qzTimeoutRequest"},
    {81, "qzFileRefOpenError"},
    {82, "qzFileRefReadError"},
    {83, "qzFileRefWriteError"},
    {84, "qzInvalidProtocol"},
    {86, "qzInvalidPassword"},
    {87, "qzPeerChannelBroken"},
    {88, "qzInternalTimeout"},
    {89, "qzThreadDoesNotExist"},
    {90, "qzThreadAlreadyKilled"},
    {91, "qzInvalidIndex"},
    {92, "qzSMTPError"},
    {93, "qzInvalidFileRef"},
    {94, "qzHTTPError"},
    {95, "qzProxyNeeded"},
    {96, "qzInvalidProxy"},
    {97, "qzProxyNotResponding"},
    {102, "qzQZSQLDatabaseError"},
    {103, "qzQZSQLMissingParam"},
    {104, "qzQZSQLInvalidParam"},
    {105, "qzQZSQLServerError"},
    {106, "qzQZSQLQueryError"},
    {107, "qzQZSQLUnlistedDataSource"},
    {108, "qzQZSQLRequestNotAllowed"},
    {109, "qzQZSQLOpenDataSourceError"},
    {110, "qzQZSQLDataSourceDoesNotExist"},
    {111, "qzQZSQLLoginFailed"},
    {120, "qzQZSQLTableOrViewAlreadyExists"},
    {121, "qzQZSQLTableNotFound"},
    {122, "qzQZSQLIndexAlreadyExists"},
    {123, "qzQZSQLIndexNotFound"},
    {124, "qzQZSQLColumnAlreadyExists"},
    {125, "qzQZSQLColumnNotFound"},
    {126, "qzQZSQLErrorInAssignment"},
    {130, "qzQZSQLODBCDriverError"},
    {180, "qzQZSQLInternalError"},
    {200, "qzExtensionUnknownRequest"},
    {301, "qzNotesNotFound"},
    {302, "qzNotesWrongDatabaseName"},
    {303, "qzNotesInitNotesError"},
    {304, "qzNotesErrorGetDatabase"},
    {305, "qzNotesErrorOpenDatabase"},
    {306, "qzNotesErrorCloseDatabase"},
    {307, "qzNotesErrorTermSession"},
    {308, "qzNotesErrorInternalNotes"},
    {309, "qzNotesNotInitialized"},
    {401, "qzTextOpenFileError"},
    {402, "qzTextCloseFileError"},
    {403, "qzCheckError"},
    {404, "qzFileNameMissing"},
    {1000, "qzRasGenericError"},
    {1001, "qzRasDialError"},
    {1002, "qzRasHangUpError"},
    {1003, "qzRasGetErrorStringError"},
    {1004, "qzRasNoPhoneBookEntryError"},
    {1010, "qzRasNotConnected"},
    {1011, "qzRasConnecting"},
    {1012, "qzRasConnected"},
};

}  // namespace

const char* QzFindReturnCodeName(long nCode)
{
    // One past the last row: the search answers this when the code is greater than every row, for
    // example 2000, as the last row is 1012.
    const SQzCodeName* pEnd = std::end(s_codeNames);
    // Finds the first row whose code is not less than nCode, so a hit still has to be confirmed:
    // 38 lands on its own row, while 39 lands on the row of 40.
    const SQzCodeName* p = std::lower_bound(std::begin(s_codeNames), pEnd, nCode,
        [](const SQzCodeName& entry, long n) { return entry.nCode < n; });
    // The end test comes first, because pEnd is no row and must not be read. Then equality rejects
    // the near miss: 39 found the row of 40, so the answer is null.
    return (p != pEnd && p->nCode == nCode) ? p->pszName : nullptr;
}

CQzString QzGetReturnCodeName(long nCode)
{
    if (const char* pszName = QzFindReturnCodeName(nCode))
        return CQzString(pszName);
    // Reached when the table has no row: the number itself goes into the text, so 39 gives
    // "Unknown Error = 39" and the code is not lost.
    CQzString s;
    s.Format("Unknown Error = %ld", nCode);
    return s;
}
