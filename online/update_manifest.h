// The release manifest of the update repository and the rules a manifest
// must meet before any of it is used. A manifest is a UTF-8 JSON object; its
// paths name files of the installation relative to its folder with "/"
// separators, its digests are SHA-256 in hexadecimal. Only QtCore: the
// parser is also built into its fuzz target.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qvupd {

// One file entry of a manifest.
struct UpdateFile {
    QString path;
    QString action = QStringLiteral("replace");  // "replace" or "delete"
    QString sha256;                              // lower-case hexadecimal
    qint64 size = 0;                             // bytes; 0 when unknown
    QString url;  // absolute address, or relative to the repository base
};

// A parsed, verified manifest, passed by value from the checker to the
// downloader. The last two fields carry the signed bytes as received, so
// that the staging folder holds what the plan was made from.
struct UpdateInfo {
    QString version;
    QString minUpgradableFrom;
    bool mandatory = false;
    QString releaseNotesUrl;
    QString whatsNew;
    QString whatsNewHtml;
    bool installerOnly = false;
    QString installerUrl;
    QList<UpdateFile> files;
    QByteArray manifestBytes;
    QByteArray signatureBytes;
};

enum class ManifestStatus {
    Ok,
    Unreadable,  // not a JSON object, or a value that may not be used
    Incomplete,  // no version, or a replace entry without a digest
};

// What this build is: a manifest naming another os, arch or channel is
// refused, one without these keys is bound by its address alone.
struct ManifestBinding {
    QString os;
    QString arch;
    QString channel;
};

// The names the staging folder keeps for itself beside the staged files.
inline constexpr const char* kApplyPlanText = "apply-plan.txt";
inline constexpr const char* kApplyPlanJson = "apply-plan.json";
inline constexpr const char* kManifestCopy = "manifest.json";
inline constexpr const char* kSignatureCopy = "manifest.json.sig";
inline constexpr const char* kApplyLog = "apply-log.txt";
inline constexpr const char* kApplyResult = "apply-result.txt";  // why the updater did not install

// Reads a manifest whose signature has been verified. info receives what
// was read (also on failure, for diagnostics) and the bytes themselves.
ManifestStatus parseManifest(const QByteArray& bytes, const ManifestBinding& binding, UpdateInfo* info);

// The rules on an UpdateInfo however it was made: version, paths and
// digests. The downloader applies them again before it touches anything.
ManifestStatus checkUpdateInfo(const UpdateInfo& info);

// Digits and dots, optionally followed by "-" or "+" and letters, digits,
// ".", "-" or "+": always one harmless folder name.
bool isPlainVersionText(const QString& version);

// Relative, "/" separators, no empty, "." or ".." segment, no "\", ":" or
// control character.
bool isSafeRelativePath(const QString& path);

bool isSha256Hex(const QString& text);

}  // namespace qvupd
