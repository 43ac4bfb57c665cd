// Unlocking a sealed store with a password, and the password settings.

#include "store/sealedstore.h"
#include "support/harness.h"
#include "ui/pset.h"
#include "ui/pwd.h"

#include <QtTest>

#include "support/keys.h"

using toolkit::MsgResult;

namespace {
const QString kLength = QStringLiteral("密码长度必须大于0个且小于255个字符");
const QString kTooMany = QStringLiteral("密码错误次数太多(超过15次)，或者文件损坏，退出！");
const std::string kSecret = "secret";
} // namespace

class TstPassword : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    TMainForm& startLocked(int records = 3, const std::string& password = kSecret) {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(records)), password);
        TMainForm& f = h->start();
        return f;
    }

    // Types a password into the newest dialog and presses OK.
    void attempt(TMainForm& f, const QString& password) {
        QVERIFY(f.PasswordDlg);
        f.PasswordDlg->Password->setText(password);
        f.PasswordDlg->OKBtn->Click();
    }

private slots:
    void cleanup() { h.reset(); }

    void lengthRule_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("tried");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("255 one-byte") << QString(255, QLatin1Char('a')) << true;
        QTest::newRow("256 one-byte") << QString(256, QLatin1Char('a')) << false;
        QTest::newRow("128 Chinese") << QString(128, QChar(0x4E2D)) << false;
        QTest::newRow("127 Chinese + 1") << QString(127, QChar(0x4E2D)) + QLatin1Char('a') << true;
    }
    void lengthRule() {
        QFETCH(QString, password);
        QFETCH(bool, tried);
        TMainForm& f = startLocked();
        TPasswordDlg* first = f.PasswordDlg;
        attempt(f, password);
        if (tried) {
            QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
            QCOMPARE(f.WrongPwdCount, 1);
        } else {
            QCOMPARE(h->services.shown.size(), 1);
            QCOMPARE(h->services.shown[0].kind, QStringLiteral("message"));
            QCOMPARE(h->services.shown[0].text, kLength);
            QCOMPARE(f.WrongPwdCount, 0);
            QCOMPARE(f.PasswordDlg, first); // the same dialog, keeping its text
            QCOMPARE(first->Password->text(), password);
        }
    }

    void wrongPasswordGivesAFreshDialogAndKeepsTheWindowLocked() {
        TMainForm& f = startLocked();
        QPointer<TPasswordDlg> first = f.PasswordDlg;
        attempt(f, QStringLiteral("wrong"));
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("错误"));
        QCOMPARE(h->services.shown[0].text, QStringLiteral("密码错误1次！"));
        QTRY_VERIFY(first.isNull()); // the old one is closed and released
        QVERIFY(f.PasswordDlg);
        QVERIFY(f.PasswordDlg->Password->text().isEmpty());
        QCOMPARE(QApplication::focusWidget(), f.PasswordDlg->Password);
        QVERIFY(!toolkit::OwnEnabled(&f));
        QVERIFY(!f.ButtonNext->Enabled());
        QVERIFY(h->exists("pwd.tvn"));
        QVERIFY(!h->exists("data.tvn"));
        // Deaf: keys, menus and the wheel do nothing.
        SendKey(&f, Qt::Key_N, Qt::ControlModifier);
        SendKey(&f, Qt::Key_End);
        f.MenuNew->trigger();
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&f, &wheel);
        QApplication::sendEvent(&f, &wheel);
        QTest::mouseClick(f.ButtonNew, Qt::LeftButton);
        QVERIFY(!f.ButtonDone->Visible());
        QVERIFY(f.txtName->text().isEmpty());
        QCOMPARE(f.WheelCount, 0);
        QCOMPARE(h->services.shown.size(), 1);
    }

    void closingAnyDialogEndsTheProgram_data() {
        QTest::addColumn<int>("wrongFirst");
        QTest::addColumn<bool>("viaCancel");
        QTest::newRow("first dialog, close box") << 0 << false;
        QTest::newRow("first dialog, cancel") << 0 << true;
        QTest::newRow("fresh dialog, close box") << 1 << false;
    }
    void closingAnyDialogEndsTheProgram() {
        QFETCH(int, wrongFirst);
        QFETCH(bool, viaCancel);
        TMainForm& f = startLocked();
        const QByteArray sealed = h->bytes("data.dat");
        for (int i = 0; i < wrongFirst; ++i)
            attempt(f, QStringLiteral("wrong"));
        h->services.shown.clear();
        if (viaCancel)
            f.PasswordDlg->CancelBtn->Click();
        else
            f.PasswordDlg->close();
        QVERIFY(!f.isVisible());
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->bytes("data.dat"), sealed);
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
    }

    void sixteenthAttemptEndsTheProgramEvenWithTheRightPassword() {
        TMainForm& f = startLocked();
        for (int i = 1; i <= 15; ++i)
            attempt(f, QStringLiteral("wrong"));
        QCOMPARE(h->services.shown.last().text, QStringLiteral("密码错误15次！"));
        h->services.shown.clear();
        attempt(f, QString::fromStdString(kSecret));
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("警告"));
        QCOMPARE(h->services.shown[0].text, kTooMany);
        QVERIFY(f.Stopped());
        QCOMPARE(h->services.stops, 1);
        QVERIFY(!h->exists("pwd.tvn"));
        QVERIFY(h->exists("data.dat"));
    }

    void rightPasswordUnlocks_data() {
        QTest::addColumn<QString>("sealedWith");
        QTest::addColumn<QString>("password");
        const QString secret = QString::fromStdString(kSecret);
        QTest::newRow("the password") << secret << secret;
        // The digest depends on the byte sum only: "secreu" + "s"->"r" keeps it.
        QTest::newRow("same byte sum") << secret << QStringLiteral("recreu");
        // Its digest's keystream begins as the default key's, so the store
        // unscrambles to "#1" without the password too.
        const QString colliding = QString(37, QLatin1Char('z')) + QLatin1Char('=');
        QTest::newRow("digest that looks like no password") << colliding << colliding;
        QTest::newRow("same byte sum as that one")
            << colliding << QStringLiteral("=") + QString(37, QLatin1Char('z'));
    }
    void rightPasswordUnlocks() {
        QFETCH(QString, sealedWith);
        QFETCH(QString, password);
        TMainForm& f = startLocked(1, sealedWith.toStdString());
        QVERIFY(f.PasswordDlg);
        QVERIFY(!f.Store.Extracted);
        attempt(f, QStringLiteral("wrong"));
        h->services.shown.clear();
        attempt(f, password);
        QVERIFY(h->services.shown.isEmpty());
        QVERIFY(f.Unlocked);
        QVERIFY(toolkit::OwnEnabled(&f));
        QTRY_VERIFY(f.PasswordDlg == nullptr);
        QCOMPARE(f.txtName->text(), QStringLiteral("r1"));
        // Enabled whatever the load gave them.
        QVERIFY(f.ButtonPre->Enabled());
        QVERIFY(f.ButtonNext->Enabled());
        QVERIFY(f.MenuPSet->Enabled());
        QVERIFY(!h->exists("pwd.tvn"));
        // Pressing them changes nothing.
        f.ButtonPre->Click();
        f.ButtonNext->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
    }

    void damagedStoreIsRefusedLikeAWrongPassword() {
        h = std::make_unique<Harness>();
        WriteBytes(h->file("data.dat"), QByteArray(500, 'x'));
        TMainForm& f = h->start();
        attempt(f, QStringLiteral("anything"));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
        QVERIFY(!toolkit::OwnEnabled(&f));
    }

    // ---- password settings ----

    void setAPasswordOnAStoreWithout() {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        TMainForm& f = h->start();
        f.MenuPSet->Click();
        TFormPSet* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<TFormPSet*>(w))
                dialog = p;
        QVERIFY(dialog);
        QCOMPARE(dialog->pos(), QPoint(412, 272));
        QVERIFY(!dialog->PwdBefore->isEnabled());
        QVERIFY(!dialog->LblBefore->isEnabled());
        QCOMPARE(dialog->Memo1->toPlainText().split(QLatin1Char('\n')).size(), 7);
        dialog->PwdNew->setText(QStringLiteral("新密码"));
        dialog->PwdSure->setText(QStringLiteral("新密码"));
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{QString::fromUtf8(kPasswordSetMessage)});
        QVERIFY(f.ButtonSave->Enabled() && f.MenuSave->Enabled() && f.PopSave->Enabled());
        QVERIFY(!f.Store.NoPassword);
        f.ButtonSave->Click();
        h->services.shown.clear();
        TMainForm& again = h->restart();
        QVERIFY(again.PasswordDlg);
        attempt(again, QStringLiteral("新密码"));
        QVERIFY(again.Unlocked);
        QCOMPARE(again.SBRec->Max(), 2);
    }

    void settingsOnAStoreWithAPassword_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("newPwd");
        QTest::addColumn<QString>("sure");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("saveEnabled");
        QTest::newRow("wrong old")
            << "nope"
            << "a"
            << "a" << -1 << QStringList{"原密码错误！请重新输入！"} << true << false;
        QTest::newRow("empty old")
            << ""
            << "a"
            << "a" << -1 << QStringList{"原密码错误！请重新输入！"} << true << false;
        QTest::newRow("mismatch") << "secret"
                                  << "a"
                                  << "b" << -1 << QStringList{"两次输入密码不一致，请重新输入！"}
                                  << true << false;
        QTest::newRow("change") << "secret"
                                << "b"
                                << "b" << -1 << QStringList{kPasswordSetMessage} << false << true;
        QTest::newRow("too long") << "secret" << QString(256, QLatin1Char('b'))
                                  << QString(256, QLatin1Char('b')) << -1 << QStringList{kLength}
                                  << true << false;
        QTest::newRow("clear, yes")
            << "secret"
            << ""
            << "" << 1 << QStringList{"是否清除密码？", "密码已成功清除！"} << false << true;
        QTest::newRow("clear, no") << "secret"
                                   << ""
                                   << "" << 0 << QStringList{"是否清除密码？"} << false << false;
    }
    void settingsOnAStoreWithAPassword() {
        QFETCH(QString, before);
        QFETCH(QString, newPwd);
        QFETCH(QString, sure);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QFETCH(bool, open);
        QFETCH(bool, saveEnabled);
        TMainForm& f = startLocked(2);
        attempt(f, QString::fromStdString(kSecret));
        const int32_t keyBefore = f.Store.CurrentKey;
        auto* dialog = new TFormPSet(&f);
        dialog->SetOldKey(f.Store.NoPassword, f.Store.CurrentKey);
        dialog->show();
        QPointer<TFormPSet> alive = dialog;
        QVERIFY(dialog->PwdBefore->isEnabled());
        dialog->PwdBefore->setText(before);
        dialog->PwdNew->setText(newPwd);
        dialog->PwdSure->setText(sure);
        if (answer >= 0)
            h->services.answer(answer ? MsgResult::Yes : MsgResult::No);
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), texts);
        QCOMPARE(f.ButtonSave->Enabled(), saveEnabled);
        if (open) {
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->PwdNew->text(), newPwd);
            QCOMPARE(dialog->PwdBefore->text(),
                     texts.first().startsWith(QStringLiteral("原")) ? QString() : before);
            QCOMPARE(f.Store.CurrentKey, keyBefore);
            delete dialog;
            return;
        }
        QTRY_VERIFY(alive.isNull());
        if (newPwd == QLatin1String("b"))
            QCOMPARE(f.Store.CurrentKey, PasswordDigest("b"));
        if (answer == 1) {
            QCOMPARE(f.Store.CurrentKey, DefaultKey());
            QVERIFY(f.Store.NoPassword);
            f.ButtonSave->Click();
            QVERIFY(h->restart().PasswordDlg == nullptr);
        }
        if (answer == 0)
            QCOMPARE(f.Store.CurrentKey, keyBefore);
    }

    void unsavedPasswordChangeIsLostWhenNotSaved() {
        TMainForm& f = startLocked(1);
        attempt(f, QString::fromStdString(kSecret));
        auto* dialog = new TFormPSet(&f);
        dialog->SetOldKey(false, f.Store.CurrentKey);
        dialog->PwdBefore->setText(QString::fromStdString(kSecret));
        dialog->PwdNew->setText(QStringLiteral("other"));
        dialog->PwdSure->setText(QStringLiteral("other"));
        dialog->BtnOk->Click();
        h->services.shown.clear();
        h->services.answer(MsgResult::No);
        QVERIFY(h->closeWindow());
        TMainForm& again = h->restart();
        attempt(again, QString::fromStdString(kSecret));
        QVERIFY(again.Unlocked);
    }

    void twoDialogsKeepTheirOwnOldKey() {
        TMainForm& f = startLocked(1);
        attempt(f, QString::fromStdString(kSecret));
        f.MenuPSet->Click();
        f.MenuPSet->Click();
        QList<TFormPSet*> dialogs;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<TFormPSet*>(w))
                dialogs << p;
        QCOMPARE(dialogs.size(), 2);
        dialogs[0]->PwdBefore->setText(QString::fromStdString(kSecret));
        dialogs[0]->PwdNew->setText(QStringLiteral("x"));
        dialogs[0]->PwdSure->setText(QStringLiteral("x"));
        dialogs[0]->BtnOk->Click();
        // The second still takes the password in force when it was opened.
        dialogs[1]->PwdBefore->setText(QString::fromStdString(kSecret));
        dialogs[1]->PwdNew->setText(QStringLiteral("y"));
        dialogs[1]->PwdSure->setText(QStringLiteral("y"));
        dialogs[1]->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), (QStringList{kPasswordSetMessage, kPasswordSetMessage}));
        QCOMPARE(f.Store.CurrentKey, PasswordDigest("y"));
    }

    void enterAndEscInTheSettingsDialog() {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        TMainForm& f = h->start();
        f.ButtonChange->Click(); // the main window is editing
        auto* dialog = new TFormPSet(&f);
        dialog->SetOldKey(true, f.Store.CurrentKey);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QPointer<TFormPSet> alive = dialog;
        dialog->PwdNew->setFocus();
        SendKey(dialog->PwdNew, Qt::Key_Escape);
        // Esc closed the dialog and also cancelled the main window's edit.
        QTRY_VERIFY(alive.isNull());
        QVERIFY(f.ButtonExit->Enabled());
        QVERIFY(!f.ButtonSubmit->Visible());

        dialog = new TFormPSet(&f);
        dialog->SetOldKey(true, f.Store.CurrentKey);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        alive = dialog;
        dialog->PwdNew->setFocus();
        SendKeys(dialog->PwdNew, QStringLiteral("k"));
        dialog->PwdSure->setText(QStringLiteral("k"));
        SendKey(dialog->PwdNew, Qt::Key_Return);
        qDebug() << h->services.shown.size()
                 << (h->services.shown.size() > 1 ? h->services.shown[1].text : QString());
        QCOMPARE(h->services.takeTexts(), QStringList{QString::fromUtf8(kPasswordSetMessage)});
        QTRY_VERIFY(alive.isNull());
    }
};

QTEST_MAIN(TstPassword)
#include "tst_password.moc"
