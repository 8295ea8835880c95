/*
 * Clamps t, then evaluates the chosen polynomial; curve 3 joins two parabolas that meet at 0.5.
 */
#include "animation/ease_curves.h"

#include <algorithm>

namespace qve {

double easeCurve(int ease, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (ease) {
    case 1: return t * t;
    case 2: return t * (2.0 - t);
    case 3: return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
    default: return t;
    }
}

} // namespace qve
