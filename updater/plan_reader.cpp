/*
 * Turns the raw bytes of an apply plan into an ApplyPlan and holds the rules for names and
 * digests. A plan file is read whole and then parsed line by line: a line is repaired to valid
 * UTF-8, split at tabs and matched by its first field. The first broken rule stops the parse and
 * becomes the status. The end record's digest covers the bytes as read, before any repair, so the
 * parser needs the whole buffer.
 */
#include "updater/plan_reader.h"

#include "updater/regular_file.h"

#include <sodium.h>

#include <fcntl.h>

#include <set>

namespace qvapply {

namespace {

// An invalid UTF-8 sequence becomes U+FFFD, so that no raw byte of a bad
// plan ever reaches a file name.
std::string validUtf8(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        std::size_t len = 0;
        unsigned int min = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        }
        // A stray continuation byte, or a lead byte such as 0xFF, leaves len at 0 and fails here,
        // as does a sequence cut off by the end of the text.
        bool ok = len != 0 && i + len <= in.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(in[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms must fail: 0xC0 0xAF decodes to 0x2F, a slash, which is below the
        // two-byte minimum of 0x80. Surrogates and values past 0x10FFFF fail too.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a bad lead byte is still
            // kept.
            ++i;
        }
    }
    return out;
}

std::vector<std::string> splitTabs(std::string_view line)
{
    // Starting with one empty field means fields[0] exists even for an empty line; two tabs in a
    // row give an empty field between them.
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == '\r') continue;
        if (c == '\t') fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

bool hasCarriageReturnOnly(std::string_view line)
{
    for (const char c : line)
        if (c != '\r') return false;
    return true;
}

// Makes "/opt/app//" into "/opt/app"; a lone "/" stays, as the loop stops at one character.
std::string trimmedFolder(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isDecimal(std::string_view text)
{
    // Eighteen digits give at most 999999999999999999, which fits 64 bits, so std::stoull in
    // parseApplyPlan cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const char* planStatusName(PlanStatus status)
{
    switch (status) {
    case PlanStatus::Ok: return "ok";
    case PlanStatus::Unreadable: return "unreadable";
    case PlanStatus::MissingFolder: return "missing install or staging folder";
    case PlanStatus::RepeatedRecord: return "repeated record";
    case PlanStatus::BadName: return "name outside its folder";
    case PlanStatus::BadDigest: return "replace without a digest";
    case PlanStatus::DuplicateTarget: return "duplicate target";
    case PlanStatus::MissingEnd: return "no end record";
    case PlanStatus::BadEnd: return "end record does not match";
    case PlanStatus::AfterEnd: return "record after end";
    case PlanStatus::TooManyActions: return "more actions than a plan may hold";
    }
    return "?";
}

bool isSha256Digits(std::string_view text)
{
    if (text.size() != 64) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool sameDigest(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'F') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'F') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isPlanName(std::string_view name)
{
    if (name.empty() || name.front() == '/') return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view segment =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty segment comes from a doubled or trailing slash: "bin/" yields "bin" and then
        // "".
        if (segment.empty() || segment == "." || segment == "..") return false;
        // Backups, half copies, the journal and the write test live beside
        // the installed files under these names; a plan may not aim at them.
        if (segment.find(".qvold") != std::string_view::npos || segment.find(".qvtmp") != std::string_view::npos ||
            segment.rfind(".qvupd", 0) == 0)
            return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

const char* planActionRefusal(std::string_view action, std::string_view name, InstalledKind installed)
{
    // The first rule that fails gives the reason. InstalledKind::Nothing passes for a delete as
    // well as for a replace.
    if (action != "replace" && action != "delete") return "its action is neither \"replace\" nor \"delete\"";
    if (!isPlanName(name)) return "its path is not one the updater may write";
    if (installed == InstalledKind::Other) return "the installed file is a link or a folder";
    return nullptr;
}

std::string sha256Hex(const void* data, std::size_t size)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, static_cast<const unsigned char*>(data), size);
    return lowerHex(digest, sizeof digest);
}

std::string lowerHex(const unsigned char* bytes, std::size_t size)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

PlanStatus parseApplyPlan(std::string_view bytes, ApplyPlan* out)
{
    ApplyPlan plan;
    bool haveVersion = false, haveInstall = false, haveStaging = false, haveEnd = false;
    std::size_t records = 0;
    std::set<std::string> targets;
    PlanStatus status = PlanStatus::Ok;
    // Keeps the first failure: a replace with both a bad staged name and a bad digest reports
    // BadName.
    const auto fail = [&status](PlanStatus s) {
        if (status == PlanStatus::Ok) status = s;
    };

    std::size_t lineStart = 0;
    while (lineStart < bytes.size() && status == PlanStatus::Ok) {
        std::size_t lineEnd = bytes.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = bytes.size();
        const std::string_view raw = bytes.substr(lineStart, lineEnd - lineStart);
        // Where this line begins; for the end record it is also the number of bytes the digest
        // covers, earlier blank lines and line ends included.
        const std::size_t offset = lineStart;
        lineStart = lineEnd + 1;
        if (raw.empty() || hasCarriageReturnOnly(raw)) continue;
        // Blank lines were skipped above, so they may follow the end record; anything else, a
        // second end record included, is AfterEnd.
        if (haveEnd) {
            fail(PlanStatus::AfterEnd);
            break;
        }
        const std::vector<std::string> fields = splitTabs(validUtf8(raw));
        const std::string& key = fields[0];
        // An end record with fewer than three fields falls through, counts as an unknown record
        // and leaves haveEnd false.
        if (key == "end" && fields.size() >= 3) {
            haveEnd = true;
            // After version, install, staging and one replace the count must be 4. isDecimal has
            // to run first, as std::stoull throws on text without digits.
            const bool countOk = isDecimal(fields[1]) && std::stoull(fields[1]) == records;
            // The digest has no key: it shows a damaged plan, not who wrote it. That question is
            // left to planIsTrusted.
            if (!countOk || !isSha256Digits(fields[2]) ||
                !sameDigest(fields[2], sha256Hex(bytes.data(), offset)))
                fail(PlanStatus::BadEnd);
            continue;
        }
        // Counted before the keyword is examined; counting only known keywords would make a plan
        // with an unknown one fail as BadEnd.
        ++records;
        if (key == "version" && fields.size() >= 2) {
            if (haveVersion) fail(PlanStatus::RepeatedRecord);
            haveVersion = true;
            plan.version = fields[1];
        } else if (key == "install" && fields.size() >= 2) {
            if (haveInstall) fail(PlanStatus::RepeatedRecord);
            haveInstall = true;
            plan.installDir = trimmedFolder(fields[1]);
        } else if (key == "staging" && fields.size() >= 2) {
            if (haveStaging) fail(PlanStatus::RepeatedRecord);
            haveStaging = true;
            plan.stagingDir = trimmedFolder(fields[1]);
        } else if ((key == "replace" && fields.size() >= 4) || (key == "delete" && fields.size() >= 2)) {
            PlanAction action;
            action.path = fields[1];
            if (key == "replace") {
                action.staged = fields[2];
                action.sha256 = fields[3];
                if (!isPlanName(action.staged)) fail(PlanStatus::BadName);
                if (!isSha256Digits(action.sha256)) fail(PlanStatus::BadDigest);
            } else {
                action.kind = PlanAction::Kind::Delete;
            }
            if (!isPlanName(action.path)) fail(PlanStatus::BadName);
            // Compared byte for byte, so "A" and "a" are two targets, while a replace and a delete
            // of one path collide.
            if (!targets.insert(action.path).second) fail(PlanStatus::DuplicateTarget);
            // Checked before the push, so exactly kMaxPlanActions actions pass and the next one
            // fails.
            if (plan.actions.size() >= kMaxPlanActions) fail(PlanStatus::TooManyActions);
            plan.actions.push_back(std::move(action));
        }
    }
    // A missing record leaves its folder empty, and the empty tests must come before front(),
    // which is undefined on an empty string. A plan that lacks both a folder and its end reports
    // MissingFolder.
    if (status == PlanStatus::Ok) {
        if (plan.installDir.empty() || plan.stagingDir.empty() || plan.installDir.front() != '/' ||
            plan.stagingDir.front() != '/')
            status = PlanStatus::MissingFolder;
        else if (!haveEnd)
            status = PlanStatus::MissingEnd;
    }
    // Handed over even on failure, possibly half filled, so a caller must look at the status
    // before using it.
    if (out) *out = std::move(plan);
    return status;
}

PlanStatus readApplyPlanFile(const std::string& path, ApplyPlan* plan)
{
    std::string bytes;
    // When the read fails, *plan is left untouched.
    if (readRegularAt(AT_FDCWD, path.c_str(), kMaxPlanBytes, &bytes) != ReadOutcome::Read)
        return PlanStatus::Unreadable;
    return parseApplyPlan(bytes, plan);
}

bool readApplyPlan(const std::string& path, ApplyPlan* plan)
{
    return readApplyPlanFile(path, plan) == PlanStatus::Ok;
}

}  // namespace qvapply
