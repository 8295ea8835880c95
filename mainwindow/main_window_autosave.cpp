// Autosave and recovery: a slim snapshot of unsaved work is written on a
// 20 s tick once it is due, beside a lock file that this process holds for
// as long as it runs; the next start offers every autosave whose lock no
// living process holds. The user's work must survive every failure here:
// a failed write keeps the previous autosave, a file another instance
// holds is never written or offered, and only "Discard" deletes.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "files/autosave_names.h"
#include "mainwindow/window_clock.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <system_error>

namespace {

constexpr int kTickMs = 20000;
constexpr qint64 kFirstAutosaveMs = 90000;
constexpr int kAlternateNames = 20;

const QString kLockSuffix = QStringLiteral(".lock");
const QString kPartSuffix = QStringLiteral(".part");
const QString kRecoverTitle = QStringLiteral("Recover Unsaved Work");

// One rename that replaces the target: the previous autosave stays whole
// until the new one stands in its place (QFile::rename refuses targets).
bool replaceFile(const QString& from, const QString& to) {
    std::error_code failed;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), failed);
    return !failed;
}

std::unique_ptr<QLockFile> takeLock(const QString& autosaveFile) {
    auto lock = std::make_unique<QLockFile>(autosaveFile + kLockSuffix);
    lock->setStaleLockTime(0);  // only a dead owner frees it, never age
    if (!lock->tryLock(0)) return nullptr;
    return lock;
}

// An autosave that cannot be read is kept for whoever wants to look at it,
// under a name the start-up scan does not list.
QString moveAside(const QString& path) {
    QString target = path + QStringLiteral(".unreadable");
    for (int n = 2; QFileInfo::exists(target) && n < 100; ++n)
        target = path + QStringLiteral(".unreadable-%1").arg(n);
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace

void MainWindow::startAutosaveTimer() {
    if (!autosaveTimer) {
        autosaveTimer = new QTimer(this);
        connect(autosaveTimer, &QTimer::timeout, this, &MainWindow::onAutosaveTimer);
    }
    autosaveTimer->stop();
    autosaveClockStart = WindowClock::nowMs();
    autosaveClockValid = true;
    if (autosaveEnabled()) autosaveTimer->start(kTickMs);
}

bool MainWindow::canAutosave() const {
    if (!autosaveEnabled()) return false;
    if (!hasImage() || !modified || busy || documentBusy()) return false;
    if (QApplication::mouseButtons() != Qt::NoButton) return false;
    if (QApplication::activeModalWidget()) return false;
    if (playWiggleAction && playWiggleAction->isChecked()) return false;
    if (playFlybyAction && playFlybyAction->isChecked()) return false;
    return true;
}

bool MainWindow::autosaveDue(qint64 elapsedMs) const {
    if (autosavePath.isEmpty()) return elapsedMs >= kFirstAutosaveMs;
    return elapsedMs >= qint64(autosaveMinutes()) * 60000;
}

void MainWindow::onAutosaveTimer() {
    if (!canAutosave()) return;
    if (autosaveClockValid && !autosaveDue(WindowClock::nowMs() - autosaveClockStart)) return;
    QString error;
    if (autosaveNow(&error)) statusBar()->showMessage(QStringLiteral("Autosaved"), 2000);
    autosaveClockStart = WindowClock::nowMs();
    autosaveClockValid = true;
}

bool MainWindow::autosaveNow(QString* error) {
    const QString base = uniqueAutosavePath(tied.projectPath);
    if (base.isEmpty()) {
        if (error) *error = QStringLiteral("no writable autosave directory");
        return false;
    }

    // The lock comes before the first byte: a name whose lock a running
    // instance holds is that instance's work, so this one takes the next
    // name. A held lock for this work's name is kept; a lock for another
    // name moves to the new file once it is written.
    QString target;
    std::unique_ptr<QLockFile> newLock;
    if (autosaveLock && autosaveLockBase == base) {
        target = autosaveLock->fileName();
        target.chop(kLockSuffix.size());
    } else {
        for (int n = 1; n <= kAlternateNames && !newLock; ++n) {
            const QString candidate = n == 1 ? base : alternateAutosavePath(base, n);
            newLock = takeLock(candidate);
            if (newLock) target = candidate;
        }
        if (!newLock) {
            if (error) *error = QStringLiteral("every autosave name is locked by another running instance");
            return false;
        }
    }

    ProjectData snapshot;
    buildSessionState(snapshot);
    const QString part = target + kPartSuffix;
    QFile::remove(part);
    QString writeError;
    if (!writeProjectFile(part, snapshot, &writeError, {})) {
        QFile::remove(part);
        if (error) *error = writeError;
        return false;  // a fresh lock unlocks (and removes its file) on leaving
    }
    if (!replaceFile(part, target)) {
        QFile::remove(part);
        if (error) *error = QStringLiteral("could not replace the previous autosave");
        return false;
    }

    if (newLock) {
        if (!autosavePath.isEmpty() && autosavePath != target) {
            QFile::remove(autosavePath);
            QFile::remove(autosavePath + kPartSuffix);
        }
        releaseAutosaveLock();
        autosaveLock = std::move(newLock);
        autosaveLockBase = base;
    }
    autosavePath = target;
    return true;
}

void MainWindow::releaseAutosaveLock() {
    if (!autosaveLock) return;
    autosaveLock->unlock();
    autosaveLock.reset();
    autosaveLockBase.clear();
}

void MainWindow::resetAutosave() {
    releaseAutosaveLock();
    if (!autosavePath.isEmpty()) {
        QFile::remove(autosavePath);
        QFile::remove(autosavePath + kLockSuffix);
        QFile::remove(autosavePath + kPartSuffix);
        autosavePath.clear();
    }
    startAutosaveTimer();
}

void MainWindow::finishSession() {
    resetObjectName();
    resetAutosave();
    if (autosaveTimer) autosaveTimer->stop();
}

void MainWindow::checkAutosaveRecovery() {
    for (const QString& file : listAutosaveFiles()) {
        {
            // A lock that a running program holds is its work, not ours.
            const std::unique_ptr<QLockFile> probe = takeLock(file);
            if (!probe) continue;
            probe->unlock();
        }

        ProjectData snapshot;
        QString readError;
        if (!readProjectFile(file, snapshot, &readError)) {
            const QString aside = moveAside(file);
            statusBar()->showMessage(
                aside.isEmpty()
                    ? QStringLiteral("An autosave could not be read and was left in place: %1").arg(file)
                    : QStringLiteral("An autosave could not be read; it was moved aside as %1").arg(aside));
            continue;
        }

        const QString name = autosaveProjectName(file);
        const QDateTime time =
            QDateTime::fromString(snapshot.manifest.value(QStringLiteral("standalone.autosave.time")), Qt::ISODate);
        const QString when = time.isValid() ? time.toString(QStringLiteral("d MMM yyyy, h:mm ap"))
                                            : QStringLiteral("an earlier session");
        const QString text =
            name.isEmpty()
                ? QStringLiteral("Quarvel Studio did not close normally. Unsaved work from %1 was found.").arg(when)
                : QStringLiteral("Quarvel Studio did not close normally. Unsaved work on %1 from %2 was found.")
                      .arg(name, when);
        const QVector<Dialogs::Choice> choices = {
            {QStringLiteral("Recover"), QMessageBox::AcceptRole, QMessageBox::NoButton},
            {QStringLiteral("Discard"), QMessageBox::DestructiveRole, QMessageBox::NoButton},
        };
        const int chosen = Dialogs::choose(
            this, QMessageBox::Question, kRecoverTitle, text,
            QStringLiteral("Recovering reopens the images this work was based on and restores your settings, "
                           "flyby path and depth model. Discarding deletes it permanently."),
            choices, 0);
        if (chosen == 0) {
            recoverAutosave(snapshot, name);
            QFile::remove(file);
            QFile::remove(file + kLockSuffix);
            return;
        }
        if (chosen == 1) {
            QFile::remove(file);
            QFile::remove(file + kLockSuffix);
        }
        // Closed without an answer: the work stays for the next start.
    }
}

void MainWindow::recoverAutosave(const ProjectData& snapshot, const QString& projectName) {
    const QString project = snapshot.manifest.value(QStringLiteral("standalone.autosave.projectPath"));
    const QString source = snapshot.manifest.value(QStringLiteral("standalone.autosave.sourcePath"));
    const QString starless = snapshot.manifest.value(QStringLiteral("standalone.autosave.starlessPath"));
    const QString depthMapFile = snapshot.manifest.value(QStringLiteral("standalone.autosave.depthMapPath"));

    const QString starsFile = snapshot.manifest.value(QStringLiteral("standalone.autosave.starsPath"));

    // Nothing of the document open before survives a recovery.
    const DocumentReplacement replacing(*this);
    if (!replacing) return;
    startDocument(DocumentStart::Replace);
    QString missingBase;
    if (!project.isEmpty() && QFileInfo(project).isFile())
        replacing.handOver([&] { loadProjectFile(project); });
    else if (!source.isEmpty() && QFileInfo(source).isFile())
        replacing.handOver([&] { loadImageFromPath(source); });
    else if (!starless.isEmpty() && QFileInfo(starless).isFile() && !starsFile.isEmpty() && QFileInfo(starsFile).isFile())
        replacing.handOver([&] { loadStarlessStarsPair(starless, starsFile); });
    else if (!starless.isEmpty() && QFileInfo(starless).isFile())
        replacing.handOver([&] { loadImageFromPath(starless); });
    else
        missingBase = project.isEmpty() ? source : project;

    QString missingDepth;
    if (!depthMapFile.isEmpty()) {
        if (QFileInfo(depthMapFile).isFile())
            loadDepthMapFile(depthMapFile);
        else
            missingDepth = depthMapFile;
    }

    applySessionState(snapshot);

    setProjectPath(QString());
    // The work has no file of its own, but the next autosave must still
    // name the project it was based on, or a second recovery opens nothing.
    if (!project.isEmpty() && QFileInfo(project).isFile()) tied.recoveredProjectPath = project;
    recoverySavePath = recoveryProjectPath(project.isEmpty() ? QString() : QFileInfo(project).absolutePath(),
                                           projectName);
    modified = true;
    refreshSaveProjectAction();
    autosavePath.clear();
    startAutosaveTimer();
    if (hasImage()) renderNow();

    if (!missingBase.isEmpty()) {
        Dialogs::warning(this, kRecoverTitle,
                         QStringLiteral("Your settings were restored, but the image this work was based on could "
                                        "not be found:\n\n%1\n\nOpen the image again and your settings will apply "
                                        "to it.")
                             .arg(missingBase));
    } else if (!missingDepth.isEmpty()) {
        Dialogs::warning(this, kRecoverTitle,
                         QStringLiteral("Your work was restored, but the external depth map it used could not be "
                                        "found:\n\n%1\n\nLoad it again from the Depth map section.")
                             .arg(missingDepth));
    } else {
        statusBar()->showMessage(QStringLiteral("Recovered unsaved work. Save it to keep it."));
    }
}
