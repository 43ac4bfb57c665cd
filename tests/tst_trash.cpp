// 最近删除 (trash/): sealed as data.dat is, with and without a password,
// kept 30 days, entries of a sync that died around its save resolved against
// the working file, 恢复 leaving the file only with the store's save.

#include "store/codepage.h"
#include "store/encrypted.h"
#include "store/sealedstore.h"
#include "support/harness.h"
#include "support/recordfile.h"
#include "trash/trash.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr qint64 kNow = 1'800'000'000; // 2027-01-15
constexpr qint64 kDay = 86400;

TFriendRecord person(const QString& name, const QString& phone) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 2;
    for (std::string TFriendRecord::*f : kFieldsAfterSex)
        (r.*f).assign(1, '-');
    r.Phone1 = ToCodePage(phone);
    // A byte the code page cannot show, and a tab, kept as they are.
    r.Other = std::string("\x80\xff\tend");
    return r;
}

std::string pathOf(const QTemporaryDir& d) {
    return QFile::encodeName(d.path()).toStdString();
}

QStringList listedNames(const trash::Trash& t) {
    QStringList names;
    for (const trash::Entry* e : t.listed())
        names << FromCodePage(e->record.Name);
    return names;
}

QStringList namesOnDisk(const QTemporaryDir& d, const SealKey* key, qint64 now = kNow) {
    trash::Trash t(pathOf(d));
    t.ensureLoaded(key, now);
    return listedNames(t);
}

std::unique_ptr<SealKey> keyFor(const char* password) {
    return SealKey::Derive(password, SealKey::NewSalt(), kCheapKdf);
}

} // namespace

class TestTrash : public QObject {
    Q_OBJECT

private slots:
    // Sealed like data.dat: scrambled with the default key and "NOPWD", or in the encrypted
    // format under the store's key; mode 0600; no plain copy left; every byte comes back.
    void sealedLikeTheStore_data() {
        QTest::addColumn<bool>("password");
        QTest::newRow("no password") << false;
        QTest::newRow("password") << true;
    }
    void sealedLikeTheStore() {
        QFETCH(bool, password);
        QTemporaryDir d;
        const auto key = password ? keyFor("秘密") : nullptr;
        trash::Trash t(pathOf(d));
        t.ensureLoaded(key.get(), kNow);
        t.add({person(QStringLiteral("张三"), QStringLiteral("13800000001")),
               person(QStringLiteral("李四"), QStringLiteral("13800000002"))},
              QStringLiteral("http://127.0.0.1:5232/user/book/"), kNow - 60);
        t.beforeStoreSave(key.get());
        t.afterStoreSave(key.get());

        const QString file = d.filePath(QStringLiteral("trash.dat"));
        QStringList files = QDir(d.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, QStringList{"trash.dat"});
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        const QByteArray raw = ReadBytes(file);
        QVERIFY(!raw.contains(ToCodePage(QStringLiteral("张三")).c_str()));
        QVERIFY(!raw.contains("13800000001"));
        if (password) {
            QVERIFY(raw.startsWith("TVNCRYPT"));
        } else {
            const QByteArray plain = Unsealed(raw);
            QVERIFY(plain.startsWith("tolvane-trash 1\n"));
            QVERIFY(plain.endsWith("\nNOPWD\r\n"));
        }

        trash::Trash again(pathOf(d));
        again.ensureLoaded(key.get(), kNow);
        QCOMPARE(listedNames(again), (QStringList{"张三", "李四"}));
        const trash::Entry* e = again.listed().front();
        QCOMPARE(e->deletedAt, kNow - 60);
        QCOMPARE(e->server, QStringLiteral("http://127.0.0.1:5232/user/book/"));
        QVERIFY(e->record.Other == std::string("\x80\xff\tend"));
        QCOMPARE(FromCodePage(e->record.Phone1), QStringLiteral("13800000001"));
        QCOMPARE(e->record.Sex, 2);
    }

    // Opened under another key (or none): nothing listed, and the file is kept aside,
    // never written over.
    void otherKeyKeptAside() {
        QTemporaryDir d;
        const auto key = keyFor("一");
        const auto other = keyFor("二");
        trash::Trash t(pathOf(d));
        t.ensureLoaded(key.get(), kNow);
        t.add({person(QStringLiteral("张三"), QStringLiteral("1"))}, QStringLiteral("s"), kNow);
        t.afterStoreSave(key.get());
        const QByteArray before = ReadBytes(d.filePath(QStringLiteral("trash.dat")));

        QCOMPARE(namesOnDisk(d, nullptr), QStringList());
        trash::Trash wrong(pathOf(d));
        wrong.ensureLoaded(other.get(), kNow);
        QCOMPARE(listedNames(wrong), QStringList());
        wrong.add({person(QStringLiteral("李四"), QStringLiteral("2"))}, QStringLiteral("s"), kNow);
        wrong.afterStoreSave(other.get());
        const QStringList aside =
            QDir(d.path()).entryList({QStringLiteral("trash.dat.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(ReadBytes(d.filePath(aside.front())), before);
        QCOMPARE(namesOnDisk(d, other.get()), QStringList{"李四"});
    }

    // Kept 30 days: older entries are left out, and gone from the file at the next write.
    void keptThirtyDays() {
        QTemporaryDir d;
        trash::Trash t(pathOf(d));
        t.ensureLoaded(nullptr, kNow);
        t.add({person(QStringLiteral("旧"), QStringLiteral("1"))}, QStringLiteral("s"),
              kNow - 31 * kDay);
        t.add({person(QStringLiteral("新"), QStringLiteral("2"))}, QStringLiteral("s"),
              kNow - 29 * kDay);
        t.afterStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr, kNow - 30 * kDay), (QStringList{"新", "旧"}));
        QCOMPARE(namesOnDisk(d, nullptr), QStringList{"新"});
        trash::Trash later(pathOf(d));
        later.ensureLoaded(nullptr, kNow);
        later.afterStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr, kNow - 30 * kDay), QStringList{"新"});
    }

    // A sync writes its deletions before the working file and data.dat lose them. Read
    // again after a crash, they count only when the working file no longer holds them.
    void pendingResolvedByTheWorkingFile_data() {
        QTest::addColumn<bool>("stillHere");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("died before the working file changed") << true << false << QStringList();
        QTest::newRow("died after the working file changed")
            << false << false << QStringList{"张三"};
        QTest::newRow("saved") << true << true << QStringList{"张三"};
    }
    void pendingResolvedByTheWorkingFile() {
        QFETCH(bool, stillHere);
        QFETCH(bool, saved);
        QFETCH(QStringList, listed);
        QTemporaryDir d;
        const TFriendRecord gone = person(QStringLiteral("张三"), QStringLiteral("1"));
        const TFriendRecord kept = person(QStringLiteral("李四"), QStringLiteral("2"));
        WriteWorkingFile(pathOf(d) + "/" + kWorkingFile,
                         stillHere ? std::vector{kept, gone} : std::vector{kept});
        trash::Trash t(pathOf(d));
        t.ensureLoaded(nullptr, kNow);
        t.add({gone}, QStringLiteral("s"), kNow);
        t.beforeStoreSave(nullptr);
        if (saved)
            t.afterStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr), listed);
    }

    // 恢复 takes the entry off the list at once, off the disk only after the store's save.
    void restoreLeavesWithTheSave() {
        QTemporaryDir d;
        trash::Trash t(pathOf(d));
        t.ensureLoaded(nullptr, kNow);
        t.add({person(QStringLiteral("张三"), QStringLiteral("1")),
               person(QStringLiteral("李四"), QStringLiteral("2"))},
              QStringLiteral("s"), kNow);
        t.afterStoreSave(nullptr);
        const uint64_t id = t.listed().front()->id;
        const std::optional<TFriendRecord> back = t.restore(id);
        QVERIFY(back);
        QCOMPARE(FromCodePage(back->Name), QStringLiteral("张三"));
        QVERIFY(!t.restore(id));
        QCOMPARE(listedNames(t), QStringList{"李四"});
        t.beforeStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr), (QStringList{"张三", "李四"}));
        t.afterStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr), QStringList{"李四"});
    }

    // What a write of the trash cut short leaves goes at the next start; other names stay.
    void leftoversRemoved() {
        QTemporaryDir d;
        const QStringList names{"trash.tvn", "trash.dat.Ab12Cd", "trash.dat.keep", "trash.dat"};
        for (const QString& name : names)
            WriteBytes(d.filePath(name), "x");
        RemoveLeftovers(pathOf(d));
        QCOMPARE(QDir(d.path()).entryList(QDir::Files),
                 (QStringList{"trash.dat", "trash.dat.keep"}));
    }

    // A password set or cleared: the next save writes the trash under the new key.
    void newKeyAtTheSave() {
        QTemporaryDir d;
        trash::Trash t(pathOf(d));
        t.ensureLoaded(nullptr, kNow);
        t.add({person(QStringLiteral("张三"), QStringLiteral("1"))}, QStringLiteral("s"), kNow);
        t.afterStoreSave(nullptr);
        const auto key = keyFor("新密码");
        t.afterStoreSave(key.get());
        QCOMPARE(namesOnDisk(d, key.get()), QStringList{"张三"});
        t.afterStoreSave(nullptr);
        QCOMPARE(namesOnDisk(d, nullptr), QStringList{"张三"});
    }
};

QTEST_GUILESS_MAIN(TestTrash)
#include "tst_trash.moc"
