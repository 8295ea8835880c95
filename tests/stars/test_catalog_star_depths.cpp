/*
 * Checks how detected stars get depths from catalogue distances by running the matcher on a
 * synthetic solved field whose correct answers can be computed separately. The fixture writes a
 * small catalogue file, opens it as a set and builds detections in a fixed order, so a star's
 * index tells a test what to expect of it. Most tests then call assignCatalogStarDepths and
 * compare depths, report and match arrays with values worked out here. The plain tests cover the
 * cache key, the bright-star table, the choice of unmatched stars and the line fit. A failed call
 * is expected to return false and leave the depths alone.
 */
#include "stars/catalog_star_depths.h"

#include "stars/bright_star_table.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/stars/bright_stars_in_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Inverse of the catalogue's logarithmic distance code, in parsecs. Code 800 gives e^4 = 54.6 pc,
// and one step of the code changes the distance by about 0.5 percent.
double decodedDistance(uint16_t code)
{
    return std::exp(double(code) / 200.0);
}

// Builds a detection with an odd-sized square box around the pixel that holds the centre. With
// half = 3, x = 40.3 gives boxX = 37 and boxW = 7, so the box covers pixels 37 to 43.
qve::Star detected(double x, double y, float brightness, int half = 3)
{
    qve::Star s;
    s.x = x;
    s.y = y;
    s.brightness = brightness;
    s.boxX = int(std::floor(x)) - half;
    s.boxY = int(std::floor(y)) - half;
    s.boxW = s.boxH = 2 * half + 1;
    return s;
}

// A solved 800 x 600 field away from every bright star, a catalogue whose
// stars in the field have known distances, and the detections a camera
// would make: one per catalogue star (0.3 px off), a few with no
// catalogue star, and one hidden.
class CatalogueField : public ::testing::Test {
protected:
    static constexpr int W = 800, H = 600;
    // The order in stars_ is fixed: indices 0 to 29 sit on usable catalogue stars, 30 to 32 on
    // catalogue stars that must be refused, and 33 to 37 on none. Tests loop from kMatched to
    // reach the last eight, so new detections must keep this order.
    static constexpr int kMatched = 30, kLoose = 8;

    void SetUp() override
    {
        // Process id and test name make the directory unique, so tests running at the same time do
        // not overwrite each other's catalogue.
        dir_ = fs::temp_directory_path() / ("qv_catdepth_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_TRUE(qve::makeSyntheticWcs(200.0, 35.0, 2.0, 15.0, W, H, &wcs_));
        // A bright-table star in the field would take precedence over a catalogue match and upset
        // the expected distances, so the chosen field must hold none.
        ASSERT_EQ(qvtest::brightStarsNear(wcs_, W, H, 0.0), 0);
        depthMap_ = qve::Image(W, H, 1, 0);
        // A constant scene depth makes the blend with the scene predictable: wherever a star lies,
        // the map contributes 0.2.
        std::fill(depthMap_.plane(0), depthMap_.plane(0) + W * H, 0.2f);

        std::vector<qvtest::CatalogRow> rows;
        for (int i = 0; i < kMatched; ++i) {
            // Six columns 130 px apart and five rows 120 px apart. The spacing is far larger than
            // the offset of the detections, so each has one plausible partner.
            const double x = 40.0 + (i % 6) * 130.0, y = 40.0 + (i / 6) * 120.0;
            qvtest::CatalogRow r;
            ASSERT_TRUE(wcs_.imageToSky(x, y, &r.ra, &r.dec));
            // 7 and 30 share no factor, so (i * 7) % 30 takes each value from 0 to 29 once and no
            // two stars have the same distance. Codes run from 400 (7.4 pc) to 1763 (about 6700
            // pc); star 1 gets 400 + 47 * 7 = 729.
            r.distanceCode = uint16_t(400 + 47 * ((i * 7) % kMatched));  // shuffled distances
            // The code is in thousandths of a magnitude: 10000 is magnitude 10.0, and each star is
            // 0.1 fainter than the one before.
            r.magnitudeCode = uint16_t(10000 + 100 * i);
            rows.push_back(r);
            distances_.push_back(decodedDistance(r.distanceCode));
            // Brightness runs from 0.50 to 0.79, above that of the unmatched detections, which
            // reach 0.4. The brightness tests rely on this gap.
            stars_.push_back(detected(x + 0.3, y - 0.3, 0.5f + 0.01f * float(i)));
        }
        // Catalogue stars without a usable distance, or fainter than the
        // query asks for, match nothing.
        for (int i = 0; i < 3; ++i) {
            qvtest::CatalogRow r;
            ASSERT_TRUE(wcs_.imageToSky(100.0 + 200 * i, 570.0, &r.ra, &r.dec));
            // The first two rows fail on their distance code and the third on its magnitude of
            // 19.5, although its distance is usable. The detections lie exactly on these
            // positions, so a missing match cannot be blamed on the offset.
            r.distanceCode = i == 2 ? 800 : 3000;
            r.magnitudeCode = i == 2 ? 19500 : 12000;
            rows.push_back(r);
            stars_.push_back(detected(100.0 + 200 * i, 570.0, 0.3f));
        }
        // These five lie near the top edge, 60 px in x from the closest catalogue stars, so
        // position alone keeps them unmatched.
        for (int i = 0; i < kLoose - 3; ++i)
            stars_.push_back(detected(100.0 + 130 * i, 20.0 + (i % 2) * 7, 0.2f + 0.05f * float(i)));
        // Outside the frame: queried, never a candidate.
        qvtest::CatalogRow outside;
        ASSERT_TRUE(wcs_.imageToSky(-50.0, 300.0, &outside.ra, &outside.dec));
        outside.distanceCode = 500;
        outside.magnitudeCode = 11000;
        rows.push_back(outside);
        // The hidden star sits on a catalogue star: matched, but no depth.
        hidden_ = 4;
        // Star 4 has distance code 400 + 47 * 28 = 1716, the second farthest. Leaving it out
        // changes which entry is the 95th percentile, so the expected values must leave it out
        // too.
        stars_[std::size_t(hidden_)].hidden = true;

        path_ = (dir_ / "field.cat").string();
        ASSERT_TRUE(qvtest::writeFile(path_, qvtest::buildCatalog(rows, 3, true)));
        std::string error;
        ASSERT_TRUE(qve::openCatalogSet(set_, path_, false, &error, "")) << error;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Depth of a matched star from its known distance, relative scale.
    std::vector<double> expectedMatchedDepths(double top, double bottom) const
    {
        // Works out the expected depths separately from the code under test. The result has an
        // entry for each catalogue star, the hidden one included, so it can be indexed like
        // stars_; callers skip the hidden index.
        std::vector<double> logs;
        for (int i = 0; i < kMatched; ++i)
            if (i != hidden_)
                logs.push_back(std::log10(distances_[std::size_t(i)]));
        std::sort(logs.begin(), logs.end());
        const std::size_t K = logs.size();
        // Percentiles are taken by nearest rank, without interpolation. With K = 29 the indices
        // are int(1.9) = 1 and int(27.1) = 27, which are codes 447 and 1669. The nearest and
        // farthest stars therefore lie outside the range and are clamped to its ends.
        const double lo = logs[std::size_t(double(K - 1) * 0.05 + 0.5)];
        const double hi = logs[std::size_t(double(K - 1) * 0.95 + 0.5)];
        std::vector<double> out;
        for (int i = 0; i < kMatched; ++i) {
            // The logarithm of the distance is linear in the code, so star 1 with code 729 gives t
            // = (729 - 447) / (1669 - 447) = 0.231. In the band from 1.0 to 0.4 its depth is 1 -
            // 0.231 * 0.6 = 0.862.
            const double t = std::clamp((std::log10(distances_[std::size_t(i)]) - lo) / (hi - lo), 0.0, 1.0);
            out.push_back(top - t * (top - bottom));
        }
        return out;
    }

    qve::StarDepthSettings depthSettings() const
    {
        // Full floatation removes the scene depth from the result and a zero nearPull adds no
        // shift, so a star's depth is exactly its place in the band.
        qve::StarDepthSettings d;
        d.plane = 0.9f;
        d.range = 0.6f;
        d.floatation = 1.0f;
        d.nearPull = 0.0f;
        return d;
    }

    fs::path dir_;
    std::string path_;
    qve::Wcs wcs_;
    qve::Image depthMap_;
    // Opened on path_. The catalogue is still read from disk when a match is made, which is why
    // the cache test can force a failure by deleting the file.
    qve::StarCatalogSet set_;
    std::vector<qve::Star> stars_;
    // True distances in parsecs for the first kMatched entries of stars_, with the same index.
    std::vector<double> distances_;
    int hidden_ = -1;
};

} // namespace

// The base case: default catalogue settings, with both optional outputs requested. It ties
// together what the report, the match and the stars say about the same index.
TEST_F(CatalogueField, MatchedStarsTakeTheirCatalogueDistances)
{
    qve::CatalogDepthFit report;
    qve::StarCatalogMatch match;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, stars_, depthSettings(), qve::CatalogDepthSettings(), wcs_,
                                             set_, 2016.0, &report, &match));
    const std::size_t n = stars_.size();
    EXPECT_EQ(report.starCount, int(n));
    EXPECT_EQ(report.matchedCount, kMatched - 1);  // the hidden one keeps no depth
    EXPECT_EQ(report.brightInField, 0);
    EXPECT_EQ(report.origin, "catalog");
    EXPECT_EQ(report.description,
              "Database: Gaia-based; Measured stars: " + std::to_string(kMatched - 1) + " of " + std::to_string(n));
    ASSERT_EQ(report.source.size(), n);
    ASSERT_EQ(report.distances.size(), n);
    double nearest = 1e300, farthest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The hidden star passes these checks as well: it is matched and keeps its source and
        // distance. It is left out of the count, the nearest and farthest distances, and the
        // depths.
        if (int(i) < kMatched) {
            EXPECT_EQ(report.source[i], 1) << i;
            // A ratio is compared because the distances span three orders of magnitude, so one
            // absolute tolerance would not suit them all.
            EXPECT_NEAR(report.distances[i] / distances_[i], 1.0, 1e-12) << i;
            EXPECT_NEAR(match.logDistances[i], std::log10(distances_[i]), 1e-12);
            EXPECT_FALSE(std::isnan(match.raDeg[i]));
            EXPECT_NEAR(match.magnitudes[i], 10.0f + 0.1f * float(i), 1e-4f);
            if (int(i) != hidden_) {
                nearest = std::min(nearest, distances_[i]);
                farthest = std::max(farthest, distances_[i]);
            }
        } else {
            // An unmatched star has source 0 and distance 0, while its position and magnitude are
            // NaN. The arrays keep one entry for each star, so indices stay aligned with the star
            // list.
            EXPECT_EQ(report.source[i], 0) << i;
            EXPECT_EQ(report.distances[i], 0.0);
            EXPECT_TRUE(std::isnan(match.raDeg[i]));
            EXPECT_TRUE(std::isnan(match.magnitudes[i]));
        }
    }
    // The report gives the true extremes, about 7.4 and 6700 pc, and not the percentile limits
    // that shape the depths.
    EXPECT_NEAR(report.nearestPc / nearest, 1.0, 1e-9);
    EXPECT_NEAR(report.farthestPc / farthest, 1.0, 1e-9);

    // Plane 0.9 and range 0.6 give the band [0.4, 1]; log distances map
    // into it linearly between the 5th and 95th percentiles.
    const std::vector<double> expected = expectedMatchedDepths(1.0, 0.4);
    // Both start outside the depth range, so the first star with a depth replaces them.
    double lo = 2, hi = -1;
    for (int i = 0; i < kMatched; ++i) {
        if (i == hidden_) {
            EXPECT_EQ(stars_[std::size_t(i)].depth, -1.0f);
            continue;
        }
        EXPECT_NEAR(stars_[std::size_t(i)].depth, expected[std::size_t(i)], 1e-6) << i;
        lo = std::min(lo, double(stars_[std::size_t(i)].depth));
        hi = std::max(hi, double(stars_[std::size_t(i)].depth));
    }
    // The ends of the band are reached exactly because the percentile stars and those beyond them
    // are clamped there.
    EXPECT_NEAR(lo, 0.4, 1e-6);
    EXPECT_NEAR(hi, 1.0, 1e-6);
    // Unmatched stars are scattered inside the band.
    for (std::size_t i = kMatched; i < n; ++i) {
        EXPECT_GE(stars_[i].depth, 0.4f - 1e-6f);
        EXPECT_LE(stars_[i].depth, 1.0f + 1e-6f);
    }
    // The fit goes the right way: far stars sit deeper.
    double slope, intercept, dMin, dMax, pMin, pMax;
    // The fit expresses log distance as a function of depth. Larger depth values are nearer the
    // viewer, so the slope has to be negative.
    ASSERT_TRUE(qve::catalogDepthFit(stars_, report, &slope, &intercept, &dMin, &dMax, &pMin, &pMax));
    EXPECT_LT(slope, 0.0);
    EXPECT_NEAR(dMin, 0.4, 1e-6);
    EXPECT_NEAR(dMax, 1.0, 1e-6);
    EXPECT_NEAR(pMin / nearest, 1.0, 1e-9);
    EXPECT_NEAR(pMax / farthest, 1.0, 1e-9);
}

// The band is centred on the plane and range * exaggeration wide, at most 1, then moved as a whole
// to fit inside 0 to 1. Plane 0.9 with range 0.6 would be 0.6 to 1.2 and becomes 0.4 to 1.0; plane
// 0.1 with range 0.4 would be -0.1 to 0.3 and becomes 0.0 to 0.4.
TEST_F(CatalogueField, DepthBandsAndSceneBlend)
{
    struct Case {
        float plane, range, exaggeration, floatation, nearPull;
        double top, bottom;
    } cases[] = {
        {0.9f, 0.6f, 1.0f, 1.0f, 0.0f, 1.0, 0.4},
        {0.9f, 0.6f, 0.5f, 1.0f, 0.0f, 1.0, 0.4},  // exaggeration below 1 acts as 1
        {0.9f, 0.6f, 4.0f, 1.0f, 0.0f, 1.0, 0.0},  // the whole range
        {0.1f, 0.4f, 1.0f, 1.0f, 0.0f, 0.4, 0.0},  // pushed up from below
        {0.5f, 0.2f, 1.0f, 1.0f, 0.0f, 0.6, 0.4},
        {1.7f, 0.2f, 1.0f, 1.0f, 0.0f, 1.0, 0.8},  // plane clamped to 1 first
    };
    for (const Case& c : cases) {
        // The call writes depths into the list it is given, so each case works on its own copy of
        // the fixture's stars.
        std::vector<qve::Star> stars = stars_;
        qve::StarDepthSettings d = depthSettings();
        d.plane = c.plane;
        d.range = c.range;
        qve::CatalogDepthSettings s;
        s.exaggeration = c.exaggeration;
        ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, stars, d, s, wcs_, set_, 2016.0, nullptr, nullptr));
        const std::vector<double> expected = expectedMatchedDepths(c.top, c.bottom);
        for (int i = 0; i < kMatched; ++i) {
            if (i == hidden_)
                continue;
            EXPECT_NEAR(stars[std::size_t(i)].depth, expected[std::size_t(i)], 1e-6) << c.plane << " " << i;
        }
    }
    // Half floating over a scene depth of 0.2, pulled half way to the front.
    std::vector<qve::Star> stars = stars_;
    qve::StarDepthSettings d = depthSettings();
    d.floatation = 0.5f;
    d.nearPull = 0.5f;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, stars, d, qve::CatalogDepthSettings(), wcs_, set_, 2016.0,
                                             nullptr, nullptr));
    const std::vector<double> expected = expectedMatchedDepths(1.0, 0.4);
    for (int i = 0; i < kMatched; ++i) {
        if (i == hidden_)
            continue;
        // The scene and the band value are mixed by floatation, then nearPull closes that share of
        // the remaining gap to 1. Star 0 has band value 1.0, so v = 0.1 + 0.5 = 0.6 and the depth
        // is 0.6 + 0.4 * 0.5 = 0.8.
        const double v = 0.2f * 0.5 + expected[std::size_t(i)] * 0.5;
        EXPECT_NEAR(stars[std::size_t(i)].depth, v + (1.0 - v) * 0.5, 1e-6) << i;
    }
}

// On the absolute scale the band ends stand for 3 and 5000 pc whatever stars are present, so
// depths can be compared between images. Distances outside those limits are clamped to the ends.
TEST_F(CatalogueField, AbsoluteScalePinsNearAndFarStars)
{
    // Re-write the catalogue: two stars nearer than 3 pc, two beyond 5000.
    std::vector<qvtest::CatalogRow> rows;
    const uint16_t codes[] = {100, 240, 1720, 2000, 800};  // 1.6, 3.3, 5432, 22026, 54.6 pc
    std::vector<qve::Star> stars;
    for (int i = 0; i < 5; ++i) {
        qvtest::CatalogRow r;
        ASSERT_TRUE(wcs_.imageToSky(100.0 + 150 * i, 300.0, &r.ra, &r.dec));
        r.distanceCode = codes[i];
        r.magnitudeCode = 12000;
        rows.push_back(r);
        stars.push_back(detected(100.0 + 150 * i, 300.0, 0.5f));
    }
    ASSERT_TRUE(qvtest::writeFile(path_, qvtest::buildCatalog(rows, 3, true)));
    // The set was opened on the earlier content of the same path. It is cleared and opened again
    // so that the match uses the five new rows.
    set_ = qve::StarCatalogSet();
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set_, path_, false, &error, "")) << error;
    qve::CatalogDepthSettings s;
    s.depthScale = 1;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, stars, depthSettings(), s, wcs_, set_, 2016.0, nullptr,
                                             nullptr));
    EXPECT_NEAR(stars[0].depth, 1.0, 1e-6);
    // 3.32 pc lies just inside the near limit, so this star is not pinned: t = (0.5212 - 0.4771) /
    // 3.2218 = 0.0137 and the depth is 0.992.
    EXPECT_NEAR(stars[1].depth, 1.0 - 0.6 * (std::log10(decodedDistance(240)) - std::log10(3.0)) /
                                          (std::log10(5000.0) - std::log10(3.0)), 1e-5);
    EXPECT_NEAR(stars[2].depth, 0.4, 1e-6);
    EXPECT_NEAR(stars[3].depth, 0.4, 1e-6);
    // A distance well inside the scale: 54.6 pc gives t = 1.260 / 3.222 = 0.391 and a depth of
    // 0.765.
    const double t = (std::log10(decodedDistance(800)) - std::log10(3.0)) / (std::log10(5000.0) - std::log10(3.0));
    EXPECT_NEAR(stars[4].depth, 1.0 - 0.6 * t, 1e-5);
}

// The match passed as the last argument serves as output and cache. The first call fills it
// together with a key, and a later call whose inputs give the same key reuses it without reading
// the catalogue.
TEST_F(CatalogueField, CacheSkipsTheCatalogueUntilTheStarsChange)
{
    qve::StarCatalogMatch cache;
    std::vector<qve::Star> first = stars_;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, first, depthSettings(), qve::CatalogDepthSettings(), wcs_,
                                             set_, 2016.0, nullptr, &cache));
    EXPECT_FALSE(cache.key.empty());
    EXPECT_EQ(cache.source.size(), stars_.size());

    // With the catalogue gone a reused match still gives depths, and a new
    // plane gives new ones.
    fs::remove(path_);
    std::vector<qve::Star> second = stars_;
    qve::StarDepthSettings moved = depthSettings();
    // Plane and range act after the matching, so changing them must keep the cached match valid.
    // The band becomes 0.4 to 0.6 and star 0 moves from 1.0 to 0.6.
    moved.plane = 0.5f;
    moved.range = 0.2f;
    qve::CatalogDepthFit report;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, second, moved, qve::CatalogDepthSettings(), wcs_, set_,
                                             2016.0, &report, &cache));
    EXPECT_EQ(report.matchedCount, kMatched - 1);
    const std::vector<double> expected = expectedMatchedDepths(0.6, 0.4);
    EXPECT_NEAR(second[0].depth, expected[0], 1e-6);
    EXPECT_NE(second[0].depth, first[0].depth);

    // Any change of what the matching reads asks the catalogue again, which
    // now fails and leaves the depths alone.
    struct Change {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a single input, so a failure names the input that the key misses.
        void (*apply)(std::vector<qve::Star>&, qve::CatalogDepthSettings&, double&);
    } changes[] = {
        {"brightness", [](std::vector<qve::Star>& s, qve::CatalogDepthSettings&, double&) { s[3].brightness += 1e-6f; }},
        {"position", [](std::vector<qve::Star>& s, qve::CatalogDepthSettings&, double&) { s[7].x += 0.01; }},
        {"box", [](std::vector<qve::Star>& s, qve::CatalogDepthSettings&, double&) { s[7].boxW += 1; }},
        {"count", [](std::vector<qve::Star>& s, qve::CatalogDepthSettings&, double&) { s.pop_back(); }},
        {"limit", [](std::vector<qve::Star>&, qve::CatalogDepthSettings& c, double&) { c.limitMag = 17.999f; }},
        {"epoch", [](std::vector<qve::Star>&, qve::CatalogDepthSettings&, double& e) { e = 2000.0; }},
    };
    for (const Change& c : changes) {
        std::vector<qve::Star> stars = stars_;
        qve::CatalogDepthSettings settings;
        double epoch = 2016.0;
        c.apply(stars, settings, epoch);
        // Each case gets a copy of the filled cache, so whatever a failing call does to it cannot
        // affect the next case.
        qve::StarCatalogMatch copy = cache;
        // A marker depth that no earlier step assigned. If the failing call wrote even one star,
        // the exact comparison below would show it.
        for (qve::Star& s : stars)
            s.depth = 0.123f;
        EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, stars, moved, settings, wcs_, set_, epoch, &report,
                                                  &copy))
            << c.what;
        for (const qve::Star& s : stars)
            ASSERT_EQ(s.depth, 0.123f) << c.what;
        // The report still held 29 matches from the successful call, so a zero here proves that a
        // failure clears it.
        EXPECT_EQ(report.matchedCount, 0) << c.what;
        EXPECT_EQ(report.origin, "catalog");
    }
    // A re-solved image (same size, other solution) matches again too.
    qve::Wcs other;
    ASSERT_TRUE(qve::makeSyntheticWcs(200.0, 35.0, 2.0, 15.5, W, H, &other));
    std::vector<qve::Star> stars = stars_;
    EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, stars, moved, qve::CatalogDepthSettings(), other, set_,
                                              2016.0, nullptr, &cache));
}

// The old additive key summed y * 131 + x; these two lists collided under it,
// and two catalogue sets differing after 255 characters shared a key.
TEST(CatalogMatchKey, DistinguishesInputsTheOldChecksumMixedUp)
{
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(10.0, 20.0, 1.0, 0.0, 100, 100, &wcs));
    const qve::Image depth(100, 100, 1, 0);
    std::vector<qve::Star> a = {detected(131.0, 0.0, 0.5f), detected(5.0, 5.0, 0.5f)};
    // A sum does not depend on the order of its terms, but the match arrays are indexed by star,
    // so reusing a match for a reordered list would give stars each other's distances.
    std::vector<qve::Star> b = {detected(5.0, 5.0, 0.5f), detected(131.0, 0.0, 0.5f)};  // same sum, other order
    // The star at (0, 1) gives 1 * 131 + 0 = 131, the same as 0 * 131 + 131 for the star at (131,
    // 0).
    std::vector<qve::Star> c = {detected(0.0, 1.0, 0.5f), detected(5.0, 5.0, 0.5f)};    // y * 131 + x the same
    qve::StarCatalogSet set;
    set.catalogs.resize(1);
    // The paths share their first 301 characters and have the same length, so a key that cuts the
    // path short cannot tell them apart.
    set.catalogs[0].path = std::string(300, 'a') + "/one.cat";
    const std::string ka = qve::catalogMatchKey(depth, a, qve::CatalogDepthSettings(), wcs, set, 2016.0);
    EXPECT_NE(ka, qve::catalogMatchKey(depth, b, qve::CatalogDepthSettings(), wcs, set, 2016.0));
    EXPECT_NE(ka, qve::catalogMatchKey(depth, c, qve::CatalogDepthSettings(), wcs, set, 2016.0));
    EXPECT_EQ(ka, qve::catalogMatchKey(depth, a, qve::CatalogDepthSettings(), wcs, set, 2016.0));
    qve::StarCatalogSet longer = set;
    longer.catalogs[0].path = std::string(300, 'a') + "/two.cat";
    EXPECT_NE(ka, qve::catalogMatchKey(depth, a, qve::CatalogDepthSettings(), wcs, longer, 2016.0));
    // Depth settings do not enter the key.
    qve::CatalogDepthSettings other;
    // These two settings are applied after matching. If they entered the key, changing them would
    // cause needless catalogue reads.
    other.unmatched = 2;
    other.depthScale = 1;
    EXPECT_EQ(ka, qve::catalogMatchKey(depth, a, other, wcs, set, 2016.0));
}

// Each call breaks one precondition: a solved image, a catalogue, a depth map with pixels, or
// enough matched stars with a depth.
TEST_F(CatalogueField, FailuresLeaveDepthsAndResetTheReport)
{
    for (qve::Star& s : stars_)
        s.depth = 0.77f;
    const auto untouched = [this] {
        for (const qve::Star& s : stars_)
            if (s.depth != 0.77f)
                return false;
        return true;
    };
    qve::CatalogDepthFit report;
    // Starting values that no failed call should leave behind, so a report that was not reset is
    // noticed.
    report.matchedCount = 99;
    report.origin = "other";
    const qve::StarDepthSettings d = depthSettings();
    const qve::CatalogDepthSettings s;
    EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, stars_, d, s, qve::Wcs(), set_, 2016.0, &report, nullptr));
    EXPECT_EQ(report.matchedCount, 0);
    EXPECT_EQ(report.origin, "catalog");
    EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, stars_, d, s, wcs_, qve::StarCatalogSet(), 2016.0, &report,
                                              nullptr));
    EXPECT_FALSE(qve::assignCatalogStarDepths(qve::Image(), stars_, d, s, wcs_, set_, 2016.0, &report, nullptr));
    // The size agrees with the field but no pixel plane was allocated, so checking width and
    // height alone would not catch this input.
    qve::Image planeless;
    planeless.width = W;
    planeless.height = H;
    EXPECT_FALSE(qve::assignCatalogStarDepths(planeless, stars_, d, s, wcs_, set_, 2016.0, &report, nullptr));
    // Star 0 does have a catalogue partner, so this fails on the number of stars and not on the
    // lookup.
    std::vector<qve::Star> one(stars_.begin(), stars_.begin() + 1);
    EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, one, d, s, wcs_, set_, 2016.0, &report, nullptr));
    EXPECT_EQ(one[0].depth, 0.77f);
    // Only one matched star keeps a depth.
    qve::StarDepthSettings top = d;
    std::vector<qve::Star> few = stars_;
    // Hiding the others keeps the list long and the catalogue matches in place, yet leaves one
    // matched star that may have a depth. The limit therefore counts visible matches, not
    // detections.
    for (std::size_t i = 1; i < few.size(); ++i)
        few[i].hidden = true;
    for (qve::Star& st : few)
        st.depth = 0.77f;
    EXPECT_FALSE(qve::assignCatalogStarDepths(depthMap_, few, top, s, wcs_, set_, 2016.0, &report, nullptr));
    EXPECT_EQ(few[0].depth, 0.77f);
    EXPECT_TRUE(untouched());
}

TEST_F(CatalogueField, KeepTopAndUnmatchedChoices)
{
    // keepTop 10: the 10 brightest visible stars (ties with the tenth too).
    std::vector<qve::Star> stars = stars_;
    // The two raised stars are followed by stars 29 down to 22, so the tenth brightest has 0.72
    // and exactly ten keep a depth.
    stars[0].brightness = stars[1].brightness = 5.0f;
    qve::StarDepthSettings d = depthSettings();
    d.keepTop = 10;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, stars, d, qve::CatalogDepthSettings(), wcs_, set_, 2016.0,
                                             nullptr, nullptr));
    std::vector<float> visible;
    for (const qve::Star& s : stars)
        if (!s.hidden)
            visible.push_back(s.brightness);
    std::sort(visible.begin(), visible.end(), std::greater<float>());
    const float tenth = visible[9];
    int withDepth = 0;
    for (const qve::Star& s : stars) {
        // Compares two truth values, so it fails for a star that wrongly has a depth as well as
        // for one that wrongly lacks it.
        EXPECT_EQ(s.depth >= 0.0f, !s.hidden && s.brightness >= tenth);
        withDepth += s.depth >= 0.0f;
    }
    EXPECT_EQ(withDepth, 10);

    struct Case {
        // Unmatched stars are scattered by index with 0, placed by brightness with 1, and with 2
        // placed by brightness but kept only if selected. keepMetric 1 selects by count and 0 by
        // percentage: 30 percent of 8 is 2.4, rounded up to 3.
        int unmatched, keepBright, keepMetric, keepCount;
        float keepPercent;
        int unmatchedWithDepth;
    } cases[] = {
        {2, 0, 1, 50, 1.0f, 0}, {2, 1, 1, 3, 1.0f, 3}, {2, 1, 0, 0, 30.0f, 3},
        {2, 1, 1, 0, 1.0f, 0},  {1, 0, 1, 0, 1.0f, kLoose}, {0, 0, 1, 0, 1.0f, kLoose},
    };
    for (const Case& c : cases) {
        std::vector<qve::Star> st = stars_;
        qve::CatalogDepthSettings s;
        s.unmatched = c.unmatched;
        s.keepBright = c.keepBright;
        s.keepMetric = c.keepMetric;
        s.keepCount = c.keepCount;
        s.keepPercent = c.keepPercent;
        ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, st, depthSettings(), s, wcs_, set_, 2016.0, nullptr,
                                                 nullptr));
        int n = 0;
        std::vector<float> kept;
        for (std::size_t i = kMatched; i < st.size(); ++i)
            if (st[i].depth >= 0.0f) {
                ++n;
                kept.push_back(st[i].brightness);
            }
        EXPECT_EQ(n, c.unmatchedWithDepth) << c.unmatched << " " << c.keepCount;
        if (c.unmatched >= 1) {
            // By brightness: the band's bottom plus brightness times its span.
            for (std::size_t i = kMatched; i < st.size(); ++i) {
                if (st[i].depth < 0.0f)
                    continue;
                // Brightness 0.3 gives 0.4 + 0.3 * 0.6 = 0.58. Clamping keeps a star brighter than
                // 1 inside the band.
                EXPECT_NEAR(st[i].depth, 0.4 + std::clamp(double(st[i].brightness), 0.0, 1.0) * 0.6, 1e-6);
            }
        }
        if (c.unmatched == 2 && n == 3) {
            // Brightest first: the three kept are the three brightest unmatched ones.
            std::vector<float> all;
            for (std::size_t i = kMatched; i < st.size(); ++i)
                all.push_back(st[i].brightness);
            std::sort(all.begin(), all.end(), std::greater<float>());
            std::sort(kept.begin(), kept.end(), std::greater<float>());
            // Brightness values are compared instead of indices because several unmatched stars
            // share about 0.3, and any of them may fill the third place.
            EXPECT_EQ(kept, std::vector<float>(all.begin(), all.begin() + 3));
        }
    }
    // Scattered depths follow the star's index, not its brightness.
    std::vector<qve::Star> st = stars_;
    ASSERT_TRUE(qve::assignCatalogStarDepths(depthMap_, st, depthSettings(), qve::CatalogDepthSettings(), wcs_, set_,
                                             2016.0, nullptr, nullptr));
    for (std::size_t i = kMatched; i < st.size(); ++i) {
        // A hash of the index in the whole star list, reduced to 16 bits. For i = 30 it is
        // (109068990 >> 8) & 0xFFFF = 32834, so the depth is 0.4 + 0.501 * 0.6 = 0.701. Unsigned
        // arithmetic keeps the result the same everywhere, and a given index keeps its depth from
        // run to run.
        const uint32_t h = ((uint32_t(i) * 3635633u) >> 8) & 0xFFFFu;
        EXPECT_NEAR(st[i].depth, 0.4 + h / 65535.0 * 0.6, 1e-6) << i;
    }
}

// Bright-table stars take the sprite they fall in, over a catalogue match,
// and the later of two in one grown box wins.
TEST(BrightStarMatch, TableStarsTakePrecedence)
{
    // The closest pair of table stars, and the brightest star.
    int a = -1, b = -1;
    double best = 1e9;
    for (int i = 0; i < qve::brightStarTableSize; ++i)
        for (int j = i + 1; j < qve::brightStarTableSize; ++j) {
            const qve::BrightStar& p = qve::brightStarTable[i];
            const qve::BrightStar& q = qve::brightStarTable[j];
            // The declination test discards most pairs cheaply, and the 80 degree limit avoids the
            // region near the poles where the flat distance below is poor.
            if (std::fabs(p.decDeg - q.decDeg) > 0.05 || std::fabs(p.decDeg) > 80)
                continue;
            const double d = std::hypot((p.raDeg - q.raDeg) * std::cos(p.decDeg * M_PI / 180), p.decDeg - q.decDeg);
            if (d < best) {
                best = d;
                // j starts after i, so b is the later table entry of the pair. The expectations
                // below depend on that, because the later one wins.
                a = i;
                b = j;
            }
        }
    ASSERT_GE(a, 0);
    ASSERT_LT(best, 0.05);
    double raA, decA, raB, decB;
    // The positions must be for the same epoch as the matching call, or proper motion would shift
    // the stars away from the sprite.
    qve::brightStarPositionAt(qve::brightStarTable[a], 2016.0, &raA, &decA);
    qve::brightStarPositionAt(qve::brightStarTable[b], 2016.0, &raB, &decB);
    const int W = 1000, H = 800;
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs((raA + raB) / 2, (decA + decB) / 2, 1.0, 0.0, W, H, &wcs));
    double xa, ya, xb, yb;
    ASSERT_TRUE(wcs.skyToImage(raA, decA, &xa, &ya));
    ASSERT_TRUE(wcs.skyToImage(raB, decB, &xb, &yb));

    // A catalogue star right on star a, at another distance.
    const fs::path dir = fs::temp_directory_path() / ("qv_brightmatch_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<qvtest::CatalogRow> rows(2);
    ASSERT_TRUE(wcs.imageToSky(xa, ya, &rows[0].ra, &rows[0].dec));
    // 148 pc at exactly the place of star a: a good catalogue match that must still lose to the
    // table.
    rows[0].distanceCode = 1000;
    rows[0].magnitudeCode = 9000;
    ASSERT_TRUE(wcs.imageToSky(50, 50, &rows[1].ra, &rows[1].dec));
    rows[1].distanceCode = 2100;  // 36 kpc, beyond every table star
    rows[1].magnitudeCode = 9000;
    const std::string path = (dir / "pair.cat").string();
    ASSERT_TRUE(qvtest::writeFile(path, qvtest::buildCatalog(rows, 3, false)));
    qve::StarCatalogSet set;
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set, path, false, &error, "")) << error;

    // One sprite covering both table stars, one on the far catalogue star.
    const double cx = (xa + xb) / 2, cy = (ya + yb) / 2;
    const int half = int(std::ceil(std::max(std::fabs(xa - xb), std::fabs(ya - yb)) / 2)) + 4;
    std::vector<qve::Star> stars = {detected(xa, ya, 0.9f, half), detected(50, 50, 0.5f)};
    // The box is moved to the midpoint so that it holds both table stars, while the star's own
    // position stays on star a. The win of star b is thus decided by table order and not by
    // distance from the centre.
    stars[0].boxX = int(std::floor(cx)) - half;
    stars[0].boxY = int(std::floor(cy)) - half;
    qve::CatalogDepthFit report;
    qve::StarCatalogMatch match;
    const qve::Image depth(W, H, 1, 0);
    ASSERT_TRUE(qve::assignCatalogStarDepths(depth, stars, qve::StarDepthSettings(), qve::CatalogDepthSettings(), wcs,
                                             set, 2016.0, &report, &match));
    fs::remove_all(dir);
    // Other table stars may also fall in the field, so this is a lower limit.
    EXPECT_GE(report.brightInField, 2);
    EXPECT_EQ(match.source[0], 2);
    // Source 2 marks a table star, whose distance in parsecs is 1000 divided by its parallax in
    // milliarcseconds: 10 mas would give 100 pc.
    EXPECT_NEAR(match.distances[0], 1000.0 / double(qve::brightStarTable[b].parallaxMas), 1e-9);
    EXPECT_EQ(match.magnitudes[0], qve::brightStarTable[b].vMag);
    EXPECT_NEAR(match.raDeg[0], raB, 1e-12);
    EXPECT_EQ(match.source[1], 1);
    EXPECT_NEAR(match.distances[1], decodedDistance(2100), 1e-6);
    // The nearer (bright) star is in front.
    EXPECT_GT(stars[0].depth, stars[1].depth);
}

TEST(SelectCatalogStars, BrightestOrBalanced)
{
    qve::CatalogDepthSettings s;
    std::vector<float> flat(150);
    // 37 and 150 share no factor, so the values 0/150 to 149/150 each occur once in mixed order.
    // Without ties the expected choice is unique.
    for (std::size_t i = 0; i < flat.size(); ++i)
        flat[i] = float((i * 37) % 150) / 150.0f;
    s.keepBright = 0;
    EXPECT_EQ(qve::selectCatalogStars(flat, s), std::vector<uint8_t>(150, 0));
    s.keepBright = 1;
    s.keepMetric = 0;
    s.keepPercent = 1.0f;  // ceil(1.5) = 2
    std::vector<uint8_t> keep = qve::selectCatalogStars(flat, s);
    EXPECT_EQ(std::count(keep.begin(), keep.end(), 1), 2);
    for (std::size_t i = 0; i < flat.size(); ++i)
        EXPECT_EQ(keep[i] == 1, flat[i] >= 148.0f / 150.0f) << i;
    s.keepMetric = 1;
    // A count above the list length selects everything, and the negative count below selects
    // nothing.
    s.keepCount = 1000;
    EXPECT_EQ(qve::selectCatalogStars(flat, s), std::vector<uint8_t>(150, 1));
    s.keepCount = -3;
    EXPECT_EQ(qve::selectCatalogStars(flat, s), std::vector<uint8_t>(150, 0));
    EXPECT_TRUE(qve::selectCatalogStars({}, s).empty());
    // Ties keep the earlier entry.
    s.keepCount = 2;
    // 0.9 is taken first and the second place goes to the first of the three equal entries.
    EXPECT_EQ(qve::selectCatalogStars({0.5f, 0.9f, 0.5f, 0.5f}, s), (std::vector<uint8_t>{1, 1, 0, 0}));

    // Balanced, N = 10: the 3 brightest outright, 7 spread over 32 bins of
    // the rest. Built so that bin k holds entries at its middle: bins 0 and
    // 31 three each (they get one first), bins 1..30 two each (bins 1 to 5
    // get the other five, the earlier entry of each pair).
    std::vector<float> v = {10.0f, 9.0f, 8.0f, 0.96f, 0.0f};
    for (int k = 0; k < 32; ++k)
        for (int r = 0; r < 2; ++r)
            v.push_back(float(0.96 - 0.03 * (k + 0.5)));
    // keepMetric is still 1 from above, so keepCount sets the number kept.
    s.keepPick = 1;
    s.keepCount = 10;
    keep = qve::selectCatalogStars(v, s);
    EXPECT_EQ(std::count(keep.begin(), keep.end(), 1), 10);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < keep.size(); ++i)
        if (keep[i])
            kept.push_back(i);
    std::vector<std::size_t> expected = {0, 1, 2, 3};  // 10, 9, 8 and the top of bin 0
    for (int k = 1; k <= 5; ++k)
        expected.push_back(std::size_t(5 + 2 * k));  // first of bin k's pair
    // Index 67, with value 0.015. It is brighter than the 0.0 at index 4 in the same bin, so it is
    // the one taken.
    expected.push_back(std::size_t(5 + 2 * 31));      // first of bin 31's pair, before 0.0
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    // All equal: the next ones in order.
    keep = qve::selectCatalogStars(std::vector<float>(20, 0.5f), s);
    EXPECT_EQ(keep, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CatalogDepthFit, LineThroughDepthAndLogDistance)
{
    std::vector<qve::Star> stars(6);
    qve::CatalogDepthFit report;
    // The last three stars each fail for one reason: no source, zero distance and negative depth.
    // The first three have log distances 1, 2 and 3 at depths 0.9, 0.6 and 0.3, which lie on one
    // line; source 2 counts just like source 1.
    report.source = {1, 2, 1, 0, 1, 1};
    report.distances = {10, 100, 1000, 50, 0, 20};
    const double depths[] = {0.9, 0.6, 0.3, 0.5, 0.5, -1.0};  // log10 d = 4 - (10/3) depth for the first three
    for (int i = 0; i < 6; ++i)
        stars[std::size_t(i)].depth = float(depths[i]);
    double slope, intercept, dMin, dMax, pMin, pMax;
    ASSERT_TRUE(qve::catalogDepthFit(stars, report, &slope, &intercept, &dMin, &dMax, &pMin, &pMax));
    EXPECT_NEAR(slope, -10.0 / 3.0, 1e-6);
    EXPECT_NEAR(intercept, 4.0, 1e-6);
    EXPECT_NEAR(dMin, 0.3, 1e-7);
    EXPECT_NEAR(dMax, 0.9, 1e-7);
    // The extremes come from the same three stars as the line, and are returned as distances, not
    // logarithms.
    EXPECT_EQ(pMin, 10.0);
    EXPECT_EQ(pMax, 1000.0);

    // One variable stands in for all six outputs, so a write to any of them before a failed return
    // changes it from 42.
    double untouched = 42;
    // Five sources for six stars: the arrays no longer line up, so the fit must refuse them.
    report.source.pop_back();
    EXPECT_FALSE(qve::catalogDepthFit(stars, report, &untouched, &untouched, &untouched, &untouched, &untouched,
                                      &untouched));
    report.source = {1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(qve::catalogDepthFit(stars, report, &untouched, &untouched, &untouched, &untouched, &untouched,
                                      &untouched));
    report.source = {1, 1, 0, 0, 0, 0};
    stars[1].depth = stars[0].depth;  // one depth: no line
    EXPECT_FALSE(qve::catalogDepthFit(stars, report, &untouched, &untouched, &untouched, &untouched, &untouched,
                                      &untouched));
    EXPECT_EQ(untouched, 42);
    EXPECT_FALSE(qve::catalogDepthFit({}, qve::CatalogDepthFit(), &untouched, &untouched, &untouched, &untouched,
                                      &untouched, &untouched));
}
