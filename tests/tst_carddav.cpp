// The CardDAV client against real servers (radicale and xandikos on loopback),
// and against a scripted server for the faults a real one does not produce.

#include "support/davserver.h"
#include "sync/carddav.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>

using carddav::Error;
using Kind = carddav::Error::Kind;

namespace {

// Runs f, which must throw carddav::Error; returns it.
template <typename F> std::optional<Error> errorOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

const carddav::Entry* findEntry(const std::vector<carddav::Entry>& entries, const QString& href) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const carddav::Entry& e) { return e.href == href; });
    return it == entries.end() ? nullptr : &*it;
}

} // namespace

class TestCardDav : public QObject {
    Q_OBJECT

    std::map<QString, std::unique_ptr<DavServer>> m_servers;

    static void serverTable() {
        QTest::addColumn<QString>("server");
        QTest::newRow("radicale") << "radicale";
        QTest::newRow("xandikos") << "xandikos";
    }
    DavServer& server() {
        QFETCH(QString, server);
        return *m_servers.at(server);
    }
    // A path in the server's address book.
    static QString inBook(DavServer& s, const QString& name) {
        return carddav::canonicalHref(s.addressBook().path() + name);
    }

private slots:
    void initTestCase() {
        for (auto kind : {DavServer::Kind::Radicale, DavServer::Kind::Xandikos}) {
            auto s = std::make_unique<DavServer>(kind);
            QString why;
            QVERIFY2(s->start(&why), qPrintable(why));
            m_servers[s->name()] = std::move(s);
        }
    }
    void cleanupTestCase() { m_servers.clear(); }

    void discover_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("fromRoot");
        for (const char* name : {"radicale", "xandikos"}) {
            QTest::addRow("%s from the server's root", name) << name << true;
            QTest::addRow("%s from the address book", name) << name << false;
        }
    }
    void discover() {
        DavServer& s = server();
        QFETCH(bool, fromRoot);
        carddav::Account account = s.account();
        if (!fromRoot)
            account.server = s.addressBook();
        carddav::Client client(account);
        const auto books = client.discover();
        QCOMPARE(books.size(), size_t(1));
        QCOMPARE(books[0].url, s.addressBook());
        QVERIFY(books[0].syncCollection);
        QVERIFY(!books[0].displayName.isEmpty());
    }

    // Cards in and out: put, list, changes (initial and since), fetch,
    // conditional writes that lose to a change made elsewhere, delete.
    void roundTrip_data() { serverTable(); }
    void roundTrip() {
        DavServer& s = server();
        carddav::Client client(s.account());
        const QUrl book = s.addressBook();
        const auto before = client.changesSince(book, {});
        QVERIFY(!before.token.isEmpty());

        std::vector<carddav::Put> puts;
        for (int i = 0; i < 3; ++i)
            puts.push_back({inBook(s, QStringLiteral("rt-%1.vcf").arg(i)),
                            TestCard(QStringLiteral("rt-%1").arg(i), QStringLiteral("张三%1").arg(i)),
                            {}});
        int progressCalls = 0;
        const auto results = client.put(puts, [&](int done, int total) {
            ++progressCalls;
            QCOMPARE(total, 3);
            QCOMPARE(done, progressCalls);
        });
        QCOMPARE(progressCalls, 3);
        QCOMPARE(results.size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QVERIFY2(!results[i].error, results[i].error ? qPrintable(results[i].error->message()) : "");
            QCOMPARE(results[i].href, puts[i].href);
        }

        // Both listings name the three cards with the same ETags.
        const auto listed = client.list(book);
        const auto changes = client.changesSince(book, before.token);
        QCOMPARE(changes.changed.size(), size_t(3));
        QVERIFY(changes.removed.empty());
        for (const auto& p : puts) {
            const auto* l = findEntry(listed, p.href);
            const auto* c = findEntry(changes.changed, p.href);
            QVERIFY2(l && c, qPrintable(p.href));
            QVERIFY(!l->etag.isEmpty());
            QCOMPARE(l->etag, c->etag);
        }
        const auto* etag0 = findEntry(listed, puts[0].href);
        for (const auto& r : results)
            if (!r.etag.isEmpty())
                QCOMPARE(r.etag, findEntry(listed, r.href)->etag);

        // Fetch two of them and one that does not exist.
        const auto cards =
            client.fetch(book, {puts[0].href, puts[2].href, inBook(s, "missing.vcf")});
        QCOMPARE(cards.size(), size_t(2));
        for (const auto& c : cards) {
            QVERIFY(c.data.contains("FN:张三"));
            QCOMPARE(c.etag, findEntry(listed, c.href)->etag);
        }

        // Another device changes card 0 and deletes card 1.
        QVERIFY(s.putCard(puts[0].href, TestCard("rt-0", "李四")).status / 100 == 2);
        QVERIFY(s.deleteCard(puts[1].href).status / 100 == 2);
        const auto later = client.changesSince(book, changes.token);
        QCOMPARE(later.changed.size(), size_t(1));
        QCOMPARE(later.changed[0].href, puts[0].href);
        QVERIFY(later.changed[0].etag != etag0->etag);
        QCOMPARE(later.removed, std::vector<QString>{puts[1].href});
        QVERIFY(later.token != changes.token);
        const auto nothing = client.changesSince(book, later.token);
        QVERIFY(nothing.changed.empty() && nothing.removed.empty());

        // Writes with the old ETag, or as new over an existing card, lose.
        const auto stale = client.put({{puts[0].href, TestCard("rt-0", "王五"), etag0->etag},
                                       {puts[2].href, TestCard("rt-2", "王五"), {}}});
        for (const auto& r : stale) {
            QVERIFY(r.error);
            QCOMPARE(r.error->kind(), Kind::Precondition);
            QVERIFY(r.error->message().contains(s.root().host()));
        }
        QVERIFY(s.getCard(puts[0].href).body.contains("李四"));
        auto e = errorOf([&] { client.remove(puts[0].href, etag0->etag); });
        QVERIFY(e);
        QCOMPARE(e->kind(), Kind::Precondition);

        // With the current ETag the write and the delete go through.
        const auto fresh = client.put({{puts[0].href, TestCard("rt-0", "王五"), later.changed[0].etag}});
        QVERIFY(!fresh[0].error);
        QVERIFY(s.getCard(puts[0].href).body.contains("王五"));
        const QByteArray etag2 = findEntry(client.list(book), puts[2].href)->etag;
        client.remove(puts[2].href, etag2);
        QCOMPARE(s.getCard(puts[2].href).status, 404);
        client.remove(puts[2].href, etag2); // already gone: no error
        client.remove(puts[0].href, {});
        QCOMPARE(s.getCard(puts[0].href).status, 404);
    }

    // Many cards at once go up on parallel requests, each with its own result.
    void putMany_data() { serverTable(); }
    void putMany() {
        DavServer& s = server();
        carddav::Client client(s.account());
        std::vector<carddav::Put> puts;
        for (int i = 0; i < 40; ++i)
            puts.push_back({inBook(s, QStringLiteral("many-%1.vcf").arg(i)),
                            TestCard(QStringLiteral("many-%1").arg(i), QStringLiteral("N%1").arg(i)),
                            {}});
        client.changesSince(s.addressBook(), {});
        const auto results = client.put(puts);
        for (size_t i = 0; i < puts.size(); ++i) {
            QVERIFY(!results[i].error);
            QCOMPARE(results[i].href, puts[i].href);
        }
        const auto listed = client.list(s.addressBook());
        for (const auto& p : puts)
            QVERIFY(findEntry(listed, p.href));
        std::vector<QString> hrefs;
        for (const auto& p : puts)
            hrefs.push_back(p.href);
        QCOMPARE(client.fetch(s.addressBook(), hrefs).size(), puts.size());
        for (const auto& p : puts)
            client.remove(p.href, {});
    }

    // A href written with other escapes than the server's is the same card.
    void hrefForms_data() { serverTable(); }
    void hrefForms() {
        DavServer& s = server();
        carddav::Client client(s.account());
        const QString raw = s.addressBook().path() + "a b@c+张.vcf";
        const auto results = client.put({{raw, TestCard("forms", "Forms"), {}}});
        QVERIFY(!results[0].error);
        const QString canonical = carddav::canonicalHref(raw);
        QCOMPARE(results[0].href, canonical);
        QVERIFY(findEntry(client.list(s.addressBook()), canonical));
        QCOMPARE(client.fetch(s.addressBook(), {canonical}).size(), size_t(1));
        client.remove(canonical, {});
        QVERIFY(!findEntry(client.list(s.addressBook()), canonical));
    }

    void wrongPassword() {
        DavServer& s = *m_servers.at("radicale");
        carddav::Account account = s.account();
        account.password = "wrong";
        carddav::Client client(account);
        auto e = errorOf([&] { client.list(s.addressBook()); });
        QVERIFY(e);
        QCOMPARE(e->kind(), Kind::Unauthorized);
        QCOMPARE(e->httpStatus(), 401);
        QCOMPARE(e->message(),
                 QStringLiteral("同步服务器 127.0.0.1:%1 不接受这个用户名和密码").arg(s.root().port()));
    }

    // A token the server does not know: the caller falls back to a full listing.
    void invalidToken_data() { serverTable(); }
    void invalidToken() {
        DavServer& s = server();
        carddav::Client client(s.account());
        const QByteArray bad = s.kind() == DavServer::Kind::Radicale
                                   ? "http://radicale.org/ns/sync/0123456789abcdef"
                                   : "0123456789012345678901234567890123456789";
        auto e = errorOf([&] { client.changesSince(s.addressBook(), bad); });
        QVERIFY(e);
        QCOMPARE(e->kind(), Kind::InvalidToken);
    }
};

QTEST_GUILESS_MAIN(TestCardDav)
#include "tst_carddav.moc"
