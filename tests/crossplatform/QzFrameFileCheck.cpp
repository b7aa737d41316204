// Writes or reads the one frame file that the Windows and Linux builds must agree on byte for
// byte: every stored slot type, nested frames and arrays, non-ASCII text and binary data.
//   qz_frame_file_check write FILE   writes the frame
//   qz_frame_file_check read FILE    checks that FILE holds exactly that frame (exit 0) or says
//                                    what differs (exit 1)
#include <cstdio>
#include <cstring>
#include <string>

#include "common/platform/QzTestPlatform.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzDateTime.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/QzString.h"

namespace {

const unsigned char kBinary[] = {0x00, 0xFF, 0x7F, 0x80, 0x0D, 0x0A, 0x1A, 0x00};

CQzFrame ExpectedFrame()
{
    CQzFrame frame;
    frame.SetLong("order.id", 2147483647L);
    frame.SetLong("order.delta", -2147483647L - 1);
    frame.SetShort("order.lines", -12);
    frame.SetByte("order.flags", 0xA5);
    frame.SetBool("order.urgent", TRUE);
    frame.SetDouble("order.total", 1234.5678);
    frame.SetFloat("order.weight", 0.25f);
    frame.SetString("order.customer", "Jos\xC3\xA9 M\xC3\xBCller \xE2\x82\xAC");
    frame.SetString("order.note", L"wide \u00e9\u20ac");
    frame.SetDate("order.placed", CQzDateTime(2026, 12, 21, 13, 45, 7));
    frame.SetBuff("order.raw", CQzBuffer(kBinary, sizeof kBinary));
    frame.SetEmptyFrame("order.empty");
    CQzArray items;
    items.Add("bolt");
    items.Add(12L);
    items.Add(4.2);
    CQzFrame item;
    item.SetString("name", "washer");
    item.SetLong("count", 300L);
    items.Add(item);
    CQzArray inner;
    inner.Add(-1L);
    inner.Add("\xC3\xA9");
    items.Add(inner);
    frame.SetArray("order.items", items);
    return frame;
}

bool Serialized(CQzFrame& frame, std::string* pBytes)
{
    CQzBuffer buffer;
    if (frame.ConvertToBuffer(buffer) != qzSuccess)
        return false;
    pBytes->assign(static_cast<const char*>(buffer.GetData()), static_cast<size_t>(buffer.GetLength()));
    return true;
}

int Write(const char* pszPath)
{
    CQzFrame frame = ExpectedFrame();
    CQzBuffer buffer;
    if (frame.ConvertToBuffer(buffer) != qzSuccess || buffer.SaveToFile(pszPath) != qzSuccess) {
        std::fprintf(stderr, "cannot write %s\n", pszPath);
        return 1;
    }
    return 0;
}

int Read(const char* pszPath)
{
    CQzBuffer buffer;
    if (buffer.LoadFromFile(pszPath) != qzSuccess) {
        std::fprintf(stderr, "cannot read %s\n", pszPath);
        return 1;
    }
    CQzFrame frame;
    if (frame.ConvertFromBuffer(buffer) != qzSuccess) {
        std::fprintf(stderr, "%s does not decode as a frame\n", pszPath);
        return 1;
    }
    // What was read serializes again to the very bytes this build writes for the frame.
    CQzFrame expected = ExpectedFrame();
    std::string again;
    std::string wanted;
    if (!Serialized(frame, &again) || !Serialized(expected, &wanted) || again != wanted) {
        std::fprintf(stderr, "%s does not hold the expected frame\n", pszPath);
        return 1;
    }
    CQzString customer;
    long nDelta = 0;
    if (frame.GetString("order.customer", &customer) != qzSuccess ||
        std::strcmp(customer, "Jos\xC3\xA9 M\xC3\xBCller \xE2\x82\xAC") != 0 ||
        frame.GetLong("order.delta", &nDelta) != qzSuccess || nDelta != -2147483647L - 1) {
        std::fprintf(stderr, "%s: the values read back differ\n", pszPath);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Narrow text is UTF-8 on both systems, so that the wide slot converts alike.
    if (!QzTestSetUtf8Locale()) {
        std::fprintf(stderr, "no UTF-8 narrow text\n");
        return 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return Read(argv[2]);
    std::fprintf(stderr, "usage: qz_frame_file_check write|read FILE\n");
    return 2;
}
