// The parameter record as key=value text, one line per setting with a final
// line feed: the parameters section of projects and autosaves, the body of
// presets and the head of the playback cache key. The text is a pure
// function of its arguments (fixed key order, locale-independent numbers),
// reading never fails, and lines this version does not understand come back
// as foreign lines so that a later save writes them again.
#pragma once

#include "engine/params.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace qve {

// roles maps a project role ("starmask", "starless", "stars", "depthmap") to
// the id of its layer image; a missing role writes an empty id. Keys of the
// record win over foreign lines with the same key.
QString paramsToText(const QVParams& params, int outputMode,
                     const QMap<QString, QString>& roles,
                     const QStringList& foreignLines);

// Updates params in place (absent keys keep their values, so start from a
// default record), stores "outputMode" through outputMode, and replaces
// *foreignLines by the lines that are neither a field of the record nor one
// of the keys handled here. Layer-id lines are dropped: the project
// container carries the roles itself.
void paramsFromText(const QString& text, QVParams& params, int* outputMode,
                    QStringList* foreignLines);

// Applies one keyed field of the record (exact, case-sensitive key) and
// returns true; false and no change for any other key. Values are taken as
// they come: clamping is the caller's business (clampParam).
bool setKnown(QVParams& params, const QString& key, const QString& value);

} // namespace qve

// The window and file code name these unqualified.
using qve::paramsToText;
using qve::paramsFromText;
using qve::setKnown;
