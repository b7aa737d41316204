// A key of the current user's registry tree, opened (created when missing) for the whole of
// a test, with raw access to its values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qzkernel/platform/QzRegistryStore.h"

class StoreKey {
public:
    explicit StoreKey(const char* pszPath)
    {
        m_lOpen = QzRegCreateKeyEx(HKEY_CURRENT_USER, pszPath, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, &m_hKey, nullptr);
    }
    ~StoreKey()
    {
        if (m_hKey)
            QzRegCloseKey(m_hKey);
    }
    StoreKey(const StoreKey&) = delete;
    StoreKey& operator=(const StoreKey&) = delete;

    operator HKEY() const { return m_hKey; }
    bool IsOpen() const { return m_lOpen == ERROR_SUCCESS; }

    LONG Set(const char* pszName, DWORD dwType, const std::string& data)
    {
        return QzRegSetValueEx(m_hKey, pszName, dwType, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size()));
    }
    LONG SetDword(const char* pszName, DWORD n)
    {
        return Set(pszName, REG_DWORD, std::string(reinterpret_cast<const char*>(&n), 4));
    }
    // The value's type and bytes; type REG_NONE and "<missing>" when there is none.
    std::pair<DWORD, std::string> Get(const char* pszName) const
    {
        std::vector<BYTE> buf(1 << 17);
        DWORD cb = static_cast<DWORD>(buf.size());
        DWORD dwType = REG_NONE;
        if (QzRegQueryValueEx(m_hKey, pszName, &dwType, buf.data(), &cb) != ERROR_SUCCESS)
            return {REG_NONE, "<missing>"};
        return {dwType, std::string(reinterpret_cast<const char*>(buf.data()), cb)};
    }

private:
    HKEY m_hKey = nullptr;
    LONG m_lOpen;
};
