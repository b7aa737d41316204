// The qzcli program against the real broker: frames sent in every form and received back,
// stored messages looked at and removed, a request answered by a peer, and the exit codes and
// messages of what goes wrong.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QzBrokerProcess.h"
#include "QzTlsFront.h"
#include "QzTlsTestCertificates.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzCppEndpoint.h"

namespace {

// nExit is the tool's exit code, or -1 when it did not end by exiting, for example when a signal
// stopped it.
struct SRun {
    int nExit;
    std::string out;
    std::string err;
};

// The slot of a JSON form's frame by name; null when there is none.
const nlohmann::json* Slot(const nlohmann::json& slots, const std::string& name)
{
    for (const nlohmann::json& slot : slots) {
        // The default keeps a slot without a name from throwing; it just does not match.
        if (slot.value("name", "") == name)
            return &slot;
    }
    return nullptr;
}

// Each test gets a fresh fixture, with a folder and a broker of its own, so messages stored by one
// test are not seen by another. The tests drive qzcli as a separate process through the shell and
// judge its exit code, standard output and standard error.
class QzCliToolTest : public ::testing::Test {
protected:
    void SetUp() override { StartBroker(); }

    // Tests that need other broker options call this again; the new broker then uses the same
    // folder as the first.
    void StartBroker(std::vector<std::string> args = {}, const std::string& readyText = "\n")
    {
        // Drops the old broker before the new one is made. The assignment below alone would build
        // the new one while the old one still held the folder.
        m_pBroker.reset();
        m_pBroker = std::make_unique<QzBrokerProcess>(m_dir.Path(), args, readyText);
        // A failed ASSERT leaves only this function. When SetUp made the call, googletest then
        // skips the test body.
        ASSERT_TRUE(m_pBroker->Started()) << m_pBroker->Output() << m_pBroker->Log();
        // qzcli inherits these variables, so most commands in the tests name neither the address
        // nor the port of the broker.
        setenv("QZ_PIPE_DIR", m_pBroker->PipeFolder().c_str(), 1);
        setenv("QZ_BROKER", ("127.0.0.1:" + m_pBroker->PortText()).c_str(), 1);
        // A password left in the environment by the caller or an earlier test would otherwise take
        // part in the logins.
        unsetenv("QZ_PASSWORD");
    }

    // Runs qzcli with the arguments, standard input from the text when given.
    SRun Run(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::string command = QzShellQuote(QZ_CLI_TOOL);
        // Each argument is quoted on its own, so spaces, stars and JSON reach the tool unchanged
        // by the shell.
        for (const std::string& arg : args)
            command += " " + QzShellQuote(arg);
        // Standard input always comes from this file, so the tool cannot wait for a terminal. The
        // three files are overwritten by each run.
        QzWriteFileBytes(m_dir.File("stdin"), input);
        command += " <" + QzShellQuote(m_dir.File("stdin")) + " >" + QzShellQuote(m_dir.File("stdout")) + " 2>" +
                   QzShellQuote(m_dir.File("stderr"));
        int nStatus = std::system(command.c_str());
        // std::system returns a wait status, not the exit code itself, which has to be taken out
        // with the macros.
        int nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        return {nExit, QzReadFileBytes(m_dir.File("stdout")), QzReadFileBytes(m_dir.File("stderr"))};
    }

    // Runs qzcli and expects success; its standard output.
    std::string RunOk(const std::vector<std::string>& args, const std::string& input = "")
    {
        SRun run = Run(args, input);
        // EXPECT lets the test go on after a failure, with the error text of the tool in the
        // report.
        EXPECT_EQ(run.nExit, 0) << run.err;
        return run.out;
    }

    // Receives one frame for the name as JSON.
    nlohmann::json ReceiveJson(const std::string& name, const std::vector<std::string>& more = {})
    {
        // The wait gives a frame sent just before up to 3 seconds to arrive.
        std::vector<std::string> args = {"receive", "--as", name, "--json", "--wait", "3000"};
        args.insert(args.end(), more.begin(), more.end());
        std::string out = RunOk(args);
        // The first line break must be the last character, so a JSON form spread over several
        // lines fails.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        // With exceptions off, text that is not JSON gives a discarded value, for which
        // is_object() is false.
        return nlohmann::json::parse(out, nullptr, false);
    }

    QzTempDir m_dir;
    // Declared after m_dir and so destroyed before it: the broker is gone when its folder is
    // removed.
    std::unique_ptr<QzBrokerProcess> m_pBroker;
};

// Every form of FRAME travels and comes back with its values and types.
TEST_F(QzCliToolTest, FramesInEveryFormAreSentAndReceived)
{
    // Dotted names build nested frames: order.qty becomes the slot qty in a frame named order, the
    // same shape as the JSON below.
    CQzFrame saved;
    saved.SetLong("order.qty", 12);
    saved.SetString("order.note", "from a file");
    ASSERT_EQ(saved.Save(m_dir.File("order.qz").c_str()), qzSuccess);
    const std::string json =
        R"({"kind":"frame","slots":[{"name":"order","type":"Frame","slots":[)"
        R"({"name":"qty","type":"Long","value":12},{"name":"note","type":"String","value":"from JSON"}]}]})";
    QzWriteFileBytes(m_dir.File("order.json"), json);
    struct SCase {
        const char* pszName;
        std::vector<std::string> args;
        std::string input;
        const char* pszNote;
    };
    // All cases carry the quantity 12 and differ in the note, which shows the source the values
    // came from. The last one also proves that --set replaces a value read from the file.
    const SCase cases[] = {
        {"kit file", {m_dir.File("order.qz")}, "", "from a file"},
        {"JSON file", {m_dir.File("order.json")}, "", "from JSON"},
        {"JSON on standard input", {"-"}, json, "from JSON"},
        {"kit file on standard input", {"-"}, QzReadFileBytes(m_dir.File("order.qz")), "from a file"},
        {"--set", {"--set", "order.qty=long:12", "--set", "order.note=from sets"}, "", "from sets"},
        {"FRAME and --set on top", {m_dir.File("order.json"), "--set", "order.note=changed"}, "", "changed"},
    };
    // Every round sends one frame and takes it out again, so the next finds the queue of bob
    // empty.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::string> args = {"send", "--store", "--to", "bob", "--as", "alice"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args, c.input);
        nlohmann::json got = ReceiveJson("bob");
        ASSERT_TRUE(got.is_object());
        const nlohmann::json* pOrder = Slot(got["slots"], "order");
        ASSERT_TRUE(pOrder);
        // Compares the whole slot, so a wrong type or an additional key fails as well as a wrong
        // number.
        EXPECT_EQ(*Slot((*pOrder)["slots"], "qty"), nlohmann::json({{"name", "qty"}, {"type", "Long"}, {"value", 12}}));
        EXPECT_EQ((*Slot((*pOrder)["slots"], "note"))["value"], c.pszNote);
        // The broker names the sender.
        EXPECT_EQ((*Slot(got["slots"], "PeerName"))["value"], "alice");
    }
}

TEST_F(QzCliToolTest, SetValuesTakeTheirTypes)
{
    // The last values test the limits of the type prefix. A bare "long" has no colon and stays a
    // text, and in string:long:3 only the first prefix is a type, which leaves "long:3".
    RunOk({"send", "--store", "--to", "bob", "--set", "n=long:-7", "--set", "x=double:2.5", "--set", "b=bool:true",
           "--set", "d=date:2026-12-21T07:05:59", "--set", "day=date:2026-02-28", "--set", "s=long",
           "--set", "t=string:long:3", "--set", "lines.0=first"});
    nlohmann::json got = ReceiveJson("bob");
    const nlohmann::json& slots = got["slots"];
    EXPECT_EQ((*Slot(slots, "n"))["value"], -7);
    EXPECT_EQ((*Slot(slots, "x"))["type"], "Double");
    EXPECT_EQ((*Slot(slots, "x"))["value"], 2.5);
    EXPECT_EQ((*Slot(slots, "b"))["value"], true);
    // Dates come back as separate fields, so each part of 2026-12-21T07:05:59 can be checked.
    EXPECT_EQ((*Slot(slots, "d"))["value"],
              nlohmann::json({{"year", 2026}, {"month", 12}, {"day", 21}, {"hour", 7}, {"minute", 5}, {"second", 59}}));
    // A date given without a time starts at hour 0.
    EXPECT_EQ((*Slot(slots, "day"))["value"]["hour"], 0);
    EXPECT_EQ((*Slot(slots, "s"))["value"], "long");
    EXPECT_EQ((*Slot(slots, "t"))["value"], "long:3");
    // A number in the path makes an array: lines.0 creates the array lines with its first element.
    EXPECT_EQ((*Slot(slots, "lines"))["type"], "Array");
}

// The dump text by default, several frames with --count, and the pipe channel.
TEST_F(QzCliToolTest, ReceiveDumpsAndCountsOverTcpAndPipe)
{
    // Both rounds use the same names, so the first has to leave the queue of dora empty for the
    // second.
    for (const char* pszChannel : {"tcp", "pipe"}) {
        SCOPED_TRACE(pszChannel);
        // Both frames are stored before anything is received, so --count 2 has to take two frames
        // in a single run.
        RunOk({"send", "--store", "--channel", pszChannel, "--to", "dora", "--as", "ed", "--set", "n=long:1"});
        RunOk({"send", "--store", "--channel", pszChannel, "--to", "dora", "--as", "fay", "--set", "n=long:2"});
        std::string out = RunOk({"receive", "--channel", pszChannel, "--as", "dora", "--count", "2", "--wait", "3000"});
        // The dump has one slot a line, with a leading tab and a CR LF ending on every platform.
        EXPECT_NE(out.find("\tn : 1 (Long),\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\tn : 2 (Long),\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\tPeerName : \"ed\" (String),\r\n"), std::string::npos) << out;
        // --from takes only the frames of the peers it names.
        RunOk({"send", "--store", "--channel", pszChannel, "--to", "dora", "--as", "gil", "--set", "n=long:3"});
        SRun other = Run({"receive", "--channel", pszChannel, "--as", "dora", "--from", "ed*"});
        // The frame of gil is waiting, but does not match ed*, so the tool ends with 8 as if
        // nothing had come.
        EXPECT_EQ(other.nExit, 8) << other.err;
        EXPECT_NE(other.err.find("0 of 1 frame(s) from \"ed*\" arrived (qzNoDataInQueue)"), std::string::npos)
            << other.err;
        // Shows that the run before left the frame in the queue, and takes it out for the next
        // round.
        EXPECT_NE(RunOk({"receive", "--channel", pszChannel, "--as", "dora", "--from", "g*"}).find("n : 3"),
                  std::string::npos);
    }
}

// Frames waiting for the sender's own name are no reason to lose what it sends: the broker
// confirms every frame sent to the connected peer.
TEST_F(QzCliToolTest, SendsArriveWhileFramesWaitForTheSender)
{
    CQzFrame params;
    params.SetString(QZ_PARAM_BROKER_ADDRESS, "127.0.0.1");
    params.SetString(QZ_PARAM_BROKER_PORT, m_pBroker->PortText().c_str());
    params.SetLong(QZ_PARAM_COMMUNICATION_MODE, QZ_MODE_ASYNC);
    params.SetString(QZ_PARAM_ENDPOINT_NAME, "quiet");
    // An endpoint in the test itself stays connected as "quiet" throughout, so the sends below can
    // do without --store.
    CQzCppEndpoint quiet(params);
    ASSERT_EQ(quiet.Open(CQzFrame()), qzSuccess) << quiet.GetLastErrorText();
    const std::string big(3000, 'x');
    // Puts 20 frames of a little over 3000 bytes each, about 60 KB, in the queue of "busy" before
    // that name is used as a sender.
    for (int i = 0; i < 20; ++i)
        RunOk({"send", "--store", "--to", "busy", "--set", "big=" + big});
    // Each run connects as "busy", whose queue is full of waiting frames, and must still see its
    // own frame through before it exits.
    for (int i = 0; i < 10; ++i)
        RunOk({"send", "--to", "quiet", "--as", "busy", "--set", "n=long:" + std::to_string(i)});
    CQzFrame any;
    any.SetString(QZ_PARAM_PEER_NAME, "busy");
    for (long i = 0; i < 10; ++i) {
        CQzFrame got;
        // An ASSERT, since a missing frame would make the numbers of all later ones wrong.
        ASSERT_EQ(quiet.Receive(got, any), qzSuccess) << i << ": " << quiet.GetLastErrorText();
        // Starts at a value that was never sent, so a frame without n fails the comparison too.
        long n = -1;
        EXPECT_EQ(got.GetLong("n", &n), qzSuccess);
        // The frames must arrive in the order they were sent, although each came from a run of its
        // own.
        EXPECT_EQ(n, i);
    }
}

// Stored messages: kept for a name that is not connected, looked at without taking them, and
// removed one by one or all at once.
TEST_F(QzCliToolTest, StoredMessagesArePeekedAndRemoved)
{
    RunOk({"send", "--store", "--to", "carol", "--as", "alice", "--id", "m1", "--set", "n=long:1"});
    RunOk({"send", "--store", "--to", "carol", "--as", "alice", "--id", "m2", "--set", "n=long:2"});
    RunOk({"send", "--store", "--to", "carol", "--as", "alice", "--id", "m3", "--set", "n=long:3"});
    // Looks at the oldest waiting message and gives its id, or "(none)" when the output is no
    // frame or has no id, so a failure shows up in the comparison.
    auto PeekedId = [&]() {
        nlohmann::json j = nlohmann::json::parse(RunOk({"peek", "--as", "carol", "--json"}), nullptr, false);
        const nlohmann::json* pId = j.is_object() ? Slot(j["slots"], "qz_message_id_param") : nullptr;
        return pId ? (*pId)["value"].get<std::string>() : std::string("(none)");
    };
    EXPECT_EQ(PeekedId(), "m1");
    EXPECT_EQ(PeekedId(), "m1");  // still there
    // Removing m1 by its id must leave the others, so the next peek shows m2.
    RunOk({"remove", "--as", "carol", "--id", "m1"});
    EXPECT_EQ(PeekedId(), "m2");
    // The same removal again finds nothing and must say so with exit code 8. The "*" in the
    // message stands for any sender, as no --from was given.
    SRun missing = Run({"remove", "--as", "carol", "--id", "m1"});
    EXPECT_EQ(missing.nExit, 8);
    EXPECT_NE(missing.err.find("no message \"m1\" from \"*\" waits for \"carol\" (qzNoDataInQueue)"),
              std::string::npos)
        << missing.err;
    // Without --id every message from the sender goes, here m2 and m3 together.
    RunOk({"remove", "--as", "carol", "--from", "alice"});
    SRun empty = Run({"peek", "--as", "carol"});
    EXPECT_EQ(empty.nExit, 8);
    EXPECT_NE(empty.err.find("(qzNoDataInQueue)"), std::string::npos) << empty.err;
    // Removing from an empty queue is reported as well, even with neither a sender nor an id
    // given.
    EXPECT_EQ(Run({"remove", "--as", "carol"}).nExit, 8);
}

// A peer that answers every frame with the frame and one slot more.
class CEchoPeer {
public:
    // The thread starts in the constructor and receives the port by copy, so the caller's string
    // need not outlive it.
    CEchoPeer(const std::string& port) : m_thread([this, port]() { Serve(port); }) {}
    ~CEchoPeer()
    {
        m_bStop = true;
        m_thread.join();
    }
    bool WaitReady()
    {
        // Waits at most 500 x 10 ms = 5 s, and returns early once the peer is connected.
        for (int i = 0; i < 500 && !m_bReady; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_bReady;
    }

private:
    void Serve(const std::string& port)
    {
        CQzFrame params;
        params.SetString(QZ_PARAM_BROKER_ADDRESS, "127.0.0.1");
        params.SetString(QZ_PARAM_BROKER_PORT, port.c_str());
        params.SetLong(QZ_PARAM_COMMUNICATION_MODE, QZ_MODE_ASYNC);
        params.SetString(QZ_PARAM_ENDPOINT_NAME, "echo");
        // The endpoint is created, used and destroyed on this one thread; the test shares only the
        // two flags with it.
        CQzCppEndpoint endpoint(params);
        // m_bReady stays false, so WaitReady ends with false and the test stops there.
        if (endpoint.Open(CQzFrame()) != qzSuccess)
            return;
        // Set only once the session is open; a request sent before that would find no such peer.
        m_bReady = true;
        CQzFrame any;
        any.SetString(QZ_PARAM_PEER_NAME, "*");
        while (!m_bStop) {
            CQzFrame frame;
            if (endpoint.Receive(frame, any) != qzSuccess) {
                // A failed receive usually means that nothing is waiting. The pause keeps the loop
                // from spinning, and the stop flag is looked at after it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            CQzString sender;
            frame.GetString(QZ_PEER_NAME, &sender);
            // The received frame itself goes back with all its slots, so whatever the request
            // carried is still there for the asker.
            frame.SetString("answered", "yes");
            CQzFrame to;
            to.SetString(QZ_PARAM_PEER_NAME, sender);
            endpoint.Send(frame, to);
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bReady{false};
    // Declared last: members are initialised in this order, so both flags exist before the thread
    // can touch them.
    std::thread m_thread;
};

TEST_F(QzCliToolTest, RequestPrintsThePeersAnswer)
{
    CEchoPeer echo(m_pBroker->PortText());
    ASSERT_TRUE(echo.WaitReady());
    std::string out = RunOk({"request", "--to", "echo", "--as", "asker", "--set", "q=hello", "--json"});
    nlohmann::json got = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << out;
    // The slot of the request came back, so the answer belongs to this request; "answered" shows
    // that the peer handled it.
    EXPECT_EQ((*Slot(got["slots"], "q"))["value"], "hello");
    EXPECT_EQ((*Slot(got["slots"], "answered"))["value"], "yes");
    // The frame went out under the name asker, so the echo returned by the peer has to be labelled
    // with the peer's own name.
    EXPECT_EQ((*Slot(got["slots"], "PeerName"))["value"], "echo");
    // A peer that is not connected cannot answer.
    SRun absent = Run({"request", "--to", "nobody", "--set", "q=x"});
    // Exit code 7 is the one for a peer that cannot be reached, as opposed to 8 for nothing
    // received.
    EXPECT_EQ(absent.nExit, 7);
    EXPECT_NE(absent.err.find("(qzPeerIsDisconnected)"), std::string::npos) << absent.err;
}

// The broker's HTTP service takes a frame per request and answers with the oldest frame waiting
// for the name; its mail service takes a mailed frame.
TEST_F(QzCliToolTest, SendAndReceiveOverHttpAndMail)
{
    // Replaces the broker of SetUp by one with both services. Port 0 lets the system choose free
    // ports, which are then asked for by service name.
    StartBroker({"--http", "--http-port", "0", "--mail", "--mail-port", "0"}, "listening on mail");
    std::string http = std::to_string(m_pBroker->ServicePort("http"));
    std::string mail = std::to_string(m_pBroker->ServicePort("mail"));
    ASSERT_NE(http, "0");
    ASSERT_NE(mail, "0");
    RunOk({"send", "--channel", "http", "--port", http, "--to", "bob", "--as", "alice", "--set", "n=long:1"});
    RunOk({"send", "--channel", "smtp", "--port", mail, "--to", "bob", "--as", "mailer", "--set", "n=long:2"});
    // Two frames wait for bob by now, and HTTP must hand out the older one, with n = 1, leaving
    // the mailed one for the TCP receive.
    std::string first = RunOk({"receive", "--channel", "http", "--port", http, "--as", "bob", "--json"});
    EXPECT_NE(first.find(R"({"name":"n","type":"Long","value":1})"), std::string::npos) << first;
    // Over TCP the mailed frame names its sender.
    nlohmann::json second = ReceiveJson("bob");
    EXPECT_EQ((*Slot(second["slots"], "n"))["value"], 2);
    EXPECT_EQ((*Slot(second["slots"], "PeerName"))["value"], "mailer");
    // Both frames have been taken, so this request finds the queue empty and ends with 8.
    SRun none = Run({"receive", "--channel", "http", "--port", http, "--as", "bob"});
    EXPECT_EQ(none.nExit, 8) << none.err;
    EXPECT_NE(none.err.find("nothing waits for \"bob\" (qzNoDataInQueue)"), std::string::npos) << none.err;
}

// Through a TLS front of the test before the broker; the broker's plain port refuses TLS.
TEST_F(QzCliToolTest, SendsOverTls)
{
    std::string error;
    // Makes the certificates if no test has done so yet; the paths below are of use only when this
    // succeeded.
    ASSERT_NE(QzTlsCertificateFolder(&error), "") << error;
    QzTlsFront front(SQzTlsServerSettings{QzTlsCertificate("server.pem"), QzTlsCertificate("server.key"),
                                          QzTlsCertificate("ca.pem")},
                     m_pBroker->Port());
    ASSERT_TRUE(front.Ready()) << front.Error();
    std::vector<std::string> tls = {"--tls", "--tls-ca", QzTlsCertificate("ca.pem"), "--tls-cert",
                                    QzTlsCertificate("client.pem"), "--tls-key", QzTlsCertificate("client.key")};
    // --port sends this run to the front instead of the port named in QZ_BROKER.
    std::vector<std::string> send = {"send", "--store", "--to", "bob", "--as", "alice", "--set", "n=long:7",
                                     "--port", front.PortText()};
    send.insert(send.end(), tls.begin(), tls.end());
    RunOk(send);
    // Received without TLS directly from the broker, which proves that the front passed the frame
    // on.
    EXPECT_EQ((*Slot(ReceiveJson("bob")["slots"], "n"))["value"], 7);
    // The subject is that of the client certificate, so the tool did present the one it was given.
    EXPECT_EQ(front.WaitForHandshakes(1).at(0), "ok O=Kit Tests,CN=alice");

    // Without --port this goes to the plain port of the broker. The long timeout leaves the reason
    // to the TLS failure: the message must name the plaintext peer, not an expired wait.
    std::vector<std::string> plain = {"send", "--to", "bob", "--as", "alice", "--set", "n=long:8", "--timeout",
                                      "60000"};
    plain.insert(plain.end(), tls.begin(), tls.end());
    SRun refused = Run(plain);
    EXPECT_NE(refused.nExit, 0);
    EXPECT_NE(refused.err.find("plaintext peer"), std::string::npos) << refused.err;
}

TEST_F(QzCliToolTest, PasswordsComeFromAFileOrTheEnvironment)
{
    std::string out;
    // The user is entered in the credentials file first, with the password on standard input, and
    // only then is the broker restarted with that file.
    ASSERT_EQ(QzBrokerProcess::RunToEnd({"passwd", "--credentials", m_dir.File("users"), "--user", "alice"},
                                        "s3cret\n", &out),
              0)
        << out;
    StartBroker({"--credentials", m_dir.File("users")});
    // The files end with a line break, which must not count as part of the password.
    QzWriteFileBytes(m_dir.File("right"), "s3cret\n");
    QzWriteFileBytes(m_dir.File("wrong"), "guess\n");
    SRun wrong = Run({"send", "--store", "--to", "bob", "--as", "alice", "--password-file", m_dir.File("wrong"), "--set", "a=1"});
    EXPECT_EQ(wrong.nExit, 6);
    EXPECT_NE(wrong.err.find("the broker refused the login of \"alice\" (qzInvalidPassword)"), std::string::npos)
        << wrong.err;
    // The rejected password must not be repeated in the error text.
    EXPECT_EQ(wrong.err.find("guess"), std::string::npos);
    RunOk({"send", "--store", "--to", "bob", "--as", "alice", "--password-file", m_dir.File("right"), "--set", "a=1"});
    // No --password-file this time, so the login can succeed only with the password from the
    // environment.
    setenv("QZ_PASSWORD", "s3cret", 1);
    RunOk({"send", "--store", "--to", "bob", "--as", "alice", "--set", "a=2"});
    unsetenv("QZ_PASSWORD");
    // With neither source left, the broker that asks for credentials refuses the login with the
    // same code 6.
    EXPECT_EQ(Run({"send", "--to", "bob", "--as", "alice", "--set", "a=3"}).nExit, 6);
}

TEST_F(QzCliToolTest, FailuresHaveTheirExitCodesAndMessages)
{
    // Three kinds of bad content: JSON that breaks off, valid JSON whose top is an array, and a
    // frame with a number as a slot name. All end with exit code 4 but with different messages.
    QzWriteFileBytes(m_dir.File("bad.json"), "{\"kind\": ");
    QzWriteFileBytes(m_dir.File("array.json"), R"({"kind":"array","slots":[]})");
    QzWriteFileBytes(m_dir.File("index.json"), R"({"kind":"frame","slots":[{"name":"7","type":"Long","value":1}]})");
    struct SCase {
        std::vector<std::string> args;
        int nExit;
        const char* pszText;  // on standard error
    };
    // The codes sort the failures: 2 for a wrong command line, 3 for a file that cannot be read, 4
    // for bad content or values, 6 for no connection or login, 7 for a refused peer, 8 for nothing
    // received.
    const SCase cases[] = {
        {{}, 2, "no command given"},
        {{"frob"}, 2, "unknown command \"frob\""},
        {{"send", "--password", "x", "--to", "b", "--set", "a=1"}, 2, "never given on the command line"},
        {{"send", "--set", "a=1"}, 2, "send: --to PEER is needed"},
        {{"send", "--to", "bob"}, 2, "give a FRAME"},
        {{"receive"}, 2, "receive: --as NAME is needed"},
        {{"receive", "--as", "a", "--store"}, 2, "receive: unknown option \"--store\""},
        {{"receive", "--as", "a", "--count", "0"}, 2, "--count: expected a number from 1"},
        {{"send", "--to", "bob", "--channel", "carrier-pigeon", "--set", "a=1"}, 2, "--channel: expected tcp"},
        {{"peek", "--as", "a", "--channel", "http"}, 2, "needs a session with the broker"},
        {{"send", "--to", "bob", m_dir.File("none.qz")}, 3, "none.qz: cannot read (qzOpenFileError)"},
        {{"send", "--to", "bob", "--password-file", m_dir.File("none"), "--set", "a=1"}, 3, "cannot read"},
        {{"send", "--to", "bob", m_dir.File("bad.json")}, 4, "neither a file of the kit nor JSON"},
        {{"send", "--to", "bob", m_dir.File("array.json")}, 4, "holds an array; only a frame can be sent (qzTypeMismatch)"},
        {{"send", "--to", "bob", m_dir.File("index.json")}, 4, "is an index text, not a slot name (qzInvalidSlotName)"},
        {{"send", "--to", "bob", "--set", "n=long:12x"}, 4, "--set n=long:12x: expected an integer"},
        {{"send", "--to", "bob", "--set", "d=date:2026-13-01"}, 4, "expected YYYY-MM-DD"},
        {{"send", "--to", "bob", "--set", "a..b=1"}, 4, "--set a..b=1: the path is refused (qzPathError)"},
        {{"send", "--to", "bob", "--set", "noequals"}, 2, "--set: expected path=value"},
        {{"send", "--to", "b c", "--set", "a=1"}, 7, "the peer name \"b c\" breaks the name rules"},
        {{"send", "--to", "bob", "--port", "1", "--set", "a=1"}, 6,
         "cannot connect to the broker at 127.0.0.1 1 (qzBrokerNotResponding): Connect/Connection refused"},
        {{"receive", "--as", "a", "--channel", "pipe", "--port", "nopipe"}, 6,
         "(qzBrokerNotResponding): Open/Cannot open the pipe \\\\.\\pipe\\nopipe: no broker serves it"},
        {{"send", "--to", "absent", "--set", "a=1"}, 7, "the broker refused the request (qzPeerIsDisconnected)"},
        {{"receive", "--as", "lonely"}, 8, "0 of 1 frame(s) from \"*\" arrived (qzNoDataInQueue)"},
    };
    for (const SCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        // The trace shows the command line of the case that failed, since all of them share the
        // checks below.
        SCOPED_TRACE(line);
        SRun run = Run(c.args);
        EXPECT_EQ(run.nExit, c.nExit) << run.err;
        // Looks for a part of the message only, so the text around it may change.
        EXPECT_NE(run.err.find(c.pszText), std::string::npos) << run.err;
        // Failures write to standard error alone, so a script reading standard output never takes
        // a message for a frame.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(QzCliToolTest, HelpAndVersion)
{
    EXPECT_NE(RunOk({"--help"}).find("Usage: qzcli COMMAND"), std::string::npos);
    // After a command --help must win over the checks: receive without --as would otherwise end
    // with 2.
    EXPECT_NE(RunOk({"receive", "--help"}).find("Usage: qzcli COMMAND"), std::string::npos);
    // Compares the first 8 characters, "qzcli 1.", so only the major version is fixed here.
    EXPECT_EQ(RunOk({"--version"}).substr(0, 8), "qzcli 1.");
}

}  // namespace
