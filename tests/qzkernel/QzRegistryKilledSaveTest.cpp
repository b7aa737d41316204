/*
 * Forks a child that keeps rewriting 64 values through CQzRegistry::SaveFrame, kills it while it
 * runs and reads the values back through StoreKey. A pipe ties the two processes together: the
 * child sends one byte once two saves are done, and that byte starts the parent's short wait
 * before SIGKILL. Since a text carries its slot and generation, the parent can rebuild what a
 * whole value must look like.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/QzRegistryFixture.h"
#include "common/QzStoreKey.h"
#include "qzkernel/QzFrame.h"
#include "qzkernel/QzRegistry.h"

namespace {

const char kApp[] = "Software\\QzKit\\Settings";

class QzRegistryKilledSave : public QzRegistryFixture {};

}  // namespace

// A child process saves a frame again and again, each round with new values, and is killed at
// some moment. Every value must then be absent or one whole round's value.
TEST_F(QzRegistryKilledSave, AKilledSaveLeavesEveryValueOldOrNew)
{
    const int kSlots = 64;
    const int kRounds = 4;
    auto valueText = [](int nSlot, int nGeneration) {
        return "slot " + std::to_string(nSlot) + " generation " + std::to_string(nGeneration) +
               " " + std::string(static_cast<size_t>(200 + nSlot), 'x');
    };
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // The flag is 0 in rounds 0 and 2 and 1 in rounds 1 and 3, so both settings are killed
            // twice.
            CQzRegistry registry(HKEY_CURRENT_USER, nRound % 2);
            auto tStart = std::chrono::steady_clock::now();
            for (int g = 0; std::chrono::steady_clock::now() - tStart < std::chrono::seconds(60);
                 ++g) {
                CQzFrame frame;
                for (int i = 0; i < kSlots; ++i)
                    frame.SetString(("v" + std::to_string(i)).c_str(), valueText(i, g).c_str());
                if (registry.SaveFrame(kApp, frame) != 0)
                    _exit(1);
                // Generation 1 is the second save, so by now every slot has been stored.
                if (g == 1 && write(fds[1], "r", 1) != 1)
                    _exit(1);
            }
            _exit(2);  // never killed: the parent has gone
        }
        // With its own write end closed, the parent reads end of file at once if the child exits
        // early.
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        char ch = 0;
        bool bReady = poll(&ready, 1, 30000) == 1 && read(fds[0], &ch, 1) == 1;
        close(fds[0]);
        if (bReady)
            std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * nRound));
        // Sent even when the child was not ready, so that waitpid does not wait for the child's 60
        // seconds.
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(bReady) << "the child saved no two whole rounds";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";

        StoreKey key(kApp);
        ASSERT_TRUE(key.IsOpen());
        for (int i = 0; i < kSlots; ++i) {
            std::string name = "v" + std::to_string(i);
            auto value = key.Get(name.c_str());
            ASSERT_EQ(value.first, REG_EXPAND_SZ) << name;
            std::string text = value.second;
            ASSERT_FALSE(text.empty());
            ASSERT_EQ(text.back(), '\0');
            text.pop_back();
            std::string prefix = "slot " + std::to_string(i) + " generation ";
            ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
            // atoi stops at the blank after the number; rebuilding the text from it also checks
            // the 200 to 263 trailing letters.
            int g = std::atoi(text.c_str() + prefix.size());
            EXPECT_EQ(text, valueText(i, g)) << "torn value " << name;
        }
    }
}
