// Debugger output and debug assertions.
// Output goes to standard error when QZ_DEBUG_OUTPUT is set in the environment, and nowhere
// otherwise; a test or an application may install a capture that receives every line.
#pragma once

typedef void (*QzDebugCapture)(const char* pszText, void* pContext);

void QzOutputDebugString(const char* pszText);
// Installs a capture (null removes it) and returns the previous one.
QzDebugCapture QzSetDebugCapture(QzDebugCapture pfn, void* pContext);

// Reports a failed assertion: the expression, the source file name (without folder and
// extension) and the line. Execution goes on, as assertions only check internal invariants.
void QzAssertFailed(const char* pszExpr, const char* pszFile, int nLine);

#ifndef NDEBUG
#define QZ_ASSERT(expr) ((expr) ? (void)0 : QzAssertFailed(#expr, __FILE__, __LINE__))
#define QZ_ASSERT_TEXT(text) QzAssertFailed(text, __FILE__, __LINE__)
#else
#define QZ_ASSERT(expr) ((void)0)
#define QZ_ASSERT_TEXT(text) ((void)0)
#endif
