// The result sub-frame "RESULT" of an answer frame: its return code, a message that always
// has a value, and an optional reason.
#pragma once

#include "qzkernel/QzCollection.h"
#include "qzkernel/QzString.h"

// Writes "RESULT.CODE", "RESULT.MESSAGE" (the code's name when pszMessage is null or empty)
// and "RESULT.REASON" (removed when the reason is empty); trailing "\r" then "\n" are cut
// from both texts. Path failures reach the caller as CQzException*.
void QzSetResult(CQzCollection& frame, long nCode, const char* pszMessage, const char* pszReason);

// Reads the three values back (0 and empty texts for what is missing) and returns the code of
// the reason's read: qzSuccess, qzPathError without a reason, qzTypeMismatch. Never throws;
// null outputs are skipped.
long QzGetResult(CQzCollection& frame, long* pnCode, CQzString* psMessage, CQzString* psReason);
