// The record store's passes over a big working file, each reported as a
// ratio to a raw pass over the same bytes measured in the same run:
//   count-records, reset-and-read to the last record  vs  counting lines with memchr
//   ScrambleFile, full save cycle                     vs  a plain file copy
// and the peak memory of a full read, measured in a fresh process per size.
//
// Run with --benchmark_repetitions=N to take ratios from medians.

#include "store/codepage.h"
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

constexpr size_t kBlock = 256 * 1024;
const int kSizes[] = {1000, 10000, 100000};

// ---- test data -------------------------------------------------------------

std::string gbk(const char* utf8) {
    return ToCodePage(QString::fromUtf8(utf8));
}

struct Vocabulary {
    std::vector<std::string> surnames, given, cities, districts, streets, companies, notes, nicks;
    Vocabulary() {
        for (const char* s : {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                              "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "欧阳"})
            surnames.push_back(gbk(s));
        for (const char* s : {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊",   "军",
                              "洋", "勇", "艳", "杰",   "娟", "涛", "明", "超", "秀兰", "霞"})
            given.push_back(gbk(s));
        for (const char* s : {"北京市", "上海市", "广州市", "深圳市", "杭州市", "成都市"})
            cities.push_back(gbk(s));
        for (const char* s : {"海淀区", "朝阳区", "浦东新区", "天河区", "西湖区", "武侯区"})
            districts.push_back(gbk(s));
        for (const char* s : {"中关村大街", "建国路", "世纪大道", "体育西路", "文三路", "人民南路"})
            streets.push_back(gbk(s));
        for (const char* s : {"华为技术有限公司", "联想集团", "中国银行", "腾讯科技", "新华书店"})
            companies.push_back(gbk(s));
        for (const char* s : {"大学同学", "同事", "邻居", "高中同学，现在在国外", "球友"})
            notes.push_back(gbk(s));
        for (const char* s : {"小明", "阿强", "xiaoyu", "Tony", "胖子"})
            nicks.push_back(gbk(s));
    }
};

// A contact as people fill them in: name, phone, mobile, e-mail and QQ
// almost always; address, company and note often; the rest mostly "-".
TFriendRecord makeRecord(const Vocabulary& v, std::mt19937& rng, int n) {
    auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(rng)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto digits = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
        return s;
    };
    TFriendRecord r;
    r.Num = "#" + std::to_string(n);
    r.Name = pick(v.surnames) + pick(v.given);
    r.Sex = chance(50) ? 1 : 2;
    r.Nick = chance(30) ? pick(v.nicks) : "-";
    r.Pic = chance(20) ? "photos/" + std::to_string(n) + ".jpg" : "-";
    r.Birth = chance(75) ? "19" + digits(2) + "-0" + digits(1) + "-1" + digits(1) : "-";
    r.Address = chance(60)
                    ? pick(v.cities) + pick(v.districts) + pick(v.streets) + digits(2) + gbk("号")
                    : "-";
    r.Phone1 = chance(70) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Phone2 = chance(10) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Company = chance(50) ? pick(v.companies) : "-";
    r.CompanyWeb = chance(10) ? "www.example" + digits(2) + ".com.cn" : "-";
    r.Pin = chance(50) ? digits(6) : "-";
    r.Mobile = chance(90) ? "13" + digits(9) : "-";
    r.Email = chance(75) ? "user" + digits(4) + "@163.com" : "-";
    r.Homepage = chance(5) ? "http://blog.example.cn/" + digits(5) : "-";
    r.Qq = chance(70) ? digits(9) : "-";
    r.Icq = "-";
    r.Msn = chance(15) ? "u" + digits(4) + "@hotmail.com" : "-";
    r.Uc = "-";
    r.Yahoo = "-";
    r.Other = chance(50) ? pick(v.notes) : "-";
    return r;
}

struct Store {
    std::string dir;
    std::string working; // data.tvn
    size_t bytes = 0;
};

std::string benchRoot() {
    static const std::string root = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return root;
}

const Store& store(int records) {
    static std::map<int, Store> stores;
    auto it = stores.find(records);
    if (it != stores.end())
        return it->second;
    Store s;
    s.dir = benchRoot() + "/" + std::to_string(records);
    std::filesystem::create_directories(s.dir);
    s.working = s.dir + "/data.tvn";
    static const Vocabulary vocabulary;
    std::mt19937 rng(20240601u + static_cast<unsigned>(records));
    TextFile f(s.working);
    f.rewrite();
    for (int n = 1; n <= records; ++n) {
        WriteNumberLine(f, n);
        WriteRecordBody(f, makeRecord(vocabulary, rng, n));
    }
    f.close();
    s.bytes = std::filesystem::file_size(s.working);
    return stores.emplace(records, s).first->second;
}

// ---- baselines ---------------------------------------------------------------

size_t rawLineCount(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    static std::unique_ptr<char[]> buf(new char[kBlock]);
    size_t lines = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.get(), kBlock)) > 0) {
        const char* p = buf.get();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

void plainCopy(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    static std::unique_ptr<char[]> buf(new char[kBlock]);
    ssize_t n;
    while ((n = ::read(in, buf.get(), kBlock)) > 0)
        if (::write(out, buf.get(), size_t(n)) != n)
            std::abort();
    ::close(in);
    ::close(out);
}

// ---- benchmarks ----------------------------------------------------------------

void BM_RawLineCount(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawLineCount(s.working));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_CountRecords(benchmark::State& state, int records) {
    const Store& s = store(records);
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
    if (r.Num != "#" + std::to_string(records))
        state.SkipWithError("wrong record");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_PlainCopy(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state)
        plainCopy(s.working, s.dir + "/copy.bin");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

void BM_ScrambleFile(benchmark::State& state, int records) {
    const Store& s = store(records);
    ScrambleFile(s.working, s.dir + "/scrambled.bin", DefaultKey()); // the key's stream is cached
    for (auto _ : state)
        ScrambleFile(s.working, s.dir + "/scrambled.bin", DefaultKey());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// The first scramble with a key after start-up or a password change.
void BM_ScrambleFileNewKey(benchmark::State& state, int records) {
    const Store& s = store(records);
    for (auto _ : state) {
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
    st.SealStore();
    for (auto _ : state)
        st.ReopenStore();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes));
}

// ---- report ----------------------------------------------------------------------

// Keeps every run's time beside the console output, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times; // name -> real time per repetition, ms

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime() *
                                                            toMs(run.time_unit));
        ConsoleReporter::ReportRuns(runs);
    }

    double median(const std::string& name) const {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty())
            return 0;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

private:
    static double toMs(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-6;
        case benchmark::kMicrosecond:
            return 1e-3;
        case benchmark::kMillisecond:
            return 1;
        case benchmark::kSecond:
            return 1e3;
        }
        return 1;
    }
};

std::string name(const char* op, int records) {
    return std::string(op) + "/" + std::to_string(records);
}

// Peak memory of a full read (count-records) in a fresh process.
long probeMaxRss(const std::string& working) {
    const std::string command =
        "/proc/" + std::to_string(::getpid()) + "/exe --rss-probe " + working;
    FILE* p = ::popen(command.c_str(), "r");
    long kb = -1;
    if (p) {
        if (std::fscanf(p, "%ld", &kb) != 1)
            kb = -1;
        ::pclose(p);
    }
    return kb;
}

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
    if (argc == 3 && std::strcmp(argv[1], "--rss-probe") == 0)
        return rssProbe(argv[2]);

    using Fn = void (*)(benchmark::State&, int);
    const std::pair<const char*, Fn> ops[] = {{"RawLineCount", BM_RawLineCount},
                                              {"CountRecords", BM_CountRecords},
                                              {"ResetAndReadLast", BM_ResetAndReadLast},
                                              {"PlainCopy", BM_PlainCopy},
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
            benchmark::RegisterBenchmark(name(op, records).c_str(), fn, records)
                ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Row {
        const char* op;
        const char* baseline;
        double target;
    };
    const Row rows[] = {
        {"CountRecords", "RawLineCount", 1.5}, {"ResetAndReadLast", "RawLineCount", 1.5},
        {"ScrambleFile", "PlainCopy", 1.5},    {"ScrambleFileNewKey", "PlainCopy", 0},
        {"SaveCycle", "PlainCopy", 4.0},       {"SaveCycleSettled", "PlainCopy", 4.0},
        {"SealStore", "PlainCopy", 0},         {"ReopenStore", "PlainCopy", 0}};
    std::printf(
        "\n| records | file MB | operation | ms | baseline | baseline ms | ratio | target |\n");
    std::printf("|---:|---:|---|---:|---|---:|---:|---|\n");
    for (const int records : kSizes) {
        const double mb = double(store(records).bytes) / 1e6;
        for (const Row& row : rows) {
            const double t = reporter.median(name(row.op, records));
            const double b = reporter.median(name(row.baseline, records));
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

    std::filesystem::remove_all(benchRoot());
    return 0;
}
