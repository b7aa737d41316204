// The registry store and frames kept in it, against plain SQLite doing the same writes (one
// transaction per value on a table of the same shape, WAL with normal synchronisation) as the
// baseline. Everything runs on a database in a fresh temporary folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qzkernel/QzFrame.h"
#include "qzkernel/QzRegistry.h"
#include "qzkernel/platform/QzRegistryStore.h"

namespace {

// Also the cycle length of the single-value writes: after the first 32 iterations they overwrite
// existing values instead of adding new ones.
const int kSlots = 32;
const char kKey[] = "Software\\QzBench\\Settings";
// Set by main before the benchmarks run, since the baseline opens its database in it.
std::string g_folder;

std::string SlotName(int i)
{
    return "setting" + std::to_string(i);
}

// The caller owns the returned handle and closes it with QzRegCloseKey.
HKEY BenchKey()
{
    HKEY hKey = nullptr;
    QzRegCreateKeyEx(HKEY_CURRENT_USER, kKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &hKey,
                     nullptr);
    return hKey;
}

// Odd slots hold a Long and even ones a string, sixteen of each: setting3 is 3, setting4 is "value
// of setting4".
CQzFrame SettingsFrame()
{
    CQzFrame frame;
    for (int i = 0; i < kSlots; ++i) {
        std::string name = SlotName(i);
        if (i % 2)
            frame.SetLong(name.c_str(), i);
        else
            frame.SetString(name.c_str(), ("value of " + name).c_str());
    }
    return frame;
}

void BM_SqliteBaselineSetValue(benchmark::State& state)
{
    sqlite3* pDb = nullptr;
    sqlite3_open((g_folder + "/baseline.db").c_str(), &pDb);
    sqlite3_exec(pDb,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "CREATE TABLE IF NOT EXISTS v(key INTEGER, name TEXT, fold TEXT, type INTEGER,"
                 " data BLOB, PRIMARY KEY(key, fold));",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* pStmt = nullptr;
    // Prepared once and reused, so parsing the SQL is not timed. The conflict target is the
    // upper-cased name: setting3 is stored under SETTING3, and a later write to it changes just
    // type and data.
    sqlite3_prepare_v2(pDb,
                       "INSERT INTO v VALUES(1, ?1, upper(?1), 4, ?2) ON CONFLICT(key, fold) DO "
                       "UPDATE SET type = excluded.type, data = excluded.data",
                       -1, &pStmt, nullptr);
    int i = 0;
    for (auto _ : state) {
        std::string name = SlotName(i++ % kSlots);
        // Read after the increment, so a slot gets a new value on each visit: setting0 receives 1
        // in the first iteration and 33 in the thirty-third.
        uint32_t n = static_cast<uint32_t>(i);
        sqlite3_exec(pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy, as name and n end with the iteration.
        sqlite3_bind_text(pStmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(pStmt, 2, &n, sizeof(n), SQLITE_TRANSIENT);
        sqlite3_step(pStmt);
        // A statement that has been stepped must be reset before it can be bound again.
        sqlite3_reset(pStmt);
        sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one
    // open.
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
}
BENCHMARK(BM_SqliteBaselineSetValue);

void BM_StoreSetValue(benchmark::State& state)
{
    HKEY hKey = BenchKey();
    int i = 0;
    for (auto _ : state) {
        std::string name = SlotName(i++ % kSlots);
        DWORD n = static_cast<DWORD>(i);
        QzRegSetValueEx(hKey, name.c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                        sizeof(n));
    }
    QzRegCloseKey(hKey);
}
BENCHMARK(BM_StoreSetValue);

// The value is written once as probe and asked for as PROBE, so the lookup meets a name in another
// case.
void BM_StoreQueryValue(benchmark::State& state)
{
    HKEY hKey = BenchKey();
    DWORD n = 7;
    QzRegSetValueEx(hKey, "probe", REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof(n));
    for (auto _ : state) {
        // Set anew for each query because the size is passed by pointer, for the call to write to.
        DWORD cb = sizeof(n);
        QzRegQueryValueEx(hKey, "PROBE", nullptr, reinterpret_cast<BYTE*>(&n), &cb);
        benchmark::DoNotOptimize(n);
    }
    QzRegCloseKey(hKey);
}
BENCHMARK(BM_StoreQueryValue);

// Per value of a frame of kSlots values: saving without and with the durable flush, loading.
void BM_SaveFrame(benchmark::State& state)
{
    // The argument is inverted: range 0 passes true, which is the run labelled "no flush", and
    // range 1 passes false.
    CQzRegistry registry(HKEY_CURRENT_USER, state.range(0) == 0);
    CQzFrame frame = SettingsFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.SaveFrame(kKey, frame));
    state.SetItemsProcessed(state.iterations() * kSlots);
    state.SetLabel(state.range(0) ? "with flush" : "no flush");
}
BENCHMARK(BM_SaveFrame)->Arg(0)->Arg(1);

void BM_LoadFrame(benchmark::State& state)
{
    CQzRegistry registry(HKEY_CURRENT_USER, TRUE);
    CQzFrame defaults = SettingsFrame();
    registry.SaveFrame(kKey, defaults);
    for (auto _ : state) {
        // A fresh frame with the same names for each load; building it is part of the measured
        // time.
        CQzFrame frame = SettingsFrame();
        benchmark::DoNotOptimize(registry.LoadFrame(kKey, frame, TRUE, FALSE));
    }
    state.SetItemsProcessed(state.iterations() * kSlots);
}
BENCHMARK(BM_LoadFrame);

}  // namespace

int main(int argc, char** argv)
{
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards. If
    // that fails, the program stops before a benchmark runs.
    std::string pattern = (std::filesystem::temp_directory_path() / "qzbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    g_folder = pattern;
    // Must come before the benchmarks, so that the store's first use already finds the path in the
    // temporary folder.
    setenv("QZ_REGISTRY_PATH", (g_folder + "/registry.db").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code, a failed removal does not throw and the run still ends with 0.
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
    return 0;
}
