// Controls of the simulated remote-access provider, exported next to its four entry points so
// that tests can script it and read back what it was given.
#pragma once

#include "qzkernel/QzTypes.h"

// What the provider received with the last dial that got past the size checks.
struct SQzSimRasDialRecord {
    char szEntryName[260];
    char szPhoneNumber[132];
    char szCallbackNumber[132];
    char szUserName[260];
    char szDomain[20];
    DWORD dwParamsSize;
    DWORD dwExtensionsSize;
    DWORD dwExtensionOptions;
    DWORD dwNotifierType;
    BOOL bDefaultPhoneBook;
};

extern "C" {
// Forgets entries, forced results and records; dials still running are hung up and waited for.
typedef void (*QzSimRasResetFunc)();
// An entry that dials through four intermediate states and then connects, or reports
// dwFinalError. A dial with another password than pszPassword fails with 691.
typedef void (*QzSimRasAddEntryFunc)(const char* pszEntry, const char* pszPassword, DWORD dwFinalError);
// Forces the result of the next calls (0 restores the normal behaviour).
typedef void (*QzSimRasForceFunc)(DWORD dwResult);
// Forces the result of the status queries that follow the next nAfterCalls ones.
typedef void (*QzSimRasForceStatusFunc)(DWORD dwResult, long nAfterCalls);
// While held, a dial stops after its intermediate states until released (at most 10 s).
typedef void (*QzSimRasHoldFunc)(BOOL bHold);
// TRUE once a dial is parked at the hold, or once every dial thread ended, within nMilliseconds.
typedef BOOL (*QzSimRasWaitFunc)(DWORD nMilliseconds);
typedef BOOL (*QzSimRasGetLastDialFunc)(SQzSimRasDialRecord* pRecord);
typedef long (*QzSimRasCountFunc)();
}
