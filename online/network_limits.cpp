#include "online/network_limits.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QVariant>

#include <limits>
#include <utility>

namespace qvupd {

namespace {

// What a bound leaves on the reply it ended, read back when it finishes.
const char* const kEndedBy = "qvupdEndedBy";
const char* const kDeadlineMs = "qvupdDeadlineMs";
const char* const kBodyCap = "qvupdBodyCap";
const char* const kBodyName = "qvupdCappedBody";

// How far the network layer may read ahead of a capped body.
constexpr qint64 kCappedReadAhead = 64 * 1024;

// The body of a capped reply as it arrives, a child of the reply: taking
// it out as it comes lets the network layer read on within its small
// buffer, and the cap is checked on what was taken.
class CappedBody : public QObject {
public:
    CappedBody(QNetworkReply* reply, qint64 cap) : QObject(reply), cap(cap)
    {
        setObjectName(QLatin1String(kBodyName));
    }
    // False once more than cap bytes came.
    bool take(QNetworkReply* reply)
    {
        if (bytes.size() > cap) return false;
        bytes += reply->read(cap + 1 - bytes.size());
        return bytes.size() <= cap;
    }
    const qint64 cap;
    QByteArray bytes;
};

CappedBody* cappedBodyOf(const QNetworkReply* reply)
{
    return static_cast<CappedBody*>(reply->findChild<QObject*>(QLatin1String(kBodyName), Qt::FindDirectChildrenOnly));
}

constexpr qint64 kLongestMs = 24LL * 3600 * 1000;

qint64 positiveSetting(const char* key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = QSettings().value(QLatin1String(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

void endBy(QNetworkReply* reply, BoundHit bound)
{
    if (reply->isFinished()) return;
    reply->setProperty(kEndedBy, int(bound));
    reply->abort();
}

}  // namespace

int transferTimeoutMs() { return int(qMin(positiveSetting("network/transferTimeoutMs", 30000), kLongestMs)); }

int requestDeadlineMs() { return int(qMin(positiveSetting("network/requestDeadlineMs", 120000), kLongestMs)); }

qint64 floorBytesPerSecond() { return positiveSetting("network/floorBytesPerSecond", 32768); }

qint64 updateFileCeilingBytes() { return positiveSetting("update/maxFileBytes", qint64(4) << 30); }

qint64 starPackCeilingBytes() { return positiveSetting("starpack/maxBytes", qint64(16) << 30); }

int transferDeadlineMs(qint64 bytes)
{
    // A timer takes an int of milliseconds (24 days); no real transfer at
    // the floor rate comes near it, and a size no file has saturates.
    const double longest = double(std::numeric_limits<int>::max());
    const double atFloor = double(qMax<qint64>(bytes, 0)) * 1000.0 / double(floorBytesPerSecond());
    return int(qMin(longest, double(requestDeadlineMs()) + atFloor));
}

void boundTransfer(QNetworkRequest& request) { request.setTransferTimeout(transferTimeoutMs()); }

void limitTotalTime(QNetworkReply* reply, int deadlineMs)
{
    reply->setProperty(kDeadlineMs, deadlineMs);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { endBy(reply, BoundHit::Deadline); });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(deadlineMs);
}

void capBody(QNetworkReply* reply, qint64 cap)
{
    reply->setProperty(kBodyCap, cap);
    auto* body = new CappedBody(reply, cap);
    // Qt stops reading from the socket while this much waits unread, so
    // what is held stays near the cap whatever the server sends.
    reply->setReadBufferSize(qMin(cap + 1, kCappedReadAhead));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) endBy(reply, BoundHit::BodyCap);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, body, [reply, body] {
        if (!body->take(reply)) endBy(reply, BoundHit::BodyCap);
    });
}

bool takeCappedBody(QNetworkReply* reply, QByteArray* out)
{
    // The last bytes may arrive with finished, after the reply could still
    // be aborted: the cap is applied to them, too.
    CappedBody* body = cappedBodyOf(reply);
    if (body && body->take(reply)) {
        *out = std::exchange(body->bytes, {});
        return true;
    }
    out->clear();
    reply->setProperty(kEndedBy, int(BoundHit::BodyCap));
    return false;
}

BoundHit boundThatEnded(const QNetworkReply* reply)
{
    if (!reply) return BoundHit::None;
    const QVariant marked = reply->property(kEndedBy);
    if (marked.isValid()) return BoundHit(marked.toInt());
    // Qt aborts a reply whose transfer timeout ran out as canceled.
    return reply->error() == QNetworkReply::OperationCanceledError ? BoundHit::TransferTimeout : BoundHit::None;
}

int boundMsThatEnded(const QNetworkReply* reply)
{
    switch (boundThatEnded(reply)) {
    case BoundHit::Deadline: return reply->property(kDeadlineMs).toInt();
    case BoundHit::TransferTimeout: return reply->request().transferTimeout();
    default: return 0;
    }
}

QString secondsText(qint64 ms)
{
    return ms >= 1000 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

QString boundText(const QNetworkReply* reply, const char* context)
{
    switch (boundThatEnded(reply)) {
    case BoundHit::BodyCap:
        return QCoreApplication::translate(context, "the reply passed the limit of %1 bytes and was not read further")
            .arg(reply->property(kBodyCap).toLongLong());
    case BoundHit::Deadline:
        return QCoreApplication::translate(context, "the transfer did not end within %1 s")
            .arg(secondsText(boundMsThatEnded(reply)));
    case BoundHit::TransferTimeout:
        return QCoreApplication::translate(context, "the server did not answer for %1 s")
            .arg(secondsText(boundMsThatEnded(reply)));
    case BoundHit::None: break;
    }
    return {};
}

}  // namespace qvupd
