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

// One notch of a real wheel over a control: it enters the window, which hands it to the
// control under the pointer (and that control's parents, when the control leaves it).
void notchOver(QWidget* control, int delta, quint64 stamp) {
    QWidget* window = control->window();
    const QPointF at(control->mapTo(window, control->rect().center()));
    QWheelEvent e(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    e.setTimestamp(stamp);
    QApplication::sendEvent(window->windowHandle(), &e);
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

    // One notch moves one record wherever the pointer is: the wheel rule is its only path.
    void oneNotchOverAnyControlMovesOneRecord_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("shown");
        for (const char* c :
             {"SBRec", "txtName", "txtOther", "ImagePhoto", "ButtonNew", "MainForm"}) {
            QTest::addRow("%s, toward the user", c) << QString::fromLatin1(c) << -120 << 4;
            QTest::addRow("%s, away from the user", c) << QString::fromLatin1(c) << 120 << 2;
        }
    }
    void oneNotchOverAnyControlMovesOneRecord() {
        QFETCH(QString, control);
        QFETCH(int, delta);
        QFETCH(int, shown);
        TMainForm& f = startWith(6);
        CloseSplash();
        f.ButtonNext->Click();
        f.ButtonNext->Click();
        QWidget* target = control == f.objectName() ? &f : f.findChild<QWidget*>(control);
        QVERIFY(target);
        if (control == QLatin1String("SBRec"))
            f.SBRec->setFocus(); // the focused bar takes no wheel of its own either
        notchOver(target, delta, 2000);
        QCOMPARE(f.txtNum->text(), QString::number(shown));
        QCOMPARE(f.SBRec->Position(), shown);
        QCOMPARE(f.WheelCount, 0);
        CheckReadPosition(f);
        // A second notch moves one more.
        notchOver(target, delta, 2001);
        QCOMPARE(f.txtNum->text(), QString::number(shown + (delta < 0 ? 1 : -1)));
        QVERIFY(h->services.shown.isEmpty());
    }

    // A wheel event sent to a control itself, not through the window, counts once at the
    // window like any event passed on to it: two make one step, and the control does not
    // scroll on its own.
    void wheelEventsSentToAControl_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("SBRec") << "SBRec";
        QTest::newRow("txtName") << "txtName";
        QTest::newRow("txtAddress") << "txtAddress";
    }
    void wheelEventsSentToAControl() {
        QFETCH(QString, control);
        TMainForm& f = startWith(6);
        f.ButtonNext->Click();
        QWidget* target = f.findChild<QWidget*>(control);
        target->setFocus();
        sendWheel(target, -120, 3000);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QCOMPARE(f.SBRec->Position(), 2);
        QCOMPARE(f.WheelCount, 1);
        sendWheel(target, -120, 3001);
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        QCOMPARE(f.SBRec->Position(), 3);
        sendWheel(target, 120, 3002);
        sendWheel(target, 120, 3003);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        CheckReadPosition(f);
    }

    // Keys typed with the focus on the record scroll bar: an arrow moves one record in its
    // own direction, the page and end keys go through the key rule alone (one record, not
    // one from the rule and another from the bar).
    void keysOnTheFocusedScrollBar_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("shown");
        QTest::newRow("Right") << int(Qt::Key_Right) << 3 << 4;
        QTest::newRow("Left") << int(Qt::Key_Left) << 3 << 2;
        QTest::newRow("Right on the last") << int(Qt::Key_Right) << 5 << 5;
        QTest::newRow("Left on the first") << int(Qt::Key_Left) << 1 << 1;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 3 << 4;
        QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 3 << 2;
        QTest::newRow("PageDown on the last") << int(Qt::Key_PageDown) << 5 << 5;
        QTest::newRow("PageUp on the first") << int(Qt::Key_PageUp) << 1 << 1;
        QTest::newRow("Home") << int(Qt::Key_Home) << 3 << 1;
        QTest::newRow("End") << int(Qt::Key_End) << 3 << 5;
    }
    void keysOnTheFocusedScrollBar() {
        QFETCH(int, key);
        QFETCH(int, from);
        QFETCH(int, shown);
        TMainForm& f = startWith(5);
        f.SBRec->SetPosition(from);
        QCOMPARE(f.txtNum->text(), QString::number(from));
        f.SBRec->setFocus();
        QCOMPARE(QApplication::focusWidget(), f.SBRec);
        SendKey(f.SBRec, Qt::Key(key));
        QCOMPARE(f.txtNum->text(), QString::number(shown));
        QCOMPARE(f.SBRec->Position(), shown);
        QCOMPARE(f.ButtonPre->Enabled(), shown > 1);
        QCOMPARE(f.ButtonNext->Enabled(), shown < 5);
        CheckReadPosition(f);
        QVERIFY(h->services.shown.isEmpty());
    }

    // Tab walks the fields, then the tool bar that holds the menu, then the scroll bar.
    void tabOrderReachesTheToolBar() {
        TMainForm& f = startWith(2);
        f.txtYahoo->setFocus();
        QStringList order;
        for (int i = 0; i < 4; ++i) {
            SendKey(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{QStringLiteral("txtOther"), QStringLiteral("ToolBar1"),
                                     QStringLiteral("SBRec"), QStringLiteral("txtNum")}));
        SendKey(QApplication::focusWidget(), Qt::Key_Backtab);
        SendKey(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f.ToolBar1);
        SendKey(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f.txtOther);
    }

    // From the focused tool bar the keyboard opens its menus: Right moves to the next item,
    // Down drops its menu.
    void theFocusedToolBarOpensItsMenus() {
        TMainForm& f = startWith(2);
        f.txtOther->setFocus();
        SendKey(f.txtOther, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.ToolBar1);
        QTest::keyClick(f.windowHandle(), Qt::Key_Right);
        QTest::keyClick(f.windowHandle(), Qt::Key_Down);
        QTRY_VERIFY(f.MenuEdit->isVisible());
        QCOMPARE(f.MenuEdit->activeAction(), f.MenuCut);
        QTest::keyClick(f.MenuEdit, Qt::Key_Escape);
        QTRY_VERIFY(!f.MenuEdit->isVisible());
        QVERIFY(h->services.shown.isEmpty());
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
