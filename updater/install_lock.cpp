#include "updater/install_lock.h"

#include "updater/apply_transaction.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace qvapply {

LockResult InstallLock::take(const std::string& installDir)
{
    fd = UniqueFd();
    const UniqueFd folder = openFolder(installDir);
    if (!folder.valid()) return LockResult::NotWritable;
    UniqueFd file(::openat(folder.get(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return LockResult::NotWritable;
    for (;;) {
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NotWritable;
    }
    fd = std::move(file);
    return LockResult::Taken;
}

StartRecovery recoverBeforeStart(const std::string& installDir)
{
    const UniqueFd folder = openFolder(installDir);
    struct stat st {};
    if (!folder.valid() || ::fstatat(folder.get(), kJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return StartRecovery::NothingToDo;
    InstallLock lock;
    switch (lock.take(installDir)) {
    case LockResult::Taken: break;
    case LockResult::Busy: return StartRecovery::Busy;
    case LockResult::NotWritable: return StartRecovery::Failed;
    }
    return recoverUnfinishedApply(installDir) ? StartRecovery::Finished : StartRecovery::Failed;
}

}  // namespace qvapply
