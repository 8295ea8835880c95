// The one displacement law of the eye warps, the star sprite painter and
// single star positions, so that pixels and sprites move alike. Positions
// and displacements in pixels, depths 1 = near; strength is the full
// stereo pair's displacement per unit of depth difference, each view
// carrying half.
#pragma once

#include <algorithm>
#include <cmath>

namespace qve {

struct WarpLaw {
    double ax = 0.0, ay = 0.0; // direction * 0.5 * strength, per axis
    double convergence = 0.0;
    double zoomGain = 0.0;     // 0 = no depth zoom
    double cx = 0.0, cy = 0.0; // zoom centre, used as given
    bool limited = false;      // a maximum disparity is set
    double limit = 0.0;        // half of it

    // Displacement (dx, dy) of the point (x, y) with depth d, and its zoom
    // scale k (1 without zoom, else 1 + max(d - convergence, 0) * zoomGain,
    // unclamped).
    void displace(double x, double y, double d, double& dx, double& dy, double& k) const
    {
        const double dd = d - convergence;
        dx = ax * dd;
        dy = ay * dd;
        k = 1.0;
        if (zoomGain != 0.0) {
            const double g = std::max(dd, 0.0) * zoomGain;
            dx += (x - cx) * g;
            dy += (y - cy) * g;
            k = 1.0 + g;
        }
        if (limited) {
            const double len = std::sqrt(dx * dx + dy * dy);
            if (len > limit) {
                dx *= limit / len;
                dy *= limit / len;
            }
        }
    }
};

// maxDisparity > 0 limits every displacement to half of it.
inline WarpLaw makeWarpLaw(double strength, double convergence, double directionX, double directionY,
                           double maxDisparity, double zoomGain, double centerX, double centerY)
{
    WarpLaw law;
    law.ax = directionX * 0.5 * strength;
    law.ay = directionY * 0.5 * strength;
    law.convergence = convergence;
    law.zoomGain = zoomGain;
    law.cx = centerX;
    law.cy = centerY;
    law.limited = maxDisparity > 0.0;
    law.limit = maxDisparity * 0.5;
    return law;
}

} // namespace qve
