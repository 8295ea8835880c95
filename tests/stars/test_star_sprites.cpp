/*
 * Tests the life of star sprites after extraction: painting them into an image with parallax and
 * depth zoom, recolouring them from an image, rescaling them and matching a fresh star list to the
 * current one. Small cases use hand-computed pixels, while the painter and the matcher are also
 * compared with plain reference versions on random fields. Sprites store their samples interleaved
 * by channel, whereas images store one plane per channel, and the index arithmetic throughout
 * depends on that difference. The matcher changes both of its lists, so its reference works on
 * copies taken before the call.
 */
#include "stars/star_sprites.h"

#include "engine/warp_law.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A grey boxW x boxH sprite at (boxX, boxY) whose samples are 0.1, 0.2, ...
// in row order, centred at (x, y), fully opaque unless alpha is given.
qve::Star greySprite(int boxX, int boxY, int boxW, int boxH, double x, double y, float depth)
{
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.boxX = boxX;
    s.boxY = boxY;
    s.boxW = boxW;
    s.boxH = boxH;
    s.channels = 1;
    for (int i = 0; i < boxW * boxH; ++i) s.pixels.push_back(0.1f * float(i + 1));
    return s;
}

// Image samples are planar: all of channel 0, then all of channel 1, and so on. There is no bounds
// check, so x, y and c must lie inside the image.
float at(const qve::Image& im, int c, int x, int y)
{
    return im.samples[std::size_t(c) * im.planeSize() + std::size_t(y) * std::size_t(im.width) + std::size_t(x)];
}

// Painted light: target minus a uniform background.
std::vector<float> paintedLight(const qve::Image& im, float background)
{
    // Reads the first plane only, which is enough for the grey targets it is used on.
    std::vector<float> out(im.planeSize());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = im.samples[i] - background;
    return out;
}

// Supplies neutral defaults so that a test names just what it exercises: maximum shift 0 sets no
// limit, zoom 0 keeps the scale at 1, a negative zoom centre stands for the middle of the target,
// and a null depth image or level 0 turns occlusion off.
void paint(const std::vector<qve::Star>& stars, qve::Image& target, double parallax, double convergence,
           double dirX, double dirY, double maxShift = 0.0, double zoom = 0.0, double zx = -1.0,
           double zy = -1.0, const qve::Image* depth = nullptr, float level = 0.0f)
{
    qve::paintStarSprites(stars, target, parallax, convergence, dirX, dirY, maxShift, zoom, zx, zy, depth, level);
}

// The shift is half the parallax times (depth - convergence), so it vanishes when either factor is
// 0. At scale 1 and without a shift each target pixel centre falls on a sprite sample, and
// interpolation returns that sample unchanged.
TEST(PaintStarSprites, SpriteAtConvergenceOrWithoutParallaxLandsInPlaceSampleForSample)
{
    struct Case {
        float depth;
        double parallax;
    } cases[] = {{0.5f, 20.0}, {0.9f, 0.0}, {0.0f, 0.0}, {1.0f, 0.0}};
    for (const Case& k : cases) {
        qve::Image target(16, 12, 1, 0);
        const std::vector<qve::Star> stars{greySprite(5, 4, 3, 2, 6.0, 4.5, k.depth)};
        paint(stars, target, k.parallax, 0.5, 1.0, 0.0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                // The box covers columns 5 to 7 and rows 4 to 5; the ramp of samples would reveal
                // a swapped row or column, which a uniform sprite would hide.
                const bool inside = x >= 5 && x < 8 && y >= 4 && y < 6;
                const float want = inside ? stars[0].pixels[std::size_t((y - 4) * 3 + (x - 5))] : 0.0f;
                EXPECT_FLOAT_EQ(at(target, 0, x, y), want) << "depth " << k.depth << " at " << x << "," << y;
            }
    }
}

TEST(PaintStarSprites, NearStarShiftsByItsOwnParallaxInOppositeDirectionsOverAnyBackground)
{
    // depth 0.75, convergence 0.5, parallax 16: each eye carries
    // 0.5 * 16 * 0.25 = 2 pixels.
    const float background = 0.25f;
    for (const double dir : {+1.0, -1.0}) {
        qve::Image target(20, 8, 1, 0);
        std::fill(target.samples.begin(), target.samples.end(), background);
        const std::vector<qve::Star> stars{greySprite(8, 3, 3, 2, 9.0, 3.5, 0.75f)};
        paint(stars, target, 16.0, 0.5, dir, 0.0);
        const std::vector<float> light = paintedLight(target, background);
        const int shift = dir > 0 ? 2 : -2;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 20; ++x) {
                // Undoes the shift to find the source column: with a shift of 2, target column 10
                // shows sprite column 8. The brightest sum is 0.25 + 0.6 = 0.85, so saturation
                // does not disturb the subtraction of the background.
                const int sx = x - shift;
                const bool inside = sx >= 8 && sx < 11 && y >= 3 && y < 5;
                const float want = inside ? stars[0].pixels[std::size_t((y - 3) * 3 + (sx - 8))] : 0.0f;
                EXPECT_NEAR(light[std::size_t(y * 20 + x)], want, 1e-6) << "dir " << dir << " at " << x << "," << y;
            }
    }
}

TEST(PaintStarSprites, DirectionYMovesVertically)
{
    qve::Image target(8, 12, 1, 0);
    const std::vector<qve::Star> stars{greySprite(3, 4, 1, 1, 3.0, 4.0, 1.0f)};
    paint(stars, target, 8.0, 0.5, 0.0, 1.0); // 0.5 * 8 * 0.5 = 2 down
    EXPECT_FLOAT_EQ(at(target, 0, 3, 6), 0.1f);
    // The old position has to stay empty, which shows that the sprite moved rather than being
    // smeared or painted twice.
    EXPECT_FLOAT_EQ(at(target, 0, 3, 4), 0.0f);
}

TEST(PaintStarSprites, UnusableStarsAreNeverPaintedButHiddenOnesAre)
{
    struct Case {
        const char* what;
        bool painted;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each one damages or alters a single property of an otherwise paintable star.
        void (*spoil)(qve::Star&);
    } cases[] = {
        {"negative depth", false, [](qve::Star& s) { s.depth = -1.0f; }},
        {"NaN depth", false, [](qve::Star& s) { s.depth = std::nanf(""); }},
        {"empty pixels", false, [](qve::Star& s) { s.pixels.clear(); }},
        {"zero width", false, [](qve::Star& s) { s.boxW = 0; }},
        {"zero height", false, [](qve::Star& s) { s.boxH = 0; }},
        {"fewer samples than the box", false, [](qve::Star& s) { s.pixels.resize(3); }},
        {"colour star with grey samples", false, [](qve::Star& s) { s.channels = 3; }},
        {"hidden", true, [](qve::Star& s) { s.hidden = true; }},
        {"short alpha read as opaque", true, [](qve::Star& s) { s.alpha.assign(2, 0.0f); }},
    };
    // The intact sprite has four samples adding up to 1.0. The short alpha holds two zeros for
    // four pixels: if it were applied, light would be missing from the sum, so reaching 1.0 shows
    // that it is ignored as a whole.
    for (const Case& k : cases) {
        qve::Image target(10, 10, 1, 0);
        std::vector<qve::Star> stars{greySprite(3, 3, 2, 2, 3.5, 3.5, 0.5f)};
        k.spoil(stars[0]);
        paint(stars, target, 0.0, 0.5, 1.0, 0.0);
        float sum = 0.0f;
        for (const float v : target.samples) sum += v;
        if (k.painted)
            EXPECT_NEAR(sum, 0.1f + 0.2f + 0.3f + 0.4f, 1e-5) << k.what;
        else
            EXPECT_EQ(sum, 0.0f) << k.what;
    }
}

TEST(PaintStarSprites, AdditiveBlendSaturatesAndNonPositiveSamplesChangeNothing)
{
    qve::Image target(4, 4, 3, 1);
    std::fill(target.samples.begin(), target.samples.end(), 0.9f);
    qve::Star s = greySprite(1, 1, 1, 1, 1.0, 1.0, 0.5f);
    s.pixels = {0.3f};
    qve::Star dark = greySprite(2, 2, 1, 1, 2.0, 2.0, 0.5f);
    dark.pixels = {-0.4f};
    qve::Star zero = greySprite(3, 3, 1, 1, 3.0, 3.0, 0.5f);
    zero.pixels = {0.0f};
    // The star is painted twice: 0.9 + 0.3 already reaches the ceiling, and the second pass must
    // leave it at exactly 1. The negative sample must not darken the background, because painting
    // only adds light.
    paint({s, s, dark, zero}, target, 0.0, 0.5, 1.0, 0.0);
    for (int c = 0; c < 3; ++c) { // a grey sprite feeds every channel
        EXPECT_EQ(at(target, c, 1, 1), 1.0f);
        EXPECT_EQ(at(target, c, 2, 2), 0.9f);
        EXPECT_EQ(at(target, c, 3, 3), 0.9f);
    }
}

TEST(PaintStarSprites, ColourSpriteFeedsItsChannelsAndItsFirstIntoGreyTargets)
{
    qve::Star s = greySprite(0, 0, 1, 1, 0.0, 0.0, 0.5f);
    s.channels = 3;
    s.pixels = {0.1f, 0.2f, 0.3f};
    qve::Image colour(2, 2, 3, 1);
    paint({s}, colour, 0.0, 0.5, 1.0, 0.0);
    EXPECT_FLOAT_EQ(at(colour, 0, 0, 0), 0.1f);
    EXPECT_FLOAT_EQ(at(colour, 1, 0, 0), 0.2f);
    EXPECT_FLOAT_EQ(at(colour, 2, 0, 0), 0.3f);
    qve::Image grey(2, 2, 1, 0);
    paint({s}, grey, 0.0, 0.5, 1.0, 0.0);
    // A grey target takes the first channel as it is, not a luma, which would be about 0.186 for
    // this colour.
    EXPECT_FLOAT_EQ(at(grey, 0, 0, 0), 0.1f);
}

TEST(PaintStarSprites, AlphaScalesTheLightAndZeroAlphaSkips)
{
    qve::Star s = greySprite(0, 0, 2, 1, 0.5, 0.0, 0.5f);
    s.pixels = {0.8f, 0.8f};
    s.alpha = {0.5f, 0.0f};
    qve::Image target(3, 1, 1, 0);
    paint({s}, target, 0.0, 0.5, 1.0, 0.0);
    // 0.8 * 0.5 = 0.4: alpha scales the added light, and the target is not dimmed in exchange as
    // it would be in ordinary compositing.
    EXPECT_FLOAT_EQ(at(target, 0, 0, 0), 0.4f);
    EXPECT_FLOAT_EQ(at(target, 0, 1, 0), 0.0f);
}

TEST(PaintStarSprites, OcclusionHidesOnlyStarsBelowTheLevelBehindNearerStructure)
{
    // Scene structure at depth 0.6 covers the left half of the target.
    qve::Image depth(8, 4, 1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) depth.samples[std::size_t(y * 8 + x)] = 0.6f;
    // The third case isolates the strict comparison with the level: structure at 0.6 is nearer
    // than the star at 0.5, yet the star is drawn because its depth is not below the level.
    struct Case {
        float starDepth;
        float level;
        bool sameSizeDepth;
        bool hidden;
    } cases[] = {
        {0.3f, 0.5f, true, true},    // below the level, behind structure
        {0.7f, 0.5f, true, false},   // nearer than the level: always drawn
        {0.5f, 0.5f, true, false},   // at the level: never hidden
        {0.3f, 0.0f, true, false},   // occlusion off
        {0.3f, 0.5f, false, false},  // depth of another size disables it
    };
    qve::Image otherSize(7, 4, 1, 0);
    // Depth 1.0 everywhere would hide both stars if this image were consulted, so seeing them
    // proves that a depth image of the wrong size is ignored.
    std::fill(otherSize.samples.begin(), otherSize.samples.end(), 1.0f);
    for (const Case& k : cases) {
        qve::Image target(8, 4, 1, 0);
        // Two one-pixel stars: one over the structure, one over empty sky.
        std::vector<qve::Star> stars{greySprite(1, 1, 1, 1, 1.0, 1.0, k.starDepth),
                                     greySprite(6, 1, 1, 1, 6.0, 1.0, k.starDepth)};
        paint(stars, target, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0,
              k.sameSizeDepth ? &depth : &otherSize, k.level);
        EXPECT_FLOAT_EQ(at(target, 0, 1, 1), k.hidden ? 0.0f : 0.1f) << k.starDepth << " " << k.level;
        EXPECT_FLOAT_EQ(at(target, 0, 6, 1), 0.1f);
    }
}

TEST(PaintStarSprites, MaximumShiftLimitsEachCallToHalfOfIt)
{
    for (const double dir : {+1.0, -1.0}) {
        qve::Image target(40, 3, 1, 0);
        // Unlimited, this star would move 0.5 * 80 * 0.5 = 20 pixels.
        paint({greySprite(20, 1, 1, 1, 20.0, 1.0, 1.0f)}, target, 80.0, 0.5, dir, 0.0, 10.0);
        double sum = 0.0, moment = 0.0;
        // The centroid of the painted light measures where the star landed; with a limit of 10 it
        // must be 5 pixels from column 20, on the side given by the direction.
        for (int x = 0; x < 40; ++x) {
            sum += at(target, 0, x, 1);
            moment += x * double(at(target, 0, x, 1));
        }
        // Stops the test before the division below if nothing was painted and the sum is 0.
        ASSERT_GT(sum, 0.0);
        EXPECT_NEAR(moment / sum - 20.0, 5.0 * dir, 1e-6);
    }
}

TEST(PaintStarSprites, DepthZoomEnlargesByOnePlusGainTimesNearnessUpToEight)
{
    // A uniform 3-wide sprite centred one pixel into its box, zoomed about
    // its own position so that it does not move: its painted span is every
    // column c with c + 0.5 in [x + (0.5 - ox) s, x + (2.5 - ox) s].
    struct Case {
        // The star is 0.5 nearer than convergence, so gain 2 gives scale 1 + 2 * 0.5 = 2, and gain
        // 100 would give 51 but stops at 8. With ox = 1 the span at scale 2 is [19, 23], which
        // holds the centres of columns 19 to 22; at scale 8 it is [16, 32], which holds 16
        // columns.
        double gain;
        int columns; // scale 1 -> 3, scale 2 -> 4, capped scale 8 -> 16
    } cases[] = {{0.0, 3}, {2.0, 4}, {100.0, 16}};
    for (const Case& k : cases) {
        qve::Image target(40, 40, 1, 0);
        qve::Star s = greySprite(19, 19, 3, 3, 20.0, 20.0, 1.0f);
        // Equal samples interpolate to the same value everywhere, so a column counts as painted
        // exactly where the sprite reaches it.
        std::fill(s.pixels.begin(), s.pixels.end(), 0.5f);
        paint({s}, target, 0.0, 0.5, 1.0, 0.0, 0.0, k.gain, 20.0, 20.0);
        int columns = 0;
        for (int x = 0; x < 40; ++x) columns += at(target, 0, x, 20) > 0.0f ? 1 : 0;
        EXPECT_EQ(columns, k.columns) << "gain " << k.gain;
    }
}

TEST(PaintStarSprites, DepthZoomPushesNearStarsAwayFromTheCentre)
{
    // Star at (42, 4), centre (32.5, 3.5), 0.5 nearer than convergence,
    // gain 2: g = 1, so it moves by (9.5, 0.5) to (51.5, 4.5) and is drawn at
    // scale 2; its single sample then lands on pixel (52, 5) alone.
    qve::Image target(64, 8, 1, 0);
    // A one-sample sprite is hit only where its sample coordinate is exactly 0. Column 52 gives
    // (52.5 - 51.5) / 2 - 0.5 = 0, while columns 51 and 53 give -0.5 and 0.5 and stay dark.
    paint({greySprite(42, 4, 1, 1, 42.0, 4.0, 1.0f)}, target, 0.0, 0.5, 1.0, 0.0, 0.0, 2.0, 32.5, 3.5);
    float sum = 0.0f;
    for (const float v : target.samples) sum += v;
    EXPECT_FLOAT_EQ(at(target, 0, 52, 5), 0.1f);
    EXPECT_FLOAT_EQ(sum, 0.1f);
}

TEST(PaintStarSprites, StarsOffTheTargetAndEmptyTargetsAreHarmless)
{
    qve::Image target(4, 4, 1, 0);
    paint({greySprite(-10, -10, 2, 2, -9.5, -9.5, 0.5f), greySprite(10, 1, 2, 2, 10.5, 1.5, 0.5f)}, target, 0.0,
          0.5, 1.0, 0.0);
    for (const float v : target.samples) EXPECT_EQ(v, 0.0f);
    qve::Image empty;
    // An image without pixels must be accepted although the star itself is paintable; its depth
    // equals the convergence, so the huge parallax multiplies a zero difference.
    paint({greySprite(0, 0, 2, 2, 0.5, 0.5, 0.5f)}, empty, 1e300, 0.5, 1.0, 0.0);
    qve::Image one(1, 1, 1, 0);
    // The shift is 0.5 * 1e300 * 0.4 = 2e299. Converting such a value to int is undefined in C++,
    // so the star has to be rejected while its position is still a floating-point number.
    paint({greySprite(0, 0, 2, 2, 0.5, 0.5, 0.9f)}, one, 1e300, 0.5, 1.0, 0.0); // shift beyond any int
    EXPECT_EQ(one.samples[0], 0.0f);
}

// --- extraction -----------------------------------------------------------

// The sprite painter as defined, pixel by pixel: each target pixel of the
// star's displaced, scaled box samples the sprite (and its alpha)
// bilinearly and adds the light, saturating at 1.
void definitionPaint(const std::vector<qve::Star>& stars, qve::Image& target, double parallax, double convergence,
                     double dirX, double dirY, double maxShift, double zoom, double zx, double zy,
                     const qve::Image* occlusionDepth, float level)
{
    const int W = target.width, H = target.height, Nc = target.channels;
    // The displacement is taken from WarpLaw instead of being restated, so this reference checks
    // sampling, occlusion and blending rather than the law itself. A zoom centre of 0 is a real
    // coordinate; only negative values select the middle.
    const qve::WarpLaw law = qve::makeWarpLaw(parallax, convergence, dirX, dirY, maxShift, zoom,
                                              zx >= 0.0 ? zx : W * 0.5, zy >= 0.0 ? zy : H * 0.5);
    for (const qve::Star& star : stars) {
        // Decided once per star: a star at or above the level skips the depth test for all its
        // pixels. The depth image is then read at target coordinates and must have the target's
        // size.
        const bool tested = occlusionDepth != nullptr && level > 0.0f && level > star.depth;
        double sx, sy, k;
        law.displace(star.x, star.y, double(star.depth), sx, sy, k);
        // The zoom factor can become very large, zero or negative. The clamp keeps the divisions
        // by s below valid and bounds the painted area.
        const double s = std::clamp(k, 0.2, 8.0);
        const int bw = star.boxW, bh = star.boxH, nch = star.channels;
        // The star's position inside its box is the fixed point of the scaling: this spot of the
        // sprite lands on (px, py) whatever the scale.
        const double ox = star.x - star.boxX, oy = star.y - star.boxY;
        const double px = star.x + sx, py = star.y + sy;
        // Rounded outwards, so the rectangle may hold pixels that miss the sprite; the test on u
        // and v inside the loop makes the exact decision.
        const double left = std::floor(px - ox * s), top = std::floor(py - oy * s);
        const double right = std::ceil(px + (bw - ox) * s), bottom = std::ceil(py + (bh - oy) * s);
        // Written as negations so that a NaN bound skips the star as well. It has to come before
        // the casts to int in the loops.
        if (!(right >= 0.0) || !(bottom >= 0.0) || !(left < W) || !(top < H)) continue;
        const bool hasAlpha = !star.alpha.empty();
        for (int r = std::max(0, int(top)); r <= std::min(H - 1, int(bottom)); ++r)
            for (int c = std::max(0, int(left)); c <= std::min(W - 1, int(right)); ++c) {
                // Maps the target pixel's centre back into the sprite, where whole numbers are
                // sample centres. At scale 1 without a shift this reduces to v = r - boxY and u =
                // c - boxX.
                const double v = (r + 0.5 - py) / s + oy - 0.5;
                const double u = (c + 0.5 - px) / s + ox - 0.5;
                // Nothing is extrapolated beyond the outermost sample centres. A sprite of width
                // bw therefore spans (bw - 1) * s target pixels, not bw * s.
                if (v < 0.0 || v > bh - 1 || u < 0.0 || u > bw - 1) continue;
                // The small margin keeps a star visible where the scene lies at practically the
                // same depth. The test is made for each target pixel, so a star can be partly
                // hidden.
                if (tested && double(at(*occlusionDepth, 0, c, r)) > double(star.depth) + 0.001) continue;
                const int i0 = int(u), j0 = int(v);
                // On the last column or row the second neighbour falls back to the first, which
                // avoids reading past the sprite. This happens when u is exactly bw - 1, where the
                // fraction is 0 anyway.
                const int i1 = i0 + 1 < bw ? i0 + 1 : i0, j1 = j0 + 1 < bh ? j0 + 1 : j0;
                const double fu = u - i0, fv = v - j0;
                const auto cell = [&](int i, int j) { return std::size_t(j) * std::size_t(bw) + std::size_t(i); };
                double a = 1.0;
                if (hasAlpha) {
                    const float* const al = star.alpha.data();
                    const double at0 = al[cell(i0, j0)] + (double(al[cell(i1, j0)]) - al[cell(i0, j0)]) * fu;
                    const double ab = al[cell(i0, j1)] + (double(al[cell(i1, j1)]) - al[cell(i0, j1)]) * fu;
                    a = at0 + (ab - at0) * fv;
                    // The limits apply to the interpolated alpha, not to the four stored values.
                    // Corners of -0.2 and 1.2 can thus blend to 0.5, where clamping them first
                    // would give a different result at most positions.
                    if (a <= 0.0) continue;
                    a = std::min(a, 1.0);
                }
                for (int ch = 0; ch < Nc; ++ch) {
                    // Channels the sprite lacks are taken from its first one. A grey sprite so
                    // feeds every plane, and the fourth plane of a target receives channel 0 of a
                    // colour sprite.
                    const std::size_t sc = std::size_t(ch < nch ? ch : 0), n = std::size_t(nch);
                    const double q00 = star.pixels[cell(i0, j0) * n + sc], q10 = star.pixels[cell(i1, j0) * n + sc];
                    const double q01 = star.pixels[cell(i0, j1) * n + sc], q11 = star.pixels[cell(i1, j1) * n + sc];
                    const double vt = q00 + (q10 - q00) * fu, vb = q01 + (q11 - q01) * fu;
                    const double value = (vt + (vb - vt) * fv) * a;
                    if (value > 0.0) {
                        float& t = target.samples[std::size_t(ch) * target.planeSize() + std::size_t(r) * W + c];
                        // The sum is formed in double and rounded to float once per star and
                        // channel. The comparison with the painter is exact, so a change in this
                        // order of rounding can make the test fail.
                        t = float(std::min(1.0, double(t) + value));
                    }
                }
            }
    }
}

TEST(PaintStarSprites, ManyStarsPaintAsDefinedAtEveryScaleAndEdge)
{
    const int W = 61, H = 47;
    // The fixed seed makes runs repeatable. The numbers drawn may still differ between standard
    // libraries, which does no harm because both painters receive the same stars.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<qve::Star> stars;
    for (int n = 0; n < 60; ++n) {
        qve::Star s;
        // Half sizes run from 1 to 5. Together with the shifted boxes and even widths below, many
        // stars sit off the middle of their box, which would expose a painter that assumes centred
        // sprites.
        const int half = 1 + int(unit(rng) * 5);
        s.x = -6.0 + unit(rng) * (W + 12); // some beyond every edge
        s.y = -6.0 + unit(rng) * (H + 12);
        s.depth = float(unit(rng));
        s.boxX = int(std::floor(s.x)) - half;
        s.boxY = int(std::floor(s.y)) - half + (n % 3 == 0 ? 1 : 0);
        s.boxW = 2 * half + 1 + n % 2;
        s.boxH = 2 * half + 1;
        s.channels = n % 4 == 0 ? 1 : 3;
        // Samples range from -0.1 to 0.8, so some pixels must add nothing. Interpolating between a
        // negative and a positive sample also tests that the sign is judged after blending.
        for (int i = 0; i < s.boxW * s.boxH * s.channels; ++i) s.pixels.push_back(float(unit(rng) * 0.9 - 0.1));
        // Every second star has an alpha between -0.2 and 1.2, so both the skip at 0 and the cap
        // at 1 are reached; the others have none and count as opaque.
        if (n % 2 == 1)
            for (int i = 0; i < s.boxW * s.boxH; ++i) s.alpha.push_back(float(unit(rng) * 1.4 - 0.2));
        stars.push_back(std::move(s));
    }
    qve::Image scene(W, H, 1, 0);
    for (float& d : scene.samples) d = float(unit(rng));
    // Depths cover 0 to 1 around a convergence of 0.45. A gain of -3 takes the nearest stars to
    // about 1 - 3 * 0.55 = -0.65, below the floor of 0.2, and a gain of 40 takes them to about 23,
    // above the cap of 8.
    struct Case {
        const char* what;
        int channels;
        double parallax, dirX, dirY, maxShift, zoom, zx, zy;
        bool occlusion;
    } cases[] = {
        {"in place, colour", 3, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, false},
        {"left eye, grey target", 1, 14.0, 1.0, 0.0, 0.0, 0.0, -1.0, -1.0, false},
        {"right eye behind the scene", 3, 14.0, -1.0, 0.0, 0.0, 0.0, -1.0, -1.0, true},
        {"diagonal, limited, four planes", 4, 30.0, 0.6, -0.8, 6.0, 0.0, -1.0, -1.0, false},
        {"magnified about a corner", 3, 8.0, 1.0, 0.0, 0.0, 1.7, 0.0, 0.0, true},
        {"shrunk below a fifth", 3, 0.0, 1.0, 0.0, 0.0, -3.0, -1.0, -1.0, false},
        {"magnified past eight", 2, 4.0, 0.0, 1.0, 0.0, 40.0, 30.0, 20.0, false},
    };
    for (const Case& k : cases) {
        qve::Image want(W, H, k.channels, k.channels >= 3 ? 1 : 0);
        // The background steps through thirteen exact sixteenths from 0 to 0.75, so bright samples
        // saturate on some pixels and not on others.
        for (std::size_t i = 0; i < want.samples.size(); ++i) want.samples[i] = float(i % 13) / 16.0f;
        const qve::Image background = want;
        qve::Image got = want;
        const qve::Image* const occ = k.occlusion ? &scene : nullptr;
        // The level is passed in each case but has no effect when occ is null. With the scene
        // present, stars at depth 0.7 or more are drawn without a depth test.
        definitionPaint(stars, want, k.parallax, 0.45, k.dirX, k.dirY, k.maxShift, k.zoom, k.zx, k.zy, occ, 0.7f);
        paint(stars, got, k.parallax, 0.45, k.dirX, k.dirY, k.maxShift, k.zoom, k.zx, k.zy, occ, 0.7f);
        EXPECT_EQ(got.samples, want.samples) << k.what;
        int lit = 0;
        for (std::size_t i = 0; i < got.samples.size(); ++i) lit += got.samples[i] != background.samples[i] ? 1 : 0;
        // Guards against an empty success: two painters that both draw nothing would agree, so a
        // fair number of samples must differ from the background.
        EXPECT_GT(lit, 100) << k.what;
    }
}

TEST(RecolorStarSprites, SpriteKeepsItsLumaAndTakesTheImageHue)
{
    qve::Image image(3, 1, 3, 1);
    const float rgb[3][3] = {{0.2f, 0.4f, 0.1f}, {0.0f, 0.0f, 0.0f}, {0.9f, 0.9f, 0.9f}};
    // Writes pixel x of channel c into its plane; each plane holds three samples, hence c * 3 + x.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) image.samples[std::size_t(c * 3 + x)] = rgb[x][c];

    qve::Star s;
    s.boxX = 0;
    s.boxY = 0;
    s.boxW = 4; // the last column lies outside the image
    s.boxH = 1;
    s.channels = 3;
    s.pixels = {0.5f, 0.5f, 0.5f, 0.3f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f, 0.6f, 0.2f, 0.1f};
    qve::Star grey = s;
    grey.channels = 1;
    grey.pixels.assign(4, 0.5f);
    std::vector<qve::Star> stars{s, grey};
    qve::recolorStarSprites(stars, image);

    // The image pixel has luma 0.33582, so a sprite pixel of luma 0.5 scales its colour by about
    // 1.489 to roughly (0.298, 0.596, 0.149). That result has luma 0.5 again, and no channel
    // reaches the clamp.
    const float m = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.1f;
    const float k = 0.5f / m;
    EXPECT_FLOAT_EQ(stars[0].pixels[0], std::min(1.0f, k * 0.2f));
    EXPECT_FLOAT_EQ(stars[0].pixels[1], std::min(1.0f, k * 0.4f));
    EXPECT_FLOAT_EQ(stars[0].pixels[2], std::min(1.0f, k * 0.1f));
    EXPECT_FLOAT_EQ(stars[0].pixels[3], 0.3f); // black image pixel: left alone
    EXPECT_FLOAT_EQ(stars[0].pixels[6], 0.0f); // dark sprite pixel: left alone
    EXPECT_FLOAT_EQ(stars[0].pixels[9], 0.6f); // outside the image: left alone
    // A sprite with one channel cannot hold a hue, so it has to come through unchanged.
    EXPECT_EQ(stars[1].pixels, grey.pixels);

    std::vector<qve::Star> again{s};
    qve::recolorStarSprites(again, qve::Image(3, 1, 1, 0)); // grey image: nothing
    EXPECT_EQ(again[0].pixels, s.pixels);
    // Five samples cannot fill a box of 4 x 1 colour pixels. The first pixel is complete and would
    // become about 0.298, so a value of 0.5 shows that the whole sprite is skipped, not just its
    // missing end.
    again[0].pixels.resize(5); // damaged sprite: skipped, not read past its end
    qve::recolorStarSprites(again, image);
    EXPECT_FLOAT_EQ(again[0].pixels[0], 0.5f);
}

// --- rescaling ---------------------------------------------------------------

TEST(RescaleStars, HalvingAveragesTwoByTwoBlocksAndDoublingRepeats)
{
    qve::Star s = greySprite(4, 6, 4, 2, 5.5, 6.5, 0.7f);
    s.alpha = {1, 1, 0, 0, 0.5f, 0.5f, 0, 0};
    // These fields have nothing to do with size and must pass through unscaled, unlike the
    // position and the box.
    s.brightness = 0.8f;
    s.distancePc = 12.0f;
    s.hidden = true;
    std::vector<qve::Star> out;
    qve::rescaleStars({s}, 0.5, 0.5, out);
    ASSERT_EQ(out.size(), 1u);
    const qve::Star& h = out[0];
    EXPECT_EQ(h.x, 2.75);
    EXPECT_EQ(h.y, 3.25);
    EXPECT_EQ(h.boxX, 2);
    EXPECT_EQ(h.boxY, 3);
    EXPECT_EQ(h.boxW, 2);
    EXPECT_EQ(h.boxH, 1);
    ASSERT_EQ(h.pixels.size(), 2u);
    // The first output pixel covers columns 0 and 1 of both rows, samples 0, 1, 4 and 5, with mean
    // 0.35; the second covers the other four, with mean 0.55. Alpha is averaged over the same
    // blocks.
    EXPECT_FLOAT_EQ(h.pixels[0], (0.1f + 0.2f + 0.5f + 0.6f) / 4);
    EXPECT_FLOAT_EQ(h.pixels[1], (0.3f + 0.4f + 0.7f + 0.8f) / 4);
    EXPECT_FLOAT_EQ(h.alpha[0], 0.75f);
    EXPECT_FLOAT_EQ(h.alpha[1], 0.0f);
    EXPECT_EQ(h.depth, 0.7f);
    EXPECT_EQ(h.brightness, 0.8f);
    EXPECT_EQ(h.distancePc, 12.0f);
    EXPECT_TRUE(h.hidden);

    // This call refills out, so the reference h taken from it above must not be used from here on.
    qve::rescaleStars({s}, 2.0, 2.0, out);
    const qve::Star& d = out[0];
    ASSERT_EQ(d.boxW, 8);
    ASSERT_EQ(d.boxH, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(d.pixels[std::size_t(j * 8 + i)], s.pixels[std::size_t((j / 2) * 4 + i / 2)]);
}

TEST(RescaleStars, OddSizesOverlapSourceCellsAndUnitScaleCopiesExactly)
{
    qve::Star s = greySprite(3, 3, 3, 1, 4.0, 3.0, 0.5f);
    std::vector<qve::Star> out;
    qve::rescaleStars({s}, 0.5, 1.0, out);
    // 3 columns -> round(1.5) = 2: spans [0, 2) and [1, 3); boxX 1.5 rounds away from zero.
    ASSERT_EQ(out[0].boxW, 2);
    EXPECT_EQ(out[0].boxX, 2);
    // The middle source sample counts fully in both output pixels because their spans overlap on
    // it.
    EXPECT_FLOAT_EQ(out[0].pixels[0], (0.1f + 0.2f) / 2);
    EXPECT_FLOAT_EQ(out[0].pixels[1], (0.2f + 0.3f) / 2);

    // Unit scale on box sizes whose fractions do not round-trip in binary.
    for (const int n : {49, 98, 103}) {
        qve::Star big = greySprite(0, 0, n, 1, 0.0, 0.0, 0.5f);
        qve::rescaleStars({big}, 1.0, 1.0, out);
        EXPECT_EQ(out[0].pixels, big.pixels) << n;
    }
}

TEST(RescaleStars, NonPositiveScalesAndDamagedSpritesGiveNoSprite)
{
    const qve::Star s = greySprite(2, 2, 2, 2, 3.0, 3.0, 0.5f);
    // The output starts with a star in it, so the checks show that an unusable scale also clears
    // old content.
    std::vector<qve::Star> out{s};
    qve::rescaleStars({s}, 0.0, 1.0, out);
    EXPECT_TRUE(out.empty());
    qve::rescaleStars({s}, 1.0, -2.0, out);
    EXPECT_TRUE(out.empty());

    qve::Star shortPixels = s;
    shortPixels.pixels.resize(3);
    qve::Star colourShort = s;
    colourShort.channels = 3;
    qve::Star noBox = s;
    noBox.boxW = 0;
    qve::Star shortAlpha = s;
    shortAlpha.alpha = {1.0f};
    // Damaged sprites keep their entry, so output and input indices still correspond. The first
    // three lose box, pixels and alpha but keep a scaled position, 3 * 2 = 6; a short alpha costs
    // the last star only its alpha.
    qve::rescaleStars({shortPixels, colourShort, noBox, shortAlpha}, 2.0, 2.0, out);
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[std::size_t(i)].boxW, 0) << i;
        EXPECT_EQ(out[std::size_t(i)].boxH, 0) << i;
        EXPECT_TRUE(out[std::size_t(i)].pixels.empty()) << i;
        EXPECT_TRUE(out[std::size_t(i)].alpha.empty()) << i;
        EXPECT_EQ(out[std::size_t(i)].x, 6.0) << i;
    }
    EXPECT_EQ(out[3].boxW, 4);
    EXPECT_TRUE(out[3].alpha.empty());
}

// --- re-matching -------------------------------------------------------------

qve::Star pointStar(double x, double y, float depth, float brightness = 0.0f)
{
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.brightness = brightness;
    return s;
}

TEST(UpdateMatchedStars, NearestCloseStarTakesTheFreshRecordButKeepsItsDepth)
{
    std::vector<qve::Star> current{pointStar(10.0, 10.0, 0.8f), pointStar(20.0, 10.0, 0.3f),
                                   pointStar(11.0, 10.0, 0.6f)};
    qve::Star fresh0 = greySprite(9, 9, 2, 2, 10.4, 10.0, 0.5f); // nearest to current 0
    fresh0.brightness = 0.9f;
    std::vector<qve::Star> fresh{fresh0, pointStar(20.6, 10.0, 0.5f), pointStar(10.5, 10.0, 0.5f)};
    // Fresh stars are handled in list order, and a match moves the current star at once. Against
    // its old position 10.0, fresh 2 would be exactly 0.5 away and match nothing, so its match
    // proves that the update is visible to later stars.
    const int matched = qve::updateMatchedStars(current, fresh);
    // fresh 0 -> current 0 (0.4 px); fresh 1 at 0.6 px matches nothing; fresh 2
    // is 0.1 px from current 0 (moved to 10.4) and 0.5 px from current 2.
    EXPECT_EQ(matched, 2);
    EXPECT_EQ(fresh[0].depth, 0.8f);
    EXPECT_EQ(fresh[1].depth, 0.5f);
    EXPECT_EQ(fresh[2].depth, 0.8f);
    EXPECT_EQ(current[0].x, 10.5);
    // The depth survives both replacements because each fresh star receives it before its record
    // is copied into the current list.
    EXPECT_EQ(current[0].depth, 0.8f);
    EXPECT_EQ(current[1].x, 20.0);
    EXPECT_EQ(current[2].x, 11.0);
}

TEST(UpdateMatchedStars, ExactlyHalfAPixelAwayIsNoMatch)
{
    std::vector<qve::Star> current{pointStar(10.0, 10.0, 0.8f), pointStar(30.0, 10.0, 0.8f)};
    // The first offset is exact in binary, so its squared distance is exactly 0.25 and the strict
    // comparison rejects it. The second star, at 0.4999, shows that the limit lies right there.
    std::vector<qve::Star> fresh{pointStar(10.5, 10.0, 0.1f), pointStar(30.0, 10.4999, 0.1f)};
    EXPECT_EQ(qve::updateMatchedStars(current, fresh), 1);
    EXPECT_EQ(current[0].x, 10.0);
    EXPECT_EQ(fresh[0].depth, 0.1f);
    EXPECT_EQ(current[1].y, 10.4999);
}

TEST(UpdateMatchedStars, EqualDistancesGoToTheEarlierCurrentStar)
{
    // Both stars are exactly 0.25 from the fresh one, with no rounding, so list order alone
    // decides.
    std::vector<qve::Star> current{pointStar(5.0, 5.25, 0.1f), pointStar(5.0, 4.75, 0.2f)};
    qve::Star fresh0 = greySprite(4, 4, 1, 1, 5.0, 5.0, 0.5f);
    std::vector<qve::Star> fresh{fresh0};
    EXPECT_EQ(qve::updateMatchedStars(current, fresh), 1);
    EXPECT_EQ(fresh[0].depth, 0.1f);
    EXPECT_EQ(current[0].boxW, 1);
    // A match copies the whole record including the sprite, not just the position.
    EXPECT_EQ(current[0].pixels, fresh0.pixels);
    EXPECT_EQ(current[1].y, 4.75);
}

TEST(UpdateMatchedStars, AgreesWithAnExhaustiveSearchOnACrowdedField)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(0.0, 12.0);
    std::uniform_real_distribution<double> jitter(-0.6, 0.6);
    std::vector<qve::Star> current;
    // 300 stars on a 12 x 12 area put about 1.6 of them, on average, within half a pixel of a
    // point, so choosing the nearest matters. Depth and brightness are derived from the index and
    // identify each star.
    for (int i = 0; i < 300; ++i) current.push_back(pointStar(pos(rng), pos(rng), float(i) / 300.0f, float(i)));
    std::vector<qve::Star> fresh;
    // There are more fresh stars than current ones, so the first hundred current stars each spawn
    // two and can be matched repeatedly. Jitter of up to 0.6 per axis leaves some without a
    // partner, and those keep the telltale depth -5.
    for (int i = 0; i < 400; ++i) {
        const qve::Star& c = current[std::size_t(i % 300)];
        fresh.push_back(pointStar(c.x + jitter(rng), c.y + jitter(rng), -5.0f, float(1000 + i)));
    }
    // The squared distance to these two is infinite or NaN, and neither is below 0.25, so they
    // must match nothing.
    fresh.push_back(pointStar(1e300, 0.0, 0.5f));
    fresh.push_back(pointStar(std::nan(""), 0.0, 0.5f));

    std::vector<qve::Star> refCurrent = current;
    std::vector<qve::Star> refFresh = fresh;
    int refMatched = 0;
    for (qve::Star& n : refFresh) {
        int best = -1;
        double bestD2 = 0.0;
        for (std::size_t i = 0; i < refCurrent.size(); ++i) {
            const double dx = refCurrent[i].x - n.x, dy = refCurrent[i].y - n.y;
            const double d2 = dx * dx + dy * dy;
            // The strict comparison between candidates keeps the lower index on a tie, in line
            // with the rule tested above.
            if (d2 < 0.25 && (best < 0 || d2 < bestD2)) {
                best = int(i);
                bestD2 = d2;
            }
        }
        if (best < 0) continue;
        // The depth goes into the fresh star before the record is copied over the current one; in
        // the reverse order the current star would lose its depth.
        n.depth = refCurrent[std::size_t(best)].depth;
        refCurrent[std::size_t(best)] = n;
        ++refMatched;
    }

    const int matched = qve::updateMatchedStars(current, fresh);
    // Makes sure the field really produces matches, since two empty results would agree as well.
    EXPECT_GT(refMatched, 100);
    EXPECT_EQ(matched, refMatched);
    for (std::size_t i = 0; i < current.size(); ++i) {
        EXPECT_EQ(current[i].x, refCurrent[i].x) << i;
        // Fresh stars carry tags from 1000 upwards, so this tells which fresh record, if any, was
        // the last to replace a current star.
        EXPECT_EQ(current[i].brightness, refCurrent[i].brightness) << i;
        EXPECT_EQ(current[i].depth, refCurrent[i].depth) << i;
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(fresh[i].depth, refFresh[i].depth) << i;
}

} // namespace

namespace {

TEST(PaintStarSprites, OcclusionMarginShrinkFloorAndAlphaCap)
{
    // A star at 0.3 is hidden only where the depth image is nearer by more
    // than 0.001.
    {
        qve::Image depth(6, 1, 1, 0);
        // The first star sees structure only 0.0005 nearer, inside the tolerance, and stays
        // visible; the second sees 0.002 and is hidden. Both are below the level 0.5, so the
        // tolerance alone decides.
        std::fill(depth.samples.begin(), depth.samples.end(), 0.3005f);
        depth.samples[4] = 0.302f;
        qve::Image target(6, 1, 1, 0);
        paint({greySprite(1, 0, 1, 1, 1.0, 0.0, 0.3f), greySprite(4, 0, 1, 1, 4.0, 0.0, 0.3f)}, target, 0.0, 0.5, 1.0,
              0.0, 0.0, 0.0, -1.0, -1.0, &depth, 0.5f);
        EXPECT_FLOAT_EQ(at(target, 0, 1, 0), 0.1f);
        EXPECT_EQ(at(target, 0, 4, 0), 0.0f);
    }
    // A strongly negative zoom gain shrinks the sprite to the floor scale
    // 0.2: zoomed about its own centre (20.6, 20.5), target column 20 samples
    // the sprite at u = (20.5 - 20.6) / 0.2 + 1.6 - 0.5 = 0.6, row v = 0.
    {
        qve::Image target(40, 40, 1, 0);
        // The gain would give 1 - 100 * 0.5 = -49, which the floor turns into 0.2. Each target
        // column then steps over five sprite samples: columns 19 and 21 map to u = -4.4 and 5.6,
        // outside the valid range 0 to 2.
        paint({greySprite(19, 20, 3, 1, 20.6, 20.5, 1.0f)}, target, 0.0, 0.5, 1.0, 0.0, 0.0, -100.0, 20.6, 20.5);
        EXPECT_NEAR(at(target, 0, 20, 20), 0.1 + 0.1 * 0.6, 1e-6);
        float sum = 0.0f;
        for (const float v : target.samples) sum += v;
        EXPECT_EQ(sum, at(target, 0, 20, 20)); // nothing else is painted
    }
    // Alpha above 1 counts as 1.
    {
        qve::Star s = greySprite(0, 0, 1, 1, 0.0, 0.0, 0.5f);
        s.pixels = {0.3f};
        s.alpha = {2.5f};
        qve::Image target(1, 1, 1, 0);
        paint({s}, target, 0.0, 0.5, 1.0, 0.0);
        // Without the cap the pixel would receive 0.3 * 2.5 = 0.75.
        EXPECT_FLOAT_EQ(target.samples[0], 0.3f);
    }
}

TEST(RecolorStarSprites, LumaThresholdsAndClamp)
{
    // Image pixels: a green-heavy one, one whose luma is 2e-5 and one of 5e-6.
    qve::Image image(3, 1, 3, 1);
    const float rgb[3][3] = {{0.1f, 0.5f, 0.05f}, {2e-5f, 2e-5f, 2e-5f}, {5e-6f, 5e-6f, 5e-6f}};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) image.samples[std::size_t(c * 3 + x)] = rgb[x][c];
    qve::Star s;
    // The box origin is left at its default, and the expectations below need it to be (0, 0) so
    // that sprite and image columns line up.
    s.boxW = 3;
    s.boxH = 2;
    s.channels = 3;
    // Row 0: bright sprite pixels over each image pixel; row 1 (outside the
    // one-row image) is left alone.
    s.pixels = {0.9f, 0.9f, 0.9f, 0.4f, 0.3f, 0.2f, 0.4f, 0.3f, 0.2f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    qve::Star faint = s;
    faint.pixels[0] = faint.pixels[1] = faint.pixels[2] = 2e-5f; // luma above 1e-5: recoloured
    faint.pixels[3] = faint.pixels[4] = faint.pixels[5] = 5e-6f; // below: left alone
    std::vector<qve::Star> stars{s, faint};
    qve::recolorStarSprites(stars, image);
    const float m = 0.2126f * 0.1f + 0.7152f * 0.5f + 0.0722f * 0.05f;
    // The factor is about 0.9 / 0.38247 = 2.353, so green would become 1.18 and is cut to 1. The
    // clamped pixel ends up darker than the sprite pixel it replaces; luma is kept only while no
    // channel clips.
    const float k = (0.2126f * 0.9f + 0.7152f * 0.9f + 0.0722f * 0.9f) / m;
    EXPECT_FLOAT_EQ(stars[0].pixels[0], k * 0.1f);
    EXPECT_EQ(stars[0].pixels[1], 1.0f); // clamped
    EXPECT_FLOAT_EQ(stars[0].pixels[2], k * 0.05f);
    // A grey image pixel of luma 2e-5 makes the sprite pixel grey at its own luma.
    const float d1 = 0.2126f * 0.4f + 0.7152f * 0.3f + 0.0722f * 0.2f;
    const float m1 = 0.2126f * 2e-5f + 0.7152f * 2e-5f + 0.0722f * 2e-5f;
    // The sprite pixel has luma 0.31404 and takes the image's neutral hue, so all three channels
    // become about 0.314 although they started at 0.4, 0.3 and 0.2.
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(stars[0].pixels[std::size_t(3 + c)], d1 / m1 * 2e-5f) << c;
    EXPECT_EQ(stars[0].pixels[6], 0.4f); // image luma 5e-6: left alone
    for (std::size_t i = 9; i < 18; ++i) EXPECT_EQ(stars[0].pixels[i], 0.5f);
    const float kf = (0.2126f * 2e-5f + 0.7152f * 2e-5f + 0.0722f * 2e-5f) / m;
    EXPECT_FLOAT_EQ(stars[1].pixels[1], kf * 0.5f);
    // The image pixel beneath has luma 2e-5, which is enough for recolouring, so it is the
    // sprite's own low luma that keeps this pixel unchanged.
    EXPECT_EQ(stars[1].pixels[3], 5e-6f);
}

} // namespace
