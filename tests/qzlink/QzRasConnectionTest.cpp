/*
 * Drives CQzRasConnection against a simulated RAS provider that can refuse a dial, let it fail or
 * hold it midway. A window handler and two callbacks record what they are told, on the provider's
 * thread, in one SQzRasEvents, and the test thread waits there for the outcome before it checks.
 * The callbacks find the record through s_pEvents, so the provider must be idle before the fixture
 * clears that pointer. Further tests cover the log, destruction at awkward moments, several
 * connections at once and a provider that cannot be loaded.
 */
#include "common/platform/QzTestPlatform.h"
#include "qzlink/QzRasConnection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QzSimRas.h"
#include "common/QzTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzReturnCode.h"

namespace {

constexpr DWORD s_nWaitMs = 10000;
const char* const s_pszEntry = "Office";
const char* const s_pszPassword = "s3cret-Pa55";
const char* const s_pszLogFile = "LogFile.txt";

// Runs the test inside a scratch directory, where the kit writes its LogFile.txt.
class CQzScratchDirectory {
public:
    CQzScratchDirectory()
    {
        char szOld[4096];
        EXPECT_NE(getcwd(szOld, sizeof(szOld)), nullptr);
        m_oldDirectory = szOld;
        EXPECT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the folder by the time m_dir
    // goes. The working directory belongs to the whole process and would otherwise carry over into
    // the next test.
    ~CQzScratchDirectory() { EXPECT_EQ(chdir(m_oldDirectory.c_str()), 0); }
    std::string Log() const { return QzReadFileBytes(m_dir.File(s_pszLogFile)); }

private:
    QzTempDir m_dir;
    std::string m_oldDirectory;
};

// Everything the application side sees of the notifications, from the provider's thread.
struct SQzRasEvents {
    struct SMessage {
        UINT nMessage;
        WPARAM wParam;
        LPARAM lParam;
    };

    // Guards the members below, which the provider's thread appends to while the test thread
    // waits.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SMessage> messages;
    std::vector<long> statusCodes;
    std::vector<CQzRasConnection*> statusOwners;
    std::vector<long> progressStates;
    // When set, the status callback destroys the connection it is told about.
    bool bDeleteOnStatus = false;

    // Reads the test thread's window messages meanwhile: the message windows are this
    // thread's, and on Windows what other threads send them waits until it does.
    bool WaitForStatus(size_t nCount)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_nWaitMs);
        std::unique_lock<std::mutex> guard(lock);
        while (statusCodes.size() < nCount) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // OnWindowMessage takes the same lock and may run inside the dispatch, so holding it
            // here would make the thread wait for itself.
            guard.unlock();
            QzTestDispatchMessages();
            guard.lock();
            // Waits in slices of 5 ms, so that messages are dispatched again soon even when
            // nothing signals the condition.
            changed.wait_for(guard, std::chrono::milliseconds(5), [&] { return statusCodes.size() >= nCount; });
        }
        return true;
    }
};

// The two callbacks get no context pointer, so this is their way to the running test's events. It
// must stay set for as long as a dial can still notify.
SQzRasEvents* s_pEvents = nullptr;

void OnStatus(CQzRasConnection* pOwner, long nCode)
{
    bool bDelete;
    {
        std::lock_guard<std::mutex> guard(s_pEvents->lock);
        s_pEvents->statusCodes.push_back(nCode);
        s_pEvents->statusOwners.push_back(pOwner);
        bDelete = s_pEvents->bDeleteOnStatus;
    }
    // Deletes outside the lock and does not use pOwner afterwards; the list of owners keeps just
    // the address, for comparing.
    if (bDelete)
        delete pOwner;
    s_pEvents->changed.notify_all();
}

void OnProgress(CQzRasConnection* pOwner)
{
    // Asks the connection before taking the lock, so that no call into it is made while the events
    // are locked.
    long nState = pOwner->GetState();
    std::lock_guard<std::mutex> guard(s_pEvents->lock);
    s_pEvents->progressStates.push_back(nState);
}

LRESULT OnWindowMessage(HWND, UINT nMessage, WPARAM wParam, LPARAM lParam, void* pContext)
{
    SQzRasEvents* pEvents = static_cast<SQzRasEvents*>(pContext);
    std::lock_guard<std::mutex> guard(pEvents->lock);
    pEvents->messages.push_back({nMessage, wParam, lParam});
    return 0;
}

class QzRasConnectionTest : public ::testing::Test {
protected:
    // Selects the simulated provider before SetUp first loads the library, since the provider
    // stays loaded for the rest of the process.
    static void SetUpTestSuite() { CQzSimRas::Select(); }

    void SetUp() override
    {
        ASSERT_TRUE(QzLoadRasLibrary());
        m_sim.Reset();
        m_sim.AddEntry(s_pszEntry, s_pszPassword, 0);
        s_pEvents = &m_events;
        m_hWnd = QzCreateMessageWindow(&OnWindowMessage, &m_events);
        ASSERT_NE(m_hWnd, nullptr);
    }

    // The order matters. A dial still on hold must be let go, or the wait for an idle provider
    // would run out. Only after that wait may the window and s_pEvents go, because a late
    // notification would use both.
    void TearDown() override
    {
        m_sim.Hold(FALSE);
        EXPECT_TRUE(m_sim.WaitIdle(s_nWaitMs));
        QzDestroyWindow(m_hWnd);
        s_pEvents = nullptr;
    }

    // Must come before Dial, as a connection that is dialling or connected refuses new watchers.
    void Watch(CQzRasConnection& c)
    {
        ASSERT_EQ(c.SetNotifyWindow(m_hWnd), qzSuccess);
        ASSERT_EQ(c.SetStatusCallback(&OnStatus), qzSuccess);
        ASSERT_EQ(c.SetProgressCallback(&OnProgress), qzSuccess);
    }

    // Dials the test entry and waits for its outcome.
    void DialAndWait(CQzRasConnection& c, const char* pszPassword = s_pszPassword)
    {
        ASSERT_EQ(c.Dial(s_pszEntry, "alice", pszPassword, "CORP"), qzSuccess);
        ASSERT_TRUE(m_events.WaitForStatus(m_events.statusCodes.size() + 1));
    }

    CQzScratchDirectory m_scratch;
    CQzSimRas m_sim;
    SQzRasEvents m_events;
    HWND m_hWnd = nullptr;
};

TEST_F(QzRasConnectionTest, DialConnectsAndNotifiesWindowAndBothCallbacks)
{
    CQzRasConnection c;
    Watch(c);
    DialAndWait(c);

    EXPECT_EQ(m_events.statusCodes, std::vector<long>({qzRasNotifyConnected}));
    EXPECT_EQ(m_events.statusOwners, std::vector<CQzRasConnection*>({&c}));
    // One dial gives four progress calls, with the states 0, 1, 2 and 6. The final state 8192 is
    // not among them: the end of the dial arrives as a status code.
    EXPECT_EQ(m_events.progressStates, std::vector<long>({0, 1, 2, 6}));
    // Four progress messages and one for the outcome, so indexes 0 to 3 carry qzRasNotifyProgress
    // and index 4 carries qzRasNotifyConnected.
    ASSERT_EQ(m_events.messages.size(), 5u);
    for (size_t i = 0; i < m_events.messages.size(); i++) {
        EXPECT_EQ(m_events.messages[i].nMessage, QzGetRasDialEventMessage());
        // The address of the connection travels in wParam, so a window that watches several can
        // tell them apart.
        EXPECT_EQ(m_events.messages[i].wParam, reinterpret_cast<WPARAM>(&c));
        EXPECT_EQ(m_events.messages[i].lParam, i < 4 ? qzRasNotifyProgress : qzRasNotifyConnected);
    }

    EXPECT_EQ(c.GetStatus(), qzRasConnected);
    EXPECT_EQ(c.GetState(), 8192);
    EXPECT_EQ(c.GetErrorCode(), 0);
    CQzString s;
    EXPECT_STREQ(c.GetErrorText(s), "OK");
    EXPECT_EQ(c.GetDeviceName(s), qzSuccess);
    EXPECT_STREQ(s, "Simulated Modem 56K");
    EXPECT_EQ(c.GetDeviceType(s), qzSuccess);
    EXPECT_STREQ(s, "modem");

    EXPECT_EQ(c.HangUp(), qzSuccess);
    EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
    EXPECT_EQ(c.GetState(), 0);
    EXPECT_EQ(c.HangUp(), qzRasNotConnected);
    // The string still holds "modem" at this point, so the empty text shows that a refused query
    // clears it.
    EXPECT_EQ(c.GetDeviceName(s), qzRasNotConnected);
    EXPECT_STREQ(s, "");
}

TEST_F(QzRasConnectionTest, ProviderReceivesTheDialRecords)
{
    CQzRasConnection c;
    // Both names are longer than the provider's fields, to show where they are cut: of 300 letters
    // the first 256 arrive, and of this 20-letter domain the first 15, "ABCDEFGHIJKLMNO".
    std::string domain = "ABCDEFGHIJKLMNOPQRST";
    std::string longUser(300, 'u');
    ASSERT_EQ(c.Dial(s_pszEntry, longUser.c_str(), s_pszPassword, domain.c_str()), qzSuccess);

    SQzSimRasDialRecord record;
    // Dial has handed its records over by the time it returns, so nothing has to be waited for.
    ASSERT_TRUE(m_sim.GetLastDial(&record));
    EXPECT_STREQ(record.szEntryName, s_pszEntry);
    EXPECT_EQ(std::string(record.szUserName), longUser.substr(0, 256));
    EXPECT_EQ(std::string(record.szDomain), domain.substr(0, 15));
    EXPECT_STREQ(record.szPhoneNumber, "");
    EXPECT_STREQ(record.szCallbackNumber, "");
    // A RAS caller states the size of a record inside the record itself, so a change in the struct
    // layout would show in these two numbers.
    EXPECT_EQ(record.dwParamsSize, 1052u);
    EXPECT_EQ(record.dwExtensionsSize, 16u);
    EXPECT_EQ(record.dwExtensionOptions, 0u);
    EXPECT_EQ(record.dwNotifierType, 1u);
    EXPECT_TRUE(record.bDefaultPhoneBook);
}

// dwEntryError is the error that the simulated entry ends its dial with. With 0 the password
// decides: "guess" does not match the entry's own and leads to 691.
struct SFailedDialCase {
    const char* pszName;
    DWORD dwEntryError;
    const char* pszPassword;
    long nError;
    const char* pszText;
};

// GoogleTest finds this function by its name and then prints the case name in place of the bytes
// of the struct.
void PrintTo(const SFailedDialCase& t, std::ostream* os)
{
    *os << t.pszName;
}

class QzRasFailedDialTest : public QzRasConnectionTest, public ::testing::WithParamInterface<SFailedDialCase> {};

TEST_P(QzRasFailedDialTest, StoresErrorAndTextAndHangsUp)
{
    const SFailedDialCase& t = GetParam();
    // Adding the name again replaces the entry that SetUp made.
    m_sim.AddEntry(s_pszEntry, s_pszPassword, t.dwEntryError);
    CQzRasConnection c;
    Watch(c);
    DialAndWait(c, t.pszPassword);

    EXPECT_EQ(m_events.statusCodes, std::vector<long>({qzRasNotifyFailed}));
    ASSERT_FALSE(m_events.messages.empty());
    EXPECT_EQ(m_events.messages.back().lParam, qzRasNotifyFailed);
    EXPECT_EQ(c.GetErrorCode(), t.nError);
    CQzString s;
    EXPECT_STREQ(c.GetErrorText(s), t.pszText);
    // The callback hung the failed dial up.
    EXPECT_EQ(m_sim.GetHangUpCount(), 1);
    EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
    EXPECT_EQ(c.HangUp(), qzRasNotConnected);
    // Not connected again, so the watchers may change and a new dial may start.
    EXPECT_EQ(c.SetStatusCallback(&OnStatus), qzSuccess);
    // With the entry's error taken away the same object must connect, and the new dial must clear
    // the code stored by the failed one.
    m_sim.AddEntry(s_pszEntry, s_pszPassword, 0);
    DialAndWait(c);
    EXPECT_EQ(m_events.statusCodes.back(), qzRasNotifyConnected);
    EXPECT_EQ(c.GetErrorCode(), 0);
}

// In the last case the code has no text: GetErrorText gives an empty string while the code 777 is
// kept. The case names become part of the test names, so they may not contain spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Errors, QzRasFailedDialTest,
    ::testing::Values(
        SFailedDialCase{"WrongPassword", 0, "guess", 691,
                        "Access was denied because the username and/or password was invalid on the domain."},
        SFailedDialCase{"NoAnswer", 678, s_pszPassword, 678, "There was no answer."},
        SFailedDialCase{"ErrorWithoutText", 777, s_pszPassword, 777, ""}),
    [](const ::testing::TestParamInfo<SFailedDialCase>& c) { return c.param.pszName; });

TEST_F(QzRasConnectionTest, DialWhileDiallingAndWatchersOnlyWhileNotConnected)
{
    CQzRasConnection c;
    // On hold, the provider parks the dial at state 6, so the checks below meet a connection that
    // is still dialling.
    m_sim.Hold(TRUE);
    ASSERT_EQ(c.Dial(s_pszEntry, "alice", s_pszPassword, ""), qzSuccess);
    ASSERT_TRUE(m_sim.WaitParked(s_nWaitMs));
    EXPECT_EQ(c.GetStatus(), qzRasConnecting);
    EXPECT_EQ(c.GetState(), 6);

    // The code qzRasConnected also covers a dial under way. The count of 1 shows that the second
    // attempt did not reach the provider.
    EXPECT_EQ(c.Dial(s_pszEntry, "alice", s_pszPassword, ""), qzRasConnected);
    EXPECT_EQ(m_sim.GetDialCount(), 1);
    EXPECT_EQ(c.SetNotifyWindow(m_hWnd), qzRasConnected);
    EXPECT_EQ(c.SetStatusCallback(&OnStatus), qzRasConnected);
    EXPECT_EQ(c.SetProgressCallback(&OnProgress), qzRasConnected);

    m_sim.Hold(FALSE);
    // With no status callback registered WaitForStatus would run out of time, so the wait is on
    // the provider itself.
    ASSERT_TRUE(m_sim.WaitIdle(s_nWaitMs));
    EXPECT_EQ(c.GetStatus(), qzRasConnected);
    EXPECT_EQ(c.SetStatusCallback(&OnStatus), qzRasConnected);
    // Nothing was registered while dialling, so nothing was told.
    EXPECT_TRUE(m_events.messages.empty());
    EXPECT_TRUE(m_events.statusCodes.empty());

    EXPECT_EQ(c.HangUp(), qzSuccess);
    EXPECT_EQ(c.SetStatusCallback(&OnStatus), qzSuccess);
}

TEST_F(QzRasConnectionTest, WatchersRefuseWhatCannotBeCalled)
{
    CQzRasConnection c;
    HWND hGone = QzCreateMessageWindow(&OnWindowMessage, &m_events);
    ASSERT_TRUE(QzDestroyWindow(hGone));
    // Null, a destroyed window and an address that never was a window are all refused at
    // registration. The next test has a window that goes away later.
    EXPECT_EQ(c.SetNotifyWindow(nullptr), qzInvalidParameter);
    EXPECT_EQ(c.SetNotifyWindow(hGone), qzInvalidParameter);
    EXPECT_EQ(c.SetNotifyWindow(reinterpret_cast<HWND>(&c)), qzInvalidParameter);
    EXPECT_EQ(c.SetStatusCallback(nullptr), qzInvalidParameter);
    EXPECT_EQ(c.SetProgressCallback(nullptr), qzInvalidParameter);
}

TEST_F(QzRasConnectionTest, WindowDestroyedAfterRegistrationIsSkipped)
{
    HWND hWnd = QzCreateMessageWindow(&OnWindowMessage, &m_events);
    CQzRasConnection c;
    ASSERT_EQ(c.SetNotifyWindow(hWnd), qzSuccess);
    ASSERT_EQ(c.SetStatusCallback(&OnStatus), qzSuccess);
    // The window was alive when it was registered and is gone when the dial notifies; the status
    // callback must still be called.
    ASSERT_TRUE(QzDestroyWindow(hWnd));
    DialAndWait(c);
    EXPECT_TRUE(m_events.messages.empty());
    EXPECT_EQ(m_events.statusCodes, std::vector<long>({qzRasNotifyConnected}));
}

// dwForced is the result forced on the provider's dial call, with 0 for none. What Dial returns
// and what it stores can differ: an unknown entry returns qzRasNoPhoneBookEntryError and leaves
// the error code at 0, while a busy port returns qzRasDialError and stores 633.
struct SRefusedDialCase {
    const char* pszName;
    const char* pszEntry;
    DWORD dwForced;
    long nResult;
    long nError;
    long nHangUps;
    const char* pszLog;
};

void PrintTo(const SRefusedDialCase& t, std::ostream* os)
{
    *os << t.pszName;
}

class QzRasRefusedDialTest : public QzRasConnectionTest, public ::testing::WithParamInterface<SRefusedDialCase> {};

TEST_P(QzRasRefusedDialTest, ReturnsCodeAndLogsWithoutThePassword)
{
    const SRefusedDialCase& t = GetParam();
    m_sim.ForceDialResult(t.dwForced);
    // Created before the connection, so that it also catches the line written by the destructor.
    QzDebugLines debug;
    {
        // The inner block ends the connection before the log is read, because its destructor adds
        // the last line.
        CQzRasConnection c;
        EXPECT_EQ(c.Dial(t.pszEntry, "alice", s_pszPassword, "CORP"), t.nResult);
        EXPECT_EQ(c.GetErrorCode(), t.nError);
        EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
        EXPECT_EQ(m_sim.GetHangUpCount(), t.nHangUps);
    }
    std::string expected = t.pszLog;
    expected += "Remove connection .0\r\n";
    // The whole text is compared, so a password written anywhere in the log would fail the test.
    EXPECT_EQ(m_scratch.Log(), expected);
    // The debugger output has the same lines.
    std::string debugExpected;
    // The log file ends its lines with \r\n and the debugger output with \n, so each \r is left
    // out of the expected text.
    for (char ch : expected)
        if (ch != '\r')
            debugExpected += ch;
    EXPECT_EQ(debug.All(), debugExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, QzRasRefusedDialTest,
    ::testing::Values(
        SRefusedDialCase{"UnknownEntry", "Nowhere", 0, qzRasNoPhoneBookEntryError, 0, 0,
                         "qzRasNoPhoneBookEntryError\r\n"},
        // The provider handed out a handle with the refusal: it is hung up at once.
        SRefusedDialCase{"PortBusy", s_pszEntry, 633, qzRasDialError, 633, 1, "dw Error .633\r\nqzRasDialError\r\n"}),
    [](const ::testing::TestParamInfo<SRefusedDialCase>& c) { return c.param.pszName; });

TEST_F(QzRasConnectionTest, FailedStatusQueryHangsUp)
{
    CQzRasConnection c;
    Watch(c);
    DialAndWait(c);
    // The second argument is the number of status queries that still pass before the forced
    // result: with 0 the very next one fails.
    m_sim.ForceStatusResult(6, 0);
    EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
    EXPECT_EQ(m_sim.GetHangUpCount(), 1);
    // The provider answers normally again, but the connection has given up its handle and stays
    // not connected.
    m_sim.ForceStatusResult(0, 0);
    EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
    CQzString s = "left over";
    EXPECT_EQ(c.GetDeviceName(s), qzRasNotConnected);
    EXPECT_STREQ(s, "");
}

struct SDeviceQueryCase {
    DWORD dwResult;
    long nExpected;
};

void PrintTo(const SDeviceQueryCase& t, std::ostream* os)
{
    *os << "provider result " << t.dwResult;
}

class QzRasDeviceQueryTest : public QzRasConnectionTest, public ::testing::WithParamInterface<SDeviceQueryCase> {};

TEST_P(QzRasDeviceQueryTest, MapsTheProviderResult)
{
    CQzRasConnection c;
    Watch(c);
    DialAndWait(c);
    // Both queries must map provider results alike and clear the string on failure, so they run
    // through the same checks.
    for (auto pfnQuery : {&CQzRasConnection::GetDeviceName, &CQzRasConnection::GetDeviceType}) {
        // The state check passes, the device query itself fails.
        m_sim.ForceStatusResult(GetParam().dwResult, 1);
        CQzString s = "left over";
        EXPECT_EQ((c.*pfnQuery)(s), GetParam().nExpected);
        EXPECT_STREQ(s, "");
        m_sim.ForceStatusResult(0, 0);
        // A failed device query does not end the connection, not even with result 6, which does
        // end it when the state check itself gets it.
        EXPECT_EQ(c.GetStatus(), qzRasConnected);
    }
}

INSTANTIATE_TEST_SUITE_P(Results, QzRasDeviceQueryTest,
                         ::testing::Values(SDeviceQueryCase{8, qzOutOfMemory}, SDeviceQueryCase{603, qzOutOfMemory},
                                           SDeviceQueryCase{6, qzRasGenericError}));

TEST_F(QzRasConnectionTest, HangUpReportsProviderFailureAndForgetsTheHandle)
{
    CQzRasConnection c;
    Watch(c);
    DialAndWait(c);
    m_sim.ForceHangUpResult(5);
    // The handle is dropped although the provider reported a failure, so the second HangUp finds
    // nothing left to hang up.
    EXPECT_EQ(c.HangUp(), qzRasHangUpError);
    EXPECT_EQ(c.HangUp(), qzRasNotConnected);
    EXPECT_EQ(c.GetStatus(), qzRasNotConnected);
}

TEST_F(QzRasConnectionTest, UserValueIsSetOnce)
{
    // A value of 0 counts as not set: setting 0 changes nothing, 5 then takes hold, and 7 comes
    // too late. Each call returns the value in force afterwards, here 0, 5 and 5.
    CQzRasConnection zero;
    EXPECT_EQ(zero.GetUserValue(), 0);
    EXPECT_EQ(zero.SetUserValue(0), 0);
    EXPECT_EQ(zero.SetUserValue(5), 5);
    EXPECT_EQ(zero.SetUserValue(7), 5);
    EXPECT_EQ(zero.GetUserValue(), 5);
    CQzRasConnection preset(3);
    EXPECT_EQ(preset.SetUserValue(5), 3);
    EXPECT_EQ(preset.GetUserValue(), 3);
}

TEST_F(QzRasConnectionTest, NotificationsReachTheConnectionThatDialled)
{
    m_sim.AddEntry("Home", "home-pw", 678);
    // The connection named idle is not dialled; its state and error code must stay 0 while the
    // other two are notified.
    CQzRasConnection idle, office, home;
    Watch(office);
    Watch(home);
    ASSERT_EQ(office.Dial(s_pszEntry, "alice", s_pszPassword, ""), qzSuccess);
    ASSERT_EQ(home.Dial("Home", "bob", "home-pw", ""), qzSuccess);
    ASSERT_TRUE(m_events.WaitForStatus(2));
    ASSERT_TRUE(m_sim.WaitIdle(s_nWaitMs));

    EXPECT_EQ(office.GetStatus(), qzRasConnected);
    EXPECT_EQ(home.GetErrorCode(), 678);
    EXPECT_EQ(idle.GetState(), 0);
    EXPECT_EQ(idle.GetErrorCode(), 0);
    // The two dials run side by side and may end in either order, so each code is checked against
    // the owner recorded with it.
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(m_events.statusCodes[i], m_events.statusOwners[i] == &office ? qzRasNotifyConnected : qzRasNotifyFailed);
    // The failed dial also goes through its four progress steps, which makes 2 x 4 = 8.
    EXPECT_EQ(m_events.progressStates.size(), 8u);
}

TEST_F(QzRasConnectionTest, DestructionHangsUpAndLogsTheListIndex)
{
    QzDebugLines debug;
    auto first = std::make_unique<CQzRasConnection>();
    auto second = std::make_unique<CQzRasConnection>();
    auto third = std::make_unique<CQzRasConnection>();
    Watch(*second);
    DialAndWait(*second);
    // The logged number is the place in the list at the moment of removal. The second connection
    // goes from index 1, the third has then moved up to 1, and the first is left at 0.
    second.reset();
    EXPECT_EQ(m_sim.GetHangUpCount(), 1);
    third.reset();
    first.reset();
    EXPECT_EQ(m_scratch.Log(), "Remove connection .1\r\nRemove connection .1\r\nRemove connection .0\r\n");
}

TEST_F(QzRasConnectionTest, StatusCallbackMayDestroyItsConnection)
{
    // The dial is made to fail because a failure is what leads to a hang-up after the callback,
    // when the object no longer exists.
    m_sim.AddEntry(s_pszEntry, s_pszPassword, 678);
    m_events.bDeleteOnStatus = true;
    CQzRasConnection* p = new CQzRasConnection;
    Watch(*p);
    ASSERT_EQ(p->Dial(s_pszEntry, "alice", s_pszPassword, ""), qzSuccess);
    ASSERT_TRUE(m_events.WaitForStatus(1));
    // OnStatus records the code before it deletes, so the wait above can end while the destructor
    // is still at work. Waiting for the idle provider lets the callback finish.
    ASSERT_TRUE(m_sim.WaitIdle(s_nWaitMs));
    // The destructor hung up; the failed-dial hang-up was skipped for the destroyed object.
    EXPECT_EQ(m_sim.GetHangUpCount(), 1);
    EXPECT_EQ(m_scratch.Log(), "Remove connection .0\r\n");
}

// Progress notifications walk the list while other threads add and remove entries.
TEST_F(QzRasConnectionTest, NotificationsRunWhileOtherConnectionsComeAndGo)
{
    std::atomic<bool> bStop{false};
    // Each round puts eight connections in the list and takes them out again when the batch goes
    // out of scope. They have no watchers, so they add nothing to the events counted below.
    std::thread churn([&] {
        while (!bStop) {
            std::vector<std::unique_ptr<CQzRasConnection>> batch;
            for (int i = 0; i < 8; i++)
                batch.push_back(std::make_unique<CQzRasConnection>(i));
            for (auto& p : batch)
                p->GetStatus();
        }
    });
    CQzRasConnection c;
    Watch(c);
    for (int i = 0; i < 20; i++) {
        DialAndWait(c);
        // Needed in each round, since a connected object refuses to dial again.
        EXPECT_EQ(c.HangUp(), qzSuccess);
    }
    bStop = true;
    churn.join();
    EXPECT_EQ(m_events.statusCodes, std::vector<long>(20, qzRasNotifyConnected));
    // Twenty dials with four progress calls each.
    EXPECT_EQ(m_events.progressStates.size(), 80u);
}

TEST(QzRasWithoutProvider, OperationsReportMissingFunctions)
{
    // In this style the child process starts the test program again; the default style would fork
    // the present process along with any provider it has loaded. Inside the statement, the inner
    // block closes before std::exit, which does not destroy local objects.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, as the provider stays loaded once any test of this one has loaded it.
    EXPECT_EXIT(
        {
            QzTestSetEnv("QZ_RAS_LIBRARY", "/nonexistent/libqzras-missing.so");
            bool bOk;
            {
                CQzScratchDirectory scratch;
                CQzRasConnection c(4);
                bOk = !QzLoadRasLibrary() && c.Dial(s_pszEntry, "alice", s_pszPassword, "") == qzMissingFuncError &&
                      c.HangUp() == qzMissingFuncError && c.GetStatus() == qzRasNotConnected &&
                      c.SetStatusCallback(&OnStatus) == qzSuccess && c.GetUserValue() == 4;
            }
            std::exit(bOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QzRasListings, EmptyTheCollection)
{
    CQzArray entries;
    // Filled beforehand, so a count of 0 shows that the listing removed what was there. The frame
    // below is treated the same way.
    for (long i = 0; i < 4; i++)
        ASSERT_EQ(entries.Add(i), qzSuccess);
    EXPECT_EQ(QzRasEnumEntries(entries), qzSuccess);
    EXPECT_EQ(entries.GetCount(), 0);
    CQzFrame connections;
    ASSERT_EQ(connections.SetLong("a.b", 1), qzSuccess);
    ASSERT_EQ(connections.SetString("c", "modem"), qzSuccess);
    EXPECT_EQ(QzRasEnumConnections(connections), qzSuccess);
    EXPECT_EQ(connections.GetCount(), 0);
}

TEST(QzRasDialEventMessage, IsTheRegisteredNumber)
{
    UINT nMessage = QzGetRasDialEventMessage();
    EXPECT_GE(nMessage, QZ_FIRST_REGISTERED_MESSAGE);
    // Registering a name again gives the number it already has, so an application can get the
    // number of these messages from the name alone.
    EXPECT_EQ(QzRegisterWindowMessage("QZRasDialEvent"), nMessage);
}

}  // namespace
