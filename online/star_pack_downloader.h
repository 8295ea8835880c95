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
// Every request has the bounds of online/network_limits.h: the transfer
// timeout, a total deadline (the service request a fixed one, the file one
// from what is left of it), the service reply a body cap, and a file
// without a stated size the ceiling; a body over the ceiling is discarded
// with its part file. A part kept from an earlier try that does not verify
// (also one refused with 416: nothing after it) is discarded and the file
// fetched again from its first byte in the same try.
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
    // Discards the part and fetches the file from its first byte.
    void startOver();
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
