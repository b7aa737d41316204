// The main of every GoogleTest program of the kit. Each skipped test prints a line starting with
// QZ_SKIP_NOTE and its reason, which ctest takes as "skipped" (SKIP_REGULAR_EXPRESSION). Under
// CI (CI=true) a skip that does not say why it cannot run fails the program instead: a test
// that quietly stops running there would otherwise go unnoticed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{

constexpr const char* QZ_SKIP_NOTE = "[ SKIP-NOTE ]";

bool RunsInCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

// The text given to GTEST_SKIP(), or "" when it was given none.
std::string SkipReason(const testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped())
            return part.message();
    }
    return "";
}

class SkipReport : public testing::EmptyTestEventListener
{
public:
    explicit SkipReport(bool strict) : m_strict(strict) {}

    void OnTestEnd(const testing::TestInfo& info) override
    {
        if (!info.result()->Skipped())
            return;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        const std::string reason = SkipReason(*info.result());
        if (reason.empty() && m_strict) {
            std::cout << "[  FAILED  ] " << name
                      << " was skipped without saying why, which CI does not accept" << std::endl;
            m_unexplained = true;
            return;
        }
        std::cout << QZ_SKIP_NOTE << ' ' << name << ": "
                  << (reason.empty() ? "no reason given" : reason) << std::endl;
    }

    bool unexplained() const { return m_unexplained; }

private:
    bool m_strict;
    bool m_unexplained = false;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    auto* report = new SkipReport(RunsInCi());  // the listener list owns it
    testing::UnitTest::GetInstance()->listeners().Append(report);
    const int result = RUN_ALL_TESTS();
    return result != 0 || report->unexplained() ? 1 : 0;
}
