/*
 * Talks to a CardDAV server: finds its address books, lists or syncs their cards, and fetches,
 * uploads and deletes them. Client's methods build requests and hand them to Client::Impl::run,
 * which keeps the replies in flight in one map and spins a local event loop until each request has
 * an answer, so every call blocks its caller. A finished reply is turned into an Answer, with
 * either a result or an Error, and the methods parse its XML body through davxml. Discovery,
 * listing, syncing and fetching also set the origin that put and remove later resolve their hrefs
 * against, so one of those calls has to come first when the books are not on the account's own
 * server.
 */
#include "sync/carddav.h"

#include "sync/davxml.h"

#include <QAuthenticator>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include <unordered_map>
#include <unordered_set>

namespace carddav {

// what() carries the Chinese text as UTF-8; both languages stay available as QStrings.
Error::Error(Kind kind, int httpStatus, const QString& chinese, const QString& english)
    : std::runtime_error(chinese.toStdString()), m_kind(kind), m_status(httpStatus),
      m_chinese(chinese), m_english(english) {}

QString canonicalHref(QStringView href) {
    return davxml::canonicalHref(href);
}

namespace {

using Kind = Error::Kind;

constexpr int kPutsInFlight = 6; // QNetworkAccessManager's connections per host
// Cards asked for in one multiget: 250 hrefs go out as batches of 100, 100 and 50.
constexpr int kMultigetBatch = 100;
// How long a transfer may stand still. The next value limits the whole answer instead, so a server
// that sends a few bytes now and then still ends.
constexpr int kDefaultTimeoutMs = 60'000;
constexpr int kDefaultAnswerMs = 300'000;
constexpr int kMaxRedirects = 5;
constexpr int kCancelPollMs = 200; // a cancelled dialog waits at most this long

const QByteArray kXmlType = "application/xml; charset=utf-8";

// "host:port", as the messages name a server.
QString serverName(const QUrl& url) {
    // The port is shown even when the URL leaves it out: 443 for https, 80 otherwise. An IPv6 host
    // contains colons itself, so it is put in brackets to keep the port apart from it.
    const QString host = url.host();
    const int port = url.port(url.scheme() == u"https" ? 443 : 80);
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

// True for localhost, names below it and numeric loopback addresses. setAddress fails for any
// other name and no lookup is made, so a name that merely resolves to this machine does not count.
bool loopback(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host == u"localhost" || host.endsWith(u".localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// All three parts must match; letter case counts for nothing in the host.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(-1) == b.port(-1);
}

// The URL of a canonical path on the server of base.
QUrl urlFor(const QUrl& base, const QString& path) {
    // TolerantMode reads percent escapes in path as escapes. In QUrl's default mode the % would be
    // taken literally, and %20 would go out as %2520. The query and fragment of base belong to
    // another resource and are dropped.
    QUrl url = base;
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// Drops all trailing slashes but leaves the root alone: "/a/b//" becomes "/a/b", and "/" stays
// "/".
QString withoutSlash(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Servers differ in whether a collection's href ends in a slash, so paths are compared without it.
bool samePath(const QString& a, const QString& b) {
    return withoutSlash(a) == withoutSlash(b);
}

// Escapes the markup characters, so a sync token or href holding & or < cannot break the request's
// XML.
QByteArray xmlText(const QString& s) {
    return s.toHtmlEscaped().toUtf8();
}

Error cancelled() {
    return Error(Kind::Cancelled, 0, QStringLiteral("同步已取消"),
                 QStringLiteral("the sync was cancelled"));
}

// what: why in Chinese and in English (the same when it is Qt's or the parser's text).
Error protocolError(const QUrl& url, const QString& what, const QString& whatEnglish) {
    // Both texts go into a single arg() call, which fills the places in one pass. With chained
    // calls, a %1 or %2 inside the inserted text would itself be filled in. statusError does the
    // same, where the URL path may hold percent signs.
    return Error(Kind::Protocol, 0,
                 QStringLiteral("同步服务器 %1 的应答无法识别：%2").arg(serverName(url), what),
                 QStringLiteral("the answer of the sync server %1 makes no sense: %2")
                     .arg(serverName(url), whatEnglish));
}

Error protocolError(const QUrl& url, const QString& what) {
    return protocolError(url, what, what);
}

// The error for an answer whose status is not 2xx.
Error statusError(const QUrl& url, int status, const QString& reason) {
    const QString server = serverName(url);
    switch (status) {
    case 401:
        return Error(Kind::Unauthorized, status,
                     QStringLiteral("同步服务器 %1 不接受这个用户名和密码").arg(server),
                     QStringLiteral("the sync server %1 does not accept this user name and "
                                    "password")
                         .arg(server));
    case 404:
        return Error(Kind::NotFound, status,
                     QStringLiteral("同步服务器 %1 上没有 %2").arg(server, url.path()),
                     QStringLiteral("the sync server %1 has no %2").arg(server, url.path()));
    case 412:
        return Error(Kind::Precondition, status,
                     QStringLiteral("同步服务器 %1 上的 %2 已在别处被修改").arg(server, url.path()),
                     QStringLiteral("%2 on the sync server %1 was changed elsewhere")
                         .arg(server, url.path()));
    // The reason phrase may be empty; trimmed() then takes off the space left after the status
    // number.
    default:
        return Error(Kind::Refused, status,
                     QStringLiteral("同步服务器 %1 拒绝了请求：HTTP %2 %3")
                         .arg(server, QString::number(status), reason)
                         .trimmed(),
                     QStringLiteral("the sync server %1 refused the request: HTTP %2 %3")
                         .arg(server, QString::number(status), reason)
                         .trimmed());
    }
}

// An error after which no further request of a run is worth sending.
bool endsRun(const Error& e) {
    // The kinds listed here concern the connection, the account or the run as a whole, so the next
    // request would meet them too. The others, such as NotFound or Precondition, concern one
    // resource: one card refused in a batch of uploads does not hold up the rest.
    switch (e.kind()) {
    case Kind::Network:
    case Kind::Tls:
    case Kind::Unauthorized:
    case Kind::Insecure:
    case Kind::Timeout:
    case Kind::Cancelled:
        return true;
    default:
        return false;
    }
}

// One request as its caller describes it. It is kept unchanged while run works, because a followed
// redirect sends the same verb, headers and body again to the new URL.
struct Request {
    Request(QByteArray v, QUrl u, QByteArray b = {})
        : verb(std::move(v)), url(std::move(u)), body(std::move(b)) {}
    QByteArray verb;
    QUrl url;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // /.well-known/carddav may send us to another server (RFC 6764), never
    // from https to plain http; every other request stays on its origin.
    bool wellKnown = false;
};

// The outcome of one request. An HTTP status outside 2xx sets error but keeps status and body as
// well, and changesSince reads the server's error conditions from that body. Errors raised before
// that point leave status at 0 and body empty.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray etag; // the ETag header; empty when absent or weak
    QUrl url;        // after redirects
    std::optional<Error> error;
};

// Turns a parse failure into a Protocol error naming the server that really answered, so callers
// have one exception type to handle.
davxml::Multistatus multistatus(const Answer& a) {
    try {
        return davxml::parseMultistatus(a.body);
    } catch (const davxml::ParseError& e) {
        throw protocolError(a.url, QString::fromStdString(e.what()));
    }
}

// props is inserted as it stands, so it must be well-formed XML and use only the prefixes d and c,
// which the wrapper binds.
QByteArray propfindBody(const char* props) {
    return QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>)"
                      R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
                      "<d:prop>") +
           props + "</d:prop></d:propfind>";
}

const QByteArray kDiscoverProps =
    propfindBody("<d:resourcetype/><d:displayname/><d:supported-report-set/>"
                 "<d:current-user-principal/><c:addressbook-home-set/>");
const QByteArray kBookProps =
    propfindBody("<d:resourcetype/><d:displayname/><d:supported-report-set/>");
const QByteArray kListProps = propfindBody("<d:resourcetype/><d:getetag/>");

} // namespace

struct Client::Impl {
    // Why this code aborted a reply. Qt reports the same cancellation error for an abort() and for
    // its own transfer timeout, so the reason is noted here; None together with that error means
    // the transfer timeout.
    enum class Abort { None, Cancel, Oversize, AnswerDeadline, RunDeadline };
    // The state of one request in flight. index is its place in the vector given to run. When a
    // redirect is followed, the slot moves on to the new reply and keeps its index and its
    // redirect count.
    struct Slot {
        size_t index = 0;
        QUrl url;
        QDeadlineTimer deadline; // of its whole answer
        int redirects = 0;
        int authAsks = 0;
        Abort abort = Abort::None;
        QByteArray body;
        QStringList sslErrors;
    };

    Account account;
    const std::atomic_bool* cancel = nullptr;
    int timeoutMs = kDefaultTimeoutMs;
    int answerMs = kDefaultAnswerMs;
    // Covers all requests from the moment it is set, across several method calls, while the
    // deadline in a slot starts anew with each reply.
    QDeadlineTimer runDeadline{QDeadlineTimer::Forever};
    QUrl origin; // where hrefs are resolved: the last address book's server
    QNetworkAccessManager nam;
    // Holds a reply from its start until its finished signal. The signal handlers look the reply
    // up here and ignore one that is not found, so a late signal does no harm.
    std::unordered_map<QNetworkReply*, Slot> active;

    explicit Impl(Account a) : account(std::move(a)), origin(account.server) {
        // Credentials are given once per request: a second ask means they were refused.
        QObject::connect(&nam, &QNetworkAccessManager::authenticationRequired,
                         [this](QNetworkReply* reply, QAuthenticator* auth) {
                             // The post-increment lets the first ask through and stops the second.
                             // Returning with the authenticator untouched makes Qt end the reply
                             // with the server's 401, which becomes Unauthorized. Without the
                             // count, a wrong password would be offered again and again.
                             auto it = active.find(reply);
                             if (it == active.end() || it->second.authAsks++ > 0 ||
                                 account.user.isEmpty())
                                 return;
                             auth->setUser(account.user);
                             auth->setPassword(account.password);
                         });
    }

    bool cancelRequested() const { return cancel && cancel->load(); }

    static Error runTimeout(const QUrl& url) {
        return Error(Kind::Timeout, 0,
                     QStringLiteral("同步服务器 %1 太慢，同步没能在限定的时间内完成，已停止")
                         .arg(serverName(url)),
                     QStringLiteral("the sync server %1 is too slow: the sync did not end within "
                                    "its time and was stopped")
                         .arg(serverName(url)));
    }

    // Refuses what must never leave: a password over plain HTTP to another machine.
    std::optional<Error> refuse(const QUrl& url) const {
        // Run before each request and again on each redirect target. Only http and https URLs with
        // a host pass.
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != u"http" && url.scheme() != u"https"))
            return Error(
                Kind::Refused, 0,
                QStringLiteral("同步服务器地址无效：%1").arg(url.toDisplayString()),
                QStringLiteral("not a sync server address: %1").arg(url.toDisplayString()));
        // Without a password plain http is accepted, and so is http to this machine, where nothing
        // crosses a network.
        if (url.scheme() == u"http" && !account.password.isEmpty() && !loopback(url))
            return Error(Kind::Insecure, 0,
                         QStringLiteral("不会通过未加密的 http 把密码发给同步服务器 %1，"
                                        "请改用 https:// 地址")
                             .arg(serverName(url)),
                         QStringLiteral("the password is not sent to the sync server %1 over "
                                        "unencrypted http: use an https:// address")
                             .arg(serverName(url)));
        return std::nullopt;
    }

    // Sends r to url, which differs from r.url after a redirect. The caller must enter the
    // returned reply in active before control returns to the event loop; otherwise the handlers
    // below would not find it and its answer would be lost.
    QNetworkReply* start(const Request& r, const QUrl& url) {
        QNetworkRequest q(url);
        // Qt must not follow redirects by itself: conclude checks each target first.
        q.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
        // Qt restarts this timer whenever bytes move, so it catches a silent server but not a slow
        // one.
        q.setTransferTimeout(timeoutMs);
        q.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Tolvane"));
        for (const auto& [name, value] : r.headers)
            q.setRawHeader(name, value);
        // Requests with a body are XML unless they name a type themselves, as put does for vCards.
        // A request without a body gets no type.
        if (!r.body.isEmpty() && !q.hasRawHeader("Content-Type"))
            q.setRawHeader("Content-Type", kXmlType);
        QNetworkReply* reply = nam.sendCustomRequest(q, r.verb, r.body);
        // The errors are only collected for the message. Nothing tells Qt to ignore them, so the
        // handshake fails and conclude reports a Tls error.
        QObject::connect(reply, &QNetworkReply::sslErrors,
                         [this, reply](const QList<QSslError>& errors) {
                             auto it = active.find(reply);
                             if (it == active.end())
                                 return;
                             for (const QSslError& e : errors)
                                 it->second.sslErrors << e.errorString();
                         });
        // A declared length over the limit ends the reply before its body is read. The length may
        // be absent or may not match the decoded data, so readyRead below checks what has really
        // arrived as well.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, [this, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > davxml::kMaxAnswer)
                abortReply(reply, Abort::Oversize);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, [this, reply] {
            auto it = active.find(reply);
            if (it == active.end())
                return;
            it->second.body += reply->readAll();
            if (it->second.body.size() > davxml::kMaxAnswer)
                abortReply(reply, Abort::Oversize);
        });
        return reply;
    }

    void abortReply(QNetworkReply* reply, Abort why) {
        auto it = active.find(reply);
        // The first reason stands; a later one must not change what is reported.
        if (it == active.end() || it->second.abort != Abort::None)
            return;
        // Must be set before abort(), which emits finished at once: conclude then runs inside that
        // call and reads the reason. The slot is gone from active afterwards, so the iterator must
        // not be used after this call.
        it->second.abort = why;
        reply->abort();
    }

    // What a finished reply means; nullopt when it was a redirect now followed.
    std::optional<Answer> conclude(QNetworkReply* reply, Slot& s, const Request& r) {
        // The order of the checks matters. Aborts made here come first because Qt's error code
        // cannot tell them apart; then TLS, the transfer timeout and other connection errors; then
        // redirects; and last the HTTP status.
        Answer a;
        a.url = s.url;
        if (s.abort == Abort::Cancel) {
            a.error = cancelled();
            return a;
        }
        if (s.abort == Abort::AnswerDeadline) {
            a.error = Error(Kind::Timeout, 0,
                            QStringLiteral("同步服务器 %1 在 %2 秒内没有发完应答，同步已停止")
                                .arg(serverName(s.url))
                                .arg(answerMs / 1000),
                            QStringLiteral("the sync server %1 did not finish its answer within "
                                           "%2 seconds; the sync was stopped")
                                .arg(serverName(s.url))
                                .arg(answerMs / 1000));
            return a;
        }
        if (s.abort == Abort::RunDeadline) {
            a.error = runTimeout(s.url);
            return a;
        }
        if (s.abort == Abort::Oversize) {
            a.error =
                protocolError(s.url, QStringLiteral("应答超过 %1 MB").arg(davxml::kMaxAnswer >> 20),
                              QStringLiteral("an answer over %1 MB").arg(davxml::kMaxAnswer >> 20));
            return a;
        }
        // Takes bytes that arrived after the last readyRead. An aborted reply is closed already
        // and cannot be read.
        if (reply->isOpen())
            s.body += reply->readAll();
        const auto error = reply->error();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString server = serverName(s.url);
        // Has to come before the range test below, since Qt numbers the handshake error within 1
        // to 99 and it would be reported as a plain connection failure. When no certificate error
        // was collected, Qt's own text is used.
        if (!s.sslErrors.isEmpty() || error == QNetworkReply::SslHandshakeFailedError) {
            const auto why = [&](QStringView separator) {
                return s.sslErrors.isEmpty() ? reply->errorString() : s.sslErrors.join(separator);
            };
            a.error =
                Error(Kind::Tls, 0,
                      QStringLiteral("同步服务器 %1 的安全连接无法建立（证书或加密握手出错），"
                                     "同步已停止：%2")
                          .arg(server, why(u"；")),
                      QStringLiteral("no secure connection to the sync server %1 (a certificate "
                                     "or handshake error); the sync was stopped: %2")
                          .arg(server, why(u"; ")));
            return a;
        }
        // The reasons set by abortReply were dealt with above, so what remains is Qt's transfer
        // timeout. Its code also lies within the range tested next.
        if (error == QNetworkReply::OperationCanceledError) {
            a.error = Error(Kind::Network, 0,
                            QStringLiteral("同步服务器 %1 在 %2 秒内没有应答")
                                .arg(server)
                                .arg(timeoutMs / 1000.0),
                            QStringLiteral("the sync server %1 did not answer within %2 seconds")
                                .arg(server)
                                .arg(timeoutMs / 1000.0));
            return a;
        }
        // Qt's error codes for the connection itself and for a proxy. Codes above these come with
        // an HTTP status: a 404, for example, passes this test and becomes a NotFound error
        // further down.
        if ((error >= 1 && error <= 99) || (error >= 101 && error <= 199)) {
            a.error =
                Error(Kind::Network, 0,
                      QStringLiteral("无法连接同步服务器 %1：%2").arg(server, reply->errorString()),
                      QStringLiteral("cannot connect to the sync server %1: %2")
                          .arg(server, reply->errorString()));
            return a;
        }
        if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
            // Location may be relative; resolved() completes it from the URL that was asked.
            const QUrl target = s.url.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
            // A well-known request may change server and may go from http to https, but not from
            // https to http.
            const bool allowed = r.wellKnown
                                     ? !(s.url.scheme() == u"https" && target.scheme() != u"https")
                                     : sameOrigin(s.url, target);
            // The count goes up before the comparison, so five redirects are followed and the
            // sixth is an error. This also ends a redirect loop.
            if (!allowed || ++s.redirects > kMaxRedirects) {
                a.error = protocolError(
                    s.url, QStringLiteral("不跟随转向 %1").arg(target.toDisplayString()),
                    QStringLiteral("a redirect to %1 is not followed")
                        .arg(target.toDisplayString()));
                return a;
            }
            // The target may be another server or scheme, so the rule about passwords over plain
            // http is applied to it as well.
            if (auto refused = refuse(target)) {
                a.error = refused;
                return a;
            }
            // What belongs to the old reply is reset: each hop gets a full answer deadline and may
            // ask for the credentials once. abort is still None here, since the branches above
            // have returned for every other value.
            Slot next = std::move(s);
            next.url = target;
            next.deadline = QDeadlineTimer(answerMs);
            next.body.clear();
            next.sslErrors.clear();
            next.authAsks = 0;
            active.emplace(start(r, target), std::move(next));
            // Tells run that the request is not answered yet; its slot is back in active under the
            // new reply.
            return std::nullopt;
        }
        if (status == 0) {
            a.error = protocolError(s.url, reply->errorString());
            return a;
        }
        // Qt may end a reply whose connection closed early without an error.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // An answer shorter than its declared length was cut off and must not be parsed as
        // complete. With a Content-Encoding the declared length counts encoded bytes while the
        // body is decoded, so the two are not compared.
        if (length.isValid() && reply->rawHeader("Content-Encoding").isEmpty() &&
            s.body.size() < length.toLongLong()) {
            a.error = Error(Kind::Network, 0,
                            QStringLiteral("同步服务器 %1 的连接在应答中途断开").arg(server),
                            QStringLiteral("the connection to the sync server %1 broke off in "
                                           "the middle of an answer")
                                .arg(server));
            return a;
        }
        a.status = status;
        a.body = std::move(s.body);
        a.etag = reply->rawHeader("ETag").trimmed();
        if (a.etag.startsWith("W/"))
            a.etag.clear(); // a weak ETag cannot guard a write
        // The error is added to the answer instead of replacing it, so status and body remain for
        // the caller.
        if (status < 200 || status >= 300)
            a.error = statusError(
                s.url, status,
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        return a;
    }

    // Sends the requests, at most `parallel` at once, and calls done(index, answer)
    // for each as it arrives. After an error that ends the run, the requests not
    // yet sent are answered with it unsent.
    void run(const std::vector<Request>& requests, int parallel,
             const std::function<void(size_t, Answer&&)>& done) {
        // Blocks in a local event loop, and other events of the thread are handled meanwhile. One
        // run at a time per client: active is shared, and the handler of a second run would look
        // up these slots' indexes in its own requests. done is called from signal handlers and
        // from launch, so it should not throw.
        QEventLoop loop;
        size_t next = 0;
        std::optional<Error> fatal;

        const auto settle = [&](size_t index, Answer&& a) {
            // The first error that ends the run is kept and handed to all requests still unsent.
            // Replies already in flight are left to finish with their own results.
            if (a.error && endsRun(*a.error) && !fatal)
                fatal = a.error;
            done(index, std::move(a));
        };
        std::function<void()> launch = [&] {
            // Fills the free places. A request answered without being sent takes no place, so
            // after a fatal error this loop runs through all the rest at once. With 10 requests, 6
            // in flight and a refused login, the remaining 4 get the Unauthorized error here.
            while (active.size() < size_t(parallel) && next < requests.size()) {
                const size_t index = next++;
                if (!fatal && cancelRequested())
                    fatal = cancelled();
                if (!fatal && runDeadline.hasExpired())
                    fatal = runTimeout(requests[index].url);
                std::optional<Error> refused = fatal ? fatal : refuse(requests[index].url);
                if (refused) {
                    Answer a;
                    a.url = requests[index].url;
                    a.error = refused;
                    settle(index, std::move(a));
                    continue;
                }
                Slot s;
                s.index = index;
                s.url = requests[index].url;
                s.deadline = QDeadlineTimer(answerMs);
                // start must return before the slot can be entered, since the reply is its key.
                // The move takes effect inside emplace, after start has used s.url.
                active.emplace(start(requests[index], s.url), std::move(s));
            }
            // Both conditions are needed: a followed redirect has put its new reply in active by
            // now, which keeps the loop going.
            if (active.empty() && next >= requests.size())
                loop.quit();
        };

        QMetaObject::Connection finished = QObject::connect(
            &nam, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply* reply) {
                // The reply is still emitting this signal, so it cannot be deleted directly.
                reply->deleteLater();
                auto it = active.find(reply);
                if (it == active.end())
                    return;
                // The slot is taken out before conclude, which may add an entry for a redirect.
                // That insertion can rehash the map and would invalidate the iterator.
                Slot s = std::move(it->second);
                active.erase(it);
                const size_t index = s.index;
                if (std::optional<Answer> a = conclude(reply, s, requests[index]))
                    settle(index, std::move(*a));
                launch();
            });
        QTimer poll;
        poll.setInterval(kCancelPollMs);
        // Cancel and the deadlines are looked at as the answers come in, however slowly.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Collected first and aborted afterwards: abort() emits finished at once, whose
            // handler erases from active and may start new requests, which would break this loop
            // over the map. Cancel takes precedence over the deadlines.
            std::vector<std::pair<QNetworkReply*, Abort>> stop;
            for (const auto& [reply, slot] : active) {
                if (cancelRequested())
                    stop.emplace_back(reply, Abort::Cancel);
                else if (runDeadline.hasExpired())
                    stop.emplace_back(reply, Abort::RunDeadline);
                else if (slot.deadline.hasExpired())
                    stop.emplace_back(reply, Abort::AnswerDeadline);
            }
            for (const auto& [reply, why] : stop)
                abortReply(reply, why);
        });
        poll.start();

        launch();
        // When launch has answered everything without sending, its quit() came before exec() and
        // had no effect; entering the loop then would block for good.
        if (!active.empty() || next < requests.size())
            loop.exec();
        QObject::disconnect(finished);
    }

    // One request; throws its error.
    Answer send(Request r) {
        // Only for callers that need no more than the error itself: the body of a failed answer is
        // lost when it is thrown.
        Answer out;
        run({std::move(r)}, 1, [&](size_t, Answer&& a) { out = std::move(a); });
        if (out.error)
            throw *out.error;
        return out;
    }

    Answer propfind(const QUrl& url, int depth, const QByteArray& body, bool wellKnown = false) {
        Request r("PROPFIND", url, body);
        r.headers.emplace_back("Depth", QByteArray::number(depth));
        r.wellKnown = wellKnown;
        return send(std::move(r));
    }

    void useBook(const QUrl& book) { origin = book; }
};

Client::Client(Account account) : d(new Impl(std::move(account))) {}

Client::~Client() {
    // Outside run nothing is connected to the manager's finished signal, so aborting does not
    // change the map during this loop.
    for (auto& [reply, slot] : d->active)
        reply->abort();
    delete d;
}

void Client::setCancelFlag(const std::atomic_bool* cancel) {
    // The pointer is kept and read during later runs, possibly while another thread sets the flag,
    // so the flag must outlive them. Null means no cancelling.
    d->cancel = cancel;
}

void Client::setTimeout(int milliseconds) {
    d->timeoutMs = milliseconds;
}

void Client::setAnswerDeadline(int milliseconds) {
    // Applies to answers begun from now on; a slot takes its deadline when its request starts.
    d->answerMs = milliseconds;
}

void Client::setRunDeadline(qint64 milliseconds) {
    // Time runs from this call, not from the next request. A negative value removes the limit, and
    // 0 has expired at once.
    d->runDeadline =
        milliseconds < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(milliseconds);
}

qint64 Client::runDeadlineLeft() const {
    // Uses -1 for no limit, as setRunDeadline does, so the result can be passed back to it. Once
    // the time is up the result is 0.
    return d->runDeadline.isForever() ? -1 : d->runDeadline.remainingTime();
}

// Goes from the given address to the user's principal, from there to the address book homes, and
// from those to the books, leaving out steps whose result is known already. An address that is
// itself a book is returned alone.
std::vector<AddressBook> Client::discover() {
    QUrl start = d->account.server;
    if (start.path().isEmpty())
        start.setPath(QStringLiteral("/"));
    if (auto refused = d->refuse(start))
        throw *refused;

    QUrl base = start; // the server the hrefs found so far are on
    QString principal;
    std::vector<QString> homes;

    // A bare server address: ask the well-known place first (RFC 6764).
    if (start.path() == u"/") {
        try {
            const Answer a = d->propfind(urlFor(start, QStringLiteral("/.well-known/carddav")), 0,
                                         kDiscoverProps, true);
            // Parsed before base is changed, so an unreadable answer leaves base at the starting
            // server for the next step.
            const auto ms = multistatus(a);
            base = a.url;
            for (const auto& r : ms.responses) {
                if (!r.currentUserPrincipal.isEmpty())
                    principal = r.currentUserPrincipal;
                if (!r.addressBookHomes.empty())
                    homes = r.addressBookHomes;
            }
        } catch (const Error& e) {
            // No well-known place here: the address itself is asked below.
            if (e.kind() != Kind::NotFound && e.kind() != Kind::Refused &&
                e.kind() != Kind::Protocol)
                throw;
        }
    }

    // Also reached when the well-known place did answer but named neither a principal nor a home.
    if (principal.isEmpty() && homes.empty()) {
        const Answer a = d->propfind(start, 0, kDiscoverProps);
        base = a.url;
        for (const auto& r : multistatus(a).responses) {
            // Only the response about the requested resource counts, compared with the URL after
            // redirects.
            if (!samePath(r.href, davxml::canonicalHref(a.url.path(QUrl::FullyEncoded))))
                continue;
            if (r.addressBook) {
                d->useBook(a.url);
                return {AddressBook{a.url, r.displayName, r.syncCollection}};
            }
            principal = r.currentUserPrincipal;
            homes = r.addressBookHomes;
        }
    }

    if (homes.empty() && !principal.isEmpty()) {
        // The principal's href is a path on the server that named it, hence base and not the
        // account's address.
        const Answer a = d->propfind(urlFor(base, principal), 0, kDiscoverProps);
        base = a.url;
        for (const auto& r : multistatus(a).responses)
            if (!r.addressBookHomes.empty())
                homes = r.addressBookHomes;
        if (homes.empty())
            homes.push_back(principal); // some servers keep the books right under the principal
    }
    // Nothing named a home, so the given address itself is searched for books.
    if (homes.empty())
        homes.push_back(davxml::canonicalHref(start.path(QUrl::FullyEncoded)));

    std::vector<AddressBook> books;
    for (const QString& home : homes) {
        // Depth 1 returns the home and its direct members; those that are no address books are
        // skipped below.
        const Answer a = d->propfind(urlFor(base, home), 1, kBookProps);
        for (const auto& r : multistatus(a).responses) {
            if (!r.addressBook)
                continue;
            // Homes can overlap, or one can be listed twice. Books are told apart by path, with a
            // trailing slash ignored.
            const bool seen = std::any_of(books.begin(), books.end(), [&](const AddressBook& b) {
                return samePath(davxml::canonicalHref(b.url.path(QUrl::FullyEncoded)), r.href);
            });
            if (!seen)
                books.push_back({urlFor(a.url, r.href), r.displayName, r.syncCollection});
        }
    }
    if (books.empty())
        throw Error(Kind::NotFound, 0,
                    QStringLiteral("同步服务器 %1 上没有通讯录").arg(serverName(base)),
                    QStringLiteral("the sync server %1 has no address book").arg(serverName(base)));
    // Later put and remove calls go to the first book's server unless a call that takes a book URL
    // changes it.
    d->useBook(books.front().url);
    return books;
}

// Collects what changed since token; an empty token asks for everything. A long answer comes in
// pages, each asked for with the token of the one before, and the pages are merged so that the
// last word about a card counts. When truncated is set, the function returns before it stores a
// token.
Changes Client::changesSince(const QUrl& book, const QByteArray& token) {
    d->useBook(book);
    const QString bookPath = davxml::canonicalHref(book.path(QUrl::FullyEncoded));
    Changes out;
    QByteArray since = token;
    // Maps an href to its place in out.changed.
    std::unordered_map<QString, size_t> changedAt; // only needed when the answer comes in pages
    std::unordered_set<QString> listed;
    for (int page = 1, more = true; more; ++page) {
        if (page > kMaxSyncPages) {
            out.truncated = true;
            return out;
        }
        // Set again only by a 507 on the book itself, so the loop ends with the first page that
        // lacks it.
        more = false;
        bool news = false;
        Request r("REPORT", book);
        r.headers.emplace_back("Depth", "0");
        r.body = QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>)"
                            R"(<d:sync-collection xmlns:d="DAV:"><d:sync-token>)") +
                 xmlText(QString::fromUtf8(since)) +
                 "</d:sync-token><d:sync-level>1</d:sync-level>"
                 "<d:prop><d:getetag/></d:prop></d:sync-collection>";
        Answer a;
        // run is used instead of send because the body of a failed answer is needed below.
        d->run({std::move(r)}, 1, [&](size_t, Answer&& x) { a = std::move(x); });
        if (a.error) {
            // RFC 6578 says 403/409 with valid-sync-token; servers also answer a
            // token they lost with 400, 410, 412 or a plain 500 (xandikos 0.2.8).
            // A full listing is always safe, and a real fault shows up there.
            const auto conditions = davxml::parseErrorConditions(a.body);
            const bool named =
                std::find(conditions.begin(), conditions.end(),
                          QStringLiteral("DAV: valid-sync-token")) != conditions.end();
            const int s = a.error->httpStatus();
            // The statuses are read as a lost token only when a token was sent. On a first sync
            // the same status has another cause and is passed on as it is.
            if (named || (!since.isEmpty() &&
                          (s == 400 || s == 403 || s == 409 || s == 410 || s == 412 || s == 500)))
                throw Error(
                    Kind::InvalidToken, s,
                    QStringLiteral("同步服务器 %1 不再接受上次的同步标记").arg(serverName(book)),
                    QStringLiteral("the sync server %1 no longer accepts the last sync token")
                        .arg(serverName(book)));
            throw *a.error;
        }
        const auto ms = multistatus(a);
        for (const auto& resp : ms.responses) {
            if (samePath(resp.href, bookPath)) {
                more = resp.status == 507; // truncated: ask again from the new token
                continue;
            }
            // insert stands first so that it runs for every href. news becomes true when the page
            // names at least one card no earlier page named.
            news = listed.insert(resp.href).second || news;
            // A later page overrides what an earlier one said about a card.
            if (auto it = changedAt.find(resp.href); it != changedAt.end()) {
                // The entry is blanked, not erased, because erasing would shift the places stored
                // in changedAt. If page 1 reports a card changed and page 2 reports it gone, its
                // entry is emptied here, the href goes to removed, and the erase_if at the end
                // drops the blank.
                out.changed[it->second].etag.clear();
                out.changed[it->second].href.clear();
                changedAt.erase(it);
            }
            // Covers a card removed on one page and back on a later one, and keeps a removal
            // reported twice from being listed twice.
            std::erase(out.removed, resp.href);
            // A member reported without a removal is changed, even when the
            // server left out its ETag (the caller then fetches it).
            if (resp.status == 404) {
                // A card with any other error status ends up in neither list.
                out.removed.push_back(resp.href);
            } else if ((resp.status == 0 || resp.status / 100 == 2) && !resp.collection) {
                changedAt.emplace(resp.href, out.changed.size());
                out.changed.push_back({resp.href, resp.etag});
            }
        }
        if (ms.syncToken.isEmpty())
            throw protocolError(a.url, QStringLiteral("没有同步标记"),
                                QStringLiteral("no sync token"));
        // The next request would be the same as this one and bring the same page again.
        if (more && ms.syncToken == since)
            throw protocolError(a.url, QStringLiteral("分页的同步标记没有前进"),
                                QStringLiteral("the sync token of a page did not move on"));
        since = ms.syncToken;
        // The token moved but the page named nothing new, so asking on might go round in circles.
        // The caller is told that the result is incomplete.
        if (more && !news) {
            out.truncated = true;
            return out;
        }
    }
    std::erase_if(out.changed, [](const Entry& e) { return e.href.isEmpty(); });
    out.token = since;
    return out;
}

// Lists the members of the book with their ETags, without the book itself and any collections in
// it. An ETag may be empty when the server gave none.
std::vector<Entry> Client::list(const QUrl& book) {
    d->useBook(book);
    const QString bookPath = davxml::canonicalHref(book.path(QUrl::FullyEncoded));
    const Answer a = d->propfind(book, 1, kListProps);
    std::vector<Entry> out;
    for (const auto& r : multistatus(a).responses)
        if (r.hasProps && !r.collection && !samePath(r.href, bookPath))
            out.push_back({r.href, r.etag});
    return out;
}

// Cards come back in the order of the server's answers and may be fewer than asked for, so callers
// must match them by href, not by position.
std::vector<Card> Client::fetch(const QUrl& book, const std::vector<QString>& hrefs) {
    d->useBook(book);
    std::vector<Card> out;
    out.reserve(hrefs.size());
    // SabreDAV 1.8 answers a multiget naming one card gone meanwhile with 404
    // for the whole of it: the batch is halved until the gone card is alone,
    // and that one is left out.
    std::function<void(size_t, size_t)> multiget = [&](size_t first, size_t last) {
        Request r("REPORT", book);
        // RFC 6352 8.7 says Depth 0 while all its examples (and the clients
        // servers are tested with) send 1; the hrefs decide the scope anyway.
        r.headers.emplace_back("Depth", "1");
        r.body =
            R"(<?xml version="1.0" encoding="utf-8"?>)"
            R"(<c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)"
            "<d:prop><d:getetag/><c:address-data/></d:prop>";
        for (size_t i = first; i < last; ++i)
            r.body += "<d:href>" + xmlText(davxml::canonicalHref(hrefs[i])) + "</d:href>";
        r.body += "</c:addressbook-multiget>";
        Answer a;
        try {
            a = d->send(std::move(r));
        } catch (const Error& e) {
            if (e.kind() != Kind::NotFound)
                throw;
            // With cards 0 to 3 and card 2 gone, [0,4) fails, [0,2) succeeds, [2,4) fails, [2,3)
            // fails and is dropped, and [3,4) succeeds. A range of one ends the recursion, and
            // both halves of a longer range are non-empty.
            if (last - first > 1) {
                const size_t middle = first + (last - first) / 2;
                multiget(first, middle);
                multiget(middle, last);
            }
            return;
        }
        for (auto& resp : multistatus(a).responses)
            if (resp.hasProps && resp.hasAddressData)
                out.push_back({resp.href, resp.etag, std::move(resp.addressData)});
    };
    for (size_t first = 0; first < hrefs.size(); first += kMultigetBatch)
        multiget(first, std::min(hrefs.size(), first + kMultigetBatch));
    return out;
}

// Uploads the cards, several at a time, and returns one result per card in the order of puts. A
// failure is stored in its result and not thrown, so the caller must look at each error.
std::vector<PutResult> Client::put(const std::vector<Put>& puts,
                                   const std::function<void(int, int)>& progress) {
    std::vector<Request> requests;
    requests.reserve(puts.size());
    for (const Put& p : puts) {
        Request r("PUT", urlFor(d->origin, davxml::canonicalHref(p.href)), p.data);
        r.headers.emplace_back("Content-Type", "text/vcard; charset=utf-8");
        // Without an ETag the card must not exist yet; with one it must still be the version the
        // caller knows. Either way the server answers 412 instead of overwriting somebody else's
        // change.
        if (p.ifMatch.isEmpty())
            r.headers.emplace_back("If-None-Match", "*");
        else
            r.headers.emplace_back("If-Match", p.ifMatch);
        requests.push_back(std::move(r));
    }
    std::vector<PutResult> out(puts.size());
    int done = 0;
    // Answers arrive in any order; i leads each back to its own place. An empty etag after a
    // success means the server sent none or a weak one. progress counts failed and unsent cards
    // too, so it reaches the total.
    d->run(requests, kPutsInFlight, [&](size_t i, Answer&& a) {
        out[i].href = davxml::canonicalHref(puts[i].href);
        out[i].etag = a.etag;
        out[i].error = std::move(a.error);
        if (progress)
            progress(++done, int(puts.size()));
    });
    return out;
}

// Deletes a card; one that is already gone counts as deleted. With an empty ifMatch the card goes
// whatever its version.
void Client::remove(const QString& href, const QByteArray& ifMatch) {
    Request r("DELETE", urlFor(d->origin, davxml::canonicalHref(href)));
    if (!ifMatch.isEmpty())
        r.headers.emplace_back("If-Match", ifMatch);
    try {
        d->send(std::move(r));
    } catch (const Error& e) {
        if (e.kind() == Kind::NotFound)
            return;
        if (e.kind() != Kind::Precondition)
            throw;
        // SabreDAV answers If-Match on a card already gone with 412, as
        // RFC 7232 has it: gone is no error, changed meanwhile is.
        try {
            d->send(Request("HEAD", urlFor(d->origin, davxml::canonicalHref(href))));
        } catch (const Error& gone) {
            if (gone.kind() == Kind::NotFound)
                return;
        }
        // The inner handler has been left by now, so this rethrows the 412 of the DELETE and not
        // an error of the HEAD request.
        throw;
    }
}

} // namespace carddav
