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

// Fed piece by piece (a byte at a time, or in the HTTP transport's 512-byte pieces with the last
// one padded), the walk finds the same shape as over the whole stream, knows where the stream
// ends without more bytes, and refuses a body of another kind at its first piece.
TEST(QzStreamScan, AWalkResumedPieceByPieceFindsTheEndAndTheSameShape)
{
    CQzFrame frame, big;
    frame.SetString("text", std::string(1500, 't').c_str());
    frame.SetBuff("blob", CQzBuffer(std::string(700, 'b').data(), 700));
    frame.SetFrame("sample", big);
    const std::string whole = Serialized(frame);
    const SQzStreamLimits limits = {64, 64, 4, "text"};
    SQzStreamShape expected;
    ASSERT_EQ(qzSuccess, QzScanStream(whole, limits, &expected));
    for (size_t nPiece : {size_t{1}, size_t{512}}) {
        SCOPED_TRACE(nPiece);
        std::string padded = whole;
        padded.resize((whole.size() + nPiece - 1) / nPiece * nPiece, 'x');
        CQzStreamScanner scanner(limits);
        std::string fed;
        long r = qzNotEnoughToRead;
        while (r == qzNotEnoughToRead && fed.size() < padded.size()) {
            fed += padded.substr(fed.size(), nPiece);
            r = scanner.Resume(fed);
        }
        EXPECT_EQ(qzSuccess, r);
        EXPECT_EQ(padded.size(), fed.size());  // done with the piece that ends the stream
        EXPECT_EQ(whole.size(), scanner.End());
        EXPECT_EQ(expected.nElements, scanner.Shape().nElements);
        EXPECT_EQ(expected.nCollections, scanner.Shape().nCollections);
        EXPECT_EQ(expected.nDepth, scanner.Shape().nDepth);
        EXPECT_EQ(expected.strTopText, scanner.Shape().strTopText);
    }
    CQzStreamScanner other(limits);
    EXPECT_EQ(qzConvertFromBufferError, other.Resume("POST /"));
}

// A bound on the decoded cost stops the walk as soon as it is passed, before the stream is whole.
TEST(QzStreamScan, ADecodedCostBoundStopsTheWalkOnceItIsPassed)
{
    CQzFrame nested, empty;
    for (int n = 0; n < 1000; ++n)
        nested.SetFrame(("f" + std::to_string(n)).c_str(), empty);
    const std::string whole = Serialized(nested);
    SQzStreamLimits limits = {100000, 100000, 4};
    limits.nMaxCost = 64 * 1024;
    CQzStreamScanner scanner(limits);
    EXPECT_EQ(qzInvalidSize, scanner.Resume(whole.substr(0, whole.size() / 2)));
    EXPECT_LE(QzDecodedCost(scanner.Shape(), scanner.End()), limits.nMaxCost + 1024);
    EXPECT_EQ(qzInvalidSize, scanner.Resume(whole));  // the answer stays
}
