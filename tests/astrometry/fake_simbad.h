// Test helper: a stand-in for the SIMBAD TAP service on 127.0.0.1. It
// records each request target and answers with the configured status and
// body, stays silent, or drops the connection. A request hook runs when a
// request has arrived and before it is answered, so a test can act while
// the caller is still waiting in its local event loop.
#pragma once

#include "astrometry/name_resolver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace qvtest {

class FakeSimbad {
public:
    enum Mode { Answer, Silent, Drop };

    FakeSimbad()
    {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }

    bool listening() const { return listening_; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    qve::SimbadService service(int timeoutMs = 5000) const { return {baseUrl(), timeoutMs}; }

    void answer(const QByteArray& body, int status = 200)
    {
        mode_ = Answer;
        body_ = body;
        status_ = status;
    }
    void setMode(Mode m) { mode_ = m; }
    void onRequest(std::function<void()> hook) { hook_ = std::move(hook); }

    const QList<QByteArray>& targets() const { return targets_; }

    // The ADQL text of the last request, decoded as the service would.
    QByteArray lastQuery() const
    {
        if (targets_.isEmpty())
            return {};
        const QByteArray t = targets_.last();
        const qsizetype at = t.indexOf("&QUERY=");
        if (at < 0)
            return {};
        QByteArray q = t.mid(at + 7);
        q.replace('+', ' ');
        return QByteArray::fromPercentEncoding(q);
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
                targets_.append(requestLine.size() >= 2 ? requestLine[1] : QByteArray());
                buffer->clear();
                if (hook_)
                    hook_();
                if (mode_ == Silent)
                    return;
                if (mode_ == Drop) {
                    socket->abort();
                    return;
                }
                QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) + " Status\r\n" +
                                   "Content-Type: text/tab-separated-values\r\n" +
                                   "Content-Length: " + QByteArray::number(body_.size()) + "\r\n" +
                                   "Connection: close\r\n\r\n" + body_;
                socket->write(reply);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QTcpServer server_;
    bool listening_ = false;
    Mode mode_ = Answer;
    QByteArray body_ = "ra\tdec\n";
    int status_ = 200;
    QList<QByteArray> targets_;
    std::function<void()> hook_;
};

} // namespace qvtest
