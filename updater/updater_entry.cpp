#include "updater/updater_entry.h"

#include "updater/apply_log.h"
#include "updater/apply_transaction.h"
#include "updater/install_lock.h"
#include "updater/installed_version.h"
#include "updater/plan_reader.h"
#include "updater/plan_trust.h"
#include "updater/update_paths.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvapply {

namespace {

constexpr int kWaitMs = 60000;
constexpr const char* kWriteTestName = ".qvupd_write_test.tmp";

// Whether a file can be made in the folder: the real test of write rights,
// whoever owns it and whatever its mode says.
bool canWriteInto(const std::string& folder, int* error)
{
    const UniqueFd dir = openFolder(folder);
    if (!dir.valid()) {
        *error = errno;
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::openat(dir.get(), kWriteTestName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(dir.get(), kWriteTestName, 0);
            return true;
        }
        *error = errno;
        // A test file left by a run that was killed is ours to remove.
        if (errno != EEXIST || ::unlinkat(dir.get(), kWriteTestName, 0) != 0) return false;
    }
    return false;
}

std::string exeOf(pid_t pid, int* error)
{
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        *error = errno;
        return {};
    }
    std::string exe(buffer, std::size_t(n));
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

std::string realFile(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Polling for systems without pidfd_open: only "no such process" ends it.
WaitResult pollWithKill(pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return WaitResult::Ended;
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::StillRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void relaunchApp(const std::string& target)
{
    if (target.empty()) {
        appendLog("relaunch: SKIPPED, no --relaunch was passed");
        return;
    }
    const bool root = ::geteuid() == 0;
    appendLog("relaunch: target=" + target + " elevated=" + (root ? "1" : "0"));
    if (root) {
        // The program would run with root's rights and settings: the user
        // starts it again.
        appendLog("relaunch: SKIPPED, running as root");
        return;
    }
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    const std::string folder = parentFolder(target);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::string program = target;
    char* argv[] = {program.data(), nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, target.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        appendLog("Relaunch: posix_spawn FAILED, rc=" + std::to_string(rc));
    else
        appendLog("Relaunched directly (was not elevated)");
}

}  // namespace

long long leadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > (1LL << 40)) break;
    }
    return negative ? -value : value;
}

bool parseUpdaterArguments(const std::vector<std::string>& words, UpdaterArguments* out)
{
    if (words.size() < 2) return false;
    UpdaterArguments args;
    args.planPath = words[1];
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasValue = i + 1 < words.size();
        if (word == "--wait-pid" && hasValue) {
            const long long pid = leadingInteger(words[++i]);
            // Zero or less would name a process group, not a process.
            args.waitPid = pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
        } else if (word == "--relaunch" && hasValue) {
            args.relaunchTarget = words[++i];
        } else if (word == "--elevated") {
            args.elevated = true;
        }
    }
    *out = args;
    return true;
}

WaitResult waitForProgramEnd(pid_t pid, const std::string& expectedExe, int timeoutMs)
{
    if (pid <= 0) return WaitResult::Ended;
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        if (errno == ESRCH) return WaitResult::Ended;
        appendLog("pidfd_open failed (err " + std::to_string(errno) + ") - watching pid " + std::to_string(pid) +
                  " by polling");
        return pollWithKill(pid, timeoutMs);
    }
    const UniqueFd guard(pidfd);
    if (!expectedExe.empty()) {
        // Another program under that pid (or one we may not look at: the
        // program runs as this user) means the pid was reused and the
        // program has ended. Should the process end between pidfd_open and
        // this look, both answers agree: it has ended (the poll below sees it).
        int error = 0;
        const std::string exe = exeOf(pid, &error);
        if (exe.empty() ? (error == ENOENT || error == EACCES || error == EPERM)
                        : exe != realFile(expectedExe)) {
            appendLog("pid " + std::to_string(pid) + " runs " + (exe.empty() ? std::string("?") : exe) +
                      ", not " + expectedExe + " - the program has ended");
            return WaitResult::Ended;
        }
    }
    pollfd p{pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int rc = ::poll(&p, 1, int(std::max<long long>(0, left.count())));
        if (rc > 0) return WaitResult::Ended;
        if (rc == 0) return WaitResult::StillRunning;
        if (errno != EINTR) return WaitResult::StillRunning;
    }
}

int runUpdater(const std::vector<std::string>& words)
{
    UpdaterArguments args;
    if (!parseUpdaterArguments(words, &args)) return 2;
    // The program has quit (or is about to): whatever refuses the update
    // from here on starts it again, and tells it why.
    const std::string planFolder = parentFolder(args.planPath).empty() ? std::string(".") : parentFolder(args.planPath);
    const auto refuse = [&args, &planFolder](int code, const std::string& reason) {
        writeResult(planFolder, std::to_string(code), reason);
        relaunchApp(args.relaunchTarget);
        return code;
    };
    ApplyPlan plan;
    if (!readApplyPlan(args.planPath, &plan)) return refuse(3, "The update plan could not be read.");
    const TrustInput trust{args.planPath, ownProgramFolder(), updatePublicKey()};
    if (!planIsTrusted(&plan, trust, nullptr))
        return refuse(3, "The update plan does not match the signed update information.");

    setLogPath(joinPath(plan.stagingDir, kLogName));
    appendLog("--- applier start (version " + plan.version + ", elevatedArg=" + (args.elevated ? "1" : "0") + ") ---");

    // The lock comes before the write test and any recovery: a second run
    // must not touch a file of an installation another run is changing.
    InstallLock lock;
    const LockResult locked = lock.take(plan.installDir);
    if (locked == LockResult::Busy) {
        appendLog("another applier is at work on " + plan.installDir + " - exiting, install untouched");
        appendLog("--- applier done: ABORTED (another applier is running) ---");
        return 6;
    }
    int error = locked == LockResult::NotWritable ? errno : 0;
    if (locked == LockResult::NotWritable)
        appendLog("Cannot take the lock " + joinPath(plan.installDir, kLockName) + " (" + openErrorText(error) + ")");
    // Where no lock can be made this run cannot change a file either; with
    // "--elevated" it goes on to find that out in its apply, as it would.
    const bool unwritable = locked == LockResult::NotWritable &&
                            (error == EACCES || error == EPERM || error == EROFS);
    if ((locked == LockResult::NotWritable && !(args.elevated && unwritable)) ||
        (!args.elevated && !canWriteInto(plan.installDir, &error))) {
        appendLog("install dir not writable (err " + std::to_string(error) +
                  ") - this system has no elevation, install untouched");
        appendLog("--- applier done: ABORTED (install dir not writable) ---");
        lock.release();
        return refuse(5, "The installation folder " + plan.installDir + " cannot be written.");
    }
    if (args.waitPid != 0 && waitForProgramEnd(args.waitPid, args.relaunchTarget, kWaitMs) == WaitResult::StillRunning) {
        appendLog("the app (pid " + std::to_string(args.waitPid) +
                  ") was still running after 60 s - ABORTING, install untouched");
        appendLog("--- applier done: ABORTED (app did not exit) ---");
        writeResult(planFolder, "4", "Quarvel Studio was still running after 60 seconds.");
        return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const bool recovered = recoverUnfinishedApply(plan.installDir);
    ApplyFailure failure = ApplyFailure::None;
    const bool ok = recovered && applyPlan(plan, &failure);
    if (ok) updateDisplayVersion(plan.installDir, plan.version);
    // The relaunched program looks for an unfinished apply under this lock.
    lock.release();
    if (ok) {
        ::unlink(joinPath(planFolder, kResultName).c_str());
        relaunchApp(args.relaunchTarget);
    } else if (!recovered) {
        refuse(1, "The journal of an earlier update that was interrupted, in " + plan.installDir +
                      ", could not be read or dealt with, so this update was not applied; see " + logPath() + ".");
    } else if (failure == ApplyFailure::Untouched) {
        refuse(1, "The update was refused before any file was changed; the installation is untouched; see " +
                      logPath() + ".");
    } else if (failure == ApplyFailure::RollbackIncomplete) {
        refuse(1, "The update could not be applied, and undoing it is not complete (the backups and the journal "
                  "are kept for the next start); see " + logPath() + ".");
    } else {
        refuse(1, "The update could not be applied and was rolled back; see " + logPath() + ".");
    }
    appendLog(ok ? "--- applier done: SUCCESS ---" : "--- applier done: FAILED (rolled back) ---");
    return ok ? 0 : 1;
}

}  // namespace qvapply
