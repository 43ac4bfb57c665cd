#include "ui/pset.h"

#include "store/codepage.h"
#include "store/sealedstore.h"
#include "toolkit/keyrouter.h"
#include "toolkit/services.h"
#include "ui/passwordhost.h"
#include "ui/pwd.h"

#include <QTextBlockFormat>
#include <QTextCursor>

#include <algorithm>

const char* const kPasswordSetMessage = "密码已成功设置！\n新密码在下次保存（Ctrl+S）后生效。";

using toolkit::MsgButtons;
using toolkit::MsgKind;
using toolkit::MsgResult;

TFormPSet::TFormPSet(PasswordHost* main)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      m_main(main) {
    setObjectName(QStringLiteral("FormPSet"));
    setWindowTitle(QStringLiteral("密码设置"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_DeleteOnClose);
    main->RegisterDialog(this);
    setFixedSize(375, 155);
    move(412, 272);
    setFont(main->HostWindow()->font());
    setAutoFillBackground(true);
    setPalette(main->HostWindow()->palette());

    auto label = [this](QLabel*& l, const char* name, int x, int y, int w, const char* caption) {
        l = new QLabel(QString::fromUtf8(caption), this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(x, y, w, 17);
    };
    auto field = [this](toolkit::Edit*& e, const char* name, int y, const char* accessible) {
        e = new toolkit::Edit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(80, y, 113, 21);
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
        e->setAccessibleName(QString::fromUtf8(accessible));
    };
    label(LblBefore, "LblBefore", 24, 16, 57, "原密码：");
    label(LblNew, "LblNew", 24, 48, 57, "新密码：");
    label(LblSure, "LblSure", 8, 80, 73, "确认密码：");
    field(PwdBefore, "PwdBefore", 16, "原密码");
    field(PwdNew, "PwdNew", 48, "新密码");
    field(PwdSure, "PwdSure", 80, "确认密码");
    LblBefore->setBuddy(PwdBefore);
    LblNew->setBuddy(PwdNew);
    LblSure->setBuddy(PwdSure);
    BtnOk = new toolkit::PushButton(QStringLiteral("确认(&O)"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setGeometry(24, 112, 73, 33);
    BtnOk->setAutoDefault(false);
    BtnCancel = new toolkit::PushButton(QStringLiteral("取消(&C)"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setGeometry(112, 112, 73, 33);
    BtnCancel->setAutoDefault(false);
    BtnOk->OnClick = [this] { BtnOkClick(); };
    BtnCancel->OnClick = [this] { BtnCancelClick(); };

    GroupBox1 = new QGroupBox(QStringLiteral("提示："), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(208, 8, 153, 137);
    Memo1 = new QTextEdit(GroupBox1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 16, 137, 113);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QTextEdit::NoWrap);
    Memo1->setAccessibleName(QStringLiteral("提示"));
    Memo1->setPlainText(QStringLiteral("输入密码原密码后，再\n"
                                       "输入两次相同的新密码\n"
                                       "点【确定】即可设置密\n"
                                       "码。\n"
                                       "如果您想清除密码，则\n"
                                       "输入原密码后不输入新\n"
                                       "密码点【确定】即可。"));
    // Seven lines in 113 pixels: the CJK face's natural line spacing (about 16 pixels at 11)
    // is more than the box has room for, so the lines are set closer, as the old bitmap font
    // sat, with a small margin.
    constexpr int kMemoLines = 7;
    constexpr int kMemoMargin = 3;
    Memo1->document()->setDocumentMargin(kMemoMargin);
    const int room = Memo1->height() - 2 * Memo1->frameWidth() - 2 * kMemoMargin;
    const int lineHeight = std::min(QFontMetrics(Memo1->font()).lineSpacing(), room / kMemoLines);
    QTextBlockFormat lines;
    lines.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor all(Memo1->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(lines);
    setTabOrder(PwdBefore, PwdNew);
    setTabOrder(PwdNew, PwdSure);
    setTabOrder(PwdSure, BtnOk);
    setTabOrder(BtnOk, BtnCancel);
    setTabOrder(BtnCancel, Memo1);

    main->Router().AddWindow(this, [this](int& key) { FormShortCut(key); });
}

void TFormPSet::SetOldKey(bool noPassword, int32_t key) {
    LblBefore->setEnabled(!noPassword);
    PwdBefore->setEnabled(!noPassword);
    if (!noPassword)
        OldKey = key;
}

void TFormPSet::BtnOkClick() {
    toolkit::Services& services = m_main->Services();
    if (toolkit::OwnEnabled(PwdBefore) && PasswordDigest(ToCodePage(PwdBefore->text())) != OldKey) {
        services.MessageDlg(QStringLiteral("原密码错误！请重新输入！"), MsgKind::Error,
                            MsgButtons::Ok);
        PwdBefore->clear();
        return;
    }
    if (PwdNew->text() != PwdSure->text()) {
        services.MessageDlg(QStringLiteral("两次输入密码不一致，请重新输入！"), MsgKind::Error,
                            MsgButtons::Ok);
        return;
    }
    if (!PwdNew->text().isEmpty()) {
        // A password the unlock dialog would refuse to try would lock the store for good.
        if (!PasswordLengthOk(PwdNew->text())) {
            services.ShowMessage(QString::fromUtf8(kPasswordLengthMessage));
            return;
        }
        // The key the next Save encrypts with, with a new salt: made now, so the Save
        // itself costs no more than one without password.
        std::string bytes = ToCodePage(PwdNew->text());
        std::unique_ptr<SealKey> key;
        try {
            key = m_main->DeriveSealKey(this, bytes, SealKey::NewSalt(), SealKdfParams(),
                                        QStringLiteral("正在生成密钥，请稍候……"));
        } catch (...) {
            WipeString(bytes);
            throw;
        }
        const int32_t digest = PasswordDigest(bytes);
        WipeString(bytes);
        if (!key)
            return; // cancelled: nothing changes and the dialog stays
        m_main->SetPassword(digest, std::move(key));
        services.MessageDlg(QString::fromUtf8(kPasswordSetMessage), MsgKind::Information,
                            MsgButtons::Ok);
        close();
        return;
    }
    if (services.MessageDlg(QStringLiteral("是否清除密码？"), MsgKind::Confirmation,
                            MsgButtons::YesNo) == MsgResult::Yes) {
        m_main->ClearPassword();
        services.MessageDlg(QStringLiteral("密码已成功清除！"), MsgKind::Information,
                            MsgButtons::Ok);
    }
    close();
}

void TFormPSet::BtnCancelClick() {
    close();
}

// Enter is OK and Esc is Cancel; the key is still offered on.
void TFormPSet::FormShortCut(int& key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        BtnOk->Click();
    else if (key == Qt::Key_Escape)
        BtnCancel->Click();
}
