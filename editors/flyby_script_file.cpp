/*
 * Loads and saves flyby script text, passing raw bytes through the checks and line-end clean-up
 * before they are decoded.
 */
#include "editors/flyby_script_file.h"

#include "files/safe_save.h"

#include <QByteArray>

bool readFlybyScriptFile(const QString& path, QString& text, QString* error) {
    if (error) error->clear();
    QByteArray bytes;
    if (!readNamedFile(path, kFlybyScriptKind, bytes, error)) return false;
    // A refusal leaves the caller's text as it was.
    if (bytes.contains('\0')) return false;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // A lone CR is kept.
    bytes.replace("\r\n", "\n");
    text = QString::fromUtf8(bytes);
    return true;
}

bool writeFlybyScriptFile(const QString& path, const QString& text) {
    QString lf = text;
    lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return saveBytesAtomically(path, lf.toUtf8(), false) == SaveOutcome::Saved;
}
