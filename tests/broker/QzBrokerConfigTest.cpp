/*
 * Checks how CQzBrokerConfig turns command line options and config files into settings, and what
 * error text it gives when it refuses them. The tests hand arguments to ParseArgs through the
 * Parse helper, or a file to ReadFile, and look at the outcome through Settings(). No broker
 * process is started, and the config files are written to a scratch folder. Every test makes its
 * own configuration object, so nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include "common/QzTestUtil.h"
#include "qzbroker/QzBrokerConfig.h"

namespace {

// The list starts with the first option; there is no program name in front of it as there would be
// in argv.
bool Parse(CQzBrokerConfig& config, std::vector<std::string> args, std::string* pError)
{
    return config.ParseArgs(args, pError);
}

}  // namespace

TEST(QzBrokerConfig, DefaultsBindToLoopbackOnTheKitsPortAndPipe)
{
    CQzBrokerConfig config;
    const SQzBrokerSettings& s = config.Settings();
    EXPECT_EQ("127.0.0.1", s.strListen);
    EXPECT_EQ(23789, s.nPort);
    EXPECT_EQ("Default^Broker^QZ", s.strPipe);
    EXPECT_TRUE(s.bTcp);
    EXPECT_TRUE(s.bPipe);
    EXPECT_EQ(4096, s.nBuffSize);
    EXPECT_TRUE(s.strCredentials.empty());
}

TEST(QzBrokerConfig, OptionsTakeBothFormsAndTheCommandLineWinsOverTheFile)
{
    QzTempDir dir;
    // The file mixes what the reader has to accept: a comment, an empty line, spaces around the
    // key and the value, and pairs without spaces.
    QzWriteFileBytes(dir.File("b.conf"), "# broker\n\n port = 5000 \nqueue-limit=7\npipe=Other^Pipe\n"
                                         "debug-frames = true\n");
    CQzBrokerConfig config;
    std::string error;
    // Both port values are valid, 0 here and 5000 in the file, so the result shows which source
    // won. The queue limit, the pipe and debug-frames come from the file alone, and buffsize from
    // the command line alone.
    ASSERT_TRUE(Parse(config, {"--port=0", "--config", dir.File("b.conf"), "--buffsize", "8192"}, &error)) << error;
    const SQzBrokerSettings& s = config.Settings();
    EXPECT_EQ(0, s.nPort);  // given before --config, still wins
    EXPECT_EQ(7, s.nQueueLimit);
    EXPECT_EQ("Other^Pipe", s.strPipe);
    EXPECT_EQ(8192, s.nBuffSize);
    EXPECT_TRUE(s.bDebugFrames);
}

TEST(QzBrokerConfig, OffSwitchesAListenerOff)
{
    CQzBrokerConfig config;
    std::string error;
    // --debug-frames stands last with no value after it, so it has to work as a bare switch that
    // means true.
    ASSERT_TRUE(Parse(config, {"--port", "off", "--pipe", "off", "--debug-frames"}, &error)) << error;
    EXPECT_FALSE(config.Settings().bTcp);
    EXPECT_FALSE(config.Settings().bPipe);
    EXPECT_TRUE(config.Settings().bDebugFrames);
}

TEST(QzBrokerConfig, BadValuesAndKeysAreRefusedWithWhatWasWrong)
{
    // The values sit close to the limits: 65536 is one above the highest port, "12x" must not pass
    // as 12, and 99999999999 does not fit in 32 bits.
    struct Case {
        std::vector<std::string> args;
        const char* pszExpected;
    } cases[] = {
        {{"--buffsize", "4095"}, "buffsize"},  // the transfer unit is never below 4096
        {{"--port", "65536"}, "port"},
        {{"--port", "12x"}, "port"},
        {{"--queue-limit", "0"}, "queue-limit"},
        {{"--log-level", "loud"}, "log-level"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"--colour"}, "unknown option --colour"},  // not "needs a value"
        {{"--port"}, "needs a value"},
        {{"stray"}, "stray"},
        {{"--max-frame-bytes", "99999999999"}, "max-frame-bytes"},
    };
    for (const Case& c : cases) {
        // A fresh object and error text for each case, so a message left by the previous case
        // cannot satisfy this one.
        CQzBrokerConfig config;
        std::string error;
        EXPECT_FALSE(Parse(config, c.args, &error)) << c.args[0];
        EXPECT_NE(std::string::npos, error.find(c.pszExpected)) << error;
    }
}

TEST(QzBrokerConfig, FileErrorsNameTheLine)
{
    QzTempDir dir;
    // The first line is valid and the second is not, so the expected ":2:" shows that lines are
    // counted from 1.
    QzWriteFileBytes(dir.File("b.conf"), "port=1\nno equals sign\n");
    CQzBrokerConfig config;
    std::string error;
    EXPECT_FALSE(config.ReadFile(dir.File("b.conf"), &error));
    EXPECT_NE(std::string::npos, error.find("b.conf:2:")) << error;
    EXPECT_FALSE(config.ReadFile(dir.File("missing.conf"), &error));
    EXPECT_NE(std::string::npos, error.find("cannot be read")) << error;
}

TEST(QzBrokerConfig, TlsSettingsComeFromTheFileAndTheCommandLine)
{
    QzTempDir dir;
    QzWriteFileBytes(dir.File("tls.conf"), "tls-port = 0\ntls-cert = /etc/b.pem\ntls-key=/etc/b.key\n"
                                           "tls-client-ca = /etc/ca.pem\ntls-map-names = true\n"
                                           "allow-plain-passwords = false\n");
    CQzBrokerConfig config;
    std::string error;
    // The file and the command line disagree twice, and the command line wins both times: port
    // 2444 over 0, and plain passwords allowed over false.
    ASSERT_TRUE(Parse(config, {"--config", dir.File("tls.conf"), "--tls-port", "2444", "--allow-plain-passwords"}, &error))
        << error;
    const SQzBrokerSettings& s = config.Settings();
    EXPECT_TRUE(s.bTls);
    EXPECT_EQ(2444, s.nTlsPort);
    EXPECT_EQ("/etc/b.pem", s.strTlsCert);
    EXPECT_EQ("/etc/b.key", s.strTlsKey);
    EXPECT_EQ("/etc/ca.pem", s.strTlsClientCa);
    EXPECT_TRUE(s.bTlsMapNames);
    EXPECT_TRUE(s.bAllowPlainPasswords);
    EXPECT_FALSE(CQzBrokerConfig().Settings().bTls);  // off unless a port is given
    CQzBrokerConfig off;
    // The same option given twice: the later "off" undoes the port before it.
    ASSERT_TRUE(Parse(off, {"--tls-port", "0", "--tls-port", "off"}, &error)) << error;
    EXPECT_FALSE(off.Settings().bTls);
    EXPECT_FALSE(Parse(off, {"--tls-port", "65536"}, &error));
    EXPECT_FALSE(Parse(off, {"--tls-cert", ""}, &error));
}
