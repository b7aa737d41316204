/*
 * Puts a kit return code into a message by its name, and singles out the codes for unreadable
 * files.
 */
#include "QzToolError.h"

#include "qzkernel/QzReturnCode.h"

std::string QzDescribeFailure(const std::string& subject, const std::string& problem, long nCode)
{
    return subject + ": " + problem + " (" + static_cast<const char*>(QzGetReturnCodeName(nCode)) +
           ")";
}

bool QzIsReadFailure(long nCode)
{
    return nCode == qzOpenFileError || nCode == qzGenericReadError;
}
