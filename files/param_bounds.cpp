/*
 * Brings a parameter record read from a file back into range, in three passes that add to one
 * count. Fields with a range row are clamped, other numeric fields are checked through their text
 * form for being finite, and star erasures are kept or dropped whole.
 */
#include "files/param_bounds.h"

#include "engine/param_text.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cmath>

namespace {

// Splits at the first '=', so a value may contain more of them; lines without a key are left out.
QMap<QString, QString> textLines(const qve::QVParams& params) {
    QMap<QString, QString> lines;
    const QStringList parts = paramsToText(params, 0, {}, {}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : parts) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) lines.insert(line.left(eq), line.mid(eq + 1));
    }
    return lines;
}

bool erasureInBounds(const qve::StarErasure& e) {
    // The sum also vouches for its parts: an infinite or NaN radius or feather makes reach
    // non-finite.
    const double reach = e.radius + e.feather;
    return std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(reach) && e.radius > 0.0 &&
           e.feather >= 0.0 && std::fabs(e.x) <= kErasureCoordinateLimit &&
           std::fabs(e.y) <= kErasureCoordinateLimit && reach <= kErasureCoordinateLimit;
}

}  // namespace

int boundReadParams(qve::QVParams& params) {
    int changed = 0;
    for (const ParamRange& row : qve::paramRanges()) {
        const double value = row.get(params);
        double bounded = clampParam(row.key, value);
        if (!std::isfinite(bounded)) bounded = row.defaultValue;
        // Equal values are not written back, which spares them a trip through text.
        if (bounded == value) continue;
        setKnown(params, QString::fromLatin1(row.key), QString::number(bounded, 'g', 17));
        ++changed;
    }
    // Fields without a row: only finiteness is theirs to check.
    const QMap<QString, QString> defaults = textLines(qve::QVParams());
    const QMap<QString, QString> lines = textLines(params);
    for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
        // The first holds text rather than one number; the erasures are filtered below.
        if (it.key() == QLatin1String("colorDepthEntries") || it.key() == QLatin1String("starErasures")) continue;
        bool number = false;
        const double value = it.value().toDouble(&number);
        // Ordinary text fails the conversion and is left alone, while "nan" converts and is
        // replaced by the default.
        if (!number || std::isfinite(value)) continue;
        if (setKnown(params, it.key(), defaults.value(it.key()))) ++changed;
    }
    std::vector<qve::StarErasure> kept;
    kept.reserve(params.starErasures.size());
    for (const qve::StarErasure& e : params.starErasures)
        if (erasureInBounds(e)) kept.push_back(e);
    // Counted before the move: 5 erasures with 3 kept add 2.
    changed += int(params.starErasures.size() - kept.size());
    params.starErasures = std::move(kept);
    return changed;
}
