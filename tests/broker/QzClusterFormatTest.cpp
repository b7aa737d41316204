// The forms a cluster node gives names and messages in NATS: a name as a subject token and a
// key (hexadecimal, since both allow few characters), and a kept message's payload.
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
