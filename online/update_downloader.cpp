/*
 * Turns a checked manifest into a staging folder the applier can work from. start() refuses
 * unusable manifests, empties the folder and queues the files whose installed digest differs;
 * nextFile() opens one target and one request, onReadyRead() hashes and writes the arriving bytes,
 * and onFileDone() verifies the result and moves to the next file. When the queue is used up,
 * writePlan() records what to replace and delete. The reply, file, hash and per-file flags are
 * shared by these steps and belong to the current file alone, which is why files never overlap.
 * All endings go through finish().
 */
#include "online/update_downloader.h"

#include "files/safe_save.h"
#include "online/apply_plan.h"
#include "online/network_limits.h"
#include "updater/plan_reader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <limits>

using namespace qvupd;

namespace qvupd {

QString fileSha256Hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error gives an empty text too, which matches no real digest, so callers treat the
    // file as different.
    if (!hash.addData(&file)) return {};
    return QString::fromLatin1(hash.result().toHex());
}

bool removeTreeNoFollow(const QString& path)
{
    const QFileInfo info(path);
    // Links are tested first because exists() and isDir() look at the target: a link to a folder
    // would otherwise be walked into, and a dangling one taken for nothing.
    if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
    if (!info.exists()) return true;
    bool ok = true;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) ok = removeTreeNoFollow(it.next()) && ok;
    // A failure below does not stop the walk, so as much as possible is removed. rmdir() takes
    // only an empty folder, and the result is false if anything failed on the way.
    return QDir().rmdir(path) && ok;
}

}  // namespace qvupd

namespace {

constexpr qint64 kReadBufferBytes = 1024 * 1024;

// Why the applier would refuse this entry (the rule of
// updater/plan_reader.h, on the text the plan will hold), or empty.
QString applicableRefusal(const UpdateFile& entry, const QString& installDir)
{
    // A lone surrogate has no UTF-8 form: the plan would name another file
    // than the one staged.
    if (!QStringView(entry.path).isValidUtf16()) return QStringLiteral("its path is not valid text");
    const QFileInfo installed(QDir(installDir).filePath(entry.path));
    // The link test comes first, since exists() is false for a dangling link and isFile() is true
    // for a link to a file; both would otherwise pass as something they are not.
    const qvapply::InstalledKind kind = installed.isSymLink() ? qvapply::InstalledKind::Other
                                        : !installed.exists() ? qvapply::InstalledKind::Nothing
                                        : installed.isFile()  ? qvapply::InstalledKind::RegularFile
                                                              : qvapply::InstalledKind::Other;
    // These arrays own the bytes the string views below point into, so they have to live until the
    // call returns.
    const QByteArray action = entry.action.toUtf8();
    const QByteArray path = entry.path.toUtf8();
    const char* why = qvapply::planActionRefusal(std::string_view(action.constData(), size_t(action.size())),
                                                 std::string_view(path.constData(), size_t(path.size())), kind);
    return why ? QString::fromUtf8(why) : QString();
}

bool startsWithNoCase(const QString& text, const char* prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

}  // namespace

UpdateDownloader::UpdateDownloader(QObject* parent) : QObject(parent) {}

UpdateDownloader::~UpdateDownloader()
{
    // Disconnected before the abort, because abort() emits finished at once and would run
    // onFileDone() on an object being destroyed.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QString UpdateDownloader::addressOf(const StagingItem& item) const
{
    // The prefix "http" covers https as well. Other addresses are relative: "bin/tool.dat" becomes
    // the base, a slash and "bin/tool.dat".
    if (startsWithNoCase(item.url, "http") || startsWithNoCase(item.url, "file:")) return item.url;
    return baseUrl + QLatin1Char('/') + item.url;
}

void UpdateDownloader::start(const UpdateInfo& info_, const QString& baseUrl_, const QString& installDir_,
                             const QString& stagingRoot)
{
    // A second start must not reset the queue and counters under a running transfer, so it is
    // dropped without a signal of its own.
    if (running) return;
    running = true;
    info = info_;
    baseUrl = baseUrl_;
    installDir = installDir_;
    queue.clear();
    deletes.clear();
    index = 0;
    totalBytes = 0;
    doneBytes = 0;
    canceled = false;

    // Nothing on disk is touched until the version and every path are known
    // to stay inside the staging and installation folders.
    const ManifestStatus status = checkUpdateInfo(info);
    if (status != ManifestStatus::Ok) {
        // The version has not passed the check and must not form a path, so stagingFolder()
        // returns an empty text instead of the folder of an earlier run.
        stagingDir.clear();
        finish(false, status == ManifestStatus::Incomplete ? tr("The update information was incomplete.")
                                                           : tr("The update information could not be read."));
        return;
    }
    stagingDir = QDir(stagingRoot).filePath(info.version);
    // What the applier would refuse is refused here, before the user is
    // told the update is ready and the program quits for it.
    for (const UpdateFile& entry : info.files) {
        const QString why = applicableRefusal(entry, installDir);
        if (!why.isEmpty()) {
            finish(false, tr("This update cannot be installed: %1 (%2).").arg(entry.path, why));
            return;
        }
    }

    // Deletions need no download and go straight to the plan; the other entries are candidates
    // until their installed copy has been hashed.
    QList<StagingItem> wanted;
    for (const UpdateFile& entry : info.files) {
        if (entry.action == QLatin1String("delete")) {
            deletes.append(entry);
            continue;
        }
        wanted.append({entry.path, entry.url, entry.sha256, entry.size});
    }
    // A local address in a manifest from the network would read this
    // machine's files; only a local repository may name them.
    const bool localBase = startsWithNoCase(baseUrl, "file:");
    for (const StagingItem& item : wanted) {
        // The complete address is tested, as it will be requested, so the same rule covers
        // absolute and relative entries.
        if (!localBase && startsWithNoCase(addressOf(item), "file:")) {
            finish(false, tr("Download failed: %1").arg(tr("%1 names a local file.").arg(item.path)));
            return;
        }
    }

    // The order matters: leftovers of an earlier attempt go first, then the root is made, then the
    // folder itself. mkdir(), unlike mkpath(), fails if the folder exists, so its owner-only
    // permissions belong to a folder created here.
    if (!removeTreeNoFollow(stagingDir) || !QDir().mkpath(stagingRoot) ||
        !QDir().mkdir(stagingDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        finish(false, tr("Could not create the staging folder."));
        return;
    }

    for (const StagingItem& item : wanted) {
        const QString installed = QDir(installDir).filePath(item.path);
        // A file that is not installed has an empty digest, which never equals the 64 digits
        // checkUpdateInfo() demanded, so it is queued like a changed one.
        if (fileSha256Hex(installed).compare(item.sha256, Qt::CaseInsensitive) == 0) continue;
        queue.append(item);
        // Sizes come from the manifest: saturate rather than overflow.
        if (item.size > 0) totalBytes += std::min(item.size, std::numeric_limits<qint64>::max() - totalBytes);
    }
    // With nothing to fetch the plan is still written, since it may hold deletions.
    if (queue.isEmpty()) writePlan();
    else nextFile();
}

void UpdateDownloader::cancel()
{
    if (!running) return;
    // The flag is set before the abort, because abort() emits finished before it returns and
    // onFileDone() has to see the cancellation. Between two files there is no reply, and
    // nextFile() picks the flag up instead.
    canceled = true;
    if (reply) reply->abort();
}

void UpdateDownloader::dropFile()
{
    if (!file) return;
    file->close();
    // Deleted later but forgotten now, so no following step can write to the closed file.
    file->deleteLater();
    file = nullptr;
}

void UpdateDownloader::nextFile()
{
    if (canceled) {
        dropFile();
        finish(false, tr("Canceled."));
        return;
    }
    // index equals the queue size once the last file has been verified; only then may a plan be
    // written.
    if (index >= queue.size()) {
        writePlan();
        return;
    }
    const StagingItem& item = queue.at(index);
    emit statusText(tr("Downloading %1 (%2 of %3)...")
                        .arg(QFileInfo(item.path).fileName())
                        .arg(index + 1)
                        .arg(queue.size()));
    if (canceled) {  // from a receiver of the status line
        finish(false, tr("Canceled."));
        return;
    }

    const QString staged = QDir(stagingDir).filePath(item.path);
    // The result is not needed: if the folder is missing, opening the file below fails and ends
    // the staging.
    QDir().mkpath(QFileInfo(staged).absolutePath());
    file = new QFile(staged, this);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        delete file;
        file = nullptr;
        finish(false, tr("Could not write to the staging folder."));
        return;
    }
    // Everything measured per file starts over here. A digest or byte count left from the file
    // before would make a correct download fail verification.
    hash.reset();
    fileBytes = 0;
    writeFailed = false;
    tooLong = false;

    overCeiling = false;
    QNetworkRequest request{QUrl(addressOf(item))};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    boundTransfer(request);
    reply = manager.get(request);
    // A file without a stated size may take as long as its ceiling would.
    limitTotalTime(reply, transferDeadlineMs(item.size > 0 ? item.size : updateFileCeilingBytes()));
    // The network thread otherwise buffers as fast as the wire delivers,
    // holding most of a large file in memory while it is hashed and written.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::readyRead, this, &UpdateDownloader::onReadyRead);
    // received counts within the current file, so the bytes of finished files are added: with 700
    // bytes done and 50 received, 750 is reported.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { emit progress(doneBytes + received, totalBytes); });
    connect(reply, &QNetworkReply::finished, this, &UpdateDownloader::onFileDone);
}

void UpdateDownloader::onReadyRead()
{
    if (!reply || !file || writeFailed || tooLong || overCeiling) return;
    // Taken out of the reply even when it is about to be dropped, since the limited read buffer
    // would otherwise fill up and hold back the rest of the transfer.
    const QByteArray chunk = reply->readAll();
    // The body of an error answer is the server's page, not the file.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400) return;
    const qint64 expected = queue.at(index).size;
    // A body longer than the signed size cannot verify: stop reading it.
    if (expected > 0 && fileBytes + chunk.size() > expected) {
        // With 1000 bytes signed and 900 written, a chunk of 100 still passes and one of 101 stops
        // here. The flag must be set before abort(), which runs onFileDone() before it returns; by
        // then the file is dropped and the run finished, so nothing may follow but the return.
        tooLong = true;
        reply->abort();
        return;
    }
    // No stated size: the setting's ceiling stands in for it.
    if (expected <= 0 && fileBytes + chunk.size() > updateFileCeilingBytes()) {
        overCeiling = true;
        reply->abort();
        return;
    }
    hash.addData(chunk);
    if (!writeAllBytes(*file, chunk.constData(), chunk.size())) {
        // Recorded before the abort so that the user reads of a write error, not of a canceled
        // network operation.
        writeFailed = true;
        reply->abort();
        return;
    }
    fileBytes += chunk.size();
}

void UpdateDownloader::onFileDone()
{
    QNetworkReply* done = reply;
    reply = nullptr;
    if (!done) return;
    done->deleteLater();
    if (!canceled && !writeFailed && !tooLong && !overCeiling && done->error() == QNetworkReply::NoError && done->bytesAvailable() > 0)
        onReadyRead();  // the last bytes may come with finished alone
    if (file) {
        // Buffered bytes may reach the disk only now, so a full disk can show first in this flush;
        // it is checked by itself, before the file is closed.
        if (!file->flush()) writeFailed = true;
        file->close();
        if (file->error() != QFileDevice::NoError) writeFailed = true;
    }
    const StagingItem& item = queue.at(index);
    // The flags are asked before the reply's error, because each of these cases aborts the reply
    // and the error would then only say that the operation was canceled.
    if (canceled) {
        dropFile();
        finish(false, tr("Canceled."));
        return;
    }
    if (writeFailed) {
        dropFile();
        finish(false, tr("Could not write to the staging folder."));
        return;
    }
    if (tooLong) {
        dropFile();
        finish(false, tr("Verification failed for %1 (the file did not match its checksum).").arg(item.path));
        return;
    }
    if (overCeiling) {
        // The partial file goes: it is what filled the disk.
        const QString staged = file ? file->fileName() : QString();
        dropFile();
        if (!staged.isEmpty()) QFile::remove(staged);
        finish(false, tr("Download failed: %1")
                          .arg(tr("%1 passed the limit of %2 bytes set for it (setting update/maxFileBytes).")
                                   .arg(item.path)
                                   .arg(updateFileCeilingBytes())));
        return;
    }
    if (done->error() != QNetworkReply::NoError) {
        const QString bound = boundText(done, "UpdateDownloader");
        dropFile();
        finish(false, tr("Download failed: %1").arg(bound.isEmpty() ? done->errorString() : bound));
        return;
    }
    const QString digest = QString::fromLatin1(hash.result().toHex());
    const bool sizeHolds = item.size <= 0 || fileBytes == item.size;
    // The size is -1 without a file, which never equals the byte count, so a missing file fails
    // the test below.
    const qint64 onDisk = file ? file->size() : -1;
    // Three independent conditions: the signed size if one is stated, as many bytes on disk as
    // were written, and the signed digest. The digest covers the bytes as they arrived, so the
    // disk size is what ties it to the stored file.
    if (!sizeHolds || onDisk != fileBytes || digest.compare(item.sha256, Qt::CaseInsensitive) != 0) {
        dropFile();
        finish(false, tr("Verification failed for %1 (the file did not match its checksum).").arg(item.path));
        return;
    }
    doneBytes += item.size > 0 ? item.size : onDisk;
    dropFile();
    emit progress(doneBytes, totalBytes);
    // Advanced only after verification, so every entry before index is complete in the staging
    // folder.
    ++index;
    nextFile();
}

void UpdateDownloader::writePlan()
{
    ApplyPlan plan;
    plan.version = info.version;
    // Absolute paths keep the plan independent of the working directory of whoever reads it.
    plan.installDir = QDir(installDir).absolutePath();
    plan.stagingDir = QDir(stagingDir).absolutePath();
    // Only queued files are named; files whose installed copy already matched were never staged
    // and stay out of the plan. The staged copy has the same relative path as its target.
    for (const StagingItem& item : queue) plan.replaces.append({item.path, item.path, item.sha256.toLower()});
    for (const UpdateFile& entry : deletes) plan.deletes.append(entry.path);

    // The chain below stops at the first failure, so a failed earlier step leaves no text plan
    // behind. Empty manifest or signature bytes skip their copy and do not count as a failure.
    const QDir dir(stagingDir);
    // The text plan goes last: once it exists, everything it names does.
    const bool written =
        planFieldsFit(plan) &&
        (info.manifestBytes.isEmpty() ||
         saveBytesAtomically(dir.filePath(QLatin1String(kManifestCopy)), info.manifestBytes) == SaveOutcome::Saved) &&
        (info.signatureBytes.isEmpty() ||
         saveBytesAtomically(dir.filePath(QLatin1String(kSignatureCopy)), info.signatureBytes) == SaveOutcome::Saved) &&
        saveBytesAtomically(dir.filePath(QLatin1String(kApplyPlanJson)), applyPlanJson(plan)) == SaveOutcome::Saved &&
        saveBytesAtomically(dir.filePath(QLatin1String(kApplyPlanText)), applyPlanText(plan)) == SaveOutcome::Saved;
    if (!written) {
        finish(false, tr("Could not write the apply plan."));
        return;
    }
    emit progress(totalBytes, totalBytes);
    // On success the text is the path of the JSON plan; on failure it is the message to show.
    finish(true, QDir(plan.stagingDir).filePath(QLatin1String(kApplyPlanJson)));
}

void UpdateDownloader::finish(bool ok, const QString& text)
{
    // Cleared before the signal is delivered, so a slot receiving finished can call start() again.
    // Queuing also matters for refusals inside start(): the caller has its control back before it
    // hears of them.
    running = false;
    QMetaObject::invokeMethod(this, [this, ok, text] { emit finished(ok, text); }, Qt::QueuedConnection);
}
