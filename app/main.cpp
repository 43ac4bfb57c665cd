// Program start: the application, its title, the four lasting windows in
// order, then the message loop until the main window closes.

#include "store/sealedstore.h"
#include "toolkit/services.h"
#include "toolkit/termination.h"
#include "ui/about.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <QApplication>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

// The executable's folder, where the data lives; what Qt's applicationDirPath
// gives on Linux, known before the application object exists.
std::string programDir() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

} // namespace

int main(int argc, char* argv[]) {
    toolkit::CatchTerminationSignals();
    // The store's keystream is made on the other core while Qt starts and the
    // windows are built.
    if (const std::string dir = programDir(); !dir.empty())
        PrepareOpening(dir);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));

    toolkit::RealServices services;
    // The data lives beside the executable.
    TMainForm mainForm(QCoreApplication::applicationDirPath(), services);
    // A logout or a kill ends the program through the close, without questions; one that
    // arrives during the start-up is handled once the event loop runs.
    toolkit::WatchTerminationSignals(&mainForm, [&mainForm] { mainForm.Terminate(); });
    mainForm.FormCreate();
    if (mainForm.Stopped())
        return 1;
    mainForm.show();

    TFindForm findForm(&mainForm);
    TAboutBox aboutBox(&mainForm);
    TPhotoForm photoForm(&mainForm);
    mainForm.SetFindForm(&findForm);
    mainForm.SetAboutBox(&aboutBox);
    mainForm.SetPhotoForm(&photoForm);

    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    return app.exec();
}
