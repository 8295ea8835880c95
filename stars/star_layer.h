// Operations on the star sprite layer shared by the renderers, the star
// detectors and the main window. Inputs come by const reference, results go
// into caller-owned outputs (lists and images modified in place where
// stated). Sprites are pixel-interleaved (channel fastest) with one alpha per
// box pixel, an empty alpha meaning fully opaque; they are added to a
// picture and saturate at 1. Star positions put pixel centres at whole
// numbers. Nothing here keeps state; calls on different data may run at once.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace qve {

// Non-owning references to the per-pixel callbacks of sprite extraction.
// They bind to any callable (typically a lambda) for the duration of one
// call, without allocating, so a detector's inner loop pays one indirect
// call per pixel and nothing more.
class StarPixelReader {
public:
    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, StarPixelReader>>>
    StarPixelReader(F&& f) noexcept // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, int64_t index, float* dst) {
              (*static_cast<std::remove_reference_t<F>*>(o))(index, dst);
          })
    {}
    // Writes the image's channel-count consecutive samples of the pixel at
    // the linear index (row * width + column) to dst.
    void operator()(int64_t index, float* dst) const { call_(object_, index, dst); }

private:
    void* object_;
    void (*call_)(void*, int64_t, float*);
};

class StarPixelTest {
public:
    template <class F,
              class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, StarPixelTest>>>
    StarPixelTest(F&& f) noexcept // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, int64_t index) -> bool {
              return (*static_cast<std::remove_reference_t<F>*>(o))(index);
          })
    {}
    bool operator()(int64_t index) const { return call_(object_, index); }

private:
    void* object_;
    bool (*call_)(void*, int64_t);
};

// Composites every usable sprite additively into target (planar, any channel
// count), each star shifted by its own parallax:
//   shift = direction * 0.5 * parallax * (depth - convergence),
// plus, with a non-zero zoomGain, a push away from the zoom centre and an
// enlargement by 1 + max(depth - convergence, 0) * zoomGain (scale clamped to
// [0.2, 8]). maxShift > 0 limits the shift length to maxShift / 2. A negative
// zoom centre coordinate means the target's centre on that axis. Stars with a
// negative depth, an empty box or too few sprite samples are skipped; the
// hidden flag is not consulted. With a depth image of the target's size and
// occlusionLevel > 0, a star whose depth lies below the level is hidden
// wherever the depth image (first plane, 1 = near) is nearer than the star.
void paintStarSprites(const std::vector<Star>& stars, Image& target,
                      double parallax, double convergence,
                      double directionX, double directionY,
                      double maxShift, double zoomGain,
                      double zoomCenterX, double zoomCenterY,
                      const Image* occlusionDepth, float occlusionLevel);

// Cuts the sprite of one detected region: writes star's box, pixels and
// alpha (nothing else). regionPixels are linear indices (row * width +
// column) of the region, whose inclusive bounds are minX..maxX, minY..maxY.
// With softEdges the box grows by a margin derived from the region's extent,
// edgeGlow and glowMarginMax, non-member pixels get the region's coverage of
// their neighbourhood (unless excluded) and the alpha is feathered.
// readPixel copies one image pixel's channels into the sprite; excluded says
// which pixels must never be copied into a soft margin.
void extractStarSprite(Star& star, std::span<const int32_t> regionPixels,
                       int minX, int minY, int maxX, int maxY,
                       int width, int height, int channels,
                       const StarDetectParams& params,
                       StarPixelReader readPixel, StarPixelTest excluded);

// Gives every colour sprite (3 or more channels) the hue and saturation of
// the colour image under it while keeping each sprite pixel's Rec. 709 luma.
void recolorStarSprites(std::vector<Star>& stars, const Image& image);

// A copy of source for an image scaled by (scaleX, scaleY): positions and
// boxes scaled, sprites resampled by area averaging. Non-positive scales give
// an empty list.
void rescaleStars(const std::vector<Star>& source, double scaleX, double scaleY,
                  std::vector<Star>& out);

// Takes each fresh star over the current star nearest to it (closer than
// 0.5 px; the earliest on a tie), keeping that current star's depth: the
// fresh star's depth is overwritten, then the whole record is copied over
// the current one. Returns how many fresh stars matched.
int updateMatchedStars(std::vector<Star>& current, std::vector<Star>& fresh);

} // namespace qve
