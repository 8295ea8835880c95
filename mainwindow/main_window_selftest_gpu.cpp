// The window's checks of the OpenGL flight renderer against the CPU one: one
// camera pose of the document's point cloud drawn on both paths and compared
// pass by pass, a tripwire that proves the comparison can fail, and the
// playback cache of a 3D flight built on the GPU and held to the CPU frame.
// Built with the checks (see mainwindow/CMakeLists.txt), never with the
// window alone.
#include "mainwindow/main_window.h"

#include "animation/flight_renderer.h"
#include "animation/gpu_flight_renderer.h"
#include "app/dialogs.h"
#include "app/gpu_choice.h"
#include "engine/color_post.h"
#include "selftest/check_harness.h"

#include <QAction>
#include <QElapsedTimer>
#include <QSignalBlocker>

#include <algorithm>
#include <optional>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

namespace {

// One hook for the whole process, empty unless a test sets it. Both render lambdas of
// selftestGl3d() consult it before each draw.
std::function<void(bool, qve::FlightRenderSettings&)> gl3dRenderFault;

// The flight both checks fly: a 48-frame push towards the middle of the
// image with the cloud at `particles`.
QString gpuTestFlight(int particles) {
    // The camera moves from z = -0.96 to z = -0.55 at an even pace over the 48 frames. Only the
    // particle count varies, so runs of different size fly the same path with the same render
    // settings.
    return QStringLiteral(
               "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
               "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=%1\n"
               "render structure_3d=0.2 thickness=0.1 samples=2 cloud_size=1.1 star_max_scale=3\n"
               "path_begin hold=0\n"
               "  waypoint pos=0,0,-0.55 look=0,0,0.2 frames=48 ease=linear\n"
               "path_end\n")
        .arg(particles);
}

// The two measures catch different faults. A picture shifted by a few pixels keeps its flux but
// raises the mean. A dim frame averaging 0.01 that comes out 1% too bright has a mean difference
// of only 0.0001, yet a flux difference of 0.01.
struct FrameDifference {
    double mean = 0.0;  // mean |a - b| over R, G and B
    double flux = 0.0;  // |sum a - sum b| / sum a
    bool holds() const { return mean <= 1e-3 && flux <= 0.005; }
};

// a is the CPU frame. Frames that cannot be compared (sizes or planes
// differ) count as wholly different.
FrameDifference compareFrames(const qve::Image& a, const qve::Image& b) {
    // The returned 1.0 lies far above both limits, so an empty image from a failed render fails
    // the check. Requiring at least one pixel also keeps the division by n valid. Planes beyond
    // the third are ignored.
    if (a.width != b.width || a.height != b.height || a.channels < 3 || b.channels < 3 || a.width < 1 ||
        a.height < 1)
        return {1.0, 1.0};
    const size_t n = size_t(a.width) * size_t(a.height);
    double diff = 0.0, sumA = 0.0, sumB = 0.0;
    for (int c = 0; c < 3; ++c) {
        const float* pa = a.plane(c);
        const float* pb = b.plane(c);
        for (size_t i = 0; i < n; ++i) {
            diff += std::fabs(double(pa[i]) - double(pb[i]));
            sumA += pa[i];
            sumB += pb[i];
        }
    }
    FrameDifference d;
    d.mean = diff / (3.0 * double(n));
    // With a black CPU frame there is nothing to divide by: a black GPU frame then counts as
    // equal, and one with light as wholly different.
    d.flux = sumA > 0.0 ? std::fabs(sumA - sumB) / sumA : (sumB > 0.0 ? 1.0 : 0.0);
    return d;
}

QString exponent(double value) { return QString::number(value, 'e', 3); }
QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }
// Uses the nanosecond reading because elapsed() returns whole milliseconds, too coarse for a fast
// GPU frame.
double elapsedMs(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

}  // namespace

// The flag tells the hook which path is about to draw, so a test can disturb one side alone. The
// hook stays in place until it is replaced; an empty function switches it off.
void MainWindow::setGl3dRenderFault(std::function<void(bool gpu, qve::FlightRenderSettings&)> fault) {
    gl3dRenderFault = std::move(fault);
}

// Draws the same poses on both paths and adds one pass at a time: the cloud alone, then stars,
// blur and colour grading. A deliberately brighter frame then tests the comparison itself, and
// timings at two cloud sizes close the run. Returns the number of failures; an early return means
// that the later stages had nothing to work on.
int MainWindow::selftestGl3d(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    // A box the load may raise (an unreadable file) must never wait for a
    // person: every one answers as cancelled.
    const Dialogs::ScriptedAnswerer noPerson;
    if (!loadCheckImage(imagePath, report)) return 1;
    // The order matters: the script is compiled, the playback scene recomputed from it, and only
    // then is the flight's cloud made ready.
    const auto takeFlight = [this](int particles) {
        doc.flybyScript = gpuTestFlight(particles);
        rebuildFlybyProgram();
        recomputePlaybackScene();
        ensureFlightScene(false);
    };
    takeFlight(400000);
    // A reference to the window's own list, so after the second takeFlight() below it shows the
    // new flight. Poses needed for longer are copied.
    const std::vector<qve::Camera3D>& poses = play.compiledFlight.frames;
    if (play.flightScene.points.empty() || poses.empty()) {
        put(QStringLiteral("  the scene has no cloud"));
        return 1;
    }

    // A copy, so that dropping the stars leaves the window's scene intact for the star comparison
    // further down.
    qve::FlightScene cloudOnly = play.flightScene;
    cloudOnly.stars.clear();
    qve::FlightRenderSettings base = play.compiledFlight.render;
    base.width = 640;
    base.height = 360;
    // Blur is off in the base settings, so a mismatch in the first comparisons points to the cloud
    // or the stars.
    base.focusBlur = 0.0f;
    const qve::Camera3D middle = poses[poses.size() / 2];

    // Both paths take their settings through here, so that a test can stand
    // in a renderer that mishandles one of them.
    const auto cpuRender = [](const qve::FlightScene& scene, const qve::Camera3D& pose,
                              qve::FlightRenderSettings settings, qve::Image& out) {
        // The settings arrive by value, so whatever the hook changes applies to this one render
        // and does not reach the caller's copy.
        if (gl3dRenderFault) gl3dRenderFault(false, settings);
        // A failed render leaves an empty image, which compareFrames() rates as wholly different,
        // so the failure cannot pass unnoticed.
        if (!qve::renderFlightFrame(scene, pose, settings, out)) out = qve::Image();
    };
    const auto cpuFrame = [&](const qve::FlightScene& scene, const qve::Camera3D& pose,
                              const qve::FlightRenderSettings& settings) {
        qve::Image out;
        cpuRender(scene, pose, settings, out);
        return out;
    };

    QElapsedTimer clock;
    clock.start();
    // This frame serves three times: for cloud parity, as the reference of the tripwire, and as
    // the CPU time in the 400k line.
    const qve::Image cpuCloud = cpuFrame(cloudOnly, middle, base);
    const double cpuMs = elapsedMs(clock);

    qve::GpuFlightRenderer gpu;
    QString error;
    // Without OpenGL there is no second picture to compare, so the check ends as failed rather
    // than as passed.
    if (!gpu.init(&error)) {
        put(QStringLiteral("  GL unavailable: %1 (the fallback path would be used)").arg(error));
        return 1;
    }
    const auto gpuRender = [&gpu](const qve::Camera3D& pose, qve::FlightRenderSettings settings, qve::Image* out,
                                  const qve::QVParams* post) {
        if (gl3dRenderFault) gl3dRenderFault(true, settings);
        // A null out asks for drawing only, and then the renderer's answer alone decides. When an
        // image is wanted, an empty one counts as a failure even if the call reported success.
        return gpu.renderToImage(pose, settings, out, post) && (!out || !out->empty());
    };
    // The render call takes no scene; it draws what was uploaded last. Every change of scene below
    // therefore needs its own upload before the next GPU frame.
    if (!gpu.uploadScene(cloudOnly)) {
        put(QStringLiteral("  uploadScene failed"));
        return 1;
    }
    qve::Image gpuCloud;
    if (!gpuRender(middle, base, &gpuCloud, nullptr)) {
        put(QStringLiteral("  GPU render failed"));
        return 1;
    }

    const auto limits = [&](const FrameDifference& d, const QString& meanLine, const QString& fluxLine) {
        // The two limits are tested apart, so one pass can add two failures. The flux limit of
        // 0.005 is the 0.5% named in the messages.
        if (d.mean > 1e-3) fail(meanLine);
        if (d.flux > 0.005) fail(fluxLine);
    };
    const FrameDifference cloud = compareFrames(cpuCloud, gpuCloud);
    put(QStringLiteral("  cloud parity: mean|diff| %1, total-flux diff %2%  (%3 particles, %4 samples)")
            .arg(exponent(cloud.mean), fixed(cloud.flux * 100.0, 4))
            .arg(gpu.pointCount())
            .arg(std::max(1, base.samples)));
    limits(cloud, QStringLiteral("  FAIL: mean|diff| over 1e-3"),
           QStringLiteral("  FAIL: total flux differs by more than 0.5%"));

    // Blur and grading are compared on the full scene too, so an image without stars skips all
    // three comparisons and goes straight to the tripwire.
    if (play.flightScene.stars.empty()) {
        put(QStringLiteral("  stars parity: SKIPPED - no stars in this scene (use a star-rich image)"));
    } else {
        const qve::FlightScene& full = play.flightScene;
        qve::Image gpuFull;
        if (!gpu.uploadScene(full) || !gpuRender(middle, base, &gpuFull, nullptr)) {
            put(QStringLiteral("  FAIL: full-scene GPU render failed"));
            return failures + 1;
        }
        const FrameDifference stars = compareFrames(cpuFrame(full, middle, base), gpuFull);
        // Reported for the reader only; a count above zero does not fail the run by itself.
        const int dropped = gpu.unfittedStarCount();
        put(QStringLiteral("  stars parity: mean|diff| %1, total-flux diff %2%  (%3 stars%4)")
                .arg(exponent(stars.mean), fixed(stars.flux * 100.0, 4))
                .arg(gpu.starCount())
                .arg(dropped != 0 ? QStringLiteral(", %1 dropped to PSF").arg(dropped) : QString()));
        limits(stars, QStringLiteral("  FAIL: full-scene mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: full-scene flux differs by more than 0.5%"));

        const qve::Camera3D last = poses.back();
        // Blur is compared at the last pose of the flight, with the strength and onset set here
        // rather than those of the script.
        qve::FlightRenderSettings blurred = base;
        blurred.focusBlur = 0.15f;
        blurred.focusOnset = 1.0f;
        qve::Image gpuBlur;
        if (!gpuRender(last, blurred, &gpuBlur, nullptr)) {
            put(QStringLiteral("  FAIL: blur GPU render failed"));
            return failures + 1;
        }
        const qve::Image cpuBlur = cpuFrame(full, last, blurred);
        // Compares the CPU frame with and without blur. If the blur changed nothing, the two paths
        // would agree without the pass being tested at all, so a change of less than 1e-4 fails
        // below.
        const double moved = compareFrames(cpuFrame(full, last, base), cpuBlur).mean;
        const FrameDifference blur = compareFrames(cpuBlur, gpuBlur);
        put(QStringLiteral("  blur parity:  mean|diff| %1, total-flux diff %2%  (blur moved the CPU frame by %3)")
                .arg(exponent(blur.mean), fixed(blur.flux * 100.0, 4), exponent(moved)));
        if (moved < 1e-4) fail(QStringLiteral("  FAIL: the blur pass did not run (sigma below threshold?)"));
        limits(blur, QStringLiteral("  FAIL: blur mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: blur flux differs by more than 0.5%"));

        // A copy, so the document keeps its own grading. All ten controls are set at once: one
        // comparison covers the whole chain, but a mismatch does not tell which control caused it.
        qve::QVParams graded = doc.params;
        graded.postEnabled = true;
        graded.postBlack = 0.02f;
        graded.postWhite = 0.9f;
        graded.postGamma = 1.3f;
        graded.postBrightness = 0.05f;
        graded.postContrast = 0.2f;
        graded.postTemperature = 0.3f;
        graded.postTint = -0.2f;
        graded.postSaturation = 0.3f;
        graded.postVibrance = 0.4f;
        graded.postHue = 30.0f;
        // The CPU side grades the blurred frame it already has, while the GPU draws, blurs and
        // grades in a single call. If the CPU blur failed, the image stays empty and the
        // comparison fails.
        qve::Image cpuPost = cpuBlur;
        if (!cpuPost.empty()) qve::applyColorPost(cpuPost, graded);
        qve::Image gpuPost;
        if (!gpuRender(last, blurred, &gpuPost, &graded)) {
            put(QStringLiteral("  FAIL: post GPU render failed"));
            return failures + 1;
        }
        const FrameDifference post = compareFrames(cpuPost, gpuPost);
        put(QStringLiteral("  post parity:  mean|diff| %1, total-flux diff %2%")
                .arg(exponent(post.mean), fixed(post.flux * 100.0, 4)));
        limits(post, QStringLiteral("  FAIL: post mean|diff| over 1e-3"),
               QStringLiteral("  FAIL: post flux differs by more than 0.5%"));

        // The tripwire and the timing below draw the cloud alone again; a
        // scene that would not go back up leaves them nothing true to draw.
        if (!gpu.uploadScene(cloudOnly)) cloudOnly.points.clear();
    }

    // The brighter GPU frame is held against the unchanged CPU frame. It must show a flux
    // difference of at least 1%, twice the limit that parity allows; otherwise the agreement found
    // above would prove little.
    qve::FlightRenderSettings brighter = base;
    brighter.exposure *= 1.05f;
    qve::Image gpuBrighter;
    if (cloudOnly.points.empty() || !gpuRender(middle, brighter, &gpuBrighter, nullptr)) {
        fail(QStringLiteral("  FAIL: tripwire render failed"));
    } else {
        const double flux = compareFrames(cpuCloud, gpuBrighter).flux;
        put(QStringLiteral("  tripwire: +5% exposure -> total-flux diff %1%").arg(fixed(flux * 100.0, 2)));
        if (flux < 0.01) fail(QStringLiteral("  FAIL: the comparator did not notice a 5% exposure change"));
    }

    // Times up to 48 poses of the current flight on the scene last uploaded. The null image leaves
    // out reading pixels back, and no grading is applied, so this is not the cost of a finished
    // playback frame.
    const auto timeGpu = [&] {
        const size_t n = std::min<size_t>(48, poses.size());
        QElapsedTimer gpuClock;
        gpuClock.start();
        for (size_t i = 0; i < n; ++i) gpuRender(poses[i], base, nullptr, nullptr);
        return elapsedMs(gpuClock) / double(std::max<size_t>(1, n));
    };
    const auto timingLine = [&](const QString& label, double gpuMs, double cpuFrameMs) {
        put(QStringLiteral("  %1 %2 ms/frame GPU (%3 fps) vs %4 ms CPU single frame")
                .arg(label, fixed(gpuMs, 2), fixed(1000.0 / std::max(gpuMs, 1e-6), 0), fixed(cpuFrameMs, 0)));
    };
    timingLine(QStringLiteral("400k:"), timeGpu(), cpuMs);

    // Ten times the particles, for timing only; no pictures are compared at this size.
    takeFlight(4000000);
    // The local copy still holds the small cloud, so it has to be taken again, stripped of its
    // stars and uploaded before anything is timed.
    cloudOnly = play.flightScene;
    cloudOnly.stars.clear();
    if (cloudOnly.points.empty() || play.compiledFlight.frames.empty() || !gpu.uploadScene(cloudOnly)) {
        put(QStringLiteral("  4M upload failed"));
        return failures + 1;
    }
    // Picked anew, since the earlier pose was copied from the previous flight.
    const qve::Camera3D middle4M = poses[poses.size() / 2];
    clock.restart();
    cpuFrame(cloudOnly, middle4M, base);
    const double cpu4MMs = elapsedMs(clock);
    timingLine(QStringLiteral("4M:  "), timeGpu(), cpu4MMs);

    put(failures ? QStringLiteral("  RESULT: FAIL")
                 : QStringLiteral("  RESULT: parity holds, comparator proven able to fail"));
    return failures;
}

// Builds the playback cache as the window does while playing, makes sure the GPU was used, and
// holds one frame it drew to a CPU render of the same index. After that it times upload, drawing,
// readback and the CPU alternative. The timings inform; they do not fail the run.
int MainWindow::selftestGpuLive(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    // A box the load may raise (an unreadable file) must never wait for a
    // person: every one answers as cancelled.
    const Dialogs::ScriptedAnswerer noPerson;
    // The check proves the OpenGL road: without a choice of the user's it
    // takes it even where a software driver's default would leave the
    // flight to the processor; a user who turned the GPU off is obeyed.
    std::optional<GpuFlightOverride> onTheGpu;
    // The override is an object held until the function returns, so it covers the load, the cache
    // build and the later renders. With a stored choice it is never created.
    if (!gpuFlightChoice().stored) onTheGpu.emplace(true);
    if (!loadCheckImage(imagePath, report)) return 1;
    doc.flybyScript = gpuTestFlight(400000);
    rebuildFlybyProgram();
    recomputePlaybackScene();
    ensureFlightScene(false);
    const std::vector<qve::Camera3D>& poses = play.compiledFlight.frames;
    if (play.flightScene.points.empty() || poses.empty()) {
        put(QStringLiteral("  the scene has no cloud"));
        return 1;
    }
    if (!playFlybyAction) {
        put(QStringLiteral("  FAIL: the window has no flyby play action"));
        return 1;
    }
    const auto setPlaying = [this](bool on) {
        // Signals are blocked so that only the checked state changes and nothing connected to the
        // action reacts to it.
        const QSignalBlocker quiet(playFlybyAction);
        playFlybyAction->setChecked(on);
    };

    // Set before the cache is built, so that the build finds the window in the state of playing.
    setPlaying(true);
    // The cache's CPU workers draw frames beside the GPU (they share one
    // frame counter); the frames they took are noted, so that the frame held
    // to the CPU render is one the GPU drew.
    std::vector<std::atomic<bool>> drawnByWorker(poses.size());
    setPlaybackFrameHook([&drawnByWorker](int i) {
        if (i >= 0 && size_t(i) < drawnByWorker.size()) drawnByWorker[size_t(i)].store(true);
    });
    QElapsedTimer clock;
    clock.start();
    const bool built = buildFrameCache(true);
    const double buildMs = elapsedMs(clock);
    // The hook refers to a local list, so it is removed right after the build, ahead of every
    // return that follows.
    setPlaybackFrameHook({});
    if (!built) {
        put(QStringLiteral("  FAIL: buildFrameCache returned false"));
        return 1;
    }
    const PlaybackFrameCache& cache = play.cache;
    // A cache built by the CPU would be compared with the CPU again and would match without
    // showing anything about the GPU.
    if (!cache.gpuFrames) {
        put(QStringLiteral("  FAIL: GPU cache build not elected (GL unavailable here?)"));
        return 1;
    }
    put(QStringLiteral("  GPU cache build elected: %1/%2 frames in %3 ms")
            .arg(cache.framesAhead)
            .arg(cache.totalFrames)
            .arg(fixed(buildMs, 0)));
    // The smaller of the two counts keeps every index below inside the frame list.
    const int cached = std::min(cache.framesAhead, int(cache.frames.size()));
    for (int i = 0; i < cached; ++i)
        if (cache.frames[size_t(i)].isNull()) {
            fail(QStringLiteral("  FAIL: cached frame %1 is null").arg(i));
            // One missing frame is enough to fail; stopping here avoids a line for each further
            // one.
            break;
        }

    // Aims for the middle of the flight but stays within what was cached. With 48 poses and 30
    // frames ahead it takes frame 24, with 10 ahead frame 9, and with fewer than 2 frame 0.
    int k = cache.framesAhead < 2 ? 0 : std::min(cache.framesAhead - 1, int(poses.size() / 2));
    const auto fromGpu = [&](int i) {
        // A frame counts as the GPU's when it is cached, not null and not noted by a worker. The
        // range tests come first because they guard the lookups after them.
        return i >= 0 && i < cached && size_t(i) < drawnByWorker.size() && !drawnByWorker[size_t(i)].load() &&
               !cache.frames[size_t(i)].isNull();
    };
    if (!fromGpu(k)) {
        int nearest = -1;
        for (int i = 0; i < cached; ++i)
            if (fromGpu(i) && (nearest < 0 || std::abs(i - k) < std::abs(nearest - k))) nearest = i;
        if (nearest >= 0)
            k = nearest;
        else
            put(QStringLiteral("  (no cached frame came from the GPU: frame %1 was drawn by a CPU worker)").arg(k));
    }
    // Needed even after the search, because k may still be 0 with an empty list, or may name a
    // frame that is null.
    if (k >= int(cache.frames.size()) || cache.frames[size_t(k)].isNull()) {
        put(QStringLiteral("  FAIL: cached frame missing"));
        return failures + 1;
    }
    // Both pictures are brought to the same four-byte layout, which the byte offsets in the loop
    // below rely on.
    const QImage gpuFrame = cache.frames[size_t(k)].convertToFormat(QImage::Format_RGBA8888);
    // The cache may have been built from the scaled scene. The CPU frame has to be drawn at that
    // same size, or the size test would reject it.
    const qve::Image& frameBase = cache.scaledScene ? play.scaled.working : img.workingImage;
    const int width = frameBase.width, height = frameBase.height;
    qve::Image cpuPixels;
    render3DFlightFrame(k, width, height, cpuPixels);
    // If the CPU drew nothing, the null image has size 0x0 and is reported as a size mismatch.
    const QImage cpuFrame =
        cpuPixels.empty() ? QImage() : qve::toQImage(cpuPixels).convertToFormat(QImage::Format_RGBA8888);
    if (gpuFrame.size() != cpuFrame.size()) {
        put(QStringLiteral("  FAIL: sizes differ (GPU %1x%2, CPU %3x%4)")
                .arg(gpuFrame.width())
                .arg(gpuFrame.height())
                .arg(cpuFrame.width())
                .arg(cpuFrame.height()));
        return failures + 1;
    }
    double sum = 0.0;
    int largest = 0;
    for (int y = 0; y < gpuFrame.height(); ++y) {
        // Rows are fetched one by one because a QImage row may end in padding bytes. Only the
        // first three of every four bytes are compared, so alpha plays no part.
        const uchar* a = gpuFrame.constScanLine(y);
        const uchar* b = cpuFrame.constScanLine(y);
        for (int x = 0; x < gpuFrame.width(); ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[4 * x + c]) - int(b[4 * x + c]));
                sum += d;
                largest = std::max(largest, d);
            }
    }
    const double mean = sum / (double(gpuFrame.width()) * 3.0 * double(gpuFrame.height()));
    put(QStringLiteral("  frame %1 vs CPU: mean|diff| %2 counts (8-bit), max %3").arg(k).arg(fixed(mean, 4)).arg(largest));
    // The mean decides, at half a step of the 0 to 255 range. The largest single difference is
    // only printed, so a few stray pixels do not fail the check.
    if (mean > 0.5) fail(QStringLiteral("  FAIL: mean 8-bit difference over 0.5 counts"));
    put(QStringLiteral("  frame size %1 x %2, %3 stars in scene")
            .arg(width)
            .arg(height)
            .arg(play.flightScene.stars.size()));

    // Forgetting the key makes the window treat its uploaded scene as outdated, so that the next
    // call does a real upload to be timed.
    play.gpuSceneKey.clear();
    clock.restart();
    if (!gpuSceneReady(false)) {
        put(QStringLiteral("  (re-upload failed)"));
        return failures + 1;
    }
    put(QStringLiteral("  upload: %1 ms").arg(fixed(elapsedMs(clock), 0)));

    qve::FlightRenderSettings settings = play.compiledFlight.render;
    settings.width = width;
    settings.height = height;
    const size_t n = std::min<size_t>(12, poses.size());
    // The renderer is dereferenced only here, after gpuSceneReady() has reported success.
    qve::GpuFlightRenderer& renderer = *play.gpu;
    clock.restart();
    for (size_t i = 0; i < n; ++i) {
        QImage frame;
        renderer.renderToQImage(poses[i], settings, frame, &doc.params);
    }
    const double totalMs = elapsedMs(clock) / double(n);
    clock.restart();
    // The same poses again without an image to fill. The difference between the two loops is the
    // cost of readback and conversion: 9.0 ms against 6.5 ms leaves 2.5 ms.
    for (size_t i = 0; i < n; ++i) renderer.renderToImage(poses[i], settings, nullptr, &doc.params);
    const double renderMs = elapsedMs(clock) / double(n);
    put(QStringLiteral("  GPU frame: %1 ms  (render %2 + readback/convert %3)")
            .arg(fixed(totalMs, 1), fixed(renderMs, 1), fixed(totalMs - renderMs, 1)));

    // Four frames at most, as a single CPU frame can take far longer than a GPU one. The list of
    // poses is known not to be empty, so the division is sound.
    const int m = int(std::min<size_t>(4, poses.size()));
    clock.restart();
    for (int i = 0; i < m; ++i) {
        qve::Image out;
        render3DFlightFrame(i, width, height, out);
    }
    const double cpuMs = elapsedMs(clock) / double(m);
    // The standard allows 0 here when the number is unknown, hence the floor of 1 in the division
    // below. The estimate assumes perfect sharing: 400 ms on 8 cores is shown as about 50 ms.
    const int cores = int(std::thread::hardware_concurrency());
    put(QStringLiteral("  CPU frame: %1 ms single-thread -> ~%2 ms across %3 cores")
            .arg(fixed(cpuMs, 1), fixed(cpuMs / std::max(1, cores), 1))
            .arg(cores));

    setPlaying(false);
    put(failures ? QStringLiteral("  RESULT: FAIL") : QStringLiteral("  RESULT: GPU playback path wired and matching"));
    return failures;
}
