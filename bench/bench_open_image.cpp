// Opening a 6000 x 4000 x 3 Float32 XISF file (zstd, byte-shuffled, one
// block) into the main window, to the preview shown; beside it the three
// shares of that road (decoding, conversion to a picture, display) and a
// render-road pass that has nothing to rebuild. Runs offscreen. The decode
// share reports its peak memory growth beside the road that held the whole
// decoded unit in a buffer of its own.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "bench/loopback_bench.h"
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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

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

// A smooth sky without noise (a broad glow on a flat background): its
// byte planes compress far better, so decoding weighs less beside the
// memory passes.
std::string makeSmoothFile(const std::string& folder) {
    qve::Image image(kWidth, kHeight, 3, 1);
    for (int c = 0; c < 3; ++c) {
        float* plane = image.plane(c);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double dx = (x - 0.45 * kWidth) / (0.3 * kWidth), dy = (y - 0.55 * kHeight) / (0.3 * kHeight);
                plane[std::size_t(y) * kWidth + x] = float(0.08 + 0.25 * std::exp(-(dx * dx + dy * dy)) / (1 + c));
            }
    }
    const std::string path = folder + "/smooth.xisf";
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

// The decode shares' files: 0 the noisy gradient above, 1 the smooth sky.
const std::string& decodeFile(int64_t which) {
    static const std::string smooth = makeSmoothFile(fixture().dir.path().toStdString());
    return which == 0 ? fixture().path : smooth;
}

void BM_OpenXisfToPreview(benchmark::State& state) {
    MainWindow window;
    window.show();
    Dialogs::ScriptedAnswerer quiet;  // same size every time: nothing is asked
    for (auto _ : state) window.loadImageFromPath(QString::fromStdString(fixture().path));
    benchmark::DoNotOptimize(window.sourcePixels().samples.data());
}
BENCHMARK(BM_OpenXisfToPreview)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Each decode's growth of the resident high-water mark, the largest seen.
struct PeakPerIteration {
    double mib = 0;
    template <typename Decode>
    void measure(benchmark::State& state, Decode&& decode) {
        state.PauseTiming();
        {
            loopbackbench::PeakGrowth peak;
            state.ResumeTiming();
            decode();
            state.PauseTiming();
            mib = std::max(mib, peak.mib());
        }
        state.ResumeTiming();
    }
};

// Times load(image, wcs, error) into a fresh image each iteration, with the
// peak memory it grows by.
template <typename Load>
void decodeRows(benchmark::State& state, Load&& load) {
    PeakPerIteration peak;
    for (auto _ : state)
        peak.measure(state, [&] {
            qve::Image image;
            qve::Wcs wcs;
            std::string error;
            benchmark::DoNotOptimize(load(image, wcs, error));
        });
    state.counters["peakMiB"] = peak.mib;
}

// The reader's road: one shuffled zstd unit decoded a piece at a time
// straight into the image.
void BM_ShareDecodeXisf(benchmark::State& state) {
    const std::string& path = decodeFile(state.range(0));  // written before anything is measured
    decodeRows(state, [&](qve::Image& image, qve::Wcs& wcs, std::string& error) {
        return loadXisf(path, image, wcs, &error);
    });
}
BENCHMARK(BM_ShareDecodeXisf)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same from a file already in memory, as the main window opens one:
// the stored block is decoded where it lies.
void BM_ShareDecodeXisfFromMemory(benchmark::State& state) {
    const std::string& path = decodeFile(state.range(0));
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    decodeRows(state, [&](qve::Image& image, qve::Wcs& wcs, std::string& error) {
        return loadXisfBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size(), path, image, wcs, &error);
    });
}
BENCHMARK(BM_ShareDecodeXisfFromMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The reference beside them, the road before: the stored block read, the
// unit decoded whole into a buffer of its own, then unshuffled into the
// image and converted tile by tile (the reader's clamp to 0..1).
void BM_ShareDecodeXisfWholeBuffer(benchmark::State& state) {
    const std::string& path = decodeFile(state.range(0));
    PeakPerIteration peak;
    std::string failure;
    for (auto _ : state)
        peak.measure(state, [&] {
            std::ifstream in(path, std::ios::binary);
            XisfImageInfo info;
            std::string header;
            readXisfHeader(in, info, header, nullptr);
            const std::size_t offset = 16 + header.size();
            in.seekg(0, std::ios::end);
            const std::size_t stored = std::size_t(in.tellg()) - offset;
            const std::size_t u = std::size_t(info.width) * std::size_t(info.height) * std::size_t(info.channels) * 4;
            auto block = std::make_unique_for_overwrite<uint8_t[]>(stored);
            qve::adviseHugePages(block.get(), stored);
            in.seekg(std::streamoff(offset));
            in.read(reinterpret_cast<char*>(block.get()), std::streamsize(stored));
            std::vector<XisfSubblock> table;
            parseXisfSubblocks("zstd", "", stored, u, table, nullptr);
            auto bytes = std::make_unique_for_overwrite<uint8_t[]>(u);
            qve::adviseHugePages(bytes.get(), u);
            if (!decodeXisfBlockInto("zstd", block.get(), table, bytes.get(), u, 0, &failure)) return;
            block.reset();
            qve::Image image;
            image.allocate(info.width, info.height, info.channels, 1);
            float* samples = image.samples.data();
            uint64_t converted = 0;
            unshuffleBytesTo(bytes.get(), u, reinterpret_cast<uint8_t*>(samples), 4, [&](uint64_t finalBytes) {
                for (; converted < finalBytes / 4; ++converted) {
                    const float v = samples[converted];
                    samples[converted] = v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
                }
            });
            benchmark::DoNotOptimize(image.samples.data());
        });
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.counters["peakMiB"] = peak.mib;
}
BENCHMARK(BM_ShareDecodeXisfWholeBuffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
