// The entry points of a remote-access (dial-up) provider library and the records they take.
// The records keep the sizes of the 32-bit design field by field, so that a provider can check
// dwSize as it always did; a provider exports the four functions under their C names.
#pragma once

#include "qzkernel/QzTypes.h"

struct QzRasConnTag;
typedef QzRasConnTag* HRASCONN;

// Field lengths without the terminator.
constexpr DWORD RAS_MaxEntryName = 256;
constexpr DWORD RAS_MaxPhoneNumber = 128;
constexpr DWORD RAS_MaxCallbackNumber = 128;
constexpr DWORD RAS_MaxDeviceType = 16;
constexpr DWORD RAS_MaxDeviceName = 128;
constexpr DWORD UNLEN = 256;
constexpr DWORD PWLEN = 256;
constexpr DWORD DNLEN = 15;

// Connection states of interest; every other state is an intermediate step of a dial.
constexpr DWORD RASCS_OpenPort = 0;
constexpr DWORD RASCS_PortOpened = 1;
constexpr DWORD RASCS_ConnectDevice = 2;
constexpr DWORD RASCS_Authenticate = 6;
constexpr DWORD RASCS_Connected = 0x2000;
constexpr DWORD RASCS_Disconnected = 0x2001;

// The message number a provider passes to a notifier of type 1.
constexpr UINT WM_RASDIALEVENT = 0xCCCD;

// Result codes of the provider functions (0 is success).
constexpr DWORD QZ_RAS_ERROR_INVALID_HANDLE = 6;
constexpr DWORD QZ_RAS_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD QZ_RAS_ERROR_INVALID_PARAMETER = 87;
constexpr DWORD QZ_RAS_ERROR_BUFFER_TOO_SMALL = 603;
constexpr DWORD QZ_RAS_ERROR_INVALID_SIZE = 632;
constexpr DWORD QZ_RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;

// Options of a dial. hwndParent is a 32-bit field as in the original record; the kit passes
// no options and no parent window.
struct RASDIALEXTENSIONS {
    DWORD dwSize;
    DWORD dwfOptions;
    DWORD hwndParent;
    DWORD reserved;
};

struct RASDIALPARAMSA {
    DWORD dwSize;
    char szEntryName[RAS_MaxEntryName + 1];
    char szPhoneNumber[RAS_MaxPhoneNumber + 1];
    char szCallbackNumber[RAS_MaxCallbackNumber + 1];
    char szUserName[UNLEN + 1];
    char szPassword[PWLEN + 1];
    char szDomain[DNLEN + 1];
};

struct RASCONNSTATUSA {
    DWORD dwSize;
    DWORD rasconnstate;
    DWORD dwError;
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
};

static_assert(sizeof(RASDIALEXTENSIONS) == 16, "dial extensions record of 16 bytes");
static_assert(sizeof(RASDIALPARAMSA) == 1052, "dial parameters record of 1052 bytes");
static_assert(sizeof(RASCONNSTATUSA) == 160, "connection status record of 160 bytes");

// The notifier type the kit uses, and its function: called on a thread of the provider with
// the connection handle, WM_RASDIALEVENT, the new state, the error (0 = none) and an extended
// error.
constexpr DWORD QZ_RAS_NOTIFIER_TYPE_1 = 1;
typedef void (*RASDIALFUNC1)(HRASCONN hConnection, UINT nMessage, DWORD nState, DWORD dwError,
                             DWORD dwExtendedError);

// Starts a dial and returns 0 once it runs in the background, *phConnection filled before the
// first notification; any other value is an error and nothing was started.
typedef DWORD (*QzRasDialFunc)(RASDIALEXTENSIONS* pExtensions, const char* pszPhoneBook,
                               RASDIALPARAMSA* pParams, DWORD dwNotifierType, void* pNotifier,
                               HRASCONN* phConnection);
typedef DWORD (*QzRasHangUpFunc)(HRASCONN hConnection);
typedef DWORD (*QzRasGetConnectStatusFunc)(HRASCONN hConnection, RASCONNSTATUSA* pStatus);
typedef DWORD (*QzRasGetErrorStringFunc)(UINT nError, char* pszText, DWORD cbText);

constexpr const char* QZ_RAS_DIAL_NAME = "RasDialA";
constexpr const char* QZ_RAS_HANGUP_NAME = "RasHangUpA";
constexpr const char* QZ_RAS_GET_CONNECT_STATUS_NAME = "RasGetConnectStatusA";
constexpr const char* QZ_RAS_GET_ERROR_STRING_NAME = "RasGetErrorStringA";

// The provider loaded when QZ_RAS_LIBRARY names none: the system's remote-access library on
// Windows; elsewhere a library of that role under the kit's own name.
#ifdef _WIN32
#define QZ_RAS_DEFAULT_LIBRARY "rasapi32.dll"
#else
#define QZ_RAS_DEFAULT_LIBRARY "libqzras.so"
#endif

// The size of the text buffer handed to the error-string function.
constexpr DWORD QZ_RAS_ERROR_TEXT_SIZE = 2048;
