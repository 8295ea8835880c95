// Catalogue cone queries, catalogue opening and plate solves of a
// 6000 x 4000 frame. Generated data goes to /tmp once and is reused, so a
// second run's peak memory shows the queries, not the generation.
#include "astrometry/plate_solver.h"
#include "astrometry/star_catalog.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/astrometry/synthetic_frame.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A file's existence is the only test for reuse. After changing how one is generated, delete it or
// change its name here, or the old data will be timed.
const std::string kSkyPath = "/tmp/qv_bench_sky_2m_o6.cat";
const std::string kFieldPath = "/tmp/qv_bench_field_6000x4000.cat";
const std::string kLargePath = "/tmp/qv_bench_sparse_600mb_o8.cat";

const qve::StarCatalog& skyCatalog()
{
    // Built on the first call and kept for the process. BM_ConeQuery calls this before its loop,
    // so generation and opening stay out of the timing.
    static qve::StarCatalog cat = [] {
        if (!fs::exists(kSkyPath)) {
            std::mt19937_64 rng(2024);
            const auto rows = qvtest::randomStars(rng, 2000000, 0.0, 0.0, 180.0, 1.0, 18.0);
            qvtest::writeFile(kSkyPath, qvtest::buildCatalog(rows, 6, true));
        }
        qve::StarCatalog c;
        qve::openCatalog(c, kSkyPath, nullptr);
        return c;
    }();
    return cat;
}

void BM_ConeQuery(benchmark::State& state)
{
    const qve::StarCatalog& cat = skyCatalog();
    const double radius = double(state.range(0));
    std::vector<qve::CatalogStar> out;
    std::size_t found = 0;
    for (auto _ : state) {
        // Clearing keeps the capacity, so later rounds can fill the same storage.
        out.clear();
        qve::queryCatalogCone(cat, 83.8, -5.4, radius, 99.0, &out, nullptr, -1.0);
        found = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["stars"] = double(found);
}
BENCHMARK(BM_ConeQuery)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

// Opening costs the chunk index only: a 600 MB file (sparse, order 8,
// 786,432 chunks) is opened without reading its chunks.
void BM_OpenLargeCatalog(benchmark::State& state)
{
    if (!fs::exists(kLargePath)) {
        const uint32_t order = 8;
        // Twelve times 4 to the power of the order: 12 << 16 = 786,432.
        const uint64_t n = uint64_t(12) << (2 * order);
        std::string index(24 + 16 * n, '\0');
        index.replace(0, 8, "GAIAQV02");
        qvtest::putU32(index, 8, order);
        qvtest::putU32(index, 12, uint32_t(n));
        qvtest::putU32(index, 16, 14);
        qvtest::putU32(index, 20, 0);
        // Bytes per chunk, rounded down to a multiple of 14 so that the count per / 14 below is
        // exact. The index takes 24 + 16 * 786,432 = 12,582,936 bytes, which leaves 746 per chunk,
        // cut to 742, or 53 times 14.
        const uint64_t per = (600ull * 1000 * 1000 - index.size()) / n / 14 * 14;
        for (uint64_t c = 0; c < n; ++c) {
            // Chunks lie end to end after the index, so the last one ends exactly at the size set
            // by resize_file below.
            qvtest::putU64(index, 24 + 16 * c, index.size() + c * per);
            qvtest::putU32(index, 24 + 16 * c + 8, uint32_t(per));
            qvtest::putU32(index, 24 + 16 * c + 12, uint32_t(per / 14));
        }
        qvtest::writeFile(kLargePath, index);
        // Only the index is really written. Extending the file adds bytes that read as zero, and a
        // file system with sparse files needs no disk blocks for them.
        fs::resize_file(kLargePath, index.size() + n * per);
    }
    qve::StarCatalog cat;
    for (auto _ : state) {
        qve::openCatalog(cat, kLargePath, nullptr);
        benchmark::DoNotOptimize(cat.totalRows);
    }
    state.counters["fileMB"] = double(fs::file_size(kLargePath)) / 1e6;
    // This is the size of the chunk records in memory, not of the 16-byte entries in the file.
    state.counters["indexMB"] = double(cat.chunks.size() * sizeof(qve::CatalogChunk)) / 1e6;
}
BENCHMARK(BM_OpenLargeCatalog)->Unit(benchmark::kMillisecond);

struct SolveFixture {
    qvtest::FrameSpec frame{210.5, 35.2, 1.5, 28.0, false, 6000, 4000, 4100};
    qve::StarCatalog catalog;
    std::vector<qve::SolveStar> stars;
};

const SolveFixture& solveFixture()
{
    static SolveFixture fx = [] {
        SolveFixture f;
        // The rows are made even when the file exists, because the detected stars are derived from
        // them. They must agree with the stored catalogue, so a changed frame or argument needs a
        // new file.
        const auto rows = qvtest::fieldCatalogue(f.frame, 99);
        if (!fs::exists(kFieldPath))
            qvtest::writeFile(kFieldPath, qvtest::buildCatalog(rows, 6, true));
        qve::openCatalog(f.catalog, kFieldPath, nullptr);
        f.stars = qvtest::detectedStars(f.frame, rows, 100);
        return f;
    }();
    return fx;
}

void runSolve(benchmark::State& state, bool hinted)
{
    const SolveFixture& fx = solveFixture();
    // The hinted centre is deliberately wrong by a tenth of the half diagonal on each coordinate,
    // so the solver isn't handed the true position.
    const double off = 0.1 * qvtest::halfDiagonalDeg(fx.frame);
    // The blind run gets this centre too; only the scale is withheld, as 0.
    const qve::SolveHint hint{fx.frame.width, fx.frame.height, fx.frame.ra + off, fx.frame.dec - off,
                              hinted ? fx.frame.scale : 0.0};
    qve::SolveResult r;
    for (auto _ : state) {
        // A fresh handle each round keeps an earlier solution from carrying over.
        qve::Wcs solved;
        r = qve::plateSolve(hint, fx.stars, fx.catalog, &solved, nullptr);
        benchmark::DoNotOptimize(solved.valid);
    }
    state.counters["detected"] = double(fx.stars.size());
    // A failed solve doesn't stop the benchmark and its time is still reported, so check this
    // counter and the label before comparing timings. They describe the last iteration.
    state.counters["solved"] = r.ok ? 1.0 : 0.0;
    state.counters["matched"] = double(r.matchedStars);
    state.SetLabel(r.message);
}

void BM_SolveBlind(benchmark::State& state) { runSolve(state, false); }
void BM_SolveHinted(benchmark::State& state) { runSolve(state, true); }
BENCHMARK(BM_SolveBlind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolveHinted)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
