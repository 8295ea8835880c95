// The main window's first picture of a 6000 x 4000 star field (Float32
// XISF, zstd, byte-shuffled): open to the first anaglyph shown, beside the
// shares of that road run one after another on the same pixels (decoding,
// star preparation, depth build, anaglyph, conversion to a picture); a
// re-render after a parallax change with stars and depth reused; and an
// erasure edit on a stars + starless pair, masked update against a full
// detection of the stars layer. Runs offscreen.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/opencv_reference.h"
#include "bench/xisf_fixture.h"
#include "engine/depth_cues.h"
#include "engine/params.h"
#include "engine/stereo_frames.h"
#include "files/xisf_reader.h"
#include "mainwindow/main_window.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The lattice of 60 by 40 stars gives one star per 100 pixels each way at this size. The erasure
// benchmarks place their box at the centre (3000, 2000), so a change of size here means moving
// that box and its mask too.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Builds the three XISF fixtures once, from two fields that differ only in their star list. The
// paths point into dir, which deletes its contents when destroyed, so they are good only while
// this object lives.
struct Files {
    QTemporaryDir dir;
    std::string field, starless, stars;
    Files() {
        const std::vector<mwtest::FieldStar> lattice = mwtest::latticeStars(kWidth, kHeight, 60, 40);
        const qve::Image with = mwtest::starField(kWidth, kHeight, 3, lattice);
        const qve::Image without = mwtest::starField(kWidth, kHeight, 3, {});
        // The stars layer is derived from the two fields above, so stars and starless match pixel
        // for pixel as a pair.
        const qve::Image only = mwtest::starsOnlyLayer(with, without);
        const std::string root = dir.path().toStdString();
        field = root + "/field.xisf";
        starless = root + "/starless.xisf";
        stars = root + "/stars.xisf";
        qvbench::writeShuffledZstdXisf(with, field);
        qvbench::writeShuffledZstdXisf(without, starless);
        qvbench::writeShuffledZstdXisf(only, stars);
    }
};

// Written on the first call and shared by every later one; the temporary directory goes at normal
// program exit.
Files& files() {
    static Files f;
    return f;
}

// Returns the pixels by value, so each caller owns its copy. The Wcs is there because the reader
// fills one, and is dropped.
qve::Image decoded(const std::string& path) {
    qve::Image image;
    qve::Wcs wcs;
    loadXisf(path, image, wcs, nullptr);
    return image;
}

void BM_OpenToFirstAnaglyph(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    for (auto _ : state) window.loadImageFromPath(QString::fromStdString(files().field));
    state.counters["stars"] = double(window.starList().size());
}
QV_BENCHMARK_EACH_FLAVOUR(BM_OpenToFirstAnaglyph, ->Unit(benchmark::kMillisecond)->Iterations(3));

void BM_ShareDecode(benchmark::State& state) {
    // The temporary image lives to the end of the statement, so the pointer is valid when used,
    // and freeing the image is part of the timed step.
    for (auto _ : state) benchmark::DoNotOptimize(decoded(files().field).samples.data());
}
BENCHMARK(BM_ShareDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShareStarPreparation(benchmark::State& state) {
    // Decoded before the loop, so this row holds detection alone.
    const qve::Image source = decoded(files().field);
    std::vector<qve::Star> stars;
    qve::Image starless;
    for (auto _ : state) qve::detectStars(source, stars, starless, qve::StarDetectParams(), nullptr);
    state.counters["stars"] = double(stars.size());
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ShareStarPreparation, ->Unit(benchmark::kMillisecond)->Iterations(3));

void BM_ShareDepthBuild(benchmark::State& state) {
    // Starts from the starless field, so no detection is needed first; in StereoInputs the depth
    // is likewise built from starless pixels.
    const qve::Image source = decoded(files().starless);
    const qve::QVParams params;
    qve::Image cues, structure, depth;
    for (auto _ : state) {
        // Each stage reads the one before it: source to cues, cues to structure, structure to
        // depth. The order is fixed by that.
        qve::buildDepthCues(source, params, {}, cues);
        qve::applyObjectFit(cues, params, structure);
        qve::blendDepthModel(structure, params, {}, depth);
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ShareDepthBuild, ->Unit(benchmark::kMillisecond)->Iterations(3));

struct StereoInputs {
    qve::Image source, depth, anaglyph;
    std::vector<qve::Star> stars;
    StereoInputs() {
        const qve::Image field = decoded(files().field);
        // The starless result of the detection goes straight into source, so the render below
        // draws the stars from the list and not twice.
        qve::detectStars(field, stars, source, qve::StarDetectParams(), nullptr);
        qve::buildDepthMap(source, qve::QVParams(), {}, depth);
        // Every star gets the same depth before the render reads the list.
        for (qve::Star& s : stars) s.depth = 0.6f;
        qve::renderAnaglyph(source, depth, qve::QVParams(), anaglyph, &stars, {}, nullptr, nullptr, 1, 1, 1);
    }
};

// Shared by the anaglyph and conversion rows, so detection and depth run once for both.
StereoInputs& stereo() {
    static StereoInputs s;
    return s;
}

void BM_ShareAnaglyph(benchmark::State& state) {
    StereoInputs& in = stereo();
    // Output and eye views kept between renders, as the window keeps them.
    qve::Image out;
    qve::StereoScratch views;
    for (auto _ : state)
        qve::renderAnaglyph(in.source, in.depth, qve::QVParams(), out, &in.stars, {}, nullptr, nullptr, 1, 1, 1,
                            &views);
}
BENCHMARK(BM_ShareAnaglyph)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShareToQImage(benchmark::State& state) {
    // constBits reads the picture without detaching it, so no extra copy is timed.
    for (auto _ : state) benchmark::DoNotOptimize(qve::toQImage(stereo().anaglyph).constBits());
}
BENCHMARK(BM_ShareToQImage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RerenderAfterParallaxChange(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(QString::fromStdString(files().field));
    // Taken after the open, so the builds of the open itself stay out of the counter.
    const StageBuildCounts before = window.stageBuildCounts();
    // Renders copy the panel into the record, so the change is made there.
    QSlider* parallax = window.controls().parallaxAmount;
    // The step goes one up, so the slider must start below its maximum: QSlider clamps, and a
    // clamped step would change nothing.
    const int first = parallax->value(), second = first + 1;
    for (auto _ : state) {
        // Flips between the two values, 40, 41, 40 for example, so each render sees a changed
        // parallax.
        parallax->setValue(parallax->value() == first ? second : first);
        window.renderNow();
    }
    // A total over all iterations, not per step; 0 means that cues and detection were both reused.
    state.counters["rebuilt stages"] = double(window.stageBuildCounts().cue - before.cue +
                                              window.stageBuildCounts().detection - before.detection);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_RerenderAfterParallaxChange, ->Unit(benchmark::kMillisecond)->Iterations(3));

void BM_ErasureIncrementalUpdate(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    window.loadStarlessStarsPair(QString::fromStdString(files().starless), QString::fromStdString(files().stars));
    // Copied out of the list, since prepareStars may rebuild it. Index 100 needs at least 101
    // stars.
    const qve::Star target = window.starList().at(100);
    bool on = false;
    for (auto _ : state) {
        // Alternates erased and restored, so each pass changes the erasures: four iterations put
        // the erasure in twice and take it out twice.
        on = !on;
        window.parameters().starErasures.clear();
        if (on) window.parameters().starErasures.push_back({target.x, target.y, 3.0, 1.5, 0});
        // Called directly, without a render, so only the star stage is timed.
        window.prepareStars();
    }
    // The window's running count, read once after the loop.
    state.counters["updates"] = window.stageBuildCounts().incremental;
}
BENCHMARK(BM_ErasureIncrementalUpdate)->Unit(benchmark::kMillisecond)->Iterations(4);

// Detection settings of the two erasure benchmarks below.
qve::StarDetectParams erasureDetectSettings() {
    qve::StarDetectParams settings;
    settings.threshold = 3.0f;
    settings.minBrightness = 0.02f;
    // Far wider than the image, so the radius limit rejects no star here.
    settings.maxStarRadius = 100000;
    return settings;
}

// The engine's share of the masked update: detection limited to one
// erasure's box.
void BM_ErasureMaskedDetectionShare(benchmark::State& state) {
    const qve::Image layer = decoded(files().stars);
    const qve::Image starless = decoded(files().starless);
    const qve::StarDetectParams settings = erasureDetectSettings();
    // One byte per pixel, row by row, 0 outside the box.
    std::vector<uint8_t> mask(size_t(kWidth) * kHeight, 0);
    // Both ends are included: 21 by 21, or 441 of 24 million pixels, centred on the erasure below.
    // Pixel (2990, 1990) lands at 1990 * 6000 + 2990 = 11942990.
    for (int y = 1990; y <= 2010; ++y)
        for (int x = 2990; x <= 3010; ++x) mask[size_t(y) * kWidth + x] = 1;
    const std::vector<qve::StarErasure> erasures = {{3000.0, 2000.0, 3.0, 1.5, 0}};
    std::vector<qve::Star> stars;
    for (auto _ : state) {
        // Fresh in every pass, so its allocation is timed, as in the full detection below.
        qve::Image light;
        qve::detectStarsFromResidual(layer, stars, settings, &starless, &erasures, &light, &mask);
    }
    state.counters["stars"] = double(stars.size());
}
BENCHMARK(BM_ErasureMaskedDetectionShare)->Unit(benchmark::kMillisecond)->Iterations(3);

// Same layers, settings and erasure as the masked row; only the null mask differs, so the gap
// between the two rows is what the mask saves.
void BM_ErasureFullDetection(benchmark::State& state) {
    const qve::Image layer = decoded(files().stars);
    const qve::Image starless = decoded(files().starless);
    const qve::StarDetectParams settings = erasureDetectSettings();
    std::vector<qve::Star> stars;
    const std::vector<qve::StarErasure> erasures = {{3000.0, 2000.0, 3.0, 1.5, 0}};
    for (auto _ : state) {
        qve::Image light;
        qve::detectStarsFromResidual(layer, stars, settings, &starless, &erasures, &light, nullptr);
    }
    state.counters["stars"] = double(stars.size());
}
BENCHMARK(BM_ErasureFullDetection)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef QV_HAVE_OPENCV
// The yardstick of the road above: OpenCV's single-thread Gaussian blur,
// sigma 2, of the decoded photograph, plane by plane with replicated edges.
void BM_OpenCvGaussianBlurSigma2(benchmark::State& state) {
    // A private copy, decoded outside the timing, which the blur may overwrite.
    qve::Image img = decoded(files().field);
    for (auto _ : state) {
        openCvBlurPlanes(img, 2.0);
        benchmark::DoNotOptimize(img.samples.data());
    }
}
BENCHMARK(BM_OpenCvGaussianBlurSigma2)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace

// MainWindow is a widget and needs a QApplication before it is built, so the stock benchmark main
// would not do.
int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
