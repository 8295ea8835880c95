#include "online/network_limits.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace qvupd {

namespace {

qint64 positiveSetting(const char* key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = QSettings().value(QLatin1String(key)).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

}  // namespace

int transferTimeoutMs()
{
    return int(qMin<qint64>(positiveSetting("network/transferTimeoutMs", 30000), 24 * 3600 * 1000));
}

qint64 updateFileCeilingBytes() { return positiveSetting("update/maxFileBytes", qint64(4) << 30); }

qint64 starPackCeilingBytes() { return positiveSetting("starpack/maxBytes", qint64(16) << 30); }

void boundTransfer(QNetworkRequest& request) { request.setTransferTimeout(transferTimeoutMs()); }

bool endedByTimeout(const QNetworkReply* reply)
{
    return reply && reply->error() == QNetworkReply::OperationCanceledError;
}

QString timeoutText(const char* context)
{
    const int ms = transferTimeoutMs();
    return QCoreApplication::translate(context, "the server did not answer for %1 s")
        .arg(ms >= 1000 ? QString::number(ms / 1000) : QString::number(ms / 1000.0, 'f', 1));
}

}  // namespace qvupd
