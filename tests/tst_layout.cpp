// Small windows whose texts must show whole at the sizes they are given, at device pixel ratio 1
// and (run again by CTest with QT_SCALE_FACTOR=2) 2.

#include "support/harness.h"
#include "ui/pset.h"

#include <QAbstractTextDocumentLayout>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QtTest>

namespace {

// Where a group box draws its title.
QRect titleRect(QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                        box);
}

QString describe(const QRect& r) {
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TstLayout : public QObject {
    Q_OBJECT
    std::unique_ptr<Harness> h;

private slots:
    void init() {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        h->start();
        // The ratio this run is for (CTest's second run sets QT_SCALE_FACTOR=2) is the one the
        // windows are drawn at, or the run checked the other ratio twice.
        const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
        QCOMPARE(h->m_form->devicePixelRatio(), scale.isEmpty() ? 1.0 : scale.toDouble());
        QCOMPARE(h->m_find->devicePixelRatio(), h->m_form->devicePixelRatio());
    }
    void cleanup() { h.reset(); }

    // Every radio button sits inside its frame, below the frame's title, whole,
    // and the frame stays between the search field and the buttons of the 201 x 155 window.
    void findWindowRadioButtonsInsideTheirFrame() {
        TMainForm& f = *h->m_form;
        TFindForm& w = *h->m_find;
        f.ButtonFind->Click();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(201, 155));

        QGroupBox* group = w.RadioGroup1;
        const QRect contents = group->contentsRect();
        const QRect title = titleRect(group);
        QRect previous;
        for (QRadioButton* radio : {w.RadioName, w.RadioNum, w.RadioAll}) {
            const QRect r = radio->geometry();
            QVERIFY2(contents.contains(r), qPrintable(radio->objectName() + describe(r) +
                                                      " outside " + describe(contents)));
            QVERIFY2(r.top() > title.bottom(), qPrintable(radio->objectName() + describe(r) +
                                                          " on the title " + describe(title)));
            // As tall as its text and its indicator.
            const int indicator = radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight);
            QVERIFY2(r.height() >= std::max(radio->fontMetrics().height(), indicator),
                     qPrintable(radio->objectName() + " cut to " + describe(r)));
            QVERIFY2(r.width() >= radio->sizeHint().width(),
                     qPrintable(radio->objectName() + " cut to " + describe(r)));
            QVERIFY(!r.intersects(previous));
            previous = r;
            // A click on it takes, with no dead space beside its text.
            QTest::mouseClick(radio, Qt::LeftButton);
            QVERIFY2(radio->isChecked(), qPrintable(radio->objectName()));
        }
        const QRect frame = group->geometry();
        QVERIFY(QRect(QPoint(), w.size()).contains(frame));
        QVERIFY(frame.top() > w.txtFind->geometry().bottom());
        QVERIFY(frame.bottom() < w.ButtonGo->geometry().top());
        QVERIFY2(w.ButtonGo->geometry().bottom() < w.height(),
                 qPrintable("frame " + describe(frame) + ", button " +
                            describe(w.ButtonGo->geometry())));
        QVERIFY(w.ButtonGo->height() >= 20);
        QVERIFY(w.LabelContent->height() >= w.LabelContent->sizeHint().height());
    }

    // The seven lines of help fit Memo1's 137 x 113 box: nothing to scroll, nothing cut.
    void passwordSettingsHelpFits() {
        TMainForm& f = *h->m_form;
        f.MenuPSet->Click();
        TFormPSet* dialog = TopLevel<TFormPSet>();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->size(), QSize(375, 155));
        QCOMPARE(dialog->GroupBox1->geometry(), QRect(208, 8, 153, 137));
        QCOMPARE(dialog->Memo1->geometry(), QRect(8, 16, 137, 113));
        QCOMPARE(dialog->font().pixelSize(), 11);

        const QTextDocument* text = dialog->Memo1->document();
        QCOMPARE(text->blockCount(), 7);
        const QSize viewport = dialog->Memo1->viewport()->size();
        const QSizeF used = text->documentLayout()->documentSize();
        QVERIFY2(
            used.height() <= viewport.height(),
            qPrintable(QString("text %1 high, room %2").arg(used.height()).arg(viewport.height())));
        QVERIFY2(
            text->idealWidth() <= viewport.width(),
            qPrintable(
                QString("text %1 wide, room %2").arg(text->idealWidth()).arg(viewport.width())));
        QVERIFY(!dialog->Memo1->verticalScrollBar()->isVisible());
        QVERIFY(!dialog->Memo1->horizontalScrollBar()->isVisible());
        // Each line shows whole: a line is at least as high as the font's characters.
        const QFontMetrics metrics(dialog->Memo1->font());
        QVERIFY(used.height() >= 7 * (metrics.ascent() + metrics.descent()) * 0.8);
    }
};

QTEST_MAIN(TstLayout)
#include "tst_layout.moc"
