#include "engine/depth_cues.h"
#include "engine/guided_filter.h"
#include "engine/image_ops.h"
#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

using qve::DepthInputs;
using qve::Image;
using qve::QVParams;

float at(const Image& img, int x, int y) { return img.samples[size_t(y) * img.width + x]; }

Image grey(int w, int h, std::initializer_list<float> v) {
    Image img(w, h, 1, 0);
    std::copy(v.begin(), v.end(), img.samples.begin());
    return img;
}

Image rgb(int w, int h, float r, float g, float b) {
    Image img(w, h, 1);
    const size_t n = size_t(w) * h;
    std::fill_n(img.plane(0), n, r);
    std::fill_n(img.plane(1), n, g);
    std::fill_n(img.plane(2), n, b);
    return img;
}

void setPixel(Image& img, int x, int y, float r, float g, float b) {
    const size_t i = size_t(y) * img.width + x, n = img.planeSize();
    img.samples[i] = r;
    img.samples[n + i] = g;
    img.samples[2 * n + i] = b;
}

// The cues of source built without a scratch: what every kept build must match.
Image builtAlone(const Image& source, const QVParams& p) {
    Image out;
    qve::buildDepthCues(source, p, DepthInputs(), out);
    return out;
}

Image noisy(int w, int h, int channels, unsigned seed) {
    Image img(w, h, channels, channels >= 3 ? 1 : 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    for (float& v : img.samples) v = u(rng);
    return img;
}

// A record with every cue off; tests switch on what they look at.
QVParams quiet() {
    QVParams p;
    p.luminanceWeight = 0.0f;
    p.structureWeight = 0.0f;
    p.smoothness = 0.0f;
    return p;
}

struct Trace {
    std::vector<double> progress;
    std::vector<std::string> stages;
    std::function<void(double)> onProgress() {
        return [this](double v) { progress.push_back(v); };
    }
    std::function<void(const std::string&)> onStage() {
        return [this](const std::string& s) { stages.push_back(s); };
    }
};

Image build(const Image& src, const QVParams& p, const DepthInputs& in = {}, Trace* t = nullptr) {
    Image out = grey(1, 1, {0.5f});
    if (t) qve::buildDepthCues(src, p, in, out, t->onProgress(), t->onStage());
    else qve::buildDepthCues(src, p, in, out);
    return out;
}

TEST(DepthCues, EmptySourceGivesEmptyMap) {
    EXPECT_TRUE(build(Image(), QVParams()).empty());
}

TEST(DepthCues, NoWeightsGivesZerosAndSkipsToColourStage) {
    const Image src = noisy(8, 6, 3, 1);
    QVParams p = quiet();
    p.smoothness = 3.0f;  // never reached without a weighted cue
    Trace t;
    const Image d = build(src, p, {}, &t);
    EXPECT_EQ(d.width, 8);
    EXPECT_EQ(d.height, 6);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.color, 0);
    for (float v : d.samples) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(t.progress, (std::vector<double>{0.05, 0.85, 0.95}));
    EXPECT_TRUE(t.stages.empty());

    // Lightness and structure are off as a group with the section switch.
    QVParams off;
    off.luminanceEnabled = false;
    for (float v : build(src, off).samples) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, UniformPictureNormalisesToZero) {
    QVParams p;
    p.depthGamma = 0.4f;
    for (float v : build(rgb(7, 5, 0.3f, 0.5f, 0.2f), p).samples) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, LightnessCueNormalisedAndShaped) {
    const Image src = grey(4, 1, {0.1f, 0.3f, 0.6f, 0.9f});
    Image l;
    qve::lightness(src, l);
    QVParams p = quiet();
    p.luminanceWeight = 0.7f;
    const Image d = build(src, p);
    const double lo = l.samples[0], hi = l.samples[3];
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.samples[size_t(i)], (l.samples[size_t(i)] - lo) / (hi - lo), 1e-6);

    p.invertDepth = true;
    const Image inv = build(src, p);
    EXPECT_EQ(inv.samples[3], 0.0f);
    EXPECT_EQ(inv.samples[0], 1.0f);

    p.invertDepth = false;
    p.depthGamma = 2.0f;
    const Image g = build(src, p);
    EXPECT_NEAR(g.samples[1], std::pow((l.samples[1] - lo) / (hi - lo), 2.0), 1e-6);
}

// The structure gain comes from the 99.5th percentile of a 1024-bin
// histogram: bin centre, not the sorted value.
TEST(DepthCues, StructureGainFromHistogramPercentile) {
    const Image src = noisy(40, 30, 1, 5);
    QVParams p = quiet();
    p.structureWeight = 1.0f;
    p.structureScale = 1.5f;
    const Image d = build(src, p);

    Image l, s;
    qve::lightness(src, l);
    s = l;
    qve::gaussianBlur(s, 1.5f, 0.01f);
    std::vector<double> cue(l.samples.size());
    std::vector<int> bins(1024, 0);
    for (size_t i = 0; i < cue.size(); ++i) {
        const float st = float(std::fabs(double(l.samples[i]) - double(s.samples[i])));
        cue[i] = st;
        ++bins[std::min(1023, int(st * 1024.0f))];
    }
    const size_t target = size_t(double(cue.size()) * 0.995);
    size_t running = 0;
    int bin = 0;
    while ((running += size_t(bins[size_t(bin)])) < target) ++bin;
    const double gain = 1024.0 / (bin + 0.5);
    double lo = 1e9, hi = -1e9;
    for (double& c : cue) {
        c = std::min(1.0, c * gain);
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    size_t saturated = 0;
    for (size_t i = 0; i < cue.size(); ++i) {
        ASSERT_NEAR(d.samples[i], (cue[i] - lo) / (hi - lo), 1e-5) << i;
        saturated += d.samples[i] == 1.0f;
    }
    EXPECT_GE(saturated, 2u);  // the top half percent or so maps to 1
    EXPECT_LE(saturated, 30u);
}

TEST(DepthCues, NarrowbandChannelBalance) {
    Image src = rgb(3, 1, 0.0f, 0.0f, 0.0f);
    setPixel(src, 0, 0, 0.8f, 0.1f, 0.0f);  // all near emission
    setPixel(src, 1, 0, 0.4f, 0.1f, 0.4f);  // balanced
    setPixel(src, 2, 0, 0.0f, 0.1f, 0.8f);  // all far emission
    QVParams p = quiet();
    p.luminanceEnabled = false;
    p.narrowbandEnabled = true;
    p.narrowbandWeight = 0.5f;
    Image d = build(src, p);
    EXPECT_NEAR(d.samples[0], 1.0, 1e-6);
    EXPECT_NEAR(d.samples[1], 0.5, 1e-5);
    EXPECT_NEAR(d.samples[2], 0.0, 1e-6);

    // Out-of-range channels fall back to red near and blue far.
    p.nearChannel = 7;
    p.farChannel = -2;
    EXPECT_EQ(build(src, p).samples, d.samples);
    p.nearChannel = 2;
    p.farChannel = 0;
    d = build(src, p);
    EXPECT_NEAR(d.samples[0], 0.0, 1e-6);
    EXPECT_NEAR(d.samples[2], 1.0, 1e-6);

    // Needs colour: a grey picture leaves the cue inactive.
    for (float v : build(grey(3, 1, {0.1f, 0.5f, 0.9f}), p).samples) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, AiMapIsMatchedByPixelCount) {
    const Image src = rgb(4, 2, 0.5f, 0.5f, 0.5f);
    QVParams p = quiet();
    p.aiDepthWeight = 1.0f;
    Image ai(8, 1, 1, 0);  // same pixel count, another shape
    for (int i = 0; i < 8; ++i) ai.samples[size_t(i)] = float(i) / 7.0f;
    DepthInputs in;
    in.aiDepth = &ai;
    const Image d = build(src, p, in);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(d.samples[size_t(i)], float(i) / 7.0f, 1e-6);

    Image wrong(3, 3, 1, 0);
    wrong.samples[4] = 1.0f;
    in.aiDepth = &wrong;
    for (float v : build(src, p, in).samples) EXPECT_EQ(v, 0.0f);
    Image noPlanes(4, 2, 0, 0);
    in.aiDepth = &noPlanes;
    for (float v : build(src, p, in).samples) EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, SmoothingStageAndProgress) {
    const Image src = noisy(16, 12, 3, 9);
    QVParams p;
    p.smoothness = 2.0f;
    Trace t;
    build(src, p, {}, &t);
    EXPECT_EQ(t.stages, (std::vector<std::string>{"Smoothing"}));
    ASSERT_GE(t.progress.size(), 5u);
    EXPECT_EQ(t.progress.front(), 0.05);
    EXPECT_EQ(t.progress.back(), 0.95);
    EXPECT_TRUE(std::is_sorted(t.progress.begin(), t.progress.end()));
    // The filter's own 0..1 lands in 0.1..0.8, then 0.8 and 0.85 follow.
    const size_t n = t.progress.size();
    EXPECT_EQ(t.progress[n - 3], 0.8);
    EXPECT_EQ(t.progress[n - 2], 0.85);
    EXPECT_DOUBLE_EQ(t.progress[n - 4], 0.8);  // the filter's final 1.0
    for (size_t i = 1; i + 4 < n; ++i) {
        EXPECT_GE(t.progress[i], 0.1);
        EXPECT_LE(t.progress[i], 0.8);
    }
}

// Lightness, structure, mix, main smoothing and normalisation written out
// step by step from the engine's primitives: the build gives the same bits
// in every vector flavour, whether the structure and the smoothing share
// one sigma (the blurred lightness then serves both) or not, with the
// narrowband and AI cues and the inversion in the mix. The odd width
// leaves a tail after every vector width.
TEST(DepthCues, MainChainMatchesItsStepsBitForBit) {
    struct Case {
        float structureScale;
        bool narrowband, ai, invert;
    };
    const Case cases[] = {{2.0f, false, false, false}, {1.5f, false, false, false}, {2.0f, true, true, true},
                          {1.5f, true, false, false}};
    const Image src = noisy(301, 203, 3, 41);
    const Image aiMap = noisy(301, 203, 1, 42);
    for (const Case& c : cases) {
        QVParams p;
        p.luminanceWeight = 1.0f;
        p.structureWeight = 0.3f;
        p.structureScale = c.structureScale;
        p.smoothness = 2.0f;
        p.edgePreservation = 0.5f;
        p.narrowbandEnabled = c.narrowband;
        p.narrowbandWeight = 0.4f;
        p.nearChannel = 0;
        p.farChannel = 2;
        p.aiDepthWeight = c.ai ? 0.6f : 0.0f;
        p.invertDepth = c.invert;
        DepthInputs in;
        if (c.ai) in.aiDepth = &aiMap;

        Image l, s;
        qve::lightness(src, l);
        s = l;
        qve::gaussianBlur(s, c.structureScale, 0.01f);
        const size_t n = l.planeSize();
        std::vector<uint64_t> bins(1024, 0);
        for (size_t i = 0; i < n; ++i) {
            s.samples[i] = float(std::fabs(double(l.samples[i]) - double(s.samples[i])));
            const float t = s.samples[i] * 1024.0f;
            ++bins[size_t(t >= 1024.0f ? 1023 : !(t >= 0.0f) ? 0 : int(t))];
        }
        uint64_t running = 0;
        int bin = 0;
        while ((running += bins[size_t(bin)]) < uint64_t(double(n) * 0.995)) ++bin;
        const double gain = 1.0 / ((double(bin) + 0.5) / 1024.0);
        const double wN = c.narrowband ? double(0.4f) : 0.0, wA = c.ai ? double(0.6f) : 0.0;
        const double total = 1.0 + double(0.3f) + wN + wA;
        Image expect(l.width, l.height, 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const double nearV = src.plane(0)[i], farV = src.plane(2)[i];
            const double nb = c.narrowband ? nearV / (nearV + farV + 1e-6) : 0.0;
            const double a = c.ai ? double(aiMap.samples[i]) : 0.0;
            double v = (double(l.samples[i]) * 1.0 + std::min(1.0, double(s.samples[i]) * gain) * double(0.3f) +
                        nb * wN + a * wA) /
                       total;
            if (c.invert) v = 1.0 - v;
            expect.samples[i] = float(v);
        }
        const double e = double(p.edgePreservation);
        qve::guidedFilter(l, expect, 2.0, float(0.1 * (1.0 - e) * (1.0 - e) + 0.0002));
        const auto [lo, hi] = std::minmax_element(expect.samples.begin(), expect.samples.end());
        const double low = double(*lo), span = double(*hi) - double(*lo);
        ASSERT_GT(span, 0.0);
        for (float& v : expect.samples) v = float((double(v) - low) / span);

        forEachSimdFlavour([&] {
            EXPECT_EQ(build(src, p, in).samples, expect.samples)
                << c.structureScale << " " << c.narrowband << c.ai << c.invert;
        });
    }
}

// A kept scratch must change nothing but the work: every build of a
// sequence of slider values, from the same picture or a new one, gives the
// bits of a build without it; and the kept lightness stands only for the
// revision it was read at.
TEST(DepthCues, KeptScratchGivesTheBitsOfAFreshBuild) {
    struct Step {
        float structureScale, smoothness, edgePreservation, depthGamma;
        int picture;            // which of the two pictures
        uint64_t revision;      // what the caller names its state
    };
    // Same revision, same picture: the lightness is kept while the sliders
    // move; a new revision with new samples, then one with the first
    // picture again, must read the picture each time.
    const Step steps[] = {{2.0f, 2.0f, 0.5f, 1.0f, 0, 7}, {2.0f, 2.1f, 0.5f, 1.0f, 0, 7},
                          {2.5f, 2.1f, 0.5f, 1.0f, 0, 7}, {2.5f, 2.5f, 0.3f, 1.4f, 0, 7},
                          {2.5f, 2.5f, 0.3f, 1.4f, 1, 8}, {1.5f, 0.0f, 0.5f, 1.0f, 1, 8},
                          {1.5f, 3.0f, 0.5f, 1.0f, 0, 9}, {1.5f, 3.0f, 0.5f, 1.0f, 1, 0}};
    const Image pictures[2] = {noisy(263, 171, 3, 61), noisy(263, 171, 3, 62)};
    forEachSimdFlavour([&] {
        qve::DepthCueScratch scratch;
        Image kept;
        for (const Step& step : steps) {
            QVParams p;
            p.luminanceWeight = 1.0f;
            p.structureWeight = 0.4f;
            p.structureScale = step.structureScale;
            p.smoothness = step.smoothness;
            p.edgePreservation = step.edgePreservation;
            p.depthGamma = step.depthGamma;
            const Image& picture = pictures[step.picture];
            Image fresh;
            qve::buildDepthCues(picture, p, DepthInputs(), fresh);
            scratch.sourceRevision = step.revision;
            qve::buildDepthCues(picture, p, DepthInputs(), kept, {}, {}, &scratch);
            EXPECT_EQ(kept.samples, fresh.samples) << step.structureScale << " " << step.smoothness << " picture "
                                                   << step.picture << " revision " << step.revision;
            EXPECT_EQ(kept.width, fresh.width);
            EXPECT_EQ(kept.channels, 1);
        }
    });
}

// The lightness is taken from the scratch on the caller's word: a changed
// picture under the revision it had is the caller's fault, and shows as
// the old picture's lightness; under a new revision it is read again.
TEST(DepthCues, KeptLightnessFollowsTheRevisionItWasReadAt) {
    const Image first = noisy(97, 61, 3, 71), second = noisy(97, 61, 3, 72);
    QVParams p;
    p.luminanceWeight = 1.0f;
    p.structureWeight = 0.0f;
    p.smoothness = 0.0f;
    const Image fromFirst = builtAlone(first, p), fromSecond = builtAlone(second, p);
    ASSERT_NE(fromFirst.samples, fromSecond.samples);
    qve::DepthCueScratch scratch;
    scratch.sourceRevision = 3;
    Image out;
    qve::buildDepthCues(first, p, DepthInputs(), out, {}, {}, &scratch);
    EXPECT_EQ(out.samples, fromFirst.samples);
    qve::buildDepthCues(second, p, DepthInputs(), out, {}, {}, &scratch);
    EXPECT_EQ(out.samples, fromFirst.samples) << "the same revision keeps the lightness";
    scratch.sourceRevision = 4;
    qve::buildDepthCues(second, p, DepthInputs(), out, {}, {}, &scratch);
    EXPECT_EQ(out.samples, fromSecond.samples);
    // A starless cue source is never the source the revision names.
    QVParams starless = p;
    starless.starInputMode = 2;
    DepthInputs in;
    in.starless = &first;
    qve::buildDepthCues(second, starless, in, out, {}, {}, &scratch);
    EXPECT_EQ(out.samples, fromFirst.samples);
    qve::buildDepthCues(second, p, DepthInputs(), out, {}, {}, &scratch);
    EXPECT_EQ(out.samples, fromSecond.samples) << "the starless source's lightness was not kept as the source's";
}

// The caller's own earlier picture in place of the scratch's copy: the
// lightness read at the prior's revision is brought to the new picture
// against it; a prior of any other revision is not trusted, even one that
// holds the new picture itself (trusted, it would keep the old lightness).
// Every build gives a fresh build's bits and keeps no copy.
TEST(DepthCues, APriorPictureOfTheCallerStandsForTheKeptCopy) {
    const Image first = noisy(97, 61, 3, 81);
    Image second = first;
    for (std::size_t i = 0; i < second.samples.size(); i += 211) second.samples[i] *= 0.5f;
    const Image alike = second;
    QVParams p;
    p.luminanceWeight = 1.0f;
    p.structureWeight = 0.5f;
    p.smoothness = 3.0f;
    const Image fromFirst = builtAlone(first, p), fromSecond = builtAlone(second, p);
    ASSERT_NE(fromFirst.samples, fromSecond.samples);

    struct Case {
        const char* what;
        const Image* prior;
        uint64_t priorRevision;  // the lightness was read at revision 1
    };
    const Case cases[] = {{"the picture it was read from", &first, 1},
                          {"the new picture under another revision", &alike, 7},
                          {"the new picture, no revision", &alike, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qve::DepthCueScratch scratch;
        Image out;
        scratch.sourceRevision = 1;
        scratch.priorSource = &alike;  // no lightness read yet: not trusted
        scratch.priorRevision = 1;
        qve::buildDepthCues(first, p, DepthInputs(), out, {}, {}, &scratch);
        EXPECT_EQ(out.samples, fromFirst.samples);
        EXPECT_EQ(scratch.priorSource, nullptr) << "taken by the build";
        EXPECT_TRUE(scratch.lightnessSeen.samples.empty());
        scratch.sourceRevision = 2;
        scratch.priorSource = c.prior;
        scratch.priorRevision = c.priorRevision;
        qve::buildDepthCues(second, p, DepthInputs(), out, {}, {}, &scratch);
        EXPECT_EQ(out.samples, fromSecond.samples);
        EXPECT_TRUE(scratch.lightnessSeen.samples.empty());
    }
}

TEST(DepthCues, ColourEntryParsing) {
    std::vector<qve::ColorDepthEntry> e;
    qve::parseColorDepthEntries("1,0.5,0.25,1,0.2,0.9;0, 0.1,+0.2,3e-1,0,1;;"
                                "1,0.5,0.5,0.5,0.2;"      // five fields
                                "1 ,0.5,0.5,0.5,0.2,0.3;" // blank before a comma
                                "1,0.5 ,0.5,0.5,0.2,0.3;" // blank before a comma
                                "x,1,1,1,1,1;"
                                "-7,0.1,0.2,0.3,0.4,0.5 trailing",
                                e);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_TRUE(e[0].enabled);
    EXPECT_EQ(e[0].red, 0.5f);
    EXPECT_EQ(e[0].green, 0.25f);
    EXPECT_EQ(e[0].blue, 1.0f);
    EXPECT_EQ(e[0].range, 0.2f);
    EXPECT_EQ(e[0].depth, 0.9f);
    EXPECT_FALSE(e[1].enabled);
    EXPECT_EQ(e[1].red, 0.1f);
    EXPECT_EQ(e[1].green, 0.2f);
    EXPECT_EQ(e[1].blue, 0.3f);
    EXPECT_TRUE(e[2].enabled);
    EXPECT_EQ(e[2].depth, 0.5f);
    qve::parseColorDepthEntries("", e);
    EXPECT_TRUE(e.empty());

    // Each number is read as "%f" reads it: the whole C syntax, and the
    // longest number at its place.
    const struct { const char* text; float depth; } numbers[] = {
        {"1,0,0,0,0.2,0x1.8p1", 3.0f}, {"1,0,0,0,0.2,1e", 1.0f},    {"1,0,0,0,0.2,  +2.5e-1", 0.25f},
        {"1,0,0,0,0.2,1e99", INFINITY}, {"1,0,0,0,0.2,.5x", 0.5f}, {"1,0,0,0,0.2,1.00000017881393432617187499", 1.00000012f},
    };
    for (const auto& c : numbers) {
        qve::parseColorDepthEntries(c.text, e);
        ASSERT_EQ(e.size(), 1u) << c.text;
        EXPECT_EQ(e[0].depth, c.depth) << c.text;
    }
    for (const char* refused : {"1,0,0,0,0.2,+-1", "1,0,1e,0,0.2,0.5", "1,0,0x,0,0.2,0.5", "1,0,0,0,0.2,e5"}) {
        qve::parseColorDepthEntries(refused, e);
        EXPECT_TRUE(e.empty()) << refused;
    }
}

QVParams colourOnly(const std::string& entries, float weight) {
    QVParams p = quiet();
    p.colorDepthEnabled = true;
    p.colorDepthWeight = weight;
    p.colorDepthEntries = entries;
    return p;
}

TEST(DepthCues, ColourEntriesAssignDepth) {
    Image src = rgb(4, 1, 0.2f, 0.2f, 0.2f);
    setPixel(src, 1, 0, 0.5f, 0.2f, 0.2f);  // distance 0.3 from the grey
    setPixel(src, 2, 0, 0.2f, 0.2f, 0.20005f);
    // Range 0: exact colour only (within 1e-4), at full weight q.
    Trace t;
    Image d = build(src, colourOnly("1,0.2,0.2,0.2,0,0.8", 0.5f), {}, &t);
    EXPECT_NEAR(d.samples[0], 0.4, 1e-6);
    EXPECT_EQ(d.samples[1], 0.0f);
    EXPECT_NEAR(d.samples[2], 0.4, 1e-6);
    EXPECT_NEAR(d.samples[3], 0.4, 1e-6);
    EXPECT_EQ(t.stages, (std::vector<std::string>{"Color depth"}));
    EXPECT_EQ(t.progress, (std::vector<double>{0.05, 0.85, 0.85, 0.95}));

    // Smoothstep fade with distance: t = 1 - 0.3 / 0.6 gives weight 0.5.
    d = build(src, colourOnly("1,0.2,0.2,0.2,0.6,1", 1.0f));
    EXPECT_NEAR(d.samples[1], 0.5, 1e-6);
    EXPECT_NEAR(d.samples[0], 1.0, 1e-6);

    // Gamma applies to the entry's depth; later entries act on the result.
    QVParams g = colourOnly("1,0.2,0.2,0.2,0,0.5;1,0.2,0.2,0.2,0,1", 0.5f);
    g.colorDepthGamma = 2.0f;
    d = build(src, g);
    EXPECT_NEAR(d.samples[0], (0.25 * 0.5) * 0.5 + 1.0 * 0.5, 1e-6);

    // Disabled entries only: nothing happens and nothing is logged.
    Trace none;
    d = build(src, colourOnly("0,0.2,0.2,0.2,0,0.8", 1.0f), {}, &none);
    for (float v : d.samples) EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(none.stages.empty());
    // The section needs colour.
    for (float v : build(grey(2, 1, {0.2f, 0.2f}), colourOnly("1,0.2,0.2,0.2,1,0.8", 1.0f)).samples)
        EXPECT_EQ(v, 0.0f);
}

TEST(DepthCues, ColourFeatherTouchesOnlyMatchedPixels) {
    Image src = rgb(12, 12, 0.1f, 0.1f, 0.1f);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) setPixel(src, x, y, 0.9f, 0.1f, 0.1f);
    QVParams base = colourOnly("1,0.9,0.1,0.1,0,1", 1.0f);
    base.luminanceWeight = 1.0f;  // a varying map under the entries
    const Image plain = build(src, base);
    for (auto mod : {+[](QVParams& p) { p.colorDepthGaussian = 2.0f; },
                     +[](QVParams& p) { p.colorDepthSmoothness = 2.0f; }}) {
        QVParams p = base;
        mod(p);
        Trace t;
        const Image d = build(src, p, {}, &t);
        bool changedInside = false;
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
                if (!inside) {
                    EXPECT_EQ(at(d, x, y), at(plain, x, y)) << x << "," << y;
                } else {
                    changedInside |= at(d, x, y) != at(plain, x, y);
                }
            }
        EXPECT_TRUE(changedInside);
        // The edge fade reports within 0.9..0.95, in order.
        for (size_t i = 0; i < t.progress.size(); ++i) {
            EXPECT_LE(t.progress[i], 0.95 + 1e-12);
            if (i > 0) {
                EXPECT_GE(t.progress[i], t.progress[i - 1] - 1e-12);
            }
        }
    }
}

// Where an entry covers a pixel fully, the edge fade puts the lightness-
// guided filtering of the map there and the plain blur its Gaussian blur,
// the blur working on the faded map.
TEST(DepthCues, ColourFadeAndBlurTakeTheFilteredMapWhereCovered) {
    Image src = rgb(12, 12, 0.1f, 0.1f, 0.1f);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x) setPixel(src, x, y, 0.9f, 0.1f, 0.1f);
    QVParams base = colourOnly("1,0.9,0.1,0.1,0,1", 1.0f);
    base.luminanceWeight = 1.0f;
    base.edgePreservation = 0.25f;
    const Image plain = build(src, base);
    Image l;
    qve::lightness(src, l);
    const float eps = float(0.1 * 0.75 * 0.75 + 0.0002);
    const auto inside = [](int x, int y) { return x >= 4 && x < 8 && y >= 4 && y < 8; };

    Image faded = plain;
    qve::guidedFilter(l, faded, 3.0, eps);
    QVParams fade = base;
    fade.colorDepthSmoothness = 3.0f;
    const Image f = build(src, fade);

    Image afterFade = plain;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (inside(x, y)) afterFade.samples[size_t(y) * 12 + x] = at(faded, x, y);
    Image blurred = afterFade;
    qve::gaussianBlur(blurred, 1.5f, 0.01f);
    QVParams both = fade;
    both.colorDepthGaussian = 1.5f;
    const Image b = build(src, both);

    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(at(f, x, y), inside(x, y) ? at(faded, x, y) : at(plain, x, y)) << x << "," << y;
            EXPECT_EQ(at(b, x, y), inside(x, y) ? at(blurred, x, y) : at(plain, x, y)) << x << "," << y;
        }
}

TEST(DepthCues, StarlessInputBecomesTheCueSource) {
    const Image src = noisy(8, 4, 3, 2);
    const Image starless = rgb(4, 2, 0.4f, 0.4f, 0.4f);  // another size, uniform
    DepthInputs in;
    in.starless = &starless;
    QVParams p;
    p.smoothness = 0.0f;
    const Image fromPhoto = build(src, p, in);  // mode 0 ignores it
    EXPECT_GT(*std::max_element(fromPhoto.samples.begin(), fromPhoto.samples.end()), 0.5f);
    for (int mode : {2, 3}) {
        p.starInputMode = mode;
        const Image d = build(src, p, in);
        EXPECT_EQ(d.width, 8);
        EXPECT_EQ(d.height, 4);
        for (float v : d.samples) EXPECT_EQ(v, 0.0f);
    }
}

TEST(DepthCues, StarMaskPull) {
    const Image src = grey(4, 2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    const Image mask = grey(2, 1, {1.0f, 0.0f});  // left half of the map
    QVParams p = quiet();
    p.luminanceWeight = 1.0f;
    const Image plain = build(src, p);
    p.starInputMode = 1;
    p.starFloatation = 0.5f;
    p.starPlane = 0.9f;
    DepthInputs in;
    in.starMask = &mask;
    const Image d = build(src, p, in);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const double expect = x < 2 ? 0.5 * at(plain, x, y) + 0.5 * 0.9 : at(plain, x, y);
            EXPECT_NEAR(at(d, x, y), expect, 1e-6) << x << "," << y;
        }
    p.starMaskPerStar = true;
    EXPECT_EQ(build(src, p, in).samples, plain.samples);
}

TEST(DepthCues, BlendModes) {
    struct Case {
        int mode;
        double a, b, out;
    } cases[] = {{0, 0.3, 0.8, 0.8}, {1, 0.3, 0.8, 0.8}, {1, 0.9, 0.8, 0.9}, {2, 0.3, 0.8, 0.3},
                 {3, 0.3, 0.5, 0.8}, {3, 0.7, 0.5, 1.0}, {4, 0.7, 0.5, 0.2}, {4, 0.3, 0.5, 0.0},
                 {5, 0.5, 0.5, 0.75}, {6, 0.3, 0.1, 0.1}, {-1, 0.3, 0.1, 0.1}};
    for (const Case& c : cases) EXPECT_NEAR(qve::blendDepth(c.mode, c.a, c.b), c.out, 1e-12) << c.mode;
}

TEST(DepthCues, ExternalDepthMap) {
    const Image src = grey(2, 1, {0.2f, 0.8f});
    const Image external = grey(1, 1, {1.0f});  // brighter than every depth
    QVParams p = quiet();
    p.luminanceWeight = 1.0f;
    p.depthMapEnabled = true;
    p.depthMapBlend = 1.0f;
    p.depthMapMode = 4;
    DepthInputs in;
    in.externalDepth = &external;
    Trace t;
    Image d = build(src, p, in, &t);
    EXPECT_EQ(d.samples, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(t.stages, (std::vector<std::string>{"External depth map"}));

    // Replace, mixed by the blend amount, with the map's gamma.
    const Image half = grey(1, 1, {0.5f});
    in.externalDepth = &half;
    p.depthMapMode = 9;
    p.depthMapBlend = 0.5f;
    p.paintedGamma = 2.0f;
    d = build(src, p, in);
    EXPECT_NEAR(d.samples[0], 0.5 * 0.0 + 0.5 * 0.25, 1e-6);
    EXPECT_NEAR(d.samples[1], 0.5 * 1.0 + 0.5 * 0.25, 1e-6);

    p.depthMapEnabled = false;
    Trace off;
    build(src, p, in, &off);
    EXPECT_TRUE(off.stages.empty());
}

// A painted map of another size is nearest-mapped onto the depth grid and
// then filtered under the photograph's lightness before it replaces the map.
TEST(DepthCues, ExternalMapSmoothedUnderTheLightness) {
    const Image src = noisy(8, 6, 3, 21);
    const Image painted = noisy(3, 4, 1, 22);
    QVParams p = quiet();
    p.luminanceWeight = 1.0f;
    p.depthMapEnabled = true;
    p.depthMapBlend = 1.0f;
    p.depthMapMode = 0;
    p.paintedSmoothness = 2.0f;
    p.edgePreservation = 0.8f;
    DepthInputs in;
    in.externalDepth = &painted;
    const Image d = build(src, p, in);

    Image expect(8, 6, 1, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) expect.samples[size_t(y) * 8 + x] = at(painted, x * 3 / 8, y * 4 / 6);
    Image l;
    qve::lightness(src, l);
    const double e = double(p.edgePreservation);  // the float 0.8f, not 0.8
    qve::guidedFilter(l, expect, 2.0, float(0.1 * (1.0 - e) * (1.0 - e) + 0.0002));
    ASSERT_EQ(d.width, 8);
    ASSERT_EQ(d.height, 6);
    EXPECT_EQ(d.samples, expect.samples);
}

QVParams fitting() {
    QVParams p;
    p.resolveDistance = true;
    p.starlessInUse = true;
    p.manualAnchorOn = true;
    p.objectFit = 1.0f;
    p.objectThickness = 1.0f;
    p.manualAnchorDepth = 0.3f;
    return p;
}

TEST(ObjectFit, SwitchesAndFloor) {
    const Image depth = grey(4, 1, {0.0f, 0.2f, 0.6f, 1.0f});
    for (auto off : {+[](QVParams& p) { p.resolveDistance = false; }, +[](QVParams& p) { p.starlessInUse = false; },
                     +[](QVParams& p) { p.manualAnchorOn = false; }, +[](QVParams& p) { p.objectFit = 0.0f; }}) {
        QVParams p = fitting();
        off(p);
        Image out;
        qve::applyObjectFit(depth, p, out);
        EXPECT_EQ(out.samples, depth.samples);
    }

    // Floor 0.98 with nothing above it: the object level is the anchor and
    // nothing above the floor moves.
    QVParams p = fitting();
    p.floorAuto = false;
    p.backgroundFloor = 1.5f;  // held to 0.98
    Image out;
    qve::applyObjectFit(depth, p, out);
    EXPECT_EQ(out.samples, depth.samples);
}

TEST(ObjectFit, ObjectLandsOnTheAnchor) {
    // Background at 0 (60 %), object at 0.6 (30 %) and 0.8 (10 %).
    Image depth(10, 1, 1, 0);
    depth.samples = {0, 0, 0, 0, 0, 0, 0.6f, 0.6f, 0.6f, 0.8f};
    QVParams p = fitting();
    Image out;
    qve::applyObjectFit(depth, p, out);
    const double floor = 0.5 / 1024;                   // 10th percentile: first bin
    const double level = (int(0.6f * 1024) + 0.5) / 1024;  // 80th of the four above: 0.6's bin
    const double ramp = level - floor;
    for (size_t i = 0; i < 10; ++i) {
        const double v = depth.samples[i];
        const double r = v <= floor ? 0.0 : (v >= floor + ramp ? 1.0 : (v - floor) / ramp);
        const double expect = std::clamp(v + r * ((v - level) + 0.3 - v), 0.0, 1.0);
        EXPECT_NEAR(out.samples[i], expect, 1e-6) << i;
    }
    EXPECT_EQ(out.samples[0], 0.0f);
    EXPECT_NEAR(out.samples[9], 0.8 - level + 0.3, 1e-6);

    // Thickness 0 flattens the object onto the anchor.
    p.objectThickness = 0.0f;
    qve::applyObjectFit(depth, p, out);
    EXPECT_NEAR(out.samples[9], 0.3, 1e-6);
}

// The automatic floor is the 10th percentile but never above 0.15.
TEST(ObjectFit, AutomaticFloorIsCapped) {
    const Image depth = grey(5, 2, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    QVParams p = fitting();
    p.floorAuto = true;
    p.objectThickness = 2.0f;
    Image out;
    qve::applyObjectFit(depth, p, out);
    const double floor = 0.15;
    const double level = (512 + 0.5) / 1024;  // every value lies in bin 512
    const double r = (0.5 - floor) / (level - floor);
    const double expect = 0.5 + r * ((0.5 - level) * 2.0 + 0.3 - 0.5);
    for (float v : out.samples) EXPECT_NEAR(v, expect, 1e-6);
}

TEST(DepthModelBlend, NearestMappedModel) {
    const Image depth = grey(4, 2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
    const Image model = grey(2, 1, {0.9f, 0.0f});
    DepthInputs in;
    in.depthModel = &model;
    QVParams p;
    p.depthModelMode = 1;
    p.depthModelBlend = 0.5f;
    Image out;
    qve::blendDepthModel(depth, p, in, out);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const double d = at(depth, x, y), m = x < 2 ? 0.9 : 0.0;
            EXPECT_NEAR(at(out, x, y), std::max(d, m) * 0.5 + d * 0.5, 1e-6);
        }
    p.depthModelEnabled = false;
    qve::blendDepthModel(depth, p, in, out);
    EXPECT_EQ(out.samples, depth.samples);
    p.depthModelEnabled = true;
    qve::blendDepthModel(depth, p, DepthInputs(), out);
    EXPECT_EQ(out.samples, depth.samples);
}

TEST(DepthMap, WholeChain) {
    const Image src = noisy(10, 8, 3, 4);
    const Image model = grey(1, 1, {0.25f});
    DepthInputs in;
    in.depthModel = &model;
    QVParams p = fitting();
    p.depthModelBlend = 0.5f;
    std::vector<double> progress;
    Image chain;
    qve::buildDepthMap(src, p, in, chain, [&](double v) { progress.push_back(v); });
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(progress[progress.size() - 2], 0.95);

    Image cues, fitted, expect;
    qve::buildDepthCues(src, p, in, cues);
    qve::applyObjectFit(cues, p, fitted);
    qve::blendDepthModel(fitted, p, in, expect);
    EXPECT_EQ(chain.samples, expect.samples);
    EXPECT_NE(fitted.samples, cues.samples);
    EXPECT_NE(expect.samples, fitted.samples);
}

} // namespace
