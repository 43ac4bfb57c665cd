// Ordinary actions that must never damage, lock or lose the store: text with
// line breaks, untouched and very long fields, a photo that cannot be shown,
// Delete after Find, closing a store never saved, a Done that fails, and a run
// that does not end normally.

#include "store/codepage.h"
#include "store/faults.h"
#include "store/fieldtext.h"
#include "store/recovery.h"
#include "store/sealedstore.h"
#include "support/harness.h"
#include "ui/find.h"
#include "ui/pwd.h"

#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QtTest>

#include <map>

using toolkit::MsgResult;

namespace {

const QString kSaveQuestion = QStringLiteral("记录更改，是否保存？ @_@");
const QString kQuitQuestion = QStringLiteral("是否真的要退出？ @_@");
const QString kSaved = QStringLiteral("保存完毕！ ^_^");
const QString kRecoverQuestion =
    QStringLiteral("上次程序没有正常结束，还有未保存的更改。是否恢复这些更改？ @_@");
const QString kNoRecords = QStringLiteral("没有记录，Tolvane将新建一个记录。^_^");
const QString kDeleteQuestion = QStringLiteral("是否真的删除这个记录？ !_@");

// A record as the program writes it, with chosen bytes on some of lines 4 to 21 ("-" elsewhere).
std::string RecordWith(int number, const std::string& name, std::map<int, std::string> lines = {}) {
    std::string r = "#" + std::to_string(number) + "\r\n" + name + "\r\n1\r\n";
    for (int line = 4; line <= 21; ++line)
        r += (lines.count(line) ? lines[line] : std::string("-")) + "\r\n";
    return r;
}

// The lines of the working file, without their CR LF.
QList<QByteArray> Lines(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

// Every line ends in CR LF, no other CR, LF or Ctrl-Z, 21 lines a record, numbered 1..n.
void CheckWorkingFile(const QByteArray& text, int records) {
    QCOMPARE(text.count('\n'), qsizetype(21 * records));
    QCOMPARE(text.count('\r'), qsizetype(21 * records));
    QCOMPARE(text.count('\r' + QByteArray("\n")), qsizetype(21 * records));
    QVERIFY(!text.contains('\x1a'));
    const QList<QByteArray> lines = Lines(text);
    for (int k = 0; k < records; ++k)
        QCOMPARE(lines[21 * k], QByteArray("#") + QByteArray::number(k + 1));
}

void TypePassword(TMainForm& f, const QString& password) {
    QVERIFY(f.PasswordDlg);
    f.PasswordDlg->Password->setText(password);
    f.PasswordDlg->OKBtn->Click();
}

} // namespace

class TstSafety : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

private slots:
    void cleanup() {
        SetWriteFaultForTesting(-1);
        h.reset();
    }

    // ---- one line per field ----------------------------------------------------------------

    void fieldTextRule_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("CR LF") << QStringLiteral("甲\r\n乙") << QStringLiteral("甲 乙");
        QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a b");
        QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a b");
        QTest::newRow("LF CR is two breaks") << QStringLiteral("a\n\rb") << QStringLiteral("a  b");
        QTest::newRow("blank line") << QStringLiteral("a\r\n\r\nb") << QStringLiteral("a  b");
        QTest::newRow("Ctrl-Z") << QStringLiteral("a\x1a"
                                                  "b\x1a")
                                << QStringLiteral("ab");
        QTest::newRow("break at the ends") << QStringLiteral("\nx\r") << QStringLiteral(" x ");
        QTest::newRow("tab stays") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
        QTest::newRow("plain") << QStringLiteral("张三 -") << QStringLiteral("张三 -");
        QTest::newRow("pair kept") << QStringLiteral("a😀b") << QStringLiteral("a😀b");
        QTest::newRow("lone high surrogate")
            << (QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b")) << QStringLiteral("ab");
        QTest::newRow("lone low surrogate at the start")
            << (QString(QChar(0xDE00)) + QStringLiteral("x")) << QStringLiteral("x");
        QTest::newRow("high surrogate at the end")
            << (QStringLiteral("x") + QChar(0xD83D)) << QStringLiteral("x");
    }
    void fieldTextRule() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(FieldText(in), out);
        QVERIFY(IsFieldText(FieldText(in)));
        QCOMPARE(QByteArray::fromStdString(FieldBytes(ToCodePage(in))),
                 QByteArray::fromStdString(ToCodePage(out)));
    }

    // Every way text reaches a field ends in one line; after Done, Save and a restart the
    // store opens and shows it.
    void breaksNeverReachTheFile_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("paste CR LF") << "paste" << "txtAddress" << QStringLiteral("北京\r\n海淀")
                                     << QStringLiteral("北京 海淀");
        QTest::newRow("paste LF into the name") << "paste" << "txtName" << QStringLiteral("a\nb")
                                                << QStringLiteral("a b");
        QTest::newRow("paste Ctrl-Z") << "paste" << "txtOther"
                                      << QStringLiteral("note\x1a"
                                                        "end")
                                      << QStringLiteral("noteend");
        QTest::newRow("drop") << "drop" << "txtOther" << QStringLiteral("x\r\ny\nz")
                              << QStringLiteral("x y z");
        QTest::newRow("paste half a surrogate pair")
            << "paste" << "txtOther" << (QStringLiteral("x") + QChar(0xD83D) + QStringLiteral("y"))
            << QStringLiteral("xy");
        QTest::newRow("set by the program") << "set" << "txtPhone1" << QStringLiteral("1\r2")
                                            << QStringLiteral("1 2");
        QTest::newRow("picture chooser") << "picture" << "txtPic"
                                         << QStringLiteral("/tmp/a\nb.jpg")
                                         << QStringLiteral("/tmp/a b.jpg");
    }
    void breaksNeverReachTheFile() {
        QFETCH(QString, how);
        QFETCH(QString, field);
        QFETCH(QString, in);
        QFETCH(QString, out);
        TMainForm& f = StartWith(h, Numbered(1));
        f.ButtonNew->Click();
        auto* edit = f.findChild<toolkit::Edit*>(field);
        QVERIFY(edit);
        if (field != "txtName")
            f.txtName->setText(QStringLiteral("new"));
        edit->setFocus();
        if (how == "paste") {
            QApplication::clipboard()->setText(in);
            f.MenuPasteClick();
        } else if (how == "drop") {
            QMimeData mime;
            mime.setText(in);
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(edit, &enter);
            QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton,
                                Qt::NoModifier);
            QApplication::sendEvent(edit, &move);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(edit, &drop);
        } else if (how == "set") {
            edit->setText(in);
        } else {
            // A file name may hold a line break; the field cannot, so the picture the
            // cleaned name points at is not found, and that is said.
            h->services.pictures.push_back(in);
            toolkit::Guarded([&] { f.ButtonPicClick(); });
            QCOMPARE(h->services.shown.size(), 1);
            QCOMPARE(h->services.shown[0].kind, QStringLiteral("error report"));
            h->services.shown.clear();
        }
        QCOMPARE(edit->text(), out);
        f.ButtonDone->Click();
        QVERIFY(f.ButtonExit->Enabled());
        CheckWorkingFile(h->bytes("data.tvn"), 2);
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kSaved});

        TMainForm& g = h->restart();
        QVERIFY(!g.Stopped());
        QVERIFY(h->services.takeTexts().isEmpty());
        g.ButtonLast->Click();
        auto* shown = g.findChild<toolkit::Edit*>(field);
        QCOMPARE(shown->text(), out);
    }

    // ---- fields the user did not touch, and long fields --------------------------------------

    void untouchedFieldsKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lone lead byte") << QByteArray("ab\x81");
        QTest::newRow("0xFF") << QByteArray("\xff\xfe x");
        QTest::newRow("broken pair then text") << QByteArray("\x81\x20\xd5\xc5");
        QTest::newRow("100 KB") << QByteArray(100 * 1024, 'x');
        QTest::newRow("100 KB of Chinese") << QByteArray("\xd5\xc5").repeated(50 * 1024);
    }
    void untouchedFieldsKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        const std::string b = bytes.toStdString();
        const std::string text = RecordWith(1, "one", {{7, b}, {10, b}, {21, b}}) +
                                 RecordWith(2, "two", {{11, b}});
        TMainForm& f = StartWithText(h, text);
        f.ButtonChange->Click();
        f.txtPhone1->setText(QStringLiteral("12345"));
        f.ButtonSubmit->Click();
        QVERIFY(h->services.takeTexts().isEmpty());
        QCOMPARE(h->bytes("data.tvn"),
                 QByteArray::fromStdString(RecordWith(1, "one", {{7, b}, {8, "12345"}, {10, b}, {21, b}}) +
                                           RecordWith(2, "two", {{11, b}})));
    }

    // A field the user edits keeps all of its text, however long.
    void editedFieldKeepsAllItsText() {
        TMainForm& f = StartWith(h, Numbered(1));
        f.ButtonChange->Click();
        const QString longText = QString(200'000, QChar(u'长'));
        f.txtOther->setText(longText);
        QCOMPARE(f.txtOther->text().size(), longText.size());
        f.ButtonSubmit->Click();
        const QList<QByteArray> lines = Lines(h->bytes("data.tvn"));
        QCOMPARE(lines.size(), 21);
        QCOMPARE(lines[20], QByteArray::fromStdString(ToCodePage(longText)));
    }

    // ---- a photo that cannot be shown -----------------------------------------------------------

    void photoErrorStillShowsTheRecord_data() {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("unknown extension") << "p.png" << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("damaged JPEG") << "p.jpg" << QByteArray("\xff\xd8\xff\xe0garbage");
        QTest::newRow("empty BMP") << "p.bmp" << QByteArray();
    }
    void photoErrorStillShowsTheRecord() {
        QFETCH(QString, photo);
        QFETCH(QByteArray, content);
        h = std::make_unique<Harness>();
        const std::string pic = QFile::encodeName(h->dir() + "/" + photo).toStdString();
        WriteBytes(h->dir() + "/" + photo, content);
        const std::string text = RecordWith(1, "one", {{6, "1990"}, {8, "111"}, {10, "Acme"}}) +
                                 RecordWith(2, "two", {{5, pic}, {6, "2001"}}) +
                                 RecordWith(3, "three");
        WriteSealedStore(h->dir(), text);
        TMainForm& f = h->start();
        h->services.shown.clear();

        QTest::mouseClick(f.ButtonNext, Qt::LeftButton);
        const QList<ShownMessage> shown = h->services.shown;
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, QStringLiteral("error report"));
        h->services.shown.clear();
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QCOMPARE(f.txtName->text(), QStringLiteral("two"));
        QCOMPARE(f.txtBirth->text(), QStringLiteral("2001"));
        QCOMPARE(f.txtPhone1->text(), QStringLiteral("-"));
        QCOMPARE(f.txtCompany->text(), QStringLiteral("-"));
        QCOMPARE(f.SBRec->Position(), 2);
        QVERIFY(f.ButtonPre->Enabled());
        QVERIFY(f.ButtonNext->Enabled());
        QCOMPARE(f.ImagePhoto->picture(), QImage(h->file("nophoto.jpg")));
        CheckReadPosition(f);

        // Change and Submit with nothing typed write this record back as it was.
        f.ButtonChange->Click();
        f.ButtonSubmit->Click();
        QCOMPARE(h->bytes("data.tvn"), QByteArray::fromStdString(text));
        f.ButtonNext->Click();
        QCOMPARE(f.txtName->text(), QStringLiteral("three"));
    }

    // ---- Delete decides from the file ---------------------------------------------------------

    void deleteAfterFindRemovesOnlyTheShownRecord() {
        TMainForm& f = StartWith(h, Numbered(3));
        f.ButtonLast->Click();
        QVERIFY(!f.ButtonNext->Enabled());
        f.ButtonFind->Click();
        f.FindForm->RadioNum->setChecked(true);
        f.FindForm->txtFind->setText(QStringLiteral("1"));
        f.FindForm->ButtonGo->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        h->services.shown.clear();

        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kDeleteQuestion});
        QList<QByteArray> rest = Lines(QByteArray::fromStdString(RecordsText(Numbered(3)))).mid(21);
        rest[0] = "#1";
        rest[21] = "#2";
        QCOMPARE(h->bytes("data.tvn"), rest.join("\r\n") + "\r\n");
        QVERIFY(f.ButtonExit->Enabled());
        QCOMPARE(f.txtName->text(), QStringLiteral("r2"));
        QVERIFY(f.ButtonNext->Enabled());
        QCOMPARE(f.SBRec->Max(), 2);
        CheckReadPosition(f);
    }

    // ---- closing a store never saved ----------------------------------------------------------

    void closingOffersToSaveANeverSavedStore_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("answer"); // to the save question
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("saved");
        QTest::newRow("records added, Yes")
            << 2 << int(MsgResult::Yes) << QStringList{kQuitQuestion, kSaveQuestion, kSaved} << true;
        QTest::newRow("records added, No")
            << 2 << int(MsgResult::No) << QStringList{kQuitQuestion, kSaveQuestion} << false;
        QTest::newRow("nothing added") << 0 << int(MsgResult::Yes) << QStringList{kQuitQuestion}
                                       << false;
    }
    void closingOffersToSaveANeverSavedStore() {
        QFETCH(int, added);
        QFETCH(int, answer);
        QFETCH(QStringList, messages);
        QFETCH(bool, saved);
        TMainForm& f = StartWith(h, {}, StartupMessages::Drop);
        for (int i = 1; i <= added; ++i) {
            if (i > 1)
                f.ButtonNew->Click();
            f.txtName->setText(QStringLiteral("n%1").arg(i));
            f.ButtonDone->Click();
        }
        if (added > 0)
            f.ButtonNew->Click(); // the close comes while adding
        h->services.answer(MsgResult::Yes);
        h->services.answer(MsgResult(answer));
        QVERIFY(h->closeWindow());
        QCOMPARE(h->services.takeTexts(), messages);
        QVERIFY(!h->exists("data.tvn"));
        QCOMPARE(h->exists("data.dat"), saved);
        if (saved) {
            TMainForm& g = h->restart();
            QVERIFY(h->services.takeTexts().isEmpty());
            QCOMPARE(g.SBRec->Max(), added);
            g.ButtonLast->Click();
            QCOMPARE(g.txtName->text(), QStringLiteral("n%1").arg(added));
        }
    }

    // The save itself failing keeps the window open and loses nothing.
    void closingSaveThatFailsKeepsTheWindow() {
        TMainForm& f = StartWith(h, {}, StartupMessages::Drop);
        f.txtName->setText(QStringLiteral("n1"));
        f.ButtonDone->Click();
        f.ButtonNew->Click();
        const QByteArray working = h->bytes("data.tvn");
        h->services.answer(MsgResult::Yes);
        h->services.answer(MsgResult::Yes);
        SetWriteFaultForTesting(0);
        QVERIFY(!h->closeWindow());
        SetWriteFaultForTesting(-1);
        const QList<ShownMessage> shown = h->services.shown;
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown[2].kind, QStringLiteral("error report"));
        QCOMPARE(h->bytes("data.tvn"), working);
        QVERIFY(!h->exists("data.dat"));
    }

    // ---- a Done that does not write ------------------------------------------------------------

    void failedDoneStaysInEditMode() {
        TMainForm& f = StartWith(h, Numbered(2));
        const QByteArray before = h->bytes("data.tvn");
        f.ButtonNew->Click();
        f.txtName->setText(QStringLiteral("new"));
        f.txtPhone1->setText(QStringLiteral("555"));
        SetWriteFaultForTesting(10);
        QTest::mouseClick(f.ButtonDone, Qt::LeftButton);
        SetWriteFaultForTesting(-1);
        const QList<ShownMessage> shown = h->services.shown;
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("I/O error 101: Disk write error"));
        h->services.shown.clear();
        QCOMPARE(h->bytes("data.tvn"), before);
        QVERIFY(!f.ButtonExit->Enabled());
        QVERIFY(f.ButtonDone->Visible());
        QVERIFY(!f.txtName->isReadOnly());
        QCOMPARE(f.txtName->text(), QStringLiteral("new"));
        QCOMPARE(f.txtPhone1->text(), QStringLiteral("555"));
        QVERIFY(f.txtAddress->text().isEmpty()); // as typed: not yet "-"

        f.ButtonDone->Click();
        QVERIFY(h->services.takeTexts().isEmpty());
        QVERIFY(f.ButtonExit->Enabled());
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        CheckWorkingFile(h->bytes("data.tvn"), 3);
    }

    // ---- a run that does not end normally -----------------------------------------------------

    void crashedRunIsOfferedBack_data() {
        QTest::addColumn<QString>("store"); // "plain", "password", "first run"
        QTest::addColumn<int>("answer");
        for (const char* store : {"plain", "password", "first run"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, Yes").arg(store)))
                << QString::fromLatin1(store) << int(MsgResult::Yes);
            QTest::newRow(qPrintable(QStringLiteral("%1, No").arg(store)))
                << QString::fromLatin1(store) << int(MsgResult::No);
        }
    }
    void crashedRunIsOfferedBack() {
        QFETCH(QString, store);
        QFETCH(int, answer);
        const QString password = QStringLiteral("秘密");
        h = std::make_unique<Harness>();
        const std::string text = RecordsText(Numbered(2));
        if (store == "plain")
            WriteSealedStore(h->dir(), text);
        else if (store == "password")
            WriteSealedStore(h->dir(), text, ToCodePage(password));
        TMainForm* f =
            &h->start(store == "first run" ? StartupMessages::Keep : StartupMessages::Silent);
        if (store == "first run")
            QCOMPARE(h->services.takeTexts(), QStringList{kNoRecords});
        if (store == "password")
            TypePassword(*f, password);
        h->services.shown.clear();
        if (store == "first run") {
            f->txtName->setText(QStringLiteral("r1"));
            f->ButtonDone->Click();
        }
        f->ButtonNew->Click();
        f->txtName->setText(QStringLiteral("added"));
        f->ButtonDone->Click();
        const QByteArray changed = h->bytes("data.tvn");

        // The window goes without its close: a crash, a kill.
        h->services.answer(MsgResult(answer));
        f = &h->restart(StartupMessages::Keep);
        if (store == "password") {
            QVERIFY(h->services.shown.isEmpty()); // nothing before the password
            TypePassword(*f, password);
        }
        QStringList expected{kRecoverQuestion};
        if (store == "first run" && answer == int(MsgResult::No))
            expected << kNoRecords;
        QCOMPARE(h->services.takeTexts(), expected);
        QVERIFY(!h->exists(kRecoveryFile));
        if (answer == int(MsgResult::Yes)) {
            QCOMPARE(h->bytes("data.tvn"), changed);
            QVERIFY(f->ButtonSave->Enabled());
            QVERIFY(f->ButtonExit->Enabled());
            f->ButtonLast->Click();
            QCOMPARE(f->txtName->text(), QStringLiteral("added"));
        } else if (store == "first run") {
            QVERIFY(h->bytes("data.tvn").isEmpty());
            QVERIFY(!f->ButtonExit->Enabled());
        } else {
            QCOMPARE(h->bytes("data.tvn"), QByteArray::fromStdString(text));
            QVERIFY(!f->ButtonSave->Enabled());
        }
    }

    // Nothing to offer: a working file equal to the store, one holding no whole record, or a
    // record cut by the crash (only whole records come back).
    void crashedRunWithoutChanges_data() {
        QTest::addColumn<QByteArray>("leftover");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QByteArray>("recovered");
        const QByteArray two = QByteArray::fromStdString(RecordsText(Numbered(2)));
        const QByteArray three = QByteArray::fromStdString(RecordsText(Numbered(3)));
        QTest::newRow("same as the store") << two << false << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << QByteArray();
        QTest::newRow("no record 1") << QByteArray("junk\r\n") << false << QByteArray();
        QTest::newRow("first record cut") << three.left(40) << false << QByteArray();
        QTest::newRow("third record cut") << three.left(three.size() - 10) << false
                                          << QByteArray();
        QTest::newRow("record added, the next one cut")
            << three + QByteArray("#4\r\nhalf") << true << three;
    }
    void crashedRunWithoutChanges() {
        QFETCH(QByteArray, leftover);
        QFETCH(bool, asked);
        QFETCH(QByteArray, recovered);
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)));
        WriteBytes(h->file("data.tvn"), leftover);
        h->services.answer(MsgResult::Yes);
        TMainForm& f = h->start(StartupMessages::Keep);
        QCOMPARE(h->services.takeTexts(), asked ? QStringList{kRecoverQuestion} : QStringList{});
        h->services.answers.clear();
        QVERIFY(!h->exists(kRecoveryFile));
        if (asked) {
            QCOMPARE(h->bytes("data.tvn"), recovered);
            QVERIFY(f.ButtonSave->Enabled());
        } else {
            QCOMPARE(h->bytes("data.tvn"), QByteArray::fromStdString(RecordsText(Numbered(2))));
        }
    }

    // A logout or kill (SIGTERM, SIGHUP, SIGINT) closes without questions; unsaved changes stay
    // for the next start, a store without them leaves no plain text behind.
    void terminationKeepsOnlyUnsavedChanges_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("kept");
        QTest::newRow("nothing changed") << "view" << false;
        QTest::newRow("changed, view mode") << "changed" << true;
        QTest::newRow("adding") << "adding" << true;
    }
    void terminationKeepsOnlyUnsavedChanges() {
        QFETCH(QString, state);
        QFETCH(bool, kept);
        TMainForm& f = StartWith(h, Numbered(2));
        if (state == "changed") {
            f.ButtonChange->Click();
            f.txtName->setText(QStringLiteral("changed"));
            f.ButtonSubmit->Click();
        } else if (state == "adding") {
            f.ButtonNew->Click();
        }
        f.Terminate();
        QCOMPARE(h->services.stops, 1);
        QVERIFY(h->services.shown.isEmpty());
        QCOMPARE(h->exists("data.tvn"), kept);
        QVERIFY(!h->exists("pwd.tvn"));
        QVERIFY(!h->exists("tmp.tvn"));

        h->services.answer(MsgResult::Yes);
        h->restart(StartupMessages::Keep);
        const QStringList asked = h->services.takeTexts();
        h->services.answers.clear();
        QCOMPARE(asked, state == "changed" ? QStringList{kRecoverQuestion} : QStringList{});
    }

    // A start-up that fails removes the working file it was extracting.
    void startupErrorRemovesItsWorkingFile() {
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(50)));
        SetWriteFaultForTesting(3000);
        TMainForm& f = h->start(StartupMessages::Keep);
        SetWriteFaultForTesting(-1);
        QVERIFY(f.Stopped());
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("错误"));
        QVERIFY(!h->exists("data.tvn"));
        QVERIFY(!h->exists("pwd.tvn"));
        QVERIFY(h->exists("data.dat"));
    }
};

QTEST_MAIN(TstSafety)
#include "tst_safety.moc"
