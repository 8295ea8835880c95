#include "updater/apply_transaction.h"

#include "updater/apply_log.h"
#include "updater/pfile_steps.h"
#include "updater/update_paths.h"

#include <sodium.h>

#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvapply {

namespace {

constexpr std::size_t kCopyBlock = 1u << 20;

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

std::string joinRelative(const std::string& folder, const std::string& leaf)
{
    return folder.empty() ? leaf : folder + "/" + leaf;
}

std::string leafOf(const std::string& relative)
{
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

bool exists(int folderFd, const std::string& leaf, struct stat* st = nullptr)
{
    struct stat local {};
    return ::fstatat(folderFd, leaf.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

// leaf + suffix, or with "-2", "-3", ... when that is taken: whatever is
// already there (a backup an earlier run could not finish with may be the
// only copy of a file) is never deleted.
std::string freeSibling(int folderFd, const std::string& leaf, const char* suffix)
{
    const std::string first = leaf + suffix;
    if (folderFd < 0 || !exists(folderFd, first)) return first;
    for (int i = 2; i < 1000; ++i) {
        const std::string name = first + "-" + std::to_string(i);
        if (!exists(folderFd, name)) return name;
    }
    return {};
}

// A backup or temporary name the journal may hold for path.
bool isSiblingName(const std::string& name, const std::string& path, const char* suffix)
{
    const std::string base = path + suffix;
    if (name.compare(0, base.size(), base) != 0) return false;
    const std::string rest = name.substr(base.size());
    if (rest.empty()) return true;
    if (rest.size() < 2 || rest[0] != '-') return false;
    for (std::size_t i = 1; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
}

class Journal {
public:
    bool create(int installFd, const std::string& installDir)
    {
        folder = installFd;
        folderPath = installDir;
        beforeFileChange();
        fd = UniqueFd(::openat(installFd, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return false;
        if (!append(kJournalHeader)) return false;
        syncFolder(installFd);
        return true;
    }
    bool append(const std::string& line)
    {
        const std::string text = line + "\n";
        beforeFileChange();
        return writeAll(fd.get(), text.data(), text.size()) && ::fdatasync(fd.get()) == 0;
    }
    bool remove()
    {
        fd = UniqueFd();
        return removeJournalFile(folder, folderPath);
    }

    // False, and said in the log, when the journal stays (an immutable
    // file, a folder that cannot be written): the run must not pass for
    // finished then, or the next one would find it again.
    static bool removeJournalFile(int installFd, const std::string& installDir)
    {
        beforeFileChange();
        if (::unlinkat(installFd, kJournalName, 0) != 0 && errno != ENOENT) {
            appendLog("Could not remove the journal " + joinPath(installDir, kJournalName) + " (err " +
                      std::to_string(errno) + ") - it stays for the next run");
            return false;
        }
        syncFolder(installFd);
        return true;
    }

private:
    UniqueFd fd;
    int folder = -1;
    std::string folderPath;
};

std::string entryLine(const JournalEntry& e)
{
    return "act\t" + e.path + "\t" + (e.existed ? "1" : "0") + "\t" + (e.backup.empty() ? "-" : e.backup) + "\t" +
           e.temporary;
}

bool unlinkIfThere(int folderFd, const std::string& leaf)
{
    if (!exists(folderFd, leaf)) return true;
    beforeFileChange();
    return ::unlinkat(folderFd, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

// Puts one target back as it was before its action. The target never
// stops naming a whole file: the old one is renamed over whatever is there.
// False when it could not be done: the backup then stays where it is.
bool restoreEntry(int installFd, const std::string& installDir, const JournalEntry& e)
{
    const std::string target = joinPath(installDir, e.path);
    std::string leaf;
    const UniqueFd parent = openParentNoFollow(installFd, e.path, false, &leaf);
    if (!parent.valid()) {
        // No folder there: the action never reached it.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        appendLog("ROLLBACK INCOMPLETE: cannot reach " + target + " (err " + std::to_string(errno) + ")");
        return false;
    }
    // Only a folder that changed is synced: a journal of many actions that
    // never began costs no flush each.
    bool changed = exists(parent.get(), leafOf(e.temporary));
    if (!unlinkIfThere(parent.get(), leafOf(e.temporary)))
        appendLog("Could not remove the partial copy " + joinPath(installDir, e.temporary) + " (err " +
                  std::to_string(errno) + ")");
    bool ok = true;
    struct stat backupStat {};
    if (e.existed) {
        const std::string backup = leafOf(e.backup);
        const bool backupThere = exists(parent.get(), backup, &backupStat);
        changed = changed || backupThere;
        if (!e.kept) {
            // The backup was being made: the target was not touched yet,
            // and what lies under the backup name may be a partial copy.
            if (!unlinkIfThere(parent.get(), backup)) {
                appendLog("Could not remove the unfinished backup " + joinPath(installDir, e.backup) + " (err " +
                          std::to_string(errno) + ")");
                ok = false;
            }
        } else if (backupThere && !S_ISREG(backupStat.st_mode)) {
            // Never a file the applier made: a link there would make the
            // target point out of the installation.
            appendLog("ROLLBACK INCOMPLETE: the backup " + joinPath(installDir, e.backup) +
                      " is not a regular file - " + target + " is not restored from it");
            ok = false;
        } else if (backupThere) {
            beforeFileChange();
            if (::renameat(parent.get(), backup.c_str(), parent.get(), leaf.c_str()) != 0) {
                appendLog("ROLLBACK INCOMPLETE: could not restore " + target + " from " +
                          joinPath(installDir, e.backup) + " (err " + std::to_string(errno) + "); the backup is kept");
                ok = false;
            } else if (!unlinkIfThere(parent.get(), backup)) {
                // A rename between two links of one file changes nothing:
                // the target is the old file already, its second name goes.
                appendLog("Could not remove the backup " + joinPath(installDir, e.backup) + " (err " +
                          std::to_string(errno) + ")");
            }
        }
        // No backup although it was kept: an earlier recovery put it back.
    } else {
        struct stat st {};
        const bool removable = exists(parent.get(), leaf, &st) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
        changed = changed || removable;
        if (removable && !unlinkIfThere(parent.get(), leaf)) {
            appendLog("ROLLBACK INCOMPLETE: could not remove " + target + " (err " + std::to_string(errno) + ")");
            ok = false;
        }
    }
    if (changed) syncFolder(parent.get());
    return ok;
}

bool restoreAll(int installFd, const std::string& installDir, const std::vector<JournalEntry>& entries)
{
    bool complete = true;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        complete = restoreEntry(installFd, installDir, *it) && complete;
    return complete;
}

bool rollBack(int installFd, const std::string& installDir, const std::vector<JournalEntry>& entries,
              Journal& journal, ApplyFailure* failure)
{
    appendLog("Rolling back...");
    if (restoreAll(installFd, installDir, entries) && journal.remove()) {
        // Before the first action nothing had changed.
        *failure = entries.empty() ? ApplyFailure::Untouched : ApplyFailure::RolledBack;
    } else {
        appendLog("ROLLBACK INCOMPLETE - the backups and the journal are kept; the next run tries again");
        *failure = ApplyFailure::RollbackIncomplete;
    }
    return false;
}

void removeBackups(int installFd, const std::string& installDir, const std::vector<JournalEntry>& entries)
{
    for (const JournalEntry& e : entries) {
        std::string leaf;
        const UniqueFd parent = openParentNoFollow(installFd, e.path, false, &leaf);
        if (!parent.valid()) continue;
        unlinkIfThere(parent.get(), leafOf(e.temporary));
        if (e.existed && !unlinkIfThere(parent.get(), leafOf(e.backup)))
            appendLog("Could not remove the backup " + joinPath(installDir, e.backup) + " (err " +
                      std::to_string(errno) + ")");
        syncFolder(parent.get());
    }
}

// Copies an open source into a new file of that name in the folder, every
// write a step of its own; with digest, the bytes written are hashed into
// it. False when any call fails.
bool copyInto(int sourceFd, int parentFd, const std::string& name, mode_t mode, std::vector<unsigned char>& buffer,
              std::string* digest)
{
    beforeFileChange();
    UniqueFd target(::openat(parentFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), std::size_t(n));
        beforeFileChange();
        if (!writeAll(target.get(), reinterpret_cast<const char*>(buffer.data()), std::size_t(n))) return false;
    }
    if (digest) {
        unsigned char bytes[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state, bytes);
        *digest = lowerHex(bytes, sizeof bytes);
    }
    beforeFileChange();
    return ::fchmod(target.get(), mode) == 0 && ::fsync(target.get()) == 0;
}

// Copies the staged file into a new temporary file beside the target,
// hashing exactly the bytes written; false with *mismatch set when they are
// not the ones the plan names. A mode of 0 takes the staged file's.
bool copyVerified(int stagingFd, const PlanAction& action, int parentFd, const std::string& temporary, mode_t mode,
                  std::vector<unsigned char>& buffer, bool* mismatch)
{
    *mismatch = false;
    const UniqueFd source = openRegularNoFollow(stagingFd, action.staged);
    if (!source.valid()) return false;
    struct stat st {};
    if (mode == 0) mode = ::fstat(source.get(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    std::string digest;
    if (!copyInto(source.get(), parentFd, temporary, mode, buffer, &digest)) return false;
    if (!sameDigest(digest, action.sha256)) {
        *mismatch = true;
        return false;
    }
    return true;
}

// Gives the installed file a second name, the backup, without moving it:
// a hard link, or where the file system has none, a copy.
bool keepOld(int parentFd, const std::string& leaf, const std::string& backup, mode_t mode,
             std::vector<unsigned char>& buffer)
{
    beforeFileChange();
    if (::linkat(parentFd, leaf.c_str(), parentFd, backup.c_str(), 0) == 0) return true;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS) return false;
    const UniqueFd source = openRegularAt(parentFd, leaf.c_str(), O_RDONLY);
    return source.valid() && copyInto(source.get(), parentFd, backup, mode, buffer, nullptr);
}

}  // namespace

bool applyPlan(const ApplyPlan& plan, ApplyFailure* failure)
{
    ApplyFailure ignored = ApplyFailure::None;
    if (!failure) failure = &ignored;
    *failure = ApplyFailure::Untouched;
    const UniqueFd installFd = openFolder(plan.installDir);
    const UniqueFd stagingFd = openFolder(plan.stagingDir);
    if (!installFd.valid() || !stagingFd.valid()) {
        appendLog("Cannot open the install or staging folder (err " + std::to_string(errno) +
                  ") - aborting, install untouched");
        return false;
    }
    for (const PlanAction& action : plan.actions) {
        if (action.kind != PlanAction::Kind::Replace) continue;
        const UniqueFd staged = openRegularNoFollow(stagingFd.get(), action.staged);
        const std::string digest = staged.valid() ? sha256FdHex(staged.get()) : std::string();
        if (!sameDigest(digest, action.sha256)) {
            appendLog("VERIFY FAILED for " + action.staged + " - aborting, install untouched");
            return false;
        }
    }

    Journal journal;
    if (!journal.create(installFd.get(), plan.installDir)) {
        appendLog("Could not create the journal " + joinPath(plan.installDir, kJournalName) + " (err " +
                  std::to_string(errno) + ") - aborting, install untouched");
        return false;
    }
    std::vector<JournalEntry> entries;
    std::vector<unsigned char> buffer(kCopyBlock);
    for (const PlanAction& action : plan.actions) {
        const std::string target = joinPath(plan.installDir, action.path);
        const std::string folder = parentFolder(action.path);
        std::string leaf;
        UniqueFd parent = openParentNoFollow(installFd.get(), action.path, false, &leaf);
        if (!parent.valid()) leaf = leafOf(action.path);
        struct stat st {};
        const bool existed = parent.valid() && exists(parent.get(), leaf, &st);
        const InstalledKind installed =
            !existed ? InstalledKind::Nothing : S_ISREG(st.st_mode) ? InstalledKind::RegularFile : InstalledKind::Other;
        if (const char* why = planActionRefusal(action.kind == PlanAction::Kind::Replace ? "replace" : "delete",
                                                action.path, installed)) {
            appendLog("Could not move aside " + target + " (" + why + ")");
            return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
        }
        JournalEntry entry;
        entry.path = action.path;
        entry.existed = existed;
        if (existed) {
            const std::string backup = freeSibling(parent.get(), leaf, kBackupSuffix);
            if (backup.empty()) {
                appendLog("Could not move aside " + target + " (err " + std::to_string(EEXIST) + ")");
                return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
            }
            if (backup != leaf + kBackupSuffix)
                appendLog("A backup from an earlier run is kept: " + target + kBackupSuffix);
            entry.backup = joinRelative(folder, backup);
        }
        entry.temporary = joinRelative(folder, freeSibling(parent.get(), leaf, kTemporarySuffix));
        if (leafOf(entry.temporary).empty() || !journal.append(entryLine(entry))) {
            appendLog("Could not write the journal (err " + std::to_string(errno) + ")");
            return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
        }
        entries.push_back(entry);
        // The target keeps naming a whole file throughout: the new copy is
        // written beside it, the old one gets its backup name as a second
        // link, and one rename puts the new copy in its place.
        if (action.kind == PlanAction::Kind::Delete && !parent.valid()) continue;  // nothing there to delete
        if (!parent.valid()) parent = openParentNoFollow(installFd.get(), action.path, true, &leaf);
        bool mismatch = false;
        bool failed = !parent.valid();
        if (!failed && action.kind == PlanAction::Kind::Replace) {
            // An existing file keeps its permissions (an executable stays
            // one); a new file takes those of its staged copy.
            const mode_t mode = existed ? (st.st_mode & 0777) : 0;
            failed = !copyVerified(stagingFd.get(), action, parent.get(), leafOf(entry.temporary), mode, buffer,
                                   &mismatch);
        }
        if (!failed && existed) {
            if (!keepOld(parent.get(), leaf, leafOf(entry.backup), st.st_mode & 0777, buffer)) {
                appendLog("Could not move aside " + target + " (err " + std::to_string(errno) + ")");
                return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
            }
            syncFolder(parent.get());
            if (!journal.append("kept\t" + entry.path)) {
                appendLog("Could not write the journal (err " + std::to_string(errno) + ")");
                return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
            }
            entries.back().kept = true;
        }
        if (!failed) {
            if (action.kind == PlanAction::Kind::Replace) {
                beforeFileChange();
                failed = ::renameat(parent.get(), leafOf(entry.temporary).c_str(), parent.get(), leaf.c_str()) != 0;
            } else if (existed) {
                beforeFileChange();
                failed = ::unlinkat(parent.get(), leaf.c_str(), 0) != 0;
            }
            if (!failed) {
                syncFolder(parent.get());
                continue;
            }
        }
        if (mismatch)
            appendLog("VERIFY FAILED for " + action.staged + " while copying");
        else
            appendLog("Copy failed for " + target + " (err " + std::to_string(errno) + ")");
        return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
    }
    if (!journal.append("commit")) {
        appendLog("Could not write the journal (err " + std::to_string(errno) + ")");
        return rollBack(installFd.get(), plan.installDir, entries, journal, failure);
    }
    removeBackups(installFd.get(), plan.installDir, entries);
    // A journal that stays is committed: every start says so, and the
    // installation is whole new.
    journal.remove();
    appendLog("Apply OK (" + std::to_string(entries.size()) + " actions)");
    *failure = ApplyFailure::None;
    return true;
}

bool recoverUnfinishedApply(const std::string& installDir)
{
    const UniqueFd installFd = openFolder(installDir);
    if (!installFd.valid()) return false;
    const std::string journalPath = joinPath(installDir, kJournalName);
    if (!exists(installFd.get(), kJournalName)) return true;
    std::string text;
    const ReadOutcome read = readRegularAt(installFd.get(), kJournalName, kMaxPlanBytes, &text);
    if (read == ReadOutcome::TooLarge) {
        appendLog("The journal " + journalPath + " is larger than a plan may be (" +
                  std::to_string(kMaxPlanBytes >> 20) + " MiB) - left for inspection, install untouched");
        return false;
    }
    bool readable = read == ReadOutcome::Read;
    if (!readable)
        appendLog("The journal " + journalPath + " cannot be opened (" + openErrorText(errno) + ")");
    std::vector<JournalEntry> entries;
    bool committed = false;
    bool movedBackups = false;
    std::size_t start = 0;
    bool first = true;
    // Only whole lines count: a line cut short was being written when the
    // run ended, and its action never began.
    for (std::size_t end; readable && (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (first) {
            movedBackups = line == kJournalHeaderMoved;
            readable = line == kJournalHeader || movedBackups;
            first = false;
            continue;
        }
        if (line == "commit") {
            committed = true;
            continue;
        }
        if (line.compare(0, 5, "kept\t") == 0) {
            if (entries.empty() || entries.back().path != line.substr(5) || !entries.back().existed) {
                readable = false;
                break;
            }
            entries.back().kept = true;
            continue;
        }
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == '\t') fields.emplace_back();
            else fields.back() += c;
        }
        JournalEntry e;
        if (fields.size() != 5 || fields[0] != "act" || !isPlanName(fields[1]) || (fields[2] != "0" && fields[2] != "1")) {
            readable = false;
            break;
        }
        e.path = fields[1];
        e.existed = fields[2] == "1";
        e.backup = fields[3] == "-" ? std::string() : fields[3];
        e.temporary = fields[4];
        if (e.existed != !e.backup.empty() || (e.existed && !isSiblingName(e.backup, e.path, kBackupSuffix)) ||
            !isSiblingName(e.temporary, e.path, kTemporarySuffix)) {
            readable = false;
            break;
        }
        e.kept = movedBackups;
        if (entries.size() >= kMaxPlanActions) {
            appendLog("The journal " + journalPath + " holds more than the " + std::to_string(kMaxPlanActions) +
                      " actions a plan may hold - left for inspection, install untouched");
            return false;
        }
        entries.push_back(e);
    }
    // A run that ended before its first line was whole had changed nothing.
    if (readable && first && std::string_view(kJournalHeader).substr(0, text.size()) == text) {
        appendLog("An interrupted update had not begun - removing its journal");
        return Journal::removeJournalFile(installFd.get(), installDir);
    }
    if (!readable) {
        appendLog("The journal " + journalPath + " cannot be read - left for inspection, install untouched");
        return false;
    }
    if (committed) {
        appendLog("An interrupted update had committed - removing its backups");
        removeBackups(installFd.get(), installDir, entries);
        return Journal::removeJournalFile(installFd.get(), installDir);
    }
    appendLog("An interrupted update was found - rolling it back");
    if (!restoreAll(installFd.get(), installDir, entries)) {
        appendLog("ROLLBACK INCOMPLETE - the backups and the journal are kept; the next run tries again");
        return false;
    }
    if (!Journal::removeJournalFile(installFd.get(), installDir)) return false;
    appendLog("Interrupted update rolled back (" + std::to_string(entries.size()) + " actions)");
    return true;
}

}  // namespace qvapply
