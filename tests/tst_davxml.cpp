// The reader of WebDAV answers: what servers really write (any prefix, props
// from failed propstats left out, CDATA), and what it must refuse.

#include "sync/davxml.h"

#include <QtTest>

using namespace davxml;

class TestDavXml : public QObject {
    Q_OBJECT

private slots:
    void prefixesAndPropstats() {
        // xandikos's prefixes, radicale's default namespace, a 404 propstat.
        const QByteArray xml =
            R"(<ns0:multistatus xmlns:ns0="DAV:" xmlns:ns1="urn:ietf:params:xml:ns:carddav">)"
            R"(<ns0:response><ns0:href>/user/contacts/addressbook/</ns0:href><ns0:propstat>)"
            R"(<ns0:status>HTTP/1.1 200 OK</ns0:status><ns0:prop><ns0:resourcetype>)"
            R"(<ns0:collection /><ns1:addressbook /></ns0:resourcetype>)"
            R"(<ns0:displayname>通讯录</ns0:displayname><ns0:supported-report-set>)"
            R"(<ns0:supported-report><ns0:sync-collection /></ns0:supported-report>)"
            R"(</ns0:supported-report-set></ns0:prop></ns0:propstat></ns0:response>)"
            R"(<response xmlns="DAV:"><href>http://h:8/p/</href><propstat><prop>)"
            R"(<current-user-principal><href>/p/</href></current-user-principal>)"
            R"(<addressbook-home-set xmlns="urn:ietf:params:xml:ns:carddav"><href xmlns="DAV:">)"
            R"(/p/books/</href><href xmlns="DAV:">/other/</href></addressbook-home-set></prop>)"
            R"(<status>HTTP/1.1 200 OK</status></propstat><propstat><prop><displayname>lost</displayname>)"
            R"(<resourcetype><addressbook xmlns="urn:ietf:params:xml:ns:carddav"/></resourcetype>)"
            R"(</prop><status>HTTP/1.1 404 Not Found</status></propstat></response>)"
            R"(<ns0:sync-token>tok-1</ns0:sync-token></ns0:multistatus>)";
        const Multistatus ms = parseMultistatus(xml);
        QCOMPARE(ms.responses.size(), size_t(2));
        QCOMPARE(ms.syncToken, QByteArray("tok-1"));
        const Response& book = ms.responses[0];
        QCOMPARE(book.href, QString("/user/contacts/addressbook/"));
        QVERIFY(book.addressBook && book.collection && book.syncCollection && book.hasProps);
        QCOMPARE(book.displayName, QString("通讯录"));
        const Response& principal = ms.responses[1];
        QCOMPARE(principal.href, QString("/p/"));
        QCOMPARE(principal.currentUserPrincipal, QString("/p/"));
        QCOMPARE(principal.addressBookHomes, (std::vector<QString>{"/p/books/", "/other/"}));
        QVERIFY(!principal.addressBook);
        QVERIFY(principal.displayName.isEmpty());
    }

    void cardsAndRemovals() {
        const QByteArray xml =
            "<?xml version=\"1.0\"?>\n<!-- c -->"
            "<D:multistatus xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:response><D:href>/b/%E5%BC%A0.vcf</D:href><D:propstat><D:prop>"
            "<D:getetag> \"e&amp;1\" </D:getetag>"
            "<C:address-data>BEGIN:VCARD&#13;\nFN:&#24352;&lt;&gt;&#13;\nEND:VCARD&#13;\n"
            "</C:address-data><D:unknown><D:x/></D:unknown></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"
            "<D:response><D:href>/b/gone.vcf</D:href><D:status>HTTP/1.1 404 Not Found</D:status>"
            "</D:response><D:response><D:href><![CDATA[/b/c d.vcf]]></D:href><D:propstat><D:prop>"
            "<C:address-data><![CDATA[BEGIN:VCARD\r\nEND:VCARD\r\n]]></C:address-data></D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";
        const Multistatus ms = parseMultistatus(xml);
        QCOMPARE(ms.responses.size(), size_t(3));
        QCOMPARE(ms.responses[0].href, QString("/b/%E5%BC%A0.vcf"));
        QCOMPARE(ms.responses[0].etag, QByteArray("\"e&1\""));
        QCOMPARE(ms.responses[0].addressData,
                 QByteArray("BEGIN:VCARD\r\nFN:张<>\r\nEND:VCARD\r\n"));
        QCOMPARE(ms.responses[1].status, 404);
        QVERIFY(!ms.responses[1].hasProps);
        QCOMPARE(ms.responses[2].href, QString("/b/c%20d.vcf"));
        // XML turns a raw CR LF into LF, CDATA or not (only &#13; keeps the CR).
        QCOMPARE(ms.responses[2].addressData, QByteArray("BEGIN:VCARD\nEND:VCARD\n"));
        QVERIFY(ms.syncToken.isEmpty());
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("xml");
        const QByteArray open = "<d:multistatus xmlns:d=\"DAV:\">";
        const QByteArray close = "</d:multistatus>";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not XML") << QByteArray("<html><body>Bad gateway");
        QTest::newRow("another root") << QByteArray("<d:error xmlns:d=\"DAV:\"/>");
        QTest::newRow("root in no namespace") << QByteArray("<multistatus/>");
        QTest::newRow("cut short") << open + "<d:response><d:href>/a</d:href>";
        QTest::newRow("tags crossed")
            << open + "<d:response><d:href>/a</d:response></d:href>" + close;
        QTest::newRow("undeclared prefix") << open + "<x:response/>" + close;
        QTest::newRow("response without href") << open + "<d:response/>" + close;
        QTest::newRow("content after the root") << open + close + "<d:multistatus/>";
        QTest::newRow("document type")
            << "<!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                   open + "<d:response><d:href>&b;</d:href></d:response>" + close;
        QTest::newRow("external entity")
            << "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + open +
                   "<d:response><d:href>&x;</d:href></d:response>" + close;
        QByteArray deep = open;
        for (int i = 0; i < kMaxDepth; ++i)
            deep += "<d:x>";
        for (int i = 0; i < kMaxDepth; ++i)
            deep += "</d:x>";
        QTest::newRow("nested too deep") << deep + close;
        QByteArray big = open + "<d:response><d:href>/a</d:href><d:x>";
        big += QByteArray(kMaxAnswer, 'x');
        QTest::newRow("over the size limit") << big + "</d:x></d:response>" + close;
    }
    void refused() {
        QFETCH(QByteArray, xml);
        QVERIFY_THROWS_EXCEPTION(ParseError, parseMultistatus(xml));
    }

    void nestingWithinTheLimit() {
        QByteArray xml = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/a</d:href>";
        for (int i = 0; i < kMaxDepth - 3; ++i)
            xml += "<d:x>";
        for (int i = 0; i < kMaxDepth - 3; ++i)
            xml += "</d:x>";
        QCOMPARE(parseMultistatus(xml + "</d:response></d:multistatus>").responses.size(),
                 size_t(1));
    }

    void errorConditions_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("conditions");
        QTest::newRow("radicale")
            << QByteArray(
                   "<?xml version='1.0'?>\n<error xmlns=\"DAV:\"><valid-sync-token /></error>")
            << QStringList{"DAV: valid-sync-token"};
        QTest::newRow("two, one with text")
            << QByteArray(
                   "<D:error xmlns:D=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\">"
                   "<D:valid-sync-token/><s:message>Invalid sync token</s:message></D:error>")
            << QStringList{"DAV: valid-sync-token", "http://sabredav.org/ns message"};
        QTest::newRow("plain text") << QByteArray("500 Internal Server Error") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("cut short") << QByteArray("<error xmlns=\"DAV:\"><valid-sync-token/><x")
                                   << QStringList{"DAV: valid-sync-token"};
    }
    void errorConditions() {
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, conditions);
        const auto got = parseErrorConditions(xml);
        QCOMPARE(QStringList(got.begin(), got.end()), conditions);
    }

    void canonicalHrefs_data() {
        QTest::addColumn<QString>("href");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("plain") << "/a/b.vcf"
                               << "/a/b.vcf";
        QTest::newRow("escaped at sign") << "/a/x%40y.vcf"
                                         << "/a/x@y.vcf";
        QTest::newRow("raw at sign") << "/a/x@y.vcf"
                                     << "/a/x@y.vcf";
        QTest::newRow("lower-case escape") << "/a/%e5%bc%a0.vcf"
                                           << "/a/%E5%BC%A0.vcf";
        QTest::newRow("raw Chinese") << "/a/张.vcf"
                                     << "/a/%E5%BC%A0.vcf";
        QTest::newRow("space") << "/a/c d.vcf"
                               << "/a/c%20d.vcf";
        QTest::newRow("escaped unreserved") << "/a/%41%7E.vcf"
                                            << "/a/A~.vcf";
        QTest::newRow("escaped slash stays") << "/a/x%2fy.vcf"
                                             << "/a/x%2Fy.vcf";
        QTest::newRow("escaped percent stays") << "/a/100%25.vcf"
                                               << "/a/100%25.vcf";
        QTest::newRow("lone percent") << "/a/100%.vcf"
                                      << "/a/100%25.vcf";
        QTest::newRow("absolute URL") << "https://h.example:8443/a/b.vcf"
                                      << "/a/b.vcf";
        QTest::newRow("URL without path") << "http://h.example"
                                          << "/";
        QTest::newRow("query and fragment") << "/a/b.vcf?x=1#f"
                                            << "/a/b.vcf";
        QTest::newRow("white space around") << " \n/a/b.vcf\t"
                                            << "/a/b.vcf";
    }
    void canonicalHrefs() {
        QFETCH(QString, href);
        QFETCH(QString, canonical);
        QCOMPARE(canonicalHref(href), canonical);
        QCOMPARE(canonicalHref(canonical), canonical);
    }
};

QTEST_GUILESS_MAIN(TestDavXml)
#include "tst_davxml.moc"
