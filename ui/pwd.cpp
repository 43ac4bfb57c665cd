#include "ui/pwd.h"

#include "store/codepage.h"
#include "store/encrypted.h"
#include "toolkit/services.h"
#include "ui/look.h"
#include "ui/passwordhost.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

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

// Esc presses the cancel button.
void TPasswordDlg::reject() {
    CancelBtn->Click();
}
