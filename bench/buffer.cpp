// Byte buffers: appending many small pieces by growth step, sharing a handle against copying
// the bytes, and concatenation; std::vector<char> is the baseline run beside them.
#include <benchmark/benchmark.h>

#include <vector>

#include "qzkernel/QzBuffer.h"

namespace {

// The literal has 15 characters and its terminating NUL fills the 16th byte; sizeof counts it, so
// each append moves 16 bytes.
const char kPiece[16] = "0123456789abcde";
// 4096 pieces of 16 bytes make 65536 bytes per iteration.
const int kPieces = 4096;

void BM_VectorAppend(benchmark::State& state)
{
    for (auto _ : state) {
        // Created inside the loop, so each iteration pays again for the growth from empty and for
        // the release.
        std::vector<char> v;
        for (int i = 0; i < kPieces; ++i)
            v.insert(v.end(), kPiece, kPiece + sizeof(kPiece));
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(state.iterations() * kPieces * static_cast<int64_t>(sizeof(kPiece)));
}
BENCHMARK(BM_VectorAppend);

void BM_BufferAppend(benchmark::State& state)
{
    for (auto _ : state) {
        CQzBuffer b;
        // Set before the first write, so the step governs the growth from the start; the largest
        // argument, 65536, equals the bytes appended per iteration.
        b.SetGrowBy(state.range(0), 0);
        for (int i = 0; i < kPieces; ++i)
            b.Write(-1, kPiece, sizeof(kPiece));
        benchmark::DoNotOptimize(b.GetData());
    }
    state.SetBytesProcessed(state.iterations() * kPieces * static_cast<int64_t>(sizeof(kPiece)));
}
BENCHMARK(BM_BufferAppend)->Arg(1)->Arg(256)->Arg(4096)->Arg(65536);

void BM_VectorCopy(benchmark::State& state)
{
    // Built once outside the loop, which leaves only the copy's allocation, fill and release in
    // the timing.
    std::vector<char> v(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        std::vector<char> copy(v);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_VectorCopy)->Arg(64)->Arg(65536);

void BM_BufferShare(benchmark::State& state)
{
    CQzBuffer b(nullptr, state.range(0));
    for (auto _ : state) {
        // Runs with the same sizes as the copying benchmarks, so a cost that grows with the bytes
        // would show between 64 and 65536.
        CQzBuffer shared(b);
        benchmark::DoNotOptimize(shared.GetData());
    }
}
BENCHMARK(BM_BufferShare)->Arg(64)->Arg(65536);

void BM_BufferCopy(benchmark::State& state)
{
    CQzBuffer b(nullptr, state.range(0));
    for (auto _ : state) {
        CQzBuffer copy = b.Copy();
        benchmark::DoNotOptimize(copy.GetData());
    }
}
BENCHMARK(BM_BufferCopy)->Arg(64)->Arg(65536);

void BM_BufferConcat(benchmark::State& state)
{
    CQzBuffer a(nullptr, state.range(0));
    CQzBuffer c(nullptr, state.range(0));
    for (auto _ : state) {
        // Each operand has the argument's size, so the sum holds twice that: 128 bytes for 64.
        CQzBuffer sum = a + c;
        benchmark::DoNotOptimize(sum.GetData());
    }
}
BENCHMARK(BM_BufferConcat)->Arg(64)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
