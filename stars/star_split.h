// Cutting a detected region that welds several stars together back into one
// component per genuine peak. Pixel indices are row * width + column; the
// value image is the detector's luminance. Allocates only its result and
// maps over the region's own bounds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qve {

// Persistence split over superlevel sets: pixels are taken brightest first
// and merged into growing components; where two meet at level v, the one
// with the smaller peak m stays apart only when m >= floor and
// v < persistence * m. Returns the components in the order the region's
// list first reaches them, each keeping the list's pixel order; together
// they hold every pixel of the region once.
std::vector<std::vector<int32_t>> splitRegionByPersistence(std::span<const int32_t> region,
                                                           std::span<const float> values,
                                                           int width, float persistence,
                                                           float floor);

} // namespace qve
