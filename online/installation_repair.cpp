/*
 * Finishes or undoes an interrupted update, then executes the program's file anew so that the
 * recovered installation is what runs. repairInstallationAtStart finds the folder, has
 * repairInstallation recover and log, and acts on the step that comes back. An environment
 * variable handed across execv marks the second start, which keeps repairs from restarting the
 * program without end. A recovery that fails or stays busy does not stop the start; its reason
 * goes to standard error and to the result in the staging root.
 */
#include "online/installation_repair.h"

#include "updater/apply_log.h"
#include "updater/apply_transaction.h"
#include "updater/install_lock.h"
#include "updater/update_paths.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qvupd {

namespace {

bool present(const std::string& folder, const char* name)
{
    // lstat does not follow links, so a dangling symbolic link under the name still counts as
    // present; any error counts as absent.
    struct stat st {};
    return ::lstat(qvapply::joinPath(folder, name).c_str(), &st) == 0;
}

void leaveResult(const std::string& stagingRoot, const std::string& reason)
{
    std::fprintf(stderr, "%s\n", reason.c_str());
    qvapply::writeResult(stagingRoot, "repair", reason);
}

}  // namespace

RepairStep repairInstallation(const std::string& installDir, const std::string& stagingRoot, int waitMs)
{
    // The ordinary start ends here: with neither journal nor lock present, no staging folder or
    // log is made.
    if (!present(installDir, qvapply::kJournalName) && !present(installDir, qvapply::kLockName))
        return RepairStep::GoOn;
    QDir().mkpath(QFile::decodeName(stagingRoot.c_str()));
    const std::string log = qvapply::joinPath(stagingRoot, qvapply::kLogName);
    qvapply::setLogPath(log);
    qvapply::forgetRecentLog();
    // Rounded up, for the messages only: 1500 ms reads as 2 s, and 1 ms as 1 s instead of 0.
    const int waitSeconds = (waitMs + 999) / 1000;
    // The first try is given no waiting time, so that the notice below is out before a wait that
    // could look like a hang.
    qvapply::StartRecovery outcome = qvapply::recoverBeforeStart(installDir, 0);
    if (outcome == qvapply::StartRecovery::Busy) {
        std::fprintf(stderr, "An update is being applied to %s; waiting up to %d s for it to finish.\n",
                     installDir.c_str(), waitSeconds);
        std::fflush(stderr);
        qvapply::appendLog("--- start-up repair: waiting for the applier at work on " + installDir + " ---");
        outcome = qvapply::recoverBeforeStart(installDir, waitMs);
    }
    // Only Finished changes this; in the other outcomes the installation gives no reason to start
    // again.
    RepairStep step = RepairStep::GoOn;
    switch (outcome) {
    case qvapply::StartRecovery::NothingToDo: break;
    case qvapply::StartRecovery::Busy:
        qvapply::appendLog("--- start-up repair: the applier was still at work after " + std::to_string(waitSeconds) +
                           " s - starting without it ---");
        leaveResult(stagingRoot, "An update was still being applied to " + installDir + " after " +
                                     std::to_string(waitSeconds) +
                                     " s, and Quarvel Studio started without waiting longer: the installation may be "
                                     "incomplete until it has finished. Close Quarvel Studio and start it again "
                                     "later; the apply log " + log + " says more.");
        break;
    case qvapply::StartRecovery::Failed:
        leaveResult(stagingRoot, "An interrupted update in " + installDir +
                                     " could not be finished or undone; the apply log " + log +
                                     " says more. Its last lines:\n" + qvapply::recentLog());
        qvapply::appendLog("--- start-up repair: FAILED ---");
        break;
    case qvapply::StartRecovery::Finished:
        qvapply::appendLog("--- start-up repair: done ---");
        step = RepairStep::StartAgain;
        break;
    }
    // Each case breaks instead of returning, so the log path set above is cleared whatever the
    // outcome.
    qvapply::setLogPath(std::string());
    return step;
}

void repairInstallationAtStart(char** argv, const std::string& stagingRoot)
{
    // Read and cleared at once: nothing this program starts inherits it.
    const bool restarted = std::getenv(kRepairRestartMarker) != nullptr;
    ::unsetenv(kRepairRestartMarker);
    const std::string folder = qvapply::ownProgramFolder();
    if (folder.empty()) return;
    if (repairInstallation(folder, stagingRoot, kRepairWaitMs) != RepairStep::StartAgain) return;
    if (restarted) {
        // A second repair right after the first: starting again would only
        // repeat it.
        std::fprintf(stderr, "An interrupted update in %s was completed or undone again right after the program "
                             "had started again for it; going on as it is.\n", folder.c_str());
        return;
    }
    std::fprintf(stderr, "An interrupted update in %s was completed or undone; starting again.\n", folder.c_str());
    // execv replaces the process without flushing stdio, so text still buffered would be lost.
    std::fflush(stderr);
    // The file now under the program's name, not the running one, which the
    // recovery may have replaced (then /proc/self/exe names the old inode).
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the length it returns.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return;
    std::string exe(buffer, std::size_t(n));
    const std::string deleted = " (deleted)";
    // Linux adds this suffix to the link's text once the running file has been unlinked:
    // "/opt/app/studio (deleted)" becomes "/opt/app/studio", the path where the new file is
    // expected.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    ::setenv(kRepairRestartMarker, "1", 1);
    ::execv(exe.c_str(), argv);
    // Could not start again: go on as the program that is running.
    ::unsetenv(kRepairRestartMarker);
    std::fprintf(stderr, "Could not start %s again; going on as the program that is running.\n", exe.c_str());
}

}  // namespace qvupd
