// Asks the update repository whether a newer version exists. A check
// fetches "manifest.json" and "manifest.json.sig" from this build's folder
// of the stable channel, believes the manifest only when its Ed25519
// signature verifies, and ends with exactly one of updateAvailable, upToDate
// or checkFailed, always delivered through the event loop. Both requests
// carry the bounds of online/network_limits.h (transfer timeout, the fixed
// total deadline and the body caps below).
#pragma once

#include "online/update_manifest.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    // Bodies beyond these sizes are refused without being read further.
    static constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxSignatureBytes = 4096;

    explicit UpdateChecker(QObject* parent = nullptr);

    // userInitiated comes back in the outcome. A check asked for while one
    // runs sends nothing and joins it: when either asked as the user, its
    // one outcome says userInitiated.
    void check(bool userInitiated);
    bool isBusy() const { return busy; }

signals:
    void updateAvailable(const qvupd::UpdateInfo& info, bool userInitiated);
    void upToDate(bool userInitiated);
    void checkFailed(const QString& message, bool userInitiated);

private:
    void onManifestFinished(QNetworkReply* reply);
    void onSignatureFinished(QNetworkReply* reply);
    void parseVerified(const QByteArray& signatureBody);
    void fail(const QString& message);
    QNetworkReply* get(const class QNetworkRequest& request, qint64 cap);

    QNetworkAccessManager manager;
    bool busy = false;
    bool userInitiated = false;
    QByteArray manifest;
};

Q_DECLARE_METATYPE(qvupd::UpdateInfo)
