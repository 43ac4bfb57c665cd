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

#include "bench/support/benchdata.h"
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

using namespace bench;

const int kSizes[] = {1, 100000};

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
    p.dir = BenchRoot("find") + "/" + std::to_string(records);
    WriteSealedContacts(p.dir, records);

    p.main = std::make_unique<TMainForm>(QString::fromStdString(p.dir), p.services);
    p.main->FormCreate();
    p.find = std::make_unique<TFindForm>(p.main.get());
    p.main->SetFindForm(p.find.get());
    p.working = p.dir + "/data.tvn";
    p.bytes = std::filesystem::file_size(p.working);
    return p;
}

// ---- baseline ------------------------------------------------------------------

void BM_RawLineCount(benchmark::State& state, int records) {
    const Program& p = program(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLineCount(p.working));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

// The reading floor of any search: ReadRecord from the start to the end.
void BM_ReadRecordPass(benchmark::State& state, int records) {
    ReadRecordPass(state, program(records).working, records);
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
            benchmark::RegisterBenchmark(Name(op, records).c_str(), fn, records)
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
    const std::string rawName = Name("RawLineCount", big);
    const double rawCpu = RatioReporter::Median(reporter.cpu, rawName);
    const double rawReal = RatioReporter::Median(reporter.real, rawName);
    for (const Row& row : rows) {
        const double t = RatioReporter::Median(reporter.cpu, Name(row.op, big));
        const double fixed = RatioReporter::Median(reporter.cpu, Name(row.op, 1));
        const double real = RatioReporter::Median(reporter.real, Name(row.op, big)) -
                            RatioReporter::Median(reporter.real, Name(row.op, 1));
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
    std::filesystem::remove_all(BenchRoot("find"));
    return 0;
}
