/*
 * Turns scene, viewport and memory figures into preview scales, frame sizes, thread counts and
 * playback text. A scale or size settles how many pixels a frame has, the scratch functions turn
 * pixels into bytes, and cachePlanFor splits a share of free memory between kept frames and render
 * threads. Results depend on the arguments, except that cachePlanNow works from the free memory of
 * the moment. evictBuckets changes the list it is given, and the caller's giveBack may release
 * memory; the rest leave their inputs alone.
 */
#include "mainwindow/playback_cache.h"

#include "mainwindow/export_budget.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

// Doubles p until it covers the zoom. With p = 0.2 and z = 3, log2(3) is about 1.58, k becomes 2
// and the result is 0.8; z = 8 would give 1.6 and is capped at 1. A p outside 0..1 means full
// size.
double bucketScaleForZoom(double p, double z) {
    if (p <= 0.0 || p >= 1.0) return 1.0;
    if (z <= 1.0) return p;
    // The small allowance keeps exact powers of two on their own level.
    const int k = std::max(0, int(std::ceil(std::log2(z) - 1e-9)));
    return std::min(1.0, std::ldexp(p, k));
}

double automaticPreviewScale(int w, int h, int vw, int vh) {
    if (w <= 0 || h <= 0 || vw < 120 || vh < 120) return 1.0;
    const double aspect = double(w) / double(h);
    // The smaller of the two heights is the height of the fitted image. A 6000 x 4000 scene in a
    // 1200 x 900 viewport fits at height 800, so x = 800 * 2 / 4000 = 0.4.
    const double x = std::min(double(vw) / aspect, double(vh)) * 2.0 / double(h);
    return std::clamp(x, 0.05, 1.0);
}

QSize sceneSizeAt(QSize scene, double scale) {
    return {std::max(2, int(std::lround(scene.width() * scale))), std::max(2, int(std::lround(scene.height() * scale)))};
}

// fixedScale picks the case: between 0 and 0.999 the scene is scaled first, from 0.999 up the
// frame keeps its full size, and at 0 or below it is fitted into the viewport.
QSize flybyPreviewFrameSize(QSize depth, const qve::QVParams& params, double fixedScale, QSize viewport) {
    const int dw = depth.width(), dh = depth.height();
    if (dw <= 0 || dh <= 0) return {};
    if (fixedScale > 0.0 && fixedScale < 0.999) {
        const QSize scaled = sceneSizeAt(depth, fixedScale);
        const int sw = scaled.width(), sh = scaled.height();
        // The factors come from the rounded sizes, not from fixedScale, so the frame limits follow
        // the pixels the scaled scene really has.
        const qve::QVParams p = scaledPlaybackParams(params, double(sw) / dw, double(sh) / dh);
        return {p.flybyFrameW > 0 ? std::min(sw, p.flybyFrameW) : sw, p.flybyFrameH > 0 ? std::min(sh, p.flybyFrameH) : sh};
    }
    const QSize frame(params.flybyFrameW > 0 ? std::min(dw, params.flybyFrameW) : dw,
                      params.flybyFrameH > 0 ? std::min(dh, params.flybyFrameH) : dh);
    if (fixedScale > 0.0) return frame;
    const QSize shown = shownFrameSize(frame, viewport);
    return shown.isValid() ? shown : frame;
}

double previewSourceScale(const FlybyFrame& frame, const qve::QVParams& params, int sourceWidth, int sourceHeight,
                          QSize out) {
    return qve::flybyDensityLevel(frame, params, sourceWidth, sourceHeight, out.width(), out.height(), 4);
}

// The 15 % is relative to the kept scale: from 0.4 the limit is 0.06, so 0.45 keeps the frames and
// 0.47 rebuilds them.
bool resizeCallsForRebuild(double kept, double now) { return std::abs(now - kept) > 0.15 * kept; }

qve::QVParams scaledPlaybackParams(const qve::QVParams& params, double ex, double ey) {
    qve::QVParams p = params;
    // Parallax and disparity follow the horizontal factor alone. A flyby frame side of 0 stays 0,
    // which flybyPreviewFrameSize reads as no limit.
    p.parallaxAmount = float(double(p.parallaxAmount) * ex);
    p.maxDisparity = float(double(p.maxDisparity) * ex);
    if (p.flybyFrameW > 0) p.flybyFrameW = std::max(2, int(std::trunc(double(p.flybyFrameW) * ex + 0.5)));
    if (p.flybyFrameH > 0) p.flybyFrameH = std::max(2, int(std::trunc(double(p.flybyFrameH) * ey + 0.5)));
    return p;
}

// Works on a copy, so the full-size frames stay usable; fields other than x and y keep their
// values.
std::vector<FlybyFrame> scaledFlybyFrames(const std::vector<FlybyFrame>& frames, double ex, double ey) {
    std::vector<FlybyFrame> out = frames;
    for (FlybyFrame& f : out) {
        f.x *= ex;
        f.y *= ey;
    }
    return out;
}

int framesAheadFor(int frames, uint64_t bytesPerFrame, uint64_t freeBytes, int percent, uint64_t heldBucketBytes) {
    if (frames <= 0) return 0;
    if (bytesPerFrame == 0) return frames;
    percent = std::clamp(percent, 20, 80);
    // Dividing before multiplying keeps the product from overflowing, at the cost of a few bytes
    // of rounding.
    uint64_t share = uint64_t(percent) * (freeBytes / 100u);
    // The subtraction is unsigned; without the test, buckets larger than the share would wrap it
    // to a huge number.
    share = share > heldBucketBytes ? share - heldBucketBytes : 0;
    const uint64_t cap = share / bytesPerFrame;
    return cap < uint64_t(frames) ? int(cap) : frames;
}

CachePlan cachePlanFor(int frames, uint64_t bytesPerFrame, uint64_t scratch, uint64_t freeBytes, int percent,
                       uint64_t heldBucketBytes, int cores) {
    CachePlan plan;
    percent = std::clamp(percent, 20, 80);
    uint64_t share = uint64_t(percent) * (freeBytes / 100u);
    share = share > heldBucketBytes ? share - heldBucketBytes : 0;
    plan.share = share;
    if (frames <= 0) return plan;
    const uint64_t wanted = uint64_t(std::min(std::max(1, cores), frames));
    if (scratch == 0) {
        plan.framesAhead = bytesPerFrame == 0 ? frames : int(std::min<uint64_t>(frames, share / bytesPerFrame));
        plan.workers = int(std::min<uint64_t>(wanted, uint64_t(plan.framesAhead)));
        return plan;
    }
    if (share < scratch) return plan;
    const uint64_t all = uint64_t(frames) * bytesPerFrame;
    uint64_t workers;
    // Example with 100 frames of 10 MB and 50 MB of scratch: a share of 1600 MB holds all frames
    // and leaves 600 MB, enough for 12 workers. With 800 MB, a quarter allows 4 workers, and the
    // 600 MB left keep 60 frames.
    if (all <= share - scratch) {
        // Every frame fits: as many workers as the rest of the share holds.
        workers = std::min(wanted, std::max<uint64_t>(1, (share - all) / scratch));
        plan.framesAhead = frames;
    } else {
        // Frames are what playback keeps; workers get at most a quarter.
        workers = std::min(wanted, std::max<uint64_t>(1, share / 4u / scratch));
        const uint64_t left = share - workers * scratch;
        plan.framesAhead = bytesPerFrame == 0 ? frames : int(std::min<uint64_t>(frames, left / bytesPerFrame));
    }
    // More threads than cached frames would have nothing to render, and a plan without frames gets
    // no workers.
    plan.workers = int(std::min<uint64_t>(workers, uint64_t(plan.framesAhead)));
    return plan;
}

CachePlan cachePlanNow(int frames, uint64_t bytesPerFrame, uint64_t scratch, int percent, uint64_t heldBucketBytes,
                       int cores, const std::function<void()>& giveBack) {
    return planWithinFreeMemory<CachePlan>(
        [&](uint64_t free) { return cachePlanFor(frames, bytesPerFrame, scratch, free, percent, heldBucketBytes, cores); },
        [](const CachePlan& plan, const CachePlan& full) {
            // Either shortfall counts, so a plan that keeps every frame but runs fewer threads is
            // also short.
            return plan.framesAhead < full.framesAhead || plan.workers < full.workers;
        },
        giveBack);
}

uint64_t cacheWorkerScratch(int w, int h, int channels) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // Four bytes per float: a 1000 x 1000 frame with 3 channels takes 12 + 8 + 4 = 24 million
    // bytes.
    return pixels * uint64_t(std::max(1, channels)) * 4u + pixels * 4u * 2u + pixels * 4u;
}

uint64_t previewWorkerScratch(int sourceW, int sourceH, int outW, int outH, int channels) {
    if (outW <= 0 || outH <= 0) return 0;
    const uint64_t c = uint64_t(std::max(1, channels));
    const uint64_t source = uint64_t(std::max(0, sourceW)) * uint64_t(std::max(0, sourceH));
    const uint64_t out = uint64_t(outW) * uint64_t(outH);
    // Source pixels count twice per channel plus two depth planes, because the cut-out and the
    // warped view are both held at source size.
    return source * (2u * c + 2u) * 4u + out * c * 4u + out * 4u;
}

QSize shownFrameSize(QSize frame, QSize viewport) {
    if (frame.width() <= 0 || frame.height() <= 0 || viewport.width() <= 0 || viewport.height() <= 0) return {};
    const double s = std::min(double(viewport.width()) / frame.width(), double(viewport.height()) / frame.height());
    // A frame is never enlarged: the empty size tells the caller to keep it as it is.
    if (s >= 1.0) return {};
    return {std::max(1, int(std::lround(frame.width() * s))), std::max(1, int(std::lround(frame.height() * s)))};
}

uint64_t bucketBudgetFor(uint64_t memAvailable) {
    return memAvailable > 0 ? memAvailable / 4u : uint64_t(512) * 1024u * 1024u;
}

// cost is the size of the bucket about to be added. At most three buckets remain, leaving room for
// it, and a cost above the budget empties the list.
void evictBuckets(BucketList& buckets, int64_t cost, uint64_t budget) {
    const auto held = [&buckets] {
        uint64_t sum = 0;
        for (const auto& b : buckets) sum += uint64_t(std::max<int64_t>(0, b->bytes));
        return sum;
    };
    while (!buckets.empty() && (held() + uint64_t(std::max<int64_t>(0, cost)) > budget || buckets.size() >= 4)) {
        auto oldest = buckets.begin();
        for (auto it = buckets.begin(); it != buckets.end(); ++it)
            if ((*it)->stamp < (*oldest)->stamp) oldest = it;
        buckets.erase(oldest);
    }
}

QString flightNotCompiledText(const QString& error) {
    return QStringLiteral("The 3D flight could not be compiled: %1").arg(error);
}

// i counts from 0 but is shown from 1, while the time stays at i / rate: frame 0 of 100 at 20 a
// second reads "0.0s / 5.0s  (frame 1/100)".
QString timelineText(int i, int n, double rate, const QString& suffix) {
    return QStringLiteral("%1s / %2s  (frame %3/%4%5)")
        .arg(double(i) / rate, 0, 'f', 1)
        .arg(double(n) / rate, 0, 'f', 1)
        .arg(i + 1)
        .arg(n)
        .arg(suffix);
}

QString playbackCacheNoteFor(const QString& text, const PlaybackFrameCache& cache) {
    if (cache.gpuFrames) {
        // An unknown total is treated like a complete cache, so no count is shown.
        if (cache.totalFrames <= 0 || cache.framesAhead >= cache.totalFrames)
            return text + QStringLiteral("  (GPU-accelerated)");
        return text + QStringLiteral("  (GPU-accelerated; cached %1/%2 frames)").arg(cache.framesAhead).arg(cache.totalFrames);
    }
    if (cache.totalFrames > 0 && cache.framesAhead < cache.totalFrames)
        return text + QStringLiteral("  (cached %1/%2 frames; the rest render live)")
                          .arg(cache.framesAhead)
                          .arg(cache.totalFrames);
    return text;
}

int scriptFpsOf(const QString& script) {
    static const QRegularExpression fps(QStringLiteral("\\bfps\\s*=\\s*(\\d+)"));
    for (const QString& line : script.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("path_start"))) continue;
        const QRegularExpressionMatch m = fps.match(line);
        // The first path_start line decides: without an fps there, later lines are not searched. A
        // number too large for int fails toInt and also gives 0.
        if (!m.hasMatch()) return 0;
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        return ok && n >= 1 && n <= 240 ? n : 0;
    }
    return 0;
}
