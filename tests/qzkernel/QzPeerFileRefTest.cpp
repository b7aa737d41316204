// A file reference that a peer's stream names by path must never make the kit send that file's
// contents on: the peer chose the path, and the file is this machine's.
#include <gtest/gtest.h>

#include <string>

#include "common/QzTestUtil.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzConvertBlocks.h"
#include "qzkernel/QzFileRef.h"
#include "qzkernel/QzFrame.h"

namespace {

std::string Bytes(const CQzBuffer& b)
{
    return std::string(b.GetData(), static_cast<size_t>(b.GetLength()));
}

// Decodes a stream as a channel does (from a peer) or as a local conversion does.
CQzFrame Decode(const CQzBuffer& stream, BOOL bFromPeer)
{
    CQzFrame frame;
    CQzConvertFromBufferBlock block(2048, stream);
    block.SetFromPeer(bFromPeer);
    EXPECT_EQ(frame.ReadFromBlock(block), qzSuccess);
    return frame;
}

}  // namespace

TEST(QzPeerFileRef, APathFromAPeerIsNeverEmbeddedWhenSentOn)
{
    QzTempDir dir;
    std::string secret = dir.File("secret.txt");
    QzWriteFileBytes(secret, "local secret");
    CQzFrame original;
    original.SetFileRef("f", CQzFileRef(secret.c_str(), "secret.txt", FALSE));
    CQzBuffer byPath;
    ASSERT_EQ(original.ConvertToBuffer(byPath), qzSuccess);

    struct {
        BOOL bFromPeer;
        bool bEmbedded;
    } cases[] = {{TRUE, false}, {FALSE, true}};
    for (const auto& c : cases) {
        CQzFrame received = Decode(byPath, c.bFromPeer);
        CQzBuffer sentOn;
        ASSERT_EQ(received.ConvertToBufferWithFiles(sentOn), qzSuccess);
        EXPECT_EQ(Bytes(sentOn).find("local secret") != std::string::npos, c.bEmbedded) << c.bFromPeer;
        CQzFileRef ref;
        ASSERT_EQ(received.GetFileRef("f", &ref), qzSuccess);
        std::string name = static_cast<const char*>(ref.GetFileRefData()->m_strName);
        EXPECT_EQ(name.rfind(QZ_INVALID_FILEREF_MARKER, 0) == 0, !c.bEmbedded) << name;
    }
    EXPECT_EQ(QzReadFileBytes(secret), "local secret");  // the file itself is left alone
}
