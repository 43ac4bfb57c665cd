#include "ui/about.h"

#include "toolkit/keyrouter.h"
#include "ui/dialoghost.h"
#include "ui/look.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

TAboutBox::TAboutBox(DialogHost* main)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setAccessibleName(QStringLiteral("About"));
    setFixedSize(298, 213);
    setFont(UiFont(12));

    // Raised inside, lowered outside: an etched frame.
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 281, 161);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setScaledContents(true); // stretched to the box
    ProgramIcon->setPixmap(QPixmap(QStringLiteral(":/pictures/tolvane.png")));
    ProgramIcon->setAccessibleName(QStringLiteral("Tolvane"));

    auto label = [this](QLabel*& l, const char* name, const QString& text, int x, int y, int w,
                        int h) {
        l = new QLabel(text, Panel1);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, h);
    };
    label(ProductName, "ProductName", QStringLiteral("个人通讯录 Tolvane"), 88, 16, 185, 18);
    label(Version, "Version", QStringLiteral("Version 0.3.0.0"), 88, 40, 185, 18);
    label(Copyright, "Copyright", QStringLiteral("Copyright © 2026 Tolvane 开发组"), 8, 78, 265,
          18);
    label(Comments, "Comments", QStringLiteral("感谢所有试用本程序并提出意见和建议的朋友！"), 8,
          100, 265, 34);
    Comments->setWordWrap(true);
    label(Other, "Other", QStringLiteral("本程序用 C++20 和 Qt 6 编写。"), 8, 136, 265, 18);

    OKButton = new toolkit::PushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(111, 180, 75, 25);
    OKButton->setDefault(true); // Enter on the focused button presses it
    OKButton->OnClick = [this] { OKButtonClick(); };
    OKButton->setFocus();

    main->Router().AddWindow(this);
}

void TAboutBox::setVisible(bool visible) {
    // Centred on the screen each time it appears.
    if (visible && isHidden())
        CentreOnScreen(this);
    QWidget::setVisible(visible);
}

void TAboutBox::OKButtonClick() {
    hide();
}
