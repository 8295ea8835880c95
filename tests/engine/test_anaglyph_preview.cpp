// Renders the red/cyan anaglyph of a generated sky (a star field over a
// nebula-like glow, depth from the glow's brightness) the way the main
// window's default view does, writes it as a PNG beside this test program
// for a look through real glasses, and checks what the picture must show.
#include "engine/eye_renderer.h"
#include "engine/image.h"
#include "engine/params.h"
#include "engine/stereo_frames.h"
#include "stars/star_records.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

constexpr int kW = 360;
constexpr int kH = 240;

// Small deterministic generator so the scene is the same everywhere.
struct Lcg {
    uint64_t s;
    double next()
    {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / double(1ull << 53);
    }
};

struct Sky {
    qve::Image picture;
    qve::Image depth;
    std::vector<qve::Star> stars;
    int probe = -1; // index of the isolated test star
};

qve::Star gaussianStar(double x, double y, double sigma, double peak, float depth, const double rgb[3])
{
    qve::Star s;
    const int r = int(std::ceil(3 * sigma));
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.boxX = int(std::floor(x)) - r;
    s.boxY = int(std::floor(y)) - r;
    s.boxW = 2 * r + 2;
    s.boxH = 2 * r + 2;
    s.channels = 3;
    s.brightness = float(peak);
    for (int j = 0; j < s.boxH; ++j)
        for (int i = 0; i < s.boxW; ++i) {
            const double dx = s.boxX + i - x, dy = s.boxY + j - y;
            const double v = peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            for (int c = 0; c < 3; ++c) s.pixels.push_back(float(v * rgb[c]));
            s.alpha.push_back(float(std::min(1.0, v / peak * 4.0)));
        }
    return s;
}

Sky makeSky()
{
    Sky sky;
    sky.picture = qve::Image(kW, kH, 3, 1);
    sky.depth = qve::Image(kW, kH, 1, 0);
    struct Blob {
        double x, y, r, rgb[3];
    } blobs[] = {{120, 100, 70, {0.55, 0.12, 0.20}},
                 {230, 140, 90, {0.15, 0.30, 0.55}},
                 {180, 60, 40, {0.45, 0.35, 0.10}}};
    const std::size_t n = sky.picture.planeSize();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double rgb[3] = {0.02, 0.025, 0.04};
            double glow = 0.0;
            for (const Blob& b : blobs) {
                const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.r * b.r);
                // Ripples make it filamentary rather than a smooth ball.
                const double f = std::exp(-d2) * (0.75 + 0.25 * std::sin(x * 0.11 + y * 0.07 + b.r));
                glow += f;
                for (int c = 0; c < 3; ++c) rgb[c] += f * b.rgb[c];
            }
            const std::size_t i = std::size_t(y) * kW + std::size_t(x);
            for (int c = 0; c < 3; ++c) sky.picture.samples[std::size_t(c) * n + i] = float(std::min(rgb[c], 0.6));
            sky.depth.samples[i] = float(0.2 + 0.6 * std::min(glow, 1.0)); // brighter glow = nearer
        }

    Lcg rng{20261221};
    const double white[3] = {1.0, 0.95, 0.9};
    for (int k = 0; k < 220; ++k) {
        const double x = 8 + rng.next() * (kW - 16), y = 8 + rng.next() * (kH - 16);
        const double warm = rng.next();
        const double rgb[3] = {0.8 + 0.2 * warm, 0.85, 1.0 - 0.3 * warm};
        const double peak = 0.08 + 0.3 * std::pow(rng.next(), 3.0);
        qve::Star s = gaussianStar(x, y, 0.6 + 0.9 * rng.next(), peak, float(0.3 + 0.7 * rng.next()), rgb);
        if (x > 280 && y > 180) continue; // keep the probe's corner to itself
        sky.stars.push_back(s);
    }
    // An isolated bright, near star in a dark corner to measure disparity on.
    sky.probe = int(sky.stars.size());
    sky.stars.push_back(gaussianStar(330.3, 210.0, 1.4, 0.4, 0.95f, white));
    return sky;
}

// Light-weighted centroid (x) of plane c of a - b inside a window.
double centroidX(const qve::Image& a, const qve::Image& b, int c, int x0, int y0, int x1, int y1)
{
    double sum = 0, moment = 0;
    const std::size_t n = a.planeSize();
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = std::size_t(c) * n + std::size_t(y) * std::size_t(a.width) + std::size_t(x);
            const double v = double(a.samples[i]) - double(b.samples[i]);
            sum += v;
            moment += v * x;
        }
    return sum > 0 ? moment / sum : -1.0;
}

std::filesystem::path outputPath()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::current_path() : exe.parent_path()) / "anaglyph_preview.png";
}

TEST(AnaglyphPreview, GeneratedSkyRendersWithStarDisparityAndIsWritten)
{
    const Sky sky = makeSky();
    qve::QVParams params; // defaults: colour anaglyph, automatic convergence, parallax 20
    params.postSaturation = 0.15f;
    params.postGamma = 1.1f;

    qve::Image anaglyph, withoutStars;
    qve::renderAnaglyph(sky.picture, sky.depth, params, anaglyph, &sky.stars, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
    qve::renderAnaglyph(sky.picture, sky.depth, params, withoutStars, nullptr, {}, nullptr, nullptr, 1.0, 1.0, 1.0);
    ASSERT_EQ(anaglyph.width, kW);
    ASSERT_EQ(anaglyph.height, kH);
    ASSERT_EQ(anaglyph.channels, 3);
    for (const float v : anaglyph.samples) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);

    // The probe star's light in red comes from the left eye, in green from
    // the right: the two are apart by the full disparity
    // parallax * (depth - convergence).
    const double convergence = qve::medianDepth(sky.depth);
    const qve::Star& probe = sky.stars[std::size_t(sky.probe)];
    const double disparity = params.parallaxAmount * (probe.depth - convergence);
    ASSERT_GT(disparity, 8.0);
    const double red = centroidX(anaglyph, withoutStars, 0, 300, 195, 359, 226);
    const double green = centroidX(anaglyph, withoutStars, 1, 300, 195, 359, 226);
    EXPECT_NEAR(red - green, disparity, 0.15);
    EXPECT_NEAR((red + green) / 2, probe.x, 0.15);

    // The stars add light; the glow is not washed out.
    double starLight = 0.0;
    for (std::size_t i = 0; i < anaglyph.samples.size(); ++i)
        starLight += double(anaglyph.samples[i]) - double(withoutStars.samples[i]);
    EXPECT_GT(starLight, 50.0);

    const QImage png = qve::toQImage(anaglyph);
    const std::filesystem::path path = outputPath();
    ASSERT_TRUE(png.save(QString::fromStdString(path.string()), "PNG"));
    std::cout << "anaglyph preview written to " << path.string() << std::endl;
    const QImage back(QString::fromStdString(path.string()));
    ASSERT_EQ(back.width(), kW);
    ASSERT_EQ(back.height(), kH);
    const QImage backRgba = back.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < kH; y += 37)
        for (int x = 0; x < kW; x += 41) ASSERT_EQ(backRgba.pixel(x, y), png.pixel(x, y)) << x << "," << y;
}

} // namespace
