// Contacts between the working file and exchange files: numbering on from the
// last record, the duplicates policies, photos in and out, and failures and
// cancels that leave the working file and the target exactly as they were.

#include "exchange/carduid.h"
#include "exchange/transfer.h"
#include "store/codepage.h"
#include "store/errors.h"
#include "store/faults.h"
#include "store/record.h"
#include "support/contacts.h"
#include "support/harness.h"
#include "support/recordfile.h"
#include "sync/state.h"

#include "support/plaintext.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QtTest>

#include <map>

#include <sys/stat.h>

namespace {

std::string pathOf(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A small JPEG file: start and end markers around a few bytes (enough for the check an
// export makes; no decoder reads it here).
QByteArray jpegBytes(int size) {
    QByteArray b("\xFF\xD8\xFF\xE0", 4);
    b += QByteArray(size - 6, 'x');
    b += QByteArray("\xFF\xD9", 2);
    return b;
}

enum F { Name = 0, Pic = 3, Phone1 = 6, Company = 8, Mobile = 11, Email = 12, Note = 19 };

// A vCard 3.0 of the given properties (CR LF after each).
QByteArray card(const QByteArray& properties) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + properties + "END:VCARD\r\n";
}

// "name mobile email company" of each record, "-" for an empty field.
QStringList people(const QString& working) {
    QStringList out;
    for (const TFriendRecord& r : ReadWorkingFile(pathOf(working)))
        out << QStringList{FieldOf(r, Name), FieldOf(r, Mobile), FieldOf(r, Email),
                           FieldOf(r, Company)}
                   .join(QLatin1Char(' '));
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<TFriendRecord>)

class TstTransfer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_working;
    QString m_source;

    void writeWorking(const std::vector<RecordSpec>& records) {
        WriteBytes(m_working, QByteArray::fromStdString(RecordsText(records)));
    }
    void writeSource(const QByteArray& bytes) { WriteBytes(m_source, bytes); }
    exchange::ImportSummary import(exchange::Duplicates policy,
                                   const exchange::Progress& progress = {}) {
        return exchange::ImportContacts(pathOf(m_source), pathOf(m_working),
                                        pathOf(m_dir.filePath(QStringLiteral("photos"))), policy,
                                        progress);
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_working = m_dir.filePath(QStringLiteral("data.tvn"));
        m_source = m_dir.filePath(QStringLiteral("in.vcf"));
    }
    void cleanup() {
        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
    }

    void numbersOnFromTheLast_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("empty store") << 0;
        QTest::newRow("three records") << 3;
    }

    void numbersOnFromTheLast() {
        QFETCH(int, records);
        writeWorking(Numbered(records));
        const QByteArray before = ReadBytes(m_working);
        writeSource(VCards({QStringLiteral("张三"), QStringLiteral("Li Si")}));
        const exchange::ImportSummary s = import(exchange::Duplicates::Skip);
        QCOMPARE(s.imported, 2);
        QCOMPARE(s.firstNumber, records + 1);
        QVERIFY(s.skipped.empty());
        // The records before stay byte for byte; the new ones follow them.
        QVERIFY(ReadBytes(m_working).startsWith(before));
        const QStringList all = NumbersAndNames(m_working);
        QCOMPARE(all.mid(records), (QStringList{QStringLiteral("#%1 张三").arg(records + 1),
                                                QStringLiteral("#%1 Li Si").arg(records + 2)}));
    }

    // Names in the store: 张三 and 张三 (2); in the file: 张三 twice and 李四.
    void duplicates_data() {
        QTest::addColumn<int>("policy");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("renamed");
        QTest::addColumn<int>("skipped");
        QTest::newRow("skip") << int(exchange::Duplicates::Skip) << QStringList{"李四"} << 0 << 2;
        QTest::newRow("rename") << int(exchange::Duplicates::Rename)
                                << QStringList{"张三 (3)", "张三 (4)", "李四"} << 2 << 0;
        QTest::newRow("add") << int(exchange::Duplicates::Add)
                             << QStringList{"张三", "张三", "李四"} << 0 << 0;
    }

    // Which names are taken: by a record of the store, or only by an earlier card of the file.
    void duplicateNamesSayWhereTheNameIs_data() {
        QTest::addColumn<QStringList>("store");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<int>("inStore");
        QTest::addColumn<int>("inFile");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("more");
        QTest::newRow("none") << QStringList{"甲"} << QStringList{"乙", "丙"} << 0 << 0
                              << QStringList{} << false;
        QTest::newRow("repeated in the file, empty store")
            << QStringList{} << QStringList{"乙", "丙", "乙", "乙", "丙"} << 0 << 3
            << QStringList{"乙", "丙"} << false;
        QTest::newRow("in the store") << QStringList{"甲", "乙"} << QStringList{"乙", "丙", "甲"}
                                      << 2 << 0 << QStringList{"乙", "甲"} << false;
        // A repeat of a stored name counts with the store.
        QTest::newRow("both") << QStringList{"甲"} << QStringList{"甲", "乙", "甲", "乙", "丙"} << 2
                              << 1 << QStringList{"甲", "乙"} << false;
        QStringList many;
        for (int i = 1; i <= 12; ++i)
            many << QStringLiteral("名%1").arg(i);
        QTest::newRow("more than ten names")
            << QStringList{} << many + many << 0 << 12 << many.mid(0, 10) << true;
    }
    void duplicateNamesSayWhereTheNameIs() {
        QFETCH(QStringList, store);
        QFETCH(QStringList, file);
        QFETCH(int, inStore);
        QFETCH(int, inFile);
        QFETCH(QStringList, names);
        QFETCH(bool, more);
        std::vector<RecordSpec> records = Numbered(int(store.size()));
        for (qsizetype i = 0; i < store.size(); ++i)
            records[size_t(i)].name = ToCodePage(store[i]);
        writeWorking(records);
        writeSource(VCards(file));
        const exchange::DuplicateNames d =
            exchange::CountDuplicateNames(pathOf(m_source), pathOf(m_working)).value();
        QCOMPARE(d.inStore, inStore);
        QCOMPARE(d.inFile, inFile);
        QCOMPARE(QStringList(d.names.begin(), d.names.end()), names);
        QCOMPARE(d.moreNames, more);
    }

    void duplicates() {
        QFETCH(int, policy);
        QFETCH(QStringList, added);
        QFETCH(int, renamed);
        QFETCH(int, skipped);
        std::vector<RecordSpec> store = Numbered(2);
        store[0].name = ToCodePage(QStringLiteral("张三"));
        store[1].name = ToCodePage(QStringLiteral("张三 (2)"));
        writeWorking(store);
        writeSource(
            VCards({QStringLiteral("张三"), QStringLiteral("张三"), QStringLiteral("李四")}));
        QCOMPARE(exchange::CountDuplicateNames(pathOf(m_source), pathOf(m_working)).value().total(),
                 2);
        const exchange::ImportSummary s = import(exchange::Duplicates(policy));
        QStringList names;
        for (const QString& line : NumbersAndNames(m_working).mid(2))
            names << line.section(QLatin1Char(' '), 1);
        QCOMPARE(names, added);
        QCOMPARE(s.renamed, renamed);
        QCOMPARE(int(s.skipped.size()), skipped);
        QCOMPARE(s.duplicates, 2);
        for (const exchange::SkippedContact& k : s.skipped)
            QCOMPARE(k.name, QStringLiteral("张三"));
    }

    void summaryText() {
        exchange::ImportSummary s;
        s.policy = exchange::Duplicates::Rename;
        s.imported = 3;
        s.renamed = 1;
        s.duplicates = 1;
        s.skipped = {{7, QString(), exchange::Reason::NoEnd}};
        QCOMPARE(exchange::SummaryText(s, true),
                 QStringLiteral("导入了 3 个联系人，其中 1 个因同名加了编号；跳过了 1 个：\n"
                                "第 7 行：名片没有 END:VCARD 结尾\n同名的联系人：加编号后导入"));
        QCOMPARE(exchange::SummaryText(s, false),
                 QStringLiteral("Imported 3 contact(s), 1 of them renamed with a number; skipped "
                                "1:\nline 7: card without END:VCARD\nDuplicate names: rename"));
    }

    // Cards and rows without a name (phones export many) are never duplicates of each other
    // or of a nameless record, and each is named after what a user knows it by.
    void namelessContacts_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QStringList>("added");
        auto card = [](const char* lines) {
            return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + QByteArray(lines) + "END:VCARD\r\n";
        };
        QTest::newRow("vCard: e-mail, phone, company twice, nickname, formatted name wins")
            << card("EMAIL:a@example.com\r\n") + card("TEL;TYPE=HOME:010-1\r\n") +
                   card("ORG:顺丰快递\r\nTEL;TYPE=CELL:139-1\r\n") +
                   card("ORG:顺丰快递\r\nTEL;TYPE=CELL:139-2\r\n") +
                   card("NICKNAME:小王\r\nEMAIL:w@example.com\r\n") +
                   card("TEL;TYPE=CELL:139-3\r\nTEL;TYPE=HOME:010-3\r\n") +
                   card("FN:\r\nN:欧阳;娜娜;;;\r\nORG:某公司\r\n")
            << QStringList{"a@example.com", "010-1", "顺丰快递", "顺丰快递",
                           "小王",          "139-3", "欧阳娜娜"};
        QTest::newRow("CSV rows without a name")
            << QByteArray("Name,E-mail Address,Mobile Phone,Company\r\n"
                          ",a@example.com,,\r\n,,139-1,\r\n,,,Acme\r\n,,,Acme\r\n")
            << QStringList{"a@example.com", "139-1", "Acme", "Acme"};
    }

    void namelessContacts() {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, added);
        std::vector<RecordSpec> store = Numbered(1);
        store[0].name.assign(1, '-'); // a nameless record already in the store
        writeWorking(store);
        writeSource(source);
        QCOMPARE(exchange::CountDuplicateNames(pathOf(m_source), pathOf(m_working)).value().total(),
                 0);
        const exchange::ImportSummary s = import(exchange::Duplicates::Skip);
        QStringList names;
        for (const QString& line : NumbersAndNames(m_working).mid(1))
            names << line.section(QLatin1Char(' '), 1);
        QCOMPARE(names, added);
        QCOMPARE(s.imported, added.size());
        const bool formattedName = added.last() == QStringLiteral("欧阳娜娜");
        QCOMPARE(s.named, added.size() - (formattedName ? 1 : 0));
        QCOMPARE(s.duplicates, 0);
        QCOMPARE(s.skippedCount, 0);
        // Named after another field, and a later contact of that name is a duplicate.
        writeSource(source);
        const exchange::ImportSummary again = import(exchange::Duplicates::Skip);
        QCOMPARE(again.named, s.named);
    }

    void summaryOfNamedContacts() {
        exchange::ImportSummary s;
        s.imported = 5;
        s.named = 2;
        QCOMPARE(
            exchange::SummaryText(s, true),
            QStringLiteral("导入了 5 个联系人，2 个没有姓名，以昵称、公司、E-mail 或电话为名。"));
        QCOMPARE(exchange::SummaryText(s, false),
                 QStringLiteral("Imported 5 contact(s), 2 without a name named after their "
                                "nickname, company, e-mail or phone."));
    }

    // Many duplicates: all are counted, the first kSkippedListed kept for the list.
    void skippedListIsBounded() {
        std::vector<RecordSpec> store = Numbered(1);
        store[0].name = ToCodePage(QStringLiteral("同名"));
        writeWorking(store);
        const int count = int(exchange::kSkippedListed) + 5;
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << QStringLiteral("同名");
        writeSource(VCards(names));
        const exchange::ImportSummary s = import(exchange::Duplicates::Skip);
        QCOMPARE(s.skippedCount, count);
        QCOMPARE(s.skipped.size(), exchange::kSkippedListed);
        QVERIFY(exchange::SummaryText(s, false, 3)
                    .contains(QStringLiteral("\n... and %1 more").arg(count - 3)));
    }

    // A file that is neither a vCard nor text (the store's own scrambled data.dat, a picture)
    // is refused before anything is read into the working file.
    void binaryFileIsRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The sealed file of a store as a save leaves it.
        QTemporaryDir store;
        WriteSealedStore(store.path(), RecordsText(Numbered(200)));
        QTest::newRow("a store's data.dat")
            << ReadBytes(store.filePath(QStringLiteral("data.dat")));
        QTest::newRow("picture") << ReadBytes(
            QStringLiteral(TOLVANE_FIXTURES "/pictures/gray.jpg"));
    }

    void binaryFileIsRefused() {
        QFETCH(QByteArray, bytes);
        writeWorking(Numbered(2));
        const QByteArray before = ReadBytes(m_working);
        writeSource(bytes);
        try {
            import(exchange::Duplicates::Add);
            QFAIL("imported a binary file");
        } catch (const exchange::ENotContacts& e) {
            QCOMPARE(e.path(), pathOf(m_source));
            QCOMPARE(e.message(true),
                     QStringLiteral("文件 %1 不是联系人文件（既不是 vCard，也不是文本），"
                                    "没有导入任何联系人。")
                         .arg(m_source));
        }
        QVERIFY_THROWS_EXCEPTION(exchange::ENotContacts, exchange::CountDuplicateNames(
                                                             pathOf(m_source), pathOf(m_working)));
        QCOMPARE(ReadBytes(m_working), before);
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("photos"))));
    }

    // An embedded photo lands in photos/ (folder 0700, file 0600) and the record names it.
    void importWritesPhotos() {
        writeWorking({});
        QFile::remove(m_source);
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_FIXTURES "/exchange/photo-jpeg.vcf"), m_source));
        const exchange::ImportSummary s = import(exchange::Duplicates::Add);
        QVERIFY(s.imported >= 1);
        const QString photos = m_dir.filePath(QStringLiteral("photos"));
        QCOMPARE(modeOf(photos), mode_t(0700));
        const QStringList files = QDir(photos).entryList(QDir::Files);
        QVERIFY(!files.isEmpty());
        TextFile f(pathOf(m_working));
        f.reset();
        TFriendRecord r;
        ReadRecord(f, r);
        const QString pic = FromCodePage(r.Pic);
        QVERIFY2(pic.startsWith(photos + QLatin1Char('/')), qPrintable(pic));
        QCOMPARE(modeOf(pic), mode_t(0600));
        QVERIFY(ReadBytes(pic).startsWith("\xFF\xD8\xFF"));
    }

    // A photo's file name takes its suffix from the picture's bytes, never from
    // the card's words; one that is no picture the photo box shows is left out
    // and its card still comes in, as do the others.
    void importPhotoTypes_data() {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("suffix"); // empty: no photo written
        const QByteArray jpeg = jpegBytes(40).toBase64(),
                         bmp = QByteArray("BM") + QByteArray(60, '\0');
        QTest::newRow("MIME type")
            << "VERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=image/jpeg:" + jpeg << ".jpg";
        QTest::newRow("data: octet-stream")
            << "VERSION:4.0\r\nPHOTO:data:application/octet-stream;base64," + jpeg << ".jpg";
        QTest::newRow("a path for a type")
            << "VERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=../../x/y:" + bmp.toBase64() << ".bmp";
        QTest::newRow("type says JPEG, bytes say BMP")
            << "VERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:" + bmp.toBase64() << ".bmp";
        QTest::newRow("no picture")
            << QByteArray("VERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAECAwQF") << "";
    }
    void importPhotoTypes() {
        QFETCH(QByteArray, card);
        QFETCH(QString, suffix);
        writeWorking({});
        writeSource("BEGIN:VCARD\r\n" + card +
                    "\r\nFN:照片甲\r\nEND:VCARD\r\n"
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:乙\r\nEND:VCARD\r\n");
        const exchange::ImportSummary s = import(exchange::Duplicates::Add);
        QCOMPARE(s.imported, 2);
        TextFile f(pathOf(m_working));
        f.reset();
        TFriendRecord r;
        ReadRecord(f, r);
        f.close();
        QCOMPARE(FromCodePage(r.Name), QStringLiteral("照片甲"));
        const QString photos = m_dir.filePath(QStringLiteral("photos"));
        const QStringList files = QDir(photos).entryList(QDir::Files);
        if (suffix.isEmpty()) {
            QVERIFY(files.isEmpty());
            QCOMPARE(r.Pic, std::string("-"));
            return;
        }
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.front().startsWith("photo-") && files.front().endsWith(suffix),
                 qPrintable(files.front()));
        QCOMPARE(FromCodePage(r.Pic), photos + QLatin1Char('/') + files.front());
    }

    // Cancelled at its first, middle or last step, or failing on a full disk: the working
    // file is byte for byte as before and no photo is left.
    void importLeavesNothing_data() {
        QTest::addColumn<int>("cancelAt");  // progress calls before it cancels; -1 none
        QTest::addColumn<int>("failAfter"); // bytes the disk takes; -1 no fault
        QTest::newRow("cancelled at once") << 0 << -1;
        QTest::newRow("cancelled half-way") << 2 << -1;
        QTest::newRow("cancelled at the last") << 3 << -1;
        QTest::newRow("disk full") << -1 << 200;
    }

    void importLeavesNothing() {
        QFETCH(int, cancelAt);
        QFETCH(int, failAfter);
        writeWorking(Numbered(2));
        const QByteArray before = ReadBytes(m_working);
        QByteArray source = VCards({QStringLiteral("甲"), QStringLiteral("乙")});
        source += ReadBytes(QStringLiteral(TOLVANE_FIXTURES "/exchange/photo-jpeg.vcf"));
        source += VCards({QStringLiteral("丙"), QStringLiteral("丁")});
        writeSource(source);
        int calls = 0;
        auto progress = [&](int64_t, int64_t) { return cancelAt < 0 || calls++ < cancelAt; };
        if (failAfter >= 0) {
            SetWriteFaultForTesting(failAfter);
            QVERIFY_THROWS_EXCEPTION(EInOutError, import(exchange::Duplicates::Add, progress));
            SetWriteFaultForTesting(-1);
        } else {
            const exchange::ImportSummary s = import(exchange::Duplicates::Add, progress);
            QVERIFY(s.cancelled);
            QCOMPARE(s.imported, 0);
        }
        QCOMPARE(ReadBytes(m_working), before);
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("photos"))));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("data.tvn"), QStringLiteral("in.vcf")}));
    }

    // A photo is embedded when it is a JPEG of at most 300 KB; otherwise left out.
    void exportEmbedsSmallJpegs_data() {
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<bool>("embedded");
        QTest::newRow("small JPEG") << jpegBytes(2000) << true;
        QTest::newRow("JPEG of 300 KB") << jpegBytes(300 * 1024) << true;
        QTest::newRow("JPEG over 300 KB") << jpegBytes(300 * 1024 + 1) << false;
        QTest::newRow("a BMP") << QByteArray("BM") + QByteArray(100, '\0') << false;
        QTest::newRow("JPEG cut short") << jpegBytes(2000).chopped(2) << false;
    }

    void exportEmbedsSmallJpegs() {
        QFETCH(QByteArray, photo);
        QFETCH(bool, embedded);
        const QString pic = m_dir.filePath(QStringLiteral("photo.jpg"));
        WriteBytes(pic, photo);
        std::vector<RecordSpec> store = Numbered(1);
        store[0].pic = pathOf(pic);
        writeWorking(store);
        const QString target = m_dir.filePath(QStringLiteral("out.vcf"));
        const exchange::ExportResult r =
            exchange::ExportContacts(pathOf(m_working), pathOf(target), exchange::Format::VCard3);
        QCOMPARE(r.exported, 1);
        QCOMPARE(ReadBytes(target).contains("PHOTO"), embedded);
    }

    // A failed or cancelled export leaves the file that was there and no temporary beside it.
    void exportLeavesTheTarget_data() {
        QTest::addColumn<int>("cancelAt");
        QTest::addColumn<int>("failAfter");
        QTest::addColumn<bool>("syncFails");
        QTest::newRow("cancelled at once") << 0 << -1 << false;
        QTest::newRow("cancelled half-way") << 20 << -1 << false;
        QTest::newRow("disk full") << -1 << 3000 << false;
        QTest::newRow("flush fails") << -1 << -1 << true;
    }

    void exportLeavesTheTarget() {
        QFETCH(int, cancelAt);
        QFETCH(int, failAfter);
        QFETCH(bool, syncFails);
        writeWorking(Numbered(50));
        const QString target = m_dir.filePath(QStringLiteral("out.csv"));
        WriteBytes(target, "the file that was there\r\n");
        int calls = 0;
        auto progress = [&](int64_t, int64_t) { return cancelAt < 0 || calls++ < cancelAt; };
        SetWriteFaultForTesting(failAfter);
        SetSyncFaultForTesting(syncFails);
        if (cancelAt >= 0) {
            QVERIFY(exchange::ExportContacts(pathOf(m_working), pathOf(target),
                                             exchange::Format::Csv, progress)
                        .cancelled);
        } else {
            QVERIFY_THROWS_EXCEPTION(EInOutError,
                                     exchange::ExportContacts(pathOf(m_working), pathOf(target),
                                                              exchange::Format::Csv, progress));
        }
        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
        QCOMPARE(ReadBytes(target), QByteArray("the file that was there\r\n"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("data.tvn"), QStringLiteral("out.csv")}));
    }

    // Every card carries a UID (programs that keep one card per file skip a
    // card without), the same at every export: the sync's for a synced
    // record, else the one the sync gives a new card of that content.
    void exportCardsCarryStableUids() {
        // Records 1 and 3 say the same.
        std::string text;
        int number = 0;
        for (const char* name : {"a", "b", "a", "c"}) {
            text += "#" + std::to_string(++number) + "\r\n" + name + "\r\n1\r\n";
            for (int field = 0; field < 18; ++field)
                text += std::string(name) + std::to_string(field) + "\r\n";
        }
        WriteBytes(m_working, QByteArray::fromStdString(text));
        std::vector<TFriendRecord> recs;
        ForEachRecord(pathOf(m_working), [&](int, TFriendRecord& r) { recs.push_back(r); });
        QCOMPARE(recs.size(), size_t(4));
        const auto uidsOf = [&](exchange::Format format) {
            const QString target = m_dir.filePath(QStringLiteral("out.vcf"));
            exchange::ExportContacts(pathOf(m_working), pathOf(target), format, {},
                                     cardsync::ExportCardUids(pathOf(m_dir.path())));
            QStringList uids;
            for (const QByteArray& line : ReadBytes(target).split('\n'))
                if (line.startsWith("UID:"))
                    uids += QString::fromLatin1(line.mid(4).trimmed());
            return uids;
        };
        using exchange::ContentDigest;
        using exchange::DerivedCardUid;
        const QStringList fresh{
            DerivedCardUid(ContentDigest(recs[0]), 0), DerivedCardUid(ContentDigest(recs[1]), 0),
            DerivedCardUid(ContentDigest(recs[0]), 1), DerivedCardUid(ContentDigest(recs[3]), 0)};
        QCOMPARE(uidsOf(exchange::Format::VCard3), fresh);
        QCOMPARE(uidsOf(exchange::Format::VCard4), fresh);
        QCOMPARE(QSet<QString>(fresh.begin(), fresh.end()).size(), 4);

        // c synced as it is; b synced and changed here since.
        TFriendRecord oldB = recs[1];
        oldB.Other = "before";
        cardsync::SyncState state;
        state.book = QUrl(QStringLiteral("http://127.0.0.1:1/book/"));
        state.items.push_back({QStringLiteral("server-c"),
                               QStringLiteral("/book/c.vcf"),
                               "\"1\"",
                               ContentDigest(recs[3]),
                               exchange::NameDigest(recs[3]),
                               {},
                               false,
                               false,
                               {}});
        state.items.push_back({QStringLiteral("server-b"),
                               QStringLiteral("/book/b.vcf"),
                               "\"2\"",
                               ContentDigest(oldB),
                               exchange::NameDigest(oldB),
                               {},
                               false,
                               false,
                               {}});
        cardsync::SaveState(pathOf(m_dir.path()), state);
        const QStringList synced{fresh[0], QStringLiteral("server-b"), fresh[2],
                                 QStringLiteral("server-c")};
        QCOMPARE(uidsOf(exchange::Format::VCard3), synced);
        QCOMPARE(uidsOf(exchange::Format::VCard3), synced);
    }

    void exportReplacesTheTarget() {
        writeWorking(Numbered(3));
        const QString target = m_dir.filePath(QStringLiteral("out.vcf"));
        WriteBytes(target, "old");
        const exchange::ExportResult r =
            exchange::ExportContacts(pathOf(m_working), pathOf(target), exchange::Format::VCard4);
        QCOMPARE(r.exported, 3);
        const QByteArray out = ReadBytes(target);
        QCOMPARE(out.count("BEGIN:VCARD"), 3);
        QVERIFY(out.contains("VERSION:4.0"));
        QCOMPARE(modeOf(target), mode_t(0600));
    }

    // 合并 takes a contact into a record of its name only when they share a telephone number
    // or an e-mail, or neither has any; else it comes in as another person of that name.
    void mergeOnlyTheSamePerson_data() {
        QTest::addColumn<std::vector<TFriendRecord>>("store");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("summary");
        using V = std::vector<TFriendRecord>;
        const TFriendRecord zw =
            MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}, {Email, "zw@huawei.com"}});
        const QString merged = QStringLiteral(
            "导入了 0 个联系人，1 个与同名的联系人合并（1 个记录有了新内容：张伟）。\n"
            "同名的联系人：合并");
        const QString another = QStringLiteral(
            "导入了 1 个联系人，1 个同名但不是同一人（电话和 E-mail 都不同），作为新联系人导入。"
            "\n同名的联系人：合并");
        QTest::newRow("the same mobile")
            << V{MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}})}
            << card("FN:张伟\r\nTEL;TYPE=CELL:+86 138 0013 8000\r\nEMAIL:zw@huawei.com\r\n")
            << QStringList{"张伟 13800138000 zw@huawei.com -"} << merged;
        QTest::newRow("the same e-mail, in capitals")
            << V{zw} << card("FN:张伟\r\nEMAIL:ZW@HUAWEI.COM\r\nORG:华为\r\n")
            << QStringList{"张伟 13800138000 zw@huawei.com 华为"} << merged;
        QTest::newRow("neither has any")
            << V{MakeContact({{Name, "张伟"}})} << card("FN:张伟\r\nORG:华为\r\n")
            << QStringList{"张伟 - - 华为"} << merged;
        QTest::newRow("another number and e-mail")
            << V{zw}
            << card("FN:张伟\r\nTEL;TYPE=CELL:13900001111\r\nEMAIL:zw@pingan.com\r\n"
                    "ORG:中国平安\r\n")
            << QStringList{"张伟 13800138000 zw@huawei.com -",
                           "张伟 13900001111 zw@pingan.com 中国平安"}
            << another;
        QTest::newRow("the record has a number, the card none")
            << V{zw} << card("FN:张伟\r\nORG:中国平安\r\n")
            << QStringList{"张伟 13800138000 zw@huawei.com -", "张伟 - - 中国平安"} << another;
        QTest::newRow("the second record of the name is the one")
            << V{zw, MakeContact({{Name, "张伟"}, {Mobile, "13900001111"}})}
            << card("FN:张伟\r\nTEL;TYPE=CELL:13900001111\r\nEMAIL:zw@pingan.com\r\n")
            << QStringList{"张伟 13800138000 zw@huawei.com -", "张伟 13900001111 zw@pingan.com -"}
            << merged;
        QTest::newRow("an earlier contact of the file, through a number merged into it")
            << V{MakeContact({{Name, "李娜"}})}
            << card("FN:张伟\r\nTEL;TYPE=CELL:13900001111\r\n") +
                   card("FN:张伟\r\nTEL;TYPE=CELL:13900001111\r\nEMAIL:zw@pingan.com\r\n") +
                   card("FN:张伟\r\nEMAIL:ZW@pingan.com\r\nORG:中国平安\r\n")
            << QStringList{"李娜 - - -", "张伟 13900001111 zw@pingan.com 中国平安"}
            << QStringLiteral(
                   "导入了 1 个联系人，2 个与同名的联系人合并（1 个记录有了新内容：张伟）"
                   "。\n同名的联系人：合并");
    }
    void mergeOnlyTheSamePerson() {
        QFETCH(std::vector<TFriendRecord>, store);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, after);
        QFETCH(QString, summary);
        WriteBytes(m_working, QByteArray::fromStdString(ContactsText(store)));
        writeSource(file);
        const exchange::ImportSummary s = import(exchange::Duplicates::Merge);
        QCOMPARE(people(m_working), after);
        QCOMPARE(Plain(exchange::SummaryText(s, true)), Plain(summary));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("tmp.tvn"))));
    }

    // The summary's details name the records a merge changed and those of the same name
    // that came in as other people.
    void mergeSummaryNamesThem() {
        WriteBytes(m_working, QByteArray::fromStdString(ContactsText(
                                  {MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}}),
                                   MakeContact({{Name, "李娜"}, {Email, "l@x.cn"}})})));
        writeSource(card("FN:张伟\r\nTEL;TYPE=CELL:13800138000\r\nORG:华为\r\n") +
                    card("FN:李娜\r\nEMAIL:other@x.cn\r\n"));
        const exchange::ImportSummary s = import(exchange::Duplicates::Merge);
        QCOMPARE(Plain(exchange::SummaryDetails(s)),
                 Plain(QStringLiteral("导入的联系人：李娜\n有了新内容的联系人：张伟\n"
                                      "同名但不是同一人：李娜")));

        QCOMPARE(Plain(exchange::SummaryText(s, false)),
                 QStringLiteral("Imported 1 contact(s), 1 merged into contacts of the same name "
                                "(1 record(s) changed: 张伟), 1 with the same name but not the "
                                "same person (no phone or e-mail in common), added as contacts "
                                "of their own.\nDuplicate names: merge"));
    }

    // The same card with a photo merged three times: the photo is known by its bytes (the
    // record's own, one its note names, or one the first import wrote), so only the first
    // import changes anything, and writes at most one file.
    void mergedPhotoIsWrittenOnce_data() {
        QTest::addColumn<QString>("held"); // the record's photo: none, its own, one in its note
        QTest::addColumn<int>("written");  // photo files the first import writes
        QTest::addColumn<bool>("changed"); // whether the first import changes the record
        QTest::newRow("no photo") << "none" << 1 << true;
        QTest::newRow("a photo of its own") << "own" << 1 << true;
        QTest::newRow("its own is the card's") << "same" << 0 << false;
        // Its photo box takes the file its note names; nothing is written.
        QTest::newRow("the card's named in its note") << "note" << 0 << true;
    }
    void mergedPhotoIsWrittenOnce() {
        QFETCH(QString, held);
        QFETCH(int, written);
        QFETCH(bool, changed);
        const QByteArray photo = jpegBytes(300);
        const QString own = m_dir.filePath(QStringLiteral("own.jpg"));
        const QString same = m_dir.filePath(QStringLiteral("same.jpg"));
        WriteBytes(own, jpegBytes(200));
        WriteBytes(same, photo);
        std::map<int, QString> fields{{Name, "张伟"}, {Mobile, "13800138000"}};
        if (held == QLatin1String("own"))
            fields[Pic] = own;
        else if (held == QLatin1String("same"))
            fields[Pic] = same;
        else if (held == QLatin1String("note"))
            fields[Note] = QStringLiteral("老同学; 照片: ") + same;
        WriteBytes(m_working, QByteArray::fromStdString(ContactsText({MakeContact(fields)})));
        writeSource(card("FN:张伟\r\nTEL;TYPE=CELL:13800138000\r\nPHOTO;ENCODING=b;TYPE=JPEG:" +
                         photo.toBase64() + "\r\n"));
        const QString photos = m_dir.filePath(QStringLiteral("photos"));
        QByteArray after;
        for (int round = 1; round <= 3; ++round) {
            const exchange::ImportSummary s = import(exchange::Duplicates::Merge);
            QCOMPARE(s.merged, 1);
            QCOMPARE(s.changed, round == 1 && changed ? 1 : 0);
            QCOMPARE(QDir(photos).entryList(QDir::Files).size(), written);
            if (round > 1)
                QCOMPARE(ReadBytes(m_working), after);
            after = ReadBytes(m_working);
        }
        const TFriendRecord r = ReadWorkingFile(pathOf(m_working)).front();
        const QString note = FieldOf(r, Note);
        QVERIFY2(note.count(QStringLiteral("照片: ")) <= 1, qPrintable(note));
        if (held == QLatin1String("own")) {
            QCOMPARE(FieldOf(r, Pic), own);
            QCOMPARE(note, QStringLiteral("照片: ") + photos + QLatin1Char('/') +
                               QDir(photos).entryList(QDir::Files).front());
        }
    }

    void formatForFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("vcard4");
        QTest::addColumn<int>("format"); // -1 none
        QTest::newRow(".vcf") << "a.vcf" << false << int(exchange::Format::VCard3);
        QTest::newRow(".VCF, 4.0") << "a.VCF" << true << int(exchange::Format::VCard4);
        QTest::newRow(".csv") << "通讯录.csv" << false << int(exchange::Format::Csv);
        QTest::newRow(".txt") << "a.txt" << false << -1;
        QTest::newRow("no ending") << "vcf" << false << -1;
    }

    void formatForFile() {
        QFETCH(QString, name);
        QFETCH(bool, vcard4);
        QFETCH(int, format);
        const std::optional<exchange::Format> f = exchange::FormatForFile(name, vcard4);
        QCOMPARE(f ? int(*f) : -1, format);
    }
};

QTEST_GUILESS_MAIN(TstTransfer)
#include "tst_transfer.moc"
