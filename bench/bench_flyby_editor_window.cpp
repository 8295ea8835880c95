// The flyby editor window at the two moments a user waits on it: opening
// on a 6000 x 4000 image with a 300-point path (backdrop, script, first
// paint of the window) and one step of a 3D panel slider on a 200-waypoint
// flight, end to end (model, canvas mirror, status line, hand-over). Each
// beside its reference: the parts the step cannot avoid, called alone.
#include "bench/qt_bench_main.h"
#include "editors/flyby_canvas.h"
#include "editors/flyby_editor.h"
#include "editors/flyby_path_text.h"
#include "editors/flyby_status.h"
#include "tests/editors/flyby_backdrop_fixture.h"

#include <QPainter>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using flybyfixture::kH;
using flybyfixture::kW;

const QImage& backdrop() {
    static const QImage img = flybyfixture::nightGradient();
    return img;
}

QString pathScript(int n) {
    QString s = QStringLiteral("path_start version=1 fps=24 x=3000 y=2000 zoom=1.000 ease=inout\npath_begin\n");
    for (int i = 1; i < n; ++i)
        s += QStringLiteral("  waypoint x=%1 y=%2 move=flyin frames=12 zoom=%3 warp=30 ease=inout hold=0\n")
                 .arg(300 + (i * 397) % 5400)
                 .arg(300 + (i * 211) % 3400)
                 .arg(1.5 + (i % 4) * 0.5, 0, 'f', 3);
    return s + QStringLiteral("path_end\n");
}

qve::FlightPath flightOf(int cameras) {
    qve::FlightPath f;
    qve::setNewFlightDefaults(f.render, f.scene);
    for (int i = 1; i < cameras; ++i) {
        qve::FlightWaypoint w;
        w.posX = 0.3 * std::sin(i * 0.1);
        w.posZ = -0.9 + 0.004 * i;
        w.lookX = w.posX;
        w.lookZ = w.posZ + 0.6;
        w.frames = 12;
        f.waypoints.push_back(w);
    }
    return f;
}

void BM_OpenEditor300Points(benchmark::State& state) {
    const QString script = pathScript(300);
    for (auto _ : state) {
        FlybyEditor editor;
        editor.setBackdrop(backdrop(), kW, kH);
        editor.setScriptText(script, false);
        editor.setFrameSize(0, 0);
        editor.setWiggle(0, 0, false);
        const QImage shot = editor.grab().toImage();
        benchmark::DoNotOptimize(shot.constBits());
    }
}
BENCHMARK(BM_OpenEditor300Points)->Unit(benchmark::kMillisecond);

// Reference: the script read into the model and the canvas's first paint.
void BM_OpenEditor300PointsReference(benchmark::State& state) {
    const QString script = pathScript(300);
    for (auto _ : state) {
        FlybyPath path;
        FlybyPointList list;
        readFlybyScript(script, false, path, list, kW, kH);
        FlybyCanvas canvas;
        canvas.resize(530, 420);
        canvas.setImage(backdrop(), kW, kH);
        canvas.setPointList(list);
        QImage target(530, 420, QImage::Format_ARGB32_Premultiplied);
        canvas.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_OpenEditor300PointsReference)->Unit(benchmark::kMillisecond);

void BM_PanelSliderStep200Waypoints(benchmark::State& state) {
    FlybyEditor editor;
    editor.setBackdrop(backdrop(), kW, kH);
    editor.setScriptText(QString::fromStdString(qve::writeFlightPath(flightOf(200))), false);
    editor.loadPanel3d(100);
    QString handed;
    QObject::connect(&editor, &FlybyEditor::applyRequested, [&](const QString& s, bool) { handed = s; });
    auto* camX = editor.findChild<QSlider*>(QStringLiteral("camXSlider"));
    int v = 0;
    for (auto _ : state) {
        camX->setValue((v++ % 100) - 50);
        benchmark::DoNotOptimize(handed.size());
    }
}
BENCHMARK(BM_PanelSliderStep200Waypoints)->Unit(benchmark::kMillisecond);

// Reference: the flight written and its status computed, nothing else.
void BM_PanelSliderStep200WaypointsReference(benchmark::State& state) {
    qve::FlightPath f = flightOf(200);
    int v = 0;
    for (auto _ : state) {
        f.waypoints[99].posX = ((v++ % 100) - 50) * 0.01;
        const std::string text = qve::writeFlightPath(f);
        const QString status = flybyStatus3D(f);
        benchmark::DoNotOptimize(text.size() + status.size());
    }
}
BENCHMARK(BM_PanelSliderStep200WaypointsReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
