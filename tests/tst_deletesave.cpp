// Deleting, saving and closing: the working file after each case, what is shown,
// and the files left behind.

#include "store/record.h"
#include "support/harness.h"

#include <QtTest>

using toolkit::MsgResult;

namespace {
const QString kDeleteQuestion = QStringLiteral("是否真的删除这个记录？ !_@");
const QString kAllDeleted = QStringLiteral("已经删除完了，再新建一个吧！");
const QString kSaved = QStringLiteral("保存完毕！ ^_^");
} // namespace

class TstDeleteSave : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // (number line, name) of each record in the working file.
    QStringList numbersAndNames() const {
        const QList<QByteArray> lines = h->bytes("data.tvn").split('\n');
        QStringList out;
        for (int i = 0; i + 21 < lines.size(); i += 21)
            out << QString::fromUtf8(lines[i].chopped(1) + ' ' + lines[i + 1].chopped(1));
        return out;
    }

    // The working file's records as blocks of 21 lines, each ending in CR LF.
    static QList<QByteArray> blocks(const QByteArray& file) {
        QList<QByteArray> out;
        const QList<QByteArray> lines = file.split('\n');
        for (int i = 0; i + 21 < lines.size(); i += 21) {
            QByteArray b;
            for (int j = 0; j < 21; ++j)
                b += lines[i + j] + '\n';
            out << b;
        }
        return out;
    }

    // A record block with its number line replaced.
    static QByteArray renumbered(const QByteArray& block, int n) {
        return "#" + QByteArray::number(n) + "\r\n" + block.mid(block.indexOf('\n') + 1);
    }

private slots:
    void cleanup() { h.reset(); }

    void deleteCases_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<int>("shownNumber");
        QTest::addColumn<bool>("pre");
        QTest::addColumn<bool>("next");
        QTest::newRow("2 of 4") << 4 << 2 << QStringList{"#1 r1", "#2 r3", "#3 r4"} << "r3" << 2
                                << true << true;
        QTest::newRow("1 of 3") << 3 << 1 << QStringList{"#1 r2", "#2 r3"} << "r2" << 1 << false
                                << true;
        QTest::newRow("3 of 3") << 3 << 3 << QStringList{"#1 r1", "#2 r2"} << "r2" << 2 << true
                                << false;
        QTest::newRow("2 of 2") << 2 << 2 << QStringList{"#1 r1"} << "r1" << 1 << false << false;
        QTest::newRow("second to last")
            << 4 << 3 << QStringList{"#1 r1", "#2 r2", "#3 r4"} << "r4" << 3 << true << false;
    }
    void deleteCases() {
        QFETCH(int, records);
        QFETCH(int, deleted);
        QFETCH(QStringList, file);
        QFETCH(QString, shownName);
        QFETCH(int, shownNumber);
        QFETCH(bool, pre);
        QFETCH(bool, next);
        TMainForm& f = StartWith(h, Numbered(records));
        const QList<QByteArray> before = blocks(h->bytes("data.tvn"));
        f.SBRec->SetPosition(deleted);
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kDeleteQuestion});
        QCOMPARE(numbersAndNames(), file);
        // Byte for byte: the others unchanged but for their number lines.
        QByteArray expected;
        int n = 0;
        for (int i = 0; i < records; ++i)
            if (i + 1 != deleted)
                expected += renumbered(before[i], ++n);
        QCOMPARE(h->bytes("data.tvn"), expected);
        QCOMPARE(f.txtName->text(), shownName);
        QCOMPARE(f.txtNum->text(), QString::number(shownNumber));
        QCOMPARE(f.SBRec->Min(), 1);
        QCOMPARE(f.SBRec->Max(), records - 1);
        QCOMPARE(f.SBRec->Position(), shownNumber);
        QCOMPARE(f.ButtonPre->Enabled(), pre);
        QCOMPARE(f.ButtonNext->Enabled(), next);
        QCOMPARE(f.CurIndex, shownNumber);
        QVERIFY(f.ButtonSave->Enabled() && f.MenuSave->Enabled() && f.PopSave->Enabled());
        QVERIFY(f.ButtonExit->Enabled());
        QVERIFY(!h->exists("tmp.tvn"));
        CheckReadPosition(f);
    }

    void deleteTheOnlyRecord() {
        TMainForm& f = StartWith(h, Numbered(1));
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        QCOMPARE(h->services.takeTexts(), (QStringList{kDeleteQuestion, kAllDeleted}));
        QCOMPARE(h->bytes("data.tvn").size(), 0);
        QVERIFY(!f.ButtonExit->Enabled());
        QVERIFY(f.ButtonDone->Visible());
        QVERIFY(f.txtName->text().isEmpty());
        QCOMPARE(f.SBRec->Min(), 0);
        QCOMPARE(f.SBRec->Max(), 1);
        QCOMPARE(f.TargetIndex, 1);
        QCOMPARE(f.CurIndex, 1);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(!f.PopSave->Enabled());
        QVERIFY(!h->exists("tmp.tvn"));
        // Cancel does nothing; Done adds "#1".
        f.ButtonCancel->Click();
        QVERIFY(f.ButtonDone->Visible());
        f.txtName->setText(QStringLiteral("again"));
        f.ButtonDone->Click();
        QCOMPARE(numbersAndNames(), QStringList{QStringLiteral("#1 again")});
        QCOMPARE(f.SBRec->Min(), 1);
        CheckReadPosition(f);
    }

    void deleteAnsweredNo() {
        TMainForm& f = StartWith(h, Numbered(3));
        f.ButtonNext->Click();
        const QByteArray before = h->bytes("data.tvn");
        h->services.answer(MsgResult::No);
        f.ButtonDelete->Click();
        QCOMPARE(h->bytes("data.tvn"), before);
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QCOMPARE(f.SBRec->Max(), 3);
        QVERIFY(!f.ButtonSave->Enabled());
        CheckReadPosition(f);
    }

    void saveShowsTheSameRecordAgain() {
        TMainForm& f = StartWith(h, Numbered(5));
        f.ButtonNew->Click();
        f.txtName->setText(QStringLiteral("new"));
        f.ButtonDone->Click();
        f.SBRec->SetPosition(3);
        const QByteArray working = h->bytes("data.tvn");
        QByteArray sealedWhileNoticeOpen;
        QStringList filesWhileNoticeOpen;
        h->services.onNextMessage([&] {
            sealedWhileNoticeOpen = h->bytes("data.dat");
            filesWhileNoticeOpen = h->files();
        });
        f.ButtonSave->Click();
        // The notice comes once data.dat is complete: the rebuild does not change it.
        QCOMPARE(sealedWhileNoticeOpen, h->bytes("data.dat"));
        QCOMPARE(sealedWhileNoticeOpen.size(), working.size() + 7); // + "NOPWD\r\n"
        QCOMPARE(filesWhileNoticeOpen, (QStringList{"data.dat", "data.tvn", "nophoto.jpg"}));
        QCOMPARE(h->services.shown.size(), 1);
        QCOMPARE(h->services.shown[0].kind, QStringLiteral("message"));
        QCOMPARE(h->services.shown[0].text, kSaved);
        QCOMPARE(h->bytes("data.tvn"), working);
        QVERIFY(!h->exists("pwd.tvn"));
        QCOMPARE(f.txtNum->text(), QStringLiteral("3"));
        QVERIFY(f.ButtonPre->Enabled() && f.ButtonNext->Enabled());
        QVERIFY(!f.ButtonSave->Enabled() && !f.MenuSave->Enabled() && !f.PopSave->Enabled());
        CheckReadPosition(f);
        // The sealed file opens again with six records.
        TMainForm& again = h->restart();
        QCOMPARE(again.SBRec->Max(), 6);
        QVERIFY(h->services.shown.isEmpty());
    }

    void saveOnTheLastRecordLeavesNextDisabled() {
        TMainForm& f = StartWith(h, Numbered(3));
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click(); // record 1 goes; Save enabled
        f.ButtonLast->Click();
        f.ButtonSave->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("2"));
        QVERIFY(!f.ButtonNext->Enabled());
        CheckReadPosition(f);
    }

    // The close decision, one row each.
    void closeInViewMode_data() {
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("recordsAfterRestart");
        QTest::newRow("nothing unsaved") << false << -1 << QStringList{} << 2;
        QTest::newRow("unsaved, yes")
            << true << 1 << QStringList{"记录更改，是否保存？ @_@", kSaved} << 3;
        QTest::newRow("unsaved, no") << true << 0 << QStringList{"记录更改，是否保存？ @_@"} << 2;
    }
    void closeInViewMode() {
        QFETCH(bool, changed);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QFETCH(int, recordsAfterRestart);
        TMainForm& f = StartWith(h, Numbered(2));
        if (changed) {
            f.ButtonNew->Click();
            f.txtName->setText(QStringLiteral("r3"));
            f.ButtonDone->Click();
        }
        if (answer >= 0)
            h->services.answer(answer ? MsgResult::Yes : MsgResult::No);
        QVERIFY(h->closeWindow());
        QCOMPARE(h->services.takeTexts(), texts);
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        QCOMPARE(h->restart().SBRec->Max(), recordsAfterRestart);
    }

    void closeWhileEditingANeverSavedStore_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << 1;
        QTest::newRow("no") << 0;
    }
    void closeWhileEditingANeverSavedStore() {
        QFETCH(int, answer);
        TMainForm& f = StartWith(h, {});
        f.txtName->setText(QStringLiteral("typed"));
        h->services.answer(answer ? MsgResult::Yes : MsgResult::No);
        QCOMPARE(h->closeWindow(), bool(answer));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("是否真的要退出？ @_@")});
        if (answer) {
            QCOMPARE(h->files(), QStringList{QStringLiteral("nophoto.jpg")});
        } else {
            QVERIFY(f.ButtonDone->Visible());
            QCOMPARE(f.txtName->text(), QStringLiteral("typed"));
        }
    }

    void closeWhileEditing_data() {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("closes");
        const QString ask = QStringLiteral("正在编辑，是否保存？ @_@");
        QTest::newRow("changing, no")
            << false << 0 << QStringList{ask, "请先点“提交”后再退出，不要忘记了！ ^_^"} << false;
        QTest::newRow("adding, no")
            << true << 0 << QStringList{ask, "请先点“完成”后再退出，不要忘记了！ ^_^"} << false;
        QTest::newRow("changing, yes") << false << 1 << QStringList{ask, kSaved} << true;
        QTest::newRow("adding, yes") << true << 1 << QStringList{ask, kSaved} << true;
    }
    void closeWhileEditing() {
        QFETCH(bool, adding);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QFETCH(bool, closes);
        TMainForm& f = StartWith(h, Numbered(2));
        (adding ? f.ButtonNew : f.ButtonChange)->Click();
        f.txtName->setText(QStringLiteral("edited"));
        h->services.answer(answer ? MsgResult::Yes : MsgResult::No);
        QCOMPARE(h->closeWindow(), closes);
        QCOMPARE(h->services.takeTexts(), texts);
        if (!closes) {
            QVERIFY(!f.ButtonExit->Enabled());
            QCOMPARE(f.txtName->text(), QStringLiteral("edited"));
            return;
        }
        QCOMPARE(h->files(), (QStringList{"data.dat", "nophoto.jpg"}));
        TMainForm& again = h->restart();
        QCOMPARE(again.SBRec->Max(), adding ? 3 : 2);
        if (adding)
            again.ButtonLast->Click();
        QCOMPARE(again.txtName->text(), QStringLiteral("edited"));
    }

    void closeWhileAddingWithAnEmptyNameStoresADash() {
        TMainForm& f = StartWith(h, Numbered(1));
        f.ButtonNew->Click();
        h->services.answer(MsgResult::Yes);
        QVERIFY(h->closeWindow());
        TMainForm& again = h->restart();
        again.ButtonLast->Click();
        QCOMPARE(again.txtName->text(), QStringLiteral("-"));
    }

    // Sound behaviour: an entry that Done did not write is not dropped by a save.
    void closeRefusedWhenTheEntryIsNotWritten() {
        TMainForm& f = StartWith(h, Numbered(2));
        f.ButtonNew->Click();
        f.txtName->setText(QStringLiteral("r1"));
        f.txtNick->setText(QStringLiteral("typed"));
        const QByteArray sealed = h->bytes("data.dat");
        h->services.answer(MsgResult::Yes); // save?
        h->services.answer(MsgResult::No);  // duplicate name: do not add
        QVERIFY(!h->closeWindow());
        QCOMPARE(h->services.takeTexts(), (QStringList{"正在编辑，是否保存？ @_@",
                                                       "存在一个或多个重名记录，是否继续添加？"}));
        QVERIFY(f.ButtonDone->Visible());
        QCOMPARE(f.txtNick->text(), QStringLiteral("typed"));
        QCOMPARE(h->bytes("data.dat"), sealed);
    }

    void closeAfterDeletingTheOnlyRecord() {
        TMainForm& f = StartWith(h, Numbered(1));
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        h->services.answer(MsgResult::No);
        QVERIFY(!h->closeWindow());
        h->services.answer(MsgResult::Yes);
        QVERIFY(h->closeWindow());
        TMainForm& again = h->restart();
        QCOMPARE(again.SBRec->Max(), 1);
        QCOMPARE(again.txtName->text(), QStringLiteral("-"));
    }
};

QTEST_MAIN(TstDeleteSave)
#include "tst_deletesave.moc"
