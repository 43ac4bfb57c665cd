// The contact list window on the real main window: its menu items, typing in
// its search field, opening a contact, and the list after every change.

#include "store/codepage.h"
#include "support/harness.h"
#include "support/listcheck.h"
#include "toolkit/usersettings.h"
#include "ui/contactlist.h"

#include <QAccessible>
#include <QHeaderView>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include "ui/duplicatesui.h"

#include "support/keys.h"

using toolkit::MsgResult;

namespace {

struct Person {
    const char* name;
    const char* mobile = "-";
    const char* company = "-";
    const char* birth = "-";
};

// The working-file text of these people, numbered from 1.
std::string storeText(const std::vector<Person>& people) {
    std::string out;
    int n = 0;
    for (const Person& p : people) {
        std::vector<std::string> lines(21, "-");
        lines[0] = "#" + std::to_string(++n);
        lines[1] = ToCodePage(QString::fromUtf8(p.name));
        lines[2] = "1";
        lines[12] = ToCodePage(QString::fromUtf8(p.mobile)); // Mobile
        lines[9] = ToCodePage(QString::fromUtf8(p.company)); // Company
        lines[5] = ToCodePage(QString::fromUtf8(p.birth));   // Birth
        for (const std::string& l : lines)
            out += l + "\r\n";
    }
    return out;
}

const std::vector<Person> kPeople = {
    {"王芳", "139 0000 1111", "星辰科技"},
    {"张伟", "+86 138-0013-8000", "-"},
    {"李娜", "-", "ACME"},
    {"单雄信", "-", "-"},
};

// Two people of one name and a pair that the duplicate finder merges.
const std::vector<Person> kBook = {
    {"曹琪波", "139 0000 0001", "星辰"}, {"谢涵琪", "139 0000 0002"},
    {"张伟", "138 0013 8000", "华为"},   {"蒋子", "139 0000 0004"},
    {"白涵", "139 0000 0005", "ACME"},   {"张伟", "137 0000 0006", "中国平安"},
    {"曹琪波", "139 0000 0001", "-"},    {"周一", "139 0000 0008"},
};

// One birthday of each kind, counted from kToday (a Saturday).
const QDate kToday(2026, 3, 7);
const std::vector<Person> kBirthdays = {
    {"王芳", "-", "-", "1985-03-12"}, {"张伟", "-", "-", "农历三月十二"},
    {"李娜", "-", "-", "3月7日"},     {"单雄信", "-", "-", "不记得"},
    {"赵六", "-", "-", "-"},
};

// QWidget::saveGeometry's record (version 3.0) of a window whose frame, normal and inner
// geometry are all `r`, on a screen as wide as this one, as a hand-edited settings file may
// hold it.
QByteArray savedGeometry(const QRect& r) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << r << r << qint32(0) << quint8(0)
        << quint8(0) << qint32(QGuiApplication::primaryScreen()->geometry().width()) << r;
    return bytes;
}

} // namespace

class TstContactList : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;

    TContactListForm& open(TMainForm& f) {
        f.MenuList->Click();
        TContactListForm* list = f.ContactList;
        [&] { QVERIFY(list); }();
        waitBuilt(*list);
        return *list;
    }
    static void waitBuilt(TContactListForm& list) { QTRY_VERIFY(!list.Model->building()); }
    // A cell's text without the isolation every cell has (outsideTextInCells checks it).
    static QString text(ContactListModel* m, int row, int column) {
        QString t = m->index(row, column).data().toString();
        if (t.startsWith(QChar(0x2068)) && t.endsWith(QChar(0x2069)))
            t = t.mid(1, t.size() - 2);
        return t;
    }
    // The list's rows as "number name".
    static QStringList rows(TContactListForm& list) {
        QStringList out;
        ContactListModel* m = list.Model;
        for (int r = 0; r < m->rowCount(); ++r)
            out << text(m, r, ContactListModel::ColNumber) + u' ' +
                       text(m, r, ContactListModel::ColName);
        return out;
    }
    // The 生日 cell of the row of that name.
    static QString birthdayOf(TContactListForm& list, const QString& name) {
        ContactListModel* m = list.Model;
        for (int r = 0; r < m->rowCount(); ++r)
            if (text(m, r, ContactListModel::ColName) == name)
                return text(m, r, ContactListModel::ColBirthday);
        return QStringLiteral("(no row)");
    }
    // A click on the 生日 header, as the user sorts by it.
    static void clickBirthdayHeader(TContactListForm& list) {
        QHeaderView* header = list.GridContacts->horizontalHeader();
        list.GridContacts->scrollTo(list.Model->index(0, ContactListModel::ColBirthday));
        const int x = header->sectionViewportPosition(ContactListModel::ColBirthday) +
                      header->sectionSize(ContactListModel::ColBirthday) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    }
    static void type(TContactListForm& list, const QString& text) {
        // One key at a time, as typed (an input method delivers Chinese the same way).
        for (QChar c : text)
            QTest::sendKeyEvent(QTest::Click, list.txtSearch, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }

private slots:
    void cleanup() {
        if (h)
            QVERIFY(!h->services.unexpected);
        h.reset();
    }

    void menuItemsAndTheirStates() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        const QList<QAction*> edit = f.MenuEdit->actions();
        QCOMPARE(edit.indexOf(f.MenuList), edit.indexOf(f.MenuFind) + 1);
        QCOMPARE(f.MenuList->text(), QStringLiteral("联系人列表(&L)\tCtrl+L"));
        const QList<QAction*> pop = f.PopupMenu->actions();
        QCOMPARE(pop.indexOf(f.PopList), pop.indexOf(f.PopFind) + 1);
        QCOMPARE(f.PopList->text(), f.MenuList->text());
        QVERIFY(f.MenuList->Enabled() && f.PopList->Enabled());
        f.ButtonChange->Click();
        QVERIFY(!f.MenuList->Enabled() && !f.PopList->Enabled());
        f.ButtonCancel->Click();
        QVERIFY(f.MenuList->Enabled() && f.PopList->Enabled());
        f.ButtonNew->Click();
        QVERIFY(!f.MenuList->Enabled() && !f.PopList->Enabled());
    }

    void theWindow() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        QCOMPARE(list.windowTitle(), QStringLiteral("联系人列表"));
        QVERIFY(!list.isHidden());
        QVERIFY(list.windowFlags() & Qt::Window);
        QVERIFY(!list.isModal());
        QCOMPARE(list.txtSearch->accessibleName(), QStringLiteral("搜索"));
        QCOMPARE(list.txtSearch->placeholderText(), QStringLiteral("姓名、拼音、电话、公司……"));
        QCOMPARE(QApplication::focusWidget(), list.txtSearch);
        QStringList headers;
        for (int c = 0; c < list.Model->columnCount(); ++c)
            headers << list.Model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QCOMPARE(headers,
                 (QStringList{"编号", "姓名", "手机", "电话", "E-mail", "公司", "生日", "匹配"}));
        // Pinyin order: li, shan, wang, zhang.
        QCOMPARE(rows(list), (QStringList{"3 李娜", "4 单雄信", "1 王芳", "2 张伟"}));
        QCOMPARE(list.LblCount->text(), QStringLiteral("共 4 位联系人"));
        // The placeholder shows empty.
        QCOMPARE(list.Model->index(0, ContactListModel::ColMobile).data().toString(), QString());
        // On the screen the first time (beside the main window where there is
        // room: placedOnTheScreen).
        QVERIFY(f.screen()->availableGeometry().contains(list.frameGeometry()));
    }

    // Beside the main window and wholly on the screen: narrower where the
    // screen has no room for its whole width, never starting off the screen.
    void placedOnTheScreen_data() {
        QTest::addColumn<QString>("mainAt");
        QTest::newRow("main window at the left edge") << u"left"_qs;
        QTest::newRow("main window at the right edge") << u"right"_qs;
    }
    void placedOnTheScreen() {
        QFETCH(QString, mainAt);
        TMainForm& f = StartWithText(h, storeText(kPeople));
        const QRect avail = f.screen()->availableGeometry();
        f.move(mainAt == u"left"_qs ? avail.left() : avail.right() + 1 - f.frameGeometry().width(),
               avail.top());
        TContactListForm& list = open(f);
        const QRect main = f.frameGeometry(), placed = list.frameGeometry();
        QVERIFY2(avail.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(placed.x())
                                                        .arg(placed.y())
                                                        .arg(placed.width())
                                                        .arg(placed.height())));
        QVERIFY(placed.left() > main.right() || placed.right() < main.left());
    }

    void headerSorts() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::AscendingOrder);
        QCOMPARE(rows(list), (QStringList{"1 王芳", "2 张伟", "3 李娜", "4 单雄信"}));
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::DescendingOrder);
        QCOMPARE(rows(list), (QStringList{"4 单雄信", "3 李娜", "2 张伟", "1 王芳"}));
        list.GridContacts->sortByColumn(ContactListModel::ColCompany, Qt::AscendingOrder);
        QCOMPARE(rows(list).first(), QStringLiteral("4 单雄信")); // empty first, then acme
    }

    void birthdayColumn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Gregorian, with the age")
            << u"王芳"_qs << u"3月12日，还有 5 天，满 41 岁"_qs;
        QTest::newRow("lunar") << u"张伟"_qs << u"4月28日（农历三月十二），还有 52 天"_qs;
        QTest::newRow("no year, today") << u"李娜"_qs << u"3月7日，今天"_qs;
        QTest::newRow("not understood, as typed") << u"单雄信"_qs << u"不记得"_qs;
        QTest::newRow("empty") << u"赵六"_qs << QString();
    }

    void birthdayColumn() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        TMainForm& f = StartWithText(h, storeText(kBirthdays));
        TContactListForm& list = open(f);
        list.Model->setToday([] { return kToday; });
        QCOMPARE(birthdayOf(list, name), text);
        // Another day, another count.
        list.Model->setToday([] { return kToday.addDays(1); });
        if (name == u"王芳")
            QCOMPARE(birthdayOf(list, name), u"3月12日，还有 4 天，满 41 岁"_qs);
    }

    void birthdayHeaderSorts() {
        TMainForm& f = StartWithText(h, storeText(kBirthdays));
        TContactListForm& list = open(f);
        list.Model->setToday([] { return kToday; });
        // Soonest first; not understood and empty last, in name order.
        clickBirthdayHeader(list);
        QCOMPARE(list.GridContacts->horizontalHeader()->sortIndicatorSection(),
                 int(ContactListModel::ColBirthday));
        QCOMPARE(rows(list), (QStringList{"3 李娜", "1 王芳", "2 张伟", "4 单雄信", "5 赵六"}));
        // Again: latest first, and those still last.
        clickBirthdayHeader(list);
        QCOMPARE(rows(list), (QStringList{"2 张伟", "1 王芳", "3 李娜", "4 单雄信", "5 赵六"}));
        // A search keeps the order.
        type(list, u"z"_qs);
        QCOMPARE(rows(list), (QStringList{"2 张伟", "5 赵六"}));
    }

    // A list left open over midnight: at the day's change it counts and sorts from the new day.
    void birthdayPastMidnight() {
        TMainForm& f = StartWithText(h, storeText(kBirthdays));
        TContactListForm& list = open(f);
        auto today = std::make_shared<QDate>(kToday);
        list.Model->setToday([today] { return *today; });
        clickBirthdayHeader(list);
        QCOMPARE(rows(list), (QStringList{"3 李娜", "1 王芳", "2 张伟", "4 单雄信", "5 赵六"}));
        auto* midnight = list.Model->findChild<QTimer*>(u"midnight"_qs);
        QVERIFY(midnight);
        QVERIFY(midnight->isActive());
        QVERIFY(midnight->remainingTime() <= 24 * 3600 * 1000 + 1000);
        *today = kToday.addDays(1);
        QVERIFY(QMetaObject::invokeMethod(midnight, "timeout"));
        QCOMPARE(rows(list), (QStringList{"1 王芳", "2 张伟", "3 李娜", "4 单雄信", "5 赵六"}));
        QCOMPARE(birthdayOf(list, u"李娜"_qs), u"3月7日，还有 364 天"_qs);
        QVERIFY(midnight->isActive()); // and armed for the next midnight
    }

    void birthdayAfterSubmitAndDone() {
        TMainForm& f = StartWithText(h, storeText(kBirthdays));
        TContactListForm& list = open(f);
        list.Model->setToday([] { return kToday; });
        clickBirthdayHeader(list);

        // Submit: 王芳's birthday moved to yesterday, a year away.
        f.ButtonFirst->Click();
        f.ButtonChange->Click();
        f.txtBirth->setText(u"3月6日"_qs);
        f.ButtonSubmit->Click();
        waitBuilt(list);
        QCOMPARE(birthdayOf(list, u"王芳"_qs), u"3月6日，还有 364 天"_qs);
        QCOMPARE(rows(list), (QStringList{"3 李娜", "2 张伟", "1 王芳", "4 单雄信", "5 赵六"}));

        // Done: a new contact with a lunar birthday, placed by it.
        f.ButtonNew->Click();
        f.txtName->setText(u"钱七"_qs);
        f.txtBirth->setText(u"农历八月十五"_qs);
        f.ButtonDone->Click();
        waitBuilt(list);
        QCOMPARE(birthdayOf(list, u"钱七"_qs), u"9月25日（农历八月十五），还有 202 天"_qs);
        QCOMPARE(rows(list),
                 (QStringList{"3 李娜", "2 张伟", "6 钱七", "1 王芳", "4 单雄信", "5 赵六"}));

        // And the field emptied: among the last, in name order.
        QCOMPARE(f.txtName->text(), u"钱七"_qs);
        f.ButtonChange->Click();
        f.txtBirth->setText(QString());
        f.ButtonSubmit->Click();
        waitBuilt(list);
        QCOMPARE(birthdayOf(list, u"钱七"_qs), QString());
        QCOMPARE(rows(list).mid(3), (QStringList{"6 钱七", "4 单雄信", "5 赵六"}));
    }

    void numbersSortAsNumbers() {
        std::vector<Person> many;
        for (int i = 0; i < 12; ++i)
            many.push_back({"甲"});
        TMainForm& f = StartWithText(h, storeText(many));
        TContactListForm& list = open(f);
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::AscendingOrder);
        QCOMPARE(rows(list).mid(8, 3), (QStringList{"9 甲", "10 甲", "11 甲"}));
    }

    void typingFiltersAndCounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("count");
        QTest::newRow("initials") << u"zw"_qs << QStringList{"2 张伟"}
                                  << u"找到 1 位（共 4 位）"_qs;
        QTest::newRow("surname reading")
            << u"shan"_qs << QStringList{"4 单雄信"} << u"找到 1 位（共 4 位）"_qs;
        QTest::newRow("last four digits")
            << u"8000"_qs << QStringList{"2 张伟"} << u"找到 1 位（共 4 位）"_qs;
        QTest::newRow("company, any case")
            << u"acme"_qs << QStringList{"3 李娜"} << u"找到 1 位（共 4 位）"_qs;
        QTest::newRow("two words")
            << u"wang 科技"_qs << QStringList{"1 王芳"} << u"找到 1 位（共 4 位）"_qs;
        QTest::newRow("none") << u"xyz"_qs << QStringList{} << u"找到 0 位（共 4 位）"_qs;
    }

    void typingFiltersAndCounts() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QFETCH(QString, count);
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        type(list, text);
        QCOMPARE(list.txtSearch->text(), text);
        QCOMPARE(rows(list), expected);
        QCOMPARE(list.LblCount->text(), count);
    }

    void matchColumnSaysWhy() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        type(list, u"1380013"_qs);
        const QModelIndex why = list.Model->index(0, ContactListModel::ColMatch);
        QCOMPARE(why.data().toString(), QStringLiteral("手机：\u2068+86 138-0013-8000\u2069"));
        QCOMPARE(why.data(Qt::ToolTipRole).toString(), why.data().toString());
        list.txtSearch->setText(u"张"_qs);
        QCOMPARE(list.Model->index(0, ContactListModel::ColMatch).data().toString(), QString());
    }

    void enterOpensAndNextGoesOn() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        QCOMPARE(f.txtNum->text(), u"1"_qs);
        type(list, u"zw"_qs);
        SendKey(list.txtSearch, Qt::Key_Return);
        QCOMPARE(f.txtNum->text(), u"2"_qs);
        QCOMPARE(f.txtName->text(), u"张伟"_qs);
        QCOMPARE(f.CurIndex, 2);
        QCOMPARE(f.TargetIndex, 2);
        QCOMPARE(f.SBRec->Position(), 2);
        QVERIFY(f.ButtonExit->Enabled()); // view mode
        QVERIFY(h->services.shown.isEmpty());
        CheckReadPosition(f);
        f.ButtonNext->Click();
        QCOMPARE(f.txtNum->text(), u"3"_qs);
        QCOMPARE(f.txtName->text(), u"李娜"_qs);
    }

    void doubleClickOpens() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        // Row 1 in pinyin order is 单雄信, number 4.
        const QModelIndex cell = list.Model->index(1, ContactListModel::ColName);
        list.GridContacts->setCurrentIndex(cell);
        emit list.GridContacts->doubleClicked(cell);
        QCOMPARE(f.txtName->text(), u"单雄信"_qs);
        QCOMPARE(f.CurIndex, 4);
        CheckReadPosition(f);
    }

    void editModeRefusesToOpen() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        f.ButtonChange->Click();
        f.txtName->setText(u"王芳芳"_qs);
        type(list, u"zw"_qs);
        SendKey(list.txtSearch, Qt::Key_Return);
        QCOMPARE(list.LblStatus->text(),
                 QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再打开联系人。"));
        QCOMPARE(f.txtName->text(), u"王芳芳"_qs);
        QCOMPARE(f.txtNum->text(), u"1"_qs);
        QVERIFY(!f.ButtonCancel->isHidden()); // still editing
        QVERIFY(h->services.shown.isEmpty());
        // The list stays readable.
        QCOMPARE(rows(list), QStringList{"2 张伟"});
    }

    void listAfterDoneSubmitDeleteAndImport() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::AscendingOrder);

        // Done: the new contact is listed.
        f.ButtonNew->Click();
        f.txtName->setText(u"赵六"_qs);
        f.ButtonDone->Click();
        waitBuilt(list);
        QCOMPARE(rows(list).last(), u"5 赵六"_qs);
        QCOMPARE(list.LblCount->text(), QStringLiteral("共 5 位联系人"));

        // Submit: the row of the changed contact changes.
        f.ButtonFirst->Click();
        f.ButtonChange->Click();
        f.txtName->setText(u"王小芳"_qs);
        f.ButtonSubmit->Click();
        waitBuilt(list);
        QCOMPARE(rows(list).first(), u"1 王小芳"_qs);

        // Delete: the contact disappears and the numbers after it shift.
        f.ButtonNext->Click();
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        h->services.shown.clear();
        waitBuilt(list);
        QCOMPARE(rows(list), (QStringList{"1 王小芳", "2 李娜", "3 单雄信", "4 赵六"}));

        // Import: the imported contacts are listed, and found by a search.
        const QString in = h->file("in.vcf");
        WriteBytes(in, VCards({QStringLiteral("张三"), QStringLiteral("李四")}));
        h->services.openFiles.push_back(in);
        type(list, u"zs"_qs);
        QCOMPARE(rows(list), QStringList{});
        f.MenuImport->trigger();
        h->services.shown.clear();
        waitBuilt(list);
        QCOMPARE(rows(list), QStringList{"5 张三"});
        QCOMPARE(list.LblCount->text(), QStringLiteral("找到 1 位（共 6 位）"));
    }

    // After every kind of change made with the list open, each row opens the
    // contact it names, never another, and the count is the store's.
    void everyRowOpensItsContactAfterEachChange_data() {
        QTest::addColumn<QString>("change");
        for (const char* c : {"none", "done", "submit", "delete first", "delete last", "merge",
                              "import", "save", "rewritten by another program"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void everyRowOpensItsContactAfterEachChange() {
        QFETCH(QString, change);
        TMainForm& f = StartWithText(h, storeText(kBook));
        TContactListForm& list = open(f);
        if (change == u"done") {
            f.ButtonNew->Click();
            f.txtName->setText(u"钱七"_qs);
            f.txtMobile->setText(u"139 0000 0009"_qs);
            h->services.answer(MsgResult::Yes); // no such name: nothing asked
            f.ButtonDone->Click();
            h->services.answers.clear();
        } else if (change == u"submit") {
            f.ButtonNext->Click();
            f.ButtonChange->Click();
            f.txtName->setText(u"谢琪"_qs);
            f.ButtonSubmit->Click();
        } else if (change.startsWith(u"delete")) {
            if (change.endsWith(u"last"))
                f.ButtonLast->Click();
            h->services.answer(MsgResult::Yes);
            f.ButtonDelete->Click();
            QCOMPARE(h->services.shown.size(), 1);
            h->services.shown.clear();
        } else if (change == u"merge") {
            // The two 曹琪波 with one number: records 1 and 7 become one.
            f.MenuDuplicates->trigger();
            auto* w = f.findChild<TDuplicatesForm*>();
            QVERIFY(w);
            QTest::mouseClick(w->ButtonMerge, Qt::LeftButton);
            w->close();
            QCOMPARE(f.SBRec->Max(), 7);
        } else if (change == u"import") {
            const QString in = h->file("in.vcf");
            WriteBytes(in, VCards({QStringLiteral("张三"), QStringLiteral("李四")}));
            h->services.openFiles.push_back(in);
            f.MenuImport->trigger();
            h->services.shown.clear();
        } else if (change == u"save") {
            f.ButtonNext->Click();
            h->services.answer(MsgResult::Yes);
            f.ButtonDelete->Click();
            f.ButtonSave->Click();
            h->services.shown.clear();
        } else if (change == u"rewritten by another program") {
            // Behind the main window's back, without a word to the list: the
            // same people in reverse order. No row may open the one now at its place.
            std::vector<Person> reversed(kBook.rbegin(), kBook.rend());
            const QString tmp = h->file("other.tvn");
            WriteBytes(tmp, QByteArray::fromStdString(storeText(reversed)));
            QVERIFY(QFile::remove(h->file("data.tvn")));
            QVERIFY(QFile::rename(tmp, h->file("data.tvn")));
        }
        QCOMPARE(EveryRowOpensItsContact(f, list), QString());
        QVERIFY(list.LblStatus->text().isEmpty());
        QVERIFY(h->services.shown.isEmpty());
    }

    // A row whose contact is gone since the list read the file opens nobody.
    void aRowOfAContactGoneOpensNobody() {
        TMainForm& f = StartWithText(h, storeText(kBook));
        TContactListForm& list = open(f);
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::AscendingOrder);
        // Record 5 (白涵) disappears from the file without the list being told.
        std::vector<Person> without = kBook;
        without.erase(without.begin() + 4);
        const QString tmp = h->file("other.tvn");
        WriteBytes(tmp, QByteArray::fromStdString(storeText(without)));
        QVERIFY(QFile::remove(h->file("data.tvn")));
        QVERIFY(QFile::rename(tmp, h->file("data.tvn")));
        list.GridContacts->setCurrentIndex(list.Model->index(4, ContactListModel::ColName));
        QCOMPARE(text(list.Model, 4, ContactListModel::ColName), u"白涵"_qs);
        list.OpenCurrent();
        waitBuilt(list);
        QCOMPARE(list.LblStatus->text(),
                 QStringLiteral("列表已重新读取：这位联系人已更改或已不在通讯录中，请重新选择。"));
        QCOMPARE(f.txtName->text(), u"曹琪波"_qs); // still record 1
        QCOMPARE(f.txtNum->text(), u"1"_qs);
        QCOMPARE(rows(list).size(), 7);
    }

    // Save works after a list was opened on a store that shrank under it, and
    // the main window never shows an empty form in view mode.
    void saveAfterOpeningFromAStaleList() {
        TMainForm& f = StartWithText(h, storeText(kBook));
        TContactListForm& list = open(f);
        list.GridContacts->sortByColumn(ContactListModel::ColNumber, Qt::AscendingOrder);
        list.close(); // closed: it is told nothing until brought back
        f.ButtonLast->Click();
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click();
        h->services.shown.clear();
        QVERIFY(!f.OpenRecord(8)); // past the last record: nothing shown
        QCOMPARE(f.txtName->text(), u"曹琪波"_qs);
        f.MenuList->Click();
        waitBuilt(list);
        QCOMPARE(EveryRowOpensItsContact(f, list), QString());
        f.ButtonSave->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{QStringLiteral("保存完毕！ ^_^")});
        QVERIFY(!f.ButtonSave->Enabled());
    }

    // The list highlights the row of the record the main window shows, as it
    // moves by record number, and nothing when that row is not in the result.
    void followsTheMainWindow() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        const auto highlighted = [&]() -> QString {
            const QModelIndexList sel =
                list.GridContacts->selectionModel()->selectedRows(ContactListModel::ColName);
            return sel.size() == 1 ? text(list.Model, sel[0].row(), ContactListModel::ColName)
                                   : QStringLiteral("(none)");
        };
        QTRY_COMPARE(highlighted(), u"王芳"_qs);
        f.ButtonNext->Click();
        QTRY_COMPARE(highlighted(), u"张伟"_qs);
        f.ButtonLast->Click();
        QTRY_COMPARE(highlighted(), u"单雄信"_qs);
        type(list, u"wang"_qs);
        QTRY_COMPARE(highlighted(), u"(none)"_qs);
        f.ButtonFirst->Click();
        QTRY_COMPARE(highlighted(), u"王芳"_qs);
        // Opening a row from the list leaves its row highlighted.
        list.txtSearch->clear();
        list.GridContacts->setCurrentIndex(list.Model->index(0, ContactListModel::ColName));
        list.OpenCurrent();
        QCOMPARE(f.txtName->text(), u"李娜"_qs);
        QTRY_COMPARE(highlighted(), u"李娜"_qs);
        // After a change, on the row of the record shown.
        f.ButtonNext->Click();
        h->services.answer(MsgResult::Yes);
        f.ButtonDelete->Click(); // 单雄信 goes; 李娜 is shown again
        h->services.shown.clear();
        waitBuilt(list);
        QTRY_COMPARE(highlighted(), f.txtName->text());
    }

    // What a screen reader reads of the count and status lines is their text.
    void countAndStatusReadAloud() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        const auto spoken = [](QWidget* w) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            return a ? a->text(QAccessible::Name) : QString();
        };
        QCOMPARE(spoken(list.LblCount), QStringLiteral("共 4 位联系人"));
        type(list, u"zw"_qs);
        QCOMPARE(spoken(list.LblCount), QStringLiteral("找到 1 位（共 4 位）"));
        f.ButtonChange->Click();
        SendKey(list.txtSearch, Qt::Key_Return);
        QCOMPARE(spoken(list.LblStatus),
                 QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再打开联系人。"));
        f.ButtonCancel->Click();
    }

    // Numbers typed with a country code apart, names written with a space.
    void findsWhatWasTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("+86 apart") << u"+86 139"_qs << QStringList{"1 王芳"};
        QTest::newRow("+86 apart, stored with it") << u"+86 138"_qs << QStringList{"2 张伟"};
        QTest::newRow("space in the stored name") << u"单雄"_qs << QStringList{"4 单 雄信"};
    }
    void findsWhatWasTyped() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        std::vector<Person> people = kPeople;
        people[3].name = "单 雄信";
        TMainForm& f = StartWithText(h, storeText(people));
        TContactListForm& list = open(f);
        type(list, text);
        QCOMPARE(rows(list), expected);
    }

    void keys() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        // Down into the list, on its first row; Up from there back to the field.
        SendKey(list.txtSearch, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), list.GridContacts);
        QCOMPARE(list.GridContacts->currentIndex().row(), 0);
        SendKey(list.GridContacts, Qt::Key_Down);
        QCOMPARE(list.GridContacts->currentIndex().row(), 1);
        // The list's own keys never move the main window.
        for (Qt::Key k : {Qt::Key_End, Qt::Key_Home, Qt::Key_PageDown, Qt::Key_PageUp})
            SendKey(list.GridContacts, k);
        QCOMPARE(f.txtNum->text(), u"1"_qs);
        QCOMPARE(list.GridContacts->currentIndex().row(), 0);
        SendKey(list.GridContacts, Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), list.txtSearch);
        // Typing in the list goes to the search field.
        SendKey(list.GridContacts, Qt::Key_W);
        QCOMPARE(list.txtSearch->text(), u"w"_qs);
        QCOMPARE(QApplication::focusWidget(), list.txtSearch);
        // Esc clears, a second Esc closes; the main window's edit is untouched.
        f.ButtonChange->Click();
        SendKey(list.txtSearch, Qt::Key_Escape);
        QCOMPARE(list.txtSearch->text(), QString());
        QVERIFY(!list.isHidden());
        SendKey(list.txtSearch, Qt::Key_Escape);
        QVERIFY(list.isHidden());
        QVERIFY(!f.ButtonCancel->isHidden()); // the edit goes on
        f.ButtonCancel->Click();
        // Ctrl+L in the main window brings it back with the search selected.
        list.txtSearch->setText(u"li"_qs);
        SendKey(f.txtName, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(!list.isHidden());
        QCOMPARE(QApplication::focusWidget(), list.txtSearch);
        QCOMPARE(list.txtSearch->selectedText(), u"li"_qs);
        QVERIFY(h->services.shown.isEmpty());
    }

    void sizeAndPlaceRemembered() {
        TMainForm& f = StartWithText(h, storeText(kPeople));
        TContactListForm& list = open(f);
        list.setGeometry(
            QRect(list.screen()->availableGeometry().topLeft() + QPoint(10, 10), QSize(700, 333)));
        list.close();
        auto settings = toolkit::OpenUserSettings(h->dir());
        QVERIFY(settings->contains(u"ContactList/geometry"_qs));
        TContactListForm again(f);
        QCOMPARE(again.size(), QSize(700, 333));
    }

    // A saved size and place that does not fit the available screen is not restored: the
    // list opens where it opens the first time (theWindow, placedOnTheScreen).
    void savedGeometryChecked_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("restored");
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("huge, far off") << QRect(-50000, -50000, 100000, 100000) << false;
        QTest::newRow("huge") << QRect(avail.topLeft(), QSize(100000, 100000)) << false;
        QTest::newRow("negative place") << QRect(-600, -400, 500, 300) << false;
        QTest::newRow("partly off the right")
            << QRect(avail.right() - 100, avail.top() + 10, 500, 300) << false;
        QTest::newRow("no size") << QRect(avail.topLeft(), QSize(0, 0)) << false;
        QTest::newRow("fits") << QRect(avail.topLeft() + QPoint(20, 30), QSize(500, 300)) << true;
    }
    void savedGeometryChecked() {
        QFETCH(QRect, saved);
        QFETCH(bool, restored);
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), storeText(kPeople));
        toolkit::OpenUserSettings(h->dir(), true)
            ->setValue(u"ContactList/geometry"_qs, savedGeometry(saved));
        TMainForm& f = h->start();
        TContactListForm& list = open(f);
        const QRect avail = f.screen()->availableGeometry(), placed = list.frameGeometry();
        QVERIFY(avail.contains(placed));
        if (restored) {
            QCOMPARE(list.geometry(), saved);
        } else {
            // Where a list without a saved place opens.
            h->form().ContactList->close();
            toolkit::OpenUserSettings(h->dir(), true)->remove(u"ContactList"_qs);
            TContactListForm fresh(f);
            fresh.Bring();
            QCOMPARE(placed, fresh.frameGeometry());
        }
    }

    // A name (or any field) of any length or direction: each cell cut to 40 characters with
    // "…" and isolated (U+2068 … U+2069), so that a U+202E turns nothing beyond it around.
    void outsideTextInCells_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("cell");
        const QString fsi(QChar(0x2068)), pdi(QChar(0x2069));
        QTest::newRow("200,000 characters")
            << QString(200000, u'长') << fsi + QString(39, u'长') + u'…' + pdi;
        QTest::newRow("right-to-left override")
            << u"张三\u202Eevil"_qs << fsi + u"张三\u202Eevil"_qs + pdi;
        QTest::newRow("a stray pop of an isolate")
            << u"\u2069\u202E李四"_qs << fsi + u"\u202E李四"_qs + pdi;
        QTest::newRow("an isolate left open")
            << u"\u2067王五"_qs << fsi + u"\u2067王五"_qs + pdi + pdi;
    }
    void outsideTextInCells() {
        QFETCH(QString, value);
        QFETCH(QString, cell);
        const QByteArray utf8 = value.toUtf8();
        std::vector<Person> people = kPeople;
        people.push_back({utf8.constData(), "-", utf8.constData()});
        TMainForm& f = StartWithText(h, storeText(people));
        TContactListForm& list = open(f);
        ContactListModel* m = list.Model;
        int row = -1;
        for (int r = 0; r < m->rowCount(); ++r)
            if (text(m, r, ContactListModel::ColNumber) == u"5"_qs)
                row = r;
        QVERIFY(row >= 0);
        QCOMPARE(m->index(row, ContactListModel::ColName).data().toString(), cell);
        QCOMPARE(m->index(row, ContactListModel::ColCompany).data().toString(), cell);
    }

    // A settings file that is a link, or no settings file at all, is set aside at the start
    // with a message; the list's size and place then go into a new file of the data
    // directory's own (mode 0600), never through the link.
    void settingsFileSetAside_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("a link") << u"link"_qs << u"是一个符号链接"_qs;
        QTest::newRow("random bytes") << u"damaged"_qs << u"第 1 行不是设置文件的格式"_qs;
    }
    void settingsFileSetAside() {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString outside = elsewhere.filePath(u"other.ini"_qs);
        const QByteArray outsideBytes = "[ContactList]\nkept=1\n";
        WriteBytes(outside, outsideBytes);
        h = std::make_unique<Harness>();
        WriteSealedStore(h->dir(), storeText(kPeople));
        const QString path = h->file("settings.ini");
        QByteArray garbage(1 << 20, '\0');
        QRandomGenerator random(31);
        random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
        garbage[0] = '\xff';
        if (kind == u"link"_qs)
            QVERIFY(QFile::link(outside, path));
        else
            WriteBytes(path, garbage);

        TMainForm& f = h->start();
        QTRY_COMPARE(h->services.shown.size(), 1);
        const QStringList aside = QDir(h->dir()).entryList({u"settings.ini.%1-*"_qs.arg(kind)},
                                                           QDir::AllEntries | QDir::System);
        QCOMPARE(aside.size(), 1);
        const QString asidePath = QDir(h->dir()).filePath(aside[0]);
        QCOMPARE(h->services.shown[0].kind, u"警告"_qs);
        QCOMPARE(
            h->services.shown[0].text,
            u"设置文件 %1 %2，程序不读也不改写它，已把它改名为 %3。窗口大小等设置恢复为默认。"_qs
                .arg(path, why, asidePath));
        QVERIFY(!QFileInfo::exists(path));

        TContactListForm& list = open(f);
        list.close();
        const QFileInfo written(path);
        QVERIFY(written.isFile() && !written.isSymLink());
        QCOMPARE(written.permissions() & 0x0077, QFileDevice::Permissions());
        QVERIFY(toolkit::OpenUserSettings(h->dir())->contains(u"ContactList/geometry"_qs));
        QCOMPARE(ReadBytes(outside), outsideBytes);
        if (kind == u"link"_qs)
            QCOMPARE(QFileInfo(asidePath).symLinkTarget(), outside);
        else
            QCOMPARE(ReadBytes(asidePath), garbage);
        // Nothing else beside them: no copy of the settings left behind.
        QCOMPARE(QDir(h->dir()).entryList({u"settings.ini*"_qs}, QDir::AllEntries | QDir::System),
                 (QStringList{u"settings.ini"_qs, aside[0]}));
        QCOMPARE(h->services.shown.size(), 1);
    }
};

QTEST_MAIN(TstContactList)
#include "tst_contactlist.moc"
