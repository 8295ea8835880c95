// Projects with a 6000 x 4000 Float32 mono XISF source: saving by reusing
// the source bytes as read beside saving by encoding the source afresh
// (what a plate solve forces), loading the project back into a window,
// and one slim autosave write, which runs on the GUI thread and blocks
// the event loop for its whole duration. Runs offscreen.
#include "app/dialogs.h"
#include "astrometry/wcs_handle.h"
#include "files/xisf_writer.h"
#include "mainwindow/main_window.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Fixture {
    QTemporaryDir dir;
    QString source = dir.filePath("source.xisf");
    QString project = dir.filePath("bench.qvproj");
    Fixture() {
        qve::Image image(kWidth, kHeight, 1, 0);
        uint32_t state = 7;
        for (float& v : image.samples) {
            state = state * 1103515245u + 12345u;
            v = 0.1f + float(state >> 20) / 4096.0f * 0.02f;
        }
        std::vector<uint8_t> bytes;
        writeXisf(image, bytes, nullptr);
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void openSource(MainWindow& window) {
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(fixture().source);
}

void BM_SaveProjectReusingSourceBytes(benchmark::State& state) {
    MainWindow window;
    openSource(window);
    for (auto _ : state) window.doSaveProject(fixture().project);
    state.counters["MB"] = double(window.sourceRawBytes().size()) / 1e6;
}
BENCHMARK(BM_SaveProjectReusingSourceBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveProjectReEncodingSource(benchmark::State& state) {
    MainWindow window;
    qve::Wcs solved;
    qve::makeSyntheticWcs(83.82, -5.39, 1.5, 0.0, kWidth, kHeight, &solved);
    for (auto _ : state) {
        state.PauseTiming();
        openSource(window);  // the bytes as read, then a solve they do not carry
        window.setSourceSolution(solved);
        state.ResumeTiming();
        window.doSaveProject(fixture().project);
    }
}
BENCHMARK(BM_SaveProjectReEncodingSource)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadProject(benchmark::State& state) {
    {
        MainWindow maker;
        openSource(maker);
        maker.doSaveProject(fixture().project);
    }
    MainWindow window;
    Dialogs::ScriptedAnswerer quiet;
    for (auto _ : state) window.loadProjectFile(fixture().project);
    benchmark::DoNotOptimize(window.sourcePixels().samples.data());
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SlimAutosaveWrite(benchmark::State& state) {
    MainWindow window;
    openSource(window);
    window.setModified(true);
    for (auto _ : state) benchmark::DoNotOptimize(window.autosaveNow(nullptr));
    window.resetAutosave();
}
BENCHMARK(BM_SlimAutosaveWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
