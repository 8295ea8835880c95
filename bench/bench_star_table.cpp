// The detected-stars window with 20 000 stars: the refresh the main window
// makes after a render while the window is open (rows, thumbnails, filter,
// sort and column sizing), and one header sort. Beside each, a reference:
// the bare per-star work any refresh needs (rows and thumbnails, no model
// or view), and a stable sort of the plain keys. With 100 000 stars: the
// window opened on its owner's list, as the main window opens it (rows,
// model, first paint), with the growth of the peak resident memory, beside
// the same on a copy the window keeps (what callers without a list of their
// own pay); the refresh a render makes while it is open, whole and with
// rows restamped after a render that moved depths, beside the bare row
// build every refresh needs. Last, the main window on a 6000 x 4000 field of
// about 100 000 stars: a render that moves the star depths with the table
// closed and with it open, for every vector flavour, in one run so their
// ratio is read from it.
#include "app/dialogs.h"
#include "bench/bench_flavours.h"
#include "bench/qt_bench_main.h"
#include "bench/xisf_fixture.h"
#include "mainwindow/main_window.h"
#include "tests/mainwindow/star_field.h"
#include "windows/star_table_model.h"
#include "windows/star_table_rows.h"
#include "windows/star_table_window.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QSlider>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kStars = 20000;
constexpr int kManyStars = 100000;

struct Field {
    std::vector<qve::Star> stars;
    qve::StarCatalogMatch matches;
    std::vector<qve::StarErasure> erasures;
};

Field makeField(int count)
{
    {
        Field out;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> pos(0.0, 6000.0), unit(0.0, 1.0);
        for (int i = 0; i < count; ++i) {
            qve::Star s;
            s.x = pos(rng);
            s.y = pos(rng) * 4000.0 / 6000.0;
            const int w = 5 + int(unit(rng) * 12), h = 5 + int(unit(rng) * 12);
            s.boxX = int(s.x) - w / 2;
            s.boxY = int(s.y) - h / 2;
            s.boxW = w;
            s.boxH = h;
            s.channels = 3;
            s.depth = unit(rng) < 0.1 ? -1.0f : float(unit(rng));
            const float peak = float(0.05 + unit(rng));
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const double d = std::hypot(c - w / 2.0, r - h / 2.0);
                    const float v = float(peak * std::exp(-d * d / 4.0));
                    s.pixels.insert(s.pixels.end(), {v, v * 0.9f, v * 0.8f});
                    s.alpha.push_back(float(std::min(1.0, 1.5 * std::exp(-d * d / 8.0))));
                }
            out.stars.push_back(std::move(s));
        }
        const std::size_t n = out.stars.size();
        out.matches.source.resize(n);
        out.matches.distances.resize(n);
        out.matches.logDistances.resize(n);
        out.matches.raDeg.resize(n);
        out.matches.decDeg.resize(n);
        out.matches.magnitudes.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool matched = unit(rng) < 0.6;
            out.matches.source[i] = matched ? 1 : 0;
            out.matches.distances[i] = matched ? 50.0 + 5000.0 * unit(rng) : 0.0;
            out.matches.raDeg[i] = matched ? 80.0 + unit(rng) : NAN;
            out.matches.decDeg[i] = matched ? -5.0 + unit(rng) : NAN;
            out.matches.magnitudes[i] = matched ? float(8.0 + 10.0 * unit(rng)) : 0.0f;
        }
        for (int i = 0; i < 40; ++i) {
            qve::StarErasure e;
            e.x = out.stars[std::size_t(i * 97)].x;
            e.y = out.stars[std::size_t(i * 97)].y;
            out.erasures.push_back(e);
        }
        return out;
    }
}

const Field& field()
{
    static const Field f = makeField(kStars);
    return f;
}

const Field& manyStars()
{
    static const Field f = makeField(kManyStars);
    return f;
}

uint64_t statusBytes(const char* key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key)) {
            QByteArray v = line.mid(int(qstrlen(key))).trimmed();
            if (v.endsWith(" kB"))
                v.chop(3);
            return v.trimmed().toULongLong() * 1024u;
        }
    return 0;
}

void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

qve::Wcs fieldWcs()
{
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.8, -5.4, 1.5, 0.0, 6000, 4000, &wcs);
    return wcs;
}

// The refresh after a render: rows rebuilt, the open window refilled with
// a sort by distance in place and a selected star to find again.
void BM_StarTableSetStars(benchmark::State& state)
{
    const Field& f = field();
    const qve::Wcs wcs = fieldWcs();
    StarTableWindow window;
    window.setStarErasures(f.erasures);
    window.show();
    QApplication::processEvents();
    window.setStarSource(starSourceOver(&f.stars), buildStarTableRows(f.stars, f.matches, wcs, &f.erasures));
    auto* table = window.findChild<QTableView*>(QStringLiteral("table"));
    emit table->horizontalHeader()->sectionClicked(8);
    window.selectRow(100);
    for (auto _ : state) {
        window.setStarSource(starSourceOver(&f.stars), buildStarTableRows(f.stars, f.matches, wcs, &f.erasures));
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_StarTableSetStars)->Unit(benchmark::kMillisecond);

// Reference: only the per-star work (rows and one thumbnail per star).
void BM_StarTableSetStarsReference(benchmark::State& state)
{
    const Field& f = field();
    const qve::Wcs wcs = fieldWcs();
    std::vector<QImage> thumbs(f.stars.size());
    for (auto _ : state) {
        auto rows = buildStarTableRows(f.stars, f.matches, wcs, &f.erasures);
        for (std::size_t i = 0; i < f.stars.size(); ++i)
            thumbs[i] = makeStarThumbnail(f.stars[i]);
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(thumbs.data());
    }
    state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_StarTableSetStarsReference)->Unit(benchmark::kMillisecond);

// One header sort of the 20 000 rows (distance, a NaN in four of ten).
void BM_StarTableSort(benchmark::State& state)
{
    const Field& f = field();
    StarTableModel model;
    model.setStarSource(starSourceOver(&f.stars), buildStarTableRows(f.stars, f.matches, fieldWcs(), &f.erasures));
    int flip = 0;
    for (auto _ : state) {
        model.sort(8, (flip++ & 1) ? Qt::DescendingOrder : Qt::AscendingOrder);
        benchmark::DoNotOptimize(model.shownRows().data());
    }
    state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_StarTableSort)->Unit(benchmark::kMillisecond);

// Reference: a stable sort of the bare keys with the same NaN rule.
void BM_StarTableSortReference(benchmark::State& state)
{
    const Field& f = field();
    const auto rows = buildStarTableRows(f.stars, f.matches, fieldWcs(), &f.erasures);
    std::vector<double> keys;
    int flip = 0;
    for (auto _ : state) {
        keys.clear();
        for (const StarTableRow& r : rows)
            keys.push_back(r.distancePc);
        const bool descending = flip++ & 1;
        std::stable_sort(keys.begin(), keys.end(), [descending](double a, double b) {
            const bool fa = std::isfinite(a), fb = std::isfinite(b);
            if (fa != fb)
                return fa;
            return fa && (descending ? a > b : a < b);
        });
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * kStars);
}
BENCHMARK(BM_StarTableSortReference)->Unit(benchmark::kMillisecond);

// Opens the window on stars, handed over by give(window, rows): rows built,
// model filled, the first paint; with the peak resident memory the window
// added.
template <class Give>
void openWindowOn(benchmark::State& state, const Field& f, Give give)
{
    const qve::Wcs wcs = fieldWcs();
    uint64_t growth = 0;
    for (auto _ : state) {
        resetPeak();
        const uint64_t base = statusBytes("VmRSS:");
        {
            StarTableWindow window;
            give(window, buildStarTableRows(f.stars, f.matches, wcs, &f.erasures));
            window.show();
            QApplication::processEvents();
            benchmark::DoNotOptimize(window.grab().size());
            growth = std::max(growth, statusBytes("VmHWM:") - base);
        }
        QApplication::processEvents();
    }
    state.counters["peak_growth_MB"] = double(growth) / 1048576.0;
}

// Opening the window on 100 000 stars as the main window does, reading the
// owner's list: rows built, model filled, the first paint; the peak
// resident memory it added.
void BM_StarTableOpen100k(benchmark::State& state)
{
    const Field& f = manyStars();
    openWindowOn(state, f, [&f](StarTableWindow& window, const std::vector<StarTableRow>& rows) {
        window.setStarSource(starSourceOver(&f.stars), rows);
    });
}
BENCHMARK(BM_StarTableOpen100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reference: the same opening on a copy of the list the window keeps (the
// road of callers that hold no list of their own, and what every opening
// cost while the main window handed a copy).
void BM_StarTableOpenOwnCopy100k(benchmark::State& state)
{
    const Field& f = manyStars();
    openWindowOn(state, f, [&f](StarTableWindow& window, const std::vector<StarTableRow>& rows) {
        window.setStars(f.stars, rows);
    });
}
BENCHMARK(BM_StarTableOpenOwnCopy100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The refresh a render makes with the window open on 100 000 stars when
// the list is new: rows rebuilt, model refilled, repainted.
void BM_StarTableRefresh100k(benchmark::State& state)
{
    const Field& f = manyStars();
    const qve::Wcs wcs = fieldWcs();
    StarTableWindow window;
    window.setStarSource(starSourceOver(&f.stars), buildStarTableRows(f.stars, f.matches, wcs, &f.erasures));
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        window.setStarSource(starSourceOver(&f.stars), buildStarTableRows(f.stars, f.matches, wcs, &f.erasures));
        benchmark::DoNotOptimize(window.grab().size());
    }
}
BENCHMARK(BM_StarTableRefresh100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The refresh a render makes with the window open when it moved only the
// depths: the source and thumbnails kept, the rows restamped, model
// refilled, repainted; beside BM_StarTableRefresh100k (the whole refill).
void BM_StarTableRestamp100k(benchmark::State& state)
{
    const Field& f = manyStars();
    const qve::Wcs wcs = fieldWcs();
    std::vector<qve::Star> stars = f.stars;
    StarTableWindow window;
    window.setStarSource(starSourceOver(&stars), buildStarTableRows(stars, f.matches, wcs, &f.erasures));
    window.show();
    QApplication::processEvents();
    float shift = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        shift = shift > 0.5f ? 0.0f : shift + 0.01f;
        for (qve::Star& s : stars)
            if (s.depth >= 0.0f)
                s.depth = std::fmod(s.depth + shift, 1.0f);
        state.ResumeTiming();
        window.restampRows(restampStarTableRows(window.starRows(), stars, f.matches, wcs, &f.erasures));
        benchmark::DoNotOptimize(window.grab().size());
    }
}
BENCHMARK(BM_StarTableRestamp100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Reference: the rows alone, which any refresh builds.
void BM_StarTableRows100kReference(benchmark::State& state)
{
    const Field& f = manyStars();
    const qve::Wcs wcs = fieldWcs();
    for (auto _ : state) {
        auto rows = buildStarTableRows(f.stars, f.matches, wcs, &f.erasures);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_StarTableRows100kReference)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A 6000 x 4000 field with a 400 x 250 lattice of stars, written once.
struct RenderField {
    QTemporaryDir dir;
    QString path;
    RenderField()
    {
        const qve::Image image = mwtest::starField(6000, 4000, 3, mwtest::latticeStars(6000, 4000, 400, 250));
        path = dir.filePath(QStringLiteral("lattice.xisf"));
        qvbench::writeShuffledZstdXisf(image, path.toStdString());
    }
};

const RenderField& renderField()
{
    static const RenderField f;
    return f;
}

// A step of the star plane (the star depths move) and the render it starts,
// with the events it leaves (the preview's and an open table's paint); the
// table open or not.
void depthRender(benchmark::State& state, bool tableOpen)
{
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(renderField().path);
    if (tableOpen)
        window.openStarTableWindow();
    QApplication::processEvents();
    QSlider* plane = window.controls().starPlane;
    const int first = plane->value(), second = first < plane->maximum() ? first + 1 : first - 1;
    window.renderNow();
    const int fills = window.starTableFillCount();
    const StageBuildCounts built = window.stageBuildCounts();
    for (auto _ : state) {
        plane->setValue(plane->value() == first ? second : first);
        window.renderNow();
        QApplication::processEvents();
    }
    state.counters["stars"] = double(window.starList().size());
    state.counters["table_fills"] = double(window.starTableFillCount() - fills);
    const StageBuildCounts after = window.stageBuildCounts();
    state.counters["rebuilt_stages"] = double(after.cue - built.cue + after.structure - built.structure +
                                              after.model - built.model + after.detection - built.detection);
}

void BM_StarDepthRender100kTableClosed(benchmark::State& state)
{
    depthRender(state, false);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_StarDepthRender100kTableClosed,
                          ->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime());

// Beside BM_StarDepthRender100kTableClosed: the same render with the table
// open, which restamps its rows and repaints the rows it shows.
void BM_StarDepthRender100kTableOpen(benchmark::State& state)
{
    depthRender(state, true);
}
QV_BENCHMARK_EACH_FLAVOUR(BM_StarDepthRender100kTableOpen,
                          ->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime());

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
