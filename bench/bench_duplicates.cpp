// Finding duplicate contacts among a million, as a ratio to one ReadRecord pass over the same
// working file measured in the same run (target: at most 2x), and the peak memory of a process
// that only finds them (target: at most the working file's size plus 64 MiB).
//
// The contacts are bench::MakeRecord's, made distinct (a number in the name, the e-mail and
// both telephone numbers) as in a real book, with one in a hundred a copy of an earlier one:
// "name (2)" with the same mobile, or the same name with the e-mail in capitals.
//
// Beside it, in the same run, a book of 100,000 contacts searched with no pair marked 不是重复 and
// with 100,000 pairs (every contact in one), as a ratio (target: at most 1.2x), and how long
// reading those pairs from the settings file takes.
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
#include <QSettings>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

using namespace bench;

int g_records = 1000000;
std::string g_file;
uint64_t g_bytes = 0;
size_t g_groups = 0;

// The book of 100,000 and its pairs.
constexpr int kPairBook = 100000;
constexpr int kPairs = 100000;
std::string g_pairFile;
QString g_pairSettings;
duplicates::NotDuplicates g_pairs;
size_t g_pairGroups[2] = {0, 0}; // found without and with the pairs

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

void BM_FindNoPairs(benchmark::State& state) {
    for (auto _ : state)
        g_pairGroups[0] = duplicates::FindDuplicates(g_pairFile)->size();
}

void BM_FindWithPairs(benchmark::State& state) {
    for (auto _ : state)
        g_pairGroups[1] = duplicates::FindDuplicates(g_pairFile, g_pairs)->size();
}

void BM_ReadPairs(benchmark::State& state) {
    for (auto _ : state) {
        QSettings settings(g_pairSettings, QSettings::IniFormat);
        duplicates::NotDuplicates pairs;
        pairs.Load(settings);
        benchmark::DoNotOptimize(pairs.Count());
    }
}

// Every contact of the book in one pair with another, read back through a settings file as
// the window and the command read them; the copies are marked apart from a contact they do
// not share a key with, so each check of a group looks the pairs up.
void writePairs() {
    std::vector<QByteArray> digests;
    ForEachRecord(g_pairFile, [&](int32_t, TFriendRecord& r) {
        digests.push_back(duplicates::RecordDigest(r));
    });
    duplicates::NotDuplicates pairs;
    const size_t n = digests.size();
    for (size_t i = 0; pairs.Count() < size_t(kPairs); ++i)
        pairs.AddPair(digests[i % n], digests[(i * 7919 + 1 + i / n) % n]);
    {
        QSettings settings(g_pairSettings, QSettings::IniFormat);
        pairs.Save(settings);
    }
    QSettings settings(g_pairSettings, QSettings::IniFormat);
    g_pairs.Load(settings);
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
    g_pairFile = BenchRoot("duplicates") + "/pairs.tvn";
    g_pairSettings = QString::fromStdString(BenchRoot("duplicates") + "/settings.ini");
    writeBook(g_pairFile, kPairBook);
    writePairs();

    benchmark::RegisterBenchmark("RawLineCount", BM_RawLineCount)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadRecordPass", BM_ReadRecordPass)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindDuplicates", BM_FindDuplicates)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindNoPairs", BM_FindNoPairs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FindWithPairs", BM_FindWithPairs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadPairs", BM_ReadPairs)->Unit(benchmark::kMillisecond);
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
    const double none = RatioReporter::Median(reporter.cpu, "FindNoPairs");
    const double with = RatioReporter::Median(reporter.cpu, "FindWithPairs");
    const double read = RatioReporter::Median(reporter.cpu, "ReadPairs");
    std::printf(
        "\n| contacts | pairs marked 不是重复 | find, no pairs, CPU ms | find with the pairs, "
        "CPU ms | ratio | target | reading the pairs, CPU ms (ratio to find) |\n");
    std::printf("|---:|---:|---:|---:|---:|---|---:|\n");
    std::printf("| %d | %zu | %.0f | %.0f | %.2fx | <= 1.2x %s | %.0f (%.2fx) |\n", kPairBook,
                g_pairs.Count(), none, with, with / none, with / none <= 1.2 ? "met" : "MISSED",
                read, read / none);
    std::printf("(groups found: %zu without the pairs, %zu with them)\n", g_pairGroups[0],
                g_pairGroups[1]);
    if (groups != g_groups)
        std::printf("the two runs found different groups: %zu and %zu\n", g_groups, groups);
    std::filesystem::remove_all(BenchRoot("duplicates"));
    return 0;
}
