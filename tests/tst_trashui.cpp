// The 最近删除 window on the real main window: opened from the contact list,
// the deleted contacts listed with their phone, time and server, 恢复 from the
// keyboard bringing one back as a new record, the trash file changed only by
// Save, nothing restored while a record is edited, a password change keeping it.

#include "store/codepage.h"
#include "store/encrypted.h"
#include "support/davserver.h"
#include "support/harness.h"
#include "sync/secrets.h"
#include "sync/settings.h"
#include "trash/trash.h"
#include "ui/contactlist.h"
#include "ui/trashui.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

const QString kServer = QStringLiteral("http://127.0.0.1:5232/user/book/");

TFriendRecord person(const QString& name, const QString& mobile) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 1;
    for (std::string TFriendRecord::*f : kFieldsAfterSex)
        (r.*f).assign(1, '-');
    r.Mobile = ToCodePage(mobile);
    return r;
}

std::string dirOf(const Harness& h) {
    return QFile::encodeName(h.dir()).toStdString();
}

QStringList namesOnDisk(const Harness& h, const SealKey* key = nullptr) {
    trash::Trash t(dirOf(h));
    t.ensureLoaded(key, QDateTime::currentSecsSinceEpoch());
    QStringList names;
    for (const trash::Entry* e : t.listed())
        names << FromCodePage(e->record.Name);
    return names;
}

// A store of r1 and r2, and a trash holding 张三 (an hour ago) and 李四 (a minute ago).
TMainForm& startWithTrash(Harness& h, qint64 now) {
    WriteSealedStore(h.dir(), RecordsText(Numbered(2)));
    trash::Trash t(dirOf(h));
    t.ensureLoaded(nullptr, now);
    t.add({person(QStringLiteral("张三"), QStringLiteral("13800000001"))}, kServer, now - 3600);
    t.add({person(QStringLiteral("李四"), QStringLiteral("13900000002"))}, kServer, now - 60);
    t.afterStoreSave(nullptr);
    TMainForm& f = h.start();
    h.services.shown.clear();
    return f;
}

TTrashForm* openFromTheList(TMainForm& f) {
    f.MenuListClick();
    TContactListForm* list = f.ContactList;
    if (!list)
        return nullptr;
    auto* button = list->findChild<QPushButton*>(QStringLiteral("ButtonTrash"));
    if (!button || button->accessibleName() != QStringLiteral("最近删除"))
        return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    return f.findChild<TTrashForm*>();
}

QStringList row(const QTableWidget* grid, int r) {
    QStringList cells;
    for (int c = 0; c < grid->columnCount(); ++c)
        cells << grid->item(r, c)->text();
    return cells;
}

} // namespace

class TestTrashUi : public QObject {
    Q_OBJECT

private slots:
    void listedAndRestoredFromTheKeyboard() {
        Harness h;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        TMainForm& f = startWithTrash(h, now);
        TTrashForm* w = openFromTheList(f);
        QVERIFY(w);
        QVERIFY(!w->isHidden());
        QCOMPARE(w->windowTitle(), QStringLiteral("最近删除"));
        QCOMPARE(w->GridDeleted->accessibleName(), QStringLiteral("最近删除的联系人"));
        QCOMPARE(w->ButtonRestore->accessibleName(), QStringLiteral("恢复"));
        QCOMPARE(w->GridDeleted->rowCount(), 2);
        QCOMPARE(row(w->GridDeleted, 0),
                 (QStringList{"李四", "13900000002", trash::DeletedWhenText(now - 60),
                              "127.0.0.1:5232"}));
        QCOMPARE(row(w->GridDeleted, 1),
                 (QStringList{"张三", "13800000001", trash::DeletedWhenText(now - 3600),
                              "127.0.0.1:5232"}));
        QCOMPARE(w->GridDeleted->item(0, 3)->toolTip(), kServer);
        QCOMPARE(w->LblCount->text(), QStringLiteral("共 2 个联系人"));

        QTest::keyClick(w->GridDeleted, Qt::Key_Down);
        QTest::keyClick(w->GridDeleted, Qt::Key_Return);
        QCOMPARE(w->LblStatus->text(),
                 QStringLiteral("已恢复“张三”。保存后，下次同步会把它传回服务器。"));
        QCOMPARE(w->GridDeleted->rowCount(), 1);
        QCOMPARE(w->GridDeleted->item(0, 0)->text(), QStringLiteral("李四"));
        QCOMPARE(f.txtName->text(), QStringLiteral("张三"));
        QVERIFY(f.ButtonSave->Enabled());
        QCOMPARE(NumbersAndNames(h.file("data.tvn")), (QStringList{"#1 r1", "#2 r2", "#3 张三"}));
        // Until the store holding it is saved, the file keeps it.
        QCOMPARE(namesOnDisk(h), (QStringList{"李四", "张三"}));

        f.ButtonSave->Click();
        QCOMPARE(namesOnDisk(h), QStringList{"李四"});
        QVERIFY(Unsealed(h.bytes("data.dat")).contains(ToCodePage(QStringLiteral("张三")).c_str()));
        QVERIFY(!h.exists("trash.tvn"));

        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(w->isHidden());
    }

    void notWhileEditing() {
        Harness h;
        TMainForm& f = startWithTrash(h, QDateTime::currentSecsSinceEpoch());
        f.ButtonChange->Click();
        f.OpenTrash();
        TTrashForm* w = f.findChild<TTrashForm*>();
        QVERIFY(w);
        QTest::mouseClick(w->ButtonRestore, Qt::LeftButton);
        QCOMPARE(w->LblStatus->text(),
                 QStringLiteral("主窗口正在编辑记录：请先完成或取消编辑，再恢复联系人。"));
        QCOMPARE(w->GridDeleted->rowCount(), 2);
        QCOMPARE(NumbersAndNames(h.file("data.tvn")), (QStringList{"#1 r1", "#2 r2"}));
    }

    // A sync in the window that deletes puts the contacts into the window's trash; one
    // restored goes up with the next sync, whose save lets it go from the file.
    void syncInTheWindow() {
        cardsync::DisableSecretServiceForTesting();
        DavServer server(DavServer::Kind::Radicale);
        QString why;
        QVERIFY2(server.start(&why), qPrintable(why));
        std::unique_ptr<Harness> h;
        TMainForm& f = StartWith(h, Numbered(21));
        cardsync::SaveSettings(dirOf(*h), {server.root(), server.user(), server.addressBook()});
        h->services.passwords.push_back(server.password());
        f.MenuSync->Click();
        h->services.takeTexts();
        f.OpenTrash();
        TTrashForm* w = f.findChild<TTrashForm*>();
        QVERIFY(w);
        QCOMPARE(w->GridDeleted->rowCount(), 0);
        QCOMPARE(w->LblCount->text(), QStringLiteral("没有最近删除的联系人。"));
        QVERIFY(!w->ButtonRestore->isEnabled());

        QVERIFY2(server.remakeAddressBook(&why), qPrintable(why));
        QVERIFY(server.putCard("phone-1.vcf", TestCard("phone-1", "赵六")).status / 100 == 2);
        h->services.passwords.push_back(server.password());
        h->services.answer(toolkit::MsgResult::Yes);
        f.MenuSync->Click();
        h->services.takeTexts();
        w->Refresh();
        QCOMPARE(w->GridDeleted->rowCount(), 21);
        QCOMPARE(w->GridDeleted->item(0, 3)->text(),
                 QStringLiteral("127.0.0.1:%1").arg(server.root().port()));
        QCOMPARE(namesOnDisk(*h).size(), 21);

        const QList<QTableWidgetItem*> found =
            w->GridDeleted->findItems(QStringLiteral("r5"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        w->GridDeleted->selectRow(found.front()->row());
        QTest::mouseClick(w->ButtonRestore, Qt::LeftButton);
        QCOMPARE(f.txtName->text(), QStringLiteral("r5"));
        h->services.passwords.push_back(server.password());
        h->services.answer(toolkit::MsgResult::Yes); // the unsaved change goes with the sync
        f.MenuSync->Click();
        const QStringList texts = h->services.takeTexts();
        QVERIFY2(texts.last().contains(QStringLiteral("服务器：新增 1，")),
                 qPrintable(texts.join('\n')));
        QCOMPARE(namesOnDisk(*h).size(), 20);
        QVERIFY(!namesOnDisk(*h).contains(QStringLiteral("r5")));
        QVERIFY(!h->services.unexpected);
        h.reset();
    }

    // A password set: the trash goes under the new key with the next Save, and stays readable.
    void passwordSetKeepsIt() {
        Harness h;
        TMainForm& f = startWithTrash(h, QDateTime::currentSecsSinceEpoch());
        std::unique_ptr<SealKey> key = SealKey::Derive("密码", SealKey::NewSalt(), kCheapKdf);
        std::unique_ptr<SealKey> same = SealKey::Derive("密码", key->salt(), key->params());
        static_cast<PasswordHost&>(f).SetPassword(PasswordDigest("密码"), std::move(key));
        f.ButtonSave->Click();
        QVERIFY(h.bytes("trash.dat").startsWith("TVNCRYPT"));
        QCOMPARE(namesOnDisk(h, same.get()), (QStringList{"李四", "张三"}));
        QCOMPARE(namesOnDisk(h), QStringList());
    }
};

QTEST_MAIN(TestTrashUi)
#include "tst_trashui.moc"
