// Menus, shortcut keys, bare keys and the wheel all end in a click on a button.

#include "support/harness.h"

#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include "support/keys.h"

namespace {
void sendWheel(QWidget* w, int delta, quint64 stamp) {
    QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(stamp);
    QApplication::sendEvent(w, &e);
}
} // namespace

class TstRouting : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // Keys and the wheel go to the active window; the start-up's messages are kept, so the
    // checks below also see that it stayed silent.
    TMainForm& startWith(int records) {
        TMainForm& f = StartWith(h, Numbered(records), StartupMessages::Keep);
        f.activateWindow();
        [&] { QVERIFY(QTest::qWaitForWindowActive(&f)); }();
        return f;
    }

private slots:
    void cleanup() { h.reset(); }

    void pageKeysMoveExactlyOneRecord() {
        TMainForm& f = startWith(3);
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_PageDown);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        SendKey(f.txtName, Qt::Key_PageDown);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        // On the last record PageDown does nothing and is not counted.
        SendKey(f.txtName, Qt::Key_PageDown);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        SendKey(f.txtName, Qt::Key_PageUp);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        SendKey(f.txtName, Qt::Key_End);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
    }

    void homeInAReadOnlyFieldShowsRecordOneAndMovesTheCaret() {
        TMainForm& f = startWith(3);
        f.ButtonNext->Click();
        f.ButtonNext->Click();
        f.txtAddress->setFocus();
        f.txtAddress->setCursorPosition(4);
        SendKey(f.txtAddress, Qt::Key_Home);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QCOMPARE(f.txtAddress->cursorPosition(), 0);
    }

    void enterAndEscInViewModeDoNothing() {
        TMainForm& f = startWith(2);
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_Return);
        SendKey(f.txtName, Qt::Key_Escape);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(f.ButtonExit->Enabled());
        QVERIFY(h->services.shown.isEmpty());
    }

    void enterAndEscInEditModes() {
        TMainForm& f = startWith(2);
        // Adding: Enter clicks Done (an empty name is refused with its message).
        f.ButtonNew->Click();
        SendKey(f.txtName, Qt::Key_Return);
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("请输入好友的姓名")});
        SendKey(f.txtName, Qt::Key_Escape);
        QVERIFY(f.ButtonExit->Enabled());
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        // Changing: Enter clicks Submit.
        f.ButtonChange->Click();
        f.txtNick->setFocus();
        f.txtNick->selectAll();
        SendKeys(f.txtNick, QStringLiteral("neu"));
        SendKey(f.txtNick, Qt::Key_Enter);
        QVERIFY(f.ButtonExit->Enabled());
        QCOMPARE(f.txtNick->text(), QStringLiteral("neu"));
        QVERIFY(f.ButtonSave->Enabled());
    }

    void shortcutsAreConsumedAndDoNothingWhileEditing_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Ctrl+N") << int(Qt::Key_N);
        QTest::newRow("Ctrl+S") << int(Qt::Key_S);
    }
    void shortcutsAreConsumedAndDoNothingWhileEditing() {
        QFETCH(int, key);
        TMainForm& f = startWith(2);
        f.ButtonChange->Click();
        f.txtName->setFocus();
        f.txtName->setText(QStringLiteral("ab"));
        SendKey(f.txtName, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(f.txtName->text(), QStringLiteral("ab"));
        QVERIFY(!f.ButtonExit->Enabled()); // still editing
        QVERIFY(f.ButtonSubmit->Visible());
        QVERIFY(!h->exists("data.dat.saving"));
        QVERIFY(h->services.shown.isEmpty());
    }

    void ctrlSDoesNothingWhileSaveIsDisabled() {
        TMainForm& f = startWith(2);
        f.ButtonChange->Click();
        f.ButtonCancel->Click();
        QVERIFY(!f.ButtonSave->Enabled());
        QVERIFY(f.MenuSave->Enabled());
        QVERIFY(f.PopSave->Enabled());
        const QByteArray sealed = h->bytes("data.dat");
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->bytes("data.dat"), sealed);
    }

    void ctrlNStartsAnAddition() {
        TMainForm& f = startWith(2);
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(f.ButtonDone->Visible());
        QCOMPARE(f.TargetIndex, 3);
    }

    void findOpensWithAnEmptyField() {
        TMainForm& f = startWith(2);
        h->m_find->txtFind->setText(QStringLiteral("old"));
        f.MenuFind->trigger();
        QVERIFY(h->m_find->isVisible());
        QVERIFY(h->m_find->txtFind->text().isEmpty());
        h->m_find->txtFind->setText(QStringLiteral("again"));
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(h->m_find->txtFind->text().isEmpty());
    }

    void homeInTheFindFieldShowsRecordOne() {
        TMainForm& f = startWith(3);
        f.ButtonLast->Click();
        f.ButtonFind->Click();
        QVERIFY(QTest::qWaitForWindowActive(h->m_find.get()));
        h->m_find->txtFind->setFocus();
        SendKey(h->m_find->txtFind, Qt::Key_Home);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
    }

    void menuRoutesThatDoNotTest() {
        TMainForm& f = startWith(2);
        // Exit, Find and About click their buttons without testing them.
        f.ButtonAbout->SetEnabled(false);
        f.MenuAbout->Click();
        QVERIFY(h->m_about->isVisible());
        f.ButtonFind->SetEnabled(false);
        f.MenuFind->Click();
        QVERIFY(h->m_find->isVisible());
        f.ButtonExit->SetEnabled(false);
        f.ButtonSave->SetEnabled(false);
        // Exit in "edit mode" with a saved store asks the editing question.
        h->services.answer(toolkit::MsgResult::No);
        f.MenuExit->Click();
        QVERIFY(f.isVisible());
    }

    void menuRoutesThatTestTheirButton() {
        TMainForm& f = startWith(2);
        f.ButtonNew->SetEnabled(false);
        f.MenuNew->Click();
        QVERIFY(!f.ButtonDone->Visible());
        f.ButtonNew->SetEnabled(true);
        // A context-menu route needs both items enabled.
        f.MenuNew->SetEnabled(false);
        f.PopNew->Click();
        QVERIFY(!f.ButtonDone->Visible());
        f.MenuNew->SetEnabled(true);
        f.PopNew->Click();
        QVERIFY(f.ButtonDone->Visible());
    }

    void wheelCountsEventsWithOneCounter() {
        TMainForm& f = startWith(5);
        f.ButtonNext->Click();
        f.ButtonNext->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        quint64 stamp = 1000;
        sendWheel(&f, 120, ++stamp);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        sendWheel(&f, 120, ++stamp);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QCOMPARE(f.WheelCount, 0);
        // One away, one toward: one counter, so this steps forward.
        sendWheel(&f, 120, ++stamp);
        sendWheel(&f, -120, ++stamp);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        // A zero amount does nothing.
        sendWheel(&f, 0, ++stamp);
        QCOMPARE(f.WheelCount, 0);
        // While Pre is disabled, events away from the user are not counted.
        f.ButtonFirst->Click();
        sendWheel(&f, 120, ++stamp);
        sendWheel(&f, 120, ++stamp);
        sendWheel(&f, 120, ++stamp);
        QCOMPARE(f.WheelCount, 0);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
    }

    void sexIconsCheckTheirRadio() {
        TMainForm& f = startWith(1);
        f.ButtonChange->Click();
        QTest::mouseClick(f.ImageGirl, Qt::LeftButton);
        QVERIFY(f.RadioGirl->isChecked());
        QVERIFY(!f.RadioBoy->isChecked());
        QTest::mouseClick(f.ImageBoy, Qt::LeftButton);
        QVERIFY(f.RadioBoy->isChecked());
        QVERIFY(!f.RadioGirl->isChecked());
    }

    void clipboardCommandsActOnTheFocusedField() {
        TMainForm& f = startWith(1);
        f.txtAddress->setFocus();
        f.txtAddress->selectAll();
        f.MenuCut->Click(); // read-only: copies, keeps the text
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("address1"));
        QCOMPARE(f.txtAddress->text(), QStringLiteral("address1"));
        f.MenuPaste->Click();
        QCOMPARE(f.txtAddress->text(), QStringLiteral("address1"));
        f.ButtonChange->Click();
        f.txtNick->setFocus();
        f.txtNick->clear();
        SendKey(f.txtNick, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.txtNick->text(), QStringLiteral("address1"));
    }

    void disabledMainWindowIsDeaf() {
        TMainForm& f = startWith(3);
        f.setEnabled(false);
        f.txtName->setFocus();
        SendKey(f.txtName, Qt::Key_PageDown);
        sendWheel(&f, -120, 5);
        sendWheel(&f, -120, 6);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QCOMPARE(f.WheelCount, 0);
    }
};

QTEST_MAIN(TstRouting)
#include "tst_routing.moc"
