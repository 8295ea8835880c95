// One applier at a time on an installation: an exclusive flock on the file
// ".qvupd-lock" beside the journal, taken before any recovery or apply and
// held until the run ends (the kernel drops it when the process dies, so a
// killed run never blocks the next). The holder removes the file as it lets
// go; a run that locked a file already removed finds that it no longer has
// that name and tries again, so two runs never hold two different files.
// Texts as in updater/plan_reader.h.
#pragma once

#include "updater/update_paths.h"

#include <string>

namespace qvapply {

inline constexpr const char* kLockName = ".qvupd-lock";

enum class LockResult {
    Taken,
    Busy,         // another process holds it
    NotWritable,  // the lock file cannot be made or opened, or is not a regular file: errno says why
};

class InstallLock {
public:
    InstallLock() = default;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock() { release(); }

    // With waitMs > 0 a lock another process holds is tried again until it
    // is let go or waitMs have passed.
    LockResult take(const std::string& installDir, int waitMs = 0);
    void release();
    bool held() const { return fd.valid(); }

private:
    UniqueFd folder;
    UniqueFd fd;
};

enum class StartRecovery {
    NothingToDo,  // no journal in the installation
    Finished,     // an interrupted apply was completed or rolled back
    Busy,         // an applier was still at work on it after waitMs
    Failed,       // a journal is there but could not be dealt with
};

// What the program runs on its own folder before anything else: finishes
// an apply that a killed or crashed applier left, under the same lock,
// which an applier at work holds: that one is waited for, up to waitMs.
StartRecovery recoverBeforeStart(const std::string& installDir, int waitMs = 0);

}  // namespace qvapply
