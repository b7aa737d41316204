#include <gtest/gtest.h>

#include "qzbroker/QzStreamScan.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"

namespace {

std::string Serialized(CQzFrame& frame)
{
    CQzBuffer buff;
    EXPECT_EQ(qzSuccess, frame.ConvertToBuffer(buff));
    return std::string(buff.GetData(), static_cast<size_t>(buff.GetLength()));
}

// A frame with a slot of every kind the walk must step over, one frame and one array nested.
std::string Sample()
{
    CQzFrame frame, inner;
    CQzArray array;
    frame.SetString("name", "alice");
    frame.SetLong("long", 7);
    frame.SetDouble("double", 2.5);
    frame.SetBool("bool", TRUE);
    frame.SetBuff("buff", CQzBuffer("abc", 3));
    inner.SetString("text", "x");
    frame.SetFrame("inner", inner);
    array.Add("one");
    array.Add(2L);
    frame.SetArray("array", array);
    return Serialized(frame);
}

}  // namespace

TEST(QzStreamScan, CountsWhatDecodingWouldBuildAndRefusesPastTheLimits)
{
    const std::string sample = Sample();
    std::string withNul = sample;
    size_t nAt = withNul.find("alice");
    ASSERT_NE(std::string::npos, nAt);
    withNul[nAt + 3] = '\0';  // "ali\0e": the stored length passes the zero
    // One element named "a" of type code 99.
    std::string badType = sample.substr(0, 65) + std::string("\x01\0\0\0\x01\x02\0\0\0a\0\x63", 12);
    struct Case {
        const char* pszWhat;
        std::string stream;
        SQzStreamLimits limits;
        long nResult;
        long nElements;  // -1: not checked (the walk stops where the fault is met)
        int nDepth;
        bool bNul;
    } cases[] = {
        {"sample", sample, {64, 64, 4}, qzSuccess, 10, 2, false},
        {"zero byte in a text", withNul, {64, 64, 4}, qzSuccess, 10, 2, true},
        {"too many slots", sample, {9, 64, 4}, qzInvalidSize, 10, 2, false},
        {"too deep", sample, {64, 64, 1}, qzInvalidSize, -1, 1, false},
        {"too many collections", sample, {64, 1, 4}, qzInvalidSize, -1, 2, false},
        {"cut short", sample.substr(0, sample.size() - 3), {64, 64, 4}, qzConvertFromBufferError, 10, 2, false},
        {"unknown type code", badType, {64, 64, 4}, qzConvertFromBufferError, 1, 1, false},
        {"a count past the end", sample.substr(0, 65) + std::string("\xff\xff\0\0", 4), {100000, 64, 4},
         qzConvertFromBufferError, -1, 1, false},
        {"no signature", "$QZBUFFEX$" + sample.substr(10), {64, 64, 4}, qzConvertFromBufferError, 0, 0, false},
    };
    for (const Case& c : cases) {
        SQzStreamShape shape;
        EXPECT_EQ(c.nResult, QzScanStream(c.stream, c.limits, &shape)) << c.pszWhat;
        if (c.nElements >= 0) {
            EXPECT_EQ(c.nElements, shape.nElements) << c.pszWhat;
            EXPECT_EQ(c.nDepth, shape.nDepth) << c.pszWhat;
        }
        EXPECT_EQ(c.bNul, shape.bTextWithNul) << c.pszWhat;
    }
}

// The envelope is cut and made from bytes exactly as the kit encodes it, and the walk reads the
// one text the broker needs and tells whether files are referred to.
TEST(QzStreamScan, EnvelopesAreCutAndMadeAsTheKitEncodesThem)
{
    CQzFrame frame, envelope;
    frame.SetString("qz_message_id_param", "m-7");
    frame.SetLong("n", 42);
    envelope.SetFrame("1*a$sendfra", frame);
    std::string inner = Serialized(frame), outer = Serialized(envelope);
    EXPECT_EQ(outer, QzWrapEnvelope(inner));
    std::string cut;
    ASSERT_TRUE(QzUnwrapEnvelope(outer, &cut));
    EXPECT_EQ(inner, cut);
    EXPECT_FALSE(QzUnwrapEnvelope(inner, &cut));  // a frame of other slots is no envelope

    SQzStreamLimits limits = {64, 64, 4, "qz_message_id_param"};
    SQzStreamShape shape;
    ASSERT_EQ(qzSuccess, QzScanStream(inner, limits, &shape));
    EXPECT_TRUE(shape.bTopTextFound);
    EXPECT_EQ("m-7", shape.strTopText);
    EXPECT_FALSE(shape.bFileRefs);
}
