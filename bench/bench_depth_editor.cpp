// The depth editor on a 6000 x 4000 depth map with 20 regions: a recompute
// at full resolution and at the 900 x 600 working size (beside the engine's
// bare replay of the same regions), the display picture at full size
// (beside the engine's plain grey conversion), and the rescaling of the
// regions to full resolution that every Apply and autosave pays (beside the
// plain copy an editor working at full resolution hands over).
#include "editors/depth_editor_window.h"

#include "engine/depth_action_blob.h"
#include "engine/depth_actions.h"
#include "engine/image.h"
#include "engine/region_tools.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kSmallWidth = 900;
constexpr int kSmallHeight = 600;

qve::Image makeDepth() {
    qve::Image d(kWidth, kHeight, 1, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            d.samples[std::size_t(y) * kWidth + x] =
                float(0.45 + 0.3 * std::sin(0.0013 * x) * std::cos(0.0017 * y) + 0.05 * ((x / 400 + y / 300) % 3));
    return d;
}

// Twenty regions drawn at the working size (ellipses and boxes, feathered
// and grown) cycling through the effects, stored as the project blob; the
// editor reads them back at whatever size it needs.
std::vector<uint8_t> makeBlob() {
    std::vector<qve::DepthAction> list;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(0.0, kSmallWidth), uy(0.0, kSmallHeight), size(40.0, 260.0);
    for (int i = 0; i < 20; ++i) {
        qve::DepthAction a;
        a.cover = qve::Image(kSmallWidth, kSmallHeight, 1, 0);
        const double cx = ux(rng), cy = uy(rng), r = size(rng);
        if (i % 2 == 0)
            qve::rasterizeOutline({{cx - r, cy - 0.6 * r}, {cx + r, cy + 0.6 * r}}, true, a.cover);
        else
            qve::rasterizeOutline({{cx - r, cy - r}, {cx + r, cy - r}, {cx + r, cy + r}, {cx - r, cy + r}}, false,
                                  a.cover);
        a.type = i % 9;
        a.feather = float(2 + 2 * (i % 3));
        a.grow = (i % 3) - 1;
        a.p1 = a.type == qve::kDepthPosterize ? 5.0 : (a.type == qve::kDepthBlur ? 0.04 : 0.2);
        a.p2 = a.type == qve::kDepthContour ? 30.0 : 0.6;
        a.gradient = 25.0 * i;
        list.push_back(std::move(a));
    }
    return qve::writeDepthActions(list, kSmallWidth, kSmallHeight);
}

const qve::Image& depth() {
    static const qve::Image d = makeDepth();
    return d;
}

const std::vector<uint8_t>& blob() {
    static const std::vector<uint8_t> b = makeBlob();
    return b;
}

// An editor at the given fixed working scale holding the twenty regions.
std::unique_ptr<DepthEditorWindow> makeEditor(double scale) {
    auto editor = std::make_unique<DepthEditorWindow>();
    editor->setWorkingScale(scale);
    editor->loadDepthModel(depth(), depth(), blob());
    return editor;
}

constexpr double kSmallScale = double(kSmallWidth) / kWidth;

void BM_Recompute(benchmark::State& state) {
    const auto editor = makeEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    for (auto _ : state) {
        editor->recomputeDepth();
        benchmark::DoNotOptimize(editor->result().samples.data());
    }
    state.SetLabel(std::to_string(editor->baseDepth().width) + "x" + std::to_string(editor->baseDepth().height));
}
BENCHMARK(BM_Recompute)->Arg(100)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: the engine's replay of the same regions, nothing around it.
void BM_EngineReplay(benchmark::State& state) {
    const auto editor = makeEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    qve::Image guide = editor->baseDepth();
    qve::Image out;
    for (auto _ : state) {
        qve::applyDepthActions(editor->baseDepth(), editor->regions(), guide, out);
        benchmark::DoNotOptimize(out.samples.data());
    }
}
BENCHMARK(BM_EngineReplay)->Arg(100)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg 0: grey only; 1: selection tint and source underlay at 0.7.
void BM_UpdateDisplayImage(benchmark::State& state) {
    const auto editor = makeEditor(1.0);
    if (state.range(0) == 1) {
        QImage source(kWidth, kHeight, QImage::Format_RGB888);
        source.fill(QColor(90, 120, 200));
        editor->setSourceImage(source);
        editor->setSourceUnderlay(true, 0.7);
        editor->selectRegion(3);
    } else {
        editor->selectRegion(-1);
        editor->clearAllRegions();
    }
    for (auto _ : state) {
        editor->updateDisplayImage();
        benchmark::DoNotOptimize(editor->displayImage().constBits());
    }
}
BENCHMARK(BM_UpdateDisplayImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reference: the engine's own conversion of a depth map to a grey picture.
void BM_EngineToQImage(benchmark::State& state) {
    for (auto _ : state) {
        QImage picture = qve::toQImage(depth());
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_EngineToQImage)->Unit(benchmark::kMillisecond)->Iterations(5);

// Arg 15: regions at 900 x 600 rescaled to 6000 x 4000; 100: the plain copy
// of regions already at full size.
void BM_DepthModel(benchmark::State& state) {
    const auto editor = makeEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    for (auto _ : state) {
        std::vector<qve::DepthAction> model = editor->depthModel();
        benchmark::DoNotOptimize(model.data());
    }
}
BENCHMARK(BM_DepthModel)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SerializeModel(benchmark::State& state) {
    const auto editor = makeEditor(kSmallScale);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> out = editor->serializeModel();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_SerializeModel)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Settings are read by the editor; keep the user's untouched.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
