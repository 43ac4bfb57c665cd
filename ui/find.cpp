#include "ui/find.h"

#include "ui/look.h"
#include "ui/tvn.h"

#include <QApplication>
#include <QIcon>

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

TFindForm::TFindForm(TMainForm* main)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_main(main) {
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("查找"));
    setAccessibleName(QStringLiteral("查找"));
    setWindowIcon(QIcon(QStringLiteral(":/pictures/tolvane.png")));
    setFixedSize(201, 155);
    setFont(UiFont(12));

    LabelContent = new QLabel(QStringLiteral("要查找的内容："), this);
    LabelContent->setObjectName(QStringLiteral("LabelContent"));
    LabelContent->setGeometry(8, 6, 185, 18);

    txtFind = new toolkit::Edit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setGeometry(8, 26, 185, 22);
    txtFind->setAccessibleName(QStringLiteral("要查找的内容"));
    LabelContent->setBuddy(txtFind);

    RadioGroup1 = new QGroupBox(QStringLiteral("查找方式"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(8, 52, 185, 68);
    RadioGroup1->setAccessibleName(QStringLiteral("查找方式"));
    auto radio = [this](QRadioButton*& r, const char* name, const char* caption, int y) {
        r = new QRadioButton(QString::fromUtf8(caption), RadioGroup1);
        r->setObjectName(QString::fromLatin1(name));
        r->setGeometry(10, y, 165, 17);
        r->setAccessibleName(QString::fromUtf8(caption));
    };
    radio(RadioName, "RadioName", "按姓名查找", 14);
    radio(RadioNum, "RadioNum", "按编号查找", 31);
    radio(RadioAll, "RadioAll", "按所有关键字查找", 48);
    RadioAll->setChecked(true);

    auto button = [this](toolkit::SpeedButton*& b, const char* name, const char* caption,
                         const char* icon, int x) {
        b = new toolkit::SpeedButton(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(QIcon(QStringLiteral(":/pictures/") + QString::fromLatin1(icon)));
        b->setGeometry(x, 124, 73, 28);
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
        r.moveCenter(m_main->frameGeometry().center());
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
    m_main->LeaveEditMode();
    // Leaving the mode does not hide Submit; left visible, Enter in view mode
    // would rewrite the record shown from the form.
    m_main->ButtonSubmit->SetVisible(false);
    m_main->FindRecord(text);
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
