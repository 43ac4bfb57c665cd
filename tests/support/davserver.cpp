#include "support/davserver.h"

#include <QAuthenticator>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("s3cret-pass");

quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

QByteArray TestCard(const QString& uid, const QString& name) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid.toUtf8() + "\r\nFN:" + name.toUtf8() +
           "\r\nN:" + name.toUtf8() + ";;;;\r\nEND:VCARD\r\n";
}

DavServer::DavServer(Kind kind) : m_kind(kind) {}

DavServer::~DavServer() {
    stop();
}

QUrl DavServer::root() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

QString DavServer::name() const {
    switch (m_kind) {
    case Kind::Radicale:
        return QStringLiteral("radicale");
    case Kind::Xandikos:
        return QStringLiteral("xandikos");
    case Kind::SabreDav:
        return QStringLiteral("sabredav");
    case Kind::SabreDavRevising:
        return QStringLiteral("sabredav-rev");
    }
    return {};
}

QMap<QString, QByteArray> DavServer::storedCards() const {
    QMap<QString, QByteArray> cards;
    if (m_kind != Kind::Radicale)
        return cards;
    // collection-root/USER/BOOK/, one file per card beside radicale's hidden cache and props.
    const QDir book(storage() + QStringLiteral("/collection-root") + addressBook().path());
    for (const QString& name : book.entryList(QDir::Files)) {
        QFile f(book.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            cards.insert(name, f.readAll());
    }
    return cards;
}

QUrl DavServer::addressBook() const {
    switch (m_kind) {
    case Kind::Radicale:
        return root().resolved(QUrl(kUser + "/contacts/"));
    case Kind::Xandikos:
        return root().resolved(QUrl(QStringLiteral("user/contacts/addressbook/")));
    case Kind::SabreDav:
    case Kind::SabreDavRevising:
        break;
    }
    return root().resolved(QUrl("addressbooks/" + kUser + "/contacts/"));
}

QString DavServer::user() const {
    return m_kind == Kind::Xandikos ? QString() : kUser;
}

QString DavServer::password() const {
    return m_kind == Kind::Xandikos ? QString() : kPassword;
}

bool DavServer::running() const {
    return m_process && m_process->state() == QProcess::Running;
}

bool DavServer::start(QString* why) {
    // A port found free may be taken before the server binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (launch(why))
            return makeAddressBook(why);
        stop();
    }
    return false;
}

bool DavServer::launch(QString* why) {
    if (!m_dir.isValid() || !(m_port = freePort())) {
        if (why)
            *why = "no temporary folder or free port";
        return false;
    }
    const QString storage = this->storage();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList args;
    QString program;
    if (m_kind == Kind::Radicale) {
        program = "radicale";
        const QString users = m_dir.filePath("users");
        const QString config = m_dir.filePath("config");
        writeFile(users, (kUser + ':' + kPassword + '\n').toUtf8());
        writeFile(config, QStringLiteral("[server]\nhosts = 127.0.0.1:%1\n"
                                         "[auth]\ntype = htpasswd\nhtpasswd_filename = %2\n"
                                         "htpasswd_encryption = plain\ndelay = 0\n"
                                         "[rights]\ntype = owner_only\n"
                                         "[storage]\nfilesystem_folder = %3\n"
                                         "[web]\ntype = none\n"
                                         "[logging]\nlevel = warning\n")
                              .arg(m_port)
                              .arg(users, storage)
                              .toUtf8());
        args << "--config" << config;
    } else if (m_kind == Kind::Xandikos) {
        program = "xandikos";
        args << "-d" << storage << "-l"
             << "127.0.0.1"
             << "-p" << QString::number(m_port) << "--defaults";
    } else {
        // server.php makes its database, the user and the address book at the
        // first request.
        program = "php";
        QDir().mkpath(storage);
        args << "-S" << QStringLiteral("127.0.0.1:%1").arg(m_port) << "-t" << storage
             << QStringLiteral(TOLVANE_SABREDAV_SERVER);
        env.insert("TOLVANE_SABRE_DB", storage + "/dav.sqlite");
        env.insert("TOLVANE_SABRE_USER", kUser);
        env.insert("TOLVANE_SABRE_PASSWORD", kPassword);
        env.insert("TOLVANE_SABRE_REWRITE", m_kind == Kind::SabreDavRevising ? "1" : "0");
        // Several requests at once, as the client sends its PUTs.
        env.insert("PHP_CLI_SERVER_WORKERS", "4");
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProgram(program);
    m_process->setArguments(args);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_dir.filePath("log"));
    // Its own process group, so that stop() takes every child along; and it
    // goes when the test process dies without stopping it.
    m_process->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    m_process->start();
    if (!m_process->waitForStarted(10'000)) {
        if (why)
            *why = program + " does not start: " + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        if (!running())
            break;
        if (request("OPTIONS", "/").status > 0)
            return true;
        QThread::msleep(100);
    }
    if (why) {
        QFile log(m_dir.filePath("log"));
        log.open(QIODevice::ReadOnly);
        *why = program + " does not answer on port " + QString::number(m_port) + ":\n" +
               QString::fromUtf8(log.readAll());
    }
    return false;
}

bool DavServer::remakeAddressBook(QString* why) {
    const Reply r = request("DELETE", addressBook().path());
    if (r.status / 100 != 2) {
        if (why)
            *why = "DELETE of the address book answered " + QString::number(r.status);
        return false;
    }
    return makeAddressBook(why);
}

bool DavServer::makeAddressBook(QString* why) {
    if (m_kind != Kind::Radicale)
        return true; // made at start
    return !addBook(QStringLiteral("contacts/"), QStringLiteral("Contacts"), why).isEmpty();
}

QUrl DavServer::addBook(const QString& path, const QString& displayName, QString* why) {
    const QUrl book = addressBook().resolved(QUrl(QStringLiteral("../") + path));
    const Reply r = request(
        "MKCOL", book.path(),
        R"(<?xml version="1.0" encoding="utf-8"?>)"
        R"(<d:mkcol xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop>)"
        "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
        "<d:displayname>" +
            displayName.toHtmlEscaped().toUtf8() + "</d:displayname></d:prop></d:set></d:mkcol>",
        {{"Content-Type", "application/xml; charset=utf-8"}});
    if (r.status == 201)
        return book;
    if (why)
        *why = "MKCOL answered " + QString::number(r.status) + ": " + QString::fromUtf8(r.body);
    return {};
}

void DavServer::stop() {
    if (!m_process)
        return;
    const qint64 pid = m_process->processId();
    if (pid > 0 && m_process->state() != QProcess::NotRunning) {
        ::kill(-pid_t(pid), SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(-pid_t(pid), SIGKILL);
            m_process->waitForFinished(5000);
        }
    }
    // Children that outlived their parent still belong to the group.
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    m_process.reset();
}

DavServer::Reply DavServer::request(const QByteArray& verb, const QString& path,
                                    const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkAccessManager nam;
    // SabreDAV asks for Digest; radicale takes Basic sent at once.
    QObject::connect(&nam, &QNetworkAccessManager::authenticationRequired,
                     [this](QNetworkReply*, QAuthenticator* a) {
                         a->setUser(user());
                         a->setPassword(password());
                     });
    const QUrl url =
        path.startsWith('/') ? root().resolved(QUrl(path)) : addressBook().resolved(QUrl(path));
    QNetworkRequest q(url);
    q.setTransferTimeout(30'000);
    if (m_kind == Kind::Radicale)
        q.setRawHeader("Authorization", "Basic " + (user() + ':' + password()).toUtf8().toBase64());
    for (const auto& [name, value] : headers)
        q.setRawHeader(name, value);
    QNetworkReply* reply = nam.sendCustomRequest(q, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.etag = reply->rawHeader("ETag");
    delete reply;
    return out;
}

DavServer::Reply DavServer::putCard(const QString& name, const QByteArray& vcard) {
    return request("PUT", name, vcard, {{"Content-Type", "text/vcard; charset=utf-8"}});
}

bool DavServers::start(QString* why) {
    for (const DavServer::Kind kind :
         {DavServer::Kind::Radicale, DavServer::Kind::Xandikos, DavServer::Kind::SabreDav,
          DavServer::Kind::SabreDavRevising}) {
        auto s = std::make_unique<DavServer>(kind);
        if (!s->start(why))
            return false;
        m_servers[s->name()] = std::move(s);
    }
    return true;
}

QStringList DavServers::names() {
    return {"radicale", "xandikos", "sabredav", "sabredav-rev"};
}

void DavServers::addRows() {
    QTest::addColumn<QString>("server");
    for (const QString& name : names())
        QTest::newRow(qPrintable(name)) << name;
}

DavServer& DavServers::current() {
    QFETCH(QString, server);
    return at(server);
}
