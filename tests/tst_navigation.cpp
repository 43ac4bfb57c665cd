// Browsing: the step buttons, First, Last and the record scroll bar, and the
// read position they leave behind.

#include "store/record.h"
#include "support/harness.h"

#include <QtTest>

class TstNavigation : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // The start-up's messages are kept: the checks below see that it stayed silent.
    TMainForm& startWith(int records) {
        return StartWith(h, Numbered(records), StartupMessages::Keep);
    }

    // One more ReadRecord yields the record after the shown one (or nothing at the end).
    static void checkState(TMainForm& f, int shown, bool pre, bool next) {
        QCOMPARE(f.txtNum->text(), QString::number(shown));
        QCOMPARE(f.txtName->text(), QStringLiteral("r%1").arg(shown));
        QCOMPARE(f.SBRec->Position(), shown);
        QCOMPARE(f.ButtonPre->Enabled(), pre);
        QCOMPARE(f.ButtonNext->Enabled(), next);
        CheckReadPosition(f);
    }

private slots:
    void cleanup() { h.reset(); }

    void steps_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("moves"); // n next, p pre, f first, l last
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("pre");
        QTest::addColumn<bool>("next");
        QTest::newRow("one record first") << 1 << "f" << 1 << false << false;
        QTest::newRow("one record last") << 1 << "l" << 1 << false << false;
        QTest::newRow("one record next") << 1 << "n" << 1 << false << false;
        QTest::newRow("next") << 4 << "n" << 2 << true << true;
        QTest::newRow("next to last") << 3 << "nn" << 3 << true << false;
        QTest::newRow("next beyond last") << 3 << "nnn" << 3 << true << false;
        QTest::newRow("pre from 2") << 3 << "np" << 1 << false << true;
        QTest::newRow("pre on 1") << 3 << "p" << 1 << false << true;
        QTest::newRow("last") << 5 << "l" << 5 << true << false;
        QTest::newRow("last then pre") << 5 << "lp" << 4 << true << true;
        QTest::newRow("first from last") << 5 << "lf" << 1 << false << true;
        QTest::newRow("first on two") << 2 << "nf" << 1 << false << true;
    }
    void steps() {
        QFETCH(int, records);
        QFETCH(QString, moves);
        QFETCH(int, shown);
        QFETCH(bool, pre);
        QFETCH(bool, next);
        TMainForm& f = startWith(records);
        for (QChar m : moves) {
            toolkit::SpeedButton* b = m == QLatin1Char('n')   ? f.ButtonNext
                                      : m == QLatin1Char('p') ? f.ButtonPre
                                      : m == QLatin1Char('f') ? f.ButtonFirst
                                                              : f.ButtonLast;
            // Keys reach a button only while it is enabled; the button itself is clicked here.
            b->Click();
            CheckReadPosition(f);
        }
        checkState(f, shown, pre, next);
        QVERIFY(h->services.shown.isEmpty());
    }

    void lastCountsIntoCurIndex() {
        TMainForm& f = startWith(6);
        f.ButtonNext->Click();
        f.ButtonLast->Click();
        QCOMPARE(f.CurIndex, 6);
        f.ButtonFirst->Click();
        QCOMPARE(f.CurIndex, 6);
    }

    void draggingTheThumb() {
        TMainForm& f = startWith(12);
        for (int v = 2; v <= 10; ++v)
            f.SBRec->setValue(v); // as the thumb passes each place
        checkState(f, 10, true, true);
        for (int v = 9; v >= 3; --v)
            f.SBRec->setValue(v);
        checkState(f, 3, true, true);
        f.SBRec->triggerAction(QAbstractSlider::SliderToMaximum);
        checkState(f, 12, true, false);
    }

    void scrollingForwardWhileNextIsDisabled() {
        TMainForm& f = startWith(5);
        f.ButtonNext->SetEnabled(false);
        f.SBRec->SetPosition(4);
        // Position moved, but nothing new is shown.
        QCOMPARE(f.SBRec->Position(), 4);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(h->services.shown.isEmpty());
    }

    void scrollingBackAfterAnInconsistentForwardMove() {
        TMainForm& f = startWith(5);
        f.ButtonNext->Click();
        f.ButtonNext->Click(); // record 3
        f.ButtonNext->SetEnabled(false);
        f.SBRec->SetPosition(5); // moves, shows nothing
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        f.SBRec->SetPosition(2); // below the shown number: shown normally
        checkState(f, 2, true, true);
    }

    void aBrokenNumberIsReported() {
        std::vector<RecordSpec> recs = Numbered(3);
        recs[1].numLine = "#x";
        TMainForm& f = StartWith(h, recs, StartupMessages::Keep);
        QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text, QStringLiteral("'x' is not a valid integer value"));
    }
};

QTEST_MAIN(TstNavigation)
#include "tst_navigation.moc"
