/*
 * Builds the frame that a command sends from the FRAME argument and the --set values. Load reads
 * the input whole, has StreamOf turn it into a checked stream, and decodes that into m_frame. The
 * --set values are applied after it, one by one, so each acts on what the input and the earlier
 * ones left; without a FRAME they start from the frame as constructed. Content that cannot be used
 * leaves as a CQzToolError with qzExitMalformed.
 */
#include "QzCliFrameInput.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qzjson/QzFrameJson.h"
#include "qzjson/QzToolError.h"
#include "qzjson/QzToolInput.h"
#include "qzkernel/QzCollectionData.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzGenericHeader.h"
#include "qzkernel/QzReturnCode.h"

namespace {

const char kSignature[] = "$QZBUFFER$";

// Input shorter than the signature simply compares unequal and goes on to the JSON parser.
bool IsStream(const std::string& bytes)
{
    return bytes.compare(0, std::strlen(kSignature), kSignature) == 0;
}

[[noreturn]] void Malformed(const std::string& subject, const std::string& problem, long nCode)
{
    throw CQzToolError(qzExitMalformed, QzDescribeFailure(subject, problem, nCode));
}

// The stream of FRAME: checked whole when it is one already, built from its JSON otherwise.
CQzBuffer StreamOf(const std::string& subject, const std::string& bytes)
{
    try {
        if (IsStream(bytes)) {
            CQzBuffer stream(bytes.data(), static_cast<long>(bytes.size()));
            // The JSON is dropped; the call is made for the exceptions it throws on a bad stream.
            // Load reads bytes at fixed offsets afterwards and counts on this check.
            QzBufferToJson(stream);
            return stream;
        }
        return QzJsonToBuffer(QzJson::parse(bytes));
    } catch (const QzJson::exception& e) {
        Malformed(subject, std::string("neither a file of the kit nor JSON: ") + e.what(), qzInvalidParameter);
    } catch (const CQzJsonFormError& e) {
        Malformed(subject, e.what(), e.GetCode());
    } catch (const CQzStreamError& e) {
        Malformed(subject, e.what(), e.GetCode());
    }
}

bool ReadLong(const std::string& text, long* pn)
{
    errno = 0;
    char* pszEnd = nullptr;
    long long n = std::strtoll(text.c_str(), &pszEnd, 10);
    // The limits are those of 32 bits even where long is wider: 2147483647 passes and 2147483648
    // is refused.
    if (text.empty() || *pszEnd != '\0' || errno != 0 || n < INT32_MIN || n > INT32_MAX)
        return false;
    *pn = static_cast<long>(n);
    return true;
}

bool ReadDouble(const std::string& text, double* pd)
{
    errno = 0;
    char* pszEnd = nullptr;
    double d = std::strtod(text.c_str(), &pszEnd);
    // "1e999" is refused through ERANGE. "inf" and "nan" are read by strtod without an error, so
    // isfinite has to refuse them.
    if (text.empty() || *pszEnd != '\0' || errno == ERANGE || !std::isfinite(d))
        return false;
    *pd = d;
    return true;
}

bool ReadBool(const std::string& text, BOOL* pb)
{
    if (text == "true" || text == "1")
        *pb = TRUE;
    else if (text == "false" || text == "0")
        *pb = FALSE;
    else
        return false;
    return true;
}

// YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS (a blank for the T too).
bool ReadDate(const std::string& text, CQzDateTime* pt)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, nEnd = 0;
    char sep = 0;
    // %n stores how many characters were read and does not count towards the 3. Comparing it with
    // the size refuses trailing text: "2024-05-06x" gives 10 against 11. The widths are upper
    // limits, so "2024-5-6" passes too.
    bool bDay = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &nEnd) == 3 &&
                static_cast<size_t>(nEnd) == text.size();
    bool bTime = !bDay && std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                                      &nEnd) == 7 &&
                 (sep == 'T' || sep == ' ') && static_cast<size_t>(nEnd) == text.size();
    if (!bDay && !bTime)
        return false;
    // %2d also reads a sign, as in "-1", so the time fields need a lower bound as well.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return false;
    *pt = CQzDateTime(y, mo, d, h, mi, s);
    return true;
}

}  // namespace

long QzCliSetValue(CQzFrame& frame, const std::string& path, const std::string& value, std::string* pProblem)
{
    // Only the first colon splits: "long:5" gives the type "long" and the text "5". Without a
    // colon the type is empty and the text is the whole value.
    size_t nColon = value.find(':');
    std::string type = nColon == std::string::npos ? "" : value.substr(0, nColon);
    std::string text = value.substr(nColon == std::string::npos ? 0 : nColon + 1);
    const char* pszPath = path.c_str();
    return QzCatchCode([&]() -> long {
        long n = 0;
        double d = 0;
        BOOL b = FALSE;
        CQzDateTime t;
        if (type == "long") {
            if (ReadLong(text, &n))
                return frame.SetLong(pszPath, n);
            *pProblem = "expected an integer from -2147483648 to 2147483647";
        } else if (type == "double") {
            if (ReadDouble(text, &d))
                return frame.SetDouble(pszPath, d);
            *pProblem = "expected a finite number";
        } else if (type == "bool") {
            if (ReadBool(text, &b))
                return frame.SetBool(pszPath, b);
            *pProblem = "expected true or false";
        } else if (type == "date") {
            if (ReadDate(text, &t))
                return frame.SetDate(pszPath, t);
            *pProblem = "expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS";
        } else if (type == "string") {
            return frame.SetString(pszPath, text.c_str());
        } else {
            return frame.SetString(pszPath, value.c_str());
        }
        return qzInvalidParameter;
    });
}

CQzCliFrameInput::CQzCliFrameInput(const std::string& frameArg, const std::vector<std::string>& sets)
{
    if (!frameArg.empty())
        Load(frameArg);
    for (const std::string& set : sets)
        ApplySet(set);
}

void CQzCliFrameInput::Load(const std::string& frameArg)
{
    const std::string subject = frameArg == "-" ? "standard input" : frameArg;
    CQzBuffer stream = StreamOf(subject, QzReadToolInput(frameArg));
    const unsigned char* pBytes = reinterpret_cast<const unsigned char*>(stream.GetData());
    // The kind byte follows the generic header. It is tested before the decoding so that an array
    // gets a message of its own.
    if (pBytes[CQzGenericHeader::HEADER_SIZE] != qzKindFrame)
        Malformed(subject, "holds an array; only a frame can be sent", qzTypeMismatch);
    long nCode = qzSuccess;
    // The frame is given its directory before ConvertFromBuffer runs, because the files inside the
    // stream need a place to go. A stream without the flag creates none.
    if (pBytes[CQzGenericHeader::FILES_FLAG_OFFSET] == 1) {
        nCode = m_scratch.Create();
        if (nCode == qzSuccess)
            nCode = m_frame.SetFileDirectory(m_scratch.GetPath().c_str());
        if (nCode != qzSuccess)
            throw CQzToolError(qzExitFailure, QzDescribeFailure("temporary directory",
                                                                "cannot hold the files inside " + subject, nCode));
    }
    nCode = m_frame.ConvertFromBuffer(stream);
    if (nCode != qzSuccess)
        Malformed(subject, "cannot be decoded", nCode);
}

void CQzCliFrameInput::ApplySet(const std::string& set)
{
    // The first '=' splits, so the value may hold more of them: "a=b=c" sets "a" to "b=c".
    size_t nEquals = set.find('=');
    if (nEquals == std::string::npos)
        throw CQzToolError(qzExitUsage, "--set: expected path=value, got \"" + set + "\"");
    std::string path = set.substr(0, nEquals);
    // Stands when the frame itself refuses the value; QzCliSetValue replaces it only when the text
    // does not fit the named type.
    std::string problem = "the path is refused";
    long nCode = QzCliSetValue(m_frame, path, set.substr(nEquals + 1), &problem);
    if (nCode != qzSuccess)
        Malformed("--set " + set, problem, nCode);
}
