// The sync in the main window: the two items of the 工具 menu, their enabled
// states, the settings dialog, the question when there are unsaved changes,
// and the summary, against a real radicale on loopback.

#include "store/codepage.h"
#include "support/davserver.h"
#include "support/harness.h"
#include "support/listcheck.h"
#include "sync/secrets.h"
#include "sync/settings.h"
#include "ui/contactlist.h"
#include "ui/syncui.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace {

const QString kNoSettings =
    QStringLiteral("还没有同步设置：请先在“工具 → 同步设置”中填写服务器和用户名。");
const QString kNoSecretStore =
    QStringLiteral("桌面没有运行密码库（Secret Service），密码不会保存；本次运行中的同步会用它，"
                   "程序下次启动后同步时会再询问密码。");
const QString kUnsaved = QStringLiteral("记录有未保存的更改，同步时会一并保存。是否开始同步？ @_@");

TSyncSettingsForm* settingsForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TSyncSettingsForm*>(w); f && !f->isHidden())
            return f;
    return nullptr;
}

// "label：r1、r2、... " for records r1 to rN: all of them up to 20, then the first 20 and 等 N 位.
QString records(const QString& label, int count) {
    QStringList names;
    for (int i = 1; i <= std::min(count, 20); ++i)
        names << QStringLiteral("\u2068r%1\u2069").arg(i);
    return label + QStringLiteral("：") + names.join(QStringLiteral("、")) +
           (count > 20 ? QStringLiteral(" 等 %1 位").arg(count) : QString());
}

QString summary(int localAdded, int serverAdded) {
    return QStringLiteral("同步完成。\n本机：新增 %1，修改 0，删除 0\n服务器：新增 %2，修改 "
                          "0，删除 0\n冲突：0")
        .arg(localAdded)
        .arg(serverAdded);
}

// Calls `shown` with each widget as it is shown, while it lives.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(std::function<void(QWidget*)> shown) : m_shown(std::move(shown)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType())
            m_shown(static_cast<QWidget*>(o));
        return false;
    }

private:
    std::function<void(QWidget*)> m_shown;
};

} // namespace

class TestSyncUi : public QObject {
    Q_OBJECT

    std::unique_ptr<DavServer> m_server;
    std::unique_ptr<Harness> h;

    void emptyBook() {
        carddav::Client client(m_server->account());
        for (const carddav::Entry& e : client.list(m_server->addressBook()))
            client.remove(e.href, {});
    }
    // What the server holds, read from its storage folder, never through the client under test.
    int cardsOnServer() { return int(m_server->storedCards().size()); }
    // The full names of the server's cards, sorted.
    QStringList namesOnServer() {
        QStringList names;
        for (const QByteArray& card : m_server->storedCards())
            for (const QByteArray& line : card.split('\n'))
                if (line.startsWith("FN:"))
                    names << QString::fromUtf8(line.mid(3).trimmed());
        names.sort();
        return names;
    }
    void saveSettings() {
        cardsync::SaveSettings(QFile::encodeName(h->dir()).toStdString(),
                               {m_server->root(), m_server->user(), m_server->addressBook()});
    }

private slots:
    void initTestCase() {
        cardsync::DisableSecretServiceForTesting();
        m_server = std::make_unique<DavServer>(DavServer::Kind::Radicale);
        QString why;
        QVERIFY2(m_server->start(&why), qPrintable(why));
    }
    void init() { emptyBook(); }
    void cleanup() {
        if (h)
            QVERIFY(!h->services.unexpected);
        h.reset();
    }
    void cleanupTestCase() { m_server.reset(); }

    void menuItems() {
        TMainForm& f = StartWith(h, Numbered(2));
        const QList<QAction*> items = f.MenuTool->actions();
        // The sync's items follow 密码设置; then duplicates, then the reminder's setting and the
        // birthday calendar.
        QCOMPARE(items.size(), 9);
        QCOMPARE(items[0], f.MenuPSet);
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2], f.MenuSyncSettings);
        QCOMPARE(items[3], f.MenuSync);
        QVERIFY(items[4]->isSeparator());
        QCOMPARE(items[5], f.MenuDuplicates);
        QVERIFY(items[6]->isSeparator());
        QCOMPARE(items[7], f.MenuBirthdays);
        QCOMPARE(items[8], f.MenuBirthdayCalendar);
        QCOMPARE(f.MenuSyncSettings->text(), QStringLiteral("同步设置(&Y)..."));
        QCOMPARE(f.MenuSync->text(), QStringLiteral("立即同步(&N)"));
        // Now only in view mode.
        QVERIFY(f.MenuSync->Enabled());
        f.ButtonNew->click();
        QVERIFY(!f.MenuSync->Enabled());
        QVERIFY(f.MenuSyncSettings->Enabled());
        f.ButtonCancel->click();
        QVERIFY(f.MenuSync->Enabled());
        f.ButtonChange->click();
        QVERIFY(!f.MenuSync->Enabled());
    }

    void noSettingsYet() {
        TMainForm& f = StartWith(h, Numbered(1));
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kNoSettings});
    }

    void settingsDialog() {
        TMainForm& f = StartWith(h, Numbered(1));
        f.MenuSyncSettings->Click();
        TSyncSettingsForm* d = settingsForm();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("同步设置"));
        QCOMPARE(d->ButtonTest->text(), QStringLiteral("测试连接"));
        // Every label's access key leads to its field (a label without one shows its "&").
        const QList<QPair<QString, QWidget*>> labels = {
            {QStringLiteral("服务器地址(&S)："), d->txtServer},
            {QStringLiteral("用户名(&U)："), d->txtUser},
            {QStringLiteral("密码(&P)："), d->txtPassword},
            {QStringLiteral("通讯录(&B)："), d->cmbBook}};
        for (const auto& [text, field] : labels) {
            QLabel* label = nullptr;
            for (QLabel* l : d->findChildren<QLabel*>())
                if (l->text() == text)
                    label = l;
            QVERIFY2(label, qPrintable(text));
            QCOMPARE(label->buddy(), field);
        }
        d->txtServer->setText(m_server->root().toString());
        d->txtUser->setText(m_server->user());
        d->txtPassword->setText(QStringLiteral("wrong"));
        d->ButtonTest->click();
        const QStringList failed = h->services.takeTexts();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].startsWith(QStringLiteral("同步失败：")) &&
                     failed[0].contains(QStringLiteral("127.0.0.1")),
                 qPrintable(failed[0]));
        d->txtPassword->setText(m_server->password());
        d->ButtonTest->click();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{QStringLiteral("连接成功：服务器 127.0.0.1 上有 1 个通讯录。")});
        QCOMPARE(d->cmbBook->count(), 1);
        QCOMPARE(QUrl(d->cmbBook->currentData().toString()).path(), m_server->addressBook().path());
        d->ButtonOk->click();
        // No secret service here: the password stays in memory only.
        QCOMPARE(h->services.takeTexts(), QStringList{kNoSecretStore});
        QVERIFY(!settingsForm());
        const QByteArray conf = h->bytes(cardsync::kSettingsFile);
        QVERIFY(conf.contains("user=" + m_server->user().toUtf8()));
        QVERIFY(conf.contains(m_server->addressBook().path().toUtf8()));
        QVERIFY(!conf.contains(m_server->password().toUtf8()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(h->file(cardsync::kSettingsFile)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }

    // Without a secret store the password typed in the settings serves the syncs of the run;
    // emptied there, it is asked again.
    void typedPasswordServesTheSync() {
        TMainForm& f = StartWith(h, Numbered(2));
        f.MenuSyncSettings->Click();
        TSyncSettingsForm* d = settingsForm();
        QVERIFY(d);
        d->txtServer->setText(m_server->root().toString());
        d->txtUser->setText(m_server->user());
        d->txtPassword->setText(m_server->password());
        d->ButtonOk->click();
        QCOMPARE(h->services.takeTexts(), QStringList{kNoSecretStore});
        for (int run = 0; run < 2; ++run) {
            f.MenuSync->Click();
            QCOMPARE(h->services.takeTexts(), QStringList{summary(0, run == 0 ? 2 : 0)});
        }
        QCOMPARE(cardsOnServer(), 2);
        // The settings show it again, and without it the sync asks.
        f.MenuSyncSettings->Click();
        d = settingsForm();
        QVERIFY(d);
        QCOMPARE(d->txtPassword->text(), m_server->password());
        d->txtPassword->clear();
        d->ButtonOk->click();
        h->services.passwords.push_back(std::nullopt);
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts(),
                 QStringList{
                     QStringLiteral("服务器 127.0.0.1 上用户 %1 的密码：").arg(m_server->user())});
    }

    void syncNow() {
        TMainForm& f = StartWith(h, Numbered(3));
        saveSettings();
        QVERIFY(m_server->putCard("phone-1.vcf", TestCard("phone-1", "赵六")).status / 100 == 2);
        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts(),
                 (QStringList{
                     QStringLiteral("服务器 127.0.0.1 上用户 %1 的密码：").arg(m_server->user()),
                     summary(1, 3)}));
        // The box's details name them.
        QCOMPARE(h->services.details, QStringList{QStringLiteral("本机新增：\u2068赵六\u2069\n") +
                                                  records(QStringLiteral("服务器新增"), 3)});
        QCOMPARE(namesOnServer(), (QStringList{"r1", "r2", "r3", QStringLiteral("赵六")}));
        // The card that came down is the fourth record, saved; the window stays on the first.
        QCOMPARE(f.SBRec->Max(), 4);
        QCOMPARE(f.txtNum->text(), QStringLiteral("1"));
        QVERIFY(!f.ButtonSave->Enabled());
        QVERIFY(Unsealed(h->bytes("data.dat"))
                    .contains(QByteArray::fromStdString(ToCodePage(QStringLiteral("赵六")))));
        CheckReadPosition(f);
    }

    // A sync with the contact list open: the card that came down is listed,
    // and every row opens the contact it names.
    void contactListAfterSync() {
        TMainForm& f = StartWith(h, Numbered(3));
        saveSettings();
        f.MenuList->Click();
        TContactListForm* list = f.ContactList;
        QVERIFY(list);
        QVERIFY(m_server->putCard("phone-1.vcf", TestCard("phone-1", "赵六")).status / 100 == 2);
        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts().size(), 2); // the password, the summary
        QCOMPARE(EveryRowOpensItsContact(f, *list), QString());
        QCOMPARE(list->Model->total(), 4u);
    }

    void unsavedChangesAsked() {
        TMainForm& f = StartWith(h, Numbered(2));
        saveSettings();
        h->services.answer(toolkit::MsgResult::Yes);
        f.ButtonDelete->click(); // deletes r1: Save is enabled
        h->services.takeTexts();
        QVERIFY(f.ButtonSave->Enabled());
        h->services.answer(toolkit::MsgResult::No);
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts(), QStringList{kUnsaved});
        QCOMPARE(cardsOnServer(), 0);
        QVERIFY(f.ButtonSave->Enabled());

        h->services.answer(toolkit::MsgResult::Yes);
        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        const QStringList texts = h->services.takeTexts();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[0], kUnsaved);
        QCOMPARE(texts[2], summary(0, 1));
        QVERIFY(!f.ButtonSave->Enabled());
        QVERIFY(!Unsealed(h->bytes("data.dat")).contains("r1\r\n"));
        QCOMPARE(namesOnServer(), QStringList{"r2"});
    }

    void cancelledPasswordDoesNothing() {
        TMainForm& f = StartWith(h, Numbered(1));
        saveSettings();
        h->services.passwords.push_back(std::nullopt);
        const QByteArray before = h->bytes("data.dat");
        f.MenuSync->Click();
        QCOMPARE(h->services.takeTexts().size(), 1);
        QCOMPARE(h->bytes("data.dat"), before);
        QVERIFY(!h->exists(cardsync::kStateFile));
        CheckReadPosition(f);
    }

    // Cancel in the progress dialog stops the sync at its next step; the next
    // sync completes it, and nothing is there twice.
    void cancelThenComplete() {
        TMainForm& f = StartWith(h, Numbered(150));
        saveSettings();
        // The dialog shows as the work starts, not after half a second of it: Cancel is clicked
        // as soon as it is on the screen, whatever the machine's speed.
        SetSyncProgressDelayForTesting(0);
        bool cancelled = false;
        ShowWatch watch([&](QWidget* w) {
            auto* p = qobject_cast<QProgressDialog*>(w);
            if (!p || p->objectName() != QStringLiteral("SyncProgress") || cancelled)
                return;
            cancelled = true;
            QCOMPARE(p->windowTitle(), QStringLiteral("同步"));
            QPushButton* button = p->findChild<QPushButton*>();
            QVERIFY(button);
            QCOMPARE(button->text(), QStringLiteral("取消"));
            // Once the show has finished.
            QTimer::singleShot(0, button, &QPushButton::click);
        });
        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        SetSyncProgressDelayForTesting(500);
        QVERIFY(cancelled);
        QCOMPARE(
            h->services.takeTexts().last(),
            QStringLiteral("同步已取消。本机和服务器上的通讯录都完好，下次同步会完成余下的部分。"));
        QVERIFY(cardsOnServer() < 150);
        CheckReadPosition(f);

        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        QVERIFY(h->services.takeTexts().last().startsWith(QStringLiteral("同步完成。")));
        QStringList all;
        for (const RecordSpec& r : Numbered(150))
            all << QString::fromStdString(r.name);
        all.sort();
        QCOMPARE(namesOnServer(), all);
        QCOMPARE(f.SBRec->Max(), 150);
    }

    // The server's book emptied (deleted and made again, one new card in
    // it): the window asks before it deletes the 21 contacts synced; No keeps
    // them and the summary says so.
    void massDeletionAsked_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void massDeletionAsked() {
        QFETCH(bool, yes);
        TMainForm& f = StartWith(h, Numbered(21));
        saveSettings();
        h->services.passwords.push_back(m_server->password());
        f.MenuSync->Click();
        h->services.takeTexts();
        // Twenty names of a kind, then how many in all.
        QCOMPARE(h->services.details, QStringList{records(QStringLiteral("服务器新增"), 21)});
        h->services.details.clear();
        QString why;
        QVERIFY2(m_server->remakeAddressBook(&why), qPrintable(why));
        QVERIFY(m_server->putCard("phone-1.vcf", TestCard("phone-1", "赵六")).status / 100 == 2);

        h->services.passwords.push_back(m_server->password());
        h->services.answer(yes ? toolkit::MsgResult::Yes : toolkit::MsgResult::No);
        f.MenuSync->Click();
        const QString done =
            QStringLiteral("同步完成。\n本机：新增 1，修改 0，删除 %1\n服务器：新增 "
                           "0，修改 0，删除 0\n冲突：0")
                .arg(yes ? 21 : 0);
        QCOMPARE(h->services.takeTexts(),
                 (QStringList{
                     QStringLiteral("服务器 127.0.0.1 上用户 %1 的密码：").arg(m_server->user()),
                     QStringLiteral("服务器上删除了 21 个联系人（上次同步时共 21 "
                                    "个）。要在本机也删除这 21 个联系人吗？"),
                     yes ? done
                         : done + QStringLiteral("\n服务器上删除了 21 个联系人（上次同步时共 21 "
                                                 "个），本机没有删除它们。")}));
        QCOMPARE(h->services.details,
                 QStringList{yes ? QStringLiteral("本机新增：\u2068赵六\u2069\n") +
                                       records(QStringLiteral("本机删除"), 21)
                                 : QStringLiteral("本机新增：\u2068赵六\u2069")});
        QCOMPARE(f.SBRec->Max(), yes ? 1 : 22);
        QCOMPARE(cardsOnServer(), 1);
        CheckReadPosition(f);
    }

    void failureNamesTheServer() {
        TMainForm& f = StartWith(h, Numbered(1));
        saveSettings();
        h->services.passwords.push_back(QStringLiteral("wrong"));
        f.MenuSync->Click();
        const QStringList texts = h->services.takeTexts();
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts[1].startsWith(QStringLiteral("同步失败：")) &&
                     texts[1].contains(QStringLiteral("127.0.0.1")),
                 qPrintable(texts[1]));
        QCOMPARE(cardsOnServer(), 0);
        QCOMPARE(h->services.shown.size(), 0);
        CheckReadPosition(f);
    }
};

QTEST_MAIN(TestSyncUi)
#include "tst_syncui.moc"
