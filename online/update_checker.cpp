#include "online/update_checker.h"

#include "app/settings.h"
#include "online/network_limits.h"
#include "online/update_service.h"

#include <QLocale>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

using namespace qvupd;

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<qvupd::UpdateInfo>();
}

QNetworkReply* UpdateChecker::get(const QNetworkRequest& request_, qint64 cap)
{
    overCap = false;
    // A server that accepts and then says nothing ends the check like one
    // that refuses, so the checker is free for the next one.
    QNetworkRequest request(request_);
    boundTransfer(request);
    QNetworkReply* reply = manager.get(request);
    // A body larger than any real one is cut off at once instead of being
    // held in memory; the outcome then names the part that was refused.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) {
            overCap = true;
            reply->abort();
        }
    });
    return reply;
}

void UpdateChecker::check(bool userInitiated_)
{
    if (busy) return;
    busy = true;
    userInitiated = userInitiated_;
    manifest.clear();

    QUrl url(manifestFolderUrl(updateBaseUrl()) + QStringLiteral("manifest.json"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("product"), QStringLiteral("QuarvelStudio"));
    query.addQueryItem(QStringLiteral("ver"), currentVersion());
    query.addQueryItem(QStringLiteral("os"), updateOs());
    query.addQueryItem(QStringLiteral("arch"), updateArch());
    query.addQueryItem(QStringLiteral("channel"), updateChannel());
    query.addQueryItem(QStringLiteral("iid"), updateInstallId());
    query.addQueryItem(QStringLiteral("locale"), QLocale().name());
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("QuarvelStudio/%1 (%2; %3)").arg(currentVersion(), updateOs(), updateArch()));
    QNetworkReply* reply = get(request, kMaxManifestBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestFinished(reply); });
}

void UpdateChecker::onManifestFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (overCap) {
        fail(tr("The update information could not be read."));
        return;
    }
    if (endedByTimeout(reply)) {
        fail(timeoutText("UpdateChecker"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(networkErrorText(reply->errorString()));
        return;
    }
    manifest = reply->readAll();

    QNetworkRequest request(QUrl(manifestFolderUrl(updateBaseUrl()) + QStringLiteral("manifest.json.sig")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* sigReply = get(request, kMaxSignatureBytes);
    connect(sigReply, &QNetworkReply::finished, this, [this, sigReply] { onSignatureFinished(sigReply); });
}

void UpdateChecker::onSignatureFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (overCap) {
        fail(tr("The update information failed signature verification and was rejected."));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(tr("Could not fetch the update signature: %1")
                 .arg(endedByTimeout(reply) ? timeoutText("UpdateChecker") : networkErrorText(reply->errorString())));
        return;
    }
    const QByteArray body = reply->readAll();
    const auto decoded = QByteArray::fromBase64Encoding(body.trimmed(), QByteArray::Base64Encoding |
                                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64 ||
        !verifyManifestSignature(manifest.constData(), manifest.size(), decoded.decoded.constData(),
                                 decoded.decoded.size())) {
        fail(tr("The update information failed signature verification and was rejected."));
        return;
    }
    parseVerified(body);
}

void UpdateChecker::parseVerified(const QByteArray& signatureBody)
{
    busy = false;
    UpdateInfo info;
    const ManifestStatus status = parseManifest(manifest, buildBinding(), &info);
    info.signatureBytes = signatureBody;
    manifest.clear();
    if (status == ManifestStatus::Unreadable) {
        fail(tr("The update information could not be read."));
        return;
    }
    if (status == ManifestStatus::Incomplete) {
        fail(tr("The update information was incomplete."));
        return;
    }
    const bool user = userInitiated;
    if (compareVersions(info.version, currentVersion()) == 1) {
        QMetaObject::invokeMethod(
            this, [this, info, user] { emit updateAvailable(info, user); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, [this, user] { emit upToDate(user); }, Qt::QueuedConnection);
    }
}

void UpdateChecker::fail(const QString& message)
{
    busy = false;
    manifest.clear();
    const bool user = userInitiated;
    QMetaObject::invokeMethod(this, [this, message, user] { emit checkFailed(message, user); }, Qt::QueuedConnection);
}
