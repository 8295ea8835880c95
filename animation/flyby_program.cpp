/*
 * Builds a looping camera path: the view centre circles the image centre once while zoom and warp
 * rise and fall together.
 */
#include "animation/flyby_program.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qve {

void makeCircularFlyby(int count, int width, int height, QVFlybyProgram& program)
{
    const int n = count <= 0 ? 1 : count;
    program.frames.clear();
    program.frames.reserve(std::size_t(n));
    const double radius = 0.06 * double(std::min(width, height));
    for (int i = 0; i < n; ++i) {
        // Dividing by n, not n - 1, keeps the loop from showing its first frame twice: n = 4 gives
        // 0, 90, 180, 270 degrees.
        const double a = 2.0 * std::numbers::pi * double(i) / double(n);
        const double t = 0.5 - 0.5 * std::cos(a);
        FlybyFrame f;
        f.x = double(width) / 2.0 + radius * std::cos(a);
        f.y = double(height) / 2.0 + radius * std::sin(a);
        f.zoom = 1.0 + 0.7 * t;
        f.warp = 0.1 * t;
        f.roll = 0.0;
        // A whole number of sway cycles, three per loop, keeps the seam smooth.
        f.phase = 3.0 * a;
        program.frames.push_back(f);
    }
}

} // namespace qve
