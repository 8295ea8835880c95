/*
 * Checks that a frame drawn by OpenGL matches the one drawn by the processor, and that the
 * processor can take over when OpenGL is missing or refuses a frame. Helpers build a synthetic
 * picture, its point cloud, stars, a camera and settings; the tests render these on both paths and
 * compare mean error and total light. The OpenGL tests share one renderer, made on first use, so
 * its uploaded scene and target count carry over between tests. A test therefore uploads its own
 * scene before drawing and compares allocation counts with a value it has just read. main starts
 * the Qt application before the tests and frees the shared renderer before that application ends.
 */
#include "animation/flight_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "animation/pgpu_flight.h"
#include "engine/color_post.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One renderer for the whole program: compiling the shaders on llvmpipe
// takes a moment. Freed by main while the Qt application still exists.
std::unique_ptr<qve::GpuFlightRenderer>& rendererSlot() {
    // A function-local static is destroyed only after main returns, which is later than the Qt
    // application, so main has to empty the slot itself.
    static std::unique_ptr<qve::GpuFlightRenderer> slot;
    return slot;
}

// Null when this machine gives no OpenGL context.
qve::GpuFlightRenderer* sharedRenderer(QString* whyNot = nullptr) {
    static QString reason;
    // Set before the attempt, so a failed init is not repeated by the next test: later calls
    // return the same null pointer and the reason kept from the first try.
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto r = std::make_unique<qve::GpuFlightRenderer>();
        // On failure r is destroyed at the end of this block and the slot stays empty, which is
        // how callers learn that there is no OpenGL.
        if (r->init(&reason)) {
            rendererSlot() = std::move(r);
        } else {
            std::printf("No OpenGL here (%s): the GPU tests are skipped, the fallback path is checked.\n",
                        reason.toUtf8().constData());
        }
    }
    // Runs on later calls too, so a caller gets the stored reason even when the attempt was made
    // by an earlier test.
    if (whyNot) *whyNot = reason;
    return rendererSlot().get();
}

// Skips without OpenGL, unless the run asks for it (QV_REQUIRE_GL=1, set
// by the CTest entry that starts a virtual display): there a missing
// context is a failure.
#define REQUIRE_GL(r)                                                                              \
    qve::GpuFlightRenderer* r = sharedRenderer();                                                  \
    if (!r && qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1) {                                \
        FAIL() << "no OpenGL 3.3 context";                                                         \
    }                                                                                              \
    if (!r) GTEST_SKIP() << "no OpenGL 3.3 context (run under xvfb-run with QT_QPA_PLATFORM=xcb)"

// A test picture: smooth colour gradients with a few bright blobs, and a
// depth map with a near bump in the middle, so the cloud has structure in
// colour and depth.
void testPicture(int w, int h, qve::Image& image, qve::Image& depth) {
    image.allocate(w, h, 3, 1);
    depth.allocate(w, h, 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row-major index within one plane. The factors are widened before the multiplication,
            // so the product is not formed in int.
            const std::size_t at = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float u = float(x) / float(w), v = float(y) / float(h);
            // A Gaussian spot centred at u 0.3, v 0.6. With the factor 40 it falls to 1/e at a
            // distance of sqrt(1/40), about 0.16 of the frame.
            const float blob = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.6f) * (v - 0.6f)) * 40.0f);
            // The weights keep the three channels between 0 and 1. Blue at the centre of the blob,
            // for instance, is 0.5 - 0.3 * 0.3 * 0.6 + 0.4 = 0.846.
            image.plane(0)[at] = 0.2f + 0.5f * u + 0.3f * blob;
            image.plane(1)[at] = 0.15f + 0.4f * v;
            image.plane(2)[at] = 0.5f - 0.3f * u * v + 0.4f * blob;
            const float r2 = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f);
            // Depth is 0.9 in the middle and falls to about 0.30 in the corners, where r2 is 0.5
            // and the bump is 0.6 * exp(-6), roughly 0.0015.
            depth.plane(0)[at] = 0.3f + 0.6f * std::exp(-r2 * 12.0f);
        }
}

// Builds the cloud with default scene settings and no stars; tests that need stars assign them to
// the returned scene before uploading it.
qve::FlightScene pictureScene(int w = 96, int h = 64) {
    qve::Image image, depth;
    testPicture(w, h, image, depth);
    qve::FlightSceneSettings s;
    qve::FlightScene scene;
    qve::buildPointCloud(image, depth, {}, s, scene);
    return scene;
}

// Makes a star with a Gaussian sprite, its channels interleaved per pixel, and derives the flux
// from the sprite so that both describe the same amount of light.
qve::StarPoint spriteStar(float x, float y, float z, int w, int h, int channels, bool withAlpha) {
    qve::StarPoint st;
    st.x = x;
    st.y = y;
    st.z = z;
    st.w = w;
    st.h = h;
    st.channels = channels;
    st.pixels.resize(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // The centre lies at (w - 1) / 2: on pixel 3 for a width of 7, but between pixels 2
            // and 3 for a width of 6.
            const float dx = float(i) - 0.5f * float(w - 1), dy = float(j) - 0.5f * float(h - 1);
            // The spread grows with the sprite's area, so small and large sprites both fade
            // towards their corners. For 7 x 5 the divisor is 3.5 and a corner gets exp(-13 /
            // 3.5), about 0.02; a 1 x 1 sprite gets exactly 1.
            const float g = std::exp(-(dx * dx + dy * dy) / (0.1f * float(w * h)));
            for (int c = 0; c < channels; ++c)
                st.pixels[(std::size_t(j) * std::size_t(w) + std::size_t(i)) * std::size_t(channels) +
                          std::size_t(c)] = g * (0.6f + 0.2f * float(c));
            // Pushed once per pixel in the same row order as the colours, so pixel p has its
            // coverage at alpha[p]. Coverage reaches 1 where g is 0.625 or more and falls off
            // outside that core.
            if (withAlpha) st.alpha.push_back(std::min(1.0f, 1.6f * g));
        }
    // Flux is the sum of colour times coverage, with coverage 1 when the sprite has no alpha. A
    // mono sprite feeds its single channel into the three sums. The 1 x 1 colour sprite has g 1
    // and alpha 1, so its flux is 0.6, 0.8, 1.0.
    float sum[3] = {0, 0, 0};
    for (std::size_t p = 0; p < std::size_t(w) * std::size_t(h); ++p)
        for (int c = 0; c < 3; ++c)
            sum[c] += st.pixels[p * std::size_t(channels) + std::size_t(channels >= 3 ? c : 0)] *
                      (withAlpha ? st.alpha[p] : 1.0f);
    st.fluxR = sum[0];
    st.fluxG = sum[1];
    st.fluxB = sum[2];
    return st;
}

// Stars of every kind: colour sprites with and without alpha, a mono
// sprite, a tiny sprite that is drawn as a point, and a star without one.
std::vector<qve::StarPoint> someStars() {
    std::vector<qve::StarPoint> stars;
    stars.push_back(spriteStar(-0.3f, -0.2f, 0.10f, 7, 5, 3, true));
    stars.push_back(spriteStar(0.25f, 0.1f, 0.20f, 6, 6, 1, false));
    stars.push_back(spriteStar(0.05f, 0.3f, 0.05f, 9, 9, 3, false));
    stars.push_back(spriteStar(-0.1f, 0.15f, 0.15f, 1, 1, 3, true));
    // Has no pixels, so its light can come only from the flux values set by hand below.
    qve::StarPoint bare;
    bare.x = 0.4f;
    bare.y = -0.3f;
    bare.z = 0.1f;
    bare.fluxR = 0.8f;
    bare.fluxG = 0.6f;
    bare.fluxB = 0.4f;
    stars.push_back(bare);
    return stars;
}

// Common base for the tests. Focus blur is off here, so a test that wants it has to set it; fields
// not assigned here keep their defaults.
qve::FlightRenderSettings frameSettings(int w = 160, int h = 120) {
    qve::FlightRenderSettings r;
    r.width = w;
    r.height = h;
    r.exposure = 0.6f;
    r.samples = 4;
    r.thickness = 0.1f;
    r.focusBlur = 0.0f;
    r.threads = 4;
    return r;
}

// The view is off-centre in x and y and rolled, so a mirrored or swapped axis in one renderer
// would move the picture and show up in the comparison.
qve::Camera3D sideCamera() {
    qve::Camera3D c;
    c.posX = 0.12;
    c.posY = -0.05;
    c.posZ = -0.9;
    c.lookX = 0.02;
    c.lookZ = 0.15;
    c.roll = 6.0;
    return c;
}

// Two measures that catch different errors: meanAbs sees light in the wrong place even when the
// total is right, and lightRatio sees a small overall bias that a dark frame would hide from the
// mean.
struct Difference {
    double meanAbs = 0.0;     // per sample
    double lightRatio = 1.0;  // total light of a over b
};

Difference compare(const qve::Image& a, const qve::Image& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    // Sample sets of different length cannot be paired, so the neutral values are returned;
    // differing dimensions have already been reported by the EXPECT_EQ lines above.
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return d;
    // Summed in double because adding many small float samples to a large float total would lose
    // their low digits.
    double sumAbs = 0.0, ta = 0.0, tb = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        sumAbs += std::fabs(double(a.samples[i]) - double(b.samples[i]));
        ta += a.samples[i];
        tb += b.samples[i];
    }
    d.meanAbs = sumAbs / double(a.samples.size());
    // Avoids a division by zero when b is black: two black frames give 1, while light in a alone
    // gives 2, which is far outside the tolerance.
    d.lightRatio = tb > 0.0 ? ta / tb : (ta > 0.0 ? 2.0 : 1.0);
    return d;
}

// Both limits must hold. A mean of 0.001 is about a quarter of one 8-bit step (1/255 is about
// 0.0039). A frame of mean 0.1 that is 0.8 % too bright is off by only 0.0008 and passes the first
// limit, but its ratio of 1.008 fails the second.
bool withinTolerance(const Difference& d) { return d.meanAbs <= 1e-3 && std::fabs(d.lightRatio - 1.0) <= 0.005; }

double totalLight(const qve::Image& img) {
    double t = 0.0;
    for (float v : img.samples) t += v;
    return t;
}

// Takes the name by value because it is changed here: "gpu_flight_near fade.png" becomes
// "gpu_flight_near_fade.png". A relative name ends up in the directory the tests run in.
void savePicture(const qve::Image& img, std::string name) {
    std::replace(name.begin(), name.end(), ' ', '_');
    EXPECT_TRUE(qve::toQImage(img).save(QString::fromStdString(name)));
}

// --- without a context ------------------------------------------------------

TEST(GpuFlightRendererFallback, WithoutAContextNothingIsDrawnAndTheCpuDrawsTheFrame) {
    qve::FlightScene scene = pictureScene(48, 32);
    qve::GpuFlightRenderer fresh; // never initialised: the state after a failed init
    EXPECT_EQ(fresh.pointCount(), 0);
    EXPECT_EQ(fresh.targetWidth(), 0);
    // A call without a context must return false rather than crash, since this is the answer the
    // caller uses to choose the processor.
    EXPECT_FALSE(fresh.uploadScene(scene));
    qve::Image gpuOut;
    QImage gpuPicture;
    EXPECT_FALSE(fresh.renderToImage(sideCamera(), frameSettings(), &gpuOut, nullptr));
    EXPECT_FALSE(fresh.renderToQImage(sideCamera(), frameSettings(), gpuPicture, nullptr));
    // A refused frame leaves the caller's image unallocated, so nothing half-made can be shown by
    // mistake.
    EXPECT_TRUE(gpuOut.empty());

    QString reason;
    // Entered only when OpenGL is missing. On a machine that has it, the test goes on with the
    // processor frame below.
    if (!sharedRenderer(&reason)) {
        // The initialisation said why in one of its own words.
        const QStringList known = {"no OpenGL context", "offscreen surface failed", "GL 3.3 core functions unavailable"};
        // The fixed texts are compared whole; the others carry a version number or a driver's log,
        // so only their stable part is compared.
        EXPECT_TRUE(known.contains(reason) || reason.startsWith("OpenGL ") || reason.startsWith("shader: ") ||
                    reason.contains("link: "))
            << reason.toStdString();
        // The offscreen platform has no OpenGL at all.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
            EXPECT_EQ(reason, QString("no OpenGL context"));
        }
        // A second renderer fails the same way and leaves nothing behind.
        qve::GpuFlightRenderer again;
        QString second;
        EXPECT_FALSE(again.init(&second));
        EXPECT_EQ(second, reason);
        EXPECT_FALSE(again.uploadScene(scene));
        // Passing null for the reason is allowed: init still reports the failure through its
        // return value.
        EXPECT_FALSE(again.init(nullptr));
    }
    // What the caller does then: the processor draws the frame.
    qve::Image cpuOut;
    qve::renderFlightFrame(scene, sideCamera(), frameSettings(), cpuOut);
    EXPECT_EQ(cpuOut.width, 160);
    // The frame has 160 * 120 * 3 = 57600 samples, so a total of 100 is a mean of about 0.0017:
    // the check rejects an almost black frame and says nothing about its look.
    EXPECT_GT(totalLight(cpuOut), 100.0);
}

// An empty text means the version is accepted. The major number decides first, so 4.0 passes
// although its minor number is below 3, while 2.1 and 3.2 are refused with both versions named.
TEST(GpuFlightRendererFallback, VersionCheckTexts) {
    struct Case {
        int major, minor;
        const char* text;
    };
    const Case cases[] = {{3, 2, "OpenGL 3.2 < 3.3"}, {2, 1, "OpenGL 2.1 < 3.3"}, {1, 0, "OpenGL 1.0 < 3.3"},
                          {3, 3, ""},                 {3, 9, ""},                 {4, 0, ""},
                          {4, 5, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(qve::gpuflight::versionError(c.major, c.minor), QString::fromLatin1(c.text))
            << c.major << "." << c.minor;
}

// The width is the driver's limit capped at 4096. A limit of zero or below, which is no usable
// answer, gives 2048.
TEST(GpuFlightRendererFallback, AtlasWidthFollowsTheTextureLimit) {
    const std::pair<int, int> cases[] = {{16384, 4096}, {4096, 4096}, {2048, 2048}, {1024, 1024}, {0, 2048}, {-1, 2048}};
    for (auto [limit, width] : cases) EXPECT_EQ(qve::gpuflight::atlasWidthFor(limit), width) << limit;
}

// Makes a mono sprite of constant value for tests where only the size matters. Negative sizes are
// raised to 0 before the conversion, where they would otherwise wrap to a huge count.
qve::StarPoint box(int w, int h) {
    qve::StarPoint st;
    st.w = w;
    st.h = h;
    st.channels = 1;
    st.pixels.assign(std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)), 0.5f);
    return st;
}

// Packing goes by height, but the places are returned in the order of the input, so places[i]
// belongs to stars[i]. The stars are given out of height order to show this.
TEST(GpuFlightRendererFallback, ShelfPackingPlacesTallestFirstAndCountsWhatFindsNoRoom) {
    // Atlas 8 wide, at most 6 high. Heights 4, 3, 3, 2, 2 (tallest first).
    std::vector<qve::StarPoint> stars = {box(3, 2), box(5, 4), box(4, 3), box(9, 1) /* wider than the atlas */,
                                         box(4, 3), box(2, 2), qve::StarPoint{} /* no sprite */};
    const qve::gpuflight::AtlasLayout layout = qve::gpuflight::packStarAtlas(stars, 8, 6);
    ASSERT_EQ(layout.places.size(), stars.size());
    // Shelf 0 (top 0): the 5x4 at x 0; the first 4x3 does not fit (5+4>8):
    // shelf 1 starts at top 4, where 3 rows exceed the limit of 6: unfitted,
    // and so is the second 4x3. Then the 3x2 fits on shelf 1 (4+2 <= 6) at
    // x 0, the 2x2 beside it at x 3.
    EXPECT_TRUE(layout.places[1].placed);
    EXPECT_EQ(layout.places[1].x, 0);
    EXPECT_EQ(layout.places[1].y, 0);
    EXPECT_FALSE(layout.places[2].placed);
    EXPECT_FALSE(layout.places[4].placed);
    EXPECT_TRUE(layout.places[0].placed);
    EXPECT_EQ(layout.places[0].x, 0);
    EXPECT_EQ(layout.places[0].y, 4);
    EXPECT_TRUE(layout.places[5].placed);
    EXPECT_EQ(layout.places[5].x, 3);
    EXPECT_EQ(layout.places[5].y, 4);
    EXPECT_FALSE(layout.places[3].placed); // too wide: point mode, not counted
    EXPECT_FALSE(layout.places[6].placed); // no sprite at all
    // Counts the two 4 x 3 sprites, which were narrow enough for the atlas but found no rows left.
    // The 9-wide one and the star without a sprite are not placed either, yet do not count.
    EXPECT_EQ(layout.unfitted, 2);
    EXPECT_EQ(layout.width, 8);
    // The last shelf starts at row 4 and its tallest sprite has 2 rows, which gives 6.
    EXPECT_EQ(layout.height, 6);

    // Placed sprites never overlap and stay inside the atlas.
    for (std::size_t a = 0; a < stars.size(); ++a) {
        const auto& pa = layout.places[a];
        if (!pa.placed) continue;
        EXPECT_LE(pa.x + stars[a].w, layout.width);
        EXPECT_LE(pa.y + stars[a].h, layout.height);
        for (std::size_t b = a + 1; b < stars.size(); ++b) {
            const auto& pb = layout.places[b];
            if (!pb.placed) continue;
            // Two rectangles are apart if one ends at or before the start of the other on either
            // axis. Touching is allowed: the 3 x 2 at x 0 ends at 3, exactly where the 2 x 2
            // begins.
            const bool apart = pa.x + stars[a].w <= pb.x || pb.x + stars[b].w <= pa.x ||
                               pa.y + stars[a].h <= pb.y || pb.y + stars[b].h <= pa.y;
            EXPECT_TRUE(apart) << a << " and " << b;
        }
    }

    // Nothing placed: a one-row atlas.
    const auto empty = qve::gpuflight::packStarAtlas({box(9, 9)}, 8, 6);
    EXPECT_FALSE(empty.places[0].placed);
    // A sprite of 9 columns can never fit a width of 8, so it is left to be drawn as a point and
    // is not reported as unfitted.
    EXPECT_EQ(empty.unfitted, 0);
    EXPECT_EQ(empty.height, 1);
}

TEST(GpuFlightRendererFallback, AtlasTexelsHoldThreeChannelsAndCoverage) {
    std::vector<qve::StarPoint> stars = {spriteStar(0, 0, 0, 3, 2, 3, true), spriteStar(0, 0, 0, 2, 2, 1, false)};
    const auto layout = qve::gpuflight::packStarAtlas(stars, 8, 8);
    const std::vector<float> texels = qve::gpuflight::atlasTexels(stars, layout);
    ASSERT_EQ(texels.size(), std::size_t(layout.width) * std::size_t(layout.height) * 4);
    // Returns a pointer to the four floats of one texel, counted by rows from row 0. The checks
    // below compare exactly because the sprite values must be copied without arithmetic.
    auto texel = [&](int x, int y) { return texels.data() + (std::size_t(y) * std::size_t(layout.width) + std::size_t(x)) * 4; };
    const auto& colour = stars[0];
    const auto& mono = stars[1];
    const auto pc = layout.places[0], pm = layout.places[1];
    ASSERT_TRUE(pc.placed && pm.placed);
    for (int j = 0; j < colour.h; ++j)
        for (int i = 0; i < colour.w; ++i) {
            const std::size_t p = std::size_t(j * colour.w + i);
            const float* t = texel(pc.x + i, pc.y + j);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(t[c], colour.pixels[p * 3 + std::size_t(c)]);
            EXPECT_EQ(t[3], colour.alpha[p]);
        }
    for (int j = 0; j < mono.h; ++j)
        for (int i = 0; i < mono.w; ++i) {
            const float* t = texel(pm.x + i, pm.y + j);
            // A mono value is repeated in red, green and blue, so the texel has the same layout as
            // a colour sprite's, and the missing alpha becomes full coverage, 1.
            const float v = mono.pixels[std::size_t(j * mono.w + i)];
            EXPECT_EQ(t[0], v);
            EXPECT_EQ(t[1], v);
            EXPECT_EQ(t[2], v);
            EXPECT_EQ(t[3], 1.0f);
        }
    // Texels outside the sprites are 0.
    double outside = 0.0;
    // Visits each texel of the atlas and sums absolute values, so a positive and a negative stray
    // value cannot cancel out.
    for (int y = 0; y < layout.height; ++y)
        for (int x = 0; x < layout.width; ++x) {
            const bool inC = x >= pc.x && x < pc.x + colour.w && y >= pc.y && y < pc.y + colour.h;
            const bool inM = x >= pm.x && x < pm.x + mono.w && y >= pm.y && y < pm.y + mono.h;
            if (!inC && !inM)
                for (int c = 0; c < 4; ++c) outside += std::fabs(texel(x, y)[c]);
        }
    EXPECT_EQ(outside, 0.0);
}

// --- with a context ---------------------------------------------------------

struct AgreementCase {
    // Used as the trace text and, with its spaces replaced, in the name of the saved picture.
    const char* name;
    // Changes the default scene, settings, camera and grade in place; the arguments come in that
    // order.
    std::function<void(qve::FlightScene&, qve::FlightRenderSettings&, qve::Camera3D&, qve::QVParams&)> set;
    // When false, the grade is applied on neither side: the processor step is skipped and the GPU
    // gets a null pointer.
    bool grade;
};

// Moves many grading controls at once, so an error in one of them or in their order can show.
// postEnabled is left at its default; the test of clamped output relies on that default being on.
qve::QVParams someGrade() {
    qve::QVParams p;
    p.postBlack = 0.02f;
    p.postWhite = 0.9f;
    p.postGamma = 1.2f;
    p.postBrightness = 0.02f;
    p.postContrast = 0.1f;
    p.postTemperature = 0.2f;
    p.postTint = -0.1f;
    p.postSaturation = 0.2f;
    p.postVibrance = 0.1f;
    p.postHue = 15.0f;
    return p;
}

// Runs both renderers on the same inputs, case by case, then repeats the GPU frame slightly
// brighter to show that the comparison can fail.
TEST(GpuFlightRenderer, AgreesWithTheCpuRendererWithinTheTolerances) {
    REQUIRE_GL(gpu);
    const AgreementCase cases[] = {
        {"cloud", [](auto&, auto&, auto&, auto&) {}, false},
        {"cloud flat card", [](auto&, auto& r, auto&, auto&) { r.structure3d = 0.4f; r.thickness = 0.0f; }, false},
        {"near fade", [](auto&, auto& r, auto& c, auto&) { c.posZ = -0.25; c.lookZ = 0.3; r.nearFade = 0.4f; }, false},
        {"stars", [](auto& s, auto&, auto&, auto&) { s.stars = someStars(); }, false},
        {"magnified stars", [](auto& s, auto& r, auto& c, auto&) {
             s.stars = someStars();
             c.posZ = -0.45;
             r.starMaxScale = 8.0f;
         }, false},
        {"close-up blur", [](auto& s, auto& r, auto& c, auto&) {
             s.stars = someStars();
             r.focusBlur = 0.03f;
             // With x, y and roll at 0 the camera differs from the point it looks at by depth:
             // lookZ minus posZ is 0.48.
             c.posX = 0.0; c.posY = 0.0; c.roll = 0.0; c.lookX = 0.0;
             c.posZ = double(s.zMid) - 0.48; // half the reference distance from the pivot
             c.lookZ = double(s.zMid);
         }, false},
        {"large splats", [](auto&, auto& r, auto& c, auto&) { r.cloudSize = 6.0f; c.posZ = -0.5; }, false},
        {"grade", [](auto& s, auto&, auto&, auto& p) { s.stars = someStars(); p = someGrade(); }, true},
        {"grade with blur", [](auto&, auto& r, auto&, auto& p) { p = someGrade(); r.focusBlur = 0.02f; r.focusOnset = 0.7f; }, true},
    };
    for (const AgreementCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Scene, settings, camera and grade are made anew in each pass, so the changes of one case
        // do not leak into the next.
        qve::FlightScene scene = pictureScene();
        qve::FlightRenderSettings settings = frameSettings();
        qve::Camera3D camera = sideCamera();
        qve::QVParams post;
        tc.set(scene, settings, camera, post);

        qve::Image cpu;
        qve::renderFlightFrame(scene, camera, settings, cpu);
        // The processor grades in a separate step after rendering, while the GPU takes the grade
        // as an argument of the render call; the results must still agree.
        if (tc.grade) qve::applyColorPost(cpu, post);
        // Uploaded again in each case because set may have added stars to the scene, and the
        // shared renderer still holds the previous one.
        ASSERT_TRUE(gpu->uploadScene(scene));
        qve::Image gpuOut;
        ASSERT_TRUE(gpu->renderToImage(camera, settings, &gpuOut, tc.grade ? &post : nullptr));
        const Difference d = compare(gpuOut, cpu);
        EXPECT_TRUE(withinTolerance(d)) << "mean " << d.meanAbs << " light " << d.lightRatio;
        std::printf("%-16s mean |GPU - CPU| %.2e, light ratio %.6f\n", tc.name, d.meanAbs, d.lightRatio);
        // Two black frames would agree perfectly, so the processor's frame must average more than
        // 0.02 per sample.
        EXPECT_GT(totalLight(cpu), 0.02 * double(cpu.samples.size())) << "the frame must hold light";

        // The comparison is sharp enough to see a 5 % exposure change.
        qve::FlightRenderSettings brighter = settings;
        // The cloud and the stars have separate exposures, so both are raised, the cloud's from
        // 0.6 to 0.63. These are render settings, so the scene needs no new upload.
        brighter.exposure *= 1.05f;
        brighter.starExposure *= 1.05f;
        qve::Image changed;
        ASSERT_TRUE(gpu->renderToImage(camera, brighter, &changed, tc.grade ? &post : nullptr));
        const Difference e = compare(changed, cpu);
        EXPECT_FALSE(withinTolerance(e)) << "mean " << e.meanAbs << " light " << e.lightRatio;
        savePicture(gpuOut, std::string("gpu_flight_") + tc.name + ".png");
    }
}

// One point at a growing splat radius, from the bilinear deposit through
// the exact and the row-wise sums to the continuous constant: the
// normalised kernel keeps the light the CPU keeps.
TEST(GpuFlightRenderer, SplatNormalisationMatchesTheCpuAtEveryRadius) {
    REQUIRE_GL(gpu);
    // The pairs 0.99 and 1.0, and 7.9 and 8.1, sit closely around 1 and 8, so a jump between two
    // ways of summing there would show. At the largest radii the disc covers the whole 120 x 90
    // frame.
    const float radii[] = {0.6f, 0.99f, 1.0f, 1.7f, 3.2f, 7.9f, 8.1f, 23.0f, 150.0f, 700.0f, 5000.0f};
    for (float radius : radii) {
        SCOPED_TRACE(radius);
        qve::FlightScene scene;
        // A point off the pixel grid, near one edge, so part of a large
        // disc falls off the frame.
        scene.points = {{0.013f, -0.021f, 0.0f, 0.9f, 0.7f, 0.5f}};
        scene.footprint = 0.002f;
        scene.pixelSize = 0.001f;
        scene.refDist = 1.0f;
        qve::FlightRenderSettings r = frameSettings(120, 90);
        // One sample, no thickness and no near fade leave the splat radius as the quantity under
        // test.
        r.samples = 1;
        r.thickness = 0.0f;
        r.nearFade = 0.0f;
        qve::Camera3D c; // at (0, 0, -1), the reference camera
        // The focal length in pixels is half the frame height over the tangent of half the angle:
        // 45 / tan(45 degrees) = 45.
        c.fov = 90.0;    // focal 45: spacing 0.09 pixels
        // The point is at distance 1 from the camera, so its footprint of 0.002 spans 45 * 0.002 =
        // 0.09 pixels.
        const float spacing = 45.0f * 0.002f;
        // Solves for the size that gives the wanted radius: 0.6 needs about 6.67 and 150 needs
        // about 1667, each multiplied by a spacing of 0.09.
        r.cloudSize = radius / spacing;
        // Keep the light per pixel well below the clamp, yet visible.
        r.exposure = std::max(1.0f, radius * radius) * 0.3f / (spacing * spacing);
        qve::Image cpu, gpuOut;
        qve::renderFlightFrame(scene, c, r, cpu);
        ASSERT_TRUE(gpu->uploadScene(scene));
        ASSERT_TRUE(gpu->renderToImage(c, r, &gpuOut, nullptr));
        const Difference d = compare(gpuOut, cpu);
        EXPECT_TRUE(withinTolerance(d)) << "mean " << d.meanAbs << " light " << d.lightRatio;
        std::printf("radius %7.2f    mean |GPU - CPU| %.2e, light ratio %.6f\n", radius, d.meanAbs, d.lightRatio);
        EXPECT_GT(totalLight(cpu), 0.05);
    }
}

TEST(GpuFlightRenderer, ShaderAndLinkFailuresCarryTheDriverLog) {
    REQUIRE_GL(gpu);
    (void)gpu;
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // The helpers under test take raw GL functions, so the test makes a context of its own and
    // leaves the shared renderer's objects alone.
    QOpenGLContext context;
    context.setFormat(format);
    ASSERT_TRUE(context.create());
    QOffscreenSurface surface;
    // Uses the format the context really got, which may differ from the requested one, because
    // surface and context must be compatible to be made current.
    surface.setFormat(context.format());
    surface.create();
    ASSERT_TRUE(context.makeCurrent(&surface));
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context);
    ASSERT_TRUE(gl && gl->initializeOpenGLFunctions());

    QString why;
    // The undeclared name makes compilation fail, which must return 0; the driver's message, which
    // names the culprit, follows the "shader: " prefix.
    EXPECT_EQ(qve::gpuflight::compileShader(gl, GL_FRAGMENT_SHADER,
                                            "#version 330 core\nvoid main() { undefinedThing = 1.0; }\n", &why),
              0u);
    EXPECT_TRUE(why.startsWith("shader: ")) << why.toStdString();
    EXPECT_TRUE(why.contains("undefinedThing")) << why.toStdString();

    // A function declared but defined nowhere fails at link time.
    why.clear();
    const GLuint vertex = qve::gpuflight::compileShader(
        gl, GL_VERTEX_SHADER, "#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n", &why);
    const GLuint fragment = qve::gpuflight::compileShader(
        gl, GL_FRAGMENT_SHADER,
        "#version 330 core\nfloat nowhere(float x);\nout vec4 o;\nvoid main() { o = vec4(nowhere(0.5)); }\n", &why);
    const GLuint good = qve::gpuflight::compileShader(
        gl, GL_FRAGMENT_SHADER, "#version 330 core\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n", &why);
    // The shaders must compile, or the failures below would not show that linking is what went
    // wrong.
    ASSERT_TRUE(vertex && fragment && good) << why.toStdString();
    // The caller's prefix goes before "link: ", so "star " gives "star link: " and an empty prefix
    // gives just "link: ".
    const std::pair<const char*, const char*> prefixes[] = {{"", "link: "}, {"star ", "star link: "}, {"pass ", "pass link: "}};
    for (auto [prefix, text] : prefixes) {
        why.clear();
        EXPECT_EQ(qve::gpuflight::linkProgram(gl, vertex, fragment, prefix, &why), 0u);
        EXPECT_TRUE(why.startsWith(text)) << why.toStdString();
        EXPECT_GT(why.size(), QString(text).size()) << "the driver's log follows";
    }
    why.clear();
    // Reuses the vertex shader after three failed links, so a failed link must not delete the
    // shaders it was given.
    const GLuint program = qve::gpuflight::linkProgram(gl, vertex, good, "pass ", &why);
    EXPECT_NE(program, 0u);
    EXPECT_TRUE(why.isEmpty());
    gl->glDeleteProgram(program);
    // The shaders stay the caller's to delete, also after a successful link, and this has to
    // happen while the context is still current.
    for (GLuint s : {vertex, fragment, good}) gl->glDeleteShader(s);
    context.doneCurrent();
}

TEST(GpuFlightRenderer, AnEmptySceneDrawsNothing) {
    REQUIRE_GL(gpu);
    qve::FlightScene empty;
    empty.stars = someStars(); // stars alone do not make a GPU frame
    // Uploading a scene without points succeeds; it is the draw that is refused, so a caller has
    // to check the result of both.
    ASSERT_TRUE(gpu->uploadScene(empty));
    EXPECT_EQ(gpu->pointCount(), 0);
    EXPECT_EQ(gpu->starCount(), int(empty.stars.size()));
    qve::Image out;
    QImage picture;
    EXPECT_FALSE(gpu->renderToImage(sideCamera(), frameSettings(), &out, nullptr));
    EXPECT_FALSE(gpu->renderToQImage(sideCamera(), frameSettings(), picture, nullptr));
    EXPECT_FALSE(gpu->renderToImage(sideCamera(), frameSettings(), nullptr, nullptr));
}

TEST(GpuFlightRenderer, RenderTargetsAreReusedUntilTheSizeChanges) {
    REQUIRE_GL(gpu);
    ASSERT_TRUE(gpu->uploadScene(pictureScene(48, 32)));
    qve::Image out;
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(64, 48), &out, nullptr));
    // The shared renderer may already have made targets in earlier tests, so only the change from
    // this value has a meaning.
    const int made = gpu->targetAllocations();
    EXPECT_EQ(gpu->targetWidth(), 64);
    EXPECT_EQ(gpu->targetHeight(), 48);
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(64, 48), nullptr, nullptr)); // timing run
    // A run without an output image must not have dropped the targets: this third frame of 64 x 48
    // still adds no allocation.
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(64, 48), &out, nullptr));
    EXPECT_EQ(gpu->targetAllocations(), made);
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(50, 30), &out, nullptr));
    // A change of size adds exactly one to the count.
    EXPECT_EQ(gpu->targetAllocations(), made + 1);
    EXPECT_EQ(gpu->targetWidth(), 50);
    EXPECT_EQ(out.width, 50);
    EXPECT_EQ(out.height, 30);
    // Width and height 0 give one pixel.
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(0, 0), &out, nullptr));
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 1);
    EXPECT_EQ(out.channels, 3);
}

TEST(GpuFlightRenderer, ASpriteWiderThanTheAtlasIsDrawnAsAPoint) {
    REQUIRE_GL(gpu);
    qve::FlightScene scene = pictureScene(48, 32);
    // One column more than this renderer's own atlas, so the sprite is too wide whatever limit the
    // driver has: 4097 for an atlas of 4096.
    const int wide = gpu->atlasWidth() + 1;
    qve::StarPoint st = spriteStar(0.1f, -0.1f, 0.1f, wide, 2, 1, false);
    st.fluxR = st.fluxG = st.fluxB = 2.0f; // flux of its own, to see the point
    scene.stars = {st};
    qve::FlightRenderSettings r = frameSettings(96, 72);
    r.starSize = 2.0f;
    r.starMaxScale = 40.0f; // a sprite 2 rows high would be drawn as one on the CPU
    ASSERT_TRUE(gpu->uploadScene(scene));
    // Too wide is an expected case that is drawn as a point, so it is not reported as a sprite
    // that found no room.
    EXPECT_EQ(gpu->unfittedStarCount(), 0);
    qve::Image gpuOut;
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), r, &gpuOut, nullptr));
    // The CPU's picture of the same star without its sprite: a point.
    qve::FlightScene asPoint = scene;
    // Without pixels the processor draws the star from its flux alone. Its w and h are left as
    // they were.
    asPoint.stars[0].pixels.clear();
    qve::Image cpu;
    qve::renderFlightFrame(asPoint, sideCamera(), r, cpu);
    const Difference d = compare(gpuOut, cpu);
    EXPECT_TRUE(withinTolerance(d)) << "mean " << d.meanAbs << " light " << d.lightRatio;
    // And it differs from the scene without the star.
    qve::FlightScene none = scene;
    none.stars.clear();
    qve::Image bare;
    qve::renderFlightFrame(none, sideCamera(), r, bare);
    // Shows that the star adds visible light; otherwise the agreement above would also hold if
    // neither renderer drew it.
    EXPECT_GT(totalLight(cpu) - totalLight(bare), 1.0);
}

TEST(GpuFlightRenderer, WithoutAGradeTheOutputIsTheClampedFrame) {
    REQUIRE_GL(gpu);
    qve::FlightScene scene = pictureScene();
    qve::FlightRenderSettings r = frameSettings();
    r.exposure = 3.0f; // plenty of clamped samples
    ASSERT_TRUE(gpu->uploadScene(scene));
    qve::Image plain;
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), r, &plain, nullptr));
    EXPECT_GE(*std::min_element(plain.samples.begin(), plain.samples.end()), 0.0f);
    // Exactly 1.0, since the high exposure pushes samples over the limit and the clamp must stop
    // them there.
    EXPECT_EQ(*std::max_element(plain.samples.begin(), plain.samples.end()), 1.0f);

    qve::QVParams off = someGrade();
    // The other values still describe a strong grade, so the output can stay unchanged only if
    // this switch overrides them.
    off.postEnabled = false;
    const qve::QVParams neutral;
    qve::QVParams graded = someGrade();
    struct Case {
        const char* name;
        const qve::QVParams* post;
        bool changes;
    };
    const Case cases[] = {{"switched off", &off, false}, {"neutral", &neutral, false}, {"graded", &graded, true}};
    for (const Case& c : cases) {
        qve::Image out;
        ASSERT_TRUE(gpu->renderToImage(sideCamera(), r, &out, c.post));
        // Compares the samples bit for bit: a grade that is off or neutral must not disturb even
        // the last digit, while the real one must change at least one sample.
        EXPECT_EQ(out.samples == plain.samples, !c.changes) << c.name;
    }
}

TEST(GpuFlightRenderer, EightBitPicturesAreTopDownWithOpaqueAlpha) {
    REQUIRE_GL(gpu);
    qve::FlightScene scene = pictureScene();
    scene.stars = someStars();
    qve::FlightRenderSettings r = frameSettings();
    ASSERT_TRUE(gpu->uploadScene(scene));
    qve::Image floats;
    QImage picture;
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), r, &floats, nullptr));
    ASSERT_TRUE(gpu->renderToQImage(sideCamera(), r, picture, nullptr));
    // Required before the bytes are read, because the loop takes them as red, green, blue and
    // alpha in that order.
    ASSERT_EQ(picture.format(), QImage::Format_RGBA8888);
    ASSERT_EQ(picture.width(), floats.width);
    ASSERT_EQ(picture.height(), floats.height);
    int worst = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* line = picture.constScanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            EXPECT_EQ(line[x * 4 + 3], 255);
            for (int c = 0; c < 3; ++c) {
                const float v = floats.plane(c)[std::size_t(y) * std::size_t(floats.width) + std::size_t(x)];
                // Rebuilds the byte from the float frame. A value such as 0.5 lies at 127.5 and
                // may be rounded either way, hence the tolerance of one step checked after the
                // loop.
                worst = std::max(worst, std::abs(int(line[x * 4 + c]) - int(std::lround(v * 255.0f))));
            }
        }
    }
    EXPECT_LE(worst, 1);
    // Rows top-down: the picture's top half is the float frame's top half,
    // which differs from its bottom half (the scene is not symmetric).
    double top = 0.0, bottom = 0.0;
    // The height is 120, so rows 0 to 59 add to top and rows 60 to 119 to bottom.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            (y < picture.height() / 2 ? top : bottom) += picture.pixelColor(x, y).greenF();
    EXPECT_LT(top, bottom); // green grows downwards in the test picture
    EXPECT_TRUE(picture.save("gpu_flight_rgba8.png"));
}

TEST(GpuFlightRenderer, AFrameLargerThanTheDriverTakesIsRefused) {
    REQUIRE_GL(gpu);
    ASSERT_TRUE(gpu->uploadScene(pictureScene(48, 32)));
    // Read from the renderer because the limit depends on the driver. The other side is only 8 in
    // the loop below, so each case breaks the limit on one side alone.
    const int limit = gpu->maxTargetSize();
    ASSERT_GT(limit, 0);
    qve::Image out;
    QImage picture;
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(40, 30), &out, nullptr));
    const int made = gpu->targetAllocations();
    // Past the limit on either side: nothing drawn, so the caller draws on
    // the processor instead of showing the old targets' black frame.
    for (const auto& [w, h] : {std::pair{limit + 1, 8}, std::pair{8, limit + 1}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        EXPECT_FALSE(gpu->renderToImage(sideCamera(), frameSettings(w, h), &out, nullptr));
        // Without an output image there is nothing to read back, yet the refusal must still reach
        // the caller.
        EXPECT_FALSE(gpu->renderToImage(sideCamera(), frameSettings(w, h), nullptr, nullptr));
        EXPECT_FALSE(gpu->renderToQImage(sideCamera(), frameSettings(w, h), picture, nullptr));
        // The size is refused before the targets are replaced, so those of 40 x 30 survive.
        EXPECT_EQ(gpu->targetAllocations(), made);
    }
    // The renderer stays usable at a size it can hold.
    ASSERT_TRUE(gpu->renderToImage(sideCamera(), frameSettings(40, 30), &out, nullptr));
    EXPECT_EQ(out.width, 40);
    EXPECT_GT(totalLight(out), 0.0);
}

TEST(GpuFlightRenderer, HostileBlurAndDegenerateCamerasMatchTheCpu) {
    REQUIRE_GL(gpu);
    const qve::FlightScene scene = pictureScene();
    // One upload serves the three cases, since they change only the settings and the camera.
    ASSERT_TRUE(gpu->uploadScene(scene));
    qve::Camera3D close;
    close.posZ = double(scene.zMid) - 0.48; // half the reference distance from the pivot
    close.lookZ = double(scene.zMid);
    struct Case {
        const char* name;
        // 1e30 is a finite float but far beyond the range of int, so a radius in pixels derived
        // from it has to be limited before it can count pixels.
        float focusBlur;
        // At 0 the tangent in the focal length is 0 as well, so dividing half the height by it
        // gives no finite value; both renderers must survive this.
        double fov;
    };
    // A radius far past the frame is the clamped mean of the edges on both;
    // fov 0 places nothing.
    const Case cases[] = {
        {"blur radius past the frame", 2.0f, 55.0},
        {"blur at the largest radius", 1e30f, 55.0},
        {"fov 0", 0.03f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qve::FlightRenderSettings r = frameSettings(96, 64);
        r.focusBlur = c.focusBlur;
        qve::Camera3D camera = close;
        camera.fov = c.fov;
        qve::Image cpu, gpuOut;
        // The processor must report success for these inputs too, even for the frame that stays
        // black.
        ASSERT_TRUE(qve::renderFlightFrame(scene, camera, r, cpu));
        ASSERT_TRUE(gpu->renderToImage(camera, r, &gpuOut, nullptr));
        const Difference d = compare(gpuOut, cpu);
        EXPECT_LE(d.meanAbs, 1e-3);
        if (c.fov == 0.0) {
            EXPECT_EQ(totalLight(gpuOut), 0.0);
        } else {
            // At 96 x 64 with three channels there are 18432 samples, so the total must exceed
            // about 184. The light ratio is worth checking only on a frame that holds light.
            EXPECT_GT(totalLight(cpu), 0.01 * double(cpu.samples.size()));
            EXPECT_NEAR(d.lightRatio, 1.0, 0.005);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the Qt application so that GoogleTest takes its own flags out of argv first.
    testing::InitGoogleTest(&argc, argv);
    // Without a display the Qt application cannot start on xcb; offscreen
    // has no OpenGL, which is the fallback these tests then check.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Needed before an OpenGL context or offscreen surface can be made. It reads the platform name
    // while starting, so the variable has to be set above.
    QGuiApplication app(argc, argv);
    // Kept in a variable because the renderer must be freed between the end of the tests and the
    // return.
    const int result = RUN_ALL_TESTS();
    // Destroys the renderer while the application still exists; app itself goes when main returns.
    // Without OpenGL the slot is empty and this does nothing.
    rendererSlot().reset();
    return result;
}
