/*
 * Turns a server's WebDAV XML into plain structs and brings hrefs into one comparable form.
 * parseMultistatus walks the document once, forward only: readResponse takes each response,
 * readPropstat each status group, readProp its properties, and merge keeps those of groups that
 * succeeded. They share one Reader, entered on an element's start tag and left at that element's
 * end tag; otherwise the caller's nextChild would take grandchildren for children. Faults in the
 * XML surface as ParseError, which parseErrorConditions alone swallows.
 */
#include "sync/davxml.h"

#include <QXmlStreamReader>

#include <string_view>

namespace davxml {
namespace {

constexpr QStringView kDav = u"DAV:";
constexpr QStringView kCardDav = u"urn:ietf:params:xml:ns:carddav";

// QXmlStreamReader with a depth bound, and nothing a server could use to make
// us expand entities: a document type declaration is refused outright.
class Reader {
public:
    explicit Reader(QByteArrayView xml) {
        if (xml.size() > kMaxAnswer)
            throw ParseError("answer larger than the limit");
        // fromRawData wraps the caller's bytes without copying, so they must stay alive and
        // unchanged as long as this Reader.
        m_xml.addData(QByteArray::fromRawData(xml.data(), xml.size()));
        m_xml.setNamespaceProcessing(true);
    }

    // Moves to the root element.
    void root() {
        for (;;) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                // The root is read past step(), so its depth is set by hand; its end tag brings
                // the count back to 0.
                m_depth = 1;
                return;
            case QXmlStreamReader::EndDocument:
                throw ParseError("empty document");
            default:
                check();
            }
        }
    }

    // Moves to the next child element of the current one; false at its end tag.
    bool nextChild() {
        // Text between children is dropped. After true, the child must be consumed with text(),
        // skip() or a nextChild loop before the next call.
        for (;;) {
            const auto t = step();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndElement)
                return false;
        }
    }

    // Skips the rest of the current element.
    void skip() {
        // Each nested call ends at its own child's end tag. The recursion can go no deeper than
        // kMaxDepth, since step() throws beyond it.
        while (nextChild())
            skip();
    }

    // The text of the current element (text inside child elements is left out).
    QString text() {
        // A comment or CDATA section can split text into several tokens, so they are joined:
        // "a<b>x</b>c" gives "ac".
        QString s;
        for (;;) {
            switch (step()) {
            case QXmlStreamReader::Characters:
                s += m_xml.text();
                break;
            case QXmlStreamReader::StartElement:
                skip();
                break;
            default:
                return s;
            }
        }
    }

    // After the root element: only comments and white space may follow.
    void end() {
        for (;;) {
            if (m_xml.readNext() == QXmlStreamReader::EndDocument)
                return;
            check();
        }
    }

    // Compares the namespace URI, not the prefix, so d:href and D:href match alike when both
    // prefixes are bound to DAV:.
    bool is(QStringView ns, QStringView name) const {
        return m_xml.namespaceUri() == ns && m_xml.name() == name;
    }
    QString conditionName() const {
        return m_xml.namespaceUri().toString() + u' ' + m_xml.name().toString();
    }

private:
    // The next start tag, end tag or text inside the root, with the depth kept.
    QXmlStreamReader::TokenType step() {
        for (;;) {
            const auto t = m_xml.readNext();
            switch (t) {
            case QXmlStreamReader::StartElement:
                if (++m_depth > kMaxDepth)
                    throw ParseError("elements nested too deep");
                return t;
            case QXmlStreamReader::EndElement:
                --m_depth;
                return t;
            case QXmlStreamReader::Characters:
                return t;
            case QXmlStreamReader::EndDocument:
                throw ParseError("document ends inside an element");
            default:
                check();
            }
        }
    }

    void check() {
        switch (m_xml.tokenType()) {
        case QXmlStreamReader::Invalid:
            // The whole answer was added at once, so running out of data is final too: a truncated
            // document ends up here.
            throw ParseError(m_xml.errorString().toStdString());
        case QXmlStreamReader::DTD:
        // Predefined entities such as &amp; arrive as ordinary text and are not affected.
        case QXmlStreamReader::EntityReference:
            throw ParseError("document type declarations are not accepted");
        default:
            break;
        }
    }

    QXmlStreamReader m_xml;
    int m_depth = 0;
};

// "HTTP/1.1 404 Not Found" -> 404; anything else -> 0.
int statusCode(const QString& line) {
    const auto parts = QStringView(line).trimmed().split(u' ', Qt::SkipEmptyParts);
    // The reason phrase may be missing: "HTTP/1.1 200" has the two parts needed. A 0 lies outside
    // 2xx, so readPropstat drops a group with an unreadable status.
    if (parts.size() < 2 || !parts[0].startsWith(u"HTTP/"))
        return 0;
    bool ok = false;
    const int code = parts[1].toInt(&ok);
    return ok && code >= 100 && code <= 999 ? code : 0;
}

// True when the current element holds a DAV: sync-collection anywhere inside
// (servers differ in whether <report> wraps it); consumes the element.
bool holdsSyncCollection(Reader& r) {
    bool found = false;
    // No early return on a match: the remaining siblings must still be consumed to reach the end
    // tag.
    while (r.nextChild()) {
        if (r.is(kDav, u"sync-collection")) {
            found = true;
            r.skip();
        } else if (holdsSyncCollection(r)) {
            found = true;
        }
    }
    return found;
}

// The hrefs directly inside the current element.
std::vector<QString> hrefs(Reader& r) {
    std::vector<QString> out;
    while (r.nextChild()) {
        if (r.is(kDav, u"href"))
            out.push_back(canonicalHref(r.text()));
        else
            r.skip();
    }
    return out;
}

void readProp(Reader& r, Response& p) {
    while (r.nextChild()) {
        if (r.is(kDav, u"getetag")) {
            p.etag = r.text().trimmed().toUtf8();
        } else if (r.is(kCardDav, u"address-data")) {
            // Kept apart from the data so that an empty address-data differs from an absent one.
            // The text is not trimmed, unlike the ETag, because white space belongs to the card.
            p.hasAddressData = true;
            p.addressData = r.text().toUtf8();
        } else if (r.is(kDav, u"resourcetype")) {
            while (r.nextChild()) {
                if (r.is(kDav, u"collection"))
                    p.collection = true;
                else if (r.is(kCardDav, u"addressbook"))
                    p.addressBook = true;
                // Runs for matched types as well, since is() only looks at the element and
                // consumes nothing.
                r.skip();
            }
        } else if (r.is(kDav, u"displayname")) {
            p.displayName = r.text();
        } else if (r.is(kDav, u"supported-report-set")) {
            p.syncCollection = holdsSyncCollection(r);
        } else if (r.is(kDav, u"current-user-principal")) {
            auto h = hrefs(r);
            if (!h.empty())
                p.currentUserPrincipal = h.front();
        } else if (r.is(kCardDav, u"addressbook-home-set")) {
            p.addressBookHomes = hrefs(r);
        } else {
            r.skip();
        }
    }
}

// Takes what a propstat with a 2xx status found.
void merge(Response& into, Response&& p) {
    // A response may carry several successful groups, so empty values do not overwrite earlier
    // ones and flags are only ever switched on.
    into.hasProps = true;
    if (!p.etag.isEmpty())
        into.etag = std::move(p.etag);
    if (p.hasAddressData) {
        into.hasAddressData = true;
        into.addressData = std::move(p.addressData);
    }
    into.collection |= p.collection;
    into.addressBook |= p.addressBook;
    if (!p.displayName.isEmpty())
        into.displayName = std::move(p.displayName);
    into.syncCollection |= p.syncCollection;
    if (!p.currentUserPrincipal.isEmpty())
        into.currentUserPrincipal = std::move(p.currentUserPrincipal);
    if (!p.addressBookHomes.empty())
        into.addressBookHomes = std::move(p.addressBookHomes);
}

void readPropstat(Reader& r, Response& response) {
    // Properties wait here because the status usually follows them. With an ETag under 200 and an
    // empty address-data under 404, only the ETag reaches the response; a group without a status
    // is dropped.
    Response props;
    int status = 0;
    while (r.nextChild()) {
        if (r.is(kDav, u"prop"))
            readProp(r, props);
        else if (r.is(kDav, u"status"))
            status = statusCode(r.text());
        else
            r.skip();
    }
    if (status >= 200 && status < 300)
        merge(response, std::move(props));
}

Response readResponse(Reader& r) {
    Response response;
    bool haveHref = false;
    while (r.nextChild()) {
        if (r.is(kDav, u"href")) {
            QString h = canonicalHref(r.text());
            // The first href wins, even an empty one; later ones are read only to move past them.
            if (!haveHref)
                response.href = std::move(h);
            haveHref = true;
        } else if (r.is(kDav, u"status")) {
            response.status = statusCode(r.text());
        } else if (r.is(kDav, u"propstat")) {
            readPropstat(r, response);
        } else {
            r.skip();
        }
    }
    if (!haveHref)
        throw ParseError("response without href");
    return response;
}

bool hexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) {
    // Valid only for characters hexDigit accepts. Setting bit 0x20 folds case: 'F' becomes 'f',
    // giving 15.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The characters a path segment may hold unescaped (RFC 3986 pchar).
bool plainPathChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // '/' and '%' are absent on purpose: an escaped %2F stays escaped instead of becoming a
    // separator, and %25 does not turn into a new escape.
    static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@";
    return kMarks.find(char(c)) != std::string_view::npos;
}

void appendEscaped(QByteArray& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

} // namespace

Multistatus parseMultistatus(QByteArrayView xml) {
    Reader r(xml);
    r.root();
    if (!r.is(kDav, u"multistatus"))
        throw ParseError("not a multistatus answer");
    Multistatus ms;
    while (r.nextChild()) {
        if (r.is(kDav, u"response"))
            ms.responses.push_back(readResponse(r));
        else if (r.is(kDav, u"sync-token"))
            ms.syncToken = r.text().trimmed().toUtf8();
        else
            r.skip();
    }
    // Reads on to the end, so that malformed content after the root rejects the whole answer.
    r.end();
    return ms;
}

std::vector<QString> parseErrorConditions(QByteArrayView xml) {
    // Declared outside the try so that it outlives a fault. Entries look like "DAV:
    // valid-sync-token": namespace, space, local name.
    std::vector<QString> out;
    try {
        Reader r(xml);
        r.root();
        if (!r.is(kDav, u"error"))
            return out;
        while (r.nextChild()) {
            out.push_back(r.conditionName());
            r.skip();
        }
    } catch (const ParseError&) {
        // What was read before the fault still names the conditions.
    }
    return out;
}

QString canonicalHref(QStringView href) {
    QStringView h = href.trimmed();
    // An absolute URL: keep its path.
    const qsizetype scheme = h.indexOf(u"://");
    if (scheme > 0 && !h.left(scheme).contains(u'/')) {
        const qsizetype slash = h.indexOf(u'/', scheme + 3);
        h = slash < 0 ? QStringView(u"/") : h.mid(slash);
    }
    // Cut before any decoding, so an escaped %3F or %23 inside a name survives.
    const qsizetype query = h.indexOf(u'?');
    if (query >= 0)
        h = h.left(query);
    const qsizetype fragment = h.indexOf(u'#');
    if (fragment >= 0)
        h = h.left(fragment);

    const QByteArray in = h.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 8);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        // A '%' without two hex digits after it is taken literally: "%zz" becomes "%25zz".
        if (c == '%' && i + 2 < in.size() && hexDigit(in[i + 1]) && hexDigit(in[i + 2])) {
            const auto v =
                static_cast<unsigned char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            if (plainPathChar(v))
                out += char(v);
            else
                appendEscaped(out, v);
            i += 2;
        } else if (c == '/' || plainPathChar(c)) {
            out += char(c);
        } else {
            appendEscaped(out, c);
        }
    }
    // The output is pure ASCII by now, non-ASCII characters having been escaped byte by byte from
    // UTF-8, so Latin-1 loses nothing.
    return QString::fromLatin1(out);
}

} // namespace davxml
