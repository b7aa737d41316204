/*
 * Finds a mail's companion files from its .eml path, counts stored mails and sorts start failures
 * by their wording; a missing file simply reads as empty.
 */
#include "common/platform/QzRealServers.h"

#include "common/QzTestUtil.h"

namespace {

// "<folder>/mail-N" for ".../mail-N.eml".
std::string MessageBase(const std::string& message)
{
    const std::string suffix = ".eml";
    if (message.size() < suffix.size() || message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0)
        return message;
    return message.substr(0, message.size() - suffix.size());
}

}  // namespace

bool QzRealServerIsAbsent(const std::string& error)
{
    // These phrases must match the start errors of Spawn (POSIX) and PortFrom (Windows) word for
    // word.
    return error.find(" is not installed") != std::string::npos || error.find(" is not set") != std::string::npos;
}

std::string QzReadMail(const std::string& message, std::string* pAttachment)
{
    std::string base = MessageBase(message);
    *pAttachment = QzReadFileBytes(base + ".attachment");
    return QzReadFileBytes(base + ".parsed.json");
}

int QzNextMailNumber(const std::string& folder)
{
    // The first gap ends the search: with mail-1 and mail-2 present, the result is 3.
    int n = 1;
    while (n < 100000 && !QzReadFileBytes(folder + "/mail-" + std::to_string(n) + ".eml").empty())
        ++n;
    return n;
}
