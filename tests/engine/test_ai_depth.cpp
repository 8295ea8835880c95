// AI depth through the real runtime with tiny models of known arithmetic
// (make_onnx_models.py): "depth_mix" undoes the input normalisation and
// gives (r + 2g + 4b) / 7 of the letterboxed photograph, border 0;
// "depth_mix_narrow" is the same one column short, so it is taken whole.
#include "engine/ai_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using qve::Image;

namespace {

std::string model(const char* name) { return std::string(QV_ONNX_MODELS) + "/" + name + ".onnx"; }

void useModel(const char* name)
{
    ::testing::internal::CaptureStderr(); // the banner of the first load
    AiDepth::setModelPath(model(name));
    std::string reason;
    ASSERT_TRUE(AiDepth::loadOnnxRuntime(&reason)) << reason;
    ::testing::internal::GetCapturedStderr();
}

float mix(const Image& img, int x, int y)
{
    if (img.channels < 3) return img.plane(0)[std::size_t(y) * img.width + x];
    const std::size_t i = std::size_t(y) * img.width + x;
    return (img.plane(0)[i] + 2.0f * img.plane(1)[i] + 4.0f * img.plane(2)[i]) / 7.0f;
}

} // namespace

// Bilinear resampling is exact on a plane that is linear in x and y, at
// the corner-aligned positions, whatever the two sizes.
TEST(AiDepthResize, ReproducesALinearPlaneAtCornerAlignedPositions)
{
    struct Case { int sw, sh, dw, dh; };
    for (const Case c : {Case{5, 4, 5, 4}, Case{5, 4, 17, 9}, Case{40, 30, 7, 3}, Case{3, 2, 1, 1},
                         Case{1, 1, 4, 3}, Case{6, 1, 11, 2}}) {
        std::vector<float> src(std::size_t(c.sw) * c.sh);
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x) src[std::size_t(y) * c.sw + x] = 0.25f * x - 0.5f * y + 3.0f;
        std::vector<float> dst(std::size_t(c.dw) * c.dh, -99.0f);
        AiDepth::resizeBilinear(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
        for (int i = 0; i < c.dh; ++i)
            for (int j = 0; j < c.dw; ++j) {
                const double sx = c.dw < 2 ? 0.0 : double(j) * (c.sw - 1) / (c.dw - 1);
                const double sy = c.dh < 2 ? 0.0 : double(i) * (c.sh - 1) / (c.dh - 1);
                EXPECT_NEAR(dst[std::size_t(i) * c.dw + j], 0.25 * sx - 0.5 * sy + 3.0, 1e-5)
                    << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << j << "," << i;
            }
    }
}

TEST(AiDepthResize, SameSizeIsAnExactCopyAndUpsamplingInterpolates)
{
    const std::vector<float> src = {0.0f, 1.0f, 2.0f, 4.0f};
    std::vector<float> same(4);
    AiDepth::resizeBilinear(src.data(), 2, 2, same.data(), 2, 2);
    EXPECT_EQ(same, src);
    std::vector<float> up(9);
    AiDepth::resizeBilinear(src.data(), 2, 2, up.data(), 3, 3);
    EXPECT_EQ(up, (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f, 1.75f, 2.5f, 2.0f, 3.0f, 4.0f}));
}

TEST(AiDepthRun, InputErrorsComeFirstAndLeaveTheOutputAlone)
{
    Image out(3, 2, 1, 0);
    out.samples.assign(out.samples.size(), 0.75f);
    const Image before = out;
    std::string reason;
    EXPECT_FALSE(AiDepth::run(Image(), 10, 10, out, &reason));
    EXPECT_EQ(reason, "empty source image.");
    EXPECT_FALSE(AiDepth::run(Image(), 0, -1, out, &reason));
    EXPECT_EQ(reason, "empty source image.");
    const Image photo(20, 10, 3, 1);
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 5}}) {
        EXPECT_FALSE(AiDepth::run(photo, w, h, out, &reason));
        EXPECT_EQ(reason, "bad output size.");
    }
    AiDepth::setModelPath(std::string(QV_ONNX_MODELS) + "/absent.onnx");
    EXPECT_FALSE(AiDepth::run(photo, 20, 10, out, &reason));
    EXPECT_EQ(reason, "model file not found: " + std::string(QV_ONNX_MODELS) + "/absent.onnx");
    EXPECT_FALSE(AiDepth::available(&reason));
    EXPECT_EQ(reason, "no AI-depth model at " + std::string(QV_ONNX_MODELS) + "/absent.onnx");
    EXPECT_FALSE(AiDepth::modelExists());

    useModel("depth_scalar");
    EXPECT_TRUE(AiDepth::modelExists());
    EXPECT_FALSE(AiDepth::run(photo, 20, 10, out, &reason));
    EXPECT_EQ(reason, "unexpected AI-depth output shape.");
    EXPECT_EQ(out.samples, before.samples);
    EXPECT_EQ(out.width, 3);
}

// Letterbox in, network, letterbox out: the photograph comes back at its
// own size, to within a pixel, for wide, tall and grey photographs.
TEST(AiDepthRun, LetterboxRoundTripGivesThePhotographBack)
{
    useModel("depth_mix");
    struct Case { int w, h, channels; };
    for (const Case c : {Case{300, 200, 3}, Case{160, 410, 3}, Case{257, 257, 1}}) {
        Image photo(c.w, c.h, c.channels, c.channels == 3 ? 1 : 0);
        // Smooth shading on every channel plus one hard-edged bright box.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const bool box = x >= c.w / 3 && x < c.w / 2 && y >= c.h / 4 && y < c.h / 2;
                    const double smooth = 0.3 + 0.2 * std::sin(0.02 * x * (ch + 1)) * std::cos(0.015 * y);
                    photo.plane(ch)[std::size_t(y) * c.w + x] = box ? 1.0f : float(smooth);
                }
        photo.plane(0)[0] = 0.0f; // the darkest point: normalisation keeps the scale
        Image out;
        std::string reason;
        ASSERT_TRUE(AiDepth::run(photo, c.w, c.h, out, &reason)) << reason;
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        ASSERT_EQ(out.channels, 1);
        EXPECT_EQ(out.color, 0);

        float lo = 2.0f, hi = -1.0f;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                lo = std::min(lo, mix(photo, x, y));
                hi = std::max(hi, mix(photo, x, y));
            }
        // Away from the box edges the shading matches closely; at the edges
        // a value is within the range of its 1-pixel neighbourhood.
        for (int y = 1; y + 1 < c.h; ++y)
            for (int x = 1; x + 1 < c.w; ++x) {
                float nlo = 2.0f, nhi = -1.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float v = (mix(photo, x + dx, y + dy) - lo) / (hi - lo);
                        nlo = std::min(nlo, v);
                        nhi = std::max(nhi, v);
                    }
                const float got = out.plane(0)[std::size_t(y) * c.w + x];
                ASSERT_GE(got, nlo - 0.02f) << c.w << "x" << c.h << " at " << x << "," << y;
                ASSERT_LE(got, nhi + 0.02f) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

// A photograph twice as wide as high fills 518 x 259 at row 129 (a tall one
// 259 x 518 at column 129): the bands beside it hold the black value, seen
// here in outputs one row or column short, which are taken whole.
TEST(AiDepthRun, LetterboxBandsHoldTheBlackValue)
{
    struct Case { const char* model; int w, h, outW, outH; bool rows; };
    for (const Case c : {Case{"depth_mix_narrow", 1036, 518, 517, 518, true},
                         Case{"depth_mix_narrow", 518, 1036, 517, 518, false},
                         Case{"depth_mix_short", 1036, 518, 518, 517, true}}) {
        useModel(c.model);
        Image photo(c.w, c.h, 3, 1);
        photo.samples.assign(photo.samples.size(), 0.6f);
        Image out;
        std::string reason;
        ASSERT_TRUE(AiDepth::run(photo, c.outW, c.outH, out, &reason)) << reason;
        ASSERT_EQ(out.width, c.outW);
        ASSERT_EQ(out.height, c.outH);
        for (int y = 0; y < c.outH; ++y)
            for (int x = 0; x < c.outW; ++x) {
                const int at = c.rows ? y : x;
                const float want = (at >= 129 && at < 388) ? 1.0f : 0.0f;
                ASSERT_NEAR(out.plane(0)[std::size_t(y) * c.outW + x], want, 1e-5)
                    << c.model << " " << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(AiDepthRun, FlatResultsBecomeOneHalf)
{
    struct Case { const char* model; int w, h; };
    // A constant network; and a single pixel, which fills the whole square.
    for (const Case c : {Case{"depth_constant", 40, 30}, Case{"depth_mix_narrow", 1, 1}}) {
        useModel(c.model);
        Image photo(c.w, c.h, 3, 1);
        photo.samples.assign(photo.samples.size(), 0.8f);
        Image out;
        std::string reason;
        ASSERT_TRUE(AiDepth::run(photo, 13, 7, out, &reason)) << reason;
        ASSERT_EQ(out.samples.size(), 13u * 7u);
        for (float v : out.samples) ASSERT_EQ(v, 0.5f) << c.model;
    }
}

// A network that divides by zero: its non-finite values become the bounds
// of the map, never NaN depths, also when the very first value is NaN;
// with no finite value at all the run is refused.
TEST(AiDepthRun, NonFiniteNetworkValuesBecomeTheBoundsOfTheMap)
{
    useModel("depth_divide_by_zero");
    // Bands of 0.1 and 0.3 (finite, the range), 0.4 (-inf), 0.6 (+inf) and
    // 0.9 (NaN), and a NaN at the first pixel.
    struct Band { int from; float value, depth; };
    const Band bands[] = {{0, 0.1f, 0.0f}, {100, 0.3f, 1.0f}, {200, 0.4f, 0.0f}, {300, 0.6f, 1.0f}, {400, 0.9f, 0.0f}};
    auto bandOf = [&](int x) {
        const Band* b = &bands[0];
        for (const Band& c : bands)
            if (x >= c.from) b = &c;
        return *b;
    };
    Image photo(518, 518, 1, 0);
    for (int y = 0; y < 518; ++y)
        for (int x = 0; x < 518; ++x) photo.plane(0)[std::size_t(y) * 518 + x] = bandOf(x).value;
    photo.plane(0)[0] = 0.9f;
    Image out;
    std::string reason;
    ASSERT_TRUE(AiDepth::run(photo, 518, 518, out, &reason)) << reason;
    for (int y = 0; y < 518; ++y)
        for (int x = 0; x < 518; ++x) {
            const float v = out.plane(0)[std::size_t(y) * 518 + x];
            const float want = (x == 0 && y == 0) ? 0.0f : bandOf(x).depth;
            ASSERT_NEAR(v, want, 1e-4) << x << "," << y;
        }

    useModel("depth_all_nan");
    Image untouched(3, 2, 1, 0);
    untouched.samples.assign(6, 0.25f);
    EXPECT_FALSE(AiDepth::run(photo, 64, 64, untouched, &reason));
    EXPECT_EQ(reason, "the AI-depth model gave no finite depth.");
    EXPECT_EQ(untouched.samples, std::vector<float>(6, 0.25f));
}

TEST(AiDepthReadOutput, ReportsTheOutputPlaneSize)
{
    useModel("depth_mix_narrow");
    std::string reason;
    ASSERT_TRUE(AiDepth::ensureSession(&reason)) << reason;
    std::vector<float> input(3 * 518 * 518, 0.0f), output;
    int h = -1, w = -1;
    ASSERT_TRUE(AiDepth::readOutput(input, 518, output, h, w, &reason)) << reason;
    EXPECT_EQ(h, 518);
    EXPECT_EQ(w, 517);
    ASSERT_EQ(output.size(), 518u * 517u);
    // A normalised 0 in every channel is the mean colour: (r + 2g + 4b) / 7.
    EXPECT_NEAR(output[12345], (0.485 + 2 * 0.456 + 4 * 0.406) / 7.0, 1e-6);
}
