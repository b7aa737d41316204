/*
 * Reads the whole input into one string, unchanged for a file; an empty input gives an empty
 * string, not an error.
 */
#include "QzToolInput.h"

#include <iostream>
#include <iterator>

#include "QzToolError.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzReturnCode.h"

std::string QzReadToolInput(const std::string& path)
{
    if (path == "-")
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    CQzBuffer bytes;
    long nCode = bytes.LoadFromFile(path.c_str());
    if (nCode != qzSuccess)
        throw CQzToolError(qzExitUnreadable, QzDescribeFailure(path, "cannot read", nCode));
    // The fallback matters because std::string must not be built from a null pointer.
    return std::string(bytes.GetData() ? bytes.GetData() : "", static_cast<size_t>(bytes.GetLength()));
}
