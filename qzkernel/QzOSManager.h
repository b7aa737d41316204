// Description of the machine an application runs on: operating-system family and version,
// whether a Windows NT system is a server, and the languages of the system and of the user.
// Everything is read once, by the constructor; the accessors only turn the numbers into texts.
#pragma once

#include "qzkernel/QzObject.h"
#include "qzkernel/QzString.h"
#include "qzkernel/platform/QzSystemInfo.h"

class CQzOSManager : public CQzObject {
public:
    // Reads the platform's version record and language identifiers.
    CQzOSManager();
    // Takes the given readings instead; a null record stands for a failed version read. The
    // registry is still consulted for platform 2.
    CQzOSManager(const OSVERSIONINFOA* pVersion, WORD nSystemLangId, WORD nUserLangId);
    ~CQzOSManager() override;

    CQzString GetPlatformName() const;
    CQzString GetVersion() const;
    CQzString GetSystemLanguage() const;
    CQzString GetUserLanguage() const;

protected:
    DWORD m_nPlatformId;
    DWORD m_nMajorVersion;
    DWORD m_nMinorVersion;
    DWORD m_nBuildNumber;
    BOOL m_bServer;
    DWORD m_nSystemLangId;
    DWORD m_nUserLangId;

private:
    static BOOL IsNTServer();
};
