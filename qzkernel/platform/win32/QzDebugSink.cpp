/*
 * Sends a text to the attached debugger, and to standard error as well when the environment
 * variable QZ_DEBUG_OUTPUT is set to whatever value.
 */
#include "qzkernel/platform/QzDebugSink.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

void QzWriteDebuggerText(const char* pszText)
{
    OutputDebugStringA(pszText);
    if (std::getenv("QZ_DEBUG_OUTPUT"))
        std::fputs(pszText, stderr);
}
