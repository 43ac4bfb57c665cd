// The two-way sync against real servers (radicale and xandikos on loopback):
// first sync up, changes each way, conflicts, fields we do not show, the
// faults, and the command line.

#include "duplicates/finder.h"
#include "duplicates/merge.h"
#include "exchange/exchange.h"
#include "store/codepage.h"
#include "store/encrypted.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "store/textfile.h"
#include "support/davserver.h"
#include "support/faultproxy.h"
#include "support/processrun.h"
#include "support/recordfile.h"
#include "sync/engine.h"
#include "sync/secrets.h"
#include "sync/settings.h"
#include "sync/state.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <tuple>

using carddav::Error;
using Kind = carddav::Error::Kind;

namespace {

TFriendRecord person(const QString& name, const QString& phone = QStringLiteral("-")) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 1;
    for (std::string TFriendRecord::*f : kFieldsAfterSex)
        r.*f = "-";
    r.Phone1 = ToCodePage(phone);
    return r;
}

std::string pathIn(const QTemporaryDir& dir, const char* name) {
    return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString();
}

void writeRecords(const QTemporaryDir& dir, const std::vector<TFriendRecord>& records) {
    WriteWorkingFile(pathIn(dir, kWorkingFile), records);
}

std::vector<TFriendRecord> readRecords(const QTemporaryDir& dir) {
    return ReadWorkingFile(pathIn(dir, kWorkingFile));
}

QStringList namesOf(const std::vector<TFriendRecord>& records) {
    QStringList names;
    for (const TFriendRecord& r : records)
        names << FromCodePage(r.Name);
    names.sort();
    return names;
}

TFriendRecord* named(std::vector<TFriendRecord>& records, const QString& name) {
    for (TFriendRecord& r : records)
        if (FromCodePage(r.Name) == name)
            return &r;
    return nullptr;
}

// One data directory syncing with one server.
struct Device {
    QTemporaryDir dir;
    int saves = 0;
    int timeout = 10'000;

    // Asked before a mass deletion: (deletions, synced) of each question.
    std::function<bool(int, int)> confirm;
    // The key of a store under a password; nullptr: none.
    const SealKey* key = nullptr;

    cardsync::Summary sync(const carddav::Account& account, const QUrl& book,
                           const cardsync::ProgressFn& progress = {}) {
        carddav::Client client(account);
        client.setTimeout(timeout);
        const carddav::AddressBook b = cardsync::ChooseBook(client, book);
        const std::string d = QFile::encodeName(dir.path()).toStdString();
        return cardsync::Synchronize(client, b,
                                     {d,
                                      [this, d] {
                                          ++saves;
                                          SealFile(d + "/" + kWorkingFile, "NOPWD",
                                                   d + "/" + kSealedFile, DefaultKey());
                                      },
                                      confirm, key},
                                     nullptr, progress);
    }
};

// The cards on the server: name -> card.
std::multimap<QString, QByteArray> cardsOn(DavServer& s) {
    carddav::Client client(s.account());
    const std::vector<carddav::Entry> entries = client.list(s.addressBook());
    std::vector<QString> hrefs;
    for (const carddav::Entry& e : entries)
        hrefs.push_back(e.href);
    std::multimap<QString, QByteArray> out;
    for (const carddav::Card& c : client.fetch(s.addressBook(), hrefs)) {
        const auto contact = exchange::ContactFromCard(c.data, nullptr, nullptr);
        out.emplace(contact ? contact->name : QStringLiteral("?"), c.data);
    }
    return out;
}

QStringList namesOn(DavServer& s) {
    QStringList names;
    for (const auto& [name, card] : cardsOn(s))
        names << name;
    names.sort();
    return names;
}

// The address of the card a name has on the server, relative to the book.
QString cardNamed(DavServer& s, const QString& name) {
    carddav::Client client(s.account());
    std::vector<QString> hrefs;
    for (const carddav::Entry& e : client.list(s.addressBook()))
        hrefs.push_back(e.href);
    for (const carddav::Card& c : client.fetch(s.addressBook(), hrefs)) {
        const auto contact = exchange::ContactFromCard(c.data, nullptr, nullptr);
        if (contact && contact->name == name)
            return c.href;
    }
    return {};
}

QByteArray replaced(QByteArray card, const QByteArray& from, const QByteArray& to) {
    return card.replace(from, to);
}

// The card with a revision stamp of the server's, as servers add on their own.
QByteArray stamped(const QByteArray& card, const QByteArray& rev) {
    QByteArray out;
    for (const QByteArray& line : card.split('\n')) {
        if (line.isEmpty() || line.toUpper().startsWith("REV"))
            continue;
        if (line.trimmed().toUpper() == "END:VCARD")
            out += "REV:" + rev + "\r\n";
        out += line.trimmed() + "\r\n";
    }
    return out;
}

// Runs "tolvane --data-dir DIR sync ARGS" with input on its standard input:
// exit code, standard output, standard error.
std::tuple<int, QString, QString> runSync(const QTemporaryDir& dir, const QStringList& args,
                                          const QByteArray& input,
                                          const QString& lang = QStringLiteral("zh_CN.UTF-8")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LANG"), lang);
    const ProcessRun r =
        RunProcess(QStringLiteral(TOLVANE_EXECUTABLE),
                   QStringList{"--data-dir", dir.path(), "sync"} + args, env, {}, input, 120'000);
    return std::tuple(r.exitCode, r.out, r.err);
}

// A store sealed in dir from these records, with no working file (as the
// command line finds it).
void sealStore(const QTemporaryDir& dir, const std::vector<TFriendRecord>& records) {
    writeRecords(dir, records);
    const std::string d = QFile::encodeName(dir.path()).toStdString();
    SealFile(d + "/" + kWorkingFile, "NOPWD", d + "/" + kSealedFile, DefaultKey());
    QFile::remove(dir.filePath("data.tvn"));
}

std::optional<Error> errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class TestSync : public QObject {
    Q_OBJECT

    DavServers m_servers;

    static void serverTable() { DavServers::addRows(); }
    static DavServer& emptied(DavServer& s) {
        carddav::Client client(s.account());
        for (const carddav::Entry& e : client.list(s.addressBook()))
            client.remove(e.href, {});
        return s;
    }
    DavServer& server() {
        // Each test starts from an empty address book.
        return emptied(m_servers.current());
    }

    // Both sides hold the same contacts, each once, and a sync now moves nothing.
    static void checkSettled(Device& d, DavServer& s) {
        checkSettled(d, s, s.account(), s.addressBook());
    }
    static void checkSettled(Device& d, DavServer& s, const carddav::Account& account,
                             const QUrl& book) {
        const cardsync::Summary again = d.sync(account, book);
        QCOMPARE(again.cardsSent, 0);
        QCOMPARE(again.cardsFetched, 0);
        QVERIFY(again.conflicts.isEmpty());
        const QStringList here = namesOf(readRecords(d.dir));
        QCOMPARE(namesOn(s), here);
        QCOMPARE(QSet<QString>(here.begin(), here.end()).size(), here.size());
    }

private slots:
    void initTestCase() {
        cardsync::DisableSecretServiceForTesting();
        QString why;
        QVERIFY2(m_servers.start(&why), qPrintable(why));
    }
    void cleanupTestCase() { m_servers.stop(); }

    void firstSyncUp_data() { serverTable(); }
    void firstSyncUp() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四"), person("Wang Wu")});
        const cardsync::Summary first = d.sync(s.account(), s.addressBook());
        QCOMPARE(first.serverAdded, 3);
        QCOMPARE(first.cardsSent, 3);
        QCOMPARE(first.cardsFetched, s.revises() ? 3 : 0); // no ETag: fetched to learn it
        QCOMPARE(namesOn(s), (QStringList{"Wang Wu", "张三", "李四"}));
        QCOMPARE(d.saves, 1);
        // The state beside the store is private and names the address book.
        struct stat st {};
        QCOMPARE(::stat(pathIn(d.dir, cardsync::kStateFile).c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(cardsync::LoadState(QFile::encodeName(d.dir.path()).toStdString()).items.size(),
                 size_t(3));
        checkSettled(d, s);
    }

    void serverChangesComeDown_data() { serverTable(); }
    void serverChangesComeDown() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四"), person("王五")});
        d.sync(s.account(), s.addressBook());
        // Another device adds one card, changes one and deletes one.
        QVERIFY(s.putCard("phone-1.vcf", TestCard("phone-1", "赵六")).status / 100 == 2);
        const QString zhang = cardNamed(s, "张三");
        const QByteArray card = s.getCard(zhang).body;
        QVERIFY(s.putCard(zhang, replaced(card, "110", "119")).status / 100 == 2);
        QVERIFY(s.deleteCard(cardNamed(s, "李四")).status / 100 == 2);

        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.localAdded, 1);
        QCOMPARE(sum.localChanged, 1);
        QCOMPARE(sum.localDeleted, 1);
        QCOMPARE(cardsync::SummaryDetails(sum),
                 QStringLiteral("本机新增：\u2068赵六\u2069\n本机修改：\u2068张三\u2069\n本机删除："
                                "\u2068李四\u2069"));
        QCOMPARE(sum.cardsSent, 0);
        QCOMPARE(sum.cardsFetched, 2);
        std::vector<TFriendRecord> here = readRecords(d.dir);
        QCOMPARE(namesOf(here), (QStringList{"张三", "王五", "赵六"}));
        QCOMPARE(named(here, "张三")->Phone1, std::string("119"));
        // Renumbered from 1, as the store keeps its records.
        QCOMPARE(here[0].Num, std::string("#1"));
        QCOMPARE(here[2].Num, std::string("#3"));
        checkSettled(d, s);
    }

    void localChangesGoUp_data() { serverTable(); }
    void localChangesGoUp() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四"), person("王五")});
        d.sync(s.account(), s.addressBook());
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "张三")->Phone1 = "119";
        here.erase(here.begin() + 1); // 李四
        here.push_back(person("赵六"));
        writeRecords(d.dir, here);

        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.serverAdded, 1);
        QCOMPARE(sum.serverChanged, 1);
        QCOMPARE(sum.serverDeleted, 1);
        QCOMPARE(cardsync::SummaryDetails(sum),
                 QStringLiteral("服务器新增：\u2068赵六\u2069\n服务器修改：\u2068张三\u2069\n服务器"
                                "删除：\u2068李四\u2069"));
        QCOMPARE(
            cardsync::SummaryDetails(sum, false),
            QStringLiteral(
                "Added on the server: \u2068赵六\u2069\nChanged on the server: \u2068张三\u2069\n"
                "Deleted on the server: \u2068李四\u2069"));
        // Cards this program wrote go back without being fetched first (a
        // server that answers without an ETag has them fetched once sent);
        // the one deleted is fetched for its name, which only its card knows.
        QCOMPARE(sum.cardsSent, 2);
        QCOMPARE(sum.cardsFetched, s.revises() ? 3 : 1);
        QCOMPARE(namesOn(s), (QStringList{"张三", "王五", "赵六"}));
        QVERIFY(s.getCard(cardNamed(s, "张三")).body.contains("119"));
        checkSettled(d, s);
    }

    void renamedIsOneContact_data() { serverTable(); }
    void renamedIsOneContact() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四", "120")});
        d.sync(s.account(), s.addressBook());
        const QString href = cardNamed(s, "张三");
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "张三")->Name = ToCodePage(QStringLiteral("张三丰"));
        writeRecords(d.dir, here);
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.serverChanged, 1);
        QCOMPARE(sum.serverAdded + sum.serverDeleted, 0);
        QCOMPARE(cardNamed(s, "张三丰"), href);
        checkSettled(d, s);
    }

    void conflictKeepsBoth_data() { serverTable(); }
    void conflictKeepsBoth() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四")});
        d.sync(s.account(), s.addressBook());
        const QString zhang = cardNamed(s, "张三");
        QVERIFY(s.putCard(zhang, replaced(s.getCard(zhang).body, "110", "999")).status / 100 == 2);
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "张三")->Phone1 = "119";
        writeRecords(d.dir, here);

        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.conflicts.size(), 1);
        QCOMPARE(sum.conflicts.front().name, QStringLiteral("张三"));
        QVERIFY(cardsync::SummaryText(sum).endsWith(QStringLiteral(
            "\n冲突：1\n  \u2068张三\u2069：两边都改了；本机的版本写到服务器上，服务器的版本另存为"
            "“\u2068张三 (服务器)\u2069”")));
        QVERIFY(cardsync::SummaryText(sum, false)
                    .endsWith(QStringLiteral(
                        "\nConflicts: 1\n  \u2068张三\u2069: changed on both sides; the "
                        "version here went to the server, the server's was "
                        "kept as \"\u2068张三 (服务器)\u2069\"")));
        here = readRecords(d.dir);
        QCOMPARE(namesOf(here), (QStringList{"张三", "张三 (服务器)", "李四"}));
        QCOMPARE(named(here, "张三")->Phone1, std::string("119"));
        QCOMPARE(named(here, "张三 (服务器)")->Phone1, std::string("999"));
        // Here's version won on the server, and the server's is there as a card of its own.
        QVERIFY(s.getCard(zhang).body.contains("119"));
        QCOMPARE(namesOn(s), (QStringList{"张三", "张三 (服务器)", "李四"}));
        checkSettled(d, s);
    }

    void fieldsWeDoNotShowSurvive_data() { serverTable(); }
    void fieldsWeDoNotShowSurvive() {
        DavServer& s = server();
        const QByteArray phoneCard =
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:rich-1\r\nFN:钱七\r\nN:钱;七;;;\r\n"
            "TEL;TYPE=CELL:13800000000\r\nTEL;TYPE=HOME:010-1\r\n"
            "TEL;TYPE=WORK:010-2\r\nTEL;TYPE=FAX:010-3\r\n"
            "ADR;TYPE=HOME:;;一路;北京;;100000;中国\r\n"
            "ADR;TYPE=WORK:;;二路;上海;;200000;中国\r\n"
            "X-PHONETIC-FIRST-NAME:qi\r\nCATEGORIES:朋友\r\n"
            "END:VCARD\r\n";
        QVERIFY(s.putCard("rich-1.vcf", phoneCard).status / 100 == 2);
        Device d;
        writeRecords(d.dir, {person("张三")});
        const cardsync::Summary first = d.sync(s.account(), s.addressBook());
        QCOMPARE(first.localAdded, 1);
        std::vector<TFriendRecord> here = readRecords(d.dir);
        QVERIFY(named(here, "钱七"));
        named(here, "钱七")->Name = ToCodePage(QStringLiteral("钱七七"));
        writeRecords(d.dir, here);
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.serverChanged, 1);
        // The card as the phone left it, to change (and again for its ETag).
        QCOMPARE(sum.cardsFetched, s.revises() ? 2 : 1);
        QCOMPARE(sum.cardsSent, 1);
        const QByteArray card = s.getCard("rich-1.vcf").body;
        QVERIFY2(card.contains("FN:钱七七"), card.constData());
        for (const char* kept : {"X-PHONETIC-FIRST-NAME:qi", "CATEGORIES:朋友", "010-3", "二路"})
            QVERIFY2(card.contains(kept), kept);
        checkSettled(d, s);
    }

    // Each fault strikes a sync that has work both ways; the next sync then
    // completes with nothing lost and nothing duplicated.
    void faults_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("fault");
        for (const QString& server : DavServers::names())
            for (const char* fault : {"server stopped", "412 on PUT", "401", "invalid token",
                                      "malformed answer", "certificate error"}) {
                if (server == "xandikos" && QByteArray(fault) == "401")
                    continue; // xandikos checks no password
                if (server.startsWith("sabredav") && QByteArray(fault) == "invalid token")
                    continue; // SabreDAV 1.8 offers no sync-collection: it lists ETags
                // The TLS hello reaches a plain HTTP server; PHP's closes the
                // connection without a word, which is no handshake failure.
                if (server.startsWith("sabredav") && QByteArray(fault) == "certificate error")
                    continue;
                QTest::addRow("%s: %s", qPrintable(server), fault) << server << fault;
            }
    }
    void faults() {
        DavServer& s = server();
        QFETCH(QString, fault);
        // Every sync of this device goes through the relay, so the address book's
        // address stays one.
        FaultProxy proxy(s.root());
        carddav::Account account = s.account();
        account.server = proxy.through(s.root());
        const QUrl book = proxy.through(s.addressBook());
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四", "120"), person("王五")});
        d.sync(account, book);
        // Work both ways: one new and one changed here, one new there.
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "李四")->Phone1 = "121";
        here.push_back(person("赵六"));
        writeRecords(d.dir, here);
        QVERIFY(s.putCard("phone-2.vcf", TestCard("phone-2", "孙七")).status / 100 == 2);
        QStringList expected{"张三", "李四", "王五", "赵六", "孙七"};
        const QString li = cardNamed(s, "李四");
        std::optional<Error> error;
        if (fault == "server stopped") {
            error = errorOf([&] {
                d.sync(account, book, [&](const QString& what, int, int) {
                    if (what.contains(QStringLiteral("上传")))
                        proxy.setDown(true);
                });
            });
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::Network);
            proxy.setDown(false);
        } else if (fault == "412 on PUT") {
            // Changed by another device between the listing and our PUT.
            const cardsync::Summary sum = d.sync(account, book, [&](const QString& what, int, int) {
                if (what.contains(QStringLiteral("上传")) && !s.getCard(li).body.contains("555"))
                    s.putCard(li, replaced(s.getCard(li).body, "120", "555"));
            });
            QCOMPARE(sum.conflicts.size(), 1);
            expected << QStringLiteral("李四 (服务器)");
        } else if (fault == "401") {
            carddav::Account wrong = account;
            wrong.password = QStringLiteral("wrong");
            error = errorOf([&] { d.sync(wrong, book); });
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::Unauthorized);
            QVERIFY(error->message().contains(QStringLiteral("127.0.0.1")));
        } else if (fault == "invalid token") {
            const std::string dir = QFile::encodeName(d.dir.path()).toStdString();
            cardsync::SyncState state = cardsync::LoadState(dir);
            QVERIFY(!state.token.isEmpty());
            state.token = "http://127.0.0.1/sync/no-such-token";
            state.book = book;
            cardsync::SaveState(dir, state);
            const cardsync::Summary sum = d.sync(account, book);
            QCOMPARE(sum.localAdded, 1);
            QCOMPARE(sum.serverAdded, 1);
            QCOMPARE(sum.serverChanged, 1);
        } else if (fault == "malformed answer") {
            const QByteArray body =
                "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>";
            proxy.answerNext("REPORT",
                             "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                             "Connection: close\r\nContent-Length: " +
                                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
            error = errorOf([&] { d.sync(account, book); });
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::Protocol);
        } else if (fault == "certificate error") {
            carddav::Account tls = account;
            tls.server.setScheme(QStringLiteral("https"));
            QUrl tlsBook = book;
            tlsBook.setScheme(QStringLiteral("https"));
            error = errorOf([&] { d.sync(tls, tlsBook); });
            QVERIFY(error);
            QCOMPARE(error->kind(), Kind::Tls);
        }
        if (error)
            QVERIFY(!error->message().isEmpty());
        d.sync(account, book);
        expected.sort();
        QCOMPARE(namesOf(readRecords(d.dir)), expected);
        QCOMPARE(namesOn(s), expected);
        checkSettled(d, s, account, book);
    }

    // A card changed on the server in form only (a revision stamp, as servers
    // add on their own; the revising server restamps every card it stores) is
    // no change: nothing comes down, and a record changed here goes up as a
    // change, not a conflict.
    void formOnlyChangeIsNoChange_data() { serverTable(); }
    void formOnlyChangeIsNoChange() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三", "110"), person("李四", "120"), person("王五")});
        d.sync(s.account(), s.addressBook());
        for (const char* name : {"张三", "李四"}) {
            const QString href = cardNamed(s, name);
            QVERIFY(s.putCard(href, stamped(s.getCard(href).body, "20301231T000000Z")).status /
                        100 ==
                    2);
        }
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "李四")->Phone1 = "121";
        here.erase(here.begin() + 2); // 王五, deleted here
        writeRecords(d.dir, here);
        QVERIFY(s.putCard(cardNamed(s, "王五"),
                          stamped(s.getCard(cardNamed(s, "王五")).body, "20301231T000001Z"))
                        .status /
                    100 ==
                2);

        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QVERIFY2(sum.conflicts.isEmpty(), qPrintable(cardsync::SummaryText(sum)));
        QCOMPARE(sum.localAdded + sum.localChanged + sum.localDeleted, 0);
        QCOMPARE(sum.serverChanged, 1);
        QCOMPARE(sum.serverDeleted, 1);
        here = readRecords(d.dir);
        QCOMPARE(namesOf(here), (QStringList{"张三", "李四"}));
        QCOMPARE(named(here, "张三")->Phone1, std::string("110"));
        QCOMPARE(namesOn(s), (QStringList{"张三", "李四"}));
        QVERIFY(s.getCard(cardNamed(s, "李四")).body.contains("121"));
        checkSettled(d, s);
    }

    // A record changed here right after its first upload: against a server
    // that changes the card it stores and gives no ETag, that was taken for a
    // change on both sides, and the old version came back as a copy.
    void changeRightAfterUpload_data() { serverTable(); }
    void changeRightAfterUpload() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("本机新朋友", "110"), person("李四")});
        const cardsync::Summary first = d.sync(s.account(), s.addressBook());
        QCOMPARE(first.serverAdded, 2);
        // The ETag of each card is known, whether the PUT's answer gave it or not.
        for (const cardsync::SyncItem& item :
             cardsync::LoadState(QFile::encodeName(d.dir.path()).toStdString()).items)
            QVERIFY2(!item.etag.isEmpty(), qPrintable(item.href));
        std::vector<TFriendRecord> here = readRecords(d.dir);
        named(here, "本机新朋友")->Phone1 = "119";
        writeRecords(d.dir, here);

        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QVERIFY2(sum.conflicts.isEmpty(), qPrintable(cardsync::SummaryText(sum)));
        QCOMPARE(sum.serverChanged, 1);
        QCOMPARE(sum.localAdded + sum.localChanged, 0);
        QCOMPARE(namesOf(readRecords(d.dir)), (QStringList{"本机新朋友", "李四"}));
        QCOMPARE(namesOn(s), (QStringList{"本机新朋友", "李四"}));
        QVERIFY(s.getCard(cardNamed(s, "本机新朋友")).body.contains("119"));
        checkSettled(d, s);
    }

    // More cards new on the server than one slice: all come down once, in
    // the server's order of listing, and nothing waits beside the store after.
    void manyCardsComeDown() {
        DavServer& s = m_servers.at("radicale");
        {
            carddav::Client client(s.account());
            for (const carddav::Entry& e : client.list(s.addressBook()))
                client.remove(e.href, {});
        }
        // Written into radicale's storage folder as its own PUTs leave them.
        const int n = 620;
        const QString book = s.storage() + "/collection-root/" + s.user() + "/contacts/";
        for (int i = 0; i < n; ++i) {
            QFile f(book + QStringLiteral("many-%1.vcf").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(TestCard(QStringLiteral("many-%1").arg(i), QStringLiteral("朋友%1").arg(i)));
        }
        {
            // radicale reads the new files at the first listing: not within the sync's deadline
            // on a busy machine.
            carddav::Client client(s.account());
            client.setTimeout(300'000);
            QCOMPARE(client.list(s.addressBook()).size(), size_t(n));
        }
        Device d;
        d.timeout = 300'000; // hundreds of cards in one answer, on a busy machine
        writeRecords(d.dir, {person("张三")});
        int lastTotal = 0;
        const cardsync::Summary sum =
            d.sync(s.account(), s.addressBook(), [&](const QString& what, int, int total) {
                if (what.contains(QStringLiteral("下载")))
                    lastTotal = total;
            });
        QCOMPARE(lastTotal, n);
        QCOMPARE(sum.localAdded, n);
        QCOMPARE(sum.cardsFetched, n);
        QCOMPARE(sum.serverAdded, 1);
        const QStringList here = namesOf(readRecords(d.dir));
        QCOMPARE(here.size(), n + 1);
        QCOMPARE(QSet<QString>(here.begin(), here.end()).size(), n + 1);
        QVERIFY(!QFile::exists(d.dir.filePath("sync-new.tvn")));
        QCOMPARE(cardsync::LoadState(QFile::encodeName(d.dir.path()).toStdString()).items.size(),
                 size_t(n + 1));
        checkSettled(d, s);
    }

    // A sync cut short after it saved here and sent part of the cards: the
    // state file is lost too (the worst case); the next sync pairs the two
    // sides by content and duplicates nothing.
    void lostStateDuplicatesNothing_data() { serverTable(); }
    void lostStateDuplicatesNothing() {
        DavServer& s = server();
        Device d;
        writeRecords(d.dir, {person("张三"), person("李四"), person("王五")});
        d.sync(s.account(), s.addressBook());
        QFile::remove(d.dir.filePath(QString::fromLatin1(cardsync::kStateFile)));
        std::vector<TFriendRecord> here = readRecords(d.dir);
        here.push_back(person("赵六"));
        writeRecords(d.dir, here);
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.serverAdded, 1);
        QCOMPARE(sum.localAdded, 0);
        QVERIFY(sum.conflicts.isEmpty());
        checkSettled(d, s);
    }

    // A card's photo: its file name from the picture's bytes, never from the
    // card's words, and never a file here that the card names. Each card
    // syncs beside another plain one, which an odd photo must not stop.
    void photosFromTheServer_data() {
        QTest::addColumn<QByteArray>("photo"); // %1: a JPEG in base64, %2: a BMP
        QTest::addColumn<QString>("suffix");   // of the file written; empty: no photo
        QTest::newRow("MIME type") << QByteArray("PHOTO;ENCODING=b;TYPE=image/jpeg:%1") << ".jpg";
        QTest::newRow("data: octet-stream")
            << QByteArray("PHOTO:data:application/octet-stream;base64,%1") << ".jpg";
        QTest::newRow("a path for a type")
            << QByteArray("PHOTO;ENCODING=b;TYPE=../../x/y:%2") << ".bmp";
        QTest::newRow("type says JPEG, bytes say BMP")
            << QByteArray("PHOTO;ENCODING=b;TYPE=JPEG:%2") << ".bmp";
        QTest::newRow("no picture") << QByteArray("PHOTO;ENCODING=b;TYPE=JPEG:AAECAwQF") << "";
        QTest::newRow("file: URI") << QByteArray("PHOTO;VALUE=uri:file://%3") << "";
        QTest::newRow("local path") << QByteArray("PHOTO;VALUE=uri:%3") << "";
    }
    void photosFromTheServer() {
        QFETCH(QByteArray, photo);
        QFETCH(QString, suffix);
        // radicale rewrites a card it stores, and drops a data: URI's bytes.
        DavServer& s = emptied(m_servers.at("xandikos"));
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray jpeg, bmp;
        QBuffer jb(&jpeg), bb(&bmp);
        jb.open(QIODevice::WriteOnly);
        bb.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&jb, "JPEG") && image.save(&bb, "BMP"));
        QTemporaryDir elsewhere;
        const QString secret = elsewhere.filePath("secret.jpg");
        QFile f(secret);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(jpeg) == jpeg.size());
        f.close();
        const QByteArray line = QByteArray(photo)
                                    .replace("%1", jpeg.toBase64())
                                    .replace("%2", bmp.toBase64())
                                    .replace("%3", QFile::encodeName(secret));
        QByteArray card = TestCard("odd-photo", "照片人");
        card.replace("END:VCARD", line + "\r\nEND:VCARD");
        if (line.startsWith("PHOTO:data:"))
            card.replace("VERSION:3.0", "VERSION:4.0"); // a data: URI is 4.0's
        QVERIFY(s.putCard("odd-photo.vcf", card).status / 100 == 2);
        QVERIFY(s.putCard("plain.vcf", TestCard("plain", "普通人")).status / 100 == 2);

        Device d;
        writeRecords(d.dir, {person("张三")});
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.localAdded, 2);
        QVERIFY(sum.unreadable.isEmpty());
        std::vector<TFriendRecord> here = readRecords(d.dir);
        QCOMPARE(namesOf(here), (QStringList{"张三", "普通人", "照片人"}));
        const QString pic = FromCodePage(named(here, "照片人")->Pic);
        const QDir photos(d.dir.filePath("photos"));
        if (suffix.isEmpty()) {
            QCOMPARE(pic, QStringLiteral("-"));
            QVERIFY(photos.isEmpty());
        } else {
            QCOMPARE(QFileInfo(pic).dir().absolutePath(), photos.absolutePath());
            QVERIFY2(QFileInfo(pic).fileName().startsWith("sync-") && pic.endsWith(suffix),
                     qPrintable(pic));
            QFile written(pic);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), suffix == ".jpg" ? jpeg : bmp);
            QCOMPARE(photos.entryList(QDir::Files).size(), 1);
        }
        // The card on the server keeps its photo line as it was.
        const QByteArray after = s.getCard("odd-photo.vcf").body;
        QVERIFY(after.contains(line.left(20)));
        checkSettled(d, s);
    }

    // With a password, sync.state says nothing without it: not a name's hash,
    // not a card's address. Under another key (the password changed) it reads
    // as no state, and the sync pairs the sides by content.
    void stateUnderPassword_data() { serverTable(); }
    void stateUnderPassword() {
        DavServer& s = server();
        SetKdfParamsForTesting(KdfParams{1, 8});
        const std::unique_ptr<SealKey> key =
            SealKey::Derive("密码", SealKey::NewSalt(), SealKdfParams());
        const std::unique_ptr<SealKey> other =
            SealKey::Derive("新密码", SealKey::NewSalt(), SealKdfParams());
        SetKdfParamsForTesting(std::nullopt);
        Device d;
        d.key = key.get();
        const std::vector<TFriendRecord> people{person("张三", "110"), person("李四"),
                                                person("王五")};
        writeRecords(d.dir, people);
        d.sync(s.account(), s.addressBook());
        const std::string dir = QFile::encodeName(d.dir.path()).toStdString();
        QFile file(d.dir.filePath(QString::fromLatin1(cardsync::kStateFile)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        QVERIFY(!bytes.contains("tolvane-sync 1"));
        const cardsync::SyncState state = cardsync::LoadState(dir, key.get());
        QCOMPARE(state.items.size(), size_t(3));
        for (const cardsync::SyncItem& i : state.items)
            for (const QByteArray& told :
                 {i.content.toHex(), i.name.toHex(), i.content, i.href.toUtf8(),
                  QUrl::toPercentEncoding(i.href), i.uid.toUtf8()})
                QVERIFY2(!bytes.contains(told), told.constData());
        for (const TFriendRecord& r : people)
            QVERIFY(!bytes.contains(cardsync::KeyOf(r).name.toHex()));
        QVERIFY(cardsync::LoadState(dir).items.empty());
        QVERIFY(cardsync::LoadState(dir, other.get()).items.empty());
        checkSettled(d, s);
        // The password changed: one sync by content, nothing doubled or lost.
        d.key = other.get();
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(sum.localAdded + sum.serverAdded + sum.localDeleted + sum.serverDeleted, 0);
        QCOMPARE(cardsync::LoadState(dir, other.get()).items.size(), size_t(3));
        checkSettled(d, s);
    }

    // The server's book emptied behind our back (deleted and made again): its
    // deletions are held back until confirmed, and never empty the store.
    void serverEmptiesTheBook_data() {
        QTest::addColumn<int>("newHere");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<int>("heldBack");
        QTest::addColumn<int>("leftHere");
        using H = cardsync::Summary::HeldBack;
        // Nothing would be left here: not even asked.
        QTest::newRow("none new") << 0 << true << int(H::LastRecords) << 20;
        QTest::newRow("one new, not confirmed") << 1 << false << int(H::MassDeletion) << 21;
        QTest::newRow("one new, confirmed") << 1 << true << int(H::None) << 1;
    }
    void serverEmptiesTheBook() {
        QFETCH(int, newHere);
        QFETCH(bool, confirmed);
        QFETCH(int, heldBack);
        QFETCH(int, leftHere);
        DavServer& s = emptied(m_servers.at("radicale"));
        Device d;
        std::vector<TFriendRecord> here;
        for (int n = 1; n <= cardsync::kMassDeletion; ++n)
            here.push_back(person(QStringLiteral("朋友%1").arg(n)));
        writeRecords(d.dir, here);
        d.sync(s.account(), s.addressBook());
        QString why;
        QVERIFY2(s.remakeAddressBook(&why), qPrintable(why));
        if (newHere) {
            here.push_back(person(QStringLiteral("新朋友")));
            writeRecords(d.dir, here);
        }
        using Asked = QList<QPair<int, int>>;
        Asked asked;
        d.confirm = [&](int gone, int synced) {
            asked << qMakePair(gone, synced);
            return confirmed;
        };
        const cardsync::Summary sum = d.sync(s.account(), s.addressBook());
        QCOMPARE(asked, newHere ? Asked{qMakePair(20, 20)} : Asked());
        QCOMPARE(int(sum.heldBack), heldBack);
        QCOMPARE(sum.localDeleted, heldBack == int(cardsync::Summary::HeldBack::None) ? 20 : 0);
        QCOMPARE(int(readRecords(d.dir).size()), leftHere);
        QCOMPARE(namesOn(s), newHere ? QStringList{"新朋友"} : QStringList{});
        const QString text = cardsync::SummaryText(sum);
        const QString english = cardsync::SummaryText(sum, false);
        if (heldBack == int(cardsync::Summary::HeldBack::MassDeletion)) {
            QVERIFY2(text.endsWith(QStringLiteral(
                         "\n服务器上删除了 20 个联系人（上次同步时共 20 个），本机没有删除它们。")),
                     qPrintable(text));
            QVERIFY2(
                english.endsWith(QStringLiteral("\nThe server deleted 20 contacts (of 20 at "
                                                "the last sync); they were not deleted here.")),
                qPrintable(english));
        }
        if (heldBack == int(cardsync::Summary::HeldBack::LastRecords)) {
            QVERIFY2(text.endsWith(QStringLiteral("\n服务器上删除了本机全部 20 "
                                                  "个联系人；通讯录至少要有一个联系人，"
                                                  "本机没有删除它们。")),
                     qPrintable(text));
            QVERIFY2(english.endsWith(QStringLiteral("\nThe server deleted all 20 contacts here; a "
                                                     "store keeps at least one, so they were not "
                                                     "deleted here.")),
                     qPrintable(english));
        }
        if (heldBack == int(cardsync::Summary::HeldBack::None)) {
            checkSettled(d, s);
            return;
        }
        // Held back, they stay until a sync is told to delete them.
        const cardsync::Summary again = d.sync(s.account(), s.addressBook());
        QCOMPARE(int(again.heldBack), heldBack);
        QCOMPARE(int(readRecords(d.dir).size()), leftHere);
        QCOMPARE(again.cardsSent, 0);
        if (!newHere)
            return;
        confirmed = true;
        const cardsync::Summary last = d.sync(s.account(), s.addressBook());
        QCOMPARE(last.localDeleted, 20);
        QCOMPARE(namesOf(readRecords(d.dir)), QStringList{"新朋友"});
        checkSettled(d, s);
    }

    // Three records merged into one here: for the server one card changed and two deleted;
    // a second device syncing afterwards has the one card, with every value of the three.
    void mergeReachesTheServer_data() { serverTable(); }
    void mergeReachesTheServer() {
        DavServer& s = server();
        Device a, b;
        std::vector<TFriendRecord> records = {person("张伟", "010-1111"), person("李娜"),
                                              person("张伟 (2)", "010-2222"), person("Wei Zhang")};
        records[0].Mobile = "13800138000";
        records[3].Mobile = "138 0013 8000";
        records[3].Email = "w@x.cn";
        writeRecords(a.dir, records);
        a.sync(s.account(), s.addressBook());
        b.sync(s.account(), s.addressBook());
        QCOMPARE(namesOf(readRecords(b.dir)),
                 (QStringList{"Wei Zhang", "张伟", "张伟 (2)", "李娜"}));

        const std::string working = pathIn(a.dir, kWorkingFile);
        const std::vector<duplicates::Group> groups = *duplicates::FindDuplicates(working);
        QCOMPARE(groups.size(), size_t(1));
        QCOMPARE(groups[0].numbers, (std::vector<int32_t>{1, 3, 4}));
        std::vector<TFriendRecord> group;
        for (const int32_t n : groups[0].numbers)
            group.push_back(readRecords(a.dir)[size_t(n - 1)]);
        const TFriendRecord merged =
            duplicates::MergeRecords(group, duplicates::DefaultChoices(group));
        TextFile data(working);
        TextFile temp(pathIn(a.dir, "tmp.tvn"));
        duplicates::RewriteMerged(data, temp, 1, merged, {3, 4});
        data.close();
        QCOMPARE(namesOf(readRecords(a.dir)), (QStringList{"张伟", "李娜"}));

        const cardsync::Summary up = a.sync(s.account(), s.addressBook());
        QCOMPARE(up.serverChanged, 1);
        QCOMPARE(up.serverDeleted, 2);
        QCOMPARE(up.serverAdded, 0);
        QVERIFY(up.conflicts.isEmpty());
        QCOMPARE(namesOn(s), (QStringList{"张伟", "李娜"}));

        const cardsync::Summary down = b.sync(s.account(), s.addressBook());
        QCOMPARE(down.localChanged, 1);
        QCOMPARE(down.localDeleted, 2);
        QCOMPARE(down.localAdded, 0);
        QVERIFY(down.conflicts.isEmpty());
        std::vector<TFriendRecord> there = readRecords(b.dir);
        QCOMPARE(namesOf(there), (QStringList{"张伟", "李娜"}));
        const TFriendRecord* zhang = named(there, "张伟");
        QCOMPARE(zhang->Email, std::string("w@x.cn"));
        QCOMPARE(
            FromCodePage(zhang->Other),
            QStringLiteral("姓名: 张伟 (2); 姓名: Wei Zhang; 电话: 010-2222; 手机: 138 0013 8000"));
        checkSettled(a, s);
        checkSettled(b, s);
    }

    // tolvane sync: the settings given on the command line, the password on
    // standard input, the summary on standard output.
    void commandLine() {
        DavServer& s = emptied(m_servers.at("radicale"));
        Device d;
        sealStore(d.dir, {person("张三")});
        auto run = [&](const QStringList& args, const QByteArray& input) {
            return runSync(d.dir, args, input);
        };
        const QStringList account{"--url", s.addressBook().toString(), "--user", s.user(),
                                  "--password-stdin"};
        auto [code, out, err] = run(account, s.password().toUtf8() + "\n");
        QCOMPARE(code, 0);
        // The names after the summary, a line per kind.
        QCOMPARE(out,
                 QStringLiteral(
                     "同步完成。\n本机：新增 0，修改 0，删除 "
                     "0\n服务器：新增 1，修改 0，删除 0\n冲突：0\n服务器新增：\u2068张三\u2069\n"));
        QCOMPARE(err, QString());
        QCOMPARE(namesOn(s), QStringList{"张三"});
        // The working file is gone again, the store saved.
        QVERIFY(!QFile::exists(d.dir.filePath("data.tvn")));

        std::tie(code, out, err) = run(account, "wrong\n");
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(QStringLiteral("127.0.0.1")), qPrintable(err));

        std::tie(code, out, err) = run({"--url", s.addressBook().toString()}, {});
        QCOMPARE(code, 2);
        // No settings saved and none given.
        std::tie(code, out, err) = run({"--password-stdin"}, "x\n");
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(QStringLiteral("同步设置")), qPrintable(err));
    }

    // Under an English locale every line tolvane sync prints is English: the
    // summary, the names after it, the server's refusal; a Chinese name is the
    // contact's own.
    void commandLineInEnglish() {
        DavServer& s = emptied(m_servers.at("radicale"));
        Device d;
        sealStore(d.dir, {person("Anna"), person("张三")});
        const QStringList account{"--url", s.addressBook().toString(), "--user", s.user(),
                                  "--password-stdin"};
        const QString lang = QStringLiteral("C");
        auto [code, out, err] = runSync(d.dir, account, s.password().toUtf8() + "\n", lang);
        QCOMPARE(code, 0);
        QCOMPARE(out, QStringLiteral("Sync done.\nHere: added 0, changed 0, deleted 0\n"
                                     "Server: added 2, changed 0, deleted 0\nConflicts: 0\n"
                                     "Added on the server: \u2068Anna\u2069, \u2068张三\u2069\n"));
        QCOMPARE(err, QString());

        std::tie(code, out, err) = runSync(d.dir, account, "wrong\n", lang);
        QCOMPARE(code, 1);
        QCOMPARE(out, QString());
        QVERIFY2(err.startsWith(QStringLiteral("tolvane: the sync server 127.0.0.1")) &&
                     err.endsWith(QStringLiteral(" does not accept this user name and password\n")),
                 qPrintable(err));
        static const QRegularExpression han(QStringLiteral("\\p{Han}"));
        QVERIFY2(!err.contains(han), qPrintable(err));
    }

    // tolvane sync --url with the server's root: discovery leads to the one
    // address book there; with a second one, the books are listed and --book
    // chooses by display name or path.
    void commandLineFromTheRoot_data() { serverTable(); }
    void commandLineFromTheRoot() {
        DavServer& s = server();
        Device d;
        sealStore(d.dir, {person("张三")});
        // xandikos asks for no password: any user will do.
        const QStringList account{"--url", s.root().toString(), "--user",
                                  s.user().isEmpty() ? QStringLiteral("nobody") : s.user(),
                                  "--password-stdin"};
        const QByteArray password =
            (s.password().isEmpty() ? QStringLiteral("unused") : s.password()).toUtf8() + "\n";
        auto [code, out, err] = runSync(d.dir, account, password);
        QVERIFY2(code == 0, qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("服务器：新增 1，")), qPrintable(out));
        QCOMPARE(namesOn(s), QStringList{"张三"});

        QString why;
        const QUrl work = s.addBook(QStringLiteral("work/"), QStringLiteral("工作"), &why);
        QVERIFY2(!work.isEmpty(), qPrintable(why));
        std::tie(code, out, err) = runSync(d.dir, account, password, QStringLiteral("C"));
        QCOMPARE(code, 1);
        QVERIFY2(err.startsWith(QStringLiteral(
                     "tolvane: the server has 2 address books; choose one first:\n  ")) &&
                     err.contains(QStringLiteral("工作 (%1)").arg(work.path())) &&
                     err.endsWith(QStringLiteral("\nChoose one with --book NAME (or path).\n")),
                 qPrintable(err));
        std::tie(code, out, err) = runSync(d.dir, account, password);
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(QStringLiteral("服务器上有 2 个通讯录")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("工作（%1）").arg(work.path())), qPrintable(err));
        QVERIFY2(err.contains(s.addressBook().path()), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("--book")), qPrintable(err));

        for (const QString& name : {QStringLiteral("工作"), work.path(), QStringLiteral("work")}) {
            std::tie(code, out, err) =
                runSync(d.dir, account + QStringList{"--book", name}, password);
            QVERIFY2(code == 0, qPrintable(name + ": " + out + err));
        }
        carddav::Client client(s.account());
        QCOMPARE(client.list(work).size(), size_t(1));
        std::tie(code, out, err) =
            runSync(d.dir, account + QStringList{"--book", QStringLiteral("家人")}, password);
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(QStringLiteral("服务器上没有名为“家人”的通讯录")), qPrintable(err));
        s.removeBook(work);
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
