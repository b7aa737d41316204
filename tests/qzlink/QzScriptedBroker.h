// A scripted broker for the endpoint tests. It accepts one session (TCP on 127.0.0.1 on a free
// port, or a pipe's local socket) and runs a script that speaks through the kit's own socket
// channel around the accepted connection, so markers and frames travel exactly as a broker
// reads and writes them. Everything the broker meets is noted in order ("marker 0", "frame",
// "timeout", "closed") and every frame it reads is kept, for the test to check once the script
// has ended. Every wait of the script is bounded.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QzTestPeer.h"
#include "qzkernel/QzFrame.h"
#include "qzlink/QzChannelSocket.h"

class QzScriptedBroker;

// The broker's end of the session.
class QzBrokerSide : public CQzChannelSocket {
public:
    QzBrokerSide(QzScriptedBroker& broker, int fd);

    long Open(int, int) override { return qzSuccess; }
    long Abort() override { return qzSuccess; }

    // One raw byte: its value, or -1 (noted "timeout" or "closed") when none comes in time.
    int Marker(int nMilliseconds = 5000);
    // One frame, noted "frame" and kept; FALSE (noted "timeout" or "closed") when none came.
    bool Frame(CQzFrame& frame, int nMilliseconds = 5000);
    bool Frame(int nMilliseconds = 5000);
    // Answers with a frame in the channel envelope.
    bool Answer(CQzFrame& frame);
    // Answers with a frame of Long slots.
    bool AnswerLongs(std::initializer_list<std::pair<const char*, long>> slots);
    // Sends a stream that is not wrapped in the envelope.
    bool AnswerBare(CQzFrame& stream);
    // Reads the login frame and answers "1*a$resp" and "1*a$buffsize".
    bool Login(long nResponse = 0, long nUnit = 4096);
    // An HTTP request head up to its blank line, noted "request " and its first line. The body
    // follows as the HTTP transport's raw blocks: UseHttpBlocks, then Frame.
    std::string HttpHead();
    void UseHttpBlocks();
    // Waits until the test releases the script (or the wait ends).
    void Hold();

private:
    // Notes why nothing came: "timeout" while the connection stands, else "closed".
    void NoteFailure(long nCode);
    QzScriptedBroker& m_broker;
};

class QzScriptedBroker {
public:
    using Script = std::function<void(QzBrokerSide& broker)>;

    // TCP on 127.0.0.1.
    explicit QzScriptedBroker(Script script);
    // A local socket at this path (the pipe of that name in the pipe folder).
    QzScriptedBroker(const std::string& unixPath, Script script);

    std::string PortText() const { return m_peer->PortText(); }
    // Waits for the script to end (bounded); TRUE when it did.
    bool Join(int nMilliseconds = 10000) { return m_peer->Join(nMilliseconds); }
    void Release() { m_peer->Release(); }

    void Note(const std::string& event);
    void Keep(const CQzFrame& frame);
    std::vector<std::string> Log() const;
    // The frames read, in order; the test reads them after Join.
    std::vector<CQzFrame> Frames() const;
    CQzFrame FrameAt(size_t n) const;

private:
    friend class QzBrokerSide;
    QzTestPeer::Script Wrap(Script script);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::vector<CQzFrame> m_frames;
    std::unique_ptr<QzTestPeer> m_peer;
};
