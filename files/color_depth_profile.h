// Colour-depth profiles (".qvcol", read also as ".qvcolor"): UTF-8 text
// whose first line is "QVCOL01", then key=value lines for the five
// colour-depth settings of the parameter record. Values are stored as read;
// the parameter ranges are not applied here. Both functions return bool
// with an optional (nullable) error text.
#pragma once

#include "engine/params.h"
#include "files/named_file.h"

#include <QString>

// Six short lines; the bound leaves room for any hand edit.
inline constexpr NamedFileKind kColorDepthProfileKind{"a color depth profile", 64 * 1024};

// Updates exactly the fields whose keys the file holds; on false the
// record is unchanged.
bool readColorDepthProfile(const QString& path, qve::QVParams* params, QString* error);

// Six lines in fixed order, numbers with 9 significant digits; written
// through a temporary file, so a failed save keeps the old profile.
bool writeColorDepthProfile(const QString& path, const qve::QVParams* params, QString* error);
