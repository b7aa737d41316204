// Frames and arrays driven by long random sequences of insertions, removals and reads, each
// step checked against a plain model of what an application must see: the frame's
// enumeration order (buckets ascending, newest first in a bucket) and values, the array's
// elements and cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QzStreamTestUtil.h"
#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"

namespace {

CQzFrameData* FrameData(const CQzFrame& frame)
{
    return static_cast<CQzFrameData*>(frame.GetData());
}

// The reference frame: for every name its value and the step at which it was inserted.
class CFrameModel {
public:
    explicit CFrameModel(unsigned long nBuckets) : m_nBuckets(nBuckets) {}

    void Set(const std::string& name, long nValue, long nStep)
    {
        auto it = m_entries.find(name);
        if (it == m_entries.end())
            m_entries[name] = {nValue, nStep};
        else
            it->second.nValue = nValue;
    }
    bool Remove(const std::string& name) { return m_entries.erase(name) > 0; }
    const long* Find(const std::string& name) const
    {
        auto it = m_entries.find(name);
        return it == m_entries.end() ? nullptr : &it->second.nValue;
    }
    size_t Count() const { return m_entries.size(); }

    std::vector<std::pair<std::string, long>> Order() const
    {
        struct SRow {
            unsigned long nBucket;
            long nStep;
            std::string name;
            long nValue;
        };
        std::vector<SRow> rows;
        for (const auto& e : m_entries)
            rows.push_back({CQzFrameData::HashName(e.first.c_str()) % m_nBuckets, e.second.nStep,
                            e.first, e.second.nValue});
        std::sort(rows.begin(), rows.end(), [](const SRow& a, const SRow& b) {
            return a.nBucket != b.nBucket ? a.nBucket < b.nBucket : a.nStep > b.nStep;
        });
        std::vector<std::pair<std::string, long>> order;
        for (const SRow& r : rows)
            order.emplace_back(r.name, r.nValue);
        return order;
    }

private:
    struct SEntry {
        long nValue;
        long nStep;
    };
    unsigned long m_nBuckets;
    std::map<std::string, SEntry> m_entries;
};

std::vector<std::pair<std::string, long>> FrameOrder(const CQzFrame& frame)
{
    std::vector<std::pair<std::string, long>> order;
    CQzString sName;
    for (POSITION pos = frame.GetStartPosition(); pos;) {
        CQzSlot* pSlot = nullptr;
        EXPECT_EQ(frame.GetNextAssoc(pos, sName, pSlot), qzSuccess);
        order.emplace_back(static_cast<const char*>(sName), pSlot->GetLong());
    }
    return order;
}

// Names of every length class: short ones kept in the entry, longer ones on the heap.
std::vector<std::string> NamePool(size_t nCount)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < nCount; ++i) {
        std::string name = "n" + std::to_string(i);
        if (i % 7 == 0)
            name += std::string(30, 'x');
        names.push_back(name);
    }
    return names;
}

}  // namespace

// Small pools keep frames around the size at which they take a bucket array, emptying and
// refilling them; large ones pass the size at which lookups go through the index, and the
// removals bring them back below it.
TEST(QzFrameModel, RandomOperationsKeepOrderValuesAndCountOfTheFixedTable)
{
    struct {
        unsigned long nBuckets;
        size_t nNames;
        long nPhase;  // steps of mostly insertions, then as many of mostly removals
        bool bIndexed;
    } cases[] = {
        {23, 900, 1500, true}, {113, 900, 1500, true}, {173, 900, 1500, true},
        {113, 24, 40, false},  {23, 40, 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nBuckets << " buckets, " << c.nNames << " names");
        const std::vector<std::string> names = NamePool(c.nNames);
        unsigned long nBuckets = c.nBuckets;
        std::mt19937 random(static_cast<unsigned>(nBuckets + c.nNames));
        CQzFrame frame(nBuckets, 10);
        CFrameModel model(nBuckets);
        bool bSawIndexed = false;
        for (long nStep = 0; nStep < 6000; ++nStep) {
            // Phases that mostly insert, then mostly remove, so the count sweeps up and down.
            bool bGrowing = (nStep / c.nPhase) % 2 == 0;
            const std::string& name = names[random() % names.size()];
            unsigned nOp = static_cast<unsigned>(random() % 10);
            if (nOp < (bGrowing ? 6u : 2u)) {
                long nValue = static_cast<long>(random() % 100000);
                ASSERT_EQ(frame.SetLong(name.c_str(), nValue), qzSuccess);
                model.Set(name, nValue, nStep);
            } else if (nOp < 8) {
                EXPECT_EQ(frame.Remove(name.c_str()) == qzSuccess, model.Remove(name));
            } else {
                long nValue = -1;
                long nCode = frame.GetLong(name.c_str(), &nValue);
                const long* pExpected = model.Find(name);
                ASSERT_EQ(nCode == qzSuccess, pExpected != nullptr) << name;
                if (pExpected) {
                    EXPECT_EQ(nValue, *pExpected);
                }
            }
            bSawIndexed = bSawIndexed || FrameData(frame)->IsIndexed();
            ASSERT_EQ(frame.GetCount(), static_cast<long>(model.Count()));
            ASSERT_EQ(FrameOrder(frame), model.Order()) << "step " << nStep;
        }
        EXPECT_EQ(bSawIndexed, c.bIndexed);
        // Emptied entry by entry, the frame drops its lookup structures with its table.
        for (const std::string& name : names)
            frame.Remove(name.c_str());
        EXPECT_EQ(frame.GetCount(), 0);
        EXPECT_FALSE(FrameData(frame)->IsIndexed());
        EXPECT_EQ(frame.GetStartPosition(), nullptr);
    }
}

// A decoded large frame is found entry by entry and re-encodes to the same bytes.
TEST(QzFrameModel, LargeFramesRoundTripThroughTheSerializedForm)
{
    CQzFrame frame;
    for (long i = 0; i < 5000; ++i)
        ASSERT_EQ(frame.SetLong(("k" + std::to_string(i)).c_str(), i), qzSuccess);
    CQzBuffer buf;
    ASSERT_EQ(frame.ConvertToBuffer(buf), qzSuccess);
    CQzFrame decoded;
    ASSERT_EQ(decoded.ConvertFromBuffer(buf), qzSuccess);
    ASSERT_EQ(decoded.GetCount(), 5000);
    for (long i = 0; i < 5000; i += 7) {
        long n = -1;
        ASSERT_EQ(decoded.GetLong(("k" + std::to_string(i)).c_str(), &n), qzSuccess);
        EXPECT_EQ(n, i);
    }
    CQzBuffer again;
    ASSERT_EQ(decoded.ConvertToBuffer(again), qzSuccess);
    CQzFrame twice;
    ASSERT_EQ(twice.ConvertFromBuffer(again), qzSuccess);
    EXPECT_EQ(FrameOrder(twice), FrameOrder(frame));
}

// A stream may name an entry twice (a peer's encoder, a hand-made file): the decoded frame is
// what setting the elements one by one in stream order gives, the first place and the last
// value, whether the frame is small or large enough for its index to be built at the end,
// and through a reader that cannot tell how much follows (a channel: the decoder then
// expects fewer entries than come).
TEST(QzFrameModel, NamesThatComeTwiceInAStreamKeepTheirFirstPlaceAndLastValue)
{
    for (long nCount : {60L, 1000L, 5000L}) {
        SCOPED_TRACE(testing::Message() << nCount << " elements");
        CQzFrame source;
        char szName[32];
        for (long i = 0; i < nCount; ++i) {
            std::snprintf(szName, sizeof(szName), "k%05ld", i);
            ASSERT_EQ(source.SetLong(szName, i), qzSuccess);
        }
        CQzBuffer buf;
        ASSERT_EQ(source.ConvertToBuffer(buf), qzSuccess);
        // Every fifth element in the stream takes the name of one met earlier (names of one
        // length: the stream stays well formed).
        std::vector<std::pair<std::string, long>> stream = FrameOrder(source);
        std::mt19937 random(static_cast<unsigned>(nCount));
        char* pBytes = buf.GetData();
        char* pEnd = pBytes + buf.GetLength();
        for (size_t j = 5; j < stream.size(); j += 5) {
            const std::string& earlier = stream[random() % j].first;
            char* pAt = std::search(pBytes, pEnd, stream[j].first.begin(), stream[j].first.end());
            ASSERT_NE(pAt, pEnd);
            std::copy(earlier.begin(), earlier.end(), pAt);
            stream[j].first = earlier;
        }
        CFrameModel model(QZ_FRAME_DEFAULT_HASH_SIZE);
        for (size_t j = 0; j < stream.size(); ++j)
            model.Set(stream[j].first, stream[j].second, static_cast<long>(j));
        CQzFrame decoded;
        ASSERT_EQ(decoded.ConvertFromBuffer(buf), qzSuccess);
        ASSERT_EQ(decoded.GetCount(), static_cast<long>(model.Count()));
        EXPECT_EQ(FrameOrder(decoded), model.Order());
        qzstream::CQzTrickleGetBlock trickle(qzstream::Bytes(buf), 2048);
        CQzFrame trickled;
        ASSERT_EQ(trickled.ReadFromBlock(trickle), qzSuccess);
        EXPECT_EQ(FrameOrder(trickled), model.Order());
        for (const auto& element : stream) {
            long nValue = -1;
            ASSERT_EQ(decoded.GetLong(element.first.c_str(), &nValue), qzSuccess);
            EXPECT_EQ(nValue, *model.Find(element.first));
        }
        // Sets and removals after the decode see one entry per name.
        ASSERT_EQ(decoded.Remove(stream[5].first.c_str()), qzSuccess);
        EXPECT_NE(decoded.Remove(stream[5].first.c_str()), qzSuccess);
        EXPECT_EQ(decoded.GetCount(), static_cast<long>(model.Count()) - 1);
    }
}

// Reads near and far from the cursor, insertions and removals anywhere, growth past the end:
// every step leaves the elements those of a vector, and a read leaves the cursor on its index.
TEST(QzArrayModel, RandomOperationsKeepElementsAndCursor)
{
    std::mt19937 random(11);
    CQzArray array;
    std::vector<long> model;
    long nNext = 1;
    for (long nStep = 0; nStep < 4000; ++nStep) {
        long nCount = static_cast<long>(model.size());
        unsigned nOp = static_cast<unsigned>(random() % 10);
        // Far jumps and short steps alike.
        long nIndex = nCount ? static_cast<long>(random() % static_cast<unsigned>(nCount)) : 0;
        if (nOp < 3 || nCount == 0) {
            long nAt = nCount + static_cast<long>(random() % 3);
            ASSERT_EQ(array.SetAt(nAt, nNext), qzSuccess);
            while (static_cast<long>(model.size()) < nAt)
                model.push_back(0);  // a gap element: Bool 0 reads as 0
            model.push_back(nNext++);
        } else if (nOp < 5) {
            ASSERT_EQ(array.InsertAt(nIndex, nNext), qzSuccess);
            model.insert(model.begin() + nIndex, nNext++);
        } else if (nOp < 7) {
            ASSERT_EQ(array.RemoveAt(nIndex), qzSuccess);
            model.erase(model.begin() + nIndex);
        } else if (nOp < 8) {
            ASSERT_EQ(array.SetAt(nIndex, nNext), qzSuccess);
            model[static_cast<size_t>(nIndex)] = nNext++;
        } else {
            CQzSlot* pSlot = nullptr;
            ASSERT_EQ(array.LookupAt(nIndex, &pSlot), qzSuccess);
            long nValue = pSlot->GetType() == qzSlotLong ? pSlot->GetLong() : 0;
            EXPECT_EQ(nValue, model[static_cast<size_t>(nIndex)]);
            CQzArrayData* pData = static_cast<CQzArrayData*>(array.GetData());
            EXPECT_EQ(pData->m_nCurrentIndex, nIndex);
            EXPECT_EQ(pData->m_pCurrentSlotEntry->m_pSlot, pSlot);
        }
        ASSERT_EQ(array.GetCount(), static_cast<long>(model.size()));
        if (nStep % 50 == 0) {
            long nSlot = 0;
            for (POSITION pos = array.GetData()->GetStartPosition(); pos; ++nSlot) {
                CQzSlot* pSlot = nullptr;
                array.GetData()->GetNextAssoc(&pos, nullptr, &pSlot);
                long nValue = pSlot->GetType() == qzSlotLong ? pSlot->GetLong() : 0;
                ASSERT_EQ(nValue, model[static_cast<size_t>(nSlot)]) << "step " << nStep;
            }
        }
    }
    // Random reads over what is left agree with the model.
    for (int i = 0; i < 200 && !model.empty(); ++i) {
        long nIndex = static_cast<long>(random() % model.size());
        CQzSlot* pSlot = nullptr;
        ASSERT_EQ(array.LookupAt(nIndex, &pSlot), qzSuccess);
        EXPECT_EQ(pSlot->GetType() == qzSlotLong ? pSlot->GetLong() : 0, model[static_cast<size_t>(nIndex)]);
    }
}
