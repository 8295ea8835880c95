/*
 * Turns a failed read of a named file into one problem line, preferring the reader's own refusal.
 */
#include "selftest/check_inputs.h"

bool readCheckInput(const QString& path, const NamedFileKind& kind, QByteArray& bytes, QString& problem,
                    const QString& cannotOpen) {
    QString refusal;
    if (readNamedFile(path, kind, bytes, &refusal, true)) return true;
    problem = refusal.isEmpty() ? cannotOpen : refusal;
    return false;
}
