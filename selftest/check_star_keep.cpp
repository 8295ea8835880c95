/*
 * Runs a star selector over one fixed brightness curve and judges the returned masks against
 * figures that can be worked out beforehand. A brightest and a balanced mask, each asked for 1000
 * of 100 000 values, are made once and shared by the first items; the later items call the
 * selector again with one setting changed. The selector is passed in, so the same items can judge
 * a replacement.
 */
#include "selftest/check_star_keep.h"

#include "selftest/check_harness.h"

#include <algorithm>
#include <cmath>
#include <numeric>

KeepSelector programKeepSelector() {
    return [](const std::vector<float>& brightness, const qve::CatalogDepthSettings& settings) {
        return qve::selectCatalogStars(brightness, settings);
    };
}

namespace {

constexpr int kValueCount = 100000;
// Half of the range to the fourth power, 0.5^4 = 0.0625, so exactly 50 000 of the values lie below
// it. It has to change with the exponent in keepValues.
constexpr float kMedianValue = 0.0625f;

std::vector<float> keepValues() {
    std::vector<float> values(kValueCount);
    // Rises from 0 to 1 without ties, which leaves one right answer for the brightest N. The
    // divisor is kValueCount - 1. The power crowds values near 0: about 59 % fall in the lowest
    // eighth.
    for (int i = 0; i < kValueCount; ++i) values[i] = float(std::pow(double(i) / 99999.0, 4.0));
    return values;
}

// pick 0 is brightest and 1 balanced; metric 0 reads the percentage and 1 the count. One percent
// of the values is 1000.
qve::CatalogDepthSettings keepSettings(int pick, int metric, int count) {
    qve::CatalogDepthSettings s;
    s.unmatched = 2;
    s.keepBright = 1;
    s.keepPick = pick;
    s.keepMetric = metric;
    s.keepPercent = 1.0f;
    s.keepCount = count;
    s.depthScale = 0;
    s.exaggeration = 1.0f;
    s.absNearPc = 3.0f;
    s.absFarPc = 5000.0f;
    s.limitMag = 18.0f;
    return s;
}

long keptCount(const std::vector<uint8_t>& mask) {
    return std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b != 0; });
}

// An index past the end counts as not kept, so a mask that is too short fails items instead of
// being read out of bounds.
bool keptAt(const std::vector<uint8_t>& mask, std::size_t i) { return i < mask.size() && mask[i] != 0; }

}  // namespace

int omitKeepItems(QString* report, const KeepSelector& select) {
    int failures = 0;
    const CheckContext c{report, &failures};
    const std::vector<float> values = keepValues();
    const std::vector<uint8_t> brightest = select(values, keepSettings(0, 1, 1000));
    const std::vector<uint8_t> balanced = select(values, keepSettings(1, 1, 1000));

    recordItem(c, "brightestCountExact", keptCount(brightest) == 1000);
    recordItem(c, "balancedCountExact", keptCount(balanced) == 1000);

    // Both starting values lie outside 0 to 1, so an empty or full mask passes this item and is
    // left to the count item.
    float smallestKept = 2.0f, largestLeft = -1.0f;
    for (int i = 0; i < kValueCount; ++i) {
        if (keptAt(brightest, i)) smallestKept = std::min(smallestKept, values[i]);
        else largestLeft = std::max(largestLeft, values[i]);
    }
    recordItem(c, "brightestIsTopN", smallestKept >= largestLeft);

    std::vector<int> order(kValueCount);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] > values[b]; });
    std::vector<uint8_t> top(kValueCount, 0);
    // The balanced pick must hold the brightest 30 % of its 1000, hence 300.
    for (int k = 0; k < 300; ++k) top[order[k]] = 1;
    bool keepsTop = true;
    for (int k = 0; k < 300; ++k) keepsTop = keepsTop && keptAt(balanced, order[k]);
    recordItem(c, "balancedKeepsTop30pct", keepsTop);

    int balancedBelow = 0, brightestBelow = 0;
    for (int i = 0; i < kValueCount; ++i) {
        if (values[i] >= kMedianValue) continue;
        balancedBelow += keptAt(balanced, i);
        brightestBelow += keptAt(brightest, i);
    }
    appendReportLine(report, QStringLiteral("balancedBelowMedian\t%1").arg(balancedBelow));
    recordItem(c, "brightestBelowMedianIsZero", brightestBelow == 0);
    // Spread evenly, the other 700 picks put about 700 * 50000 / 99700 = 351 below the median; 250
    // leaves room for scatter.
    recordItem(c, "balancedSpansDepth", balancedBelow > 250);

    const double t = values[kValueCount - 1];
    double kept[8] = {}, population[8] = {};
    for (int i = 0; i < kValueCount; ++i) {
        if (top[i]) continue;
        const int bin = std::clamp(int(std::floor(values[i] / t * 8.0)), 0, 7);
        population[bin] += 1.0;
        if (keptAt(balanced, i)) kept[bin] += 1.0;
    }
    double worst = 0.0;
    // Compares each bin's share of the 700 free picks with its share of the 99 700 values left.
    // The lowest bin holds about 59 600 % 100 000 of them, so near 418 picks are expected, and 35
    // either way is tolerated.
    for (int k = 0; k < 8; ++k) worst = std::max(worst, std::fabs(kept[k] / 700.0 - population[k] / 99700.0));
    appendReportLine(report, QStringLiteral("worstBinShareError\t%1").arg(QString::number(worst, 'f', 4)));
    recordItem(c, "balancedProportional", worst < 0.05);

    recordItem(c, "deterministic", select(values, keepSettings(1, 1, 1000)) == balanced);

    qve::CatalogDepthSettings off = keepSettings(1, 1, 1000);
    off.keepBright = 0;
    recordItem(c, "uncheckedKeepsNone", keptCount(select(values, off)) == 0);
    recordItem(c, "wantAboveNKeepsAll", keptCount(select(values, keepSettings(1, 1, 100005))) == kValueCount);
    // The count is set apart from the 1000 the percentage gives, so a pick
    // that reads the count whatever the metric says is caught.
    recordItem(c, "percentMetric", keptCount(select(values, keepSettings(1, 0, 50))) == 1000);
    return failures;
}

int runOmitKeepSelfTest(const QString& reportPath, const KeepSelector& select) {
    return runPatternedCheck(PrintPattern::ReportFile, reportPath, "omitkeep", nullptr,
                             [&](QString* report) { return omitKeepItems(report, select); });
}
