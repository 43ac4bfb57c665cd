#include "ui/pwd.h"

#include "store/codepage.h"
#include "store/encrypted.h"
#include "toolkit/services.h"
#include "ui/look.h"
#include "ui/passwordhost.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

const char* const kPasswordLengthMessage = "密码长度必须大于0个且小于255个字符";

bool PasswordLengthOk(const QString& password) {
    const int bytes = CodePageLength(password);
    return bytes > 0 && bytes <= 255;
}

TPasswordDlg::TPasswordDlg(UnlockHost* main)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_main(main) {
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("输入密码(Password Dialog)"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    main->RegisterDialog(this);
    setModal(false);
    setFixedSize(233, 93);
    setFont(main->HostWindow()->font());
    setAutoFillBackground(true);
    setPalette(main->HostWindow()->palette());

    Label1 = new QLabel(QStringLiteral("请输入密码(Enter Password):"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 9, 177, 13);
    Password = new toolkit::Edit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(8, 27, 217, 21);
    Password->setEchoMode(QLineEdit::Password);
    Password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    Password->setAccessibleName(QStringLiteral("密码"));
    Label1->setBuddy(Password);
    OKBtn = new toolkit::PushButton(QStringLiteral("确定(&OK)"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(70, 59, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new toolkit::PushButton(QStringLiteral("取消(&Cancel)"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(150, 59, 75, 25);
    CancelBtn->setAutoDefault(false);
    OKBtn->OnClick = [this] { OKBtnClick(); };
    CancelBtn->OnClick = [this] { CancelBtnClick(); };
    Password->setFocus();
    CentreOnScreen(this);
    FormCreate();
}

void TPasswordDlg::FormCreate() {
    m_main->LockCommands();
}

void TPasswordDlg::TakeKeyboard() {
    // Belonging to the main window once it is on the screen keeps the dialog above it: the
    // window manager's or the compositor's rule for a dialog, where "stay on top" is only a
    // wish (and Wayland has no such wish at all).
    QWidget* main = m_main->HostWindow();
    const bool mainShown = main->isVisible() && main->windowHandle();
    if (mainShown) {
        create();
        windowHandle()->setTransientParent(main->windowHandle());
    }
    // Under Wayland no window can take the keyboard or come to the front by itself: the
    // compositor gives both to a window as it maps it. A dialog mapped before the main window
    // is therefore mapped anew after it.
    // Once: the unmapping hands the keyboard to the main window for a moment, whose activation
    // asks for the keyboard again before the compositor has given it to the dialog.
    if (mainShown && isVisible() && !isActiveWindow() && !m_remapping &&
        QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        m_remapping = true;
        hide();
    }
    show();
    raise();
    activateWindow();
    Password->setFocus();
}

void TPasswordDlg::OKBtnClick() {
    const QString text = Password->text();
    if (!PasswordLengthOk(text)) {
        m_main->Services().ShowMessage(QString::fromUtf8(kPasswordLengthMessage));
        return;
    }
    std::string bytes = ToCodePage(text);
    UnlockHost::Attempt attempt;
    try {
        attempt = m_main->TryPassword(bytes);
    } catch (...) {
        WipeString(bytes);
        throw;
    }
    WipeString(bytes);
    // The program is ending, or the key was cancelled while being made (the attempt did
    // not happen).
    if (attempt == UnlockHost::Attempt::Stopped || attempt == UnlockHost::Attempt::Cancelled)
        return;
    if (attempt == UnlockHost::Attempt::Unlocked)
        m_main->UnlockCommands();
    m_closingFromOk = true;
    close();
}

void TPasswordDlg::CancelBtnClick() {
    m_main->HostWindow()->close();
}

void TPasswordDlg::FormClose() {
    // Closing the dialog while the store is locked ends the program.
    if (!toolkit::OwnEnabled(m_main->HostWindow()) && !m_closingFromOk)
        m_main->HostWindow()->close();
}

void TPasswordDlg::closeEvent(QCloseEvent* e) {
    m_main->PasswordDialogClosed(this);
    toolkit::Guarded([this] { FormClose(); });
    e->accept();
}

void TPasswordDlg::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        m_remapping = false;
}

// Esc presses the cancel button.
void TPasswordDlg::reject() {
    CancelBtn->Click();
}
