// The photo of a record is decoded each time the record is shown. A 12-megapixel camera JPEG
// must cost a fraction of a full decode: LoadPicture decodes at the smallest 1/8 step that
// still covers the 640 x 480 viewer. Reported as a ratio to a full-size decode of the same file,
// measured in the same run.

#include "toolkit/picture.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth shading with grain that is strong in some parts and faint in others, so the file
// compresses like a camera photo (about 2 bits per pixel at quality 90) rather than like a flat
// test card. Most of a scaled decode is the entropy decoding of every coefficient, which no scale
// avoids, so the grain sets the ratio: a noisier file decodes nearer to one fifth.
QImage photoLike() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator noise(1234);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const double u = x / double(kWidth), v = y / double(kHeight);
            const int amplitude = 3 + int(9 * (0.5 + 0.5 * std::sin(5.0 * u - 7.0 * v)));
            const int grain = int(noise.bounded(2 * amplitude + 1)) - amplitude;
            const int r = int(128 + 90 * std::sin(6.0 * u + 2.0 * v)) + grain;
            const int g = int(120 + 80 * std::sin(4.0 * v - 3.0 * u + 1.0)) + grain;
            const int b = int(140 + 70 * std::cos(9.0 * u * v + 0.5)) + grain;
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    return image;
}

struct Photo {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
};

Photo& photo() {
    static Photo* photo = [] {
        auto* p = new Photo;
        p->path = p->dir.filePath("photo.jpg");
        QImageWriter writer(p->path, "jpg");
        writer.setQuality(90);
        if (!writer.write(photoLike()))
            qFatal("cannot write the test photo: %s", qPrintable(writer.errorString()));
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
                    kWidth, kHeight, bytes, 8.0 * double(bytes) / (double(kWidth) * kHeight));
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
    photo();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
