// The window's checks of the 2.5D flyby's interactive paths: opening the
// flyby editor right after a project load (the depth map built once, then
// only looked up), the live flyby frame times at preview sizes and from the
// scaled playback buckets, and the rules of those buckets (the zoom ladder,
// a sharper bucket for a zoomed frame, the cap on held buckets). Report
// lines go through the check harness; times are wall-clock milliseconds.
#include "mainwindow/main_window.h"

#include "animation/flyby_renderer.h"
#include "app/dialogs.h"
#include "editors/flyby_editor.h"
#include "files/project_file.h"
#include "mainwindow/playback_cache.h"
#include "selftest/check_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

QString yesNo(bool on, bool capitals) {
    if (capitals) return on ? QStringLiteral("YES") : QStringLiteral("NO");
    return on ? QStringLiteral("yes") : QStringLiteral("no");
}

// FloatingPointShortest prints the fewest digits that read back as the same double, so a scale
// shows as 0.125 and not as 0.125000.
QString shortest(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// Looks at the stated dimensions only. The checks below use it as the gate before they render from
// an image or divide by its size.
bool hasPixels(const qve::Image& image) { return image.width >= 1 && image.height >= 1 && image.channels >= 1; }

// Every depth stage that really ran so far; a lookup leaves it unchanged.
int depthBuilds(const StageBuildCounts& counts) { return counts.cue + counts.structure + counts.model + counts.aiDepth; }

// The live camera a flyby preview starts from: the flyby frame's defaults
// (the parameters decide sway and amplitude), centred on the scene.
FlybyFrame centredLiveFrame(const qve::Image& scene) {
    // The centre is in the pixels of the image passed in, so each set of inputs needs a frame of
    // its own: a 1920 wide scene gives x = 960, its half-size bucket x = 480.
    FlybyFrame frame;
    frame.x = scene.width * 0.5;
    frame.y = scene.height * 0.5;
    frame.zoom = 1.0;
    frame.warp = 0.0;
    frame.roll = 0.0;
    // An impossible angle here and a negative amplitude on the next line stand for "not set by the
    // frame".
    frame.swayDeg = -1e9;
    frame.amplitude = -1.0;
    frame.phase = 0.0;
    frame.fps = 24;
    return frame;
}

// What one live flyby render reads; the frame is the caller's copy, so a
// phase step moves only it.
struct LiveScene {
    // The pointers are borrowed and must stay valid through the whole measurement. The first three
    // are dereferenced unchecked, so they have to be set; only stars may stay null.
    const qve::Image* working = nullptr;
    const qve::Image* depth = nullptr;
    const qve::QVParams* params = nullptr;
    const std::vector<qve::Star>* stars = nullptr;  // null: none
    bool ongoing = true;
    double convergence = 0.5;
};

// One untimed render (first-use costs stay out), then the mean of 8 timed
// ones in milliseconds; phaseStep is added to the frame before each timed
// render. The frames keep their warped view between renders, as the
// window's live frames do.
double measureLiveFlybyFrames(const LiveScene& scene, FlybyFrame frame, int width, int height, double phaseStep) {
    // Image and views are declared outside the lambda so that all nine renders of one measurement
    // share them, while two measurements share nothing.
    qve::Image out;
    qve::FlybyScratch views;
    // The frame is captured by reference, so a phase changed in the loop below reaches the next
    // render.
    const auto render = [&] {
        qve::renderFlybyFrame(*scene.working, *scene.depth, frame, scene.ongoing, scene.convergence, *scene.params, out,
                              scene.stars, nullptr, nullptr, 0.0, width, height, &views);
    };
    render();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 8; ++i) {
        // With a step of 0.13 the timed renders run at phases 0.13, 0.26 and so on up to 1.04;
        // with a step of 0 the same pose is drawn eight times.
        frame.phase += phaseStep;
        render();
    }
    // Nanoseconds to milliseconds, then per frame: 80,000,000 ns in total gives 80 ms, or 10 ms
    // each. The divisor must follow the loop count above.
    return double(timer.nsecsElapsed()) / 1000000.0 / 8.0;
}

// Root mean square difference over the first planes both images have; 1e9
// when either is empty or their sizes differ.
double rmsAgainst(const qve::Image& native, const qve::Image& other) {
    if (!hasPixels(native) || !hasPixels(other) || native.width != other.width || native.height != other.height)
        return 1e9;
    // A plane that only one of the images has is left out rather than counted as a difference.
    const int planes = std::min(native.channels, other.channels);
    const size_t n = native.planeSize();
    double sum = 0.0;
    for (int c = 0; c < planes; ++c) {
        const float* a = native.plane(c);
        const float* b = other.plane(c);
        for (size_t i = 0; i < n; ++i) {
            const double d = double(a[i]) - double(b[i]);
            sum += d * d;
        }
    }
    // The mean is taken over every compared sample, not per plane. One plane of 4 pixels with a
    // single difference of 0.2 gives sqrt(0.04 / 4) = 0.1.
    return std::sqrt(sum / (double(n) * planes));
}

// Adds up the samples of every plane, without the plane limit of rmsAgainst(). The sum is a double
// because a float total over millions of samples would lose the small ones.
double totalFlux(const qve::Image& image) {
    double sum = 0.0;
    for (const float v : image.samples) sum += double(v);
    return sum;
}

}  // namespace

// Builds the depth map first, takes its key and the stage count as a baseline, opens the editor
// and then looks for three signs of a rebuild: a changed key, a map that is no longer current and
// a higher count. Returns the number of failed checks, 0 when the run passes.
int MainWindow::selftestFlybyOpen(const QString& projectPath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    // A box the load raises (an unreadable project) is answered as
    // cancelled instead of waiting for a person.
    Dialogs::ScriptedAnswerer answers;
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    QElapsedTimer timer;
    timer.start();
    // Whether the load worked is judged by the source pixels afterwards, not by this call.
    loadProjectFile(projectPath);
    put(QStringLiteral("  load project ................. %1 ms").arg(timer.elapsed()));
    if (!hasPixels(img.sourceImagePixels)) {
        // The file is opened a second time only to obtain the reason for the report. The reason
        // can stay empty, and then the line says just that there is no source.
        QFile probe(projectPath);
        QString refusal;
        openNamedFile(probe, kProjectFileKind, &refusal);
        put(QStringLiteral("  FAIL: no source") + (refusal.isEmpty() ? QString() : QStringLiteral(": ") + refusal));
        return 1;
    }
    put(QStringLiteral("  source %1x%2, stars=%3")
            .arg(img.sourceImagePixels.width)
            .arg(img.sourceImagePixels.height)
            .arg(img.stars.size()));
    // Written before the first cachedDepth() call, so it shows the state the load itself left
    // behind.
    put(QStringLiteral("  depth cache warm after load .. %1   (depthInUse=%2, view=%3)")
            .arg(yesNo(depthIsCurrent(), true), yesNo(depthInUse(), false))
            .arg(currentOutputMode()));

    timer.restart();
    // Called for its effect of bringing the depth map up to date; the returned image is not needed
    // here.
    cachedDepth();
    const qint64 upFront = timer.elapsed();
    // The baseline is taken after the build, so stages run by the load or by the build above do
    // not count as rebuilds.
    const QString keyBefore = depthCacheKey(true, true);
    const int buildsUpFront = depthBuilds(buildCounts);
    put(QString());
    put(QStringLiteral("  [warm-first scenario]"));
    put(QStringLiteral("  build depth up front ......... %1 ms   cached=%2").arg(upFront).arg(yesNo(depthIsCurrent(), true)));

    timer.restart();
    openFlybyEditor();
    const qint64 opening = timer.elapsed();
    // Key and cache state are read before cachedDepth() is called again, since that call could
    // build a dropped map anew and hide that opening the editor had lost it.
    const QString keyAfter = depthCacheKey(true, true);
    const bool keyKept = keyAfter == keyBefore;
    const bool cachedAfterOpen = depthIsCurrent();
    put(QStringLiteral("  openFlybyEditor() TOTAL ...... %1 ms").arg(opening));
    put(QStringLiteral("  depth key changed by open? ... %1")
            .arg(keyKept ? QStringLiteral("NO - so cachedDepth() is a lookup, no rebuild")
                         : QStringLiteral("YES - IT WOULD REBUILD")));
    put(QStringLiteral("  depth still cached after open  %1").arg(yesNo(cachedAfterOpen, true)));

    timer.restart();
    // From here on single calls are timed one by one on the warm cache, to show where opening time
    // could go. Their results serve only the report.
    const qve::Image& depth = cachedDepth();
    put(QStringLiteral("    cachedDepth() (warm) ....... %1 ms   (%2x%3)").arg(timer.elapsed()).arg(depth.width).arg(depth.height));
    timer.restart();
    structureDepthMarker();
    put(QStringLiteral("    structureDepthMarker() ..... %1 ms").arg(timer.elapsed()));
    std::vector<float> histogram;
    timer.restart();
    depthMapHistogram(histogram, 64);
    put(QStringLiteral("    depthMapHistogram() ........ %1 ms").arg(timer.elapsed()));
    timer.restart();
    syncFlybyOccupancy();
    put(QStringLiteral("    syncFlybyOccupancy() (warm)  %1 ms").arg(timer.elapsed()));

    // What the lines above let a reader judge is also counted, so that a
    // rebuild on opening fails the run instead of passing unread.
    if (!keyKept) fail(QStringLiteral("  FAIL: opening the flyby editor changed the depth key"));
    if (!cachedAfterOpen) fail(QStringLiteral("  FAIL: the depth map is no longer current after opening the editor"));
    // A map that was dropped and built again while the editor opened would still end with the same
    // key and a current state, so only the count gives it away. With 3 stages at the baseline and
    // 4 now, one build is reported. The single calls timed above are covered too.
    const int rebuilt = depthBuilds(buildCounts) - buildsUpFront;
    if (rebuilt > 0)
        fail(QStringLiteral("  FAIL: the depth map was rebuilt after it was built up front (%1 stage build(s))")
                 .arg(rebuilt));

    // The editor is hidden so that it does not stay on screen after the check; there may be no
    // editor window to hide.
    if (FlybyEditor* editor = flybyEditorWindow()) editor->hide();
    return failures;
}

// Times the live render first from the full-size inputs and then from three scaled buckets. Only
// missing input gives a result of 1; no frame time, however slow, fails the run.
int MainWindow::selftestLiveFlyby(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    Dialogs::ScriptedAnswerer answers;

    if (!loadCheckImage(imagePath, report)) return 1;
    // Runs after the load and before the playback depth and the scene convergence are read, so
    // that both belong to the image just loaded.
    recomputePlaybackScene();
    if (!hasPixels(img.playbackDepth)) {
        put(QStringLiteral("  no depth map"));
        return 1;
    }
    const qve::Image& working = img.workingImage;
    put(QStringLiteral("  inputs: %1 x %2").arg(working.width).arg(working.height));

    const auto timingLine = [](double ms) {
        // The rate is the reciprocal of the time: 12.5 ms is written as "12.50 ms/frame (80 fps)".
        return QStringLiteral("%1 ms/frame (%2 fps)").arg(ms, 0, 'f', 2).arg(1000.0 / ms, 0, 'f', 0);
    };
    LiveScene native;
    native.working = &working;
    native.depth = &img.playbackDepth;
    native.params = &doc.params;
    // An empty star list is passed as null, which is how LiveScene says that there are no stars.
    native.stars = img.stars.empty() ? nullptr : &img.stars;
    native.ongoing = ongoingWiggleOn;
    native.convergence = play.sceneConvergence;
    const FlybyFrame nativeFrame = centredLiveFrame(working);
    static constexpr int kSizes[][2] = {{960, 540}, {1920, 1080}};
    for (const auto& size : kSizes) {
        // The step of 0 holds the pose still here, whereas the bucket timings below move the
        // phase. Keep that in mind when comparing the two sets of figures.
        const double ms = measureLiveFlybyFrames(native, nativeFrame, size[0], size[1], 0.0);
        put(QStringLiteral("  %1 %2x%3: %4").arg(QStringLiteral("native inputs")).arg(size[0]).arg(size[1]).arg(timingLine(ms)));
    }

    for (const double scale : {0.5, 0.25, 0.125}) {
        // The shared pointer keeps the bucket alive for this round even if the window's own list
        // lets go of it, which matters because the scene below points straight into it.
        const std::shared_ptr<ScaleBucket> bucket = bucketForScale(scale);
        if (!bucket || !hasPixels(bucket->working) || !hasPixels(bucket->depth)) {
            put(QStringLiteral("  bucket %1: unavailable").arg(shortest(scale)));
            continue;
        }
        // Starting from the native scene carries over the ongoing flag and the convergence. All
        // four pointers are then replaced, so that no full-size input is mixed with scaled ones.
        LiveScene scaled = native;
        scaled.working = &bucket->working;
        scaled.depth = &bucket->depth;
        scaled.params = &bucket->params;
        scaled.stars = bucket->stars.empty() ? nullptr : &bucket->stars;
        const double ms = measureLiveFlybyFrames(scaled, centredLiveFrame(bucket->working), 960, 540, 0.13);
        put(QStringLiteral("  bucket %1 (%2x%3 inputs) -> 960x540: %4")
                .arg(scale, 0, 'f', 3)
                .arg(bucket->working.width)
                .arg(bucket->working.height)
                .arg(timingLine(ms)));
    }
    put(QStringLiteral("  (no pass/fail: this is a measurement)"));
    return 0;
}

// The rule under test comes in as a plain function, so a deliberately wrong ladder can be handed
// in to see the check fail. One zoom can add two failures, for a wrong scale and for too little
// detail.
int MainWindow::selftestBucketLadder(double (*ladder)(double previewScale, double zoom), QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    int failures = 0;
    // Pairs of zoom and expected scale for a preview scale of 0.25. The need is 0.25 times the
    // zoom, rounded up to the next doubling: zoom 1.5 needs 0.375 and gets 0.5, zoom 3 needs 0.75
    // and gets 1.0. A zoom below 1 counts as 1 and stays at 0.25.
    static constexpr double kRungs[][2] = {{0.5, 0.25}, {1.0, 0.25}, {1.5, 0.5}, {2.0, 0.5}, {3.0, 1.0}, {4.0, 1.0}};
    for (const auto& [zoom, expected] : kRungs) {
        const double s = ladder(0.25, zoom);
        if (std::abs(s - std::min(expected, 1.0)) > 1e-9) {
            put(QStringLiteral("  FAIL: zoom %1 -> scale %2, want %3").arg(shortest(zoom), shortest(s), shortest(expected)));
            ++failures;
        }
        // This test does not lean on the table's expected value. At zoom 3 a scale of 0.5 would be
        // flagged, being less than the 0.75 needed. The small margin absorbs rounding.
        if (std::min(1.0, std::max(zoom, 1.0) * 0.25) > s + 1e-9) {
            put(QStringLiteral("  FAIL: zoom %1 is under-covered").arg(shortest(zoom)));
            ++failures;
        }
    }
    // Zoom 64 would ask for a scale of 16. The comparison is exact because the cap has to be
    // native size itself, not something near it.
    if (ladder(0.25, 64.0) != 1.0) {
        put(QStringLiteral("  FAIL: a huge zoom must cap at native"));
        ++failures;
    }
    put(QStringLiteral("  ladder: covers every zoom, equals f at zoom <= 1"));
    return failures;
}

// Renders one zoomed frame three ways at the same output size: from native inputs, from the fixed
// quarter bucket and from the bucket the ladder picks. The picked one has to come closer to
// native, and its total light may not drift further. The cap on held buckets is tested last.
int MainWindow::selftestBuckets(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    Dialogs::ScriptedAnswerer answers;
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    if (!loadCheckImage(imagePath, report)) return 1;
    failures += selftestBucketLadder(bucketScaleForZoom, report);

    // The script has to be compiled before the scene is recomputed, and both come before any
    // bucket is asked for, because the frames compared below are those of this path.
    doc.flybyScript = QStringLiteral("zoom 2\nupdate\n");
    rebuildFlybyProgram();
    recomputePlaybackScene();
    if (play.flybyFrames.empty()) {
        put(QStringLiteral("  the path compiled to no frames"));
        return failures + 1;
    }
    const double zoom = play.flybyFrames.front().zoom;
    // Without a real zoom the ladder would stay at 0.25 and both buckets would be the same one,
    // leaving nothing to compare. From 1.5 on, its table expects at least 0.5.
    if (zoom < 1.5) {
        put(QStringLiteral("  the test path did not zoom (zoom %1)").arg(shortest(zoom)));
        return failures + 1;
    }

    const qve::Image& working = img.workingImage;
    // A quarter of the working size, rounded, but never under 2 pixels: 1920 gives 480, while a
    // width of 5 gives 1 after rounding and is raised to 2.
    const int w = std::max(2, int(std::lround(working.width * 0.25)));
    const int h = std::max(2, int(std::lround(working.height * 0.25)));
    const bool ongoing = ongoingWiggleOn;
    const double convergence = play.sceneConvergence;
    qve::Image native, fixed, laddered;
    qve::renderFlybyFrame(working, img.playbackDepth, play.flybyFrames.front(), ongoing, convergence, doc.params, native,
                          img.stars.empty() ? nullptr : &img.stars, nullptr, nullptr, 0.0, w, h);
    const std::shared_ptr<ScaleBucket> quarter = bucketForScale(0.25);
    const std::shared_ptr<ScaleBucket> picked = bucketForScale(bucketScaleForZoom(0.25, zoom));
    const auto usable = [](const std::shared_ptr<ScaleBucket>& b) {
        // Frames are required as well, because renderFrom() takes the first one without asking.
        return b && hasPixels(b->working) && hasPixels(b->depth) && !b->frames.empty();
    };
    if (!usable(quarter) || !usable(picked)) {
        put(QStringLiteral("  FAIL: could not build the buckets"));
        return failures + 1;
    }
    const auto renderFrom = [&](const ScaleBucket& b, qve::Image& out) {
        // Frame, parameters and stars all come from the bucket. Only the output size, the ongoing
        // flag and the convergence are shared with the native render.
        qve::renderFlybyFrame(b.working, b.depth, b.frames.front(), ongoing, convergence, b.params, out,
                              b.stars.empty() ? nullptr : &b.stars, nullptr, nullptr, 0.0, w, h);
    };
    renderFrom(*quarter, fixed);
    renderFrom(*picked, laddered);

    const double fixedError = rmsAgainst(native, fixed);
    const double bucketError = rmsAgainst(native, laddered);
    put(QStringLiteral("  zoom %1: error vs native  fixed-fraction %2  buckets %3")
            .arg(zoom, 0, 'f', 2)
            .arg(fixedError, 0, 'e', 3)
            .arg(bucketError, 0, 'e', 3));
    // A tie fails too. That includes the case where neither render can be compared, as both errors
    // are then 1e9.
    if (fixedError <= bucketError)
        fail(QStringLiteral("  FAIL: buckets are no closer to the native render than the fixed fraction"));
    if (fixedError < 1e-6)
        fail(QStringLiteral("  FAIL: tripwire - the fixed-fraction render already matched native, so this image/zoom "
                            "cannot show a difference"));

    const double nativeFlux = totalFlux(native);
    // The drift is relative to the native sum: 990 against 1000 is 0.01, printed as 1.000%. A
    // native frame without light gives 0 instead of a division by zero.
    const double fixedDrift = nativeFlux > 0 ? std::abs(totalFlux(fixed) - nativeFlux) / nativeFlux : 0.0;
    const double bucketDrift = nativeFlux > 0 ? std::abs(totalFlux(laddered) - nativeFlux) / nativeFlux : 0.0;
    put(QStringLiteral("  total flux vs native:  fixed-fraction %1%  buckets %2%")
            .arg(fixedDrift * 100.0, 0, 'f', 3)
            .arg(bucketDrift * 100.0, 0, 'f', 3));
    // The drift has no limit of its own; it is held only against that of the fixed quarter, with a
    // little slack for rounding.
    if (bucketDrift > fixedDrift + 1e-6)
        fail(QStringLiteral("  FAIL: the bucket render drifts further from native than the fixed fraction"));

    // Five different scales are one more than the cap allows, so the window must have let at least
    // one go by the time the count is read.
    for (const double scale : {1.0, 0.5, 0.25, 0.125, 0.0625}) bucketForScale(scale);
    const int held = int(play.buckets.size());
    if (held > 4) fail(QStringLiteral("  FAIL: %1 buckets held, cap is 4").arg(held));
    put(QStringLiteral("  memory: %1 buckets held after asking for 5").arg(held));
    // Leaves the window without buckets made for the test path. The two held by the local pointers
    // live on until the function returns.
    play.buckets.clear();

    put(failures > 0 ? QStringLiteral("  RESULT: FAIL")
                     : QStringLiteral("  RESULT: buckets cover every zoom and sharpen what they should"));
    return failures;
}
