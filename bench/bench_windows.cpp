// Plate-solve windows: name suggestions per keystroke, the manual solve
// canvas repainting an 8000 x 6000 image with the stretch on at three
// zooms, and the stretch table. Each sits beside a reference: a plain scan
// of the whole name index, painting from the full image with the stretch
// applied to every image pixel, and a full sort of every pixel's grey.
#include "astrometry/label_catalog.h"
#include "windows/manual_solve_canvas.h"
#include "windows/object_name_match.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

const char* const kTyped[] = {"m", "m4", "m45", "ngc 70", "ngc 7000", "orion", "andromeda galaxy"};

// The suggestion rule walked literally: two passes over the whole index.
int referenceMatch(const char* key, int* out, int capacity)
{
    const std::size_t n = std::strlen(key);
    int count = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < qvlabel::catalogNameCount && count < capacity; ++i) {
            const qvlabel::CatalogName& e = qvlabel::catalogNames[i];
            const bool prefix = std::strncmp(e.name, key, n) == 0;
            if (pass == 0 ? !prefix : (prefix || !std::strstr(e.name, key)))
                continue;
            if (std::find(out, out + count, e.object) == out + count)
                out[count++] = e.object;
        }
    return count;
}

void BM_MatchObjectNames(benchmark::State& state)
{
    int out[16];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvwin::matchObjectNames(kTyped[i++ % std::size(kTyped)], out, 16));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatchObjectNames);

void BM_MatchObjectNamesReference(benchmark::State& state)
{
    // Keys already normalised, so only the scan is measured.
    const char* const keys[] = {"M", "M4", "M45", "NGC70", "NGC7000", "ORION", "ANDROMEDAGALAXY"};
    int out[16];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(referenceMatch(keys[i++ % std::size(keys)], out, 16));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatchObjectNamesReference);

const QImage& largeFrame()
{
    static const QImage frame = [] {
        QImage img(8000, 6000, QImage::Format_RGB32);
        std::mt19937 rng(3);
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const int v = 8 + int(rng() % 6);
                row[x] = qRgb(v, v, v + 1);
            }
        }
        return img;
    }();
    return frame;
}

constexpr double kZooms[] = {0.125, 0.375, 1.0};

void BM_CanvasRepaint(benchmark::State& state)
{
    ManualSolveCanvas canvas;
    canvas.resize(1200, 800);
    canvas.show();  // the first real size fits, before the zoom is set
    canvas.setImage(largeFrame(), 8000, 6000);
    canvas.setStretch(true);
    QImage target(1200, 800, QImage::Format_RGB32);
    canvas.render(&target);  // makes the reduced copy outside the timing
    canvas.zoomAt(kZooms[state.range(0)], 600, 400);
    for (auto _ : state) {
        canvas.render(&target);
        benchmark::ClobberMemory();
    }
    state.SetLabel(canvas.paintsFromDisplayCopy() ? "from the reduced copy" : "from the full image");
}
BENCHMARK(BM_CanvasRepaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Reference: the stretch applied to the whole image, then the visible part
// scaled from it, as a display that stretches the image itself would.
void BM_CanvasRepaintReference(benchmark::State& state)
{
    const QImage& frame = largeFrame();
    const auto lut = ManualSolveCanvas::buildStretchLut(frame);
    const double zoom = kZooms[state.range(0)];
    QImage stretched(frame.size(), QImage::Format_RGB32);
    QImage target(1200, 800, QImage::Format_RGB32);
    for (auto _ : state) {
        for (int y = 0; y < frame.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(stretched.scanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                out[x] = qRgb(lut[qRed(in[x])], lut[qGreen(in[x])], lut[qBlue(in[x])]);
        }
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF visible(0, 0, std::min(1200.0, 8000 * zoom), std::min(800.0, 6000 * zoom));
        p.drawImage(visible, stretched, QRectF(0, 0, visible.width() / zoom, visible.height() / zoom));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CanvasRepaintReference)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_StretchTable(benchmark::State& state)
{
    const QImage& frame = largeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(ManualSolveCanvas::buildStretchLut(frame));
}
BENCHMARK(BM_StretchTable)->Unit(benchmark::kMillisecond);

// Reference: median and MAD from a full sort of every pixel's grey.
void BM_StretchTableReference(benchmark::State& state)
{
    const QImage& frame = largeFrame();
    std::vector<int> grey;
    for (auto _ : state) {
        grey.clear();
        grey.reserve(std::size_t(frame.width()) * std::size_t(frame.height()));
        for (int y = 0; y < frame.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < frame.width(); ++x)
                grey.push_back(qGray(row[x]));
        }
        std::sort(grey.begin(), grey.end());
        const int median = grey[grey.size() / 2];
        for (int& g : grey)
            g = std::abs(g - median);
        std::sort(grey.begin(), grey.end());
        benchmark::DoNotOptimize(grey[grey.size() / 2]);
    }
}
BENCHMARK(BM_StretchTableReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
