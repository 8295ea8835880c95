#include "selftest/check_ranges.h"

#include "engine/param_text.h"
#include "selftest/check_harness.h"

#include <QLocale>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Numbers in messages: the shortest text that reads back exactly.
QString exact(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

}  // namespace

int rangesSelftest(QString* report, std::span<const ParamRange> table) {
    int failures = 0;
    auto fail = [&](const QString& message) {
        appendReportLine(report, QStringLiteral("FAIL\t") + message);
        ++failures;
    };
    // The count the table must have, not the count it has: a lost or an
    // extra row shows against this line.
    appendReportLine(report, QStringLiteral("entries\t60"));

    const qve::QVParams defaults;
    QSet<QString> seen;
    for (const ParamRange& row : table) {
        const QString key = QString::fromLatin1(row.key);
        if (seen.contains(key)) fail(QStringLiteral("duplicate key: ") + key);
        seen.insert(key);

        // Written so that a NaN default fails too.
        if (!(row.defaultValue >= row.min && row.defaultValue <= row.max)) {
            fail(QStringLiteral("%1: default %2 outside [%3, %4]")
                     .arg(key, exact(row.defaultValue), exact(row.min), exact(row.max)));
        }
        const double structDefault = row.get(defaults);
        if (std::fabs(structDefault - row.defaultValue) > std::max(std::fabs(structDefault), 1.0) * 0.000001) {
            fail(QStringLiteral("%1: table default %2, struct default %3")
                     .arg(key, exact(row.defaultValue), exact(structDefault)));
        }

        // A probe that differs from the default whenever the range allows.
        const double probe = std::fabs(row.max - row.defaultValue) <= 0.000000001 ? row.min : row.max;
        const QString probeText = QString::number(probe, 'g', 10);
        qve::QVParams parsed;
        int outputMode = 0;
        QStringList foreign;
        paramsFromText(QStringLiteral("%1=%2\n").arg(key, probeText), parsed, &outputMode, &foreign);
        if (foreign.contains(QStringLiteral("%1=%2").arg(key, probeText))) {
            fail(QStringLiteral("not parsed by setKnown, fell through to passthrough: ") + key);
        }
        const double readBack = row.get(parsed);
        if (std::fabs(readBack - probe) > std::max(std::fabs(probe), 1.0) * 0.0001) {
            fail(QStringLiteral("%1: wrote %2, accessor read back %3").arg(key, exact(probe), exact(readBack)));
        }
    }

    if (!table.empty()) {
        const ParamRange& first = table.front();
        const std::string key = first.key;
        // Without a row the clamp leaves a value as it is, so a first key the
        // lookup cannot find fails both edges.
        const ParamRange* found = qve::findParamRange(key);
        const double low = found ? found->min : first.min;
        const double high = found ? found->max : first.max;
        if (qve::clampParam(key, low - 1000.0) != low) fail(QStringLiteral("clampParam does not clamp below min"));
        if (qve::clampParam(key, high + 1000.0) != high) fail(QStringLiteral("clampParam does not clamp above max"));
    }

    const std::string unknown = "notAParameterAtAll";
    if (qve::findParamRange(unknown)) {
        if (qve::clampParam(unknown, 1000000000.0) != 1000000000.0) fail(QStringLiteral("clampParam altered an unknown key"));
        fail(QStringLiteral("findParamRange invented an entry"));
    }
    return failures;
}

int runRangesSelfTest(const QString& reportPath, std::span<const ParamRange> table) {
    return runPatternedCheck(PrintPattern::ReportFile, reportPath, "ranges", nullptr,
                             [&](QString* report) { return rangesSelftest(report, table); });
}
