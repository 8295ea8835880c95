#include "updater/install_lock.h"

#include "updater/apply_transaction.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvapply {

LockResult InstallLock::take(const std::string& installDir)
{
    release();
    folder = openFolder(installDir);
    if (!folder.valid()) return LockResult::NotWritable;
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd file(::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.valid()) return LockResult::NotWritable;
        int rc;
        while ((rc = ::flock(file.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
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

StartRecovery recoverBeforeStart(const std::string& installDir)
{
    const UniqueFd folder = openFolder(installDir);
    struct stat st {};
    if (!folder.valid()) return StartRecovery::NothingToDo;
    if (::fstatat(folder.get(), kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A lock file alone is what a run killed before its journal left:
        // taken and let go, it goes (an applier at work keeps it).
        if (::fstatat(folder.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            InstallLock stale;
            if (stale.take(installDir) == LockResult::Busy) return StartRecovery::Busy;
        }
        return StartRecovery::NothingToDo;
    }
    InstallLock lock;
    switch (lock.take(installDir)) {
    case LockResult::Taken: break;
    case LockResult::Busy: return StartRecovery::Busy;
    case LockResult::NotWritable: return StartRecovery::Failed;
    }
    return recoverUnfinishedApply(installDir) ? StartRecovery::Finished : StartRecovery::Failed;
}

}  // namespace qvapply
