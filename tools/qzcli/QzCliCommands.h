// The commands of qzcli: send, receive, request, peek and remove, each one session with the
// broker. Received frames are printed as the kit's dump text, or as one line of typed JSON.
#pragma once

#include "QzCliArguments.h"
#include "qzkernel/QzFrame.h"

// Runs the command; throws CQzToolError with the exit code and the message.
void QzRunCliCommand(const SQzCliArguments& args);

// Writes the frame to standard output; throws CQzToolError (qzExitUnwritable).
void QzCliPrintFrame(CQzFrame& frame, bool bJson);
