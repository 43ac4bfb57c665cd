// Duplicate contacts without a window: the normalised keys, the groups and
// their reasons, groups marked as no duplicates, and the merge that keeps
// every value (a property test over random groups), written into the working
// file as Delete renumbers.

#include "duplicates/finder.h"
#include "duplicates/keys.h"
#include "duplicates/merge.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/textfile.h"
#include "support/contacts.h"
#include "support/store_testutil.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <random>
#include <set>

Q_DECLARE_METATYPE(std::vector<TFriendRecord>)

using namespace duplicates;
using storetest::readFile;
using storetest::writeFile;

namespace {

enum F {
    Name = 0,
    Sex = 1,
    Nick = 2,
    Pic = 3,
    Birth = 4,
    Address = 5,
    Phone1 = 6,
    Phone2 = 7,
    Company = 8,
    Web = 9,
    Pin = 10,
    Mobile = 11,
    Email = 12,
    Note = 19
};

QString key(const QString& kind, const QString& input) {
    std::string out;
    const std::string bytes = ToCodePage(input);
    if (kind == QLatin1String("name"))
        NameKey(bytes, out);
    else if (kind == QLatin1String("text"))
        TextKey(bytes, out);
    else if (kind == QLatin1String("phone"))
        PhoneKey(bytes, out);
    else if (kind == QLatin1String("email"))
        EmailKey(bytes, out);
    else
        PinyinKey(bytes, out);
    return FromCodePage(out);
}

// "numbers | reasons" per group, e.g. "1,3 | 同名：张伟".
QStringList describe(const std::vector<Group>& groups) {
    QStringList out;
    for (const Group& g : groups) {
        QStringList numbers;
        for (const int32_t n : g.numbers)
            numbers << QString::number(n);
        out << numbers.join(QLatin1Char(',')) + QStringLiteral(" | ") +
                   ReasonsText(g.reasons, true);
    }
    return out;
}

} // namespace

class TstDuplicates : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string working() const { return m_dir.filePath(QStringLiteral("data.tvn")).toStdString(); }
    std::vector<Group> find(const std::vector<TFriendRecord>& records,
                            const NotDuplicates& apart = {}) {
        writeFile(working(), ContactsText(records));
        return *FindDuplicates(working(), apart);
    }

private slots:
    void keys_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("name: copy number") << "name"
                                           << "张伟 (2)"
                                           << "张伟";
        QTest::newRow("name: server copy") << "name"
                                           << "张伟 (服务器)"
                                           << "张伟";
        QTest::newRow("name: full-width marks") << "name"
                                                << "张伟（服务器）（12）"
                                                << "张伟";
        QTest::newRow("name: spaces") << "name"
                                      << " 张　伟 "
                                      << "张伟";
        QTest::newRow("name: case and width") << "name"
                                              << "Ｗｅｉ ZHANG"
                                              << "weizhang";
        QTest::newRow("name: other brackets stay") << "name"
                                                   << "张伟 (北京)"
                                                   << "张伟(北京)";
        QTest::newRow("name: a mark alone stays") << "name"
                                                  << "(2)"
                                                  << "(2)";
        QTest::newRow("name: empty field") << "name"
                                           << "-"
                                           << "";
        QTest::newRow("text: no marks taken off") << "text"
                                                  << "华为 (2)"
                                                  << "华为(2)";
        QTest::newRow("phone: separators") << "phone"
                                           << "138-0013 8000"
                                           << "13800138000";
        QTest::newRow("phone: +86") << "phone"
                                    << "+86 138 0013 8000"
                                    << "13800138000";
        QTest::newRow("phone: 0086") << "phone"
                                     << "0086-13800138000"
                                     << "13800138000";
        QTest::newRow("phone: full-width") << "phone"
                                           << "１３８００１３８０００"
                                           << "13800138000";
        QTest::newRow("phone: full-width plus after a label")
            << "phone"
            << "电话：（＋８６）１３８００１３８０００"
            << "13800138000";
        QTest::newRow("phone: 86 without +") << "phone"
                                             << "86123456"
                                             << "86123456";
        QTest::newRow("phone: too short") << "phone"
                                          << "110"
                                          << "";
        QTest::newRow("email: case, spaces") << "email"
                                             << " Wei.Zhang@Example.COM "
                                             << "wei.zhang@example.com";
        QTest::newRow("email: no @") << "email"
                                     << "无"
                                     << "";
        QTest::newRow("pinyin: 刘洋") << "pinyin"
                                      << "刘洋"
                                      << "liuyang";
        QTest::newRow("pinyin: 柳阳") << "pinyin"
                                      << "柳阳"
                                      << "liuyang";
        QTest::newRow("pinyin: latin name has none") << "pinyin"
                                                     << "tom"
                                                     << "";
    }
    void keys() {
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(key(kind, input), expected);
    }

    // A key hidden in the trail bytes of another character is no key: 0x81 0x30 ... is
    // one four-byte character, not a digit.
    void keysReadWholeCharacters() {
        std::string out;
        PhoneKey(std::string("\x81\x30\x81\x30\x81\x31\x81\x32\x81\x33", 10), out);
        QCOMPARE(out, std::string());
        NameKey(std::string("\x81\x30\x81\x30(2)", 7), out);
        QCOMPARE(out, std::string("\x81\x30\x81\x30", 4));
    }

    void groups_data() {
        QTest::addColumn<std::vector<TFriendRecord>>("records");
        QTest::addColumn<QStringList>("expected");
        using V = std::vector<TFriendRecord>;
        QTest::newRow("none") << V{MakeContact({{Name, "张伟"}}), MakeContact({{Name, "李娜"}})}
                              << QStringList{};
        QTest::newRow("same name, marks and spaces")
            << V{MakeContact({{Name, "张伟"}}), MakeContact({{Name, "李娜"}}),
                 MakeContact({{Name, "张 伟 (2)"}}), MakeContact({{Name, "张伟（服务器）"}})}
            << QStringList{"1,3,4 | 同名：张伟"};
        QTest::newRow("pinyin and company")
            << V{MakeContact({{Name, "刘洋"}, {Company, "华为"}}),
                 MakeContact({{Name, "柳阳"}, {Company, "华 为"}})}
            << QStringList{"1,2 | 姓名读音相同（liuyang），公司相同：华为"};
        QTest::newRow("pinyin and birthday")
            << V{MakeContact({{Name, "刘洋"}, {Birth, "1990-05-01"}}),
                 MakeContact({{Name, "柳阳"}, {Birth, "1990-05-01"}})}
            << QStringList{"1,2 | 姓名读音相同（liuyang），生日相同：1990-05-01"};
        QTest::newRow("pinyin alone is not enough")
            << V{MakeContact({{Name, "刘洋"}, {Company, "华为"}}),
                 MakeContact({{Name, "柳阳"}, {Company, "联想"}, {Birth, "1990-05-01"}})}
            << QStringList{};
        QTest::newRow("mobile and phone meet")
            << V{MakeContact({{Name, "Wei Zhang"}, {Mobile, "+86 138 0013 8000"}}),
                 MakeContact({{Name, "张伟"}, {Phone2, "13800138000"}})}
            << QStringList{"1,2 | 电话号码相同：13800138000"};
        QTest::newRow("e-mail without case, a name-less card")
            << V{MakeContact({{Name, "张伟"}, {Email, "Wei@Example.com"}}),
                 MakeContact({{Name, "李娜"}}), MakeContact({{Email, "wei@example.COM"}})}
            << QStringList{"1,3 | E-mail 相同：wei@example.com"};
        QTest::newRow("a chain is one group, every reason once")
            << V{MakeContact({{Name, "李娜"}}),
                 MakeContact({{Name, "A"}, {Mobile, "13900001111"}}),
                 MakeContact({{Name, "B"}, {Mobile, "139 0000 1111"}, {Email, "b@x.cn"}}),
                 MakeContact({{Name, "C"}, {Email, "B@X.CN"}}),
                 MakeContact({{Name, "李娜"}}),
                 MakeContact({{Name, "D"}, {Mobile, "13900001111"}})}
            << QStringList{"1,5 | 同名：李娜",
                           "2,3,4,6 | 电话号码相同：13900001111；E-mail 相同：b@x.cn"};
        QTest::newRow("ordered by first record")
            << V{MakeContact({{Name, "a"}}), MakeContact({{Name, "b"}}), MakeContact({{Name, "b"}}),
                 MakeContact({{Name, "A"}})}
            << QStringList{"1,4 | 同名：a", "2,3 | 同名：b"};
    }
    void groups() {
        QFETCH(std::vector<TFriendRecord>, records);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(find(records)), expected);
    }

    void notDuplicatesRemembered() {
        const std::vector<TFriendRecord> records = {MakeContact({{Name, "张伟"}, {Nick, "a"}}),
                                                    MakeContact({{Name, "张伟"}, {Nick, "b"}})};
        std::vector<Group> groups = find(records);
        QCOMPARE(groups.size(), size_t(1));
        {
            NotDuplicates apart;
            apart.Add(groups[0].digests);
            QSettings settings(m_dir.filePath(QStringLiteral("settings.ini")),
                               QSettings::IniFormat);
            apart.Save(settings);
        }
        QSettings settings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        NotDuplicates apart;
        apart.Load(settings);
        QCOMPARE(describe(find(records, apart)), QStringList{});
        // A third 张伟 is a duplicate of both; the two marked apart stay apart from each
        // other but meet through it.
        std::vector<TFriendRecord> three = records;
        three.push_back(MakeContact({{Name, "张伟"}, {Nick, "c"}}));
        QCOMPARE(describe(find(three, apart)), QStringList{"1,2,3 | 同名：张伟"});
        // A record that changes is looked at afresh.
        std::vector<TFriendRecord> changed = records;
        changed[1].Nick = "bb";
        QCOMPARE(describe(find(changed, apart)), QStringList{"1,2 | 同名：张伟"});
        // Marked apart from one record, still a duplicate of another.
        std::vector<TFriendRecord> other = records;
        other.push_back(MakeContact({{Name, "李娜"}, {Mobile, "13800138000"}}));
        other[0].Mobile = "13800138000";
        NotDuplicates pair;
        pair.Add({RecordDigest(other[0]), RecordDigest(other[1])});
        QCOMPARE(describe(find(other, pair)), QStringList{"1,3 | 电话号码相同：13800138000"});
    }

    // 不是重复 per pair: marking the other 张伟 apart from the two copies of the first leaves
    // those two a group (a group's mark used to hide the real pair with it).
    void notDuplicatesPerPair() {
        const std::vector<TFriendRecord> records = {
            MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}, {Email, "zw@huawei.com"}}),
            MakeContact({{Name, "张伟"}, {Mobile, "138 0013 8000"}}),
            MakeContact({{Name, "张伟"}, {Mobile, "13900001111"}, {Email, "zw@pingan.com"}})};
        QCOMPARE(describe(find(records)),
                 QStringList{"1,2,3 | 同名：张伟；电话号码相同：13800138000"});
        NotDuplicates apart;
        QVERIFY(apart.AddPair(RecordDigest(records[2]), RecordDigest(records[0])));
        QVERIFY(apart.AddPair(RecordDigest(records[1]), RecordDigest(records[2])));
        QVERIFY(!apart.AddPair(RecordDigest(records[0]), RecordDigest(records[2])));
        QCOMPARE(apart.Count(), size_t(2));
        QCOMPARE(describe(find(records, apart)),
                 QStringList{"1,2 | 同名：张伟；电话号码相同：13800138000"});
        // Restored: a group of three again.
        QVERIFY(apart.Remove(RecordDigest(records[0]), RecordDigest(records[2])));
        QVERIFY(!apart.Remove(RecordDigest(records[0]), RecordDigest(records[2])));
        QVERIFY(apart.Has(RecordDigest(records[2])));
        QVERIFY(!apart.Has(RecordDigest(records[0])));
        QCOMPARE(describe(find(records, apart)),
                 QStringList{"1,2,3 | 同名：张伟；电话号码相同：13800138000"});
    }

    // A group kept as one entry of three digests (as 不是重复 wrote them before) reads as its
    // three pairs, and is written back as pairs, each an entry of two.
    void oldGroupsReadAsPairs() {
        const std::vector<TFriendRecord> records = {MakeContact({{Name, "李娜"}, {Nick, "a"}}),
                                                    MakeContact({{Name, "李娜"}, {Nick, "b"}}),
                                                    MakeContact({{Name, "李娜"}, {Nick, "c"}})};
        QStringList hex;
        for (const TFriendRecord& r : records)
            hex << QString::fromLatin1(RecordDigest(r).toHex());
        const QString path = m_dir.filePath(QStringLiteral("old.ini"));
        QFile::remove(path);
        {
            QSettings old(path, QSettings::IniFormat);
            old.setValue(QStringLiteral("duplicates/notDuplicates"),
                         QStringList{hex.join(QLatin1Char(','))});
        }
        NotDuplicates apart;
        {
            QSettings settings(path, QSettings::IniFormat);
            apart.Load(settings);
        }
        QCOMPARE(apart.Count(), size_t(3));
        QCOMPARE(describe(find(records, apart)), QStringList{});
        apart.Remove(RecordDigest(records[0]), RecordDigest(records[1]));
        {
            QSettings settings(path, QSettings::IniFormat);
            apart.Save(settings);
        }
        QSettings settings(path, QSettings::IniFormat);
        const QStringList entries =
            settings.value(QStringLiteral("duplicates/notDuplicates")).toStringList();
        QCOMPARE(entries.size(), 2);
        for (const QString& e : entries)
            QCOMPARE(e.split(QLatin1Char(',')).size(), 2);
        NotDuplicates again;
        again.Load(settings);
        QCOMPARE(describe(find(records, again)), QStringList{"1,2 | 同名：李娜"});
    }

    // Which records of a group share a name with another yet have no number or e-mail in
    // common with the rest: another person of that name.
    void sameNameOtherContacts_data() {
        QTest::addColumn<std::vector<TFriendRecord>>("group");
        QTest::addColumn<QString>("other"); // one letter a record: o other, s same
        using V = std::vector<TFriendRecord>;
        QTest::newRow("a copy and another man")
            << V{MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}, {Email, "a@x.cn"}}),
                 MakeContact({{Name, "张 伟"}, {Phone1, "+86 138 0013 8000"}}),
                 MakeContact({{Name, "张伟"}, {Mobile, "13900001111"}, {Email, "b@x.cn"}})}
            << "sso";
        QTest::newRow("e-mail in common, in another case")
            << V{MakeContact({{Name, "张伟"}, {Email, "A@x.cn"}}),
                 MakeContact({{Name, "张伟"}, {Mobile, "13900001111"}, {Email, "a@X.cn"}})}
            << "ss";
        QTest::newRow("two with nothing in common: both")
            << V{MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}}),
                 MakeContact({{Name, "张伟"}, {Email, "b@x.cn"}})}
            << "oo";
        QTest::newRow("one without any number or e-mail")
            << V{MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}}),
                 MakeContact({{Name, "张伟"}})}
            << "ss";
        QTest::newRow("another name, grouped by number")
            << V{MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}}),
                 MakeContact({{Name, "Wei"}, {Mobile, "13800138000"}}),
                 MakeContact({{Name, "李娜"}, {Email, "l@x.cn"}})}
            << "sss";
    }
    void sameNameOtherContacts() {
        QFETCH(std::vector<TFriendRecord>, group);
        QFETCH(QString, other);
        QString got;
        for (const bool o : SameNameOtherContacts(group))
            got += o ? QLatin1Char('o') : QLatin1Char('s');
        QCOMPARE(got, other);
    }

    void cancelled() {
        writeFile(working(),
                  ContactsText({MakeContact({{Name, "a"}}), MakeContact({{Name, "a"}})}));
        QVERIFY(!FindDuplicates(working(), {}, [](int64_t, int64_t) { return false; }));
    }

    void mergeChoices() {
        const std::vector<TFriendRecord> group = {
            MakeContact({{Name, "张伟"}, {Phone1, "010-1111"}, {Note, "老同学"}}),
            MakeContact({{Name, "张伟 (2)"},
                         {Sex, "女"},
                         {Phone1, "010-2222"},
                         {Mobile, "138"},
                         {Email, "w@x.cn"},
                         {Note, "-"}}),
            MakeContact({{Name, "Wei"}, {Phone1, "010-1111"}, {Email, "W@x.cn"}})};
        const Choices preset = DefaultChoices(group);
        QCOMPARE(preset[Name], 0);
        QCOMPARE(preset[Mobile], 1);
        QCOMPARE(preset[Email], 1);
        QCOMPARE(preset[Web], 0);
        TFriendRecord m = MergeRecords(group, preset);
        QCOMPARE(FieldOf(m, Name), QStringLiteral("张伟"));
        QCOMPARE(m.Sex, 1);
        QCOMPARE(FieldOf(m, Mobile), QStringLiteral("138"));
        QCOMPARE(FieldOf(m, Web), QStringLiteral("-"));
        QCOMPARE(FieldOf(m, Note), QStringLiteral("老同学; 姓名: 张伟 (2); 姓名: Wei; 性别: 女; "
                                                  "电话: 010-2222; E-mail: W@x.cn"));
        Choices c = preset;
        c[Sex] = 1;
        c[Phone1] = 1;
        c[Note] = 1; // an empty value: nothing to choose there, the first note is kept
        m = MergeRecords(group, c);
        QCOMPARE(m.Sex, 2);
        QCOMPARE(FieldOf(m, Phone1), QStringLiteral("010-2222"));
        QCOMPARE(FieldOf(m, Note),
                 QStringLiteral("姓名: 张伟 (2); 姓名: Wei; 性别: 男; 电话: 010-1111; "
                                "E-mail: W@x.cn; 备注: 老同学"));
        // Merging the result with its sources again adds nothing.
        const TFriendRecord again = MergeRecords({m, group[0], group[1], group[2]},
                                                 DefaultChoices({m, group[0], group[1], group[2]}));
        QCOMPARE(FieldOf(again, Note), FieldOf(m, Note));
    }

    void noteHoldsWholeEntries_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("held");
        QTest::newRow("entry") << "a; 电话: 123; b" << int(Phone1) << "123" << true;
        QTest::newRow("longer number") << "电话: 1234" << int(Phone1) << "123" << false;
        QTest::newRow("other label") << "手机: 123" << int(Phone1) << "123" << false;
        QTest::newRow("note value as it is") << "老同学; 电话: 1" << int(Note) << "老同学" << true;
        QTest::newRow("part of a note") << "老同学们" << int(Note) << "老同学" << false;
        QTest::newRow("a bare number is no entry") << "123" << int(Phone1) << "123" << false;
    }
    void noteHoldsWholeEntries() {
        QFETCH(QString, note);
        QFETCH(int, field);
        QFETCH(QString, value);
        QFETCH(bool, held);
        QCOMPARE(NoteHolds(ToCodePage(note), field, ToCodePage(value)), held);
    }

    // For random groups with random overlaps and random choices: the non-empty values of
    // the group before the merge are exactly those in the merged record's fields and in
    // its note; every field holds a value of the group; no entry is in the note twice.
    void mergeLosesNoValue() {
        std::mt19937 rng(20261217);
        const QStringList pool = {"a", "b", "张伟", "13800138000", "x; y", "备注: a", "-", "-"};
        for (int round = 0; round < 3000; ++round) {
            const int size = 2 + int(rng() % 4);
            std::vector<TFriendRecord> group;
            for (int i = 0; i < size; ++i) {
                std::map<int, QString> fields;
                for (int f = 0; f < kFieldCount; ++f) {
                    if (f == kSexField)
                        fields[f] = rng() % 2 ? QStringLiteral("男") : QStringLiteral("女");
                    else if (rng() % 3 == 0)
                        fields[f] = pool[int(rng() % pool.size())];
                }
                group.push_back(MakeContact(fields));
            }
            Choices c = DefaultChoices(group);
            // Any sequence of choices; a later one for a field replaces the earlier.
            for (int k = int(rng() % 40); k > 0; --k)
                c[rng() % kFieldCount] = int(rng() % size);
            const TFriendRecord m = MergeRecords(group, c);
            std::set<std::pair<int, std::string>> before;
            for (const TFriendRecord& r : group)
                for (int f = 0; f < kFieldCount; ++f)
                    if (const std::string v = FieldValue(r, f); !v.empty())
                        before.insert({f, v});
            for (const auto& [f, v] : before)
                QVERIFY2(FieldValue(m, f) == v || NoteHolds(FieldValue(m, kNoteField), f, v),
                         qPrintable(QStringLiteral("round %1: %2 lost").arg(round).arg(f)));
            for (int f = 0; f < kFieldCount; ++f) {
                const std::string v = FieldValue(m, f);
                if (f != kNoteField && !v.empty())
                    QVERIFY(before.count({f, v}));
            }
            // Everything in the note is a value of the group.
            const QString note = FieldOf(m, Note);
            if (note == QLatin1String("-"))
                continue;
            // Each value taken out once, longest first, so that no entry is cut by a
            // shorter one it contains.
            std::vector<std::string> pieces;
            for (const auto& [f, v] : before) {
                pieces.push_back(FieldLabel(f) + ": " + ValueText(f, v));
                if (f == kNoteField)
                    pieces.push_back(v);
            }
            std::sort(pieces.begin(), pieces.end(), [](const std::string& a, const std::string& b) {
                return a.size() > b.size();
            });
            std::string rest = FieldValue(m, kNoteField);
            for (const std::string& piece : pieces)
                for (size_t at; (at = rest.find(piece)) != std::string::npos;)
                    rest.erase(at, piece.size());
            for (const char ch : rest)
                QVERIFY2(ch == ';' || ch == ' ',
                         qPrintable(QStringLiteral("round %1: note %2").arg(round).arg(note)));
        }
    }

    void rewriteRenumbers() {
        std::vector<TFriendRecord> records;
        for (int i = 1; i <= 6; ++i)
            records.push_back(MakeContact({{Name, QStringLiteral("r%1").arg(i)}}));
        writeFile(working(), ContactsText(records));
        TFriendRecord merged = MakeContact({{Name, "merged"}});
        TextFile data(working());
        data.reset();
        TextFile temp(m_dir.filePath(QStringLiteral("tmp.tvn")).toStdString());
        RewriteMerged(data, temp, 2, merged, {5, 3});
        std::vector<TFriendRecord> expected = {records[0], merged, records[3], records[5]};
        QCOMPARE(readFile(working()), ContactsText(expected));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("tmp.tvn"))));
        QVERIFY(data.isInput());
        // Kept last, removed first.
        writeFile(working(), ContactsText(records));
        RewriteMerged(data, temp, 6, merged, {1});
        expected = {records[1], records[2], records[3], records[4], merged};
        QCOMPARE(readFile(working()), ContactsText(expected));
    }
};

QTEST_GUILESS_MAIN(TstDuplicates)
#include "tst_duplicates.moc"
