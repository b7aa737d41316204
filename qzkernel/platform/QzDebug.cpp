/*
 * Sends debug text to an installed capture or, without one, to the debugger sink. Failed
 * assertions become one line of text on the same route. One lock keeps the capture function and
 * its context paired.
 */
#include "qzkernel/platform/QzDebug.h"

#include <cstring>
#include <mutex>
#include <string>

#include "qzkernel/platform/QzDebugSink.h"

namespace {

std::mutex g_captureLock;
QzDebugCapture g_pfnCapture = nullptr;
void* g_pCaptureContext = nullptr;

// "src/QzDate.cpp" becomes "QzDate"; a name without slash or dot passes unchanged.
std::string SourceName(const char* pszFile)
{
    std::string name = pszFile;
    size_t nSlash = name.find_last_of("/\\");
    if (nSlash != std::string::npos)
        name.erase(0, nSlash + 1);
    size_t nDot = name.rfind('.');
    if (nDot != std::string::npos)
        name.erase(nDot);
    return name;
}

}  // namespace

void QzOutputDebugString(const char* pszText)
{
    if (!pszText)
        return;
    {
        std::lock_guard<std::mutex> lock(g_captureLock);
        // The lock stays held while the capture runs, so a capture must not output debug text or
        // install another itself.
        if (g_pfnCapture) {
            g_pfnCapture(pszText, g_pCaptureContext);
            return;
        }
    }
    QzWriteDebuggerText(pszText);
}

QzDebugCapture QzSetDebugCapture(QzDebugCapture pfn, void* pContext)
{
    std::lock_guard<std::mutex> lock(g_captureLock);
    QzDebugCapture pfnOld = g_pfnCapture;
    g_pfnCapture = pfn;
    g_pCaptureContext = pContext;
    return pfnOld;
}

void QzAssertFailed(const char* pszExpr, const char* pszFile, int nLine)
{
    std::string text = "Assertion failed: ";
    text += pszExpr;
    text += ", file ";
    text += SourceName(pszFile);
    text += ", line ";
    text += std::to_string(nLine);
    text += "\n";
    QzOutputDebugString(text.c_str());
}
