/*
 * Builds autosave paths and takes them apart again, and picks a free path for recovered work. The
 * path builders and the folder listing start from autosaveDir, and an empty folder is passed on as
 * an empty result. Builder, listing and parser rely on the constants below, so changing one also
 * affects files already on disk.
 */
#include "files/autosave_names.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString kPrefix = QStringLiteral("qvAutosave");
const QString kSuffix = QStringLiteral(".tmp");
const QString kRecovered = QStringLiteral("qvRecovered");
constexpr int kTagLength = 8;

// Eight hex digits of the project's absolute, cleaned path. Windows paths
// compare without case, so there they are folded first.
QString pathTag(const QString& projectPath)
{
    // Cleaning makes "/a/../b/x" and "/b/x" one key; links are not resolved, so a project reached
    // through a link gets another tag.
    QString key = QDir::cleanPath(QFileInfo(projectPath).absoluteFilePath());
#ifdef Q_OS_WIN
    key = key.toLower();
#endif
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(kTagLength));
}

} // namespace

QString autosaveDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) return {};
    const QString dir = base + QStringLiteral("/autosave");
    // mkpath also succeeds when the folder already exists, so repeated calls are fine.
    if (!QDir().mkpath(dir)) return {};
    return dir;
}

QStringList listAutosaveFiles()
{
    const QString dir = autosaveDir();
    if (dir.isEmpty()) return {};
    QStringList paths;
    const QFileInfoList files =
        QDir(dir).entryInfoList({QStringLiteral("%1*%2").arg(kPrefix, kSuffix)}, QDir::Files, QDir::Time);
    for (const QFileInfo& info : files) paths << info.absoluteFilePath();
    return paths;
}

QString uniqueAutosavePath(const QString& projectPath)
{
    const QString dir = autosaveDir();
    if (dir.isEmpty()) return {};
    const QString base = QFileInfo(projectPath).completeBaseName();
    if (base.isEmpty()) return QStringLiteral("%1/%2%3").arg(dir, kPrefix, kSuffix);
    // The arguments go in together in one pass, so a project name that contains "%1" is kept as it
    // is.
    return QStringLiteral("%1/%2-%3.%4%5").arg(dir, kPrefix, base, pathTag(projectPath), kSuffix);
}

QString alternateAutosavePath(const QString& autosavePath, int n)
{
    QString stem = autosavePath;
    // The suffix comes off first so that the number lands before it and the listing pattern still
    // matches: "qvAutosave-trip.1a2b3c4d.tmp" with 2 gives "qvAutosave-trip.1a2b3c4d~2.tmp".
    if (stem.endsWith(kSuffix)) stem.chop(kSuffix.size());
    return QStringLiteral("%1~%2%3").arg(stem).arg(n).arg(kSuffix);
}

QString autosaveProjectName(const QString& autosavePath)
{
    QString base = QFileInfo(autosavePath).completeBaseName();
    static const QRegularExpression alternate(QStringLiteral("~[0-9]+$"));
    // This must precede the tag match, which looks only at the end of the name. A project called
    // "trip~2" keeps its ending, because its own tag follows it.
    base.remove(alternate);
    // At least a separator and one character must follow the prefix; plain "qvAutosave" gives an
    // empty name.
    if (!base.startsWith(kPrefix) || base.size() < kPrefix.size() + 2) return {};
    QString name = base.mid(kPrefix.size() + 1);
    // Files written before the path tag existed carry the bare name.
    static const QRegularExpression tag(QStringLiteral("\\.[0-9a-f]{%1}$").arg(kTagLength));
    const QRegularExpressionMatch m = tag.match(name);
    // A match at position 0 would leave nothing, so such a name is kept whole.
    if (m.hasMatch() && m.capturedStart() > 0) name.truncate(m.capturedStart());
    return name;
}

QString recoveryProjectPath(const QString& folder, const QString& projectName)
{
    QString dir = folder;
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (dir.isEmpty()) dir = QDir::homePath();
    }
    const QString base = projectName.isEmpty() ? kRecovered : QStringLiteral("%1-%2").arg(kRecovered, projectName);
    const QString first = QStringLiteral("%1/%2.qvproj").arg(dir, base);
    if (!QFileInfo::exists(first)) return first;
    for (int i = 1; i <= 99; ++i) {
        // Padded to two digits: 7 becomes "07".
        const QString counter = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString candidate = QStringLiteral("%1/%2-%3.qvproj").arg(dir, base, counter);
        if (!QFileInfo::exists(candidate)) return candidate;
    }
    return QStringLiteral("%1/%2-%3.qvproj")
        .arg(dir, base, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
}
