// The channel over a named pipe \\host\pipe\name (a local stream socket on this platform):
// framed blocks, and reads and writes bounded by time-outs, with nothing left pending after a
// time-out.
#pragma once

#include <memory>

#include "qzlink/QzChannel.h"
#include "qzlink/platform/QzLocalPipe.h"

// The broker's pipe name when none is given.
extern const char QZ_DEFAULT_PIPE_NAME[];

class CQzChannelPipe : public CQzChannel {
public:
    // User type 1 (server side) always uses the local machine.
    CQzChannelPipe(const char* pszHost, const char* pszService, long nUserType, long nChunkSize);
    // The server side (user type 1) of a pipe connection a listener accepted: the channel takes
    // the pipe over as it is and is connected from the start.
    CQzChannelPipe(QZPIPE hAccepted, long nChunkSize);
    // Refers to the same open pipe through a descriptor of its own, so each object closes
    // exactly what it holds.
    CQzChannelPipe(const CQzChannelPipe& src);
    CQzChannelPipe& operator=(const CQzChannelPipe&) = delete;
    virtual ~CQzChannelPipe();

    long Close() override;
    // Sets the pipe's read mode; returns the platform's success flag (non-zero when applied),
    // not a return code.
    long SetMode(int nMode) override;
    long ReadBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override;
    long WriteBlock(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout) override;
    long GetType(CQzString& strType) override;
    CQzString GetLocalHostName() override;
    CQzString GetLocalAddress() override;
    // Forgets the pipe without closing it.
    virtual void DetachHandle();

    // \\host\pipe\service, the service defaulting to QZ_DEFAULT_PIPE_NAME; qzInvalidBroker (and
    // an empty name) without a host.
    long ComposePipeName();
    const char* GetPipeName() const { return m_strPipeName; }

protected:
    // Takes over an open pipe connection (one a listener accepted, or one the client side
    // opened): the channel is connected while the handle is valid.
    void AdoptPipe(QZPIPE hPipe);
    long MoveSome(char* p, int n, int nTimeout, bool bWrite, int* pnMoved) override;

    CQzString m_strPipeName;

private:
    QZPIPE m_hPipe;
    // Shared by the copies of one open pipe (none until the first copy is made).
    mutable std::shared_ptr<char> m_pCopies;

    long Transfer(char** ppData, int nCount, int nFirstTimeout, int nNextTimeout, bool bWrite);
};
