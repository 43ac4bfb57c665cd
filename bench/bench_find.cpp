// Searching with the find window, on the real windows (offscreen), as a ratio
// to a raw pass over the same working file measured in the same run:
//   all-fields search that finds nothing  (target: at most 2 x a raw pass)
//   name search that finds nothing, number search for the last record (for reference)
// Each figure is the command's time on a store of N records minus the same
// command's time on a one-record store (the fixed cost of updating the window).
//
// Repetitions run interleaved in random order and the ratios use medians of
// CPU time, so other work on the machine slows every operation alike (defaults:
// 9 repetitions; pass --benchmark_repetitions or the interleaving flag to change).

#include "store/codepage.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "toolkit/services.h"
#include "ui/find.h"
#include "ui/tvn.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBlock = 256 * 1024;
const int kSizes[] = {1, 100000};

// ---- test data: the same mix of contacts as the store benchmarks -------------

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
    r.Birth = chance(60) ? "19" + digits(2) + "-0" + digits(1) + "-1" + digits(1) : "-";
    r.Address = chance(50)
                    ? pick(v.cities) + pick(v.districts) + pick(v.streets) + digits(2) + gbk("号")
                    : "-";
    r.Phone1 = chance(70) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Phone2 = chance(10) ? "0" + digits(2) + "-" + digits(8) : "-";
    r.Company = chance(40) ? pick(v.companies) : "-";
    r.CompanyWeb = chance(10) ? "www.example" + digits(2) + ".com.cn" : "-";
    r.Pin = chance(40) ? digits(6) : "-";
    r.Mobile = chance(90) ? "13" + digits(9) : "-";
    r.Email = chance(60) ? "user" + digits(4) + "@163.com" : "-";
    r.Homepage = chance(5) ? "http://blog.example.cn/" + digits(5) : "-";
    r.Qq = chance(70) ? digits(9) : "-";
    r.Icq = "-";
    r.Msn = chance(15) ? "u" + digits(4) + "@hotmail.com" : "-";
    r.Uc = "-";
    r.Yahoo = "-";
    r.Other = chance(40) ? pick(v.notes) : "-";
    return r;
}

std::string benchRoot() {
    static const std::string root = [] {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "tolvane-bench-find-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    return root;
}

// Messages answered without a box: every question answered No, so a search
// stops at its first match. The last text shown is kept for checking.
class BenchServices : public toolkit::Services {
public:
    toolkit::MsgResult MessageDlg(const QString& text, toolkit::MsgKind,
                                  toolkit::MsgButtons buttons) override {
        last = text;
        return buttons == toolkit::MsgButtons::YesNo ? toolkit::MsgResult::No
                                                     : toolkit::MsgResult::Ok;
    }
    void ShowMessage(const QString& text) override { last = text; }
    void ErrorReport(const QString& text) override { last = QStringLiteral("error: ") + text; }
    std::optional<QString> OpenPicture(QWidget*, const QString&) override { return {}; }
    void ShellOpen(const QString&) override {}
    void StopProgram(int) override { std::abort(); }

    QString last;
};

// A started main window with its find window on a sealed store of n records.
struct Program {
    std::string dir;
    std::string working; // data.tvn, extracted at start-up
    size_t bytes = 0;
    BenchServices services;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<TFindForm> find;
};

// Dropped before the application object goes.
std::map<int, std::unique_ptr<Program>> g_programs;

Program& program(int records) {
    auto& slot = g_programs[records];
    if (slot)
        return *slot;
    slot = std::make_unique<Program>();
    Program& p = *slot;
    p.dir = benchRoot() + "/" + std::to_string(records);
    std::filesystem::create_directories(p.dir);
    static const Vocabulary vocabulary;
    std::mt19937 rng(20240601u + static_cast<unsigned>(records));
    const std::string plain = p.dir + "/plain.txt";
    {
        TextFile f(plain);
        f.rewrite();
        for (int n = 1; n <= records; ++n) {
            WriteNumberLine(f, n);
            WriteRecordBody(f, makeRecord(vocabulary, rng, n));
        }
        f.writeLine("NOPWD");
        f.close();
    }
    ScrambleFile(plain, p.dir + "/data.dat", DefaultKey());
    std::filesystem::remove(plain);

    p.main = std::make_unique<TMainForm>(QString::fromStdString(p.dir), p.services);
    p.main->FormCreate();
    p.find = std::make_unique<TFindForm>(p.main.get());
    p.main->SetFindForm(p.find.get());
    p.working = p.dir + "/data.tvn";
    p.bytes = std::filesystem::file_size(p.working);
    return p;
}

// ---- baseline ------------------------------------------------------------------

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

void BM_RawLineCount(benchmark::State& state, int records) {
    const Program& p = program(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(rawLineCount(p.working));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

// The reading floor of any search: ReadRecord from the start to the end.
void BM_ReadRecordPass(benchmark::State& state, int records) {
    const Program& p = program(records);
    TextFile f(p.working);
    TFriendRecord r;
    for (auto _ : state) {
        f.reset();
        int n = 0;
        while (!f.eof()) {
            ReadRecord(f, r);
            ++n;
        }
        if (n != records)
            state.SkipWithError("wrong count");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

// ---- searches --------------------------------------------------------------------

enum class Kind { Name, Number, AllFields };

// Go in the find window, as the user clicks it; checks the message the search ends with.
void search(benchmark::State& state, int records, Kind kind, const QString& text,
            const QString& expected, int endsOn) {
    Program& p = program(records);
    QRadioButton* radio = kind == Kind::Name     ? p.find->RadioName
                          : kind == Kind::Number ? p.find->RadioNum
                                                 : p.find->RadioAll;
    radio->setChecked(true);
    p.find->txtFind->setText(text);
    // Every search starts on record 1, whichever ran before.
    p.main->ButtonFirst->Click();
    for (auto _ : state)
        p.find->ButtonGo->Click();
    if (p.services.last != expected)
        state.SkipWithError(("ended with " + p.services.last.toStdString()).c_str());
    if (p.main->txtNum->text() != QString::number(endsOn))
        state.SkipWithError("wrong record shown");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

const QString kNotFound = QStringLiteral("很遗憾！没有找到！ ^o^");

void BM_AllFieldsNotFound(benchmark::State& state, int records) {
    search(state, records, Kind::AllFields, QStringLiteral("不存在的联系人"), kNotFound, 1);
}

void BM_NameNotFound(benchmark::State& state, int records) {
    search(state, records, Kind::Name, QStringLiteral("不存在的联系人"), kNotFound, 1);
}

void BM_NumberLast(benchmark::State& state, int records) {
    search(state, records, Kind::Number, QString::number(records),
           QStringLiteral("找到了！～～ ^_^"), records);
}

// ---- report ----------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // name -> time per repetition, ms
    std::map<std::string, std::vector<double>> real, cpu;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                real[run.run_name.function_name].push_back(run.GetAdjustedRealTime() *
                                                           toMs(run.time_unit));
                cpu[run.run_name.function_name].push_back(run.GetAdjustedCPUTime() *
                                                          toMs(run.time_unit));
            }
        ConsoleReporter::ReportRuns(runs);
    }

    static double median(const std::map<std::string, std::vector<double>>& times,
                         const std::string& name) {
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));

    using Fn = void (*)(benchmark::State&, int);
    const std::pair<const char*, Fn> ops[] = {{"RawLineCount", BM_RawLineCount},
                                              {"ReadRecordPass", BM_ReadRecordPass},
                                              {"AllFieldsNotFound", BM_AllFieldsNotFound},
                                              {"NameNotFound", BM_NameNotFound},
                                              {"NumberLast", BM_NumberLast}};
    for (const int records : kSizes)
        for (const auto& [op, fn] : ops)
            benchmark::RegisterBenchmark(name(op, records).c_str(), fn, records)
                ->Unit(benchmark::kMillisecond);

    std::vector<char*> args(argv, argv + argc);
    auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(),
                           [&](const char* a) { return std::strstr(a, flag) != nullptr; });
    };
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!given("--benchmark_repetitions"))
        args.push_back(repetitions);
    if (!given("--benchmark_enable_random_interleaving"))
        args.push_back(interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Row {
        const char* op;
        double target;
    };
    const Row rows[] = {
        {"ReadRecordPass", 0}, {"AllFieldsNotFound", 2.0}, {"NameNotFound", 0}, {"NumberLast", 0}};
    const int big = kSizes[std::size(kSizes) - 1];
    std::printf("\n| records | file MB | operation | CPU ms | fixed CPU ms (1 record) | net | raw "
                "pass | ratio (CPU) | ratio (real time) | target |\n");
    std::printf("|---:|---:|---|---:|---:|---:|---:|---:|---:|---|\n");
    const std::string rawName = name("RawLineCount", big);
    const double rawCpu = RatioReporter::median(reporter.cpu, rawName);
    const double rawReal = RatioReporter::median(reporter.real, rawName);
    for (const Row& row : rows) {
        const double t = RatioReporter::median(reporter.cpu, name(row.op, big));
        const double fixed = RatioReporter::median(reporter.cpu, name(row.op, 1));
        const double real = RatioReporter::median(reporter.real, name(row.op, big)) -
                            RatioReporter::median(reporter.real, name(row.op, 1));
        if (t <= 0 || rawCpu <= 0 || rawReal <= 0)
            continue;
        const double ratio = (t - fixed) / rawCpu;
        char target[32] = "-";
        if (row.target > 0)
            std::snprintf(target, sizeof target, "<= %.1fx %s", row.target,
                          ratio <= row.target ? "met" : "MISSED");
        std::printf("| %d | %.1f | %s | %.2f | %.2f | %.2f | %.2f | %.2fx | %.2fx | %s |\n", big,
                    double(program(big).bytes) / 1e6, row.op, t, fixed, t - fixed, rawCpu, ratio,
                    real / rawReal, target);
    }

    g_programs.clear();
    std::filesystem::remove_all(benchRoot());
    return 0;
}
