// The 2.5D flyby: compiling a long script, and rendering one 1920 x 1080
// frame from a 6000 x 4000 photograph with its depth map and 2000 star
// sprites (zoomed, swaying, rolled and warped frames), single-threaded.
#include "animation/flyby_program.h"
#include "animation/flyby_renderer.h"
#include "animation/flyby_script.h"
#include "bench/bench_photo.h"
#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Times two stages of a flyby separately: the text from makeScript goes only to the compile
// benchmark, and the render benchmarks use a FlybyFrame set by hand, so neither result depends on
// the other. The three render cases share the photograph from scene() and go through renderCase,
// differing only in roll and warp. Inputs are made before each timing loop, so the loops measure
// the compile or render call and little else.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// 2000 lines mixing moves, settings, variables, comments and a path form.
std::string makeScript()
{
    std::string s = "path_start version=1 fps=30 x=3000 y=2000 zoom=1.5 ease=inout\npath_begin\n";
    for (int i = 0; i < 200; ++i)
        s += "  waypoint x=" + std::to_string(1000 + (i * 37) % 4000) + " y=" + std::to_string(800 + (i * 53) % 2400)
            + " move=" + (i % 3 == 0 ? "flyin" : i % 3 == 1 ? "flyto" : "moveto")
            + " frames=12 zoom=" + std::to_string(1 + i % 5) + " warp=" + std::to_string(i % 60)
            + " ease=inout hold=1\n";
    s += "path_end\n";
    // The header, path_begin, 200 waypoints and path_end make 203 lines. Each round below adds 7,
    // so the loop ends after 257 rounds at 2002 lines; the step must change with the text
    // appended.
    int lines = 203;
    while (lines < 2000) {
        s += "$k = ($w/2 + " + std::to_string(lines) + ") * 0.5 - $zoom # centre\n";
        s += "ease linear\nmoveto $k $h/2 6 " + std::to_string(lines % 30) + "\n";
        s += "zoomto: 2.5, 4\nrotate -5 2\nsway 45\nhold 1\n";
        lines += 7;
    }
    return s;
}

void BM_CompileScript2000Lines(benchmark::State& state)
{
    const std::string script = makeScript();
    std::vector<qve::QVFlybyError> errors;
    std::size_t frames = 0;
    for (auto _ : state) {
        const qve::QVFlybyProgram p = qve::QVFlybyScript::Compile(script, kWidth, kHeight, 24, errors, 12, -1.0, 0, 0);
        frames = p.frames.size();
        benchmark::DoNotOptimize(p.frames.data());
    }
    // Errors are looked at once, after the loop, so a script the compiler rejects shows as a
    // failed run instead of a misleading time.
    if (!errors.empty())
        state.SkipWithError(errors[0].message.c_str());
    state.counters["frames"] = double(frames);
    state.counters["lines"] = double(std::count(script.begin(), script.end(), '\n'));
}
BENCHMARK(BM_CompileScript2000Lines)->Unit(benchmark::kMillisecond);

// Built on the first call and kept to the end of the program. renderCase asks for it before its
// loop, so the building is not timed.
const BenchPhoto& scene()
{
    static const BenchPhoto s(kWidth, kHeight);
    return s;
}

void renderCase(benchmark::State& state, double roll, double warp)
{
    const BenchPhoto& s = scene();
    qve::QVParams params;
    params.flybyFrameW = 1920;
    params.flybyFrameH = 1080;
    FlybyFrame f;
    f.x = 3100;
    f.y = 1900;
    f.zoom = 1.4;
    f.roll = roll;
    f.warp = warp;
    f.phase = 1.0;
    f.amplitude = 3.0;
    qve::Image out;
    for (auto _ : state) {
        qve::renderFlybyFrame(s.photo, s.depth, f, true, 0.5, params, out, &s.stars, nullptr, nullptr, 0.0, 0, 0);
        benchmark::DoNotOptimize(out.samples.data());
    }
}

void BM_RenderFrame1080p(benchmark::State& state) { renderCase(state, 0.0, 0.0); }
void BM_RenderFrame1080pRolled(benchmark::State& state) { renderCase(state, 12.0, 0.0); }
void BM_RenderFrame1080pWarped(benchmark::State& state) { renderCase(state, 0.0, 0.2); }
BENCHMARK(BM_RenderFrame1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame1080pRolled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame1080pWarped)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
