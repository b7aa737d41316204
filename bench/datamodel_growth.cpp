// How the data model's costs grow with its size: a frame of n Long slots built by path
// setters, encoded and decoded (n = 10,000, 100,000 and 200,000), and an array of n Longs read
// at 2000 random indexes (n up to 400,000) or appended, encoded and decoded. After the run the
// program prints each cost at the largest size over its cost at the smallest, with the growth
// of the work beside it: a linear cost grows as the work does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qzkernel/QzArray.h"
#include "qzkernel/QzBuffer.h"
#include "qzkernel/QzFrame.h"

namespace {

const long kRandomReads = 2000;

const std::vector<std::string>& Names(long n)
{
    static std::vector<std::string> s_names;
    while (static_cast<long>(s_names.size()) < n)
        s_names.push_back("entry_" + std::to_string(s_names.size()));
    return s_names;
}

void BuildFrame(CQzFrame& frame, long n)
{
    const auto& names = Names(n);
    for (long i = 0; i < n; ++i)
        frame.SetLong(names[static_cast<size_t>(i)].c_str(), i);
}

void BuildArray(CQzArray& array, long n)
{
    for (long i = 0; i < n; ++i)
        array.SetAt(i, i);
}

void BM_FrameBuildByPath(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    Names(n);
    for (auto _ : state) {
        CQzFrame frame;
        BuildFrame(frame, n);
        benchmark::DoNotOptimize(frame.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FrameBuildByPath)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_FrameReadByPath(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    CQzFrame frame;
    BuildFrame(frame, n);
    const auto& names = Names(n);
    for (auto _ : state) {
        long nSum = 0, nValue = 0;
        for (long i = 0; i < n; ++i) {
            frame.GetLong(names[static_cast<size_t>(i)].c_str(), &nValue);
            nSum += nValue;
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FrameReadByPath)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_FrameEncode(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    CQzFrame frame;
    BuildFrame(frame, n);
    for (auto _ : state) {
        CQzBuffer buf;
        if (frame.ConvertToBuffer(buf) != qzSuccess)
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(buf.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FrameEncode)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_FrameDecode(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    CQzFrame source;
    BuildFrame(source, n);
    CQzBuffer buf;
    if (source.ConvertToBuffer(buf) != qzSuccess)
        state.SkipWithError("encoding failed");
    for (auto _ : state) {
        CQzFrame frame;
        if (frame.ConvertFromBuffer(buf) != qzSuccess)
            state.SkipWithError("decoding failed");
        benchmark::DoNotOptimize(frame.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FrameDecode)->Arg(10000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// 2000 reads at indexes drawn at random (the same draw for every size, scaled to it).
void BM_ArrayRandomGetAt(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    CQzArray array;
    BuildArray(array, n);
    std::mt19937 random(7);
    std::vector<long> indexes;
    for (long i = 0; i < kRandomReads; ++i)
        indexes.push_back(static_cast<long>(random() % static_cast<uint32_t>(n)));
    for (auto _ : state) {
        long nSum = 0, nValue = 0;
        for (long nIndex : indexes) {
            array.GetAt(nIndex, &nValue);
            nSum += nValue;
        }
        benchmark::DoNotOptimize(nSum);
    }
    state.SetItemsProcessed(state.iterations() * kRandomReads);
}
BENCHMARK(BM_ArrayRandomGetAt)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

void BM_ArrayAppendEncodeDecode(benchmark::State& state)
{
    long n = static_cast<long>(state.range(0));
    for (auto _ : state) {
        CQzArray array;
        BuildArray(array, n);
        CQzBuffer buf;
        CQzArray decoded;
        if (array.ConvertToBuffer(buf) != qzSuccess || decoded.ConvertFromBuffer(buf) != qzSuccess)
            state.SkipWithError("the round trip failed");
        benchmark::DoNotOptimize(decoded.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ArrayAppendEncodeDecode)->Arg(10000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration by name, and prints the growth table at the end.
class CGrowthReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the table is meant to be read from logs as well.
    CGrowthReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void PrintGrowth() const
    {
        struct {
            const char* pszName;
            long nSmall, nLarge;
            double fGoal;  // largest accepted growth of the time per unit of work
        } rows[] = {
            {"BM_FrameBuildByPath", 10000, 200000, 25.0 / 20},
            {"BM_FrameReadByPath", 10000, 200000, 25.0 / 20},
            {"BM_FrameEncode", 10000, 200000, 25.0 / 20},
            {"BM_FrameDecode", 10000, 200000, 25.0 / 20},
            {"BM_ArrayRandomGetAt", 10000, 400000, 2.0},
            {"BM_ArrayAppendEncodeDecode", 10000, 400000, 25.0 / 20},
        };
        std::printf("\n%-28s %8s %8s %12s %14s %s\n", "growth", "small", "large", "time ratio",
                    "per unit ratio", "goal (per unit)");
        for (const auto& row : rows) {
            auto small = m_times.find(std::string(row.pszName) + "/" + std::to_string(row.nSmall));
            auto large = m_times.find(std::string(row.pszName) + "/" + std::to_string(row.nLarge));
            if (small == m_times.end() || large == m_times.end() || small->second <= 0)
                continue;
            double fTime = large->second / small->second;
            // The random reads are 2000 at every size: their work does not grow.
            bool bFixedWork = std::string(row.pszName) == "BM_ArrayRandomGetAt";
            double fWork = bFixedWork ? 1.0 : static_cast<double>(row.nLarge) / static_cast<double>(row.nSmall);
            double fPerUnit = fTime / fWork;
            std::printf("%-28s %8ld %8ld %11.1fx %13.2fx <= %.2fx %s\n", row.pszName, row.nSmall,
                        row.nLarge, fTime, fPerUnit, row.fGoal, fPerUnit <= row.fGoal ? "met" : "NOT met");
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CGrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintGrowth();
    benchmark::Shutdown();
    return 0;
}
