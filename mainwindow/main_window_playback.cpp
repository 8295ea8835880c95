// Playback in the preview: the frame cache, its workers, the transport bar
// and the scaled scenes and buckets the flyby frames render from.
#include "mainwindow/main_window.h"

#include "animation/flyby_renderer.h"
#include "animation/flyby_script.h"
#include "animation/flight_path.h"
#include "animation/gpu_flight_renderer.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "engine/eye_renderer.h"
#include "engine/image_ops.h"
#include "engine/param_text.h"
#include "engine/stereo_frames.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/long_wait_hint.h"
#include "mainwindow/output_mode.h"
#include "stars/star_sprites.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <thread>

namespace {

// Called on the GUI thread with the progress dialog, the finished count and the total: once before
// the wait loop of a build and again on each pass. Nothing is called while it is empty.
std::function<void(QDialog*, int, int)> buildObserver;
// Called by the worker threads just before they render a frame, possibly by several at once. It
// runs inside the worker's try block, so an exception from it leaves that frame's slot null.
// Frames drawn by the GUI thread skip it.
std::function<void(int)> workerFrameHook;

// A null action counts as off, so callers needn't check that it exists.
bool actionOn(const QAction* a) { return a && a->isChecked(); }

// The inputs of one build, copied before the workers start so that nothing
// the GUI thread does while the progress loop pumps events reaches them.
struct FrameJob {
    // False means parallax motion. True covers both the 2.5D flyby and the 3D flight, which the
    // next field tells apart.
    bool flyby = false;
    const MainWindow* flight = nullptr;  // set for a 3D flight: its scene is read only
    int frames = 0;        // N
    int ahead = 0;         // F
    // The size a frame is rendered at: the depth map's for parallax and 3D flights, the shown size
    // for a 2.5D flyby when that is valid.
    int width = 0, height = 0;
    const qve::Image* working = nullptr;  // unchanged while a build runs: nested entries wait
    std::shared_ptr<const qve::Image> depth;
    qve::QVParams params;
    std::vector<qve::Star> stars;
    std::vector<FlybyFrame> flybyFrames;
    double convergence = 0.5;
    double amplitude = 0.0;
    bool ongoing = false;
    QSize shown;  // parallax frames scaled to it when valid
    // Plan entry i of a 2.5D flyby: the reduced source frame i is drawn from
    // at width x height, its own copy of frame i and its parameters.
    std::vector<std::shared_ptr<const ScaleBucket>> plan;
    // These two run parallel to plan, index for index. They are copies because a cached bucket's
    // own frames and parameters are rewritten whenever it is looked up again.
    std::vector<FlybyFrame> planFrames;
    std::vector<qve::QVParams> planParams;
};

void renderJobFrame(const FrameJob& job, int i, qve::Image& out, qve::FlybyRegionScratch& region) {
    // The renderers take a null pointer for "no stars", hence the conversion from an empty list.
    const std::vector<qve::Star>* stars = job.stars.empty() ? nullptr : &job.stars;
    // Tested first because a flight also has flyby set and would otherwise reach the 2.5D
    // branches.
    if (job.flight) {
        job.flight->render3DFlightFrame(i, job.width, job.height, out);
        return;
    }
    if (!job.flyby) {
        qve::renderWiggleFrame(*job.working, *job.depth, i, job.frames, job.amplitude, job.convergence, job.params, out,
                               stars, nullptr, nullptr, 0.0);
        return;
    }
    // The plan may be empty or shorter than the frame count; a frame without an entry is drawn
    // from the full scene below.
    if (size_t(i) < job.plan.size() && job.plan[size_t(i)]) {
        const ScaleBucket& b = *job.plan[size_t(i)];
        qve::renderFlybyRegion(b.working, b.depth, job.planFrames[size_t(i)], job.ongoing, job.convergence,
                               job.planParams[size_t(i)], out, b.stars.empty() ? nullptr : &b.stars, job.width,
                               job.height, region);
        return;
    }
    qve::renderFlybyRegion(*job.working, *job.depth, job.flybyFrames[size_t(i)], job.ongoing, job.convergence,
                           job.params, out, stars, job.width, job.height, region);
}

// The preview's viewport in device pixels; invalid while the view is
// hidden or too small to keep frames for.
QSize shownViewport(const PreviewView* view) {
    if (!view || !view->isVisible()) return {};
    const QSize logical = view->viewport()->size();
    // The limit applies to logical pixels, before the device ratio: a view 119 wide gives no size,
    // while 800 x 600 at ratio 2 gives 1600 x 1200.
    if (logical.width() < 120 || logical.height() < 120) return {};
    return logical * view->devicePixelRatioF();
}

// What a scale bucket is made from: a bucket of other inputs is stale.
QString bucketInputsOf(int generation, const ImageRecord& img) {
    // The generation separates documents, the revision separates working images, and the keys and
    // star count cover depth and stars. Script and parameters are left out on purpose: they change
    // a bucket's frames, not its pictures, and are refreshed on each lookup.
    return QStringLiteral("v%1|w%2|%3|%4|%5|%6|%7")
        .arg(generation)
        .arg(img.workingRevision)
        .arg(img.depthKey, img.starsKey, img.syntheticStarsKey, img.pairStarsKey)
        .arg(img.stars.size());
}

}  // namespace

void MainWindow::setPlaybackBuildObserver(std::function<void(QDialog*, int, int)> observer) {
    buildObserver = std::move(observer);
}

// Workers read the hook without a lock, so it may only be set while no build is running.
void MainWindow::setPlaybackFrameHook(std::function<void(int)> hook) { workerFrameHook = std::move(hook); }

// Draws the symbol on a transparent 22 x 22 pixmap, the icon size of the transport buttons; the
// coordinates below assume that size. A name that matches no branch yields a blank icon.
QIcon transportIcon(const QString& name, const QColor& colour) {
    QPixmap pm(22, 22);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(colour);
    if (name == QLatin1String("play")) {
        const QPointF pts[3] = {{7, 5}, {17, 11}, {7, 17}};
        p.drawPolygon(pts, 3);
    } else if (name == QLatin1String("pause")) {
        // Without a pen the shape keeps its exact size; the 2 px outline would turn each 3 px bar
        // into one about 5 px wide.
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(7, 5, 3, 12), 1.2, 1.2);
        p.drawRoundedRect(QRectF(12, 5, 3, 12), 1.2, 1.2);
    } else if (name == QLatin1String("stop")) {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(6, 6, 10, 10), 1.5, 1.5);
    } else if (name == QLatin1String("path")) {
        p.drawLine(QPointF(5, 16), QPointF(11, 7));
        p.drawLine(QPointF(11, 7), QPointF(17, 13));
        p.setPen(Qt::NoPen);
        for (const QPointF c : {QPointF(5, 16), QPointF(11, 7), QPointF(17, 13)}) p.drawEllipse(c, 2.3, 2.3);
    } else if (name == QLatin1String("script")) {
        p.drawLine(QPointF(6, 7), QPointF(16, 7));
        p.drawLine(QPointF(6, 11), QPointF(15, 11));
        p.drawLine(QPointF(6, 15), QPointF(13, 15));
    }
    // Painting must end before the pixmap is handed to the icon, which shares its data.
    p.end();
    return QIcon(pm);
}

// Creates the bar hidden, with its children owned by it. updateTimeline() later gives the slider
// its range, and setTransportVisible() shows the bar once frames exist.
QWidget* MainWindow::buildTransportBar() {
    transportBar = new QWidget(this);
    transportBar->setObjectName(QStringLiteral("transportBar"));
    transportBar->setStyleSheet(QStringLiteral("#transportBar{border-top:1px solid palette(mid);}"));
    auto* row = new QHBoxLayout(transportBar);
    row->setContentsMargins(8, 4, 8, 4);
    transportLabel = new QLabel(QStringLiteral("Playing"), transportBar);
    row->addWidget(transportLabel);
    timelineSlider = new QSlider(Qt::Horizontal, transportBar);
    timelineSlider->setObjectName(QStringLiteral("transportTimeline"));
    timelineSlider->setRange(0, 0);
    timelineSlider->setSingleStep(1);
    timelineSlider->setPageStep(1);
    timelineSlider->setToolTip(QStringLiteral("Drag to scrub the playback position"));
    timelineSlider->setStyleSheet(QStringLiteral(
        "QSlider{min-height:16px;}QSlider::groove:horizontal{height:4px;border-radius:2px;  "
        "background:palette(mid);}QSlider::sub-page:horizontal{height:4px;border-radius:2px;background:#7f77dd;}"
        "QSlider::handle:horizontal{width:6px;height:14px;margin:-5px 0;border-radius:2px;  "
        "background:#8981e6;border:1px solid #4a4550;}"));
    row->addWidget(timelineSlider, 1);
    // Drags arrive through this signal. Keys, the wheel and clicks on the groove arrive through
    // valueChanged below, which ignores a held handle so that a drag isn't rendered twice.
    connect(timelineSlider, &QSlider::sliderMoved, this, &MainWindow::onTimelineSeek);
    connect(timelineSlider, &QSlider::valueChanged, this, [this](int value) {
        if (!timelineSlider->signalsBlocked() && !timelineSlider->isSliderDown()) onTimelineSeek(value);
    });
    timelineLabel = new QLabel(QStringLiteral("0.0s"), transportBar);
    // A fixed minimum keeps the slider from changing length as the time text grows and shrinks.
    timelineLabel->setMinimumWidth(180);
    timelineLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(timelineLabel);
    pauseButton = new QToolButton(transportBar);
    pauseButton->setAutoRaise(true);
    pauseButton->setIconSize(QSize(22, 22));
    pauseButton->setToolTip(QStringLiteral("Pause"));
    connect(pauseButton, &QToolButton::clicked, this, &MainWindow::onPauseClicked);
    row->addWidget(pauseButton);
    stopButton = new QToolButton(transportBar);
    stopButton->setAutoRaise(true);
    stopButton->setIconSize(QSize(22, 22));
    stopButton->setToolTip(QStringLiteral("Stop"));
    connect(stopButton, &QToolButton::clicked, this, &MainWindow::onStopClicked);
    row->addWidget(stopButton);
    transportBar->hide();
    return transportBar;
}

void MainWindow::applyTransportIcons(const QColor& colour) {
    if (pauseButton)
        pauseButton->setIcon(transportIcon(play.paused ? QStringLiteral("play") : QStringLiteral("pause"), colour));
    if (stopButton) stopButton->setIcon(transportIcon(QStringLiteral("stop"), colour));
}

// ---------------------------------------------------------------- scene

void MainWindow::recomputePlaybackScene() {
    if (!hasImage()) return;
    // Stars and depth come first: the convergence below is measured on the depth just stored, and
    // the cache key reads it later. Run this before buildFrameCache(), or a changed scene may go
    // unnoticed.
    prepareStars();
    img.playbackDepth = cachedDepth();
    play.sceneGeneration = documentGeneration;
    // Automatic convergence takes the median of the depth map. An empty map has no median, so the
    // parameter is used instead.
    play.sceneConvergence = doc.params.autoConvergence && !img.playbackDepth.empty()
                                ? qve::medianDepth(img.playbackDepth)
                                : double(doc.params.convergence);
}

// A fixed setting wins, with 50 percent giving 0.5; 0 percent means automatic, worked out from the
// image and the viewport. Unlike shownViewport(), this measures the view in logical pixels.
double MainWindow::flybyPreviewScale() const {
    const int percent = flybyScalePercent();
    if (percent > 0) return percent / 100.0;
    int w = 0, h = 0;
    const qve::Image& d = img.playbackDepth;
    if (d.width > 0 && d.height > 0 && d.channels > 0) {
        w = d.width;
        h = d.height;
    } else {
        // Until a playback scene has been computed there is no depth map, so the source size
        // stands in for it.
        w = img.sourceImagePixels.width;
        h = img.sourceImagePixels.height;
    }
    if (w <= 0 || h <= 0 || !previewView) return 1.0;
    const QSize vp = previewView->viewport()->size();
    return automaticPreviewScale(w, h, vp.width(), vp.height());
}

// The setting is stored even when no flyby plays; only a running flyby is rebuilt at once. If the
// user cancels that build, the action is unchecked, as there are no frames left to play.
void MainWindow::setFlybyPreviewScalePercent(int percent) {
    setFlybyScalePercent(percent);
    if (!actionOn(playFlybyAction)) return;
    bool ok = true;
    busyCall([&] { ok = buildFrameCache(true); });
    if (ok)
        play.frame = 0;
    else
        playFlybyAction->setChecked(false);
}

// Fills play.scaled for a 3D flight. False means "use the full scene": either the scale is
// practically 1 or a picture is missing. 2.5D flybys use scale buckets instead.
bool MainWindow::buildRescaledScene(double scale) {
    const qve::Image& w = img.workingImage;
    const qve::Image& d = img.playbackDepth;
    if (scale >= 0.999 || w.width < 1 || w.height < 1 || w.channels < 1 || d.empty()) return false;
    const QSize size = sceneSizeAt(QSize(d.width, d.height), scale);
    const int sw = size.width(), sh = size.height();
    // The factors come from the whole-pixel size, not from scale. A 1001 px wide map reduced to
    // 500 px gives 500 / 1001 = 0.4995 rather than 0.5, and the path and stars must use that ratio
    // to stay on their pixels.
    const double ex = double(sw) / d.width, ey = double(sh) / d.height;
    // Both pictures get the size derived from the depth map, so they match pixel for pixel
    // afterwards.
    qve::resizeImage(w, sw, sh, play.scaled.working);
    qve::resizeImage(d, sw, sh, play.scaled.depth);
    play.scaled.frames = scaledFlybyFrames(play.flybyFrames, ex, ey);
    play.scaled.stars.clear();
    if (!img.stars.empty()) rescaleStars(img.stars, ex, ey, play.scaled.stars);
    play.scaled.params = scaledPlaybackParams(doc.params, ex, ey);
    return true;
}

// Releases the reduced pictures of both kinds. Clearing the key makes the next build start over,
// because cached frames for the old key would refer to a scene that is gone.
void MainWindow::clearScaledScene() {
    play.buckets.clear();
    play.cache.key.clear();
    play.cache.scaledScene = false;
    play.scaled.working = qve::Image();
    play.scaled.depth = qve::Image();
    play.scaled.frames.clear();
    play.scaled.stars.clear();
}

// Recomputes the cheap part of a bucket from the current path and parameters; the costly pictures
// stay as they are. This is what lets a bucket survive an edit of the script.
void MainWindow::refreshBucketProgram(ScaleBucket& b) {
    b.frames = scaledFlybyFrames(play.flybyFrames, b.xFactor, b.yFactor);
    b.params = scaledPlaybackParams(doc.params, b.xFactor, b.yFactor);
}

// The list form returns one entry per requested scale, so front() exists here, but it is null when
// there is no scene to reduce.
std::shared_ptr<ScaleBucket> MainWindow::bucketForScale(double x) { return bucketsForScales({x}).front(); }

// Entry i of the result belongs to scales[i]; without a usable scene they are all null. Stale
// buckets are dropped first, then each scale is matched or given a new bucket with blank pictures,
// then the pictures are reduced in parallel, and last come frames, parameters and stars.
std::vector<std::shared_ptr<ScaleBucket>> MainWindow::bucketsForScales(const std::vector<double>& scales,
                                                                        int threads) {
    std::vector<std::shared_ptr<ScaleBucket>> out(scales.size());
    const qve::Image& w = img.workingImage;
    const qve::Image& d = img.playbackDepth;
    if (w.width < 1 || w.height < 1 || w.channels < 1 || d.width < 1 || d.height < 1 || d.channels < 1) return out;
    BucketList& list = play.buckets;
    const QString inputs = bucketInputsOf(documentGeneration, img);
    // Removal only ends the cache's share of a bucket; anyone still holding the pointer keeps it
    // alive.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& b) { return b->generation != documentGeneration || b->inputs != inputs; }),
               list.end());
    std::vector<std::shared_ptr<ScaleBucket>> made;
    for (size_t i = 0; i < scales.size(); ++i) {
        // Capped because a bucket only reduces: requests of 1.2 and 1.7 both become 1.0 and share
        // one bucket.
        const double x = std::min(1.0, scales[i]);
        const auto same = [x](const auto& b) { return std::abs(b->scale - x) < 1e-9; };
        auto hit = std::find_if(list.begin(), list.end(), same);
        if (hit != list.end()) {
            (*hit)->stamp = ++play.bucketClock;
            // The script or parameters may have changed since the bucket was made, and neither
            // makes it stale.
            refreshBucketProgram(**hit);
            out[i] = *hit;
            continue;
        }
        // Asked for twice, or made earlier in this call and evicted since.
        auto again = std::find_if(made.begin(), made.end(), same);
        if (again != made.end()) {
            out[i] = *again;
            continue;
        }
        const QSize size = sceneSizeAt(QSize(d.width, d.height), x);
        const int bw = size.width(), bh = size.height();
        // The cost is set from the size before any pixels exist: 1500 x 1000 counts as 24,000,000
        // bytes. The first factor is widened so that large pictures don't overflow int.
        const int64_t cost = int64_t(bw) * bh * 16;
        // Room is made before the new bucket joins the list, so it can't be evicted to make space
        // for itself.
        evictBuckets(list, cost, bucketBudgetFor(memAvailableBytes()));
        auto b = std::make_shared<ScaleBucket>();
        b->scale = x;
        b->xFactor = double(bw) / d.width;
        b->yFactor = double(bh) / d.height;
        b->bytes = cost;
        b->stamp = ++play.bucketClock;
        b->generation = documentGeneration;
        b->inputs = inputs;
        list.push_back(b);
        // A second owner: even if a later scale in this loop evicts the bucket, it is still filled
        // and returned.
        made.push_back(b);
        out[i] = std::move(b);
    }
    // The new buckets' pictures, reduced from the full scene side by side
    // (a colour or a depth picture at a time, the last asked for first, up
    // to one thread a processor): nothing else reads them before this
    // returns, and the scene is only read. The plan asks from coarse to
    // fine, so the longest reductions start first.
    const auto reduce = [&w, &d, &made](size_t task) {
        // Two tasks per bucket, counted from the end. With three new buckets there are six tasks:
        // 0 and 1 are the colour and depth of made[2], 4 and 5 those of made[0].
        ScaleBucket& b = *made[made.size() - 1 - task / 2];
        const qve::Image& from = task % 2 == 0 ? w : d;
        qve::Image& to = task % 2 == 0 ? b.working : b.depth;
        const QSize size = sceneSizeAt(QSize(d.width, d.height), b.scale);
        // At practically full size a plain copy keeps the pixels exact and avoids resampling.
        if (b.scale < 0.999)
            qve::resizeImage(from, size.width(), size.height(), to);
        else
            to = from;
    };
    const size_t tasks = 2 * made.size();
    // A reduction that fails (memory) is handed on from this thread, with
    // the half-made buckets taken out of the cache.
    std::vector<std::exception_ptr> failed(tasks);
    // Hands out each task number once. Every task writes its own picture and its own slot in
    // failed, so no lock is needed.
    std::atomic<size_t> next{0};
    const auto take = [&] {
        for (size_t k = next.fetch_add(1); k < tasks; k = next.fetch_add(1)) {
            // An exception leaving a std::thread function would end the program, so it is stored
            // here and rethrown after the join.
            try {
                reduce(k);
            } catch (...) {
                failed[k] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helping;
    // Threads are the frame cache's own; anywhere else this thread alone.
    const size_t helpers = std::min(tasks, size_t(std::max(1, threads))) - std::min<size_t>(tasks, 1);
    for (size_t t = 0; t < helpers; ++t) helping.emplace_back(take);
    take();
    // The helpers use local variables by reference and write failed, so they must finish before it
    // is read or the method leaves.
    for (std::thread& t : helping) t.join();
    for (const std::exception_ptr& e : failed) {
        if (!e) continue;
        // Finished buckets of this call go as well, since they have no frames, parameters or stars
        // yet. Buckets that were cached before the call stay.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const auto& b) { return std::find(made.begin(), made.end(), b) != made.end(); }),
                   list.end());
        std::rethrow_exception(e);
    }
    for (const auto& b : made) {
        refreshBucketProgram(*b);
        if (img.stars.empty()) continue;
        if (b->scale < 0.999)
            rescaleStars(img.stars, b->xFactor, b->yFactor, b->stars);
        else
            b->stars = img.stars;
    }
    return out;
}

// The manual scale is passed as a fraction, so the automatic setting arrives as 0.0. The viewport
// is in device pixels and is invalid while the view is hidden or tiny.
QSize MainWindow::previewFlybyFrameSize() const {
    const qve::Image& d = img.playbackDepth;
    return flybyPreviewFrameSize(QSize(d.width, d.height), doc.params, flybyScalePercent() / 100.0,
                                 shownViewport(previewView));
}

// Chooses a reduced source for each of the first n frames, with frames of equal scale sharing one
// bucket. An empty plan is a valid answer: the frames are then drawn from the full scene.
std::vector<std::shared_ptr<ScaleBucket>> MainWindow::planZoomBuckets(int n) {
    const qve::Image& d = img.playbackDepth;
    if (flybyIs3D || n <= 0 || int(play.flybyFrames.size()) < n || d.width < 1 || d.height < 1) return {};
    const QSize out = previewFlybyFrameSize();
    std::vector<double> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = previewSourceScale(play.flybyFrames[size_t(i)], doc.params, d.width, d.height, out);
    // Scales 0.5, 0.25, 0.5 become the list 0.25, 0.5: two buckets for three frames. Sorting puts
    // the largest bucket last, which is where the parallel reduction begins.
    std::vector<double> distinct;
    for (double v : s)
        if (std::none_of(distinct.begin(), distinct.end(), [v](double e) { return std::abs(e - v) < 1e-9; }))
            distinct.push_back(v);
    std::sort(distinct.begin(), distinct.end());
    // The plan holds every bucket it names: a later lookup that evicts one
    // from the cache leaves the plan's copy alive.
    const std::vector<std::shared_ptr<ScaleBucket>> held = bucketsForScales(distinct, hardwareThreads());
    // One missing bucket voids the whole plan, so entries of a returned plan need no null check.
    if (std::any_of(held.begin(), held.end(), [](const auto& b) { return !b; })) return {};
    std::vector<std::shared_ptr<ScaleBucket>> plan(static_cast<size_t>(n));
    // The tolerance is the one used to remove duplicates above, so each frame finds a match.
    for (int i = 0; i < n; ++i)
        for (size_t k = 0; k < distinct.size(); ++k)
            if (std::abs(distinct[k] - s[size_t(i)]) < 1e-9) plan[size_t(i)] = held[k];
    return plan;
}

// ---------------------------------------------------------------- flyby program

void MainWindow::rebuildFlybyProgram() {
    // A point preview plays its own script, and its start is added to the waypoint numbers so that
    // the timeline shows those of the full path.
    const QString text = play.pointPreviewActive ? play.pointPreviewScript : doc.flybyScript;
    play.pointNumberOffset = play.pointPreviewActive ? play.pointPreviewStart : 0;
    if (qve::isFlight3DScript(text.toStdString())) {
        qve::CompiledFlight flight;
        std::string error;
        if (qve::compileFlightPath(text.toStdString(), flight, &error)) {
            // This refers to the member itself, not to a copy, so the comparison has to be done
            // before the new flight is moved into it.
            const qve::CompiledFlight& old = play.compiledFlight;
            const bool sceneChanged =
                flight.scene.particles != old.scene.particles || flight.scene.depthScale != old.scene.depthScale ||
                flight.scene.starDepthScale != old.scene.starDepthScale || flight.scene.refDist != old.scene.refDist ||
                flight.scene.floor != old.scene.floor || flight.stars.plane != old.stars.plane ||
                flight.stars.range != old.stars.range || flight.stars.floatation != old.stars.floatation;
            play.compiledFlight = std::move(flight);
            play.flightError.clear();
            flybyIs3D = true;
            // Only settings that shape the scene discard it. A flight that differs in its camera
            // path alone keeps the key, and with it the scene already made.
            if (sceneChanged) play.flightSceneKey.clear();
            ensureFlightScene(false);
        } else {
            flybyIs3D = false;
            play.compiledFlight.frames.clear();
            // The text must not be empty: startFlybyFrames() takes an empty flightError as
            // success. A compile failure without a message therefore gets one.
            play.flightError = error.empty() ? QStringLiteral("the path has no frames") : QString::fromStdString(error);
        }
        return;
    }
    play.flightError.clear();
    // Leaving 3D releases the flight scene; a 2.5D flyby doesn't draw from it.
    if (flybyIs3D) {
        flybyIs3D = false;
        play.compiledFlight.frames.clear();
        dropFlightScene();
    }
    const int sw = img.sourceImagePixels.width, sh = img.sourceImagePixels.height;
    if (!text.trimmed().isEmpty() && hasImage()) {
        const qve::QVParams& p = doc.params;
        // Three cases: -1 for a path played once, 0 for a continuous loop without ongoing motion,
        // and the parallax amplitude for a loop with it.
        const double amplitude = !flybyContinuousLoopOn ? -1.0 : (ongoingWiggleOn ? double(p.wiggleAmplitude) : 0.0);
        std::vector<qve::QVFlybyError> errors;
        const qve::QVFlybyProgram program = qve::QVFlybyScript::Compile(
            text.toStdString(), sw, sh, p.wiggleFps > 0 ? p.wiggleFps : 24, errors,
            p.wiggleFrames > 0 ? p.wiggleFrames : 12, amplitude, p.flybyFrameW, p.flybyFrameH);
        // A script that doesn't compile, or yields no frames, falls through to the same circular
        // flyby as an empty one.
        if (program.ok && !program.frames.empty()) {
            play.flybyFrames = program.frames;
            return;
        }
    }
    qve::QVFlybyProgram fallback;
    // The circle defaults to 60 frames when no count is set, while a script is compiled with 12.
    qve::makeCircularFlyby(doc.params.wiggleFrames > 0 ? doc.params.wiggleFrames : 60, sw, sh, fallback);
    play.flybyFrames = std::move(fallback.frames);
}

// Reads the document's script even while a point preview is playing.
int MainWindow::scriptFps() const { return scriptFpsOf(doc.flybyScript); }

// ---------------------------------------------------------------- frame cache

QString MainWindow::frameCacheKey(bool flyby) const {
    // Joins the settings and scene values the frames depend on; a changed part makes the cached
    // frames unusable. The convergence and the flight scene key are read from play, so the scene
    // and the program must be up to date before this is called.
    qve::QVParams copy = doc.params;
    // For parallax the rate only sets the timer, so changing the speed keeps the frames. For a
    // flyby it is passed to the script compiler and can change the path.
    if (!flyby) copy.wiggleFps = 0;
    QStringList t;
    t << paramsToText(copy, currentOutputMode(), {}, {});
    t << QStringLiteral("v%1").arg(documentGeneration);
    t << (flyby ? QStringLiteral("f1") : QStringLiteral("f0"));
    t << (flybyIs3D ? QStringLiteral("3d") : QStringLiteral("25"));
    t << QString::number(flyby ? (flybyIs3D ? play.compiledFlight.frames.size() : play.flybyFrames.size()) : 0);
    t << QString::number(flybyPreviewScale(), 'g', 6);
    t << QStringLiteral("b1");
    t << QString::number(play.sceneConvergence, 'g', 7);
    t << (ongoingWiggleOn ? QStringLiteral("w1") : QStringLiteral("w0"));
    t << play.flightSceneKey;
    t << img.depthKey;
    t << QString::number(qHash(doc.flybyScript, 0));
    // A point preview is marked and hashed separately, so its frames aren't mistaken for those of
    // the full script.
    if (play.pointPreviewActive)
        t << QStringLiteral("pv1") << QString::number(qHash(play.pointPreviewScript, 0))
          << QString::number(play.pointPreviewStart);
    else
        t << QStringLiteral("pv0");
    t << QString::number(img.stars.size()) + (img.syntheticStarsInUse ? QStringLiteral("s1") : QStringLiteral("s0"));
    return t.join(QLatin1Char('|'));
}

bool MainWindow::buildFrameCache(bool flyby) {
    // The progress loop pumps events: a rebuild asked for meanwhile waits
    // for this one to return and then runs once.
    if (play.building) {
        // True, not false: callers treat false as a cancelled build and would switch playback off.
        play.rebuildPending = true;
        return true;
    }
    PlaybackFrameCache& cache = play.cache;
    const QString key = frameCacheKey(flyby);
    // Parallax frames are kept at the size the preview shows them, so each
    // tick hands the view a picture it can show at once; 2.5D flyby frames
    // are rendered at that size, each from a source reduced to its density,
    // so that preparing them costs what the preview shows, not what the
    // photograph holds.
    const bool flat = flyby && !flybyIs3D;
    // A 3D flight has no shown size here; its frames stay at the size of the scene they are
    // rendered from.
    const QSize shown = !flyby ? shownPlaybackSize() : flat ? previewFlybyFrameSize() : QSize();
    // Null slots don't spoil a match, since they are drawn live. The shown size is compared on its
    // own because it isn't part of the key.
    if (key == cache.key && cache.totalFrames > 0 && int(cache.frames.size()) == cache.totalFrames &&
        cache.shownSize == shown)
        return true;
    cache.frames.clear();
    // Success with no frames: the timer's tick does nothing while the list is empty.
    if (img.playbackDepth.empty()) return true;

    int n = 0;
    if (flyby) {
        n = flybyIs3D ? int(play.compiledFlight.frames.size()) : int(play.flybyFrames.size());
        if (n == 0) return true;
    } else {
        n = doc.params.wiggleFrames > 0 ? doc.params.wiggleFrames : 30;
    }
    // One slot for each frame of the playback, though memory may allow only some to be filled. A
    // null slot means "render when shown", so the timeline still covers the full length.
    cache.frames.assign(size_t(n), QImage());
    const double s = flyby ? flybyPreviewScale() : 1.0;
    cache.scaledScene = flyby && !flat && buildRescaledScene(s);
    cache.previewScale = s;

    FrameJob job;
    job.flyby = flyby;
    job.frames = n;
    if (cache.scaledScene) {
        job.working = &play.scaled.working;
        job.depth = std::make_shared<const qve::Image>(play.scaled.depth);
        job.params = play.scaled.params;
        job.stars = play.scaled.stars;
        job.flybyFrames = play.scaled.frames;
    } else {
        job.working = &img.workingImage;
        job.depth = std::make_shared<const qve::Image>(img.playbackDepth);
        job.params = doc.params;
        job.stars = img.stars;
        job.flybyFrames = play.flybyFrames;
    }
    job.convergence = play.sceneConvergence;
    job.amplitude = double(doc.params.wiggleAmplitude);
    job.ongoing = ongoingWiggleOn;
    // The default is the depth map's size, which is already reduced for a scaled flight. A 2.5D
    // flyby replaces it below with the shown size.
    job.width = job.depth->width;
    job.height = job.depth->height;
    if (flyby && flybyIs3D) job.flight = this;
    if (flat && shown.isValid()) {
        job.width = shown.width();
        job.height = shown.height();
    }

    // The plan first: its buckets spend the same free memory as the cache.
    std::vector<std::shared_ptr<ScaleBucket>> plan;
    if (flat) plan = planZoomBuckets(n);
    // Counts each bucket once, whether the cache or only the plan holds it. If the cache has A and
    // B and the plan is A, C, C, the sum is A + B + C: A is found in the cache and the second C
    // earlier in the plan.
    uint64_t heldBuckets = 0;
    for (const auto& b : play.buckets) heldBuckets += uint64_t(b->bytes);
    for (size_t i = 0; i < plan.size(); ++i) {
        const bool counted = std::any_of(play.buckets.begin(), play.buckets.end(),
                                         [&](const auto& b) { return b == plan[i]; }) ||
                             std::any_of(plan.begin(), plan.begin() + long(i),
                                         [&](const auto& b) { return b == plan[i]; });
        if (!counted && plan[i]) heldBuckets += uint64_t(plan[i]->bytes);
    }
    job.shown = flyby ? QSize() : shownFrameSize(QSize(job.width, job.height), shown.isValid() ? shown : QSize());
    cache.shownSize = flat ? shown : job.shown;
    // Four bytes a pixel, so a 1920 x 1080 frame takes 8,294,400 bytes. The factors are widened
    // first so that the product isn't computed in int.
    const uint64_t frameBytes = job.shown.isValid() ? uint64_t(job.shown.width()) * uint64_t(job.shown.height()) * 4u
                                                    : uint64_t(job.width) * uint64_t(job.height) * 4u;
    // The workers' scratch counts against the same share as the frames:
    // fifteen full-size renders at once can outweigh the cache itself. A
    // 2.5D frame's warp holds at most its largest reduced source.
    const int channels = std::max(1, job.working->channels);
    uint64_t scratch = cacheWorkerScratch(job.width, job.height, channels);
    if (flat) {
        int sw = job.depth->width, sh = job.depth->height;
        if (!plan.empty()) {
            // Finds the reduced source with the largest area, starting from zero so that the full
            // depth size doesn't take part.
            sw = sh = 0;
            for (const auto& b : plan)
                if (int64_t(b->depth.width) * b->depth.height > int64_t(sw) * sh) {
                    sw = b->depth.width;
                    sh = b->depth.height;
                }
        }
        scratch = previewWorkerScratch(sw, sh, job.width, job.height, channels);
    }
    const CachePlan memoryPlan = cachePlanNow(n, frameBytes, scratch, previewCacheRamPercent(), heldBuckets,
                                              hardwareThreads(), [this] { giveBackKeptPlanes(); });
    // May be less than n. Only frames 0 to f - 1 are prepared; the rest keep null slots and are
    // drawn live.
    const int f = memoryPlan.framesAhead;
    cache.totalFrames = n;
    cache.framesAhead = f;
    cache.workers = memoryPlan.workers;
    cache.budget = memoryPlan.share;
    cache.key = key;
    cache.gpuFrames = flyby && flybyIs3D && gpuSceneReady(false);
    // Entries beyond the prepared frames are dropped, so the job doesn't keep buckets alive for
    // frames it won't draw.
    if (int(plan.size()) > f) plan.resize(size_t(f));
    for (const auto& b : plan) {
        job.plan.push_back(b);
        job.planFrames.push_back(FlybyFrame());
        job.planParams.push_back(b ? b->params : qve::QVParams());
    }
    // Frame i is taken from its own bucket, where the path is already in that bucket's pixels.
    // Mixing frame and bucket would put the view in the wrong place.
    for (size_t i = 0; i < job.plan.size(); ++i)
        if (job.plan[i] && i < job.plan[i]->frames.size()) job.planFrames[i] = job.plan[i]->frames[i];
    job.ahead = f;

    // next hands out frame numbers and done counts those finished. They differ while frames are in
    // progress, so only done may end the wait.
    std::atomic<int> next{0}, done{0};
    std::atomic<bool> cancel{false};
    const int threads = memoryPlan.workers;

    QDialog dialog(this);
    dialog.setWindowTitle(flyby ? QStringLiteral("Preparing flyby") : QStringLiteral("Preparing parallax motion"));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    LongWaitHint hint(&dialog, top);
    top->addWidget(new QLabel(QStringLiteral("Building preview..."), &dialog));
    top->addStretch();
    layout->addLayout(top);
    auto* bar = new QProgressBar(&dialog);
    // The bar counts the frames being prepared, not the length of the playback.
    bar->setRange(0, f);
    bar->setValue(0);
    bar->setMinimumWidth(280);
    layout->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancelButton = new QPushButton(QStringLiteral("Cancel"), &dialog);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    layout->addLayout(buttons);
    // cancel is declared before the dialog and so outlives it, which this captured reference
    // relies on.
    connect(cancelButton, &QPushButton::clicked, &dialog, [&cancel] { cancel.exchange(true); });
    dialog.show();
    // Set before the first event is pumped. From here until the join, a nested request to build or
    // refresh only notes that a rebuild is pending.
    play.building = true;

    std::vector<std::thread> workers;
    workers.reserve(size_t(threads));
    // Each number goes to one thread, so no two write the same slot and no lock is needed. The
    // vector must not be resized before the join.
    std::vector<QImage>& frameSlots = cache.frames;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&job, &next, &done, &cancel, &frameSlots, f] {
            // Kept per thread and reused from frame to frame, which saves allocating the buffers
            // each time.
            qve::Image out;
            qve::FlybyRegionScratch region;
            for (;;) {
                const int i = next.fetch_add(1);
                // Cancelling is checked between frames: a worker completes the one it has begun.
                // The counter may run past f, which does no harm.
                if (i >= f || cancel.load()) break;
                try {
                    if (workerFrameHook) workerFrameHook(i);
                    renderJobFrame(job, i, out, region);
                    frameSlots[size_t(i)] = job.shown.isValid()
                                                ? qve::toQImage(out).scaled(job.shown, Qt::IgnoreAspectRatio,
                                                                            Qt::SmoothTransformation)
                                                : qve::toQImage(out);
                } catch (...) {
                    // The slot stays null; the frame renders live when shown.
                }
                // Counted even when the frame failed; otherwise done would not reach f and the
                // wait below would go on until cancelled.
                done.fetch_add(1);
            }
        });
    }
    qve::FlightRenderSettings gpuSettings = play.compiledFlight.render;
    gpuSettings.width = job.width;
    gpuSettings.height = job.height;
    if (buildObserver) buildObserver(&dialog, done.load(), f);
    while (done.load() < f && !cancel.load()) {
        bar->setValue(done.load());
        hint.tick(done.load(), f);
        if (buildObserver) buildObserver(&dialog, done.load(), f);
        QApplication::processEvents();
        // A click on Cancel is delivered by processEvents(), so the flag is tested again before
        // another frame is begun.
        if (cancel.load()) break;
        // Starting at f sends a build without GPU frames straight to the sleep. With them, the
        // sleep is reached once the numbers run out, while the workers finish.
        int i = f;
        if (cache.gpuFrames && (i = next.fetch_add(1)) < f) {
            // The GUI thread owns the GL context: it takes frames from the
            // same counter as the workers.
            QImage frame;
            // When the GPU can't draw the frame, the CPU renders the same one. If that gives
            // nothing either, the slot stays null.
            if (!play.gpu->renderToQImage(play.compiledFlight.frames[size_t(i)], gpuSettings, frame, &doc.params)) {
                qve::Image cpu;
                render3DFlightFrame(i, job.width, job.height, cpu);
                frame = cpu.empty() ? QImage() : qve::toQImage(cpu);
            }
            frameSlots[size_t(i)] = frame;
            done.fetch_add(1);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    // Also needed after a cancel, because the workers use local variables of this method by
    // reference.
    for (std::thread& w : workers) w.join();
    play.building = false;

    const bool cancelled = cancel.load();
    if (cancelled) {
        // The key was already stored before the workers started. A total of 0 makes the next
        // comparison fail, so the cancelled build isn't taken for a complete one.
        cache.frames.clear();
        cache.framesAhead = 0;
        cache.totalFrames = 0;
    } else {
        bar->setValue(f);
    }
    dialog.hide();
    // A rebuild asked for meanwhile runs once when the outer busy body
    // returns (runDeferredEntries).
    return !cancelled;
}

QSize MainWindow::shownPlaybackSize() const {
    // A hidden or tiny view has no size worth keeping frames at.
    const QSize viewport = shownViewport(previewView);
    if (!viewport.isValid()) return {};
    const qve::Image& d = img.playbackDepth;
    return shownFrameSize(QSize(d.width, d.height), viewport);
}

// Draws a frame whose cache slot is null, at the size and from the source the last build used, so
// it fits in with its cached neighbours. An index out of range or a missing depth map gives a null
// image.
QImage MainWindow::renderPlaybackFrame(int index) {
    if (img.playbackDepth.empty() || index < 0) return QImage();
    qve::Image out;
    if (actionOn(playFlybyAction)) {
        if (flybyIs3D) {
            const qve::Image& base = play.cache.scaledScene ? play.scaled.working : img.workingImage;
            const int w = base.width, h = base.height;
            // The GPU is used only if the build chose it and its scene is the current one or can
            // be made ready. A failed render falls through to the CPU.
            if (play.cache.gpuFrames && play.gpu && index < int(play.compiledFlight.frames.size()) &&
                ((play.gpuSceneKey == play.flightSceneKey && !play.gpuSceneKey.isEmpty()) || gpuSceneReady(false))) {
                qve::FlightRenderSettings settings = play.compiledFlight.render;
                settings.width = w;
                settings.height = h;
                QImage frame;
                if (play.gpu->renderToQImage(play.compiledFlight.frames[size_t(index)], settings, frame, &doc.params))
                    return frame;
            }
            render3DFlightFrame(index, w, h, out);
            return out.empty() ? QImage() : qve::toQImage(out);
        }
        // As the cache's workers draw it: at the size the last build kept,
        // from the source reduced to the frame's density.
        if (index >= int(play.flybyFrames.size())) return QImage();
        // The size of the last build comes first: after a resize the cached frames keep their old
        // size until they are rebuilt, and a live frame among them should match.
        const QSize size = play.cache.shownSize.isValid() ? play.cache.shownSize : previewFlybyFrameSize();
        const qve::Image& depth = img.playbackDepth;
        const FlybyFrame& frame = play.flybyFrames[size_t(index)];
        const std::shared_ptr<ScaleBucket> bucket =
            bucketForScale(previewSourceScale(frame, doc.params, depth.width, depth.height, size));
        // A bucket has its own path and parameters in its own pixels; without one, the full
        // pictures need the unscaled path. previewRegion is the GUI thread's scratch, separate
        // from the workers'.
        if (bucket && index < int(bucket->frames.size()))
            qve::renderFlybyRegion(bucket->working, bucket->depth, bucket->frames[size_t(index)], ongoingWiggleOn,
                                   play.sceneConvergence, bucket->params, out,
                                   bucket->stars.empty() ? nullptr : &bucket->stars, size.width(), size.height(),
                                   play.previewRegion);
        else
            qve::renderFlybyRegion(img.workingImage, depth, frame, ongoingWiggleOn, play.sceneConvergence, doc.params,
                                   out, img.stars.empty() ? nullptr : &img.stars, size.width(), size.height(),
                                   play.previewRegion);
    } else {
        // The default of 30 must equal the one in buildFrameCache(), or a live frame would fall at
        // a different phase of the motion.
        const int n = doc.params.wiggleFrames > 0 ? doc.params.wiggleFrames : 30;
        if (index >= n) return QImage();
        qve::renderWiggleFrame(img.workingImage, img.playbackDepth, index, n, double(doc.params.wiggleAmplitude),
                               play.sceneConvergence, doc.params, out, img.stars.empty() ? nullptr : &img.stars,
                               nullptr, nullptr, 0.0);
        // Scaled just as the workers do it, so the picture doesn't change size between cached and
        // live frames.
        if (!out.empty() && play.cache.shownSize.isValid())
            return qve::toQImage(out).scaled(play.cache.shownSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return out.empty() ? QImage() : qve::toQImage(out);
}

// A null image is ignored, leaving the previous picture in the preview. Labels are drawn only for
// a 2.5D flyby with a valid WCS; otherwise the frame is shown as it is.
void MainWindow::showPlaybackFrame(int index, const QImage& image) {
    if (image.isNull()) return;
    const bool scaled = play.cache.scaledScene;
    const std::vector<FlybyFrame>& frames = scaled ? play.scaled.frames : play.flybyFrames;
    if (labelOpts.enabled && img.sourceWcs.valid && actionOn(playFlybyAction) && !flybyIs3D && !img.playbackDepth.empty() && index >= 0 &&
        index < int(frames.size())) {
        // The labels follow the frame over the depth it was rendered from.
        const qve::Image& depth = scaled ? play.scaled.depth : img.playbackDepth;
        const QList<qvlabel::Label> labels = labelsScaledTo(depth.width, depth.height);
        if (!labels.isEmpty()) {
            // Painting on this copy detaches it from the shared data, so the cached frame stays
            // free of labels and can be shown again after they are turned off.
            QImage labelled = image;
            drawFrameLabels(labelled, index, 0, labels, depth, scaled ? play.scaled.params : doc.params, frames,
                            ongoingWiggleOn, play.sceneConvergence);
            setPreviewImage(labelled);
            return;
        }
    }
    setPreviewImage(image);
}

// ---------------------------------------------------------------- transport

int MainWindow::playbackFps() const {
    // The first positive rate wins: the flight's own, that of the first flyby frame, the parallax
    // setting, then 24.
    if (flybyIs3D && play.compiledFlight.fps > 0) return play.compiledFlight.fps;
    if (!flybyIs3D && !play.flybyFrames.empty() && play.flybyFrames.front().fps > 0) return play.flybyFrames.front().fps;
    if (doc.params.wiggleFps > 0) return doc.params.wiggleFps;
    return 24;
}

QString MainWindow::playbackCacheNote(const QString& text) const { return playbackCacheNoteFor(text, play.cache); }

void MainWindow::setTransportVisible(bool on, const QString& what) {
    if (!transportBar) return;
    // Reset both when showing and when hiding, and before the icons are applied, so a new playback
    // doesn't begin with the resume symbol.
    play.paused = false;
    if (!on) {
        transportBar->hide();
        return;
    }
    pauseButton->setToolTip(QStringLiteral("Pause"));
    applyIconTheme();
    // onPauseClicked() splits this text at ": " to swap the first word, so the separator must
    // stay.
    transportLabel->setText(QStringLiteral("Playing: ") + what);
    updateTimeline();
    transportBar->show();
}

void MainWindow::updateTimeline() {
    if (!timelineSlider || !timelineLabel) return;
    const int n = int(play.cache.frames.size());
    // Without it, setting the slider from a tick would come back through valueChanged as a seek.
    const QSignalBlocker block(timelineSlider);
    if (n <= 0) {
        timelineSlider->setRange(0, 0);
        timelineSlider->setValue(0);
        timelineLabel->setText(QStringLiteral("0.0s"));
        return;
    }
    const int i = play.frame % n;
    if (timelineSlider->maximum() + 1 != n) timelineSlider->setRange(0, n - 1);
    // A handle being dragged is left alone, or playback would pull it away from the pointer.
    if (!timelineSlider->isSliderDown()) timelineSlider->setValue(i);
    const bool flyby = actionOn(playFlybyAction);
    double rate = 24.0;
    if (flyby)
        rate = std::max(1, playbackFps() < 2 ? 1 : playbackFps());
    else if (play.frameIntervalMs > 0)
        rate = 1000.0 / play.frameIntervalMs;
    QString suffix;
    if (flyby && flybyIs3D && i < int(play.compiledFlight.frames.size())) {
        const int waypoint = play.compiledFlight.frames[size_t(i)].segment;
        // Segment 2 in a preview that starts at offset 3 is shown as p5.
        if (waypoint > 0) suffix = QStringLiteral(", p%1").arg(waypoint + play.pointNumberOffset);
    } else if (flyby && !flybyIs3D && int(play.flybyFrames.size()) == n) {
        const FlybyFrame& fr = play.flybyFrames[size_t(i)];
        if (fr.waypoint > 0)
            suffix = QStringLiteral(", p%1").arg(fr.waypoint + play.pointNumberOffset);
        else if (fr.sourceLine > 0)
            suffix = QStringLiteral(", s%1").arg(fr.sourceLine);
    }
    timelineLabel->setText(timelineText(i, n, rate, suffix));
}

// Shows the current frame, then advances. A tick during busy work is skipped without moving on, so
// playback waits instead of losing frames.
void MainWindow::onAnimTick() {
    if (busy || documentBusy() || play.cache.frames.empty()) return;
    const int n = int(play.cache.frames.size());
    const int i = play.frame % n;
    const QImage& cached = play.cache.frames[size_t(i)];
    showPlaybackFrame(i, cached.isNull() ? renderPlaybackFrame(i) : cached);
    updateTimeline();
    // A path played once stops after its last frame was shown. Return at once: stopping can empty
    // the frame list, and cached points into it.
    if (actionOn(playFlybyAction) && !flybyContinuousLoopOn && i == n - 1) {
        onStopClicked();
        return;
    }
    play.frame = (i + 1) % n;
}

void MainWindow::onTimelineSeek(int frame) {
    if (play.cache.frames.empty()) return;
    const int n = int(play.cache.frames.size());
    const int i = std::clamp(frame, 0, n - 1);
    // The next tick shows this frame again and goes on from here; while paused it is where
    // playback resumes.
    play.frame = i;
    const QImage& cached = play.cache.frames[size_t(i)];
    showPlaybackFrame(i, cached.isNull() ? renderPlaybackFrame(i) : cached);
    updateTimeline();
}

void MainWindow::onPauseClicked() {
    if (!actionOn(playWiggleAction) && !actionOn(playFlybyAction)) return;
    play.paused = !play.paused;
    if (pauseButton) pauseButton->setToolTip(play.paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    applyIconTheme();
    if (transportLabel) {
        // "Playing: parallax motion" becomes "Paused: parallax motion" and back.
        const QString text = transportLabel->text();
        // Without a separator the index is -1 and the description stays empty.
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        const QString what = colon >= 0 ? text.mid(colon + 2) : QString();
        transportLabel->setText((play.paused ? QStringLiteral("Paused: ") : QStringLiteral("Playing: ")) + what);
    }
    if (play.paused) {
        // Only the timer stops. Frames and position are kept, so resuming needs no build.
        animTimer->stop();
        statusBar()->showMessage(QStringLiteral("Paused."));
    } else {
        animTimer->start(play.frameIntervalMs);
        statusBar()->showMessage(QStringLiteral("Playing..."));
    }
}

// Only unchecks the action that is on; the clearing up is done by stopPlayback() from the toggle
// handlers.
void MainWindow::onStopClicked() {
    if (actionOn(playWiggleAction))
        playWiggleAction->setChecked(false);
    else if (actionOn(playFlybyAction))
        playFlybyAction->setChecked(false);
}

void MainWindow::cancelPlaybackStart(QAction* action) {
    if (action && action->isChecked()) action->setChecked(false);
    statusBar()->showMessage(QStringLiteral("Playback canceled."));
}

void MainWindow::stopPlaybackFor(const QString& what) {
    if (!actionOn(playWiggleAction) && !actionOn(playFlybyAction)) return;
    onStopClicked();
    statusBar()->showMessage(QStringLiteral("Preview stopped for %1.").arg(what));
}

// flyby names the mode that has ended. If the other mode is already on, this returns at once:
// starting parallax while a flyby plays unchecks the flyby, and its stop must not shut down the
// playback that is beginning.
void MainWindow::stopPlayback(bool flyby) {
    if (actionOn(flyby ? playWiggleAction : playFlybyAction)) return;
    animTimer->stop();
    play.cache.frames.clear();
    // Reduced scenes serve flybys only, so the end of a parallax playback has nothing to release
    // here.
    if (flyby) clearScaledScene();
    play.paused = false;
    setTransportVisible(false, QString());
    if (flyby) play.pointPreviewActive = false;
    // Replaces the last playback frame with the still picture.
    renderNow();
}

void MainWindow::onPlayWiggleToggled(bool on) {
    if (!on) {
        stopPlayback(false);
        return;
    }
    if (!hasImage()) {
        // Blocked so that unchecking doesn't enter this handler again and stop a playback that
        // never began.
        const QSignalBlocker block(playWiggleAction);
        playWiggleAction->setChecked(false);
        return;
    }
    if (actionOn(playFlybyAction)) playFlybyAction->setChecked(false);
    bool ok = false;
    // The scene comes first: the build needs the playback depth and reads the convergence into its
    // key.
    busyCall([&] {
        recomputePlaybackScene();
        ok = buildFrameCache(false);
    });
    if (!ok) {
        cancelPlaybackStart(playWiggleAction);
        return;
    }
    play.frame = 0;
    // Whole milliseconds: 30 frames a second give 33 ms, and an unset rate gives 20 ms.
    play.frameIntervalMs = doc.params.wiggleFps > 0 ? 1000 / doc.params.wiggleFps : 20;
    animTimer->start(play.frameIntervalMs);
    setTransportVisible(true, QStringLiteral("parallax motion"));
    statusBar()->showMessage(playbackCacheNote(QStringLiteral("Parallax motion playing...")));
}

// The order is fixed: the scene gives depth and convergence, the program gives the frames, and the
// cache is built from both. False means either a cancelled build or a flight that didn't compile.
bool MainWindow::startFlybyFrames() {
    if (actionOn(playWiggleAction)) playWiggleAction->setChecked(false);
    bool ok = false;
    busyCall([&] {
        recomputePlaybackScene();
        rebuildFlybyProgram();
        // A flight that does not compile plays nothing, not the last flyby.
        ok = play.flightError.isEmpty() && buildFrameCache(true);
    });
    return ok;
}

void MainWindow::onPlayFlybyToggled(bool on) {
    if (!on) {
        stopPlayback(true);
        return;
    }
    if (!hasImage()) {
        const QSignalBlocker block(playFlybyAction);
        playFlybyAction->setChecked(false);
        return;
    }
    const bool ok = startFlybyFrames();
    if (!ok) {
        // Cleared so that the next start plays the document's script rather than the failed
        // preview.
        play.pointPreviewActive = false;
        cancelPlaybackStart(playFlybyAction);
        // Shown after cancelPlaybackStart(), whose message it replaces, so the user reads the
        // cause and not just that playback was cancelled.
        if (!play.flightError.isEmpty())
            statusBar()->showMessage(QStringLiteral("Flyby not played. ") + flightNotCompiledText(play.flightError));
        return;
    }
    play.frame = 0;
    const int fps = playbackFps();
    // 24 frames a second give 41 ms; anything below 2 is slowed to 1000 ms.
    play.frameIntervalMs = 1000 / (fps < 2 ? 1 : fps);
    animTimer->start(play.frameIntervalMs);
    setTransportVisible(true, QStringLiteral("flyby"));
    statusBar()->showMessage(playbackCacheNote(QStringLiteral("Flyby playing...")));
}

// Brings scene, program and frames up to date after a change. During a build it only leaves a
// note, because the workers are still reading the scene it would replace.
void MainWindow::refreshPlayback() {
    if (play.building) {
        play.rebuildPending = true;
        return;
    }
    if (actionOn(playFlybyAction)) {
        recomputePlaybackScene();
        rebuildFlybyProgram();
        buildFrameCache(true);
        return;
    }
    recomputePlaybackScene();
    buildFrameCache(false);
    if (animTimer->isActive()) {
        // At least 1 ms, because rates above 1000 would divide down to 0.
        const int interval = std::max(1, doc.params.wiggleFps > 0 ? 1000 / doc.params.wiggleFps : 20);
        // Setting the interval restarts a running timer, so it is left alone when nothing changed.
        if (interval != play.frameIntervalMs) {
            play.frameIntervalMs = interval;
            animTimer->setInterval(interval);
        }
    }
}

void MainWindow::onPreviewViewResized() {
    // Parallax frames are kept at the shown size, so every resize may call
    // for new ones; a flyby at a fixed preview scale keeps its frames.
    const bool flyby = actionOn(playFlybyAction) && flybyScalePercent() == 0;
    if (!flyby && !actionOn(playWiggleAction)) return;
    // Created on the first resize that needs it and then reused, so the handler is connected once.
    if (!resizeRebuildTimer) {
        resizeRebuildTimer = new QTimer(this);
        resizeRebuildTimer->setSingleShot(true);
        resizeRebuildTimer->setInterval(500);
        connect(resizeRebuildTimer, &QTimer::timeout, this, [this] {
            if (documentBusy()) return;
            QAction* action = nullptr;
            // Checked again because playback may have stopped or switched mode during the wait.
            if (actionOn(playFlybyAction) && flybyScalePercent() == 0) {
                const double s = flybyPreviewScale();
                // With no scale recorded the current one is compared with itself, so there is no
                // difference to act on.
                const double c = play.cache.previewScale > 0 ? play.cache.previewScale : s;
                if (resizeCallsForRebuild(c, s)) action = playFlybyAction;
            } else if (actionOn(playWiggleAction)) {
                // The scale the frames are kept at: the shown width over the
                // frame's, 1 for a frame that fits.
                const double w = std::max(1, img.playbackDepth.width);
                const QSize now = shownPlaybackSize(), kept = play.cache.shownSize;
                // With a depth map 6000 px wide, frames kept at 1500 px count as 0.25 and a view
                // now showing 3000 px as 0.5. A side without a valid size counts as 1.
                if (resizeCallsForRebuild(kept.isValid() ? kept.width() / w : 1.0, now.isValid() ? now.width() / w : 1.0))
                    action = playWiggleAction;
            }
            if (!action) return;
            bool ok = true;
            busyCall([&] { ok = buildFrameCache(action == playFlybyAction); });
            // A cancelled rebuild has emptied the cache, so playback is switched off.
            if (!ok) action->setChecked(false);
        });
    }
    // Each resize restarts the 500 ms wait, so dragging the window edge leads to one check after
    // it comes to rest.
    resizeRebuildTimer->start();
}
