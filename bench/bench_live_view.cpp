// The live view's frame rate against its 70 ms target, at window sizes
// 960 x 640 and 1920 x 1080. First the window's own cost per frame (tick,
// overlay, paint) with a renderer that hands back a ready image, beside a
// bare widget painting the same image (the floor of showing a frame).
// Then end to end on a 6000 x 4000 photograph: the 2.5D renderer at each
// detail scale (inputs reduced once per scale, outside the timing) and the
// CPU and OpenGL flight renderers at the 0.55 size of a moving camera;
// each beside the same renderer called directly at the same size, so the
// difference is what the window adds. Run under Xvfb for OpenGL:
//   xvfb-run -a -s "-screen 0 2560x1440x24" env QT_QPA_PLATFORM=xcb build/bench/bench_live_view
#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "animation/flyby_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "bench/bench_photo.h"
#include "bench/qt_bench_main.h"
#include "engine/image.h"
#include "engine/image_ops.h"
#include "engine/params.h"
#include "windows/live_view_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// Measures frames by driving LiveViewWindow by hand: a benchmark fires the window's timers, then
// sends the posted events so that the repaint falls inside the timed pass. The window's renderer
// is a callback, which lets the same setup run with a ready image, the 2.5D renderer or a flight
// renderer. The direct counterparts open a window only to learn the frame size, then call the same
// render function without it. The photograph, its reduced copies, the point cloud and the OpenGL
// renderer are made on first use and shared by later runs.
constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;
constexpr double kScales[] = {0.125, 0.25, 0.5, 0.75, 1.0};
const QSize kSizes[] = {QSize(960, 640), QSize(1920, 1080)};

const BenchPhoto& photo()
{
    static const BenchPhoto p(kPhotoWidth, kPhotoHeight);
    return p;
}

// The photograph and its depth reduced to one detail scale, made once.
struct Reduced {
    qve::Image photo, depth;
};
// Filled on first use and kept; the benchmarks call it before their loops so that the resizing
// stays out of the timing. References handed out stay valid while other scales are added, as
// std::map does not move its elements.
const Reduced& reduced(double scale)
{
    static std::map<double, Reduced> cache;
    auto it = cache.find(scale);
    if (it != cache.end())
        return it->second;
    Reduced& r = cache[scale];
    // Adding 0.5 rounds to the nearest pixel, and max keeps a tiny scale from giving an empty
    // image. A scale of 0.125 makes 750 x 500.
    const int w = std::max(1, int(kPhotoWidth * scale + 0.5)), h = std::max(1, int(kPhotoHeight * scale + 0.5));
    if (scale == 1.0) {
        r.photo = photo().photo;
        r.depth = photo().depth;
    } else {
        qve::resizeImage(photo().photo, w, h, r.photo);
        qve::resizeImage(photo().depth, w, h, r.depth);
    }
    return r;
}

const qve::FlightScene& flightScene()
{
    static const qve::FlightScene scene = [] {
        qve::FlightScene s;
        qve::buildPointCloud(photo().photo, photo().depth, photo().stars, qve::FlightSceneSettings(), s);
        return s;
    }();
    return scene;
}

qve::FlightRenderSettings flightSettings(int w, int h, int samples)
{
    qve::FlightRenderSettings r;
    r.width = w;
    r.height = h;
    r.samples = samples;
    return r;
}

// Tries once to set up the OpenGL renderer and remembers the outcome, so a failed attempt is not
// repeated by later benchmarks. Returns null on failure, with the reason in why; the renderer
// stays owned here.
qve::GpuFlightRenderer* gpu(QString* why)
{
    static std::unique_ptr<qve::GpuFlightRenderer> r;
    static QString reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // Its context must go before the application does.
        qAddPostRoutine([] { r.reset(); });
        auto g = std::make_unique<qve::GpuFlightRenderer>();
        // The upload is tried only after init succeeds. It is given no place to report a reason,
        // hence the fallback text when reason is still empty.
        if (g->init(&reason) && g->uploadScene(flightScene()))
            r = std::move(g);
        else if (reason.isEmpty())
            reason = QStringLiteral("the scene did not upload");
    }
    *why = reason;
    return r.get();
}

// Runs the slots connected to the timer at once, within this call, without waiting for its
// interval. timeout is a private signal that outside code cannot emit, so it is invoked by name.
void fire(QTimer* t)
{
    QMetaObject::invokeMethod(t, "timeout", Qt::DirectConnection);
}

// A window that is not exposed yet paints nothing: wait (bounded) until
// the platform shows it.
void waitExposed(QWidget* w)
{
    QElapsedTimer waited;
    waited.start();
    if (w->layout())
        w->layout()->activate();
    // There is no window handle until the native window exists, hence the null test first. After 3
    // seconds the wait ends even if the window was never exposed.
    while ((!w->windowHandle() || !w->windowHandle()->isExposed()) && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
}

std::unique_ptr<LiveViewWindow> shownWindow(QSize size, int imageW, int imageH)
{
    auto w = std::make_unique<LiveViewWindow>();
    // Reports an idle gamepad whatever is plugged in, so a real one cannot steer the camera during
    // a run.
    w->setGamepadReader([] { return GamepadState{}; });
    w->resize(size);
    w->show();
    waitExposed(w.get());
    w->setImageSize(imageW, imageH, 0.0);
    return w;
}

void counters(benchmark::State& state)
{
    // The rate is passes divided by elapsed time, one frame a pass: 20 passes in 1 s give 20 fps.
    // The 70 ms target corresponds to about 14.3 fps.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["target_ms"] = 70;
}

// ---- the window's own cost ------------------------------------------------

void BM_WindowOwnCost(benchmark::State& state)
{
    const QSize size = kSizes[state.range(0)];
    auto w = shownWindow(size, kPhotoWidth, kPhotoHeight);
    QImage ready;
    w->setFlybyRenderer(
        [&ready](const LiveFlybyCam&, int fw, int fh, double, bool, const qvlabel::Options&) {
            // Made only when the requested size changes. Otherwise the return copies a shared
            // QImage handle and no pixels, so the renderer adds next to nothing to the window's
            // cost.
            if (ready.size() != QSize(fw, fh)) {
                ready = QImage(fw, fh, QImage::Format_RGB32);
                ready.fill(QColor(30, 60, 90));
            }
            return ready;
        },
        [](QString*) { return true; });
    for (auto _ : state) {
        fire(w->animationTimer());
        fire(w->tickTimer());
        QCoreApplication::sendPostedEvents(); // the update request paints
    }
    counters(state);
    state.SetLabel(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
}
BENCHMARK(BM_WindowOwnCost)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

class FramePainter : public QWidget {
public:
    QImage frame;
    QRect target;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.drawImage(target, frame);
    }
};

void BM_WindowOwnCostReference(benchmark::State& state)
{
    const QSize size = kSizes[state.range(0)];
    // The same fitted rectangle the live view paints into.
    auto w = shownWindow(size, kPhotoWidth, kPhotoHeight);
    FramePainter bare;
    bare.resize(size);
    bare.target = w->fittedRect();
    // The image matches the target's size, so drawImage has no fitting to do and the reference
    // stays a floor.
    bare.frame = QImage(bare.target.size(), QImage::Format_RGB32);
    bare.frame.fill(QColor(30, 60, 90));
    w.reset();
    bare.show();
    waitExposed(&bare);
    for (auto _ : state) {
        bare.update();
        QCoreApplication::sendPostedEvents();
    }
    counters(state);
    state.SetLabel(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
}
BENCHMARK(BM_WindowOwnCostReference)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 2.5D end to end --------------------------------------------------------

QImage renderFlyby(double scale, const LiveFlybyCam& framing, int w, int h)
{
    // One scale both picks the reduced photograph and converts the framing; the two must agree for
    // the camera to look at the same place at each detail. The output size is w by h whatever the
    // scale.
    const Reduced& r = reduced(scale);
    static qve::QVParams params;
    thread_local qve::Image out;
    qve::renderFlybyFrame(r.photo, r.depth, framing.toFlybyFrame(scale, 24), true, 0.5, params, out, nullptr, nullptr,
                          nullptr, 0.0, w, h);
    return qve::toQImage(out);
}

void BM_FlybyInWindow(benchmark::State& state)
{
    const double scale = kScales[state.range(0)];
    const QSize size = kSizes[state.range(1)];
    reduced(scale);
    auto w = shownWindow(size, kPhotoWidth, kPhotoHeight);
    w->setFlybyRenderer(
        [scale](const LiveFlybyCam& f, int fw, int fh, double, bool, const qvlabel::Options&) {
            return renderFlyby(scale, f, fw, fh);
        },
        [](QString*) { return true; });
    for (auto _ : state) {
        fire(w->animationTimer());
        fire(w->tickTimer());
        QCoreApplication::sendPostedEvents(); // the update request paints
    }
    counters(state);
    state.SetLabel(QStringLiteral("detail %1 at %2x%3").arg(scale).arg(size.width()).arg(size.height()).toStdString());
}
BENCHMARK(BM_FlybyInWindow)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(0.5);

void BM_FlybyDirect(benchmark::State& state)
{
    const double scale = kScales[state.range(0)];
    const QSize size = kSizes[state.range(1)];
    reduced(scale);
    // The temporary window lasts only for this statement. fit is a copy, so the direct run renders
    // at the window's size with no window left open.
    const QRect fit = shownWindow(size, kPhotoWidth, kPhotoHeight)->fittedRect();
    LiveFlybyCam f;
    f.centerX = kPhotoWidth / 2.0;
    f.centerY = kPhotoHeight / 2.0;
    for (auto _ : state) {
        f.phase += 0.18;
        benchmark::DoNotOptimize(renderFlyby(scale, f, fit.width(), fit.height()));
    }
    counters(state);
    state.SetLabel(QStringLiteral("detail %1 at %2x%3").arg(scale).arg(size.width()).arg(size.height()).toStdString());
}
BENCHMARK(BM_FlybyDirect)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// ---- flights at the moving size ----------------------------------------------

QImage renderCpuFlight(const qve::Camera3D& pose, int w, int h, int samples)
{
    thread_local qve::Image out;
    qve::renderFlightFrame(flightScene(), pose, flightSettings(w, h, samples), out);
    return qve::toQImage(out);
}

QImage renderGpuFlight(const qve::Camera3D& pose, int w, int h, int samples)
{
    QString why;
    QImage out;
    if (qve::GpuFlightRenderer* g = gpu(&why))
        g->renderToQImage(pose, flightSettings(w, h, samples), out, nullptr);
    return out;
}

void flightInWindow(benchmark::State& state, QImage (*render)(const qve::Camera3D&, int, int, int))
{
    const QSize size = kSizes[state.range(0)];
    // Called for its effect: the point cloud is built now and not during the first timed frame.
    flightScene();
    auto w = shownWindow(size, kPhotoWidth, kPhotoHeight);
    w->setFlightRenderer([render](const qve::Camera3D& pose, int fw, int fh, int samples,
                                  double) { return render(pose, fw, fh, samples); },
                         [](QString*) { return true; });
    // The index comes from the enum, so the combo's entries must stand in the enum's order. The
    // flight renderer is set beforehand and is in place when the mode changes.
    w->findChild<QComboBox*>(QStringLiteral("motionCombo"))->setCurrentIndex(LiveViewWindow::Flight3D);
    // Forward and backward key presses alternate, so the camera keeps moving without running ever
    // farther one way.
    bool forward = true;
    for (auto _ : state) {
        // A camera in motion: reduced size, one sample.
        QKeyEvent key(QEvent::KeyPress, forward ? Qt::Key_W : Qt::Key_S, Qt::NoModifier);
        forward = !forward;
        QCoreApplication::sendEvent(w.get(), &key);
        fire(w->tickTimer());
        QCoreApplication::sendPostedEvents(); // the update request paints
    }
    counters(state);
    state.SetLabel(QStringLiteral("%1x%2 window, frame %3x%4")
                       .arg(size.width())
                       .arg(size.height())
                       .arg(w->frame().width())
                       .arg(w->frame().height())
                       .toStdString());
}

void flightDirect(benchmark::State& state, QImage (*render)(const qve::Camera3D&, int, int, int))
{
    const QSize size = kSizes[state.range(0)];
    flightScene();
    auto w = shownWindow(size, kPhotoWidth, kPhotoHeight);
    w->findChild<QComboBox*>(QStringLiteral("motionCombo"))->setCurrentIndex(LiveViewWindow::Flight3D);
    waitExposed(w.get());
    const QRect area = w->frameArea();
    w.reset();
    // Applies the window's own factor for a moving camera, cut down to whole pixels and never
    // under 16. At 0.55 an area 1000 wide gives 550, and one 20 wide gives 16 instead of 11.
    const int fw = std::max(16, int(area.width() * LiveViewWindow::kReducedSizeFactor));
    const int fh = std::max(16, int(area.height() * LiveViewWindow::kReducedSizeFactor));
    qve::Camera3D pose;
    for (auto _ : state) {
        // The camera flips between two depths so that successive passes differ. The exact
        // comparison works because the value was assigned from the same literal.
        pose.posZ = pose.posZ == -1.0 ? -0.9 : -1.0;
        benchmark::DoNotOptimize(render(pose, fw, fh, 1));
    }
    counters(state);
    state.SetLabel(QStringLiteral("frame %1x%2").arg(fw).arg(fh).toStdString());
}

void BM_CpuFlightInWindow(benchmark::State& state) { flightInWindow(state, renderCpuFlight); }
void BM_CpuFlightDirect(benchmark::State& state) { flightDirect(state, renderCpuFlight); }

void BM_GpuFlightInWindow(benchmark::State& state)
{
    QString why;
    // On first use this test also creates the renderer and uploads the scene, outside the timing.
    // Without OpenGL the run is reported as skipped, with the reason.
    if (!gpu(&why)) {
        state.SkipWithError(("no OpenGL: " + why).toStdString().c_str());
        return;
    }
    flightInWindow(state, renderGpuFlight);
}

void BM_GpuFlightDirect(benchmark::State& state)
{
    QString why;
    if (!gpu(&why)) {
        state.SkipWithError(("no OpenGL: " + why).toStdString().c_str());
        return;
    }
    flightDirect(state, renderGpuFlight);
}

// Wall time is used because a renderer may work outside the calling thread, on other threads or on
// the graphics processor, and that thread's processor time would miss it.
BENCHMARK(BM_CpuFlightInWindow)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CpuFlightDirect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_GpuFlightInWindow)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_GpuFlightDirect)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    return runWindowBenchmarks(argc, argv);
}
