/*
 * Finds stars as bright islands above a blurred background and takes their light out of the
 * picture. The residual's median and spread set a high threshold for seeds and a lower one for
 * growth; a seed that is a local peak floods its region, which becomes a Star with a sprite while
 * starless is darkened beneath it. The visited map is shared by all floods and by sprite
 * extraction, so scan order decides which star owns a pixel. The scratch object carries buffers
 * and, for an unchanged source, the background and its statistics into the next call.
 */
#include "stars/classical_detection.h"

#include "engine/image_ops.h"
#include "engine/simd_clones.h"
#include "stars/background_statistics.h"
#include "stars/brightness_cap.h"
#include "stars/pdetected_star.h"
#include "stars/erasure_lookup.h"
#include "stars/sprite_extraction.h"
#include "stars/sprite_fade.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace qve {

namespace {

// Expects t within 0..1; 0.25 gives 0.15625 and 0.5 stays 0.5.
float smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

void releaseSprite(Star& star)
{
    // Swapping with an empty temporary releases the memory, where clear would keep the capacity.
    std::vector<float>().swap(star.pixels);
    std::vector<float>().swap(star.alpha);
}

// The most any channel rises above its background, never below 0:
// r = 0, then r = d > r ? d : r for each channel's difference d in turn (a
// NaN difference keeps r). All channels of a pixel are taken at once, so
// the residual is written once, not once a channel.
template <int N>
QV_SIMD_INLINE void residualRunKernel(const float* const* source, const float* const* background, int channels,
                                      std::size_t count, float* residual)
{
    using V = SimdVec<float, N>;
    std::size_t i = 0;
    for (; i + N <= count; i += N) {
        V r = {};
        for (int c = 0; c < channels; ++c) {
            V s, b;
            // Copying bytes loads the vector without requiring the plane to be aligned to its
            // size.
            __builtin_memcpy(&s, source[c] + i, sizeof(V));
            __builtin_memcpy(&b, background[c] + i, sizeof(V));
            const V d = s - b;
            r = d > r ? d : r;
        }
        __builtin_memcpy(residual + i, &r, sizeof(V));
    }
    // The last samples, fewer than N, go through the same comparison, so the result does not
    // depend on the vector width.
    for (; i < count; ++i) {
        float r = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const float d = source[c][i] - background[c][i];
            r = d > r ? d : r;
        }
        residual[i] = r;
    }
}

QV_SIMD_DISPATCH(void, residualRun, residualRunKernel,
                 (const float* const* source, const float* const* background, int channels, std::size_t count,
                  float* residual),
                 (source, background, channels, count, residual))

// residual: one plane, the highest channel above its background.
void residualAbove(const Image& source, const Image& background, std::vector<float>& residual)
{
    // The background must match the source in size and channels, as only the source's counts are
    // used for indexing.
    std::vector<const float*> s, b;
    for (int c = 0; c < source.channels; ++c) {
        s.push_back(source.plane(c));
        b.push_back(background.plane(c));
    }
    residual.resize(source.planeSize());
    residualRun(s.data(), b.data(), source.channels, residual.size(), residual.data());
}

} // namespace

void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures)
{
    StarDetectScratch once;
    detectStars(source, stars, starless, params, erasures, once);
}

void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures,
                 StarDetectScratch& scratch)
{
    stars.clear();
    // Starts as a full copy and loses light region by region, so an image without stars comes back
    // unchanged.
    starless = source;
    if (source.width <= 0 || source.height <= 0 || source.channels <= 0) return;

    const int W = source.width, H = source.height, C = source.channels;
    const std::size_t N = source.planeSize();

    Image& background = scratch.background;
    std::vector<float>& residual = scratch.residual;
    double median = 0.0, spread = 0.0;
    // A sourceRevision of 0 switches reuse off. Otherwise the caller must change it whenever the
    // pixels change, since besides it only the blur scale and the buffer sizes are compared.
    const bool kept = scratch.sourceRevision != 0 && scratch.keptRevision == scratch.sourceRevision &&
                      scratch.keptScale == params.bgScale && background.width == W && background.height == H &&
                      background.channels == C && background.samples.size() == N * std::size_t(C) &&
                      residual.size() == N;
    if (kept) {
        median = scratch.keptMedian;
        spread = scratch.keptSpread;
    } else {
        // Cleared before the buffers are overwritten, so an exception midway cannot leave an old
        // revision vouching for half-written data.
        scratch.keptRevision = 0;
        gaussianBlurInto(source, background, params.bgScale, 0.01f);

        reserveUntouched(residual, N);
        residualAbove(source, background, residual);
        medianAndSpread(residual, median, spread);
        scratch.keptRevision = scratch.sourceRevision;
        scratch.keptScale = params.bgScale;
        scratch.keptMedian = median;
        scratch.keptSpread = spread;
    }
    // Light of channel c above its background at pixel i, never negative.
    auto excess = [&](int c, std::size_t i) {
        // Reads the source, not starless, so light already subtracted for one star does not alter
        // the next.
        const float d = source.plane(c)[i] - background.plane(c)[i];
        return d > 0.0f ? d : 0.0f;
    };

    // Median 0.002, spread 0.001 and threshold 5 give tHi 0.007, tLo 0.004 and a ramp of 0.003.
    // The floor on the ramp keeps the later division defined when both thresholds meet.
    const float tHi = float(median + double(params.threshold) * spread);
    const float tLo = float(median + 0.4 * double(params.threshold) * spread);
    const float ramp = std::max(tHi - tLo, 1e-6f);

    const std::vector<StarErasure> noErasures;
    const std::vector<StarErasure>& erasureList = erasures ? *erasures : noErasures;
    std::unique_ptr<ErasureGrid> grid;
    if (!erasureList.empty()) grid = std::make_unique<ErasureGrid>(erasureList, W, H);
    ErasureHits hits(&erasureList, grid.get());

    std::vector<unsigned char>& visited = scratch.visited;
    reserveUntouched(visited, N);
    visited.resize(N);
    std::vector<int32_t> stack;
    std::vector<int32_t> region;
    // Computed in 64 bits so that a large maxStarRadius cannot overflow.
    const long long span = 2LL * params.maxStarRadius;

    // Seeds are rare: runs of samples that all stay below tHi are passed
    // over a block at a time, with a test the compiler widens to vectors.
    constexpr int kSeedBlock = 32;
    // Border pixels never seed, which lets the peak test read all eight neighbours without bounds
    // checks. Floods may still reach the border.
    for (int y = 1; y < H - 1; ++y) {
        const float* row = residual.data() + std::size_t(y) * std::size_t(W);
        for (int x0 = 1; x0 < W - 1; x0 += kSeedBlock) {
            const int x1 = std::min(W - 1, x0 + kSeedBlock);
            int any = 0;
            if (x1 - x0 == kSeedBlock) {
                const float* block = row + x0;
                for (int k = 0; k < kSeedBlock; ++k) any |= int(block[k] >= tHi);
            } else {
                for (int x = x0; x < x1; ++x) any |= int(row[x] >= tHi);
            }
            if (!any) continue;
            for (int x = x0; x < x1; ++x) {
                const std::size_t seed = std::size_t(y) * std::size_t(W) + std::size_t(x);
                const float sv = residual[seed];
                if (visited[seed] || !(sv >= tHi)) continue;
                bool isPeak = true;
                // Only a strictly brighter neighbour disqualifies a seed. On a flat saturated top
                // the first pixel scanned can therefore still seed, and its flood claims the rest.
                for (int dy = -1; dy <= 1 && isPeak; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && residual[seed + std::ptrdiff_t(dy) * W + dx] > sv) {
                            isPeak = false;
                            break;
                        }
                if (!isPeak) continue;

                stack.clear();
                region.clear();
                // Pixels are marked when pushed, not when popped, so none enters the stack twice.
                visited[seed] = 1;
                stack.push_back(int32_t(seed));
                double sum = 0.0, sumX = 0.0, sumY = 0.0;
                float peak = 0.0f;
                int minX = x, maxX = x, minY = y, maxY = y;
                bool dropped = false;
                while (!stack.empty()) {
                    const int32_t p = stack.back();
                    stack.pop_back();
                    region.push_back(p);
                    const int px = p % W, py = p / W;
                    const float v = residual[std::size_t(p)];
                    // The residual weights the position sums, which pulls the star's centre toward
                    // its brighter pixels.
                    sum += v;
                    sumX += double(px) * v;
                    sumY += double(py) * v;
                    peak = std::max(peak, v);
                    minX = std::min(minX, px);
                    maxX = std::max(maxX, px);
                    minY = std::min(minY, py);
                    maxY = std::max(maxY, py);
                    // With maxStarRadius 10, a region 21 pixels wide passes and one of 22 is
                    // abandoned. Its pixels stay visited, so the same blob cannot seed again.
                    if (maxX - minX > span || maxY - minY > span) {
                        dropped = true;
                        break;
                    }
                    auto tryPush = [&](int nx, int ny) {
                        if (nx < 0 || nx >= W || ny < 0 || ny >= H) return;
                        const std::size_t n = std::size_t(ny) * std::size_t(W) + std::size_t(nx);
                        // Growth needs more than tLo, which a NaN residual never satisfies. Only
                        // the four edge neighbours are tried, so regions touching at a corner stay
                        // separate.
                        if (visited[n] || !(residual[n] > tLo)) return;
                        visited[n] = 1;
                        stack.push_back(int32_t(n));
                    };
                    tryPush(px + 1, py);
                    tryPush(px - 1, py);
                    tryPush(px, py + 1);
                    tryPush(px, py - 1);
                }
                if (dropped) continue;
                // Tested before starless is touched, so a rejected region keeps its light in the
                // picture.
                if (peak < params.minBrightness || sum <= 0.0) continue;

                Star star = detectedStar(sumX, sumY, sum, minX, minY, maxX - minX + 1, maxY - minY + 1, C);

                hits.collect(minX, minY, maxX - minX + 1, maxY - minY + 1);
                float brightness = 0.0f;
                for (const int32_t p : region) {
                    const std::size_t i = std::size_t(p);
                    const float v = residual[i];
                    brightness = std::max(brightness, v);
                    // The weight runs from 0 at tLo to 1 at tHi, so the subtraction fades out
                    // toward the region's edge instead of leaving a hard rim.
                    const float t = std::clamp((v - tLo) / ramp, 0.0f, 1.0f);
                    const float a = smoothstep01(t);
                    float cover = 0.0f, toBackground = 0.0f;
                    if (!hits.hits.empty()) hits.weightsAt(double(p % W), double(p / W), cover, toBackground);
                    for (int c = 0; c < C; ++c) {
                        float& out = starless.plane(c)[i];
                        // A sample of 0.9 with an excess of 0.6 drops to its background of 0.3 at
                        // full weight; toBackground 1 leaves it as it was.
                        out = std::max(0.0f, out - excess(c, i) * (1.0f - toBackground) * a);
                    }
                }
                star.brightness = brightness;

                auto readPixel = [&](int64_t index, float* dst) {
                    for (int c = 0; c < C; ++c) dst[c] = excess(c, std::size_t(index));
                };
                // True for this star's own region too, and for regions that were dropped or
                // rejected earlier.
                auto excluded = [&](int64_t index) { return visited[std::size_t(index)] != 0; };
                extractStarSprite(star, region, minX, minY, maxX, maxY, W, H, C, params,
                                  readPixel, excluded);
                // On false the star stays in the list, but hidden, without a depth and with its
                // sprite memory released.
                if (!fadeStarSprite(star, hits)) {
                    star.hidden = true;
                    star.depth = -1.0f;
                    releaseSprite(star);
                }
                stars.push_back(std::move(star));
            }
        }
    }

    // Runs after all subtraction, so the light of stars cut here stays removed from starless.
    capStarsByBrightness(stars, params.maxStars);
}

} // namespace qve
