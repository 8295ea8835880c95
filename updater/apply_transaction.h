// The transactional apply of a trusted plan. Every staged file is verified
// first; then for each target the staged copy is written to a temporary
// file beside it (hashed while copied, fsynced), the installed file gets a
// second name, its backup (a hard link, or a copy where links are refused),
// and one rename puts the new copy over the target; a delete unlinks the
// target once its backup exists. So a target always names a whole file, old
// or new. An fsynced journal in the installation folder lists every step
// before it is taken, so a failure, or a crash found by the next run (or the
// program's start), rolls everything back. Texts as in updater/plan_reader.h.
//
// Journal ".qvupd-journal" (text, LF line ends):
//   "qvupd-journal 2"                                         first line
//   "act" TAB path TAB existed(0|1) TAB backup TAB temporary   one per action, before it runs
//   "kept" TAB path                                           once that action's backup is whole
//   "commit"                                                  once every action is in place
// Names are relative to the installation folder; "-" stands for no backup.
// A last line without its LF was never acted on.
#pragma once

#include "updater/plan_reader.h"

#include <string>
#include <vector>

namespace qvapply {

inline constexpr const char* kJournalName = ".qvupd-journal";
inline constexpr const char* kJournalHeader = "qvupd-journal 2";
// The journal of earlier appliers, which moved each target to its backup
// by rename: every backup there is whole, and recovery still reads it.
inline constexpr const char* kJournalHeaderMoved = "qvupd-journal 1";
inline constexpr const char* kBackupSuffix = ".qvold";
inline constexpr const char* kTemporarySuffix = ".qvtmp";

struct JournalEntry {
    std::string path;
    bool existed = false;
    std::string backup;     // relative; empty when nothing was there
    std::string temporary;  // relative
    bool kept = false;      // the backup is whole (its "kept" line was written)
};

// What a failed apply left.
enum class ApplyFailure {
    None,
    Untouched,           // refused before any file changed (a staged file did not verify, ...)
    RolledBack,          // files had changed and are back as they were
    RollbackIncomplete,  // the backups and the journal are kept for the next run
};

// True when every action was applied and committed; false after a failed
// verification (nothing touched) or a rollback, which *failure tells apart.
bool applyPlan(const ApplyPlan& plan, ApplyFailure* failure = nullptr);

// Finishes what an interrupted run left in installDir: a committed journal
// loses its backups, an unfinished one is rolled back. True when no journal
// is left afterwards. A journal is read as a plan is, within kMaxPlanBytes
// and kMaxPlanActions; more, or a journal that is not a regular file, is
// left for inspection. A backup that is not a regular file is never put
// back.
bool recoverUnfinishedApply(const std::string& installDir);

}  // namespace qvapply
