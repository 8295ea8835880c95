// The astrometry checks against faulty parts handed in through their seams:
// a reference-point solver that accepts what it must refuse or gets the
// scale wrong, catalogue-set openers that ignore the supplement gate or
// open one supplement twice, and depth assignments whose cache drifts or
// whose re-mapping does nothing. Each fault must show in the check's verdict.
#include "selftest/check_catalog.h"
#include "selftest/check_catalog_depth.h"
#include "selftest/check_solve.h"

#include "tests/astrometry/catalog_writer.h"
#include "tests/selftest/astrometry_fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

// Answers ok whatever the points are and writes one fixed synthetic Wcs to out; of the points only
// their number is used. Scale and centre in the result are the same as in the Wcs. The expected
// failures hold no scale line, so this solver is caught by what it should have refused.
qve::SolveResult acceptEverything(const std::vector<qve::ReferencePoint>& points, int width, int height, qve::Wcs* out) {
    qve::SolveResult r;
    r.ok = qve::makeSyntheticWcs(83.822, -5.391, 1.85, 0.0, width, height, out);
    r.scaleArcsec = 1.85;
    r.centerRA = 83.822;
    r.centerDec = -5.391;
    r.message = std::to_string(points.size()) + " points taken";
    return r;
}

// Solves properly and then raises only the reported scale, so 1.85 would come back as 1.8685. The
// Wcs in out stays as solved, which leaves the check's comparison of the scale as the one place
// where the fault can show.
qve::SolveResult scaleOnePercentOff(const std::vector<qve::ReferencePoint>& points, int width, int height, qve::Wcs* out) {
    qve::SolveResult r = qve::solveFromReferencePoints(points, width, height, out);
    r.scaleArcsec *= 1.01;
    return r;
}

// Leaves ok at its default, which has to be false for this to count as a refusal, and does not
// touch out. That is why a refusal with an untouched Wcs still passes and only the two cases with
// good points fail.
qve::SolveResult refuseEverything(const std::vector<qve::ReferencePoint>&, int, int, qve::Wcs*) {
    qve::SolveResult r;
    r.message = "no";
    return r;
}

// Refuses as it should but writes its trial solution all the same.
qve::SolveResult writesWhenRefusing(const std::vector<qve::ReferencePoint>& points, int width, int height, qve::Wcs* out) {
    qve::SolveResult r = qve::solveFromReferencePoints(points, width, height, out);
    // The result goes on saying "refused"; only out has changed. A check that looked at ok alone
    // would miss this, so it has to compare the Wcs before and after.
    if (!r.ok) qve::makeSyntheticWcs(83.822, -5.391, 1.85, 0.0, width, height, out);
    return r;
}

// Runs the whole check once per solver. The exit code is 1 however many items fail, so the code
// alone can't tell one fault from another; the exact failure lines do that.
TEST(ManualSolveCheck, FaultySolversFailTheCheck) {
    struct Case {
        const char* name;
        ReferenceSolver solver;
        int code;
        std::vector<std::string> failures;
    };
    // Failures must stand in the order the check prints them, because they are joined and compared
    // as one text. The leading blanks and the line ends belong to the comparison.
    const Case cases[] = {
        {"the real solver", &qve::solveFromReferencePoints, 0, {}},
        {"accepts everything", &acceptEverything, 1,
         {"  FAIL: 2 points must not solve\n", "  FAIL: a rejected fit must leave the Wcs alone\n",
          "  FAIL: collinear points must be rejected\n",
          "  FAIL: a point 3 degrees off must not be accepted - this is the rail that matters\n"}},
        {"scale one percent off", &scaleOnePercentOff, 1, {"  FAIL: recovered scale is wrong\n"}},
        {"refuses everything", &refuseEverything, 1,
         {"  FAIL: a exact, well-spread set of points was rejected\n", "  FAIL: 3 clean points should be enough\n"}},
        {"writes the output when refusing", &writesWhenRefusing, 1, {"  FAIL: a rejected fit must leave the Wcs alone\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both streams are held back only around the call. They are released before the first
        // expectation, so that messages about a failed expectation are not swallowed with them.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = runManualSolveSelfTest(c.solver);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << out << err;
        std::string expected;
        for (const std::string& f : c.failures) expected += f;
        // Equality, not a search: an extra, missing or reordered line on the error stream fails
        // the case, and the real solver must print nothing there at all.
        EXPECT_EQ(err, expected);
        // The verdict goes to standard output while the failures go to standard error, so the two
        // are looked for separately.
        EXPECT_NE(out.find(c.code ? "manualsolve: FAILED\n" : "manualsolve: OK\n"), std::string::npos) << out;
    }
}

// Drops the caller's flag and passes true, so supplements are opened even when the caller has
// forbidden them. The base file and the messages are handled as usual.
bool openIgnoringTheGate(qve::StarCatalogSet& set, const std::string& base, bool, std::string* messages,
                         const std::string& extra) {
    return qve::openCatalogSet(set, base, true, messages, extra);
}

// Opens as asked and then appends a copy of the last catalogue. A failed open is passed on
// unchanged.
bool openLastSupplementTwice(qve::StarCatalogSet& set, const std::string& base, bool allow, std::string* messages,
                             const std::string& extra) {
    if (!qve::openCatalogSet(set, base, allow, messages, extra)) return false;
    // Only a set with supplements from a named extra folder gets the copy. A gated open that holds
    // the base alone stays right, so the gate lines still pass and just the distinctness line
    // fails.
    if (!extra.empty() && set.catalogs.size() > 1) set.catalogs.push_back(set.catalogs.back());
    return true;
}

// Puts a base catalogue and its supplements into a temporary folder and runs the gate check with
// each opener. With the gate open three files are expected: the base, gaia_001 and one gaia_002.
TEST(CatalogSetCheck, FaultyOpenersFailTheGate) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("extra"));
    // A fixed seed, so the stars and with them the hit counts are the same on each run. The
    // generator is shared by reference, which gives each file different stars.
    std::mt19937_64 rng(2);
    auto write = [&](const QString& name, std::size_t count) {
        // ASSERT_TRUE returns from the lambda only. A failed write is recorded as a failure, but
        // the test goes on to the next file.
        ASSERT_TRUE(qvtest::writeFile(dir.filePath(name).toStdString(),
                                      qvtest::buildCatalog(qvtest::randomStars(rng, count, 0, 0, 180, 6, 17), 3, true)));
    };
    write("gaia.cat", 5000);
    write("gaia_001.cat", 3000);
    write("gaia_002.cat", 3000);
    // The same file name as in the main folder, on purpose: a supplement found in both places must
    // be opened once. The doubled case therefore reports 4 files but 3 distinct names.
    write("extra/gaia_002.cat", 3000);
    const QString base = dir.filePath("gaia.cat");
    struct Case {
        const char* name;
        CatalogSetOpener opener;
        int code;
        std::vector<QString> has;
    };
    // The texts are parts to be found in the report, not the whole of it. "FAIL gated hits" stops
    // before its numbers, which depend on the stars drawn.
    const Case cases[] = {
        {"the real opener", &qve::openCatalogSet, 0, {"  PASS every open file is distinct\n", "ALL PASS\n"}},
        {"ignores the gate", &openIgnoringTheGate, 2,
         {"  FAIL the gate opened 3 files, expected 1\n", "  FAIL suppressed=0, expected 2\n", "  FAIL gated hits ",
          "  FAIL gated and ungated returned the same rows - the gate did nothing\n", "  GATE FAILED\n"}},
        {"opens a supplement twice", &openLastSupplementTwice, 2,
         {"  FAIL the same supplement was opened more than once (4 files, 3 distinct names)\n", "  GATE FAILED\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CatalogCheckOutcome r = runCatalogSetSelfTest(base, 30, 10, 20, dir.filePath("extra"), c.opener);
        EXPECT_EQ(r.code, c.code) << r.report.toStdString();
        for (const QString& part : c.has) EXPECT_TRUE(r.report.contains(part)) << part.toStdString() << "\n" << r.report.toStdString();
        // Ties text and code together in both directions: the closing gate line must be there with
        // code 2 and must be absent otherwise.
        EXPECT_EQ(r.report.endsWith("  GATE FAILED\n"), c.code == 2);
    }
}

}  // namespace

namespace {

// A solved star field and a catalogue of its stars, for the depth check.
struct SolvedField {
    // Has to stay the first member: members are initialised in order of declaration, and both
    // paths below are built from this folder. It is removed with its files when the object goes.
    QTemporaryDir dir;
    QString catalogue = dir.filePath("gaia.cat"), image = dir.filePath("field.xisf");
    // The same Wcs places the stars in the picture and is written into it, so catalogue and image
    // agree. At 3 arcsec per pixel the 1000 pixels cover 3000 arcsec, about 0.83 degrees. EXPECT
    // is used because an ASSERT can't return from a constructor.
    SolvedField() {
        qve::Wcs truth;
        EXPECT_TRUE(qve::makeSyntheticWcs(210.0, 54.0, 3.0, 15.0, 1000, 800, &truth));
        std::mt19937_64 rng(9);
        const auto rows = qvtest::randomStars(rng, 900, 210.0, 54.0, 1.2, 8.0, 15.0);
        EXPECT_TRUE(astrotest::writeCatalogue(catalogue, rows));
        EXPECT_FALSE(astrotest::writeStarFieldXisf(
                         image, mwtest::starField(1000, 800, 1, astrotest::fieldStarsOf(truth, 1000, 800, rows)), &truth)
                         .isEmpty());
    }
};

// A cached call that drifts from the fresh one.
bool driftsWithCache(const qve::Image& map, std::vector<qve::Star>& stars, const qve::StarDepthSettings& depth,
                     const qve::CatalogDepthSettings& settings, const qve::Wcs& wcs, const qve::StarCatalogSet& set,
                     double epoch, qve::CatalogDepthFit* fit, qve::StarCatalogMatch* cache) {
    const bool ok = qve::assignCatalogStarDepths(map, stars, depth, settings, wcs, set, epoch, fit, cache);
    // Without a cache the depths stay right, so the fresh call and the cached one differ by 0.01.
    // Stars with a negative depth are left alone, since raising them could make them count as
    // placed. The cap keeps 0.995 from passing 1.
    if (ok && cache)
        for (qve::Star& s : stars)
            if (s.depth >= 0.0f) s.depth = std::min(1.0f, s.depth + 0.01f);
    return ok;
}

// Passes everything on but the exaggeration, so a second call with a new exaggeration gives the
// depths of the first one.
bool ignoresExaggeration(const qve::Image& map, std::vector<qve::Star>& stars, const qve::StarDepthSettings& depth,
                         const qve::CatalogDepthSettings& settings, const qve::Wcs& wcs, const qve::StarCatalogSet& set,
                         double epoch, qve::CatalogDepthFit* fit, qve::StarCatalogMatch* cache) {
    // A copy, because the caller's settings are const and must not change under the check.
    qve::CatalogDepthSettings plain = settings;
    plain.exaggeration = 1.0f;
    return qve::assignCatalogStarDepths(map, stars, depth, plain, wcs, set, epoch, fit, cache);
}

// Gives the right depths but changes the cache's key after each call, as if a new match had been
// made when only the mapping was changed.
bool rekeysEveryCall(const qve::Image& map, std::vector<qve::Star>& stars, const qve::StarDepthSettings& depth,
                     const qve::CatalogDepthSettings& settings, const qve::Wcs& wcs, const qve::StarCatalogSet& set,
                     double epoch, qve::CatalogDepthFit* fit, qve::StarCatalogMatch* cache) {
    const bool ok = qve::assignCatalogStarDepths(map, stars, depth, settings, wcs, set, epoch, fit, cache);
    // Static, so that the count runs on between calls and no two suffixes are alike: the key gains
    // "/1", then "/2" and so on.
    static int calls = 0;
    if (cache) cache->key += "/" + std::to_string(++calls);
    return ok;
}

// A wrong assignment does not stop this check: its own code stays 0 and even the OK line for the
// call is printed. The fault shows only in a FAIL line, from which catDepthExitCode makes 1.
TEST(CatDepthCheck, FaultyAssignmentsShowAsFailedLinesAndExitOne) {
    // One field serves all the cases. It has to outlive the loop, as its folder holds the files
    // the check opens.
    const SolvedField field;
    struct Case {
        const char* name;
        CatalogDepthAssigner assigner;
        const char* line;
    };
    // A null line marks the case that must pass; it also chooses the expected exit code below.
    const Case cases[] = {
        {"the real assignment", &qve::assignCatalogStarDepths, nullptr},
        {"cache drifts", &driftsWithCache, "  FAIL cache reuse diverged\n"},
        {"exaggeration ignored", &ignoresExaggeration, "  FAIL mapping change did not behave as expected\n"},
        {"key changes on a remap", &rekeysEveryCall, "  FAIL mapping change did not behave as expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DepthCheckOutcome r = runCatDepthSelfTest(field.catalogue, field.image, c.assigner);
        EXPECT_EQ(r.code, 0) << "the check itself ran";
        EXPECT_TRUE(r.report.contains("  assignCatalogStarDepths: OK\n")) << r.report.toStdString();
        EXPECT_EQ(catDepthExitCode(r), c.line ? 1 : 0) << r.report.toStdString();
        if (c.line) EXPECT_TRUE(r.report.contains(c.line)) << r.report.toStdString();
        EXPECT_TRUE(r.report.endsWith("DONE\n"));
    }
}

}  // namespace
