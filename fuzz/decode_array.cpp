// Decodes any bytes into an array.
#include "QzFuzzDecode.h"
#include "qzkernel/QzArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    return QzFuzzDecode<CQzArray>(pData, nSize);
}
