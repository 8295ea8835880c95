// A star-pack service on 127.0.0.1 for tests and the benchmark: a POST to
// any path gets the scripted service answer; a GET of "/files/<anything>"
// gets the scripted data, honouring "Range: bytes=N-" with a 206 unless told
// to misbehave. One request per connection, "Connection: close" after it.
#pragma once

#include "tests/online/endless_body.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace starpacktest {

class StarPackServer : public QTcpServer {
public:
    struct Service {
        int status = 200;
        QByteArray body;
        bool stall = false;  // read the request, never answer
        int dripEveryMs = 0; // > 0: the reply's Content-Length, then one byte of it this often
        qint64 endlessUpTo = 0;  // > 0: no Content-Length, then bytes until the client leaves or this many
    };
    struct Data {
        QByteArray bytes;
        int status = 0;              // non-zero: answer with this status and a short page
        bool honourRange = true;     // false: a Range request gets the whole file with 200
        bool rangeFromZero = false;  // a Range request gets a 206 of the whole file ("bytes 0-...")
        QByteArray extra;            // sent after the file, beyond what the service announced
        qint64 stallAfter = -1;      // send this many body bytes, then nothing
        qint64 dropAfter = -1;       // send this many body bytes of the announced length, then close
        bool noLength = false;       // no Content-Length: the total is unknown until the end
        qint64 endlessUpTo = 0;      // > 0: no Content-Length, then bytes until the client leaves or this many
        int dripEveryMs = 0;         // > 0: the file's Content-Length, then one byte of it this often
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };

    StarPackServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    QString serviceUrl() const { return base() + QStringLiteral("/pack"); }

    Service service;
    Data data;
    QList<Request> requests;
    qint64 endlessSent = 0;      // body bytes written by an endless answer
    bool endlessCutOff = false;  // its client went away before the bound
    qint64 dripSent = 0;         // body bytes written by dripping answers

    int count(const char* method) const
    {
        int n = 0;
        for (const Request& r : requests) n += r.method == method ? 1 : 0;
        return n;
    }

private:
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Status";
        }
    }

    static QByteArray head(int status, qint64 length, const QByteArray& more = {})
    {
        const QByteArray lengthLine =
            length >= 0 ? "Content-Length: " + QByteArray::number(length) + "\r\n" : QByteArray();
        return "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) +
               "\r\nContent-Type: application/octet-stream\r\n" + lengthLine + more + "Connection: close\r\n\r\n";
    }

    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qint64 length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() - (end + 4) < length) return;  // the body is still coming
        request.body = buffer.mid(end + 4, length);
        pending.remove(socket);
        requests.append(request);
        if (request.method == "POST")
            answerService(socket);
        else
            answerData(socket, request);
    }

    void feedEndless(QTcpSocket* socket, qint64 upTo)
    {
        socket->write(head(200, -1));
        connect(socket, &QTcpSocket::bytesWritten, socket,
                [this, socket, upTo] { feedEndlessBody(socket, endlessSent, upTo); });
        connect(socket, &QTcpSocket::disconnected, this, [this, upTo] {
            if (endlessSent < upTo) endlessCutOff = true;
        });
        feedEndlessBody(socket, endlessSent, upTo);
    }

    void answerService(QTcpSocket* socket)
    {
        if (service.stall) return;
        if (service.endlessUpTo > 0) {
            feedEndless(socket, service.endlessUpTo);
            return;
        }
        if (service.dripEveryMs > 0) {
            socket->write(head(service.status, service.body.size()));
            dripBody(socket, service.body, service.dripEveryMs, dripSent);
            return;
        }
        socket->write(head(service.status, service.body.size()) + service.body);
        socket->disconnectFromHost();
    }

    void answerData(QTcpSocket* socket, const Request& request)
    {
        if (data.status != 0) {
            const QByteArray page = "<html>no such pack</html>";
            socket->write(head(data.status, page.size()) + page);
            socket->disconnectFromHost();
            return;
        }
        if (data.endlessUpTo > 0) {
            feedEndless(socket, data.endlessUpTo);
            return;
        }
        const qint64 size = data.bytes.size();
        const QByteArray range = request.headers.value("range");
        qint64 from = 0;
        int status = 200;
        QByteArray more;
        if (range.startsWith("bytes=") && range.endsWith("-") && data.honourRange) {
            from = range.mid(6, range.size() - 7).toLongLong();
            if (data.rangeFromZero) from = 0;
            if (from >= size) {
                socket->write(head(416, 0, "Content-Range: bytes */" + QByteArray::number(size) + "\r\n"));
                socket->disconnectFromHost();
                return;
            }
            status = 206;
            more = "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(size - 1) + "/" +
                   QByteArray::number(size) + "\r\n";
        }
        const QByteArray body = data.bytes.mid(from) + data.extra;
        if (data.dripEveryMs > 0) {
            socket->write(head(status, body.size(), more));
            dripBody(socket, body, data.dripEveryMs, dripSent);
            return;
        }
        qint64 sent = body.size();
        if (data.stallAfter >= 0) sent = qMin(sent, data.stallAfter);
        if (data.dropAfter >= 0) sent = qMin(sent, data.dropAfter);
        socket->write(head(status, data.noLength ? -1 : body.size(), more) + body.left(sent));
        if (data.stallAfter >= 0) return;
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> pending;
};

}  // namespace starpacktest
