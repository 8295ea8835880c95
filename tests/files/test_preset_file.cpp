/*
 * Checks the way between engine parameters and preset text: which keys belong to which scope, what
 * reading applies, clamps or refuses, and what writing puts out. Scopes are plain numbers from 0
 * to 6, used alike by the tables here and by the functions under test. Whole parameter sets are
 * compared through textOf(), so a change to any key that the text carries is noticed. The scratch
 * folders are set up during static initialisation, before any case runs.
 */
#include "files/preset_file.h"

#include "engine/param_text.h"

#include "document_test_support.h"

#include <QSet>

#include <cmath>

using namespace doctest;
using namespace qvpreset;

namespace {

// read() looks up the verification key in the settings.
const bool kScratch = useScratchFolders();

QString textOf(const qve::QVParams& p)
{
    return paramsToText(p, 0, {}, {});
}

// Gives the two lines a readable preset needs. For look they take 16 + 18 = 34 bytes, which the
// size cases build on.
QString header(const char* scope)
{
    return QStringLiteral("preset.format=1\npreset.scope=%1\n").arg(QLatin1String(scope));
}

} // namespace

TEST(PresetScopes, TableHoldsEveryKeyOnceAndTheReaderKnowsThemAll)
{
    // Indexed by scope number. The counts add up to 55, the number of different keys expected
    // below, so a new key changes both figures.
    const int counts[] = {10, 8, 3, 14, 11, 4, 5};
    QSet<QString> seen;
    for (PresetScope s = 0; s < 7; ++s) {
        SCOPED_TRACE(scopeName(s).toStdString());
        EXPECT_EQ(scopeKeyCount(s), counts[s]);
        EXPECT_EQ(scopeKeys(s).size(), counts[s]);
        for (const QString& key : scopeKeys(s)) {
            EXPECT_FALSE(seen.contains(key)) << key.toStdString() << " is in two scopes";
            seen.insert(key);
            qve::QVParams p;
            EXPECT_TRUE(setKnown(p, key, "1")) << key.toStdString();
            EXPECT_TRUE(scopeHasKey(s, key));
        }
    }
    EXPECT_EQ(seen.size(), 55);
    EXPECT_EQ(scopeName(7), "");
    EXPECT_EQ(scopeLabel(-1), "");
    EXPECT_EQ(scopeKeyCount(7), 0);
    EXPECT_FALSE(scopeHasKey(0, "PostGamma"));
    // The text keeps the caller's order, and the unknown 9 adds an empty name, hence the last
    // comma. It is writePreset() that sorts and drops bad numbers.
    EXPECT_EQ(scopeListText({3, 0, 9}), "stars,look,");
    EXPECT_EQ(scopeListLabel({}), "");
    EXPECT_EQ(scopeListLabel({0, 1, 3}), "Look, Depth, Stars");
    EXPECT_EQ(scopeListLabel({0, 1, 3, 6}), "4 sections");
    EXPECT_EQ(maxPresetBytes(), 65536);
    EXPECT_EQ(maxPresetLines(), 400);
}

// Names are trimmed and matched without regard to case, empty items are skipped, and the result is
// sorted by scope number: stars,look gives {0, 3}. An error quotes the name as typed but trimmed,
// as in 'Look' and 'colour'.
TEST(PresetScopes, ScopeListParsing)
{
    struct Case {
        const char* text;
        QList<PresetScope> scopes;
        const char* error;
    };
    const Case cases[] = {
        {"stars,look", {0, 3}, ""},
        {" STARS , Look ", {0, 3}, ""},
        {"look,,stereo", {0, 4}, ""},
        {"colordepth,synthstars,narrowband,depth", {1, 2, 5, 6}, ""},
        {"", {}, "preset declares no scope"},
        {",,", {}, "preset declares no scope"},
        {"look,Look", {}, "preset lists scope 'Look' twice"},
        {"look, colour ", {}, "unknown preset scope 'colour'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Holds a scope beforehand, so that a failed parse is seen to clear the list.
        QList<PresetScope> scopes = {6};
        QString error;
        const bool ok = parseScopeList(c.text, scopes, &error);
        EXPECT_EQ(ok, QByteArray(c.error).isEmpty());
        EXPECT_EQ(scopes, c.scopes);
        EXPECT_EQ(error, c.error);
    }
}

TEST(PresetRead, RefusedTextsChangeNothing)
{
    struct Case {
        const char* name;
        QString text;
        QString error;
    };
    // The size row has 34 header bytes, 12 for the postGamma line and 1 for the #, together 47, so
    // its filler ends one byte past the limit. In the last row 2 header lines and 408 comments
    // make 410 lines: comments count too.
    const Case cases[] = {
        {"no format line", "preset.scope=look\npostGamma=2\n", "not a preset: no preset.format line"},
        {"format 99", "preset.format=99\npreset.scope=look\npostGamma=2\n", "unsupported preset format '99'"},
        {"no scope line", "preset.format=1\npostGamma=2\n", "preset does not declare a scope"},
        {"empty scope", "preset.format=1\npreset.scope=\npostGamma=2\n", "preset declares no scope"},
        {"unknown scope", header("look,sky") + "postGamma=2\n", "unknown preset scope 'sky'"},
        {"scope twice", header("look,look") + "postGamma=2\n", "preset lists scope 'look' twice"},
        {"65537 bytes", header("look") + "postGamma=2\n#" + QString(65537 - 47, 'x'), "preset is larger than 65536 bytes"},
        {"408 comment lines", header("look") + QString("#\n").repeated(408), "preset has more than 400 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qve::QVParams p;
        const QString before = textOf(p);
        const PresetReadResult r = qvpreset::read(c.text, p);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.appliedCount, 0);
        EXPECT_EQ(textOf(p), before);
    }
    // The size check counts UTF-8 bytes: 65536 of them still pass.
    QString exact = header("look") + "postGamma=2\n#";
    exact += QString(65536 - exact.toUtf8().size(), 'x');
    ASSERT_EQ(exact.toUtf8().size(), 65536);
    qve::QVParams p;
    EXPECT_TRUE(qvpreset::read(exact, p).ok);
    EXPECT_FLOAT_EQ(p.postGamma, 2.0f);
}

TEST(PresetRead, AppliesTheDeclaredScopesAndReportsTheRest)
{
    struct Case {
        const char* name;
        QString text;
        int applied;
        QStringList outside, clamped, missing, refused;
    };
    const QStringList lookButGamma = {"postBlack", "postWhite", "postBrightness", "postContrast", "postTemperature",
                                      "postTint", "postSaturation", "postVibrance", "postHue"};
    // In the row with repeated keys, postGamma=3 stands above the scope lines and is still
    // applied, so the scopes are settled before the values. The later scope line replaces the
    // earlier one; under stars alone postGamma would be reported as outside.
    const Case cases[] = {
        {"one in scope, one of stars", header("look") + "postGamma=1.5\nstarPlane=0.2\n", 1, {"starPlane"}, {}, lookButGamma, {}},
        {"clamped to the maximum", header("look") + "postGamma=999\n", 1, {}, {"postGamma"}, lookButGamma, {}},
        {"a number is not clamped when inside", header("look") + "postGamma=4.999\n", 1, {}, {}, lookButGamma, {}},
        {"colordepth with one key", header("colordepth") + "colorDepthWeight=0.5\n", 1, {}, {},
         {"colorDepthSmoothness", "colorDepthGaussian", "colorDepthGamma", "colorDepthEntries"}, {}},
        {"comments, blanks and CR LF", "# made by hand\r\n\r\n  preset.format = 1 \r\npreset.scope=look\r\n  postGamma = 2 \r\n",
         1, {}, {}, lookButGamma, {}},
        {"header lines anywhere, repeated keys applied again",
         "postGamma=3\npreset.scope=stars\npreset.format=1\npreset.scope=look\npostGamma=1.5\n", 2, {}, {}, lookButGamma, {}},
        {"keys compare case-sensitively", header("look") + "PostGamma=3\npostGamma=1.5\n", 1, {"PostGamma"}, {},
         lookButGamma, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qve::QVParams p;
        // Differs from the 0.2 in the first row, so applying that line outside its scope would be
        // noticed.
        p.starPlane = 0.75f;
        const PresetReadResult r = qvpreset::read(c.text, p);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.appliedCount, c.applied);
        EXPECT_EQ(r.outsideScopeKeys, c.outside);
        EXPECT_EQ(r.clampedKeys, c.clamped);
        EXPECT_EQ(r.missingKeys, c.missing);
        EXPECT_EQ(r.refusedKeys, c.refused);
        EXPECT_FLOAT_EQ(p.starPlane, 0.75f) << "a key outside the scopes was applied";
        EXPECT_EQ(r.signatureStatus, 0);
    }
    qve::QVParams p;
    qvpreset::read(header("look") + "postGamma=999\n", p);
    EXPECT_FLOAT_EQ(p.postGamma, 5.0f);
    qvpreset::read(header("look") + "postGamma=abc\n", p);
    EXPECT_FLOAT_EQ(p.postGamma, 0.0f) << "a non-number goes to the parameter reader unclamped";
    qvpreset::read(header("stars") + "starAbsFarPc=123456\n", p);
    EXPECT_FLOAT_EQ(p.starAbsFarPc, 123456.0f) << "a key without a range row is never clamped";
    // The rule on finite numbers leaves text keys alone, so a value spelling nan and inf is stored
    // as it stands.
    const PresetReadResult r = qvpreset::read(header("colordepth") + "colorDepthEntries=nan;inf\n", p);
    EXPECT_EQ(p.colorDepthEntries, "nan;inf") << "text values are not numbers";
    EXPECT_TRUE(r.refusedKeys.isEmpty());
}

// A value that is not finite is skipped while the preset as a whole still loads. 1e999 overflows
// even a double; 1e300 fits a double but not a float, which ends near 3.4e38, so a check on the
// double alone would let it through.
TEST(PresetRead, NonFiniteValuesAreRefused)
{
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"postGamma", "nan"}, {"postGamma", "NaN"}, {"postGamma", "inf"}, {"postGamma", "-inf"},
        {"postGamma", "1e999"}, {"starAbsNearPc", "nan"}, {"starAbsNearPc", "+inf"}, {"starAbsNearPc", "1e300"},
        {"wiggleFrames", "nan"}, {"invertDepth", "inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        qve::QVParams p;
        const QString before = textOf(p);
        // The scope is looked up from the key, with depth as the last choice, because a key
        // outside the declared scope would be reported as outside, not as refused.
        const QString scope = scopeHasKey(0, c.key) ? "look" : scopeHasKey(3, c.key) ? "stars" : scopeHasKey(4, c.key) ? "stereo" : "depth";
        const PresetReadResult r =
            qvpreset::read(QStringLiteral("preset.format=1\npreset.scope=%1\n%2=%3\n").arg(scope, c.key, c.value), p);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.refusedKeys, QStringList{c.key});
        EXPECT_EQ(r.appliedCount, 0);
        // A refused key is also listed as missing, since nothing was applied for it.
        EXPECT_TRUE(r.missingKeys.contains(c.key));
        EXPECT_EQ(textOf(p), before);
    }
}

TEST(PresetWrite, WritesExactlyTheDeclaredScopes)
{
    qve::QVParams source;
    source.postGamma = 1.7f;
    source.starPlane = 0.25f;
    source.parallaxAmount = 12.5f;
    PresetHeader h;
    h.name = "Night";
    h.author = "A. Writer";
    // The list is normalised before writing: 11 is dropped as unknown, the second 3 as a repeat,
    // and the rest is sorted to {0, 3, 4}.
    EXPECT_EQ(writePreset(source, {4, 0, 3, 3, 11}, h), writePreset(source, {0, 3, 4}, h));
    const QString bundle = writePreset(source, {3, 0, 4}, h);
    EXPECT_TRUE(bundle.startsWith("preset.format=1\npreset.scope=look,stars,stereo\npreset.name=Night\n"
                                  "preset.author=A. Writer\n"));
    // The header carries no application version, so no line is written for it, not even an empty
    // one.
    EXPECT_FALSE(bundle.contains("preset.appVersion"));
    EXPECT_FALSE(bundle.contains("preset.signature"));

    for (PresetScope s = 0; s < 7; ++s) {
        SCOPED_TRACE(scopeName(s).toStdString());
        const QString text = writePresetForScope(source, s, PresetHeader());
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        // An empty header leaves only the format and scope lines besides the keys, so look gives 2
        // + 10 = 12 lines. The loop below starts at 2 to pass over them.
        ASSERT_EQ(lines.size(), 2 + scopeKeyCount(s));
        for (qsizetype i = 2; i < lines.size(); ++i)
            EXPECT_TRUE(scopeHasKey(s, lines[i].section('=', 0, 0))) << lines[i].toStdString();
        qve::QVParams target;
        const PresetReadResult r = qvpreset::read(text, target);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.missingKeys.isEmpty()) << r.missingKeys.join(",").toStdString();
        EXPECT_EQ(r.appliedCount, scopeKeyCount(s));
    }
}

// Loading a bundle must equal loading its scopes singly in either order, which holds only while
// the scopes share no key and none resets what another has set.
TEST(PresetWrite, ABundleEqualsItsPartsInEitherOrder)
{
    qve::QVParams source;
    source.postGamma = 1.7f;
    source.postSaturation = 0.4f;
    source.starPlane = 0.25f;
    source.starFloatation = 0.6f;
    source.parallaxAmount = 12.5f;
    // Differs from the source inside the three scopes, to show what is overwritten, and in four
    // keys outside them, to show what survives.
    qve::QVParams target;
    target.postGamma = 2.5f;
    target.starPlane = 0.75f;
    target.parallaxAmount = 33;
    target.colorDepthWeight = 0.33f;
    target.smoothness = 9;
    target.narrowbandWeight = 0.11f;
    target.starFwhm = 4.2f;

    const QString look = writePresetForScope(source, 0, {});
    const QString stars = writePresetForScope(source, 3, {});
    const QString stereo = writePresetForScope(source, 4, {});
    qve::QVParams a = target, b = target, c = target;
    const PresetReadResult r = qvpreset::read(writePreset(source, {0, 3, 4}, {}), a);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.scopes, (QList<PresetScope>{0, 3, 4}));
    EXPECT_EQ(r.appliedCount, 35);
    for (const QString& t : {look, stars, stereo}) ASSERT_TRUE(qvpreset::read(t, b).ok);
    for (const QString& t : {stereo, stars, look}) ASSERT_TRUE(qvpreset::read(t, c).ok);
    EXPECT_EQ(textOf(a), textOf(b));
    EXPECT_EQ(textOf(a), textOf(c));
    EXPECT_FLOAT_EQ(a.postGamma, 1.7f);
    EXPECT_FLOAT_EQ(a.starPlane, 0.25f);
    EXPECT_FLOAT_EQ(a.parallaxAmount, 12.5f);
    EXPECT_FLOAT_EQ(a.colorDepthWeight, 0.33f);
    EXPECT_FLOAT_EQ(a.smoothness, 9.0f);
    EXPECT_FLOAT_EQ(a.narrowbandWeight, 0.11f);
    EXPECT_FLOAT_EQ(a.starFwhm, 4.2f);
}

TEST(PresetWrite, EnableForScopesSwitchesTheSections)
{
    qve::QVParams p;
    p.postEnabled = p.luminanceEnabled = p.narrowbandEnabled = p.starSeparationEnabled = false;
    p.syntheticStarsEnabled = p.colorDepthEnabled = false;
    const qve::QVParams off = p;
    enableForScope(p, 4);
    EXPECT_EQ(textOf(p), textOf(off)) << "stereo has no switch";
    // Here 0 stands for post, 3 for star separation and 6 for colour depth. The second call covers
    // the other three switches.
    enableForScopes(p, {0, 3, 6});
    EXPECT_TRUE(p.postEnabled && p.starSeparationEnabled && p.colorDepthEnabled);
    EXPECT_FALSE(p.luminanceEnabled || p.narrowbandEnabled || p.syntheticStarsEnabled);
    enableForScopes(p, {1, 2, 5});
    EXPECT_TRUE(p.luminanceEnabled && p.narrowbandEnabled && p.syntheticStarsEnabled);
}

// The wording is coarser than that of read(): a text without a format line and one with an
// unsupported format share one message. After a failure the name already in the caller's header
// must still be there.
TEST(PresetPeek, ReadsHeadersOfFiles)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        const char* error;  // null: refused by its size, the reader of files by name says so
        QList<PresetScope> scopes;
    };
    const Case cases[] = {
        {"bundle", writePreset(qve::QVParams(), {4, 0}, {}).toUtf8(), true, "", {0, 4}},
        {"named", "# c\n preset.name = Soft \npreset.format=1\npreset.scope=depth\n", true, "", {1}},
        {"plain key=value", "postGamma=1\nstarPlane=2\n", false, "not a preset, or an unsupported format", {}},
        {"format 2", "preset.format=2\npreset.scope=look\n", false, "not a preset, or an unsupported format", {}},
        {"no scope", "preset.format=1\n", false, "preset declares no scope", {}},
        {"too large", "preset.format=1\npreset.scope=look\n" + QByteArray(65536, '#'), false,
         nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("p.qvp");
        putFile(path, c.bytes);
        PresetHeader h;
        h.name = "before";
        QString error;
        int status = -1;
        EXPECT_EQ(peekHeader(path, h, &error, &status), c.ok);
        // The oversized row has 34 + 65536 = 65570 bytes. Its message begins with the path, which
        // the table cannot know.
        EXPECT_EQ(error, c.error ? QString(c.error) : path + " is larger than 64 KiB, the most a preset can hold.");
        EXPECT_EQ(h.scopes, c.scopes);
        if (!c.ok) {
            EXPECT_EQ(h.name, "before");
        }
    }
    PresetHeader h;
    QString error;
    EXPECT_FALSE(peekHeader(dir.filePath("absent.qvp"), h, &error, nullptr));
    EXPECT_EQ(error, "cannot open");
    // The loop looks at the name only after failures, so a name that was read and trimmed is
    // checked here. Both optional outputs may be null.
    putFile(dir.filePath("n.qvp"), "# c\n preset.name = Soft \npreset.format=1\npreset.scope=depth\n");
    ASSERT_TRUE(peekHeader(dir.filePath("n.qvp"), h, nullptr, nullptr));
    EXPECT_EQ(h.name, "Soft");
}
