// Filters on single-channel masks and weight planes used by the depth-editor
// effects: grow/shrink with feathering, a constant-cost box blur and an exact
// Euclidean distance transform. Only plane 0 is read and written; images
// that are changed are passed by reference, everything else by const
// reference; nothing reports an error.
#pragma once

#include "engine/image.h"

#include <cstdint>

namespace qve {

// Dilates (grow > 0) or erodes (grow < 0) plane 0 by a square of side
// 2|grow| + 1 (windows cut at the borders), then box-blurs it with radius
// trunc(feather + 0.5) when that is at least 1. An empty mask is left alone.
void refineMask(Image& mask, float feather, int32_t grow);

// Separable mean over (2r + 1)-sample windows cut at the borders, the
// divisor being the samples actually inside; running sums in double, so the
// cost per sample does not depend on the radius. r <= 0 does nothing.
void boxBlur(Image& image, int32_t radius);

// Exact Euclidean distance of every pixel to the nearest pixel whose mask
// value is not above threshold (those have distance 0). out becomes a
// 1-channel image of the mask's size; without any such pixel every sample
// is 1e30.
void distanceField(const Image& mask, float threshold, Image& out);

} // namespace qve
