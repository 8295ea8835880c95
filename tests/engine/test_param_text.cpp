/*
 * Checks that a parameter record turns into key=value text and back without losing a field or
 * changing a stored byte. Records go out through paramsToText, come back through paramsFromText,
 * and are compared either as fields or by writing them again. A key order held here, with two
 * helpers that select from it, gives the expected layout, so the expectations do not depend on the
 * writer's own output. Small text helpers cut the result into lines, keys and values for the
 * tests. The last part repeats the round trip under a German locale, and its reference text has to
 * be made before the switch.
 */
#include "engine/param_text.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>

namespace {

// The order stored projects, presets and playback-cache keys rely on.
const char* const kOrder[] = {
    "luminanceWeight", "aiDepthWeight", "structureWeight", "structureScale", "invertDepth",
    "smoothness", "edgePreservation", "depthGamma", "colorDepthSmoothness", "colorDepthGaussian",
    "colorDepthGamma", "paintedSmoothness", "paintedGamma", "objectId", "objectFit",
    "objectThickness", "manualAnchorOn", "resolveDistance", "manualAnchorDepth",
    "anchorDistancePc", "anchorDistanceUnit", "floorAuto", "backgroundFloor", "outputMode",
    "parallaxAmount", "convergence", "swapEyes", "autoConvergence", "maxDisparity",
    "anaglyphMode", "starInputMode", "starMaskId", "starlessId", "starsId", "starMaskPerStar",
    "starSoftEdges", "starEdgeGlow", "starEdgeSoftness", "starCompanionWipe", "starClusterSplit",
    "starMaxRendered", "starPlane", "starFloatation", "starOcclusion", "starDepthModel",
    "starDepthRange", "starCatalogUnmatched", "starCatalogKeepBright", "starCatalogKeepPick",
    "starCatalogKeepMetric", "starCatalogKeepPercent", "starCatalogKeepCount", "starDepthScale",
    "starDepthExaggeration", "starLimitMag", "starBrightness", "starFwhm", "starAbsNearPc",
    "starAbsFarPc", "narrowbandWeight", "nearChannel", "farChannel", "colorDepthWeight",
    "colorDepthEntries", "depthMapId", "depthMapBlend", "depthMapMode", "depthModelBlend",
    "depthModelMode", "depthEditShowSource", "depthEditSourceOpacity", "luminanceEnabled",
    "starlessOnly", "starFillCatalog", "narrowbandEnabled", "colorDepthEnabled",
    "depthMapEnabled", "wiggleFrames", "wiggleFps", "wiggleAmplitude", "wigglePathAngle",
    "wiggleCircular", "depthModelEnabled", "starSeparationEnabled", "starFaintBoost",
    "postEnabled", "postBlack", "postWhite", "postGamma", "postBrightness", "postContrast",
    "postTemperature", "postTint", "postSaturation", "postVibrance", "postHue", "flybyFrameW",
    "flybyFrameH",
};

// Keys in the order list that are not fields of the record.
bool isNonFieldKey(const QString& key)
{
    // These eight names have a place in the order but get their values elsewhere: outputMode from
    // a separate int, the four image ids from the role map, and objectId, starlessOnly and
    // starFillCatalog from foreign lines. The order holds 98 names, so 90 remain as fields. A new
    // key that is not a field must be added here too, or the field count and the setKnown test
    // fail.
    static const QStringList others = { "objectId", "outputMode", "starMaskId", "starlessId",
                                        "starsId", "depthMapId", "starlessOnly",
                                        "starFillCatalog" };
    return others.contains(key);
}

// Derives the field names by subtraction, so a key added to the order is tested as a field unless
// it is also listed as a non-field.
QStringList fieldKeys()
{
    QStringList keys;
    for (const char* k : kOrder)
        if (!isNonFieldKey(QLatin1String(k))) keys << QLatin1String(k);
    return keys;
}

// Splitting text that ends in a line feed leaves one empty piece at the end, which is checked and
// removed. If the line feed is missing, the failure is recorded but the run goes on, and the real
// last line is lost from the result. Empty text gives an empty list.
QStringList linesOf(const QString& text)
{
    QStringList lines = text.split('\n');
    EXPECT_EQ(lines.last(), QString()) << "text must end with a line feed";
    lines.removeLast();
    return lines;
}

QStringList keysOf(const QString& text)
{
    QStringList keys;
    // Cuts at the first equals sign, so later ones belong to the value. A line without any has
    // index -1, and left() then returns it whole, which makes it show up as an unexpected key.
    for (const QString& line : linesOf(text)) keys << line.left(line.indexOf('='));
    return keys;
}

// Returns the value of the first matching line. The equals sign is part of the match, so a key
// that merely begins another key's name does not match, and equals signs inside the value are
// kept.
QString valueOf(const QString& text, const QString& key)
{
    for (const QString& line : linesOf(text))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
    // An absent line fails the test here, because the null string returned next compares equal to
    // an empty value and would otherwise pass for one.
    ADD_FAILURE() << "no line for " << key.toStdString();
    return {};
}

// Parses over a fresh default record, so keys absent from the text show their defaults. Results
// the caller does not ask for go into locals that are thrown away.
qve::QVParams readText(const QString& text, int* mode = nullptr, QStringList* foreign = nullptr)
{
    qve::QVParams p;
    int m = -1;
    QStringList f;
    paramsFromText(text, p, mode ? mode : &m, foreign ? foreign : &f);
    return p;
}

// Every keyed field away from its default, floats with awkward digits.
qve::QVParams everythingChanged()
{
    qve::QVParams p;
    p.luminanceEnabled = false;
    p.luminanceWeight = 0.123456789f;
    p.structureWeight = 0.7f;
    p.structureScale = 13.3333333f;
    p.aiDepthWeight = 0.05f;
    p.narrowbandEnabled = true;
    p.narrowbandWeight = 0.999f;
    p.nearChannel = 1;
    p.farChannel = 0;
    p.invertDepth = true;
    p.smoothness = 0.1f;
    p.edgePreservation = 0.25f;
    p.depthGamma = 4.99f;
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 0.3f;
    // Mixes non-ASCII characters (two and three bytes long in UTF-8) with commas, semicolons and
    // equals signs, so the value must pass through as opaque text and be split from its key at the
    // first equals sign.
    p.colorDepthEntries = "1,0.5,\xc3\xa4\xe2\x82\xac;0,1,=x=";
    p.colorDepthGamma = 0.1f;
    p.colorDepthSmoothness = 7.5f;
    p.colorDepthGaussian = 49.0f;
    p.starSeparationEnabled = false;
    p.starInputMode = 3;
    p.starPlane = 0.1f;
    p.starFloatation = 0.6f;
    p.starMaskPerStar = true;
    p.starLimitMag = 17.25f;
    p.starBrightness = 7.0f;
    p.starFwhm = 0.6f;
    p.starFaintBoost = 2.5f;
    p.starDepthModel = 3;
    // Small and large enough, together with starAbsFarPc at 1e20, to be written in exponent form,
    // so the reader has to accept that form as well.
    p.starDepthRange = 1e-7f;
    p.starMaxRendered = 12345;
    p.starOcclusion = 0.4f;
    p.starSoftEdges = false;
    p.starEdgeGlow = 2.9f;
    p.starEdgeSoftness = 0.01f;
    p.starCompanionWipe = 0.66f;
    p.starClusterSplit = false;
    p.starCatalogUnmatched = 2;
    p.starCatalogKeepBright = false;
    p.starCatalogKeepPick = 1;
    p.starCatalogKeepMetric = 0;
    p.starCatalogKeepPercent = 33.3f;
    p.starCatalogKeepCount = 100000;
    p.starDepthScale = 1;
    p.starDepthExaggeration = 3.14159265f;
    p.starAbsNearPc = 1.5f;
    p.starAbsFarPc = 1e20f;
    p.depthMapEnabled = true;
    p.depthMapBlend = 0.8f;
    p.depthMapMode = 5;
    p.paintedSmoothness = 3.0f;
    p.paintedGamma = 2.2f;
    p.depthModelEnabled = false;
    p.depthModelBlend = 0.0f;
    p.depthEditShowSource = true;
    p.depthEditSourceOpacity = 0.35f;
    p.depthModelMode = 4;
    p.resolveDistance = true;
    p.objectFit = 0.9f;
    p.objectThickness = 0.2f;
    p.manualAnchorOn = true;
    p.manualAnchorDepth = 0.75f;
    p.anchorDistancePc = 412.3f;
    p.anchorDistanceUnit = 4;
    p.floorAuto = false;
    p.backgroundFloor = -0.125f;
    p.parallaxAmount = 99.5f;
    p.convergence = 0.0f;
    p.autoConvergence = false;
    p.maxDisparity = 150.0f;
    p.swapEyes = true;
    p.anaglyphMode = 3;
    p.postEnabled = false;
    p.postBlack = 0.02f;
    p.postWhite = 0.98f;
    p.postGamma = 1.8f;
    p.postBrightness = -0.6f;
    p.postContrast = 0.4f;
    p.postTemperature = -1.0f;
    p.postTint = 1.0f;
    p.postSaturation = -0.3f;
    p.postVibrance = 0.55f;
    p.postHue = -179.999f;
    p.wiggleFrames = 120;
    p.wiggleFps = 60;
    p.flybyFrameW = 1920;
    p.flybyFrameH = -1080;
    p.wiggleAmplitude = 19.5f;
    p.wigglePathAngle = 359.9f;
    p.wiggleCircular = true;
    qve::StarErasure a;
    // One third has no short decimal form, so it shows how many digits an erasure coordinate
    // keeps.
    a.x = 1.0 / 3.0;
    a.y = 2048.5;
    a.radius = 6.25;
    a.feather = 0.0;
    a.mode = qve::EraseIntoGlow;
    qve::StarErasure b;
    b.x = -3.0;
    b.y = 1e-3;
    b.mode = qve::EraseToBackground;
    // The second entry leaves radius and feather at their defaults and the third is wholly
    // default. The round trip expects three entries back, so the default radius has to be above
    // zero: the reader drops records whose radius is not.
    p.starErasures = { a, b, qve::StarErasure() };
    return p;
}

TEST(ParamsToText, DefaultRecordGivesTheFixedNinetyFiveLines) {
    const QString text = paramsToText(qve::QVParams(), 2, {}, {});
    ASSERT_TRUE(text.endsWith('\n'));
    const QStringList lines = linesOf(text);
    // Stops the test on a wrong count, since the indexed reads below would otherwise run past the
    // list. 95 is the 98 names of the order less the three that appear when a foreign line
    // supplies them.
    ASSERT_EQ(lines.size(), 95);
    EXPECT_EQ(lines[2], "structureWeight=0.300000012");
    // Index 22 rather than 23, because objectId comes earlier in the order and has no line here.
    EXPECT_EQ(lines[22], "outputMode=2");
    // With an empty role map the id lines are still written, with nothing after the equals sign.
    // valueOf would report a line that was left out.
    for (const char* id : { "starMaskId", "starlessId", "starsId", "depthMapId" })
        EXPECT_EQ(valueOf(text, id), QString()) << id;

    QStringList expected;
    for (const char* k : kOrder) {
        const QString key = QLatin1String(k);
        if (key != "objectId" && key != "starlessOnly" && key != "starFillCatalog") expected << key;
    }
    EXPECT_EQ(keysOf(text), expected);
    EXPECT_FALSE(text.contains("starErasures"));
}

// Nine significant digits are enough to tell any two floats apart, so the text can be short and
// still read back exactly. 16777217 is 2^24 + 1, which a float cannot hold; it is already 16777216
// before it is written.
TEST(ParamsToText, ValuesUseNineSignificantDigitsWithoutTrailingZeros) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        { 0.3f, "0.300000012" },      { 20.0f, "20" },
        { 0.05f, "0.0500000007" },    { 0.7f, "0.699999988" },
        { 0.1f, "0.100000001" },      { -0.5f, "-0.5" },
        { 5000.0f, "5000" },          { 3.14159265f, "3.14159274" },
        { 123456.789f, "123456.789" }, { 16777217.0f, "16777216" },
        { 1e-7f, "1.00000001e-07" },  { 1e20f, "1.00000002e+20" },
        { 0.0f, "0" },                { 1.0f, "1" },
        // Nine digits of the extremes read back as doubles just beyond them.
        { 3.40282347e+38f, "3.40282347e+38" }, { -3.40282347e+38f, "-3.40282347e+38" },
        { 1.40129846e-45f, "1.40129846e-45" },
    };
    for (const Case& c : cases) {
        qve::QVParams p;
        // postHue carries the samples because neither direction clamps it, so even the largest
        // float passes through unchanged.
        p.postHue = c.value;
        const QString text = paramsToText(p, 0, {}, {});
        EXPECT_EQ(valueOf(text, "postHue"), QLatin1String(c.text)) << c.text;
        EXPECT_EQ(readText(text).postHue, c.value) << c.text;  // bit-exact back
    }

    // Integers keep their sign, bools become 0 or 1, and the output mode is written as given even
    // when negative.
    qve::QVParams p;
    p.wiggleFrames = -7;
    p.swapEyes = true;
    p.invertDepth = false;
    const QString text = paramsToText(p, -3, {}, {});
    EXPECT_EQ(valueOf(text, "wiggleFrames"), "-7");
    EXPECT_EQ(valueOf(text, "swapEyes"), "1");
    EXPECT_EQ(valueOf(text, "invertDepth"), "0");
    EXPECT_EQ(valueOf(text, "outputMode"), "-3");
}

TEST(ParamText, RecordWithEveryFieldChangedComesBackExactly) {
    const qve::QVParams original = everythingChanged();
    const QStringList foreignIn = { "zExtra=1", "anotherVersionKey=a=b=c" };
    const QString text = paramsToText(original, 5, {}, foreignIn);

    // Every field line differs from the default text, so none was left out.
    const QString defaults = paramsToText(qve::QVParams(), 5, {}, {});
    // Guards the comparisons below: a field still at its default would survive the round trip even
    // if the reader ignored its key.
    for (const QString& key : fieldKeys())
        EXPECT_NE(valueOf(text, key), valueOf(defaults, key)) << key.toStdString();

    int mode = 0;
    QStringList foreign;
    const qve::QVParams back = readText(text, &mode, &foreign);
    EXPECT_EQ(mode, 5);
    // The foreign lines were passed in the other order. The writer sorts them by key and the
    // reader keeps text order, so they return sorted, with the extra equals signs still in the
    // value.
    EXPECT_EQ(foreign, QStringList({ "anotherVersionKey=a=b=c", "zExtra=1" }));
    // Writing the result again compares all 90 fields at once; the direct comparisons below add a
    // sample of the values in memory.
    EXPECT_EQ(paramsToText(back, mode, {}, foreign), text);

    EXPECT_EQ(back.luminanceWeight, original.luminanceWeight);
    EXPECT_EQ(back.structureScale, original.structureScale);
    EXPECT_EQ(back.starDepthRange, original.starDepthRange);
    EXPECT_EQ(back.starAbsFarPc, original.starAbsFarPc);
    EXPECT_EQ(back.postHue, original.postHue);
    EXPECT_EQ(back.flybyFrameH, original.flybyFrameH);
    EXPECT_EQ(back.colorDepthEntries, original.colorDepthEntries);
    ASSERT_EQ(back.starErasures.size(), 3u);
    // x is left out of this loop because one third does not come back exactly; the y, radius and
    // feather values used here fit in nine digits.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.starErasures[i].y, original.starErasures[i].y);
        EXPECT_EQ(back.starErasures[i].radius, original.starErasures[i].radius);
        EXPECT_EQ(back.starErasures[i].feather, original.starErasures[i].feather);
        EXPECT_EQ(back.starErasures[i].mode, original.starErasures[i].mode);
    }
    // Erasure doubles keep nine digits only.
    EXPECT_EQ(back.starErasures[0].x, 0.333333333);
    EXPECT_EQ(back.starErasures[1].x, -3.0);
    // The session switches have no key and stay as the reader found them.
    EXPECT_FALSE(text.contains("syntheticStarsEnabled"));
    EXPECT_FALSE(text.contains("starlessInUse"));
}

// A value that does not parse as a whole is stored as zero and does not leave the old value in
// place: luminanceWeight=abc gives 0 although the default is 1. Bools are read as integers, so 2
// and -1 mean true while "true" and 0.5 mean false. 99999999999 is too large for an int and also
// gives 0, but a float that is too large becomes infinity.
TEST(ParamsFromText, ValueKindsReadAsStored) {
    struct Case {
        const char* line;
        const char* key;
        const char* expectedText;  // the field as written back afterwards
    } cases[] = {
        { "invertDepth=true", "invertDepth", "0" },
        { "invertDepth=2", "invertDepth", "1" },
        { "invertDepth=-1", "invertDepth", "1" },
        { "invertDepth=0.5", "invertDepth", "0" },
        { "swapEyes=1", "swapEyes", "1" },
        { "wiggleFrames=12.0", "wiggleFrames", "0" },
        { "wiggleFrames=12", "wiggleFrames", "12" },
        { "wiggleFrames=+12", "wiggleFrames", "12" },
        { "wiggleFrames=0x10", "wiggleFrames", "0" },
        { "wiggleFrames=99999999999", "wiggleFrames", "0" },
        { "wiggleFrames=", "wiggleFrames", "0" },
        { "luminanceWeight=abc", "luminanceWeight", "0" },
        { "luminanceWeight=0,5", "luminanceWeight", "0" },
        { "luminanceWeight=0.25", "luminanceWeight", "0.25" },
        { "luminanceWeight=1e-3", "luminanceWeight", "0.00100000005" },
        { "luminanceWeight=0.300000012", "luminanceWeight", "0.300000012" },
        { "luminanceWeight=1e39", "luminanceWeight", "inf" },
        { "luminanceWeight=-1e39", "luminanceWeight", "-inf" },
        // Round to nearest at the top of the range: up to the midpoint above
        // the largest float stays finite, the midpoint itself ties to infinity.
        { "luminanceWeight=3.4028235e38", "luminanceWeight", "3.40282347e+38" },
        { "luminanceWeight=3.40282356779733e38", "luminanceWeight", "3.40282347e+38" },
        { "luminanceWeight=3.4028235677973366e38", "luminanceWeight", "inf" },
        { "luminanceWeight=-3.40282356779733e38", "luminanceWeight", "-3.40282347e+38" },
        { "luminanceWeight=-3.4028235677973366e38", "luminanceWeight", "-inf" },
        { "luminanceWeight=1e400", "luminanceWeight", "inf" },
        { "luminanceWeight=1e-400", "luminanceWeight", "0" },
        { "postHue=999", "postHue", "999" },  // no clamping here
        { "colorDepthEntries=a;b,c", "colorDepthEntries", "a;b,c" },
        { "colorDepthEntries=", "colorDepthEntries", "" },
    };
    for (const Case& c : cases) {
        QStringList foreign;
        // The line is passed without a final line feed, so the reader must also take an
        // unterminated last line.
        const qve::QVParams p = readText(QLatin1String(c.line), nullptr, &foreign);
        // A known key with a bad value still counts as known; its line must not be kept as a
        // foreign one.
        EXPECT_TRUE(foreign.isEmpty()) << c.line;
        EXPECT_EQ(valueOf(paramsToText(p, 0, {}, {}), QLatin1String(c.key)),
                  QLatin1String(c.expectedText))
            << c.line;
    }
}

// Starts from values that differ from the input, so that what is overwritten, replaced and left
// alone can be told apart. wiggleFps appears twice and the later 30 wins; carriage returns and
// outer blanks are trimmed, and blank lines are skipped.
TEST(ParamsFromText, LinesApplyInOrderOverTheGivenRecord) {
    qve::QVParams p;
    p.parallaxAmount = 42.0f;
    p.starErasures.resize(4);
    int mode = 7;
    QStringList foreign = { "stale=1" };
    paramsFromText("wiggleFps=10\r\nwiggleFps=30\n  convergence=0.125  \r\n\n\r\n"
                   "starErasures=1,1,1,1,1\noutputMode=4\n",
                   p, &mode, &foreign);
    EXPECT_EQ(p.wiggleFps, 30);
    EXPECT_EQ(p.convergence, 0.125f);
    EXPECT_EQ(p.parallaxAmount, 42.0f);  // absent key keeps its value
    EXPECT_EQ(mode, 4);
    EXPECT_TRUE(foreign.isEmpty());      // emptied, not appended to
    ASSERT_EQ(p.starErasures.size(), 1u);  // the key replaces the whole list
    EXPECT_EQ(p.starErasures[0].mode, 1);

    // Without an outputMode line the int is left alone.
    paramsFromText("wiggleFps=11\n", p, &mode, &foreign);
    EXPECT_EQ(mode, 4);
}

// Lines with no equals sign or an empty key are dropped, and so are the four image id lines, whose
// values the writer takes from the role map. What remains with an unknown key is kept in text
// order with its outer blanks trimmed.
TEST(ParamsFromText, MalformedAndLayerLinesNeverReachTheForeignList) {
    int mode = 0;
    QStringList foreign;
    qve::QVParams p;
    paramsFromText("=starts with equals\nno equals sign\n   \n"
                   "starMaskId=abc\nstarlessId=1\nstarsId=2\ndepthMapId=3\n"
                   "luminanceWeight = 0.5\n"
                   "someForeignKey=42\r\n"
                   "  padded=value with  inner  blanks \t\n"
                   "odd=a=b\n"
                   "LuminanceWeight=0.5\n"
                   "syntheticStarsEnabled=1\n",
                   p, &mode, &foreign);
    // Trimming covers the line and not the key, so "luminanceWeight = 0.5" has a key ending in a
    // blank and counts as foreign. Keys are case-sensitive, which makes "LuminanceWeight" foreign
    // too.
    EXPECT_EQ(foreign, QStringList({ "luminanceWeight = 0.5", "someForeignKey=42",
                                     "padded=value with  inner  blanks", "odd=a=b",
                                     "LuminanceWeight=0.5", "syntheticStarsEnabled=1" }));
    // Still the default, as neither spelling of the key matched the field.
    EXPECT_EQ(p.luminanceWeight, 1.0f);
    EXPECT_FALSE(p.syntheticStarsEnabled);
}

TEST(SetKnown, AcceptsExactlyTheRecordsNinetyKeys) {
    const QStringList keys = fieldKeys();
    ASSERT_EQ(keys.size(), 90);
    for (const QString& key : keys) {
        qve::QVParams p;
        EXPECT_TRUE(setKnown(p, key, "1")) << key.toStdString();
    }

    // starErasures and outputMode are read by paramsFromText but are not accepted here. "wiggleFps
    // " shows that setKnown does no trimming, so its caller has to pass a clean key.
    const char* refused[] = { "starErasures", "outputMode", "starMaskId", "starlessId",
                              "starsId", "depthMapId", "objectId", "starlessOnly",
                              "starFillCatalog", "syntheticStarsEnabled", "starlessInUse",
                              "wigglefps", "wiggleFps ", "", "=" };
    const QString before = paramsToText(qve::QVParams(), 0, {}, {});
    for (const char* key : refused) {
        qve::QVParams p;
        // The value would be a valid erasure record and also begins with 1, so a key wrongly let
        // through has something to store.
        EXPECT_FALSE(setKnown(p, QLatin1String(key), "1,2,3,4,1")) << key;
        EXPECT_EQ(paramsToText(p, 0, {}, {}), before) << key;
        EXPECT_TRUE(p.starErasures.empty());
        // The two session switches have no line in the text, so the comparison above cannot notice
        // a change to them.
        EXPECT_FALSE(p.syntheticStarsEnabled);
        EXPECT_FALSE(p.starlessInUse);
    }
}

// A record needs at least five fields and a radius above zero, or it is skipped without affecting
// its neighbours. In the first case "9,9" is too short and the third record has radius 0, so two
// of four remain. Empty or unreadable numbers count as 0, which also drops a radius of "abc".
// Modes 0, 1 and 2 are kept, while 99, -1 and 1.5 become 0; fields after the fifth are ignored.
TEST(StarErasuresText, ReaderSkipsShortAndEmptyRecords) {
    struct Case {
        const char* value;
        std::vector<qve::StarErasure> expected;  // x, y, radius, feather, mode
    } cases[] = {
        { "1,2,3,4,0;9,9;0,0,0,1,0;5,6,7,8,99",
          { { 1, 2, 3, 4, 0 }, { 5, 6, 7, 8, 0 } } },
        { ";;1,2,3,4,2;;", { { 1, 2, 3, 4, 2 } } },
        { "1,2,3,4,1,extra,fields", { { 1, 2, 3, 4, 1 } } },
        { "1,,3,,2", { { 1, 0, 3, 0, 2 } } },
        { "x,y,3,f,m", { { 0, 0, 3, 0, 0 } } },
        { "1,2,-3,4,1;1,2,nan,4,1;1,2,abc,4,1", {} },
        { "1,2,3,4", {} },
        { "1,2,3,4,1.5", { { 1, 2, 3, 4, 0 } } },
        { "-1.5e2,2.25,0.5,0,-1", { { -150, 2.25, 0.5, 0, 0 } } },
        { "", {} },
    };
    for (const Case& c : cases) {
        qve::QVParams p;
        p.starErasures.resize(2);  // must be replaced, not appended to
        QStringList foreign;
        // Passes null for the output mode, with a text that has no outputMode line.
        paramsFromText(QStringLiteral("starErasures=") + QLatin1String(c.value), p, nullptr,
                       &foreign);
        EXPECT_TRUE(foreign.isEmpty());
        // Has to stop the test on a mismatch, because the loop indexes both lists by the expected
        // size.
        ASSERT_EQ(p.starErasures.size(), c.expected.size()) << c.value;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const qve::StarErasure& got = p.starErasures[i];
            const qve::StarErasure& want = c.expected[i];
            EXPECT_EQ(got.x, want.x) << c.value;
            EXPECT_EQ(got.y, want.y) << c.value;
            EXPECT_EQ(got.radius, want.radius) << c.value;
            EXPECT_EQ(got.feather, want.feather) << c.value;
            EXPECT_EQ(got.mode, want.mode) << c.value;
        }
    }
}

TEST(StarErasuresText, WrittenOnlyWhenPresentAmongTheForeignKeysInKeyOrder) {
    qve::QVParams p;
    EXPECT_FALSE(paramsToText(p, 0, {}, {}).contains("starErasures"));

    p.starErasures = { { 10.5, 20.25, 3, 1.5, 0 }, { 1.0 / 3.0, 1e-10, 0.1, 2, 1 } };
    // Given out of order on purpose. Sorting goes by character code, so "Zeta" precedes "aaa", and
    // starErasures comes before "starZ" because E is lower than Z.
    const QStringList foreign = { "zzz=2", "starZ=3", "aaa=1", "Zeta=4" };
    const QString text = paramsToText(p, 0, {}, foreign);
    const QStringList keys = keysOf(text);
    const qsizetype last = keys.indexOf("flybyFrameH");
    // Index 94 is the last of the 95 fixed lines, so what follows it is the sorted tail.
    ASSERT_EQ(last, 94);
    EXPECT_EQ(keys.mid(last + 1),
              QStringList({ "Zeta", "aaa", "starErasures", "starZ", "zzz" }));
    EXPECT_EQ(valueOf(text, "starErasures"), "10.5,20.25,3,1.5,0;0.333333333,1e-10,0.1,2,1");
}

// Foreign lines fall into three groups: those with a reserved place in the fixed order, those
// whose key the writer fills itself and therefore ignores, and the rest, which follow the fixed
// lines sorted by key.
TEST(ParamsToText, ForeignLinesSurviveAndFillTheirPlaces) {
    const QStringList foreign = {
        "someForeignKey=42",
        "objectId=M42",             // keeps its place in the fixed order
        "starFillCatalog=1",
        "starlessOnly=0",
        "luminanceWeight=0.5",      // the record wins
        "outputMode=6",             // so does the output mode
        "starMaskId=old",           // and the role map
        "dup=first", "dup=second",  // the later one wins
        "noEqualsSign", "=orphan",  // dropped
        "emptyValue=",
        "\xF0\x9F\x98\x80" "=astral",  // UTF-16 order puts a surrogate pair before U+FFFD
        "\xEF\xBF\xBD" "=bmp",
    };
    QMap<QString, QString> roles;
    // The role "starmask" fills starMaskId and "stars" fills starsId. A role without an id key is
    // left out, and an id whose role is absent gets an empty value.
    roles.insert("starmask", "img-7");
    roles.insert("stars", "img-9");
    roles.insert("unrelated", "x");
    const QString text = paramsToText(qve::QVParams(), 1, roles, foreign);
    const QStringList keys = keysOf(text);

    EXPECT_EQ(keys.indexOf("objectId"), keys.indexOf("paintedGamma") + 1);
    EXPECT_EQ(keys.indexOf("objectFit"), keys.indexOf("objectId") + 1);
    // This chain of neighbours shows both optional keys at their places between luminanceEnabled
    // and narrowbandEnabled, not in the tail.
    EXPECT_EQ(keys.indexOf("starlessOnly"), keys.indexOf("luminanceEnabled") + 1);
    EXPECT_EQ(keys.indexOf("starFillCatalog"), keys.indexOf("starlessOnly") + 1);
    EXPECT_EQ(keys.indexOf("narrowbandEnabled"), keys.indexOf("starFillCatalog") + 1);
    EXPECT_EQ(valueOf(text, "objectId"), "M42");
    EXPECT_EQ(valueOf(text, "luminanceWeight"), "1");
    EXPECT_EQ(valueOf(text, "outputMode"), "1");
    EXPECT_EQ(valueOf(text, "starMaskId"), "img-7");
    EXPECT_EQ(valueOf(text, "starsId"), "img-9");
    EXPECT_EQ(valueOf(text, "starlessId"), "");
    EXPECT_EQ(valueOf(text, "depthMapId"), "");
    EXPECT_FALSE(text.contains("unrelated"));
    EXPECT_FALSE(text.contains("orphan"));
    EXPECT_FALSE(text.contains("noEqualsSign"));

    const qsizetype tail = keys.indexOf("flybyFrameH") + 1;
    EXPECT_EQ(keys.mid(tail), QStringList({ "dup", "emptyValue", "someForeignKey",
                                            QString::fromUtf8("\xF0\x9F\x98\x80"),
                                            QString::fromUtf8("\xEF\xBF\xBD") }));
    EXPECT_EQ(valueOf(text, "dup"), "second");

    // Reading keeps the foreign lines in text order; writing them again
    // gives the same text.
    int mode = 0;
    QStringList back;
    const qve::QVParams p = readText(text, &mode, &back);
    EXPECT_EQ(back, QStringList({ "objectId=M42", "starlessOnly=0", "starFillCatalog=1",
                                  "dup=second", "emptyValue=", "someForeignKey=42",
                                  QString::fromUtf8("\xF0\x9F\x98\x80=astral"),
                                  QString::fromUtf8("\xEF\xBF\xBD=bmp") }));
    // The role map must be passed again, since the reader does not hand back the image id lines.
    EXPECT_EQ(paramsToText(p, mode, roles, back), text);
}

// Qt sets the C locale from the environment at start-up, and users switch
// the default QLocale: neither may change a stored byte.
class GermanLocale : public ::testing::Test {
protected:
    // Prefers an installed German C locale and builds one if that fails. If neither works the test
    // still runs its Qt half, with a note on stderr instead of a failure.
    void SetUp() override
    {
        record_ = everythingChanged();
        reference_ = paramsToText(record_, 2, {}, { "k=v" });  // before the switch
        // A null argument queries the current locale without changing it. The returned string may
        // be overwritten by a later setlocale call, so it is copied at once.
        savedC_ = std::setlocale(LC_ALL, nullptr);
        savedQt_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        cLocaleSet_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!cLocaleSet_) cLocaleSet_ = buildGermanCLocale();
        if (!cLocaleSet_) std::fprintf(stderr, "de_DE.UTF-8 not available: C locale half not run\n");
    }
    // Both locales and the environment belong to the whole process, so anything left changed would
    // reach the tests that run afterwards. LOCPATH is touched only if the fixture set it, and is
    // removed if it did not exist before.
    void TearDown() override
    {
        std::setlocale(LC_ALL, savedC_.c_str());
        QLocale::setDefault(savedQt_);
        if (setLocPath_) {
            if (hadLocPath_) setenv("LOCPATH", savedLocPath_.c_str(), 1);
            else unsetenv("LOCPATH");
        }
    }
    // Build machines often ship only the C locale; compile the German one
    // from the system's locale sources into a scratch folder for this run.
    bool buildGermanCLocale()
    {
        if (!localeDir_.isValid()) return false;
        const QByteArray dir = QFile::encodeName(localeDir_.path());
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.toStdString()
                                    + "/de_DE.UTF-8' >/dev/null 2>&1";
        // Leaves before LOCPATH is changed, so a failed build gives TearDown nothing to undo.
        if (std::system(command.c_str()) != 0) return false;
        const char* old = std::getenv("LOCPATH");
        // Kept apart from the value, because an empty LOCPATH is not the same as an unset one. The
        // value is copied before setenv, which may invalidate the pointer from getenv.
        hadLocPath_ = old != nullptr;
        if (old) savedLocPath_ = old;
        setenv("LOCPATH", dir.constData(), 1);
        // Set before the final setlocale attempt, so LOCPATH is restored even when that attempt
        // fails.
        setLocPath_ = true;
        return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Removes its folder when the fixture is destroyed, which is after TearDown has switched away
    // from the locale stored in it.
    QTemporaryDir localeDir_;
    std::string savedLocPath_;
    bool hadLocPath_ = false;
    bool setLocPath_ = false;
    qve::QVParams record_;
    QString reference_;
    std::string savedC_;
    QLocale savedQt_;
    // Tells the test whether the C half took effect; when false, its check for a decimal comma is
    // skipped.
    bool cLocaleSet_ = false;
};

TEST_F(GermanLocale, TextIsByteForByteTheSame) {
    // A default-constructed QLocale follows the default set in SetUp, so this confirms the Qt half
    // is active before the results are relied on.
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
    if (cLocaleSet_) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        EXPECT_STREQ(buf, "0,5");  // the C locale really is German now
    }
    const QString& reference = reference_;
    const qve::QVParams& record = record_;
    // Same arguments as in SetUp, so the locale is the one thing that differs between the two
    // texts.
    EXPECT_EQ(paramsToText(record, 2, {}, { "k=v" }), reference);
    EXPECT_TRUE(reference.contains("luminanceWeight=0.123456791\n"));

    int mode = 0;
    QStringList foreign;
    qve::QVParams back;
    // Reads the text made before the switch, as a project stored under another locale would be
    // read.
    paramsFromText(reference, back, &mode, &foreign);
    EXPECT_EQ(paramsToText(back, mode, {}, foreign), reference);
    EXPECT_EQ(back.luminanceWeight, record.luminanceWeight);
    EXPECT_EQ(back.starErasures[0].x, 0.333333333);

    EXPECT_EQ(readText("convergence=0.25").convergence, 0.25f);
    // A reader that followed the locale would accept the comma and give 0.25. Here it stays
    // malformed and becomes 0, just as under the default locale.
    EXPECT_EQ(readText("convergence=0,25").convergence, 0.0f);
}

} // namespace
