// The name rules the broker applies to endpoint and peer names, the same rules the endpoints
// apply before they log in, so that a client that skipped them is refused here.
#pragma once

#include <string>

// qzSuccess or qzBadEndpointName: empty, digits only, the default name, or holding a blank or
// one of ? / \ < > : | " . _ *.
long QzCheckEndpointName(const std::string& name);
// qzSuccess or qzBadPeerName: the same rules with the default peer name; '*' only with
// bAllowPattern (asynchronous mode).
long QzCheckPeerName(const std::string& name, bool bAllowPattern);
// TRUE when the name holds the pattern character '*'.
bool QzIsPeerPattern(const std::string& name);
