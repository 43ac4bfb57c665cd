#pragma once
// A CardDAV client (RFC 6352) on Qt Network: discovery, listing (sync-collection
// or ETags), multiget, conditional PUT and DELETE. Cards are opaque bytes here;
// what they mean is the exchange module's business. Every call blocks until its
// answer is in (running a local event loop), reuses keep-alive connections, and
// raises carddav::Error on any failure. A Client is used from the thread that
// made it (its QNetworkAccessManager lives there); the cancel flag may be set
// from any thread.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace carddav {

struct Account {
    QUrl server; // what the user typed: a server, a principal or an address book
    QString user;
    QString password; // never written anywhere by this module
};

struct AddressBook {
    QUrl url;
    QString displayName;
    bool syncCollection = false; // the server offers RFC 6578 sync-collection here
};

// One card as listed: its address (absolute path on the server) and ETag.
struct Entry {
    QString href;
    QByteArray etag;
};

struct Card {
    QString href;
    QByteArray etag;
    QByteArray data; // the vCard as the server holds it; XML may have turned its CR LF into LF
};

// What changed since a sync token (or everything, for an empty token).
struct Changes {
    std::vector<Entry> changed; // added or changed
    std::vector<QString> removed;
    QByteArray token; // the token to pass next time
    // The server kept saying more follows (past kMaxSyncPages pages, or a
    // page with no card not already listed): the rest is partial and the
    // token of no use; list every card instead.
    bool truncated = false;
};

inline constexpr int kMaxSyncPages = 1000;

class Error : public std::runtime_error {
public:
    enum class Kind {
        Network,      // connection refused, reset, timed out, server went away
        Tls,          // certificate or handshake error: never ignored
        Unauthorized, // 401 after the credentials were sent
        Precondition, // 412: the card changed (or appeared) on the server meanwhile
        NotFound,     // 404
        InvalidToken, // the sync token is no longer valid (403/409 valid-sync-token)
        Protocol,     // malformed, oversized or unexpected answer
        Refused,      // any other HTTP error status
        Insecure,     // would send a password over plain HTTP to a non-loopback host
        Timeout,      // an answer or the whole run went past its deadline
        Cancelled,
    };
    // The message in Chinese and in English; each names the server.
    Error(Kind kind, int httpStatus, const QString& chinese, const QString& english);
    Kind kind() const { return m_kind; }
    int httpStatus() const { return m_status; }
    // Chinese for the window; the command line's follows the locale.
    const QString& message(bool chinese = true) const { return chinese ? m_chinese : m_english; }

private:
    Kind m_kind;
    int m_status;
    QString m_chinese, m_english;
};

// The result of one PUT of putMany: the new ETag when the server gave one
// (else empty: fetch it), or the error of that card alone.
struct PutResult {
    QString href;
    QByteArray etag;
    std::optional<Error> error;
};

struct Put {
    QString href;
    QByteArray data;
    QByteArray ifMatch; // empty: a new card (If-None-Match: *)
};

// The one form of a card's address (the path, percent escapes normalised) that
// every href this client returns has; compare hrefs only in this form.
QString canonicalHref(QStringView href);

class Client {
public:
    explicit Client(Account account);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Checked between and during requests; a set flag aborts with Kind::Cancelled.
    void setCancelFlag(const std::atomic_bool* cancel);
    // A request that moves no byte for this long fails with Kind::Network (default 60 s).
    void setTimeout(int milliseconds);
    // A request whose whole answer is not in after this long, however it
    // trickles, fails with Kind::Timeout (default 5 minutes).
    void setAnswerDeadline(int milliseconds);
    // Every request from now on must be answered within this many
    // milliseconds from now, else Kind::Timeout; negative: no such bound
    // (the default).
    void setRunDeadline(qint64 milliseconds);
    // What is left of it (-1: none).
    qint64 runDeadlineLeft() const;

    // The address books the account's URL leads to: the URL itself when it is
    // an address book, else through /.well-known/carddav, current-user-principal
    // and addressbook-home-set. None found: Kind::NotFound.
    std::vector<AddressBook> discover();

    // sync-collection REPORT; an empty token lists everything.
    Changes changesSince(const QUrl& book, const QByteArray& token);
    // PROPFIND Depth 1: every card's href and ETag (for servers without sync-collection).
    std::vector<Entry> list(const QUrl& book);
    // addressbook-multiget, in batches; a card gone meanwhile is left out.
    std::vector<Card> fetch(const QUrl& book, const std::vector<QString>& hrefs);
    // Conditional PUTs, several in flight at once on keep-alive connections.
    // progress(done, total) is called as answers arrive; it must not throw.
    // The results come in the order of puts, hrefs in canonical form. An error
    // that ends the whole run (cancel, network, TLS, credentials) stops sending:
    // the cards not yet sent carry that error too, the ones already answered
    // keep their result. The hrefs are paths on the server of the last address
    // book used (or discovered).
    std::vector<PutResult> put(const std::vector<Put>& puts,
                               const std::function<void(int, int)>& progress = {});
    // DELETE with If-Match (an empty etag: unconditional). A card already gone is no error.
    void remove(const QString& href, const QByteArray& ifMatch);

private:
    struct Impl;
    Impl* d;
};

} // namespace carddav
