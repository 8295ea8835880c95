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
    // Neighbouring samples mostly fall in one bin: four tables taken in turn
    // keep each increment from waiting on the one before it.
    std::array<std::array<uint32_t, kBins>, 4> part{};
    const float* v = values.data();
    const std::size_t n = values.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][std::size_t(histogramBin(v[i]))];
        ++part[1][std::size_t(histogramBin(v[i + 1]))];
        ++part[2][std::size_t(histogramBin(v[i + 2]))];
        ++part[3][std::size_t(histogramBin(v[i + 3]))];
    }
    for (; i < n; ++i) ++part[0][std::size_t(histogramBin(v[i]))];
    std::array<uint32_t, kBins> histogram{};
    for (std::size_t b = 0; b < std::size_t(kBins); ++b)
        histogram[b] = part[0][b] + part[1][b] + part[2][b] + part[3][b];
    median = quantileOf(histogram, values.size(), 0.5);
    spread = std::max(quantileOf(histogram, values.size(), 0.8413) - median, 1e-5);
}

} // namespace qve
