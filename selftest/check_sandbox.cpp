#include "selftest/check_sandbox.h"

#include "files/named_file.h"

#include "files/safe_save.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// The folder Qt's settings use when XDG_CONFIG_HOME says nothing.
QString userConfigFolder() {
    const QByteArray configured = qgetenv("XDG_CONFIG_HOME");
    if (!configured.isEmpty()) return QFile::decodeName(configured);
    return QDir::homePath() + QStringLiteral("/.config");
}

// Bound of the user's settings file a check starts from: a store larger
// than this is not a settings file of this program, and the check starts
// from an empty one (saying so).
constexpr NamedFileKind kSettingsStore{"a settings file", 16 * 1024 * 1024};

// The user's settings file, read without blocking and only when it is a
// regular file within the bound; empty when there is none.
QByteArray userStoreBytes(const QString& path) {
    QByteArray bytes;
    QString refusal;
    if (readNamedFile(path, kSettingsStore, bytes, &refusal)) return bytes;
    if (!refusal.isEmpty())
        std::fprintf(stderr, "%s - the check starts from empty settings\n", refusal.toLocal8Bit().constData());
    return {};
}

void pointSettingsAt(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

}  // namespace

CheckSandbox::CheckSandbox() {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/qvs-check-XXXXXX";
    // mkdtemp makes the folder 0700 and fails rather than reuse a name
    // someone else placed there.
    if (!::mkdtemp(pattern.data())) {
        error_ = QStringLiteral("cannot make a private folder in %1: %2")
                     .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QString root = QFile::decodeName(pattern);
    for (const char* sub : {"config", "data", "cache", "state", "tmp"}) {
        if (!QDir(root).mkdir(QLatin1String(sub))) {
            error_ = QStringLiteral("cannot make a private folder in %1").arg(root);
            QDir(root).removeRecursively();
            return;
        }
    }
    root_ = root;
    // The check reads what the user chose (the GPU preview switch decides
    // which renderer the GPU checks elect) from a copy; what it writes stays
    // in the copy.
    const QString userStore = QSettings().fileName();
    point("XDG_CONFIG_HOME", root_ + QStringLiteral("/config"));
    point("XDG_DATA_HOME", root_ + QStringLiteral("/data"));
    point("XDG_CACHE_HOME", root_ + QStringLiteral("/cache"));
    point("XDG_STATE_HOME", root_ + QStringLiteral("/state"));
    point("TMPDIR", root_ + QStringLiteral("/tmp"));
    // Qt reads the settings folder once per process; the explicit path
    // holds even when something opened the store before this point.
    pointSettingsAt(root_ + QStringLiteral("/config"));
    const QByteArray seed = userStoreBytes(userStore);
    if (!seed.isEmpty()) {
        const QString privateStore = QSettings().fileName();
        QDir().mkpath(QFileInfo(privateStore).path());
        saveBytesAtomically(privateStore, seed);
    }
}

CheckSandbox::~CheckSandbox() {
    if (root_.isEmpty()) return;
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            qputenv(it->first.constData(), it->second.second);
        else
            qunsetenv(it->first.constData());
    }
    pointSettingsAt(userConfigFolder());
    // removeRecursively removes a link itself, not what it points at.
    QDir(root_).removeRecursively();
}

void CheckSandbox::point(const char* variable, const QString& folder) {
    saved_.push_back({QByteArray(variable), {qEnvironmentVariableIsSet(variable), qgetenv(variable)}});
    qputenv(variable, QFile::encodeName(folder));
}
