// The update manifest comes from the network; past its signature it decides
// which folder a new staging deletes and which files it writes. Whatever the
// bytes, an accepted manifest must name only plain versions and paths that
// stay inside their folders, carry a digest for every file to fetch, and make
// a text plan with one line per record.
#include "online/apply_plan.h"
#include "online/update_manifest.h"

#include <QDir>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    qvupd::UpdateInfo info;
    const qvupd::ManifestStatus status = qvupd::parseManifest(bytes, {"linux", "x64", "stable"}, &info);
    check(info.manifestBytes == bytes);
    if (status != qvupd::ManifestStatus::Ok) return 0;

    check(qvupd::checkUpdateInfo(info) == qvupd::ManifestStatus::Ok);
    check(qvupd::isPlainVersionText(info.version));
    const QString root = QStringLiteral("/staging/root");
    check(QDir::cleanPath(root + "/" + info.version) == root + "/" + info.version);
    qvupd::ApplyPlan plan{info.version, "/install", root + "/" + info.version, {}, {}};
    QSet<QString> seen;
    for (const qvupd::UpdateFile& file : info.files) {
        check(!seen.contains(file.path));
        seen.insert(file.path);
        // Joined to a folder, a path names a place below it and nothing else.
        check(QDir::cleanPath(root + "/" + file.path) == root + "/" + file.path);
        if (file.action == QLatin1String("delete")) {
            plan.deletes.append(file.path);
        } else {
            check(qvupd::isSha256Hex(file.sha256) && file.sha256 == file.sha256.toLower());
            plan.replaces.append({file.path, file.path, file.sha256});
        }
    }
    check(qvupd::planFieldsFit(plan));
    const QByteArray text = qvupd::applyPlanText(plan);
    check(text.count('\n') == 4 + plan.replaces.size() + plan.deletes.size());
    return 0;
}
