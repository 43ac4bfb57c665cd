// The main window's commands on the real window (offscreen), on sealed stores
// of generated contacts. Each figure is the command's time on a store of N
// records minus the same command's time on the smallest store where it does
// the same work (the fixed cost of updating the window), as a ratio to raw
// passes over the same working file measured in the same run:
//   start-up to record 1 shown  vs  copy (unscramble) + copy (extract) + line count,
//     in a new process per start-up, and repeated in this one (keystream made)
//   Next                        vs  Next on a two-record store (constant cost)
//   Last, Pre from the last     vs  one line count
//   Done (append)               vs  two line counts (duplicate scan, count)
//   Submit, middle record       vs  copy + two line counts to the middle
//   Delete, middle record       vs  copy + three line counts to the middle
//   Save, middle record shown   vs  three copies + one line count to the middle
//   a drag of the thumb across the bar: working-file bytes read / file size
// and, with --size=photo, ShowRecord of a 4000 x 3000 JPEG photo against a
// full-size decode of it.
//
// --size=1000,10000,100000,photo picks the stores (default: all); scripts/bench.sh
// runs one size per process so that each process's peak memory is its own.
// Repetitions run interleaved in random order and scripts/bench.sh takes
// medians of real time: what the user waits for, disk flushes included.

#include "bench/support/benchdata.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "support/fakeservices.h"
#include "toolkit/guard.h"
#include "toolkit/picture.h"
#include "ui/about.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

// The splash window closes itself at its first timer tick, which never comes
// here: it goes with each start-up instead.
void dropSplashWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("ShowForm"))
            delete w;
}

// Errors raised inside guarded calls end up here, whichever window reported them.
QStringList g_errors;

void routeErrorsHere() {
    toolkit::SetErrorReport([](const QString& text) { g_errors << text; });
}

// A started main window on its own sealed store.
struct Program {
    std::string dir;
    std::string working; // data.tvn, extracted at start-up
    int records = 0;
    uint64_t bytes = 0;
    FakeServices services;
    std::unique_ptr<TMainForm> form;
};

std::map<std::string, std::unique_ptr<Program>> g_programs; // dropped before the application

Program& program(int records, const std::string& photo = {}, const std::string& tag = "main") {
    const std::string key = tag + "-" + std::to_string(records);
    auto& slot = g_programs[key];
    if (slot)
        return *slot;
    slot = std::make_unique<Program>();
    Program& p = *slot;
    p.dir = BenchRoot("commands") + "/" + key;
    p.records = records;
    WriteSealedContacts(p.dir, records, photo);
    p.form = std::make_unique<TMainForm>(QString::fromStdString(p.dir), p.services);
    p.form->FormCreate();
    dropSplashWindows();
    routeErrorsHere();
    if (p.form->Stopped() || !p.services.shown.isEmpty())
        qFatal("start-up on %s failed", p.dir.c_str());
    p.working = p.dir + "/data.tvn";
    p.bytes = std::filesystem::file_size(p.working);
    return p;
}

// ---- raw passes ------------------------------------------------------------------

// Writes the kernel still holds go to the disk first, as they have long done
// between a user's commands. Back to back, each command would otherwise wait
// for the flush of the file the previous one wrote (ext4 starts one when a
// file is renamed over another) when it replaces that file in turn.
void settle() {
    ::sync();
}

// Bytes of the first k records of a working file.
uint64_t prefixBytes(const std::string& path, int k) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    uint64_t bytes = 0;
    for (int i = 0; i < k * kRecordLines && std::getline(in, line); ++i)
        bytes += line.size() + 1;
    return bytes;
}

// The record the middle-record commands work on.
int middle(int records) {
    return std::max(1, records / 2);
}

void BM_RawLineCount(benchmark::State& state, int records) {
    const Program& p = program(records);
    for (auto _ : state)
        benchmark::DoNotOptimize(RawLineCount(p.working));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

// A read from the start of the file to the end of the middle record.
void BM_RawLineCountToMiddle(benchmark::State& state, int records) {
    const Program& p = program(records);
    const uint64_t limit = prefixBytes(p.working, middle(records));
    for (auto _ : state)
        if (RawLineCount(p.working, limit) != size_t(middle(records)) * kRecordLines)
            state.SkipWithError("wrong line count");
    state.counters["bytes"] = double(limit);
}

void BM_PlainCopy(benchmark::State& state, int records) {
    const Program& p = program(records);
    const std::string copy = p.dir + "/copy.bin";
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(copy.c_str());
        settle();
        state.ResumeTiming();
        PlainCopy(p.working, copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
    state.counters["file_bytes"] = double(p.bytes);
}

// A copy that waits for the disk, as a save must.
void BM_PlainCopyDurable(benchmark::State& state, int records) {
    const Program& p = program(records);
    const std::string copy = p.dir + "/copy.bin";
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(copy.c_str());
        settle();
        state.ResumeTiming();
        PlainCopy(p.working, copy, true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
}

// ---- commands --------------------------------------------------------------------

bool fail(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
    return false;
}

// The window shows record k, in view mode, with no error and no unanswered question.
bool check(benchmark::State& state, Program& p, int k) {
    if (!g_errors.isEmpty())
        return fail(state, "error: " + g_errors.join(QLatin1Char('|')).toStdString());
    if (p.services.unexpected)
        return fail(state, "unexpected question");
    for (const ShownMessage& m : p.services.shown)
        if (m.kind == QLatin1String("error report") || m.kind == QStringLiteral("错误"))
            return fail(state, "error: " + m.text.toStdString());
    p.services.shown.clear();
    TMainForm& f = *p.form;
    if (f.txtNum->text() != QString::number(k))
        return fail(state, "shows record " + f.txtNum->text().toStdString() + ", not " +
                               std::to_string(k));
    if (!f.ButtonExit->Enabled())
        return fail(state, "still in edit mode");
    return true;
}

// Shows record k the way a user gets there: First, then forward.
void goTo(Program& p, int k) {
    p.form->ButtonFirst->Click();
    p.form->SBRec->SetPosition(k);
}

// CPU time of this process so far, ms.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e3 +
           (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1e3;
}

double sinceMs(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
}

// The start-up as the program's main runs it: the main window created,
// FormCreate to record 1 shown, the window shown, the lasting windows created.
// Returns the real and CPU time it took; the windows are gone afterwards and
// so is the working file, as after a normal end.
std::pair<double, double> startOnce(const std::string& dir, FakeServices& services, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpuMs();
    auto form = std::make_unique<TMainForm>(QString::fromStdString(dir), services);
    form->FormCreate();
    form->show();
    auto find = std::make_unique<TFindForm>(form.get());
    auto about = std::make_unique<TAboutBox>(form.get());
    auto photo = std::make_unique<TPhotoForm>(form.get());
    form->SetFindForm(find.get());
    form->SetAboutBox(about.get());
    form->SetPhotoForm(photo.get());
    QApplication::processEvents(); // the window on the screen
    const std::pair<double, double> took{sinceMs(start), cpuMs() - cpu};

    ok = !form->Stopped() && services.shown.isEmpty() && form->txtNum->text() == "1";
    find.reset();
    about.reset();
    photo.reset();
    form.reset();
    dropSplashWindows();
    routeErrorsHere();
    std::filesystem::remove(dir + "/data.tvn");
    return took;
}

// --start-once=DIR: one start-up in this fresh process; prints "real_ms cpu_ms".
int startOnceMain(const std::string& dir) {
    FakeServices services;
    bool ok = false;
    const auto [real, cpu] = startOnce(dir, services, ok);
    if (!ok)
        return 1;
    std::printf("%.4f %.4f\n", real, cpu);
    return 0;
}

std::string startUpStore(int records) {
    const std::string dir = BenchRoot("commands") + "/startup-" + std::to_string(records);
    if (!std::filesystem::exists(dir + "/data.dat"))
        WriteSealedContacts(dir, records);
    return dir;
}

// Start-up as the user gets it: each iteration is a new process, with no key's
// stream made yet and a fresh allocator, timed from the main window's creation
// (the Qt library's own start before it is the same on every store).
void BM_StartUp(benchmark::State& state, int records) {
    const std::string dir = startUpStore(records);
    const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --start-once=" + dir;
    double cpu = 0;
    for (auto _ : state) {
        FILE* child = ::popen(command.c_str(), "r");
        double real = -1, childCpu = 0;
        if (!child || std::fscanf(child, "%lf %lf", &real, &childCpu) != 2)
            real = -1;
        if ((child && ::pclose(child) != 0) || real < 0) {
            state.SkipWithError("start-up failed");
            break;
        }
        state.SetIterationTime(real / 1e3);
        cpu += childCpu;
    }
    state.counters["cpu_ms"] = cpu / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["file_bytes"] = double(std::filesystem::file_size(dir + "/data.dat"));
}

// The same start-up repeated in this process, for reference: the key's stream
// made by an earlier start-up is reused, so the figure is the start-up without
// making it.
void BM_StartUpWarm(benchmark::State& state, int records) {
    const std::string dir = startUpStore(records);
    ScrambleFile(dir + "/data.dat", dir + "/warm.bin", DefaultKey());
    std::filesystem::remove(dir + "/warm.bin");
    FakeServices services;
    double cpu = 0;
    for (auto _ : state) {
        bool ok = false;
        const auto [real, took] = startOnce(dir, services, ok);
        if (!ok) {
            state.SkipWithError("start-up failed");
            break;
        }
        state.SetIterationTime(real / 1e3);
        cpu += took;
    }
    state.counters["cpu_ms"] = cpu / double(std::max<int64_t>(1, int64_t(state.iterations())));
}

// Next from the middle on: each click reads one record. At the end the window
// goes back to the middle, untimed.
void BM_Next(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    const int from = middle(records);
    goTo(p, from);
    for (auto _ : state) {
        if (f.SBRec->Position() >= f.SBRec->Max()) {
            state.PauseTiming();
            goTo(p, from);
            state.ResumeTiming();
        }
        f.ButtonNext->Click();
    }
    check(state, p, f.SBRec->Position());
}

void BM_Last(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    for (auto _ : state) {
        state.PauseTiming();
        f.ButtonFirst->Click();
        state.ResumeTiming();
        f.ButtonLast->Click();
    }
    check(state, p, records);
}

void BM_PreFromLast(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    f.ButtonLast->Click();
    for (auto _ : state) {
        f.ButtonPre->Click();
        state.PauseTiming();
        if (f.txtNum->text() != QString::number(records - 1))
            state.SkipWithError("Pre did not show the record before the last");
        f.ButtonNext->Click();
        state.ResumeTiming();
    }
    check(state, p, records);
}

// Done with a name no record has, so the duplicate scan reads the whole file.
// New (which counts the records) runs untimed before; the appended record is
// cut off again afterwards, so the store keeps its size.
void BM_Done(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    f.ButtonFirst->Click();
    const uint64_t size = std::filesystem::file_size(p.working);
    for (auto _ : state) {
        state.PauseTiming();
        f.ButtonNew->Click();
        f.txtName->setText(QStringLiteral("测试新朋友"));
        f.txtMobile->setText(QStringLiteral("13800000000"));
        f.txtOther->setText(QStringLiteral("基准测试添加的记录"));
        settle();
        state.ResumeTiming();

        f.ButtonDone->Click();

        state.PauseTiming();
        if (f.txtNum->text() != QString::number(records + 1))
            state.SkipWithError("Done did not show the new record");
        if (::truncate(p.working.c_str(), off_t(size)) != 0)
            state.SkipWithError("cannot cut the store back");
        f.SBRec->SetMax(records); // back on the last old record
        state.ResumeTiming();
    }
    check(state, p, records);
}

// Submit of the middle record, changed between two notes of one length.
void BM_Submit(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    const int k = middle(records);
    goTo(p, k);
    bool flip = false;
    for (auto _ : state) {
        state.PauseTiming();
        f.ButtonChange->Click();
        f.txtOther->setText((flip = !flip) ? QStringLiteral("改一") : QStringLiteral("改二"));
        settle();
        state.ResumeTiming();

        f.ButtonSubmit->Click();
    }
    check(state, p, k);
}

// Delete of the middle record (confirmed); the store is put back afterwards.
void BM_Delete(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    const int k = middle(records);
    goTo(p, k);
    const std::string pristine = p.dir + "/pristine.tvn";
    PlainCopy(p.working, pristine);
    for (auto _ : state) {
        state.PauseTiming();
        p.services.answer(toolkit::MsgResult::Yes);
        settle();
        state.ResumeTiming();

        f.ButtonDelete->Click();

        state.PauseTiming();
        if (f.txtNum->text() != QString::number(k) || f.SBRec->Max() != records - 1)
            state.SkipWithError("Delete did not show the next record");
        PlainCopy(pristine, p.dir + "/restore.tvn");
        std::filesystem::rename(p.dir + "/restore.tvn", p.working);
        f.Store.DataFile.assign(p.working);
        f.SBRec->SetMax(records);
        ResetAndRead(f.Store.DataFile, f.FriendRecord, k);
        f.ShowRecord();
        f.CurIndex = k;
        p.services.shown.clear();
        state.ResumeTiming();
    }
    std::filesystem::remove(pristine);
    check(state, p, k);
}

// Save with the middle record shown. One untimed save first: the key's
// stream may have been dropped by a start-up benchmark in between.
void BM_Save(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    const int k = middle(records);
    goTo(p, k);
    f.ButtonSave->Click();
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        f.ButtonSave->Click();
    }
    for (const ShownMessage& m : p.services.shown)
        if (m.text != QStringLiteral("保存完毕！ ^_^"))
            state.SkipWithError(("unexpected message " + m.text.toStdString()).c_str());
    p.services.shown.clear();
    check(state, p, k);
}

// Bytes read by this process so far.
uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// How far this process has read into a file, through the descriptor it has open on it.
uint64_t readOffset(const std::string& path) {
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) != target || ec)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        uint64_t value = 0;
        while (info >> key >> value)
            if (key == "pos:")
                return value;
    }
    return 0;
}

// The thumb dragged from record 1 to the end, one position at a time, as the
// bar reports a drag. Counter "passes": how many times the working file is
// read from record 1 shown to the end of the drag (what First left in the
// read buffer, plus all the drag reads less the default photo each step
// shows, measured apart); 1 when each record is read once.
void BM_Drag(benchmark::State& state, int records) {
    Program& p = program(records);
    TMainForm& f = *p.form;
    double passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.ButtonFirst->Click();
        const uint64_t buffered = readOffset(p.working);
        // What showing a record reads besides the working file.
        constexpr int kShows = 200;
        const uint64_t before = bytesRead();
        for (int i = 0; i < kShows; ++i)
            f.ShowRecord();
        const double perShow = double(bytesRead() - before) / kShows;
        const uint64_t start = bytesRead();
        state.ResumeTiming();

        for (int v = 2; v <= records; ++v)
            f.SBRec->setValue(v);

        state.PauseTiming();
        const double read = double(bytesRead() - start) - perShow * (records - 1);
        passes += (double(buffered) + read) / double(p.bytes);
        if (f.txtNum->text() != QString::number(records))
            state.SkipWithError("the drag did not end on the last record");
        state.ResumeTiming();
    }
    state.counters["passes"] = passes / double(state.iterations());
    state.counters["steps"] = records - 1;
    check(state, p, records);
}

// ---- the photo of a record ----------------------------------------------------

const std::string& photoPath() {
    static const std::string path = [] {
        const std::string dir = BenchRoot("commands") + "/photos";
        std::filesystem::create_directories(dir);
        const std::string file = dir + "/photo.jpg";
        WritePhotoJpeg(file);
        return file;
    }();
    return path;
}

QByteArray readAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", path.c_str());
    return file.readAll();
}

void BM_FullSizeDecode(benchmark::State& state) {
    for (auto _ : state) {
        const QImage image = DecodeJpeg(readAll(photoPath()), QSize());
        benchmark::DoNotOptimize(image.constBits());
    }
}

// ShowRecord of record 1 of a store, its photo the 4000 x 3000 JPEG or none.
void showRecord(benchmark::State& state, bool withPhoto) {
    Program& p = withPhoto ? program(1, photoPath(), "photo") : program(1, {}, "nophoto");
    TMainForm& f = *p.form;
    ResetAndRead(f.Store.DataFile, f.FriendRecord, 1);
    for (auto _ : state)
        f.ShowRecord();
    const QImage shown = f.ImagePhoto->picture();
    if (withPhoto && shown.width() < kPictureViewSize.width())
        state.SkipWithError("the photo was not shown");
    state.counters["width"] = shown.width();
    check(state, p, 1);
}

void BM_ShowRecordPhoto(benchmark::State& state) {
    showRecord(state, true);
}

void BM_ShowRecordNoPhoto(benchmark::State& state) {
    showRecord(state, false);
}

// ---- registration ------------------------------------------------------------------

using Fn = void (*)(benchmark::State&, int);

void add(const char* op, Fn fn, int records, benchmark::TimeUnit unit = benchmark::kMillisecond) {
    const std::string name = std::string(op) + "/" + std::to_string(records);
    benchmark::RegisterBenchmark(name.c_str(), fn, records)->Unit(unit)->UseRealTime();
}

void addStartUp(int records) {
    // A fresh process per iteration: few iterations, each one long.
    for (const auto& [op, fn] : {std::pair<const char*, Fn>{"StartUp", BM_StartUp},
                                 std::pair<const char*, Fn>{"StartUpWarm", BM_StartUpWarm}}) {
        const std::string name = std::string(op) + "/" + std::to_string(records);
        auto* b = benchmark::RegisterBenchmark(name.c_str(), fn, records)
                      ->Unit(benchmark::kMillisecond)
                      ->UseManualTime();
        if (fn == BM_StartUp)
            b->Iterations(3);
    }
}

void registerSize(int n) {
    add("RawLineCount", BM_RawLineCount, n);
    add("RawLineCountToMiddle", BM_RawLineCountToMiddle, n);
    add("PlainCopy", BM_PlainCopy, n);
    add("PlainCopyDurable", BM_PlainCopyDurable, n);
    addStartUp(n);
    add("Next", BM_Next, n, benchmark::kMicrosecond);
    add("Last", BM_Last, n);
    add("PreFromLast", BM_PreFromLast, n);
    add("Done", BM_Done, n);
    add("Submit", BM_Submit, n);
    add("Delete", BM_Delete, n);
    add("Save", BM_Save, n);
    // A whole drag is one iteration; the longest runs once.
    const std::string drag = "Drag/" + std::to_string(n);
    auto* b = benchmark::RegisterBenchmark(drag.c_str(), BM_Drag, n)
                  ->Unit(benchmark::kMillisecond)
                  ->UseRealTime()
                  ->Iterations(1);
    if (n >= 100000)
        b->Repetitions(1);
    else if (n >= 10000)
        b->Repetitions(3);
}

// The smallest stores on which each command does its work: their times are the
// fixed cost subtracted from the big stores' times.
void registerFixed() {
    addStartUp(1);
    add("Next", BM_Next, 2, benchmark::kMicrosecond);
    add("Last", BM_Last, 1);
    add("PreFromLast", BM_PreFromLast, 2);
    add("Done", BM_Done, 1);
    add("Submit", BM_Submit, 1);
    add("Delete", BM_Delete, 3);
    add("Save", BM_Save, 1);
}

void registerPhoto() {
    benchmark::RegisterBenchmark("FullSizeDecode", BM_FullSizeDecode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ShowRecordPhoto", BM_ShowRecordPhoto)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ShowRecordNoPhoto", BM_ShowRecordNoPhoto)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
    // A start-up child begins as the program's main does.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--start-once=", 13) == 0)
            PrepareOpening(argv[i] + 13);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    routeErrorsHere();

    // Our own flags first; the rest goes to the benchmark library.
    std::vector<char*> args;
    std::string sizes = "1000,10000,100000,photo";
    bool repetitionsGiven = false, interleavingGiven = false, minTimeGiven = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--start-once=", 13) == 0)
            return startOnceMain(argv[i] + 13);
        if (std::strncmp(argv[i], "--size=", 7) == 0) {
            sizes = argv[i] + 7;
            continue;
        }
        repetitionsGiven |= std::strstr(argv[i], "--benchmark_repetitions") != nullptr;
        minTimeGiven |= std::strstr(argv[i], "--benchmark_min_time") != nullptr;
        interleavingGiven |=
            std::strstr(argv[i], "--benchmark_enable_random_interleaving") != nullptr;
        args.push_back(argv[i]);
    }
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Short repetitions, many of them: the median of five interleaved runs
    // steadies the figures better than one long run on a busy machine, and the
    // untimed set-up between iterations (flushes, restores) stays bounded.
    static char minTime[] = "--benchmark_min_time=0.05";
    if (!repetitionsGiven)
        args.push_back(repetitions);
    if (!minTimeGiven)
        args.push_back(minTime);
    if (!interleavingGiven)
        args.push_back(interleave);

    bool anySize = false;
    for (size_t at = 0; at <= sizes.size();) {
        const size_t comma = std::min(sizes.find(',', at), sizes.size());
        const std::string item = sizes.substr(at, comma - at);
        at = comma + 1;
        if (item == "photo") {
            registerPhoto();
        } else if (!item.empty()) {
            registerSize(std::stoi(item));
            anySize = true;
        }
    }
    if (anySize)
        registerFixed();

    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_programs.clear();
    std::filesystem::remove_all(BenchRoot("commands"));
    return 0;
}
