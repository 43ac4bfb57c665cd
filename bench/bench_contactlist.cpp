// The contact list's index at a million contacts, each figure a ratio to a
// raw pass measured in the same run:
//   building the index           vs one ReadRecord pass over the working file (target <= 2x)
//   one keystroke's filter       vs memmem over the contacts' concatenated folded text (<= 1.5x),
//                                for a text found nowhere and for the filter's own text
//   a keystroke that extends     vs the same memmem (filters only the previous result)
//   opening a contact            vs Find by number of the same record (<= 1.5x)
//   the 生日 column's keys        vs one ReadRecord pass (<= 0.5x; read with each chunk)
//   a click on the 生日 header    vs one ReadRecord pass (<= 0.5x; all rows, from name order)
//   the index's memory           vs the working file's size + 64 MiB
// --size=N changes the number of contacts (default 1,000,000).

#include "bench/support/benchdata.h"
#include "search/contactindex.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/textfile.h"
#include "toolkit/services.h"
#include "ui/contactlist.h"
#include "ui/find.h"
#include "ui/tvn.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace bench;

int g_records = 1000000;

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

struct Program {
    std::string dir, working;
    size_t bytes = 0;
    BenchServices services;
    std::unique_ptr<TMainForm> main;
    std::unique_ptr<TFindForm> find;
    search::ContactIndex index;
};
std::unique_ptr<Program> g_program;

Program& program() {
    if (g_program)
        return *g_program;
    g_program = std::make_unique<Program>();
    Program& p = *g_program;
    p.dir = BenchRoot("contactlist") + "/" + std::to_string(g_records);
    WriteSealedContacts(p.dir, g_records);
    p.main = std::make_unique<TMainForm>(QString::fromStdString(p.dir), p.services);
    p.main->FormCreate();
    p.find = std::make_unique<TFindForm>(p.main.get());
    p.main->SetFindForm(p.find.get());
    p.working = p.dir + "/data.tvn";
    p.bytes = std::filesystem::file_size(p.working);
    std::atomic_bool cancel = false;
    auto order = search::BuildIndex(
        p.working, [&p](search::IndexChunk&& c) { p.index.append(std::move(c)); }, cancel);
    p.index.setNameOrder(std::move(*order));
    return p;
}

void BM_ReadRecordPass(benchmark::State& state) {
    ReadRecordPass(state, program().working, g_records);
}

void buildIndex(benchmark::State& state, const std::string& working) {
    for (auto _ : state) {
        search::ContactIndex index;
        std::atomic_bool cancel = false;
        auto order = search::BuildIndex(
            working, [&](search::IndexChunk&& c) { index.append(std::move(c)); }, cancel);
        index.setNameOrder(std::move(*order));
        if (index.size() != uint32_t(g_records))
            state.SkipWithError("wrong count");
    }
}
void BM_IndexBuild(benchmark::State& state) {
    buildIndex(state, program().working);
}

// The generated contacts share 400 names; a real book's are mostly its own.
// The same contacts with a two-character given name each (2,500 of them a
// surname and given name), so nearly every name is distinct and the name
// order's collation keys and the pinyin are a name's each.
const std::string& distinctNamesFile() {
    static const std::string path = [] {
        const std::string file = BenchRoot("contactlist") + "/distinct-names.tvn";
        static const char* const chars[] = {
            "安", "柏", "晨", "东", "恩", "芳", "刚", "海", "华", "佳", "建", "杰", "俊",
            "凯", "兰", "丽", "林", "玲", "龙", "梅", "敏", "明", "楠", "宁", "鹏", "平",
            "琪", "强", "秋", "荣", "瑞", "珊", "涛", "婷", "伟", "文", "霞", "翔", "欣",
            "鑫", "雪", "燕", "阳", "怡", "颖", "勇", "宇", "云", "哲", "志"};
        std::vector<std::string> given;
        for (const char* c : chars)
            given.push_back(ToCodePage(QString::fromUtf8(c)));
        std::mt19937 rng(20240601u + static_cast<unsigned>(g_records));
        TextFile f(file);
        f.rewrite();
        for (int n = 1; n <= g_records; ++n) {
            TFriendRecord r = MakeRecord(rng, n);
            const size_t k = size_t(n) % (given.size() * given.size());
            r.Name = r.Name.substr(0, r.Name.size() - (r.Name.size() > 4 ? 4 : 2)) +
                     given[k % given.size()] + given[k / given.size()];
            WriteNumberLine(f, n);
            WriteRecordBody(f, r);
        }
        f.close();
        return file;
    }();
    return path;
}
void BM_IndexBuildDistinctNames(benchmark::State& state) {
    buildIndex(state, distinctNamesFile());
}
void BM_ReadRecordPassDistinctNames(benchmark::State& state) {
    ReadRecordPass(state, distinctNamesFile(), g_records);
}

// The text the index scans, all in one string.
const std::string& concatenated() {
    static const std::string text = [] {
        std::string all;
        for (std::string_view chunk : program().index.texts())
            all += chunk;
        return all;
    }();
    return text;
}

// A plain scan of that text for the needle, every occurrence counted.
void scan(benchmark::State& state, const std::string& needle) {
    const std::string& text = concatenated();
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const char* at = text.data(); at < text.data() + text.size(); ++found, ++at) {
            at = static_cast<const char*>(
                memmem(at, size_t(text.data() + text.size() - at), needle.data(), needle.size()));
            if (!at)
                break;
        }
    }
    state.counters["found"] = double(found);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
// The same text searched for a text found nowhere.
void BM_Memmem(benchmark::State& state) {
    scan(state, "不存在的");
}
// And for each filter's own text (of two words, the one the filter scans for).
void BM_MemmemZhangw(benchmark::State& state) {
    scan(state, "zhangw");
}
void BM_Memmem13800(benchmark::State& state) {
    scan(state, "13800");
}
void BM_MemmemBeijing(benchmark::State& state) {
    scan(state, "北京");
}

void filter(benchmark::State& state, const char* text) {
    const Program& p = program();
    const search::Query q = search::Query::parse(QString::fromUtf8(text));
    size_t found = 0;
    for (auto _ : state)
        found = p.index.match(q).size();
    state.counters["found"] = double(found);
}
void BM_FilterNotFound(benchmark::State& state) {
    filter(state, "不存在的");
}
void BM_FilterPinyin(benchmark::State& state) {
    filter(state, "zhangw");
}
void BM_FilterDigits(benchmark::State& state) {
    filter(state, "13800");
}
void BM_FilterTwoWords(benchmark::State& state) {
    filter(state, "zhang 北京");
}
// "zhan" typed, then "g": only the previous result is looked at.
void BM_FilterExtends(benchmark::State& state) {
    const Program& p = program();
    const search::Query before = search::Query::parse(QStringLiteral("zhan"));
    const search::Query after = search::Query::parse(QStringLiteral("zhang"));
    const std::vector<uint32_t> previous = p.index.match(before);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.index.match(after, &previous));
    state.counters["previous"] = double(previous.size());
}

// What the list adds to each chunk it is given for the 生日 column.
void BM_BirthdayKeys(benchmark::State& state) {
    const Program& p = program();
    size_t understood = 0;
    for (auto _ : state) {
        std::vector<birthday::MonthDayKey> keys;
        AppendBirthdayKeys(p.index, 0, keys);
        understood = size_t(std::count_if(keys.begin(), keys.end(), [](auto k) { return k; }));
    }
    state.counters["understood"] = double(understood);
}

// A click on the 生日 header: every contact, in name order, sorted by the days left.
void BM_SortByBirthday(benchmark::State& state) {
    const Program& p = program();
    std::vector<birthday::MonthDayKey> keys;
    AppendBirthdayKeys(p.index, 0, keys);
    for (auto _ : state) {
        std::vector<uint32_t> rows = p.index.nameOrder();
        birthday::NextBirthdays next(QDate(2026, 3, 7));
        SortByBirthday(rows, keys, next, Qt::AscendingOrder);
        benchmark::DoNotOptimize(rows.data());
    }
}

int middle() {
    return g_records / 2 + 1;
}
void BM_FindByNumber(benchmark::State& state) {
    Program& p = program();
    p.find->RadioNum->setChecked(true);
    p.find->txtFind->setText(QString::number(middle()));
    p.main->ButtonFirst->Click();
    for (auto _ : state)
        p.find->ButtonGo->Click();
    if (p.main->txtNum->text() != QString::number(middle()))
        state.SkipWithError("wrong record shown");
}
void BM_OpenFromList(benchmark::State& state) {
    Program& p = program();
    p.main->ButtonFirst->Click();
    for (auto _ : state)
        p.main->OpenRecord(middle());
    if (p.main->txtNum->text() != QString::number(middle()))
        state.SkipWithError("wrong record shown");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));

    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size=", 7) == 0)
            g_records = std::max(1, std::atoi(argv[i] + 7));
        else
            args.push_back(argv[i]);
    }
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> ops[] = {{"ReadRecordPass", BM_ReadRecordPass},
                                              {"IndexBuild", BM_IndexBuild},
                                              {"ReadRecordPassDistinctNames",
                                               BM_ReadRecordPassDistinctNames},
                                              {"IndexBuildDistinctNames",
                                               BM_IndexBuildDistinctNames},
                                              {"Memmem", BM_Memmem},
                                              {"MemmemZhangw", BM_MemmemZhangw},
                                              {"Memmem13800", BM_Memmem13800},
                                              {"MemmemBeijing", BM_MemmemBeijing},
                                              {"FilterNotFound", BM_FilterNotFound},
                                              {"FilterPinyin", BM_FilterPinyin},
                                              {"FilterDigits", BM_FilterDigits},
                                              {"FilterTwoWords", BM_FilterTwoWords},
                                              {"FilterExtends", BM_FilterExtends},
                                              {"FindByNumber", BM_FindByNumber},
                                              {"OpenFromList", BM_OpenFromList},
                                              {"BirthdayKeys", BM_BirthdayKeys},
                                              {"SortByBirthday", BM_SortByBirthday}};
    for (const auto& [op, fn] : ops)
        benchmark::RegisterBenchmark(Name(op, g_records).c_str(), fn)
            ->Unit(benchmark::kMillisecond);
    AddDefaultFlags(args, 5);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto median = [&](const char* op) {
        return RatioReporter::Median(reporter.real, Name(op, g_records));
    };
    // A loaded machine stretches real time unevenly; the CPU time of the
    // operation's own thread decides.
    const auto cpu = [&](const char* op) {
        return RatioReporter::Median(reporter.cpu, Name(op, g_records));
    };
    struct Row {
        const char* op;
        const char* against;
        double target;
    };
    const Row rows[] = {{"IndexBuild", "ReadRecordPass", 2.0},
                        {"IndexBuildDistinctNames", "ReadRecordPassDistinctNames", 2.0},
                        {"FilterNotFound", "Memmem", 1.5},
                        {"FilterPinyin", "Memmem", 1.5},       {"FilterDigits", "Memmem", 1.5},
                        {"FilterTwoWords", "Memmem", 1.5},     {"FilterExtends", "Memmem", 0},
                        {"FilterPinyin", "MemmemZhangw", 1.5}, {"FilterDigits", "Memmem13800", 1.5},
                        {"FilterTwoWords", "MemmemBeijing", 1.5},
                        {"OpenFromList", "FindByNumber", 1.5},
                        {"BirthdayKeys", "ReadRecordPass", 0.5},
                        {"SortByBirthday", "ReadRecordPass", 0.5}};
    std::printf("\n| Operation at %d contacts | Measured against | Target | Ratio (real) | Ratio "
                "(CPU) | Met |\n"
                "|---|---|---|---:|---:|---|\n",
                g_records);
    for (const Row& r : rows) {
        const double a = median(r.op), b = median(r.against);
        const double ca = cpu(r.op), cb = cpu(r.against);
        const double ratio = cb > 0 ? ca / cb : 0;
        std::printf("| %s (%.1f ms) | %s (%.1f ms) | %s | %.2fx | %.2fx | %s |\n", r.op, a,
                    r.against, b,
                    r.target > 0 ? ("<= " + std::to_string(r.target).substr(0, 3) + "x").c_str()
                                 : "(reference)",
                    b > 0 ? a / b : 0, ratio,
                    r.target == 0       ? "—"
                    : ratio <= r.target ? "yes"
                                        : "**NO**");
    }
    const Program& p = program();
    const double mib = 1024.0 * 1024.0;
    const double memory = double(p.index.memoryBytes()) / mib;
    const double limit = double(p.bytes) / mib + 64;
    std::printf("| Index memory | working file %.0f MiB + 64 MiB | <= %.0f MiB | %.0f MiB | | %s |\n",
                double(p.bytes) / mib, limit, memory, memory <= limit ? "yes" : "**NO**");
    g_program.reset();
    return 0;
}
