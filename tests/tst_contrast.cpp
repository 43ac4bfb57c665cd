// Every text of the main window and of the password windows is readable in a light and in a
// dark colour scheme (Fusion with a dark palette): the window is grabbed as it is drawn, and
// in each label, field and button the pixel of the text that stands out most from the
// background must reach a contrast of 4.5:1 (WCAG's AA level for normal text).

#include "support/harness.h"
#include "ui/pset.h"
#include "ui/pwd.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTextEdit>
#include <QtTest>

#include <cmath>
#include <map>

namespace {

// A dark scheme as desktops make one for Fusion.
QPalette darkPalette() {
    QPalette p;
    const QColor window(53, 53, 53), base(42, 42, 42), white(Qt::white), grey(127, 127, 127);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, white);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::ToolTipBase, white);
    p.setColor(QPalette::ToolTipText, window);
    p.setColor(QPalette::Text, white);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, white);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(66, 66, 66));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, r, grey);
    return p;
}

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text's contrast in the rectangle: against its most common colour (the background), the
// pixel that differs most (the core of a stroke). 0 when nothing is drawn on the background.
double textContrast(const QImage& image, const QRect& r, QRgb* background) {
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb bg = 0;
    int most = -1;
    for (const auto& [colour, n] : counts)
        if (n > most) {
            most = n;
            bg = colour;
        }
    *background = bg;
    double best = 0;
    for (const auto& [colour, n] : counts)
        best = std::max(best, colour == bg ? 0.0 : contrast(colour, bg));
    return best;
}

bool showsText(const QWidget* w) {
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return !l->text().isEmpty();
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return !e->text().isEmpty() || !e->placeholderText().isEmpty();
    // A radio button here is its circle alone (its caption is cut off): no text to read.
    if (qobject_cast<const QRadioButton*>(w))
        return false;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return !b->text().isEmpty() && b->icon().isNull(); // an icon would count as text
    return qobject_cast<const QTextEdit*>(w) != nullptr;
}

// "name: ratio (text on background)" for every text under 4.5:1 in the window as drawn.
QStringList lowContrast(QWidget* window) {
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStringList low;
    int measured = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || !showsText(w))
            continue;
        QWidget* area = w;
        int inset = 0;
        if (qobject_cast<QLineEdit*>(w))
            inset = 3; // the frame and the focus line
        else if (auto* t = qobject_cast<QTextEdit*>(w))
            area = t->viewport();
        else if (qobject_cast<QAbstractButton*>(w))
            inset = 4; // the bevel
        const QRect r = QRect(area->mapTo(window, QPoint()), area->size())
                            .adjusted(inset, inset, -inset, -inset)
                            .intersected(image.rect());
        if (r.isEmpty())
            continue;
        QRgb bg = 0;
        const double ratio = textContrast(image, r, &bg);
        ++measured;
        if (ratio < 4.5)
            low << QStringLiteral("%1: %2:1 on %3")
                       .arg(w->objectName().isEmpty() ? w->accessibleName() : w->objectName())
                       .arg(ratio, 0, 'f', 2)
                       .arg(QColor(bg).name());
    }
    if (measured == 0)
        low << QStringLiteral("no text measured");
    return low;
}

} // namespace

class TstContrast : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    void cleanup() {
        h.reset();
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void readable_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("window"); // main: the main window in `mode`
        QTest::addColumn<QString>("mode");   // view, change (a record's text), new (empty "-")
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            for (const char* mode : {"view", "change", "new"})
                QTest::addRow("%s, main window, %s", scheme, mode) << dark << "main" << mode;
            QTest::addRow("%s, password", scheme) << dark << "password"
                                                  << "";
            QTest::addRow("%s, password settings", scheme) << dark << "settings"
                                                           << "";
        }
    }

    void readable() {
        QFETCH(bool, dark);
        QFETCH(QString, window);
        QFETCH(QString, mode);
        if (dark)
            QApplication::setPalette(darkPalette());
        h = std::make_unique<Harness>();
        RecordSpec r;
        r.name = "\xd5\xc5\xc8\xfd"; // 张三
        r.other = "note";
        WriteSealedStore(h->dir(), RecordsText({r}),
                         window == QLatin1String("password") ? "pw" : "");
        TMainForm& f = h->start();
        CloseSplash();
        QWidget* shown = &f;
        if (window == QLatin1String("main")) {
            if (mode == QLatin1String("change"))
                f.ButtonChange->Click();
            else if (mode == QLatin1String("new"))
                f.ButtonNew->Click();
            QCOMPARE(f.txtHomepage->text().isEmpty(), mode == QLatin1String("new"));
        } else if (window == QLatin1String("password")) {
            QVERIFY(f.PasswordDlg);
            QTest::keyClicks(f.PasswordDlg->Password, QStringLiteral("abc"));
            shown = f.PasswordDlg;
        } else {
            f.MenuPSet->Click();
            auto* settings = TopLevel<TFormPSet>();
            QVERIFY(settings);
            QTest::keyClicks(settings->PwdNew, QStringLiteral("abc"));
            shown = settings;
        }
        const QStringList low = lowContrast(shown);
        QVERIFY2(low.isEmpty(), qPrintable(low.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(TstContrast)
#include "tst_contrast.moc"
