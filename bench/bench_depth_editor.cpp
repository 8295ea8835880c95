// The depth editor on a 6000 x 4000 depth map with 20 regions: a recompute
// at full resolution and at the 900 x 600 working size (beside the engine's
// bare replay of the same regions), the display picture at full size
// (beside the engine's plain grey conversion), and the rescaling of the
// regions to full resolution that every Apply and autosave pays (beside the
// plain copy an editor working at full resolution hands over). The canvas
// side: a depth-brush stroke per mouse move and at its release, a gizmo drag
// step, and a whole canvas repaint (plain, and with the idle gizmo's bounds
// scan), each at "100%" and at the working size.
#include "editors/depth_canvas.h"
#include "editors/depth_editor_window.h"

#include <QLayout>

#include "engine/depth_action_blob.h"
#include "engine/depth_actions.h"
#include "engine/image.h"
#include "engine/region_tools.h"
#include "bench/qt_bench_main.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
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

// A shown editor whose canvas has its laid-out size and a first paint (the
// placement the mouse handlers map through).
std::unique_ptr<DepthEditorWindow> makeShownEditor(double scale) {
    auto editor = makeEditor(scale);
    editor->show();
    editor->layout()->activate();
    editor->findChild<DepthCanvas*>()->grab();
    return editor;
}

QPoint canvasAt(const DepthEditorWindow& w, double fx, double fy) {
    return w.imageToCanvas({fx * w.baseDepth().width, fy * w.baseDepth().height});
}

// Per mouse move of a stroke: the stamps between two positions 1% of the
// image apart (preview painting is in BM_CanvasRepaint).
void BM_DepthBrushMove(benchmark::State& state) {
    const auto editor = makeShownEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    editor->setTool(kToolDepthBrush);
    editor->canvasMousePress(canvasAt(*editor, 0.1, 0.5), Qt::LeftButton);
    double fx = 0.1;
    for (auto _ : state) {
        fx = fx > 0.9 ? 0.1 : fx + 0.01;
        editor->canvasMouseMove(canvasAt(*editor, fx, 0.5));
    }
    editor->canvasMouseRelease(canvasAt(*editor, fx, 0.5), Qt::LeftButton);
    state.SetLabel(std::to_string(editor->baseDepth().width) + "x" + std::to_string(editor->baseDepth().height));
}
BENCHMARK(BM_DepthBrushMove)->Arg(100)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(20);

// A whole short stroke, press to release: the release folds the stroke into
// the cover and recomputes the twenty regions and the display.
void BM_DepthBrushStroke(benchmark::State& state) {
    const auto editor = makeShownEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    editor->setTool(kToolDepthBrush);
    for (auto _ : state) {
        editor->canvasMousePress(canvasAt(*editor, 0.3, 0.4), Qt::LeftButton);
        editor->canvasMouseMove(canvasAt(*editor, 0.35, 0.4));
        editor->canvasMouseRelease(canvasAt(*editor, 0.35, 0.4), Qt::LeftButton);
    }
}
BENCHMARK(BM_DepthBrushStroke)->Arg(100)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(3);

// One move of a gizmo drag: the cover transformed and the display rebuilt.
void BM_GizmoDragStep(benchmark::State& state) {
    const auto editor = makeShownEditor(state.range(0) == 100 ? 1.0 : kSmallScale);
    editor->selectRegion(3);
    editor->setTool(kToolTransform);
    editor->findChild<DepthCanvas*>()->grab();
    // Press inside the region's box: its centre.
    const qve::Image& mask = editor->selectionMask();
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < mask.height; y += 4)
        for (int x = 0; x < mask.width; x += 4)
            if (mask.samples[std::size_t(y) * mask.width + x] > 0.5f) sx += x, sy += y, ++n;
    const QPoint centre = editor->imageToCanvas({sx / std::max(n, 1.0), sy / std::max(n, 1.0)});
    editor->canvasMousePress(centre, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 20;
        editor->canvasMouseMove(centre + QPoint(step, step / 2));
    }
    editor->canvasMouseRelease(centre, Qt::LeftButton);
}
BENCHMARK(BM_GizmoDragStep)->Arg(100)->Arg(15)->Unit(benchmark::kMillisecond)->Iterations(10);

// Arg 0: plain paint of the canvas; 1: with the Transform tool, whose idle
// paint scans the selection's bounds every time.
void BM_CanvasRepaint(benchmark::State& state) {
    const int scale = int(state.range(0));
    const auto editor = makeShownEditor(scale == 100 ? 1.0 : kSmallScale);
    editor->selectRegion(3);
    if (state.range(1) == 1) editor->setTool(kToolTransform);
    auto* canvas = editor->findChild<DepthCanvas*>();
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&target);
        editor->paintCanvas(painter);
    }
}
BENCHMARK(BM_CanvasRepaint)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({15, 0})
    ->Args({15, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Reference: drawing the 6000 x 4000 display picture smoothly scaled into
// the canvas, nothing else.
void BM_SmoothScaledDraw(benchmark::State& state) {
    const auto editor = makeShownEditor(1.0);
    auto* canvas = editor->findChild<DepthCanvas*>();
    QImage target(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    const QImage& picture = editor->displayImage();
    const QRect into(0, 0, canvas->width(), canvas->width() * picture.height() / picture.width());
    for (auto _ : state) {
        QPainter painter(&target);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(into, picture);
    }
}
BENCHMARK(BM_SmoothScaledDraw)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
