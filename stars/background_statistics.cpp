#include "stars/background_statistics.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace qve {

namespace {

constexpr int kBins = 1024;

int histogramBin(float v)
{
    const float scaled = v * 1024.0f;
    // Clamping before the conversion keeps not-a-number and huge values
    // (a saturated or broken sample) defined: they fall into the end bins.
    if (!(scaled >= 0.0f)) return 0;
    if (scaled >= float(kBins - 1)) return kBins - 1;
    return int(scaled);
}

double quantileOf(const std::array<uint32_t, kBins>& histogram, std::size_t n, double q)
{
    const std::size_t target = std::size_t(double(n) * q);
    std::size_t running = 0;
    for (int i = 0; i < kBins; ++i) {
        running += histogram[std::size_t(i)];
        if (running >= target) return (i + 0.5) / 1024.0;
    }
    return 1.0;
}

} // namespace

void medianAndSpread(std::span<const float> values, double& median, double& spread)
{
    std::array<uint32_t, kBins> histogram{};
    for (const float v : values) ++histogram[std::size_t(histogramBin(v))];
    median = quantileOf(histogram, values.size(), 0.5);
    spread = std::max(quantileOf(histogram, values.size(), 0.8413) - median, 1e-5);
}

} // namespace qve
