#include "engine/color_post.h"
#include "tests/engine/color_post_cases.h"
#include "tests/engine/color_post_reference.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using qve::Image;
using qve::QVParams;

namespace {

using Rgb = std::array<float, 3>;

Rgb post(const Rgb& in, const QVParams& p) {
    Image img(1, 1, 3, 1);
    img.samples = {in[0], in[1], in[2]};
    qve::applyColorPost(img, p);
    return {img.samples[0], img.samples[1], img.samples[2]};
}

float postGrey(float v, const QVParams& p) {
    Image img(1, 1, 1, 0);
    img.samples = {v};
    qve::applyColorPost(img, p);
    return img.samples[0];
}

void expectRgb(const Rgb& got, const Rgb& want, float tol, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], tol) << what << ", channel " << i;
}

Image randomPicture(int channels) {
    Image img(9, 7, channels, channels >= 3 ? 1 : 0);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (float& v : img.samples) v = dist(rng);
    return img;
}

} // namespace

TEST(ColorPostNeutral, EveryPostValueCounts) {
    const QVParams defaults;
    EXPECT_TRUE(qve::isColorPostNeutral(defaults));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<const char*, std::function<void(QVParams&)>>> changes = {
        {"black", [](QVParams& p) { p.postBlack = 0.01f; }},
        {"white", [](QVParams& p) { p.postWhite = 0.99f; }},
        {"gamma", [](QVParams& p) { p.postGamma = 1.1f; }},
        {"brightness", [](QVParams& p) { p.postBrightness = -0.1f; }},
        {"contrast", [](QVParams& p) { p.postContrast = 0.2f; }},
        {"temperature", [](QVParams& p) { p.postTemperature = 0.1f; }},
        {"tint", [](QVParams& p) { p.postTint = -0.1f; }},
        {"saturation", [](QVParams& p) { p.postSaturation = 0.5f; }},
        {"vibrance", [](QVParams& p) { p.postVibrance = 0.5f; }},
        {"hue", [](QVParams& p) { p.postHue = 1.0f; }},
        {"NaN gamma", [nan](QVParams& p) { p.postGamma = nan; }},
        {"NaN hue", [nan](QVParams& p) { p.postHue = nan; }},
    };
    for (const auto& [what, change] : changes) {
        QVParams p;
        change(p);
        EXPECT_FALSE(qve::isColorPostNeutral(p)) << what;
    }

    QVParams off;
    off.postEnabled = false;
    EXPECT_TRUE(qve::isColorPostNeutral(off));
}

TEST(ColorPost, NeutralOrSwitchedOffLeavesThePicture) {
    Image img = randomPicture(3);
    const Image before = img;
    qve::applyColorPost(img, QVParams{});
    EXPECT_EQ(img.samples, before.samples);

    QVParams off;
    off.postEnabled = false;
    off.postGamma = 2.0f;
    off.postSaturation = 1.0f;
    off.postHue = 90.0f;
    qve::applyColorPost(img, off);
    EXPECT_EQ(img.samples, before.samples);

    // An empty picture is left alone whatever the settings.
    Image empty;
    QVParams strong;
    strong.postContrast = 0.5f;
    qve::applyColorPost(empty, strong);
    EXPECT_TRUE(empty.samples.empty());
}

TEST(ColorPost, ToneCurve) {
    struct Case {
        const char* what;
        std::function<void(QVParams&)> set;
        float in, out, tol;
    };
    const auto levels = [](QVParams& p) {
        p.postBlack = 0.2f;
        p.postWhite = 0.7f;
    };
    const Case cases[] = {
        {"black point", levels, 0.2f, 0.0f, 1e-6f},
        {"white point", levels, 0.7f, 1.0f, 1e-6f},
        {"levels midpoint", levels, 0.45f, 0.5f, 1e-6f},
        {"below black", levels, 0.1f, 0.0f, 0.0f},
        {"above white", levels, 0.9f, 1.0f, 0.0f},
        // White at or below black: the gain is 1 / 0.0001.
        {"collapsed levels", [](QVParams& p) { p.postBlack = 0.5f; p.postWhite = 0.4f; },
         0.50003f, 0.3f, 2e-3f},
        // Gamma below 0.01 uses the exponent 100.
        {"gamma floor", [](QVParams& p) { p.postGamma = 0.005f; }, 0.99f, float(std::pow(0.99, 100.0)), 1e-6f},
        {"gamma 2", [](QVParams& p) { p.postGamma = 2.0f; }, 0.25f, 0.5f, 1e-6f},
        {"contrast -1", [](QVParams& p) { p.postContrast = -1.0f; p.postBrightness = 0.3f; }, 0.9f, 0.5f, 0.0f},
        {"contrast 1", [](QVParams& p) { p.postContrast = 1.0f; }, 0.6f, 0.7f, 1e-6f},
        {"brightness", [](QVParams& p) { p.postBrightness = 0.1f; }, 0.3f, 0.4f, 1e-6f},
        {"brightness clamps", [](QVParams& p) { p.postBrightness = 0.8f; }, 0.5f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        QVParams p;
        c.set(p);
        EXPECT_NEAR(postGrey(c.in, p), c.out, c.tol) << c.what << " (one plane)";
        // On RGB the same curve reaches every channel.
        expectRgb(post({c.in, c.in, c.in}, p), {c.out, c.out, c.out}, c.tol, c.what);
    }
}

TEST(ColorPost, ColourSteps) {
    struct Case {
        const char* what;
        std::function<void(QVParams&)> set;
        Rgb in, out;
        float tol;
    };
    const Rgb grey{0.5f, 0.5f, 0.5f};
    const Rgb red{1.0f, 0.0f, 0.0f};
    const auto luma = [](double r, double g, double b) { return float(0.2126 * r + 0.7152 * g + 0.0722 * b); };
    const float warmLuma = luma(0.65, 0.5, 0.35);
    const float pixelLuma = luma(0.8, 0.4, 0.2);
    // (0.6, 0.4, 0.4) saturated by 2 around its luma, then turned to green.
    const double y = 0.2126 * 0.6 + 0.7152 * 0.4 + 0.0722 * 0.4;
    const float boostedMax = float(y + (0.6 - y) * 2.0), boostedMin = float(y + (0.4 - y) * 2.0);
    const Case cases[] = {
        {"warmth", [](QVParams& p) { p.postTemperature = 1.0f; }, grey, {0.65f, 0.5f, 0.35f}, 1e-6f},
        {"cool", [](QVParams& p) { p.postTemperature = -1.0f; }, grey, {0.35f, 0.5f, 0.65f}, 1e-6f},
        {"tint", [](QVParams& p) { p.postTint = 1.0f; }, grey, {0.5f, 0.35f, 0.5f}, 1e-6f},
        {"warmth clamps", [](QVParams& p) { p.postTemperature = 1.0f; }, {0.9f, 0.9f, 0.9f}, {1.0f, 0.9f, 0.63f}, 1e-6f},
        {"desaturate to luma", [](QVParams& p) { p.postSaturation = -1.0f; }, {0.8f, 0.4f, 0.2f},
         {pixelLuma, pixelLuma, pixelLuma}, 1e-6f},
        // Warmth comes before saturation: the grey is the luma of the
        // warmed pixel, not the warmed grey.
        {"warmth then saturation", [](QVParams& p) { p.postTemperature = 1.0f; p.postSaturation = -1.0f; }, grey,
         {warmLuma, warmLuma, warmLuma}, 1e-6f},
        {"hue 120", [](QVParams& p) { p.postHue = 120.0f; }, red, {0.0f, 1.0f, 0.0f}, 1e-6f},
        {"hue 240", [](QVParams& p) { p.postHue = 240.0f; }, red, {0.0f, 0.0f, 1.0f}, 1e-6f},
        {"hue -120", [](QVParams& p) { p.postHue = -120.0f; }, red, {0.0f, 0.0f, 1.0f}, 1e-6f},
        {"hue 60", [](QVParams& p) { p.postHue = 60.0f; }, red, {1.0f, 1.0f, 0.0f}, 1e-6f},
        {"hue 360", [](QVParams& p) { p.postHue = 360.0f; }, {0.8f, 0.4f, 0.2f}, {0.8f, 0.4f, 0.2f}, 1e-6f},
        {"hue 180 of orange", [](QVParams& p) { p.postHue = 180.0f; }, {0.8f, 0.4f, 0.2f}, {0.2f, 0.6f, 0.8f}, 1e-6f},
        {"hue leaves grey", [](QVParams& p) { p.postHue = 77.0f; }, grey, grey, 1e-6f},
        // Saturation before hue: the rotated colour keeps the boosted chroma.
        {"saturation then hue", [](QVParams& p) { p.postSaturation = 1.0f; p.postHue = 120.0f; },
         {0.6f, 0.4f, 0.4f}, {boostedMin, boostedMax, boostedMin}, 1e-6f},
    };
    for (const Case& c : cases) {
        QVParams p;
        c.set(p);
        expectRgb(post(c.in, p), c.out, c.tol, c.what);
    }
}

TEST(ColorPost, VibranceSparesSaturatedPixels) {
    QVParams p;
    p.postVibrance = 0.5f;
    // The spread around the luma grows by (1 - s) * 0.5 + 1 with s the HSV
    // saturation: 1.4 for s = 0.2, about 1.056 for s = 8/9.
    const auto gain = [&](const Rgb& in) {
        const Rgb out = post(in, p);
        const double y = 0.2126 * in[0] + 0.7152 * in[1] + 0.0722 * in[2];
        return (out[0] - y) / (in[0] - y);
    };
    EXPECT_NEAR(gain({0.5f, 0.45f, 0.4f}), 1.4, 1e-5);
    EXPECT_NEAR(gain({0.9f, 0.1f, 0.1f}), 1.0 + 0.5 / 9.0, 1e-5);
}

TEST(ColorPost, PlanesBeyondTheColourOnesAreLeft) {
    QVParams p;
    p.postGamma = 2.0f;
    p.postTemperature = 1.0f;
    p.postSaturation = 1.0f;
    p.postHue = 90.0f;
    for (int channels : {1, 2, 3, 4}) {
        Image img = randomPicture(channels);
        const Image before = img;
        qve::applyColorPost(img, p);
        const size_t n = img.planeSize();
        if (channels < 3) {
            // Only the tone curve, only on plane 0.
            for (size_t i = 0; i < n; ++i)
                EXPECT_NEAR(img.samples[i], std::sqrt(before.samples[i]), 1e-6f) << channels << " planes";
        }
        const int firstUntouched = channels < 3 ? 1 : 3;
        EXPECT_TRUE(std::equal(img.samples.begin() + long(firstUntouched * n), img.samples.end(),
                               before.samples.begin() + long(firstUntouched * n)))
            << channels << " planes";
        for (float v : img.samples) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

TEST(ColorPost, WholePictureMatchesThePerPixelStepsBitForBit) {
    struct Setting {
        float black, white, gamma, brightness, contrast, temperature, tint, saturation, vibrance, hue;
    };
    const Setting settings[] = {
        {0.02f, 0.95f, 1.2f, 0.03f, 0.15f, 0.1f, -0.05f, 0.2f, 0.3f, 15.0f},
        {0.1f, 0.8f, 0.7f, -0.1f, -0.3f, -0.4f, 0.2f, -0.5f, 0.8f, -200.0f},
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 359.0f},
        {0.0f, 1.0f, 2.2f, 0.0f, 0.4f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
    };
    // Odd size so the last chunk is partial; grey and saturated pixels
    // mixed in so every hexcone sector and the clip points are reached.
    Image src(53, 29, 3, 1);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-0.1f, 1.1f);
    for (float& v : src.samples) v = dist(rng);
    const size_t n = src.planeSize();
    for (size_t i = 0; i < n; i += 7) src.samples[n + i] = src.samples[2 * n + i] = src.samples[i];
    for (size_t i = 3; i < n; i += 11) src.samples[n + i] = 0.0f;
    // Runs of equal samples, one across a 64-pixel boundary, and repeats
    // broken by clipped samples and by other values.
    std::fill(src.samples.begin() + 100, src.samples.begin() + 230, 0.3f);
    const float pattern[] = {0.6f, 0.6f, 1.2f, 0.6f, 0.2f, 0.2f, -0.1f, 0.6f, 0.6f, 0.45f};
    for (size_t i = 0; i < 60; ++i) src.samples[n + 500 + i] = pattern[i % std::size(pattern)];
    // A grey stretch longer than 64 pixels, as in a monochrome picture.
    for (size_t i = 700; i < 900; ++i) src.samples[n + i] = src.samples[2 * n + i] = src.samples[i];
    for (const Setting& st : settings) {
        QVParams p;
        p.postBlack = st.black;
        p.postWhite = st.white;
        p.postGamma = st.gamma;
        p.postBrightness = st.brightness;
        p.postContrast = st.contrast;
        p.postTemperature = st.temperature;
        p.postTint = st.tint;
        p.postSaturation = st.saturation;
        p.postVibrance = st.vibrance;
        p.postHue = st.hue;
        forEachSimdFlavour([&] {
            Image img = src;
            qve::applyColorPost(img, p);
            size_t mismatches = 0;
            for (size_t i = 0; i < n; ++i) {
                const Rgb want =
                    qvtest::referencePost({src.samples[i], src.samples[n + i], src.samples[2 * n + i]}, p);
                for (int c = 0; c < 3; ++c) mismatches += img.samples[size_t(c) * n + i] != want[size_t(c)];
            }
            EXPECT_EQ(mismatches, 0u) << "hue " << st.hue;
        });
    }
}

// Millions of samples under random settings (every step on and off, gammas
// inside and beyond the fast power's range) and pixels (clipped, grey,
// tiny ones among ordinary ones), grey and colour pictures: each stored
// value equals the per-pixel reference's, bit for bit. A billion more are
// compared by bench_color_post_exact.
TEST(ColorPost, RandomSettingsAndPixelsMatchTheReferenceBitForBit) {
    std::mt19937_64 rng(7);
    size_t compared = 0, mismatches = 0;
    for (int picture = 0; picture < 48; ++picture) {
        const bool rgb = picture % 6 != 0;
        Image img(331, 97, rgb ? 3 : 1, rgb ? 1 : 0);  // odd sizes: partial chunks
        qvtest::fillRandomPixels(img, rng);
        const QVParams p = qvtest::randomPostSettings(rng);
        const Image before = img;
        const size_t n = img.planeSize();
        forEachSimdFlavour([&] {
        img = before;
        qve::applyColorPost(img, p);
        for (size_t i = 0; i < n; ++i) {
            if (rgb) {
                const qvtest::Rgb want =
                    qvtest::referencePost({before.samples[i], before.samples[n + i], before.samples[2 * n + i]}, p);
                for (int c = 0; c < 3; ++c) mismatches += img.samples[size_t(c) * n + i] != want[size_t(c)];
                compared += 3;
            } else {
                mismatches += img.samples[i] != float(qvtest::toneReference(before.samples[i], p));
                ++compared;
            }
        }
        });
    }
    EXPECT_GT(compared, 4000000u);
    EXPECT_EQ(mismatches, 0u);
}

// Not-a-number and infinite samples among ordinary ones (a damaged file, a
// division by zero upstream): every pixel of finite samples still matches
// the per-pixel reference bit for bit in every flavour, infinities are
// limited like any value beyond the range, and a not-a-number sample stays
// one on the single-plane path.
TEST(ColorPost, NonFiniteSamplesLeaveTheOtherPixelsExact) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, -nan, inf, -inf, std::numeric_limits<float>::denorm_min(), -0.0f};
    std::mt19937_64 rng(11);
    for (int picture = 0; picture < 12; ++picture) {
        const bool rgb = picture % 3 != 0;
        Image src(67, 5, rgb ? 3 : 1, rgb ? 1 : 0);
        qvtest::fillRandomPixels(src, rng);
        for (size_t i = 0; i < src.samples.size(); i += 7) src.samples[i] = odd[(i / 7) % std::size(odd)];
        const QVParams p = qvtest::randomPostSettings(rng);
        const size_t n = src.planeSize();
        forEachSimdFlavour([&] {
            Image img = src;
            qve::applyColorPost(img, p);
            size_t mismatches = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!rgb) {
                    const float in = src.samples[i], got = img.samples[i];
                    if (std::isnan(in))
                        mismatches += !std::isnan(got);
                    else
                        mismatches += got != float(qvtest::toneReference(in, p));
                    continue;
                }
                const Rgb in{src.samples[i], src.samples[n + i], src.samples[2 * n + i]};
                if (std::isnan(in[0]) || std::isnan(in[1]) || std::isnan(in[2])) continue;
                const Rgb want = qvtest::referencePost(in, p);
                for (int c = 0; c < 3; ++c) mismatches += img.samples[size_t(c) * n + i] != want[size_t(c)];
            }
            EXPECT_EQ(mismatches, 0u) << "picture " << picture;
        });
    }
}

// A picture large enough for the one-lookup power of the upper binades:
// random pixels (tiny ones among them, which take the two-table power)
// under random settings match the reference bit for bit in every flavour.
TEST(ColorPost, LargePicturesMatchTheReferenceBitForBit) {
    std::mt19937_64 rng(23);
    for (int picture = 0; picture < 3; ++picture) {
        const bool rgb = picture != 2;
        Image src(1031, rgb ? 193 : 523, rgb ? 3 : 1, rgb ? 1 : 0);  // over 2^19 samples, odd sizes
        qvtest::fillRandomPixels(src, rng);
        QVParams p = qvtest::randomPostSettings(rng);
        p.postGamma = picture == 0 ? 1.1f : 0.6f;  // within the table power's range
        const size_t n = src.planeSize();
        forEachSimdFlavour([&] {
            Image img = src;
            qve::applyColorPost(img, p);
            size_t mismatches = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!rgb) {
                    mismatches += img.samples[i] != float(qvtest::toneReference(src.samples[i], p));
                    continue;
                }
                const Rgb want = qvtest::referencePost({src.samples[i], src.samples[n + i], src.samples[2 * n + i]}, p);
                for (int c = 0; c < 3; ++c) mismatches += img.samples[size_t(c) * n + i] != want[size_t(c)];
            }
            EXPECT_EQ(mismatches, 0u) << "picture " << picture;
        });
    }
}

// The fast power's error bound must cover the shortened series: samples
// whose stored value hangs on the last bits of the power. The brightness
// -w cancels a toned value u near w, so the float kept for u - w resolves u
// far below its own precision, and an error the bound missed would show as
// a wrong float among these consecutive inputs. Each w starts a 1/512 of
// the binade, where the series' argument is largest and its remainder with
// it. The exponents take series of different lengths (1 / 1.43 the
// shortest allowed for it, with the largest remainder); colour pictures
// carry the three channels through the colour pass. A series cut after t^2
// with its remainder left out of the bound gives thousands of wrong floats
// here.
TEST(ColorPost, SamplesWhoseFloatHangsOnThePowersLastBitsMatchTheReference) {
    const float gammas[] = {1.43f, 1.1f, 0.6f, 2.5f};
    constexpr int kWidth = 1024, kHeight = 512;  // 2^19 samples: the one-lookup power
    for (const float gamma : gammas) {
        for (const int step : {1, 2, 5}) {
            for (const bool rgb : {false, true}) {
                const double w = 0.5 + step / 1024.0;
                QVParams p;
                p.postGamma = gamma;
                p.postBrightness = -float(w);
                // Inputs around the one whose power is w.
                float v = float(std::pow(w, double(gamma)));
                Image src(kWidth, kHeight, rgb ? 3 : 1, rgb ? 1 : 0);
                const size_t n = src.planeSize();
                for (size_t i = 0; i < n / 2; ++i) v = std::nextafter(v, 0.0f);
                for (size_t i = 0; i < n; ++i, v = std::nextafter(v, 1.0f)) {
                    src.samples[i] = v;
                    if (rgb) {
                        src.samples[n + (n - 1 - i)] = v;          // green reversed
                        src.samples[2 * n + (i * 7919) % n] = v;  // blue scattered (n a power of two)
                    }
                }
                forEachSimdFlavour([&] {
                    Image img = src;
                    qve::applyColorPost(img, p);
                    size_t mismatches = 0, resolved = 0;
                    for (size_t i = 0; i < img.samples.size(); ++i) {
                        const float want = float(qvtest::toneReference(src.samples[i], p));
                        mismatches += img.samples[i] != want;
                        resolved += want > 0.0f && want < 0x1p-20f;
                    }
                    EXPECT_GT(resolved, 10u) << "gamma " << gamma;
                    EXPECT_EQ(mismatches, 0u) << "gamma " << gamma << " step " << step << (rgb ? " colour" : " grey");
                });
            }
        }
    }
}
