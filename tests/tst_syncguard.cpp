// The mass-deletion guard that holds, and 最近删除, against a real radicale on
// loopback: held-back deletions asked about at every sync and counted against
// the set before the hold; deletions of recent syncs counted together; what a
// sync deletes here kept in the trash, whole after a SIGKILL at any instant.

#include "exchange/exchange.h"
#include "store/codepage.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "support/davserver.h"
#include "support/harness.h"
#include "support/processrun.h"
#include "support/recordfile.h"
#include "sync/engine.h"
#include "sync/secrets.h"
#include "sync/state.h"
#include "trash/trash.h"

#include "ui/trashui.h"
#include "ui/tvn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTableWidget>
#include <QtTest>

#include <csignal>

#include <functional>
#include <tuple>

namespace {

constexpr qint64 kT0 = 1'800'000'000;

TFriendRecord person(const QString& name, const QString& phone = QStringLiteral("-")) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 1;
    for (std::string TFriendRecord::*f : kFieldsAfterSex)
        (r.*f).assign(1, '-');
    r.Phone1 = ToCodePage(phone);
    return r;
}

std::vector<TFriendRecord> friends(int n, const QString& stem = QStringLiteral("朋友")) {
    std::vector<TFriendRecord> out;
    for (int k = 1; k <= n; ++k)
        out.push_back(person(stem + QString::number(k),
                             QStringLiteral("1380000%1").arg(k, 4, 10, QChar('0'))));
    return out;
}

std::string pathIn(const QTemporaryDir& dir, const char* name) {
    return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
}

QStringList namesOf(const std::vector<TFriendRecord>& records) {
    QStringList names;
    for (const TFriendRecord& r : records)
        names << FromCodePage(r.Name);
    names.sort();
    return names;
}

// One data directory syncing through the engine.
struct Device {
    QTemporaryDir dir;
    std::function<bool(int, int)> confirm;
    QList<QPair<int, int>> asked;

    std::string path() const { return QFile::encodeName(dir.path()).toStdString(); }
    void write(const std::vector<TFriendRecord>& records) {
        WriteWorkingFile(pathIn(dir, kWorkingFile), records);
    }
    std::vector<TFriendRecord> records() const {
        return ReadWorkingFile(pathIn(dir, kWorkingFile));
    }
    cardsync::Summary sync(DavServer& s) {
        carddav::Client client(s.account());
        const carddav::AddressBook b = cardsync::ChooseBook(client, s.addressBook());
        const std::string d = path();
        return cardsync::Synchronize(client, b,
                                     {d,
                                      [d] {
                                          SealFile(d + "/" + kWorkingFile, "NOPWD\r\n",
                                                   d + "/" + kSealedFile, DefaultKey());
                                      },
                                      [this](int gone, int synced) {
                                          asked << qMakePair(gone, synced);
                                          return confirm && confirm(gone, synced);
                                      },
                                      nullptr});
    }
};

std::vector<QString> hrefsOn(DavServer& s) {
    carddav::Client client(s.account());
    std::vector<QString> out;
    for (const carddav::Entry& e : client.list(s.addressBook()))
        out.push_back(e.href);
    std::sort(out.begin(), out.end());
    return out;
}

void deleteOnServer(DavServer& s, int n) {
    carddav::Client client(s.account());
    const std::vector<QString> hrefs = hrefsOn(s);
    for (int k = 0; k < n; ++k)
        client.remove(hrefs[size_t(k)], {});
}

QStringList trashNames(const QString& dir) {
    trash::Trash t(QFile::encodeName(dir).toStdString());
    t.ensureLoaded(nullptr, QDateTime::currentSecsSinceEpoch());
    QStringList names;
    for (const trash::Entry* e : t.listed())
        names << FromCodePage(e->record.Name);
    names.sort();
    return names;
}

QProcessEnvironment syncEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    return env;
}

QStringList syncArguments(const QString& dir, DavServer& s, const QStringList& more = {}) {
    return QStringList{"--data-dir",
                       dir,
                       "sync",
                       "--url",
                       s.addressBook().toString(),
                       "--user",
                       s.user(),
                       "--password-stdin"} +
           more;
}

std::tuple<int, QString, QString> runSync(const QString& dir, DavServer& s,
                                          const QStringList& more = {}) {
    const ProcessRun r = RunProcess(QStringLiteral(TOLVANE_EXECUTABLE), syncArguments(dir, s, more),
                                    syncEnvironment(), {}, s.password().toUtf8() + "\n", 120'000);
    return std::tuple(r.exitCode, r.out, r.err);
}

void sealStore(const QString& dir, const std::vector<TFriendRecord>& records) {
    const std::string d = QFile::encodeName(dir).toStdString();
    WriteWorkingFile(d + "/" + kWorkingFile, records);
    SealFile(d + "/" + kWorkingFile, "NOPWD\r\n", d + "/" + kSealedFile, DefaultKey());
    QFile::remove(dir + QStringLiteral("/data.tvn"));
}

// The names of the records in data.dat (sealed without password).
QStringList savedNames(const QString& dir) {
    QByteArray text = Unsealed(ReadBytes(dir + QStringLiteral("/data.dat")));
    if (text.endsWith("NOPWD\r\n"))
        text.chop(7);
    QStringList names;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); i += kRecordLines) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        names << FromCodePage(line.toStdString());
    }
    names.sort();
    return names;
}

QStringList namesOn(DavServer& s) {
    carddav::Client client(s.account());
    const std::vector<QString> hrefs = hrefsOn(s);
    QStringList names;
    for (const carddav::Card& c : client.fetch(s.addressBook(), hrefs)) {
        const auto contact = exchange::ContactFromCard(c.data, nullptr, nullptr);
        names << (contact ? contact->name : QStringLiteral("?"));
    }
    names.sort();
    return names;
}

} // namespace

class TestSyncGuard : public QObject {
    Q_OBJECT

    DavServer m_server{DavServer::Kind::Radicale};

    DavServer& emptied() {
        carddav::Client client(m_server.account());
        for (const carddav::Entry& e : client.list(m_server.addressBook()))
            client.remove(e.href, {});
        return m_server;
    }

private slots:
    void initTestCase() {
        cardsync::DisableSecretServiceForTesting();
        QString why;
        QVERIFY2(m_server.start(&why), qPrintable(why));
    }
    void cleanupTestCase() { m_server.stop(); }
    void cleanup() { cardsync::SetSyncTimeForTesting(0); }

    // The deletions of the syncs of the last 7 days count together, against the set synced
    // before the first of them: 49 of 100 and then 24 of the 51 left (73 %) is asked about.
    void windowOfSyncs_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("daysBetween");
        QTest::addColumn<bool>("held");
        QTest::newRow("49 of 100, then 24 of 51") << 49 << 24 << 0 << true;
        QTest::newRow("49 of 100, then 24 of 51 six days later") << 49 << 24 << 6 << true;
        QTest::newRow("49 of 100, then 24 of 51 eight days later") << 49 << 24 << 8 << false;
        QTest::newRow("19 of 100, then 19 of 81") << 19 << 19 << 0 << false;
    }
    void windowOfSyncs() {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, daysBetween);
        QFETCH(bool, held);
        DavServer& s = emptied();
        Device d;
        d.write(friends(100));
        cardsync::SetSyncTimeForTesting(kT0);
        QCOMPARE(d.sync(s).serverAdded, 100);

        deleteOnServer(s, first);
        const cardsync::Summary one = d.sync(s);
        QCOMPARE(one.localDeleted, first);
        QCOMPARE(one.heldBack, cardsync::Summary::HeldBack::None);
        QVERIFY(d.asked.isEmpty());

        cardsync::SetSyncTimeForTesting(kT0 + qint64(daysBetween) * 86400 + 60);
        deleteOnServer(s, second);
        const cardsync::Summary two = d.sync(s);
        const int left = 100 - first;
        using Asked = QList<QPair<int, int>>;
        QCOMPARE(d.asked, held ? Asked{qMakePair(second, left)} : Asked{});
        QCOMPARE(two.heldBack, held ? cardsync::Summary::HeldBack::MassDeletion
                                    : cardsync::Summary::HeldBack::None);
        QCOMPARE(two.localDeleted, held ? 0 : second);
        QCOMPARE(int(d.records().size()), held ? left : left - second);
        if (!held)
            return;
        QVERIFY2(cardsync::SummaryText(two).endsWith(
                     QStringLiteral("\n服务器上删除了 %1 个联系人（上次同步时共 %2 "
                                    "个），本机没有删除它们。近 7 天的同步已在本机删除了 %3 "
                                    "个联系人。")
                         .arg(second)
                         .arg(left)
                         .arg(first)),
                 qPrintable(cardsync::SummaryText(two)));
        QVERIFY2(cardsync::SummaryText(two, false)
                     .endsWith(QStringLiteral("\nThe server deleted %1 contacts (of %2 at the last "
                                              "sync); they were not deleted here. Syncs of the "
                                              "last 7 days already deleted %3 contacts here.")
                                   .arg(second)
                                   .arg(left)
                                   .arg(first)),
                 qPrintable(cardsync::SummaryText(two, false)));

        // Asked again at the next sync; a yes deletes them and starts the count anew.
        d.confirm = [](int, int) { return true; };
        const cardsync::Summary three = d.sync(s);
        QCOMPARE(d.asked.size(), 2);
        QCOMPARE(d.asked.back(), qMakePair(second, left));
        QCOMPARE(three.localDeleted, second);
        const cardsync::SyncState state = cardsync::LoadState(d.path());
        QCOMPARE(state.heldFrom, -1);
        QVERIFY(state.rounds.empty());
        QCOMPARE(int(state.items.size()), left - second);
        QCOMPARE(trashNames(d.dir.path()).size(), first + second);
    }

    // The refilled book, from the command line without --allow-mass-delete: the server's
    // 40 cards deleted and 40 others put there. Each of three syncs keeps the user's 40
    // contacts and says so again; --allow-mass-delete then deletes them here, into 最近删除.
    void refilledBookAskedEachTime() {
        DavServer& s = emptied();
        Harness h;
        const QString dir = h.dir();
        const std::vector<TFriendRecord> mine = friends(40);
        sealStore(dir, mine);
        auto [code, out, err] = runSync(dir, s);
        QVERIFY2(code == 0, qPrintable(out + err));
        QCOMPARE(int(hrefsOn(s).size()), 40);

        deleteOnServer(s, 40);
        for (int k = 1; k <= 40; ++k)
            QCOMPARE(s.putCard(QStringLiteral("other-%1.vcf").arg(k),
                               TestCard(QStringLiteral("other-%1").arg(k),
                                        QStringLiteral("别人%1").arg(k)))
                         .status,
                     201);

        const QString held =
            QStringLiteral("服务器上删除了 40 个联系人（上次同步时共 40 个），本机没有删除它们。");
        const QString how = QStringLiteral(
            "tolvane: 要在本机也删除这 40 个联系人，请加上 --allow-mass-delete 再同步一次。\n");
        for (int round = 1; round <= 3; ++round) {
            std::tie(code, out, err) = runSync(dir, s);
            QVERIFY2(code == 1, qPrintable(QString::number(round) + out + err));
            QVERIFY2(out.contains(held), qPrintable(out));
            QCOMPARE(err, how);
            QVERIFY2(out.contains(round == 1 ? QStringLiteral("本机：新增 40，修改 0，删除 0")
                                             : QStringLiteral("本机：新增 0，修改 0，删除 0")),
                     qPrintable(out));
            // The user's contacts are all still here.
            const QStringList saved = savedNames(dir);
            for (const QString& name : namesOf(mine))
                QVERIFY2(saved.contains(name), qPrintable(name));
            QVERIFY(!h.exists("trash.dat"));
        }

        std::tie(code, out, err) = runSync(dir, s, {"--allow-mass-delete"});
        QVERIFY2(code == 0, qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("本机：新增 0，修改 0，删除 40")), qPrintable(out));
        QCOMPARE(trashNames(dir), namesOf(mine));
        QCOMPARE(savedNames(dir).filter(QStringLiteral("朋友")), QStringList());

        // 恢复 in the window brings 朋友7 back; after Save the next sync sends it up again.
        TMainForm& f = h.start();
        h.services.shown.clear();
        f.OpenTrash();
        TTrashForm* w = f.findChild<TTrashForm*>();
        QVERIFY(w);
        QCOMPARE(w->GridDeleted->rowCount(), 40);
        const QList<QTableWidgetItem*> found =
            w->GridDeleted->findItems(QStringLiteral("朋友7"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        w->GridDeleted->selectRow(found.front()->row());
        QTest::keyClick(w->GridDeleted, Qt::Key_Return);
        QCOMPARE(f.txtName->text(), QStringLiteral("朋友7"));
        f.ButtonSave->Click();
        QVERIFY(h.closeWindow());
        h.m_find.reset();
        h.m_about.reset();
        h.m_photo.reset();
        h.m_form.reset();
        QCOMPARE(trashNames(dir).size(), 39);
        QVERIFY(!trashNames(dir).contains(QStringLiteral("朋友7")));

        std::tie(code, out, err) = runSync(dir, s);
        QVERIFY2(code == 0 && !out.contains(QStringLiteral("本机没有删除")), qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("服务器：新增 1，")), qPrintable(out));
        QVERIFY(namesOn(s).contains(QStringLiteral("朋友7")));
        QCOMPARE(namesOn(s).size(), 41);
    }

    // SIGKILL at instants spread over a sync that deletes 200 contacts here (a first run finds
    // when the trash is first written and when the sync ends): every contact is in data.dat or
    // in 最近删除 afterwards, whether the next start goes on with the working file the killed
    // run left or with data.dat.
    void killedWhileDeleting() {
        DavServer& s = emptied();
        QTemporaryDir base;
        const std::vector<TFriendRecord> all = friends(300);
        sealStore(base.path(), all);
        auto [code, out, err] = runSync(base.path(), s);
        QVERIFY2(code == 0, qPrintable(out + err));
        deleteOnServer(s, 200);
        const QStringList everyone = namesOf(all);

        auto copyOfBase = [&](const QString& to) {
            for (const QString& name : QDir(base.path()).entryList(QDir::Files))
                QFile::copy(base.filePath(name), to + QLatin1Char('/') + name);
        };
        // Runs the sync in dir, killed after killAfterMs (< 0: to its end), noting meanwhile
        // when the trash first appears. Returns how long it ran.
        auto trial = [&](const QString& dir, qint64 killAfterMs, qint64* trashAtMs) {
            QProcess p;
            p.setProcessEnvironment(syncEnvironment());
            p.start(QStringLiteral(TOLVANE_EXECUTABLE),
                    syncArguments(dir, s, {"--allow-mass-delete"}));
            QElapsedTimer clock;
            clock.start();
            p.write(s.password().toUtf8() + "\n");
            p.closeWriteChannel();
            while (p.state() != QProcess::NotRunning) {
                if (killAfterMs >= 0 && clock.elapsed() >= killAfterMs) {
                    ::kill(pid_t(p.processId()), SIGKILL);
                    break;
                }
                if (trashAtMs && *trashAtMs < 0 &&
                    (QFile::exists(dir + "/trash.tvn") || QFile::exists(dir + "/trash.dat")))
                    *trashAtMs = clock.elapsed();
                p.waitForFinished(1);
            }
            p.waitForFinished(30'000);
            return clock.elapsed();
        };

        QTemporaryDir first;
        copyOfBase(first.path());
        qint64 trashAt = -1;
        const qint64 whole = trial(first.path(), -1, &trashAt);
        QCOMPARE(trashNames(first.path()).size(), 200);
        QVERIFY(trashAt >= 0);

        constexpr int kTrials = 24;
        int landed = 0;
        for (int k = 0; k < kTrials; ++k) {
            QTemporaryDir d;
            copyOfBase(d.path());
            const qint64 from = std::max<qint64>(0, trashAt - 30);
            const qint64 at = from + (whole + 10 - from) * k / kTrials;
            trial(d.path(), at, nullptr);
            const QStringList saved = savedNames(d.path());
            const QStringList trashed = trashNames(d.path());
            if (saved.size() < 300 || !trashed.isEmpty())
                ++landed;
            // Going on with the working file the killed run left, if any ...
            QStringList kept = saved + trashed;
            for (const QString& name : everyone)
                QVERIFY2(kept.contains(name),
                         qPrintable(QStringLiteral("%1 ms: %2").arg(at).arg(name)));
            // ... or with data.dat.
            QFile::remove(d.filePath(QStringLiteral("data.tvn")));
            kept = saved + trashNames(d.path());
            for (const QString& name : everyone)
                QVERIFY2(kept.contains(name),
                         qPrintable(QStringLiteral("%1 ms: %2").arg(at).arg(name)));
        }
        qInfo("%d of %d kills came after the sync began deleting", landed, kTrials);
    }
};

QTEST_MAIN(TestSyncGuard)
#include "tst_syncguard.moc"
