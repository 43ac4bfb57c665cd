// The photo of a record is decoded each time the record is shown. A 12-megapixel camera JPEG
// must cost a fraction of a full decode: LoadPicture decodes at the smallest 1/8 step that
// still covers the 640 x 480 viewer. Reported as a ratio to a full-size decode of the same file,
// measured in the same run.
//
// The crafted files below are small, well-formed pictures that ask their decoder for as much work
// as they can (many records, many icon entries, huge claimed sizes); each should be refused
// within a fraction of a second. Run one alone to see its memory, e.g.
//   /usr/bin/time -v bench_picture --benchmark_filter=Crafted/emf_2M_lines

#include "bench/support/benchdata.h"
#include "support/craftedpictures.h"
#include "toolkit/picture.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using bench::kPhotoHeight;
using bench::kPhotoWidth;
using bench::WritePhotoJpeg;

struct Photo {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

Photo& photo() {
    static Photo* photo = [] {
        auto* p = new Photo;
        p->path = p->dir.filePath("photo.jpg");
        WritePhotoJpeg(p->path.toStdString());
        QFile file(p->path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the test photo back");
        p->bytes = file.readAll();
        return p;
    }();
    return *photo;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Reading the file alone: the floor under every decode.
void BM_ReadFile(benchmark::State& state) {
    const QString path = photo().path;
    for (auto _ : state)
        benchmark::DoNotOptimize(readAll(path));
    state.SetBytesProcessed(state.iterations() * photo().bytes.size());
}

// The same file read and decoded by libjpeg at scale 1/1.
void BM_FullSizeDecode(benchmark::State& state) {
    const QString path = photo().path;
    for (auto _ : state) {
        const QImage image = DecodeJpeg(readAll(path), QSize());
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["width"] = DecodeJpeg(photo().bytes, QSize()).width();
}

void BM_LoadPicture(benchmark::State& state) {
    const QString path = photo().path;
    for (auto _ : state) {
        const QImage image = LoadPicture(path);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["width"] = LoadPicture(path).width();
}

// What showing a record costs for its photo: load, then fit into the 160 x 120 photo box.
void BM_LoadAndFitPhotoBox(benchmark::State& state) {
    const QString path = photo().path;
    for (auto _ : state) {
        const QPixmap shown = FitPicture(LoadPicture(path), QSize(160, 120));
        benchmark::DoNotOptimize(shown.cacheKey());
    }
}

struct Crafted {
    const char* name;
    const char* extension;
    std::function<QByteArray()> make;
};

const Crafted kCrafted[] = {
    {"emf_200k_lines", "emf", [] { return CraftedEmf(200'000); }},
    {"emf_2M_lines", "emf", [] { return CraftedEmf(2'000'000); }},
    {"emf_1M_emfplus_records", "emf", [] { return CraftedEmfPlus(1'000'000); }},
    {"emf_polyline_4M_points", "emf", [] { return CraftedEmfPolyline(4'000'000); }},
    {"emf_bitmap_4000x4000", "emf", [] { return CraftedEmfBitmap(4000, 4000); }},
    {"wmf_2M_lines", "wmf", [] { return CraftedWmf(2'000'000); }},
    {"wmf_polyline_4M_points", "wmf", [] { return CraftedWmfPolyline(4'000'000); }},
    {"wmf_bitmap_8000x8000", "wmf", [] { return CraftedWmfBitmap(8000, 8000); }},
    {"ico_65535_entries", "ico", [] { return CraftedIco(65535); }},
    {"ico_64_entries_png_4096x4096", "ico", [] { return CraftedIcoPng(64, 4096, 4096); }},
    {"bmp_5793x5793", "bmp", [] { return CraftedBmp(5793, 5793); }},
    {"bmp_65535x65535", "bmp", [] { return CraftedBmp(65535, 65535); }},
};

// Loads a crafted file; "refused" is 1 when the loader raised its picture error.
void BM_Crafted(benchmark::State& state, const Crafted* crafted) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QString("%1.%2").arg(crafted->name, crafted->extension));
    const QByteArray bytes = crafted->make();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    bool refused = false;
    for (auto _ : state) {
        try {
            const QImage image = LoadPicture(path);
            benchmark::DoNotOptimize(image.constBits());
            refused = false;
        } catch (const EPictureError&) {
            refused = true;
        }
    }
    state.counters["refused"] = refused;
    state.counters["file_kb"] = double(bytes.size()) / 1024;
    QFile::remove(path);
}

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSizeDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndFitPhotoBox)->Unit(benchmark::kMillisecond);

// Prints each load as a fraction of the full-size decode after the usual table. CPU time, not
// wall time: the decode runs on one thread, and other load on the machine then does not skew it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // With repetitions, the mean stands for the benchmark.
            if (run.run_type == Run::RT_Iteration && !m_cpuTime.count(run.run_name.function_name))
                m_cpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean")
                m_cpuTime[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto full = m_cpuTime.find("BM_FullSizeDecode");
        if (full == m_cpuTime.end() || full->second <= 0)
            return;
        const auto bytes = static_cast<long long>(photo().bytes.size());
        std::printf("\n%d x %d JPEG, %lld bytes (%.2f bits per pixel); as a fraction of a "
                    "full-size decode (target for LoadPicture: at most 0.20):\n",
                    kPhotoWidth, kPhotoHeight, bytes,
                    8.0 * double(bytes) / (double(kPhotoWidth) * kPhotoHeight));
        for (const char* name : {"BM_ReadFile", "BM_LoadPicture", "BM_LoadAndFitPhotoBox"}) {
            const auto it = m_cpuTime.find(name);
            if (it != m_cpuTime.end())
                std::printf("  %-24s %.3f\n", name, it->second / full->second);
        }
    }

private:
    std::map<std::string, double> m_cpuTime;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv); // pixmaps and the JPEG writer plugin
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Crafted& crafted : kCrafted)
        benchmark::RegisterBenchmark((std::string("Crafted/") + crafted.name).c_str(), BM_Crafted,
                                     &crafted)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
