// Answer bodies of the test servers that do not end when they should: an
// endless one, written 64 KiB at a time while the socket's buffer runs low,
// and a dripping one, one byte at a time on the server's own clock.
#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QTimer>

// Keeps the socket's buffer topped up with 'z' bytes, counted into sent, so
// what was sent is close to what the client could have read; closes the
// connection once upTo bytes have gone.
inline void feedEndlessBody(QTcpSocket* socket, qint64& sent, qint64 upTo)
{
    static const QByteArray chunk(64 * 1024, 'z');
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 2 * chunk.size()) {
        if (sent >= upTo) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(chunk);
        sent += chunk.size();
    }
}

// Sends body one byte every everyMs, counted into sent, and closes the
// connection after its last byte; stops when the client goes away. sent
// must outlive the socket (a member of the server that owns it).
inline void dripBody(QTcpSocket* socket, const QByteArray& body, int everyMs, qint64& sent)
{
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, body, timer, &sent, at = qsizetype(0)]() mutable {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (at >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid(at++, 1));
        ++sent;
    });
    timer->start(everyMs);
}
