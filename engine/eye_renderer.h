// New views of a photograph from its depth map: every pixel moves in
// proportion to its depth difference from a convergence depth, overlaps are
// resolved by depth (nearer wins) and the holes behind near objects are
// filled from the background beside them. Inputs by const reference; views
// are caller-owned images written in place; optional inputs and outputs are
// pointers that may be null. Nothing here reports errors or keeps state.
//
// Shared warp settings, in this order wherever they occur: strength (pixels
// of displacement per unit of depth difference for the full stereo pair,
// each view carrying half), convergence (the depth that does not move),
// direction x, y (a stereo pair uses (+1, 0) left and (-1, 0) right),
// maximum disparity (> 0 limits every displacement to half of it), zoom gain
// (0 = off; nearer pixels also move away from the zoom centre), zoom centre
// x, y (negative = the image centre on that axis) and splat (2 x 2
// footprint per source pixel). Depth maps are 1-channel, 1 = near, with the
// source's size; a depth map of any other size displaces nothing. A warped
// depth output receives, per output pixel, the depth of the source pixel
// shown there, or -1 where nothing is.
#pragma once

#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <functional>
#include <vector>

namespace qve {

// Horizontal warp with two row buffers; out takes the source's size and
// every pixel of it is rewritten. progress receives y / height every 64 rows.
void renderEye(const Image& source, const Image& depth, Image& out,
               double strength, double convergence, double directionX,
               double maxDisparity, const std::function<void(double)>& progress,
               Image* warpedDepth);

// Two-dimensional warp with optional depth zoom, resampled bilinearly within
// one pixel of each winning source pixel; holes are searched along the
// motion and radial directions (at most 96 pixels).
void renderEyeZoomed(const Image& source, const Image& depth, Image& out,
                     double strength, double convergence,
                     double directionX, double directionY, double maxDisparity,
                     double zoomGain, double zoomCenterX, double zoomCenterY,
                     bool splat, Image* warpedDepth);

// The two-dimensional warp when there is vertical motion, zoom or splat,
// else the cheaper horizontal one.
void renderEyeView(const Image& source, const Image& depth, Image& out,
                   double strength, double convergence,
                   double directionX, double directionY, double maxDisparity,
                   double zoomGain, double zoomCenterX, double zoomCenterY,
                   bool splat, Image* warpedDepth);

// Warps a separate star-layer image by its own depth map and adds it onto
// view (saturating at 1). With a scene depth of the view's size and
// occlusionLevel > 0, stars below that level are hidden where the scene is
// nearer. A layer of another size than the view is not composited.
void compositeStarLayer(const Image& layer, const Image& layerDepth, Image& view,
                        double strength, double convergence,
                        double directionX, double directionY, double maxDisparity,
                        double zoomGain, double zoomCenterX, double zoomCenterY,
                        const Image* sceneDepth, float occlusionLevel);

// Both eyes of a stereo pair from the parameter record (parallax, automatic
// or set convergence, comfort clamp, star occlusion, colour post), with the
// star layer image taking precedence over the star sprite list. progress
// runs 0..0.5 for the left eye and 0.5..1 for the right. leftDepth and
// rightDepth, when given, are where the warped depths star occlusion needs
// are made (a caller that renders again and again keeps their storage);
// what they hold afterwards means nothing.
void renderEyes(const Image& source, const Image& depth, const QVParams& params,
                Image& left, Image& right, const std::vector<Star>* stars,
                const std::function<void(double)>& progress,
                const Image* starLayer, const Image* starLayerDepth,
                Image* leftDepth = nullptr, Image* rightDepth = nullptr);

// Depth levels of the first plane from a 1024-bin histogram, as bin centres.
// The median of an empty map is 0.5.
double medianDepth(const Image& depth);
double depthPercentile(const Image& depth, double fraction);

// Where a single star at (x, y) with the given depth lands under the warp
// law, and its zoom scale. A negative zoom centre is used as given here.
void shiftStarPosition(double x, double y, double depth,
                       double strength, double convergence,
                       double directionX, double directionY, double maxDisparity,
                       double zoomGain, double zoomCenterX, double zoomCenterY,
                       double& outX, double& outY, double& outScale);

} // namespace qve
