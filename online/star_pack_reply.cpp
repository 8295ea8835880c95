#include "online/star_pack_reply.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("StarPackDownloader", text); }

bool isSha256Hex(const QString& text)
{
    // Anchored whole: "$" alone would let a final line feed through.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return hex.match(text).hasMatch();
}

}  // namespace

QString incompleteStarPackReplyText() { return tr("The download service returned an incomplete reply."); }

bool isSupplementFileName(const QString& name, const QString& baseName)
{
    if (baseName.isEmpty()) return false;
    const QRegularExpression form(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(baseName) + QStringLiteral("_[0-9]{3}\\.cat")));
    return form.match(name).hasMatch();
}

StarPackReply readStarPackReply(const QByteArray& body, int httpStatus, const QString& serviceUrl,
                                const QString& baseName)
{
    StarPackReply reply;
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    if (!object.value(QStringLiteral("ok")).toBool(false)) {
        const QString error = object.value(QStringLiteral("error")).toString();
        if (!error.isEmpty())
            reply.failure = error;
        else if (httpStatus != 0)
            reply.failure = tr("The download service refused the request (HTTP %1).").arg(httpStatus);
        else
            reply.failure = tr("Could not reach the download service. Check your connection.");
        return reply;
    }
    const QString givenName = object.value(QStringLiteral("name")).toString();
    const QString url = object.value(QStringLiteral("url")).toString();
    reply.sha256 = object.value(QStringLiteral("sha256")).toString().toLower();
    // A size no file can have reads as unknown rather than overflow.
    const QJsonValue size = object.value(QStringLiteral("size"));
    const double announced = size.isDouble() ? size.toDouble() : -1.0;
    reply.size = announced >= 1.0 && announced < 9.0e18 ? qint64(announced) : -1;
    // Only the last path part of the name counts, and only as a plain
    // supplement name: nothing else may be written over or beside the base
    // catalogue. Without a signature the digest is what ties the file to
    // the reply, so it is required.
    reply.name = givenName.section(QLatin1Char('/'), -1);
    if (!url.isEmpty()) reply.url = QUrl(serviceUrl).resolved(QUrl(url)).toString();
    reply.usable = !givenName.isEmpty() && !url.isEmpty() && !reply.url.isEmpty() && isSha256Hex(reply.sha256) &&
                   isSupplementFileName(reply.name, baseName);
    if (!reply.usable) reply.failure = incompleteStarPackReplyText();
    return reply;
}
