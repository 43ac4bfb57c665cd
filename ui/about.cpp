#include "ui/about.h"

#include "ui/tvn.h"

TAboutBox::TAboutBox(TMainForm* main) : QWidget(nullptr, Qt::Dialog) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(298, 213);
    main->Router().AddWindow(this);
}
