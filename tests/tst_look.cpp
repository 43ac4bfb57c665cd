// How the main window looks: its fonts.

#include "support/harness.h"

#include <QtTest>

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
};

QTEST_MAIN(TstLook)
#include "tst_look.moc"
