// Cutting a detected star's sprite out of the image, for the two star
// detectors. The image is reached only through the caller's per-pixel
// callbacks, so each detector keeps its own picture layout. Sprites are
// pixel-interleaved (channel fastest) with one alpha per box pixel; pixel
// indices are row * width + column.
#pragma once

#include "stars/function_ref.h"
#include "stars/star_records.h"

#include <cstdint>
#include <span>

namespace qve {

// Writes the image's channel-count consecutive samples of the pixel at the
// linear index to dst.
using StarPixelReader = FunctionRef<void(int64_t index, float* dst)>;
// True when the pixel at the linear index must never be copied.
using StarPixelTest = FunctionRef<bool(int64_t index)>;

// Cuts the sprite of one detected region: writes star's box, pixels and
// alpha (nothing else). regionPixels are linear indices (row * width +
// column) of the region, whose inclusive bounds are minX..maxX, minY..maxY.
// With softEdges the box grows by a margin derived from the region's extent,
// edgeGlow and glowMarginMax, non-member pixels get the region's coverage of
// their neighbourhood (unless excluded) and the alpha is feathered.
// readPixel copies one image pixel's channels into the sprite; excluded says
// which pixels must never be copied into a soft margin.
void extractStarSprite(Star& star, std::span<const int32_t> regionPixels,
                       int minX, int minY, int maxX, int maxY,
                       int width, int height, int channels,
                       const StarDetectParams& params,
                       StarPixelReader readPixel, StarPixelTest excluded);

} // namespace qve
