// The catalogue keep check with selections handed in: the program's passes
// all eleven items, and each faulty pick fails exactly the items that
// describe its fault.
#include "selftest/check_star_keep.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Feeds selection functions to the keep check and compares what it reports with what each function
// should fail. A selector takes the values and the settings and returns one byte per value, 1 for
// kept. omitKeepItems judges the selector, writes tab-separated lines and returns the number of
// failures; the lines ending in a tab and 0 are reduced here to their names. The faulty selectors
// build on the program's selection where they can, so that a single property breaks and the list
// of failed names can be compared exactly.
QString failedItems(const QString& report) {
    QStringList failed;
    for (const QString& line : report.split('\n'))
        if (line.endsWith("\t0")) failed << line.chopped(2);
    return failed.join(' ');
}

std::vector<uint8_t> topN(const std::vector<float>& v, long n) {
    std::vector<int> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices, not values, and keeps equal values in list order: 0.2, 0.9, 0.9 gives the
    // order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return v[a] > v[b]; });
    std::vector<uint8_t> mask(v.size(), 0);
    for (long k = 0; k < std::min<long>(n, long(v.size())); ++k) mask[order[k]] = 1;
    return mask;
}

// The program's selection with the metric forgotten: always the count.
std::vector<uint8_t> ignoresPercentage(const std::vector<float>& v, const qve::CatalogDepthSettings& s) {
    qve::CatalogDepthSettings counted = s;
    counted.keepMetric = 1;
    return qve::selectCatalogStars(v, counted);
}

// Balanced that gives each eighth of the range the same share.
std::vector<uint8_t> evenShares(const std::vector<float>& v, const qve::CatalogDepthSettings& s) {
    // Other settings go to the program's selection, so only the items that ask for a balanced
    // count of 1000 can see the fault.
    if (!s.keepBright || s.keepPick != 1 || s.keepMetric != 1 || s.keepCount != 1000)
        return qve::selectCatalogStars(v, s);
    // The brightest 300 of 1000 are kept first, so balancedKeepsTop30pct still passes.
    std::vector<uint8_t> mask = topN(v, 300);
    for (int bin = 0; bin < 8; ++bin) {
        // 700 does not divide by 8: bins 0 to 3 take 88 and bins 4 to 7 take 87, and 4 * 88 + 4 *
        // 87 = 700.
        int want = 700 / 8 + (bin < 700 % 8 ? 1 : 0);
        // A bin with too few free values leaves its share unspent. A value of 1.0 would land in
        // bin 8, so min puts it in bin 7.
        for (std::size_t i = 0; i < v.size() && want > 0; ++i)
            if (!mask[i] && std::min(7, int(v[i] * 8.0f)) == bin) mask[i] = 1, --want;
    }
    return mask;
}

// A cap in list order: the first N values, not the brightest.
std::vector<uint8_t> firstN(const std::vector<float>& v, const qve::CatalogDepthSettings& s) {
    std::vector<uint8_t> mask(v.size(), 0);
    if (!s.keepBright) return mask;
    const long n = s.keepMetric == 1 ? s.keepCount : long(std::ceil(s.keepPercent * v.size() / 100.0));
    // The clamp keeps the end of the fill inside the mask when the count is negative or larger
    // than the list.
    std::fill(mask.begin(), mask.begin() + std::clamp<long>(n, 0, long(v.size())), uint8_t(1));
    return mask;
}

// Balanced with a random part: two calls disagree.
std::vector<uint8_t> restless(const std::vector<float>& v, const qve::CatalogDepthSettings& s) {
    static int calls = 0;
    std::vector<uint8_t> mask = qve::selectCatalogStars(v, s);
    // The counter moves only for keepPick 1, because && stops before the increment otherwise;
    // every second such call is altered.
    if (s.keepPick == 1 && ++calls % 2 == 0) {
        auto kept = std::find(mask.begin(), mask.end(), uint8_t(1));
        auto left = std::find(mask.begin(), mask.end(), uint8_t(0));
        // Swapping one kept value with one left out keeps the total the same, so items that count
        // still pass.
        if (kept != mask.end() && left != mask.end()) std::swap(*kept, *left);
    }
    return mask;
}

// The off switch ignored.
std::vector<uint8_t> alwaysOn(const std::vector<float>& v, const qve::CatalogDepthSettings& s) {
    qve::CatalogDepthSettings on = s;
    on.keepBright = 1;
    return qve::selectCatalogStars(v, on);
}

}  // namespace

TEST(OmitKeepCheck, ProgramSelectionPassesEveryItem) {
    QString report;
    EXPECT_EQ(omitKeepItems(&report, programKeepSelector()), 0) << report.toStdString();
    EXPECT_EQ(report.count('\n'), 13) << report.toStdString();
}

TEST(OmitKeepCheck, FaultySelectionsFailTheirItems) {
    struct Case {
        const char* name;
        KeepSelector select;
        QString failed;
    };
    const Case cases[] = {
        {"ignores the percentage", ignoresPercentage, "percentMetric"},
        {"even shares per eighth", evenShares, "balancedSpansDepth balancedProportional"},
        {"first N in list order", firstN,
         "brightestIsTopN balancedKeepsTop30pct brightestBelowMedianIsZero balancedProportional"},
        {"not deterministic", restless, "deterministic"},
        {"off switch ignored", alwaysOn, "uncheckedKeepsNone"},
    };
    for (const Case& c : cases) {
        QString report;
        const int failures = omitKeepItems(&report, c.select);
        EXPECT_EQ(failedItems(report), c.failed) << c.name << "\n" << report.toStdString();
        // Splitting an empty string gives one element, so this count holds only for cases that
        // name at least one item.
        EXPECT_EQ(failures, int(c.failed.split(' ').size())) << c.name;
    }
}

TEST(OmitKeepCheck, ExitCodeIsTheFailureCountAndTheReportSaysFailures) {
    QTemporaryDir dir;
    const QString path = dir.filePath("keep.txt");
    EXPECT_EQ(runOmitKeepSelfTest(path, ignoresPercentage), 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(report.contains("percentMetric\t0\n"));
    EXPECT_TRUE(report.endsWith("result\tFAILURES\n"));
    EXPECT_EQ(runOmitKeepSelfTest(path), 0);
}
