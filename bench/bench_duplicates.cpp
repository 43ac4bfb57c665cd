// Finding duplicate contacts among a million, as a ratio to one ReadRecord pass over the same
// working file measured in the same run (target: at most 2x), and the peak memory of a process
// that only finds them (target: at most the working file's size plus 64 MiB).
//
// The contacts are bench::MakeRecord's, made distinct (a number in the name, the e-mail and
// both telephone numbers) as in a real book, with one in a hundred a copy of an earlier one:
// "name (2)" with the same mobile, or the same name with the e-mail in capitals.
//
//   bench_duplicates [--records=N] [Google Benchmark flags]
//   bench_duplicates --memory=FILE     (internal: find once, print the peak memory)
//   bench_duplicates [--records=N] --write=FILE   (only write the contacts)

#include "bench/support/benchdata.h"
#include "duplicates/finder.h"
#include "store/codepage.h"
#include "store/textfile.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace bench;

int g_records = 1000000;
std::string g_file;
uint64_t g_bytes = 0;
size_t g_groups = 0;

void writeBook(const std::string& path, int records) {
    std::mt19937 rng(20261217u);
    TextFile f(path);
    f.rewrite();
    std::vector<TFriendRecord> recent(100); // the last hundred, for copies
    for (int n = 1; n <= records; ++n) {
        TFriendRecord r;
        if (n % 100 == 0) {
            r = recent[size_t(n / 100 + 37) % recent.size()];
            if (n % 200 == 0)
                r.Name += " (2)";
            else
                for (char& c : r.Email)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
            r.Other = "-";
        } else {
            r = MakeRecord(rng, n);
            const std::string id = std::to_string(n);
            r.Name += id;
            r.Email = r.Email == "-" ? "-" : "user" + id + "@163.com";
            r.Mobile = r.Mobile == "-" ? "-" : "139" + std::string(8 - id.size(), '0') + id;
            r.Phone1 = r.Phone1 == "-" ? "-" : "010-" + std::string(9 - id.size(), '0') + id;
            r.Phone2 = "-";
            recent[size_t(n) % recent.size()] = r;
        }
        WriteNumberLine(f, n);
        WriteRecordBody(f, r);
    }
    f.close();
}

void BM_RawLineCount(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLineCount(g_file));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bytes));
}

void BM_ReadRecordPass(benchmark::State& state) {
    ReadRecordPass(state, g_file, g_records);
}

void BM_FindDuplicates(benchmark::State& state) {
    for (auto _ : state) {
        const auto groups = duplicates::FindDuplicates(g_file);
        g_groups = groups->size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bytes));
}

// The peak resident memory of this process (VmHWM): unlike getrusage's figure it
// starts afresh at exec, so it is this program's own.
long maxRssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    if (f)
        std::fclose(f);
    return kib;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) == 0)
            g_records = std::atoi(argv[i] + 10);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write=", 8) == 0) {
            writeBook(argv[i] + 8, g_records);
            return 0;
        }
        if (std::strncmp(argv[i], "--memory=", 9) == 0) {
            QCoreApplication app(argc, argv);
            const long before = maxRssKiB();
            const auto groups = duplicates::FindDuplicates(argv[i] + 9);
            std::printf("%zu %ld %ld\n", groups->size(), before, maxRssKiB());
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    g_file = BenchRoot("duplicates") + "/data.tvn";
    std::fprintf(stderr, "writing %d contacts...\n", g_records);
    writeBook(g_file, g_records);
    g_bytes = std::filesystem::file_size(g_file);

    benchmark::RegisterBenchmark("RawLineCount", BM_RawLineCount)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadRecordPass", BM_ReadRecordPass)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindDuplicates", BM_FindDuplicates)
        ->Unit(benchmark::kMillisecond);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--records=", 10) != 0)
            args.push_back(argv[i]);
    AddDefaultFlags(args, 5);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The memory of a process of its own that only finds the duplicates.
    QProcess child;
    child.start(QString::fromLocal8Bit(argv[0]),
                {QStringLiteral("--memory=") + QString::fromStdString(g_file)});
    child.waitForFinished(-1);
    size_t groups = 0;
    long before = 0, peak = 0;
    std::sscanf(child.readAllStandardOutput().constData(), "%zu %ld %ld", &groups, &before, &peak);

    const double raw = RatioReporter::Median(reporter.cpu, "RawLineCount");
    const double pass = RatioReporter::Median(reporter.cpu, "ReadRecordPass");
    const double find = RatioReporter::Median(reporter.cpu, "FindDuplicates");
    const double passReal = RatioReporter::Median(reporter.real, "ReadRecordPass");
    const double findReal = RatioReporter::Median(reporter.real, "FindDuplicates");
    const double fileMiB = double(g_bytes) / 1048576.0;
    const double limitMiB = fileMiB + 64;
    std::printf("\n| contacts | file MiB | groups | ReadRecord pass, CPU ms | find, CPU ms | ratio "
                "(CPU) | ratio (real) | target | peak memory MiB (at start) | limit MiB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|\n");
    std::printf("| %d | %.0f | %zu | %.0f | %.0f | %.2fx | %.2fx | <= 2.0x %s | %.0f (%.0f) %s | "
                "%.0f |\n",
                g_records, fileMiB, groups, pass, find, find / pass, findReal / passReal,
                find / pass <= 2.0 ? "met" : "MISSED", double(peak) / 1024, double(before) / 1024,
                double(peak) / 1024 <= limitMiB ? "met" : "MISSED", limitMiB);
    std::printf("(a raw line count over the file: %.0f ms CPU)\n", raw);
    if (groups != g_groups)
        std::printf("the two runs found different groups: %zu and %zu\n", g_groups, groups);
    std::filesystem::remove_all(BenchRoot("duplicates"));
    return 0;
}
