// Appending diagnostic lines to a log file that lives beside the application.
#pragma once

#include "qzkernel/QzTypes.h"

// Appends pszLine and a carriage return and line feed at the end of the file, creating it
// (owner read and write) when missing; the file is opened and closed for each line, so other
// programs may read it meanwhile. FALSE when the file cannot be opened or written.
BOOL QzAppendLogLine(const char* pszPath, const char* pszLine);
