// Start-up on real files: the paths through the creation handler, the initial
// load, the record display and the two window modes.

#include "store/record.h"
#include "support/harness.h"
#include "toolkit/picture.h"
#include "ui/pwd.h"
#include "ui/show.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kNoRecords = QStringLiteral("没有记录，Tolvane将新建一个记录。^_^");

QImage defaultPhoto(const Harness& h) {
    return LoadPicture(h.file("nophoto.jpg"));
}
} // namespace

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void firstRun() {
        Harness h;
        TMainForm& f = h.start(StartupMessages::Keep);
        QVERIFY(!f.Stopped());
        QCOMPARE(h.services.takeTexts(), QStringList{kNoRecords});
        QCOMPARE(h.services.shown.size(), 0);
        QVERIFY(h.exists("nophoto.jpg"));
        QCOMPARE(h.bytes("nophoto.jpg"), PictureBytes(QStringLiteral(":/pictures/nophoto.jpg")));
        QVERIFY(h.exists("data.tvn"));
        QCOMPARE(h.bytes("data.tvn").size(), 0);
        QVERIFY(!h.exists("pwd.tvn"));
        QVERIFY(!h.exists("data.dat"));
        QVERIFY(!f.Store.DataFile.isOpen());
        QVERIFY(f.Store.NoPassword);
        QVERIFY(f.Store.Extracted);
        QCOMPARE(f.SBRec->Min(), 0);
        QCOMPARE(f.SBRec->Max(), 1);
        QCOMPARE(f.TargetIndex, 1);
        QCOMPARE(f.CurIndex, 1);
        // Edit mode with an empty form.
        QVERIFY(!f.ButtonExit->Enabled());
        QVERIFY(f.ButtonDone->Visible());
        QVERIFY(!f.txtName->isReadOnly());
        QVERIFY(f.txtName->text().isEmpty());
        QCOMPARE(f.ImagePhoto->picture(), defaultPhoto(h));
        QCOMPARE(QFile::permissions(h.file("data.tvn")) & 0x0077, QFileDevice::Permissions());
    }

    void oneRecord() {
        Harness h;
        const std::string text = RecordsText(Numbered(1));
        WriteSealedStore(h.dir(), text);
        TMainForm& f = h.start();
        QVERIFY(h.services.shown.isEmpty());
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QCOMPARE(f.txtName->text(), QStringLiteral("r1"));
        QVERIFY(!f.ButtonPre->Enabled());
        QVERIFY(!f.ButtonNext->Enabled());
        QCOMPARE(f.SBRec->Max(), 1);
        QVERIFY(!h.exists("pwd.tvn"));
        QCOMPARE(h.bytes("data.tvn"), QByteArray::fromStdString(text));
        QVERIFY(f.ButtonExit->Enabled());
        QVERIFY(!f.ButtonSave->Enabled());
    }

    void severalRecords() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(4)));
        TMainForm& f = h.start();
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(f.ButtonNext->Enabled());
        QVERIFY(!f.ButtonPre->Enabled());
        QCOMPARE(f.SBRec->Max(), 4);
        QCOMPARE(f.SBRec->Position(), 1);
        QCOMPARE(f.CurIndex, 4);
        QCOMPARE(f.txtNick->text(), QStringLiteral("nick1"));
        QCOMPARE(f.txtOther->text(), QStringLiteral("-"));
        QCOMPARE(f.txtYahoo->text(), QStringLiteral("yahoo1"));
        QCOMPARE(f.ImageSex->picture(), f.ImageBoy->picture());
        // The file stands just after record 1.
        TFriendRecord r;
        ReadRecord(f.Store.DataFile, r);
        QCOMPARE(r.Num, std::string("#2"));
        QCOMPARE(r.Name, std::string("r2"));
    }

    void lockedStores_data() {
        QTest::addColumn<QByteArray>("sealedText");
        QTest::addColumn<QByteArray>("password");
        QTest::newRow("password") << QByteArray::fromStdString(RecordsText(Numbered(2)))
                                  << QByteArray("secret");
        QTest::newRow("no record") << QByteArray() << QByteArray();
    }
    void lockedStores() {
        QFETCH(QByteArray, sealedText);
        QFETCH(QByteArray, password);
        Harness h;
        WriteSealedStore(h.dir(), sealedText.toStdString(), password.toStdString());
        const QByteArray sealed = h.bytes("data.dat");
        TMainForm& f = h.start();
        QVERIFY(!f.Stopped());
        QVERIFY(h.services.shown.isEmpty());
        QVERIFY(!toolkit::OwnEnabled(&f));
        QVERIFY(f.PasswordDlg != nullptr);
        QVERIFY(f.txtName->text().isEmpty());
        QVERIFY(!f.Store.Extracted);
        QVERIFY(!f.Store.NoPassword);
        QVERIFY(h.exists("pwd.tvn"));
        QVERIFY(!h.exists("data.tvn"));
        QCOMPARE(h.bytes("data.dat"), sealed);
        for (toolkit::SpeedButton* b : {f.ButtonNext, f.ButtonPre, f.ButtonFirst, f.ButtonLast,
                                        f.ButtonNew, f.ButtonChange, f.ButtonDelete, f.ButtonFind})
            QVERIFY2(!b->Enabled(), qPrintable(b->objectName()));
        QVERIFY(!f.MenuPSet->Enabled());
        delete f.PasswordDlg;
    }

    void defaultPhotoFileIsWrittenOnlyWhenMissing() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        // An existing file is never overwritten, whatever it holds.
        QImage mine(40, 30, QImage::Format_RGB32);
        mine.fill(Qt::red);
        QVERIFY(mine.save(h.file("nophoto.jpg"), "JPEG"));
        const QByteArray before = h.bytes("nophoto.jpg");
        TMainForm& f = h.start();
        QCOMPARE(h.bytes("nophoto.jpg"), before);
        QCOMPARE(f.ImagePhoto->picture().size(), QSize(40, 30));
    }

    void photoPathFallsBackToTheDefault_data() {
        QTest::addColumn<QByteArray>("pic");
        QTest::newRow("dash") << QByteArray("-");
        QTest::newRow("missing file") << QByteArray("/nonexistent/x.jpg");
        QTest::newRow("directory") << QByteArray("/tmp");
    }
    void photoPathFallsBackToTheDefault() {
        QFETCH(QByteArray, pic);
        Harness h;
        std::vector<RecordSpec> recs = Numbered(1);
        recs[0].pic = pic.toStdString();
        WriteSealedStore(h.dir(), RecordsText(recs));
        TMainForm& f = h.start();
        QVERIFY(h.services.shown.isEmpty());
        QCOMPARE(f.ImagePhoto->picture(), defaultPhoto(h));
        QCOMPARE(f.txtPic->text(), QString::fromLatin1(pic));
    }

    void photoOfTheRecordIsShown() {
        Harness h;
        QImage photo(320, 240, QImage::Format_RGB32);
        photo.fill(Qt::green);
        const QString path = h.file("friend.bmp");
        QVERIFY(photo.save(path, "BMP"));
        std::vector<RecordSpec> recs = Numbered(1);
        recs[0].pic = path.toStdString();
        WriteSealedStore(h.dir(), RecordsText(recs));
        TMainForm& f = h.start();
        QCOMPARE(f.ImagePhoto->picture().size(), QSize(320, 240));
    }

    // Sex 0 (not known) shows neither picture; a code other than 0, 1 and 2
    // keeps the picture and radio button of the record shown before it.
    void sexOutsideOneAndTwo() {
        Harness h;
        std::vector<RecordSpec> recs = Numbered(4);
        recs[0].sex = 2;
        recs[1].sex = 7;
        recs[2].sex = 0;
        recs[3].sex = 7;
        WriteSealedStore(h.dir(), RecordsText(recs));
        TMainForm& f = h.start();
        QCOMPARE(f.ImageSex->picture(), f.ImageGirl->picture());
        f.ButtonNext->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QCOMPARE(f.ImageSex->picture(), f.ImageGirl->picture());
        QVERIFY(f.RadioGirl->isChecked());
        f.ButtonNext->Click();
        QVERIFY(f.ImageSex->picture().isNull());
        QVERIFY(!f.RadioBoy->isChecked() && !f.RadioGirl->isChecked());
        f.ButtonNext->Click();
        QVERIFY(f.ImageSex->picture().isNull());
    }

    void secondCopyStopsAndTouchesNothing() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(2)));
        TMainForm& first = h.start();
        QCOMPARE(first.txtNum->text(), QStringLiteral("1"));
        const QStringList files = h.files();
        QMap<QString, QByteArray> before;
        for (const QString& name : files)
            before[name] = ReadBytes(h.dir() + QLatin1Char('/') + name);

        FakeServices other;
        TMainForm second(h.dir(), other);
        second.FormCreate();
        QVERIFY(second.Stopped());
        QCOMPARE(other.stops, 1);
        QCOMPARE(other.shown.size(), 1);
        QCOMPARE(other.shown[0].kind, QStringLiteral("错误"));
        QVERIFY(other.shown[0].text.startsWith(
            QStringLiteral("因重复执行程序或操作不当，程序关闭，如果有BUG请发送到")));
        QVERIFY(other.shown[0].text.size() > 30);
        QCOMPARE(h.files(), files);
        for (const QString& name : files)
            QCOMPARE(ReadBytes(h.dir() + QLatin1Char('/') + name), before[name]);
        // Restore the first window's report, which the second one took over.
        toolkit::SetErrorReport([&](const QString& t) { h.services.ErrorReport(t); });
    }

    void leftoverUnsealedCopyOnFirstRun() {
        Harness h;
        WriteBytes(h.file("pwd.tvn"), "left over by a crash");
        TMainForm& f = h.start(StartupMessages::Keep);
        QVERIFY(!f.Stopped());
        QCOMPARE(h.services.takeTexts(), QStringList{kNoRecords});
        QVERIFY(!h.exists("pwd.tvn"));
        QVERIFY(!f.ButtonExit->Enabled());
    }

    // A crash can leave the rewrite target (contacts in plain text) and
    // unfinished copies of a save; start-up and close remove those and
    // nothing else.
    void leftoversOfAnInterruptedRunAreRemoved() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(2)));
        const QByteArray sealed = h.bytes("data.dat");
        for (const char* name : {"tmp.tvn", "data.dat.Ab12Cd", "data.dat.zzzzzz"})
            WriteBytes(h.file(name), "left over by a crash");
        // Not names a save makes.
        for (const char* name : {"data.dat.Ab12C", "data.dat.Ab12Cd7", "data.dat.a-b_cd",
                                 "data.dat~", "data.dat.bak", "tmp.tvn.Ab12Cd"})
            WriteBytes(h.file(name), "the user's own");
        QVERIFY(QDir(h.dir()).mkdir(QStringLiteral("data.dat.QWERTY")));

        TMainForm& f = h.start();
        QVERIFY(!f.Stopped());
        QVERIFY(h.services.shown.isEmpty());
        const QStringList kept = {"data.dat",        "data.dat.Ab12C", "data.dat.Ab12Cd7",
                                  "data.dat.a-b_cd", "data.dat.bak",   "data.dat~",
                                  "data.tvn",        "nophoto.jpg",    "tmp.tvn.Ab12Cd"};
        QCOMPARE(h.files(), kept);
        QCOMPARE(h.bytes("data.dat"), sealed);
        QVERIFY(QFileInfo(h.file("data.dat.QWERTY")).isDir());

        WriteBytes(h.file("tmp.tvn"), "left by a failed rewrite");
        QVERIFY(h.closeWindow());
        QVERIFY(!h.exists("tmp.tvn"));
        QVERIFY(!h.exists("data.tvn"));
        QCOMPARE(h.bytes("data.dat"), sealed);
    }

    // A link named nophoto.jpg is replaced by the program's own copy; the
    // place it leads to is neither created nor changed.
    void defaultPhotoLinkIsReplaced_data() {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("dangling link") << true;
        QTest::newRow("link to another picture") << false;
    }
    void defaultPhotoLinkIsReplaced() {
        QFETCH(bool, dangling);
        Harness h;
        QTemporaryDir outside;
        const QString target = outside.filePath(QStringLiteral("photo.jpg"));
        if (!dangling)
            WriteBytes(target, "someone else's picture");
        QVERIFY(QFile::link(target, h.file("nophoto.jpg")));
        WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        TMainForm& f = h.start();
        QVERIFY(!f.Stopped());
        QVERIFY(!QFileInfo(h.file("nophoto.jpg")).isSymLink());
        QCOMPARE(h.bytes("nophoto.jpg"), PictureBytes(QStringLiteral(":/pictures/nophoto.jpg")));
        QCOMPARE(QFile::permissions(h.file("nophoto.jpg")) & 0x0077, QFileDevice::Permissions());
        if (dangling)
            QVERIFY(!QFileInfo::exists(target));
        else
            QCOMPARE(ReadBytes(target), QByteArray("someone else's picture"));
    }

    void unreadableStoreStopsWithTheStartupError() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        // data.tvn cannot be written: a directory of that name is in the way.
        QVERIFY(QDir(h.dir()).mkdir(QStringLiteral("data.tvn")));
        TMainForm& f = h.start(StartupMessages::Keep);
        QVERIFY(f.Stopped());
        QCOMPARE(h.services.shown.size(), 1);
        QCOMPARE(h.services.shown[0].kind, QStringLiteral("错误"));
    }

    void modeTableBothWays() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(3)));
        TMainForm& f = h.start();
        f.ButtonNext->Click(); // record 2: both step buttons enabled
        QVERIFY(!f.ButtonSave->Enabled());

        f.EnterEditMode();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 f.ButtonNew, f.ButtonNext, f.ButtonPre, f.ButtonFirst, f.ButtonLast, f.SBRec,
                 f.ButtonChange, f.ButtonExit, f.ButtonDelete})
            QVERIFY2(!toolkit::OwnEnabled(w), qPrintable(w->objectName()));
        for (toolkit::MenuItem* a : {f.MenuNew, f.PopNew, f.MenuChange, f.PopChange, f.MenuFind,
                                     f.PopFind, f.MenuExit, f.MenuDelete, f.PopDelete})
            QVERIFY2(!a->Enabled(), qPrintable(a->objectName()));
        // Save: hidden but enabled; PopSave enabled in both modes.
        QVERIFY(!f.ButtonSave->Visible());
        QVERIFY(f.ButtonSave->Enabled());
        QVERIFY(!f.MenuSave->isVisible());
        QVERIFY(f.MenuSave->Enabled());
        QVERIFY(!f.PopSave->isVisible());
        QVERIFY(f.PopSave->Enabled());
        QVERIFY(!f.ButtonFind->Visible());
        QVERIFY(f.ButtonCancel->Visible());
        QVERIFY(f.ButtonDone->Visible());
        QVERIFY(!f.ButtonSubmit->Visible()); // neither mode touches it
        QVERIFY(toolkit::OwnVisible(f.GroupBoxSex));
        QVERIFY(!toolkit::OwnVisible(f.ImageSex));
        QVERIFY(!toolkit::OwnVisible(f.txtNum));
        QVERIFY(!toolkit::OwnVisible(f.LblNum));
        QVERIFY(toolkit::OwnVisible(f.txtPic));
        QVERIFY(toolkit::OwnVisible(f.ButtonPic));
        QVERIFY(!f.txtName->isReadOnly());
        QVERIFY(!f.txtOther->isReadOnly());
        QVERIFY(f.txtNum->isReadOnly());
        QCOMPARE(f.txtEmail->FontColor(), QColor(Qt::black));
        // Untouched by both.
        QVERIFY(f.ButtonAbout->Enabled());
        QVERIFY(f.MenuPSet->Enabled());
        QVERIFY(f.MenuCut->Enabled());

        f.ButtonSave->SetEnabled(false);
        f.ButtonSubmit->SetVisible(true);
        f.LeaveEditMode();
        QVERIFY(!f.ButtonNext->Enabled()); // left as edit mode set it
        QVERIFY(f.ButtonPre->Enabled());
        QVERIFY(!f.ButtonSave->Enabled()); // only shown again
        QVERIFY(f.ButtonSave->Visible());
        QVERIFY(f.MenuSave->isVisible());
        QVERIFY(f.PopSave->isVisible());
        QVERIFY(f.PopSave->Enabled());
        QVERIFY(f.ButtonSubmit->Visible()); // still untouched
        QVERIFY(!f.ButtonCancel->Visible());
        QVERIFY(!f.ButtonDone->Visible());
        QVERIFY(f.ButtonFind->Visible());
        QVERIFY(!toolkit::OwnVisible(f.GroupBoxSex));
        QVERIFY(toolkit::OwnVisible(f.ImageSex));
        QVERIFY(!toolkit::OwnVisible(f.txtPic));
        QVERIFY(f.txtName->isReadOnly());
        QVERIFY(!f.txtPic->isReadOnly());
        QVERIFY(f.txtEmail->FontColor() != QColor(Qt::black));
        for (QWidget* w :
             std::initializer_list<QWidget*>{f.ButtonNew, f.ButtonFirst, f.ButtonLast, f.SBRec,
                                             f.ButtonChange, f.ButtonExit, f.ButtonDelete})
            QVERIFY2(toolkit::OwnEnabled(w), qPrintable(w->objectName()));
    }

    void splashClosesItselfAfterASecond() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        h.start();
        QPointer<TShowForm> splash;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* s = dynamic_cast<TShowForm*>(w); s && s->isVisible())
                splash = s;
        QVERIFY(splash);
        QCOMPARE(splash->size(), QSize(400, 300));
        QVERIFY(splash->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(splash->windowFlags() & Qt::WindowStaysOnTopHint);
        // Its timer ticks after a second; the tick is given here, not waited for, so a slow
        // start-up cannot pass it.
        QVERIFY(splash->Timer1->isActive());
        QCOMPARE(splash->Timer1->interval(), 1000);
        QVERIFY(QMetaObject::invokeMethod(splash->Timer1, "timeout"));
        QVERIFY(!splash->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(splash.isNull()); // closed and released
    }

    // The splash is on the screen before the store is opened: whatever the opening has to
    // say appears with the splash already up.
    void splashIsUpBeforeTheStoreIsOpened_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("kind");
        QTest::newRow("damaged store") << "damaged"
                                       << "错误";
        QTest::newRow("working file cannot be written") << "blocked"
                                                        << "错误";
        QTest::newRow("changes left by a crash") << "leftover"
                                                 << "确认";
        QTest::newRow("first run") << "first"
                                   << "信息";
    }
    void splashIsUpBeforeTheStoreIsOpened() {
        QFETCH(QString, situation);
        QFETCH(QString, kind);
        Harness h;
        if (situation == "damaged") {
            WriteEncryptedStore(h.dir(), RecordsText(Numbered(2)), "pw");
            QByteArray bytes = h.bytes("data.dat");
            bytes[25] = char(bytes[25] ^ 1); // in the header's salt
            WriteBytes(h.file("data.dat"), bytes);
        } else if (situation != "first") {
            WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        }
        if (situation == "blocked")
            QVERIFY(QDir(h.dir()).mkdir(QStringLiteral("data.tvn")));
        if (situation == "leftover") {
            WriteBytes(h.file("data.tvn"), QByteArray::fromStdString(RecordsText(Numbered(2))));
            h.services.answer(toolkit::MsgResult::No);
        }
        bool splashUp = false;
        h.services.onNextMessage([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("ShowForm") && w->isVisible())
                    splashUp = true;
        });
        h.start(StartupMessages::Keep);
        QVERIFY(!h.services.shown.isEmpty());
        QCOMPARE(h.services.shown[0].kind, kind);
        QVERIFY(splashUp);
    }

    void layoutAndNames() {
        Harness h;
        WriteSealedStore(h.dir(), RecordsText(Numbered(1)));
        TMainForm& f = h.start();
        QCOMPARE(f.size(), QSize(330, 503));
        QCOMPARE(f.windowTitle(), QStringLiteral("TolvaneV0.3"));
        QCOMPARE(f.ButtonNew->geometry(), QRect(256, 152, 65, 30));
        QCOMPARE(f.ButtonLast->geometry(), QRect(248, 464, 75, 33));
        QCOMPARE(f.txtOther->geometry(), QRect(48, 440, 273, 22));
        QCOMPARE(f.SBRec->geometry(), QRect(216, 320, 105, 17));
        QCOMPARE(f.ImagePhoto->geometry(), QRect(157, 25, 160, 120));
        QCOMPARE(f.ButtonNew->toolTip(), QStringLiteral("新建一个记录(Ctrl+N)"));
        QCOMPARE(f.txtName->accessibleName(), QStringLiteral("姓名"));
        QCOMPARE(f.ButtonNew->accessibleName(), QStringLiteral("新建"));
        QVERIFY(f.findChild<QWidget*>(QStringLiteral("txtCompanyweb")) == f.txtCompanyweb);
        QVERIFY(!f.MenuShow->isEnabled());
        QCOMPARE(f.MenuNew->text(), QStringLiteral("新建记录(&N)\tCtrl+N"));
    }
};

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
