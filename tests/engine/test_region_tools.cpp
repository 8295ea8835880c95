#include "engine/region_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using qve::Image;
using qve::ImagePoint;

float at(const Image& img, int x, int y) { return img.samples[size_t(y) * img.width + x]; }

// The set pixels as text rows ('#' set, '.' clear), to compare shapes.
std::string picture(const Image& m) {
    std::string s;
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) s += at(m, x, y) > 0.5f ? '#' : '.';
        s += '\n';
    }
    return s;
}

Image filled(int w, int h, float v) {
    Image img(w, h, 1, 0);
    std::fill(img.samples.begin(), img.samples.end(), v);
    return img;
}

TEST(RasterizeOutline, Polygons) {
    Image m = filled(8, 8, 0.7f);  // stale contents are cleared
    qve::rasterizeOutline({{2, 2}, {6, 2}, {6, 6}, {2, 6}}, false, m);
    EXPECT_EQ(picture(m),
              "........\n"
              "........\n"
              "..####..\n"
              "..####..\n"
              "..####..\n"
              "..####..\n"
              "........\n"
              "........\n");

    // A bow tie crosses itself; each lobe fills by the even-odd rule.
    Image bow(8, 6, 1, 0);
    qve::rasterizeOutline({{0, 0}, {8, 6}, {8, 0}, {0, 6}}, false, bow);
    EXPECT_EQ(picture(bow),
              "#......#\n"
              "##....##\n"
              "###..###\n"
              "###..###\n"
              "##....##\n"
              "#......#\n");

    // A square with a square hole traced as one outline.
    Image ring(7, 7, 1, 0);
    qve::rasterizeOutline({{0, 0}, {7, 0}, {7, 7}, {0, 7}, {0, 0}, {2, 2}, {2, 5}, {5, 5}, {5, 2}, {2, 2}}, false,
                          ring);
    EXPECT_EQ(picture(ring),
              "#######\n"
              "#######\n"
              "##...##\n"
              "##...##\n"
              "##...##\n"
              "#######\n"
              "#######\n");

    // Parts outside the image are clipped; one point only clears.
    Image clip(4, 4, 1, 0);
    qve::rasterizeOutline({{-10, -10}, {2, -10}, {2, 2}, {-10, 2}}, false, clip);
    EXPECT_EQ(picture(clip), "##..\n##..\n....\n....\n");
    qve::rasterizeOutline({{1, 1}}, false, clip);
    EXPECT_EQ(picture(clip), "....\n....\n....\n....\n");
}

TEST(RasterizeOutline, Ellipses) {
    Image m(11, 11, 1, 0);
    qve::rasterizeOutline({{0, 0}, {10, 10}}, true, m);
    EXPECT_EQ(at(m, 5, 5), 1.0f);
    EXPECT_EQ(at(m, 0, 0), 0.0f);
    EXPECT_EQ(at(m, 0, 4), 1.0f);  // centre (0.5, 4.5) is inside
    EXPECT_EQ(at(m, 10, 5), 0.0f); // beyond the right edge of the box
    // The corners may come in either order.
    Image swapped(11, 11, 1, 0);
    qve::rasterizeOutline({{10, 10}, {0, 0}}, true, swapped);
    EXPECT_EQ(swapped.samples, m.samples);

    Image dot(6, 6, 1, 0);
    qve::rasterizeOutline({{3, 3}, {3, 3}}, true, dot);
    for (float v : dot.samples) EXPECT_EQ(v, 0.0f);
    // A one-pixel box covers its one pixel (half-axes at least 0.5).
    qve::rasterizeOutline({{2, 2}, {3, 3}}, true, dot);
    EXPECT_EQ(picture(dot), "......\n......\n..#...\n......\n......\n......\n");
}

TEST(RasterizeOutline, CoordinatesBeyondIntegersClipInsteadOfWrapping) {
    const double huge = 1e12;
    Image m(5, 5, 1, 0);
    // Left edge far outside: every row still fills from column 0.
    qve::rasterizeOutline({{-huge, 1}, {3, 1}, {3, 3}, {-huge, 3}}, false, m);
    EXPECT_EQ(picture(m), ".....\n###..\n###..\n.....\n.....\n");
    // A bottom beyond any integer: no row is visited rather than a wrap.
    qve::rasterizeOutline({{0, 0}, {4, 0}, {4, huge}, {0, huge}}, false, m);
    for (float v : m.samples) EXPECT_EQ(v, 0.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN coordinates give no crossing and no row rather than a stray fill.
    qve::rasterizeOutline({{nan, 0}, {4, nan}, {1, 3}}, false, m);
    EXPECT_EQ(picture(m), ".....\n.....\n.....\n.....\n.....\n");
    qve::rasterizeOutline({{nan, nan}, {2, 2}}, true, m);
    EXPECT_EQ(picture(m), ".....\n.....\n.....\n.....\n.....\n");
}

TEST(FloodFillRegion, ToleranceRelativeToTheSeed) {
    Image layer(6, 1, 1, 0);
    layer.samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.2f};
    struct Case {
        int seed;
        double tol;
        const char* expect;
    } cases[] = {
        {1, 0.0, ".#....\n"},
        {1, 0.1001, "###...\n"},  // reaches 0.3 but not 0.4, so not the far 0.2
        {1, 0.35, "######\n"},
        {1, -1.0, ".#....\n"},    // a negative tolerance counts as 0
        {4, 0.15, "...##.\n"},
    };
    for (const Case& c : cases) {
        Image m = filled(6, 1, 0.9f);
        qve::floodFillRegion(layer, c.seed, 0, c.tol, m);
        EXPECT_EQ(picture(m), c.expect) << c.seed << " " << c.tol;
    }

    Image constant = filled(5, 4, 0.3f);
    Image all(5, 4, 1, 0);
    qve::floodFillRegion(constant, 2, 2, 0.0, all);
    for (float v : all.samples) EXPECT_EQ(v, 1.0f);

    // 4-connected: a diagonal touch does not join.
    Image grid = filled(3, 3, 0.0f);
    grid.samples = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    Image m(3, 3, 1, 0);
    qve::floodFillRegion(grid, 1, 1, 0.0, m);
    EXPECT_EQ(picture(m), "...\n.#.\n...\n");

    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}}) {
        Image outside = filled(3, 3, 1.0f);
        qve::floodFillRegion(grid, x, y, 1.0, outside);
        for (float v : outside.samples) EXPECT_EQ(v, 0.0f) << x << "," << y;
    }
}

TEST(TransformLayer, InverseMappingOfTheGizmo) {
    Image src(6, 4, 1, 0);
    for (size_t i = 0; i < src.samples.size(); ++i) src.samples[i] = float(i % 7) / 7.0f;
    qve::DepthAction a;
    qve::transformLayer(src, 3.0, 2.0, 0.0, 1.0, 1.0, 0.0, 0.0, a);
    EXPECT_EQ(a.cover.samples, src.samples);
    EXPECT_EQ(a.cover.width, 6);

    qve::transformLayer(src, 3.0, 2.0, 0.0, 1.0, 1.0, 1.0, 0.0, a);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(at(a.cover, 0, y), 0.0f);
        for (int x = 1; x < 6; ++x) EXPECT_FLOAT_EQ(at(a.cover, x, y), at(src, x - 1, y)) << x << "," << y;
    }

    // Half a pixel of translation blends neighbours and fades at the border.
    qve::transformLayer(src, 3.0, 2.0, 0.0, 1.0, 1.0, 0.5, 0.0, a);
    EXPECT_FLOAT_EQ(at(a.cover, 0, 1), 0.5f * at(src, 0, 1));
    EXPECT_FLOAT_EQ(at(a.cover, 3, 1), 0.5f * (at(src, 2, 1) + at(src, 3, 1)));

    // A quarter turn about the centre of a square moves a corner mark.
    Image mark(5, 5, 1, 0);
    mark.samples[0] = 1.0f;  // (0, 0)
    qve::transformLayer(mark, 2.5, 2.5, M_PI / 2, 1.0, 1.0, 0.0, 0.0, a);
    EXPECT_NEAR(at(a.cover, 4, 0), 1.0, 1e-9);
    EXPECT_NEAR(at(a.cover, 0, 0), 0.0, 1e-9);

    // Scale 2 about the centre doubles a block.
    Image block(8, 8, 1, 0);
    for (int y = 3; y <= 4; ++y)
        for (int x = 3; x <= 4; ++x) block.samples[size_t(y) * 8 + x] = 1.0f;
    qve::transformLayer(block, 4.0, 4.0, 0.0, 2.0, 2.0, 0.0, 0.0, a);
    EXPECT_NEAR(at(a.cover, 2, 2), 0.5625, 1e-6);  // bilinear at source (2.75, 2.75)
    EXPECT_NEAR(at(a.cover, 3, 4), 1.0, 1e-6);
    EXPECT_EQ(at(a.cover, 0, 0), 0.0f);
    // Scale 0 counts as 0.02: the whole mask shrinks to the one pixel
    // whose centre is the transform centre.
    qve::DepthAction tiny, floorScale;
    qve::transformLayer(filled(8, 8, 1.0f), 4.5, 4.5, 0.0, 0.0, -3.0, 0.0, 0.0, tiny);
    qve::transformLayer(filled(8, 8, 1.0f), 4.5, 4.5, 0.0, 0.02, 0.02, 0.0, 0.0, floorScale);
    EXPECT_EQ(tiny.cover.samples, floorScale.cover.samples);
    Image one(8, 8, 1, 0);
    one.samples[size_t(4) * 8 + 4] = 1.0f;
    EXPECT_EQ(picture(tiny.cover), picture(one));

    // Transforming a cover onto itself works from a copy.
    a.cover = src;
    qve::transformLayer(a.cover, 3.0, 2.0, 0.0, 1.0, 1.0, 1.0, 0.0, a);
    EXPECT_FLOAT_EQ(at(a.cover, 3, 2), at(src, 2, 2));

    qve::transformLayer(Image(), 0, 0, 0, 1, 1, 0, 0, a);
    EXPECT_TRUE(a.cover.empty());
}

TEST(SampleBilinear, ClampedToTheEdge) {
    Image l(3, 2, 1, 0);
    l.samples = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    struct Case {
        double x, y, v;
    } cases[] = {{-5, -5, 0.0}, {2, 1, 5.0}, {10, 10, 5.0}, {0.5, 0, 0.5}, {1.5, 0.5, 3.0}, {0.25, 1, 3.25}};
    for (const Case& c : cases) EXPECT_NEAR(qve::sampleBilinear(l, c.x, c.y), c.v, 1e-12) << c.x << "," << c.y;
    EXPECT_EQ(qve::sampleBilinear(Image(), 1, 1), 0.0);
}

TEST(SampleAlongSegment, CrossSection) {
    Image ramp(20, 5, 1, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 20; ++x) ramp.samples[size_t(y) * 20 + x] = float(x) / 19.0f;
    std::vector<float> s{9.0f};
    double length = 0.0;
    EXPECT_FALSE(qve::sampleAlongSegment(ramp, {1, 1}, {1.9, 1}, s, length));
    EXPECT_NEAR(length, 0.9, 1e-12);
    EXPECT_TRUE(s.empty());

    ASSERT_TRUE(qve::sampleAlongSegment(ramp, {0, 2}, {10, 2}, s, length));
    EXPECT_EQ(length, 10.0);
    ASSERT_EQ(s.size(), 10u);
    EXPECT_NEAR(s.front(), 0.0, 1e-6);
    EXPECT_NEAR(s.back(), 10.0 / 19.0, 1e-6);
    EXPECT_NEAR(s[3], (10.0 / 9.0 * 3.0) / 19.0, 1e-6);

    // Three taps across the line: along a row of a vertical step the mean
    // takes one tap from each side.
    Image step(5, 5, 1, 0);
    for (int x = 0; x < 5; ++x) step.samples[size_t(3) * 5 + x] = 0.9f;
    ASSERT_TRUE(qve::sampleAlongSegment(step, {0, 2}, {4, 2}, s, length));
    for (float v : s) EXPECT_NEAR(v, 0.3, 1e-6);

    // Values are held to 0..1; the shortest segment still gives two samples.
    Image bright = filled(4, 4, 3.0f);
    ASSERT_TRUE(qve::sampleAlongSegment(bright, {0, 0}, {1, 0}, s, length));
    EXPECT_EQ(s, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_FALSE(qve::sampleAlongSegment(Image(), {0, 0}, {3, 0}, s, length));

    // A segment whose sample count no list can hold is refused with its
    // length set, instead of converting that count to an integer.
    length = 0.0;
    EXPECT_FALSE(qve::sampleAlongSegment(ramp, {0, 0}, {1e100, 0}, s, length));
    EXPECT_EQ(length, 1e100);
    EXPECT_TRUE(s.empty());
}

} // namespace
