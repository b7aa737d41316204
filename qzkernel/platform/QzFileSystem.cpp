/*
 * Creates a temporary file and closes it, so its name stays taken.
 */
#include "qzkernel/platform/QzFileSystem.h"

int QzSysMakeTempFile(const char* pszDir, std::string* pPath)
{
    int nHandle = QzSysOpenTempFile(pszDir, pPath);
    if (nHandle < 0)
        return -1;
    QzSysClose(nHandle);
    return 0;
}
