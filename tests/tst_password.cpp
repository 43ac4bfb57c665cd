// Unlocking a sealed store with a password, and the password settings.

#include "store/codepage.h"
#include "store/encrypted.h"
#include "store/sealedstore.h"
#include "support/harness.h"
#include "toolkit/busy.h"
#include "ui/pset.h"
#include "ui/pwd.h"

#include <QProgressDialog>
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

    // After a start on a store with a password, the dialog is the active window with the
    // focus in its field: what the user types goes there, and Enter unlocks.
    // Typed as a user types: to whatever has the focus, then Enter.
    static void typeAndEnter(const QString& text) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void typedPasswordUnlocksAfterTheStart_data() {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("scrambled store") << false;
        QTest::newRow("encrypted store") << true;
    }
    void typedPasswordUnlocksAfterTheStart() {
        QFETCH(bool, encrypted);
        h = std::make_unique<Harness>();
        if (encrypted)
            WriteEncryptedStore(h->dir(), RecordsText(Numbered(2)), kSecret);
        else
            WriteSealedStore(h->dir(), RecordsText(Numbered(2)), kSecret);
        TMainForm& f = h->start();
        QVERIFY(f.PasswordDlg);
        QPointer<TPasswordDlg> dialog = f.PasswordDlg;
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(dialog));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->Password));
        typeAndEnter(QString::fromStdString(kSecret));
        QTRY_VERIFY(f.Unlocked);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(toolkit::OwnEnabled(&f));
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(h->services.shown.isEmpty());
    }

    // A fresh dialog after a refusal takes the keyboard the same way.
    void typedPasswordAfterARefusal() {
        TMainForm& f = startLocked(1);
        QVERIFY(QTest::qWaitForWindowActive(f.PasswordDlg));
        typeAndEnter(QStringLiteral("wrong"));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
        QVERIFY(f.PasswordDlg);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.PasswordDlg->Password));
        typeAndEnter(QString::fromStdString(kSecret));
        QTRY_VERIFY(f.Unlocked);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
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
        // Record 1 of 1: the step buttons as navigation leaves them there.
        QVERIFY(!f.ButtonPre->Enabled());
        QVERIFY(!f.ButtonNext->Enabled());
        QVERIFY(f.ButtonFirst->Enabled());
        QVERIFY(f.ButtonLast->Enabled());
        QVERIFY(f.MenuPSet->Enabled());
        QVERIFY(!h->exists("pwd.tvn"));
    }

    // After unlocking, record 1 is shown and the keys move as navigation moves.
    void navigationAfterUnlocking_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("one record") << 1;
        QTest::newRow("two records") << 2;
        QTest::newRow("five records") << 5;
    }
    void navigationAfterUnlocking() {
        QFETCH(int, records);
        TMainForm& f = startLocked(records);
        attempt(f, QString::fromStdString(kSecret));
        QVERIFY(f.Unlocked);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(!f.ButtonPre->Enabled());
        QCOMPARE(f.ButtonNext->Enabled(), records > 1);
        QVERIFY(f.ButtonFirst->Enabled());
        QVERIFY(f.ButtonLast->Enabled());
        QVERIFY(toolkit::OwnEnabled(f.SBRec));
        QCOMPARE(f.SBRec->Position(), 1);
        CheckReadPosition(f);
        SendKey(f.txtName, Qt::Key_PageDown);
        QCOMPARE(f.txtNum->text(), QString::number(std::min(2, records)));
        QCOMPARE(f.ButtonPre->Enabled(), records > 1);
        QCOMPARE(f.ButtonNext->Enabled(), records > 2);
        SendKey(f.txtName, Qt::Key_End);
        QCOMPARE(f.txtNum->text(), QString::number(records));
        SendKey(f.txtName, Qt::Key_Home);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(!f.ButtonPre->Enabled());
        CheckReadPosition(f);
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
        TFormPSet* dialog = TopLevel<TFormPSet>();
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

    // ---- stores encrypted with their password ----

    TMainForm& startEncrypted(int records = 3, const std::string& password = kSecret) {
        h = std::make_unique<Harness>();
        WriteEncryptedStore(h->dir(), RecordsText(Numbered(records)), password);
        return h->start();
    }

    // The newest password settings dialog, opened from the menu.
    TFormPSet* openSettings(TMainForm& f) {
        const QWidgetList before = QApplication::topLevelWidgets();
        f.MenuPSet->Click();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<TFormPSet*>(w); p && !before.contains(w))
                return p;
        return nullptr;
    }

    QString damagedText() const {
        return QStringLiteral(
                   "通讯录文件 %1 已损坏或被改动，无法打开。该文件保持原样，未作任何改动。 !_@")
            .arg(h->file("data.dat"));
    }

    void encryptedStoreWritesNothingBeforeThePassword() {
        TMainForm& f = startEncrypted();
        QVERIFY(f.PasswordDlg);
        QVERIFY(f.Store.Encrypted);
        QVERIFY(!toolkit::OwnEnabled(&f));
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
    }

    // A password set in the settings, saved, asked for at the next start: 1 and
    // 255 bytes in the code page, Chinese characters counting two.
    void passwordRoundTrip_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("1 byte") << QStringLiteral("a");
        QTest::newRow("255 bytes") << QString(255, QLatin1Char('x'));
        QTest::newRow("Chinese") << QStringLiteral("通讯录密码");
        QTest::newRow("127 Chinese + 1 byte") << QString(127, QChar(0x5BC6)) + QLatin1Char('1');
    }
    void passwordRoundTrip() {
        QFETCH(QString, password);
        h = std::make_unique<Harness>();
        const std::string text = RecordsText(Numbered(2));
        WriteSealedStore(h->dir(), text);
        TMainForm& f = h->start();
        h->services.shown.clear();
        TFormPSet* dialog = openSettings(f);
        QVERIFY(dialog);
        dialog->PwdNew->setText(password);
        dialog->PwdSure->setText(password);
        dialog->BtnOk->Click();
        const QStringList set = h->services.takeTexts();
        QCOMPARE(set, QStringList{
                          QStringLiteral("密码已成功设置！\n新密码在下次保存（Ctrl+S）后生效。")});
        QVERIFY(set[0].startsWith(QStringLiteral("密码已成功设置！")));
        QVERIFY(f.Store.sealKey());
        // Not yet on disk.
        QCOMPARE(h->bytes("data.dat"), [&] {
            std::unique_ptr<Harness> other = std::make_unique<Harness>();
            WriteSealedStore(other->dir(), text);
            return other->bytes("data.dat");
        }());
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("保存完毕！ ^_^")});
        QVERIFY(h->bytes("data.dat").startsWith("TVNCRYPT"));
        QVERIFY(ReadEncryptedStore(h->file("data.dat").toStdString(), ToCodePage(password)) ==
                text);
        QCOMPARE(h->files(), (QStringList{"data.dat", "data.tvn", "nophoto.jpg"}));
        QVERIFY(h->closeWindow());
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        const QByteArray sealed = h->bytes("data.dat");

        TMainForm& again = h->restart();
        QVERIFY(again.PasswordDlg);
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        const QString wrong = password.size() > 1 ? password.chopped(1) : QStringLiteral("b");
        attempt(again, wrong);
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        attempt(again, password);
        QVERIFY(h->services.shown.isEmpty());
        QVERIFY(again.Unlocked);
        QCOMPARE(again.txtName->text(), QStringLiteral("r1"));
        QCOMPARE(again.SBRec->Max(), 2);
        QCOMPARE(h->files(), (QStringList{"data.dat", "data.tvn", "nophoto.jpg"}));
        QVERIFY(h->bytes("data.tvn").toStdString() == text);
        QCOMPARE(h->bytes("data.dat"), sealed);
    }

    // The key comes from the password itself, not from the sum of its bytes.
    void sameByteSumDoesNotOpenAnEncryptedStore() {
        TMainForm& f = startEncrypted();
        attempt(f, QStringLiteral("recreu"));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
        QVERIFY(!f.Unlocked);
        attempt(f, QString::fromStdString(kSecret));
        QVERIFY(f.Unlocked);
    }

    void fifteenTriesOnAnEncryptedStore() {
        TMainForm& f = startEncrypted();
        const QByteArray sealed = h->bytes("data.dat");
        for (int i = 1; i <= 15; ++i) {
            attempt(f, QStringLiteral("wrong%1").arg(i));
            QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误%1次！").arg(i)});
        }
        attempt(f, QString::fromStdString(kSecret));
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("警告"));
        QCOMPARE(h->services.shown[0].text, kTooMany);
        QVERIFY(f.Stopped());
        QCOMPARE(h->services.stops, 1);
        QVERIFY(!f.Store.sealKey());
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        QCOMPARE(h->bytes("data.dat"), sealed);
    }

    // A damaged or altered store is named as damaged, never taken for a wrong
    // password; the program ends having written nothing and data.dat stays.
    void damagedEncryptedStore_data() {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("flipped byte in the header (salt)") << QByteArray("salt") << true;
        QTest::newRow("flipped byte in the magic") << QByteArray("magic") << true;
        QTest::newRow("flipped byte in the middle") << QByteArray("middle") << false;
        QTest::newRow("flipped byte in the last chunk") << QByteArray("last") << false;
        QTest::newRow("cut by one byte") << QByteArray("cut1") << false;
        QTest::newRow("cut at a chunk boundary") << QByteArray("cutChunk") << false;
        QTest::newRow("bytes appended") << QByteArray("append") << false;
        QTest::newRow("two chunks swapped") << QByteArray("swap") << false;
    }
    void damagedEncryptedStore() {
        QFETCH(QByteArray, change);
        QFETCH(bool, atStart);
        h = std::make_unique<Harness>();
        WriteEncryptedStore(h->dir(), RecordsText(Numbered(1500)), kSecret);
        QByteArray bytes = h->bytes("data.dat");
        const qsizetype body = qsizetype(kEncryptedHeaderBytes) + 17;
        const qsizetype chunk = qsizetype(kEncryptedChunkBytes) + 17;
        QVERIFY(bytes.size() > body + 3 * chunk);
        if (change == "salt")
            bytes[25] = char(bytes[25] ^ 1);
        else if (change == "magic")
            bytes[3] = char(bytes[3] ^ 1);
        else if (change == "middle")
            bytes[body + chunk + 500] = char(bytes[body + chunk + 500] ^ 1);
        else if (change == "last")
            bytes[bytes.size() - 5] = char(bytes[bytes.size() - 5] ^ 1);
        else if (change == "cut1")
            bytes.chop(1);
        else if (change == "cutChunk")
            bytes.truncate(body + 2 * chunk);
        else if (change == "append")
            bytes += "\r\nNOPWD\r\n";
        else
            bytes = bytes.left(body) + bytes.mid(body + chunk, chunk) + bytes.mid(body, chunk) +
                    bytes.mid(body + 2 * chunk);
        WriteBytes(h->file("data.dat"), bytes);

        TMainForm& f = h->start(StartupMessages::Keep);
        if (!atStart) {
            QVERIFY(f.PasswordDlg);
            QVERIFY(h->services.shown.isEmpty());
            // A wrong password is still only that.
            attempt(f, QStringLiteral("wrong"));
            QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
            QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
            attempt(f, QString::fromStdString(kSecret));
        }
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("错误"));
        QCOMPARE(h->services.shown[0].text, damagedText());
        QVERIFY(f.Stopped());
        QCOMPARE(h->services.exitCode, 1);
        QVERIFY(!f.Unlocked);
        QCOMPARE(f.WrongPwdCount, atStart ? 0 : 1);
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        QCOMPARE(h->bytes("data.dat"), bytes);
    }

    // A store scrambled with its password, as saves wrote them before, opens as
    // it always did and is encrypted by the next save.
    void scrambledStoreIsEncryptedBySave() {
        const std::string text = RecordsText(Numbered(3));
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), text, kSecret);
        const QByteArray scrambled = h->bytes("data.dat");
        TMainForm& f = h->start();
        QVERIFY(!f.Store.Encrypted);
        QVERIFY(h->exists("pwd.tvn")); // as before
        attempt(f, QString::fromStdString(kSecret));
        QVERIFY(f.Unlocked);
        QVERIFY(f.Store.sealKey());
        QVERIFY(!h->exists("pwd.tvn"));
        QCOMPARE(h->bytes("data.dat"), scrambled); // untouched until a save
        f.ButtonNext->Click();
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("保存完毕！ ^_^")});
        QCOMPARE(f.txtName->text(), QStringLiteral("r2"));
        QVERIFY(h->bytes("data.dat").startsWith("TVNCRYPT"));
        QVERIFY(ReadEncryptedStore(h->file("data.dat").toStdString(), kSecret) == text);
        QVERIFY(h->bytes("data.tvn").toStdString() == text);
        QCOMPARE(h->files(), (QStringList{"data.dat", "data.tvn", "nophoto.jpg"}));

        TMainForm& again = h->restart();
        QVERIFY(again.Store.Encrypted);
        QVERIFY(!h->exists("pwd.tvn"));
        attempt(again, QString::fromStdString(kSecret));
        QVERIFY(again.Unlocked);
        QCOMPARE(again.SBRec->Max(), 3);
    }

    // Clearing the password gives back the store without password, byte for byte.
    void clearingGivesTheStoreWithoutPasswordByteForByte() {
        const std::string text = RecordsText(Numbered(3));
        TMainForm& f = startEncrypted(3);
        attempt(f, QString::fromStdString(kSecret));
        QVERIFY(f.Unlocked);
        TFormPSet* dialog = openSettings(f);
        QVERIFY(dialog);
        dialog->PwdBefore->setText(QString::fromStdString(kSecret));
        h->services.answer(MsgResult::Yes);
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), (QStringList{"是否清除密码？", "密码已成功清除！"}));
        QVERIFY(!f.Store.sealKey());
        f.ButtonSave->Click();
        h->services.shown.clear();
        Harness reference;
        WriteSealedStore(reference.dir(), text);
        QCOMPARE(h->bytes("data.dat"), reference.bytes("data.dat"));
        QVERIFY(h->restart().PasswordDlg == nullptr);
        QCOMPARE(h->form().SBRec->Max(), 3);
    }

    // The old-password check of the settings still works on an encrypted store,
    // and a changed password gets a new salt.
    void changingThePasswordOfAnEncryptedStore() {
        TMainForm& f = startEncrypted(2);
        attempt(f, QString::fromStdString(kSecret));
        const Salt before = ReadEncryptedHeader(h->file("data.dat").toStdString()).salt;
        TFormPSet* dialog = openSettings(f);
        dialog->PwdBefore->setText(QStringLiteral("wrong"));
        dialog->PwdNew->setText(QStringLiteral("新的"));
        dialog->PwdSure->setText(QStringLiteral("新的"));
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{"原密码错误！请重新输入！"});
        dialog->PwdBefore->setText(QString::fromStdString(kSecret));
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kPasswordSetMessage});
        f.ButtonSave->Click();
        h->services.shown.clear();
        QVERIFY(ReadEncryptedHeader(h->file("data.dat").toStdString()).salt != before);
        TMainForm& again = h->restart();
        attempt(again, QString::fromStdString(kSecret));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
        attempt(again, QStringLiteral("新的"));
        QVERIFY(again.Unlocked);
    }

    // At the cost the program uses: the header records it, and the store opens.
    void realKeyCost() {
        h = std::make_unique<Harness>();
        SetKdfParamsForTesting(std::nullopt);
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        TMainForm& f = h->start();
        h->services.shown.clear();
        TFormPSet* dialog = openSettings(f);
        dialog->PwdNew->setText(QStringLiteral("真正的代价"));
        dialog->PwdSure->setText(QStringLiteral("真正的代价"));
        dialog->BtnOk->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kPasswordSetMessage});
        f.ButtonSave->Click();
        h->services.shown.clear();
        const EncryptedHeader header = ReadEncryptedHeader(h->file("data.dat").toStdString());
        QCOMPARE(header.params, SealKdfParams());
        QVERIFY(header.params.memKiB >= 64 * 1024);
        TMainForm& again = h->restart();
        attempt(again, QStringLiteral("真正的代价"));
        QVERIFY(h->services.shown.isEmpty());
        QVERIFY(again.Unlocked);
        QCOMPARE(again.SBRec->Max(), 2);
    }

    // Making a key takes a moment: a wait cursor, a progress dialog, and Cancel
    // drops the attempt (not counted) or the new password (nothing changes).
    void cancelWhileTheKeyIsMade_data() {
        QTest::addColumn<bool>("atUnlock");
        QTest::newRow("unlock") << true;
        QTest::newRow("password settings") << false;
    }
    void cancelWhileTheKeyIsMade() {
        QFETCH(bool, atUnlock);
        h = std::make_unique<Harness>();
        SetKdfParamsForTesting(std::nullopt); // long enough to be cancelled
        toolkit::SetProgressDelayForTesting(0);
        struct Restore {
            ~Restore() { toolkit::SetProgressDelayForTesting(-1); }
        } restore;
        bool waitCursor = false;
        int cancels = 0;
        QTimer canceller;
        canceller.setInterval(10);
        connect(&canceller, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible() && !cancels) {
                    waitCursor = QGuiApplication::overrideCursor() &&
                                 QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
                    ++cancels;
                    p->cancel();
                }
        });
        if (atUnlock)
            WriteEncryptedStore(h->dir(), RecordsText(Numbered(2)), kSecret);
        else
            WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        TMainForm& f = h->start();
        h->services.shown.clear();
        const QByteArray sealed = h->bytes("data.dat");
        canceller.start();
        if (atUnlock) {
            TPasswordDlg* dialog = f.PasswordDlg;
            attempt(f, QString::fromStdString(kSecret));
            QCOMPARE(cancels, 1);
            QVERIFY(waitCursor);
            QVERIFY(h->services.shown.isEmpty());
            QCOMPARE(f.WrongPwdCount, 0);
            QVERIFY(!f.Unlocked);
            QCOMPARE(f.PasswordDlg, dialog);
            QCOMPARE(dialog->Password->text(), QString::fromStdString(kSecret));
            QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
            canceller.stop();
            dialog->OKBtn->Click();
            QVERIFY(f.Unlocked);
        } else {
            TFormPSet* dialog = openSettings(f);
            QPointer<TFormPSet> alive = dialog;
            dialog->PwdNew->setText(QStringLiteral("x"));
            dialog->PwdSure->setText(QStringLiteral("x"));
            dialog->BtnOk->Click();
            QCOMPARE(cancels, 1);
            QVERIFY(waitCursor);
            QVERIFY(h->services.shown.isEmpty());
            QVERIFY(alive && alive->isVisible());
            QVERIFY(f.Store.NoPassword);
            QVERIFY(!f.Store.sealKey());
            QCOMPARE(f.Store.CurrentKey, DefaultKey());
            QVERIFY(!f.ButtonSave->Enabled());
        }
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        QCOMPARE(h->bytes("data.dat"), sealed);
    }
};

QTEST_MAIN(TstPassword)
#include "tst_password.moc"
