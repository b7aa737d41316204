/*
 * Checks which names the broker accepts, how the session registry hands a name to one session, and
 * that a wake event loses no signal. The name tests run tables through the check functions and
 * compare return codes. The registry tests use wake events as the identity of a session: the event
 * given to Claim is the one that Release must name and that Wake signals. The last two tests share
 * EveryPostIsSeen, which runs a posting thread against a waiting one and takes the way of waiting
 * as a function, once with a plain wait and once with announced waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "qzbroker/QzBrokerNames.h"
#include "qzbroker/QzSessionRegistry.h"
#include "qzbroker/platform/QzSqliteDb.h"
#include "qzbroker/platform/QzWakeEvent.h"
#include "qzkernel/QzReturnCode.h"

// Each name is checked as a session's own name, as a synchronous peer and as an asynchronous peer.
// A wildcard such as "sales*" passes only as an asynchronous peer. The two reserved default names
// are mirror images: each is good on its own side and bad on the other.
TEST(QzBrokerNames, EndpointAndPeerRules)
{
    struct Case {
        const char* pszName;
        long nEndpoint;
        long nPeerSync;
        long nPeerAsync;
    } cases[] = {
        {"a12345", qzSuccess, qzSuccess, qzSuccess},
        {"Sales-Desk$1", qzSuccess, qzSuccess, qzSuccess},
        {"12345", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"sales*", qzBadEndpointName, qzBadPeerName, qzSuccess},
        {"my_app", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"my.app", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"my app", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"a/b", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"a:b", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"tab\there", qzBadEndpointName, qzBadPeerName, qzBadPeerName},
        {"$$qz$default$endpoint$name$$", qzBadEndpointName, qzSuccess, qzSuccess},
        {"$$qz$default$peer$name$$", qzSuccess, qzBadPeerName, qzBadPeerName},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nEndpoint, QzCheckEndpointName(c.pszName)) << c.pszName;
        EXPECT_EQ(c.nPeerSync, QzCheckPeerName(c.pszName, false)) << c.pszName;
        EXPECT_EQ(c.nPeerAsync, QzCheckPeerName(c.pszName, true)) << c.pszName;
    }
    // The length is given because a plain C string would end at the zero byte and be checked as
    // the good name "ab"; this also keeps the case out of the table.
    EXPECT_EQ(qzBadEndpointName, QzCheckEndpointName(std::string("ab\0cd", 5)));
}

// The pattern has to cover the whole text, and a star also stands for nothing. In "a*b*c" against
// "axxbyyc" the stars take "xx" and "yy"; "axxbyy" fails because no c is left for the end.
// Brackets have no special meaning.
TEST(QzBrokerNames, PatternMatching)
{
    struct Case {
        const char* pszPattern;
        const char* pszText;
        bool bMatch;
    } cases[] = {
        {"*", "anything", true},   {"*", "", true},          {"sales*", "sales", true},
        {"sales*", "salesEU", true}, {"sales*", "presales", false}, {"*desk", "frontdesk", true},
        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"abc", "abc", true},
        {"abc", "abcd", false},    {"a**", "a", true},       {"[ab]", "a", false},
        {"A*", "a1", false},  // names are compared exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bMatch, QzPatternMatch(c.pszPattern, c.pszText)) << c.pszPattern << " " << c.pszText;
}

TEST(QzSessionRegistry, ANameBelongsToOneSessionAtATime)
{
    CQzSessionRegistry registry;
    CQzWakeEvent first, second;
    EXPECT_EQ(qzSuccess, registry.Claim("alpha", 0, &first));
    EXPECT_EQ(qzConnectionAlreadyExists, registry.Claim("alpha", 1, &second));
    // The refused claim for mode 1 left the holder's mode 0 in place.
    EXPECT_EQ(0, registry.ModeOf("alpha"));
    // Only the holder's release frees the name.
    registry.Release("alpha", &second);
    EXPECT_TRUE(registry.IsConnected("alpha"));
    registry.Release("alpha", &first);
    EXPECT_FALSE(registry.IsConnected("alpha"));
    EXPECT_EQ(-1, registry.ModeOf("alpha"));
    EXPECT_EQ(qzSuccess, registry.Claim("alpha", 1, &second));
}

TEST(QzSessionRegistry, MatchListsConnectedNamesExceptTheAskerAndWakeReachesTheHolder)
{
    CQzSessionRegistry registry;
    CQzWakeEvent a, b, c;
    registry.Claim("salesEU", 1, &a);
    registry.Claim("salesUS", 1, &b);
    registry.Claim("support", 1, &c);
    EXPECT_EQ((std::vector<std::string>{"salesEU", "salesUS"}), registry.Match("sales*", ""));
    // "s*" fits all three names, but the asker salesEU is left out of its own list.
    EXPECT_EQ((std::vector<std::string>{"salesUS", "support"}), registry.Match("s*", "salesEU"));
    EXPECT_TRUE(registry.Match("nobody*", "").empty());

    registry.Wake("salesUS");
    SQzWaitOutcome outcome;
    // The other event's descriptor merely fills the place of the descriptor to read, and a time of
    // 0 makes this a look without waiting. Swapping the two events next shows that only the holder
    // of salesUS was woken.
    ASSERT_TRUE(QzWaitReadableOrWoken(a.Descriptor(), b, 0, &outcome));
    EXPECT_TRUE(outcome.bWoken);
    ASSERT_TRUE(QzWaitReadableOrWoken(b.Descriptor(), a, 0, &outcome));
    EXPECT_FALSE(outcome.bWoken);
    b.Drain();
    ASSERT_TRUE(QzWaitReadableOrWoken(a.Descriptor(), b, 0, &outcome));
    EXPECT_FALSE(outcome.bWoken);
}

namespace {

// A thread posting news and signalling, each post once the other thread has woken for the
// previous one (so that posts land while it drains), while the other thread handles the news
// and, when it has seen all, waits with waitOnce (FALSE: nothing came within its bound). TRUE
// when every post was seen; else *pWhy says where it stalled.
bool EveryPostIsSeen(CQzWakeEvent& wake, const std::function<bool()>& waitOnce, std::string* pWhy)
{
    const int nPosts = 20000;
    std::atomic<int> nPosted{0}, nWoken{0};
    std::atomic<bool> bDone{false};
    std::thread poster([&] {
        for (int n = 1; n <= nPosts && !bDone; ++n) {
            // The count is stored before the signal, so a thread woken by the signal finds the
            // news already there.
            nPosted.store(n);
            wake.Signal();
            // bDone is tested here as well, or a stalled run would leave this thread spinning and
            // the join below would never return.
            while (nWoken.load() < n && !bDone)
                std::this_thread::yield();
        }
    });
    int nSeen = 0;
    bool bStalled = false;
    while (nSeen < nPosts && !bStalled) {
        // The count is looked at again after each wait, so a drain may swallow a newer signal
        // without harm. Say post 1 is seen and released, and post 2 lands while the thread drains:
        // its signal is gone, but 2 is greater than 1 and the loop takes it here before waiting
        // again.
        if (nPosted.load() > nSeen) {
            nSeen = nPosted.load();
            nWoken.store(nSeen);
            continue;
        }
        bStalled = !waitOnce();
        nWoken.store(nPosted.load());
    }
    bDone = true;
    poster.join();
    *pWhy = "news " + std::to_string(nPosted.load()) + " never woke the thread, seen " + std::to_string(nSeen);
    return !bStalled;
}

}  // namespace

// Every piece of news is seen, because no signal is lost between a drain and the next wait.
TEST(QzWakeEvent, NoSignalIsLostWhileTheWokenThreadDrains)
{
    CQzWakeEvent wake;
    std::string why;
    EXPECT_TRUE(EveryPostIsSeen(
        wake,
        [&] {
            bool bWoken = wake.Wait(5000);
            // Draining has to come before the caller looks at the count again. Drained after that
            // look, the signal of a post in between would be lost and the next wait would run out
            // its 5 seconds.
            wake.Drain();
            return bWoken;
        },
        &why))
        << why;
}

TEST(QzWakeEvent, AnOwnerThatAnnouncesItsWaitsMissesNoSignal)
{
    CQzWakeEvent wake;
    // From here on a signal outside BeginWait and EndWait leaves only a mark, which the next
    // BeginWait reports and takes.
    wake.AnnounceWaits();
    wake.Signal();
    EXPECT_FALSE(wake.Wait(0));  // busy owner: only the mark
    EXPECT_TRUE(wake.BeginWait());
    EXPECT_FALSE(wake.BeginWait());  // the mark was taken; now waiting
    wake.Signal();
    EXPECT_TRUE(wake.Wait(0));
    wake.EndWait();
    wake.Drain();

    std::string why;
    EXPECT_TRUE(EveryPostIsSeen(
        wake,
        [&] {
            // TRUE means that news was marked before the wait began. The owner is then not
            // waiting, so it goes back to look at the news without Wait or EndWait.
            if (wake.BeginWait())
                return true;
            bool bWoken = wake.Wait(5000);
            wake.EndWait();
            wake.Drain();
            return bWoken;
        },
        &why))
        << why;
}
