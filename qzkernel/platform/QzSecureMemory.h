// Clearing secrets from memory in a way the compiler may not drop as a dead store.
#pragma once

#include <cstddef>

void QzSecureZeroMemory(void* p, size_t n);
