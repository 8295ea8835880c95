/*
 * Fits a depth band into 0..1 and turns distances into log10 ranges; the three functions share no
 * state.
 */
#include "stars/pdepth_band.h"

#include <algorithm>
#include <cmath>

namespace qve {

DepthBand fitDepthBand(double top, double bottom)
{
    const double width = top - bottom;
    if (width >= 1.0) {
        top = 1.0;
        bottom = 0.0;
    } else {
        // A narrower band slides with its width unchanged: 1.2..0.9 becomes 1.0..0.7.
        if (top > 1.0) {
            top = 1.0;
            bottom = 1.0 - width;
        }
        if (bottom < 0.0) {
            top = width;
            bottom = 0.0;
        }
    }
    return {top, bottom, top - bottom};
}

void absoluteLogRange(double nearPc, double farPc, double* lo, double* hi)
{
    // The floor keeps log10 finite.
    const double n = std::max(0.01, nearPc);
    *lo = std::log10(n);
    *hi = std::log10(std::max(n * 1.01, farPc));
}

void percentileLogRange(std::vector<double>& logs, double* lo, double* hi)
{
    // Sorts the caller's vector, which must not be empty; 101 values give positions 5 and 95.
    std::sort(logs.begin(), logs.end());
    const std::size_t last = logs.size() - 1;
    const std::size_t a = std::size_t(double(last) * 0.05 + 0.5);
    const std::size_t b = std::min(last, std::size_t(double(last) * 0.95 + 0.5));
    *lo = logs[a];
    *hi = logs[b];
}

} // namespace qve
