// Logging in with a password: the broker was started with a credentials file, which
// `qzbroker passwd --credentials FILE --user teller` writes, reading the password from its
// standard input. The endpoint "teller" reads its password from a file that only its owner can
// read and hands it to SetPassword before Open. A wrong password is refused, and
// GetLastErrorText says why.
//
//     password_login BROKER_ADDRESS BROKER_PORT PASSWORD_FILE
//
// The password travels in the login frame ("1*fpwd") as the kit sends it: use it on the
// loopback or a trusted network. Both logins run in this one process, one after the other.
#include <cstdio>
#include <fstream>
#include <string>

#include "example_endpoints.h"

namespace {

// The first line of the file; empty when it cannot be read.
std::string ReadPassword(const char* pszFile)
{
    std::ifstream in(pszFile);
    std::string line;
    std::getline(in, line);
    return line;
}

long LogIn(const char* pszAddress, const char* pszPort, const std::string& password)
{
    CQzCppEndpoint teller(ExampleParameters(QZ_CHANNEL_TCP, pszAddress, pszPort, "teller"));
    teller.SetPassword(password.c_str());
    long r = teller.Open(CQzFrame());
    std::printf("teller logs in with %s password: %s%s%s\n", password == "wrong" ? "a wrong" : "its",
                ExampleCodeName(r), r == qzSuccess ? "" : ", because ", teller.GetLastErrorText());
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BROKER_ADDRESS BROKER_PORT PASSWORD_FILE\n", argv[0]);
        return 2;
    }
    std::string password = ReadPassword(argv[3]);
    if (password.empty()) {
        std::fprintf(stderr, "%s: no password in the file\n", argv[3]);
        return 2;
    }
    // The refused login first: it holds no name at the broker.
    bool bRefused = LogIn(argv[1], argv[2], "wrong") == qzInvalidPassword;
    bool bAccepted = LogIn(argv[1], argv[2], password) == qzSuccess;
    return bRefused && bAccepted ? 0 : 1;
}
