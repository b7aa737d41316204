// Registered window messages and message windows. An application creates a message window
// with a handler and hands its handle to the kit; the kit sends it messages synchronously.
// On Windows these are the system's message-only windows and registered messages: a message
// sent from another thread is handled when the window's thread reads its messages. Elsewhere
// the layer is its own, the handler runs on the sending thread, and handles are never reused,
// so a stale handle is simply no longer a window.
#pragma once

#include <cstdint>

#include "qzkernel/QzTypes.h"

#ifndef _WIN32
struct QzWindowTag;
typedef QzWindowTag* HWND;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
#endif

// The handler of a message window. It runs on the thread that sends the message; the calls
// for one window never overlap.
typedef LRESULT (*QzWindowProc)(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam, void* pContext);

// The first number handed out for a registered message name.
constexpr UINT QZ_FIRST_REGISTERED_MESSAGE = 0xC000;

// One number per message name (names compare without regard to ASCII case), from 0xC000 up;
// 0 for a null or empty name or when the range is exhausted.
UINT QzRegisterWindowMessage(const char* pszName);

// Creates a message window whose messages go to pfnHandler with pContext; null for a null
// handler or when it cannot be created.
HWND QzCreateMessageWindow(QzWindowProc pfnHandler, void* pContext);
// Destroys the window. A handler running on another thread is waited for, so pContext may be
// freed once this returns. FALSE when hWnd is not a window.
BOOL QzDestroyWindow(HWND hWnd);
BOOL QzIsWindow(HWND hWnd);
// Calls the window's handler and returns its result; 0 when hWnd is not a window.
LRESULT QzSendMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
