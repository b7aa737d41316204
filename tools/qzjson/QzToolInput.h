// What a tool reads as its input: the whole of a file, or of standard input for "-".
#pragma once

#include <string>

// Throws CQzToolError (qzExitUnreadable) naming the file and the kit's code.
std::string QzReadToolInput(const std::string& path);
