// How the main window looks: its fonts, the tooltips of cut-off fields and the
// unsaved-changes mark in its title.

#include "store/codepage.h"
#include "support/harness.h"
#include "ui/pwd.h"

#include <QtTest>

#include "support/keys.h"

class TstLook : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    TMainForm& startWith(const std::vector<RecordSpec>& records) { return StartWith(h, records); }

private slots:
    void cleanup() { h.reset(); }

    // The window's default font is 11 px; only the labels (12) and the fields (15) have
    // their own size. Buttons, the tool bar and the menus follow the window.
    void fonts_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("pixels");
        QTest::newRow("window") << "MainForm" << 11;
        QTest::newRow("label") << "LblName" << 12;
        QTest::newRow("long label") << "lblCompanyweb" << 12;
        QTest::newRow("field") << "txtName" << 15;
        QTest::newRow("photo path") << "txtPic" << 15;
        QTest::newRow("command button") << "ButtonNew" << 11;
        QTest::newRow("navigation button") << "ButtonFirst" << 11;
        QTest::newRow("photo button") << "ButtonPic" << 11;
        QTest::newRow("tool bar") << "ToolBar1" << 11;
        QTest::newRow("menu") << "MenuFile" << 11;
        QTest::newRow("another menu") << "MenuHelp" << 11;
        QTest::newRow("context menu") << "PopupMenu" << 11;
    }
    void fonts() {
        QFETCH(QString, control);
        QFETCH(int, pixels);
        TMainForm& f = startWith(Numbered(1));
        QWidget* w = control == f.objectName() ? &f : f.findChild<QWidget*>(control);
        QVERIFY(w);
        QCOMPARE(w->font().pixelSize(), pixels);
        QCOMPARE(w->font().family(), f.font().family());
    }

    // A field whose text does not fit shows the whole text as its tooltip, in view and in
    // edit mode; a text that fits has none. Nothing moves or changes size.
    void cutOffFieldsShowTheirTextAsTooltip_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tip");
        QTest::newRow("birthday cut by its last character") << "txtBirth"
                                                            << "1985年3月12日" << true;
        QTest::newRow("long birthday") << "txtBirth"
                                       << "1985年3月12日 农历正月廿一" << true;
        QTest::newRow("long phone") << "txtPhone1"
                                    << "+86 010-12345678-9012" << true;
        QTest::newRow("long address")
            << "txtAddress"
            << "北京市海淀区中关村南大街甲18号北京国际大厦B座1201室" << true;
        QTest::newRow("long e-mail") << "txtEmail"
                                     << "zhang.san.1985@mail.example-company.com.cn" << true;
        QTest::newRow("long note") << "txtOther" << QString(60, QLatin1Char('w')) << true;
        QTest::newRow("short phone") << "txtPhone1"
                                     << "12345" << false;
        QTest::newRow("short note") << "txtOther"
                                    << "ok" << false;
        QTest::newRow("placeholder") << "txtAddress"
                                     << "-" << false;
    }
    void cutOffFieldsShowTheirTextAsTooltip() {
        QFETCH(QString, control);
        QFETCH(QString, text);
        QFETCH(bool, tip);
        TMainForm& f = startWith(Numbered(2));
        auto* e = f.findChild<toolkit::Edit*>(control);
        QVERIFY(e);
        const QRect place = e->geometry();
        const QString expected = tip ? text : QString();

        // View mode: set as a record shows it.
        e->setText(text);
        QCOMPARE(e->toolTip(), expected);
        // Edit mode, and typed there.
        f.ButtonChange->Click();
        QCOMPARE(e->toolTip(), expected);
        e->clear();
        QCOMPARE(e->toolTip(), QString());
        SendKeys(e, QStringLiteral("abc"));
        QCOMPARE(e->toolTip(), QString());
        e->setText(text);
        QCOMPARE(e->toolTip(), expected);
        // Back in view mode the next record brings its own text.
        f.ButtonCancel->Click();
        QCOMPARE(e->geometry(), place);
        QCOMPARE(e->font().pixelSize(), 15);
        e->setText(text);
        QCOMPARE(e->toolTip(), expected);
        f.ButtonNext->Click();
        QVERIFY(e->toolTip().isEmpty());
        QVERIFY(h->services.shown.isEmpty());
    }

    // A record read from the store with a long field gets the tooltip as it is shown.
    void aShownRecordsLongFieldHasItsTooltip() {
        const QString note =
            QStringLiteral("这是一条很长很长的备注，窗口里放不下，要从提示里看全文");
        std::vector<RecordSpec> recs = Numbered(2);
        recs[1].other = ToCodePage(note);
        TMainForm& f = startWith(recs);
        QVERIFY(f.txtOther->toolTip().isEmpty());
        f.ButtonNext->Click();
        QCOMPARE(f.txtOther->toolTip(), note);
    }

    // The password is never shown in a tooltip, however long.
    void noTooltipOnThePasswordField() {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(1)), "pw");
        TMainForm& f = h->start();
        QVERIFY(f.PasswordDlg);
        f.PasswordDlg->Password->setText(QString(80, QLatin1Char('x')));
        QVERIFY(f.PasswordDlg->Password->toolTip().isEmpty());
    }

    // The title shows unsaved changes (Save enabled) with " *"; the texts the program shows
    // elsewhere keep the plain title.
    void titleMarksUnsavedChanges() {
        TMainForm& f = startWith(Numbered(2));
        const QString plain = QStringLiteral("TolvaneV0.3");
        const QString marked = QStringLiteral("TolvaneV0.3 *");
        QCOMPARE(f.windowTitle(), plain);
        // An entry cancelled: Save goes back to what it was.
        f.ButtonNew->Click();
        QCOMPARE(f.windowTitle(), marked);
        f.ButtonCancel->Click();
        QCOMPARE(f.windowTitle(), plain);
        // A changed record is unsaved until Save.
        f.ButtonChange->Click();
        f.txtNick->setText(QStringLiteral("neu"));
        f.ButtonSubmit->Click();
        QCOMPARE(f.windowTitle(), marked);
        QCOMPARE(f.accessibleName(), plain);
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("保存完毕！ ^_^")});
        QCOMPARE(f.windowTitle(), plain);
        // Deleting is a change too.
        h->services.answer(toolkit::MsgResult::Yes);
        f.ButtonDelete->Click();
        QCOMPARE(f.windowTitle(), marked);
    }
};

QTEST_MAIN(TstLook)
#include "tst_look.moc"
