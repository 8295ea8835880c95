// The star depth model: gives every visible star of a list a depth from the
// depth map under it blended with a simple model (plane, by brightness, or
// scattered by list position). Inputs by const reference; the stars' depth
// fields are written in place. Depths are 0 far .. 1 near, -1 for no depth.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <vector>

namespace qve {

// Does nothing for an empty depth map. Hidden stars, and with keepTop > 0
// every visible star fainter than the keepTop-th brightest, get -1. The
// scattered model hashes the list position, so one list always gets the
// same depths.
void assignStarDepths(const Image& depthMap, std::vector<Star>& stars,
                      const StarDepthSettings& settings);

} // namespace qve
