#pragma once
// Real CardDAV servers for the tests: Debian's radicale, xandikos and SabreDAV
// (under PHP's built-in web server, SQLite), each started on a free loopback
// port with a fresh storage folder and one empty address book, and stopped
// (its whole process group) when the object goes.
//
// radicale checks a user and password (htpasswd, plain text entries: Basic
// authentication only); SabreDAV asks for Digest. xandikos has no
// authentication of its own (it expects a proxy in front), so it is tested
// without a password. SabreDAV runs twice: as it comes, and revising every card
// it stores (a REV of its own) and so answering PUT without an ETag, as DAViCal
// does.

#include "sync/carddav.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <memory>

class DavServer {
public:
    enum class Kind { Radicale, Xandikos, SabreDav, SabreDavRevising };

    explicit DavServer(Kind kind);
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    // Starts the server and makes the address book; false, with the reason and
    // the server's log in *why, when it does not come up within 30 seconds.
    bool start(QString* why = nullptr);
    // Stops it: SIGTERM to its process group, SIGKILL after 5 seconds.
    void stop();
    bool running() const;

    Kind kind() const { return m_kind; }
    // The server changes every card it stores and answers PUT without an ETag.
    bool revises() const { return m_kind == Kind::SabreDavRevising; }
    // RFC 6578 sync-collection (SabreDAV 1.8 has none: the client lists ETags).
    bool offersSyncCollection() const {
        return m_kind == Kind::Radicale || m_kind == Kind::Xandikos;
    }
    QString name() const;
    QUrl root() const;        // http://127.0.0.1:PORT/
    QUrl addressBook() const; // the empty address book made at start
    QString user() const;     // empty for xandikos
    QString password() const;
    // The account of the test user at the server's root.
    carddav::Account account() const { return {root(), user(), password()}; }
    QString storage() const { return m_dir.filePath("storage"); }
    // The cards as radicale keeps them in its storage folder, read without CardDAV, so a test
    // sees what the server holds whatever the client under test says: file name and bytes.
    // Other servers: none (their storage is a git repository, a database).
    QMap<QString, QByteArray> storedCards() const;

    // A plain HTTP client, to change the server as another device would. The path
    // is absolute or relative to the address book; the test user's credentials
    // go along (Basic).
    struct Reply {
        int status = 0; // 0: no answer
        QByteArray body;
        QByteArray etag;
    };
    Reply request(const QByteArray& verb, const QString& path, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Reply putCard(const QString& name, const QByteArray& vcard); // unconditional
    Reply getCard(const QString& name) { return request("GET", name); }
    // Makes one more address book beside the first (extended MKCOL); path is
    // relative to the first one's home. Its URL, or an empty one on failure.
    QUrl addBook(const QString& path, const QString& displayName, QString* why = nullptr);
    // Deletes a whole address book.
    void removeBook(const QUrl& book) { request("DELETE", book.path()); }
    Reply deleteCard(const QString& name) { return request("DELETE", name); }
    // Deletes the address book and makes it again, empty: a server reset.
    bool remakeAddressBook(QString* why = nullptr);

private:
    bool launch(QString* why);
    bool makeAddressBook(QString* why);

    Kind m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// Every server for a test class: started once, stopped with it. A test runs
// against each by its rows: addRows() in its _data function, current() in it.
class DavServers {
public:
    // Starts each kind of server; false, with the reason in *why, when one
    // does not come up.
    bool start(QString* why);
    void stop() { m_servers.clear(); }
    // The "server" column, one row for each server.
    static void addRows();
    // Every server's name, in the order of the rows.
    static QStringList names();
    DavServer& at(const QString& name) { return *m_servers.at(name); }
    // The server the current row names.
    DavServer& current();

private:
    std::map<QString, std::unique_ptr<DavServer>> m_servers;
};

// A vCard 3.0 of one person, CR LF, for the tests that put cards.
QByteArray TestCard(const QString& uid, const QString& name);
