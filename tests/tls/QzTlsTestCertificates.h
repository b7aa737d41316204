// The certificates of the TLS tests, made once per test program by make_certs.sh with the
// openssl command in a scratch folder that lives until the program ends.
#pragma once

#include <string>

// The folder holding ca.pem, server.pem/.key and the rest (see make_certs.sh); "" when they
// could not be made, with the reason in *pError.
std::string QzTlsCertificateFolder(std::string* pError = nullptr);
// The path of one file there.
std::string QzTlsCertificate(const std::string& name);
