#pragma once
// Reads the XML answers of a WebDAV / CardDAV server: a multistatus (PROPFIND,
// sync-collection, addressbook-multiget) and an error body (a failed
// precondition). Namespaces are resolved, so any prefix the server picks works.
// The reader is bounded: an answer larger than kMaxAnswer or nested deeper than
// kMaxDepth is refused, as is a document type declaration (no entities at all).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <stdexcept>
#include <vector>

namespace davxml {

inline constexpr qsizetype kMaxAnswer = 64 * 1024 * 1024;
inline constexpr int kMaxDepth = 48;

// A malformed, oversized or too deeply nested answer; what() is English for logs,
// the caller words the message for the user.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One <response>: the properties come only from propstats with a 2xx status.
struct Response {
    QString href;   // canonical, see canonicalHref
    int status = 0; // the response's own <status> (sync-collection: 404 = removed); 0 if none
    bool hasProps = false; // some propstat with a 2xx status
    QByteArray etag;       // as the server wrote it, quotes included
    bool hasAddressData = false;
    QByteArray addressData; // UTF-8
    bool collection = false;
    bool addressBook = false;
    QString displayName;
    bool syncCollection = false;           // supported-report-set names sync-collection
    QString currentUserPrincipal;          // canonical href, empty if not given
    std::vector<QString> addressBookHomes; // canonical hrefs
};

struct Multistatus {
    std::vector<Response> responses;
    QByteArray syncToken; // the top-level <sync-token>, empty if none
};

// Throws ParseError.
Multistatus parseMultistatus(QByteArrayView xml);

// The preconditions named by an error body (RFC 4918 section 16), as
// "namespace local-name" strings, e.g. "DAV: valid-sync-token". An empty or
// unreadable body gives none (error bodies are optional; never throws).
std::vector<QString> parseErrorConditions(QByteArrayView xml);

// The one form a card's address takes everywhere: the path alone (an absolute
// URL is cut to its path), every percent escape decoded except those that would
// change the path's meaning (%2F, %25, %3F, %23), every byte outside the
// characters a path may hold raw encoded as %XX with upper-case digits. So
// "/a%40b.vcf", "/a@b.vcf" and "http://h/a%40b.vcf" are one card, whatever the
// server or the caller wrote.
QString canonicalHref(QStringView href);

} // namespace davxml
