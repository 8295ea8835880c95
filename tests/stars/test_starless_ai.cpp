// AI star separation through the real runtime with tiny models of known
// arithmetic (tests/engine/make_onnx_models.py): identity, a fixed 1x1
// channel-mixing convolution, and "each value plus its tile plane's mean",
// whose result shows every tile's size, padding and blend.
#include "stars/starless_ai.h"

#include "engine/ai_depth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

using qve::Image;

namespace {

std::string model(const char* name) { return std::string(QV_ONNX_MODELS) + "/" + name + ".onnx"; }

void useModel(const char* name)
{
    ::testing::internal::CaptureStderr(); // the banner of the first load
    StarlessAI::setModelPath(model(name));
    std::string reason;
    ASSERT_TRUE(StarlessAI::loadOnnxRuntime(&reason)) << reason;
    ::testing::internal::GetCapturedStderr();
}

Image randomImage(int w, int h, int channels, float lo, float hi, unsigned seed)
{
    Image img(w, h, channels, channels >= 3 ? 1 : 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (float& v : img.samples) v = dist(rng);
    return img;
}

using Progress = std::vector<std::pair<int, int>>;

struct Outcome {
    bool ok = false;
    std::string reason;
    Progress progress;
    Image out;
};

Outcome separate(const Image& source, int tile, int overlap)
{
    Outcome o;
    o.ok = StarlessAI::run(source, o.out, &o.reason,
                           [&o](int done, int total) { o.progress.emplace_back(done, total); }, tile, overlap);
    return o;
}

// The ramp weight of index i in a tile of extent e with overlap v, as the
// blend defines it.
float ramp(int i, int e, int v)
{
    if (v < 1 || e < 2) return 1.0f;
    const float rise = i < v ? float(i + 1) / float(v + 1) : 1.0f;
    const float fall = float(e - i) / float(v + 1);
    return (i >= e - v && fall < rise) ? fall : rise;
}

} // namespace

TEST(StarlessAI, SessionTextsAndModelPath)
{
    EXPECT_EQ(StarlessAI::sessionConfig().defaultModelPath, "qv_stls.onnx");
    qve::OnnxSession fresh(StarlessAI::sessionConfig());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(fresh.loadOnnxRuntime(nullptr));
    const std::string banner = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(banner.rfind("Quarvel: AI star separation using ONNX Runtime ", 0), 0u) << banner;
    EXPECT_NE(banner.find(" (API 20)\n"), std::string::npos) << banner;

    const std::string missing = std::string(QV_ONNX_MODELS) + "/absent.onnx";
    StarlessAI::setModelPath(missing);
    EXPECT_EQ(StarlessAI::modelPath(), missing);
    std::string reason;
    EXPECT_FALSE(StarlessAI::available(&reason));
    EXPECT_EQ(reason, "no model file at " + missing);
    Image out;
    EXPECT_FALSE(StarlessAI::run(randomImage(8, 8, 3, 0, 1, 1), out, &reason, {}, 512, 64));
    EXPECT_EQ(reason, "model file not found: " + missing);
    useModel("stars_identity");
    EXPECT_TRUE(StarlessAI::available(&reason));
    EXPECT_FALSE(StarlessAI::run(Image(), out, &reason, {}, 512, 64));
    EXPECT_EQ(reason, "empty source image.");
}

// An identity network gives the photograph back through any tiling: the
// ramps in the overlaps and on the image border are divided out exactly.
TEST(StarlessAI, IdentityModelGivesThePhotographBackThroughAnyTiling)
{
    useModel("stars_identity");
    struct Case { int w, h, tile, overlap, tiles; };
    const Case cases[] = {
        {1000, 600, 512, 64, 6},  // origins x 0, 448, 896 and y 0, 448
        {100, 100, 512, 64, 1},   // one tile, fed as 112 x 112
        {200, 100, 10, 100, 18},  // tile raised to 64, overlap cut to 32
        {200, 100, 64, -5, 8},    // no overlap: the tiles abut
        {130, 70, 64, 32, 8},     // overlap exactly half the tile
        {960, 448, 512, 64, 2},   // the last tiles end exactly on the border
    };
    for (const Case& c : cases) {
        const Image photo = randomImage(c.w, c.h, 3, 0.0f, 1.0f, unsigned(c.w * 7 + c.tile));
        const Outcome o = separate(photo, c.tile, c.overlap);
        ASSERT_TRUE(o.ok) << o.reason;
        ASSERT_EQ(o.out.width, c.w);
        ASSERT_EQ(o.out.height, c.h);
        ASSERT_EQ(o.out.channels, 3);
        EXPECT_EQ(o.out.color, 1);
        Progress want;
        for (int i = 0; i <= c.tiles; ++i) want.emplace_back(i, c.tiles);
        EXPECT_EQ(o.progress, want) << c.w << "x" << c.h << " tile " << c.tile << " overlap " << c.overlap;
        for (std::size_t i = 0; i < photo.samples.size(); ++i)
            ASSERT_NEAR(o.out.samples[i], photo.samples[i], 1e-6) << c.w << "x" << c.h << " sample " << i;
    }
}

// A fixed channel mix reaches every pixel through the tiles in the right
// planes; a grey photograph feeds its one plane to all three inputs; the
// results are clamped to [0, 1].
TEST(StarlessAI, ChannelMixingModelKeepsPlanesInOrder)
{
    useModel("stars_mix");
    const float w[3][3] = {{0.5f, 0.25f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.25f, 0.0f, -0.5f}};
    const float b[3] = {0.1f, 0.0f, 0.3f};
    for (const int channels : {3, 1}) {
        const Image photo = randomImage(700, 530, channels, -0.2f, 1.3f, unsigned(channels));
        const Outcome o = separate(photo, 512, 64);
        ASSERT_TRUE(o.ok) << o.reason;
        ASSERT_EQ(o.out.channels, 3);
        int clampedLow = 0, clampedHigh = 0;
        for (std::size_t i = 0; i < photo.planeSize(); ++i) {
            float in[3];
            for (int k = 0; k < 3; ++k) in[k] = photo.plane(channels >= 3 ? k : 0)[i];
            for (int c = 0; c < 3; ++c) {
                const float raw = w[c][0] * in[0] + w[c][1] * in[1] + w[c][2] * in[2] + b[c];
                clampedLow += raw < 0.0f;
                clampedHigh += raw > 1.0f;
                ASSERT_NEAR(o.out.plane(c)[i], std::clamp(raw, 0.0f, 1.0f), 2e-6)
                    << channels << " channels, plane " << c << ", pixel " << i;
            }
        }
        EXPECT_GT(clampedLow, 0);
        EXPECT_GT(clampedHigh, 0);
    }
}

// "Value plus the mean of its tile plane" differs from tile to tile: the
// result is right only with the right origins, sizes, zero padding up to
// a multiple of 16 and ramps.
TEST(StarlessAI, TiledResultMatchesTheBlendDefinition)
{
    useModel("stars_tile_mean");
    const int W = 1000, H = 600, T = 512, v = 64;
    const Image photo = randomImage(W, H, 3, 0.0f, 0.45f, 5);
    const Outcome o = separate(photo, T, v);
    ASSERT_TRUE(o.ok) << o.reason;

    std::vector<double> sum(std::size_t(3) * W * H, 0.0), weight(std::size_t(W) * H, 0.0);
    for (int y0 : {0, 448})
        for (int x0 : {0, 448, 896}) {
            const int th = std::min(H - y0, T), tw = std::min(W - x0, T);
            const int ph = (th + 15) / 16 * 16, pw = (tw + 15) / 16 * 16;
            for (int c = 0; c < 3; ++c) {
                double mean = 0.0;
                for (int r = 0; r < th; ++r)
                    for (int j = 0; j < tw; ++j) mean += photo.plane(c)[std::size_t(y0 + r) * W + x0 + j];
                mean /= double(ph) * pw; // the padding counts, as zeros
                for (int r = 0; r < th; ++r)
                    for (int j = 0; j < tw; ++j) {
                        const std::size_t p = std::size_t(y0 + r) * W + x0 + j;
                        const double wt = double(ramp(r, th, v)) * ramp(j, tw, v);
                        sum[std::size_t(c) * W * H + p] += wt * (photo.plane(c)[p] + mean);
                        if (c == 0) weight[p] += wt;
                    }
            }
        }
    for (int c = 0; c < 3; ++c)
        for (std::size_t p = 0; p < std::size_t(W) * H; ++p)
            ASSERT_NEAR(o.out.plane(c)[p], std::clamp(sum[std::size_t(c) * W * H + p] / weight[p], 0.0, 1.0), 2e-5)
                << "plane " << c << " pixel " << p % W << "," << p / W;
}

TEST(StarlessAI, OneTileIsPaddedWithZerosToAMultipleOf16)
{
    useModel("stars_tile_mean");
    Image photo(100, 100, 3, 1);
    photo.samples.assign(photo.samples.size(), 0.5f);
    const Outcome o = separate(photo, 512, 64);
    ASSERT_TRUE(o.ok) << o.reason;
    const float want = 0.5f + 0.5f * 10000.0f / (112.0f * 112.0f);
    for (float s : o.out.samples) ASSERT_NEAR(s, want, 1e-6);
}

// Outputs the run cannot use are refused with a reason, and the run ends
// at the first tile.
TEST(StarlessAI, RefusesOutputsItCannotRead)
{
    struct Case { const char* model; const char* reason; };
    const Case cases[] = {
        {"stars_1_channel", "the model gives 1 channel; AI star separation needs 3."},
        {"stars_2_channel", "the model gives 2 channels; AI star separation needs 3."},
        {"stars_short", "unexpected model output shape."},
        // A bare plane: three planes by the shape rule, one in the tensor.
        {"stars_flat", "the model's output holds 12544 values, fewer than the 37632 its shape calls for."},
        {"stars_half", "the model's output is not a float tensor."},
    };
    for (const Case& c : cases) {
        useModel(c.model);
        const Outcome o = separate(randomImage(100, 100, 3, 0, 1, 3), 512, 64);
        EXPECT_FALSE(o.ok) << c.model;
        EXPECT_EQ(o.reason, c.reason) << c.model;
        EXPECT_EQ(o.progress, (Progress{{0, 1}})) << c.model;

        std::vector<float> out;
        std::string reason;
        EXPECT_FALSE(StarlessAI::readOutput(std::vector<float>(3 * 112 * 112), 3, 112, 112, out, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

// A network that divides by zero gives +inf, -inf and NaN; the starless
// image holds the clamp's bounds there, never NaN, through the blend of
// overlapping tiles too.
TEST(StarlessAI, NonFiniteNetworkValuesBecomeTheClampBounds)
{
    useModel("stars_divide_by_zero");
    Image source(100, 80, 3, 1);
    const float values[3] = {-0.5f, 0.0f, 0.5f}; // -inf, NaN, +inf
    for (std::size_t i = 0; i < source.samples.size(); ++i) source.samples[i] = values[(i * 7 + i / 13) % 3];
    const Outcome o = separate(source, 64, 16);
    ASSERT_TRUE(o.ok) << o.reason;
    ASSERT_EQ(o.out.samples.size(), source.samples.size());
    for (std::size_t i = 0; i < source.samples.size(); ++i)
        ASSERT_EQ(o.out.samples[i], source.samples[i] > 0.0f ? 1.0f : 0.0f) << i;
}

// A tile larger than the image is the image: its scratch is the image's
// size, not the tile's (3 x 100000^2 floats would not fit anywhere).
TEST(StarlessAI, ATileLargerThanTheImageIsClampedToIt)
{
    useModel("stars_identity");
    const Image source = randomImage(5, 3, 3, 0, 1, 11);
    for (const int tile : {100000, 1 << 30, std::numeric_limits<int>::max()}) {
        const Outcome o = separate(source, tile, 64);
        ASSERT_TRUE(o.ok) << tile << ": " << o.reason;
        EXPECT_EQ(o.progress, (Progress{{0, 1}, {1, 1}})) << tile;
        EXPECT_EQ(o.out.samples, source.samples) << tile;
    }
}

TEST(StarlessAI, ReadOutputCopiesThePlanesOfOneTile)
{
    useModel("stars_identity");
    std::string reason;
    ASSERT_TRUE(StarlessAI::ensureSession(&reason)) << reason;
    std::vector<float> in(3 * 32 * 48);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 997) / 997.0f;
    std::vector<float> out;
    ASSERT_TRUE(StarlessAI::readOutput(in, 3, 32, 48, out, &reason)) << reason;
    EXPECT_EQ(out, in);
}

// The two features' sessions share only the library: each keeps its own
// model and runs it.
TEST(StarlessAI, SessionIsSeparateFromAiDepth)
{
    useModel("stars_identity");
    AiDepth::setModelPath(model("depth_constant"));
    std::string reason;
    ASSERT_TRUE(AiDepth::ensureSession(&reason)) << reason;
    EXPECT_EQ(StarlessAI::modelPath(), model("stars_identity"));
    ASSERT_TRUE(StarlessAI::ensureSession(&reason)) << reason;

    const std::vector<float> in(3 * 16 * 16, 0.375f);
    std::vector<float> out;
    ASSERT_TRUE(StarlessAI::readOutput(in, 3, 16, 16, out, &reason)) << reason;
    EXPECT_EQ(out, in);
    int h = 0, w = 0;
    ASSERT_TRUE(AiDepth::readOutput(std::vector<float>(3 * 518 * 518), 518, out, h, w, &reason)) << reason;
    EXPECT_EQ(out, std::vector<float>(518 * 518, 0.25f));
}
