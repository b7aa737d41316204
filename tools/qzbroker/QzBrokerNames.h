// The name rules the broker applies to endpoint and peer names: the endpoints' own rules
// (CQzEndpoint::IsValidName) and their "not set" names, so that a client that skipped them is
// refused here.
#pragma once

#include <string>

// qzSuccess or qzBadEndpointName: the name rules without '*', or the default name.
long QzCheckEndpointName(const std::string& name);
// qzSuccess or qzBadPeerName: the same rules with the default peer name; '*' only with
// bAllowPattern (asynchronous mode).
long QzCheckPeerName(const std::string& name, bool bAllowPattern);
// TRUE when the name holds the pattern character '*'.
bool QzIsPeerPattern(const std::string& name);
