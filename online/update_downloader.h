// Stages a verified update: a fresh owner-only folder per version outside
// the installation, holding a copy of every file whose installed digest
// differs from the signed one, each checked against its SHA-256, then the
// apply plan (online/apply_plan.h) and the signed manifest beside them.
// Files are fetched one at a time; every start ends in exactly one
// finished, always delivered through the event loop. A manifest the applier
// would refuse (updater/plan_reader.h: planActionRefusal) is refused before
// anything is downloaded; every request has the transfer timeout and a
// total deadline from its size, and a file without a stated size the
// ceiling of online/network_limits.h.
#pragma once

#include "online/update_manifest.h"

#include <QCryptographicHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QFile;
class QNetworkReply;

namespace qvupd {

// Lower-case hexadecimal SHA-256 of the whole file, streamed; empty when it
// cannot be opened or read.
QString fileSha256Hex(const QString& path);

// Removes path and everything below it without following a symbolic link:
// a link is removed itself, never what it points to. True when nothing is
// left at path.
bool removeTreeNoFollow(const QString& path);

}  // namespace qvupd

class UpdateDownloader : public QObject {
    Q_OBJECT
public:
    explicit UpdateDownloader(QObject* parent = nullptr);
    ~UpdateDownloader() override;

    // Ignored while a staging runs.
    void start(const qvupd::UpdateInfo& info, const QString& baseUrl, const QString& installDir,
               const QString& stagingRoot);
    void cancel();

    QString stagingFolder() const { return stagingDir; }

signals:
    void progress(qint64 received, qint64 total);
    void statusText(const QString& text);
    void finished(bool ok, const QString& text);

private:
    struct StagingItem {
        QString path;
        QString url;
        QString sha256;
        qint64 size = 0;
    };

    void nextFile();
    void onReadyRead();
    void onFileDone();
    void writePlan();
    void finish(bool ok, const QString& text);
    void dropFile();
    QString addressOf(const StagingItem& item) const;

    qvupd::UpdateInfo info;
    QString baseUrl;
    QString installDir;
    QString stagingDir;
    QList<StagingItem> queue;
    QList<qvupd::UpdateFile> deletes;
    int index = 0;
    qint64 totalBytes = 0;
    qint64 doneBytes = 0;
    qint64 fileBytes = 0;  // bytes of the current file written so far
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    QFile* file = nullptr;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    bool canceled = false;
    bool running = false;
    bool writeFailed = false;
    bool tooLong = false;
    bool overCeiling = false;  // no stated size and more than the setting allows
};
