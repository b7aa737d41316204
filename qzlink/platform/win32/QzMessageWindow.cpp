/*
 * Gives callers a hidden window whose messages go to a handler function together with a context
 * pointer. QzCreateMessageWindow registers the window class on first use and passes a heap record
 * through CreateWindowExA. WindowProc keeps that record in the window's user data, forwards
 * messages from WM_USER upwards to its handler, and frees it when the window is destroyed.
 * DestroyWindow succeeds only on the thread that created the window.
 */
#include "qzlink/platform/QzMessageWindow.h"

#include <new>

namespace {

const char kWindowClass[] = "QzKitMessageWindow";

struct SQzWindowHandler {
    QzWindowProc pfnHandler;
    void* pContext;
};

LRESULT CALLBACK WindowProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    if (nMessage == WM_NCCREATE) {
        auto* pCreate = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    auto* pHandler = reinterpret_cast<SQzWindowHandler*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (nMessage == WM_NCDESTROY) {
        // Cleared before the delete, so a later message would find no handler and go to
        // DefWindowProcA instead of reading freed memory.
        SetWindowLongPtrA(hWnd, GWLP_USERDATA, 0);
        delete pHandler;
        return DefWindowProcA(hWnd, nMessage, wParam, lParam);
    }
    // The messages the system sends while making and ending the window are its own.
    if (!pHandler || nMessage < WM_USER)
        return DefWindowProcA(hWnd, nMessage, wParam, lParam);
    return pHandler->pfnHandler(hWnd, nMessage, wParam, lParam, pHandler->pContext);
}

// This library's module, which owns the window class.
HINSTANCE ThisModule()
{
    HMODULE hModule = nullptr;
    // Finds the module by an address inside it, so a DLL holding this code gets its own handle,
    // not the executable's. The reference count is unchanged, so no FreeLibrary is due.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&WindowProc), &hModule);
    return hModule;
}

bool RegisterWindowClass()
{
    // Runs on the first call only; later calls reuse the result, even a failure.
    static const bool s_bRegistered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = ThisModule();
        wc.lpszClassName = kWindowClass;
        return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return s_bRegistered;
}

}  // namespace

UINT QzRegisterWindowMessage(const char* pszName)
{
    if (!pszName || !*pszName)
        return 0;
    return RegisterWindowMessageA(pszName);
}

HWND QzCreateMessageWindow(QzWindowProc pfnHandler, void* pContext)
{
    if (!pfnHandler || !RegisterWindowClass())
        return nullptr;
    auto* pHandler = new (std::nothrow) SQzWindowHandler{pfnHandler, pContext};
    if (!pHandler)
        return nullptr;
    // A message-only window: never shown, it only receives what is sent to it.
    HWND hWnd = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ThisModule(), pHandler);
    if (!hWnd)
        delete pHandler;  // WM_NCCREATE never took it
    return hWnd;
}

BOOL QzDestroyWindow(HWND hWnd)
{
    return hWnd && DestroyWindow(hWnd) ? TRUE : FALSE;
}

BOOL QzIsWindow(HWND hWnd)
{
    return hWnd && IsWindow(hWnd) ? TRUE : FALSE;
}

LRESULT QzSendMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    return hWnd ? SendMessageA(hWnd, nMessage, wParam, lParam) : 0;
}
