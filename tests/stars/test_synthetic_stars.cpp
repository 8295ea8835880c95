/*
 * Checks how catalogue stars and the built-in bright table become star sprites for a frame. Most
 * tests take a field without table stars, turn chosen pixels into sky positions by the inverse
 * projection, run the collector and compare position, flux, colour, box and depth with values
 * worked out by hand. The table and the colour conversion have tests of their own, and the sprite
 * tests take expected positions and colours from them. The tests share only the frame size and
 * small helpers, so they can run in any order.
 */
#include "stars/synthetic_stars.h"

#include "stars/bright_star_table.h"
#include "tests/astrometry/catalogue_csv.h"
#include "tests/stars/bright_stars_in_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr int W = 600, H = 400;

using qvtest::brightStarsNear;

// A field with no bright-table star within reach, so only the given
// catalogue stars appear.
qve::Wcs emptyField()
{
    // The 200 matches the margin in pixels within which the collector still keeps stars outside
    // the frame. A table star in that margin would be added to the output and upset the tests that
    // count exactly one star.
    qve::Wcs wcs;
    EXPECT_TRUE(qve::makeSyntheticWcs(200.0, 35.0, 2.0, 0.0, W, H, &wcs));
    EXPECT_EQ(brightStarsNear(wcs, W, H, 200.0), 0);
    return wcs;
}

// Works backwards from the pixel to the sky, so the collector's own projection must land on (x, y)
// again. Positions outside the frame work too. A distance of 0 stands for none, and the colour
// counts only with hasColour set.
qve::CatalogStar at(const qve::Wcs& wcs, double x, double y, float mag, double distancePc = 0.0,
                    float colour = 0.0f, bool hasColour = false)
{
    qve::CatalogStar s;
    EXPECT_TRUE(wcs.imageToSky(x, y, &s.ra, &s.dec));
    s.magnitude = mag;
    s.distancePc = distancePc;
    s.colour = colour;
    s.hasColour = hasColour;
    return s;
}

// Boxes have odd sides, 2 * radius + 1, so integer halving finds the middle sample. Pixels are
// stored row by row with the channels side by side: in a 7 x 7 box of 3 channels the centre starts
// at (3 * 7 + 3) * 3 = 72.
float centrePixel(const qve::Star& s, int channel)
{
    const int cx = s.boxW / 2, cy = s.boxH / 2;
    return s.pixels[(std::size_t(cy) * std::size_t(s.boxW) + std::size_t(cx)) * std::size_t(s.channels) +
                    std::size_t(channel)];
}

// The collector appends, so a fresh vector is used for each call. Table stars within reach are
// added as well, even when the input is empty.
std::vector<qve::Star> collect(const std::vector<qve::CatalogStar>& in, const qve::Wcs& wcs,
                               const qve::SyntheticStarSettings& settings = {}, int channels = 3)
{
    std::vector<qve::Star> out;
    qve::collectSkyStars(in, wcs, W, H, channels, settings, out);
    return out;
}

} // namespace

TEST(BrightStarTable, HoldsTheHipparcosFile)
{
    const qvtest::CatalogueCsv csv = qvtest::readCatalogueCsv("bright_stars.csv");
    // Without a lower bound, a file that failed to load and an empty table would agree with each
    // other and pass.
    ASSERT_GT(csv.rows.size(), 1500u);
    // Must stop the test on failure: the loop below indexes the table by the row count of the
    // file.
    ASSERT_EQ(qve::brightStarTableSize, int(csv.rows.size()));
    int brightest = 0;
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        const qve::BrightStar& s = qve::brightStarTable[i];
        // Exact comparison is intended. Positions are held as doubles; the other columns are cast
        // to float here so that both sides round alike.
        EXPECT_EQ(s.raDeg, csv.num(i, "ra_deg"));
        EXPECT_EQ(s.decDeg, csv.num(i, "dec_deg"));
        EXPECT_EQ(s.pmRaMasYr, float(csv.num(i, "pmra_mas_yr")));
        EXPECT_EQ(s.pmDecMasYr, float(csv.num(i, "pmdec_mas_yr")));
        EXPECT_EQ(s.parallaxMas, float(csv.num(i, "parallax_mas")));
        EXPECT_EQ(s.vMag, float(csv.num(i, "vmag")));
        EXPECT_EQ(s.colourBV, float(csv.num(i, "bv")));
        // Distance is 1000 / parallax, so a zero or negative value would give no usable distance.
        EXPECT_GT(s.parallaxMas, 0.0f);
        if (i > 0) {
            // The table is ordered by right ascension; equal values may follow each other.
            EXPECT_LE(qve::brightStarTable[i - 1].raDeg, s.raDeg);
        }
        if (s.vMag < qve::brightStarTable[brightest].vMag)
            brightest = int(i);
    }
    // Sirius.
    EXPECT_EQ(qve::brightStarTable[brightest].vMag, -1.44f);
    EXPECT_EQ(qve::brightStarTable[brightest].parallaxMas, 379.21f);
}

TEST(BrightStarTable, ProperMotionCarriesStarsToTheEpoch)
{
    // Proper motions are in milliarcseconds per year: 3600 is 3.6" along the sky and -7200 is
    // -7.2" in declination. After 10 years declination has moved by -72", or -0.02 degrees, to
    // 59.98.
    qve::BrightStar s{100.0, 60.0, 3600.0f, -7200.0f, 10.0f, 1.0f, 0.5f};
    double ra, dec;
    qve::brightStarPositionAt(s, qve::kBrightStarEpoch, &ra, &dec);
    // At the catalogue epoch the elapsed time is zero, so the position must come back bit for bit.
    EXPECT_EQ(ra, 100.0);
    EXPECT_EQ(dec, 60.0);
    qve::brightStarPositionAt(s, qve::kBrightStarEpoch + 10.0, &ra, &dec);
    // 3.6"/yr along the sky at Dec 60 is 7.2"/yr of RA; 10 years.
    EXPECT_NEAR(ra, 100.0 + 72.0 / 3600.0, 1e-12);
    EXPECT_NEAR(dec, 60.0 - 72.0 / 3600.0, 1e-12);
    s.decDeg = 90.0;  // the pole: cos(Dec) floored, no division by zero
    qve::brightStarPositionAt(s, qve::kBrightStarEpoch + 1.0, &ra, &dec);
    EXPECT_TRUE(std::isfinite(ra));
}

TEST(ColourIndex, TableInterpolationAndBoost)
{
    // The boost pushes each channel away from the grey 0.30 r + 0.59 g + 0.11 b and clips to 0..1.
    // For index 0.2 the grey is 0.8216, so red is 0.8216 + 3.4 * (0.72 - 0.8216) = 0.47616, while
    // blue would reach 1.43 and is clipped to 1. Indices of -90 and below, and NaN, mean no colour
    // and give white.
    struct Case {
        double index;
        float r, g, b;
    } cases[] = {
        {-99.0, 1, 1, 1},          {-90.0, 1, 1, 1},          {NAN, 1, 1, 1},
        {0.2, 0.47616f, 0.88416f, 1.0f},   // table (0.72, 0.84, 1.0), boost 3.4
        {0.8, 1.0f, 0.95244f, 0.80844f},   // table (1.0, 0.96, 0.90), boost 2.4
        {1.2, 1.0f, 0.86536f, 0.52936f},    // half way to (1.0, 0.82, 0.60)
        {-1.0, 0.14144f, 0.68544f, 1.0f},  // clamped to -0.4
        {5.0, 1.0f, 0.2924f, 0.0f},        // clamped to 4.0
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a call that leaves its outputs untouched fail, in the white cases
        // too.
        float r = -1, g = -1, b = -1;
        qve::colourIndexToRgb(c.index, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 1e-5) << c.index;
        EXPECT_NEAR(g, c.g, 1e-5) << c.index;
        EXPECT_NEAR(b, c.b, 1e-5) << c.index;
    }
}

TEST(SyntheticStars, FluxSpriteAndDefaults)
{
    const qve::Wcs wcs = emptyField();
    // Magnitude 11 at brightness 1 is flux 1; on a pixel centre the middle
    // sample is the peak. No distance: the band's bottom; no colour: white.
    const std::vector<qve::Star> out = collect({at(wcs, 100.5, 80.5, 11.0f)}, wcs);
    ASSERT_EQ(out.size(), 1u);
    const qve::Star& s = out[0];
    EXPECT_NEAR(s.x, 100.5, 1e-6);
    EXPECT_NEAR(s.y, 80.5, 1e-6);
    EXPECT_NEAR(s.brightness, 1.0f, 1e-6f);
    EXPECT_EQ(s.distancePc, 0.0f);
    // The depth band runs from 1.0 at the front down to 0.4, and a star without a distance goes to
    // the bottom.
    EXPECT_NEAR(s.depth, 0.4f, 1e-6f);
    EXPECT_EQ(s.channels, 3);
    EXPECT_FALSE(s.hidden);
    EXPECT_TRUE(s.alpha.empty());
    EXPECT_EQ(s.boxW, 7);  // radius 0.637 * sqrt(2 ln 250) = 2.1 -> 3
    EXPECT_EQ(s.boxH, 7);
    // The box is centred on the star's pixel: 100 - 3 = 97 across and 80 - 3 = 77 down.
    EXPECT_EQ(s.boxX, 97);
    EXPECT_EQ(s.boxY, 77);
    ASSERT_EQ(s.pixels.size(), 7u * 7u * 3u);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(centrePixel(s, c), 1.0f, 1e-5f);
    // Gaussian fall-off with the sigma of the FWHM, the corners below the floor.
    const double sigma = 1.5 / 2.3548;
    // Row 3, column 4 is one pixel right of the centre, where the profile has dropped to about
    // 0.29.
    EXPECT_NEAR(s.pixels[(3 * 7 + 4) * 3], std::exp(-1.0 / (2 * sigma * sigma)), 1e-5);
    // The corner lies 3 pixels off in both directions, a squared distance of 18. The Gaussian
    // there is far under the floor of 0.004, and such samples are written as exactly 0.
    EXPECT_EQ(s.pixels[0], 0.0f);
}

TEST(SyntheticStars, MagnitudesLimitsAndBoost)
{
    const qve::Wcs wcs = emptyField();
    // Flux is 10^(-0.4 * (mag - 11)). Magnitude 17 gives 0.00398, just below the floor of 0.004,
    // and 16.9 gives 0.00437, just above. A faintBoost of 1 takes the square root, lifting
    // magnitude 17 to 0.063. The limit is inclusive: 15.0 passes a limit of 15. The cap at 3
    // depends on the width of the core, not on the flux alone, so magnitude 5 keeps its 251.
    struct Case {
        float mag;
        float limit, faintBoost;
        bool produced;
        double brightness;
    } cases[] = {
        {17.0f, 18.0f, 0.0f, false, 0.0},                         // flux 0.00398: under the floor
        {16.9f, 18.0f, 0.0f, true, std::pow(10.0, -0.4 * 5.9)},
        {17.0f, 18.0f, 1.0f, true, std::sqrt(std::pow(10.0, -0.4 * 6.0))},
        {16.0f, 15.0f, 0.0f, false, 0.0},                         // beyond the limit
        {15.0f, 15.0f, 0.0f, true, std::pow(10.0, -0.4 * 4.0)},
        {5.0f, 18.0f, 0.0f, true, std::pow(10.0, 2.4)},           // core 1.42 sigma: no cap
        {4.0f, 18.0f, 0.0f, true, 3.0},                           // core 1.56 sigma: capped at 3
    };
    for (const Case& c : cases) {
        qve::SyntheticStarSettings s;
        s.limitMag = c.limit;
        s.faintBoost = c.faintBoost;
        const std::vector<qve::Star> out = collect({at(wcs, 300.5, 200.5, c.mag)}, wcs, s);
        ASSERT_EQ(out.size(), c.produced ? 1u : 0u) << c.mag;
        if (c.produced) {
            // The ratio makes the tolerance relative, since the expected values reach from about
            // 0.004 to 251.
            EXPECT_NEAR(out[0].brightness / c.brightness, 1.0, 1e-5) << c.mag;
        }
    }
    // Brightness scales the flux.
    qve::SyntheticStarSettings twice;
    twice.brightness = 2.0f;
    EXPECT_NEAR(collect({at(wcs, 300.5, 200.5, 11.0f)}, wcs, twice)[0].brightness, 2.0f, 1e-5f);
}

TEST(SyntheticStars, ColourOrGreySprites)
{
    const qve::Wcs wcs = emptyField();
    float r, g, b;
    qve::colourIndexToRgb(0.8, &r, &g, &b);
    // Flux 1 on a pixel centre makes the middle sample equal to the star's colour itself, with no
    // profile factor to allow for.
    const qve::CatalogStar star = at(wcs, 300.5, 200.5, 11.0f, 0.0, 0.8f, true);
    const qve::Star colour = collect({star}, wcs)[0];
    EXPECT_NEAR(centrePixel(colour, 0), r, 1e-5f);
    EXPECT_NEAR(centrePixel(colour, 1), g, 1e-5f);
    EXPECT_NEAR(centrePixel(colour, 2), b, 1e-5f);
    const qve::Star grey = collect({star}, wcs, {}, 1)[0];
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.pixels.size(), std::size_t(grey.boxW * grey.boxH));
    // One channel holds the weighted sum of the three colours: for index 0.8, (1.0, 0.952, 0.808)
    // becomes about 0.950.
    EXPECT_NEAR(centrePixel(grey, 0), 0.299f * r + 0.587f * g + 0.114f * b, 1e-5f);
}

TEST(SyntheticStars, UpTo200PixelsAroundTheFrame)
{
    const qve::Wcs wcs = emptyField();
    // The margin of 200 applies to each axis on its own: x may reach -200 or W + 200 = 800, and y
    // may reach -200 or H + 200 = 600. The pairs sit closely on both sides of these borders.
    struct Case {
        double x, y;
        bool kept;
    } cases[] = {{-150, 200, true}, {-250, 200, false}, {W + 199.0, 10, true}, {300, H + 201.0, false},
                 {-199.99, -199.99, true}, {300, -200.5, false}};
    for (const Case& c : cases) {
        const std::vector<qve::Star> out = collect({at(wcs, c.x, c.y, 11.0f)}, wcs);
        EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.x << "," << c.y;
    }
    // Starts with one star already present, so that an invalid projection or a zero width is seen
    // to add nothing and also to remove nothing.
    std::vector<qve::Star> out(1);
    qve::collectSkyStars({at(wcs, 10, 10, 11.0f)}, qve::Wcs(), W, H, 3, {}, out);
    qve::collectSkyStars({at(wcs, 10, 10, 11.0f)}, wcs, 0, H, 3, {}, out);
    EXPECT_EQ(out.size(), 1u);  // appended to, never cleared
    qve::collectSkyStars({at(wcs, 10, 10, 11.0f)}, wcs, W, H, 3, {}, out);
    EXPECT_EQ(out.size(), 2u);
}

TEST(SyntheticStars, DepthFromDistance)
{
    const qve::Wcs wcs = emptyField();
    // Equal magnitudes keep brightness out of the test. The output is compared index by index, so
    // it must keep the input order.
    std::vector<qve::CatalogStar> in;
    for (int i = 0; i < 21; ++i)
        in.push_back(at(wcs, 20.0 + 25 * i, 100.0, 11.0f, std::pow(10.0, 1.0 + 0.15 * i)));  // 10 pc .. 10 kpc
    in.push_back(at(wcs, 50, 300, 11.0f, 0.0));      // no distance
    in.push_back(at(wcs, 80, 300, 11.0f, 60000.0));  // beyond 50 kpc: none
    const std::vector<qve::Star> out = collect(in, wcs);
    // All must survive, because the indices below pair output with input.
    ASSERT_EQ(out.size(), in.size());
    // Relative: the 5th..95th percentile positions 1 and 19 span the band.
    for (int i = 0; i < 21; ++i) {
        // Only the 21 usable distances count for the percentiles: 5% and 95% of 20 steps are
        // positions 1 and 19. Their log distances, 1.15 and 3.85, span 2.7. Star 10 is half way, t
        // = 0.5, and gets depth 0.7; stars 0 and 20 are clamped to the ends.
        const double t = std::clamp((0.15 * i - 0.15) / (0.15 * 18), 0.0, 1.0);
        EXPECT_NEAR(out[std::size_t(i)].depth, 1.0 - 0.6 * t, 1e-5) << i;
        EXPECT_NEAR(out[std::size_t(i)].distancePc, float(in[std::size_t(i)].distancePc), 1e-3f);
    }
    EXPECT_NEAR(out[21].depth, 0.4f, 1e-6f);
    EXPECT_NEAR(out[22].depth, 0.4f, 1e-6f);
    // A distance out of range is cleared as well as ignored for depth.
    EXPECT_EQ(out[22].distancePc, 0.0f);

    qve::SyntheticStarSettings absolute;
    // Near and far now come from the settings instead of the percentiles. The scale is
    // logarithmic: 316 pc has log 2.5, midway between 2 and 3.
    absolute.depthScale = 1;
    absolute.absNearPc = 100.0f;
    absolute.absFarPc = 1000.0f;
    const std::vector<qve::Star> abs = collect(in, wcs, absolute);
    EXPECT_NEAR(abs[0].depth, 1.0f, 1e-6f);                         // 10 pc, nearer than near
    EXPECT_NEAR(abs[std::size_t(20)].depth, 0.4f, 1e-6f);          // 10 kpc, beyond far
    EXPECT_NEAR(abs[std::size_t(10)].depth, 1.0f - 0.6f * 0.5f, 1e-5f);  // 316 pc, half way in log

    // Every star at one distance sits at the front.
    const std::vector<qve::Star> same =
        collect({at(wcs, 10, 10, 11.0f, 50.0), at(wcs, 20, 10, 11.0f, 50.0), at(wcs, 30, 10, 11.0f, 50.0)}, wcs);
    // Near and far coincide here, so the span is zero; dividing by it would give NaN, which fails
    // this check.
    for (const qve::Star& s : same)
        EXPECT_NEAR(s.depth, 1.0f, 1e-6f);
    // A band wider than the whole range is the whole range.
    qve::SyntheticStarSettings wide;
    // Star 21 has no distance and marks the bottom of the band, which stops at 0 instead of going
    // negative.
    wide.exaggeration = 4.0f;
    EXPECT_NEAR(collect(in, wcs, wide)[21].depth, 0.0f, 1e-6f);
}

TEST(SyntheticStars, BrightTableStarsGetCoreAndHalo)
{
    // Sirius, the table's brightest star, in the middle of the frame.
    int sirius = 0;
    for (int i = 0; i < qve::brightStarTableSize; ++i)
        if (qve::brightStarTable[i].vMag < qve::brightStarTable[sirius].vMag)
            sirius = i;
    double ra, dec;
    // The epoch has to agree with the one the collector uses, as the search below accepts a
    // difference of only 1e-6 pixels.
    qve::brightStarPositionAt(qve::brightStarTable[sirius], 2016.0, &ra, &dec);
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(ra, dec, 10.0, 0.0, W, H, &wcs));
    double x, y;
    ASSERT_TRUE(wcs.skyToImage(ra, dec, &x, &y));
    // With no catalogue input, what comes out is from the bright table alone.
    std::vector<qve::Star> out = collect({}, wcs);
    ASSERT_EQ(int(out.size()), brightStarsNear(wcs, W, H, 200.0));
    const auto it = std::find_if(out.begin(), out.end(),
                                 [&](const qve::Star& s) { return std::hypot(s.x - x, s.y - y) < 1e-6; });
    ASSERT_NE(it, out.end());
    const double sigma = 1.5 / 2.3548;
    const double core = 10.5 * sigma;  // t = 1
    // With sigma 0.637 the core is 6.69 pixels and the factor 25.5 / 6.69 = 3.81, so the halo is
    // 25.5 pixels wide. The factor never drops below 3, which matters for cores above 8.5.
    const double halo = std::max(3.0, 25.5 / std::max(core, 3.0)) * core;
    EXPECT_NEAR(it->brightness, 1.7f, 1e-6f);
    EXPECT_NEAR(it->distancePc, 1000.0f / 379.21f, 1e-4f);
    // Radius from the halo: 0.55 above the floor.
    const int n = int(std::ceil(halo * std::sqrt(2.0 * std::log(0.55 / 0.004))));
    EXPECT_EQ(it->boxW, 2 * n + 1);
    // The star need not fall on a pixel centre, so the middle sample is taken slightly off the
    // peak.
    const double dx = std::floor(x) + 0.5 - x, dy = std::floor(y) + 0.5 - y;
    const double d2 = dx * dx + dy * dy;
    const double v = 1.7 * std::exp(-d2 / (2 * core * core)) + 0.55 * std::exp(-d2 / (2 * halo * halo));
    float r, g, b;
    qve::colourIndexToRgb(0.009 * 1.25 + 0.05, &r, &g, &b);
    EXPECT_NEAR(centrePixel(*it, 2), b * v, 1e-4);
    EXPECT_NEAR(centrePixel(*it, 0), r * v, 1e-4);

    // Huge and bright: the sprite radius stops at 170.
    qve::SyntheticStarSettings big;
    // By the formulas above the halo would be about 214 pixels wide here, so the limit decides: 2
    // * 170 + 1 = 341.
    big.fwhm = 16.0f;
    big.brightness = 8.0f;
    // Reassigning the vector invalidates the iterator to Sirius; it must not be used from here on.
    out = collect({}, wcs, big, 1);
    const auto biggest = std::max_element(out.begin(), out.end(),
                                          [](const qve::Star& a, const qve::Star& b) { return a.boxW < b.boxW; });
    EXPECT_EQ(biggest->boxW, 341);
    EXPECT_EQ(biggest->boxH, 341);
}

TEST(SyntheticStars, AtMost50000KeepingTheBrightest)
{
    const qve::Wcs wcs = emptyField();
    // A fixed seed gives the same generator sequence on each run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ux(0.0, W), uy(0.0, H);
    std::vector<qve::CatalogStar> in;
    for (int i = 0; i < 60000; ++i)
        in.push_back(at(wcs, ux(rng), uy(rng), i % 6 == 0 ? 14.0f : 12.0f));
    const int faint = int(std::count_if(in.begin(), in.end(), [](const qve::CatalogStar& s) { return s.magnitude > 13; }));
    // Leaves exactly 50000 stars of magnitude 12, the number the cap allows, so a single faint
    // star kept would mean a bright one lost.
    ASSERT_EQ(faint, 10000);
    // One channel keeps the sprites a third of the size, which counts with this many stars.
    const std::vector<qve::Star> out = collect(in, wcs, {}, 1);
    ASSERT_EQ(out.size(), 50000u);
    for (const qve::Star& s : out)
        ASSERT_NEAR(s.brightness, std::pow(10.0, -0.4), 1e-5);
}
