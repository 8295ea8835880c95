// Reading the star-pack service's answer to its request: the JSON body and
// the HTTP status (0 when there was none) become either what a transfer
// needs or the message to end with. Needs nothing but QtCore, so it can be
// fuzzed on its own. Messages are translatable texts of the
// StarPackDownloader context, except the service's own "error" text.
#pragma once

#include <QByteArray>
#include <QString>

// The most of the service's reply that is read: a name, a digest, a size
// and an address fit many times over.
constexpr qint64 kMaxStarPackReplyBytes = 256 * 1024;

struct StarPackReply {
    bool usable = false;  // "ok" with a plain name, a full digest and an address
    QString failure;      // when not usable: the message for the user
    QString name;         // the last path part of the given name
    QString sha256;       // 64 lower-case hexadecimal digits
    QString url;          // resolved against the service address
    qint64 size = -1;     // -1 when unknown
};

StarPackReply readStarPackReply(const QByteArray& body, int httpStatus, const QString& serviceUrl,
                                const QString& baseName);

// baseName + "_" + three digits + ".cat", exactly.
bool isSupplementFileName(const QString& name, const QString& baseName);

QString incompleteStarPackReplyText();
