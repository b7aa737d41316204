/*
 * Checks the allocation of length-prefixed wide strings and the conversion of narrow text into
 * them. Each string carries its length in front of the text and a null after it, so it can hold
 * nulls inside and still be read as a C string. Strings that the tests get back are released with
 * SysFreeString.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>

#include "qzkernel/platform/QzBstr.h"

TEST(QzBstr, CopiesTheTextAndKeepsItsLengthInCharacters)
{
    BSTR b = SysAllocString(L"h\u00e9llo");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(5u, SysStringLen(b));
    EXPECT_EQ(5u * sizeof(OLECHAR), SysStringByteLen(b));
    EXPECT_EQ(0, std::wcscmp(L"h\u00e9llo", b));
    // The 32-bit prefix before the text holds the byte length.
    DWORD nPrefix;
    std::memcpy(&nPrefix, reinterpret_cast<const char*>(b) - sizeof(DWORD), sizeof nPrefix);
    EXPECT_EQ(SysStringByteLen(b), nPrefix);
    SysFreeString(b);
}

TEST(QzBstr, LengthFormKeepsEmbeddedNullsAndZeroFillsWithoutSource)
{
    const OLECHAR text[] = {L'a', L'\0', L'b'};
    // The source array has no terminator, so the null found at b[3] was added by the allocation.
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(3u, SysStringLen(b));
    EXPECT_EQ(L'b', b[2]);
    EXPECT_EQ(L'\0', b[3]);
    SysFreeString(b);

    BSTR z = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(nullptr, z);
    EXPECT_EQ(4u, SysStringLen(z));
    for (int i = 0; i <= 4; ++i)
        EXPECT_EQ(L'\0', z[i]);
    SysFreeString(z);

    // Empty text gives a real string of length 0, unlike a null source, which gives null.
    BSTR e = SysAllocString(L"");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, SysStringLen(e));
    SysFreeString(e);
}

TEST(QzBstr, NullAndOversizedRequests)
{
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(0u, SysStringLen(nullptr));
    EXPECT_EQ(0u, SysStringByteLen(nullptr));
    SysFreeString(nullptr);
    // A length whose byte count does not fit the prefix is refused, not wrapped.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x40000000u));
    // Adding one character for the terminator would wrap this count to 0 in 32 bits.
    EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0xFFFFFFFFu));
}

TEST(QzBstr, NarrowTextIsConvertedInTheLocaleAndNeverRefused)
{
    // Passing null only queries the locale. The name is copied because a later setlocale call may
    // overwrite the returned text.
    const char* pszOld = std::setlocale(LC_ALL, nullptr);
    std::string old = pszOld ? pszOld : "C";
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    // Bad bytes are replaced one by one: the two bytes of the cut character give two U+FFFD, not
    // one. The literal after \xff is split because the b would otherwise be read as another hex
    // digit.
    struct {
        const char* psz;
        const wchar_t* pwszWant;
    } cases[] = {
        {"h\xc3\xa9llo", L"h\u00e9llo"},
        {"", L""},
        {nullptr, L""},
        {"a\xff" "b", L"a\uFFFD" L"b"},      // a byte that is no character
        {"x\xe2\x82", L"x\uFFFD\uFFFD"},     // a character cut short
    };
    for (const auto& c : cases) {
        BSTR b = QzBstrFromMultiByte(c.psz);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(0, std::wcscmp(c.pwszWant, b));
        EXPECT_EQ(std::wcslen(c.pwszWant), SysStringLen(b));
        SysFreeString(b);
    }
    std::setlocale(LC_ALL, old.c_str());
}
