// Preset files end to end: the scope table, the writer and the reader of
// single scopes and bundles, refusals, clamps, size and line limits, the
// section switches, the header reader and the signature states of a signed
// fixture. Files it writes live in a private folder removed with the run.
#pragma once

#include "files/preset_file.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The functions the check judges, the program's own unless a test hands in
// others: the canonical form and the verification status of a text, and the
// reader that applies a preset.
struct PresetSubject {
    std::function<QByteArray(const QString& text)> canonical;
    std::function<int(const QString& text)> verify;
    std::function<PresetReadResult(const QString& text, qve::QVParams& params)> read;
};
PresetSubject programPresetSubject();

// The signed fixture: sixteen lines, the last one its signature.
QString signedPresetFixture();

// The findings (information lines and "FAIL\t" lines, no result line) into
// the report; returns the failure count.
int presetsSelftest(QString* report, const PresetSubject& subject = programPresetSubject());

// "--selftest-presets": the report with its result line into the file; 0
// when nothing failed, else 1; 2 for a lost report that would have passed.
int runPresetsSelfTest(const QString& reportPath,
                       const PresetSubject& subject = programPresetSubject());
