// Dial-up network connections through the remote-access provider. Dialling runs in the
// background: the provider reports each step to the library on a thread of its own, and the
// library passes it on to the application's notify window and callbacks.
#pragma once

#include <memory>

#include "qzkernel/QzString.h"
#include "qzkernel/QzTypes.h"
#include "qzlink/platform/QzMessageWindow.h"
#include "qzlink/platform/QzRasApi.h"

class CQzCollection;
class CQzRasConnection;

// Notification codes: the second parameter of the dial-event message, and the code given to
// the status callback (progress has a callback of its own).
enum QzRasNotification : long {
    qzRasNotifyProgress = -1,
    qzRasNotifyConnected = 0,
    qzRasNotifyFailed = 1,
};

// Called with the connection and qzRasNotifyConnected or qzRasNotifyFailed.
typedef void (*QzRasStatusCallback)(CQzRasConnection* pOwner, long nCode);
// Called with the connection at every intermediate state of a dial.
typedef void (*QzRasProgressCallback)(CQzRasConnection* pOwner);

struct SQzRasConnectionData {
    CQzRasConnection* pOwner;
    HWND hNotifyWindow;
    QzRasStatusCallback pfnStatus;
    QzRasProgressCallback pfnProgress;
    HRASCONN hConnection;
    long nState;
    QzRasDialFunc pfnRasDial;
    QzRasHangUpFunc pfnRasHangUp;
    QzRasGetConnectStatusFunc pfnRasGetConnectStatus;
    QzRasGetErrorStringFunc pfnRasGetErrorString;
    long nError;
    CQzString strErrorText;
    long nUserValue;
};

// Notifications run on the provider's thread while the library's dial-up lock is held; the
// operations of a connection take the same lock, so a handler may call them (and may destroy
// the connection), but must not wait for another thread that uses a connection.
class CQzRasConnection {
public:
    explicit CQzRasConnection(long nUserValue = 0);
    virtual ~CQzRasConnection();
    CQzRasConnection(const CQzRasConnection&) = delete;
    CQzRasConnection& operator=(const CQzRasConnection&) = delete;

    long Dial(CQzString strEntry, CQzString strUser, CQzString strPassword, CQzString strDomain);
    long HangUp();
    // qzRasNotConnected, qzRasConnecting or qzRasConnected; a failed status query hangs up.
    long GetStatus();

    // Allowed only while not connected (otherwise qzRasConnected, also while dialling).
    long SetNotifyWindow(HWND hWnd);
    long SetStatusCallback(QzRasStatusCallback pfnStatus);
    long SetProgressCallback(QzRasProgressCallback pfnProgress);

    long GetState();
    long GetErrorCode();
    CQzString& GetErrorText(CQzString& s);
    // The device name and device type ("modem"...) of an established connection.
    long GetDeviceName(CQzString& s);
    long GetDeviceType(CQzString& s);

    // Stores n only while the stored value is 0; returns the stored value.
    long SetUserValue(long n);
    long GetUserValue();

private:
    static void OnDialEvent(HRASCONN hConnection, UINT nMessage, DWORD nState, DWORD dwError,
                            DWORD dwExtendedError);
    static CQzRasConnection* FindByHandle(HRASCONN hConnection);
    // FALSE once the connection was destroyed, possibly by one of its own handlers.
    static BOOL IsLive(const CQzRasConnection* p);
    void HandleDialEvent(DWORD nState, DWORD dwError);
    void Notify(long nCode);
    void StoreErrorText(DWORD dwError);
    long CheckNotConnected();
    // Stores a notify window or callback: only while not connected, and only a usable one.
    template <typename T>
    long SetWatcher(T SQzRasConnectionData::*pField, T value, BOOL bUsable);
    // The provider's status query for the handle; the entry point must be bound.
    DWORD QueryStatus(RASCONNSTATUSA& status);
    // Empties s, then copies into it the text that select picks from the status of an
    // established connection.
    template <typename Select>
    long GetDeviceText(CQzString& s, Select select);

    std::unique_ptr<SQzRasConnectionData> m_pData;
};

// Loads the remote-access provider ($QZ_RAS_LIBRARY, else QZ_RAS_DEFAULT_LIBRARY) unless it is loaded;
// it stays loaded for the life of the process. TRUE when it is loaded.
BOOL QzLoadRasLibrary();
// The number of the dial-event message ("QZRasDialEvent"; 52429 when it could not be
// registered). wParam is the connection's address, lParam the notification code.
UINT QzGetRasDialEventMessage();
// Listings of the phone-book entries and of the active connections. The provider interface
// offers no listing, so both leave the collection empty and return qzSuccess.
long QzRasEnumEntries(CQzCollection& entries);
long QzRasEnumConnections(CQzCollection& connections);
