// An endless answer body for the test servers: 'z' bytes written 64 KiB at
// a time while the socket's buffer runs low, counted into sent, until upTo
// bytes have gone, then the connection is closed.
#pragma once

#include <QByteArray>
#include <QTcpSocket>

// Keeps the socket's buffer topped up, so what was sent is close to what
// the client could have read.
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
