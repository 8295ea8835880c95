#include "online/star_pack_downloader.h"

#include "online/network_limits.h"

#include "app/settings.h"
#include "files/safe_save.h"
#include "online/star_pack_reply.h"
#include "online/update_downloader.h"
#include "online/update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace {

// Bounds what the network layer holds ahead of the disk on a fast link.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
constexpr qsizetype kScratchBytes = 256 * 1024;

// The first byte a 206 answer carries ("bytes 1000-4999/5000"), or -1.
qint64 contentRangeStart(const QByteArray& header)
{
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto match = form.match(QString::fromLatin1(header.trimmed()));
    if (!match.hasMatch()) return -1;
    bool ok = false;
    const qint64 start = match.captured(1).toLongLong(&ok);
    return ok ? start : -1;
}

}  // namespace

bool isStarPackFileName(const QString& name, const QString& release)
{
    return isSupplementFileName(name, QFileInfo(gaiaCatalogByRelease(release)).completeBaseName());
}

StarPackDownloader::StarPackDownloader(QObject* parent) : QObject(parent) {}

StarPackDownloader::~StarPackDownloader()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    closePart();
}

QString StarPackDownloader::finalPath() const { return QDir(targetDir).filePath(name); }
QString StarPackDownloader::partPath() const { return finalPath() + QStringLiteral(".part"); }

void StarPackDownloader::start(const QString& dir)
{
    if (reply) return;
    targetDir = dir;
    canceled = false;
    expectedSize = -1;
    resumeFrom = 0;
    if (targetDir.isEmpty()) {
        fail(tr("Could not find a writable folder to put the catalog in."));
        return;
    }
    const QString service = starPackBaseUrl();
    // The reply is not signed; only TLS vouches for the service, so a
    // stand-in address without it must be this machine.
    if (!qvupd::isAcceptableBaseOverride(service)) {
        fail(tr("The download service address %1 is not allowed: it must use https, or http on this computer.")
                 .arg(service));
        return;
    }

    QJsonObject body;
    body.insert(QStringLiteral("asset"),
                gaiaRelease() == QLatin1String("dr4") ? QStringLiteral("cat-dr4") : QStringLiteral("cat"));
    QNetworkRequest request{QUrl(service)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    qvupd::boundTransfer(request);
    reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    qvupd::limitTotalTime(reply, qvupd::requestDeadlineMs());
    qvupd::capBody(reply, kMaxStarPackReplyBytes);
    connect(reply, &QNetworkReply::finished, this, &StarPackDownloader::onManifestDone);
}

void StarPackDownloader::cancel()
{
    canceled = true;
    if (reply) reply->abort();
}

void StarPackDownloader::onManifestDone()
{
    QNetworkReply* done = reply;
    if (!done) return;
    QByteArray bytes;
    const bool whole = canceled || qvupd::takeCappedBody(done, &bytes);
    const QVariant statusAttribute = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    done->deleteLater();
    reply = nullptr;

    if (canceled) {
        emit finished(false, tr("Canceled."));
        return;
    }
    // A service that stays silent, or answers a byte now and then, is not
    // one that cannot be reached: the message names the time it was given.
    switch (qvupd::boundThatEnded(done)) {
    case qvupd::BoundHit::Deadline:
    case qvupd::BoundHit::TransferTimeout:
        emit finished(false, tr("The download service did not answer within %1 s.")
                                 .arg(qvupd::secondsText(qvupd::boundMsThatEnded(done))));
        return;
    case qvupd::BoundHit::BodyCap:
        emit finished(false, tr("The download service's reply could not be used: %1")
                                 .arg(qvupd::boundText(done, "StarPackDownloader")));
        return;
    case qvupd::BoundHit::None: break;
    }
    Q_ASSERT(whole);
    const StarPackReply answer = readStarPackReply(bytes, status, starPackBaseUrl(),
                                                   QFileInfo(gaiaCatalogByRelease(gaiaRelease())).completeBaseName());
    if (!answer.usable) {
        fail(answer.failure);
        return;
    }
    // The reply is not signed: only TLS vouches for the file it names.
    if (!qvupd::isAcceptableBaseOverride(answer.url)) {
        fail(incompleteStarPackReplyText());
        return;
    }
    name = answer.name;
    sha256 = answer.sha256;
    dataUrl = answer.url;
    expectedSize = answer.size;
    startTransfer();
}

bool StarPackDownloader::openPart(bool truncate)
{
    closePart();
    file = new QFile(partPath());
    // Unbuffered, so a failed write leaves exactly the bytes before it on
    // disk and the kept part stays a true prefix of the file.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (truncate ? QIODevice::Truncate : QIODevice::Append);
    if (file->open(mode)) return true;
    delete file;
    file = nullptr;
    return false;
}

void StarPackDownloader::startTransfer()
{
    const QFileInfo part(partPath());
    resumeFrom = part.exists() ? part.size() : 0;
    if (expectedSize > 0 && expectedSize < resumeFrom) resumeFrom = 0;
    if (!openPart(resumeFrom == 0)) {
        fail(tr("Could not write to %1.").arg(QDir::toNativeSeparators(targetDir)));
        return;
    }
    restarted = false;
    // A part that already holds the whole file (a rename that failed, or an
    // end before the check) needs no bytes: asking for the range after its
    // end could only be refused, and the part would never get anywhere.
    if (expectedSize > 0 && resumeFrom == expectedSize) {
        closePart();
        emit progress(resumeFrom, expectedSize);
        verifyAndInstall();
        return;
    }
    sendDataRequest();
}

void StarPackDownloader::sendDataRequest()
{
    written = 0;
    bodyJudged = false;
    keepBody = false;
    writeFailed = false;
    overrun = false;
    overCeiling = false;
    wrongPart = false;

    QNetworkRequest request{QUrl(dataUrl)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (resumeFrom > 0) request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeFrom) + "-");
    qvupd::boundTransfer(request);
    reply = manager.get(request);
    // The time the rest of the file may take; without a stated size, the
    // time its ceiling would.
    const qint64 remaining = (expectedSize > 0 ? expectedSize : qvupd::starPackCeilingBytes()) - resumeFrom;
    qvupd::limitTotalTime(reply, qvupd::transferDeadlineMs(remaining));
    reply->setReadBufferSize(kReadBufferBytes);
    emit statusText(resumeFrom > 0 ? tr("Resuming download...") : tr("Downloading..."));
    connect(reply, &QNetworkReply::readyRead, this, &StarPackDownloader::onDataReadyRead);
    connect(reply, &QNetworkReply::finished, this, &StarPackDownloader::onDataDone);
}

void StarPackDownloader::startOver()
{
    restarted = true;
    resumeFrom = 0;
    if (!openPart(true)) {
        fail(tr("Could not write to %1.").arg(QDir::toNativeSeparators(targetDir)));
        return;
    }
    sendDataRequest();
}

void StarPackDownloader::emitProgress()
{
    // From the bytes written rather than the reply's downloadProgress, which
    // Qt holds back to one signal per tenth of a second: a transfer that
    // stalls after its first bytes would otherwise show none of them.
    const QVariant length = reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    const qint64 total = length.isValid() ? length.toLongLong() : -1;
    if (expectedSize > 0)
        emit progress(resumeFrom + written, expectedSize);
    else if (total > 0)
        emit progress(resumeFrom + written, resumeFrom + total);
    else
        emit progress(resumeFrom + written, -1);
}

void StarPackDownloader::judgeBodyStart()
{
    if (bodyJudged || !reply) return;
    bodyJudged = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        // The whole file, whatever was asked: appending it to a kept part
        // would make a file that can never verify.
        if (resumeFrom > 0) {
            resumeFrom = 0;
            if (!openPart(true)) {
                writeFailed = true;
                reply->abort();
                return;
            }
        }
        keepBody = true;
        return;
    }
    if (status == 206) {
        if (contentRangeStart(reply->rawHeader("Content-Range")) == resumeFrom) {
            keepBody = true;
            return;
        }
        if (restarted || resumeFrom == 0) {
            wrongPart = true;
            reply->abort();
            return;
        }
        // Some other part than the one asked for: start over from the
        // first byte with a plain request.
        QNetworkReply* stale = reply;
        stale->disconnect(this);
        reply = nullptr;
        stale->abort();
        stale->deleteLater();
        startOver();
        return;
    }
    // An error page, or anything else: not the file. The reply's own error
    // tells what happened.
    keepBody = false;
}

void StarPackDownloader::onDataReadyRead()
{
    QNetworkReply* current = reply;
    if (!current || !file || writeFailed || overrun || wrongPart) return;
    judgeBodyStart();
    if (reply != current || !file || writeFailed || wrongPart) return;
    if (scratch.empty()) scratch.resize(kScratchBytes);
    const qint64 before = written;
    while (true) {
        const qint64 n = reply->read(scratch.data(), qint64(scratch.size()));
        if (n <= 0) break;
        if (!keepBody) continue;
        if (expectedSize > 0 && resumeFrom + written + n > expectedSize) {
            overrun = true;
            reply->abort();
            return;
        }
        // No stated size: the setting's ceiling stands in for it, so an
        // endless body cannot fill the disk.
        if (expectedSize <= 0 && resumeFrom + written + n > qvupd::starPackCeilingBytes()) {
            overCeiling = true;
            reply->abort();
            return;
        }
        if (!writeAllBytes(*file, scratch.data(), n)) {
            writeFailed = true;
            reply->abort();
            return;
        }
        written += n;
    }
    if (written != before) emitProgress();
}

void StarPackDownloader::closePart()
{
    if (!file) return;
    file->close();
    delete file;
    file = nullptr;
}

void StarPackDownloader::onDataDone()
{
    QNetworkReply* done = reply;
    if (!done) return;
    if (!canceled && done->error() == QNetworkReply::NoError) onDataReadyRead();
    if (reply != done) return;  // started over from the first byte
    const QNetworkReply::NetworkError error = done->error();
    const QString errorText = done->errorString();
    const QString boundEnd = qvupd::boundText(done, "StarPackDownloader");
    const int status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    done->deleteLater();
    reply = nullptr;
    if (file && !writeFailed && !canceled && !overrun && !overCeiling) {
        // The file is about to replace the catalogue in use: its bytes must
        // be on disk before the rename is.
        if (!file->flush() || ::fsync(file->handle()) != 0) writeFailed = true;
    }
    closePart();

    if (canceled) {
        emit finished(false, tr("Canceled. The partial download is kept, so trying again will continue from where "
                                "it stopped."));
        return;
    }
    if (writeFailed) {
        emit finished(false, tr("Could not write to %1.").arg(QDir::toNativeSeparators(targetDir)));
        return;
    }
    if (overrun) {
        QFile::remove(partPath());
        emit finished(false, tr("The downloaded file did not verify and was discarded. Please try again."));
        return;
    }
    if (overCeiling) {
        QFile::remove(partPath());
        emit finished(false, tr("Download failed: %1")
                                 .arg(tr("the file passed the limit of %1 bytes set for it (setting "
                                         "starpack/maxBytes); the partial file was discarded.")
                                          .arg(qvupd::starPackCeilingBytes())));
        return;
    }
    // Nothing after the end of a kept part: it may be the whole file
    // already (a service that names no size). Its digest decides.
    if (status == 416 && resumeFrom > 0) {
        emitProgress();
        verifyAndInstall();
        return;
    }
    if (wrongPart) {
        emit finished(false, tr("Download failed: %1").arg(tr("the server sent another part of the file than "
                                                              "the one asked for.")));
        return;
    }
    if (error != QNetworkReply::NoError) {
        emit finished(false, tr("Download failed: %1").arg(boundEnd.isEmpty() ? errorText : boundEnd));
        return;
    }
    verifyAndInstall();
}

void StarPackDownloader::verifyAndInstall()
{
    emit statusText(tr("Verifying..."));
    const QString part = partPath();
    const QString digest = qvupd::fileSha256Hex(part);
    if (digest.isEmpty()) {
        emit finished(false, tr("Could not read the downloaded file."));
        return;
    }
    if (digest != sha256) {
        QFile::remove(part);
        // A part carried over from an earlier try (cut by a full disk, or
        // by a server that sent something else) is what failed: the file
        // is fetched again from its first byte in this try. A file fetched
        // whole in this try gets no second round.
        if (resumeFrom > 0) {
            startOver();
            return;
        }
        emit finished(false, tr("The downloaded file did not verify and was discarded. Please try again."));
        return;
    }
    // One rename(2) over the old catalogue: at every moment one whole file
    // is in place, and the old one stays when the rename fails.
    const QString target = finalPath();
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        emit finished(false, tr("Could not put the catalog in place at %1.").arg(QDir::toNativeSeparators(target)));
        return;
    }
    emit finished(true, target);
}

void StarPackDownloader::fail(const QString& message)
{
    closePart();
    if (reply) {
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    emit finished(false, message);
}
