// Random colour post settings and pixels for comparing the whole-picture
// pass with the per-pixel reference: every step on and off, levels that
// cross, gammas beyond the table power's range, clipped, grey and tiny
// samples among ordinary ones.
#pragma once

#include "engine/image.h"
#include "engine/params.h"

#include <random>

namespace qvtest {

inline qve::QVParams randomPostSettings(std::mt19937_64& rng) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), sym(-1.0f, 1.0f);
    const auto sometimes = [&](float value) { return unit(rng) < 0.6f ? value : 0.0f; };
    qve::QVParams p;
    p.postEnabled = true;
    p.postBlack = unit(rng) < 0.5f ? 0.0f : 0.3f * unit(rng);
    p.postWhite = unit(rng) < 0.9f ? 0.5f + 0.5f * unit(rng) : 0.2f * unit(rng);
    const float g = unit(rng);
    p.postGamma = g < 0.1f ? 1.0f : g < 0.15f ? 0.005f + 0.1f * unit(rng) : 0.1f + 4.9f * unit(rng) * unit(rng);
    p.postBrightness = sometimes(0.5f * sym(rng));
    p.postContrast = sometimes(sym(rng));
    p.postTemperature = sometimes(sym(rng));
    p.postTint = sometimes(sym(rng));
    p.postSaturation = sometimes(sym(rng));
    p.postVibrance = sometimes(sym(rng));
    p.postHue = sometimes(360.0f * sym(rng));
    return p;
}

inline void fillRandomPixels(qve::Image& img, std::mt19937_64& rng) {
    std::uniform_real_distribution<float> value(-0.1f, 1.1f), unit(0.0f, 1.0f);
    const size_t n = img.planeSize();
    for (float& v : img.samples) {
        const float kind = unit(rng);
        v = kind < 0.9f ? value(rng) : kind < 0.93f ? 0.0f : kind < 0.96f ? 1.0f : kind < 0.98f ? 1e-30f * unit(rng) : unit(rng) * 1e-6f;
    }
    if (img.channels >= 3)
        for (size_t i = 0; i < n; i += 5) img.samples[n + i] = img.samples[2 * n + i] = img.samples[i];  // grey
}

} // namespace qvtest
