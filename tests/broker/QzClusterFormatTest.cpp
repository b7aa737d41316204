// The forms a cluster node gives names and messages in NATS: a name as a subject token and a
// key (hexadecimal, since both allow few characters), and the payloads of a kept message and
// of a frame handed directly.
#include <gtest/gtest.h>

#include <string>

#include "qzbroker/QzCluster.h"

TEST(QzClusterFormat, NamesBecomeTokensAndComeBack)
{
    for (const std::string& name : {std::string("alice"), std::string("sales.EU*>"), std::string("\xff\x01 x")}) {
        std::string token = QzClusterToken(name);
        EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789abcdef")) << token;
        std::string back;
        ASSERT_TRUE(QzClusterName(token, &back));
        EXPECT_EQ(name, back);
    }
    std::string name;
    for (const char* pszBad : {"", "abc", "zz", "6g"})
        EXPECT_FALSE(QzClusterName(pszBad, &name)) << pszBad;
}

TEST(QzClusterFormat, APayloadCarriesSenderIdentifierAndFrame)
{
    std::string payload = QzClusterPayload("shop", "order-7", std::string("$QZ\0body", 8));
    std::string sender, id, body;
    ASSERT_TRUE(QzClusterUnpack(payload.data(), payload.size(), &sender, &id, &body));
    EXPECT_EQ("shop", sender);
    EXPECT_EQ("order-7", id);
    EXPECT_EQ(std::string("$QZ\0body", 8), body);
    // Cut anywhere before the frame, or with no frame, it is refused.
    for (size_t n = 0; n <= payload.size() - 8; ++n)
        EXPECT_FALSE(QzClusterUnpack(payload.data(), n, &sender, &id, &body)) << n;
    std::string huge = payload;
    huge[0] = '\xff';
    EXPECT_FALSE(QzClusterUnpack(huge.data(), huge.size(), &sender, &id, &body));
}

// A direct frame's sequence is 64 bits, little-endian, ahead of the payload.
TEST(QzClusterFormat, ADirectPayloadCarriesTheSequenceItWaitsFor)
{
    const uint64_t nAfter = 0x0102030405060708ULL;
    std::string payload = QzClusterDirectPayload(nAfter, "shop", "", "frame");
    EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8), payload.substr(0, 8));
    uint64_t nBack = 0;
    std::string sender, id, body;
    ASSERT_TRUE(QzClusterDirectUnpack(payload.data(), payload.size(), &nBack, &sender, &id, &body));
    EXPECT_EQ(nAfter, nBack);
    EXPECT_EQ("shop", sender);
    EXPECT_EQ("", id);
    EXPECT_EQ("frame", body);
    for (size_t n = 0; n < 8 + 4 + 4 + 4 + 1; ++n)
        EXPECT_FALSE(QzClusterDirectUnpack(payload.data(), n, &nBack, &sender, &id, &body)) << n;
}

TEST(QzClusterFormat, PasswordsInServerUrlsAreNotShown)
{
    struct Case {
        const char* pszUrls;
        const char* pszShown;
    } cases[] = {
        {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
        {"nats://qz:secret@n1:4222,nats://n2:4222", "nats://***@n1:4222,nats://n2:4222"},
        {"token@n1:4222", "***@n1:4222"},
        {"nats://n1:4222/path@x", "nats://n1:4222/path@x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pszShown, QzClusterShownUrls(c.pszUrls)) << c.pszUrls;
}
