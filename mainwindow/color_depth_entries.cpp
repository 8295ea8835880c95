#include "mainwindow/color_depth_entries.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString fourDecimals(double value) { return QString::number(value, 'f', 4); }

// Sliders clamp to 0..100 themselves; this only keeps the conversion of a
// NaN or huge number defined.
int nearestPosition(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? 0 : (value > 0 ? 1000000 : -1000000);
    return int(std::round(std::clamp(value * 100.0, -1.0e6, 1.0e6)));
}

}  // namespace

QString formatColorDepthEntry(const ColorDepthEntry& entry) {
    const float range = float(entry.range / 100.0);
    const float depth = float(entry.depth / 100.0);
    return QString::number(entry.enabled ? 1 : 0) + QLatin1Char(',') + fourDecimals(entry.red) + QLatin1Char(',') +
           fourDecimals(entry.green) + QLatin1Char(',') + fourDecimals(entry.blue) + QLatin1Char(',') +
           fourDecimals(range) + QLatin1Char(',') + fourDecimals(depth);
}

QString joinColorDepthEntries(const std::vector<ColorDepthEntry>& entries) {
    QStringList parts;
    for (const ColorDepthEntry& entry : entries) parts << formatColorDepthEntry(entry);
    return parts.join(QLatin1Char(';'));
}

std::vector<std::optional<ColorDepthEntry>> parseColorDepthEntries(const QString& text) {
    std::vector<std::optional<ColorDepthEntry>> rows;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (rows.size() == 10) break;
        const QStringList fields = part.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (fields.size() < 6) {
            rows.emplace_back(std::nullopt);
            continue;
        }
        ColorDepthEntry entry;
        entry.enabled = fields[0].trimmed().toInt() != 0;
        entry.red = fields[1].trimmed().toFloat();
        entry.green = fields[2].trimmed().toFloat();
        entry.blue = fields[3].trimmed().toFloat();
        entry.range = nearestPosition(fields[4].trimmed().toFloat());
        entry.depth = nearestPosition(fields[5].trimmed().toFloat());
        rows.emplace_back(entry);
    }
    return rows;
}
