/*
 * Checks the table of numeric parameters against a second, hand-written copy, then the functions
 * built on it: lookup by key, clamping, and the reader in each row that pulls one field out of a
 * qve::QVParams. A round trip ties the table to the text form: a key is written as a line, parsed
 * into a fresh record and read back through the row. Fields without a row are compared directly
 * with a default-constructed record. The tests share only the constant expected rows, so they can
 * run in any order.
 */
#include "engine/param_text.h"
#include "engine/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

namespace {

struct ExpectedRow {
    const char* key;
    double min;
    double max;
    double defaultValue;
};

// The slider table as the control panel and the preset reader expect it,
// in its stored (ascending byte) order.
const ExpectedRow kExpectedRows[] = {
    { "aiDepthWeight", 0, 1, 0 },           { "anaglyphMode", 0, 3, 0 },
    { "colorDepthGamma", 0.1, 5, 1 },       { "colorDepthGaussian", 0, 50, 0 },
    { "colorDepthSmoothness", 0, 50, 0 },   { "colorDepthWeight", 0, 1, 0 },
    { "convergence", 0, 1, 0.5 },           { "depthGamma", 0.1, 5, 1 },
    { "depthMapBlend", 0, 1, 0 },           { "depthMapMode", 0, 5, 0 },
    { "depthModelBlend", 0, 1, 1 },         { "depthModelMode", 0, 5, 0 },
    { "edgePreservation", 0, 1, 0.5 },      { "farChannel", 0, 2, 2 },
    { "luminanceWeight", 0, 1, 1 },         { "manualAnchorDepth", 0, 1, 0.5 },
    { "maxDisparity", 0, 200, 0 },          { "narrowbandWeight", 0, 1, 0 },
    { "nearChannel", 0, 2, 0 },             { "objectFit", 0, 1, 0 },
    { "objectThickness", 0, 1, 1 },         { "paintedGamma", 0.1, 5, 1 },
    { "paintedSmoothness", 0, 50, 0 },      { "parallaxAmount", 0, 100, 20 },
    { "postBlack", 0, 1, 0 },               { "postBrightness", -1, 1, 0 },
    { "postContrast", -1, 1, 0 },           { "postGamma", 0.1, 5, 1 },
    { "postHue", -180, 180, 0 },            { "postSaturation", -1, 1, 0 },
    { "postTemperature", -1, 1, 0 },        { "postTint", -1, 1, 0 },
    { "postVibrance", -1, 1, 0 },           { "postWhite", 0, 1, 1 },
    { "smoothness", 0, 50, 2 },             { "starBrightness", 0.05, 8, 1 },
    { "starCatalogKeepCount", 0, 100000, 50 }, { "starCatalogKeepMetric", 0, 1, 1 },
    { "starCatalogKeepPercent", 0, 100, 1 }, { "starCatalogKeepPick", 0, 1, 0 },
    { "starCatalogUnmatched", 0, 2, 0 },    { "starCompanionWipe", 0, 1, 0 },
    { "starDepthExaggeration", 1, 4, 1 },   { "starDepthModel", 0, 3, 2 },
    { "starDepthRange", 0, 1, 0.6 },        { "starDepthScale", 0, 1, 0 },
    { "starEdgeGlow", 0, 3, 1 },            { "starEdgeSoftness", 0, 3, 1 },
    { "starFaintBoost", 0, 3, 0 },          { "starFloatation", 0, 1, 1 },
    { "starFwhm", 0.6, 16, 1.5 },           { "starLimitMag", 6, 20, 15 },
    { "starOcclusion", 0, 1, 0 },           { "starPlane", 0, 1, 0.9 },
    { "structureScale", 0.5, 50, 2 },       { "structureWeight", 0, 1, 0.3 },
    { "wiggleAmplitude", 0, 20, 3 },        { "wiggleFps", 1, 60, 20 },
    { "wiggleFrames", 2, 120, 30 },         { "wigglePathAngle", 0, 360, 0 },
};

// Rows are compared by position, so a new slider needs its expected row at the sorted place above,
// not at the end. Changing a limit or a default in the table also means changing it here.
TEST(ParamRangeTable, RowsMatchTheSliderTableExactly) {
    const auto rows = qve::paramRanges();
    // The loop indexes kExpectedRows by the table's size, so a longer table would read past its
    // end. A mismatch therefore has to stop the test.
    ASSERT_EQ(rows.size(), std::size(kExpectedRows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kExpectedRows[i].key);
        EXPECT_STREQ(rows[i].key, kExpectedRows[i].key);
        EXPECT_EQ(rows[i].min, kExpectedRows[i].min);
        EXPECT_EQ(rows[i].max, kExpectedRows[i].max);
        EXPECT_EQ(rows[i].defaultValue, kExpectedRows[i].defaultValue);
        // The later tests call get without checking it.
        ASSERT_NE(rows[i].get, nullptr);
    }
}

// Strict ordering alone already rules out duplicates. The set still finds two equal keys that are
// not neighbours and names them, which helps when the order is broken as well.
TEST(ParamRangeTable, KeysAreUniqueAndInAscendingByteOrder) {
    const auto rows = qve::paramRanges();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(seen.insert(rows[i].key).second) << "duplicate " << rows[i].key;
        if (i > 0) {
            // strcmp compares bytes without regard to locale and gives 0 for equal keys, which
            // fails too. For example, "colorDepthGamma" comes before "colorDepthGaussian" because
            // 'm' is less than 'u'.
            EXPECT_LT(std::strcmp(rows[i - 1].key, rows[i].key), 0) << rows[i].key;
        }
    }
}

TEST(ParamRangeTable, DefaultsLieInRangeAndMatchTheConstructor) {
    const qve::QVParams defaults;
    for (const ParamRange& row : qve::paramRanges()) {
        SCOPED_TRACE(row.key);
        EXPECT_LE(row.min, row.defaultValue);
        EXPECT_LE(row.defaultValue, row.max);
        // A row with equal limits would leave the round trip below no value that differs from the
        // default.
        EXPECT_LT(row.min, row.max);
        const double s = row.get(defaults);
        // A field kept as float cannot hold every default exactly: 0.6 reads back as about
        // 0.60000002. The tolerance is 1e-6 for values up to 1 and grows with larger ones, so a
        // default of 50 may be off by 0.00005.
        EXPECT_LE(std::fabs(s - row.defaultValue), std::max(std::fabs(s), 1.0) * 1e-6);
    }
}

// A reader must hand back what the text wrote into its own field, and the
// text must accept the key as one of the record's fields.
TEST(ParamRangeTable, EveryKeyIsParsedByTheTextAndReadBack) {
    const qve::QVParams defaults;
    int mode = 0;
    const QString defaultText = paramsToText(defaults, 0, {}, {});
    for (const ParamRange& row : qve::paramRanges()) {
        SCOPED_TRACE(row.key);
        // Takes the upper limit unless the default already sits there. postHue is tested with 180,
        // while starFloatation, whose default is its maximum of 1, is tested with 0.
        const double v = std::fabs(row.max - row.defaultValue) <= 1e-9 ? row.min : row.max;
        // If the value equalled the default, a line that was ignored or stored in the wrong field
        // could go unnoticed.
        ASSERT_NE(v, row.defaultValue);
        // A fresh record for each row keeps the previous row's value from showing up as a second
        // changed line below.
        qve::QVParams p;
        QStringList foreign;
        // With ten significant digits the 'g' format writes 100000 in plain digits and not with an
        // exponent.
        paramsFromText(QStringLiteral("%1=%2\n").arg(QLatin1String(row.key)).arg(v, 0, 'g', 10),
                       p, &mode, &foreign);
        EXPECT_TRUE(foreign.isEmpty());
        const double r = row.get(p);
        // This is looser than the check on defaults because the value has also been through text.
        // It is again absolute up to 1 and relative above.
        EXPECT_LE(std::fabs(r - v), std::max(std::fabs(v), 1.0) * 1e-4);

        // Only that one line of the text changes.
        const QStringList before = defaultText.split('\n');
        const QStringList after = paramsToText(p, 0, {}, {}).split('\n');
        // The loop below uses one index for both lists, so their lengths must agree first.
        ASSERT_EQ(before.size(), after.size());
        int changed = 0;
        for (qsizetype i = 0; i < before.size(); ++i) {
            if (before[i] == after[i]) continue;
            ++changed;
            // The '=' belongs to the comparison, so a longer key that merely begins with this one
            // does not count.
            EXPECT_TRUE(after[i].startsWith(QLatin1String(row.key) + '=')) << after[i].toStdString();
        }
        // Zero would mean the parsed value never reaches the written text; two or more would mean
        // that one key disturbs another field.
        EXPECT_EQ(changed, 1);
    }
}

TEST(ParamRangeTable, ReadersWidenFloatsAndConvertIntsExactly) {
    const qve::QVParams defaults;
    const ParamRange* count = findParamRange("starCatalogKeepCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->get(defaults), 50.0);
    const ParamRange* weight = findParamRange("structureWeight");
    ASSERT_NE(weight, nullptr);
    // This is the float nearest to 0.3, widened to double without rounding. A reader that rounded
    // to a few decimals would fail here.
    EXPECT_EQ(weight->get(defaults), 0.30000001192092896);
    EXPECT_NE(weight->get(defaults), weight->defaultValue);  // table holds the double 0.3

    qve::QVParams p;
    p.starCatalogKeepCount = 99999;
    // -179.25 has an exact binary form, so the float field and the double read from it can be
    // compared for equality.
    p.postHue = -179.25f;
    EXPECT_EQ(count->get(p), 99999.0);
    EXPECT_EQ(findParamRange("postHue")->get(p), -179.25);
}

TEST(FindParamRange, MatchesWholeKeyWithSameCaseOnly) {
    const ParamRange* hue = findParamRange("postHue");
    ASSERT_NE(hue, nullptr);
    EXPECT_STREQ(hue->key, "postHue");
    EXPECT_EQ(hue->min, -180.0);
    EXPECT_EQ(hue->max, 180.0);
    EXPECT_EQ(hue->defaultValue, 0.0);

    // The misses cover changed case, stray spaces, a shortened and a lengthened key, and the empty
    // string. starErasures, invertDepth and syntheticStarsEnabled are real fields of the record,
    // but they have no row and so must not be found.
    const char* misses[] = { "posthue", "PostHue", "postHue ", " postHue", "postHu", "postHueX",
                             "", "starErasures", "invertDepth", "syntheticStarsEnabled",
                             "notAParameterAtAll" };
    for (const char* key : misses) EXPECT_EQ(findParamRange(key), nullptr) << '"' << key << '"';

    // An embedded NUL must not let a prefix match.
    EXPECT_EQ(findParamRange(std::string("postHue\0x", 9)), nullptr);

    // Comparing addresses shows that lookup returns the table's own row and not a copy, and that
    // every row can be reached, including the first and the last.
    for (const ParamRange& row : qve::paramRanges()) EXPECT_EQ(findParamRange(row.key), &row);
}

TEST(ClampParam, LimitsToTheRowAndPassesEverythingElse) {
    const double inf = std::numeric_limits<double>::infinity();
    // Limits themselves pass unchanged and infinities land on the nearer limit. Zero is not always
    // allowed: starBrightness starts at 0.05, so 0.0 is raised to that. An unknown key, which
    // includes "PostHue" with its capital, returns the input as it came.
    struct Case {
        const char* key;
        double in;
        double out;
    } cases[] = {
        { "aiDepthWeight", -999, 0 },
        { "aiDepthWeight", 1001, 1 },
        { "aiDepthWeight", 0.25, 0.25 },
        { "aiDepthWeight", 0, 0 },
        { "aiDepthWeight", 1, 1 },
        { "postHue", -180.5, -180 },
        { "postHue", 180.0000001, 180 },
        { "starBrightness", 0.0, 0.05 },
        { "starCatalogKeepCount", 1e9, 100000 },
        { "wiggleFps", -inf, 1 },
        { "wiggleFps", inf, 60 },
        { "notAParameterAtAll", 1e9, 1e9 },
        { "PostHue", 999, 999 },
        { "", -5, -5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(clampParam(c.key, c.in), c.out) << c.key << " " << c.in;

    // NaN is not replaced by a limit, so a caller that needs a finite number must test for it
    // separately. isnan is used because NaN never compares equal, even to itself.
    EXPECT_TRUE(std::isnan(clampParam("postHue", std::numeric_limits<double>::quiet_NaN())));
    for (const ParamRange& row : qve::paramRanges()) {
        EXPECT_EQ(clampParam(row.key, row.min - 1000), row.min) << row.key;
        EXPECT_EQ(clampParam(row.key, row.max + 1000), row.max) << row.key;
    }
}

// These fields have no row, so the table tests above cannot notice a changed default. A new field
// of this kind has to be added here by hand.
TEST(QVParamsRecord, FieldsWithoutASliderHaveTheirDefaults) {
    const qve::QVParams p;
    EXPECT_FALSE(p.syntheticStarsEnabled);
    EXPECT_FALSE(p.starlessInUse);
    EXPECT_EQ(p.anchorDistanceUnit, 1);
    EXPECT_EQ(p.starAbsFarPc, 5000.0f);
    EXPECT_EQ(p.starAbsNearPc, 3.0f);
    EXPECT_TRUE(p.colorDepthEntries.empty());
    EXPECT_TRUE(p.starErasures.empty());

    struct Flag {
        const char* name;
        bool value;
        bool expected;
    } flags[] = {
        { "luminanceEnabled", p.luminanceEnabled, true },
        { "narrowbandEnabled", p.narrowbandEnabled, false },
        { "invertDepth", p.invertDepth, false },
        { "colorDepthEnabled", p.colorDepthEnabled, false },
        { "starSeparationEnabled", p.starSeparationEnabled, true },
        { "starMaskPerStar", p.starMaskPerStar, false },
        { "starSoftEdges", p.starSoftEdges, true },
        { "starClusterSplit", p.starClusterSplit, true },
        { "starCatalogKeepBright", p.starCatalogKeepBright, true },
        { "depthMapEnabled", p.depthMapEnabled, false },
        { "depthModelEnabled", p.depthModelEnabled, true },
        { "depthEditShowSource", p.depthEditShowSource, false },
        { "resolveDistance", p.resolveDistance, false },
        { "manualAnchorOn", p.manualAnchorOn, false },
        { "floorAuto", p.floorAuto, true },
        { "autoConvergence", p.autoConvergence, true },
        { "swapEyes", p.swapEyes, false },
        { "postEnabled", p.postEnabled, true },
        { "wiggleCircular", p.wiggleCircular, false },
    };
    for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;

    // Integers and floats are widened to double to share one list. The expected side is written
    // double(0.7f) because the widened float differs from the double 0.7.
    struct Number {
        const char* name;
        double value;
        double expected;
    } numbers[] = {
        { "starInputMode", double(p.starInputMode), 0 },
        { "starMaxRendered", double(p.starMaxRendered), 0 },
        { "depthEditSourceOpacity", p.depthEditSourceOpacity, double(0.7f) },
        { "anchorDistancePc", p.anchorDistancePc, 0 },
        { "backgroundFloor", p.backgroundFloor, double(0.05f) },
        { "flybyFrameW", double(p.flybyFrameW), 0 },
        { "flybyFrameH", double(p.flybyFrameH), 0 },
    };
    for (const Number& n : numbers) EXPECT_EQ(n.value, n.expected) << n.name;
}

TEST(QVParamsRecord, CopiesAreDeepAndMovesCarryTheLists) {
    qve::QVParams original;
    original.colorDepthEntries = "0.1,0.2,0.3,0.5,1";
    original.starErasures.resize(3);
    original.starErasures[1].x = 42.0;
    original.parallaxAmount = 33.0f;

    // Each list is changed through the copy in a different way: the text grows, one element is
    // edited and one is removed. Shared storage would show at least one of these in the original.
    qve::QVParams copy(original);
    copy.colorDepthEntries += ";more";
    copy.starErasures[1].x = -1.0;
    copy.starErasures.pop_back();
    EXPECT_EQ(original.colorDepthEntries, "0.1,0.2,0.3,0.5,1");
    ASSERT_EQ(original.starErasures.size(), 3u);
    EXPECT_EQ(original.starErasures[1].x, 42.0);

    // Assignment is checked apart from construction, since a class can define the two differently.
    qve::QVParams assigned;
    assigned = original;
    EXPECT_EQ(assigned.parallaxAmount, 33.0f);
    EXPECT_EQ(assigned.starErasures.size(), 3u);

    qve::QVParams moved;
    // assigned is not read after this point; the test makes no promise about what a moved-from
    // record holds.
    moved = std::move(assigned);
    EXPECT_EQ(moved.colorDepthEntries, "0.1,0.2,0.3,0.5,1");
    ASSERT_EQ(moved.starErasures.size(), 3u);
    EXPECT_EQ(moved.starErasures[1].x, 42.0);
    EXPECT_EQ(moved.parallaxAmount, 33.0f);
}

} // namespace
