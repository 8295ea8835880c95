// The text form of the ten colour-depth entries kept in the parameter
// record: entries in row order joined by ";", each
// "enabled,red,green,blue,range,depth" with the five numbers written with
// four decimals (colour channels 0..1, range and depth as slider / 100).
#pragma once

#include <QString>

#include <optional>
#include <vector>

struct ColorDepthEntry {
    bool enabled = false;
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    int range = 0;  // slider positions 0..100
    int depth = 0;
};

QString formatColorDepthEntry(const ColorDepthEntry& entry);
QString joinColorDepthEntries(const std::vector<ColorDepthEntry>& entries);

// The entries of the first ten non-empty parts, in order; a part with fewer
// than six fields gives no value (its row keeps its state). Numbers that do
// not parse read as 0; range and depth are the nearest integers of field x 100.
std::vector<std::optional<ColorDepthEntry>> parseColorDepthEntries(const QString& text);
