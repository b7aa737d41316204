/*
 * Tests message windows, which are handles tied to a handler function and a context pointer; a
 * send calls the handler and returns its result. The cases cover message numbers registered by
 * name, handles that are destroyed or never were windows, and a destroy that has to wait for a
 * handler running on another thread.
 */
#include "qzlink/platform/QzMessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(QzMessageWindow, RegisteredNumbersArePerNameWithoutCase)
{
    UINT nFirst = QzRegisterWindowMessage("QzTestMessage.Alpha");
    EXPECT_GE(nFirst, QZ_FIRST_REGISTERED_MESSAGE);
    EXPECT_LE(nFirst, 0xFFFFu);
    EXPECT_EQ(QzRegisterWindowMessage("QzTestMessage.Alpha"), nFirst);
    EXPECT_EQ(QzRegisterWindowMessage("QZTESTMESSAGE.alpha"), nFirst);
    UINT nSecond = QzRegisterWindowMessage("QzTestMessage.Beta");
    EXPECT_GE(nSecond, QZ_FIRST_REGISTERED_MESSAGE);
    EXPECT_NE(nSecond, nFirst);
    // 0 stands for a refused name; it lies below the range of registered numbers.
    EXPECT_EQ(QzRegisterWindowMessage(""), 0u);
    EXPECT_EQ(QzRegisterWindowMessage(nullptr), 0u);
}

struct SCall {
    HWND hWnd = nullptr;
    UINT nMessage = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    int nCalls = 0;
};

// Returns 42 so that the result differs from the 0 of a send to a dead window. The new record is
// complete before it is assigned, so the old count can still be read and raised.
LRESULT RecordCall(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam, void* pContext)
{
    SCall* pCall = static_cast<SCall*>(pContext);
    *pCall = SCall{hWnd, nMessage, wParam, lParam, pCall->nCalls + 1};
    return 42;
}

TEST(QzMessageWindow, SendCallsTheHandlerUntilTheWindowIsDestroyed)
{
    SCall call;
    HWND hWnd = QzCreateMessageWindow(&RecordCall, &call);
    ASSERT_NE(hWnd, nullptr);
    EXPECT_TRUE(QzIsWindow(hWnd));
    EXPECT_EQ(QzSendMessage(hWnd, 0xC123, 7, -1), 42);
    EXPECT_EQ(call.nCalls, 1);
    EXPECT_EQ(call.hWnd, hWnd);
    EXPECT_EQ(call.nMessage, 0xC123u);
    EXPECT_EQ(call.wParam, 7u);
    EXPECT_EQ(call.lParam, -1);

    EXPECT_TRUE(QzDestroyWindow(hWnd));
    EXPECT_FALSE(QzIsWindow(hWnd));
    EXPECT_FALSE(QzDestroyWindow(hWnd));
    EXPECT_EQ(QzSendMessage(hWnd, 0xC123, 0, 0), 0);
    EXPECT_EQ(call.nCalls, 1);
    // A new window never takes the old handle.
    HWND hNext = QzCreateMessageWindow(&RecordCall, &call);
    EXPECT_NE(hNext, hWnd);
    EXPECT_FALSE(QzIsWindow(hWnd));
    QzDestroyWindow(hNext);
}

TEST(QzMessageWindow, HandlesThatAreNoWindows)
{
    EXPECT_FALSE(QzIsWindow(nullptr));
    // A real address that was never handed out as a window.
    int nNotAWindow = 0;
    EXPECT_FALSE(QzIsWindow(reinterpret_cast<HWND>(&nNotAWindow)));
    EXPECT_EQ(QzSendMessage(reinterpret_cast<HWND>(&nNotAWindow), 1, 2, 3), 0);
    EXPECT_EQ(QzCreateMessageWindow(nullptr, nullptr), nullptr);
}

// Set on the sending thread and read on the test's thread, hence atomic.
struct SSlowHandler {
    std::atomic<bool> bEntered{false};
    std::atomic<bool> bLeft{false};
};

LRESULT SlowHandler(HWND, UINT, WPARAM, LPARAM, void* pContext)
{
    SSlowHandler* p = static_cast<SSlowHandler*>(pContext);
    p->bEntered = true;
    // Keeps the handler running long enough for the destroy to arrive between the two flags.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p->bLeft = true;
    return 1;
}

TEST(QzMessageWindow, DestroyWaitsForAHandlerRunningOnAnotherThread)
{
    SSlowHandler handler;
    HWND hWnd = QzCreateMessageWindow(&SlowHandler, &handler);
    std::thread sender([&] { QzSendMessage(hWnd, 1, 0, 0); });
    // Waits, for ten seconds at most, until the handler is running; an earlier destroy would find
    // no call to wait for.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handler.bEntered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(handler.bEntered);
    EXPECT_TRUE(QzDestroyWindow(hWnd));
    // Once destroyed, the handler's context may go: no call is still running on it.
    EXPECT_TRUE(handler.bLeft);
    sender.join();
}

}  // namespace
