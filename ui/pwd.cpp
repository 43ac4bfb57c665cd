#include "ui/pwd.h"

#include "ui/tvn.h"

TPasswordDlg::TPasswordDlg(TMainForm* main)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), m_main(main) {
    setObjectName(QStringLiteral("PasswordDlg"));
    setWindowTitle(QStringLiteral("输入密码(Password Dialog)"));
    setFixedSize(233, 93);
    Label1 = new QLabel(QStringLiteral("请输入密码(Enter Password):"), this);
    Label1->setGeometry(8, 9, 177, 13);
    Password = new toolkit::Edit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(8, 27, 217, 21);
    Password->setEchoMode(QLineEdit::Password);
    OKBtn = new toolkit::PushButton(QStringLiteral("确定(&OK)"), this);
    OKBtn->setGeometry(70, 59, 75, 25);
    CancelBtn = new toolkit::PushButton(QStringLiteral("取消(&Cancel)"), this);
    CancelBtn->setGeometry(150, 59, 75, 25);
    OKBtn->OnClick = [this] { OKBtnClick(); };
    CancelBtn->OnClick = [this] { CancelBtnClick(); };
    FormCreate();
}

void TPasswordDlg::FormCreate() {
    m_main->setEnabled(false);
    for (toolkit::SpeedButton* b :
         {m_main->ButtonNext, m_main->ButtonPre, m_main->ButtonFirst, m_main->ButtonLast,
          m_main->ButtonNew, m_main->ButtonChange, m_main->ButtonDelete, m_main->ButtonFind})
        b->SetEnabled(false);
    m_main->MenuPSet->SetEnabled(false);
}

void TPasswordDlg::OKBtnClick() {}

void TPasswordDlg::CancelBtnClick() {
    m_main->close();
}
