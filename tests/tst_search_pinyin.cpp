// Pinyin of names through ICU: surname readings, toneless syllables, the key
// that makes names which sound alike equal.

#include "search/pinyin.h"
#include "store/codepage.h"

#include <random>

#include <QtTest>

class TestSearchPinyin : public QObject {
    Q_OBJECT
private slots:
    void syllables_data();
    void syllables();
    void key_data();
    void key();
    void sameCharacterInsideAName();
    void fromManyThreads();
    void fromCodePageBytes_data();
    void fromCodePageBytes();
    void fromCodePageBytesAsDecoded();
};

namespace {

// The table's reading of the bytes, or "declined".
QString viaTable(const std::string& bytes, std::string_view separator) {
    std::string out = "x";
    if (!search::appendNameSyllables(out, bytes, separator))
        return out == "x" ? u"declined"_qs : u"declined, but wrote"_qs;
    return QString::fromStdString(out.substr(1));
}

} // namespace

void TestSearchPinyin::syllables_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << u"张伟"_qs << QStringList{"zhang", "wei"};
    QTest::newRow("单 as surname") << u"单雄信"_qs << QStringList{"shan", "xiong", "xin"};
    QTest::newRow("曾 as surname") << u"曾国藩"_qs << QStringList{"zeng", "guo", "fan"};
    QTest::newRow("解 as surname") << u"解缙"_qs << QStringList{"xie", "jin"};
    QTest::newRow("仇 as surname") << u"仇英"_qs << QStringList{"qiu", "ying"};
    QTest::newRow("compound surname") << u"万俟卨"_qs << QStringList{"mo", "qi", "xie"};
    QTest::newRow("ü loses its dots") << u"吕布"_qs << QStringList{"lu", "bu"};
    QTest::newRow("Latin and Han") << u"Tom 张"_qs << QStringList{"tom", "zhang"};
    QTest::newRow("full-width Latin") << u"ＴＯＭ李"_qs << QStringList{"tom", "li"};
    QTest::newRow("punctuation separates") << u"Anne-Marie"_qs << QStringList{"anne", "marie"};
    QTest::newRow("empty") << QString() << QStringList{};
}

void TestSearchPinyin::syllables() {
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    QCOMPARE(search::nameSyllables(name), expected);
}

void TestSearchPinyin::key_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("key");
    QTest::newRow("homophones") << u"刘洋"_qs << u"柳阳"_qs << u"liuyang"_qs;
    QTest::newRow("spaces do not count") << u"张 伟"_qs << u"张伟"_qs << u"zhangwei"_qs;
    QTest::newRow("Latin case") << u"Li Lei"_qs << u"李雷"_qs << u"lilei"_qs;
}

void TestSearchPinyin::key() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, key);
    QCOMPARE(search::pinyinKey(a), key);
    QCOMPARE(search::pinyinKey(b), key);
}

void TestSearchPinyin::sameCharacterInsideAName() {
    // Only the first character reads as a surname: 单 inside a given name is "dan".
    QCOMPARE(search::nameSyllables(u"李单"), (QStringList{"li", "dan"}));
    QCOMPARE(search::syllableOf(U'解'), u"jie"_qs);
    QCOMPARE(search::syllableOf(U'a'), QString());
    QVERIFY(search::isHan(U'张'));
    QVERIFY(!search::isHan(U'a'));
}

void TestSearchPinyin::fromManyThreads() {
    // The cache is shared: threads that ask for new characters at once all get
    // the same readings. Characters no other test function asked for.
    const QString names[] = {u"单于"_qs, u"翟羽"_qs, u"查良镛"_qs, u"区雁"_qs};
    const QString keys[] = {u"shanyu"_qs, u"zhaiyu"_qs, u"zhaliangyong"_qs, u"ouyan"_qs};
    QAtomicInt wrong = 0;
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&, t] {
            for (int i = 0; i < 4; ++i) {
                const int n = (i + t) % 4;
                if (search::pinyinKey(names[n]) != keys[n])
                    wrong.ref();
            }
        }));
        threads.last()->start();
    }
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    QCOMPARE(wrong.loadRelaxed(), 0);
}

// The index and the duplicate finder read names from the code page's bytes by
// table; they must read as the decoded name does, or leave it to that way.
void TestSearchPinyin::fromCodePageBytes_data() {
    syllables_data();
    QTest::newRow("punctuation of the code page") << u"张·伟"_qs << QStringList{"zhang", "wei"};
    QTest::newRow("compound surname before Latin") << u"欧阳Li"_qs << QStringList{"ou", "yang", "li"};
    QTest::newRow("digits") << u"王2号"_qs << QStringList{"wang", "2", "hao"};
}

void TestSearchPinyin::fromCodePageBytes() {
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    const std::string bytes = ToCodePage(name);
    const QString got = viaTable(bytes, " ");
    // Full-width Latin and ü are letters beyond ASCII: the decoded way reads them.
    if (name.contains(u"Ｔ"))
        QCOMPARE(got, u"declined"_qs);
    else
        QCOMPARE(got, expected.join(u' '));
}

void TestSearchPinyin::fromCodePageBytesAsDecoded() {
    // Random names of GB2312's Han characters, ASCII and punctuation.
    std::mt19937 rng(7);
    const char* const others[] = {" ", "-", "A", "z", "7", "\xA1\xA4", "\xA3\xAC", "(", "\x80"};
    int byTable = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string bytes;
        const int length = 1 + int(rng() % 5);
        for (int i = 0; i < length; ++i) {
            if (rng() % 4 == 0) {
                bytes += others[rng() % std::size(others)];
            } else {
                bytes.push_back(char(0xB0 + rng() % (0xF7 - 0xB0 + 1)));
                bytes.push_back(char(0xA1 + rng() % (0xFE - 0xA1 + 1)));
            }
        }
        const QString got = viaTable(bytes, "");
        if (got == u"declined"_qs)
            continue;
        ++byTable;
        const QString expected = search::pinyinKey(FromCodePage(bytes));
        if (got != expected)
            QFAIL(qPrintable(FromCodePage(bytes) + u": "_qs + got + u" != "_qs + expected));
    }
    // Only the euro sign sends a name the decoded way here.
    QVERIFY2(byTable > 2000, qPrintable(QString::number(byTable)));
}

QTEST_GUILESS_MAIN(TestSearchPinyin)
#include "tst_search_pinyin.moc"
