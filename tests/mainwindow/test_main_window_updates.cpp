// The update prompts as the window shows them: what the checker's answers
// open (or, for automatic checks, do not), the "Update Available" box with
// its buttons, escaped texts and what's-new browser, the deferral behind a
// modal window on a timer the test fires, addresses opened only over https,
// and the download window with its busy bar, failure and the refused save
// prompt. The checker talks only to a server this test starts on 127.0.0.1,
// which never answers: its answers are given through its own signals.
#include "app/dialogs.h"
#include "app/settings.h"
#include "mainwindow/main_window.h"
#include "mainwindow/main_window_updates.h"
#include "online/installation_repair.h"
#include "online/update_checker.h"
#include "online/update_downloader.h"
#include "online/update_service.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/menu_test_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QHostAddress>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTimer>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

// Receives what the window hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

// The box lays its buttons out by role: compared as a set.
QStringList buttonTexts(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) out << b->text();
    out.sort();
    return out;
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

// The next modal message box, once it is open; body decides what to click.
void whileBoxOpen(std::function<void(QMessageBox*)> body, bool* ran, int patience = 20) {
    QTimer::singleShot(0, [body, ran, patience] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box && patience > 0) {
            whileBoxOpen(body, ran, patience - 1);
            return;
        }
        ASSERT_NE(box, nullptr);
        *ran = true;
        body(box);
        if (box->isVisible()) box->reject();
    });
}

class Updates : public ::testing::Test {
protected:
    QTcpServer silent;  // accepts nothing: every request waits
    UrlRecorder urls;
    std::unique_ptr<MainWindow> window;
    void SetUp() override {
        clearSettings();
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        qputenv("QVS_UPDATE_BASEURL", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        QDesktopServices::setUrlHandler("https", &urls, "open");
        QDesktopServices::setUrlHandler("http", &urls, "open");
        window = std::make_unique<MainWindow>();
        window->checkForUpdates(false);
        ASSERT_NE(window->updateCheckerObject(), nullptr);
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        window.reset();
        qunsetenv("QVS_UPDATE_BASEURL");
    }
    UpdateChecker* checker() { return window->updateCheckerObject(); }
    static qvupd::UpdateInfo release(const QString& version) {
        qvupd::UpdateInfo info;
        info.version = version;
        info.releaseNotesUrl = "https://example.invalid/notes";
        return info;
    }
};

TEST_F(Updates, TheSkippedVersionIsSilentOnlyForAutomaticChecks) {
    setUpdateSkippedVersion("9.9.9");
    bool opened = false;
    QTimer::singleShot(0, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    emit checker()->updateAvailable(release("9.9.9"), false);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(window->updateOutcomeText.isEmpty());

    bool ran = false;
    whileBoxOpen(
        [](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), "Update Available");
            EXPECT_EQ(buttonTexts(box),
                      sorted({"Download", "Release Notes...", "Remind Me Later", "Skip This Version"}));
            EXPECT_EQ(box->defaultButton()->text(), "Download");
            EXPECT_EQ(box->informativeText(), "You are running " + qvupd::currentVersion() + ".");
            EXPECT_EQ(box->findChild<QTextBrowser*>(), nullptr) << "no what's new, no browser";
            buttonNamed(box, "Remind Me Later")->click();
        },
        &ran);
    emit checker()->updateAvailable(release("9.9.9"), true);
    EXPECT_TRUE(ran);
    EXPECT_EQ(window->updateOutcomeText, "Quarvel Studio 9.9.9 is available.");
}

TEST_F(Updates, MandatoryHasNoSkipNetworkTextsAreEscapedAndWhatsNewIsHtml) {
    qvupd::UpdateInfo info = release("2.0<img src=x>");
    info.mandatory = true;
    info.whatsNew = "Faster <b>stars</b>";
    info.whatsNewHtml = "<p>Faster <b>stars</b> <a href=\"file:///etc/passwd\">more</a></p>";
    bool ran = false;
    whileBoxOpen(
        [](QMessageBox* box) {
            EXPECT_EQ(buttonTexts(box), sorted({"Download", "Release Notes...", "Remind Me Later"}));
            EXPECT_EQ(box->text(), "<b>Quarvel Studio 2.0&lt;img src=x&gt; is available.</b>");
            EXPECT_TRUE(box->informativeText().endsWith("<br><br>This is a required update."));
            auto* browser = box->findChild<QTextBrowser*>();
            ASSERT_NE(browser, nullptr);
            EXPECT_FALSE(browser->openLinks());
            EXPECT_FALSE(browser->openExternalLinks());
            EXPECT_EQ(browser->toPlainText(), "Faster stars more");
            EXPECT_GE(browser->minimumWidth(), 460);
            buttonNamed(box, "Remind Me Later")->click();
        },
        &ran);
    emit checker()->updateAvailable(info, false);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(updateSkippedVersion().isEmpty());
}

TEST_F(Updates, AddressesOpenOnlyOverHttpsAndSkipIsRemembered) {
    struct Case {
        QString installer, notes, click;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.invalid/setup.exe", "", "Get the Installer...", true},
        {"http://example.invalid/setup.exe", "", "Get the Installer...", false},
        {"file:///tmp/setup.sh", "", "Get the Installer...", false},
        {"", "javascript:alert(1)", "Release Notes...", false},
        {"", "https://example.invalid/notes", "Release Notes...", true},
    };
    for (const Case& c : cases) {
        urls.opened.clear();
        qvupd::UpdateInfo info = release("3.1");
        info.installerOnly = !c.installer.isEmpty();
        info.installerUrl = c.installer;
        info.releaseNotesUrl = c.notes;
        ScriptedAnswerer answers;
        bool ran = false;
        whileBoxOpen([c](QMessageBox* box) { buttonNamed(box, c.click)->click(); }, &ran);
        emit checker()->updateAvailable(info, true);
        ASSERT_TRUE(ran);
        const QString address = c.installer.isEmpty() ? c.notes : c.installer;
        if (c.opened) {
            ASSERT_EQ(urls.opened.size(), 1) << address.toStdString();
            EXPECT_EQ(urls.opened[0].toString(), address);
            EXPECT_TRUE(answers.asked().isEmpty());
        } else {
            EXPECT_TRUE(urls.opened.isEmpty()) << address.toStdString();
            ASSERT_EQ(answers.asked().size(), 1) << address.toStdString();
            EXPECT_TRUE(answers.asked()[0].text.endsWith(address));
        }
    }
    bool ran = false;
    whileBoxOpen([](QMessageBox* box) { buttonNamed(box, "Skip This Version")->click(); }, &ran);
    emit checker()->updateAvailable(release("3.2"), true);
    EXPECT_EQ(updateSkippedVersion(), "3.2");
}

TEST_F(Updates, AnAutomaticOfferWaitsBehindAModalWindowAndMutedPromptsOnlyRecord) {
    bool offeredInside = false;
    QDialog busy(window.get());
    QTimer::singleShot(0, [&] {
        emit checker()->updateAvailable(release("4.0"), false);
        offeredInside = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        busy.reject();
    });
    busy.exec();
    EXPECT_FALSE(offeredInside);
    const QList<QTimer*> retries = checker()->findChildren<QTimer*>();
    ASSERT_EQ(retries.size(), 1);
    EXPECT_EQ(retries[0]->interval(), 3000);
    bool ran = false;
    whileBoxOpen([](QMessageBox* box) { EXPECT_EQ(box->windowTitle(), "Update Available"); }, &ran);
    mwtest::fire(retries[0]);
    EXPECT_TRUE(ran);

    window->updatePromptsMuted = true;
    bool opened = false;
    QTimer::singleShot(0, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    emit checker()->updateAvailable(release("4.1"), true);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(opened);
    EXPECT_EQ(window->updateOutcomeText, "Quarvel Studio 4.1 is available.");
}

TEST_F(Updates, UpToDateAndFailuresSpeakOnlyWhenAsked) {
    ScriptedAnswerer answers;
    emit checker()->upToDate(false);
    emit checker()->checkFailed("no route <b>x</b>", false);
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_EQ(window->statusBar()->currentMessage(), "Update check failed: no route <b>x</b>");
    emit checker()->upToDate(true);
    emit checker()->checkFailed("refused", true);
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].text, "Quarvel Studio " + qvupd::currentVersion() + " is the latest version.");
    EXPECT_EQ(answers.asked()[1].title, "Check for Updates");
    EXPECT_EQ(answers.asked()[1].text, "Could not check for updates.\n\nrefused");
    EXPECT_EQ(window->updateOutcomeText, "Could not check for updates. refused");
}

TEST_F(Updates, TheDownloadShowsABusyBarReportsFailureAndARefusedSaveKeepsRunning) {
    window->downloadUpdate(release("5.0"));
    auto* dialog = window->findChild<QDialog*>("updateDownload");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Downloading Update");
    UpdateDownloader* downloader = window->findChild<UpdateDownloader*>();
    ASSERT_NE(downloader, nullptr);
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    emit downloader->progress(1000, 0);
    EXPECT_EQ(bar->maximum(), 0) << "no total: the busy indicator";
    emit downloader->progress(250, 1000);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 25);
    {
        ScriptedAnswerer answers;
        emit downloader->finished(false, "Download canceled.");
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, "Update Download");
        EXPECT_EQ(answers.asked()[0].text, "The update could not be downloaded.\n\nDownload canceled.");
        EXPECT_FALSE(dialog->isVisible());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Ready: "Restart && Install" with unsaved work and Cancel in the save
    // prompt leaves everything as it was.
    window->downloadUpdate(release("5.0"));
    downloader = window->findChild<UpdateDownloader*>();
    ASSERT_NE(downloader, nullptr);
    window->setModified(true);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));  // Restart && Install
    emit downloader->finished(true, "/nowhere/5.0/apply-plan.json");
    ASSERT_GE(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].title, "Update Ready");
    ASSERT_EQ(answers.asked()[0].choices.size(), 2);
    EXPECT_EQ(answers.asked()[0].choices[0].text, "Restart && Install");
    EXPECT_EQ(answers.asked()[0].defaultChoice, 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Update downloaded and verified.");
    EXPECT_TRUE(window->isModified());
    EXPECT_TRUE(window->autosaveTimerObject()->isActive()) << "the session goes on";
}

// The hand-over in a child program: the stand-in updater beside it records
// its command line, the child quits, and when its event loop hangs the
// forced exit ends it with code 0 about 2 s later.
TEST(UpdateInstall, TheUpdaterStartsAndAHangingShutdownIsEndedWithCodeZero) {
    QTemporaryDir stage;
    QFile plan(stage.filePath("apply-plan.txt"));
    ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
    plan.write("version\t1\n");
    plan.close();
    const QString child = QStringLiteral(QV_INSTALL_CHILD);
    const QString updater = QFileInfo(child).absolutePath() + "/QuarvelUpdater";
    QFile::remove(updater);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_UPDATER_RECORDER), updater));
    ASSERT_TRUE(QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QV_RECORD_ARGS", stage.filePath("arguments.txt"));
    env.insert("QVS_UPDATE_BASEURL", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(var, stage.filePath(var));
    process.setProcessEnvironment(env);
    process.start(child, {stage.path()});
    ASSERT_TRUE(process.waitForStarted(10000));
    const qint64 pid = process.processId();
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().contains("quitting"));

    QFile record(stage.filePath("arguments.txt"));
    for (int i = 0; i < 100 && !record.exists(); ++i) QThread::msleep(20);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QStringList args = QString::fromLocal8Bit(record.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(args.size(), 5);
    EXPECT_EQ(args[0], QFileInfo(plan.fileName()).absoluteFilePath());
    EXPECT_TRUE(args.contains("--wait-pid"));
    EXPECT_EQ(args[args.indexOf("--wait-pid") + 1], QString::number(pid));
    EXPECT_TRUE(args.contains("--relaunch"));
    QFile::remove(updater);
}

// Runs events until pred holds or the limit passes: for what happens on the
// wire or in another process, never for a timer of the window's.
template <typename Pred>
bool waitOnWire(Pred pred, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A server on 127.0.0.1 that records each request line and answers 404;
// while holding, the answers wait for release.
class RecordingServer : public QTcpServer {
public:
    RecordingServer() {
        EXPECT_TRUE(listen(QHostAddress::LocalHost, 0));
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffers[socket] += socket->readAll();
                    if (!buffers[socket].contains("\r\n\r\n")) return;
                    requests << QString::fromLatin1(buffers[socket].left(buffers[socket].indexOf("\r\n")));
                    buffers.remove(socket);
                    if (holding)
                        held << socket;
                    else
                        notFound(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void release() {
        holding = false;
        for (QTcpSocket* socket : held) notFound(socket);
        held.clear();
    }
    QStringList requests;
    bool holding = false;

private:
    static void notFound(QTcpSocket* socket) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket*, QByteArray> buffers;
    QList<QTcpSocket*> held;
};

// What the window does at launch: the automatic check after it is shown,
// silent unless an update is offered, seen by the server only once its
// timer fires; nothing at all with the setting off.
TEST(LaunchUpdates, TheAutomaticCheckAfterTheWindowIsShownReachesTheServer) {
    for (const bool autoCheck : {true, false}) {
        SCOPED_TRACE(autoCheck ? "update/autoCheck on" : "update/autoCheck off");
        clearSettings();
        setUpdateAutoCheck(autoCheck);
        RecordingServer server;
        qputenv("QVS_UPDATE_BASEURL", server.base().toUtf8());
        ScriptedAnswerer answers;
        MainWindow window;
        window.show();
        startUpdateServicesAtLaunch(window);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(server.requests.isEmpty()) << "nothing before the timer";
        auto* timer = window.findChild<QTimer*>("updateLaunchCheck");
        if (!autoCheck) {
            EXPECT_EQ(timer, nullptr);
            EXPECT_EQ(window.updateCheckerObject(), nullptr);
            qunsetenv("QVS_UPDATE_BASEURL");
            continue;
        }
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 2500);
        mwtest::fire(timer);
        ASSERT_TRUE(waitOnWire([&] { return !window.updateOutcomeText.isEmpty(); }, 20000));
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_TRUE(server.requests[0].startsWith("GET /stable/linux-" + qvupd::updateArch() + "/manifest.json?"))
            << server.requests[0].toStdString();
        EXPECT_TRUE(server.requests[0].contains("ver=" + qvupd::currentVersion()));
        // The failure of an automatic check goes to the status bar alone.
        EXPECT_TRUE(window.updateOutcomeText.startsWith("Could not check for updates. "));
        EXPECT_TRUE(answers.asked().isEmpty());
        EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Update check failed: "));
        qunsetenv("QVS_UPDATE_BASEURL");
    }
}

// "Check for Updates" while the automatic check is on the wire sends no
// check of its own: it joins the running one, and that check's outcome is
// shown as the answer to the user (a warning box, not the status bar).
TEST(LaunchUpdates, CheckForUpdatesDuringTheAutomaticCheckJoinsItAndShowsItsOutcome) {
    clearSettings();
    setUpdateAutoCheck(true);
    RecordingServer server;
    server.holding = true;
    qputenv("QVS_UPDATE_BASEURL", server.base().toUtf8());
    ScriptedAnswerer answers;
    MainWindow window;
    window.show();
    startUpdateServicesAtLaunch(window);
    auto* timer = window.findChild<QTimer*>("updateLaunchCheck");
    ASSERT_NE(timer, nullptr);
    mwtest::fire(timer);
    ASSERT_TRUE(waitOnWire([&] { return server.requests.size() == 1; }, 20000));

    QAction* check = mwtest::findAction(mwtest::topMenu(window, "&Help"), "Check for &Updates...");
    ASSERT_NE(check, nullptr);
    check->trigger();
    EXPECT_EQ(window.statusBar()->currentMessage(), "Checking for updates...");
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(server.requests.size(), 1) << "the user's check sends nothing of its own";
    EXPECT_TRUE(window.updateOutcomeText.isEmpty());

    server.release();
    ASSERT_TRUE(waitOnWire([&] { return !window.updateOutcomeText.isEmpty(); }, 20000));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(window.updateOutcomeText, "Could not check for updates. server replied: Not Found");
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Check for Updates");
    EXPECT_EQ(answers.asked()[0].text, "Could not check for updates.\n\nserver replied: Not Found");
    EXPECT_FALSE(window.statusBar()->currentMessage().startsWith("Update check failed: "));
    EXPECT_EQ(server.requests.size(), 1);
    qunsetenv("QVS_UPDATE_BASEURL");
}

// What a window's start of its update services asks, the first time; a
// second start must ask nothing, as each reason is shown once.
QVector<Dialogs::Request> askedAtTwoStarts() {
    MainWindow window;
    window.show();
    QVector<Dialogs::Request> first;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "next start");
        ScriptedAnswerer answers;
        startUpdateServicesAtLaunch(window);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        if (run == 0) first = answers.asked();
        else EXPECT_TRUE(answers.asked().isEmpty());
    }
    return first;
}

// The reason the updater left beside a plan it did not install is shown at
// the next start, once.
TEST(LaunchUpdates, WhyTheLastUpdateWasNotInstalledIsShownOnce) {
    clearSettings();
    setUpdateAutoCheck(false);
    const QString folder = updateStagingRoot() + "/9.0";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile result(folder + "/apply-result.txt");
    ASSERT_TRUE(result.open(QIODevice::WriteOnly));
    result.write("5\nThe installation folder /opt/quarvel cannot be written.\n");
    result.close();
    const QVector<Dialogs::Request> asked = askedAtTwoStarts();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Install Update");
    EXPECT_EQ(asked[0].text,
              "The update to Quarvel Studio 9.0 was not installed (the updater ended with code 5):\n\n"
              "The installation folder /opt/quarvel cannot be written.\n\nThis version is still the one "
              "installed.");
    EXPECT_FALSE(QFileInfo::exists(result.fileName()));
    QDir(folder).removeRecursively();
}

// Opens the FIFO's writing end once a reader waits in open, so that a
// window that wrongly waits on it is let go (and then shows what it read)
// instead of stopping the test; gives up after 10 s, or when dropped.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& path)
        : path_(QFile::encodeName(path)), thread_([this] {
              for (int i = 0; i < 200 && !done_; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                  if (fd < 0) continue;  // no reader waiting
                  const char text[] = "0\nread from a FIFO\n";
                  (void)!::write(fd, text, sizeof text - 1);
                  ::close(fd);
                  return;
              }
          }) {}
    ~FifoWatchdog() {
        done_ = true;
        thread_.join();
    }

private:
    QByteArray path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What the start-up repair could not do is shown at the window's start as
// the updater's reasons are, once; FIFOs under the result file's name, in
// the staging root and beside a plan, are never waited on and not shown.
TEST(LaunchUpdates, TheStartUpRepairsReasonIsShownAndFifosAreNeverWaitedOn) {
    clearSettings();
    setUpdateAutoCheck(false);
    QTemporaryDir dir;
    const QString install = dir.filePath("install");
    ASSERT_TRUE(QDir().mkpath(install));
    QFile journal(install + "/.qvupd-journal");
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.write("not a journal\n");
    journal.close();
    const QString root = updateStagingRoot();
    EXPECT_EQ(qvupd::repairInstallation(QFile::encodeName(install).toStdString(), QFile::encodeName(root).toStdString(),
                                        0),
              qvupd::RepairStep::GoOn);
    ASSERT_TRUE(QFileInfo::exists(root + "/apply-result.txt"));
    const QString beside = root + "/9.1/apply-result.txt";
    ASSERT_TRUE(QDir().mkpath(root + "/9.1"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(beside).constData(), 0600), 0);
    QVector<Dialogs::Request> asked;
    {
        FifoWatchdog watchdog(beside);
        asked = askedAtTwoStarts();
    }
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, "Interrupted Update");
    EXPECT_TRUE(asked[0].text.startsWith(
        "Quarvel Studio found an update that was interrupted, and it needs attention:\n\nAn interrupted update in " +
        install + " could not be finished or undone; the apply log " + root + "/apply-log.txt says more."))
        << asked[0].text.toStdString();
    EXPECT_TRUE(asked[0].text.contains("cannot be read - left for inspection, install untouched"))
        << asked[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/apply-result.txt"));
    EXPECT_TRUE(QFileInfo(beside).exists()) << "a FIFO is left as it is";
    QDir(root).removeRecursively();
}

// A folder this process cannot write, whoever runs it: the immutable flag
// for root (which write bits do not stop), else no write bits. Undone when
// the guard ends.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path) : path_(QFile::encodeName(path)) {
        if (::geteuid() == 0) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) ::close(fd);
        } else {
            ::chmod(path_.constData(), 0555);
        }
    }
    ~UnwritableFolder() {
        if (immutable_) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        ::chmod(path_.constData(), 0755);
    }
    // Whether the folder really refuses a new file.
    bool holds() const { return !canWriteIntoFolder(QFile::decodeName(path_)); }

private:
    QByteArray path_;
    bool immutable_ = false;
};

// Runs inside a copy of this program placed in an installation folder (the
// test below starts it): the window takes "Restart && Install" on a staged
// update and writes what it asked the user, one request a line.
TEST(UpdateInstall, DISABLED_HandOverFromTheInstallationFolder) {
    const QString report = qEnvironmentVariable("QV_HANDOVER_REPORT");
    const QString stage = qEnvironmentVariable("QV_HANDOVER_STAGE");
    ASSERT_FALSE(report.isEmpty());
    MainWindow window;
    qvupd::UpdateInfo info;
    info.version = "9.0";
    window.downloadUpdate(info);
    UpdateDownloader* downloader = window.findChild<UpdateDownloader*>();
    ASSERT_NE(downloader, nullptr);
    ScriptedAnswerer answers;
    answers.push(Answer::chose(0));  // Restart && Install
    emit downloader->finished(true, stage + "/apply-plan.json");
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (const Dialogs::Request& r : answers.asked())
        out.write((r.title + "\t" + QString(r.text).replace('\n', "|") + "\n").toUtf8());
}

// "Restart && Install" in an installation folder the user cannot write:
// the window says why, naming the folder, before it quits for anything, and
// the updater is never started; in a writable one it is.
TEST(UpdateInstall, AnInstallationThatCannotBeWrittenIsRefusedBeforeQuitting) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable installation" : "installation that cannot be written");
        QTemporaryDir root;
        const QString install = root.filePath("install");
        const QString stage = root.filePath("stage");
        ASSERT_TRUE(QDir().mkpath(install));
        ASSERT_TRUE(QDir().mkpath(stage));
        QFile plan(stage + "/apply-plan.txt");
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write("version\t9.0\n");
        plan.close();
        const QString program = install + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_UPDATER_RECORDER), install + "/QuarvelUpdater"));
        std::unique_ptr<UnwritableFolder> guard;
        if (!writable) {
            guard = std::make_unique<UnwritableFolder>(install);
            if (!guard->holds()) GTEST_SKIP() << "no way to make a folder this process cannot write";
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QV_HANDOVER_REPORT", root.filePath("asked.txt"));
        env.insert("QV_HANDOVER_STAGE", stage);
        env.insert("QV_RECORD_ARGS", root.filePath("arguments.txt"));
        process.setProcessEnvironment(env);
        process.start(program, {"--gtest_also_run_disabled_tests",
                                "--gtest_filter=UpdateInstall.DISABLED_HandOverFromTheInstallationFolder"});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
        QFile asked(root.filePath("asked.txt"));
        ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(asked.readAll()).split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Update Ready\t"));
        if (writable) {
            EXPECT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
            ASSERT_TRUE(waitOnWire([&] { return QFileInfo::exists(root.filePath("arguments.txt")); }, 10000));
            continue;
        }
        ASSERT_EQ(lines.size(), 2) << lines.join("\n").toStdString();
        EXPECT_EQ(lines[1], "Install Update\tQuarvel Studio 9.0 cannot be installed here: the folder " + install +
                                " cannot be written by this user.||Install it with the full installer, or ask the "
                                "person who manages this computer. The update stays downloaded.");
        QThread::msleep(300);  // a started updater would have written by now
        EXPECT_FALSE(QFileInfo::exists(root.filePath("arguments.txt"))) << "the updater must not be started";
    }
}

}  // namespace

#include "test_main_window_updates.moc"
