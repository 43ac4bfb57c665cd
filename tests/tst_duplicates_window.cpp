// 工具 → 查找重复联系人 on the real windows: the menu item and when it is enabled, the
// groups and their reasons, a merge with every kind of choice (in the working file only,
// Save enabled), 不是重复 remembered across a restart, the import's 合并 twice, and the
// close and save questions after a merge.

#include "store/codepage.h"
#include "support/contacts.h"
#include "support/harness.h"
#include "support/recordfile.h"
#include "toolkit/usersettings.h"
#include "ui/duplicatesui.h"

#include "support/plaintext.h"

#include <QtTest>

#include <sys/stat.h>

using toolkit::MsgResult;

namespace {

enum F { Name = 0, Sex = 1, Phone1 = 6, Company = 8, Mobile = 11, Email = 12, Note = 19 };

const QString kNone = QStringLiteral("没有找到可能重复的联系人。 ^_^");

// 张伟 three times (twice by name, once by mobile) and 李娜 between them.
std::vector<TFriendRecord> threeOfOne() {
    return {
        MakeContact({{Name, "张伟"}, {Phone1, "010-1111"}, {Company, "华为"}, {Note, "老同学"}}),
        MakeContact({{Name, "李娜"}}),
        MakeContact({{Name, "张伟 (2)"},
                     {Sex, "女"},
                     {Phone1, "010-2222"},
                     {Mobile, "13800138000"},
                     {Company, "华为"}}),
        MakeContact({{Name, "Wei Zhang"},
                     {Phone1, "010-1111"},
                     {Mobile, "138 0013 8000"},
                     {Email, "w@x.cn"},
                     {Note, "见过一次"}})};
}

QStringList listTexts(const QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

// The 华为 张伟, his copy from a spreadsheet, and the 中国平安 张伟; then 李娜 twice.
std::vector<TFriendRecord> twoZhangWei() {
    return {
        MakeContact(
            {{Name, "张伟"}, {Mobile, "13800138000"}, {Company, "华为"}, {Email, "zw@huawei.com"}}),
        MakeContact({{Name, "张 伟"}, {Phone1, "138 0013 8000"}}),
        MakeContact({{Name, "张伟"},
                     {Mobile, "13900001111"},
                     {Company, "中国平安"},
                     {Email, "zw@pingan.com"}}),
        MakeContact({{Name, "李娜"}}), MakeContact({{Name, "李娜"}})};
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

class TstDuplicatesWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    TMainForm& start(const std::vector<TFriendRecord>& records) {
        return StartWithText(h, ContactsText(records));
    }
    TDuplicatesForm* open(TMainForm& f) {
        f.MenuDuplicates->trigger();
        return f.findChild<TDuplicatesForm*>();
    }
    QStringList numbersAndNames() const { return NumbersAndNames(h->file("data.tvn")); }
    static void click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Merges the first group as preselected.
    void mergeFirstGroup(TMainForm& f) {
        TDuplicatesForm* w = open(f);
        QVERIFY(w);
        click(w->ButtonMerge);
        w->close();
    }

private slots:
    void cleanup() {
        if (h)
            QVERIFY(!h->services.unexpected);
        h.reset();
    }

    void menuItem() {
        TMainForm& f = start(threeOfOne());
        QStringList items;
        for (QAction* a : f.MenuTool->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(items.mid(items.indexOf(QStringLiteral("立即同步(&N)")) + 1, 2),
                 (QStringList{"-", "查找重复联系人(&U)..."}));
        QVERIFY(f.MenuDuplicates->Enabled());
        // View mode only; a disabled item opens nothing.
        f.ButtonNew->Click();
        QVERIFY(!f.MenuDuplicates->Enabled());
        QVERIFY(!open(f));
        f.ButtonCancel->Click();
        QVERIFY(f.MenuDuplicates->Enabled());
        f.ButtonChange->Click();
        QVERIFY(!f.MenuDuplicates->Enabled());
        f.ButtonCancel->Click();
        QVERIFY(f.MenuDuplicates->Enabled());
        // One window: a second click looks again in it.
        TDuplicatesForm* w = open(f);
        QVERIFY(w && w->isVisible());
        QCOMPARE(open(f), w);
        QCOMPARE(f.findChildren<TDuplicatesForm*>().size(), 1);
        for (QWidget* c : w->findChildren<QWidget*>())
            if (!qobject_cast<QLabel*>(c) && c->focusPolicy() != Qt::NoFocus &&
                c->parentWidget() == w)
                QVERIFY2(!c->accessibleName().isEmpty(), qPrintable(c->objectName()));
        QCOMPARE(w->windowTitle(), QStringLiteral("查找重复联系人"));
        QTest::keyClick(w->lstGroups, Qt::Key_Escape);
        QVERIFY(!f.findChild<TDuplicatesForm*>() || !f.findChild<TDuplicatesForm*>()->isVisible());
    }

    void groupsAndReasons() {
        std::vector<TFriendRecord> records = threeOfOne();
        records.push_back(MakeContact({{Name, "刘洋"}, {Company, "联想"}}));
        records.push_back(MakeContact({{Name, "柳阳"}, {Company, "联 想"}}));
        records.push_back(MakeContact({{Name, "陈静"}, {Email, "c@x.cn"}}));
        records.push_back(MakeContact({{Email, "C@X.CN"}}));
        TMainForm& f = start(records);
        TDuplicatesForm* w = open(f);
        QCOMPARE(w->lblSummary->text(),
                 QStringLiteral("找到 3 组可能重复的联系人。选出一组，在每一行"
                                "点选要保留的值，再点“合并”。"));
        QCOMPARE(listTexts(w->lstGroups),
                 (QStringList{"记录 "
                              "1、3、4：同名：\u2068张伟\u2069；电话号码相同：\u20680101111\u2069；"
                              "电话号码相同：\u206813800138000\u2069",
                              "记录 5、6：姓名读音相同（liuyang），公司相同：\u2068联想\u2069",
                              "记录 7、8：E-mail 相同：\u2068c@x.cn\u2069"}));
        QCOMPARE(w->lstGroups->currentRow(), 0);
        QCOMPARE(w->tblMerge->columnCount(), 3);
        QCOMPARE(w->tblMerge->horizontalHeaderItem(1)->text(),
                 QStringLiteral("#3 \u2068张伟 (2)\u2069"));
        QCOMPARE(w->tblMerge->verticalHeaderItem(Mobile)->text(), QStringLiteral("手机"));
        QCOMPARE(w->tblMerge->rowCount(), 20);
        // Another group chosen: its records.
        w->lstGroups->setCurrentRow(2);
        QCOMPARE(w->tblMerge->columnCount(), 2);
        QCOMPARE(w->tblMerge->horizontalHeaderItem(1)->text(), QStringLiteral("#8"));
        QCOMPARE(h->services.takeTexts(), QStringList{});
    }

    void noneFound() {
        TMainForm& f = start({MakeContact({{Name, "张伟"}}), MakeContact({{Name, "李娜"}})});
        TDuplicatesForm* w = open(f);
        QCOMPARE(w->lblSummary->text(), kNone);
        QCOMPARE(w->lstGroups->count(), 0);
        QVERIFY(!w->ButtonMerge->isEnabled());
        QVERIFY(!w->ButtonNotDuplicates->isEnabled());
    }

    void mergeWithEveryKindOfChoice() {
        TMainForm& f = start(threeOfOne());
        const QByteArray sealed = h->bytes("data.dat");
        TDuplicatesForm* w = open(f);
        QTableWidget* t = w->tblMerge;
        // Preselected: the non-empty value, the lowest-numbered record's where they differ.
        QCOMPARE(w->Choice(Name), 0);
        QCOMPARE(w->Choice(Mobile), 1);
        QCOMPARE(w->Choice(Email), 2);
        QCOMPARE(t->item(Name, 0)->checkState(), Qt::Checked);
        QCOMPARE(t->item(Name, 1)->checkState(), Qt::Unchecked);
        // An empty value offers no choice.
        QVERIFY(!(t->item(Email, 0)->flags() & Qt::ItemIsUserCheckable));
        // A click on another value moves the choice.
        t->item(Sex, 1)->setCheckState(Qt::Checked);
        QCOMPARE(w->Choice(Sex), 1);
        QCOMPARE(t->item(Sex, 0)->checkState(), Qt::Unchecked);
        // By the keyboard: the cell, then Space.
        t->setFocus();
        t->setCurrentCell(Phone1, 1);
        QTest::keyClick(t, Qt::Key_Space);
        QCOMPARE(w->Choice(Phone1), 1);
        QCOMPARE(t->item(Phone1, 0)->checkState(), Qt::Unchecked);
        // Unchecking the chosen value keeps it: a row always keeps one.
        t->item(Company, 0)->setCheckState(Qt::Unchecked);
        QCOMPARE(w->Choice(Company), 0);
        QCOMPARE(t->item(Company, 0)->checkState(), Qt::Checked);
        // The note of another record.
        t->item(Note, 2)->setCheckState(Qt::Checked);
        const QString note = QStringLiteral(
            "见过一次; 姓名: 张伟 (2); 姓名: Wei Zhang; 性别: 男; 电话: 010-1111; 手机: 138 0013 "
            "8000; 备注: 老同学");
        QCOMPARE(w->txtNote->text(), note);

        click(w->ButtonMerge);
        QCOMPARE(h->services.takeTexts(), QStringList{});
        QCOMPARE(numbersAndNames(), (QStringList{"#1 张伟", "#2 李娜"}));
        const TFriendRecord m = ReadWorkingFile(h->file("data.tvn").toStdString()).front();
        QCOMPARE(m.Sex, 2);
        QCOMPARE(FieldOf(m, Phone1), QStringLiteral("010-2222"));
        QCOMPARE(FieldOf(m, Mobile), QStringLiteral("13800138000"));
        QCOMPARE(FieldOf(m, Email), QStringLiteral("w@x.cn"));
        QCOMPARE(FieldOf(m, Company), QStringLiteral("华为"));
        QCOMPARE(FieldOf(m, Note), note);
        // The main window shows the merged record; Save enabled; data.dat as it was.
        QVERIFY(f.ButtonExit->Enabled());
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QCOMPARE(f.txtOther->text(), note);
        QCOMPARE(f.SBRec->Max(), 2);
        QCOMPARE(f.SBRec->Position(), 1);
        QVERIFY(!f.ButtonPre->Enabled());
        QVERIFY(f.ButtonNext->Enabled());
        QVERIFY(f.ButtonSave->Enabled() && f.MenuSave->Enabled() && f.PopSave->Enabled());
        CheckReadPosition(f);
        QCOMPARE(h->bytes("data.dat"), sealed);
        QVERIFY(!h->exists("tmp.tvn"));
        // Looked again: nothing left.
        QCOMPARE(w->lblSummary->text(), kNone);
        f.ButtonNext->Click();
        QCOMPARE(f.txtName->text(), QStringLiteral("李娜"));
    }

    // The shown record stays where it was when the merge removes records before... or it: the
    // merged record is shown, with the scroll bar narrowed.
    void mergeWhileTheLastRecordIsShown() {
        TMainForm& f = start(threeOfOne());
        f.ButtonLast->Click();
        QCOMPARE(f.txtNum->text(), QStringLiteral("4"));
        mergeFirstGroup(f);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QCOMPARE(f.SBRec->Max(), 2);
        CheckReadPosition(f);
    }

    void notDuplicatesRememberedAcrossRestart() {
        TMainForm& f = start({MakeContact({{Name, "张伟"}}), MakeContact({{Name, "张伟 (2)"}}),
                              MakeContact({{Name, "李娜"}}), MakeContact({{Name, "李娜"}})});
        TDuplicatesForm* w = open(f);
        QCOMPARE(w->lstGroups->count(), 2);
        click(w->ButtonNotDuplicates);
        QCOMPARE(listTexts(w->lstGroups), QStringList{"记录 3、4：同名：\u2068李娜\u2069"});
        QCOMPARE(modeOf(toolkit::UserSettingsPath(h->dir())), mode_t(0600));
        QVERIFY(!f.ButtonSave->Enabled()); // nothing of the store changed
        w->close();
        QVERIFY(h->closeWindow());
        TMainForm& again = h->restart();
        w = open(again);
        QCOMPARE(listTexts(w->lstGroups), QStringList{"记录 3、4：同名：\u2068李娜\u2069"});
        click(w->ButtonNotDuplicates);
        QCOMPARE(w->lblSummary->text(), kNone);
    }

    // A record of the group can be left out of the merge by its check box (reached by the
    // keyboard, named for a screen reader); the other 张伟 is left out at first and says why.
    // After the merge the window looks again, with the numbers as they now are.
    void recordLeftOutOfTheMerge() {
        TMainForm& f = start(twoZhangWei());
        TDuplicatesForm* w = open(f);
        QCOMPARE(Plain(listTexts(w->lstGroups)),
                 Plain((QStringList{"记录 1、2、3：同名：张伟；电话号码相同：13800138000",
                                    "记录 4、5：同名：李娜"})));

        QCOMPARE(w->tblMerge->columnCount(), 3);
        QStringList boxes, names;
        for (int c = 0; c < 3; ++c) {
            boxes << Plain(w->RecordBox(c)->text()) +
                         (w->RecordBox(c)->isChecked() ? QStringLiteral(" [x]") : QString());
            names << Plain(w->RecordBox(c)->accessibleName());
        }
        QCOMPARE(boxes, (QStringList{"#1 张伟 [x]", "#2 张 伟 [x]",
                                     "#3 张伟（同名，但电话和 E-mail 都不同）"}));
        QCOMPARE(names, (QStringList{"合并 #1 张伟", "合并 #2 张 伟", "合并 #3 张伟"}));
        QCOMPARE(w->RecordBox(2)->accessibleDescription(),
                 QStringLiteral("同名，但电话和 E-mail 都不同"));
        QCOMPARE(w->RecordBox(0)->accessibleDescription(), QString());
        QVERIFY(!w->Included(2));
        // Its values are offered nowhere and reach no note.
        QVERIFY(!(w->tblMerge->item(Email, 2)->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(w->Choice(Company), 0);
        QCOMPARE(w->txtNote->text(), QStringLiteral("姓名: 张 伟"));
        // The keyboard: Tab from the groups reaches the boxes; Space takes a record in or out.
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->lstGroups->setFocus();
        QTest::keyClick(w->lstGroups, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->RecordBox(0));
        QTest::keyClick(w->RecordBox(0), Qt::Key_Tab);
        QTest::keyClick(w->RecordBox(1), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w->RecordBox(2));
        QTest::keyClick(w->RecordBox(2), Qt::Key_Space);
        QVERIFY(w->Included(2));
        QVERIFY(w->txtNote->text().contains(QStringLiteral("公司: 中国平安")));
        // A value chosen stays chosen while its record is in; leaving the record out moves it.
        w->tblMerge->item(Company, 2)->setCheckState(Qt::Checked);
        QCOMPARE(w->Choice(Company), 2);
        w->RecordBox(1)->click();
        w->RecordBox(1)->click();
        QCOMPARE(w->Choice(Company), 2);
        QTest::keyClick(w->RecordBox(2), Qt::Key_Space);
        QVERIFY(!w->Included(2));
        QCOMPARE(w->Choice(Company), 0);
        QCOMPARE(w->tblMerge->item(Company, 0)->checkState(), Qt::Checked);
        // With one record left in there is nothing to merge.
        w->RecordBox(1)->click();
        QVERIFY(!w->ButtonMerge->isEnabled());
        w->RecordBox(1)->click();
        QVERIFY(w->ButtonMerge->isEnabled());

        click(w->ButtonMerge);
        QCOMPARE(h->services.takeTexts(), QStringList{});
        QCOMPARE(numbersAndNames(), (QStringList{"#1 张伟", "#2 张伟", "#3 李娜", "#4 李娜"}));
        const TFriendRecord m = ReadWorkingFile(h->file("data.tvn").toStdString()).front();
        QCOMPARE(FieldOf(m, Email), QStringLiteral("zw@huawei.com"));
        QCOMPARE(FieldOf(m, Note), QStringLiteral("姓名: 张 伟"));
        QCOMPARE(FieldOf(m, Phone1), QStringLiteral("138 0013 8000"));
        // Looked again: the numbers after the merge.
        QCOMPARE(Plain(listTexts(w->lstGroups)),
                 (QStringList{"记录 1、2：同名：张伟", "记录 3、4：同名：李娜"}));
        QVERIFY(!w->Included(0) && !w->Included(1));
        QVERIFY(!w->ButtonMerge->isEnabled());
        w->lstGroups->setCurrentRow(1);
        QCOMPARE(Plain(w->tblMerge->horizontalHeaderItem(1)->text()), QStringLiteral("#4 李娜"));
        click(w->ButtonMerge);
        QCOMPARE(numbersAndNames(), (QStringList{"#1 张伟", "#2 张伟", "#3 李娜"}));
    }

    // 不是重复 tells the records left out apart from those kept in, pair by pair: the real
    // pair stays a group. The window lists the pairs, 恢复 takes a mark off, and the
    // command line's listing honours the pairs too.
    void notDuplicatesPerPair() {
        TMainForm& f = start(twoZhangWei());
        TDuplicatesForm* w = open(f);
        QCOMPARE(w->lstApart->count(), 0);
        QVERIFY(!w->ButtonRestore->isEnabled());
        click(w->ButtonNotDuplicates);
        QCOMPARE(Plain(listTexts(w->lstGroups)),
                 Plain((QStringList{"记录 1、2：同名：张伟；电话号码相同：13800138000",
                                    "记录 4、5：同名：李娜"})));

        QCOMPARE(listTexts(w->lstApart),
                 (QStringList{"#1 张伟 与 #3 张伟", "#2 张 伟 与 #3 张伟"}));
        QCOMPARE(w->lstApart->accessibleName(), QStringLiteral("标为不是重复的"));
        QCOMPARE(w->ButtonRestore->accessibleName(), QStringLiteral("恢复"));
        const auto stored = [this] {
            return toolkit::OpenUserSettings(h->dir())
                ->value(QStringLiteral("duplicates/notDuplicates"))
                .toStringList()
                .size();
        };
        QCOMPARE(stored(), 2);
        // The whole group when none is left out.
        w->lstGroups->setCurrentRow(1);
        click(w->ButtonNotDuplicates);
        QCOMPARE(w->lstApart->count(), 3);
        QCOMPARE(w->lstApart->item(2)->text(), QStringLiteral("#4 李娜 与 #5 李娜"));
        QCOMPARE(stored(), 3);

        // Restored after a restart: the pair marked first is taken off, 张伟 #3 comes back.
        w->close();
        QVERIFY(h->closeWindow());
        TMainForm& again = h->restart();
        w = open(again);
        QCOMPARE(w->lstApart->count(), 3);
        w->lstApart->setCurrentRow(0);
        QVERIFY(w->ButtonRestore->isEnabled());
        click(w->ButtonRestore);
        QCOMPARE(listTexts(w->lstApart),
                 (QStringList{"#2 张 伟 与 #3 张伟", "#4 李娜 与 #5 李娜"}));
        QCOMPARE(stored(), 2);
        QCOMPARE(Plain(listTexts(w->lstGroups)),
                 QStringList{"记录 1、2、3：同名：张伟；电话号码相同：13800138000"});
        QCOMPARE(h->services.takeTexts(), QStringList{});
        QVERIFY(!again.ButtonSave->Enabled()); // nothing of the store changed
    }

    // Groups marked 不是重复 before pairs were kept (one entry of all their records) are read
    // as their pairs: listed, and each can be restored on its own.
    void oldGroupsShownAsPairs() {
        const std::vector<TFriendRecord> records = twoZhangWei();
        QStringList hex;
        for (int i = 0; i < 3; ++i)
            hex << QString::fromLatin1(duplicates::RecordDigest(records[size_t(i)]).toHex());
        start(records);
        QVERIFY(h->closeWindow());
        {
            const auto settings = toolkit::OpenUserSettings(h->dir(), true);
            settings->setValue(QStringLiteral("duplicates/notDuplicates"),
                               QStringList{hex.join(QLatin1Char(','))});
        }
        TDuplicatesForm* w = open(h->restart());
        QCOMPARE(Plain(listTexts(w->lstGroups)), Plain(QStringList{"记录 4、5：同名：李娜"}));
        QCOMPARE(listTexts(w->lstApart),
                 (QStringList{"#1 张伟 与 #2 张 伟", "#1 张伟 与 #3 张伟", "#2 张 伟 与 #3 张伟"}));
        w->lstApart->setCurrentRow(0);
        click(w->ButtonRestore);
        QCOMPARE(Plain(listTexts(w->lstGroups)),
                 (QStringList{"记录 1、2：同名：张伟；电话号码相同：13800138000",
                              "记录 4、5：同名：李娜"}));
    }

    void mergeRefusedDuringAnEdit() {
        TMainForm& f = start(threeOfOne());
        const QByteArray before = h->bytes("data.tvn");
        TDuplicatesForm* w = open(f);
        f.ButtonChange->Click();
        click(w->ButtonMerge);
        QCOMPARE(h->services.takeTexts(),
                 QStringList{"主窗口正在新建或修改记录，请先完成或取消，再合并。 ^_^"});
        f.ButtonCancel->Click();
        QCOMPARE(h->bytes("data.tvn"), before);
    }

    // Records changed in the main window after the search are not merged blindly.
    void mergeAfterTheRecordsChanged() {
        TMainForm& f = start(threeOfOne());
        TDuplicatesForm* w = open(f);
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click(); // record 1
        h->services.takeTexts();
        const QByteArray before = h->bytes("data.tvn");
        click(w->ButtonMerge);
        QCOMPARE(h->services.takeTexts(),
                 QStringList{"这些记录在查找之后有了改动，已重新查找。 ^_^"});
        QCOMPARE(h->bytes("data.tvn"), before);
        QCOMPARE(listTexts(w->lstGroups),
                 QStringList{"记录 2、3：电话号码相同：\u206813800138000\u2069"});
    }

    void importMergeTwiceChangesNothing() {
        TMainForm& f = start({MakeContact({{Name, "张伟"}, {Mobile, "13800138000"}})});
        const QString file = h->file("phone.vcf");
        // The same 张伟 (his mobile), 李娜, and another 张伟 (another mobile).
        WriteBytes(file, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张伟\r\nTEL;TYPE=CELL:138 0013 8000\r\n"
                         "EMAIL:w@x.cn\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李娜\r\nEND:VCARD\r\n"
                         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张伟\r\nTEL;TYPE=CELL:13900000000\r\n"
                         "END:VCARD\r\n");
        h->services.openFiles.push_back(file);
        h->services.choices.push_back(3);
        f.MenuImport->trigger();
        QCOMPARE(h->services.lastChoiceButtons,
                 (QStringList{"跳过", "加编号后导入", "照样导入", "合并", "取消"}));
        QCOMPARE(h->services.lastChoiceDefault, QStringLiteral("合并"));
        QCOMPARE(Plain(h->services.takeTexts()),
                 Plain((QStringList{
                     "导入的联系人中有 2 个与已有联系人同名：张伟。\n"
                     "张伟：记录 1 有 13800138000，导入的有 138 0013 8000、w@x.cn\n"
                     "张伟：记录 1 有 13800138000，导入的有 13900000000\n如何处理？",
                     "导入了 2 个联系人，1 个与同名的联系人合并（1 个记录有了新内容：张伟），"
                     "1 个同名但不是同一人（电话和 E-mail 都不同），作为新联系人导入。\n"
                     "同名的联系人：合并"})));

        QCOMPARE(numbersAndNames(), (QStringList{"#1 张伟", "#2 李娜", "#3 张伟"}));
        const TFriendRecord m = ReadWorkingFile(h->file("data.tvn").toStdString()).front();
        QCOMPARE(FieldOf(m, Email), QStringLiteral("w@x.cn"));
        QCOMPARE(FieldOf(m, Mobile), QStringLiteral("13800138000"));
        QCOMPARE(FieldOf(m, Note), QStringLiteral("手机: 138 0013 8000"));
        QVERIFY(f.ButtonSave->Enabled());
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{"保存完毕！ ^_^"});

        const QByteArray working = h->bytes("data.tvn");
        const QByteArray sealed = h->bytes("data.dat");
        h->services.openFiles.push_back(file);
        h->services.choices.push_back(3);
        f.MenuImport->trigger();
        QCOMPARE(
            Plain(h->services.takeTexts()),
            (QStringList{"导入的联系人中有 3 个与已有联系人同名：张伟、李娜。\n"
                         "张伟：记录 1 有 13800138000、w@x.cn，导入的有 138 0013 8000、w@x.cn\n"
                         "李娜：记录 2 没有电话和 E-mail，导入的没有电话和 E-mail\n"
                         "张伟：记录 1 有 13800138000、w@x.cn，导入的有 13900000000\n如何处理？",
                         "导入了 0 个联系人，3 个与同名的联系人合并（0 个记录有了新内容）。\n"
                         "同名的联系人：合并"}));
        QCOMPARE(h->bytes("data.tvn"), working);
        QCOMPARE(h->bytes("data.dat"), sealed);
        QVERIFY(!f.ButtonSave->Enabled());
        QVERIFY(!h->exists("tmp.tvn"));
        CheckReadPosition(f);
    }

    // After a merge the close asks as after any change: No leaves data.dat as it was, Yes
    // saves the merged store.
    void closeAfterMerge_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void closeAfterMerge() {
        QFETCH(bool, save);
        TMainForm& f = start(threeOfOne());
        const QByteArray sealed = h->bytes("data.dat");
        mergeFirstGroup(f);
        h->services.answer(save ? MsgResult::Yes : MsgResult::No);
        QVERIFY(h->closeWindow());
        QStringList texts{"记录更改，是否保存？ @_@"};
        if (save)
            texts << "保存完毕！ ^_^";
        QCOMPARE(h->services.takeTexts(), texts);
        QVERIFY(!h->exists("data.tvn"));
        if (!save) {
            QCOMPARE(h->bytes("data.dat"), sealed);
            return;
        }
        const QByteArray plain = Unsealed(h->bytes("data.dat"));
        QVERIFY(plain.startsWith(QByteArray("#1\r\n") + ToCodePage(QStringLiteral("张伟")).c_str() +
                                 "\r\n1\r\n"));
        QVERIFY(plain.contains("#2\r\n" + QByteArray(ToCodePage(QStringLiteral("李娜")).c_str())));
        QVERIFY(!plain.contains("#3\r\n"));
        QVERIFY(!plain.contains("Wei Zhang\r\n"));
    }
};

QTEST_MAIN(TstDuplicatesWindow)
#include "tst_duplicates_window.moc"
