// The contact index without a window: what a search text matches, the name
// order, and the build from a working file.

#include "search/contactindex.h"
#include "search/foldcodepage.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/textfile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A contact by the fields the tests set; the rest hold the placeholder.
struct Person {
    const char* name;
    const char* mobile = "-";
    const char* phone = "-";
    const char* email = "-";
    const char* company = "-";
    const char* other = "-";
};

std::string bytes(const char* utf8) {
    return ToCodePage(QString::fromUtf8(utf8));
}

void writeStore(const std::string& path, const std::vector<Person>& people) {
    TextFile f(path);
    f.rewrite();
    int32_t n = 0;
    for (const Person& p : people) {
        TFriendRecord r;
        r.Name = bytes(p.name);
        r.Sex = 1;
        for (auto field : kFieldsAfterSex)
            (r.*field).assign(1, '-');
        r.Mobile = bytes(p.mobile);
        r.Phone1 = bytes(p.phone);
        r.Email = bytes(p.email);
        r.Company = bytes(p.company);
        r.Other = bytes(p.other);
        WriteNumberLine(f, ++n);
        WriteRecordBody(f, r);
    }
    f.close();
}

const std::vector<Person> kPeople = {
    {"张伟", "+86 138-0013-8000"},
    {"单雄信", "-", "(010) 6552-1234"},
    {"曾国藩", "0086 139 0000 1111"},
    {"解缙"},
    {"仇英", "-", "-", "Qiu.Ying@Example.COM"},
    {"刘洋", "-", "-", "-", "北京Ａｌｐｈａ科技"},
    {"Tom Smith", "-", "-", "-", "ACME"},
    {"张伟伟", "-", "-", "-", "-", "good friend"},
    {"Anna", "-", "Tel: +86 ０１０ ６５５３ ９９８８"},
};

// Numbers with and without the country code, and a name as spreadsheets space it.
const std::vector<Person> kTyped = {
    {"张伟", "+86 138-0013-8000"},
    {"李 娜", "151 1389 5945"},
    {"王芳", "+86 151 2222 3333"},
    {"Li Na", "-", "-", "-", "李　娜 Ltd"}, // a space beside Latin stays
};

} // namespace

class TestSearchIndex : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void matching_data();
    void matching();
    void typedApart_data();
    void typedApart();
    void extendingTheTextFiltersThePreviousResult();
    void nameOrderIsPinyinOrder();
    void numbersAndPlacesInTheFile();
    void chunksArriveWhileBuilding();
    void missingFileIsEmpty();
    void reasons_data();
    void reasons();
    void codePageFoldedWithoutDecoding_data();
    void codePageFoldedWithoutDecoding();
    void everyPairFoldsAsTheConverterDoes();

private:
    QStringList namesOf(const std::vector<uint32_t>& ids) const;
    QTemporaryDir m_dir;
    std::string m_path;
    search::ContactIndex m_index;
    std::vector<uint32_t> m_order;
};

void TestSearchIndex::initTestCase() {
    m_path = QString(m_dir.path() + u"/data.tvn"_qs).toStdString();
    writeStore(m_path, kPeople);
    std::atomic_bool cancel = false;
    auto order = search::BuildIndex(
        m_path, [this](search::IndexChunk&& c) { m_index.append(std::move(c)); }, cancel, 3);
    QVERIFY(order);
    m_order = *order;
    m_index.setNameOrder(m_order);
}

QStringList TestSearchIndex::namesOf(const std::vector<uint32_t>& ids) const {
    QStringList out;
    for (uint32_t id : ids)
        out << QString::fromUtf8(kPeople[id].name);
    return out;
}

void TestSearchIndex::matching_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    const auto row = [](const char* tag, const char* text, QStringList names) {
        QTest::newRow(tag) << QString::fromUtf8(text) << names;
    };
    row("Chinese in the name", "张伟", {"张伟", "张伟伟"});
    row("whole syllables", "zhangwei", {"张伟", "张伟伟"});
    row("syllables with a space", "zhang wei", {"张伟", "张伟伟"});
    row("initials", "zw", {"张伟", "张伟伟"});
    row("full syllable then start", "zhangw", {"张伟", "张伟伟"});
    row("initial then full syllable", "zwei", {"张伟", "张伟伟"});
    row("given name alone", "wei", {"张伟", "张伟伟"});
    row("three initials", "zww", {"张伟伟"});
    row("单 reads shan", "shanxiongxin", {"单雄信"});
    row("单 not dan", "danxiong", {});
    row("曾 reads zeng", "zeng", {"曾国藩"});
    row("曾 initials", "zgf", {"曾国藩"});
    row("解 reads xie", "xiejin", {"解缙"});
    row("仇 reads qiu", "qiuying", {"仇英"});
    row("not a mid-syllable piece", "hang", {});
    row("mobile digits through dashes", "1380013", {"张伟"});
    row("last four digits", "8000", {"张伟"});
    row("with the country code", "+8613800138000", {"张伟"});
    row("0086 and spaces", "13900001111", {"曾国藩"});
    row("typed with dashes", "138-0013-8000", {"张伟"});
    row("parentheses and dashes", "010 65521234", {"单雄信"});
    row("area code in parentheses", "(010)6552", {"单雄信"});
    row("full-width digits stored", "65539988", {"Anna"});
    row("country code after a label", "01065539988", {"Anna"});
    row("Latin without case", "qiu.ying@example.com", {"仇英"});
    row("upper case typed", "ACME", {"Tom Smith"});
    row("full-width stored, half typed", "alpha", {"刘洋"});
    row("half-width stored, full typed", "ＡＣＭＥ", {"Tom Smith"});
    row("company in Chinese", "科技", {"刘洋"});
    row("two words in two fields", "tom acme", {"Tom Smith"});
    row("two words, one missing", "tom 科技", {});
    row("words in any order", "smith tom", {"Tom Smith"});
    row("pinyin and a field", "lw 科技", {});
    row("pinyin and another word", "liu alpha", {"刘洋"});
    row("the note too", "friend", {"张伟伟"});
    row("a placeholder is no value", "-", {"张伟", "单雄信"}); // only the numbers' dashes
    row("nothing", "xyzzy", {});
}

void TestSearchIndex::matching() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(namesOf(m_index.match(search::Query::parse(text))), expected);
}

void TestSearchIndex::typedApart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    const auto row = [](const char* tag, const char* text, QStringList names) {
        QTest::newRow(tag) << QString::fromUtf8(text) << names;
    };
    row("country code typed apart", "+86 151", {"李 娜", "王芳"});
    row("0086 typed apart", "0086 151 1389", {"李 娜"});
    row("apart, stored with it", "+86 138", {"张伟", "李 娜"}); // 1389 holds 138
    row("a country code alone", "+86", {"张伟", "王芳"});
    row("name without its space", "李娜", {"李 娜"});
    row("name with its space", "李 娜", {"李 娜", "Li Na"});
    row("a space beside Latin stays", "娜ltd", {});
}

void TestSearchIndex::typedApart() {
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    const std::string path = QString(m_dir.path() + u"/typed.tvn"_qs).toStdString();
    writeStore(path, kTyped);
    search::ContactIndex index;
    std::atomic_bool cancel = false;
    QVERIFY(search::BuildIndex(
        path, [&](search::IndexChunk&& c) { index.append(std::move(c)); }, cancel));
    QStringList names;
    for (uint32_t id : index.match(search::Query::parse(text)))
        names << QString::fromUtf8(kTyped[id].name);
    QCOMPARE(names, expected);
}

void TestSearchIndex::extendingTheTextFiltersThePreviousResult() {
    const auto z = search::Query::parse(u"z"_qs);
    const auto zw = search::Query::parse(u"zw"_qs);
    const auto zwSpace = search::Query::parse(u"zw 1"_qs);
    const auto other = search::Query::parse(u"w"_qs);
    QVERIFY(zw.narrows(z));
    QVERIFY(zwSpace.narrows(zw));
    QVERIFY(!other.narrows(zw));
    QVERIFY(!z.narrows(zw));
    // Completing the country code brings in national numbers: not a narrowing.
    QVERIFY(!search::Query::parse(u"+861"_qs).narrows(search::Query::parse(u"+86"_qs)));

    // Filtering only the previous result gives what a full match gives.
    const std::vector<uint32_t> previous = m_index.match(z);
    QCOMPARE(m_index.match(zw, &previous), m_index.match(zw));
    // And really looks at nothing else: a contact left out stays out.
    const std::vector<uint32_t> none;
    QCOMPARE(m_index.match(zw, &none), none);
}

void TestSearchIndex::nameOrderIsPinyinOrder() {
    // Pinyin order, with the Latin name where its letters fall.
    QCOMPARE(namesOf(m_order), (QStringList{"Anna", "刘洋", "仇英", "单雄信", "Tom Smith", "解缙",
                                            "曾国藩", "张伟", "张伟伟"}));
}

void TestSearchIndex::numbersAndPlacesInTheFile() {
    TextFile f(m_path);
    f.reset();
    TFriendRecord r;
    for (uint32_t id = 0; id < m_index.size(); ++id) {
        QCOMPARE(m_index.entry(id).number, int32_t(id + 1));
        f.seek(m_index.entry(id).fileOffset);
        ReadRecord(f, r);
        QCOMPARE(FromCodePage(r.Name), QString::fromUtf8(kPeople[id].name));
        QCOMPARE(m_index.entry(id).contentHash, search::RecordContentHash(r));
    }
    // The number is not part of it; every other field is.
    r.Num = "#99";
    QCOMPARE(search::RecordContentHash(r), m_index.entry(m_index.size() - 1).contentHash);
    r.Other += "x";
    QVERIFY(search::RecordContentHash(r) != m_index.entry(m_index.size() - 1).contentHash);
    QCOMPARE(m_index.field(4, search::FieldEmail), std::string_view("qiu.ying@example.com"));
    QCOMPARE(m_index.field(3, search::FieldMobile), std::string_view());
}

void TestSearchIndex::chunksArriveWhileBuilding() {
    std::atomic_bool cancel = false;
    QList<int> sizes;
    search::BuildIndex(
        m_path, [&](search::IndexChunk&& c) { sizes << int(c.entries.size()); }, cancel, 3);
    QCOMPARE(sizes, (QList<int>{3, 3, 3}));
    cancel = true;
    QVERIFY(!search::BuildIndex(
        m_path, [](search::IndexChunk&&) {}, cancel, 3));
}

void TestSearchIndex::missingFileIsEmpty() {
    std::atomic_bool cancel = false;
    int chunks = 0;
    const auto order = search::BuildIndex((m_dir.path() + u"/none.tvn"_qs).toStdString(),
                                          [&](search::IndexChunk&&) { ++chunks; }, cancel);
    QVERIFY(order && order->empty());
    QCOMPARE(chunks, 0);
}

void TestSearchIndex::reasons_data() {
    QTest::addColumn<int>("contact");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("field");
    QTest::addColumn<bool>("pinyin");
    QTest::newRow("name") << 0 << u"张"_qs << int(search::FieldName) << false;
    QTest::newRow("pinyin") << 0 << u"zw"_qs << -1 << true;
    QTest::newRow("pinyin before the e-mail") << 4 << u"qiu"_qs << -1 << true;
    QTest::newRow("mobile by digits") << 0 << u"1380013"_qs << int(search::FieldMobile) << false;
    QTest::newRow("phone") << 1 << u"6552"_qs << int(search::FieldPhone1) << false;
    QTest::newRow("company") << 5 << u"alpha"_qs << int(search::FieldCompany) << false;
}

void TestSearchIndex::reasons() {
    QFETCH(int, contact);
    QFETCH(QString, word);
    QFETCH(int, field);
    QFETCH(bool, pinyin);
    const auto q = search::Query::parse(word);
    const search::MatchReason r = m_index.reason(uint32_t(contact), q.words.front());
    QCOMPARE(r.field, field);
    QCOMPARE(r.pinyin, pinyin);
}

// The index folds a field's bytes by table; whatever it writes must be what
// decoding, folding and encoding gives, and what the table does not cover it
// leaves to the converter.
void TestSearchIndex::codePageFoldedWithoutDecoding_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("byTable");
    QTest::newRow("ascii, case folded") << QByteArray("Tom@Example.COM 138") << true;
    QTest::newRow("han") << QByteArray(bytes("张伟，北京市").c_str()) << true;
    QTest::newRow("full-width letters and digits")
        << QByteArray(bytes("ＡＢｃ１２３　Ｚ").c_str()) << true;
    QTest::newRow("greek and cyrillic capitals") << QByteArray(bytes("ΣΩДЖ").c_str()) << true;
    QTest::newRow("euro sign") << QByteArray("\x80 5") << true;
    QTest::newRow("euro between han") << QByteArray(bytes("张").c_str()) + "\x80" << true;
    QTest::newRow("four-byte sequence (U+20000)")
        << QByteArray(bytes("\U00020000").c_str()) << false;
    QTest::newRow("four-byte sequence (hangul)") << QByteArray(bytes("한").c_str()) << false;
    QTest::newRow("trail byte in the ascii range") << QByteArray("\xD5"
                                                                 "a")
                                                   << true;
    QTest::newRow("lead byte at the end") << QByteArray("ab\xD5") << false;
    QTest::newRow("lead byte before a space") << QByteArray("\xD5 ") << false;
    QTest::newRow("0xFF") << QByteArray("\xFF") << false;
    QTest::newRow("a long note") << QByteArray(bytes("Ｎｏｔｅ：北京").c_str()).repeated(40)
                                 << true;
    QTest::newRow("a long note, broken at its end")
        << QByteArray(bytes("北京").c_str()).repeated(200) + "\xD5" << false;
}

void TestSearchIndex::codePageFoldedWithoutDecoding() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, byTable);
    std::string out = "kept";
    const bool done =
        search::appendFoldedCodePage(out, std::string_view(bytes.data(), size_t(bytes.size())));
    QCOMPARE(done, byTable);
    const std::string expected =
        done ? "kept" + search::foldText(
                            FromCodePage(std::string_view(bytes.data(), size_t(bytes.size()))))
                            .toStdString()
             : std::string("kept");
    QCOMPARE(QString::fromStdString(out), QString::fromStdString(expected));
}

void TestSearchIndex::everyPairFoldsAsTheConverterDoes() {
    int byTable = 0;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const char pair[2] = {char(lead), char(trail)};
            const std::string_view bytes(pair, 2);
            std::string out;
            if (!search::appendFoldedCodePage(out, bytes))
                continue;
            ++byTable;
            const std::string expected = search::foldText(FromCodePage(bytes)).toStdString();
            if (out != expected)
                QFAIL(qPrintable(QStringLiteral("%1 %2").arg(lead, 0, 16).arg(trail, 0, 16)));
        }
    }
    // Every character of GBK (21,886 of them, the user-defined areas with them).
    QVERIFY2(byTable > 21000, qPrintable(QString::number(byTable)));
}

QTEST_GUILESS_MAIN(TestSearchIndex)
#include "tst_search_index.moc"
