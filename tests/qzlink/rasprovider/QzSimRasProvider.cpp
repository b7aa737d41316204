// A remote-access provider that dials nothing: it accepts dials for the entries a test adds,
// and reports their progress through the notifier from a thread of its own, as a real provider
// does.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qzlink/platform/QzRasApi.h"
#include "rasprovider/QzSimRasControl.h"

// C linkage keeps the names unmangled, so the library's functions can be looked up by their plain
// names. Default visibility exports them even when the rest of the library is built hidden.
#define QZ_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reported as the final error in place of the entry's own when the password differs.
constexpr DWORD s_dwAccessDenied = 691;
// A dial passes these in order, one notification each. With s_stepDelay before each, it reaches
// the hold after about 4 x 2 = 8 ms.
constexpr DWORD s_adwSteps[] = {RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice, RASCS_Authenticate};
constexpr auto s_stepDelay = std::chrono::milliseconds(2);
constexpr auto s_holdLimit = std::chrono::seconds(10);

const char* const s_pszDeviceType = "modem";
const char* const s_pszDeviceName = "Simulated Modem 56K";

struct SEntry {
    std::string password;
    // 0 lets the dial connect; another value is reported with its last notification.
    DWORD dwFinalError;
};

// What status queries read and the dial thread advances. A hung-up connection stays in the map
// with bHungUp set, because its thread finds out only by looking there.
struct SConnection {
    DWORD dwState = RASCS_OpenPort;
    DWORD dwError = 0;
    bool bHungUp = false;
};

struct SErrorText {
    DWORD dwCode;
    const char* pszText;
};

// RasGetErrorStringA knows only these codes and refuses others as an invalid parameter.
const SErrorText s_errorTexts[] = {
    {623, "Cannot find the phone book entry."},
    {678, "There was no answer."},
    {691, "Access was denied because the username and/or password was invalid on the domain."},
};

// One mutex guards the whole state and one condition variable serves every wait: parked, idle,
// released, hung up. Waiters with different predicates share it, so changes are announced with
// notify_all. Each accepted dial runs RunDial on its own thread, while the entry points only
// change state or read it.
class CSimProvider {
public:
    // A std::thread destroyed while still joinable ends the program, so the dial threads are
    // joined here first.
    ~CSimProvider() { Reset(); }

    // Works in two locked stages with the joins between them. It must not be called from a
    // notifier, since that thread would then be joining itself.
    void Reset()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The mark makes Advance return false, so a running dial stops at its next step;
            // clearing m_bHold as well releases the parked ones.
            for (auto& item : m_connections)
                item.second.bHungUp = true;
            m_bHold = false;
            // Taking the threads out under the lock leaves m_threads free for other calls while
            // these are joined.
            threads.swap(m_threads);
        }
        m_changed.notify_all();
        // The lock must be free here: a dial thread takes it in Advance and again to count itself
        // out, so joining under it would deadlock.
        for (std::thread& t : threads)
            t.join();
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.clear();
        // Cleared only after the joins. Advance looks connections up with operator[], which would
        // bring an erased one back without its hung-up mark.
        m_connections.clear();
        m_dwForcedDial = m_dwForcedStatus = m_dwForcedHangUp = 0;
        m_bHasRecord = false;
        m_nDials = m_nHangUps = 0;
        m_nParked = 0;
    }

    void AddEntry(const char* pszEntry, const char* pszPassword, DWORD dwFinalError)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Adding a name again replaces its entry. A dial already running keeps the final error it
        // was started with.
        m_entries[pszEntry] = SEntry{pszPassword ? pszPassword : "", dwFinalError};
    }

    void ForceDial(DWORD dw) { Set(m_dwForcedDial, dw); }
    // With nAfterCalls 2, two queries are answered normally and the third and later ones get dw,
    // until another call changes it.
    void ForceStatus(DWORD dw, long nAfterCalls)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_dwForcedStatus = dw;
        m_nStatusCallsBeforeForce = nAfterCalls;
    }
    void ForceHangUp(DWORD dw) { Set(m_dwForcedHangUp, dw); }

    // Acts on dials that have not yet passed the hold, so it is set before the dial that should
    // stop there. Releasing wakes every parked dial.
    void Hold(BOOL bHold)
    {
        Set(m_bHold, bHold != FALSE);
        m_changed.notify_all();
    }

    BOOL WaitParked(DWORD nMilliseconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked before sleeping, so a dial that parked before this call is seen
        // at once.
        return m_changed.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [&] { return m_nParked > 0; });
    }

    BOOL WaitIdle(DWORD nMilliseconds)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counts running dials rather than threads: a finished thread stays in m_threads until it
        // is joined here or in Reset.
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [&] { return m_nRunning == 0; }))
            return FALSE;
        std::vector<std::thread> threads;
        threads.swap(m_threads);
        // The swapped threads have all counted themselves out and need the lock no more, so these
        // joins are short and other calls can go on meanwhile.
        lock.unlock();
        for (std::thread& t : threads)
            t.join();
        return TRUE;
    }

    BOOL GetLastDial(SQzSimRasDialRecord* pRecord)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bHasRecord || !pRecord)
            return FALSE;
        *pRecord = m_record;
        return TRUE;
    }

    long GetDialCount() { return Get(m_nDials); }
    long GetHangUpCount() { return Get(m_nHangUps); }

    DWORD Dial(RASDIALEXTENSIONS* pExtensions, const char* pszPhoneBook, RASDIALPARAMSA* pParams,
               DWORD dwNotifierType, void* pNotifier, HRASCONN* phConnection)
    {
        if (!pParams || !phConnection)
            return QZ_RAS_ERROR_INVALID_PARAMETER;
        // Both structures carry their own size, which must match exactly. A dial refused here or
        // above is neither counted nor recorded, and gets no handle.
        if (pParams->dwSize != sizeof(RASDIALPARAMSA) || (pExtensions && pExtensions->dwSize != sizeof(RASDIALEXTENSIONS)))
            return QZ_RAS_ERROR_INVALID_SIZE;
        std::lock_guard<std::mutex> lock(m_lock);
        m_nDials++;
        // Recorded before the remaining checks, so a test can also read back a dial refused for
        // its notifier, its entry or by force.
        Record(pExtensions, pszPhoneBook, pParams, dwNotifierType);
        // Like a real provider, a dial refused this way still hands out a handle to hang up.
        if (m_dwForcedDial) {
            *phConnection = NewConnection();
            return m_dwForcedDial;
        }
        if (dwNotifierType != QZ_RAS_NOTIFIER_TYPE_1 || !pNotifier)
            return QZ_RAS_ERROR_INVALID_PARAMETER;
        auto it = m_entries.find(Bounded(pParams->szEntryName, sizeof(pParams->szEntryName)));
        if (it == m_entries.end())
            return QZ_RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
        // A wrong password does not fail the call itself: Dial returns 0 and the notifier later
        // gets 691, even when the entry has a final error of its own.
        bool bPasswordOk = it->second.password == Bounded(pParams->szPassword, sizeof(pParams->szPassword));
        DWORD dwFinalError = bPasswordOk ? it->second.dwFinalError : s_dwAccessDenied;

        // The handle is the caller's before the first notification can arrive.
        *phConnection = NewConnection();
        uintptr_t nHandle = reinterpret_cast<uintptr_t>(*phConnection);
        // Counted before the thread exists, so WaitIdle cannot see 0 between the start of the
        // thread and its first step.
        m_nRunning++;
        RASDIALFUNC1 pfnNotify = reinterpret_cast<RASDIALFUNC1>(pNotifier);
        // The lock is held until Dial returns, so the new thread waits in its first Advance and
        // cannot notify earlier. The values are captured by copy because they outlive this call.
        m_threads.emplace_back([this, nHandle, pfnNotify, dwFinalError] { RunDial(nHandle, pfnNotify, dwFinalError); });
        return 0;
    }

    DWORD HangUp(HRASCONN hConnection)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counts every call, including those with a forced result or an unknown handle.
        m_nHangUps++;
        // A forced result leaves the connection as it is, so its dial goes on.
        if (m_dwForcedHangUp)
            return m_dwForcedHangUp;
        auto it = m_connections.find(reinterpret_cast<uintptr_t>(hConnection));
        if (it == m_connections.end())
            return QZ_RAS_ERROR_INVALID_HANDLE;
        it->second.bHungUp = true;
        // Wakes the dial if it is parked at the hold, so that it ends now and not at the hold
        // limit.
        m_changed.notify_all();
        return 0;
    }

    DWORD GetConnectStatus(HRASCONN hConnection, RASCONNSTATUSA* pStatus)
    {
        if (!pStatus)
            return QZ_RAS_ERROR_INVALID_PARAMETER;
        if (pStatus->dwSize != sizeof(RASCONNSTATUSA))
            return QZ_RAS_ERROR_INVALID_SIZE;
        std::lock_guard<std::mutex> lock(m_lock);
        // The count goes down only while a result is forced, and only for queries that passed the
        // size check. With 1 left, this query sees 1 and is normal; the next sees 0 and is forced.
        if (m_dwForcedStatus && m_nStatusCallsBeforeForce-- <= 0)
            return m_dwForcedStatus;
        auto it = m_connections.find(reinterpret_cast<uintptr_t>(hConnection));
        // A hung-up connection answers like an unknown handle, although it is still in the map.
        if (it == m_connections.end() || it->second.bHungUp)
            return QZ_RAS_ERROR_INVALID_HANDLE;
        pStatus->rasconnstate = it->second.dwState;
        pStatus->dwError = it->second.dwError;
        std::strncpy(pStatus->szDeviceType, s_pszDeviceType, RAS_MaxDeviceType);
        std::strncpy(pStatus->szDeviceName, s_pszDeviceName, RAS_MaxDeviceName);
        return 0;
    }

private:
    template <typename T, typename V>
    void Set(T& field, V value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        field = value;
    }

    // Takes a reference so that the field is read under the lock; passed by value, it would be
    // read before the lock is taken.
    long Get(const long& field)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return field;
    }

    // The fields of the dial parameters may be filled to their last byte with no terminator, so
    // the length is capped at the size of the field.
    static std::string Bounded(const char* p, size_t nCapacity)
    {
        return std::string(p, strnlen(p, nCapacity));
    }

    template <size_t N>
    static void CopyBounded(char (&dst)[N], const char* p, size_t nCapacity)
    {
        std::string s = Bounded(p, nCapacity);
        // Text longer than the target is cut: szDomain with its 20 bytes keeps at most 19
        // characters and the terminator.
        std::strncpy(dst, s.c_str(), N - 1);
        dst[N - 1] = '\0';
    }

    // The caller holds the lock. The password is deliberately absent from the record, which has no
    // field for it.
    void Record(const RASDIALEXTENSIONS* pExtensions, const char* pszPhoneBook, const RASDIALPARAMSA* pParams,
                DWORD dwNotifierType)
    {
        std::memset(&m_record, 0, sizeof(m_record));
        CopyBounded(m_record.szEntryName, pParams->szEntryName, sizeof(pParams->szEntryName));
        CopyBounded(m_record.szPhoneNumber, pParams->szPhoneNumber, sizeof(pParams->szPhoneNumber));
        CopyBounded(m_record.szCallbackNumber, pParams->szCallbackNumber, sizeof(pParams->szCallbackNumber));
        CopyBounded(m_record.szUserName, pParams->szUserName, sizeof(pParams->szUserName));
        CopyBounded(m_record.szDomain, pParams->szDomain, sizeof(pParams->szDomain));
        m_record.dwParamsSize = pParams->dwSize;
        // A size of 0 tells the test that no extensions were passed, since a structure that was
        // passed has been checked for its exact size.
        m_record.dwExtensionsSize = pExtensions ? pExtensions->dwSize : 0;
        m_record.dwExtensionOptions = pExtensions ? pExtensions->dwfOptions : 0;
        m_record.dwNotifierType = dwNotifierType;
        m_record.bDefaultPhoneBook = pszPhoneBook == nullptr;
        m_bHasRecord = true;
    }

    // The caller holds the lock. Handles count up from 0x100 and are not restarted by Reset, so
    // none is null and an old one does not name a new connection.
    HRASCONN NewConnection()
    {
        uintptr_t nHandle = m_nNextHandle++;
        m_connections[nHandle] = SConnection();
        return reinterpret_cast<HRASCONN>(nHandle);
    }

    // Moves the connection to dwState; false once it was hung up. Takes the lock.
    bool Advance(uintptr_t nHandle, DWORD dwState, DWORD dwError)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        SConnection& c = m_connections[nHandle];
        if (c.bHungUp)
            return false;
        c.dwState = dwState;
        c.dwError = dwError;
        return true;
    }

    // Parks the dial while the test holds it; false once it was hung up meanwhile.
    bool WaitWhileHeld(uintptr_t nHandle)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_bHold)
            return !m_connections[nHandle].bHungUp;
        m_nParked++;
        m_changed.notify_all();
        // Ends on release, on hang-up or at the limit. After the limit the dial goes on as if it
        // had been released.
        m_changed.wait_for(lock, s_holdLimit, [&] { return !m_bHold || m_connections[nHandle].bHungUp; });
        m_nParked--;
        return !m_connections[nHandle].bHungUp;
    }

    // The body of a dial thread. An entry with final error 678 reports the four steps with error
    // 0, then RASCS_Authenticate again with 678; one with 0 ends with RASCS_Connected.
    void RunDial(uintptr_t nHandle, RASDIALFUNC1 pfnNotify, DWORD dwFinalError)
    {
        HRASCONN hConnection = reinterpret_cast<HRASCONN>(nHandle);
        // The notifier runs without the provider's lock: it may call back into the provider.
        bool bLive = true;
        for (DWORD dwState : s_adwSteps) {
            std::this_thread::sleep_for(s_stepDelay);
            bLive = Advance(nHandle, dwState, 0);
            if (!bLive)
                break;
            pfnNotify(hConnection, WM_RASDIALEVENT, dwState, 0, 0);
        }
        if (bLive && WaitWhileHeld(nHandle)) {
            DWORD dwState = dwFinalError ? RASCS_Authenticate : RASCS_Connected;
            // Asks again, since the connection may have been hung up after the hold let it pass.
            if (Advance(nHandle, dwState, dwFinalError))
                pfnNotify(hConnection, WM_RASDIALEVENT, dwState, dwFinalError, 0);
        }
        // The last step on every path, hung up or not; without it WaitIdle would run into its
        // timeout.
        std::lock_guard<std::mutex> lock(m_lock);
        m_nRunning--;
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, SEntry> m_entries;
    std::map<uintptr_t, SConnection> m_connections;
    std::vector<std::thread> m_threads;
    uintptr_t m_nNextHandle = 0x100;
    long m_nRunning = 0;
    long m_nParked = 0;
    bool m_bHold = false;
    DWORD m_dwForcedDial = 0;
    DWORD m_dwForcedStatus = 0;
    DWORD m_dwForcedHangUp = 0;
    long m_nStatusCallsBeforeForce = 0;
    SQzSimRasDialRecord m_record = {};
    bool m_bHasRecord = false;
    long m_nDials = 0;
    long m_nHangUps = 0;
};

// The one instance behind all the exported functions, so the tests of a process share its state
// and call QzSimRasReset between them.
CSimProvider s_provider;

}  // namespace

QZ_SIM_EXPORT DWORD RasDialA(RASDIALEXTENSIONS* pExtensions, const char* pszPhoneBook, RASDIALPARAMSA* pParams,
                             DWORD dwNotifierType, void* pNotifier, HRASCONN* phConnection)
{
    return s_provider.Dial(pExtensions, pszPhoneBook, pParams, dwNotifierType, pNotifier, phConnection);
}

QZ_SIM_EXPORT DWORD RasHangUpA(HRASCONN hConnection)
{
    return s_provider.HangUp(hConnection);
}

QZ_SIM_EXPORT DWORD RasGetConnectStatusA(HRASCONN hConnection, RASCONNSTATUSA* pStatus)
{
    return s_provider.GetConnectStatus(hConnection, pStatus);
}

QZ_SIM_EXPORT DWORD RasGetErrorStringA(UINT nError, char* pszText, DWORD cbText)
{
    auto it = std::find_if(std::begin(s_errorTexts), std::end(s_errorTexts),
                           [&](const SErrorText& e) { return e.dwCode == nError; });
    if (it == std::end(s_errorTexts) || !pszText)
        return QZ_RAS_ERROR_INVALID_PARAMETER;
    // The terminator needs room too: "There was no answer." has 20 characters, so cbText must be
    // at least 21.
    if (std::strlen(it->pszText) >= cbText)
        return QZ_RAS_ERROR_BUFFER_TOO_SMALL;
    std::strcpy(pszText, it->pszText);
    return 0;
}

QZ_SIM_EXPORT void QzSimRasReset() { s_provider.Reset(); }
QZ_SIM_EXPORT void QzSimRasAddEntry(const char* pszEntry, const char* pszPassword, DWORD dwFinalError)
{
    s_provider.AddEntry(pszEntry, pszPassword, dwFinalError);
}
QZ_SIM_EXPORT void QzSimRasForceDialResult(DWORD dwResult) { s_provider.ForceDial(dwResult); }
QZ_SIM_EXPORT void QzSimRasForceStatusResult(DWORD dwResult, long nAfterCalls)
{
    s_provider.ForceStatus(dwResult, nAfterCalls);
}
QZ_SIM_EXPORT void QzSimRasForceHangUpResult(DWORD dwResult) { s_provider.ForceHangUp(dwResult); }
QZ_SIM_EXPORT void QzSimRasHold(BOOL bHold) { s_provider.Hold(bHold); }
QZ_SIM_EXPORT BOOL QzSimRasWaitParked(DWORD nMilliseconds) { return s_provider.WaitParked(nMilliseconds); }
QZ_SIM_EXPORT BOOL QzSimRasWaitIdle(DWORD nMilliseconds) { return s_provider.WaitIdle(nMilliseconds); }
QZ_SIM_EXPORT BOOL QzSimRasGetLastDial(SQzSimRasDialRecord* pRecord) { return s_provider.GetLastDial(pRecord); }
QZ_SIM_EXPORT long QzSimRasGetDialCount() { return s_provider.GetDialCount(); }
QZ_SIM_EXPORT long QzSimRasGetHangUpCount() { return s_provider.GetHangUpCount(); }
