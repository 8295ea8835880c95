// Installs the extended star catalogue (the star pack) into a folder: asks
// the star-pack service which file belongs to the configured Gaia release,
// downloads it into "<name>.part" beside its final place (resuming a kept
// part with a Range request), checks its SHA-256 and renames it into place.
// Runs on the GUI thread through its own network manager; every start that
// is not ignored ends in exactly one finished.
//
// Authenticity rests on TLS alone: the reply is not signed, so both the
// service address and the file address must be https (http only to this
// machine, for test servers), and the digest the service names is required.
// Every request has the transfer timeout and a body without a stated size
// the ceiling of online/network_limits.h; a body over the ceiling is
// discarded with its part file, and a part refused with 416 (nothing after
// it) is checked by its digest and installed or discarded.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <vector>

class QFile;
class QNetworkReply;

// Whether name is a supplement file of the release's base catalogue, as
// both the star-pack dialog and the catalogue set find it: the base name of
// gaiaCatalogByRelease(release), "_", three digits, ".cat" - nothing else.
bool isStarPackFileName(const QString& name, const QString& release);

class StarPackDownloader : public QObject {
    Q_OBJECT
public:
    explicit StarPackDownloader(QObject* parent = nullptr);
    ~StarPackDownloader() override;

    // Ignored while a request or transfer runs.
    void start(const QString& targetDir);
    void cancel();
    bool isRunning() const { return reply != nullptr; }

signals:
    void progress(qint64 received, qint64 total);
    void statusText(const QString& text);
    void finished(bool ok, const QString& text);

private slots:
    void onManifestDone();
    void onDataReadyRead();
    void onDataDone();

private:
    void startTransfer();
    void sendDataRequest();
    bool openPart(bool truncate);
    // Decides, once per reply, what its body is: the file from resumeFrom,
    // the whole file (the part starts over) or nothing to keep.
    void judgeBodyStart();
    void emitProgress();
    void verifyAndInstall();
    void closePart();
    void fail(const QString& message);
    QString partPath() const;
    QString finalPath() const;

    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    QFile* file = nullptr;
    QString targetDir;
    QString dataUrl;
    QString name;
    QString sha256;
    qint64 expectedSize = -1;
    qint64 resumeFrom = 0;
    bool canceled = false;

    // Per transfer.
    qint64 written = 0;  // bytes of this reply's body in the part file
    bool bodyJudged = false;
    bool keepBody = false;
    bool restarted = false;
    bool writeFailed = false;
    bool overrun = false;
    bool overCeiling = false;  // no stated size and more than the setting allows
    bool wrongPart = false;
    std::vector<char> scratch;
};
