#include "ui/find.h"

#include "toolkit/keyrouter.h"
#include "toolkit/services.h"
#include "ui/findhost.h"
#include "ui/look.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include <algorithm>

namespace {

// The main window's face and pixel sizes.
// Number mode takes ASCII digits only: full-width digits and letters are refused.
bool isDigitText(const QString& text) {
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

TFindForm::TFindForm(FindHost* main)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_main(main) {
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("查找"));
    setAccessibleName(QStringLiteral("查找"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));
    setFixedSize(201, 155);
    // The program's window font: 11 pixels.
    setFont(UiFont(11));

    LabelContent = new QLabel(QStringLiteral("要查找的内容："), this);
    LabelContent->setObjectName(QStringLiteral("LabelContent"));
    LabelContent->setGeometry(8, 4, 185, 18);

    txtFind = new toolkit::Edit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setGeometry(8, 23, 185, 22);
    txtFind->setAccessibleName(QStringLiteral("要查找的内容"));
    LabelContent->setBuddy(txtFind);

    // The frame's title and border take what the style gives them (fixed places put the frame's
    // line through the first choice); the three choices stack below the title, each as tall as
    // its text and its round indicator, and the frame is as tall as that needs, at any pixel
    // ratio. (A style's own radio button height, with room for a focus frame, would not fit
    // three in the window.)
    RadioGroup1 = new QGroupBox(QStringLiteral("查找方式"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setAccessibleName(QStringLiteral("查找方式"));
    const QMargins border = RadioGroup1->contentsMargins();
    const int rowHeight =
        std::max(RadioGroup1->fontMetrics().height(),
                 RadioGroup1->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight)) +
        1;
    constexpr int kChoices = 3;
    RadioGroup1->setGeometry(8, 47, 185, border.top() + kChoices * rowHeight + border.bottom() + 2);
    int row = 0;
    auto radio = [this, &row, border, rowHeight](QRadioButton*& r, const char* name,
                                                 const char* caption) {
        r = new QRadioButton(QString::fromUtf8(caption), RadioGroup1);
        r->setObjectName(QString::fromLatin1(name));
        // As wide as its indicator and text, which is where a click takes.
        const int room = RadioGroup1->width() - border.left() - border.right() - 10;
        r->setGeometry(border.left() + 7, border.top() + 1 + row++ * rowHeight,
                       std::min(r->sizeHint().width(), room), rowHeight);
        r->setAccessibleName(QString::fromUtf8(caption));
    };
    radio(RadioName, "RadioName", "按姓名查找");
    radio(RadioNum, "RadioNum", "按编号查找");
    radio(RadioAll, "RadioAll", "按所有关键字查找");
    RadioAll->setChecked(true);

    // The buttons fill what is left below the frame.
    const int buttonTop = RadioGroup1->geometry().bottom() + 3;
    const int buttonHeight = std::clamp(height() - 2 - buttonTop, 20, 28);
    auto button = [this, buttonTop, buttonHeight](toolkit::SpeedButton*& b, const char* name,
                                                  const char* caption, const char* icon, int x) {
        b = new toolkit::SpeedButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(QIcon(QStringLiteral(":/pictures/") + QString::fromLatin1(icon)));
        b->setGeometry(x, buttonTop, 73, buttonHeight);
    };
    button(ButtonGo, "ButtonGo", "查找", "btn_find.png", 20);
    button(ButtonCancel, "ButtonCancel", "取消", "btn_cancel.png", 108);
    ButtonGo->OnClick = [this] { ButtonGoClick(); };
    ButtonCancel->OnClick = [this] { ButtonCancelClick(); };

    setTabOrder(txtFind, RadioName);
    setTabOrder(RadioName, RadioNum);
    setTabOrder(RadioNum, RadioAll);

    // The window has no key rule of its own; the main window's rule sees each
    // key first, then the field's own handling: so Enter during an add in the
    // main window writes the record before the search starts.
    main->Router().AddWindow(this, {}, [this](int key) {
        if (QApplication::focusWidget() == txtFind)
            txtKeyPress(key);
    });
}

void TFindForm::setVisible(bool visible) {
    // Placed at the centre of the main window each time it appears.
    if (visible && isHidden() && m_main) {
        QRect r = frameGeometry();
        r.moveCenter(m_main->HostWindow()->frameGeometry().center());
        move(r.topLeft());
    }
    QWidget::setVisible(visible);
}

void TFindForm::ButtonGoClick() {
    hide();
    const QString text = txtFind->text();
    if (RadioNum->isChecked() && !isDigitText(text)) {
        m_main->Services().ShowMessage(QStringLiteral("输入的数字有误！请检查！"));
        return;
    }
    m_main->Find(text);
}

void TFindForm::ButtonCancelClick() {
    hide();
}

void TFindForm::txtKeyPress(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        ButtonGo->Click();
    else if (key == Qt::Key_Escape)
        ButtonCancel->Click();
}
