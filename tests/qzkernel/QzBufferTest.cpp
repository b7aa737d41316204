/*
 * Exercises the byte buffer whose handles share one reference-counted data block: construction,
 * writing and growth, slicing, sharing, files and a small modular cipher. A buffer can be in a
 * failed state, with length -1 or no data at all, and many tests check how operations treat it.
 * Writes and slices report errors by throwing an exception pointer, while file and cipher calls
 * return a code. The helpers turn both into plain values, and after a refusal the tests also check
 * that the old bytes are still there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/QzTestUtil.h"
#include "common/platform/QzTestPlatform.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"

namespace {

struct Thrown {
    long nCode;
    std::string strMessage;
};

// The code and message of the exception fn throws (qzSuccess when it throws none).
template <typename Fn>
Thrown Catch(Fn fn)
{
    // Exceptions arrive as pointers and are released with Delete, so code and message are copied
    // out first.
    try {
        fn();
    } catch (CQzException* e) {
        Thrown t{e->GetCode(), e->GetMessage()};
        e->Delete();
        return t;
    }
    return {qzSuccess, ""};
}

std::string Bytes(const CQzBuffer& b)
{
    // A failed buffer has length -1, which would turn into a huge size_t. It reads as empty here,
    // so tests that must tell the two apart look at GetError or GetLength.
    if (b.GetLength() <= 0)
        return std::string();
    return std::string(b.GetData(), static_cast<size_t>(b.GetLength()));
}

// Passes the size along, so null bytes survive. The buffer must copy the text, since the string is
// often a temporary that is gone before the bytes are read.
CQzBuffer FromText(const std::string& s)
{
    return CQzBuffer(s.data(), static_cast<long>(s.size()));
}

// Needs a buffer that has data, as the pointer is used without a check.
long Allocated(const CQzBuffer& b)
{
    return b.GetBuffData()->m_nAllocated;
}

// A buffer with no data at all, as a failed copy leaves it.
CQzBuffer WithoutData()
{
    return CQzBuffer(static_cast<CQzBuffData*>(nullptr));
}

}  // namespace

TEST(QzBuffer, ConstructionAndItsErrors)
{
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzBuffer zeros(nullptr, 5);
    EXPECT_EQ(zeros.GetError(), qzSuccess);
    EXPECT_EQ(Bytes(zeros), std::string(5, '\0'));

    CQzBuffer negative(nullptr, -1);
    EXPECT_EQ(negative.GetError(), qzGenericError);
    EXPECT_EQ(negative.GetLength(), -1);
    EXPECT_EQ(negative.GetData(), nullptr);

    // 1 << 33 is beyond what a 32-bit length can hold. It fails with another code than a negative
    // length but leaves the same length of -1.
    CQzBuffer tooLong(nullptr, QzTestLong(INT64_C(1) << 33));
    EXPECT_EQ(tooLong.GetError(), qzOutOfMemory);
    EXPECT_EQ(tooLong.GetLength(), -1);

    char area[4] = {'w', 'x', 'y', 'z'};
    // The third argument asks for a copy and the fourth hands over ownership of the pointer. With
    // both set, a null source is refused, though the two-argument form above takes null as a
    // request for zeros.
    EXPECT_EQ(CQzBuffer(nullptr, 4, TRUE, TRUE).GetError(), qzGenericError);
    EXPECT_EQ(CQzBuffer(area, 0, FALSE, FALSE).GetError(), qzGenericError);
    // A copy that the data does not own must still be freed (checked by the leak detector).
    CQzBuffer copied(area, 4, TRUE, FALSE);
    EXPECT_EQ(Bytes(copied), "wxyz");
    EXPECT_NE(copied.GetData(), area);

    CQzBuffer empty;
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.GetData(), nullptr);

    CQzBuffer none = WithoutData();
    EXPECT_EQ(none.GetError(), qzGenericError);
    // Copying a buffer without data carries the error over quietly; assigning from one throws, as
    // a later test shows.
    CQzBuffer copyOfNone(none);
    EXPECT_EQ(copyOfNone.GetError(), qzGenericError);
    EXPECT_EQ(copyOfNone.GetBuffData(), nullptr);
}

TEST(QzBuffer, ViewWritesInPlaceAndMovesOutToGrow)
{
    char area[4] = {'a', 'b', 'c', 'd'};
    {
        // A view neither copies nor owns the array. The inner block ends its life before the array
        // is checked again.
        CQzBuffer view(area, 4, FALSE, FALSE);
        EXPECT_EQ(view.GetData(), area);
        view.Write(1, "X", 1);
        EXPECT_EQ(std::string(area, 4), "aXcd");
        view += "ef";  // needs room: the bytes move to memory of the buffer's own
        EXPECT_NE(view.GetData(), area);
        EXPECT_EQ(Bytes(view), "aXcdef");
    }
    EXPECT_EQ(std::string(area, 4), "aXcd");

    // The buffer takes this block over, so the test does not free it. Growing from 3 to 5 bytes
    // must work on memory from malloc.
    char* pOwned = static_cast<char*>(std::malloc(3));
    std::memcpy(pOwned, "own", 3);
    CQzBuffer adopted(pOwned, 3, FALSE, TRUE);
    adopted += "ed";
    EXPECT_EQ(Bytes(adopted), "owned");
}

TEST(QzBuffer, WriteFillsGapsAndOverwrites)
{
    CQzBuffer b;
    b.SetGrowBy(1, 0x20);
    // Writing at 10 in an empty buffer first fills positions 0 to 9 with the fill byte set above.
    b.Write(10, "ab", 2);
    EXPECT_EQ(Bytes(b), std::string(10, ' ') + "ab");

    CQzBuffer ten = FromText("0123456789");
    ten.Write(1, "XYZ", 3);
    EXPECT_EQ(Bytes(ten), "0XYZ456789");
    ten.Write(8, "abcd", 4);  // runs past the end: the length grows to the need
    EXPECT_EQ(Bytes(ten), "0XYZ4567abcd");
    // Position -1 means the current end, so this appends.
    ten.Write(-1, '!');
    EXPECT_EQ(Bytes(ten), "0XYZ4567abcd!");
    ten.Write(15, nullptr, 0);  // nothing to copy, but the gap is still filled
    EXPECT_EQ(Bytes(ten), std::string("0XYZ4567abcd!\0\0", 15));
}

TEST(QzBuffer, GrowsByWholeSteps)
{
    // Memory is added in whole steps, and only when the need exceeds it. With step 10, three
    // writes of 3 fit into 10 bytes; the fourth needs 12 and takes the allocation to 20. An exact
    // fit of 10 adds nothing.
    struct Case {
        long nStep;
        std::vector<long> writes;  // appended lengths
        long nAllocated;
    } cases[] = {
        {10, {25}, 30},
        {10, {10}, 10},
        {10, {3, 3, 3, 3}, 20},
        {1, {7, 2}, 9},
        {0, {4}, 4},  // a step below 1 counts as 1
        {-5, {4}, 4},
        {1000, {1}, 1000},
    };
    for (const Case& c : cases) {
        CQzBuffer b;
        b.SetGrowBy(c.nStep, 0);
        long nTotal = 0;
        for (long n : c.writes) {
            std::string piece(static_cast<size_t>(n), 'q');
            b.Write(-1, piece.data(), n);
            nTotal += n;
        }
        EXPECT_EQ(b.GetLength(), nTotal) << "step " << c.nStep;
        EXPECT_EQ(Allocated(b), c.nAllocated) << "step " << c.nStep;
    }
    long nStep = 0;
    char cFill = 0;
    CQzBuffer b;
    b.SetGrowBy(-3, 'x');
    b.GetGrowBy(&nStep, &cFill);
    EXPECT_EQ(nStep, 1);
    EXPECT_EQ(cFill, 'x');
}

TEST(QzBuffer, WriteRefusesBadArgumentsAndKeepsTheBytes)
{
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzBuffer b = FromText("keep");
    // Growth under this step would move the allocation away from 4, so the check below shows that
    // a refused write did not even reserve memory.
    b.SetGrowBy(8, 0);
    // Position plus length must stay within INT32_MAX: 1 + INT32_MAX is one too many. The text "x"
    // is far shorter than that length, so the refusal has to come before any byte is read.
    struct Case {
        long nPos;
        const void* pData;
        long nLen;
        long nCode;
    } cases[] = {
        {0, nullptr, 3, qzInvalidParameter},
        {-1, "x", -1, qzInvalidParameter},
        {INT32_MAX, "x", 1, qzOutOfMemory},
        {QzTestLong(INT64_C(1) << 40), "x", 1, qzOutOfMemory},
        {1, "x", INT32_MAX, qzOutOfMemory},
    };
    for (const Case& c : cases) {
        Thrown t = Catch([&] { b.Write(c.nPos, c.pData, c.nLen); });
        EXPECT_EQ(t.nCode, c.nCode) << c.nPos << "/" << c.nLen;
        EXPECT_EQ(Bytes(b), "keep");
        EXPECT_EQ(Allocated(b), 4);
    }
    // A failed source counts as a bad argument, whereas a failed target gives qzGenericError in
    // the next test.
    EXPECT_EQ(Catch([&] { b.Write(0, CQzBuffer(nullptr, -1)); }).nCode, qzInvalidParameter);
    EXPECT_EQ(Bytes(b), "keep");
}

TEST(QzBuffer, OperationsWithoutUsableDataThrow)
{
    CQzBuffer none = WithoutData();
    CQzBuffer failed(nullptr, -1);
    // Both unusable states must behave alike: the one with no data object and the one whose data
    // carries an error. Encrypt differs from the other calls in that it returns the code.
    for (CQzBuffer* p : {&none, &failed}) {
        EXPECT_EQ(Catch([&] { p->Write(0, "a", 1); }).nCode, qzGenericError);
        EXPECT_EQ(Catch([&] { p->Mid(0, 1); }).nCode, qzGenericError);
        EXPECT_EQ(Catch([&] { p->GetAt(0); }).nCode, qzGenericError);
        EXPECT_EQ(Catch([&] { p->Copy(); }).nCode, qzGenericError);
        Thrown t = Catch([&] { *p += FromText("a"); });
        EXPECT_EQ(t.nCode, qzGenericError);
        EXPECT_EQ(t.strMessage, "Error while adding buffers");
        EXPECT_EQ(p->Encrypt(323300017), qzGenericError);
    }
    EXPECT_EQ(Catch([&] { CQzBuffer b; b = none; }).nCode, qzGenericError);
    // Reset gives the handle fresh, usable data, after which appending works again.
    failed.Reset();
    EXPECT_EQ(failed.GetError(), qzSuccess);
    failed += "back";
    EXPECT_EQ(Bytes(failed), "back");
}

TEST(QzBuffer, MidPadsWithTheFillByte)
{
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzBuffer ten = FromText("0123456789");
    ten.SetGrowBy(1, '.');
    // A count of -1 means up to the end, and a negative start counts as 0. From 8 with count 5
    // only "89" exists, so three fill bytes follow. A start far past the end is no error; it gives
    // fill bytes only.
    struct Case {
        long nFirst;
        long nCount;
        std::string expected;
    } cases[] = {
        {8, 5, "89..."}, {12, -1, ""},  {2, -1, "23456789"}, {-3, 2, "01"},
        {12, 3, "..."},  {0, 0, ""},    {10, -1, ""},        {QzTestLong(INT64_C(1) << 40), 2, ".."},
    };
    for (const Case& c : cases) {
        CQzBuffer part = ten.Mid(c.nFirst, c.nCount);
        EXPECT_EQ(part.GetError(), qzSuccess);
        EXPECT_EQ(Bytes(part), c.expected) << c.nFirst << "," << c.nCount;
    }
    // The start may be huge but the count may not. Cut to 32 bits, 1 << 32 would become 0 and pass
    // as an empty slice.
    EXPECT_EQ(Catch([&] { ten.Mid(0, QzTestLong(INT64_C(1) << 32)); }).nCode, qzOutOfMemory);
    EXPECT_EQ(Catch([&] { ten.Mid(0, QzTestLong(INT64_C(1) + INT32_MAX)); }).nCode, qzOutOfMemory);

    // Reading past the end gives the fill byte, and a negative index reads the first byte.
    EXPECT_EQ(ten.GetAt(100), '.');
    EXPECT_EQ(ten.GetAt(-3), '0');
    EXPECT_EQ(ten.GetAt(9), '9');
}

TEST(QzBuffer, AppendingToItself)
{
    CQzBuffer b = FromText("abc");
    // Source and target are the same data, so growth may move the bytes while they are still to be
    // read.
    b += b;
    EXPECT_EQ(Bytes(b), "abcabc");
    // The source must count as it was before the write: "ab" followed by the old "abcabc". A plain
    // forward copy would reread bytes it had just written and give "abababab".
    b.Write(2, b);
    EXPECT_EQ(Bytes(b), "ababcabc");
    // A raw pointer into the buffer's own bytes stays valid across the growth it causes.
    b.Write(-1, b.GetData() + 1, 3);
    EXPECT_EQ(Bytes(b), "ababcabcbab");
    b.Write(0, b.GetData() + 2, 4);  // overlapping, no growth
    EXPECT_EQ(Bytes(b), "abcacabcbab");
}

TEST(QzBuffer, HandlesShareBytesUntilCopied)
{
    CQzBuffer a = FromText("one");
    CQzBuffer b(a);
    CQzBuffer c;
    c = a;
    EXPECT_EQ(a.GetBuffData(), b.GetBuffData());
    // The count covers a, b and c. Writes go to the shared data without splitting it, and even the
    // growth caused by c below is seen through the other handles.
    EXPECT_EQ(a.GetBuffData()->m_nRefCount, 3);
    b.Write(0, "O", 1);
    c += "!";
    EXPECT_EQ(Bytes(a), "One!");
    EXPECT_EQ(Bytes(b), "One!");

    // Copy is the way to get separate bytes; copying or assigning a handle only adds a reference.
    CQzBuffer d = a.Copy();
    d.Write(0, "0", 1);
    EXPECT_EQ(Bytes(a), "One!");
    EXPECT_EQ(Bytes(d), "0ne!");

    const CQzBuffer& self = c;
    c = self;  // assignment to itself keeps the data
    EXPECT_EQ(Bytes(c), "One!");
    // Reset detaches this handle alone, so the count falls from 3 to 2 and the bytes stay with a
    // and b.
    c.Reset();
    EXPECT_EQ(c.GetLength(), 0);
    EXPECT_EQ(a.GetBuffData()->m_nRefCount, 2);
}

TEST(QzBuffer, HandlesMayBeCopiedAndDroppedOnManyThreads)
{
    CQzBuffer shared = FromText("shared");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each pass takes two references to the same data and drops them again. The threads only
        // read the handle; the count is what they all change, so one lost update would leave it
        // different from 1 after the joins.
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                CQzBuffer copy(shared);
                CQzBuffer other;
                other = copy;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.GetBuffData()->m_nRefCount, 1);
    EXPECT_EQ(Bytes(shared), "shared");
}

TEST(QzBuffer, ConcatenationAndComparison)
{
    CQzBuffer a = FromText("head");
    CQzBuffer b = FromText("-tail");
    CQzBuffer sum = a + b;
    EXPECT_EQ(Bytes(sum), "head-tail");
    EXPECT_EQ(Allocated(sum), 9);  // one allocation of the whole size
    EXPECT_EQ(Bytes(a + CQzBuffer()), "head");
    EXPECT_EQ(Catch([&] { a + CQzBuffer(nullptr, -1); }).nCode, qzInvalidParameter);

    // The last pair differs only after a null byte, which a comparison of C strings would miss.
    struct Case {
        std::string left;
        std::string right;
        BOOL bEqual;
    } cases[] = {
        {"", "", TRUE}, {"abc", "abc", TRUE}, {"abc", "abd", FALSE},
        {"abc", "ab", FALSE}, {std::string("a\0b", 3), std::string("a\0c", 3), FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromText(c.left) == FromText(c.right), c.bEqual) << c.left << "|" << c.right;
        EXPECT_EQ(FromText(c.left) != FromText(c.right), !c.bEqual);
    }
    EXPECT_TRUE(a == a);
    EXPECT_FALSE(a == CQzBuffer(nullptr, -1));
}

TEST(QzBuffer, SaveAndLoadRoundTrip)
{
    QzTempDir dir;
    // As 7 is odd, i * 7 runs through all 256 byte values. Nulls and line ends are among them, so
    // any text translation on the way would show.
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i * 7);
    // The empty content checks that a file of length 0 loads as a valid empty buffer.
    for (const std::string& content : {bytes, std::string()}) {
        std::string path = dir.File("round.bin");
        ASSERT_EQ(FromText(content).SaveToFile(path.c_str()), qzSuccess);
        EXPECT_EQ(QzReadFileBytes(path), content);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (QzTestHasOwnerModes()) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }

        CQzBuffer loaded = FromText("old");
        CQzBuffer sharer(loaded);
        ASSERT_EQ(loaded.LoadFromFile(path.c_str()), qzSuccess);
        EXPECT_EQ(Bytes(loaded), content);
        EXPECT_EQ(Allocated(loaded), static_cast<long>(content.size()));
        EXPECT_EQ(Bytes(sharer), "old");  // the load replaced the data of this handle only
    }
    // Saving replaces a longer file completely.
    std::string path = dir.File("shorter.bin");
    QzWriteFileBytes(path, "a much longer old content");
    ASSERT_EQ(FromText("new").SaveToFile(path.c_str()), qzSuccess);
    EXPECT_EQ(QzReadFileBytes(path), "new");

    // A successful load also clears the failed state, with no Reset before it.
    CQzBuffer failed(nullptr, -1);
    ASSERT_EQ(failed.LoadFromFile(path.c_str()), qzSuccess);
    EXPECT_EQ(failed.GetError(), qzSuccess);
    EXPECT_EQ(Bytes(failed), "new");
}

TEST(QzBuffer, FileErrorsLeaveTheBufferUnchanged)
{
    QzTempDir dir;
    CQzBuffer b = FromText("unchanged");
    EXPECT_EQ(b.LoadFromFile(dir.File("missing").c_str()), qzOpenFileError);
    // A directory can be opened for reading but not read, hence the read error. Saving to it
    // already fails at the open.
    EXPECT_EQ(b.LoadFromFile(dir.Path().c_str()), qzGenericReadError);  // a directory
    EXPECT_EQ(b.LoadFromFile(nullptr), qzOpenFileError);
    EXPECT_EQ(Bytes(b), "unchanged");
    EXPECT_EQ(b.SaveToFile(dir.File("no/such/dir").c_str()), qzOpenFileError);
    EXPECT_EQ(b.SaveToFile(dir.Path().c_str()), qzOpenFileError);
    EXPECT_EQ(CQzBuffer(nullptr, -1).SaveToFile(dir.File("x").c_str()), qzGenericError);
    EXPECT_EQ(Bytes(b), "unchanged");
}

namespace {

// The classic small key pair: modulus 3233 = 61 * 53, exponents 17 and 2753.
const unsigned long kEncryptKey = 3233UL * 100000 + 17;
// A key is modulus * 100000 + exponent, here 323302753. The exponents undo each other because 17 *
// 2753 = 46801 leaves 1 when divided by 60 * 52 = 3120.
const unsigned long kDecryptKey = 3233UL * 100000 + 2753;

}  // namespace

TEST(QzBuffer, EncryptAndDecryptRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    CQzBuffer b = FromText(all);
    ASSERT_EQ(b.Encrypt(kEncryptKey), qzSuccess);
    // Each byte becomes a two-byte value, so the result for byte 65 starts at offset 130.
    ASSERT_EQ(b.GetLength(), 512);
    EXPECT_EQ(Allocated(b), 512);
    // 65^17 mod 3233 = 2790, stored low byte first.
    EXPECT_EQ(static_cast<BYTE>(b.GetAt(130)), 2790 & 0xFF);
    EXPECT_EQ(static_cast<BYTE>(b.GetAt(131)), 2790 >> 8);
    ASSERT_EQ(b.Decrypt(kDecryptKey), qzSuccess);
    EXPECT_EQ(Bytes(b), all);

    // Digits past the tenth are ignored; a modulus of 65536 is the largest accepted.
    QZ_SKIP_UNLESS_LONG_HOLDS_64_BITS();
    CQzBuffer c = FromText("A");
    // The added 7 is the eleventh digit from the right: 70323300017 still works as 0323300017.
    ASSERT_EQ(c.Encrypt(kEncryptKey + static_cast<unsigned long>(QzTestLong(70000000000))), qzSuccess);
    EXPECT_EQ(static_cast<BYTE>(c.GetAt(0)), 2790 & 0xFF);
    CQzBuffer d = FromText("\x03");
    ASSERT_EQ(d.Encrypt(static_cast<unsigned long>(QzTestLong(6553600011))), qzSuccess);  // 3^11 = 177147 = 46075 mod 65536
    EXPECT_EQ(static_cast<BYTE>(d.GetAt(0)) | (static_cast<BYTE>(d.GetAt(1)) << 8), 46075);
}

TEST(QzBuffer, EncryptRefusesKeysOutsideTheRange)
{
    // The modulus must lie between 2 and 65536, so that each result fits into two bytes, and the
    // exponent must not be 0.
    const uint64_t keys[] = {
        3233UL * 100000,         // exponent 0
        17,                      // modulus 0
        100017,                  // modulus 1
        6553700017ULL,           // modulus 65537
        9999999999ULL,           // modulus 99999
    };
    for (uint64_t nWide : keys) {
        if (nWide > ULONG_MAX)
            continue;  // a key that a 32-bit long cannot hold cannot be given
        unsigned long nKey = static_cast<unsigned long>(nWide);
        CQzBuffer b = FromText("plain");
        // The data pointer is kept to show that a refused key does not replace the data object
        // either.
        CQzBuffData* pData = b.GetBuffData();
        EXPECT_EQ(b.Encrypt(nKey), qzInvalidParameter) << nKey;
        EXPECT_EQ(b.Decrypt(nKey), qzInvalidParameter) << nKey;
        EXPECT_EQ(b.GetBuffData(), pData);
        EXPECT_EQ(Bytes(b), "plain");
    }
    // Decrypting takes two bytes for each one it gives back, so an odd length is refused.
    CQzBuffer odd = FromText("abc");
    EXPECT_EQ(odd.Decrypt(kDecryptKey), qzInvalidParameter);
    EXPECT_EQ(Bytes(odd), "abc");
}

TEST(QzBuffer, AdvancePointerAndReverseCopy)
{
    char text[] = "abcdef";
    char* p = text;
    // The call moves p itself and returns the address it was given, not the new position.
    EXPECT_EQ(QzAdvancePointer(&p, 2), &p);
    EXPECT_EQ(p, text + 2);
    QzAdvancePointer(&p, 0);
    EXPECT_EQ(p, text + 2);
    QzAdvancePointer(&p, -1);
    EXPECT_EQ(p, text + 1);

    uint32_t nValue = 0x11223344;
    BYTE out[4] = {};
    // Expects a host that stores the low byte first: the value lies in memory as 44 33 22 11 and
    // comes out highest byte first.
    EXPECT_EQ(QzReverseCopy(&nValue, out, 4), 4);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[3], 0x44);
    char inPlace[] = "1234567";
    // Source and target may be the same. A one-way copy would read bytes already replaced and end
    // with "7654567"; the odd length also leaves a middle byte in its place.
    EXPECT_EQ(QzReverseCopy(inPlace, inPlace, 7), 7);
    EXPECT_STREQ(inPlace, "7654321");
    EXPECT_EQ(QzReverseCopy(text, out, 0), 0);
}
