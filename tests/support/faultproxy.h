#pragma once
// A TCP relay between the sync and a real server, for the faults a server
// does not make on request: it can go down in the middle of a sync (every
// connection cut, new ones refused), or answer the next request of a given
// method itself with a malformed body. Runs on the test's event loop, which
// the client's blocking calls keep turning.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

class FaultProxy : public QObject {
public:
    explicit FaultProxy(const QUrl& target);

    // The target's URL with this relay's port.
    QUrl through(const QUrl& url) const;
    // Down: cuts every open connection and refuses new ones until up again.
    void setDown(bool down);
    // The next request whose first line begins with method gets `answer`
    // (a whole HTTP response) instead of the server's, then the connection closes.
    void answerNext(const QByteArray& method, const QByteArray& answer);

private:
    void accept();

    QTcpServer m_server;
    quint16 m_targetPort;
    bool m_down = false;
    QByteArray m_method, m_answer;
    QList<QPointer<QTcpSocket>> m_sockets;
};
