// One slider step through the main window on a large star field (Float32
// XISF, zstd, byte-shuffled; 6000 x 4000 and 9600 x 6400): the photograph
// is opened, one control moved between two neighbouring values and the
// render run at once, as the render timer would. One row per slider, the
// open to the first anaglyph beside them, and OpenCV's sigma 2 blur of the
// same photograph as the yardstick, every vector flavour in one run. The
// counters give the depth and star stages each step rebuilt (0 where the
// stage keys let the last build stand); a row for what fresh memory costs
// on this machine, which the open pays for every new plane. Runs offscreen.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/opencv_reference.h"
#include "bench/xisf_fixture.h"
#include "files/xisf_reader.h"
#include "mainwindow/control_panel_widgets.h"
#include "mainwindow/main_window.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QSlider>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#ifdef QV_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// The field of one width (height two thirds of it), a star every 100
// pixels each way, and the same field a tenth dimmer (another photograph
// of that size: no sample is the same), written once per run.
struct Field {
    QTemporaryDir dir;
    std::string path, dimmer;
    explicit Field(int width) {
        const int height = width * 2 / 3;
        const std::vector<mwtest::FieldStar> lattice = mwtest::latticeStars(width, height, width / 100, height / 100);
        qve::Image image = mwtest::starField(width, height, 3, lattice);
        path = dir.path().toStdString() + "/field.xisf";
        qvbench::writeShuffledZstdXisf(image, path);
        for (float& v : image.samples) v *= 0.9f;
        dimmer = dir.path().toStdString() + "/dimmer.xisf";
        qvbench::writeShuffledZstdXisf(image, dimmer);
    }
};

const Field& field(int width) {
    static std::map<int, std::unique_ptr<Field>> fields;
    std::unique_ptr<Field>& f = fields[width];
    if (!f) f = std::make_unique<Field>(width);
    return *f;
}

const std::string& fieldPath(int width) { return field(width).path; }

// The stages a step rebuilt, per step.
void countStages(benchmark::State& state, const StageBuildCounts& before, const StageBuildCounts& after) {
    const auto perStep = [](int count) { return benchmark::Counter(double(count), benchmark::Counter::kAvgIterations); };
    state.counters["cue"] = perStep(after.cue - before.cue);
    state.counters["structure"] = perStep(after.structure - before.structure);
    state.counters["model"] = perStep(after.model - before.model);
    state.counters["detection"] = perStep(after.detection - before.detection);
}

// The two photographs of one size in turn, into one window: what a
// document leaves for the next is its storage, never its results. The
// first open (into a fresh window, every plane fresh memory) and the next
// are also given apart, in milliseconds.
void BM_OpenToFirstAnaglyph(benchmark::State& state) {
    const Field& f = field(int(state.range(0)));
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    bool dimmer = false;
    std::vector<double> opens;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        window.loadImageFromPath(QString::fromStdString(dimmer ? f.dimmer : f.path));
        opens.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        dimmer = !dimmer;
    }
    state.counters["stars"] = double(window.starList().size());
    if (opens.size() >= 2) {
        state.counters["firstMs"] = opens.front();
        state.counters["nextMs"] = opens[1];
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_OpenToFirstAnaglyph, ->Arg(6000)->Arg(9600)->Unit(benchmark::kMillisecond)->Iterations(2));

// Opens the field, lets prepare() set the window up (a control switched
// on, say), renders once, then times steps of the slider `pick` chooses
// between its value and the next one up.
template <typename Pick, typename Prepare>
void sliderSteps(benchmark::State& state, Pick pick, Prepare prepare) {
    const std::string& path = fieldPath(int(state.range(0)));
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(QString::fromStdString(path));
    prepare(window.controls());
    window.renderNow();
    QSlider* slider = pick(window.controls());
    const int first = slider->value() < slider->maximum() ? slider->value() : slider->value() - 1;
    const int second = first + 1;
    const StageBuildCounts before = window.stageBuildCounts();
    for (auto _ : state) {
        slider->setValue(slider->value() == first ? second : first);
        window.renderNow();
    }
    countStages(state, before, window.stageBuildCounts());
    state.counters["stars"] = double(window.starList().size());
}

void nothing(ControlPanelWidgets&) {}

void BM_SliderPostBrightness(benchmark::State& state) {
    sliderSteps(state, [](ControlPanelWidgets& c) { return c.postBrightness; },
                [](ControlPanelWidgets& c) { c.postEnabled->setChecked(true); });
}
void BM_SliderStarPlane(benchmark::State& state) {
    sliderSteps(state, [](ControlPanelWidgets& c) { return c.starPlane; }, nothing);
}
void BM_SliderDepthSmoothness(benchmark::State& state) {
    sliderSteps(state, [](ControlPanelWidgets& c) { return c.smoothness; }, nothing);
}
void BM_SliderDepthStructureScale(benchmark::State& state) {
    sliderSteps(state, [](ControlPanelWidgets& c) { return c.structureScale; }, nothing);
}
void BM_SliderStarDetectionThreshold(benchmark::State& state) {
    sliderSteps(state, [](ControlPanelWidgets& c) { return c.threshold; }, nothing);
}

#define QV_SLIDER_ROWS ->Arg(6000)->Arg(9600)->Unit(benchmark::kMillisecond)->Iterations(3)
QV_BENCHMARK_EACH_FLAVOUR(BM_SliderPostBrightness, QV_SLIDER_ROWS);
QV_BENCHMARK_EACH_FLAVOUR(BM_SliderStarPlane, QV_SLIDER_ROWS);
QV_BENCHMARK_EACH_FLAVOUR(BM_SliderDepthSmoothness, QV_SLIDER_ROWS);
QV_BENCHMARK_EACH_FLAVOUR(BM_SliderDepthStructureScale, QV_SLIDER_ROWS);
QV_BENCHMARK_EACH_FLAVOUR(BM_SliderStarDetectionThreshold, QV_SLIDER_ROWS);

#ifdef QV_HAVE_OPENCV
// The yardstick: OpenCV's single-thread Gaussian blur, sigma 2, of the
// decoded photograph, plane by plane with replicated edges.
void BM_OpenCvGaussianBlurSigma2(benchmark::State& state) {
    qve::Image img;
    qve::Wcs wcs;
    loadXisf(fieldPath(int(state.range(0))), img, wcs, nullptr);
    for (auto _ : state) {
        openCvBlurPlanes(img, 2.0);
        benchmark::DoNotOptimize(img.samples.data());
    }
}
BENCHMARK(BM_OpenCvGaussianBlurSigma2)->Arg(6000)->Arg(9600)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

// What fresh memory costs here, beside the rows: one gigabyte taken from
// the system, written once and given back, per iteration. On a virtual
// machine that hands freed memory back to its host the first write is
// several times slower than on the metal, and the open and the first
// renders pay it for every plane they have not had before.
void BM_FreshGigabyte(benchmark::State& state) {
    constexpr std::size_t kBytes = std::size_t(1) << 30;
    for (auto _ : state) {
        std::vector<char> block;
        block.reserve(kBytes);
        std::memset(block.data(), 1, kBytes);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FreshGigabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
