// The display form of outside text (toolkit/displaytext): names of any length
// or direction cut to a readable length and isolated; composed texts capped.

#include "toolkit/displaytext.h"

#include <QtTest>

namespace {

const QString kFsi(QChar(0x2068)), kPdi(QChar(0x2069));

QString isolated(const QString& s) {
    return kFsi + s + kPdi;
}

// A letter under n combining marks: one character however long.
QString marked(QChar base, int n) {
    return QString(base) + QString(n, QChar(0x0301));
}

} // namespace

class TstDisplayText : public QObject {
    Q_OBJECT

private slots:
    void displayText_data() {
        QTest::addColumn<QString>("outside");
        QTest::addColumn<QString>("shown");
        const QString face = QStringLiteral("\U0001F600"); // two UTF-16 units, one character
        QTest::newRow("plain") << QStringLiteral("张三") << isolated(QStringLiteral("张三"));
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("40 characters") << QString(40, u'a') << isolated(QString(40, u'a'));
        QTest::newRow("41 characters") << QString(41, u'a') << isolated(QString(39, u'a') + u'…');
        QTest::newRow("200,000 characters")
            << QString(200000, u'长') << isolated(QString(39, u'长') + u'…');
        QTest::newRow("40 faces") << face.repeated(40) << isolated(face.repeated(40));
        QTest::newRow("41 faces") << face.repeated(41) << isolated(face.repeated(39) + u'…');
        QTest::newRow("marks stay with their letter")
            << marked(u'e', 2).repeated(50) << isolated(marked(u'e', 2).repeated(39) + u'…');
        QTest::newRow("one letter under 100,000 marks")
            << marked(u'e', 100000) << isolated(marked(u'e', 158) + u'…');
        QTest::newRow("right-to-left override")
            << QStringLiteral("张三\u202Eevil") << isolated(QStringLiteral("张三\u202Eevil"));
        QTest::newRow("a stray pop of an isolate")
            << QStringLiteral("\u2069\u202Eabc") << isolated(QStringLiteral("\u202Eabc"));
        QTest::newRow("isolates of its own, one left open")
            << QStringLiteral("\u2066a\u2069\u2067b")
            << isolated(QStringLiteral("\u2066a\u2069\u2067b\u2069"));
        QTest::newRow("cut inside an isolate")
            << QStringLiteral("\u2067") + QString(50, u'x')
            << isolated(QStringLiteral("\u2067") + QString(38, u'x') + kPdi + u'…');
        QTest::newRow("line breaks and controls") << QStringLiteral("张\n三\r\t李\u2028四\u0085")
                                                  << isolated(QStringLiteral("张 三  李 四 "));
    }
    void displayText() {
        QFETCH(QString, outside);
        QFETCH(QString, shown);
        QCOMPARE(toolkit::DisplayText(outside), shown);
    }

    void displayTextOfOtherLengths() {
        QCOMPARE(toolkit::DisplayText(QStringLiteral("abcdef"), 4),
                 isolated(QStringLiteral("abc…")));
        QCOMPARE(toolkit::DisplayText(QStringLiteral("abcd"), 4), isolated(QStringLiteral("abcd")));
    }

    void cappedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("units");
        QTest::addColumn<QString>("capped");
        QTest::newRow("short") << QStringLiteral("生日提醒") << qsizetype(10)
                               << QStringLiteral("生日提醒");
        QTest::newRow("exactly") << QString(10, u'x') << qsizetype(10) << QString(10, u'x');
        QTest::newRow("long") << QString(200000, u'x') << qsizetype(1000)
                              << QString(999, u'x') + u'…';
        QTest::newRow("not inside a character")
            << QStringLiteral("ab\U0001F600cd") << qsizetype(4) << QStringLiteral("ab…");
    }
    void cappedText() {
        QFETCH(QString, text);
        QFETCH(qsizetype, units);
        QFETCH(QString, capped);
        QCOMPARE(toolkit::CappedText(text, units), capped);
    }
};

QTEST_GUILESS_MAIN(TstDisplayText)
#include "tst_displaytext.moc"
