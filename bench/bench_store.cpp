// The record store's passes over a big working file, each reported as a
// ratio to a raw pass over the same bytes measured in the same run:
//   count-records, reset-and-read to the last record  vs  counting lines with memchr
//   ScrambleFile, full save cycle                     vs  a plain file copy
// and the peak memory of a full read, measured in a fresh process per size.
//
// Run with --benchmark_repetitions=N to take ratios from medians.

#include "bench/support/benchdata.h"
#include "store/record.h"
#include "store/sealedstore.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// These sizes drive the registration, the ratio table and the memory probes. The bytes-per-record
// line near the end of main names 100000 on its own, so if that size is dropped here, store()
// writes that file just for that line.
const int kSizes[] = {1000, 10000, 100000};

// ---- test data -------------------------------------------------------------

struct Store {
    std::string dir;
    std::string working; // data.tvn
    size_t bytes = 0;
};

// Writes the contacts file for a size on the first request and returns the cached entry
// afterwards, so the benchmarks of one size share one working file. The references handed out stay
// valid when other sizes are added, because inserting into a std::map does not move its existing
// elements.
const Store& store(int records) {
    static std::map<int, Store> stores;
    auto it = stores.find(records);
    if (it != stores.end())
        return it->second;
    Store s;
    s.dir = BenchRoot("bench") + "/" + std::to_string(records);
    std::filesystem::create_directories(s.dir);
    s.working = s.dir + "/data.tvn";
    WriteContacts(s.working, records);
    s.bytes = std::filesystem::file_size(s.working);
    return stores.emplace(records, s).first->second;
}

// ---- benchmarks ----------------------------------------------------------------

void BM_RawLineCount(benchmark::State& state, int records) {
    // Fetching the store before the loop keeps the writing of the test file out of the timing.
    const Store& s = store(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLineCount(s.working));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_CountRecords(benchmark::State& state, int records) {
    const Store& s = store(records);
    // The file object and the record are set up once, outside the loop, so the timing covers only
    // the counting passes.
    TextFile f(s.working);
    TFriendRecord r;
    for (auto _ : state)
        if (CountRecords(f, r) != records)
            state.SkipWithError("wrong count");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_ResetAndReadLast(benchmark::State& state, int records) {
    const Store& s = store(records);
    TextFile f(s.working);
    TFriendRecord r;
    for (auto _ : state)
        ResetAndRead(f, r, records);
    // Checked once after the loop, on what the last pass left in r. Num carries a leading #, so a
    // store of 1000 records must end on "#1000".
    if (r.Num != "#" + std::to_string(records))
        state.SkipWithError("wrong record");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_PlainCopy(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state)
        PlainCopy(s.working, s.dir + "/copy.bin");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The copy a save cannot do without: its new file on the disk before it counts.
void BM_PlainCopyDurable(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
        // The sync writes out what the previous copy left dirty while the clock is stopped.
        // Otherwise a timed copy could also wait for older data to reach the disk.
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        PlainCopy(s.working, s.dir + "/copy.bin", true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_ScrambleFile(benchmark::State& state, int records) {
    const Store& s = store(records);
    // An untimed first run. Without it the first timed pass would include making the stream, which
    // weighs heavily when only a few iterations run.
    ScrambleFile(s.working, s.dir + "/scrambled.bin", DefaultKey()); // the key's stream is cached
    for (auto _ : state)
        ScrambleFile(s.working, s.dir + "/scrambled.bin", DefaultKey());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The first scramble with a key after start-up or a password change.
void BM_ScrambleFileNewKey(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
        // The cache is dropped before every pass, not once before the loop, or only the first
        // iteration would measure a new key.
        state.PauseTiming();
        DropKeystreamCache();
        state.ResumeTiming();
        ScrambleFile(s.working, s.dir + "/scrambled.bin", DefaultKey());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// Save: SealStore then ReopenStore, as the Save command runs them.
void BM_SaveCycle(benchmark::State& state, int records) {
    const Store& s = store(records);
    StoreState st(s.dir);
    st.SetKey(DefaultKey());
    st.SetNoPassword(true);
    for (auto _ : state) {
        st.SealStore();
        st.ReopenStore();
    }
    // The cycle works on the working file that the other benchmarks of this size share, and
    // s.bytes was taken when that file was first written. A different size would spoil the
    // throughput figures and later ratios. Only the size is compared, not the content.
    if (std::filesystem::file_size(s.working) != s.bytes)
        state.SkipWithError("working file changed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The same, each save starting from a settled disk, as saves do in use:
// the kernel has written back the previous one long before.
void BM_SaveCycleSettled(benchmark::State& state, int records) {
    const Store& s = store(records);
    StoreState st(s.dir);
    st.SetKey(DefaultKey());
    st.SetNoPassword(true);
    for (auto _ : state) {
        state.PauseTiming();
        ::sync();
        state.ResumeTiming();
        st.SealStore();
        st.ReopenStore();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// Times the first half of the save cycle alone, sealing repeatedly with no reopen in between.
void BM_SealStore(benchmark::State& state, int records) {
    const Store& s = store(records);
    StoreState st(s.dir);
    st.SetKey(DefaultKey());
    st.SetNoPassword(true);
    for (auto _ : state)
        st.SealStore();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_ReopenStore(benchmark::State& state, int records) {
    const Store& s = store(records);
    StoreState st(s.dir);
    st.SetKey(DefaultKey());
    st.SetNoPassword(true);
    // Sealed once before timing, so that there is a sealed store to reopen even when a filter runs
    // this benchmark alone.
    st.SealStore();
    for (auto _ : state)
        st.ReopenStore();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// ---- report ----------------------------------------------------------------------

// Peak memory of a full read (count-records) in a fresh process.
long probeMaxRss(const std::string& working) {
    // The path names this process's executable by its pid because popen starts a shell, where
    // /proc/self/exe would mean the shell. A new process is needed because peak memory never
    // falls: measured here, it would include whatever the benchmarks had used before.
    const std::string command =
        "/proc/" + std::to_string(::getpid()) + "/exe --rss-probe " + working;
    FILE* p = ::popen(command.c_str(), "r");
    long kb = -1;
    if (p) {
        // Takes only the first number the child prints, the peak memory; the record count after it
        // is not read. The result is -1 if the child cannot be started or prints no number, and
        // the table then shows -1.
        if (std::fscanf(p, "%ld", &kb) != 1)
            kb = -1;
        ::pclose(p);
    }
    return kb;
}

// The child's side of probeMaxRss: one counting pass over the file, then the peak memory of the
// whole process, which Linux gives in KiB.
int rssProbe(const char* path) {
    TextFile f(path);
    TFriendRecord r;
    const int32_t n = CountRecords(f, r);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %d\n", usage.ru_maxrss, n);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Tested before anything is registered or initialised, so the probe process does no benchmark
    // work that would add to its peak memory.
    if (argc == 3 && std::strcmp(argv[1], "--rss-probe") == 0)
        return rssProbe(argv[2]);

    using Fn = void (*)(benchmark::State&, int);
    // The report looks timings up by Name(op, records), so each op and baseline in the rows below
    // must be spelled exactly as here.
    const std::pair<const char*, Fn> ops[] = {{"RawLineCount", BM_RawLineCount},
                                              {"CountRecords", BM_CountRecords},
                                              {"ResetAndReadLast", BM_ResetAndReadLast},
                                              {"PlainCopy", BM_PlainCopy},
                                              {"PlainCopyDurable", BM_PlainCopyDurable},
                                              {"ScrambleFile", BM_ScrambleFile},
                                              {"ScrambleFileNewKey", BM_ScrambleFileNewKey},
                                              {"SaveCycle", BM_SaveCycle},
                                              {"SaveCycleSettled", BM_SaveCycleSettled},
                                              {"SealStore", BM_SealStore},
                                              {"ReopenStore", BM_ReopenStore}};
    // Each size's operations run next to their baselines, so a busy machine
    // slows both alike.
    for (const int records : kSizes)
        for (const auto& [op, fn] : ops)
            benchmark::RegisterBenchmark(Name(op, records).c_str(), fn, records)
                ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter in collects the timings, so the tables can be printed only after this
    // returns.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Row {
        const char* op;
        const char* baseline;
        // Highest acceptable ratio; 0 means the row has no target and prints "-".
        double target;
    };
    // SaveCycleSettled appears twice to be set against both copies. With a target of 4.0, a save
    // of 35 ms against a copy of 10 ms gives 3.50x and "met", while 45 ms gives 4.50x and
    // "MISSED".
    const Row rows[] = {
        {"CountRecords", "RawLineCount", 1.5}, {"ResetAndReadLast", "RawLineCount", 1.5},
        {"ScrambleFile", "PlainCopy", 1.5},    {"ScrambleFileNewKey", "PlainCopy", 0},
        {"SaveCycle", "PlainCopy", 4.0},       {"SaveCycleSettled", "PlainCopy", 4.0},
        {"SaveCycleSettled", "PlainCopyDurable", 0},
        {"SealStore", "PlainCopy", 0},         {"ReopenStore", "PlainCopy", 0}};
    std::printf(
        "\n| records | file MB | operation | ms | baseline | baseline ms | ratio | target |\n");
    std::printf("|---:|---:|---|---:|---|---:|---:|---|\n");
    for (const int records : kSizes) {
        const double mb = double(store(records).bytes) / 1e6;
        for (const Row& row : rows) {
            // Real time rather than CPU time, so that waiting for the disk counts in the copies
            // and saves.
            const double t = RatioReporter::Median(reporter.real, Name(row.op, records));
            const double b = RatioReporter::Median(reporter.real, Name(row.baseline, records));
            // Drops the row when either side has no positive median, which also keeps the division
            // below from dividing by zero.
            if (t <= 0 || b <= 0)
                continue;
            char target[32] = "-";
            if (row.target > 0)
                std::snprintf(target, sizeof target, "<= %.1fx %s", row.target,
                              t / b <= row.target ? "met" : "MISSED");
            std::printf("| %d | %.1f | %s | %.2f | %s | %.2f | %.2fx | %s |\n", records, mb, row.op,
                        t, row.baseline, b, t / b, target);
        }
    }
    std::printf("\nBytes per record: %.0f\n", double(store(100000).bytes) / 100000);
    std::printf("\n| records | peak RSS of a full read (KiB) |\n|---:|---:|\n");
    for (const int records : kSizes)
        std::printf("| %d | %ld |\n", records, probeMaxRss(store(records).working));

    // Must stay after the last store() call: its cache outlives the files, so a later call would
    // return the path of a deleted one.
    std::filesystem::remove_all(BenchRoot("bench"));
    return 0;
}
