// 导入联系人 and 导出联系人 in the main window: where the items stand and when they are
// enabled, an import appended as Done appends (numbering, Save, the record shown,
// data.dat untouched until Save), the duplicates question, and export's messages.

#include "store/codepage.h"
#include "store/record.h"
#include "support/contacts.h"
#include "support/harness.h"
#include "ui/pwd.h"

#include "support/plaintext.h"
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <QtTest>

using toolkit::MsgResult;

namespace {

// Names as the summaries and questions show them: each between U+2068 and U+2069, joined by "、".
QString isolatedList(const QStringList& names) {
    QStringList shown;
    for (const QString& n : names)
        shown << QChar(0x2068) + n + QChar(0x2069);
    return shown.join(QStringLiteral("、"));
}

const QString kChangedQuestion = QStringLiteral("记录更改，是否保存？ @_@");

// The question's line for a pair of a contact with only a name: beside record n of the
// store (Numbered's, with its "phone1n" ... "emailn"), or (n 0) an earlier such contact.
QString bare(const QString& name, int n) {
    return QStringLiteral("%1：%2，导入的没有电话和 E-mail\n")
        .arg(name, n > 0 ? QStringLiteral("记录 %1 有 phone1%1、phone2%1、mobile%1、email%1").arg(n)
                         : QStringLiteral("文件中前面的没有电话和 E-mail"));
}
} // namespace

class TstExchangeWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    // The file a test imports, written into the data directory's parent-less temp folder.
    QString source(const QByteArray& bytes) {
        const QString path = h->file("in.vcf");
        WriteBytes(path, bytes);
        return path;
    }

    QStringList numbersAndNames() const { return NumbersAndNames(h->file("data.tvn")); }

    static void checkSaveEnabled(TMainForm& f, bool on) {
        QCOMPARE(f.ButtonSave->Enabled(), on);
        QCOMPARE(f.MenuSave->Enabled(), on);
        QCOMPARE(f.PopSave->Enabled(), on);
    }

private slots:
    void cleanup() {
        if (h)
            QVERIFY(!h->services.unexpected);
        h.reset();
    }

    void menuItems() {
        TMainForm& f = StartWith(h, Numbered(2));
        QStringList items;
        for (QAction* a : f.MenuFile->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(items, (QStringList{"新建记录(&N)\tCtrl+N", "修改记录(&G)\tCtrl+G", "-",
                                     "保存(&S)\tCtrl+S", "-", "导入联系人(&I)...",
                                     "导出联系人(&E)...", "-", "退出(&X)"}));
    }

    // Enabled in view mode and on an empty store's entry form, disabled in any other edit.
    void enabledStates() {
        TMainForm& f = StartWith(h, Numbered(2));
        auto both = [&f] { return f.MenuImport->Enabled() && f.MenuExport->Enabled(); };
        auto neither = [&f] { return !f.MenuImport->Enabled() && !f.MenuExport->Enabled(); };
        QVERIFY(both());
        f.ButtonNew->Click();
        QVERIFY(neither());
        f.ButtonCancel->Click();
        QVERIFY(both());
        f.ButtonChange->Click();
        QVERIFY(neither());
        f.ButtonCancel->Click();
        QVERIFY(both());
        // A disabled item does nothing, not even its file dialog.
        f.ButtonNew->Click();
        h->services.openFiles.push_back(source(VCards({QStringLiteral("x")})));
        f.MenuImport->trigger();
        QCOMPARE(h->services.openFiles.size(), size_t(1));

        TMainForm& empty = StartWith(h, {});
        QVERIFY(!empty.ButtonExit->Enabled()); // the entry form for a first record
        QVERIFY(empty.MenuImport->Enabled() && empty.MenuExport->Enabled());
    }

    // Appended as Done appends: numbered on, Save enabled, the first new record shown, the
    // scroll bar widened; data.dat as it was until Save, and the close asks as for a change.
    void importAppends_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("into an empty store") << 0;
        QTest::newRow("into a store of three") << 3;
    }

    void importAppends() {
        QFETCH(int, records);
        TMainForm& f = StartWith(h, Numbered(records));
        const QByteArray sealed = h->bytes("data.dat");
        h->services.openFiles.push_back(
            source(VCards({QStringLiteral("张三"), QStringLiteral("李四")})));
        f.MenuImport->trigger();
        QCOMPARE(h->services.lastFileTitle, QStringLiteral("导入联系人"));
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("导入了 2 个联系人。")});
        QStringList expected;
        for (int i = 1; i <= records; ++i)
            expected << QStringLiteral("#%1 r%1").arg(i);
        expected << QStringLiteral("#%1 张三").arg(records + 1)
                 << QStringLiteral("#%1 李四").arg(records + 2);
        QCOMPARE(numbersAndNames(), expected);
        QVERIFY(f.ButtonExit->Enabled()); // view mode
        QCOMPARE(f.txtNum->text(), QString::number(records + 1));
        QCOMPARE(f.txtName->text(), QStringLiteral("张三"));
        QCOMPARE(f.SBRec->Min(), 1);
        QCOMPARE(f.SBRec->Max(), records + 2);
        QCOMPARE(f.SBRec->Position(), records + 1);
        QCOMPARE(f.ButtonPre->Enabled(), records > 0);
        QVERIFY(f.ButtonNext->Enabled());
        checkSaveEnabled(f, true);
        CheckReadPosition(f);
        QCOMPARE(h->bytes("data.dat"), sealed);
        f.ButtonNext->Click();
        QCOMPARE(f.txtName->text(), QStringLiteral("李四"));
        QVERIFY(!f.ButtonNext->Enabled());

        h->services.answer(MsgResult::No);
        QVERIFY(h->closeWindow());
        QCOMPARE(h->services.takeTexts(), QStringList{kChangedQuestion});
        QCOMPARE(h->bytes("data.dat"), sealed);
    }

    // Files given at start ("tolvane a.vcf", a desktop's "open with") are offered once the
    // records are loaded: after the splash, and after the password when there is one.
    void filesGivenAtStart_data() {
        QTest::addColumn<QString>("password"); // of the store; empty: none
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<int>>("answers"); // 1: 是, 0: 否, per file
        QTest::addColumn<QStringList>("names");  // the records afterwards
        QTest::newRow("one file, 是") << QString() << QStringList{"a.vcf"} << QList<int>{1}
                                      << QStringList{"#1 r1", "#2 r2", "#3 张三"};
        QTest::newRow("one file, 否")
            << QString() << QStringList{"a.vcf"} << QList<int>{0} << QStringList{"#1 r1", "#2 r2"};
        QTest::newRow("two files") << QString() << QStringList{"a.vcf", "b.VCF"} << QList<int>{1, 1}
                                   << QStringList{"#1 r1", "#2 r2", "#3 张三", "#4 李四"};
        QTest::newRow("after the password")
            << QStringLiteral("secret") << QStringList{"a.vcf"} << QList<int>{1}
            << QStringList{"#1 r1", "#2 r2", "#3 张三"};
    }

    void filesGivenAtStart() {
        QFETCH(QString, password);
        QFETCH(QStringList, files);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, names);
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), RecordsText(Numbered(2)), password.toStdString());
        const QStringList people{QStringLiteral("张三"), QStringLiteral("李四")};
        QStringList paths;
        for (int i = 0; i < files.size(); ++i) {
            paths << h->dir() + QLatin1Char('/') + files[i];
            WriteBytes(paths.last(), VCards({people[i]}));
        }
        for (int answer : answers)
            h->services.answer(answer ? MsgResult::Yes : MsgResult::No);
        TMainForm f(h->dir(), h->services);
        f.FilesToImport = paths;
        f.FormCreate();
        f.show();
        CloseSplash();
        QTest::qWait(50);
        if (!password.isEmpty()) {
            // Nothing is asked while the store is locked.
            QCOMPARE(h->services.takeTexts(), QStringList{});
            QVERIFY(f.PasswordDlg);
            QTest::keyClicks(f.PasswordDlg->Password, password);
            QTest::keyClick(f.PasswordDlg->Password, Qt::Key_Return);
            QVERIFY(f.Unlocked);
        }
        QStringList expected;
        for (int i = 0; i < files.size(); ++i) {
            expected << QStringLiteral("要从文件 %1 导入联系人吗？ @_@").arg(paths[i]);
            if (answers[i])
                expected << QStringLiteral("导入了 1 个联系人。");
        }
        QStringList texts;
        QTRY_VERIFY((texts += h->services.takeTexts()).size() >= expected.size());
        QCOMPARE(texts, expected);
        QTest::qWait(50);
        QCOMPARE(h->services.takeTexts(), QStringList{}); // asked once only
        QCOMPARE(numbersAndNames(), names);
        QCOMPARE(f.ButtonSave->Enabled(), answers.contains(1));
        QVERIFY(f.FilesToImport.isEmpty());
        if (f.ButtonSave->Enabled())
            h->services.answer(MsgResult::No);
        f.close();
        h->services.takeTexts();
    }

    void importThenSave() {
        TMainForm& f = StartWith(h, Numbered(1));
        h->services.openFiles.push_back(source(VCards({QStringLiteral("张三")})));
        f.MenuImport->trigger();
        h->services.takeTexts();
        f.ButtonSave->Click();
        QVERIFY(
            Unsealed(h->bytes("data.dat")).contains(ToCodePage(QStringLiteral("张三")).c_str()));
        checkSaveEnabled(f, false);
    }

    // The question comes once for the whole file; its answer decides for every duplicate.
    void duplicatesQuestion_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QString>("summary");
        QTest::newRow("跳过")
            << 0 << QStringList{"#3 王五"}
            << "导入了 1 个联系人；跳过了 2 个：\n\u2068r1\u2069：与已有联系人同名\n"
               "\u2068r2\u2069：与已有联系人同名\n同名的联系人：跳过";
        QTest::newRow("加编号后导入")
            << 1 << QStringList{"#3 r1 (2)", "#4 r2 (2)", "#5 王五"}
            << "导入了 3 个联系人，其中 2 个因同名加了编号。\n同名的联系人：加编号后导入";
        QTest::newRow("照样导入") << 2 << QStringList{"#3 r1", "#4 r2", "#5 王五"}
                                  << "导入了 3 个联系人。\n同名的联系人：照样导入";
        QTest::newRow("合并")
            << 3 << QStringList{"#3 王五"}
            << "导入了 1 个联系人，2 个与同名的联系人合并（0 个记录有了新内容）。\n"
               "同名的联系人：合并";
        QTest::newRow("取消") << 4 << QStringList{} << "";
    }

    void duplicatesQuestion() {
        QFETCH(int, choice);
        QFETCH(QStringList, added);
        QFETCH(QString, summary);
        TMainForm& f = StartWith(h, Numbered(2));
        h->services.openFiles.push_back(
            source(VCards({QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("王五")})));
        h->services.choices.push_back(choice);
        f.MenuImport->trigger();
        QStringList texts{QStringLiteral("导入的联系人中有 2 个与已有联系人同名：r1、r2。\n") +
                          bare(QStringLiteral("r1"), 1) + bare(QStringLiteral("r2"), 2) +
                          QStringLiteral("如何处理？")};
        if (!summary.isEmpty())
            texts << summary;
        QCOMPARE(Plain(h->services.takeTexts()), Plain(texts));
        QCOMPARE(h->services.lastChoiceButtons,
                 (QStringList{"跳过", "加编号后导入", "照样导入", "合并", "取消"}));
        // Enter takes the choice that loses nothing.
        QCOMPARE(h->services.lastChoiceDefault, QStringLiteral("合并"));
        QCOMPARE(numbersAndNames().mid(2), added);
        checkSaveEnabled(f, !added.isEmpty());
        CheckReadPosition(f);
    }

    // The question says where the names are taken: in the store, in the file, or both.
    void duplicatesQuestionSaysWhichItIs_data() {
        QTest::addColumn<int>("stored"); // records r1, r2, ... in the store
        QTest::addColumn<QStringList>("file");
        QTest::addColumn<QString>("question");
        const QString zs = QStringLiteral("张三");
        QTest::newRow("repeated in the file, empty store")
            << 0 << QStringList{"张三", "李四", "张三", "王五", "李四", "张三"}
            << "导入的文件中有 3 个联系人与文件中前面的联系人同名（通讯录中没有与之同名的）：张"
               "三、李四。\n" +
                   bare(zs, 0) + bare(QStringLiteral("李四"), 0) + bare(zs, 0) + "如何处理？";
        QTest::newRow("in the store")
            << 2 << QStringList{"r2", "王五", "r1"}
            << "导入的联系人中有 2 个与已有联系人同名：r2、r1。\n" + bare(QStringLiteral("r2"), 2) +
                   bare(QStringLiteral("r1"), 1) + "如何处理？";
        QTest::newRow("both") << 1 << QStringList{"r1", "张三", "张三", "r1"}
                              << "导入的联系人中有 2 个与已有联系人同名，另有 1 个与文件中前面的联"
                                 "系人同名：r1、张三。\n" +
                                     bare(QStringLiteral("r1"), 1) + bare(zs, 0) +
                                     bare(QStringLiteral("r1"), 1) + "如何处理？";
        QStringList many;
        for (int i = 1; i <= 11; ++i)
            many << QStringLiteral("名%1").arg(i);
        QTest::newRow("ten names then more")
            << 0 << many + many
            << "导入的文件中有 11 个联系人与文件中前面的联系人同名（通讯录中没有与之同名的）：名1、"
               "名2、名3、名4、名5、名6、名7、名8、名9、名10 等。\n" +
                   bare(QStringLiteral("名1"), 0) + bare(QStringLiteral("名2"), 0) +
                   bare(QStringLiteral("名3"), 0) + "如何处理？";
    }
    void duplicatesQuestionSaysWhichItIs() {
        QFETCH(int, stored);
        QFETCH(QStringList, file);
        QFETCH(QString, question);
        TMainForm& f = StartWith(h, Numbered(stored));
        h->services.openFiles.push_back(source(VCards(file)));
        h->services.choices.push_back(4); // 取消
        f.MenuImport->trigger();
        QCOMPARE(Plain(h->services.takeTexts()), Plain(QStringList{question}));
        QCOMPARE(numbersAndNames().size(), stored);
    }

    // The question puts the numbers and e-mail of both sides of the first pairs side by side,
    // and Enter on the real message box takes 合并: the other 张伟 comes in as a contact of his
    // own, nothing skipped.
    void duplicatesQuestionShowsBothSides() {
        TMainForm& f = StartWithText(
            h, ContactsText({MakeContact(
                   {{0, "张伟"}, {6, "010-1234"}, {11, "13800138000"}, {12, "zw@huawei.com"}})}));
        h->services.openFiles.push_back(
            source("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张伟\r\nTEL;TYPE=CELL:13900001111\r\n"
                   "EMAIL:zw@pingan.com\r\nORG:中国平安\r\nEND:VCARD\r\n"));
        h->services.choices.push_back(3);
        f.MenuImport->trigger();
        const QStringList texts = h->services.takeTexts();
        QCOMPARE(Plain(texts.value(0)),
                 Plain(QStringLiteral("导入的联系人中有 1 个与已有联系人同名：张伟。\n"
                                      "张伟：记录 1 有 010-1234、13800138000、zw@huawei.com，"
                                      "导入的有 13900001111、zw@pingan.com\n如何处理？")));

        QCOMPARE(texts.value(1),
                 QStringLiteral("导入了 1 个联系人，1 个同名但不是同一人（电话和 E-mail 都不同），"
                                "作为新联系人导入。\n同名的联系人：合并"));
        QCOMPARE(numbersAndNames(), (QStringList{"#1 张伟", "#2 张伟"}));

        // The real box: its default button is the one asked for, and Enter presses it.
        QString defaultCaption;
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            defaultCaption = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, Qt::Key_Return);
        });
        toolkit::RealServices real;
        QCOMPARE(real.Choose(QStringLiteral("如何处理？"), toolkit::MsgKind::Confirmation,
                             {QStringLiteral("跳过"), QStringLiteral("加编号后导入"),
                              QStringLiteral("照样导入"), QStringLiteral("合并"),
                              QStringLiteral("取消")},
                             3),
                 3);
        QCOMPARE(defaultCaption, QStringLiteral("合并"));
    }

    // The summary's details name who was imported, renamed and skipped: 20 of each kind, then
    // how many in all.
    void importSummaryNamesThem_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("details");
        QStringList people;
        for (int i = 1; i <= 23; ++i)
            people << QStringLiteral("人%1").arg(i);
        QTest::newRow("加编号后导入")
            << 1
            << QStringLiteral("导入的联系人：%2、%1 等 25 位\n加了编号的联系人：%2")
                   .arg(isolatedList(people.mid(0, 18)), isolatedList({"r1 (2)", "r2 (2)"}));
        QTest::newRow("跳过") << 0
                              << QStringLiteral("导入的联系人：%1 等 23 位\n跳过的同名联系人：%2")
                                     .arg(isolatedList(people.mid(0, 20)),
                                          isolatedList({"r1", "r2"}));
    }
    void importSummaryNamesThem() {
        QFETCH(int, choice);
        QFETCH(QString, details);
        TMainForm& f = StartWith(h, Numbered(2));
        QStringList file{QStringLiteral("r1"), QStringLiteral("r2")};
        for (int i = 1; i <= 23; ++i)
            file << QStringLiteral("人%1").arg(i);
        h->services.openFiles.push_back(source(VCards(file)));
        h->services.choices.push_back(choice);
        f.MenuImport->trigger();
        QCOMPARE(h->services.takeTexts().size(), 2); // the question, the summary
        QCOMPARE(h->services.details, QStringList{details});
    }

    void importOfAnUnreadableFile() {
        TMainForm& f = StartWith(h, Numbered(1));
        const QByteArray before = h->bytes("data.tvn");
        h->services.openFiles.push_back(h->file("missing.vcf"));
        f.MenuImport->trigger();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{QStringLiteral("导入失败：文件 %1 无法读写（I/O error 2: File not "
                                            "found）。通讯录没有改动。 !_@")
                                 .arg(h->file("missing.vcf"))});
        QCOMPARE(h->bytes("data.tvn"), before);
        checkSaveEnabled(f, false);
    }

    // The store's own data.dat is no contacts file: refused with a message naming it.
    void importOfABinaryFile() {
        TMainForm& f = StartWith(h, Numbered(3));
        const QByteArray before = h->bytes("data.tvn");
        const QString copy = h->file("copy.dat");
        QVERIFY(QFile::copy(h->file("data.dat"), copy));
        h->services.openFiles.push_back(copy);
        f.MenuImport->trigger();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{QStringLiteral("文件 %1 不是联系人文件（既不是 vCard，也不是文本），"
                                            "没有导入任何联系人。")
                                 .arg(copy)});
        QCOMPARE(h->bytes("data.tvn"), before);
        checkSaveEnabled(f, false);
    }

    void exportOnAnEmptyStore() {
        TMainForm& f = StartWith(h, {});
        f.MenuExport->trigger();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{QStringLiteral("通讯录中还没有联系人，没有可导出的。 ^_^")});
    }

    // The filter chosen gives the format, and a name without its ending gets it.
    void exportWrites_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("marker");
        QTest::newRow("vCard 3.0") << "out.vcf" << 0 << "out.vcf" << QByteArray("VERSION:3.0");
        QTest::newRow("vCard 4.0, no ending")
            << "out" << 1 << "out.vcf" << QByteArray("VERSION:4.0");
        QTest::newRow("CSV") << "out.csv" << 2 << "out.csv" << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("CSV, no ending") << "out" << 2 << "out.csv" << QByteArray("\xEF\xBB\xBF");
        // An ending typed by the user decides, whatever type the list still shows.
        QTest::newRow("typed .csv, vCard 3.0 listed")
            << "通讯录.csv" << 0 << "通讯录.csv" << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("typed .CSV, vCard 4.0 listed")
            << "通讯录.CSV" << 1 << "通讯录.CSV" << QByteArray("\xEF\xBB\xBF");
        QTest::newRow("typed .vcf, CSV listed")
            << "out.vcf" << 2 << "out.vcf" << QByteArray("VERSION:3.0");
        QTest::newRow("typed .vcf, vCard 4.0 listed")
            << "out.Vcf" << 1 << "out.Vcf" << QByteArray("VERSION:4.0");
        // Any other ending is part of the name: the listed type adds its own.
        QTest::newRow("other ending")
            << "out.txt" << 0 << "out.txt.vcf" << QByteArray("VERSION:3.0");
        QTest::newRow("dot in a name") << "张.三" << 2 << "张.三.csv" << QByteArray("\xEF\xBB\xBF");
    }

    void exportWrites() {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, marker);
        TMainForm& f = StartWith(h, Numbered(3));
        h->services.saveFiles.push_back(toolkit::FileChoice{h->dir() + "/" + name, filter});
        f.MenuExport->trigger();
        QCOMPARE(h->services.lastFileTitle, QStringLiteral("导出联系人"));
        QCOMPARE(
            h->services.takeTexts(),
            QStringList{
                QStringLiteral("已将 3 个联系人导出到 %1。 ^_^").arg(h->dir() + "/" + written)});
        QVERIFY(ReadBytes(h->dir() + "/" + written).startsWith(marker) ||
                ReadBytes(h->dir() + "/" + written).contains(marker));
        // One file written, and no other beside it.
        QVERIFY(!h->files().contains(written + ".vcf") && !h->files().contains(written + ".csv"));
        CheckReadPosition(f);
    }

    void exportOverAFile() {
        TMainForm& f = StartWith(h, Numbered(1));
        const QString target = h->file("out.vcf");
        WriteBytes(target, "mine");
        for (MsgResult answer : {MsgResult::No, MsgResult::Yes}) {
            h->services.saveFiles.push_back(toolkit::FileChoice{target, 0});
            h->services.answer(answer);
            f.MenuExport->trigger();
            QCOMPARE(h->services.takeTexts().first(),
                     QStringLiteral("文件 %1 已存在，是否替换？ @_@").arg(target));
            QCOMPARE(ReadBytes(target) == "mine", answer == MsgResult::No);
        }
    }

    void exportIntoAMissingFolder() {
        TMainForm& f = StartWith(h, Numbered(1));
        const QString target = h->dir() + QStringLiteral("/no such folder/out.vcf");
        h->services.saveFiles.push_back(toolkit::FileChoice{target, 0});
        f.MenuExport->trigger();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{QStringLiteral("导出失败：文件 %1 无法写入（I/O error 3: Path not "
                                            "found）。没有写入任何内容。 !_@")
                                 .arg(target)});
    }
};

QTEST_MAIN(TstExchangeWindow)
#include "tst_exchange_window.moc"
