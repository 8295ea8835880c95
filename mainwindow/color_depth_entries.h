// The text form of the colour-depth group's ten rows in the parameter
// record: entries in row order joined by ";", each
// "enabled,red,green,blue,range,depth" with the five numbers written with
// four decimals (colour channels 0..1, range and depth as slider / 100).
// Records are read by the engine's own entry reader, one part at a time so
// that every part keeps its row.
#pragma once

#include "engine/depth_cues.h"

#include <QString>

#include <optional>
#include <vector>

QString formatColorDepthEntry(const qve::ColorDepthEntry& entry);
QString joinColorDepthEntries(const std::vector<qve::ColorDepthEntry>& entries);

// One value per non-empty part, for the first ten parts; a part the entry
// reader refuses (fewer than six fields, a field that is no number) or whose
// colour lies outside 0..1 gives none, and its row keeps its state.
std::vector<std::optional<qve::ColorDepthEntry>> parseColorDepthRows(const QString& text);

// A range or depth of an entry as the nearest slider position (0..100 are
// kept by the slider itself).
int colorDepthSliderPosition(float value);
