// Contacts in and out: round trips through every format, the cards real
// phones and mail programs write, CSV from the web address books, the sync's
// single cards, and the rule that nothing imported breaks a record's lines.

#include "exchange/exchange.h"
#include "store/codepage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

using namespace exchange;

Q_DECLARE_METATYPE(TFriendRecord)

namespace {

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(TOLVANE_FIXTURES "/%1").arg(QString::fromUtf8(name)));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

struct ReadResult {
    std::vector<Contact> contacts;
    std::vector<Problem> problems;
};

ReadResult readAll(const QByteArray& bytes) {
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    ReadResult r;
    auto reader = OpenReader(in);
    Contact c;
    while (reader->next(c))
        r.contacts.push_back(c);
    r.problems = reader->problems();
    return r;
}

QByteArray writeAll(const std::vector<Contact>& contacts, Format format) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    auto writer = OpenWriter(out, format);
    for (const Contact& c : contacts)
        writer->write(c);
    if (!writer->finish())
        qFatal("writer failed");
    return out.data();
}

TFriendRecord record(std::initializer_list<const char*> fields, int sex) {
    // name, nick, pic, birth, address, phone1, phone2, company, companyWeb,
    // pin, mobile, email, homepage, qq, icq, msn, uc, yahoo, other
    TFriendRecord r;
    auto it = fields.begin();
    r.Name = ToCodePage(QString::fromUtf8(*it++));
    r.Sex = sex;
    for (auto member : kFieldsAfterSex)
        r.*member = ToCodePage(QString::fromUtf8(*it++));
    return r;
}

QString describe(const TFriendRecord& r) {
    QStringList parts{FromCodePage(r.Name), QString::number(r.Sex)};
    for (auto member : kFieldsAfterSex)
        parts += FromCodePage(r.*member);
    return parts.join(u'|');
}

QByteArray photoBytes() {
    QFile f(QStringLiteral(TOLVANE_FIXTURES "/pictures/gray.jpg"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Field by field, so a failure names the field that differs.
#define COMPARE_FIELDS(actual, expected)                                                           \
    do {                                                                                           \
        const QStringList got_ = (actual).split(u'|'), want_ = (expected).split(u'|');             \
        QCOMPARE(got_.size(), want_.size());                                                       \
        for (qsizetype i_ = 0; i_ < got_.size(); ++i_)                                             \
            QCOMPARE(got_[i_], want_[i_]);                                                         \
    } while (0)

class TestExchange : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void fixtures_data();
    void fixtures();
    void brokenCardBetweenGoodOnes();
    void embeddedPhoto();
    void properties_data();
    void properties();
    void googleCsv();
    void csvOfOtherSpreadsheets_data();
    void csvOfOtherSpreadsheets();
    void layouts_data();
    void layouts();
    void writtenCards_data();
    void writtenCards();
    void birthdaysWritten_data();
    void birthdaysWritten();
    void typedBirthdayBesideAChangedDate_data();
    void typedBirthdayBesideAChangedDate();
    void readByOtherPrograms_data();
    void readByKhard_data() { readByOtherPrograms_data(); }
    void readByKhard();
    void readByVobject_data() { readByOtherPrograms_data(); }
    void readByVobject();
    void hostileSizes_data();
    void hostileSizes();
    void writerReportsRefusedWrites();
    void recordsGetNoLineBreaks_data();
    void recordsGetNoLineBreaks();
    void charsetsAreKnown_data();
    void charsetsAreKnown();
    void cardFromContactKeepsWhatItDoesNotOwn();
    void cardFromContactWithoutBase();
    void contactFromCardRejectsNoCard();
    void undeclaredTextDecidedPerFile_data();
    void undeclaredTextDecidedPerFile();
    void badBytesOfADeclaredCharset_data();
    void badBytesOfADeclaredCharset();
    void strayBytesBetweenCards_data();
    void strayBytesBetweenCards();
    void binaryInputs_data();
    void binaryInputs();
};

// ---- round trip -----------------------------------------------------------------

void TestExchange::roundTrip_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<TFriendRecord>("rec");
    const TFriendRecord chinese = record(
        {"张 三", "小三", "/home/用户/照片/张三.jpg", "1990年1月2日", "北京市海淀区中关村大街1号院",
         "010-12345678", "010-87654321", "北京某某科技有限公司；研发部", "http://公司.example.cn/",
         "100080", "13800138000", "zhang@example.cn", "http://zhang.example.cn/a,b", "123456",
         "7654321", "zhang@msn.example", "张三UC", "zhangsan_yahoo",
         "这是一条很长的备注，里面有逗号,分号;反斜杠\\和冒号:，也有“引号”，用来看折行是否"
         "接得上，以及转义是否都能回到原样。"},
        2);
    const TFriendRecord ascii =
        record({"  John \"JJ\" Smith  ", "Johnny, J", "/tmp/photo.jpg", "1970-01-02",
                "1 Main St; Apt 2, Springfield", "+1 555 0100", "(555) 0199", "ACME; Inc.",
                "https://acme.example/?a=1,b=2", "62701", "+1-555-0123", "john@example.com",
                "http://john.example/x\\y", "10001", "12345678", "john@hotmail.example", "john_uc",
                "john_y", "=1+2 is not a formula; note with \\ and , and ;"},
               1);
    const TFriendRecord placeholder = record({"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-",
                                              "-", "-", "-", "-", "-", "-", "-", "-"},
                                             1);
    const TFriendRecord odd =
        record({"-leading minus", "'quoted", "-", "--04-15", "-", "-", "-", "@company", "-", "-",
                "-", "-", "-", "-", "-", "-", "-", "-", "''two quotes"},
               2);
    const std::pair<const char*, Format> formats[] = {
        {"vCard 3.0", Format::VCard3}, {"vCard 4.0", Format::VCard4}, {"CSV", Format::Csv}};
    for (const auto& [name, format] : formats) {
        QTest::addRow("%s, Chinese", name) << int(format) << chinese;
        QTest::addRow("%s, ASCII", name) << int(format) << ascii;
        QTest::addRow("%s, placeholder", name) << int(format) << placeholder;
        QTest::addRow("%s, leading - ' @", name) << int(format) << odd;
    }
}

void TestExchange::roundTrip() {
    QFETCH(int, format);
    QFETCH(TFriendRecord, rec);
    const Format f = Format(format);
    Contact c = FromRecord(rec);
    // vCard carries the photo itself (the caller embeds a readable JPEG),
    // not the path of the file, which means nothing on another machine.
    TFriendRecord expected = rec;
    if (f != Format::Csv) {
        if (!c.pic.isEmpty())
            c.photo = photoBytes(), c.photoType = QStringLiteral("jpeg");
        expected.Pic.assign(1, '-'); // not = "-": a false -Wrestrict of g++ 12
    }
    const QByteArray bytes = writeAll({c, c}, f);
    const ReadResult back = readAll(bytes);
    QCOMPARE(back.problems.size(), size_t(0));
    QCOMPARE(back.contacts.size(), size_t(2));
    for (const Contact& got : back.contacts) {
        COMPARE_FIELDS(describe(ToRecord(got)), describe(expected));
        QCOMPARE(got.photo, c.photo);
        if (!c.photo.isEmpty())
            QCOMPARE(got.photoType, QStringLiteral("jpeg"));
    }
    if (f == Format::Csv) {
        QVERIFY(
            bytes.startsWith("\xEF\xBB\xBF姓名,性别,昵称,照片,生日,地址,电话,电话2,公司,业务网站,"
                             "邮政编码,手机,E-mail,个人主页,QQ,ICQ,MSN,UC,Yahoo,备注\r\n"));
    } else {
        QVERIFY(bytes.startsWith(f == Format::VCard4 ? "BEGIN:VCARD\r\nVERSION:4.0\r\n"
                                                     : "BEGIN:VCARD\r\nVERSION:3.0\r\n"));
        for (const QByteArray& line : bytes.split('\n'))
            QVERIFY2(line.size() <= 76, line.constData()); // 75 and the CR
        QVERIFY(!bytes.contains(":-\r\n"));
    }
}

// ---- fixtures ---------------------------------------------------------------------

void TestExchange::fixtures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("expected"); // describe() of the record it makes

    QTest::newRow("2.1 quoted-printable UTF-8, soft line breaks")
        << "v21-qp-utf8.vcf" << 0
        << "张三丰|0|-|-|-|-|010-12345678|-|-|-|-|13800138000|-|-|-|-|-|-|-|"
           "这是一条很长的备注，用来看软换行是否接得上。; 电话: 13900139000";
    QTest::newRow("2.1 in GBK, charset named")
        << "v21-gbk.vcf" << 0
        << "李四|0|-|-|-|北京市海淀区中关村大街1号|-|-|北京某某科技有限公司|-|100080|-|-|-|10001|"
           "-|-|-|-|-";
    QTest::newRow("2.1 in GBK, no charset, from N")
        << "v21-gbk.vcf" << 1 << "王五|0|-|-|-|-|-|021-87654321|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("3.0 grouped, folded, escaped")
        << "v30-grouped-folded.vcf" << 0
        << "John Smith|0|-|-|1970-01-02|1 Main Street, Springfield, IL, USA|-|+1 555 0199|"
           "Example Corp Research|-|62701|+1 555 0100|john@example.com|"
           "http://john.example.com|-|-|-|-|-|First line second line, with a comma; and a "
           "semicolon. This note is long enough to be folded and folded again with a tab.; "
           "E-mail: j.smith@work.example";
    QTest::newRow("4.0 GENDER and IMPP")
        << "v40-gender-impp.vcf" << 0
        << "Jane Doe|2|-|-|--04-15|-|-|+1-555-555-0000|-|https://example.org|-|+1-555-555-5555|"
           "jane@example.org|-|123456789|-|-|-|jane_doe|Jabber: jane@jabber.example";
}

void TestExchange::fixtures() {
    QFETCH(QString, file);
    QFETCH(int, index);
    QFETCH(QString, expected);
    const ReadResult r = readAll(fixture(("exchange/" + file).toUtf8().constData()));
    QCOMPARE(r.problems.size(), size_t(0));
    QVERIFY(size_t(index) < r.contacts.size());
    COMPARE_FIELDS(describe(ToRecord(r.contacts[size_t(index)])), expected);
}

void TestExchange::brokenCardBetweenGoodOnes() {
    const ReadResult r = readAll(fixture("exchange/broken-middle.vcf"));
    QCOMPARE(r.contacts.size(), size_t(2));
    QCOMPARE(r.contacts[0].name, QStringLiteral("第一"));
    QCOMPARE(r.contacts[1].name, QStringLiteral("第三"));
    QCOMPARE(r.problems.size(), size_t(1));
    QCOMPARE(r.problems[0].line, int64_t(6));
    QCOMPARE(ReasonText(r.problems[0].reason, true), QStringLiteral("名片没有 END:VCARD 结尾"));
}

void TestExchange::embeddedPhoto() {
    const ReadResult r = readAll(fixture("exchange/photo-jpeg.vcf"));
    QCOMPARE(r.problems.size(), size_t(0));
    QCOMPARE(r.contacts.size(), size_t(2));
    for (const Contact& c : r.contacts) {
        QCOMPARE(c.photo, photoBytes());
        QCOMPARE(c.photoType, QStringLiteral("jpeg"));
        QCOMPARE(c.pic, QString());
    }
    QCOMPARE(r.contacts[1].name, QStringLiteral("照片乙"));
    QCOMPARE(r.contacts[1].mobile, QStringLiteral("13700137000"));
}

// ---- single properties --------------------------------------------------------------

void TestExchange::properties_data() {
    QTest::addColumn<QByteArray>("lines"); // between BEGIN and END
    QTest::addColumn<QString>("expected");

    QTest::newRow("TYPE=HOME,CELL") << QByteArray("VERSION:3.0\nFN:a\nTEL;TYPE=HOME,CELL:1\n")
                                    << "a|0|-|-|-|-|-|-|-|-|-|1|-|-|-|-|-|-|-|-";
    QTest::newRow("TYPE=HOME;TYPE=CELL")
        << QByteArray("VERSION:3.0\nFN:a\nTEL;TYPE=HOME;TYPE=CELL:1\n")
        << "a|0|-|-|-|-|-|-|-|-|-|1|-|-|-|-|-|-|-|-";
    QTest::newRow("bare 2.1 ;WORK;VOICE") << QByteArray("VERSION:2.1\nFN:a\nTEL;WORK;VOICE:2\n")
                                          << "a|0|-|-|-|-|-|2|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("untyped, fax and a second home phone")
        << QByteArray("VERSION:3.0\nFN:a\nTEL:1\nTEL;TYPE=FAX:9\nTEL;TYPE=HOME:3\n")
        << "a|0|-|-|-|-|1|-|-|-|-|-|-|-|-|-|-|-|-|传真: 9; 电话: 3";
    QTest::newRow("pager, role and an Outlook date of nothing")
        << QByteArray("VERSION:3.0\nFN:a\nTEL;TYPE=PAGER:7\nROLE:lead\nBDAY:0/0/00\n")
        << "a|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|寻呼机: 7; 角色: lead";
    QTest::newRow("extra e-mail after the note")
        << QByteArray("VERSION:3.0\nFN:a\nEMAIL:x@y\nNOTE:n\nEMAIL:z@w\n")
        << "a|0|-|-|-|-|-|-|-|-|-|-|x@y|-|-|-|-|-|-|n; E-mail: z@w";
    QTest::newRow("X-GENDER 女 and X-QQ, X-ICQ, X-MSN, X-UC, X-YAHOO")
        << QByteArray("VERSION:3.0\nFN:a\nX-GENDER:女\nX-QQ:1\nX-ICQ:2\nX-MSN:3\nX-UC:4\n"
                      "X-YAHOO:5\n")
        << "a|2|-|-|-|-|-|-|-|-|-|-|-|-|1|2|3|4|5|-";
    QTest::newRow("X-GENDER Male") << QByteArray("VERSION:3.0\nFN:a\nX-GENDER:Male\n")
                                   << "a|1|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("GENDER F;text") << QByteArray("VERSION:4.0\nFN:a\nGENDER:F;woman\n")
                                   << "a|2|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("N only, Chinese") << QByteArray("VERSION:3.0\nN:欧阳;娜娜;;;\n")
                                     << "欧阳娜娜|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("line break in the note becomes a space")
        << QByteArray("VERSION:3.0\nFN:a\nNOTE:one\\ntwo\\Nthree\r\n")
        << "a|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|one two three";
    QTest::newRow("quoted-printable CR LF and Ctrl-Z")
        << QByteArray("VERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab=1Ac\n")
        << "a bc|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("Big5") << QByteArray("VERSION:2.1\nFN;CHARSET=BIG5:\xB3\xAF\xA4\x40\n")
                          << "陳一|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("GB18030 four-byte character")
        << QByteArray("VERSION:2.1\nFN;CHARSET=GB18030:\x95\x32\x82\x36\n")
        << QString::fromUtf8("\xF0\xA0\x80\x80|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-");
    QTest::newRow("base64 text") << QByteArray("VERSION:3.0\nFN;ENCODING=b:5byg5LiJ\n")
                                 << "张三|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("photo as a file URI")
        << QByteArray("VERSION:3.0\nFN:a\nPHOTO;VALUE=uri:file:///home/a/%E7%85%A7.jpg\n")
        << "a|0|-|/home/a/照.jpg|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("photo as a plain path")
        << QByteArray("VERSION:2.1\nFN:a\nPHOTO;VALUE=URL:/tmp/p.jpg\n")
        << "a|0|-|/tmp/p.jpg|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-";
    QTest::newRow("photo on the web goes into the note")
        << QByteArray("VERSION:3.0\nFN:a\nPHOTO;VALUE=uri:https://x.example/p.jpg\n")
        << "a|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|照片: https://x.example/p.jpg";
    QTest::newRow("lowercase names, unknown properties")
        << QByteArray("version:3.0\nfn:a\nx-unknown;foo=bar:baz\ntel;type=cell:5\n")
        << "a|0|-|-|-|-|-|-|-|-|-|5|-|-|-|-|-|-|-|-";
    QTest::newRow("line a writer forgot to fold")
        << QByteArray("VERSION:3.0\nFN:a\nNOTE:one\ntwo\n")
        << "a|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|one two";
    QTest::newRow("line a writer forgot to fold, after many properties")
        << "VERSION:3.0\nFN:a\n" + QByteArray("X-A:1\n").repeated(40) + "NOTE:one\ntwo\n"
        << "a|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|one two";
}

void TestExchange::properties() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, expected);
    const ReadResult r = readAll("BEGIN:VCARD\n" + lines + "END:VCARD\n");
    QCOMPARE(r.problems.size(), size_t(0));
    QCOMPARE(r.contacts.size(), size_t(1));
    COMPARE_FIELDS(describe(ToRecord(r.contacts[0])), expected);
}

// ---- CSV of others -----------------------------------------------------------------

void TestExchange::googleCsv() {
    const ReadResult r = readAll(fixture("exchange/google.csv"));
    QCOMPARE(r.problems.size(), size_t(0));
    QCOMPARE(r.contacts.size(), size_t(2));
    COMPARE_FIELDS(
        describe(ToRecord(r.contacts[0])),
        QStringLiteral("赵六|1|小六|-|1985-06-07|上海市 浦东新区|-|010-5555|某公司|"
                       "http://co.example|200120|13600136000|zhao@example.com|-|-|-|-|-|-|"
                       "老同学,\"班长\"; E-mail: zhao@work.example; 电话: 13500135000; "
                       "Favourite Colour: 蓝"));
    COMPARE_FIELDS(describe(ToRecord(r.contacts[1])),
                   QStringLiteral("Ann Lee|0|-|-|-|-|555-1234|-|-|-|-|-|-|-|-|-|-|-|-|-"));
}

void TestExchange::csvOfOtherSpreadsheets_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Excel on Chinese Windows: GBK, no byte-order mark")
        << QByteArray(
               QStringEncoder("GB18030")(QStringLiteral("姓名,手机,备注\r\n李四,139,好友\r\n")))
        << "李四|0|-|-|-|-|-|-|-|-|-|139|-|-|-|-|-|-|-|好友";
    QTest::newRow("semicolons, LF, no final line end")
        << QByteArray("First Name;Last Name;Mobile Phone\nAnn;Lee;+1 555")
        << "Ann Lee|0|-|-|-|-|-|-|-|-|-|+1 555|-|-|-|-|-|-|-|-";
    QTest::newRow("quoted line break and unknown column")
        << QByteArray("Name,Remark\n\"Bob\",\"two\nlines\"\n")
        << "Bob|0|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|-|Remark: two lines";
}

void TestExchange::csvOfOtherSpreadsheets() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const ReadResult r = readAll(bytes);
    QCOMPARE(r.problems.size(), size_t(0));
    QCOMPARE(r.contacts.size(), size_t(1));
    COMPARE_FIELDS(describe(ToRecord(r.contacts[0])), expected);
}

// ---- the layouts of the programs people use ---------------------------------------------

namespace {

// One CSV row of a layout: the header's columns, each cell from values or empty.
QByteArray csvRow(const QStringList& header, const QHash<QString, QString>& values) {
    QStringList cells;
    for (const QString& h : header) {
        QString v = values.value(h);
        if (v.contains(u',') || v.contains(u'"') || v.contains(u'\n'))
            v = u'"' + v.replace(u'"', QStringLiteral("\"\"")) + u'"';
        cells += v;
    }
    return cells.join(u',').toUtf8() + "\r\n";
}

QByteArray csvOf(const QStringList& header, const std::vector<QHash<QString, QString>>& rows) {
    QByteArray out = header.join(u',').toUtf8() + "\r\n";
    for (const auto& row : rows)
        out += csvRow(header, row);
    return out;
}

// Quoted-printable as Android writes it, every byte escaped.
QByteArray qp(const char* utf8) {
    QByteArray out;
    for (const char c : QByteArray(utf8))
        out += '=' + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
    return out;
}

const QStringList kGoogleOld =
    QStringLiteral(
        "Name,Given Name,Additional Name,Family Name,Yomi Name,Given Name Yomi,Additional Name "
        "Yomi,Family Name Yomi,Name Prefix,Name Suffix,Initials,Nickname,Short Name,Maiden "
        "Name,Birthday,Gender,Location,Billing Information,Directory Server,Mileage,Occupation,"
        "Hobby,Sensitivity,Priority,Subject,Notes,Language,Photo,Group Membership,E-mail 1 - "
        "Type,E-mail 1 - Value,IM 1 - Type,IM 1 - Service,IM 1 - Value,Phone 1 - Type,Phone 1 - "
        "Value,Phone 2 - Type,Phone 2 - Value,Address 1 - Type,Address 1 - Formatted,Address 1 - "
        "Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,Address 1 - Postal "
        "Code,Address 1 - Country,Address 1 - Extended Address,Address 2 - Type,Address 2 - "
        "Formatted,Address 2 - Street,Address 2 - City,Address 2 - PO Box,Address 2 - "
        "Region,Address 2 - Postal Code,Address 2 - Country,Address 2 - Extended "
        "Address,Organization 1 - Type,Organization 1 - Name,Organization 1 - Yomi "
        "Name,Organization 1 - Title,Organization 1 - Department,Organization 1 - "
        "Symbol,Organization 1 - Location,Organization 1 - Job Description,Relation 1 - "
        "Type,Relation 1 - Value,Website 1 - Type,Website 1 - Value,Event 1 - Type,Event 1 - "
        "Value,Custom Field 1 - Type,Custom Field 1 - Value")
        .split(u',');

const QStringList kGoogleNew =
    QStringLiteral(
        "First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle Name,Phonetic Last "
        "Name,Name Prefix,Name Suffix,Nickname,File As,Organization Name,Organization "
        "Title,Organization Department,Birthday,Notes,Photo,Labels,E-mail 1 - Label,E-mail 1 - "
        "Value,E-mail 2 - Label,E-mail 2 - Value,Phone 1 - Label,Phone 1 - Value,Phone 2 - "
        "Label,Phone 2 - Value,Address 1 - Label,Address 1 - Formatted,Address 1 - "
        "Street,Address 1 - City,Address 1 - PO Box,Address 1 - Region,Address 1 - Postal "
        "Code,Address 1 - Country,Address 1 - Extended Address,Relation 1 - Label,Relation 1 - "
        "Value,Website 1 - Label,Website 1 - Value,Event 1 - Label,Event 1 - Value,IM 1 - "
        "Label,IM 1 - Service,IM 1 - Value")
        .split(u',');

const QStringList kOutlook =
    QStringLiteral(
        "Title,First Name,Middle Name,Last Name,Suffix,Company,Department,Job Title,Business "
        "Street,Business Street 2,Business Street 3,Business City,Business State,Business Postal "
        "Code,Business Country/Region,Home Street,Home Street 2,Home Street 3,Home City,Home "
        "State,Home Postal Code,Home Country/Region,Other Street,Other Street 2,Other Street "
        "3,Other City,Other State,Other Postal Code,Other Country/Region,Assistant's "
        "Phone,Business Fax,Business Phone,Business Phone 2,Callback,Car Phone,Company Main "
        "Phone,Home Fax,Home Phone,Home Phone 2,ISDN,Mobile Phone,Other Fax,Other "
        "Phone,Pager,Primary Phone,Radio Phone,TTY/TDD Phone,Telex,Account,Anniversary,"
        "Assistant's Name,Billing Information,Birthday,Business Address PO "
        "Box,Categories,Children,Directory Server,E-mail Address,E-mail Type,E-mail Display "
        "Name,E-mail 2 Address,E-mail 2 Type,E-mail 2 Display Name,E-mail 3 Address,E-mail 3 "
        "Type,E-mail 3 Display Name,Gender,Government ID Number,Hobby,Home Address PO "
        "Box,Initials,Internet Free Busy,Keywords,Language,Location,Manager's "
        "Name,Mileage,Notes,Office Location,Organizational ID Number,Other Address PO "
        "Box,Priority,Private,Profession,Referred By,Sensitivity,Spouse,User 1,User 2,User "
        "3,User 4,Web Page")
        .split(u',');

// As Chinese Outlook writes them.
const QStringList kOutlookChinese =
    QStringLiteral(
        "英文称谓,名,中间名,姓,中文称谓,单位,部门,职务,商务地址 街道,商务地址 街道 2,商务地址 街道 "
        "3,商务地址 市/县,商务地址 省/市/自治区,商务地址 邮政编码,商务地址 国家/地区,住宅地址 "
        "街道,住宅地址 街道 2,住宅地址 街道 3,住宅地址 市/县,住宅地址 省/市/自治区,住宅地址 "
        "邮政编码,住宅地址 国家/地区,其他地址 街道,其他地址 街道 2,其他地址 街道 3,其他地址 "
        "市/县,其他地址 省/市/自治区,其他地址 邮政编码,其他地址 国家/地区,助理的电话,商务传真,"
        "商务电话,商务电话 2,回电话,车载电话,单位主要电话,住宅传真,住宅电话,住宅电话 "
        "2,ISDN,移动电话,其他传真,其他电话,寻呼机,主要电话,无绳电话,TTY/TDD 电话,电报,Internet "
        "忙闲,办公地点,地点,电子邮件地址,电子邮件类型,电子邮件显示名称,电子邮件 2 地址,电子邮件 "
        "2 类型,电子邮件 2 显示名,电子邮件 3 地址,电子邮件 3 类型,电子邮件 3 "
        "显示名,附注,工作证号码,关键词,记帐信息,纪念日,经理姓名,类别,里程,敏感度,目录服务器,配偶,"
        "其他地址 - 邮箱,商务地址 - 邮箱,身份证编号,生日,私有,缩写,网页,性别,业余爱好,引用者,用户 "
        "1,用户 2,用户 3,用户 4,优先级,语言,帐户,职业,住宅地址 - 邮箱,助理的姓名,子女")
        .split(u',');

const QStringList kThunderbird =
    QStringLiteral(
        "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,Screen "
        "Name,Work Phone,Home Phone,Fax Number,Pager Number,Mobile Number,Home Address,Home "
        "Address 2,Home City,Home State,Home ZipCode,Home Country,Work Address,Work Address "
        "2,Work City,Work State,Work ZipCode,Work Country,Job Title,Department,Organization,Web "
        "Page 1,Web Page 2,Birth Year,Birth Month,Birth Day,Custom 1,Custom 2,Custom 3,Custom "
        "4,Notes")
        .split(u',');

using Row = QHash<QString, QString>;

} // namespace

void TestExchange::layouts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected"); // describe() of each contact, in order

    QTest::newRow("Google, old layout")
        << csvOf(kGoogleOld, {Row{{"Name", "王小明"},
                                  {"Given Name", "小明"},
                                  {"Family Name", "王"},
                                  {"Nickname", "明仔"},
                                  {"Birthday", "--03-09"},
                                  {"Notes", "大学同学"},
                                  {"Group Membership", "* myContacts"},
                                  {"E-mail 1 - Type", "* Home"},
                                  {"E-mail 1 - Value", "ming@example.cn"},
                                  {"IM 1 - Type", "Other"},
                                  {"IM 1 - Service", "Skype"},
                                  {"IM 1 - Value", "wangxm.skype"},
                                  {"Phone 1 - Type", "Mobile"},
                                  {"Phone 1 - Value", "13912345678"},
                                  {"Phone 2 - Type", "Work"},
                                  {"Phone 2 - Value", "010-62345678"},
                                  {"Address 1 - Type", "Work"},
                                  {"Address 1 - Street", "中关村大街27号"},
                                  {"Address 1 - City", "北京"},
                                  {"Address 1 - Region", "北京市"},
                                  {"Address 1 - Postal Code", "100080"},
                                  {"Address 1 - Country", "中国"},
                                  {"Address 2 - Type", "Home"},
                                  {"Address 2 - Street", "望京西路1号"},
                                  {"Address 2 - City", "北京"},
                                  {"Address 2 - Region", "北京市"},
                                  {"Address 2 - Postal Code", "100102"},
                                  {"Address 2 - Country", "中国"},
                                  {"Organization 1 - Name", "某某科技"},
                                  {"Organization 1 - Title", "工程师"},
                                  {"Organization 1 - Department", "研发部"},
                                  {"Relation 1 - Type", "Spouse"},
                                  {"Relation 1 - Value", "李丽"},
                                  {"Website 1 - Type", "Work"},
                                  {"Website 1 - Value", "http://mou.example.cn"},
                                  {"Event 1 - Type", "Anniversary"},
                                  {"Event 1 - Value", "2012-10-01"},
                                  {"Custom Field 1 - Type", "血型"},
                                  {"Custom Field 1 - Value", "A"}}})
        << QStringList{"王小明|0|明仔|-|--03-09|中国北京市北京望京西路1号|-|010-62345678|某某科技|"
                       "http://mou.example.cn|100102|13912345678|ming@example.cn|-|-|-|-|-|-|"
                       "大学同学; Skype: wangxm.skype; 职务: 工程师; 部门: 研发部; 配偶: 李丽; "
                       "纪念日: 2012-10-01; 血型: A; 地址: 中国北京市北京中关村大街27号 100080"};

    QTest::newRow("Google, new layout")
        << csvOf(kGoogleNew, {Row{{"First Name", "Emily"},
                                  {"Last Name", "Chen"},
                                  {"Name Prefix", "Dr."},
                                  {"Nickname", "Em"},
                                  {"File As", "Emily Chen"},
                                  {"Organization Name", "Acme Ltd"},
                                  {"Organization Title", "Product Manager"},
                                  {"Organization Department", "Design"},
                                  {"Birthday", "1988-11-23"},
                                  {"Notes", "met at conf"},
                                  {"Labels", "* myContacts ::: Friends"},
                                  {"E-mail 1 - Label", "Home"},
                                  {"E-mail 1 - Value", "emily@home.example"},
                                  {"E-mail 2 - Label", "Work"},
                                  {"E-mail 2 - Value", "emily@acme.example"},
                                  {"Phone 1 - Label", "Mobile"},
                                  {"Phone 1 - Value", "+1 415 555 0101"},
                                  {"Phone 2 - Label", "Home"},
                                  {"Phone 2 - Value", "+1 415 555 0102"},
                                  {"Address 1 - Label", "Home"},
                                  {"Address 1 - Formatted", "12 Oak St\nSan Francisco, CA 94110"},
                                  {"Address 1 - Street", "12 Oak St"},
                                  {"Address 1 - City", "San Francisco"},
                                  {"Address 1 - Region", "CA"},
                                  {"Address 1 - Postal Code", "94110"},
                                  {"Address 1 - Country", "USA"},
                                  {"Relation 1 - Label", "Mother"},
                                  {"Relation 1 - Value", "Grace Chen"},
                                  {"Website 1 - Label", "Blog"},
                                  {"Website 1 - Value", "https://emily.example"},
                                  {"Event 1 - Label", "Anniversary"},
                                  {"Event 1 - Value", "--06-15"},
                                  {"IM 1 - Service", "QQ"},
                                  {"IM 1 - Value", "12345"}}})
        << QStringList{"Emily Chen|0|Em|-|1988-11-23|12 Oak St San Francisco, CA 94110|"
                       "+1 415 555 0102|-|Acme Ltd|-|94110|+1 415 555 0101|emily@home.example|"
                       "https://emily.example|12345|-|-|-|-|met at conf; 称谓: Dr.; "
                       "职务: Product Manager; 部门: Design; E-mail: emily@acme.example; "
                       "母亲: Grace Chen; 纪念日: --06-15"};

    // Outlook fills its defaults into every row: an empty date, Normal, False, SMTP.
    const Row outlookDefaults{{"Anniversary", "0/0/00"}, {"Birthday", "0/0/00"},
                              {"Gender", "Unspecified"}, {"Priority", "Normal"},
                              {"Private", "False"},      {"Sensitivity", "Normal"},
                              {"E-mail Type", "SMTP"}};
    Row john = outlookDefaults, ann = outlookDefaults;
    john.insert({{"First Name", "John"},
                 {"Last Name", "Smith"},
                 {"Company", "Contoso"},
                 {"Job Title", "Engineer"},
                 {"Business Street", "1 Microsoft Way"},
                 {"Business City", "Redmond"},
                 {"Business State", "WA"},
                 {"Business Postal Code", "98052"},
                 {"Business Country/Region", "United States of America"},
                 {"Home Street", "12 Elm St"},
                 {"Home City", "Springfield"},
                 {"Home State", "IL"},
                 {"Home Postal Code", "62701"},
                 {"Home Country/Region", "USA"},
                 {"Business Fax", "(425) 555-0111"},
                 {"Business Phone", "(425) 555-0100"},
                 {"Home Phone", "(217) 555-0199"},
                 {"Mobile Phone", "(217) 555-0123"},
                 {"E-mail Address", "john@contoso.example"},
                 {"E-mail Display Name", "John Smith (john@contoso.example)"},
                 {"Initials", "J.S."},
                 {"Notes", "golf on Fridays"},
                 {"Spouse", "Jane"},
                 {"Web Page", "http://john.example"}});
    ann.insert({{"First Name", "Ann"},
                {"Last Name", "Lee"},
                {"Business Street", "5 Main St"},
                {"Business City", "Austin"},
                {"Business Postal Code", "73301"},
                {"Birthday", "4/15/1980"},
                {"Gender", "Female"},
                {"Initials", "A.L."}});
    QTest::newRow("Outlook, English headers")
        << csvOf(kOutlook, {john, ann})
        << QStringList{"John Smith|0|-|-|-|12 Elm St, Springfield, IL, USA|(217) 555-0199|"
                       "(425) 555-0100|Contoso|-|62701|(217) 555-0123|john@contoso.example|"
                       "http://john.example|-|-|-|-|-|golf on Fridays; 职务: Engineer; "
                       "传真: (425) 555-0111; 配偶: Jane; 地址: 1 Microsoft Way, Redmond, WA, "
                       "United States of America 98052",
                       "Ann Lee|2|-|-|4/15/1980|5 Main St, Austin|-|-|-|-|73301|-|-|-|-|-|-|-|-|-"};

    const Row chineseDefaults{{"纪念日", "0/0/00"},
                              {"优先级", "普通"},
                              {"私有", "假"},
                              {"敏感度", "普通"},
                              {"电子邮件类型", "SMTP"}};
    Row zheng = chineseDefaults, xie = chineseDefaults;
    zheng.insert({{"名", "伟"},
                  {"姓", "郑"},
                  {"单位", "某某集团"},
                  {"职务", "经理"},
                  {"住宅地址 街道", "朝阳路5号"},
                  {"住宅地址 市/县", "北京"},
                  {"住宅地址 省/市/自治区", "北京市"},
                  {"住宅地址 邮政编码", "100020"},
                  {"住宅地址 国家/地区", "中国"},
                  {"商务电话", "010-65551234"},
                  {"住宅电话", "010-85551234"},
                  {"移动电话", "13800001111"},
                  {"电子邮件地址", "zw@example.cn"},
                  {"电子邮件显示名称", "郑伟 (zw@example.cn)"},
                  {"附注", "老同事"},
                  {"生日", "1975/8/1"},
                  {"性别", "男"},
                  {"缩写", "郑.伟."},
                  {"配偶", "王芳"},
                  {"网页", "http://zw.example.cn"}});
    xie.insert({{"名", "强"},
                {"姓", "谢"},
                {"移动电话", "13900002222"},
                {"性别", "未指定"},
                {"生日", "0/0/00"},
                {"缩写", "谢.强."}});
    QTest::newRow("Outlook, Chinese headers, GBK")
        << QByteArray(
               QStringEncoder("GB18030")(QString::fromUtf8(csvOf(kOutlookChinese, {zheng, xie}))))
        << QStringList{"郑伟|1|-|-|1975/8/1|中国北京市北京朝阳路5号|010-85551234|010-65551234|"
                       "某某集团|-|100020|13800001111|zw@example.cn|http://zw.example.cn|-|-|-|-|"
                       "-|老同事; 职务: 经理; 配偶: 王芳",
                       "谢强|0|-|-|-|-|-|-|-|-|-|13900002222|-|-|-|-|-|-|-|-"};

    QTest::newRow("Thunderbird")
        << csvOf(kThunderbird, {Row{{"First Name", "Hans"},
                                    {"Last Name", "Müller"},
                                    {"Display Name", "Hans Müller"},
                                    {"Nickname", "hm"},
                                    {"Primary Email", "hans@example.de"},
                                    {"Secondary Email", "hm@work.example"},
                                    {"Screen Name", "hansm"},
                                    {"Work Phone", "+49 30 1234"},
                                    {"Home Phone", "+49 30 5678"},
                                    {"Fax Number", "+49 30 9999"},
                                    {"Mobile Number", "+49 170 1111"},
                                    {"Home Address", "Hauptstr. 1"},
                                    {"Home Address 2", "Hinterhaus"},
                                    {"Home City", "Berlin"},
                                    {"Home State", "BE"},
                                    {"Home ZipCode", "10115"},
                                    {"Home Country", "Germany"},
                                    {"Work Address", "Werkstr. 2"},
                                    {"Work City", "Hamburg"},
                                    {"Work State", "HH"},
                                    {"Work ZipCode", "20095"},
                                    {"Work Country", "Germany"},
                                    {"Job Title", "Architekt"},
                                    {"Department", "Planung"},
                                    {"Organization", "Bau GmbH"},
                                    {"Web Page 1", "http://bau.example"},
                                    {"Web Page 2", "http://hans.example"},
                                    {"Birth Year", "1970"},
                                    {"Birth Month", "5"},
                                    {"Birth Day", "17"},
                                    {"Custom 1", "Schach"},
                                    {"Notes", "likes tea"}}})
        << QStringList{"Hans Müller|0|hm|-|1970-05-17|Hauptstr. 1 Hinterhaus, Berlin, BE, "
                       "Germany|+49 30 5678|+49 30 1234|Bau GmbH|http://bau.example|10115|"
                       "+49 170 1111|hans@example.de|http://hans.example|-|-|-|-|-|likes tea; "
                       "E-mail: hm@work.example; 网名: hansm; 传真: +49 30 9999; 职务: Architekt; "
                       "部门: Planung; 自定义 1: Schach; 地址: Werkstr. 2, Hamburg, HH, Germany "
                       "20095"};

    QTest::newRow("spreadsheet, Chinese headers")
        << QByteArray("\xEF\xBB\xBF姓名,性别,手机号,电子邮件,单位,职务,地址,邮编,QQ号,微信,备注\r\n"
                      "张三丰,男,13700001234,zsf@example.cn,武当派,掌门,湖北省十堰市武当山,442714,"
                      "10001,zsf_wx,太极\r\n")
        << QStringList{"张三丰|1|-|-|-|湖北省十堰市武当山|-|-|武当派|-|442714|13700001234|"
                       "zsf@example.cn|-|10001|-|-|-|-|太极; 职务: 掌门; 微信: zsf_wx"};

    QTest::newRow("Android 2.1")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\n"
           "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
               qp("刘") + ";" + qp("振宇") +
               ";;;\r\n"
               "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
               qp("刘振宇") +
               "\r\n"
               "X-ANDROID-CUSTOM;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
               "vnd.android.cursor.item/nickname;" +
               qp("小刘") +
               ";1;;;;;;;;;;;;;\r\n"
               "TEL;CELL:13511112222\r\nTEL;HOME:010-66661234\r\nEMAIL;HOME:liu@example.cn\r\n"
               "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
               qp("某银行") +
               "\r\n"
               "TITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
               qp("柜员") +
               "\r\n"
               "X-ANDROID-CUSTOM:vnd.android.cursor.item/"
               "contact_event;2015-05-20;1;;;;;;;;;;;;;\r\n"
               "X-ANDROID-CUSTOM;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
               "vnd.android.cursor.item/relation;" +
               qp("陈静") +
               ";14;;;;;;;;;;;;;\r\n"
               "BDAY:1990-02-03\r\nEND:VCARD\r\n"
        << QStringList{"刘振宇|0|小刘|-|1990-02-03|-|010-66661234|-|某银行|-|-|13511112222|"
                       "liu@example.cn|-|-|-|-|-|-|职务: 柜员; 纪念日: 2015-05-20; 配偶: 陈静"};

    QTest::newRow("iPhone 3.0")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\n"
                      "N:Zhou;Jie;;;\r\nFN:Zhou Jie\r\nX-PHONETIC-FIRST-NAME:Jie\r\n"
                      "X-PHONETIC-LAST-NAME:Zhou\r\nORG:Music Co;\r\nTITLE:Singer\r\n"
                      "item1.EMAIL;type=INTERNET;type=HOME;type=pref:jay@example.com\r\n"
                      "item2.TEL;type=CELL;type=VOICE;type=pref:+86 138 0000 1234\r\n"
                      "item3.ADR;type=HOME;type=pref:;;1 Park Rd;Taipei;;100;Taiwan\r\n"
                      "item3.X-ABADR:tw\r\n"
                      "item4.X-ABRELATEDNAMES;type=pref:Hannah\r\n"
                      "item4.X-ABLabel:_$!<Spouse>!$_\r\n"
                      "X-SOCIALPROFILE;type=twitter:http://twitter.com/jay\r\n"
                      "item5.X-ABDATE;type=pref:2015-01-17\r\n"
                      "item5.X-ABLabel:_$!<Anniversary>!$_\r\n"
                      "BDAY;X-APPLE-OMIT-YEAR=1604:1604-01-18\r\n"
                      "IMPP;X-SERVICE-TYPE=Skype;type=HOME;type=pref:skype:jay.zhou\r\n"
                      "END:VCARD\r\n")
        << QStringList{"Zhou Jie|0|-|-|--01-18|1 Park Rd, Taipei, Taiwan|-|-|Music Co|-|100|"
                       "+86 138 0000 1234|jay@example.com|-|-|-|-|-|-|名的读音: Jie; 姓的读音: "
                       "Zhou; 职务: Singer; 配偶: Hannah; Twitter: http://twitter.com/jay; "
                       "纪念日: 2015-01-17; Skype: jay.zhou"};

    // A card another program copied (abook drops parameters): Apple's 1604 is no year all the same.
    QTest::newRow("Apple's year without its mark")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zhou Jie\r\nBDAY:1604-03-12\r\n"
                      "item1.X-ABDATE:1604-05-20\r\nitem1.X-ABLabel:_$!<Anniversary>!$_\r\n"
                      "END:VCARD\r\n")
        << QStringList{"Zhou Jie|0|-|-|--03-12|-|-|-|-|-|-|-|-|-|-|-|-|-|-|纪念日: --05-20"};
}

void TestExchange::layouts() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    const ReadResult r = readAll(bytes);
    QCOMPARE(r.problems.size(), size_t(0));
    QCOMPARE(r.contacts.size(), size_t(expected.size()));
    for (size_t i = 0; i < r.contacts.size(); ++i)
        COMPARE_FIELDS(describe(ToRecord(r.contacts[i])), expected[qsizetype(i)]);
}

// ---- what the vCard writer makes of a contact --------------------------------------------

void TestExchange::writtenCards_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("lines");   // lines the card holds
    QTest::addColumn<QStringList>("missing"); // line starts it must not hold
    const QStringList noGender{"X-GENDER", "GENDER"};
    const int v3 = int(Format::VCard3), v4 = int(Format::VCard4);
    QTest::newRow("Chinese name, 3.0")
        << "刘振宇"
        << "" << v3 << QStringList{"FN:刘振宇", "N:刘;振宇;;;"} << noGender;
    QTest::newRow("compound surname")
        << "欧阳娜娜"
        << "" << v4 << QStringList{"FN:欧阳娜娜", "N:欧阳;娜娜;;;"} << noGender;
    QTest::newRow("one character") << "张"
                                   << "" << v3 << QStringList{"N:张;;;;"} << noGender;
    QTest::newRow("Latin") << "John Smith"
                           << "" << v3 << QStringList{"FN:John Smith", "N:Smith;John;;;"}
                           << noGender;
    QTest::newRow("Latin, three words") << "Mary Ann Lee"
                                        << "" << v3 << QStringList{"N:Lee;Mary Ann;;;"} << noGender;
    QTest::newRow("one word") << "Madonna"
                              << "" << v4 << QStringList{"N:Madonna;;;;"} << noGender;
}

void TestExchange::writtenCards() {
    QFETCH(QString, name);
    QFETCH(QString, birth);
    QFETCH(int, format);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, missing);
    Contact c;
    c.name = name;
    c.birth = birth;
    const QByteArray card = writeAll({c}, Format(format));
    const QStringList got = QString::fromUtf8(card).split(QStringLiteral("\r\n"));
    for (const QString& line : lines)
        QVERIFY2(got.contains(line), qPrintable(line + QStringLiteral(" in\n") + card));
    for (const QString& start : missing)
        for (const QString& line : got)
            QVERIFY2(!line.startsWith(start), qPrintable(line));
    QVERIFY(card.contains("\r\nUID:"));
    // Read back by our own import as it was.
    const ReadResult back = readAll(card);
    QCOMPARE(back.contacts.size(), size_t(1));
    QCOMPARE(back.contacts[0].name, name);
    QCOMPARE(back.contacts[0].birth, birth);
    QCOMPARE(back.contacts[0].sex, 0);
}

// Every form of the field, as written (the BDAY and X-TOLVANE-BIRTHDAY lines, exactly) and as
// read back: a Gregorian date in any form as a date, one without year as vCard has it, with
// the text as typed beside it when it is written otherwise; a lunar one as its text and no
// Gregorian date beside it; anything else as before. Read back, the field is as typed.
void TestExchange::birthdaysWritten_data() {
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QStringList>("lines3");
    QTest::addColumn<QStringList>("lines4");
    QTest::addColumn<QString>("back"); // the field after export and import
    // The text as typed, beside the date, when the date is written otherwise.
    const auto typed = [](const QString& birth, const QString& iso) {
        return birth == iso ? QStringList() : QStringList{"X-TOLVANE-BIRTHDAY:" + birth};
    };
    const auto dated = [&](const char* birth, const char* iso) {
        const QString b = QString::fromUtf8(birth), date = QString::fromUtf8(iso);
        QTest::newRow(birth) << b << QStringList{"BDAY:" + date} + typed(b, date)
                             << QStringList{"BDAY:" + date} + typed(b, date) << b;
    };
    dated("1990-01-02", "1990-01-02");
    dated("1985年3月12日", "1985-03-12");
    dated("1985/3/12", "1985-03-12");
    dated("1985.3.12", "1985-03-12");
    dated("19850312", "1985-03-12");
    dated("１９８５－０３－１２", "1985-03-12");
    dated("公历1985年3月12日", "1985-03-12");
    const auto yearless = [&](const char* birth, const char* mm, const char* dd) {
        const QString b = QString::fromUtf8(birth);
        const QStringList text = typed(b, QStringLiteral("--%1-%2").arg(mm, dd));
        QTest::newRow(birth) << b
                             << QStringList{QStringLiteral("BDAY;X-APPLE-OMIT-YEAR=1604:1604-%1-%2")
                                                .arg(mm, dd)} +
                                    text
                             << QStringList{QStringLiteral("BDAY:--%1%2").arg(mm, dd)} + text << b;
    };
    yearless("--07-04", "07", "04");
    yearless("--0704", "07", "04");
    yearless("07-04", "07", "04");
    yearless("7月4日", "07", "04");
    yearless("3月12号", "03", "12");
    yearless("2月29日", "02", "29");
    const auto text = [](const char* birth) {
        const QString b = QString::fromUtf8(birth);
        QTest::newRow(birth) << b << QStringList{"X-TOLVANE-BIRTHDAY:" + b}
                             << QStringList{"BDAY;VALUE=text:" + b} << b;
    };
    // Lunar: the text, never this year's Gregorian date.
    text("农历八月十五");
    text("腊月初八");
    text("闰四月初一");
    text("农历1985年三月十二");
    text("三月十二");
    // Not understood: as always.
    text("不记得");
    text("1990年春");
    QTest::newRow("no such day, date-like") << "1990-13-45" << QStringList{"BDAY:1990-13-45"}
                                            << QStringList{"BDAY:1990-13-45"} << "1990-13-45";
    QTest::newRow("no such day, yearless") << "--02-30"
                                           << QStringList{"BDAY;X-APPLE-OMIT-YEAR=1604:1604-02-30"}
                                           << QStringList{"BDAY:--0230"} << "--02-30";
}

void TestExchange::birthdaysWritten() {
    QFETCH(QString, birth);
    QFETCH(QStringList, lines3);
    QFETCH(QStringList, lines4);
    QFETCH(QString, back);
    const auto birthdayLines = [](const QByteArray& card) {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(card).split(QStringLiteral("\r\n")))
            if (line.startsWith(u"BDAY") || line.startsWith(u"X-TOLVANE-BIRTHDAY"))
                lines += line;
        return lines;
    };
    for (const Format format : {Format::VCard3, Format::VCard4}) {
        Contact c;
        c.name = QStringLiteral("a");
        c.birth = birth;
        const QByteArray card = writeAll({c}, format);
        QCOMPARE(birthdayLines(card), format == Format::VCard3 ? lines3 : lines4);
        const ReadResult r = readAll(card);
        QCOMPARE(r.contacts.size(), size_t(1));
        QCOMPARE(r.contacts[0].birth, back);
        QCOMPARE(r.contacts[0].other, QString());
        // What was read goes out the same: a second round changes nothing.
        QCOMPARE(birthdayLines(writeAll(r.contacts, format)), birthdayLines(card));
    }
}

// A card we wrote, as another program left it: the text as typed is taken while the BDAY
// still says that day, in whatever form; a date changed there wins, the old text going to
// the note. Written again over that card and read, the contact stays as it is.
void TestExchange::typedBirthdayBesideAChangedDate_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QString>("other");
    QTest::newRow("the same day, written otherwise")
        << QByteArray("BDAY:19850312\r\nX-TOLVANE-BIRTHDAY:1985年3月12日\r\n")
        << "1985年3月12日" << "";
    QTest::newRow("no year, the same day")
        << QByteArray("BDAY:--0312\r\nX-TOLVANE-BIRTHDAY:3月12日\r\n") << "3月12日" << "";
    QTest::newRow("the day changed")
        << QByteArray("BDAY:1985-03-13\r\nX-TOLVANE-BIRTHDAY:1985年3月12日\r\n")
        << "1985-03-13" << "生日: 1985年3月12日";
    QTest::newRow("the day changed, the text first")
        << QByteArray("X-TOLVANE-BIRTHDAY:1985年3月12日\r\nBDAY:1985-03-13\r\n")
        << "1985-03-13" << "生日: 1985年3月12日";
    QTest::newRow("a lunar text, a date added there")
        << QByteArray("X-TOLVANE-BIRTHDAY:农历三月十二\r\nBDAY:1985-04-20\r\n")
        << "农历三月十二" << "生日: 1985-04-20";
}

void TestExchange::typedBirthdayBesideAChangedDate() {
    QFETCH(QByteArray, lines);
    QFETCH(QString, birth);
    QFETCH(QString, other);
    const QByteArray base = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nFN:a\r\n" + lines +
                            "END:VCARD\r\n";
    const std::optional<Contact> read = ContactFromCard(base, nullptr, nullptr);
    QVERIFY(read);
    QCOMPARE(read->birth, birth);
    QCOMPARE(read->other, other);
    const QByteArray card = CardFromContact(*read, QStringLiteral("u-1"), Format::VCard3, base);
    const std::optional<Contact> again = ContactFromCard(card, nullptr, nullptr);
    QVERIFY(again);
    QCOMPARE(again->birth, birth);
    QCOMPARE(again->other, other);
}

// ---- our export read by other programs -----------------------------------------------------

namespace {

// Contacts that exercise the writer: escapes, folding, a photo, every birthday form, no sex.
std::vector<Contact> contactsForOtherReaders() {
    std::vector<Contact> out;
    const char* births[] = {"1990-01-02", "--07-04", "农历八月十五", "",
                            "1985年3月12日", "3月12日", "闰四月初一"};
    int n = 0;
    for (const char* birth : births) {
        Contact c = FromRecord(record(
            {"张三", "小三", "-", birth, "北京市海淀区中关村大街1号, 2层; 东门", "010-12345678",
             "010-87654321", "北京某某科技有限公司；研发部", "http://公司.example.cn/", "100080",
             "13800138000", "zhang@example.cn", "http://zhang.example.cn/a,b", "123456", "7654321",
             "zhang@msn.example", "张三UC", "zhangsan_yahoo",
             "备注里有逗号,分号;反斜杠\\和冒号:"
             "，还要长到必须折行才能写下，看看别的程序能不能读回来。"},
            n % 3));
        c.name += QString::number(++n);
        out.push_back(c);
    }
    Contact latin = FromRecord(record({"John Smith", "-", "-", "-", "-", "-", "-", "-", "-", "-",
                                       "-", "-", "-", "-", "-", "-", "-", "-", "-"},
                                      1));
    latin.photo = photoBytes();
    latin.photoType = QStringLiteral("jpeg");
    out.push_back(latin);
    Contact lone;
    lone.name = QStringLiteral("欧阳娜娜");
    out.push_back(lone);
    return out;
}

// The cards of a file, each with its line ends.
QList<QByteArray> cardsOf(const QByteArray& file) {
    QList<QByteArray> cards;
    qsizetype from = 0;
    for (qsizetype end; (end = file.indexOf("END:VCARD\r\n", from)) >= 0; from = end + 11)
        cards += file.mid(from, end + 11 - from);
    return cards;
}

QStringList uidsOf(const QByteArray& file) {
    QStringList uids;
    for (const QByteArray& line : file.split('\n'))
        if (line.startsWith("UID:"))
            uids += QString::fromUtf8(line.mid(4).trimmed());
    return uids;
}

} // namespace

void TestExchange::readByOtherPrograms_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("vCard 3.0") << int(Format::VCard3);
    QTest::newRow("vCard 4.0") << int(Format::VCard4);
}

// khard keeps one card per file and lists every card it can use; it refuses a
// card without UID, and with skip_unparsable = no any card it cannot parse.
void TestExchange::readByKhard() {
    QFETCH(int, format);
    const QString khard = QStandardPaths::findExecutable(QStringLiteral("khard"));
    if (khard.isEmpty())
        QSKIP("khard is not installed");
    const QByteArray file = writeAll(contactsForOtherReaders(), Format(format));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir().mkpath(dir.filePath(QStringLiteral("book")));
    const QList<QByteArray> cards = cardsOf(file);
    QCOMPARE(cards.size(), qsizetype(contactsForOtherReaders().size()));
    for (qsizetype i = 0; i < cards.size(); ++i) {
        QFile f(dir.filePath(QStringLiteral("book/%1.vcf").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cards[i]);
    }
    QFile conf(dir.filePath(QStringLiteral("khard.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[addressbooks]\n[[book]]\npath = " + QFile::encodeName(dir.filePath("book")) +
               "\n\n[general]\ndefault_action = list\neditor = /bin/true\n"
               "merge_editor = /bin/true\n\n[vcard]\nskip_unparsable = no\n");
    conf.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(khard, {QStringLiteral("-c"), conf.fileName(), QStringLiteral("list"),
                    QStringLiteral("--parsable")});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(p.exitCode(), 0);
    QStringList listed;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (!line.isEmpty())
            listed += line.section(u'\t', 0, 0);
    listed.sort();
    QStringList uids = uidsOf(file);
    uids.sort();
    QCOMPARE(listed, uids);
}

// python3-vobject parses the whole file, validating each card, with every
// warning it logs counted as a failure.
void TestExchange::readByVobject() {
    QFETCH(int, format);
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import vobject")});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        QSKIP("python3-vobject is not installed");
    const std::vector<Contact> contacts = contactsForOtherReaders();
    const QByteArray file = writeAll(contacts, Format(format));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.vcf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    static const char* script = R"(
import logging, sys, warnings
import vobject
logged = []
class Keep(logging.Handler):
    def emit(self, record):
        logged.append(record.getMessage())
logging.getLogger().addHandler(Keep())
logging.getLogger().setLevel(logging.WARNING)
warnings.simplefilter("error")
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
for card in vobject.readComponents(text, validate=True):
    print(card.uid.value + "\t" + card.fn.value + "\t" + ";".join(card.n.value.family.split()) +
          "\t" + card.n.value.given)
for message in logged:
    print(message, file=sys.stderr)
)";
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromUtf8(script), path});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.isEmpty(), qPrintable(err));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), qsizetype(contacts.size()));
    const QStringList uids = uidsOf(file);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList cols = lines[i].split(u'\t');
        QCOMPARE(cols.value(0), uids[i]);
        QCOMPARE(cols.value(1), contacts[size_t(i)].name);
    }
    QCOMPARE(lines.last(), QStringLiteral("%1\t欧阳娜娜\t欧阳\t娜娜").arg(uids.last()));
}

// ---- hostile input ---------------------------------------------------------------------

void TestExchange::hostileSizes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("contacts");
    QTest::addColumn<qint64>("problemLine");
    const QByteArray huge(17 * 1024 * 1024, 'x');
    QTest::newRow("vCard line of 17 MB")
        << "BEGIN:VCARD\nFN:a\nEND:VCARD\nBEGIN:VCARD\nNOTE:" + huge +
               "\nEND:VCARD\nBEGIN:VCARD\nFN:c\nEND:VCARD\n"
        << 2 << qint64(4);
    QTest::newRow("vCard of 17 MB in short lines")
        << "BEGIN:VCARD\nFN:a\nEND:VCARD\nBEGIN:VCARD\n" +
               QByteArray("NOTE:" + QByteArray(95, 'y') + "\n").repeated(180000) +
               "END:VCARD\nBEGIN:VCARD\nFN:c\nEND:VCARD\n"
        << 2 << qint64(4);
    QTest::newRow("CSV row of 17 MB") << "Name\na\n\"" + huge + "\"\nc\n" << 2 << qint64(3);
    QTest::newRow("CSV quote never closed") << QByteArray("Name\na\n\"b\nc\n") << 1 << qint64(3);
}

void TestExchange::hostileSizes() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, contacts);
    QFETCH(qint64, problemLine);
    const ReadResult r = readAll(bytes);
    QCOMPARE(int(r.contacts.size()), contacts);
    QCOMPARE(r.problems.size(), size_t(1));
    QCOMPARE(r.problems[0].line, problemLine);
}

void TestExchange::writerReportsRefusedWrites() {
    for (const Format f : {Format::VCard3, Format::Csv}) {
        QBuffer closed; // never opened: every write fails
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
        auto writer = OpenWriter(closed, f);
        Contact c;
        c.name = QStringLiteral("a");
        writer->write(c);
        QVERIFY(!writer->finish());
    }
}

// ---- records ------------------------------------------------------------------------------

void TestExchange::recordsGetNoLineBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a b");
    QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a b");
    QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a b");
    QTest::newRow("Ctrl-Z") << QStringLiteral("a\x1A"
                                              "b")
                            << QStringLiteral("ab");
    QTest::newRow("half a surrogate pair") << QString(QChar(0xD800)) + u'x' << QStringLiteral("x");
    QTest::newRow("NUL") << QStringLiteral("Nul") + QChar(0) + QStringLiteral("Name")
                         << QStringLiteral("NulName");
    QTest::newRow("empty") << QString() << QStringLiteral("-");
}

void TestExchange::recordsGetNoLineBreaks() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    Contact c;
    c.name = c.nick = c.pic = c.birth = c.address = c.phone1 = c.phone2 = c.company = c.companyWeb =
        c.pin = c.mobile = c.email = c.homepage = c.qq = c.icq = c.msn = c.uc = c.yahoo = c.other =
            text;
    const TFriendRecord r = ToRecord(c);
    QCOMPARE(FromCodePage(r.Name), field);
    for (auto member : kFieldsAfterSex) {
        QCOMPARE(FromCodePage(r.*member), field);
        QVERIFY((r.*member).find_first_of(std::string_view("\r\n\x1A\0", 4)) == std::string::npos);
    }
    QCOMPARE(r.Sex, 0); // not known: no sex is made up
}

void TestExchange::charsetsAreKnown_data() {
    QTest::addColumn<QByteArray>("name");
    for (const char* n : {"GBK", "GB2312", "GB18030", "Big5", "UTF-8"})
        QTest::newRow(n) << QByteArray(n);
}

void TestExchange::charsetsAreKnown() {
    QFETCH(QByteArray, name);
    QVERIFY(QStringDecoder(name.constData()).isValid());
}

// ---- the sync's single cards -------------------------------------------------------------

void TestExchange::cardFromContactKeepsWhatItDoesNotOwn() {
    const QByteArray base = "BEGIN:VCARD\r\n"
                            "VERSION:3.0\r\n"
                            "PRODID:-//Phone//EN\r\n"
                            "UID:abc-123\r\n"
                            "FN:Old Name\r\n"
                            "N:Name;Old;;;\r\n"
                            "TEL;TYPE=CELL:111\r\n"
                            "TEL;TYPE=CELL:222\r\n"
                            "item1.EMAIL:old@example.com\r\n"
                            "item1.X-ABLabel:_$!<Home>!$_\r\n"
                            "X-PHONETIC-FIRST-NAME:Lao\r\n"
                            "CATEGORIES:friends,work\r\n"
                            "NOTE:old note\r\n"
                            "END:VCARD\r\n";
    QString uid;
    Reason error{};
    std::optional<Contact> read = ContactFromCard(base, &uid, &error);
    QVERIFY(read);
    QCOMPARE(uid, QStringLiteral("abc-123"));
    QCOMPARE(read->mobile, QStringLiteral("111"));
    QCOMPARE(read->other, QStringLiteral("old note; 电话: 222; 名的读音: Lao; 分组: friends,work"));

    Contact changed = *read;
    changed.name = QStringLiteral("新名字");
    changed.mobile = QStringLiteral("333");
    changed.email.clear();
    const QByteArray card =
        CardFromContact(changed, QStringLiteral("other-uid"), Format::VCard3, base);
    QVERIFY2(card.contains("UID:abc-123\r\n"), card.constData());
    QVERIFY(!card.contains("other-uid"));
    QVERIFY(card.contains("PRODID:-//Phone//EN\r\n"));
    QVERIFY(card.contains("X-PHONETIC-FIRST-NAME:Lao\r\n"));
    QVERIFY(card.contains("CATEGORIES:friends,work\r\n"));
    QVERIFY(card.contains("TEL;TYPE=CELL:222\r\n")); // the extra number stays a number
    QVERIFY(card.contains("TEL;TYPE=CELL:333\r\n"));
    QVERIFY(!card.contains("111"));
    QVERIFY(!card.contains("Old Name"));
    QVERIFY(!card.contains("old@example.com"));
    QVERIFY(!card.contains("X-ABLabel")); // its e-mail is gone
    QVERIFY(card.contains("NOTE:old note\r\n"));
    QCOMPARE(card.count("BEGIN:VCARD"), 1);
    QCOMPARE(card.count("VERSION:"), 1);

    // Read back: the same contact, and nothing doubled in the note.
    QString uid2;
    const std::optional<Contact> again = ContactFromCard(card, &uid2, nullptr);
    QVERIFY(again);
    QCOMPARE(uid2, QStringLiteral("abc-123"));
    QCOMPARE(again->name, QStringLiteral("新名字"));
    QCOMPARE(again->mobile, QStringLiteral("333"));
    QCOMPARE(again->other,
             QStringLiteral("old note; 电话: 222; 名的读音: Lao; 分组: friends,work"));
}

void TestExchange::cardFromContactWithoutBase() {
    Contact c;
    c.name = QStringLiteral("李四");
    c.sex = 2;
    c.qq = QStringLiteral("10001");
    const QByteArray v4 = CardFromContact(c, QStringLiteral("u-1"), Format::VCard4);
    QVERIFY(v4.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\n"));
    QVERIFY(v4.contains("GENDER:F\r\n"));
    QVERIFY(v4.contains("IMPP:qq:10001\r\n"));
    QVERIFY(v4.contains("UID:u-1\r\n"));
    QVERIFY(v4.endsWith("END:VCARD\r\n"));
    QString uid;
    const std::optional<Contact> back = ContactFromCard(v4, &uid, nullptr);
    QVERIFY(back);
    QCOMPARE(uid, QStringLiteral("u-1"));
    QCOMPARE(back->name, c.name);
    QCOMPARE(back->sex, 2);
    QCOMPARE(back->qq, c.qq);
    const QByteArray v3 = CardFromContact(c, QStringLiteral("u-1"));
    QVERIFY(v3.contains("X-GENDER:Female\r\n"));
    QVERIFY(v3.contains("X-QQ:10001\r\n"));
}

void TestExchange::contactFromCardRejectsNoCard() {
    Reason error{};
    QVERIFY(!ContactFromCard("FN:a\r\n", nullptr, &error));
    QCOMPARE(error, Reason::NoBegin);
    QVERIFY(!ContactFromCard("BEGIN:VCARD\r\nFN:a\r\n", nullptr, &error));
    QCOMPARE(ReasonText(error, true), QStringLiteral("名片没有 END:VCARD 结尾"));
    QCOMPARE(ReasonText(error, false), QStringLiteral("card without END:VCARD"));
}

// ---- text encodings, damaged and binary input ---------------------------------------------

namespace {

QByteArray gbk(const char* utf8) {
    return QStringEncoder("GB18030")(QString::fromUtf8(utf8));
}

QString names(const ReadResult& r) {
    QStringList out;
    for (const Contact& c : r.contacts)
        out += c.name;
    return out.join(u'|');
}

QString lines(const ReadResult& r) {
    QStringList out;
    for (const Problem& p : r.problems)
        out += QString::number(p.line) + u' ' + ReasonText(p.reason, true);
    return out.join(u'|');
}

} // namespace

// GBK names whose bytes happen to be UTF-8 (郑伟, 谢强) are read as GBK when
// anything else in the file is no UTF-8; a value that names its charset
// follows it; a file that is UTF-8 throughout stays UTF-8.
void TestExchange::undeclaredTextDecidedPerFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("names");
    QTest::newRow("an old phone's 2.1 export in GBK, no charset")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + gbk("郑;伟") +
               "\r\nTEL;CELL:13900000001\r\nEND:VCARD\r\n"
               "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" +
               gbk("李;四") + "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:" + gbk("谢;强") +
               "\r\nEND:VCARD\r\n"
        << "郑伟|李四|谢强";
    QTest::newRow("GBK in quoted-printable, no charset")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:=D6=A3;=CE=B0\r\n"
           "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nFN:" +
               gbk("李四") + "\r\nEND:VCARD\r\n"
        << "郑伟|李四";
    QTest::newRow("Excel on Chinese Windows: GBK CSV")
        << gbk("姓名,手机\r\n郑伟,13900000001\r\n谢强,13900000002\r\n") << "郑伟|谢强";
    QTest::newRow("CSV whose only GBK is in its last row")
        << "Name,Mobile Phone\r\n" + gbk("郑伟") + ",1\r\n" + gbk("李四") + ",2\r\n"
        << "郑伟|李四";
    QTest::newRow("UTF-8 card beside a value declared GBK")
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:郑伟\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
           "FN;CHARSET=GBK:" +
               gbk("李四") + "\r\nEND:VCARD\r\n"
        << "郑伟|李四";
    QTest::newRow("UTF-8 throughout, accented Latin")
        << QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:José Müller\r\nEND:VCARD\r\n"
                      "BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;"
                      "Zo=C3=AB\r\nEND:VCARD\r\n")
        << "José Müller|Zoë Müller";
    QTest::newRow("UTF-8 CSV") << QByteArray("Name\r\n郑伟\r\nJosé\r\n") << "郑伟|José";
}

void TestExchange::undeclaredTextDecidedPerFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, names);
    const ReadResult r = readAll(bytes);
    QCOMPARE(lines(r), QString());
    QCOMPARE(::names(r), names);
}

// A damaged value keeps what it holds: an empty line ends quoted-printable,
// and bytes that are no character of the named charset become U+FFFD alone.
void TestExchange::badBytesOfADeclaredCharset_data() {
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("note");
    const QString bad(QChar::ReplacementCharacter);
    QTest::newRow("Android: soft line break, empty line, the next ORG")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\n"
                      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=E5=BC=A0=E4=B8=89;;;\r\n"
                      "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=85=AC=E5=8F=B8=\r\n"
                      "\r\n"
                      "ORG;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E9=83=A8=E9=97=A8\r\n"
                      "TEL;CELL:13900000001\r\n"
                      "END:VCARD\r\n")
        << "张三"
        << "公司"
        << "公司: 部门";
    QTest::newRow("UTF-8 cut inside a character")
        << QByteArray("BEGIN:VCARD\r\nVERSION:2.1\r\n"
                      "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=E4=B8\r\n"
                      "END:VCARD\r\n")
        << "张" + bad + bad << QString() << QString();
    QTest::newRow("GBK with a byte that is none")
        << "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=GBK:" + gbk("李四") + "\xFF\r\nEND:VCARD\r\n"
        << "李四" + bad << QString() << QString();
}

void TestExchange::badBytesOfADeclaredCharset() {
    QFETCH(QByteArray, card);
    QFETCH(QString, name);
    QFETCH(QString, company);
    QFETCH(QString, note);
    const ReadResult r = readAll(card);
    QCOMPARE(lines(r), QString());
    QCOMPARE(r.contacts.size(), size_t(1));
    QCOMPARE(r.contacts[0].name, name);
    QCOMPARE(r.contacts[0].company, company);
    QCOMPARE(r.contacts[0].other, note);
}

// What damaged files and joined exports put between cards is passed over
// (byte-order marks, NUL bytes) or reported with its line (anything else);
// the cards after it are read. NUL bytes never reach a field.
void TestExchange::strayBytesBetweenCards_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("problems");
    const QByteArray one = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:One\r\nEND:VCARD\r\n";
    const QByteArray two = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Two\r\nEND:VCARD\r\n";
    const QByteArray nul3("\0\0\0", 3);
    QTest::newRow("two exports joined with cat, the second with a byte-order mark")
        << "\xEF\xBB\xBF" + one + "\xEF\xBB\xBF" + two << "One|Two" << QString();
    QTest::newRow("NUL bytes before BEGIN") << one + nul3 + two << "One|Two" << QString();
    QTest::newRow("NUL bytes before the first BEGIN") << nul3 + one + two << "One|Two" << QString();
    QTest::newRow("NUL bytes after END")
        << one.chopped(2) + nul3 + "\r\n" + two << "One|Two" << QString();
    QTest::newRow("a line of NUL bytes inside a card")
        << one.left(27) + nul3 + "\r\n" + one.mid(27) + two << "One|Two" << QString();
    QTest::newRow("text between cards") << one + "garbage\r\nmore\r\n" + two << "One|Two"
                                        << "5 名片之外的内容，无法读取";
    QTest::newRow("NUL inside a name")
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nul" + QByteArray(1, '\0') + "Name\r\nEND:VCARD\r\n"
        << "NulName" << QString();
    QTest::newRow("CSV: NUL inside a name, a row of NUL bytes")
        << "Name,Mobile Phone\r\nNul" + QByteArray(1, '\0') + "Name,1\r\n" + nul3 + "\r\nok,2\r\n"
        << "NulName|ok" << QString();
}

void TestExchange::strayBytesBetweenCards() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, names);
    QFETCH(QString, problems);
    const ReadResult r = readAll(bytes);
    QCOMPARE(lines(r), problems);
    QCOMPARE(::names(r), names);
}

void TestExchange::binaryInputs_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("binary");
    // A scrambled store looks like this: every byte value about as often.
    QByteArray scrambled(20000, Qt::Uninitialized);
    uint32_t x = 12345;
    for (char& c : scrambled) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    QTest::newRow("scrambled bytes") << scrambled << true;
    QTest::newRow("a JPEG picture") << photoBytes() << true;
    QTest::newRow("NUL bytes and a card")
        << QByteArray(300, '\0') + fixture("exchange/v21-gbk.vcf") << false;
    QTest::newRow("CSV with a few NUL bytes")
        << "Name,Mobile Phone\r\nNul" + QByteArray(1, '\0') + "Name,1\r\n" + QByteArray(3, '\0') +
               "\r\nok,2\r\nthree,3\r\nfour,4\r\n"
        << false;
    QTest::newRow("GBK CSV") << gbk("姓名,手机\r\n郑伟,139\r\n") << false;
    QTest::newRow("UTF-8 CSV") << QByteArray("姓名,手机\r\n郑伟,139\r\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestExchange::binaryInputs() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, binary);
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    QCOMPARE(IsBinary(in), binary);
    QCOMPARE(in.pos(), qint64(0));
}

QTEST_GUILESS_MAIN(TestExchange)
#include "tst_exchange.moc"
