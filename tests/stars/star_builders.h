// Erasures, stars and sprite look-ups shared by the star test programs.
// Sprite look-ups take image coordinates inside the star's box.
#pragma once

#include "stars/star_records.h"

#include <cstddef>

namespace starbuild {

inline qve::StarErasure erasure(double x, double y, double radius, double feather,
                                int mode = qve::EraseRemove)
{
    qve::StarErasure e;
    e.x = x;
    e.y = y;
    e.radius = radius;
    e.feather = feather;
    e.mode = mode;
    return e;
}

// An opaque grey w x h sprite of samples 0.5 with its top-left pixel at
// (x, y), centred on its box.
inline qve::Star boxStar(int x, int y, int w, int h, float brightness = 0.5f)
{
    qve::Star s;
    s.x = x + w / 2.0;
    s.y = y + h / 2.0;
    s.boxX = x;
    s.boxY = y;
    s.boxW = w;
    s.boxH = h;
    s.brightness = brightness;
    s.pixels.assign(std::size_t(w * h), 0.5f);
    s.alpha.assign(std::size_t(w * h), 1.0f);
    return s;
}

inline float spriteAt(const qve::Star& s, int x, int y, int c = 0)
{
    return s.pixels[std::size_t((y - s.boxY) * s.boxW + (x - s.boxX)) * std::size_t(s.channels) + std::size_t(c)];
}

inline float alphaAt(const qve::Star& s, int x, int y)
{
    return s.alpha[std::size_t((y - s.boxY) * s.boxW + (x - s.boxX))];
}

} // namespace starbuild
