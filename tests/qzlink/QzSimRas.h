// The dial-up tests' handle on the simulated remote-access provider: points the kit at the
// simulated library and binds its controls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/platform/QzTestPlatform.h"
#include "qzlink/platform/QzRunTimeLibrary.h"
#include "rasprovider/QzSimRasControl.h"

// Loads the simulated provider library and binds its exported control functions to public function
// pointers, which a test calls like methods to set up dial results and read back counts. Select
// points the kit at the same library path that the constructor loads, so the controls and the kit
// refer to one library. A failed load or lookup is reported through EXPECT, which marks the test
// failed but lets construction go on, leaving a null pointer that must not be called. The pointers
// are valid only while this object lives, as the destructor gives the module back.
class CQzSimRas {
public:
    // Points $QZ_RAS_LIBRARY at the simulated provider; call before the kit first needs it.
    static void Select() { QzTestSetEnv("QZ_RAS_LIBRARY", QZ_SIM_RAS_LIBRARY); }

    CQzSimRas()
    {
        m_hModule = QzLoadLibrary(QZ_SIM_RAS_LIBRARY);
        EXPECT_NE(m_hModule, nullptr) << QZ_SIM_RAS_LIBRARY;
        Reset = Bind<QzSimRasResetFunc>("QzSimRasReset");
        AddEntry = Bind<QzSimRasAddEntryFunc>("QzSimRasAddEntry");
        ForceDialResult = Bind<QzSimRasForceFunc>("QzSimRasForceDialResult");
        ForceStatusResult = Bind<QzSimRasForceStatusFunc>("QzSimRasForceStatusResult");
        ForceHangUpResult = Bind<QzSimRasForceFunc>("QzSimRasForceHangUpResult");
        Hold = Bind<QzSimRasHoldFunc>("QzSimRasHold");
        WaitParked = Bind<QzSimRasWaitFunc>("QzSimRasWaitParked");
        WaitIdle = Bind<QzSimRasWaitFunc>("QzSimRasWaitIdle");
        GetLastDial = Bind<QzSimRasGetLastDialFunc>("QzSimRasGetLastDial");
        GetDialCount = Bind<QzSimRasCountFunc>("QzSimRasGetDialCount");
        GetHangUpCount = Bind<QzSimRasCountFunc>("QzSimRasGetHangUpCount");
    }
    ~CQzSimRas() { QzFreeLibrary(m_hModule); }
    // A copy would free the same module handle a second time.
    CQzSimRas(const CQzSimRas&) = delete;
    CQzSimRas& operator=(const CQzSimRas&) = delete;

    QzSimRasResetFunc Reset;
    QzSimRasAddEntryFunc AddEntry;
    QzSimRasForceFunc ForceDialResult;
    QzSimRasForceStatusFunc ForceStatusResult;
    QzSimRasForceFunc ForceHangUpResult;
    QzSimRasHoldFunc Hold;
    QzSimRasWaitFunc WaitParked;
    QzSimRasWaitFunc WaitIdle;
    QzSimRasGetLastDialFunc GetLastDial;
    QzSimRasCountFunc GetDialCount;
    QzSimRasCountFunc GetHangUpCount;

private:
    template <typename Func>
    Func Bind(const char* pszName)
    {
        void* p = QzGetProcAddress(m_hModule, pszName);
        EXPECT_NE(p, nullptr) << pszName;
        return reinterpret_cast<Func>(p);
    }

    HMODULE m_hModule;
};
