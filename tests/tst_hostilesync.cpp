// The sync against servers that misbehave in ways no real one on this machine
// does: an answer that trickles and never ends, a sync-collection that is
// always "truncated". Each is a scripted server on loopback; the sync must
// stop (or go on) by itself, and a stopped sync leaves the store and its
// state file as any failed sync does.

#include "store/codepage.h"
#include "store/record.h"
#include "store/sealedstore.h"
#include "support/recordfile.h"
#include "support/scriptedhttp.h"
#include "sync/engine.h"
#include "sync/state.h"

#include <QRegularExpression>
#include <QtTest>

using carddav::Error;
using Kind = carddav::Error::Kind;
using Answer = ScriptedHttp::Answer;

namespace {

const QByteArray kOpen = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" )"
                         R"(xmlns:c="urn:ietf:params:xml:ns:carddav">)";
const QByteArray kClose = "</d:multistatus>";

Answer xml(int status, const QByteArray& body) {
    return {ScriptedHttp::answer(status, body, "Content-Type: application/xml; charset=utf-8\r\n")};
}

QByteArray entry(const QByteArray& href, const QByteArray& etag) {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// The card at href; one whose name starts with "broken" never ends.
QByteArray cardOf(const QByteArray& href) {
    const QByteArray uid = QString::fromUtf8(href).section(u'/', -1).section(u'.', 0, 0).toUtf8();
    if (uid.startsWith("broken"))
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + uid + "\r\n";
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + uid + "\r\nN:" + uid +
           ";;;;\r\nEND:VCARD\r\n";
}

// The hrefs a multiget asks for.
QList<QByteArray> hrefsIn(const QByteArray& body) {
    QList<QByteArray> out;
    static const QRegularExpression href(QStringLiteral("<d:href>([^<]*)</d:href>"));
    for (auto it = href.globalMatch(QString::fromUtf8(body)); it.hasNext();)
        out << it.next().captured(1).toUtf8();
    return out;
}

// An address book at /book/ that holds the cards "cards", answers a multiget
// and a PROPFIND for them, and takes any PUT; its sync-collection answer is
// the test's.
struct Book {
    QList<QByteArray> cards{"/book/a.vcf"};
    std::function<Answer(const ScriptedHttp::Request&, int page)> syncCollection;
    int pages = 0, propfinds = 0;

    Answer operator()(const ScriptedHttp::Request& r) {
        if (r.verb == "REPORT" && r.body.contains("sync-collection"))
            return syncCollection(r, ++pages);
        if (r.verb == "REPORT") {
            QByteArray body = kOpen;
            for (const QByteArray& h : hrefsIn(r.body))
                body += "<d:response><d:href>" + h +
                        "</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
                        "<c:address-data>" +
                        cardOf(h) +
                        "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                        "</d:propstat></d:response>";
            return xml(207, body + kClose);
        }
        if (r.verb == "PROPFIND") {
            ++propfinds;
            QByteArray body = kOpen + entry("/book/", "");
            for (const QByteArray& h : cards)
                body += entry(h, "\"1\"");
            return xml(207, body + kClose);
        }
        if (r.verb == "PUT")
            return {ScriptedHttp::answer(201, {}, "ETag: \"p\"\r\n")};
        return {ScriptedHttp::answer(405)};
    }
};

// A sync-collection page: the cards, the book's status (507: more follows) and a token.
Answer page(const QList<QByteArray>& hrefs, bool truncated, const QByteArray& token) {
    QByteArray body = kOpen;
    for (const QByteArray& h : hrefs)
        body += entry(h, "\"1\"");
    if (truncated)
        body += "<d:response><d:href>/book/</d:href><d:status>HTTP/1.1 507 Insufficient "
                "Storage</d:status></d:response>";
    return xml(207, body + "<d:sync-token>" + token + "</d:sync-token>" + kClose);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TFriendRecord person(const QString& name) {
    TFriendRecord r;
    r.Name = ToCodePage(name);
    r.Sex = 1;
    for (std::string TFriendRecord::*f : kFieldsAfterSex)
        (r.*f).assign(1, '-');
    return r;
}

} // namespace

class TestHostileSync : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_saves = 0;

    std::string dir() const { return QFile::encodeName(m_dir.path()).toStdString(); }

    cardsync::Summary sync(ScriptedHttp& http, int answerMs = 60'000) {
        carddav::Client client({http.url(), {}, {}});
        client.setAnswerDeadline(answerMs);
        const carddav::AddressBook book{http.url("/book/"), QStringLiteral("Book"), true};
        const std::string d = dir();
        return cardsync::Synchronize(client, book, {d, [this, d] {
                                                        ++m_saves;
                                                        SealFile(d + "/" + kWorkingFile, "NOPWD",
                                                                 d + "/" + kSealedFile,
                                                                 DefaultKey());
                                                    }});
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_saves = 0;
        WriteWorkingFile(dir() + "/" + kWorkingFile, {person("张三")});
    }
    void cleanup() { cardsync::SetSyncDeadlineForTesting(10 * 60'000, 2'000); }

    // An answer that comes one byte at a time never ends the sync by itself:
    // the answer's deadline or the whole sync's stops it, naming the server,
    // with nothing written here.
    void trickle_data() {
        QTest::addColumn<QByteArray>("slowVerb"); // the request answered at a trickle
        QTest::addColumn<bool>("wholeSync");      // the sync's deadline strikes first
        QTest::addColumn<QString>("message");
        const QString answer = QStringLiteral("同步服务器 %1 在 1 秒内没有发完应答，同步已停止");
        const QString run =
            QStringLiteral("同步服务器 %1 太慢，同步没能在限定的时间内完成，已停止");
        QTest::newRow("listing, its answer") << QByteArray("sync-collection") << false << answer;
        QTest::newRow("fetch, its answer") << QByteArray("multiget") << false << answer;
        QTest::newRow("listing, the sync") << QByteArray("sync-collection") << true << run;
        QTest::newRow("fetch, the sync") << QByteArray("multiget") << true << run;
    }
    void trickle() {
        QFETCH(QByteArray, slowVerb);
        QFETCH(bool, wholeSync);
        QFETCH(QString, message);
        Book book;
        book.syncCollection = [](const ScriptedHttp::Request&, int) {
            return page({"/book/a.vcf"}, false, "t1");
        };
        ScriptedHttp http([&](const ScriptedHttp::Request& r, int) {
            Answer a = book(r);
            if (r.body.contains(slowVerb))
                a.trickleMs = 20;
            return a;
        });
        const QString state = m_dir.filePath(QString::fromLatin1(cardsync::kStateFile));
        const QString working = m_dir.filePath(QString::fromLatin1(kWorkingFile));
        const QByteArray before = readAll(working);
        if (wholeSync)
            cardsync::SetSyncDeadlineForTesting(1000, 0);
        std::optional<Error> error;
        try {
            sync(http, wholeSync ? 60'000 : 1000);
        } catch (const Error& e) {
            error = e;
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::Timeout);
        QCOMPARE(error->message(),
                 message.arg(QStringLiteral("127.0.0.1:%1").arg(http.url().port())));
        QCOMPARE(readAll(working), before);
        QCOMPARE(m_saves, 0);
        QVERIFY(!QFile::exists(state));
    }

    // A sync-collection that always says "truncated" with a new token: its
    // pages are bounded, then every card's ETag is listed once, and the sync
    // completes.
    void endlessTruncation_data() {
        QTest::addColumn<bool>("newCards"); // each page names a card not seen yet
        QTest::addColumn<int>("pages");
        QTest::newRow("the same card again") << false << 2;
        QTest::newRow("new cards each time") << true << carddav::kMaxSyncPages;
    }
    void endlessTruncation() {
        QFETCH(bool, newCards);
        QFETCH(int, pages);
        Book book;
        book.syncCollection = [&](const ScriptedHttp::Request&, int n) {
            const QByteArray href =
                newCards ? "/book/n" + QByteArray::number(n) + ".vcf" : QByteArray("/book/a.vcf");
            return page({href}, true, "t" + QByteArray::number(n));
        };
        ScriptedHttp http([&](const ScriptedHttp::Request& r, int) { return book(r); });
        const cardsync::Summary s = sync(http);
        QCOMPARE(book.pages, pages);
        QCOMPARE(book.propfinds, 1);
        QCOMPARE(s.localAdded, 1); // a.vcf, as the full listing has it
        QCOMPARE(s.serverAdded, 1);
        std::vector<TFriendRecord> here = ReadWorkingFile(dir() + "/" + kWorkingFile);
        QCOMPARE(here.size(), size_t(2));
        QCOMPARE(FromCodePage(here[1].Name), QStringLiteral("a"));
        // No token kept: the next sync lists from the start again.
        QVERIFY(cardsync::LoadState(dir()).token.isEmpty());
    }

    // A card that cannot be read is left alone on both sides and listed with
    // its reason, in either language; the names of what was done follow.
    void unreadableCardListed() {
        Book book;
        book.syncCollection = [](const ScriptedHttp::Request&, int) {
            return page({"/book/a.vcf", "/book/broken.vcf"}, false, "t1");
        };
        ScriptedHttp http([&](const ScriptedHttp::Request& r, int) { return book(r); });
        const cardsync::Summary s = sync(http);
        QCOMPARE(cardsync::SummaryText(s),
                 QStringLiteral("同步完成。\n本机：新增 1，修改 0，删除 0\n服务器：新增 1，修改 "
                                "0，删除 0\n冲突：0\n无法读取、未同步的名片：1\n"
                                "  /book/broken.vcf：名片没有 END:VCARD 结尾"));
        QCOMPARE(cardsync::SummaryText(s, false),
                 QStringLiteral("Sync done.\nHere: added 1, changed 0, deleted 0\nServer: added 1, "
                                "changed 0, deleted 0\nConflicts: 0\nCards not readable, not "
                                "synced: 1\n  /book/broken.vcf: card without END:VCARD"));
        QCOMPARE(cardsync::SummaryDetails(s),
                 QStringLiteral("本机新增：\u2068a\u2069\n服务器新增：\u2068张三\u2069"));
        QCOMPARE(
            cardsync::SummaryDetails(s, false),
            QStringLiteral("Added here: \u2068a\u2069\nAdded on the server: \u2068张三\u2069"));
    }
};

QTEST_GUILESS_MAIN(TestHostileSync)
#include "tst_hostilesync.moc"
