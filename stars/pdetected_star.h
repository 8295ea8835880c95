// Private to stars/: the record a detector makes of one star it found, in
// image pixels (x right, y down), before its sprite is cut.
#pragma once

#include "stars/star_records.h"

#include <cstdint>

namespace qve {

// The light-weighted centroid (sumX / sum, sumY / sum) of the star's pixels
// and their bounding box; depth, distance and visibility keep the record's
// defaults (mid depth, no distance, shown).
inline Star detectedStar(double sumX, double sumY, double sum, int32_t boxX, int32_t boxY, int32_t boxW,
                         int32_t boxH, int32_t channels) {
    Star star;
    star.x = sumX / sum;
    star.y = sumY / sum;
    star.boxX = boxX;
    star.boxY = boxY;
    star.boxW = boxW;
    star.boxH = boxH;
    star.channels = channels;
    return star;
}

} // namespace qve
