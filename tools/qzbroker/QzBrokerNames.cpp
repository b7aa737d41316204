#include "qzbroker/QzBrokerNames.h"

#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzEndpoint.h"

namespace {

// The endpoints' own rules; a name holding a NUL would be cut short by them, so it is refused.
bool BreaksRules(const std::string& name, bool bAllowStar)
{
    return name.find('\0') != std::string::npos || !CQzEndpoint::IsValidName(name.c_str(), bAllowStar ? TRUE : FALSE);
}

}  // namespace

long QzCheckEndpointName(const std::string& name)
{
    if (BreaksRules(name, false) || name == QZ_DEFAULT_ENDPOINT_NAME)
        return qzBadEndpointName;
    return qzSuccess;
}

long QzCheckPeerName(const std::string& name, bool bAllowPattern)
{
    if (BreaksRules(name, bAllowPattern) || name == QZ_DEFAULT_PEER_NAME)
        return qzBadPeerName;
    return qzSuccess;
}

bool QzIsPeerPattern(const std::string& name)
{
    return name.find('*') != std::string::npos;
}
