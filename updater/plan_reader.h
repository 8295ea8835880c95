// The apply plan as QuarvelUpdater reads it ("apply-plan.txt", written by the
// online update staging). Texts are UTF-8 bytes in std::string; folders are
// absolute with "/" separators and no trailing "/"; names are relative to
// their folder. Pure: nothing here touches the disk except readApplyPlan.
// Only libsodium (for the "end" record's digest), so the fuzz build can
// compile this unit on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvapply {

// The most a plan may hold: its file's bytes (more is never read) and its
// actions, far above any real update. The journal of an apply, one line per
// action, is held to the same bounds.
inline constexpr std::size_t kMaxPlanBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxPlanActions = 100000;

struct PlanAction {
    enum class Kind { Replace, Delete };
    Kind kind = Kind::Replace;
    std::string path;    // target, relative to the installation folder
    std::string staged;  // staged file, relative to the staging folder (replace only)
    std::string sha256;  // 64 hexadecimal digits of either case (replace only)
};

struct ApplyPlan {
    std::string version;
    std::string installDir;
    std::string stagingDir;
    std::vector<PlanAction> actions;
};

enum class PlanStatus {
    Ok,
    Unreadable,       // the file could not be opened or read
    MissingFolder,    // no "install" or "staging" record, or one that is not absolute
    RepeatedRecord,   // a second "version", "install", "staging" or "end" record
    BadName,          // a name that is absolute, holds "..", ":", "\" or a reserved name
    BadDigest,        // a replace without 64 hexadecimal digits
    DuplicateTarget,  // two actions on one path
    MissingEnd,       // no "end" record: a cut plan
    BadEnd,           // the end record's count or digest does not match
    AfterEnd,         // a record after "end"
    TooManyActions,   // more than kMaxPlanActions
};

const char* planStatusName(PlanStatus status);

// Lines end at LF; CRs are dropped anywhere; empty lines are skipped; fields
// are split at every TAB. Unknown keywords and records with too few fields
// are ignored but still counted as records for the "end" check.
PlanStatus parseApplyPlan(std::string_view bytes, ApplyPlan* plan);
// The file is opened as updater/regular_file.h opens files: a FIFO, a
// device, a link or a file above kMaxPlanBytes is Unreadable.
PlanStatus readApplyPlanFile(const std::string& path, ApplyPlan* plan);
bool readApplyPlan(const std::string& path, ApplyPlan* plan);

// A relative name that stays inside its folder: not empty, no leading "/",
// no empty, "." or ".." segment, no "\", ":" or control character, and no
// segment that takes one of the names the applier keeps for itself
// (".qvold", ".qvtmp" and ".qvupd" files).
bool isPlanName(std::string_view name);

bool isSha256Digits(std::string_view text);

// The one rule of what the applier can apply, which the staging checks
// before it downloads anything: the action is exactly "replace" or
// "delete", the name is a plan name (isPlanName), and what is installed
// under it now is a regular file or nothing (never a link or a folder).
// Null when the action can be applied, else why not (English).
enum class InstalledKind { Nothing, RegularFile, Other };
const char* planActionRefusal(std::string_view action, std::string_view name, InstalledKind installed);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string lowerHex(const unsigned char* bytes, std::size_t size);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(const void* data, std::size_t size);

// Equal ignoring the case of A to F (digests only).
bool sameDigest(std::string_view a, std::string_view b);

}  // namespace qvapply
