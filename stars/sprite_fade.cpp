/*
 * Scales down a finished sprite's alpha where collected erasures cover it, asking for the weights
 * at each box pixel's image position and leaving the colours alone.
 */
#include "stars/sprite_fade.h"

#include <cstddef>

namespace qve {

bool fadeStarSprite(Star& star, const ErasureHits& hits)
{
    if (hits.hits.empty()) return true;
    bool visible = false;
    for (int row = 0; row < star.boxH; ++row) {
        for (int col = 0; col < star.boxW; ++col) {
            const std::size_t k = std::size_t(row) * std::size_t(star.boxW) + std::size_t(col);
            if (k >= star.alpha.size()) continue;
            float cover = 0.0f, toBackground = 0.0f;
            hits.weightsAt(double(star.boxX + col), double(star.boxY + row), cover, toBackground);
            // Without cover the stored alpha stays as it is, but the pixel still counts towards
            // visibility.
            if (cover > 0.0f) star.alpha[k] = (1.0f - cover) * star.alpha[k];
            if (star.alpha[k] > 1e-4f) visible = true;
        }
    }
    return visible;
}

} // namespace qve
