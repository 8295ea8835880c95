#include "mainwindow/video_export.h"

#include "updater/update_paths.h"

#include "mainwindow/export_dialog.h"
#include "mainwindow/export_progress.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

QSize encodeInputSize(QSize scene, int stereo3d) {
    int w = scene.width(), h = scene.height();
    if (stereo3d == Stereo3dFormat::SideBySideFull) w *= 2;
    if (stereo3d == Stereo3dFormat::SideBySideHalf) w &= ~1;
    if (stereo3d == Stereo3dFormat::TopBottom) h &= ~1;
    return {w, h};
}

QSize encodeEyeSize(QSize scene, int stereo3d) {
    if (stereo3d == Stereo3dFormat::SideBySideHalf) return {scene.width() / 2, scene.height()};
    if (stereo3d == Stereo3dFormat::TopBottom) return {scene.width(), scene.height() / 2};
    return scene;
}

QSize encodeOutputBox(int width, int height, int stereo3d) {
    if (width <= 0 || height <= 0) return {};
    int w = width & ~1;
    const int h = height & ~1;
    if (stereo3d == Stereo3dFormat::SideBySideFull) w *= 2;
    return {w, h};
}

namespace {
// Scales a w x h picture to fit the box and centres it there.
QString fitAndPad(QSize picture, QSize box, bool hasStars) {
    const QSize fit = encodeFitSize(picture.width(), picture.height(), box.width(), box.height());
    // Area averaging keeps star points from aliasing when shrinking.
    const bool shrinks = picture.width() > 0 && double(fit.width()) / picture.width() < 0.999;
    return QStringLiteral("scale=%1:%2:flags=%3,pad=%4:%5:%6:%7:color=black")
        .arg(fit.width())
        .arg(fit.height())
        .arg(shrinks && hasStars ? QStringLiteral("area") : QStringLiteral("lanczos"))
        .arg(box.width())
        .arg(box.height())
        .arg((box.width() - fit.width()) / 2)
        .arg((box.height() - fit.height()) / 2);
}
}  // namespace

QString encodeFilter(QSize input, QSize box, bool hasStars, int stereo3d) {
    if (box.isEmpty()) return QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2");
    const bool sideBySide =
        stereo3d == Stereo3dFormat::SideBySideFull || stereo3d == Stereo3dFormat::SideBySideHalf;
    if (!sideBySide && stereo3d != Stereo3dFormat::TopBottom) return fitAndPad(input, box, hasStars);
    // A packed pair is fitted eye by eye, each into its half of the box, so
    // the bars fall inside each half and a player that splits the frame
    // finds both eyes at the same place.
    const QSize eye = sideBySide ? QSize(input.width() / 2, input.height()) : QSize(input.width(), input.height() / 2);
    const QSize half = sideBySide ? QSize(box.width() / 2, box.height()) : QSize(box.width(), box.height() / 2);
    const QString each = fitAndPad(eye, half, hasStars);
    const QString second = sideBySide ? QStringLiteral("%1:0").arg(eye.width()) : QStringLiteral("0:%1").arg(eye.height());
    return QStringLiteral("split[a][b];[a]crop=%1:%2:0:0,%3[l];[b]crop=%1:%2:%4,%3[r];[l][r]%5")
        .arg(eye.width())
        .arg(eye.height())
        .arg(each, second, sideBySide ? QStringLiteral("hstack") : QStringLiteral("vstack"));
}

namespace {
QStringList rawInput(QSize input, int fps) {
    return {QStringLiteral("-y"),       QStringLiteral("-f"),     QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),  QStringLiteral("-s"),
            QStringLiteral("%1x%2").arg(input.width()).arg(input.height()),
            QStringLiteral("-r"),       QString::number(fps),     QStringLiteral("-i"),
            QStringLiteral("-")};
}
const QStringList kH264 = {QStringLiteral("-c:v"),     QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"),  QStringLiteral("-crf"),    QStringLiteral("18"),
                           QStringLiteral("-preset"), QStringLiteral("medium")};
const QStringList kLevel62 = {QStringLiteral("-level:v"), QStringLiteral("6.2")};
}  // namespace

QSize encodeFilteredSize(QSize input, QSize box) {
    return box.isEmpty() ? QSize(input.width() & ~1, input.height() & ~1) : box;
}

QStringList videoArguments(QSize input, int fps, bool gif, const QString& filter, const QString& output,
                           QSize filtered) {
    QStringList args = rawInput(input, fps);
    if (gif) {
        args << QStringLiteral("-vf")
             << filter + QStringLiteral(",split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:"
                                        "bayer_scale=3");
    } else {
        const QSize fit = filtered.isValid() ? h264LevelFit(filtered) : filtered;
        if (fit == filtered) {
            args << QStringLiteral("-vf") << filter << kH264;
        } else {
            args << QStringLiteral("-vf")
                 << filter + QStringLiteral(",scale=%1:%2:flags=area").arg(fit.width()).arg(fit.height()) << kH264
                 << kLevel62;
        }
    }
    args << output;
    return args;
}

int h264MaxSide(int maxMacroblocks) {
    return std::min(kX264MaxSide, int(std::sqrt(8.0 * std::max(0, maxMacroblocks))) * 16);
}

QSize h264LevelFit(QSize frame, int maxMacroblocks) {
    const auto blocks = [](int w, int h) { return int64_t((w + 15) / 16) * int64_t((h + 15) / 16); };
    const int maxSide = h264MaxSide(maxMacroblocks);
    const auto fits = [&](int w, int h) { return w <= maxSide && h <= maxSide && blocks(w, h) <= maxMacroblocks; };
    if (frame.width() <= 0 || frame.height() <= 0 || fits(frame.width(), frame.height())) return frame;
    const double aspect = double(frame.width()) / frame.height();
    // Start from the height the area and both sides allow and step down
    // until the rounded sides fit too.
    const double tallest = std::min({std::sqrt(double(maxMacroblocks) * 256.0 / aspect), double(maxSide),
                                     double(maxSide) / aspect});
    for (int h = int(tallest) & ~1; h >= 2; h -= 2) {
        const int w = int(std::lround(h * aspect)) & ~3;
        if (w >= 4 && fits(w, h)) return {w, h};
    }
    // Wider than any height of 2 allows: the widest strip there is.
    return {std::max(4, maxSide & ~3), 2};
}

namespace {
// The even crop, or the level's fitted size; the level is declared.
QStringList levelFilter(QSize frame) {
    const QSize fit = h264LevelFit(frame);
    return {QStringLiteral("-vf"), fit == frame ? QStringLiteral("crop=trunc(iw/2)*2:trunc(ih/2)*2")
                                                : QStringLiteral("scale=%1:%2:flags=area").arg(fit.width()).arg(fit.height())};
}
}  // namespace

QStringList stereoVideoArguments(QSize input, int fps, const QStringList& extra, const QString& output) {
    QStringList args = rawInput(input, fps);
    args << levelFilter(input) << kH264 << kLevel62 << extra << output;
    return args;
}

QStringList stillVideoArguments(const QString& stillPath, bool vr180, const QString& output, QSize still) {
    QStringList args = {QStringLiteral("-y"),       QStringLiteral("-loop"),   QStringLiteral("1"),
                        QStringLiteral("-t"),       QStringLiteral("3"),       QStringLiteral("-i"),
                        stillPath,                  QStringLiteral("-c:v"),    QStringLiteral("libx264"),
                        QStringLiteral("-preset"), QStringLiteral("medium"),  QStringLiteral("-crf"),
                        QStringLiteral("18"),       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                        QStringLiteral("-vf"),      QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2")};
    if (still.isValid()) {
        const QSize fit = h264LevelFit(still);
        if (fit != still) args.last() = QStringLiteral("scale=%1:%2:flags=area").arg(fit.width()).arg(fit.height());
        args << kLevel62;
    }
    if (vr180) args << QStringLiteral("-metadata:s:v:0") << QStringLiteral("stereo_mode=left_right");
    args << output;
    return args;
}

QString stderrTail(const QByteArray& standardError) {
    const QString text = QString::fromUtf8(standardError);
    const QString tail = text.right(kStderrTailChars);
    // A failing ffmpeg ends on statistics and "Conversion failed!": the
    // line that names the cause may lie before the tail, and leads then.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]+"));
    const QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
    static const char* const causes[] = {"error", "no space left", "denied", "invalid", "cannot", "could not",
                                         "unable", "not found", "failed to"};
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        const QString lower = line.toLower();
        if (line.isEmpty() || line == QLatin1String("Conversion failed!")) continue;
        if (std::none_of(std::begin(causes), std::end(causes),
                         [&lower](const char* c) { return lower.contains(QLatin1String(c)); }))
            continue;
        if (tail.contains(line)) return tail;
        return line + QStringLiteral("\n...\n") + tail;
    }
    return tail;
}

namespace {
const QString kPendingGroup = QStringLiteral("export/pendingTemporaries");

// The partial names temporaryBeside makes: ".<base>.partXXXXXX[.ext]".
bool looksLikeOurTemporary(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(QLatin1Char('.')) && name.contains(QStringLiteral(".part"));
}

// A record: the partial file's path, its device and inode, and the start
// time of the process that wrote it. Records of earlier versions hold the
// path alone.
struct PendingRecord {
    QString path;
    bool identified = false;  // device and inode known
    quint64 device = 0, inode = 0;
    QString processStart;  // empty when not recorded
};

PendingRecord readRecord(const QVariant& value) {
    const QStringList fields = value.toStringList();
    PendingRecord record;
    record.path = fields.value(0);
    bool deviceOk = false, inodeOk = false;
    record.device = fields.value(1).toULongLong(&deviceOk);
    record.inode = fields.value(2).toULongLong(&inodeOk);
    record.identified = fields.size() >= 3 && deviceOk && inodeOk;
    record.processStart = fields.value(3);
    return record;
}

void forgetTemporary(const QString& temporary) {
    QSettings settings;
    settings.beginGroup(kPendingGroup);
    for (const QString& key : settings.childKeys())
        if (readRecord(settings.value(key)).path == temporary) settings.remove(key);
}

// The start time (clock ticks after boot) of a process, from its stat
// line; empty when the process is gone.
QString processStartTime(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    const QByteArray line = stat.read(4096);
    // The name in parentheses may hold spaces; the fields follow the last ')'.
    const int close = int(line.lastIndexOf(')'));
    if (close < 0) return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields[19]) : QString();
}

QByteArray processProgram(qint64 pid) {
    char target[4096];
    const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

// Whether the process that wrote the record still runs this program: its
// id is live, its start time is the one recorded (process ids repeat, in
// containers soon) and its program is this one where that can be read.
bool writerStillRuns(qint64 pid, const PendingRecord& record) {
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM)) return false;
    const QByteArray program = processProgram(pid);
    if (!record.processStart.isEmpty()) {
        if (processStartTime(pid) != record.processStart) return false;
        return program.isEmpty() || program == processProgram(::getpid());
    }
    // An older record names no start time: only the program tells.
    return !program.isEmpty() && program == processProgram(::getpid());
}

// Removes the file at an absolute path when it is still the regular file
// of that device and inode, reached without following a link anywhere on
// the way (a folder replaced by a link since leads nowhere).
bool removeSameFile(const QString& path, quint64 device, quint64 inode) {
    if (!path.startsWith(QLatin1Char('/'))) return false;
    const QByteArray name = QFile::encodeName(path);
    for (const QByteArray& part : name.mid(1).split('/'))
        if (part.isEmpty() || part == "." || part == "..") return false;
    const qvapply::UniqueFd root(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) return false;
    // The folders on the way are opened one by one, never through a link.
    const std::string_view below(name.constData() + 1, size_t(name.size() - 1));
    std::string leaf;
    const qvapply::UniqueFd folder = qvapply::openParentNoFollow(root.get(), below, false, &leaf);
    if (!folder.valid()) return false;
    struct stat st {};
    return ::fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           quint64(st.st_dev) == device && quint64(st.st_ino) == inode &&
           ::unlinkat(folder.get(), leaf.c_str(), 0) == 0;
}

int processUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const int mask = line.mid(6).trimmed().toInt(&ok, 8);
                if (ok) return mask;
            }
    return 022;
}
}  // namespace

QString temporaryBeside(const QString& target) {
    const QFileInfo info(target);
    const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
    QTemporaryFile file(info.absoluteDir().filePath(QStringLiteral(".%1.partXXXXXX%2").arg(info.completeBaseName(), suffix)));
    file.setAutoRemove(false);
    if (!file.open()) return {};
    const QString path = QFileInfo(file.fileName()).absoluteFilePath();
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0) {
        file.remove();
        return {};
    }
    // Recorded while the export runs, so a killed program's leftover is
    // found and removed at the next start, and only while it is still the
    // file made here.
    const qint64 pid = QCoreApplication::applicationPid();
    QSettings settings;
    settings.beginGroup(kPendingGroup);
    settings.setValue(QStringLiteral("%1_%2").arg(pid).arg(qHash(path)),
                      QStringList{path, QString::number(quint64(st.st_dev)), QString::number(quint64(st.st_ino)),
                                  processStartTime(pid)});
    return path;
}

void discardTemporary(const QString& temporary) {
    if (temporary.isEmpty()) return;
    QFile::remove(temporary);
    forgetTemporary(temporary);
}

int removeLeftoverExportTemporaries() {
    QSettings settings;
    settings.beginGroup(kPendingGroup);
    int removed = 0;
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        const qint64 pid = key.section(QLatin1Char('_'), 0, 0).toLongLong(&ok);
        const PendingRecord record = readRecord(settings.value(key));
        // A running instance's export is still being written.
        if (ok && writerStillRuns(pid, record)) continue;
        // A record without the file's identity never removes a file: the
        // name alone may since be someone else's.
        if (record.identified && looksLikeOurTemporary(record.path) &&
            removeSameFile(record.path, record.device, record.inode))
            ++removed;
        settings.remove(key);
    }
    return removed;
}

void rememberExportDir(const QString& path) {
    if (path.isEmpty()) return;
    QSettings().setValue(QStringLiteral("export/lastDir"), QFileInfo(path).absoluteDir().absolutePath());
}

bool replaceWithTemporary(const QString& temporary, const QString& target) {
    // The temporary was made owner-only; the video gets what any file the
    // user saves gets, so a media server or a share can read it.
    const QByteArray from = QFile::encodeName(temporary);
    ::chmod(from.constData(), mode_t(0666 & ~processUmask()));
    // rename(2) replaces the old file in one step; QFile::rename would not.
    const bool ok = std::rename(from.constData(), QFile::encodeName(target).constData()) == 0;
    if (ok) forgetTemporary(temporary);
    return ok;
}

bool startEncoder(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    return process.waitForStarted(5000);
}

namespace {

struct BatchJob {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> cancel{false};
    int batchStart = 0;
    int batchSize = 0;
    std::vector<QImage> images;
};

void renderWorker(BatchJob* job, const FrameRenderer* render) {
    for (int i = job->next.fetch_add(1); i < job->batchSize && !job->cancel.load(); i = job->next.fetch_add(1)) {
        QImage frame;
        // A render that throws leaves its slot null; the writer reports it.
        try {
            frame = (*render)(job->batchStart + i);
        } catch (const std::exception&) {
            frame = QImage();
        } catch (...) {
            frame = QImage();
        }
        if (!frame.isNull() && frame.format() != QImage::Format_RGB888) frame = frame.convertToFormat(QImage::Format_RGB888);
        job->images[size_t(i)] = std::move(frame);
        job->done.fetch_add(1);
    }
}

// ffmpeg's standard error is drained as it comes so that a chatty encoder
// never blocks on a full pipe.
void drainError(QProcess& ffmpeg, QByteArray& errors) {
    errors += ffmpeg.readAllStandardError();
    if (errors.size() > 65536) errors = errors.right(65536);
}

void pump(ExportProgressDialog& dialog, QProcess& ffmpeg, QByteArray& errors) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    drainError(ffmpeg, errors);
    dialog.queuedBytes = ffmpeg.bytesToWrite();
    dialog.notifyObserver();
}

// The GUI thread renders the next free frame of the batch; false when none
// was left.
bool guiTakesFrame(BatchJob& job, const FrameRenderer& render, EncodeOutcome& outcome) {
    const int i = job.next.fetch_add(1);
    if (i >= job.batchSize) return false;
    QImage frame;
    try {
        frame = render(job.batchStart + i);
    } catch (...) {
        frame = QImage();  // null: the writer reports it
    }
    if (!frame.isNull() && frame.format() != QImage::Format_RGB888) frame = frame.convertToFormat(QImage::Format_RGB888);
    job.images[size_t(i)] = std::move(frame);
    ++outcome.guiFrames;
    job.done.fetch_add(1);
    return true;
}

EncodeOutcome killed(QProcess& ffmpeg, EncodeOutcome outcome) {
    ffmpeg.closeWriteChannel();
    ffmpeg.kill();
    ffmpeg.waitForFinished(2000);
    return outcome;
}

}  // namespace

EncodeOutcome runBatchedEncode(QProcess& ffmpeg, int frames, EncodeBudget budget, const FrameRenderer& render,
                               ExportProgressDialog& dialog, const FrameRenderer* guiRender) {
    EncodeOutcome outcome;
    QByteArray errors;
    const int window = std::max(1, budget.window);
    const int workers = std::max(1, budget.workers);
    BatchJob job;
    for (int start = 0; start < frames; start += window) {
        job.batchStart = start;
        job.batchSize = std::min(window, frames - start);
        job.images.assign(size_t(job.batchSize), QImage());
        job.next = 0;
        job.done = 0;
        job.cancel = false;
        std::vector<std::thread> threads;
        const int count = std::min(job.batchSize, workers);
        threads.reserve(size_t(count));
        // The GUI renderer (the GPU) takes the batch's first frame before
        // the workers start, so it is never left without one.
        if (guiRender) guiTakesFrame(job, *guiRender, outcome);
        for (int t = 0; t < count; ++t) threads.emplace_back(renderWorker, &job, &render);
        bool cancelled = false;
        while (job.done.load() < job.batchSize) {
            if (dialog.cancelRequested().load()) {
                job.cancel.exchange(true);
                cancelled = true;
                break;
            }
            pump(dialog, ffmpeg, errors);
            if (guiRender && !job.cancel.load() && guiTakesFrame(job, *guiRender, outcome)) continue;
            QThread::msleep(15);
        }
        for (std::thread& t : threads) t.join();
        if (cancelled) {
            outcome.end = EncodeEnd::Cancelled;
            return killed(ffmpeg, outcome);
        }
        for (int i = 0; i < job.batchSize; ++i) {
            const QImage& frame = job.images[size_t(i)];
            if (frame.isNull()) {
                outcome.end = EncodeEnd::FrameFailed;
                outcome.failedFrame = start + i;
                return killed(ffmpeg, outcome);
            }
            const qint64 rowBytes = qint64(frame.width()) * 3;
            for (int y = 0; y < frame.height(); ++y)
                ffmpeg.write(reinterpret_cast<const char*>(frame.constScanLine(y)), rowBytes);
            bool waited = false;
            while (ffmpeg.bytesToWrite() > kEncoderQueueLimit && ffmpeg.state() == QProcess::Running) {
                waited = true;
                ffmpeg.waitForBytesWritten(200);
                pump(dialog, ffmpeg, errors);
                if (dialog.cancelRequested().load()) break;
            }
            if (waited) ++outcome.pauses;
            if (ffmpeg.state() != QProcess::Running) {
                drainError(ffmpeg, errors);
                outcome.end = EncodeEnd::EncoderDied;
                outcome.exitCode = ffmpeg.exitCode();
                outcome.stderrText = stderrTail(errors);
                return outcome;
            }
            ++outcome.framesWritten;
            dialog.setFramesWritten(outcome.framesWritten, frames);
            pump(dialog, ffmpeg, errors);
            if (dialog.cancelRequested().load()) {
                outcome.end = EncodeEnd::Cancelled;
                return killed(ffmpeg, outcome);
            }
        }
        job.images.clear();
    }
    ffmpeg.closeWriteChannel();
    // The encoder may need a long time to finish; the dialog stays up and
    // Cancel still ends it.
    while (!ffmpeg.waitForFinished(15)) {
        if (ffmpeg.state() == QProcess::NotRunning) break;
        pump(dialog, ffmpeg, errors);
        if (dialog.cancelRequested().load()) {
            outcome.end = EncodeEnd::Cancelled;
            return killed(ffmpeg, outcome);
        }
    }
    drainError(ffmpeg, errors);
    dialog.setFramesWritten(frames, frames);
    outcome.exitCode = ffmpeg.exitCode();
    outcome.stderrText = stderrTail(errors);
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) outcome.end = EncodeEnd::EncoderFailed;
    return outcome;
}
