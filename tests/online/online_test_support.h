// What the update tests share: Ed25519 key pairs made with libsodium at test
// time (the update key setting points at the public half for the test), and
// the two kinds of server the tests start on 127.0.0.1: Python's
// http.server over a folder, and a scripted server for errors and stalls.
#pragma once

#include "app/settings.h"
#include "tests/online/endless_body.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <sodium.h>

namespace onlinetest {

struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};

inline KeyPair makeKeyPair()
{
    EXPECT_GE(sodium_init(), 0);
    KeyPair k{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(k.publicKey.data()),
                        reinterpret_cast<unsigned char*>(k.secretKey.data()));
    return k;
}

inline QByteArray signDetached(const QByteArray& message, const KeyPair& key)
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()), message.size(),
                         reinterpret_cast<const unsigned char*>(key.secretKey.constData()));
    return signature;
}

// The update key in force becomes key's public half until the guard ends.
class TrustedKey {
public:
    explicit TrustedKey(const KeyPair& key)
    {
        QSettings().setValue(QLatin1String(kUpdatePublicKeySetting), QString::fromLatin1(key.publicKey.toBase64()));
    }
    ~TrustedKey() { QSettings().remove(QLatin1String(kUpdatePublicKeySetting)); }
};

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Runs events until pred holds or the limit passes; for work that happens in
// another process or on the wire, never for timers of our own.
template <typename Pred>
bool spinUntil(Pred pred, int limitMs = 20000)
{
    QDeadlineTimer deadline(limitMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A scripted HTTP/1.0-style server: one answer per path, "Connection:
// close" after each. A stalled path sends its headers (and a first part of
// the body) and then nothing more; a dripping one sends its body a byte at
// a time.
class ScriptedServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool stall = false;
        qint64 announcedLength = -1;  // Content-Length when it differs from the body
        bool silent = false;          // reads the request and never answers
        qint64 endlessUpTo = 0;       // > 0: no Content-Length, then bytes until the client leaves or this many
        int dripEveryMs = 0;          // > 0: the body's Content-Length, then one byte of it this often
    };
    struct Request {
        QByteArray path;  // with the query
        QHash<QByteArray, QByteArray> headers;  // lower-case names
    };

    ScriptedServer()
    {
        EXPECT_TRUE(listen(QHostAddress::LocalHost, 0));
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void answer(const QByteArray& path, const Answer& a) { answers.insert(path, a); }

    QList<Request> requests;
    qint64 endlessSent = 0;     // body bytes written by endless answers
    qint64 dripSent = 0;        // body bytes written by dripping answers
    bool endlessCutOff = false; // an endless answer's client went away before its bound

private:
    void onData(QTcpSocket* socket)
    {
        QByteArray& buffer = pending[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        requests.append(request);
        pending.remove(socket);
        const QByteArray route = request.path.left(request.path.indexOf('?') < 0 ? request.path.size()
                                                                                 : request.path.indexOf('?'));
        const Answer a = answers.value(route, Answer{404, "not here"});
        if (a.silent) return;
        if (a.endlessUpTo > 0) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n");
            const qint64 upTo = a.endlessUpTo;
            connect(socket, &QTcpSocket::bytesWritten, socket,
                    [this, socket, upTo] { feedEndlessBody(socket, endlessSent, upTo); });
            connect(socket, &QTcpSocket::disconnected, this, [this, upTo] {
                if (endlessSent < upTo) endlessCutOff = true;
            });
            feedEndlessBody(socket, endlessSent, upTo);
            return;
        }
        const qint64 length = a.announcedLength >= 0 ? a.announcedLength : a.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + (a.status == 200 ? " OK" : " Not Found") +
                          "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
        if (a.dripEveryMs > 0) {
            socket->write(head);
            dripBody(socket, a.body, a.dripEveryMs, dripSent);
            return;
        }
        socket->write(head + a.body);
        if (!a.stall) socket->disconnectFromHost();
    }

    QHash<QByteArray, Answer> answers;
    QHash<QTcpSocket*, QByteArray> pending;
};

// Python's http.server over a folder, on a free port of 127.0.0.1.
class PythonServer {
public:
    explicit PythonServer(const QString& folder)
    {
        process.setProgram(QStringLiteral("/usr/bin/python3"));
        process.setArguments({"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        EXPECT_TRUE(process.waitForStarted(10000));
        const QRegularExpression portLine(QStringLiteral("port (\\d+)"));
        QByteArray out;
        while (port == 0 && process.waitForReadyRead(10000)) {
            out += process.readAllStandardOutput();
            const auto match = portLine.match(QString::fromLatin1(out));
            if (match.hasMatch()) port = match.captured(1).toInt();
        }
        EXPECT_GT(port, 0) << out.constData();
    }
    ~PythonServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

private:
    QProcess process;
    int port = 0;
};

}  // namespace onlinetest
