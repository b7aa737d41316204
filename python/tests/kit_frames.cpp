// The C++ side of the Python module's stream tests: writes frames with the kit, and writes back
// what it reads, so that both sides can be compared byte for byte.
//
//     kit_frames write DIR     DIR/every_type.qz (Save), DIR/every_type_files.qz (SaveWithFiles,
//                              its File Ref carrying DIR/attachment.txt), DIR/wide.qz (an array)
//     kit_frames resave IN OUT decodes the stream IN (a frame or an array) and writes it to OUT
#include <cstdio>
#include <cstring>
#include <string>

#include "qzkernel/QzKernel.h"

namespace {

// Every slot type that travels, nested levels included.
long BuildEveryType(CQzFrame& f, const std::string& attachment)
{
    long n = qzSuccess;
    auto keep = [&](long r) {
        if (n == qzSuccess)
            n = r;
    };
    unsigned char bytes[] = {0, 1, 2, 254, 255};
    keep(f.SetString("text", "gr\xc3\xbc\xc3\x9f" "e"));
    keep(f.SetString("raw", "\xff\xfe latin"));
    keep(f.SetByte("byte", static_cast<BYTE>(200)));
    keep(f.SetShort("short", static_cast<short>(-32768)));
    keep(f.SetTrue("yes"));
    keep(f.SetFalse("no"));
    keep(f.SetLong("long", -2147483647L - 1));
    keep(f.SetFloat("float", 0.1f));
    keep(f.SetDouble("double", -1.0 / 3.0));
    keep(f.SetDate("date", CQzDateTime(2026, 12, 21, 7, 5, 59)));
    keep(f.SetDate("odd_date", CQzDateTime(0, 13, 40, 25, 61, 99)));
    keep(f.SetBuff("buff", CQzBuffer(bytes, sizeof(bytes))));
    keep(f.SetString("order.customer", "ACME"));
    keep(f.SetLong("order.lines.0.qty", 3));
    keep(f.SetString("order.lines.1", "second"));
    keep(f.SetEmptyArray("empty_array"));
    keep(f.SetEmptyFrame("empty_frame"));
    keep(f.SetFileRef("file", CQzFileRef(attachment.c_str(), "attachment.txt", FALSE)));
    return n;
}

long BuildWide(CQzArray& a)
{
    for (long i = 0; i < 1000; ++i) {
        CQzFrame item;
        item.SetLong("id", i);
        item.SetString("name", ("item-" + std::to_string(i)).c_str());
        item.SetDouble("price", static_cast<double>(i) * 1.5);
        long r = a.Add(item);
        if (r != qzSuccess)
            return r;
    }
    return qzSuccess;
}

int Fail(const char* pszStep, long nCode)
{
    std::fprintf(stderr, "kit_frames: %s: %s\n", pszStep, static_cast<const char*>(QzGetReturnCodeName(nCode)));
    return 1;
}

int Write(const std::string& dir)
{
    std::string attachment = dir + "/attachment.txt";
    CQzBuffer contents("attached\n", 9);
    long r = contents.SaveToFile(attachment.c_str());
    if (r != qzSuccess)
        return Fail("attachment", r);
    CQzFrame f;
    if ((r = BuildEveryType(f, attachment)) != qzSuccess)
        return Fail("every type", r);
    if ((r = f.Save((dir + "/every_type.qz").c_str())) != qzSuccess)
        return Fail("save", r);
    if ((r = f.SaveWithFiles((dir + "/every_type_files.qz").c_str())) != qzSuccess)
        return Fail("save with files", r);
    CQzArray wide;
    if ((r = BuildWide(wide)) != qzSuccess || (r = wide.Save((dir + "/wide.qz").c_str())) != qzSuccess)
        return Fail("wide", r);
    return 0;
}

template <typename TCollection>
long Resave(const CQzBuffer& in, const char* pszOut)
{
    TCollection c;
    long r = c.ConvertFromBuffer(in);
    CQzBuffer out;
    if (r == qzSuccess)
        r = c.ConvertToBuffer(out);
    return r == qzSuccess ? out.SaveToFile(pszOut) : r;
}

int Resave(const char* pszIn, const char* pszOut)
{
    CQzBuffer in;
    long r = in.LoadFromFile(pszIn);
    if (r != qzSuccess)
        return Fail("read", r);
    r = Resave<CQzFrame>(in, pszOut);
    if (r == qzTypeMismatch)
        r = Resave<CQzArray>(in, pszOut);
    return r == qzSuccess ? 0 : Fail("resave", r);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "resave") == 0)
        return Resave(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s write DIR | resave IN OUT\n", argv[0]);
    return 2;
}
