// The bounds every request of the online services carries:
// - a transfer timeout (no bytes for that long ends the request);
// - a total deadline, so a server that drips a byte now and then cannot
//   keep a request alive: a fixed one for small documents (the update
//   manifest, its signature, the star-pack service's reply), and for a file
//   one from its size at a floor rate on top of the fixed one;
// - for each kind of download, a ceiling used when the size is not known
//   beforehand (a stated size is its own ceiling);
// - for a document read whole, a cap on its body.
// All are settings, far above any real transfer:
//   "network/transferTimeoutMs"      default 30000
//   "network/requestDeadlineMs"      default 120000
//   "network/floorBytesPerSecond"    default 32768 (256 kbit/s)
//   "update/maxFileBytes"            default 4 GiB, each staged file
//   "starpack/maxBytes"              default 16 GiB, the star pack
// A missing, unreadable or non-positive setting gives its default.
// Each bound that ends a request is reported as a failure that names it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace qvupd {

int transferTimeoutMs();
int requestDeadlineMs();
qint64 floorBytesPerSecond();
qint64 updateFileCeilingBytes();
qint64 starPackCeilingBytes();

// The total deadline of a transfer of that many bytes: the fixed deadline
// plus the time the bytes take at the floor rate.
int transferDeadlineMs(qint64 bytes);

// Sets the transfer timeout of the setting on the request.
void boundTransfer(QNetworkRequest& request);

// Ends reply deadlineMs from now, however it is still sending; call right
// after starting it.
void limitTotalTime(QNetworkReply* reply, int deadlineMs);

// Holds at most cap bytes of reply's body, taken as it arrives while the
// network layer reads only a little ahead; a body or stated length beyond
// the cap aborts the reply. For documents read whole when they have
// finished (takeCappedBody).
void capBody(QNetworkReply* reply, qint64 cap);

// The body of a finished reply given capBody; false when it is longer than
// the cap, which then reads as the bound that ended it.
bool takeCappedBody(QNetworkReply* reply, QByteArray* body);

// Which bound ended a finished reply; callers rule out their own aborts
// (a cancel, a refused body) first.
enum class BoundHit { None, BodyCap, Deadline, TransferTimeout };
BoundHit boundThatEnded(const QNetworkReply* reply);

// The time bound that ended reply in ms (its deadline or its transfer
// timeout), 0 when neither did.
int boundMsThatEnded(const QNetworkReply* reply);

// A duration as the messages give it: whole seconds from 1 s, else one
// decimal ("0.3").
QString secondsText(qint64 ms);

// The failure text of the bound that ended reply, in the given translation
// context ("the server did not answer for 30 s", "the transfer did not end
// within 120 s", "the reply passed the limit of 4194304 bytes and was not
// read further"), or empty when no bound ended it.
QString boundText(const QNetworkReply* reply, const char* context);

}  // namespace qvupd
