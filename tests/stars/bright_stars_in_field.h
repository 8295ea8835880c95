// Test helper: how many bright-table stars, carried to 2016, land in a
// solved frame or within margin pixels around it.
#pragma once

#include "astrometry/wcs_handle.h"
#include "stars/bright_star_table.h"

namespace qvtest {

inline int brightStarsNear(const qve::Wcs& wcs, int width, int height, double margin)
{
    int n = 0;
    for (int i = 0; i < qve::brightStarTableSize; ++i) {
        double ra, dec, x, y;
        qve::brightStarPositionAt(qve::brightStarTable[i], 2016.0, &ra, &dec);
        if (wcs.skyToImage(ra, dec, &x, &y) && x >= -margin && y >= -margin && x <= width + margin &&
            y <= height + margin)
            ++n;
    }
    return n;
}

} // namespace qvtest
