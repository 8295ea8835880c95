// Private to astrometry/: the median both the surface-spline shape choice and
// the point simplifier use.
#pragma once

#include <algorithm>
#include <vector>

namespace kvra {

// The value at position m/2 of the ascending order for odd m, the mean of
// the values at m/2 - 1 and m/2 for even m; found by selection, so v is
// reordered. v must not be empty.
inline double medianBySelection(std::vector<double>& v)
{
    const std::size_t m = v.size();
    const std::size_t half = m / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(half), v.end());
    const double upper = v[half];
    if (m % 2 != 0)
        return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(half));
    return (lower + upper) * 0.5;
}

} // namespace kvra
