// The playback frame cache, the scaled copies of the playback scene it and
// the live view render from, and the pure rules both follow: the preview
// scale, the bucket ladder, the memory shares and the timeline text. Memory
// is unsigned 64-bit bytes; scales are fractions of the full scene size.
#pragma once

#include "animation/flight_compile.h"
#include "animation/flyby_program.h"
#include "animation/flyby_renderer.h"
#include "animation/flight_scene.h"
#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace qve {
class GpuFlightRenderer;
}

struct PlaybackFrameCache {
    std::vector<QImage> frames;  // a null image: not rendered
    QString key;
    int framesAhead = 0;
    int totalFrames = 0;
    bool gpuFrames = false;
    bool scaledScene = false;
    double previewScale = 1.0;
    // Parallax frames are kept as the preview shows them: scaled to this
    // size (the frame fitted into the viewport) when it is valid. 2.5D
    // flyby frames are rendered at this size (flybyPreviewFrameSize).
    QSize shownSize;
    int workers = 0;         // render threads the last build ran
    uint64_t budget = 0;     // bytes the last build may hold: frames + scratch
};

// One scaled copy of the playback scene. Buckets are shared: the bucket
// cache, a running frame-cache build and the live view each hold theirs, so
// an eviction never frees pixels a worker still reads. Workers read only
// the images and stars, which never change after the bucket is made; the
// frames and parameters are refreshed on the GUI thread at every hit. A
// bucket made from other inputs (document, working image, depth, stars:
// the inputs key) is never handed out again.
struct ScaleBucket {
    double scale = 1.0;
    double xFactor = 1.0, yFactor = 1.0;
    qve::Image working, depth;
    std::vector<FlybyFrame> frames;
    std::vector<qve::Star> stars;
    qve::QVParams params;
    int64_t bytes = 0;
    int stamp = 0;
    int generation = 0;
    QString inputs;
};
using BucketList = std::deque<std::shared_ptr<ScaleBucket>>;

// The scaled playback scene of a flyby build.
struct ScaledScene {
    qve::Image working, depth;
    std::vector<FlybyFrame> frames;
    std::vector<qve::Star> stars;
    qve::QVParams params;
};

// The window's playback: session state, since a running animation is no
// part of the document; a new document drops the scaled scene.
struct PlaybackSession {
    PlaybackFrameCache cache;
    ScaledScene scaled;
    BucketList buckets;  // oldest first
    int bucketClock = 0;
    int frame = 0;  // the next frame to show
    bool paused = false;
    int frameIntervalMs = 50;
    // A build pumps events; a rebuild asked for meanwhile waits for it.
    bool building = false;
    bool rebuildPending = false;
    // The playback scene's convergence and the generation it was taken at.
    double sceneConvergence = 0.5;
    int sceneGeneration = -1;
    // The active flyby, and the warped view its live frames are cut from
    // (kept: a fresh full-size view every frame costs more than the warp).
    std::vector<FlybyFrame> flybyFrames;
    qve::FlybyScratch flybyViews;
    // What 2.5D preview frames rendered live on the GUI thread keep.
    qve::FlybyRegionScratch previewRegion;
    qve::CompiledFlight compiledFlight;
    // Why the last compile of a 3D flight failed; empty after a good one or
    // a 2.5D compile. Playback and export refuse while it is set.
    QString flightError;
    bool pointPreviewActive = false;
    QString pointPreviewScript;
    int pointPreviewStart = 0;
    int pointNumberOffset = 0;
    // The point cloud of the active 3D flight and the GPU renderer.
    qve::FlightScene flightScene;
    QString flightSceneKey;
    int flightSceneBuilds = 0;
    std::shared_ptr<qve::GpuFlightRenderer> gpu;
    bool gpuFailed = false;
    QString gpuSceneKey;
};

// The bucket scale for a frame zoomed by zoom at preview scale p: the next
// power-of-two multiple of p that covers the zoom, at most 1.
double bucketScaleForZoom(double previewScale, double zoom);

// The automatic preview scale of a w x h scene in a vw x vh viewport: twice
// the pixels the fitted image shows, 0.05..1; 1 for a viewport under 120 px.
double automaticPreviewScale(int w, int h, int vw, int vh);

// The size of a scene of `scene` reduced by scale: each side rounded, at
// least 2 (the scaled scene's and every bucket's).
QSize sceneSizeAt(QSize scene, double scale);

// The size 2.5D flyby preview frames are rendered at, for a scene depth of
// `depth`: the flyby frame (the depth size within the parameters' flyby
// frame size) fitted into the viewport (device pixels; invalid when there
// is none to show in) when it is larger; at a fixed preview scale below 1,
// the frame of the scene scaled by it instead.
QSize flybyPreviewFrameSize(QSize depth, const qve::QVParams& params, double fixedScale, QSize viewport);

// The reduced source a 2.5D preview frame is drawn from: the scale of the
// full scene (sourceWidth x sourceHeight, frame and params at full size) at
// which the frame's view still holds an output's worth of pixels, on a
// ladder of four rungs an octave, so the source warped is never much more
// than the frame shown.
double previewSourceScale(const FlybyFrame& frame, const qve::QVParams& params, int sourceWidth, int sourceHeight,
                          QSize out);

// Whether a preview resize moved the scale frames are kept at (the preview
// scale, or the shown size over the frame's) far enough to rebuild them:
// by more than 15 %.
bool resizeCallsForRebuild(double kept, double now);

// Parameters for a scene scaled by (ex, ey): the pixel-sized values follow.
qve::QVParams scaledPlaybackParams(const qve::QVParams& params, double ex, double ey);
// Frame centres scaled by (ex, ey).
std::vector<FlybyFrame> scaledFlybyFrames(const std::vector<FlybyFrame>& frames, double ex, double ey);

// How many frames of bytesPerFrame fit in percent of freeBytes once the
// bucket bytes already held are counted against that share.
int framesAheadFor(int frames, uint64_t bytesPerFrame, uint64_t freeBytes, int percent, uint64_t heldBucketBytes);

// What a cache build may hold and how many threads render it: the cached
// frames and each worker's scratch together stay within the share (percent
// of freeBytes less the buckets held). Workers are dropped before frames
// when both do not fit; no worker runs (and no frame is cached) when one
// worker's scratch alone passes the share.
struct CachePlan {
    int framesAhead = 0;
    int workers = 0;
    uint64_t share = 0;
};
CachePlan cachePlanFor(int frames, uint64_t bytesPerFrame, uint64_t scratchPerWorker, uint64_t freeBytes,
                       int percent, uint64_t heldBucketBytes, int cores);
// The same from the free memory now; with giveBack, the memory held only to
// be quicker is given back first when the plan falls short.
CachePlan cachePlanNow(int frames, uint64_t bytesPerFrame, uint64_t scratchPerWorker, int percent,
                       uint64_t heldBucketBytes, int cores, const std::function<void()>& giveBack);
// The memory one cache worker holds while it renders a w x h frame from a
// scene of `channels` channels: the float output, two float planes (the
// renderer's depth and the warped depth of star occlusion) and the
// converted frame before it moves into its slot.
uint64_t cacheWorkerScratch(int w, int h, int channels);
// The same for a 2.5D preview frame of outW x outH drawn from a reduced
// source of at most sourceW x sourceH: the cut-out colour and depth, the
// warped view and its depth at that size, the output and its conversion.
uint64_t previewWorkerScratch(int sourceW, int sourceH, int outW, int outH, int channels);

// The size a frame is shown at: fitted into the viewport (device pixels)
// with its aspect kept, when that is smaller than the frame; else invalid,
// and the frame is kept as it is.
QSize shownFrameSize(QSize frame, QSize viewport);

// A quarter of the available memory; 512 MiB when it cannot be read (0).
uint64_t bucketBudgetFor(uint64_t memAvailable);

// Erases least-recently-used buckets (the front-most on a tie) while any
// are held and either the held bytes plus cost pass the budget or four or
// more are held.
void evictBuckets(BucketList& buckets, int64_t cost, uint64_t budget);

// What playback and the exports say of a 3D flight that does not compile.
QString flightNotCompiledText(const QString& error);

// "%1s / %2s  (frame %3/%4%5)" for frame i of n at rate r frames a second.
QString timelineText(int i, int n, double rate, const QString& suffix);

// The status text of a playback start with the cache's GPU and
// frames-ahead note.
QString playbackCacheNoteFor(const QString& text, const PlaybackFrameCache& cache);

// The fps written on the script's first path_start line (1..240), else 0.
int scriptFpsOf(const QString& script);

// The camera of one eye of a stereo flight frame: moved along its right
// axis (x for a pose looking straight up or down) by the parallax amount at
// the reference distance; eye is +1 left, -1 right. The look-at point stays.
qve::Camera3D eyePose(const qve::Camera3D& pose, int height, double eye, double parallaxAmount, double refDist);
