#include "editors/flyby_script_file.h"

#include "files/safe_save.h"

#include <QByteArray>
#include <QFile>

bool readFlybyScriptFile(const QString& path, QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (file.size() > kMaxFlybyScriptBytes) return false;
    QByteArray bytes = file.read(kMaxFlybyScriptBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFlybyScriptBytes) return false;
    if (bytes.contains('\0')) return false;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    bytes.replace("\r\n", "\n");
    text = QString::fromUtf8(bytes);
    return true;
}

bool writeFlybyScriptFile(const QString& path, const QString& text) {
    QString lf = text;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return saveBytesAtomically(path, lf.toUtf8(), false) == SaveOutcome::Saved;
}
