// The bounds every request of the online services carries: a transfer
// timeout (no bytes for that long ends the request, reported as a failure
// like a refused connection) and, for each kind of download, a ceiling used
// when the size is not known beforehand (a stated size is its own ceiling).
// Both are settings, far above any real transfer:
//   "network/transferTimeoutMs"      default 30000, at least 1
//   "update/maxFileBytes"            default 4 GiB, each staged file
//   "starpack/maxBytes"              default 16 GiB, the star pack
// A missing, unreadable or non-positive setting gives its default.
#pragma once

#include <QString>
#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace qvupd {

int transferTimeoutMs();
qint64 updateFileCeilingBytes();
qint64 starPackCeilingBytes();

// Sets the transfer timeout of the setting on the request.
void boundTransfer(QNetworkRequest& request);

// Whether a finished reply ended because its transfer timeout ran out
// (Qt aborts it as canceled); callers rule out their own aborts first.
bool endedByTimeout(const QNetworkReply* reply);

// "the server did not answer for %1 s", the failure text of a timeout, in
// the given translation context.
QString timeoutText(const char* context);

}  // namespace qvupd
