// The window's side of updating the program: the check and its outcome,
// the "Update Available" offer, the download behind a progress window and
// the hand-over to the update applier. Texts that come from the network
// are escaped wherever they enter rich text; only the release's own
// what's-new HTML is shown as HTML, in a browser that follows no link.
// Addresses from the manifest are opened only when they are https.
#include "mainwindow/main_window.h"
#include "mainwindow/main_window_updates.h"

#include "app/dialogs.h"
#include "app/settings.h"
#include "online/update_checker.h"
#include "online/update_downloader.h"
#include "online/update_service.h"
#include "online/updater_launch.h"
#include "updater/regular_file.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A manifest address is handed to the desktop only over https; anything
// else (file:, a script scheme, plain http) is refused with a warning.
void openReleaseAddress(QWidget* parent, const QString& address) {
    // Strict parsing makes a malformed address invalid instead of repairing it, and an https
    // address that names no host is refused as well.
    const QUrl url(address, QUrl::StrictMode);
    if (url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        !url.host().isEmpty()) {
        QDesktopServices::openUrl(url);
        return;
    }
    Dialogs::warning(parent, QStringLiteral("Update Available"),
                     QStringLiteral("The update names an address that is not a secure web address, so it was not "
                                    "opened:\n\n") +
                         address);
}

// A result file the updater or the start-up repair left in the folder, taken
// (read, then removed) when it is a regular file of at most 4 KiB. It is
// opened without blocking: a FIFO or a device under its name is refused on
// standard error, never waited on.
bool takeUpdaterResult(const QString& folder, QString* text) {
    const QString path = folder + QLatin1Char('/') + QLatin1String(qvupd::kApplyResult);
    // The POSIX calls below need the name in the file system's own encoding. The array is kept in
    // a variable so that constData() stays valid for all of them.
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // A missing file is the ordinary case and passes without a word. lstat does not follow links,
    // so a link that leads nowhere still counts as present and goes on to the reader.
    if (::lstat(name.constData(), &st) != 0) return false;
    std::string bytes;
    switch (qvapply::readRegularAt(AT_FDCWD, name.constData(), 4096, &bytes)) {
    case qvapply::ReadOutcome::Read:
        // The file goes once its bytes are in memory, so the same message does not come back at
        // the next start. The text is written in this case alone; after false the caller's string
        // is unchanged.
        QFile::remove(path);
        *text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        return true;
    case qvapply::ReadOutcome::TooLarge:
        // Removing it keeps the same complaint from being repeated at every start.
        std::fprintf(stderr, "%s is larger than 4 KiB; it was not read, and is removed.\n", name.constData());
        QFile::remove(path);
        return false;
    case qvapply::ReadOutcome::Unreadable:
        // errno is still the one the reader left, so no call that could change it may be put
        // before this line.
        std::fprintf(stderr, "%s cannot be read (%s); it is left as it is.\n", name.constData(),
                     qvapply::openErrorText(errno).c_str());
        return false;
    }
    return false;
}

// The reasons the updater left beside the plans it did not install, and
// the start-up repair in the staging root, each shown once and then
// removed. A bounded look: a few staged versions at most.
void showUpdaterResults(MainWindow* window) {
    // The root's own result is shown first, then those in the version folders. Each box blocks
    // until it is closed, so the messages appear one after another.
    const QDir root(updateStagingRoot());
    QString text;
    if (takeUpdaterResult(root.path(), &text)) {
        Dialogs::warning(window, QStringLiteral("Interrupted Update"),
                         QStringLiteral("Quarvel Studio found an update that was interrupted, and it needs "
                                        "attention:\n\n%1")
                             .arg(text.section(QLatin1Char('\n'), 1).trimmed()));
    }
    // Linked folders are left out, so the look stays inside the staging root.
    const QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    int looked = 0;
    for (const QString& version : versions) {
        // Folders are counted, not messages. With 40 folders the counter reaches 33 on the next
        // one after the 32 that were looked at, and the loop ends there.
        if (++looked > 32) break;
        if (!takeUpdaterResult(root.filePath(version), &text)) continue;
        // The first line of a result is the code and the rest is the reason: "7", a line break and
        // "Disk full" give code 7 and reason Disk full. The message for the root leaves out its
        // first line in the same way.
        const QString code = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        const QString reason = text.section(QLatin1Char('\n'), 1).trimmed();
        // The three texts are put in by one arg call. With chained calls, a "%2" inside one text
        // would be taken for a placeholder by the next call.
        Dialogs::warning(window, QStringLiteral("Install Update"),
                         QStringLiteral("The update to Quarvel Studio %1 was not installed (the updater ended with "
                                        "code %2):\n\n%3\n\nThis version is still the one installed.")
                             .arg(version, code, reason));
    }
}

}  // namespace

// The download stages its files under this root and the start-up look reads results from it, so
// both have to take the path from here. The folder is merely named, not created.
QString updateStagingRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/update-staging");
}

// Writing is tried by creating a file, so a read-only mount or an access list counts as well as
// the permission bits. The random part of the name avoids existing files, and the probe is removed
// when the function returns.
bool canWriteIntoFolder(const QString& folder) {
    QTemporaryFile probe(folder + QStringLiteral("/.qvupd_probe_XXXXXX"));
    return probe.open();
}

void startUpdateServicesAtLaunch(MainWindow& window) {
    // The zero delay puts the messages off until the event loop runs. They are shown even if
    // automatic checks are turned off, since they concern an earlier install.
    QTimer::singleShot(0, &window, [&window] { showUpdaterResults(&window); });
    if (!updateAutoCheck()) return;
    auto* timer = new QTimer(&window);
    timer->setObjectName(QStringLiteral("updateLaunchCheck"));
    timer->setSingleShot(true);
    timer->setInterval(2500);
    // The timer is still emitting when this runs, so it is deleted later and not on the spot.
    // Passing false makes this a background check, which stays quiet when the program is up to
    // date.
    QObject::connect(timer, &QTimer::timeout, &window, [&window, timer] {
        timer->deleteLater();
        window.checkForUpdates(false);
    });
    timer->start();
}

// Nothing is returned here: the outcome arrives through the checker's signals. The checker and its
// connections are made once, on first use, and the user flag travels with each check to decide how
// loudly its outcome is reported.
void MainWindow::checkForUpdates(bool userInitiated) {
    if (!updateChecker) {
        updateChecker = new UpdateChecker(this);
        connect(updateChecker, &UpdateChecker::upToDate, this, [this](bool user) {
            statusBar()->clearMessage();
            if (!user) return;
            // The outcome is stored before the muting test, so it can still be read when no box is
            // shown.
            updateOutcomeText =
                QStringLiteral("Quarvel Studio %1 is the latest version.").arg(qvupd::currentVersion());
            if (!updatePromptsMuted)
                Dialogs::information(this, QStringLiteral("Check for Updates"), updateOutcomeText);
        });
        connect(updateChecker, &UpdateChecker::checkFailed, this, [this](const QString& message, bool user) {
            statusBar()->clearMessage();
            updateOutcomeText = QStringLiteral("Could not check for updates. ") + message;
            if (user) {
                if (!updatePromptsMuted)
                    Dialogs::warning(this, QStringLiteral("Check for Updates"),
                                     QStringLiteral("Could not check for updates.\n\n") + message);
            } else {
                // A failed background check says so in the status bar for six seconds and does not
                // interrupt the user.
                statusBar()->showMessage(QStringLiteral("Update check failed: ") + message, 6000);
            }
        });
        connect(updateChecker, &UpdateChecker::updateAvailable, this, &MainWindow::onUpdateAvailable);
    }
    // Shown before the check starts, because the handlers clear the status bar; the other way
    // round, a check that ended at once would leave this text standing.
    if (userInitiated) statusBar()->showMessage(QStringLiteral("Checking for updates..."), 4000);
    updateChecker->check(userInitiated);
}

void MainWindow::onUpdateAvailable(const qvupd::UpdateInfo& info, bool userInitiated) {
    statusBar()->clearMessage();
    // A skipped version silences background checks only. If the user asks for a check, the same
    // version is offered again.
    if (!userInitiated && info.version == updateSkippedVersion()) return;
    updateOutcomeText = QStringLiteral("Quarvel Studio %1 is available.").arg(info.version);
    if (updatePromptsMuted) return;
    if (!userInitiated && QApplication::activeModalWidget()) {
        // Not over a window the user is busy with: ask again later.
        // The timer is the checker's child, so no retry outlives it.
        auto* retry = new QTimer(updateChecker);
        retry->setSingleShot(true);
        retry->setInterval(3000);
        // The reference may be gone when the timer fires, so the details are copied. Emitting the
        // signal again runs this method from the top: the skipped version is tested anew, and
        // another three seconds pass if a modal window is still open.
        connect(retry, &QTimer::timeout, updateChecker, [this, retry, copy = info] {
            retry->deleteLater();
            emit updateChecker->updateAvailable(copy, false);
        });
        retry->start();
        return;
    }

    const QString version = info.version.toHtmlEscaped();
    QString notes;
    if (info.mandatory) notes += QStringLiteral("<br><br>This is a required update.");
    if (info.installerOnly)
        notes += QStringLiteral(
            "<br><br>This version is installed with the full installer rather than updated in place. Close Quarvel "
            "Studio once the download has finished, run the installer, and it will replace this version.");
    QMessageBox box(QMessageBox::Information, QStringLiteral("Update Available"),
                    QStringLiteral("<b>Quarvel Studio %1 is available.</b>").arg(version), QMessageBox::NoButton, this);
    // The notes go in unescaped because they contain just the fixed markup put together above.
    box.setInformativeText(
        QStringLiteral("You are running %1.%2").arg(qvupd::currentVersion().toHtmlEscaped(), notes));
    QPushButton* mainButton = box.addButton(
        info.installerOnly ? QStringLiteral("Get the Installer...") : QStringLiteral("Download"),
        QMessageBox::AcceptRole);
    QPushButton* notesButton = nullptr;
    if (!info.releaseNotesUrl.isEmpty())
        notesButton = box.addButton(QStringLiteral("Release Notes..."), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Remind Me Later"), QMessageBox::RejectRole);
    QPushButton* skipButton = nullptr;
    // A required update cannot be skipped for good, but it can still be put off with Remind Me
    // Later.
    if (!info.mandatory) skipButton = box.addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
    box.setDefaultButton(mainButton);

    // The plain text decides whether there is a panel at all; the HTML form is used in its place
    // when it is not blank.
    if (!info.whatsNew.trimmed().isEmpty()) {
        auto* browser = new QTextBrowser(&box);
        browser->setReadOnly(true);
        browser->setOpenLinks(false);
        browser->setOpenExternalLinks(false);
        browser->setFrameShape(QFrame::StyledPanel);
        browser->setMinimumSize(460, 190);
        browser->setObjectName(QStringLiteral("whatsNew"));
        if (!info.whatsNewHtml.trimmed().isEmpty())
            browser->setHtml(info.whatsNewHtml);
        else
            browser->setPlainText(info.whatsNew.trimmed());
        browser->moveCursor(QTextCursor::Start);
        // QMessageBox arranges its parts in a grid. The browser goes into a new row beneath them
        // and spans every column.
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addWidget(browser, grid->rowCount(), 0, 1, grid->columnCount());
    }

    box.exec();
    // This may be null, and so may the two optional buttons. The extra tests below keep a null
    // click from matching a button that was not added.
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == mainButton) {
        if (info.installerOnly)
            openReleaseAddress(this, info.installerUrl);
        else
            downloadUpdate(info);
    } else if (notesButton && clicked == notesButton) {
        openReleaseAddress(this, info.releaseNotesUrl);
    } else if (skipButton && clicked == skipButton) {
        // Stored without escaping, because the test at the top compares it with info.version as it
        // came.
        setUpdateSkippedVersion(info.version);
    }
}

// Returns as soon as the download has begun; the installation is carried on by the finished
// handler. The downloader and the dialog are children of the main window, and that handler deletes
// both.
void MainWindow::downloadUpdate(const qvupd::UpdateInfo& info) {
    const QString installDir = QCoreApplication::applicationDirPath();
    const QString stagingRoot = updateStagingRoot();
    auto* downloader = new UpdateDownloader(this);

    auto* dialog = new QDialog(this);
    // The dialog blocks the other windows although it is opened with show() and not exec(), so
    // this method can go on to start the download.
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(QStringLiteral("Downloading Update"));
    dialog->setObjectName(QStringLiteral("updateDownload"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Downloading Quarvel Studio %1...").arg(info.version), dialog);
    // The label later receives the downloader's status texts through setText, and the plain format
    // holds for those too.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* bar = new QProgressBar(dialog);
    bar->setRange(0, 100);
    bar->setMinimumWidth(340);
    layout->addWidget(bar);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Cancel asks the downloader to stop, and closing the dialog is left to the finished handler.
    connect(cancel, &QPushButton::clicked, downloader, &UpdateDownloader::cancel);
    connect(downloader, &UpdateDownloader::statusText, label, &QLabel::setText);
    connect(downloader, &UpdateDownloader::progress, bar, [bar](qint64 received, qint64 total) {
        // A total of zero or less means the size is not known, and the range 0 to 0 turns the bar
        // into a busy indicator. A later call with a known size restores the percentage.
        if (total <= 0) {
            bar->setRange(0, 0);
            return;
        }
        bar->setRange(0, 100);
        // The product is formed in 64 bits before the cast: 3,000,000,000 of 4,000,000,000 bytes
        // gives 300,000,000,000 / 4,000,000,000 = 75.
        bar->setValue(int(received * 100 / total));
    });
    connect(downloader, &UpdateDownloader::finished, this,
            [this, dialog, downloader, info](bool ok, const QString& result) {
                // The modal dialog is closed before any message box opens. The downloader is still
                // emitting its signal, hence deleteLater.
                dialog->accept();
                dialog->deleteLater();
                downloader->deleteLater();
                // The result has two meanings: the error text after a failure, and after a success
                // the path of a file whose folder is also where the plan is looked for.
                if (!ok) {
                    Dialogs::warning(this, QStringLiteral("Update Download"),
                                     QStringLiteral("The update could not be downloaded.\n\n") + result);
                    return;
                }
                const QString plan =
                    QFileInfo(result).absolutePath() + QLatin1Char('/') + QLatin1String(qvupd::kApplyPlanText);
                statusBar()->showMessage(QStringLiteral("Update downloaded and verified."), 6000);
                // Index 0 stands for installing, and any other answer leaves the staged files
                // where they are. The doubled ampersand shows as a single one on the button.
                const int chosen = Dialogs::choose(
                    this, QMessageBox::Information, QStringLiteral("Update Ready"),
                    QStringLiteral("<b>Quarvel Studio %1 is ready to install.</b>").arg(info.version.toHtmlEscaped()),
                    QStringLiteral("The app will close, apply the update (you may be asked for administrator "
                                   "permission if it is installed in a protected folder), and reopen."),
                    {{QStringLiteral("Restart && Install"), QMessageBox::AcceptRole},
                     {QStringLiteral("Later"), QMessageBox::RejectRole}},
                    0);
                if (chosen != 0) return;
                // The updater could only refuse once the program has quit.
                const QString installDir = QCoreApplication::applicationDirPath();
                // Tried before maybeSave, so nobody is asked about saving for an install that
                // could not go ahead.
                if (!canWriteIntoFolder(installDir)) {
                    Dialogs::warning(
                        this, QStringLiteral("Install Update"),
                        QStringLiteral("Quarvel Studio %1 cannot be installed here: the folder %2 cannot be "
                                       "written by this user.\n\nInstall it with the full installer, or ask the "
                                       "person who manages this computer. The update stays downloaded.")
                            .arg(info.version, QDir::toNativeSeparators(installDir)));
                    return;
                }
                // A false answer calls the install off. The question has to come before the
                // launch, because the updater waits for this process to end.
                if (!maybeSave()) return;
                QString error;
                // The updater is started while the program still runs, so a failure can be
                // reported and work can go on. The session is finished only after a successful
                // start.
                if (!qvupd::launchUpdater(plan, &error)) {
                    Dialogs::warning(this, QStringLiteral("Install Update"),
                                     QStringLiteral("The update was downloaded, but the installer could not "
                                                    "start:\n\n") +
                                         error + QStringLiteral("\n\nIt will remain ready to install."));
                    return;
                }
                finishSession();
                // Open modal windows are closed from the top one down so that their own event
                // loops can end. A window that refuses to close would be found again forever; the
                // second look at the active one ends the loop.
                while (QWidget* modal = QApplication::activeModalWidget()) {
                    modal->close();
                    if (QApplication::activeModalWidget() == modal) break;
                }
                // quit() takes effect when control returns to the event loop, so the timer is
                // still set. _exit runs no destructors and no exit handlers, so whatever has to be
                // kept must be stored by then.
                QCoreApplication::quit();
                // The applier waits for this process; a shutdown that hangs
                // must not keep it waiting.
                QTimer::singleShot(2000, QCoreApplication::instance(), [] { _exit(0); });
            });

    // Every connection is in place and the dialog is open before the start, so even a download
    // that fails at once finds a window to close.
    dialog->show();
    downloader->start(info, qvupd::updateBaseUrl(), installDir, stagingRoot);
}
