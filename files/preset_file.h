// Presets (".qvp"): UTF-8 key=value text that carries the values of one or
// more sections (scopes) of the parameter record, a header of "preset."
// lines and an optional signature line. Scopes are int indices 0 to 6 in
// their canonical order; lists of them are normalised into that order.
// Applying a preset replaces only the keys of its declared scopes; what was
// left out, clamped or refused comes back as lists, never as an error.
// Everything lives in namespace qvpreset (its reader is named read); the
// types are also named unqualified.
#pragma once

#include "engine/params.h"
#include "files/named_file.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qvpreset {

using PresetScope = int;

struct PresetHeader {
    QString format = QStringLiteral("1");
    QList<PresetScope> scopes;  // canonical order
    QString name;
    QString author;
    QString appVersion;
};

struct PresetReadResult {
    bool ok = false;  // false until the preset has been applied
    QString error;
    PresetHeader header;
    int appliedCount = 0;
    QStringList outsideScopeKeys;  // keys of scopes the preset does not declare: ignored
    QStringList clampedKeys;       // values brought into their range
    QStringList missingKeys;       // keys of declared scopes absent from the text: unchanged
    QStringList refusedKeys;       // keys the parameter reader does not know, or non-finite numbers
    int signatureStatus = 0;       // PresetSignatureStatus
};

int maxPresetBytes();
int maxPresetLines();
// The preset file as the reader of files by name takes it: at most
// maxPresetBytes.
NamedFileKind presetFileKind();

// Checks the text and applies its declared scopes onto params in place.
// Nothing changes when the result is not ok. Sections are not switched on
// here: call enableForScopes with the header's scopes afterwards.
PresetReadResult read(const QString& text, qve::QVParams& params);

// The header of a preset file, for listings; nothing is applied. error and
// signatureStatus may be null; header is written only on success.
bool peekHeader(const QString& path, PresetHeader& header, QString* error, int* signatureStatus);

bool parseScopeList(const QString& text, QList<PresetScope>& scopes, QString* error);

QString writePreset(const qve::QVParams& params, const QList<PresetScope>& scopes, const PresetHeader& header);
QString writePresetForScope(const qve::QVParams& params, PresetScope scope, const PresetHeader& header);

void enableForScope(qve::QVParams& params, PresetScope scope);
void enableForScopes(qve::QVParams& params, const QList<PresetScope>& scopes);

QString scopeName(PresetScope scope);
QString scopeLabel(PresetScope scope);
QStringList scopeKeys(PresetScope scope);
int scopeKeyCount(PresetScope scope);
bool scopeHasKey(PresetScope scope, const QString& key);
QString scopeListText(const QList<PresetScope>& scopes);
QString scopeListLabel(const QList<PresetScope>& scopes);

} // namespace qvpreset

using qvpreset::PresetHeader;
using qvpreset::PresetReadResult;
using qvpreset::PresetScope;
