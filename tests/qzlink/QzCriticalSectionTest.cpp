/*
 * Checks that the owner may enter again and that another thread waits until each Enter has its
 * Leave.
 */
#include "qzlink/platform/QzCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(QzCriticalSection, OwnerReentersOthersWaitUntilEveryEnterIsLeft)
{
    CQzCriticalSection section;
    std::atomic<bool> bOtherInside{false};
    section.Enter();
    section.Enter();
    std::thread other([&] {
        CQzCriticalSectionLock lock(section);
        bOtherInside = true;
    });
    section.Leave();
    // Gives the other thread time to get in wrongly after only one of two Leaves.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bOtherInside);
    section.Leave();
    other.join();
    EXPECT_TRUE(bOtherInside);
}

}  // namespace
