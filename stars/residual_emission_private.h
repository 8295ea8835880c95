// Working data of one residual star detection, shared by its emission step
// and by the glow reconstruction that replaces part of a component's light
// before emitting it. Everything lives for one detection call; pixel
// indices are row * width + column.
#pragma once

#include "engine/image.h"
#include "stars/erasure_lookup.h"
#include "stars/function_ref.h"
#include "stars/star_records.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qve {

// Weight of a pixel's light in the emitted star (1 = all of it).
using PixelWeight = FunctionRef<double(int64_t)>;
// Reconstructed sprite values of a pixel (up to 8 channels); false keeps
// the residual's own values.
using SpriteOverride = FunctionRef<bool(int64_t, float*)>;

struct ComponentBounds {
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
    bool contains(int x, int y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

struct ResidualScene {
    const Image& residual;
    const StarDetectParams& params;
    const std::vector<StarErasure>& erasures; // the caller's list, or an empty one
    const ErasureGrid* erasureGrid;           // index of erasures, may be null
    const Image* starless;                    // may be null
    Image* restore;                           // may be null
    std::vector<Star>& stars;
    int width = 0, height = 0, channels = 0;
    std::vector<float> L{};                   // luminance: max(0, max over channels)
    float tHi = 0.0f, tLo = 0.0f;
    std::vector<unsigned char> visited{};

    float residualAt(int c, int64_t i) const { return residual.plane(c)[std::size_t(i)]; }
};

ComponentBounds boundsOf(std::span<const int32_t> pixels, int width);

// Of the peaks (sorted brightest first, all inside bounds), keeps in that
// order each one with no kept peak within Euclidean distance separation.
std::vector<int32_t> thinPeaks(const std::vector<int32_t>& sorted, int width,
                               const ComponentBounds& bounds, int separation);

// Builds at most one star from the pixels (light scaled by weight, sprite
// values from override where it answers) and appends it. Returns whether a
// star was appended.
bool emitStar(ResidualScene& scene, std::span<const int32_t> pixels, PixelWeight weight,
              const SpriteOverride* override);

// The component lies under a blend-into-glow erasure: its sprite sinks into
// the halo's own radial profile there, with the starless image's fine
// texture put back.
void emitIntoGlow(ResidualScene& scene, std::span<const int32_t> component,
                  const ComponentBounds& bounds);

// The component holds several kept peaks (brightest first): small, faint,
// prominent companions of the first are replaced by a smooth glow
// reconstruction before the whole component is emitted as one star.
void emitWithoutCompanions(ResidualScene& scene, std::span<const int32_t> component,
                           const ComponentBounds& bounds, const std::vector<int32_t>& keptPeaks);

} // namespace qve
