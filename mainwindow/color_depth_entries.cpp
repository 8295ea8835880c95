/*
 * Converts colour-depth entries to and from their text form and turns their values into slider
 * positions. Writing joins the formatted entries, while reading splits the text first and passes
 * each part to the engine's reader separately, so a bad part yields an empty optional instead of
 * shifting the rows after it.
 */
#include "mainwindow/color_depth_entries.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

QString fourDecimals(double value) { return QString::number(value, 'f', 4); }

bool isChannel(float v) { return v >= 0.0f && v <= 1.0f; }  // false for NaN as well

// A colour no swatch can show is as good as a missing field.
bool isDisplayableColor(const qve::ColorDepthEntry& e) {
    return isChannel(e.red) && isChannel(e.green) && isChannel(e.blue);
}

}  // namespace

QString formatColorDepthEntry(const qve::ColorDepthEntry& entry) {
    return QString::number(entry.enabled ? 1 : 0) + QLatin1Char(',') + fourDecimals(entry.red) + QLatin1Char(',') +
           fourDecimals(entry.green) + QLatin1Char(',') + fourDecimals(entry.blue) + QLatin1Char(',') +
           fourDecimals(entry.range) + QLatin1Char(',') + fourDecimals(entry.depth);
}

QString joinColorDepthEntries(const std::vector<qve::ColorDepthEntry>& entries) {
    QStringList parts;
    for (const qve::ColorDepthEntry& entry : entries) parts << formatColorDepthEntry(entry);
    return parts.join(QLatin1Char(';'));
}

std::vector<std::optional<qve::ColorDepthEntry>> parseColorDepthRows(const QString& text) {
    std::vector<std::optional<qve::ColorDepthEntry>> rows;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    std::vector<qve::ColorDepthEntry> read;
    for (const QString& part : parts) {
        // Parts beyond the tenth are ignored. Empty parts were dropped by the split and take up no
        // row.
        if (rows.size() == 10) break;
        qve::parseColorDepthEntries(part.toStdString(), read);
        if (read.empty() || !isDisplayableColor(read.front()))
            rows.emplace_back(std::nullopt);
        else
            rows.emplace_back(read.front());
    }
    return rows;
}

int colorDepthSliderPosition(float value) {
    if (std::isnan(value)) return 0;
    // Rounding matters because 0.29f times 100 is just under 29 and would be cut to 28. The clamp
    // keeps huge or infinite values within int range before the cast.
    return int(std::round(std::clamp(double(value) * 100.0, -1.0e6, 1.0e6)));
}
