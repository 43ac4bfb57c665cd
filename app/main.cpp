// Program start: the application, its title, the four lasting windows in
// order, then the message loop until the main window closes.

#include "toolkit/services.h"
#include "ui/about.h"
#include "ui/find.h"
#include "ui/photo.h"
#include "ui/tvn.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kAppTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));

    toolkit::RealServices services;
    // The data lives beside the executable.
    TMainForm mainForm(QCoreApplication::applicationDirPath(), services);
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
