#include "common/platform/QzTestPipeListener.h"

#include "common/platform/QzTestSocket.h"

// Nothing stands between the pipe and its socket here.
struct QzTestPipeListener::SForwarder {
};

QzTestPipeListener::QzTestPipeListener(const std::string& path) : m_nListen(QzTestListenUnix(path)), m_path(path) {}

QzTestPipeListener::~QzTestPipeListener()
{
    QzTestCloseSocket(m_nListen);
    QzTestRemovePath(m_path);
}
