#include "support/faultproxy.h"

FaultProxy::FaultProxy(const QUrl& target) : m_targetPort(quint16(target.port())) {
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FaultProxy::accept);
}

QUrl FaultProxy::through(const QUrl& url) const {
    QUrl u = url;
    u.setPort(m_server.serverPort());
    return u;
}

void FaultProxy::setDown(bool down) {
    m_down = down;
    if (!down)
        return;
    for (const QPointer<QTcpSocket>& s : m_sockets)
        if (s)
            s->abort();
    m_sockets.clear();
}

void FaultProxy::answerNext(const QByteArray& method, const QByteArray& answer) {
    m_method = method;
    m_answer = answer;
}

void FaultProxy::accept() {
    while (QTcpSocket* in = m_server.nextPendingConnection()) {
        if (m_down) {
            in->abort();
            in->deleteLater();
            continue;
        }
        auto* out = new QTcpSocket(in);
        m_sockets << in << out;
        out->connectToHost(QHostAddress::LocalHost, m_targetPort);
        connect(in, &QTcpSocket::readyRead, this, [this, in, out] {
            const QByteArray bytes = in->readAll();
            if (!m_method.isEmpty() && bytes.startsWith(m_method + ' ')) {
                in->write(m_answer);
                in->flush();
                m_method.clear();
                in->disconnectFromHost();
                return;
            }
            out->write(bytes);
        });
        connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        connect(in, &QTcpSocket::disconnected, in, [in, out] {
            out->abort();
            in->deleteLater();
        });
    }
}
