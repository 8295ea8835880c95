/*
 * Blends the map depth under each star with a modelled depth, after an optional brightness cutoff
 * has taken depth away from the fainter stars. The cutoff is found once over the visible stars,
 * then a single pass writes every depth.
 */
#include "stars/star_depth_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace qve {

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Nearest pixel of a star position, kept inside 0..size-1 (also for
// positions that are not finite).
int nearestIndex(double position, int size)
{
    const double r = position + 0.5;
    if (!(r >= 0.0)) return 0;
    if (r >= double(size - 1)) return size - 1;
    return int(r);
}

} // namespace

void assignStarDepths(const Image& depthMap, std::vector<Star>& stars,
                      const StarDepthSettings& settings)
{
    if (depthMap.width <= 0 || depthMap.height <= 0 || depthMap.channels <= 0) return;
    const float P = clamp01(settings.plane);
    const float R = settings.range;
    const float F = clamp01(settings.floatation);
    const float N = clamp01(settings.nearPull);

    float keep = -1.0f;
    if (settings.keepTop > 0 && stars.size() > std::size_t(settings.keepTop)) {
        std::vector<float> visible;
        visible.reserve(stars.size());
        for (const Star& s : stars)
            if (!s.hidden) visible.push_back(std::isnan(s.brightness) ? -INFINITY : s.brightness);
        if (visible.size() > std::size_t(settings.keepTop)) {
            const auto nth = visible.begin() + (settings.keepTop - 1);
            // Only the keepTop-th largest value is needed, so a partial ordering is enough. Stars
            // equal to it pass the test below, so ties can leave more than keepTop.
            std::nth_element(visible.begin(), nth, visible.end(), std::greater<float>());
            keep = *nth;
        }
    }

    const float* plane = depthMap.plane(0);
    for (std::size_t i = 0; i < stars.size(); ++i) {
        Star& s = stars[i];
        if (s.hidden || (keep >= 0.0f && s.brightness < keep)) {
            s.depth = -1.0f;
            continue;
        }
        const int u = nearestIndex(s.x, depthMap.width);
        const int v = nearestIndex(s.y, depthMap.height);
        const float D = plane[std::size_t(v) * std::size_t(depthMap.width) + std::size_t(u)];
        float A = P;
        if (settings.mode == 1) {
            const float b = s.brightness < 0.0f ? 0.0f : std::min(1.0f, s.brightness);
            A = P + (b - 0.5f) * R;
        } else if (settings.mode == 2) {
            // h runs from 0 to 65535, so the offset spans -R/2 to R/2: list index 0 gives h = 0
            // and, with plane 0.9 and range 0.6, A = 0.6.
            const uint32_t h = ((uint32_t(i) * 3635633u) >> 8) % 65536u;
            A = P + (float(h) / 65535.0f - 0.5f) * R;
        }
        const float a = clamp01(A);
        const float M = (1.0f - F) * D + F * a;
        // nearPull closes that share of the gap to 1: M = 0.4 and N = 0.5 give 0.7.
        s.depth = clamp01(M + (1.0f - M) * N);
    }
}

} // namespace qve
