/*
 * Checks GUID comparison and the registry that maps a class id to a factory function for
 * CoCreateInstance. The fixture registers one factory before each test and revokes it afterwards.
 * That factory hands out a single global object whose reference count must be back at 0 by then,
 * so a test has to release what it obtained.
 */
#include <gtest/gtest.h>

#include "QzForeignObject.h"
#include "qzkernel/platform/QzClassRegistry.h"

namespace {

constexpr CLSID kTestClass = {0x5d1c2a10, 0x7b3e, 0x4f21,
                              {0x9a, 0x55, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}};
constexpr IID kOtherInterface = {0x5d1c2a11, 0x7b3e, 0x4f21,
                                 {0x9a, 0x55, 0x10, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}};

CQzForeignObject g_object;
int g_nCreated = 0;

// QueryInterface takes the reference and picks the error code; the counter shows which requests
// got this far.
HRESULT CreateTestObject(REFIID riid, void** ppv)
{
    ++g_nCreated;
    return g_object.QueryInterface(riid, ppv);
}

class QzClassRegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_nCreated = 0;
        ASSERT_EQ(S_OK, QzRegisterClass(kTestClass, CreateTestObject));
    }
    void TearDown() override
    {
        // The result is not checked, because the refusal test has already revoked the class
        // itself.
        QzRevokeClass(kTestClass);
        EXPECT_EQ(0u, g_object.Refs());
    }
};

}  // namespace

TEST(QzGuid, ComparesEveryField)
{
    GUID a = kTestClass;
    EXPECT_TRUE(IsEqualGUID(a, kTestClass));
    // Flips one bit in the very last byte, which a comparison that stops early would miss.
    a.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(a, kTestClass));
    EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_IDispatch));
    EXPECT_EQ(16u, sizeof(GUID));
}

TEST_F(QzClassRegistryTest, CreatesAnInProcessObjectWithTheInterfaceAskedFor)
{
    void* pv = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     &pv));
    ASSERT_EQ(static_cast<IDispatch*>(&g_object), pv);
    EXPECT_EQ(1u, g_object.Refs());

    void* pUnk = nullptr;
    EXPECT_EQ(S_OK, static_cast<IDispatch*>(pv)->QueryInterface(IID_IUnknown, &pUnk));
    EXPECT_EQ(2u, g_object.Refs());
    static_cast<IUnknown*>(pUnk)->Release();
    static_cast<IDispatch*>(pv)->Release();
}

TEST_F(QzClassRegistryTest, Refusals)
{
    // A pointer that is not null shows that a failed call stores null instead of leaving the
    // output alone.
    void* pv = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, kOtherInterface, &pv));
    EXPECT_EQ(nullptr, pv);

    pv = reinterpret_cast<void*>(1);
    // The class is registered for in-process use, so asking for a local server does not find it.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(kTestClass, &g_object, CLSCTX_INPROC_SERVER, IID_IDispatch, &pv));
    EXPECT_EQ(E_POINTER,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, nullptr));
    EXPECT_EQ(1, g_nCreated);  // only the first call reached the factory

    EXPECT_EQ(S_OK, QzRevokeClass(kTestClass));
    EXPECT_EQ(S_FALSE, QzRevokeClass(kTestClass));
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &pv));
    EXPECT_EQ(E_INVALIDARG, QzRegisterClass(kTestClass, nullptr));
}
