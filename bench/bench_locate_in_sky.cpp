// "Locate in the Sky" on a 6000 x 4000 star field: the command up to its
// open dialog (the solve's own star detection with no progress shown, the
// solve star list, the dialog), beside the panel's default detection on the
// same pixels as the reference. The hinted solve itself is measured in
// bench_astrometry. Runs offscreen; the dialog is closed as soon as it opens.
#include "app/dialogs.h"
#include "app/settings.h"
#include "bench/bench_flavours.h"
#include "mainwindow/main_window.h"
#include "stars/classical_detection.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Field {
    QTemporaryDir dir;
    qve::Image pixels;
    QString path, catalogue;
    Field() {
        pixels = mwtest::starField(kWidth, kHeight, 3, mwtest::latticeStars(kWidth, kHeight, 60, 40));
        path = mwtest::writeFieldXisf(dir, "field.xisf", pixels);
        // The command only needs a catalogue file to exist before it detects.
        catalogue = dir.filePath("solve.cat");
        QFile file(catalogue);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
};

Field& field() {
    static Field f;
    return f;
}

void closeDialogWhenOpen() {
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        else
            closeDialogWhenOpen();
    });
}

void BM_LocateCommandToDialog(benchmark::State& state) {
    setSolveCatalogPath(field().catalogue);
    MainWindow window;
    {
        Dialogs::ScriptedAnswerer quiet;
        window.loadImageFromPath(field().path);
    }
    for (auto _ : state) {
        closeDialogWhenOpen();
        window.plateSolveImage();
    }
}
QV_BENCHMARK_EACH_FLAVOUR(BM_LocateCommandToDialog, ->Unit(benchmark::kMillisecond)->Iterations(3));

void BM_ReferencePanelDetection(benchmark::State& state) {
    std::vector<qve::Star> stars;
    qve::Image starless;
    for (auto _ : state) qve::detectStars(field().pixels, stars, starless, qve::StarDetectParams(), nullptr);
    state.counters["stars"] = double(stars.size());
}
QV_BENCHMARK_EACH_FLAVOUR(BM_ReferencePanelDetection, ->Unit(benchmark::kMillisecond)->Iterations(3));

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
