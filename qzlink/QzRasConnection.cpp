/*
 * Runs dial-up connections through provider functions that are bound at run time. Each object
 * enters a process-wide list when constructed; Dial starts the provider, which reports back
 * through OnDialEvent with a bare handle. FindByHandle turns that handle into the object,
 * HandleDialEvent records state and error, and Notify informs the window and the callbacks. One
 * lock covers the list and the connections' data, and since methods call each other while holding
 * it, it must allow the same thread to enter again.
 */
#include "qzlink/QzRasConnection.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzException.h"
#include "qzkernel/QzReturnCode.h"
#include "qzkernel/platform/QzDebug.h"
#include "qzkernel/platform/QzSecureMemory.h"
#include "qzlink/platform/QzCriticalSection.h"
#include "qzlink/platform/QzLogFile.h"
#include "qzlink/platform/QzRunTimeLibrary.h"

namespace {

const char* const s_pszDialEventName = "QZRasDialEvent";
constexpr UINT s_nFallbackDialEventMessage = 52429;
const char* const s_pszLibraryVariable = "QZ_RAS_LIBRARY";
const char* const s_pszDefaultLibrary = QZ_RAS_DEFAULT_LIBRARY;
const char* const s_pszLogFile = "LogFile.txt";

// The live connections, in order of construction: an array of Pointer slots holding the
// objects' addresses.
class CQzRasConnectionList {
public:
    long Add(CQzRasConnection* p) { return m_array.Add(static_cast<void*>(p)); }
    long GetCount() const { return m_array.GetCount(); }
    CQzRasConnection* GetAt(long nIndex)
    {
        void* p = nullptr;
        m_array.GetAt(nIndex, &p);
        return static_cast<CQzRasConnection*>(p);
    }
    long IndexOf(const CQzRasConnection* p)
    {
        // Compares addresses without dereferencing p, so the search also works for an object that
        // has already been destroyed.
        for (long i = 0; i < GetCount(); i++)
            if (GetAt(i) == p)
                return i;
        return -1;
    }
    long RemoveAt(long nIndex) { return m_array.RemoveAt(nIndex); }

private:
    CQzArray m_array;
};

// The process-wide dial-up state, created when the library is loaded and released when it is
// unloaded. The lock guards every member.
struct SQzRasProcessState {
    SQzRasProcessState()
    {
        // Registered once, while the static state is constructed; a zero result selects the
        // fallback number.
        UINT nMessage = QzRegisterWindowMessage(s_pszDialEventName);
        nDialEventMessage = nMessage ? nMessage : s_nFallbackDialEventMessage;
    }

    CQzCriticalSection lock;
    CQzRasConnectionList connections;
    UINT nDialEventMessage;
    HMODULE hLibrary = nullptr;
};

SQzRasProcessState s_state;

// A diagnostic line: to the debugger output, and appended to the log in the current directory
// when that can be opened.
void WriteDiagnostic(const std::string& line)
{
    QzOutputDebugString((line + "\n").c_str());
    QzAppendLogLine(s_pszLogFile, line.c_str());
}

void WriteDiagnostic(const char* pszText, long nNumber)
{
    // A dot separates text and number: "Remove connection " with 3 gives "Remove connection .3".
    WriteDiagnostic(std::string(pszText) + "." + std::to_string(nNumber));
}

template <typename Func>
Func BindEntryPoint(const char* pszName)
{
    // A function the library lacks leaves a null pointer, so each entry point is tested before it
    // is called.
    return reinterpret_cast<Func>(QzGetProcAddress(s_state.hLibrary, pszName));
}

SQzRasConnectionData* NewConnectionData(CQzRasConnection* pOwner, long nUserValue)
{
    // The parentheses zero all pointers, the handle and the numbers before the fields below are
    // set. For want of memory the result is null, which Dial reports as qzOutOfMemory.
    SQzRasConnectionData* pData = new (std::nothrow) SQzRasConnectionData();
    if (!pData)
        return nullptr;
    pData->pOwner = pOwner;
    pData->nUserValue = nUserValue;
    // Without the library the entry points stay null: watchers and the user value still work,
    // while Dial returns qzMissingFuncError.
    if (!QzLoadRasLibrary())
        return pData;
    pData->pfnRasDial = BindEntryPoint<QzRasDialFunc>(QZ_RAS_DIAL_NAME);
    pData->pfnRasHangUp = BindEntryPoint<QzRasHangUpFunc>(QZ_RAS_HANGUP_NAME);
    pData->pfnRasGetConnectStatus = BindEntryPoint<QzRasGetConnectStatusFunc>(QZ_RAS_GET_CONNECT_STATUS_NAME);
    pData->pfnRasGetErrorString = BindEntryPoint<QzRasGetErrorStringFunc>(QZ_RAS_GET_ERROR_STRING_NAME);
    return pData;
}

// Copies at most the field's capacity less the terminator; the rest of the field stays zero.
template <size_t N>
void CopyField(char (&szField)[N], const char* psz)
{
    // strncpy writes no terminator when the text fills all N - 1 characters, so the field must
    // have been zeroed before. With N = 5, "abcdef" is stored as "abcd".
    if (psz)
        std::strncpy(szField, psz, N - 1);
}

// A text that cannot be stored for want of memory leaves the previous one.
void StoreText(CQzString& s, const char* psz)
{
    QzCatchCode([&]() -> long {
        s = psz;
        return qzSuccess;
    });
}

// The outcome of a dial that did not start; other results than 623 are kept in nError.
long RefusedDialResult(DWORD dwResult, long& nError)
{
    // nError keeps the 0 that Dial set, so this case shows in the return code and not in
    // GetErrorCode.
    if (dwResult == QZ_RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY) {
        WriteDiagnostic("qzRasNoPhoneBookEntryError");
        return qzRasNoPhoneBookEntryError;
    }
    nError = static_cast<long>(dwResult);
    WriteDiagnostic("dw Error ", nError);
    WriteDiagnostic("qzRasDialError");
    return qzRasDialError;
}

long DeviceQueryResult(DWORD dwResult)
{
    if (dwResult == 0)
        return qzSuccess;
    // Both memory-related results share one code; other failures become qzRasGenericError.
    if (dwResult == QZ_RAS_ERROR_NOT_ENOUGH_MEMORY || dwResult == QZ_RAS_ERROR_BUFFER_TOO_SMALL)
        return qzOutOfMemory;
    return qzRasGenericError;
}

}  // namespace

CQzRasConnection::CQzRasConnection(long nUserValue)
{
    // The data is created under the same lock, so the dial-event callback never meets an entry
    // without it.
    CQzCriticalSectionLock lock(s_state.lock);
    // The entry goes in before its data exists, and NewConnectionData may load the library; both
    // happen within this one hold of the lock.
    s_state.connections.Add(this);
    m_pData.reset(NewConnectionData(this, nUserValue));
}

CQzRasConnection::~CQzRasConnection()
{
    CQzCriticalSectionLock lock(s_state.lock);
    // Must come before the data is released, because the handle and the hang-up function are
    // stored there.
    HangUp();
    long nIndex = s_state.connections.IndexOf(this);
    if (nIndex >= 0) {
        WriteDiagnostic("Remove connection ", nIndex);
        s_state.connections.RemoveAt(nIndex);
    }
    // Gone under the lock: the dial-event callback finds the entry whole or not at all.
    m_pData.reset();
}

long CQzRasConnection::Dial(CQzString strEntry, CQzString strUser, CQzString strPassword, CQzString strDomain)
{
    CQzCriticalSectionLock lock(s_state.lock);
    if (!m_pData)
        return qzOutOfMemory;
    if (!m_pData->pfnRasDial)
        return qzMissingFuncError;
    // A dial still in progress is refused with qzRasConnected too. If the provider no longer
    // answers for an old handle, GetStatus hangs it up and dialling goes on.
    if (GetStatus() != qzRasNotConnected)
        return qzRasConnected;

    // CopyField relies on this zeroing for its terminators, and the provider uses dwSize to tell
    // which layout of the structure it was given.
    RASDIALPARAMSA params;
    std::memset(&params, 0, sizeof(params));
    params.dwSize = sizeof(params);
    CopyField(params.szEntryName, strEntry);
    CopyField(params.szUserName, strUser);
    CopyField(params.szPassword, strPassword);
    CopyField(params.szDomain, strDomain);
    RASDIALEXTENSIONS extensions;
    std::memset(&extensions, 0, sizeof(extensions));
    extensions.dwSize = sizeof(extensions);

    // The provider expects a null handle on entry. Clearing the error values as well keeps a
    // previous attempt's failure from being read as this one's.
    m_pData->hConnection = nullptr;
    m_pData->nError = 0;
    m_pData->strErrorText.Empty();
    // The lock is held across the call: a notification that arrives before the handle is
    // stored waits for it instead of finding no connection.
    DWORD dwResult = m_pData->pfnRasDial(&extensions, nullptr, &params, QZ_RAS_NOTIFIER_TYPE_1,
                                         reinterpret_cast<void*>(&CQzRasConnection::OnDialEvent),
                                         &m_pData->hConnection);
    // Wipes this stack copy of the password right after the call, ahead of both the success and
    // the failure return.
    QzSecureZeroMemory(params.szPassword, sizeof(params.szPassword));
    if (dwResult == 0)
        return qzSuccess;
    // A provider may hand out a handle even for a dial that did not start.
    if (m_pData->hConnection)
        HangUp();
    return RefusedDialResult(dwResult, m_pData->nError);
}

long CQzRasConnection::HangUp()
{
    CQzCriticalSectionLock lock(s_state.lock);
    if (!m_pData || !m_pData->pfnRasHangUp)
        return qzMissingFuncError;
    if (!m_pData->hConnection)
        return qzRasNotConnected;
    DWORD dwResult = m_pData->pfnRasHangUp(m_pData->hConnection);
    // The handle is dropped even when the provider reports a failure, so the object can dial
    // again. nError and the error text are kept, which lets the application read why a dial failed
    // after HandleDialEvent has hung up.
    m_pData->hConnection = nullptr;
    m_pData->nState = 0;
    return dwResult == 0 ? qzSuccess : qzRasHangUpError;
}

DWORD CQzRasConnection::QueryStatus(RASCONNSTATUSA& status)
{
    // The provider checks dwSize, so it has to be set anew after the clearing.
    std::memset(&status, 0, sizeof(status));
    status.dwSize = sizeof(status);
    DWORD dwResult = m_pData->pfnRasGetConnectStatus(m_pData->hConnection, &status);
    // Ends both texts even if the provider filled their fields completely; the arrays have one
    // character beyond these maxima.
    status.szDeviceType[RAS_MaxDeviceType] = '\0';
    status.szDeviceName[RAS_MaxDeviceName] = '\0';
    return dwResult;
}

long CQzRasConnection::GetStatus()
{
    CQzCriticalSectionLock lock(s_state.lock);
    // An object that has not dialled, or was hung up, is answered without asking the provider.
    if (!m_pData || !m_pData->hConnection)
        return qzRasNotConnected;
    if (!m_pData->pfnRasGetConnectStatus)
        return qzMissingFuncError;
    RASCONNSTATUSA status;
    // Hanging up clears the handle, so later calls return at the first test and a new Dial is
    // accepted.
    if (QueryStatus(status) != 0) {
        HangUp();
        return qzRasNotConnected;
    }
    // Any state of the provider other than RASCS_Connected counts as still connecting.
    return status.rasconnstate == RASCS_Connected ? qzRasConnected : qzRasConnecting;
}

long CQzRasConnection::CheckNotConnected()
{
    // Without data GetStatus also answers qzRasNotConnected, so the lack of memory is told apart
    // only in the next step.
    if (GetStatus() != qzRasNotConnected)
        return qzRasConnected;
    return m_pData ? qzSuccess : qzOutOfMemory;
}

template <typename T>
long CQzRasConnection::SetWatcher(T SQzRasConnectionData::*pField, T value, BOOL bUsable)
{
    // Check and store share one hold of the lock, so no dial can start between them. A refusal
    // because of the connection takes precedence over an unusable value. A null callback counts as
    // unusable, so a callback once set can be replaced but not cleared.
    CQzCriticalSectionLock lock(s_state.lock);
    long nResult = CheckNotConnected();
    if (nResult != qzSuccess)
        return nResult;
    if (!bUsable)
        return qzInvalidParameter;
    (*m_pData).*pField = value;
    return qzSuccess;
}

long CQzRasConnection::SetNotifyWindow(HWND hWnd)
{
    return SetWatcher(&SQzRasConnectionData::hNotifyWindow, hWnd, QzIsWindow(hWnd));
}

long CQzRasConnection::SetStatusCallback(QzRasStatusCallback pfnStatus)
{
    return SetWatcher(&SQzRasConnectionData::pfnStatus, pfnStatus, pfnStatus != nullptr);
}

long CQzRasConnection::SetProgressCallback(QzRasProgressCallback pfnProgress)
{
    return SetWatcher(&SQzRasConnectionData::pfnProgress, pfnProgress, pfnProgress != nullptr);
}

long CQzRasConnection::GetState()
{
    CQzCriticalSectionLock lock(s_state.lock);
    // The provider's raw state number from the last dial event, or 0 after a hang-up; unlike
    // GetStatus it does not ask the provider.
    return m_pData ? m_pData->nState : 0;
}

long CQzRasConnection::GetErrorCode()
{
    CQzCriticalSectionLock lock(s_state.lock);
    return m_pData ? m_pData->nError : 0;
}

CQzString& CQzRasConnection::GetErrorText(CQzString& s)
{
    CQzCriticalSectionLock lock(s_state.lock);
    // Without data s keeps the caller's text.
    if (m_pData)
        s = m_pData->strErrorText;
    return s;
}

template <typename Select>
long CQzRasConnection::GetDeviceText(CQzString& s, Select select)
{
    CQzCriticalSectionLock lock(s_state.lock);
    // Emptied first, so that a failure does not leave the text of an earlier query in s.
    s.Empty();
    // Also guarantees what QueryStatus needs: data, a handle and a bound status function. The lock
    // keeps another thread from hanging up before the second query.
    if (GetStatus() != qzRasConnected)
        return qzRasNotConnected;
    RASCONNSTATUSA status;
    long nResult = DeviceQueryResult(QueryStatus(status));
    // select returns a pointer into the local status, so the text must be copied before this
    // function returns.
    if (nResult == qzSuccess)
        StoreText(s, select(status));
    return nResult;
}

long CQzRasConnection::GetDeviceName(CQzString& s)
{
    return GetDeviceText(s, [](const RASCONNSTATUSA& status) { return status.szDeviceName; });
}

long CQzRasConnection::GetDeviceType(CQzString& s)
{
    return GetDeviceText(s, [](const RASCONNSTATUSA& status) { return status.szDeviceType; });
}

long CQzRasConnection::SetUserValue(long n)
{
    CQzCriticalSectionLock lock(s_state.lock);
    if (!m_pData)
        return 0;
    // Starting from 0, SetUserValue(7) returns 7, and a later SetUserValue(9) still returns 7.
    if (m_pData->nUserValue == 0)
        m_pData->nUserValue = n;
    return m_pData->nUserValue;
}

long CQzRasConnection::GetUserValue()
{
    CQzCriticalSectionLock lock(s_state.lock);
    return m_pData ? m_pData->nUserValue : 0;
}

BOOL CQzRasConnection::IsLive(const CQzRasConnection* p)
{
    // The caller must hold the lock, or the answer could be outdated at once. p is compared and
    // not dereferenced, so it may point to a destroyed connection.
    return s_state.connections.IndexOf(p) >= 0 ? TRUE : FALSE;
}

CQzRasConnection* CQzRasConnection::FindByHandle(HRASCONN hConnection)
{
    // A null handle would match every connection that is not dialling.
    if (!hConnection)
        return nullptr;
    for (long i = 0; i < s_state.connections.GetCount(); i++) {
        CQzRasConnection* p = s_state.connections.GetAt(i);
        // Entries without data are passed over; they exist when the allocation in the constructor
        // failed.
        if (p->m_pData && p->m_pData->hConnection == hConnection)
            return p;
    }
    return nullptr;
}

void CQzRasConnection::OnDialEvent(HRASCONN hConnection, UINT, DWORD nState, DWORD dwError, DWORD)
{
    // Runs on the provider's thread and waits here until Dial has stored the handle. An event that
    // arrives after a hang-up finds no connection, because HangUp cleared the handle, and is
    // dropped.
    CQzCriticalSectionLock lock(s_state.lock);
    CQzRasConnection* p = FindByHandle(hConnection);
    if (p)
        p->HandleDialEvent(nState, dwError);
}

void CQzRasConnection::StoreErrorText(DWORD dwError)
{
    // Starts zeroed, so a missing error-text function yields an empty text.
    char szText[QZ_RAS_ERROR_TEXT_SIZE] = {};
    if (m_pData->pfnRasGetErrorString)
        m_pData->pfnRasGetErrorString(static_cast<UINT>(dwError), szText, sizeof(szText));
    szText[sizeof(szText) - 1] = '\0';
    StoreText(m_pData->strErrorText, szText);
}

void CQzRasConnection::HandleDialEvent(DWORD nState, DWORD dwError)
{
    // State, error text and error code are stored before Notify runs, so a handler that calls the
    // getters sees the values of this event.
    m_pData->nState = static_cast<long>(nState);
    if (dwError != 0) {
        StoreErrorText(dwError);
        // Hanging up waits until the handlers have run, so they still find the failed connection's
        // handle in place.
        m_pData->nError = static_cast<long>(dwError);
        Notify(qzRasNotifyFailed);
        // A handler may have destroyed the connection meanwhile.
        if (IsLive(this))
            HangUp();
        return;
    }
    if (nState == RASCS_Connected) {
        StoreText(m_pData->strErrorText, "OK");
        m_pData->nError = 0;
        Notify(qzRasNotifyConnected);
        return;
    }
    Notify(qzRasNotifyProgress);
}

void CQzRasConnection::Notify(long nCode)
{
    // Everything is read before the first handler runs: a handler may destroy the connection.
    HWND hWnd = m_pData->hNotifyWindow;
    // These copies, pOwner included, remain usable after m_pData is gone.
    QzRasStatusCallback pfnStatus = m_pData->pfnStatus;
    QzRasProgressCallback pfnProgress = m_pData->pfnProgress;
    CQzRasConnection* pOwner = m_pData->pOwner;
    // The window was checked when it was set but may have been closed since, so it is checked
    // again.
    if (hWnd && QzIsWindow(hWnd))
        QzSendMessage(hWnd, s_state.nDialEventMessage, reinterpret_cast<WPARAM>(pOwner), static_cast<LPARAM>(nCode));
    // The window's handler may have destroyed the connection; a callback would then receive a
    // dangling pointer.
    if (!IsLive(this))
        return;
    // Progress goes to its own callback; the status callback receives only the connected and
    // failed codes.
    if (nCode == qzRasNotifyProgress) {
        if (pfnProgress)
            pfnProgress(pOwner);
        return;
    }
    if (pfnStatus)
        pfnStatus(pOwner, nCode);
}

BOOL QzLoadRasLibrary()
{
    CQzCriticalSectionLock lock(s_state.lock);
    // A failed load leaves the handle null, so the next connection constructed tries again.
    if (s_state.hLibrary)
        return TRUE;
    const char* pszPath = std::getenv(s_pszLibraryVariable);
    // A variable that is set but empty counts as not set.
    if (!pszPath || !*pszPath)
        pszPath = s_pszDefaultLibrary;
    s_state.hLibrary = QzLoadLibrary(pszPath);
    return s_state.hLibrary ? TRUE : FALSE;
}

UINT QzGetRasDialEventMessage()
{
    // Read without the lock: the number is set when the state is constructed and not changed
    // afterwards.
    return s_state.nDialEventMessage;
}

long QzRasEnumEntries(CQzCollection& entries)
{
    entries.RemoveAll();
    return qzSuccess;
}

long QzRasEnumConnections(CQzCollection& connections)
{
    connections.RemoveAll();
    return qzSuccess;
}
