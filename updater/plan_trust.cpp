/*
 * Decides whether a parsed plan may be applied, and supplies the update key. planIsTrusted first
 * ties the plan's folders to the applier and to the plan file, then verifies the manifest's
 * signature, and only then parses the manifest and compares the plan's records with it and with
 * the files on disk. The order matters, since later steps rely on what earlier ones proved. The
 * first broken rule ends the check with its reason.
 */
#include "updater/plan_trust.h"

#include "updater/update_paths.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qvapply {

namespace {

// The same public half as the program's own built-in key (app/settings.cpp);
// a test keeps the two equal.
const char* const kBuiltInUpdateKeyBase64 = "r84Zfzo2xP/nly1e5eAYUdPC0pADRYQKwiw3Mpv5dgE=";

// Bounds what is read into memory, here 4194304 bytes, before the signature has proved anything.
constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxSignatureBytes = 4096;

bool readSmallFile(int folderFd, const char* name, std::size_t cap, QByteArray* out)
{
    std::string bytes;
    if (readRegularAt(folderFd, name, cap, &bytes) != ReadOutcome::Read) return false;
    *out = QByteArray::fromStdString(bytes);
    return true;
}

struct ManifestEntry {
    std::string action;
    std::string sha256;
};

bool fail(std::string* why, const std::string& text)
{
    if (why) *why = text;
    return false;
}

}  // namespace

std::string builtInUpdatePublicKey()
{
    // Gives raw key bytes, not base64, which is the form TrustInput::publicKey needs.
    return QByteArray::fromBase64(kBuiltInUpdateKeyBase64).toStdString();
}

std::string updatePublicKey()
{
    // The key may come from a user setting only because this program never
    // has more rights than the user who runs it: it is never installed
    // setuid, asks for no elevation, and writes only where that user may
    // write. Whoever can change the setting could already change the
    // installation itself.
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vostrel Labs"),
                             QStringLiteral("Quarvel Studio"));
    const QByteArray stored = settings.value(QStringLiteral("update/publicKey")).toString().toLatin1();
    if (!stored.isEmpty()) {
        // Decoding is strict, so one stray character in the setting makes it fail and the built-in
        // key is used instead; a wrong length ends the same way.
        const auto decoded = QByteArray::fromBase64Encoding(stored, QByteArray::Base64Encoding |
                                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == crypto_sign_PUBLICKEYBYTES) return decoded.decoded.toStdString();
    }
    return builtInUpdatePublicKey();
}

bool planIsTrusted(ApplyPlan* plan, const TrustInput& input, std::string* why)
{
    // Only a negative result is a failure: libsodium returns 1 when it was started before.
    if (sodium_init() < 0) return fail(why, "libsodium did not start");
    // Links are resolved before comparing. ownFolder must come already resolved, as
    // ownProgramFolder returns it, because samePath compares only text.
    const std::string install = realFolder(plan->installDir);
    if (install.empty() || input.ownFolder.empty() || !samePath(install, input.ownFolder))
        return fail(why, "the install folder is not the applier's own folder");
    const std::string staging = realFolder(plan->stagingDir);
    // A plan path without a slash has an empty parent, which realFolder cannot resolve, so that
    // plan is refused.
    const std::string planFolder = realFolder(parentFolder(input.planPath));
    if (staging.empty() || planFolder.empty() || !samePath(staging, planFolder))
        return fail(why, "the staging folder is not the plan's folder");

    // Manifest, signature and staged files are opened through this one descriptor, so renaming the
    // folder meanwhile cannot swap in another.
    const UniqueFd stagingFd = openFolder(staging);
    if (!stagingFd.valid()) return fail(why, "the staging folder cannot be opened");
    QByteArray manifest, signatureText;
    if (!readSmallFile(stagingFd.get(), "manifest.json", kMaxManifestBytes, &manifest) ||
        !readSmallFile(stagingFd.get(), "manifest.json.sig", kMaxSignatureBytes, &signatureText))
        return fail(why, "the staged manifest or its signature cannot be read");
    const auto signature = QByteArray::fromBase64Encoding(signatureText.trimmed(), QByteArray::Base64Encoding |
                                                                                      QByteArray::AbortOnBase64DecodingErrors);
    // The sizes must be tested before the verify call, which reads 64 and 32 bytes through bare
    // pointers whatever the buffers hold.
    if (!signature || signature.decoded.size() != crypto_sign_BYTES ||
        input.publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.decoded.constData()),
                                    reinterpret_cast<const unsigned char*>(manifest.constData()),
                                    std::size_t(manifest.size()),
                                    reinterpret_cast<const unsigned char*>(input.publicKey.data())) != 0)
        return fail(why, "the staged manifest's signature does not verify");

    // Parses the very bytes that were verified, still in memory; reading the file again could
    // yield others.
    const QJsonDocument document = QJsonDocument::fromJson(manifest);
    if (!document.isObject()) return fail(why, "the staged manifest cannot be read");
    const QJsonObject root = document.object();
    const std::string version = root.value(QStringLiteral("version")).toString().toStdString();
    if (version.empty() || version != plan->version) return fail(why, "the plan's version is not the manifest's");
    std::map<std::string, ManifestEntry> entries;
    // A missing or mistyped "files" value gives an empty array, and then any plan record fails
    // below.
    for (const QJsonValue& value : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject object = value.toObject();
        const std::string path = object.value(QStringLiteral("path")).toString().toStdString();
        if (path.empty()) continue;
        ManifestEntry entry;
        entry.action = object.value(QStringLiteral("action")).toString(QStringLiteral("replace")).toStdString();
        entry.sha256 = object.value(QStringLiteral("sha256")).toString().toStdString();
        // Two entries for one path would leave it unclear which digest counts.
        if (!entries.emplace(path, entry).second) return fail(why, "the manifest names " + path + " twice");
    }

    const UniqueFd installFd = openFolder(install);
    if (!installFd.valid()) return fail(why, "the install folder cannot be opened");
    // The check runs one way: a manifest entry that has no plan record is not an error.
    for (const PlanAction& action : plan->actions) {
        const auto found = entries.find(action.path);
        const bool replace = action.kind == PlanAction::Kind::Replace;
        if (found == entries.end() || found->second.action != (replace ? "replace" : "delete"))
            return fail(why, "the plan record for " + action.path + " is not in the signed manifest");
        // A manifest entry without "sha256" holds an empty text here, which cannot equal the 64
        // digits parseApplyPlan demands.
        if (replace && (action.staged != action.path || !sameDigest(action.sha256, found->second.sha256)))
            return fail(why, "the plan record for " + action.path + " differs from the signed manifest");
        if (replace) {
            // Opened only to prove that it is there and regular; its contents are not hashed here.
            const UniqueFd staged = openRegularNoFollow(stagingFd.get(), action.staged);
            if (!staged.valid()) return fail(why, "the staged file " + action.staged + " is missing, a link or not a regular file");
        }
        // An installed target may be missing, but never a link or anything
        // but a regular file, and no folder on its way may be a link.
        std::string leaf;
        const UniqueFd parent = openParentNoFollow(installFd.get(), action.path, false, &leaf);
        if (!parent.valid()) {
            // openParentNoFollow sets ELOOP for a link. Other errors, such as ENOENT for a folder
            // that does not exist yet, let the record pass.
            if (errno == ELOOP) return fail(why, "a folder on the way to " + action.path + " is a link");
            continue;
        }
        struct stat st {};
        if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            return fail(why, "the installed " + action.path + " is not a regular file");
    }
    // Set only after the last check, so a refused plan keeps its folders as read.
    plan->installDir = install;
    plan->stagingDir = staging;
    return true;
}

}  // namespace qvapply
