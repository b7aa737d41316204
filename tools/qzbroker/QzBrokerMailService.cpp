#include "qzbroker/QzBrokerMailService.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qzbroker/QzBrokerLog.h"
#include "qzbroker/QzBrokerNames.h"
#include "qzbroker/QzBrokerRouter.h"
#include "qzbroker/QzByteBudget.h"
#include "qzbroker/QzMailAttachment.h"
#include "qzbroker/QzServerChannel.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/platform/QzTextFile.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzReturnCode.h"

const char QZ_BROKER_SMTP_GREETING[] = "Korvale Tarnwell Broker SMTP Service Ready";

namespace {

// A command line, CR LF included (as the kit's own reply lines).
const size_t kMaxCommand = 512;
// The final reply must fit the kit's reply line: "250 OK " and the peers reached.
const size_t kMaxReply = 510;
const char kFinalPrefix[] = "250 OK ";
const size_t kMaxRecipients = 100;
// Bad commands a client may send before the connection is closed.
const int kMaxErrors = 20;
const int kReadPiece = 4096;

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The address between '<' and '>' after a "MAIL FROM:" or "RCPT TO:" prefix; FALSE when the
// argument has no such form.
bool Address(const std::string& line, size_t nPrefix, std::string* pAddress)
{
    size_t nOpen = line.find_first_not_of(' ', nPrefix);
    if (nOpen == std::string::npos || line[nOpen] != '<')
        return false;
    size_t nClose = line.find('>', nOpen);
    if (nClose == std::string::npos)
        return false;
    *pAddress = line.substr(nOpen + 1, nClose - nOpen - 1);
    return true;
}

// An address as it may be echoed in a reply line: control characters become '?'.
std::string Shown(std::string address)
{
    for (char& c : address) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F)
            c = '?';
    }
    return address;
}

std::string CodeName(long nCode)
{
    return static_cast<const char*>(QzGetReturnCodeName(nCode));
}

// One SMTP connection: greeting, then commands until QUIT, an idle time-out or too many errors.
class CQzMailConnection : public CQzServiceConnection {
public:
    CQzMailConnection(const SQzBrokerContext& context, CQzByteBudget* pBudget, int nFd, const std::string& origin)
        : m_context(context), m_router(context), m_pBudget(pBudget),
          m_channel(nFd, context.pSettings->nMaxFrameBytes, QZ_MIN_CHUNK_SIZE, nullptr), m_strOrigin(origin)
    {
        // The Base64 text of the largest frame, as 512-byte blocks of 684 characters, and a head.
        m_nMaxData = context.pSettings->nMaxFrameBytes / 512 * 684 + 2 * 684 + 64 * 1024;
    }

    ~CQzMailConnection() override
    {
        ResetMail();
        QzRemoveScratchFolder(m_strScratch);
    }

    void Run() override
    {
        m_strScratch = QzMakeScratchFolder(m_context.strScratch, std::string(QZ_SCRATCH_PREFIX) + "mail-");
        if (m_strScratch.empty() || !m_wake.IsValid()) {
            Reply("421 4.3.0 Service not available");
        } else {
            std::string host = static_cast<const char*>(CQzChannelSocket::GetHostName());
            if (Reply("220 " + (host.empty() ? std::string("localhost") : host) + " " + QZ_BROKER_SMTP_GREETING))
                Serve();
        }
        m_channel.Close();
    }

    void Stop() override { m_channel.Cut(); }

private:
    bool Reply(const std::string& line)
    {
        std::string text = line + "\r\n";
        return m_channel.WriteText(text.data(), static_cast<int>(text.size()), QzGetInternalTimeout()) == qzSuccess;
    }

    // One line without its CR LF, at most nMax bytes with it. qzSuccess, qzTimeout (nothing for
    // the idle bound), qzSMTPError (too long), qzInvalidSize (with bBudget: the bytes read would
    // pass the shared budget), or the channel's failure.
    long ReadLine(size_t nMax, std::string* pLine, bool bBudget = false)
    {
        for (;;) {
            size_t nEnd = m_pending.find('\n');
            if (nEnd != std::string::npos && nEnd + 1 <= nMax) {
                size_t nCut = nEnd > 0 && m_pending[nEnd - 1] == '\r' ? nEnd - 1 : nEnd;
                pLine->assign(m_pending, 0, nCut);
                m_pending.erase(0, nEnd + 1);
                return qzSuccess;
            }
            if (m_pending.size() >= nMax)
                return qzSMTPError;
            char piece[kReadPiece];
            int nCount = static_cast<int>(std::min<size_t>(sizeof(piece), nMax - m_pending.size()));
            long r = m_channel.ReadSome(piece, &nCount, QzGetInternalTimeout());
            if (r != qzSuccess)
                return r;
            if (bBudget && !TakeBudget(nCount))
                return qzInvalidSize;
            m_pending.append(piece, static_cast<size_t>(nCount));
        }
    }

    void Serve()
    {
        int nErrors = 0;
        while (!m_context.pStopping->load() && nErrors < kMaxErrors) {
            std::string line;
            long r = ReadLine(kMaxCommand, &line);
            if (r == qzTimeout) {
                Reply("421 4.4.2 Idle for too long, closing");
                return;
            }
            if (r == qzSMTPError) {
                Reply("500 5.5.2 Line too long, closing");
                return;
            }
            if (r != qzSuccess)
                return;
            int nCode = Command(line);
            if (nCode == 221 || nCode == 0)
                return;
            if (nCode >= 500)
                ++nErrors;
        }
        if (nErrors >= kMaxErrors)
            Reply("421 4.7.0 Too many errors, closing");
    }

    // Runs one command and answers it: the reply's code, or 0 when the connection must end.
    int Command(const std::string& line)
    {
        std::string verb = Upper(line.substr(0, line.find(' ')));
        if (verb == "HELO" || verb == "EHLO")
            return Answer(250, "250 " + std::string(QZ_BROKER_SMTP_GREETING));
        if (verb == "MAIL")
            return Mail(line);
        if (verb == "RCPT")
            return Recipient(line);
        if (verb == "DATA")
            return Data();
        if (verb == "RSET") {
            ResetMail();
            return Answer(250, "250 2.0.0 OK");
        }
        if (verb == "NOOP")
            return Answer(250, "250 2.0.0 OK");
        if (verb == "QUIT") {
            Reply("221 2.0.0 Bye");
            return 221;
        }
        if (verb == "VRFY" || verb == "EXPN")
            return Answer(502, "502 5.5.1 Not available");
        return Answer(500, "500 5.5.2 Command not recognized");
    }

    int Answer(int nCode, const std::string& line) { return Reply(line) ? nCode : 0; }

    int Mail(const std::string& line)
    {
        std::string sender;
        if (Upper(line.substr(0, 10)) != "MAIL FROM:" || !Address(line, 10, &sender))
            return Answer(501, "501 5.5.4 Syntax: MAIL FROM:<name>");
        if (m_bMail)
            return Answer(503, "503 5.5.1 A mail is already begun");
        if (QzAdmitWithoutPassword(m_context) != qzSuccess)
            return Refuse(530, "530 5.7.0 Passwords cannot be checked by mail", sender);
        if (QzCheckEndpointName(sender) != qzSuccess)
            return Refuse(553, "553 5.1.7 <" + Shown(sender) + "> is not a broker endpoint name", sender);
        m_bMail = true;
        m_strSender = sender;
        return Answer(250, "250 2.1.0 OK");
    }

    int Recipient(const std::string& line)
    {
        std::string peer;
        if (Upper(line.substr(0, 8)) != "RCPT TO:" || !Address(line, 8, &peer))
            return Answer(501, "501 5.5.4 Syntax: RCPT TO:<name>");
        if (!m_bMail)
            return Answer(503, "503 5.5.1 MAIL first");
        // Only the broker's own peers: a mail address of any other form is never relayed.
        if (QzCheckPeerName(peer, false) != qzSuccess)
            return Refuse(550, "550 5.1.1 <" + Shown(peer) + "> is not a broker peer; nothing is relayed", peer);
        if (std::find(m_recipients.begin(), m_recipients.end(), peer) != m_recipients.end())
            return Answer(250, "250 2.1.5 OK");
        if (m_recipients.size() >= kMaxRecipients || FinalReply(peer).size() > kMaxReply)
            return Answer(452, "452 4.5.3 Too many recipients");
        m_recipients.push_back(peer);
        return Answer(250, "250 2.1.5 OK");
    }

    int Refuse(int nCode, const std::string& line, const std::string& name)
    {
        m_context.pLog->Warn(m_strOrigin + " refused " + Shown(name) + ": " + line.substr(0, 3));
        return Answer(nCode, line);
    }

    // The final reply with one more peer (none when empty).
    std::string FinalReply(const std::string& more) const
    {
        std::string text = kFinalPrefix;
        for (const std::string& peer : m_recipients)
            text += peer + ";";
        text += more;
        if (more.empty() && !m_recipients.empty())
            text.pop_back();
        return text;
    }

    int Data()
    {
        if (!m_bMail || m_recipients.empty())
            return Answer(503, "503 5.5.1 No valid recipients");
        if (!Reply("354 End data with <CR><LF>.<CR><LF>"))
            return 0;
        std::string message;
        long r = ReadData(&message);
        if (r != qzSuccess) {
            ResetMail();
            if (r == qzInvalidSize)
                Reply("552 5.3.4 Message too large, closing");
            return 0;
        }
        int nCode = Deliver(message);
        ResetMail();
        return nCode;
    }

    // The message up to its end-of-data line, dot-stuffing removed, lines joined by CR LF; every
    // byte read for it counts against the shared budget until the mail is done.
    long ReadData(std::string* pMessage)
    {
        for (;;) {
            if (pMessage->size() >= m_nMaxData)
                return qzInvalidSize;
            std::string line;
            long r = ReadLine(m_nMaxData - pMessage->size() + 2, &line, true);
            if (r == qzSMTPError)
                return qzInvalidSize;
            if (r != qzSuccess)
                return r;
            if (line == ".")
                return qzSuccess;
            size_t nSkip = !line.empty() && line[0] == '.' ? 1 : 0;
            pMessage->append(line, nSkip, std::string::npos);
            pMessage->append("\r\n");
        }
    }

    bool TakeBudget(int nBytes)
    {
        if (m_pBudget && !m_pBudget->Take(nBytes))
            return false;
        m_nTaken += nBytes;
        return true;
    }

    int Deliver(const std::string& message)
    {
        // What the frame costs decoded is held until it is stored.
        CQzDecodedShare decoded(m_context.pDecodeBudget, m_context.pSettings->nMaxFrameBytes);
        CQzFrame frame;
        long nFrame = QzMailFrame(message, m_strScratch, QZ_STORED_SHAPE, &decoded, &frame);
        if (nFrame == qzInvalidSize || nFrame == qzOutOfMemory)
            return Refuse(552, "552 5.3.4 The frame would take more memory decoded than allowed; nothing was stored",
                          m_strSender);
        if (nFrame != qzSuccess)
            return Refuse(554, "554 5.6.0 The attachment holds no frame envelope; nothing was stored", m_strSender);
        // Held while the frame is routed, so a name connected on a framed channel is not used.
        if (m_context.pRegistry->Claim(m_strSender, 1, &m_wake) != qzSuccess)
            return Refuse(550, "550 5.7.1 <" + m_strSender + "> is connected elsewhere", m_strSender);
        long r = m_router.StoreFor(m_recipients, m_strSender, frame, QzMessageIdOf(frame), m_strScratch);
        m_context.pRegistry->Release(m_strSender, &m_wake);
        if (r == qzWriteBufferFull)
            return Refuse(452, "452 4.2.2 A recipient's queue is full; nothing was stored", m_strSender);
        if (r == qzInvalidFileRef)
            return Refuse(554, "554 5.6.0 The frame names a file by path; nothing was stored", m_strSender);
        if (r != qzSuccess)
            return Refuse(451, "451 4.3.0 " + CodeName(r) + "; nothing was stored", m_strSender);
        m_context.pLog->Info(m_strOrigin + " mail from " + m_strSender + " delivered to " +
                             std::to_string(m_recipients.size()) + " peers");
        return Answer(250, FinalReply(std::string()));
    }

    void ResetMail()
    {
        m_bMail = false;
        m_strSender.clear();
        m_recipients.clear();
        if (m_pBudget)
            m_pBudget->Give(m_nTaken);
        m_nTaken = 0;
    }

    SQzBrokerContext m_context;
    CQzBrokerRouter m_router;
    CQzByteBudget* m_pBudget;
    CQzServerSocketChannel m_channel;
    std::string m_strOrigin;
    CQzWakeEvent m_wake;
    std::string m_strScratch;
    size_t m_nMaxData = 0;
    std::string m_pending;  // bytes read past the last line
    bool m_bMail = false;
    std::string m_strSender;
    std::vector<std::string> m_recipients;
    long m_nTaken = 0;  // bytes of the budget held by the message being read
};

}  // namespace

CQzBrokerMailService::CQzBrokerMailService(const SQzBrokerContext& context, CQzByteBudget* pBudget)
    : m_context(context), m_pBudget(pBudget), m_limit(context.pSettings->nMaxSessions),
      m_listener("mail", *context.pLog, m_limit)
{
}

int CQzBrokerMailService::Start(const std::string& address, uint16_t nPort, std::string* pstrError)
{
    return m_listener.Start(
        address, nPort,
        [this](int nFd, const std::string& origin) -> std::unique_ptr<CQzServiceConnection> {
            return std::make_unique<CQzMailConnection>(m_context, m_pBudget, nFd, origin);
        },
        pstrError);
}
