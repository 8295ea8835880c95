// Cutting a detected star list to its brightest members by partial
// selection (no full sort). The list is modified in place.
#pragma once

#include "stars/star_records.h"

#include <vector>

namespace qve {

// Keeps the stars whose brightness is at least the maxCount-th largest
// (hidden stars count), in list order; ties at the cut are all kept.
// maxCount <= 0 means no cap.
void capStarsByBrightness(std::vector<Star>& stars, int maxCount);

} // namespace qve
