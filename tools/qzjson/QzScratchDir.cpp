#include "QzScratchDir.h"

#include <filesystem>
#include <system_error>

#include "qzkernel/QzFile.h"
#include "qzkernel/QzReturnCode.h"

namespace fs = std::filesystem;

CQzScratchDir::~CQzScratchDir()
{
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
    if (!m_reservation.empty())
        QzUnlink(m_reservation.c_str());
}

// The kit's unique temporary file reserves a name no other process holds; the directory is
// that name with ".d" added, created anew (never an existing one).
long CQzScratchDir::Create()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    CQzString strReservation;
    long nCode = QzGetTempFileName(base.string().c_str(), strReservation);
    if (nCode != qzSuccess)
        return nCode;
    m_reservation = static_cast<const char*>(strReservation);
    std::string path = m_reservation + ".d";
    if (!fs::create_directory(path, ec) || ec)
        return qzOpenFileError;
    m_path = path;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::replace, ec);
    return ec ? qzOpenFileError : qzSuccess;
}
