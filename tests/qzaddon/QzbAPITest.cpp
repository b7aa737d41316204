/*
 * Checks the CQzbAPI base class: how it takes its service type from a frame, what its hooks and
 * handlers answer by default, and how calls travel along the m_pNext chain. CQzPlainExtension adds
 * only the two operations, so other calls on it show base behaviour. CQzRecordingExtension ends a
 * chain and keeps the handler number and arguments in public fields, where a test reads them after
 * calling the first extension.
 */
#include <gtest/gtest.h>

#include "qzaddon/QzAddon.h"

namespace {

// An extension that implements only what every extension must.
class CQzPlainExtension : public CQzbAPI {
public:
    using CQzbAPI::CQzbAPI;
    long Operation1() override { return 11; }
    long Operation2() override { return 12; }
};

// The next extension of a chain: it answers every handler with its own code and remembers
// what it was given.
class CQzRecordingExtension : public CQzPlainExtension {
public:
    using CQzPlainExtension::CQzPlainExtension;
    long Handle1(long n) override { return Record(1, n); }
    long Handle2(CQzFrame& f1, CQzFrame&, CQzFrame&, CQzFrame& f4, long n) override
    {
        // Addresses are kept rather than copies, so a test can prove that the caller's own frames
        // arrived. The two middle frames are not recorded.
        m_pFirst = &f1;
        m_pLast = &f4;
        return Record(2, n);
    }
    long Handle3(CQzFrame& f) override
    {
        m_pFirst = &f;
        // There is no number to record, so 0 replaces the m_nArg of an earlier call.
        return Record(3, 0);
    }
    long Handle4(CQzFrame& f1, CQzFrame& f2) override
    {
        m_pFirst = &f1;
        m_pLast = &f2;
        return Record(4, 0);
    }
    long Handle5(DWORD n1, DWORD n2, DWORD n3) override
    {
        m_args[0] = n1;
        m_args[1] = n2;
        m_args[2] = n3;
        return Record(5, 0);
    }

    // These fields keep old values where a handler has nothing to store: Handle1 and Handle5 leave
    // both frame pointers alone, and Handle3 leaves m_pLast.
    int m_nHandler = 0;
    long m_nArg = 0;
    CQzFrame* m_pFirst = nullptr;
    CQzFrame* m_pLast = nullptr;
    DWORD m_args[3] = {};

private:
    long Record(int nHandler, long nArg)
    {
        m_nHandler = nHandler;
        m_nArg = nArg;
        // The answer names the handler that ran, for example 102 for Handle2, so a return value
        // alone shows where a call ended.
        return 100 + nHandler;
    }
};

CQzFrame InitFrame(long nServiceType)
{
    CQzFrame f;
    f.SetLong("stype", nServiceType);
    return f;
}

class QzbAPITest : public testing::Test {
protected:
    // The framework builds a new fixture object for each test, so no slots carry over between
    // tests.
    CQzFrame m_a, m_b, m_c, m_d;
};

}  // namespace

TEST(QzbAPI, ReadsTheServiceTypeFromTheInitialisationFrame)
{
    CQzPlainExtension ext(InitFrame(7));
    EXPECT_EQ(qzSuccess, ext.GetError());
    EXPECT_EQ(7, ext.m_nServiceType);
    EXPECT_EQ(nullptr, ext.m_pNext);
    // The extension's own frame starts empty; "stype" is not carried over into it.
    EXPECT_EQ(0, ext.m_frame.GetCount());
    EXPECT_STREQ("", ext.m_strValue);
}

TEST(QzbAPI, MissingOrMistypedServiceTypeIsAnInvalidParameter)
{
    CQzFrame noType;
    noType.SetLong("other", 7);
    CQzFrame textType;
    // The text "7" has to be refused, not converted to a number.
    textType.SetString("stype", "7");
    CQzFrame deepType;
    deepType.SetLong("x.stype", 7);  // only the top level counts
    for (CQzFrame* pInit : {&noType, &textType, &deepType}) {
        CQzPlainExtension ext(*pInit);
        EXPECT_EQ(qzInvalidParameter, ext.GetError());
        EXPECT_EQ(0, ext.m_nServiceType);
    }
    EXPECT_EQ(1, textType.GetCount());  // the frame is only read
}

TEST_F(QzbAPITest, BaseAnswersOfAnExtensionThatOverridesNothing)
{
    CQzPlainExtension ext(InitFrame(1));
    // This slot lets the checks at the end notice a handler that changed or emptied the frame.
    m_a.SetLong("kept", 3);
    EXPECT_EQ(qzSuccess, ext.Hook1());
    EXPECT_EQ(qzSuccess, ext.Hook2(m_a));
    ext.Hook3();
    ext.Hook4(m_a);
    EXPECT_EQ(qzSuccess, ext.Hook5());
    EXPECT_EQ(11, ext.Operation1());
    EXPECT_EQ(12, ext.Operation2());

    // No next extension is set, so the Handle and PassHandle calls alike end in the generic error.
    EXPECT_EQ(qzGenericError, ext.Handle1(5));
    EXPECT_EQ(qzGenericError, ext.Handle2(m_a, m_b, m_c, m_d, 5));
    EXPECT_EQ(qzGenericError, ext.Handle3(m_a));
    EXPECT_EQ(qzGenericError, ext.Handle4(m_a, m_b));
    EXPECT_EQ(qzGenericError, ext.Handle5(1, 2, 3));
    EXPECT_EQ(qzGenericError, ext.PassHandle1(5));
    EXPECT_EQ(qzGenericError, ext.PassHandle2(m_a, m_b, m_c, m_d, 5));
    EXPECT_EQ(qzGenericError, ext.PassHandle3(m_a));
    EXPECT_EQ(qzGenericError, ext.PassHandle4(m_a, m_b));
    EXPECT_EQ(qzGenericError, ext.PassHandle5(1, 2, 3));

    // The base handlers neither read nor change their frames.
    long n = 0;
    EXPECT_EQ(qzSuccess, m_a.GetLong("kept", &n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(1, m_a.GetCount());
    EXPECT_EQ(0, m_b.GetCount());
}

TEST_F(QzbAPITest, Handle5AndThePassOnOperationsReachTheNextExtension)
{
    CQzPlainExtension first(InitFrame(1));
    CQzRecordingExtension next(InitFrame(2));
    first.m_pNext = &next;

    // The plain extension has no Handle5 of its own, so 105 can only have come from next. The
    // largest DWORD checks that no bits are lost on the way.
    EXPECT_EQ(105, first.Handle5(0xFFFFFFFFu, 0, 42));
    EXPECT_EQ(5, next.m_nHandler);
    EXPECT_EQ(0xFFFFFFFFu, next.m_args[0]);
    EXPECT_EQ(0u, next.m_args[1]);
    EXPECT_EQ(42u, next.m_args[2]);
    // Only Handle5 passes on by itself.
    EXPECT_EQ(qzGenericError, first.Handle1(9));

    EXPECT_EQ(101, first.PassHandle1(-9));
    EXPECT_EQ(-9, next.m_nArg);
    EXPECT_EQ(102, first.PassHandle2(m_a, m_b, m_c, m_d, 8));
    // Equal addresses show that the frames were passed on by reference.
    EXPECT_EQ(&m_a, next.m_pFirst);
    EXPECT_EQ(&m_d, next.m_pLast);
    EXPECT_EQ(8, next.m_nArg);
    EXPECT_EQ(103, first.PassHandle3(m_c));
    EXPECT_EQ(&m_c, next.m_pFirst);
    // The frames are given in a new order, because m_pFirst still holds &m_c and m_pLast &m_d from
    // the calls above; stale pointers would fail the checks.
    EXPECT_EQ(104, first.PassHandle4(m_b, m_a));
    EXPECT_EQ(&m_b, next.m_pFirst);
    EXPECT_EQ(&m_a, next.m_pLast);
    EXPECT_EQ(105, first.PassHandle5(7, 8, 9));
    EXPECT_EQ(9u, next.m_args[2]);
}

TEST(QzbAPI, ChainsPassHandle5AlongSeveralExtensions)
{
    CQzPlainExtension a(InitFrame(1)), b(InitFrame(2));
    CQzRecordingExtension c(InitFrame(3));
    a.m_pNext = &b;
    b.m_pNext = &c;
    // The call goes from a to b to c, since b also uses the base Handle5, and the answer of c
    // returns unchanged.
    EXPECT_EQ(105, a.Handle5(1, 2, 3));
    // With the link cut, b is the last extension, and its generic error is what a returns.
    b.m_pNext = nullptr;
    EXPECT_EQ(qzGenericError, a.Handle5(1, 2, 3));
}

TEST(QzbAPI, DestroyingAnExtensionLeavesTheNextOneAlone)
{
    CQzRecordingExtension next(InitFrame(2));
    {
        auto* pFirst = new CQzPlainExtension(InitFrame(1));
        pFirst->m_pNext = &next;
        pFirst->m_frame.SetLong("n", 1);
        pFirst->m_strValue = "owned";
        CQzbAPI* pBase = pFirst;
        delete pBase;  // through the base: the virtual destructor releases the members
    }
    // The next extension still answers after the first is gone, so the chain pointer does not own
    // what it points to.
    EXPECT_EQ(qzSuccess, next.GetError());
    EXPECT_EQ(2, next.m_nServiceType);
}
