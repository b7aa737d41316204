// The data model's costs: the typical message built and read by path, and a frame of 10,000
// entries inserted and looked up, against standard-library containers holding the same
// values (the baselines).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "QzBenchFrames.h"

namespace {

// The typical message as a plain standard-library record: the baseline of the path setters.
struct SStlValue;
// The typedef may name SStlValue while it is only declared, because no map is instantiated here.
// This lets a record hold values that in turn hold records.
typedef std::map<std::string, SStlValue> StlRecord;
struct SStlValue {
    // The alternatives are picked by type, which is why the builder writes 4711L and
    // std::string(...) rather than bare literals. The nested record sits behind a shared_ptr, so
    // the variant holds just a pointer and does not contain its own type.
    std::variant<long, double, std::string, std::vector<long>, std::vector<uint8_t>,
                 std::shared_ptr<StlRecord>>
        value;
};

// Fills the sixteen keys that ReadStlRecord reads back. The two must agree on each name and type:
// at() throws on a missing key and std::get throws when another alternative is held.
void BuildStlRecord(StlRecord& r)
{
    r["customer"].value = std::string("ACME Industrial Supplies Ltd");
    r["order_id"].value = 4711L;
    r["priority"].value = 3L;
    r["amount"].value = 12345.678;
    r["currency"].value = std::string("EUR");
    // This value is far above 2^31, so the record needs a 64-bit long.
    r["created"].value = 20261221070500L;
    r["express"].value = 1L;
    r["note"].value = std::string("deliver to dock 7 before noon");
    r["weight"].value = 12.5;
    r["code"].value = 200L;
    r["qty"].value = -5L;
    std::vector<long> lines;
    for (long i = 1; i <= 10; ++i)
        lines.push_back(i);
    // Moved, so the record takes over the vector's storage and the build is not charged for a
    // second copy.
    r["lines"].value = std::move(lines);
    auto address = std::make_shared<StlRecord>();
    (*address)["street"].value = std::string("12 Harbour Road");
    (*address)["city"].value = std::string("Portsmouth");
    (*address)["zip"].value = std::string("PO1 3AX");
    (*address)["country"].value = std::string("UK");
    r["address"].value = address;
    std::vector<uint8_t> blob(256);
    for (int i = 0; i < 256; ++i)
        blob[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    r["blob"].value = std::move(blob);
    r["tag1"].value = std::string("alpha");
    r["tag2"].value = std::string("beta");
}

// Folds each value into one sum, so that no lookup can be dropped as unused once the caller passes
// the result to DoNotOptimize. Strings count by length: the five at the top level add 28 + 3 + 29
// + 5 + 4 = 69, the four of the address 34.
long ReadStlRecord(const StlRecord& r)
{
    long nSum = 0;
    for (const char* psz : {"customer", "currency", "note", "tag1", "tag2"})
        nSum += static_cast<long>(std::get<std::string>(r.at(psz).value).size());
    const StlRecord& address = *std::get<std::shared_ptr<StlRecord>>(r.at("address").value);
    for (const char* psz : {"street", "city", "zip", "country"})
        nSum += static_cast<long>(std::get<std::string>(address.at(psz).value).size());
    for (const char* psz : {"order_id", "priority", "created", "express", "code", "qty"})
        nSum += std::get<long>(r.at(psz).value);
    for (long n : std::get<std::vector<long>>(r.at("lines").value))
        nSum += n;
    // The casts drop the fraction: 12345.678 adds 12345 and 12.5 adds 12.
    nSum += static_cast<long>(std::get<double>(r.at("amount").value));
    nSum += static_cast<long>(std::get<double>(r.at("weight").value));
    nSum += static_cast<long>(std::get<std::vector<uint8_t>>(r.at("blob").value).size());
    return nSum;
}

// The names entry_0 to entry_9999, built on the first call and kept until the program ends.
// Callers fetch them ahead of their timed loop, so that building the strings is not measured.
const std::vector<std::string>& Keys()
{
    static const std::vector<std::string> s_keys = [] {
        std::vector<std::string> keys;
        for (int i = 0; i < 10000; ++i)
            keys.push_back("entry_" + std::to_string(i));
        return keys;
    }();
    return s_keys;
}

// The frame lives inside the loop, so its construction and destruction count towards the time, as
// the record's do in the baseline.
void BM_TypicalFrameBuildByPath(benchmark::State& state)
{
    for (auto _ : state) {
        CQzFrame frame;
        benchmark::DoNotOptimize(QzBuildTypicalFrame(frame));
    }
}
BENCHMARK(BM_TypicalFrameBuildByPath);

void BM_Baseline_TypicalStlRecordBuild(benchmark::State& state)
{
    for (auto _ : state) {
        StlRecord r;
        BuildStlRecord(r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Baseline_TypicalStlRecordBuild);

void BM_TypicalFrameReadByPath(benchmark::State& state)
{
    CQzFrame frame;
    // An error set before the loop keeps the loop from running, so a half-built frame is never
    // timed.
    if (QzBuildTypicalFrame(frame) != qzSuccess)
        state.SkipWithError("building the typical frame failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(QzReadTypicalFrame(frame));
}
BENCHMARK(BM_TypicalFrameReadByPath);

void BM_Baseline_TypicalStlRecordRead(benchmark::State& state)
{
    StlRecord r;
    BuildStlRecord(r);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadStlRecord(r));
}
BENCHMARK(BM_Baseline_TypicalStlRecordRead);

// 10,000 Long entries inserted by name into a frame of range(0) buckets.
void BM_Frame10kInsert(benchmark::State& state)
{
    const auto& keys = Keys();
    for (auto _ : state) {
        CQzFrame frame(static_cast<unsigned long>(state.range(0)), 10);
        for (size_t i = 0; i < keys.size(); ++i)
            frame.SetLong(keys[i].c_str(), static_cast<long>(i));
        // Using the count keeps the inserts from being optimized away.
        benchmark::DoNotOptimize(frame.GetCount());
    }
    // One iteration is 10,000 inserts; this makes the report show a rate per entry beside the time
    // per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
// At the requested sizes, 10,000 names come to about 88 per bucket with 113 buckets and to fewer
// than one with 16411.
BENCHMARK(BM_Frame10kInsert)->Arg(113)->Arg(16411);

// The frame is filled before the loop, so just the GetLong calls and the summing are timed. Entry
// i holds i, so a full pass sums to 9999 * 10000 / 2 = 49,995,000.
void BM_Frame10kLookup(benchmark::State& state)
{
    const auto& keys = Keys();
    CQzFrame frame(static_cast<unsigned long>(state.range(0)), 10);
    for (size_t i = 0; i < keys.size(); ++i)
        frame.SetLong(keys[i].c_str(), static_cast<long>(i));
    for (auto _ : state) {
        long nSum = 0, n = 0;
        for (const std::string& key : keys) {
            frame.GetLong(key.c_str(), &n);
            nSum += n;
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_Frame10kLookup)->Arg(113)->Arg(16411);

// The map starts empty with no reserve, so its rehashing while it grows is part of the time, as
// are the copies of the keys and the destruction.
void BM_Baseline_UnorderedMap10kInsert(benchmark::State& state)
{
    const auto& keys = Keys();
    for (auto _ : state) {
        std::unordered_map<std::string, long> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = static_cast<long>(i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_Baseline_UnorderedMap10kInsert);

void BM_Baseline_UnorderedMap10kLookup(benchmark::State& state)
{
    const auto& keys = Keys();
    std::unordered_map<std::string, long> map;
    for (size_t i = 0; i < keys.size(); ++i)
        map[keys[i]] = static_cast<long>(i);
    for (auto _ : state) {
        long nSum = 0;
        // The result of find is used without a test against end(), which holds because the map was
        // filled from this same key list.
        for (const std::string& key : keys)
            nSum += map.find(key)->second;
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_Baseline_UnorderedMap10kLookup);

}  // namespace

BENCHMARK_MAIN();
