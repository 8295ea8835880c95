/*
 * Reads manifest JSON into an UpdateInfo and decides whether its contents may be used.
 * parseManifest() takes the fields leniently, with wrong types becoming defaults, then tests the
 * binding to this build and hands the result to checkUpdateInfo(), which applies the strict rules
 * on version, paths and digests. Those rules stand apart from the JSON so that they can be applied
 * again to an UpdateInfo already in hand. Nothing here keeps state between calls.
 */
#include "online/update_manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <limits>

namespace qvupd {

namespace {

QString stringOf(const QJsonObject& object, const char* key)
{
    // A wrong type counts as a missing key: a version given as the number 3 reads as empty and
    // makes the manifest incomplete.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool boolOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

UpdateFile fileOf(const QJsonValue& element)
{
    UpdateFile file;
    // An element that is no object returns with an empty path, by which parseManifest() drops it.
    if (!element.isObject()) {
        file.path.clear();
        return file;
    }
    const QJsonObject object = element.toObject();
    file.path = stringOf(object, "path");
    const QJsonValue action = object.value(QLatin1String("action"));
    // Without a text here the default "replace" stays. An unknown action is kept as written, and
    // checkUpdateInfo() then asks for its digest as it does for a replacement.
    if (action.isString()) file.action = action.toString();
    file.sha256 = stringOf(object, "sha256").toLower();
    const QJsonValue size = object.value(QLatin1String("size"));
    // Truncated toward zero; values beyond the 64-bit range saturate
    // instead of being undefined.
    if (size.isDouble()) {
        const double d = size.toDouble();
        // The bound lies just under 2^63, about 9.223e18, so the cast in the last branch always
        // fits: 1e19 becomes the largest value, while 1536.9 becomes 1536.
        if (d >= 9.2e18) file.size = std::numeric_limits<qint64>::max();
        else if (d <= -9.2e18) file.size = std::numeric_limits<qint64>::min();
        else file.size = qint64(d);
    }
    file.url = stringOf(object, "url");
    return file;
}

// A binding key the manifest carries must name this build; a key it lacks
// binds nothing.
bool bindingHolds(const QJsonObject& object, const char* key, const QString& expected)
{
    if (!object.contains(QLatin1String(key))) return true;
    const QJsonValue value = object.value(QLatin1String(key));
    // A key that is present but null or a number fails, because only its absence means unbound.
    return value.isString() && value.toString() == expected;
}

bool isOwnStagingName(const QString& path)
{
    // Staged files share the folder with these names, so an entry called "manifest.json" would
    // collide with the signed copy. Only the top level is reserved: "docs/manifest.json" is
    // allowed.
    for (const char* name : {kApplyPlanText, kApplyPlanJson, kManifestCopy, kSignatureCopy, kApplyLog, kApplyResult})
        if (path == QLatin1String(name)) return true;
    return false;
}

// ASCII digits only; QChar::isDigit() would also accept digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

}  // namespace

bool isPlainVersionText(const QString& version)
{
    qsizetype i = 0;
    const qsizetype n = version.size();
    // Numbers separated by single dots.
    for (;;) {
        const qsizetype start = i;
        while (i < n && isDigit(version.at(i))) ++i;
        // Every round needs at least one digit, which refuses an empty text, "1." and "1..2", and
        // also "..", so the version cannot name a parent folder.
        if (i == start) return false;
        if (i < n && version.at(i) == QLatin1Char('.')) {
            ++i;
            continue;
        }
        break;
    }
    if (i == n) return true;
    if (version.at(i) != QLatin1Char('-') && version.at(i) != QLatin1Char('+')) return false;
    // For "1.2-rc1" the loop above stops at the "-", and this one accepts "rc1". A slash or a
    // space fails, and an empty suffix as in "1.2-" passes.
    for (++i; i < n; ++i) {
        const QChar c = version.at(i);
        const bool ok = isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('-') || c == QLatin1Char('+');
        if (!ok) return false;
    }
    return true;
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty()) return false;
    for (const QChar c : path) {
        if (c == QLatin1Char('\\') || c == QLatin1Char(':')) return false;
        // The category test adds the control characters from 0x80 to 0x9f to the ASCII ones.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control) return false;
    }
    // The split keeps empty parts, so a leading, doubled or trailing slash shows up as an empty
    // segment and is refused: "/a", "a//b" and "a/" all fail.
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    }
    return true;
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64) return false;
    for (const QChar c : text) {
        const bool hex = isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex) return false;
    }
    return true;
}

ManifestStatus checkUpdateInfo(const UpdateInfo& info)
{
    if (info.version.isEmpty()) return ManifestStatus::Incomplete;
    // The version becomes a folder that a new start deletes with all it
    // holds, and each path a file written and later installed: refuse
    // anything that could name a place outside them.
    if (!isPlainVersionText(info.version)) return ManifestStatus::Unreadable;
    QSet<QString> seen;
    // Only remembered, not returned at once: an unsafe path later in the list has to win, so a
    // missing digest followed by "../x" gives Unreadable.
    bool incomplete = false;
    for (const UpdateFile& file : info.files) {
        if (!isSafeRelativePath(file.path) || isOwnStagingName(file.path) || seen.contains(file.path))
            return ManifestStatus::Unreadable;
        seen.insert(file.path);
        if (file.action != QLatin1String("delete") && !isSha256Hex(file.sha256)) incomplete = true;
    }
    return incomplete ? ManifestStatus::Incomplete : ManifestStatus::Ok;
}

ManifestStatus parseManifest(const QByteArray& bytes, const ManifestBinding& binding, UpdateInfo* info)
{
    UpdateInfo parsed;
    parsed.manifestBytes = bytes;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // The caller gets the raw bytes even when nothing could be parsed; a null info is allowed
        // throughout.
        if (info) *info = parsed;
        return ManifestStatus::Unreadable;
    }
    const QJsonObject object = document.object();
    parsed.version = stringOf(object, "version");
    parsed.minUpgradableFrom = stringOf(object, "minUpgradableFrom");
    parsed.mandatory = boolOf(object, "mandatory");
    parsed.releaseNotesUrl = stringOf(object, "releaseNotesUrl");
    parsed.whatsNew = stringOf(object, "whatsNew");
    parsed.whatsNewHtml = stringOf(object, "whatsNewHtml");
    parsed.installerUrl = stringOf(object, "installerUrl");
    // The flag holds only together with an address that is not blank, so whoever acts on it has an
    // installer to point to.
    parsed.installerOnly = boolOf(object, "installerOnly") && !parsed.installerUrl.trimmed().isEmpty();
    // A missing or mistyped list leaves files empty, which is no error: a manifest with only a
    // valid version gives Ok.
    const QJsonValue files = object.value(QLatin1String("files"));
    if (files.isArray()) {
        for (const QJsonValue& element : files.toArray()) {
            UpdateFile file = fileOf(element);
            if (!file.path.isEmpty()) parsed.files.append(std::move(file));
        }
    }
    if (info) *info = parsed;
    // Tested before the binding, so a manifest without a version is Incomplete even if it also
    // names another system.
    if (parsed.version.isEmpty()) return ManifestStatus::Incomplete;
    if (!bindingHolds(object, "os", binding.os) || !bindingHolds(object, "arch", binding.arch) ||
        !bindingHolds(object, "channel", binding.channel))
        return ManifestStatus::Unreadable;
    return checkUpdateInfo(parsed);
}

}  // namespace qvupd
