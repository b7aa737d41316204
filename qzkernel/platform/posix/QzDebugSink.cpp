/*
 * Writes debug text to stderr only while QZ_DEBUG_OUTPUT is set.
 */
#include "qzkernel/platform/QzDebugSink.h"

#include <cstdio>
#include <cstdlib>

void QzWriteDebuggerText(const char* pszText)
{
    if (std::getenv("QZ_DEBUG_OUTPUT"))
        std::fputs(pszText, stderr);
}
