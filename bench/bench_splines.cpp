// Spline numerics: a 2100-node thin-plate surface-spline fit (the default
// point budget of a spline solution), its evaluation at one million points,
// the point simplifier bringing 20 000 control points to that budget, and a
// point-spline fit with its two axes on one thread and on two.
// bench_splines_scipy.py times scipy.linalg.solve on the same system.
#include "astrometry/point_simplifier.h"
#include "astrometry/point_spline.h"
#include "astrometry/surface_spline.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <system_error>
#include <vector>

namespace {

// Radical inverse of i in base b: the Halton sequence, reproduced exactly by
// the Python script.
double halton(int i, int b)
{
    double f = 1.0, r = 0.0;
    while (i > 0) {
        f /= b;
        r += f * (i % b);
        i /= b;
    }
    return r;
}

double field(double x, double y)
{
    return 0.4 * std::sin(x / 900.0) * std::cos(y / 700.0) + 1e-4 * x;
}

struct Nodes {
    std::vector<double> x, y, z;
};

Nodes haltonNodes(int n)
{
    Nodes s;
    for (int i = 1; i <= n; ++i) {
        const double x = 6000.0 * halton(i, 2), y = 4000.0 * halton(i, 3);
        s.x.push_back(x);
        s.y.push_back(y);
        s.z.push_back(field(x, y));
    }
    return s;
}

void BM_FitThinPlate2100(benchmark::State& state)
{
    const Nodes nd = haltonNodes(2100);
    for (auto _ : state) {
        kvra::SurfaceSpline s;
        s.fit(nd.x.data(), nd.y.data(), nd.z.data(), 2100, nullptr);
        benchmark::DoNotOptimize(s.coefficients.data());
    }
}
BENCHMARK(BM_FitThinPlate2100)->Unit(benchmark::kMillisecond);

void BM_EvaluateThinPlate2100AtOneMillionPoints(benchmark::State& state)
{
    const Nodes nd = haltonNodes(2100);
    kvra::SurfaceSpline s;
    s.fit(nd.x.data(), nd.y.data(), nd.z.data(), 2100, nullptr);
    double sink = 0.0;
    for (auto _ : state) {
        for (int j = 0; j < 1000; ++j)
            for (int i = 0; i < 1000; ++i)
                sink += s.evaluate(6.0 * i + 3.0, 4.0 * j + 2.0);
        benchmark::DoNotOptimize(sink);
    }
    state.counters["points/s"] =
        benchmark::Counter(1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EvaluateThinPlate2100AtOneMillionPoints)->Unit(benchmark::kMillisecond);

void BM_Simplify20000To2100(benchmark::State& state)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> ux(0.0, 6000.0), uy(0.0, 4000.0);
    std::normal_distribution<double> noise(0.0, 0.002);
    Nodes nd;
    for (int i = 0; i < 20000; ++i) {
        const double x = ux(rng), y = uy(rng);
        nd.x.push_back(x);
        nd.y.push_back(y);
        nd.z.push_back(field(x, y) + noise(rng));
    }
    std::vector<double> ox, oy, oz;
    double tolerance = 0.0;
    for (auto _ : state) {
        tolerance = kvra::simplifyPoints(kvra::SimplifierSettings{}, nd.x.data(), nd.y.data(),
                                         nd.z.data(), 20000, 2100, ox, oy, oz);
        benchmark::DoNotOptimize(ox.data());
    }
    state.counters["points out"] = double(ox.size());
    state.counters["tolerance"] = tolerance;
}
BENCHMARK(BM_Simplify20000To2100)->Unit(benchmark::kMillisecond);

std::thread refuse(std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Both axes of a 2100-pair point spline; Arg 1 runs them on two threads,
// Arg 0 on the calling thread only.
void BM_PointSplineFit2100(benchmark::State& state)
{
    const Nodes nd = haltonNodes(2100);
    std::vector<kvra::PlanePoint> source, target;
    for (std::size_t i = 0; i < nd.x.size(); ++i) {
        source.push_back({nd.x[i], nd.y[i]});
        target.push_back({nd.x[i] * 2e-4 + nd.z[i] * 1e-3, nd.y[i] * 2e-4 - nd.z[i] * 1e-3});
    }
    kvra::Homography h;
    h.h = kvra::Homography::fromPoints(source, target);
    h.valid = true;
    const kvra::WorkerStarter previous = kvra::setWorkerStarter(state.range(0) ? nullptr : &refuse);
    for (auto _ : state) {
        kvra::PointSpline ps;
        ps.homography = h;
        ps.fit(source, target, kvra::SplineFitParameters{}, false, {});
        benchmark::DoNotOptimize(ps.splineY.coefficients.data());
    }
    kvra::setWorkerStarter(previous);
}
BENCHMARK(BM_PointSplineFit2100)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
