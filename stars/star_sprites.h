// The star sprite layer as the renderers and the main window use it:
// painting with parallax, recolouring and rescaling sprites, and taking a
// fresh star list over the current one. Inputs come by const reference,
// results go into caller-owned outputs (lists and images modified in place
// where stated). Sprites are pixel-interleaved (channel fastest) with one
// alpha per box pixel, an empty alpha meaning fully opaque; they are added
// to a picture and saturate at 1. Star positions put pixel centres at whole
// numbers. Nothing here keeps state; calls on different data may run at once.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <vector>

namespace qve {

// Composites every usable sprite additively into target (planar, any channel
// count), each star shifted by its own parallax:
//   shift = direction * 0.5 * parallax * (depth - convergence),
// plus, with a non-zero zoomGain, a push away from the zoom centre and an
// enlargement by 1 + max(depth - convergence, 0) * zoomGain (scale clamped to
// [0.2, 8]). maxShift > 0 limits the shift length to maxShift / 2: the eye
// warps' own law (engine/warp_law.h), so sprites move with the pixels. A negative
// zoom centre coordinate means the target's centre on that axis. Stars with a
// negative depth, an empty box or too few sprite samples are skipped; the
// hidden flag is not consulted. With a depth image of the target's size and
// occlusionLevel > 0, a star whose depth lies below the level is hidden
// wherever the depth image (first plane, 1 = near) is nearer than the star.
void paintStarSprites(const std::vector<Star>& stars, Image& target,
                      double parallax, double convergence,
                      double directionX, double directionY,
                      double maxShift, double zoomGain,
                      double zoomCenterX, double zoomCenterY,
                      const Image* occlusionDepth, float occlusionLevel);

// Gives every colour sprite (3 or more channels) the hue and saturation of
// the colour image under it while keeping each sprite pixel's Rec. 709 luma.
void recolorStarSprites(std::vector<Star>& stars, const Image& image);

// A copy of source for an image scaled by (scaleX, scaleY): positions and
// boxes scaled, sprites resampled by area averaging. Non-positive scales give
// an empty list.
void rescaleStars(const std::vector<Star>& source, double scaleX, double scaleY,
                  std::vector<Star>& out);

// Takes each fresh star over the current star nearest to it (closer than
// 0.5 px; the earliest on a tie), keeping that current star's depth: the
// fresh star's depth is overwritten, then the whole record is copied over
// the current one. Returns how many fresh stars matched.
int updateMatchedStars(std::vector<Star>& current, std::vector<Star>& fresh);

} // namespace qve
