// The picture loader on arbitrary bytes. The first byte chooses the extension.
// The loader bounds the work one file may cost (about a second, a few hundred megabytes);
// scripts/fuzz.sh runs this target with a timeout and memory limit to match, so a file that
// gets past the bounds is a finding like a crash.

#include "fuzzdir.h"
#include "toolkit/picture.h"

#include <QGuiApplication>

namespace {
const char* const kExtensions[] = {"jpg", "jpeg", "bmp", "ico", "emf", "wmf"};
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The EMF renderer paints with QPainter, which wants a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string path = FuzzDir() + "/photo." + kExtensions[data[0] % std::size(kExtensions)];
    WriteFuzzFile(path, data + 1, size - 1);
    try {
        const QImage image = LoadPicture(QString::fromStdString(path));
        if (image.isNull())
            std::abort(); // the loader promises a picture or an EPictureError
    } catch (const EPictureError&) {
    }
    std::remove(path.c_str());
    return 0;
}
