/*
 * Runs one update check as a chain of two downloads: check() requests the manifest, its finished
 * handler stores the body and requests the signature, and the next handler verifies that signature
 * over the stored bytes before parseVerified() reads them. The manifest member carries the
 * unverified bytes from one reply to the other, and busy keeps a second check from replacing them
 * meanwhile. Errors leave through fail(), good runs through parseVerified(); both clear busy and
 * the stored bytes and queue the outcome signal.
 */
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
    // A queued connection to updateAvailable has to copy its UpdateInfo argument, which needs the
    // type registered at run time.
    qRegisterMetaType<qvupd::UpdateInfo>();
}

QNetworkReply* UpdateChecker::get(const QNetworkRequest& request_, qint64 cap)
{
    // A server that accepts and then says nothing, or says a byte now and
    // then, ends the check like one that refuses, so the checker is free for
    // the next one; a body larger than any real one is cut off at once
    // instead of being held in memory.
    QNetworkRequest request(request_);
    boundTransfer(request);
    QNetworkReply* reply = manager.get(request);
    limitTotalTime(reply, requestDeadlineMs());
    capBody(reply, cap);
    return reply;
}

void UpdateChecker::check(bool userInitiated_)
{
    // A check asked for while one runs joins it: its outcome is then the
    // user's, shown as the answer to the asking.
    if (busy) {
        // The flag can only rise during a run: a background check (false) joined by the user
        // becomes true, and a user's check joined by a background one stays true.
        userInitiated = userInitiated || userInitiated_;
        return;
    }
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
    // Redirects are followed unless they would step down from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("QuarvelStudio/%1 (%2; %3)").arg(currentVersion(), updateOs(), updateArch()));
    QNetworkReply* reply = get(request, kMaxManifestBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifestFinished(reply); });
}

void UpdateChecker::onManifestFinished(QNetworkReply* reply)
{
    // This runs inside the reply's own signal, so the reply may only be deleted once control is
    // back in the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString bound = boundText(reply, "UpdateChecker");
        fail(bound.isEmpty() ? networkErrorText(reply->errorString()) : bound);
        return;
    }
    // A reply without a network error can still be refused here, so the manifest counts as
    // received only after this call succeeds.
    if (!takeCappedBody(reply, &manifest)) {
        fail(boundText(reply, "UpdateChecker"));
        return;
    }

    QNetworkRequest request(QUrl(manifestFolderUrl(updateBaseUrl()) + QStringLiteral("manifest.json.sig")));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* sigReply = get(request, kMaxSignatureBytes);
    connect(sigReply, &QNetworkReply::finished, this, [this, sigReply] { onSignatureFinished(sigReply); });
}

void UpdateChecker::onSignatureFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        const QString bound = boundText(reply, "UpdateChecker");
        fail(tr("Could not fetch the update signature: %1")
                 .arg(bound.isEmpty() ? networkErrorText(reply->errorString()) : bound));
        return;
    }
    QByteArray body;
    if (!takeCappedBody(reply, &body)) {
        fail(tr("Could not fetch the update signature: %1").arg(boundText(reply, "UpdateChecker")));
        return;
    }
    // The abort option makes a stray character an error, where the decoder would otherwise skip
    // it; a final line break is therefore trimmed first.
    const auto decoded = QByteArray::fromBase64Encoding(body.trimmed(), QByteArray::Base64Encoding |
                                                                            QByteArray::AbortOnBase64DecodingErrors);
    // The size is looked at only after a successful decode, and the verifier runs last. A
    // signature of 64 bytes is 88 characters of Base64. The bytes verified are those received, so
    // the manifest must not be altered before this point.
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
    // Set after parsing, because parseManifest() overwrites the whole structure. It is the Base64
    // text as received, not the decoded 64 bytes.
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
    // Copied because busy is already false: a new check() may change the member before the queued
    // signal is sent.
    const bool user = userInitiated;
    // Only a result of 1 announces an update, so a manifest naming the running version ends in
    // upToDate.
    if (compareVersions(info.version, currentVersion()) == 1) {
        QMetaObject::invokeMethod(
            this, [this, info, user] { emit updateAvailable(info, user); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, [this, user] { emit upToDate(user); }, Qt::QueuedConnection);
    }
}

void UpdateChecker::fail(const QString& message)
{
    // Cleared before the signal is queued, so a slot receiving checkFailed can start the next
    // check directly.
    busy = false;
    manifest.clear();
    const bool user = userInitiated;
    QMetaObject::invokeMethod(this, [this, message, user] { emit checkFailed(message, user); }, Qt::QueuedConnection);
}
