// Where debugger output goes when no capture is installed: the system debugger (Windows), and
// standard error when QZ_DEBUG_OUTPUT is set in the environment.
#pragma once

void QzWriteDebuggerText(const char* pszText);
