// The 2.5D flyby frame: the source warped by its depth with the frame's
// sway and warp, stars added, the frame's view rectangle cut out and
// resampled (turned by the roll) to the output size, colour post applied;
// and where an image point lands in such a frame. Inputs by const
// reference; the output image is caller-owned and its buffer reused when
// its size is unchanged; optional inputs are pointers that may be null.
// Only the arguments are touched, so frames may render on several threads.
#pragma once

#include "animation/flyby_program.h"
#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <vector>

namespace qve {

struct FlybyViewRect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};

struct FlybySway {
    double dx = 0.0;
    double dy = 0.0;
};

// The full-size warped view (and its depth) a frame is cut from. A caller
// rendering frame after frame keeps one so that their storage is reused
// instead of freshly faulted in; one per thread.
struct FlybyScratch {
    Image view;
    Image warpedDepth;
};

// The source rectangle a frame shows, kept inside the source.
FlybyViewRect flybyViewRect(const FlybyFrame& frame, const QVParams& params,
                            int sourceWidth, int sourceHeight);

// The coarsest source scale 2^-k (k >= 0, at most 1/64) at which the
// rectangle the frame shows still holds at least as many pixels across and
// down as the output, so that a frame drawn from the source reduced to
// that scale samples it no coarser than the output's own pixels. frame and
// params are at full size; 1 when a size is not positive.
double flybyOutputDensityScale(const FlybyFrame& frame, const QVParams& params, int sourceWidth,
                               int sourceHeight, int outWidth, int outHeight);

// The same rule on a finer ladder: the coarsest 2^(-k / levelsPerOctave)
// (k >= 0, at most 1/64) that still fills the output. With more levels per
// octave the reduced source holds fewer pixels beyond the output's own; the
// powers of two are rungs of every ladder. levelsPerOctave below 1 counts
// as 1.
double flybyDensityLevel(const FlybyFrame& frame, const QVParams& params, int sourceWidth, int sourceHeight,
                         int outWidth, int outHeight, int levelsPerOctave);

// The frame's parallax sway offset. useAmplitude is the ongoing-wiggle
// switch: without it a frame lacking its own amplitude does not sway.
FlybySway flybySwayOffset(const FlybyFrame& frame, const QVParams& params, bool useAmplitude);

// outWidth, outHeight >= 1 set the output size, else the parameters'
// flyby frame size (capped to the source) or the source size. extraDx is
// added to the horizontal sway (one eye of a stereo frame). scratch may be
// null (the views are then made for this call).
void renderFlybyFrame(const Image& source, const Image& depth, const FlybyFrame& frame,
                      bool useAmplitude, double convergence, const QVParams& params, Image& out,
                      const std::vector<Star>* stars, const Image* starLayer,
                      const Image* starLayerDepth, double extraDx, int outWidth, int outHeight,
                      FlybyScratch* scratch = nullptr);

// What renderFlybyRegion keeps between frames: the cut-out inputs, the
// stars moved into them and the views, their storage reused.
struct FlybyRegionScratch {
    Image source;
    Image depth;
    std::vector<Star> stars;
    FlybyScratch views;
};

// The part of the source a frame needs: the rectangle it shows grown by
// how far the warp can move a pixel there (at the farthest and nearest
// depth), by the reach of hole filling and by the largest star box (a
// frame warped along its rows only is grown across the rows by the boxes
// alone); in whole pixels inside the source. Empty (w or h 0) when the frame is
// rolled (its corners show a copy of the whole view).
struct FlybyRegion {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};
FlybyRegion flybyFrameRegion(const FlybyFrame& frame, bool useAmplitude, double convergence,
                             const QVParams& params, int sourceWidth, int sourceHeight,
                             const std::vector<Star>* stars);

// renderFlybyFrame with the output size given, warping only the frame's
// region of the source; the whole source when the region is more than
// seven eighths of it or empty.
void renderFlybyRegion(const Image& source, const Image& depth, const FlybyFrame& frame,
                       bool useAmplitude, double convergence, const QVParams& params, Image& out,
                       const std::vector<Star>* stars, int outWidth, int outHeight,
                       FlybyRegionScratch& scratch);

// Output position of image point (x, y) ignoring depth; true when it lies
// inside the output. px, py are written whenever the sizes are valid.
bool flybyProjectNoParallax(const FlybyFrame& frame, const QVParams& params,
                            int sourceWidth, int sourceHeight, int outWidth, int outHeight,
                            double x, double y, double& px, double& py);

} // namespace qve

// As qve::flybyProjectNoParallax after the point has received the depth
// displacement the renderer gives stars; a negative depthValue is read from
// the depth map at the nearest pixel. False for an empty depth map.
bool flybyProject(const qve::Image& depth, const FlybyFrame& frame, const qve::QVParams& params,
                  bool useAmplitude, double convergence, int outWidth, int outHeight,
                  double x, double y, double& px, double& py, double depthValue);

namespace qve {
using ::flybyProject;
}
