// Program start: the application, its title, the four lasting windows in
// order, then the message loop until the main window closes.

#include "app/arguments.h"
#include "store/sealedstore.h"
#include "toolkit/services.h"
#include "toolkit/termination.h"
#include "toolkit/translations.h"
#include "ui/about.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <QApplication>
#include <QFile>

#include <string>

int main(int argc, char* argv[]) {
    toolkit::CatchTerminationSignals();
    // --help and --version need no display; the data directory is chosen
    // (the executable's folder, the user's data folder or --data-dir's).
    const StartPlan plan = PlanStart(argc, argv);
    if (plan.exitCode)
        return *plan.exitCode;
    // A subcommand works on the store without a window (and without a display).
    if (plan.command)
        return RunPlannedCommand(plan);
    const std::string& dir = plan.dataDir;
    // The store's keystream is made on the other core while Qt starts and the
    // windows are built.
    PrepareOpening(dir);
    QApplication app(argc, argv);
    // The application name is the windows' X11 class, which tolvane.desktop's
    // StartupWMClass names; the desktop file name is the Wayland app id.
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));
    toolkit::InstallQtTranslations(&app);

    toolkit::RealServices services;
    TMainForm mainForm(QFile::decodeName(QByteArray::fromStdString(dir)), services);
    // A logout or a kill ends the program through the close, without questions; one that
    // arrives during the start-up is handled once the event loop runs.
    toolkit::WatchTerminationSignals(&mainForm, [&mainForm] { mainForm.Terminate(); });
    mainForm.FilesToImport = plan.files;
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
