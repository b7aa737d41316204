/*
 * Checks CQzBase64 in both directions, together with the length functions callers use to size
 * their buffers. The Encode and Decode helpers size the output, run the codec and return a string,
 * so most tests can compare whole texts. Tests of buffer limits and of interrupted input call the
 * codec directly to control the output size.
 */
#include <gtest/gtest.h>

#include <string>

#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzBase64.h"

namespace {

// The buffer is one character longer than the encoded length, and the '#' in that last place shows
// whether the codec wrote too far.
std::string Encode(const std::string& bytes)
{
    CQzBase64 codec;
    std::string out(static_cast<size_t>(codec.EncodedLength(static_cast<int>(bytes.size()))) + 1, '#');
    EXPECT_EQ(codec.Encode(bytes.data(), static_cast<int>(bytes.size()), &out[0], static_cast<int>(out.size())),
              qzSuccess);
    EXPECT_EQ(out.back(), '#');  // nothing written past the characters produced
    out.pop_back();
    return out;
}

// The output starts as zeros, one per input character, which is more than the decoded bytes need.
// It is then cut to DecodedLength, which can exceed the bytes really decoded, leaving zeros at the
// end. With pnCode the result code goes to the caller instead of being expected to be success.
std::string Decode(const std::string& text, long* pnCode = nullptr)
{
    CQzBase64 codec;
    std::string out(text.size(), '\0');
    long nCode = codec.Decode(text.data(), static_cast<int>(text.size()), &out[0], static_cast<int>(out.size()));
    if (pnCode)
        *pnCode = nCode;
    else
        EXPECT_EQ(nCode, qzSuccess);
    out.resize(static_cast<size_t>(codec.DecodedLength(text.data(), static_cast<int>(text.size()))));
    return out;
}

}  // namespace

TEST(QzBase64, EncodesTheStandardVectors)
{
    struct {
        const char* pszBytes;
        const char* pszText;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.pszBytes), c.pszText);
        EXPECT_EQ(Decode(c.pszText), c.pszBytes);
    }
}

TEST(QzBase64, AllByteValuesRoundTrip)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(255 - i);
    std::string text = Encode(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(Decode(text), bytes);
}

// Encoding rounds up to whole groups: 512 bytes make 171 groups, or 684 characters. Decoding
// counts three bytes per started group less the pads at the end, so "QUJDRA==" gives 6 - 2 = 4 and
// a lone "=" gives 3 - 1 = 2.
TEST(QzBase64, Lengths)
{
    CQzBase64 codec;
    EXPECT_EQ(codec.EncodedLength(512), 684);
    EXPECT_EQ(codec.EncodedLength(0), 0);
    EXPECT_EQ(codec.EncodedLength(1), 4);
    EXPECT_EQ(codec.DecodedLength("QUJDRA==", 8), 4);
    EXPECT_EQ(codec.DecodedLength("QUJDREU=", 8), 5);
    EXPECT_EQ(codec.DecodedLength("QUJD", 4), 3);
    EXPECT_EQ(codec.DecodedLength("=", 1), 2);
    EXPECT_EQ(codec.DecodedLength("", 0), 0);
}

TEST(QzBase64, EncodeNeedsRoomForWholeGroups)
{
    CQzBase64 codec;
    char out[8] = {};
    EXPECT_EQ(codec.Encode("abc", 3, out, 4), qzSuccess);
    EXPECT_EQ(std::string(out, 4), "YWJj");
    EXPECT_EQ(codec.Encode("abc", 3, out, 3), qzBuffError);
    // Four bytes need two groups, so 8 characters; 7 are refused.
    EXPECT_EQ(codec.Encode("abcd", 4, out, 7), qzBuffError);
    EXPECT_EQ(codec.Encode("abc", -1, out, 8), qzBuffError);
}

TEST(QzBase64, PaddedTextsBackToBackDecodeToTheirConcatenation)
{
    // The joined text is "YQ==YWI=". DecodedLength takes off only the final pad and gives 5, while
    // three bytes are decoded, hence the substr.
    EXPECT_EQ(Decode(Encode("a") + Encode("ab")).substr(0, 3), "aab");
    // Blocks of 512 bytes, as mailed: each encoding ends in one pad.
    std::string bytes, text;
    for (int nBlock = 0; nBlock < 3; ++nBlock) {
        std::string block(512, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 7 + static_cast<size_t>(nBlock));
        bytes += block;
        text += Encode(block);
    }
    // The three encodings have 2052 characters, for which DecodedLength gives 1538; the two bytes
    // beyond the real 1536 are left out of the comparison.
    EXPECT_EQ(Decode(text).substr(0, bytes.size()), bytes);
}

TEST(QzBase64, DecodingSkipsLineBreaksBlanksAndStrayPads)
{
    std::string bytes = "The quick brown fox jumps over the lazy dog, twice over.";
    std::string text = Encode(bytes);
    std::string broken;
    for (size_t i = 0; i < text.size(); ++i) {
        broken += text[i];
        if (i % 8 == 7)
            broken += "\r\n=";
        // Steps of five against groups of four put this noise after each of the four positions in
        // a group, so skipping must also work in mid-group.
        if (i % 5 == 4)
            broken += " *";
    }
    CQzBase64 codec;
    std::string out(bytes.size(), '\0');
    ASSERT_EQ(codec.Decode(broken.data(), static_cast<int>(broken.size()), &out[0], static_cast<int>(out.size())),
              qzSuccess);
    EXPECT_EQ(out, bytes);
}

TEST(QzBase64, DecodeIntoTooSmallOutputFillsItThenFails)
{
    CQzBase64 codec;
    std::string text = Encode("abcdef");
    char out[6] = {'#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(codec.Decode(text.data(), static_cast<int>(text.size()), out, 5), qzBuffError);
    // The five bytes that fit are delivered before the failure, and the untouched '#' shows that
    // the given size was respected.
    EXPECT_EQ(std::string(out, 6), "abcde#");
    EXPECT_EQ(codec.Decode(text.data(), -1, out, 5), qzBuffError);
    EXPECT_EQ(codec.Decode(nullptr, 0, nullptr, 0), qzSuccess);
}
