/*
 * Runs a test's script as the broker end of one session, on the thread of a QzTestPeer. Wrap
 * builds a QzBrokerSide around the accepted descriptor, and the script reads and answers through
 * it with the channel's own calls. What is read, or fails to come, goes through Note and Keep into
 * a log and a frame list, which a mutex shares between the script's thread and the test's.
 */
#include "QzScriptedBroker.h"

#include "common/platform/QzTestSocket.h"
#include "qzkernel/QzReturnCode.h"
#include "qzlink/QzChannelBlock.h"

QzBrokerSide::QzBrokerSide(QzScriptedBroker& broker, int fd)
    // A descriptor of its own: the peer closes the accepted one after the script.
    : CQzChannelSocket(static_cast<QZSOCKET>(QzTestDuplicateSocket(fd)), QZ_MIN_CHUNK_SIZE), m_broker(broker)
{
}

void QzBrokerSide::NoteFailure(long nCode)
{
    // A timeout code counts as "timeout" only while the channel is still connected; with the
    // connection gone it is logged as "closed".
    m_broker.Note(nCode == qzTimeout && IsConnected() ? "timeout" : "closed");
}

int QzBrokerSide::Marker(int nMilliseconds)
{
    SetTimeout(nMilliseconds);
    CQzBuffer buff;
    long nCount = 1;
    long r = ReadBuff(buff, &nCount);
    if (r != qzSuccess) {
        NoteFailure(r);
        return -1;
    }
    // The cast keeps a byte of 0xFF at 255; as a signed char it would become -1, the value for
    // failure.
    int nValue = static_cast<unsigned char>(buff.GetData()[0]);
    m_broker.Note("marker " + std::to_string(nValue));
    return nValue;
}

bool QzBrokerSide::Frame(CQzFrame& frame, int nMilliseconds)
{
    SetTimeout(nMilliseconds);
    long r = RecvFrame(frame);
    if (r != qzSuccess) {
        NoteFailure(r);
        return false;
    }
    m_broker.Note("frame");
    m_broker.Keep(frame);
    return true;
}

bool QzBrokerSide::Frame(int nMilliseconds)
{
    CQzFrame frame;
    return Frame(frame, nMilliseconds);
}

bool QzBrokerSide::Answer(CQzFrame& frame)
{
    SetTimeout(5000);
    return SendFrame(frame) == qzSuccess;
}

bool QzBrokerSide::AnswerLongs(std::initializer_list<std::pair<const char*, long>> slots)
{
    CQzFrame frame;
    for (const auto& slot : slots)
        frame.SetLong(slot.first, slot.second);
    return Answer(frame);
}

bool QzBrokerSide::AnswerBare(CQzFrame& stream)
{
    SetTimeout(5000);
    CQzSendBlock block(m_nMaxBlock, this);
    return stream.WriteToBlock(block) == qzSuccess;
}

bool QzBrokerSide::Login(long nResponse, long nUnit)
{
    // When no frame comes, nothing is answered and the result is false.
    return Frame() && AnswerLongs({{QZ_RESPONSE_SLOT, nResponse}, {"1*a$buffsize", nUnit}});
}

std::string QzBrokerSide::HttpHead()
{
    std::string head = QzTestPeer::RecvUntil(m_hSocket, "\r\n\r\n");
    // Without a line end, find gives npos and the whole of what came is noted.
    m_broker.Note("request " + head.substr(0, head.find("\r\n")));
    return head;
}

void QzBrokerSide::UseHttpBlocks()
{
    SetTransport(QZ_TRANSPORT_HTTP);
    SetRaw(TRUE);
    SetMaxBlockSize(512);
}

void QzBrokerSide::Hold()
{
    m_broker.m_peer->WaitForRelease();
}

// The peer's thread uses the mutex, log and frames, so m_peer must stay the last member: built
// after them and destroyed, with its thread joined, before them.
QzScriptedBroker::QzScriptedBroker(Script script) : m_peer(new QzTestPeer(Wrap(std::move(script))))
{
}

QzScriptedBroker::QzScriptedBroker(const std::string& unixPath, Script script)
    : m_peer(new QzTestPeer(unixPath, Wrap(std::move(script))))
{
}

QzTestPeer::Script QzScriptedBroker::Wrap(Script script)
{
    return [this, script](QzTestPeer&, int fd) {
        QzBrokerSide side(*this, fd);
        script(side);
    };
}

void QzScriptedBroker::Note(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(event);
}

void QzScriptedBroker::Keep(const CQzFrame& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.push_back(frame);
}

std::vector<std::string> QzScriptedBroker::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<CQzFrame> QzScriptedBroker::Frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

CQzFrame QzScriptedBroker::FrameAt(size_t n) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index past the end gives an empty frame.
    return n < m_frames.size() ? m_frames[n] : CQzFrame();
}
