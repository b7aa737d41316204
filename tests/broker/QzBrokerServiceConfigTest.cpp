// The settings of the broker's HTTP and mail services.
#include <gtest/gtest.h>

#include "common/QzTestUtil.h"
#include "qzbroker/QzBrokerConfig.h"

TEST(QzBrokerServiceConfig, ServicesAreOffUntilAskedForAndTakeTheirPorts)
{
    CQzBrokerConfig defaults;
    EXPECT_FALSE(defaults.Settings().bHttp);
    EXPECT_FALSE(defaults.Settings().bMail);
    EXPECT_EQ(defaults.Settings().nHttpPort, 8080);
    EXPECT_EQ(defaults.Settings().nMailPort, 2525);

    QzTempDir dir;
    QzWriteFileBytes(dir.File("b.conf"), "http = true\nmail-port = 2600\n");
    CQzBrokerConfig config;
    std::string error;
    // The file and the arguments add up: HTTP is switched on by the file and its port set by an
    // argument, while for mail it is the other way round.
    ASSERT_TRUE(config.ParseArgs({"--config", dir.File("b.conf"), "--http-port=0", "--mail"}, &error)) << error;
    EXPECT_TRUE(config.Settings().bHttp);
    EXPECT_EQ(config.Settings().nHttpPort, 0);
    EXPECT_TRUE(config.Settings().bMail);
    EXPECT_EQ(config.Settings().nMailPort, 2600);

    // 65536 is one above the highest TCP port. Each case gets a fresh configuration, so none
    // builds on the one before.
    for (const char* psz : {"--http-port=65536", "--mail-port=-1", "--mail-port=x", "--http=maybe"}) {
        CQzBrokerConfig bad;
        EXPECT_FALSE(bad.ParseArgs({psz}, &error)) << psz;
    }
}
