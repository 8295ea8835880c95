/*
 * Drives the plate solver end to end on synthetic frames. Rows of catalogue stars are generated
 * around a frame, written to a real catalogue file and opened, and the same rows are turned into
 * detected stars, so the centre, scale and rotation to be found are known in advance. The fixture
 * owns a scratch directory that holds the catalogue files for one test. Some tests compare the
 * recovered solution with that truth; others pin progress reports, cancelling and the exact
 * wording and order of refusals. The last one checks a magnitude table and needs no files.
 */
#include "astrometry/plate_solver.h"
#include "tests/astrometry/synthetic_frame.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class PlateSolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus test name keeps the directories apart when a runner starts several test
        // processes at once.
        dir_ = fs::temp_directory_path() /
               ("qv_solve_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the rows to a file in the scratch directory and opens that file. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure
    // the test goes on with whatever catalogue came out. A second call with the same name
    // overwrites the first file; two catalogues used together need different names.
    qve::StarCatalog open(const std::vector<qvtest::CatalogRow>& rows, const char* name = "solve.cat")
    {
        const std::string path = (dir_ / name).string();
        EXPECT_TRUE(qvtest::writeFile(path, qvtest::buildCatalog(rows, 4, true)));
        qve::StarCatalog cat;
        EXPECT_TRUE(qve::openCatalog(cat, path, nullptr));
        return cat;
    }
    fs::path dir_;
};

// Position angle, in degrees, of the direction from the frame centre to a point 100 pixels above
// it, where up means smaller y. It is the great-circle bearing on the sky: 0 towards north, 90
// towards increasing right ascension, with a result from -180 to 180.
double upAngle(const qve::Wcs& w, const qvtest::FrameSpec& f)
{
    double a1, d1, a2, d2;
    EXPECT_TRUE(w.imageToSky(f.width * 0.5, f.height * 0.5, &a1, &d1));
    EXPECT_TRUE(w.imageToSky(f.width * 0.5, f.height * 0.5 - 100.0, &a2, &d2));
    const double r = M_PI / 180.0;
    const double y = std::sin((a2 - a1) * r) * std::cos(d2 * r);
    const double x = std::cos(d1 * r) * std::sin(d2 * r) - std::sin(d1 * r) * std::cos(d2 * r) * std::cos((a2 - a1) * r);
    return std::atan2(y, x) / r;
}

// Compares one solve with the frame its stars were made from. An ASSERT that fails here leaves
// only this function, so the caller still carries on with its own checks.
void expectRecovered(const qvtest::FrameSpec& f, const qve::SolveResult& r, const qve::Wcs& solved,
                     const char* mode)
{
    SCOPED_TRACE(std::string(mode) + " scale " + std::to_string(f.scale) + " at " + std::to_string(f.ra) +
                 "," + std::to_string(f.dec));
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_TRUE(solved.valid);
    qve::Wcs truth;
    ASSERT_TRUE(qvtest::trueWcs(f, &truth));
    // The true centre lands within a pixel of the solved frame's centre.
    double x, y;
    ASSERT_TRUE(solved.skyToImage(f.ra, f.dec, &x, &y));
    EXPECT_LT(std::hypot(x - f.width * 0.5, y - f.height * 0.5), 1.0);
    // Allows a relative scale error of 0.1 percent: for a 2.0 arcsec frame the result must lie
    // between 1.998 and 2.002.
    EXPECT_NEAR(r.scaleArcsec / f.scale, 1.0, 1e-3);
    EXPECT_EQ(r.scaleArcsec, solved.resolutionArcsec);
    // Orientation on the sky, independent of the tangent point: the position
    // angle of the frame's "up" direction at its centre.
    EXPECT_LT(std::fabs(std::remainder(upAngle(solved, f) - upAngle(truth, f), 360.0)), 0.05);
    // Rotation and centre in the result must equal what the Wcs itself reports, with no tolerance,
    // so the solver may not round them or derive them a second way.
    double rot;
    bool flipped;
    ASSERT_TRUE(solved.rotation(&rot, &flipped));
    EXPECT_EQ(r.rotationDeg, rot);
    EXPECT_EQ(r.flipped, f.mirrored);
    EXPECT_GE(r.matchedStars, 30);
    EXPECT_GT(r.catalogStars, 0);
    EXPECT_GT(r.fieldDeg, 0.0);
    EXPECT_LT(r.rmsArcsec, 2.5 * f.scale);
    // The expected text is rebuilt from the result's own numbers, which ties the message to the
    // fields: four decimals for the scale, two for the RMS.
    EXPECT_EQ(r.message, "Solved: " + qve::formatFixed(r.scaleArcsec, 4) + "\"/px, " +
                             std::to_string(r.matchedStars) + " stars, RMS " + qve::formatFixed(r.rmsArcsec, 2) +
                             "\".");
    double cra, cdec;
    ASSERT_TRUE(solved.center(&cra, &cdec));
    EXPECT_EQ(cra, r.centerRA);
    EXPECT_EQ(cdec, r.centerDec);
}

TEST_F(PlateSolverTest, SolvesSyntheticFramesBlindAndHinted)
{
    const qvtest::FrameSpec frames[] = {
        {150.0, 20.0, 0.5, 0.0, false, 2000, 1500, 250},
        {0.05, 30.0, 2.0, 37.0, false, 1800, 1200, 250},    // across RA 0
        {100.0, 86.0, 8.0, -120.0, true, 1600, 1200, 250},  // near the pole, mirrored
        {300.0, -45.0, 20.0, 75.0, false, 2000, 1500, 300},
        {359.8, -5.0, 4.0, 160.0, true, 1500, 1500, 250},
    };
    // Each frame takes two seeds, one for the field and one for the detections: 1 and 2 for the
    // first frame, 3 and 4 for the second. Inserting a frame changes the random data of all frames
    // after it.
    uint64_t seed = 1;
    for (const qvtest::FrameSpec& f : frames) {
        const auto rows = qvtest::fieldCatalogue(f, seed++);
        const qve::StarCatalog cat = open(rows);
        const auto stars = qvtest::detectedStars(f, rows, seed++);
        // The hint is off by a tenth of the half diagonal.
        const double off = 0.1 * qvtest::halfDiagonalDeg(f);
        // The right ascension offset is divided by cos(dec) to keep its size on the sky. For the
        // frame at declination 86 the half diagonal is 1000 px * 8 / 3600 = 2.22 degrees, so the
        // hint is off by 0.22 degrees in declination but by 3.19 in right ascension. The fmod
        // wraps a sum beyond 360 back to the start of the circle.
        qve::SolveHint hint{f.width, f.height, std::fmod(f.ra + off / std::cos(f.dec * M_PI / 180) + 360.0, 360.0),
                            f.dec - off, 0.0};
        for (bool hinted : {false, true}) {
            // A scale of 0 asks for a blind solve. The hinted run gets a scale 3 percent too
            // large, which is 30 times the error allowed in the result, so handing the hint back
            // would fail.
            hint.scaleArcsec = hinted ? f.scale * 1.03 : 0.0;
            qve::Wcs solved;
            std::vector<double> fractions;
            const auto r = qve::plateSolve(hint, stars, cat, &solved, [&](const std::string&, double fr) {
                fractions.push_back(fr);
                return true;
            });
            expectRecovered(f, r, solved, hinted ? "hinted" : "blind");
            ASSERT_FALSE(fractions.empty());
            EXPECT_EQ(fractions.back(), 1.0);
            // Equal neighbours pass, so a fraction may be reported twice, but progress may not run
            // backwards.
            EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        }
    }
}

// With the hint on the true centre both solutions share their tangent
// point, and the reported rotation follows the handle's convention.
TEST_F(PlateSolverTest, RotationConventionWithExactHint)
{
    for (double rotation : {0.0, 30.0, -100.0}) {
        const qvtest::FrameSpec f{210.0, -20.0, 1.2, rotation, false, 1800, 1200, 250};
        const auto rows = qvtest::fieldCatalogue(f, 31);
        const qve::StarCatalog cat = open(rows);
        const auto stars = qvtest::detectedStars(f, rows, 32);
        qve::Wcs solved;
        const auto r = qve::plateSolve({f.width, f.height, f.ra, f.dec, 1.2}, stars, cat, &solved, nullptr);
        ASSERT_TRUE(r.ok) << r.message;
        // The reported angle is 180 minus the frame's rotation, compared modulo a full turn: for
        // -100 the expected value is 280, and a report of -80 differs from it by exactly 360 and
        // passes.
        EXPECT_LT(std::fabs(std::remainder(r.rotationDeg - (180.0 - rotation), 360.0)), 0.05) << rotation;
        EXPECT_FALSE(r.flipped);
    }
}

// A hinted solve reports one scan step, its outcome, the refinement and
// the end, with the texts and fractions of each stage.
TEST_F(PlateSolverTest, ReportsOfAHintedSolve)
{
    const qvtest::FrameSpec f{210.0, -20.0, 1.2, 30.0, false, 1800, 1200, 250};
    const auto rows = qvtest::fieldCatalogue(f, 41);
    const qve::StarCatalog cat = open(rows);
    const auto stars = qvtest::detectedStars(f, rows, 42);
    std::vector<std::pair<std::string, double>> reports;
    qve::Wcs solved;
    const auto r = qve::plateSolve({f.width, f.height, f.ra, f.dec, 1.2}, stars, cat, &solved,
                                   [&](const std::string& text, double fraction) {
                                       reports.emplace_back(text, fraction);
                                       return true;
                                   });
    ASSERT_TRUE(r.ok) << r.message;
    const double diag = std::hypot(1800.0, 1200.0);
    // Half the diagonal in degrees, widened by one half: 2163.33 px * 0.5 * 1.2 / 3600 = 0.3606,
    // times 1.5 = 0.5408, which the reports print as 0.54.
    const double K = diag * 0.5 * 1.2 / 3600.0 * 1.5;
    EXPECT_DOUBLE_EQ(r.fieldDeg, K);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].first, "Scanning: " + qve::formatFixed(K, 2) + " deg field, mag <= " +
                                    qve::formatFixed(qve::limitingMagnitudeForField(K), 1) + "...");
    EXPECT_EQ(reports[0].second, 0.05);
    const std::string outcome = "  " + qve::formatFixed(K, 2) + " deg: " + std::to_string(r.catalogStars) +
                                " sources, best hypothesis ";
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(reports[1].first.rfind(outcome, 0), 0u) << reports[1].first;
    const std::string tail = reports[1].first.substr(outcome.size());
    // stoi reads the leading digits and ignores what follows; rebuilding the whole tail from that
    // number then checks the rest of the text as well.
    const int inliers = std::stoi(tail);
    EXPECT_GE(inliers, 10);
    EXPECT_EQ(tail, std::to_string(inliers) + " inliers (need 10)");
    EXPECT_EQ(reports[1].second, 0.05 + 0.5 * 0.65);
    EXPECT_EQ(reports[2], (std::pair<std::string, double>{"Refining across the full frame...", 0.8}));
    EXPECT_EQ(reports[3], (std::pair<std::string, double>{"Done.", 1.0}));
}

TEST_F(PlateSolverTest, CancelThroughTheCallback)
{
    const qvtest::FrameSpec f{80.0, 10.0, 3.0, 20.0, false, 1600, 1200, 250};
    const auto rows = qvtest::fieldCatalogue(f, 77);
    const qve::StarCatalog cat = open(rows);
    const auto stars = qvtest::detectedStars(f, rows, 78);
    struct Case {
        double scale;
        int refuseScanStep;  // the scan step whose first report returns false
    };
    // Scan steps count from 0. With {0.0, 1} the first start compares 0 != 1 and goes on, the
    // second compares 1 != 1 and refuses, so two starts are seen. This case needs the first,
    // narrow step to end without a solution.
    for (const Case& c : {Case{0.0, 0}, Case{0.0, 1}, Case{3.0, 0}}) {
        int scans = 0;
        std::vector<std::string> texts;
        qve::Wcs solved;
        const qve::SolveHint hint{f.width, f.height, f.ra, f.dec, c.scale};
        const auto r = qve::plateSolve(hint, stars, cat, &solved, [&](const std::string& text, double) {
            texts.push_back(text);
            if (text.rfind("Scanning: ", 0) == 0)
                return scans++ != c.refuseScanStep;
            return false;  // ignored outside the start of a scan step
        });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Canceled.");
        EXPECT_FALSE(solved.valid);
        EXPECT_EQ(scans, c.refuseScanStep + 1);
    }
    // The first report names the step.
    std::string first;
    qve::Wcs solved;
    qve::plateSolve({f.width, f.height, f.ra, f.dec, 0.0}, stars, cat, &solved, [&](const std::string& t, double fr) {
        if (first.empty()) {
            first = t;
            EXPECT_DOUBLE_EQ(fr, 0.05);
        }
        return false;
    });
    EXPECT_EQ(first, "Scanning: 0.15 deg field, mag <= 17.0...");
}

TEST_F(PlateSolverTest, RefusalsInOrder)
{
    const qvtest::FrameSpec f{80.0, 10.0, 3.0, 20.0, false, 1600, 1200, 250};
    const auto rows = qvtest::fieldCatalogue(f, 5);
    const auto stars = qvtest::detectedStars(f, rows, 6);
    qve::Wcs solved;
    const qve::SolveHint hint{f.width, f.height, f.ra, f.dec, 3.0};
    qve::StarCatalog closed;
    // Stars and catalogue are both absent in this call, so the message shows which of the two is
    // checked first.
    EXPECT_EQ(qve::plateSolve(hint, {}, closed, &solved, nullptr).message, "No solving catalog available.");
    const qve::StarCatalog cat = open(rows);
    std::vector<qve::SolveStar> nine(stars.begin(), stars.begin() + 9);
    EXPECT_EQ(qve::plateSolve(hint, nine, cat, &solved, nullptr).message,
              "Too few detected stars to attempt a solution.");

    // Stars that belong to no sky: both wordings of "no match".
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<qve::SolveStar> noise;
    // The values in a braced list are evaluated left to right, so the three draws for a star have
    // a fixed order and the noise is repeatable.
    for (int i = 0; i < 150; ++i)
        noise.push_back({u(rng) * f.width, u(rng) * f.height, u(rng)});
    EXPECT_EQ(qve::plateSolve(hint, noise, cat, &solved, nullptr).message,
              "No astrometric match found. Verify the scale (focal length / pixel size), or use Manual solve to identify objects yourself.");
    // The separate file name leaves the file behind the still open `cat` untouched. Five rows are
    // too few for a match, and the scale of 0 brings out the wording that suggests a scale hint.
    const qve::StarCatalog sparse = open(std::vector<qvtest::CatalogRow>(rows.begin(), rows.begin() + 5), "sparse.cat");
    EXPECT_EQ(qve::plateSolve({f.width, f.height, f.ra, f.dec, 0.0}, stars, sparse, &solved, nullptr).message,
              "No astrometric match found. Try providing a scale hint, check the approximate center, or use Manual solve to identify objects yourself.");
    EXPECT_FALSE(solved.valid);
}

// A catalogue that fails to read is reported as such, not as a sky without
// a match.
TEST_F(PlateSolverTest, CatalogueReadErrorIsReported)
{
    const qvtest::FrameSpec f{80.0, 10.0, 3.0, 20.0, false, 1600, 1200, 250};
    const auto rows = qvtest::fieldCatalogue(f, 5);
    const auto stars = qvtest::detectedStars(f, rows, 6);
    const qve::StarCatalog cat = open(rows, "damaged.cat");
    // Damage every chunk after the catalogue was opened.
    const std::string path = (dir_ / "damaged.cat").string();
    const auto size = fs::file_size(path);
    // Offset of the star data: 24 bytes plus 16 for each chunk. Ten chunks would give 184, and the
    // file would be cut to 187 bytes. The catalogue is already open by then, so the damage shows
    // up only when the solve reads stars.
    const uint64_t dataStart = 24 + 16 * uint64_t(cat.n_chunks);
    fs::resize_file(path, dataStart + 3);
    for (double scale : {3.0, 0.0}) {
        qve::Wcs solved;
        const auto r = qve::plateSolve({f.width, f.height, f.ra, f.dec, scale}, stars, cat, &solved, nullptr);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Star catalog read error: catalog frame read error") << size;
        EXPECT_FALSE(solved.valid);
    }
}

TEST(PlateSolverTables, LimitingMagnitude)
{
    struct Case {
        double radius, limit;
    };
    // The pairs 0.03 / 0.031 and 8.0 / 8.01 show that a step includes its upper end: a radius of
    // 8.0 still gives 10.0, while 8.01 drops to 9.0.
    const Case cases[] = {{0.0, 19.5},  {0.03, 19.5}, {0.031, 18.0}, {0.1, 18.0}, {0.2, 17.0}, {0.35, 16.5},
                          {0.75, 16.0}, {1.5, 15.0},  {3.0, 13.0},   {5.0, 11.0}, {8.0, 10.0}, {8.01, 9.0},
                          {90.0, 9.0}};
    for (const Case& c : cases)
        EXPECT_EQ(qve::limitingMagnitudeForField(c.radius), c.limit) << c.radius;
}

} // namespace
