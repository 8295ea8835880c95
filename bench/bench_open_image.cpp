// Opening a 6000 x 4000 x 3 Float32 XISF file (zstd, byte-shuffled, one
// block) into the main window, to the preview shown; beside it the three
// shares of that road (decoding, conversion to a picture, display) and a
// render-road pass that has nothing to rebuild. Runs offscreen.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "bench/xisf_fixture.h"
#include "astrometry/wcs_handle.h"
#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "mainwindow/main_window.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A smooth gradient with mild noise: compresses about as a real sky does.
std::string makeFile(const std::string& folder) {
    qve::Image image(kWidth, kHeight, 3, 1);
    uint32_t state = 7;
    for (float& v : image.samples) {
        state = state * 1103515245u + 12345u;
        v = 0.1f + float(state >> 20) / 4096.0f * 0.02f;
    }
    const std::string path = folder + "/open.xisf";
    qvbench::writeShuffledZstdXisf(image, path);
    return path;
}

struct Fixture {
    QTemporaryDir dir;
    std::string path = makeFile(dir.path().toStdString());
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenXisfToPreview(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;  // same size every time: nothing is asked
    for (auto _ : state) window.loadImageFromPath(QString::fromStdString(fixture().path));
    benchmark::DoNotOptimize(window.sourcePixels().samples.data());
}
BENCHMARK(BM_OpenXisfToPreview)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ShareDecodeXisf(benchmark::State& state) {
    for (auto _ : state) {
        qve::Image image;
        qve::Wcs wcs;
        std::string error;
        benchmark::DoNotOptimize(loadXisf(fixture().path, image, wcs, &error));
    }
}
BENCHMARK(BM_ShareDecodeXisf)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ShareConvertToPicture(benchmark::State& state) {
    qve::Image image;
    qve::Wcs wcs;
    loadXisf(fixture().path, image, wcs, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(qve::toQImage(image).constBits());
}
BENCHMARK(BM_ShareConvertToPicture)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ShareDisplay(benchmark::State& state) {
    qve::Image image;
    qve::Wcs wcs;
    loadXisf(fixture().path, image, wcs, nullptr);
    const QImage picture = qve::toQImage(image);
    PreviewView view;
    view.resize(760, 700);
    view.show();
    for (auto _ : state) {
        view.setImage(picture.copy(0, 0, 1, 1));  // a size change forces the refit each time
        view.setImage(picture);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ShareDisplay)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_RenderRoadNothingToRebuild(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(QString::fromStdString(fixture().path));
    for (auto _ : state) window.renderNow();
    state.counters["renders"] = window.renderCount();
}
BENCHMARK(BM_RenderRoadNothingToRebuild)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
