// Decodes any bytes into a frame.
#include "QzFuzzDecode.h"
#include "qzkernel/QzFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    return QzFuzzDecode<CQzFrame>(pData, nSize);
}
