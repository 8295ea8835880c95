/*
 * Saves check reports and formats their numbers; a failed save goes through reportLostOutput.
 */
#include "selftest/psubsystem_checks.h"

#include "files/safe_save.h"

#include <QLocale>

#include <cstdio>

void reportLostOutput(const char* checkName, const QString& path) {
    std::fprintf(stderr, "%s: cannot write %s\n", checkName, path.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool writeReportOrComplain(const QString& path, const QString& text, const char* checkName) {
    // Any outcome other than Saved counts as a lost report, so callers need to test only one
    // boolean.
    if (saveBytesAtomically(path, text.toUtf8()) == SaveOutcome::Saved) return true;
    reportLostOutput(checkName, path);
    return false;
}

QString shortestNumber(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}
