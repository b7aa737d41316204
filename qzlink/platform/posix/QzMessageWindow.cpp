/*
 * Imitates window messages inside one process: a handle is a number in a table, and a send calls
 * the window's handler directly on the sender's thread. Two kinds of lock share the work. The
 * table lock covers only lookups and changes of the maps and is released before a handler runs, so
 * handlers may create, destroy or send themselves. Each window's own lock lets one thread at a
 * time into its handler.
 */
#include "qzlink/platform/QzMessageWindow.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct SQzMessageWindow {
    QzWindowProc pfnHandler;
    void* pContext;
    // Held while the handler runs; recursive so that a handler may send to its own window.
    std::recursive_mutex callLock;
    // Read and written only under callLock.
    bool bDestroyed = false;
};

class CQzWindowTable {
public:
    // Names that differ only in case share one number, and a repeated name gets its first number
    // back. Once 0xFFFF has been given out, new names get 0 while known ones still resolve.
    UINT Register(const char* pszName)
    {
        std::string key = FoldCase(pszName);
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_messages.find(key);
        if (it != m_messages.end())
            return it->second;
        if (m_nNextMessage > 0xFFFF)
            return 0;
        UINT nMessage = m_nNextMessage++;
        m_messages.emplace(key, nMessage);
        return nMessage;
    }

    HWND Create(QzWindowProc pfnHandler, void* pContext)
    {
        auto pWindow = std::make_shared<SQzMessageWindow>();
        pWindow->pfnHandler = pfnHandler;
        pWindow->pContext = pContext;
        std::lock_guard<std::mutex> lock(m_lock);
        uintptr_t nId = m_nNextWindow++;
        m_windows.emplace(nId, pWindow);
        return reinterpret_cast<HWND>(nId);
    }

    std::shared_ptr<SQzMessageWindow> Find(HWND hWnd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_windows.find(reinterpret_cast<uintptr_t>(hWnd));
        return it == m_windows.end() ? nullptr : it->second;
    }

    // Finding and erasing under one lock means that of two threads destroying the same window only
    // one gets it.
    std::shared_ptr<SQzMessageWindow> Take(HWND hWnd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_windows.find(reinterpret_cast<uintptr_t>(hWnd));
        if (it == m_windows.end())
            return nullptr;
        std::shared_ptr<SQzMessageWindow> pWindow = it->second;
        m_windows.erase(it);
        return pWindow;
    }

private:
    static std::string FoldCase(const char* psz)
    {
        std::string key(psz);
        for (char& ch : key)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return key;
    }

    std::mutex m_lock;
    std::map<std::string, UINT> m_messages;
    UINT m_nNextMessage = QZ_FIRST_REGISTERED_MESSAGE;
    std::map<uintptr_t, std::shared_ptr<SQzMessageWindow>> m_windows;
    // Starts away from 0 so that no handle is null; never reused.
    uintptr_t m_nNextWindow = 0x10000;
};

CQzWindowTable& Windows()
{
    static CQzWindowTable s_table;
    return s_table;
}

}  // namespace

UINT QzRegisterWindowMessage(const char* pszName)
{
    if (!pszName || !*pszName)
        return 0;
    return Windows().Register(pszName);
}

HWND QzCreateMessageWindow(QzWindowProc pfnHandler, void* pContext)
{
    if (!pfnHandler)
        return nullptr;
    return Windows().Create(pfnHandler, pContext);
}

BOOL QzDestroyWindow(HWND hWnd)
{
    std::shared_ptr<SQzMessageWindow> pWindow = Windows().Take(hWnd);
    if (!pWindow)
        return FALSE;
    // Waits for a handler running on another thread, so no call is under way there once the
    // destroy returns. A handler destroying its own window passes, since the lock is recursive.
    std::lock_guard<std::recursive_mutex> call(pWindow->callLock);
    pWindow->bDestroyed = true;
    return TRUE;
}

BOOL QzIsWindow(HWND hWnd)
{
    return Windows().Find(hWnd) ? TRUE : FALSE;
}

LRESULT QzSendMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // The shared pointer keeps the window and its lock alive even if the table drops it during the
    // call.
    std::shared_ptr<SQzMessageWindow> pWindow = Windows().Find(hWnd);
    if (!pWindow)
        return 0;
    std::lock_guard<std::recursive_mutex> call(pWindow->callLock);
    // A destroy may have come in between the lookup and the lock.
    if (pWindow->bDestroyed)
        return 0;
    return pWindow->pfnHandler(hWnd, nMessage, wParam, lParam, pWindow->pContext);
}
