#include "qzbroker/QzBrokerNames.h"

#include <cstring>

#include "qzkernel/QzReturnCode.h"

namespace {

// The names an endpoint has before it is given one: "not set".
const char DEFAULT_ENDPOINT_NAME[] = "$$qz$default$endpoint$name$$";
const char DEFAULT_PEER_NAME[] = "$$qz$default$peer$name$$";

bool IsDigitsOnly(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

bool BreaksRules(const std::string& name, bool bAllowStar)
{
    if (name.empty() || IsDigitsOnly(name) || name.find('\0') != std::string::npos)
        return true;
    const char* pszRefused = bAllowStar ? " ?/\\<>:|\"._" : " ?/\\<>:|\"._*";
    return name.find_first_of(pszRefused) != std::string::npos;
}

}  // namespace

long QzCheckEndpointName(const std::string& name)
{
    if (BreaksRules(name, false) || name == DEFAULT_ENDPOINT_NAME)
        return qzBadEndpointName;
    return qzSuccess;
}

long QzCheckPeerName(const std::string& name, bool bAllowPattern)
{
    if (BreaksRules(name, bAllowPattern) || name == DEFAULT_PEER_NAME)
        return qzBadPeerName;
    return qzSuccess;
}

bool QzIsPeerPattern(const std::string& name)
{
    return name.find('*') != std::string::npos;
}
