// Small-scene helpers shared by the eye-renderer and stereo-frame tests.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cstddef>

namespace stereoscene {

inline float at(const qve::Image& im, int c, int x, int y)
{
    return im.samples[std::size_t(c) * im.planeSize() + std::size_t(y) * std::size_t(im.width) + std::size_t(x)];
}

// A one-pixel grey star sprite at (x, y).
inline qve::Star oneStar(int x, int y, float depth, float value)
{
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.boxX = x;
    s.boxY = y;
    s.boxW = 1;
    s.boxH = 1;
    s.pixels = {value};
    return s;
}

} // namespace stereoscene
