/*
 * Polling helpers wait for state that a service thread changes shortly after its answer, and the
 * frame helpers build, read and serialize what tests exchange with the service. OldestFor reads
 * back through the broker's own deserializer.
 */
#include "QzServiceFixture.h"

#include "qzbroker/QzBrokerRouter.h"
#include "qzkernel/QzBuffer.h"

#include <chrono>
#include <thread>

bool QzServiceFixture::StoredBecomes(const std::string& name, long n)
{
    for (int i = 0; i < 250 && Stored(name) != n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked afresh after the loop, so a change during the last of the 250 sleeps of 20 ms still
    // counts.
    return Stored(name) == n;
}

bool QzServiceFixture::NameFreeBecomes(const std::string& name)
{
    for (int i = 0; i < 250 && m_registry.IsConnected(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !m_registry.IsConnected(name);
}

CQzFrame QzServiceFixture::OldestFor(const std::string& name, std::string* pSender)
{
    SQzStoredMessage message;
    CQzFrame frame;
    // On any nonzero result the frame stays empty and *pSender keeps its old value.
    if (m_store.Oldest(name, "*", &message) != 0)
        return frame;
    if (pSender)
        *pSender = message.strSender;
    CQzBrokerRouter::Deserialize(message.strBody, m_dir.Path(), &frame);
    return frame;
}

CQzFrame QzServiceFrame(const std::string& text, size_t nBlob)
{
    CQzFrame frame;
    frame.SetString("text", text.c_str());
    if (nBlob > 0) {
        std::string blob(nBlob, '\0');
        // The bytes run 5, 18, 31 and wrap at 256 (index 20 gives 265, stored as 9), so a shifted
        // or cut blob shows up in a comparison.
        for (size_t i = 0; i < nBlob; ++i)
            blob[i] = static_cast<char>(i * 13 + 5);
        frame.SetBuff("blob", CQzBuffer(blob.data(), static_cast<long>(blob.size())));
    }
    return frame;
}

std::string QzServiceText(CQzFrame& frame)
{
    CQzString s;
    if (frame.GetString("text", &s) != 0)
        return "<no text>";
    return static_cast<const char*>(s);
}

std::string QzServiceEnvelope(CQzFrame frame, bool bWithFiles)
{
    CQzFrame envelope;
    envelope.SetFrame("1*a$sendfra", frame);
    CQzBuffer bytes;
    if (bWithFiles)
        envelope.ConvertToBufferWithFiles(bytes);
    else
        envelope.ConvertToBuffer(bytes);
    return std::string(bytes.GetData(), static_cast<size_t>(bytes.GetLength()));
}
