// Faults from outside the program, on the real main window: a full disk, a
// read-only data directory, a working file removed or cut behind the
// program's back, photos that are no pictures, damaged sealed files. Each
// ends with a message box, no crash, and no record lost.

#include "store/errors.h"
#include "store/faults.h"
#include "store/sealedstore.h"
#include "support/harness.h"
#include "support/unprivileged.h"
#include "toolkit/picture.h"
#include "ui/pwd.h"

#include <QFile>
#include <QtTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using toolkit::MsgResult;

namespace {
const QString kSaved = QStringLiteral("保存完毕！ ^_^");
const QString kDeleteQuestion = QStringLiteral("是否真的删除这个记录？ !_@");
const QString kDiskWrite = QStringLiteral("I/O error 101: Disk write error");
const QString kAccessDenied = QStringLiteral("I/O error 5: Access denied");
const QString kNotFound = QStringLiteral("I/O error 2: File not found");
const QString kDiskRead = QStringLiteral("I/O error 100: Disk read error");

QByteArray Text(const std::vector<RecordSpec>& recs) {
    return QByteArray::fromStdString(RecordsText(recs));
}
} // namespace

class TstFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // Renames record 2 to "changed": the working file differs from data.dat and Save is offered.
    static void changeRecord2(TMainForm& f) {
        f.SBRec->SetPosition(2);
        QTest::mouseClick(f.ButtonChange, Qt::LeftButton);
        f.txtName->setText(QStringLiteral("changed"));
        QTest::mouseClick(f.ButtonSubmit, Qt::LeftButton);
        QVERIFY(f.ButtonSave->Enabled());
    }

    static std::vector<RecordSpec> changedRecords() {
        std::vector<RecordSpec> recs = Numbered(3);
        recs[1].name = "changed";
        return recs;
    }

    const QStringList kStoreFiles{"data.dat", "data.tvn", "nophoto.jpg"};

    // Before a writing command: record 2 shown; for Save, a change to save.
    static void prepare(TMainForm& f, const QString& command) {
        if (command == "save")
            changeRecord2(f);
        else
            f.SBRec->SetPosition(2);
    }

    // Runs a writing command as the user does. `retry`: after a failure, finishes the command
    // from where it stopped.
    void runCommand(TMainForm& f, const QString& command, bool retry) {
        if (command == "delete") {
            h->services.answer(MsgResult::Yes);
            QTest::mouseClick(f.ButtonDelete, Qt::LeftButton);
            QCOMPARE(h->services.shown.value(0).text, kDeleteQuestion);
            h->services.shown.removeFirst();
        } else if (command == "submit") {
            if (!retry) {
                QTest::mouseClick(f.ButtonChange, Qt::LeftButton);
                f.txtName->setText(QStringLiteral("changed"));
            }
            QTest::mouseClick(f.ButtonSubmit, Qt::LeftButton);
        } else if (command == "done") {
            if (!retry) {
                QTest::mouseClick(f.ButtonNew, Qt::LeftButton);
                f.txtName->setText(QStringLiteral("new"));
            }
            QTest::mouseClick(f.ButtonDone, Qt::LeftButton);
        } else {
            QTest::mouseClick(f.ButtonSave, Qt::LeftButton);
            if (h->services.shown.value(0).text == kSaved)
                h->services.shown.removeFirst();
        }
    }

private slots:
    void cleanup() {
        // Every fault off again, whatever a failed check left behind.
        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
        if (h)
            ::chmod(QFile::encodeName(h->dir()).constData(), 0700);
        h.reset();
    }

    // ---- a save into a full disk --------------------------------------------------------------

    void saveIntoFullDisk_data() {
        QTest::addColumn<qint64>("budget"); // bytes written before the disk is full; -1: sync fails
        QTest::newRow("nothing fits") << qint64(0);
        QTest::newRow("part of the store fits") << qint64(100);
        QTest::newRow("all but the last byte fits")
            << qint64(Text(changedRecords()).size() + 6); // "NOPWD\r\n" is 7 bytes
        QTest::newRow("written but not flushed") << qint64(-1);
    }
    void saveIntoFullDisk() {
        QFETCH(qint64, budget);
        TMainForm& f = StartWith(h, Numbered(3));
        const QByteArray sealedBefore = h->bytes("data.dat");
        changeRecord2(f);
        const QByteArray working = h->bytes("data.tvn");
        QCOMPARE(working, Text(changedRecords()));
        h->services.shown.clear();

        if (budget >= 0)
            SetWriteFaultForTesting(budget);
        else
            SetSyncFaultForTesting(true);
        QTest::mouseClick(f.ButtonSave, Qt::LeftButton);
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text, kDiskWrite);
        h->services.shown.clear();
        QCOMPARE(h->bytes("data.dat"), sealedBefore);
        QCOMPARE(h->bytes("data.tvn"), working);
        QCOMPARE(h->files(), kStoreFiles); // no half-written copy left beside data.dat
        QVERIFY(f.ButtonSave->Enabled() && f.MenuSave->Enabled() && f.PopSave->Enabled());
        QCOMPARE(f.txtName->text(), QStringLiteral("changed"));
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));

        // Space is freed: the same Save goes through, and the window still browses.
        SetWriteFaultForTesting(-1);
        SetSyncFaultForTesting(false);
        QTest::mouseClick(f.ButtonSave, Qt::LeftButton);
        QCOMPARE(h->services.takeTexts(), QStringList{kSaved});
        QCOMPARE(Unsealed(h->bytes("data.dat")), working + "NOPWD\r\n");
        QCOMPARE(h->bytes("data.tvn"), working);
        QVERIFY(!f.ButtonSave->Enabled());
        QCOMPARE(f.txtName->text(), QStringLiteral("changed"));
        QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
        QCOMPARE(f.txtName->text(), QStringLiteral("r3"));
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->files(), kStoreFiles);
    }

    // ---- the writing commands when nothing can be written ---------------------------------------

    void writingCommandsFail_data() {
        QTest::addColumn<QString>("fault");   // "full disk" (the seam) or "read-only folder"
        QTest::addColumn<QString>("command"); // "delete", "submit", "done", "save"
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("leftTemp"); // tmp.tvn stays after the failed rewrite
        QTest::addColumn<qint64>("budget"); // full disk: bytes that still fit
        for (const char* command : {"delete", "submit", "done", "save"}) {
            const bool rewrites =
                QByteArray(command) == "delete" || QByteArray(command) == "submit";
            QTest::addRow("full disk, %s", command)
                << "full disk" << command << kDiskWrite << rewrites << qint64(0);
            QTest::addRow("disk full within a record, %s", command)
                << "full disk" << command << kDiskWrite << rewrites << qint64(30);
        }
        // A read-only folder still lets data.tvn itself be appended to: only the new record
        // command goes through there.
        for (const char* command : {"delete", "submit", "save"})
            QTest::addRow("read-only folder, %s", command)
                << "read-only folder" << command << kAccessDenied << false << qint64(0);
    }
    void writingCommandsFail() {
        QFETCH(QString, fault);
        QFETCH(QString, command);
        QFETCH(QString, error);
        QFETCH(bool, leftTemp);
        QFETCH(qint64, budget);

        // The same command without a fault tells what the working file must hold in the end.
        TMainForm& g = StartWith(h, Numbered(3));
        prepare(g, command);
        runCommand(g, command, false);
        QVERIFY(h->services.shown.isEmpty());
        const QByteArray expected = h->bytes("data.tvn");

        TMainForm& f = StartWith(h, Numbered(3));
        prepare(f, command);
        const QByteArray sealedBefore = h->bytes("data.dat");
        const QByteArray workingBefore = h->bytes("data.tvn");
        std::optional<AsUnprivilegedUser> user; // as root, the command runs as nobody
        if (fault == "full disk") {
            SetWriteFaultForTesting(budget);
        } else {
            user.emplace(h->dir());
            QCOMPARE(::chmod(QFile::encodeName(h->dir()).constData(), 0500), 0);
        }
        runCommand(f, command, false);
        user.reset();
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text, error);
        h->services.shown.clear();

        // Nothing written, nothing lost.
        QCOMPARE(h->bytes("data.dat"), sealedBefore);
        QCOMPARE(h->bytes("data.tvn"), workingBefore);
        QStringList files = kStoreFiles;
        if (leftTemp)
            files << "tmp.tvn";
        QCOMPARE(h->files(), files);

        // The fault gone, the same command again does what it would have done, and a save keeps
        // it.
        SetWriteFaultForTesting(-1);
        QCOMPARE(::chmod(QFile::encodeName(h->dir()).constData(), 0700), 0);
        runCommand(f, command, true);
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->bytes("data.tvn"), expected);
        QVERIFY(!h->exists("tmp.tvn"));
        if (command != "save") {
            QTest::mouseClick(f.ButtonSave, Qt::LeftButton);
            QCOMPARE(h->services.takeTexts(), QStringList{kSaved});
        }
        QVERIFY(!f.ButtonSave->Enabled());
        QCOMPARE(Unsealed(h->bytes("data.dat")), expected + "NOPWD\r\n");
        QCOMPARE(h->files(), kStoreFiles);
        QTest::mouseClick(f.ButtonFirst, Qt::LeftButton);
        QCOMPARE(f.txtName->text(), QStringLiteral("r1"));
        QVERIFY(h->services.shown.isEmpty());
    }

    // ---- the working file removed or cut behind the program's back ------------------------------

    void workingFileLost_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("saveError");
        QTest::newRow("removed") << "removed" << kNotFound;
        QTest::newRow("emptied") << "emptied" << kDiskRead;
        QTest::newRow("cut inside the number line") << "cut to 1 byte" << kDiskRead;
    }
    void workingFileLost() {
        QFETCH(QString, how);
        QFETCH(QString, saveError);
        TMainForm& f = StartWith(h, Numbered(3));
        const QByteArray sealedBefore = h->bytes("data.dat");
        changeRecord2(f);
        h->services.shown.clear();

        const QByteArray path = QFile::encodeName(h->file("data.tvn"));
        if (how == "removed")
            QCOMPARE(::unlink(path.constData()), 0);
        else
            QCOMPARE(::truncate(path.constData(), how == "emptied" ? 0 : 1), 0);

        // Save refuses to seal what is left; the last good data.dat stays.
        QTest::mouseClick(f.ButtonSave, Qt::LeftButton);
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text, saveError);
        h->services.shown.clear();
        QCOMPARE(h->bytes("data.dat"), sealedBefore);
        QVERIFY(f.ButtonSave->Enabled());

        // Closing with "save" answered keeps the window open.
        h->services.answer(MsgResult::Yes);
        QVERIFY(!h->closeWindow());
        QCOMPARE(h->services.takeTexts(),
                 (QStringList{QStringLiteral("记录更改，是否保存？ @_@"), saveError}));
        QCOMPARE(h->bytes("data.dat"), sealedBefore);

        // A command that reads the working file from its start finds no record there.
        QTest::mouseClick(f.ButtonFirst, Qt::LeftButton);
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
        QCOMPARE(h->services.shown[0].text,
                 how == "removed" ? kNotFound : QStringLiteral("'' is not a valid integer value"));
        h->services.shown.clear();
        QCOMPARE(h->bytes("data.dat"), sealedBefore);

        // The next start has every record that was saved.
        TMainForm& g = h->restart();
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(g.SBRec->Max(), 3);
        QCOMPARE(g.txtName->text(), QStringLiteral("r1"));
        QCOMPARE(h->bytes("data.tvn"), Text(Numbered(3)));
    }

    // The store itself, below the window: no working file without record 1 is ever sealed.
    void sealRefusesWorkingFileWithoutRecordOne_data() {
        QTest::addColumn<QByteArray>("working");
        QTest::addColumn<int>("code"); // 0: sealed
        QTest::newRow("empty") << QByteArray() << 100;
        QTest::newRow("one byte") << QByteArray("#") << 100;
        QTest::newRow("only a line end") << QByteArray("\r\n") << 100;
        QTest::newRow("record 2 first") << Text(Numbered(2)).replace("#1\r\n", "#2\r\n") << 100;
        QTest::newRow("Ctrl-Z first") << QByteArray("\x1a#1\r\n") << 100;
        QTest::newRow("cut after the number line") << QByteArray("#1\r\n") << 0;
        QTest::newRow("whole records") << Text(Numbered(2)) << 0;
    }
    void sealRefusesWorkingFileWithoutRecordOne() {
        QFETCH(QByteArray, working);
        QFETCH(int, code);
        QTemporaryDir dir;
        WriteSealedStore(dir.path(), RecordsText(Numbered(1)));
        const QByteArray before = ReadBytes(dir.filePath("data.dat"));
        WriteBytes(dir.filePath("data.tvn"), working);
        StoreState s(dir.path().toStdString());
        s.SetKey(DefaultKey());
        s.SetNoPassword(true);
        try {
            s.SealStore();
            QCOMPARE(code, 0);
            QCOMPARE(Unsealed(ReadBytes(dir.filePath("data.dat"))), working + "NOPWD\r\n");
        } catch (const EInOutError& e) {
            QCOMPARE(e.code(), code);
            QCOMPARE(ReadBytes(dir.filePath("data.dat")), before);
        }
        QCOMPARE(ReadBytes(dir.filePath("data.tvn")), working);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"data.dat", "data.tvn"}));
    }

    // ---- photos that are no pictures ------------------------------------------------------------

    void photoIsNoPicture_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");       // %1: the path
        QTest::addColumn<bool>("shownAsDefault"); // as a record's photo: no file, the default
        QTest::newRow("directory") << "directory"
                                   << "folder.jpg"
                                   << "%1 不是图象文件" << true;
        QTest::newRow("unreadable") << "unreadable"
                                    << "locked.jpg"
                                    << "无法打开图象文件 %1: Permission denied" << false;
        QTest::newRow("zero bytes") << "zero"
                                    << "empty.bmp"
                                    << "图象文件 %1 是空的" << false;
        QTest::newRow("huge") << "huge"
                              << "huge.jpg"
                              << "图象文件 %1 太大" << false;
    }
    void photoIsNoPicture() {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, shownAsDefault);
        h = std::make_unique<Harness>();
        const QString path = h->file(name.toUtf8().constData());
        if (kind == "directory") {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == "huge")
                QVERIFY(file.resize(qint64(1) << 30)); // sparse: no disk space used
            else if (kind == "unreadable")
                file.write("\xff\xd8\xff");
            file.close();
            if (kind == "unreadable")
                QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
        }
        error = error.arg(path);
        std::vector<RecordSpec> recs = Numbered(3);
        recs[1].pic = path.toStdString();
        WriteSealedStore(h->dir(), RecordsText(recs));
        std::optional<AsUnprivilegedUser> user; // as root, the program runs as nobody
        if (kind == "unreadable")
            user.emplace(h->dir());
        TMainForm& f = h->start();
        QVERIFY(h->services.shown.isEmpty());
        const QImage defaultPhoto = f.ImagePhoto->picture();

        // As record 2's photo: reported or the default photo; the window keeps working.
        QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
        QCOMPARE(h->services.takeTexts(), shownAsDefault ? QStringList() : QStringList{error});
        QCOMPARE(f.txtName->text(), QStringLiteral("r2"));
        QCOMPARE(f.ImagePhoto->picture(), defaultPhoto);
        QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
        QCOMPARE(f.txtName->text(), QStringLiteral("r3"));
        QVERIFY(h->services.shown.isEmpty());

        // Chosen in the photo dialog while changing record 3: reported, the entry goes on.
        QTest::mouseClick(f.ButtonChange, Qt::LeftButton);
        h->services.pictures.push_back(path);
        QTest::mouseClick(f.ButtonPic, Qt::LeftButton);
        QCOMPARE(h->services.takeTexts(), QStringList{error});
        QCOMPARE(f.ImagePhoto->picture(), defaultPhoto);
        QTest::mouseClick(f.ButtonCancel, Qt::LeftButton);
        QCOMPARE(f.txtName->text(), QStringLiteral("r3"));
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->bytes("data.tvn"), Text(recs));
    }

    // A 117-byte WMF whose header claims records of three gigabytes: libwmf would allocate that
    // before reading one (found by fuzzing).
    void metafileClaimingHugeRecords() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge-record.wmf"));
        WriteBytes(path,
                   QByteArray::fromBase64(
                       "183GmgAAAAAAAMgAZADdVwEACQAAAygACQAAKpwoAAAAAQBkAGAAAAAAAN1XBQAAAAsCAAAA"
                       "AAUAAAAMAmQAyAAAAAAAAAUAAAALAgAAAAACZADIAAcAAAD8QAIAAH4ggNAAAAAEAAAALQEH"
                       "AAAA/AIAAAAA"));
        try {
            LoadPicture(path);
            QFAIL("no error");
        } catch (const EPictureError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("图象文件已损坏 (%1)").arg(QDir::toNativeSeparators(path)));
        }
    }

    // ---- a damaged data.dat at start-up
    // -----------------------------------------------------------

    void damagedSealedFile_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("locked");        // the password dialog instead of record 1
        QTest::addColumn<QByteArray>("working"); // data.tvn afterwards; "-": none
        const QByteArray text = Text(Numbered(3));
        const QByteArray changed = QByteArray(text).replace("r2\r\n", "R2\r\n");
        QTest::newRow("zero bytes") << "zero bytes" << true << QByteArray("-");
        QTest::newRow("only the trailer") << "only the trailer" << true << QByteArray("-");
        QTest::newRow("bytes changed in the middle") << "changed" << false << changed;
        // The sealed bytes after a lost stretch unscramble with the wrong part of the
        // keystream: the text up to it comes back, the trailer does not. Without the
        // trailer the key is not proven, and the partial copy does not stay.
        QTest::newRow("bytes lost in the middle") << "lost" << true << QByteArray("-");
        QTest::newRow("cut in record 2") << "cut" << true << QByteArray("-");
    }
    void damagedSealedFile() {
        QFETCH(QString, damage);
        QFETCH(bool, locked);
        QFETCH(QByteArray, working);
        h = std::make_unique<Harness>();
        const QByteArray text = Text(Numbered(3));
        WriteSealedStore(h->dir(), text.toStdString());
        QByteArray sealed = h->bytes("data.dat");
        const qsizetype at = text.indexOf("r2\r\n");
        if (damage == "zero bytes")
            sealed.clear();
        else if (damage == "only the trailer")
            sealed = sealed.right(7);
        else if (damage == "changed")
            sealed[at] = char(sealed[at] ^ ('r' ^ 'R'));
        else if (damage == "lost")
            sealed.remove(at, 5);
        else
            sealed.truncate(at);
        WriteBytes(h->file("data.dat"), sealed);

        TMainForm& f = h->start();
        QVERIFY(!f.Stopped());
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(f.PasswordDlg != nullptr, locked);
        QCOMPARE(toolkit::OwnEnabled(&f), !locked);
        if (working == "-") {
            QVERIFY(!h->exists("data.tvn"));
        } else {
            QCOMPARE(h->bytes("data.tvn"), working);
        }
        if (!locked) {
            QCOMPARE(f.SBRec->Max(), 3);
            QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
            QCOMPARE(f.txtName->text(), QStringLiteral("R2"));
        } else {
            // No password opens it, and the attempt leaves data.dat alone.
            f.PasswordDlg->Password->setText(QStringLiteral("x"));
            QTest::mouseClick(f.PasswordDlg->OKBtn, Qt::LeftButton);
            QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("密码错误1次！")});
            QVERIFY(!toolkit::OwnEnabled(&f));
        }
        QCOMPARE(h->bytes("data.dat"), sealed);
        QVERIFY(h->closeWindow() || locked);
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->bytes("data.dat"), sealed);
        QVERIFY(!h->exists("tmp.tvn"));
        delete f.PasswordDlg; // owned by the application, not by the window
    }
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
