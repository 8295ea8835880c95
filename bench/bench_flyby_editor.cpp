// The flyby editors at the speed of a drag or of typing: the status
// refresh that runs at every slider step (the whole script generated and
// validated for a 500-point path, written and expanded for a 200-waypoint
// flight), reading the script back, and one keystroke into a 2000-line
// script in the script editor. Each beside a reference: the engine call
// alone that the step cannot avoid.
#include "animation/flight_compile.h"
#include "animation/flight_path.h"
#include "animation/flyby_script.h"
#include "bench/qt_bench_main.h"
#include "editors/code_edit.h"
#include "editors/flyby_path_text.h"
#include "editors/flyby_status.h"
#include "editors/script_editor.h"

#include <QTextCursor>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Pairs the status and typing steps with the engine call they contain, so the gap between the two
// times is the editors' own share. pathOf and flightOf build repeatable inputs from index
// arithmetic, the same for a step and its reference. The steps change their input inside the loop,
// as a drag or typing would, while the references run on a text or flight prepared beforehand.
// Reading the path block back has no such partner and is timed alone.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::vector<FlybyPoint> pathOf(int n) {
    std::vector<FlybyPoint> pts(n);
    for (int i = 0; i < n; ++i) {
        FlybyPoint& p = pts[i];
        // The remainders spread the points without random numbers and keep them inside the 6000 x
        // 4000 image: x stays within 500 to 5499 and y within 400 to 3599.
        p.x = 500 + (i * 37) % 5000;
        p.y = 400 + (i * 53) % 3200;
        p.move = i == 0 ? FlybyPointStay : i % 3;
        p.frames = 12;
        p.zoom = 1.0 + (i % 5) * 0.25;
        p.warp = i % 60;
        p.hold = i % 4;
        if (i % 7 == 0) p.sway_after = {true, 45.0 + i};
        if (i % 11 == 0) p.roll = {true, 5.0};
    }
    return pts;
}

// All n cameras go into waypoints and start keeps its defaults, so flightOf(200) has 200 entries
// there and index 100 is valid.
qve::FlightPath flightOf(int n) {
    qve::FlightPath f;
    for (int i = 0; i < n; ++i) {
        qve::FlightWaypoint w;
        w.posX = 0.001 * (i % 100);
        w.posZ = -0.9 + 0.002 * i;
        w.lookZ = w.posZ + 1.0;
        w.frames = 12;
        w.hold = i % 3;
        f.waypoints.push_back(w);
    }
    return f;
}

void BM_StatusRefresh2D500Points(benchmark::State& state) {
    FlybyPath path;
    std::vector<FlybyPoint> pts = pathOf(500);
    for (auto _ : state) {
        // The point moves on in each pass, so no pass gets the same points as the one before.
        pts[250].x += 1.0;  // one slider step
        const QString script = fullFlybyScript(path, pts);
        benchmark::DoNotOptimize(flybyStatus2D(script, int(pts.size()), kWidth, kHeight, 24));
    }
}
BENCHMARK(BM_StatusRefresh2D500Points)->Unit(benchmark::kMillisecond);

void BM_StatusRefresh2D500PointsReference(benchmark::State& state) {
    const std::string script = fullFlybyScript(FlybyPath(), pathOf(500)).toStdString();
    std::vector<qve::QVFlybyError> errors;
    for (auto _ : state) {
        int frames = 0;
        double secs = 0;
        benchmark::DoNotOptimize(qve::validateFlybyScript(script, kWidth, kHeight, 24, errors, &frames, &secs, 0, 0));
    }
}
BENCHMARK(BM_StatusRefresh2D500PointsReference)->Unit(benchmark::kMillisecond);

void BM_StatusRefresh3D200Waypoints(benchmark::State& state) {
    FlybyPath path;
    path.is3D = true;
    path.flight = flightOf(200);
    for (auto _ : state) {
        // The nudge is tiny so that the flight keeps its shape however many passes run: a million
        // of them move this camera by 1.
        path.flight.waypoints[100].posZ += 1e-6;
        benchmark::DoNotOptimize(fullFlybyScript(path, {}));
        benchmark::DoNotOptimize(flybyStatus3D(path.flight));
    }
}
BENCHMARK(BM_StatusRefresh3D200Waypoints)->Unit(benchmark::kMillisecond);

void BM_StatusRefresh3D200WaypointsReference(benchmark::State& state) {
    const qve::FlightPath f = flightOf(200);
    std::vector<qve::Camera3D> poses;
    for (auto _ : state) {
        qve::expandFlightPath(f, poses, nullptr);
        benchmark::DoNotOptimize(poses.data());
    }
}
BENCHMARK(BM_StatusRefresh3D200WaypointsReference)->Unit(benchmark::kMillisecond);

void BM_ReadPathBlock500Points(benchmark::State& state) {
    const QString script = fullFlybyScript(FlybyPath(), pathOf(500));
    for (auto _ : state) {
        FlybyPath path;
        FlybyPointList list;
        benchmark::DoNotOptimize(readFlybyScript(script, true, path, list, kWidth, kHeight));
    }
}
BENCHMARK(BM_ReadPathBlock500Points)->Unit(benchmark::kMillisecond);

// 2000 lines: a 200-point path block, then plain commands and comments.
QString script2000Lines() {
    QString s = fullFlybyScript(FlybyPath(), pathOf(200));
    int lines = int(s.count('\n'));
    // The path block's lines are counted from the text, as its layout is up to fullFlybyScript.
    // Rounds of 4 lines then end between 2000 and 2003, provided the block itself is shorter than
    // that.
    while (lines < 2000) {
        s += QStringLiteral("moveto %1 %2 6\nzoomto 1.5 4\n# a comment line\nhold 1\n").arg(1000 + lines).arg(900);
        lines += 4;
    }
    return s;
}

void BM_ScriptEditorKeystroke2000Lines(benchmark::State& state) {
    ScriptEditor editor;
    editor.setImageSize(kWidth, kHeight, 24);
    editor.setScript(script2000Lines());
    QTextCursor c = editor.codeEdit()->textCursor();
    c.movePosition(QTextCursor::End);
    // textCursor() hands out a copy, so the moved cursor has to be set back for the typing to
    // happen at the end.
    editor.codeEdit()->setTextCursor(c);
    // A space and its deletion alternate, so the script never grows by more than one character and
    // the time is the mean of both kinds of keystroke.
    bool add = true;
    for (auto _ : state) {
        if (add)
            editor.codeEdit()->insertPlainText(QStringLiteral(" "));
        else
            editor.codeEdit()->textCursor().deletePreviousChar();
        add = !add;
    }
    state.counters["lines"] = editor.codeEdit()->blockCount();
}
BENCHMARK(BM_ScriptEditorKeystroke2000Lines)->Unit(benchmark::kMillisecond);

void BM_ScriptEditorKeystroke2000LinesReference(benchmark::State& state) {
    // The same text the editor starts from, converted once outside the loop.
    const std::string script = script2000Lines().toStdString();
    std::vector<qve::QVFlybyError> errors;
    for (auto _ : state) {
        int frames = 0;
        double secs = 0;
        benchmark::DoNotOptimize(qve::validateFlybyScript(script, kWidth, kHeight, 24, errors, &frames, &secs, 0, 0));
    }
}
BENCHMARK(BM_ScriptEditorKeystroke2000LinesReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
