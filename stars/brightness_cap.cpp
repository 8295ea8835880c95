#include "stars/brightness_cap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace qve {

void capStarsByBrightness(std::vector<Star>& stars, int maxCount)
{
    if (maxCount <= 0 || stars.size() <= std::size_t(maxCount)) return;
    std::vector<float> values(stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i) {
        const float b = stars[i].brightness;
        // Selection needs a strict weak order; an undefined brightness ranks
        // below everything (and is never >= the cut below).
        values[i] = std::isnan(b) ? -INFINITY : b;
    }
    const auto nth = values.begin() + (maxCount - 1);
    std::nth_element(values.begin(), nth, values.end(), std::greater<float>());
    const float cut = *nth;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stars.size(); ++i)
        if (stars[i].brightness >= cut) {
            if (kept != i) stars[kept] = std::move(stars[i]);
            ++kept;
        }
    stars.erase(stars.begin() + std::ptrdiff_t(kept), stars.end());
}

} // namespace qve
