// How the tool fails: an exit code per kind of failure, and the error that carries one with
// its message up to main.
#pragma once

#include <stdexcept>
#include <string>

enum QzExitCode {
    qzExitSuccess = 0,
    qzExitFailure = 1,     // an error of the tool itself
    qzExitUsage = 2,       // unknown command, wrong arguments
    qzExitUnreadable = 3,  // an input file is missing or cannot be read
    qzExitMalformed = 4,   // the input is not a serialized stream, or not the JSON form
    qzExitUnwritable = 5,  // the output cannot be written
};

class CQzToolError : public std::runtime_error {
public:
    CQzToolError(int nExitCode, const std::string& text)
        : std::runtime_error(text), m_nExitCode(nExitCode)
    {
    }
    int GetExitCode() const { return m_nExitCode; }

private:
    int m_nExitCode;
};

// "<subject>: <problem> (<return-code name>)", the form of every message about a kit failure.
std::string QzDescribeFailure(const std::string& subject, const std::string& problem, long nCode);

// TRUE for the kit's codes of a file that cannot be opened or read.
bool QzIsReadFailure(long nCode);
