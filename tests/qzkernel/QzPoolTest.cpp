#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "qzkernel/QzFrame.h"
#include "qzkernel/QzPool.h"

TEST(QzPool, SizesRoundUpToTheirClass)
{
    struct {
        size_t nAsked, nGiven;
    } cases[] = {
        {0, 16},     {1, 16},     {16, 16},     {17, 32},     {256, 256},   {257, 320},
        {320, 320},  {321, 384},  {513, 640},   {2049, 2560}, {4096, 4096}, {4097, 4097},
        {100000, 100000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QzPoolBlockSize(c.nAsked), c.nGiven) << c.nAsked;
}

// Live blocks never overlap: each keeps the bytes written over its whole size until freed.
// The rounds hold about 9 MB, so that the pool also cuts slabs from its large areas.
TEST(QzPool, LiveBlocksAreDistinctAndKeepTheirBytes)
{
    const size_t sizes[] = {8, 24, 100, 300, 1000, 4000, 5000};
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (int round = 0; round < 1500; ++round) {
        for (size_t n : sizes) {
            auto* p = static_cast<unsigned char*>(QzPoolAlloc(n));
            ASSERT_NE(p, nullptr);
            std::memset(p, static_cast<int>(blocks.size() & 0xff), QzPoolBlockSize(n));
            blocks.emplace_back(p, n);
        }
    }
    std::set<unsigned char*> distinct;
    for (size_t i = 0; i < blocks.size(); ++i) {
        distinct.insert(blocks[i].first);
        size_t nSize = QzPoolBlockSize(blocks[i].second);
        for (size_t j = 0; j < nSize; ++j)
            ASSERT_EQ(blocks[i].first[j], static_cast<unsigned char>(i & 0xff));
    }
    EXPECT_EQ(distinct.size(), blocks.size());
    for (auto& b : blocks)
        QzPoolFree(b.first, b.second);
}

// Blocks allocated on one thread and freed on another, threads that end with blocks in their
// caches, and collection data shared across threads and released by the last holder.
TEST(QzPool, BlocksMayBeFreedOnAnyThread)
{
    const int kBlocks = 20000;
    std::vector<void*> blocks(kBlocks);
    std::thread producer([&] {
        for (void*& p : blocks)
            p = QzPoolAlloc(48);
    });
    producer.join();
    std::thread consumer([&] {
        for (void* p : blocks)
            QzPoolFree(p, 48);
    });
    consumer.join();

    std::vector<CQzFrame> frames(8);
    std::vector<std::thread> builders;
    for (size_t t = 0; t < frames.size(); ++t) {
        builders.emplace_back([&frames, t] {
            for (long i = 0; i < 2000; ++i)
                frames[t].SetString(("k" + std::to_string(i)).c_str(), "value");
        });
    }
    for (auto& b : builders)
        b.join();
    std::vector<std::thread> releasers;
    for (size_t t = 0; t < frames.size(); ++t) {
        releasers.emplace_back([&frames, t] {
            CQzFrame mine(frames[(t + 1) % frames.size()]);
            CQzString s;
            EXPECT_EQ(mine.GetString("k1999", &s), qzSuccess);
            EXPECT_STREQ(s, "value");
        });
    }
    for (auto& r : releasers)
        r.join();
    for (CQzFrame& f : frames)
        f.RemoveAll();
    EXPECT_EQ(frames[0].GetCount(), 0);
}
