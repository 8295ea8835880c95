/*
 * Runs one manual update check in a main window and judges the text it leaves for the user.
 * runUpdateCheckOption vets the address, builds the window and the view that mutes it, and hands
 * the view to runUpdateWindowCheck. That points the updater at the address through an environment
 * variable, starts the check and waits in an event loop for one of three signals or the time
 * limit; only then are the outcome and status texts read. The check has to be started before its
 * checker is asked for, and the view has to end before its window.
 */
#include "selftest/check_update_window.h"

#include "mainwindow/main_window.h"
#include "online/update_checker.h"
#include "online/update_service.h"
#include "selftest/check_harness.h"

#include <QEventLoop>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int kPatienceMs = 30000;

// A plain substring test that ignores case, so an ordinary link in the notes counts as remote just
// as an image does.
bool holdsRemoteResource(const QString& html) {
    for (const char* marker : {"<img", "http://", "https://"})
        if (html.contains(QLatin1String(marker), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

MainWindowUpdateView::MainWindowUpdateView(MainWindow& window) : window_(window) {
    // Muted before a check can start. The old outcome text is cleared so that a check that says
    // nothing shows up as empty and not as the answer of the one before.
    window_.updatePromptsMuted = true;
    window_.updateOutcomeText.clear();
}

MainWindowUpdateView::~MainWindowUpdateView() { window_.updatePromptsMuted = false; }

void MainWindowUpdateView::startManualCheck() { window_.checkForUpdates(true); }
UpdateChecker* MainWindowUpdateView::checker() { return window_.updateCheckerObject(); }
QString MainWindowUpdateView::outcomeText() const { return window_.updateOutcomeText; }
QString MainWindowUpdateView::statusMessage() const { return window_.statusBar()->currentMessage(); }

int runUpdateWindowCheck(const QString& baseUrl, UpdateOutcomeView& view, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, QStringLiteral("  ") + line); };
    qputenv("QVS_UPDATE_BASEURL", baseUrl.toUtf8());
    // Removes the variable on every return, the early ones included, so a later check in this
    // process does not inherit the address.
    struct Unset {
        ~Unset() { qunsetenv("QVS_UPDATE_BASEURL"); }
    } unset;

    view.startManualCheck();
    UpdateChecker* checker = view.checker();
    if (!checker) {
        put(QStringLiteral("the check never finished"));
        return 1;
    }
    QEventLoop loop;
    bool done = false, offered = false;
    qvupd::UpdateInfo info;
    // Connected after the window's own handlers, so its texts are in place.
    QObject::connect(checker, &UpdateChecker::upToDate, &loop, [&](bool) {
        done = true;
        loop.quit();
    });
    QObject::connect(checker, &UpdateChecker::checkFailed, &loop, [&](const QString&, bool) {
        done = true;
        loop.quit();
    });
    QObject::connect(checker, &UpdateChecker::updateAvailable, &loop, [&](const qvupd::UpdateInfo& given, bool) {
        info = given;
        offered = done = true;
        loop.quit();
    });
    // Running out of time only quits the loop and leaves done false, which is how the code below
    // tells it from an answer.
    QTimer::singleShot(kPatienceMs, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    if (!done) {
        put(QStringLiteral("the check never finished"));
        return 1;
    }

    int problems = 0;
    const auto problem = [&](const QString& line) {
        put(line);
        ++problems;
    };
    const QString outcome = view.outcomeText();
    // Goes through put and not problem: a line for the reader that counts as no failure.
    put(QStringLiteral("[outcome] %1").arg(outcome));
    if (outcome.isEmpty()) problem(QStringLiteral("a manual check ended without telling the user anything"));
    if (outcome.startsWith(QLatin1String("Could not check"))) problem(QStringLiteral("the check failed against this repo"));
    // With an offer the user must be told the new version, without one the version now running; a
    // failed check is held to the running version too.
    const QString expected = offered ? info.version : qvupd::currentVersion();
    if (!outcome.contains(expected))
        problem(QStringLiteral("the answer does not name %1 (running %2)").arg(expected, qvupd::currentVersion()));
    if (view.statusMessage().startsWith(QLatin1String("Checking")))
        problem(QStringLiteral("the status bar is still stuck on Checking for updates"));

    if (offered) {
        put(QStringLiteral("[whatsNew] %1 chars, html %2 chars").arg(info.whatsNew.size()).arg(info.whatsNewHtml.size()));
        put(QStringLiteral("[installerOnly] %1 url=%2")
                .arg(info.installerOnly ? QStringLiteral("yes") : QStringLiteral("no"), info.installerUrl));
        if (info.installerOnly && info.installerUrl.trimmed().isEmpty())
            problem(QStringLiteral("installer-only with no installer url"));
        // Blank notes count once; the version is looked for only in notes that have text.
        if (info.whatsNew.trimmed().isEmpty())
            problem(QStringLiteral("the manifest offered an update with no What's New text"));
        else if (!info.whatsNew.contains(info.version))
            problem(QStringLiteral("the notes never name the version being offered (%1)").arg(info.version));
        // Rich text is optional: having none is no problem, but what is there gets both tests.
        if (!info.whatsNewHtml.trimmed().isEmpty()) {
            if (!info.whatsNewHtml.contains(info.version))
                problem(QStringLiteral("the rich-text notes do not name the version being offered"));
            if (holdsRemoteResource(info.whatsNewHtml))
                problem(QStringLiteral("the rich-text notes reference a remote resource"));
        }
    }
    return problems;
}

int runUpdateCheckOption(const QString& baseUrl) {
    // Any other address would be replaced by the built-in one, and the
    // check would ask the real repository instead of the one it was given.
    if (!qvupd::isAcceptableBaseOverride(baseUrl)) {
        printToStderr(QStringLiteral("updatecheck: %1 is neither an https address nor http on this machine - "
                                     "refused\n")
                          .arg(baseUrl));
        return 2;
    }
    MainWindow window;
    MainWindowUpdateView view(window);
    QString report;
    const int problems = runUpdateWindowCheck(baseUrl, view, &report);
    return printCheckOutcome(PrintPattern::ReportAndVerdict, report, problems,
                             "updatecheck: fetch / verify / compare / report %s\n");
}
