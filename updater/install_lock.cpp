#include "updater/install_lock.h"

#include "updater/apply_log.h"
#include "updater/apply_transaction.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvapply {

LockResult InstallLock::take(const std::string& installDir, int waitMs)
{
    release();
    folder = openFolder(installDir);
    if (!folder.valid()) return LockResult::NotWritable;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd file = openRegularAt(folder.get(), kLockName, O_RDWR | O_CREAT, 0644);
        if (!file.valid()) return LockResult::NotWritable;
        int rc;
        while ((rc = ::flock(file.get(), LOCK_EX | LOCK_NB)) != 0 &&
               (errno == EINTR || (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline))) {
            // A poll, not a blocking flock: the wait must end at its bound.
            if (errno == EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (rc != 0) return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NotWritable;
        struct stat mine {}, named {};
        if (::fstat(file.get(), &mine) == 0 &&
            ::fstatat(folder.get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            fd = std::move(file);
            return LockResult::Taken;
        }
        // Its holder removed it as it let go: lock the file now there.
    }
    errno = EBUSY;
    return LockResult::Busy;
}

void InstallLock::release()
{
    if (fd.valid()) ::unlinkat(folder.get(), kLockName, 0);
    fd = UniqueFd();
    folder = UniqueFd();
}

StartRecovery recoverBeforeStart(const std::string& installDir, int waitMs)
{
    const UniqueFd folder = openFolder(installDir);
    if (!folder.valid()) return StartRecovery::NothingToDo;
    const auto present = [&folder](const char* name, bool regularOnly) {
        struct stat st {};
        return ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (!regularOnly || S_ISREG(st.st_mode));
    };
    // A lock file alone is what a run killed before its journal left, or
    // the lock of an applier at work: taken and let go, it goes.
    if (!present(kJournalName, false) && !present(kLockName, true)) return StartRecovery::NothingToDo;
    InstallLock lock;
    const LockResult locked = lock.take(installDir, waitMs);
    const int lockError = errno;
    if (locked == LockResult::Busy) return StartRecovery::Busy;
    // The applier waited for has finished, or left a journal behind.
    if (!present(kJournalName, false)) return StartRecovery::NothingToDo;
    if (locked == LockResult::NotWritable) {
        appendLog("Cannot take the lock " + joinPath(installDir, kLockName) + " (" + openErrorText(lockError) +
                  ") - the journal is left, install untouched");
        return StartRecovery::Failed;
    }
    return recoverUnfinishedApply(installDir) ? StartRecovery::Finished : StartRecovery::Failed;
}

}  // namespace qvapply
