/*
 * Turns an image of star light into star records. The luminance plane is thresholded from its own
 * median and spread, and each unvisited local peak above the high threshold floods a region down
 * to the low one. A region may be split into components, and each component goes one of three
 * ways: into the glow, through companion removal, or straight to emitStar, which measures the
 * star, cuts its sprite and fades it under erasures. The scene struct carries the luminance,
 * thresholds and visited map between these steps, so it must be filled before the scan starts.
 */
#include "stars/residual_detection.h"

#include "stars/background_statistics.h"
#include "stars/brightness_cap.h"
#include "stars/pdetected_star.h"
#include "stars/residual_emission_private.h"
#include "stars/sprite_extraction.h"
#include "stars/sprite_fade.h"
#include "stars/star_split.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qve {

namespace {

// Expects t already clamped to 0..1. It is flat at both ends, so the blend starts and stops
// without a visible edge: 0.25 gives 0.15625 and 0.5 gives 0.5.
float smoothstep01(float t) { return t * t * (3.0f - 2.0f * t); }

// Matches the 8 values a SpriteOverride may write; with more channels emitStar ignores the
// override and uses the residual.
constexpr int kMaxOverrideChannels = 8;

// L >= tHi and no 8-neighbour inside the image strictly brighter.
bool passesPeakTest(const ResidualScene& s, int x, int y)
{
    const std::size_t i = std::size_t(y) * std::size_t(s.width) + std::size_t(x);
    const float v = s.L[i];
    // Negated so that a NaN fails the test as well.
    if (!(v >= s.tHi)) return false;
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= s.height) continue;
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx;
            if ((!dx && !dy) || nx < 0 || nx >= s.width) continue;
            // Strictly brighter, so the pixels of a flat top all pass; when companions are looked
            // for, thinPeaks reduces such a cluster.
            if (s.L[std::size_t(ny) * std::size_t(s.width) + std::size_t(nx)] > v) return false;
        }
    }
    return true;
}

} // namespace

// Keeps, brightest first, the peaks with no kept peak within separation.
// Kept peaks are filed in square cells at least the separation wide, so
// each test looks at the 3 x 3 cells around it instead of every kept peak
// (a welded region of a dense field can hold tens of thousands of peaks).
std::vector<int32_t> thinPeaks(const std::vector<int32_t>& sorted, int width,
                               const ComponentBounds& b, int separation)
{
    std::vector<int32_t> kept;
    // Widened before taking the absolute value, so neither that nor the square below can overflow.
    const long long sep = std::llabs(static_cast<long long>(separation));
    const long long sep2 = sep * sep;
    // A separation of 0 still needs a cell one pixel wide to divide by.
    long long cell = std::max(1LL, sep);
    auto cellsFor = [&](long long c) {
        return ((b.width() + c - 1) / c) * ((b.height() + c - 1) / c);
    };
    // Bounds the grid memory by the number of peaks. With 10 peaks the budget is 1064 cells; a
    // 1000 x 1000 box at separation 3 doubles its cell from 3 to 48, giving 21 x 21 = 441. Larger
    // cells stay correct, because the 3 x 3 search only needs cells no narrower than the
    // separation.
    const long long cellBudget = 4LL * static_cast<long long>(sorted.size()) + 1024;
    while (cellsFor(cell) > cellBudget) cell *= 2;
    const long long cellsX = (b.width() + cell - 1) / cell;
    const long long cellsY = (b.height() + cell - 1) / cell;
    // Each cell holds a linked list: head is the index in kept of its newest peak, next leads to
    // the one filed before, and -1 ends the list.
    std::vector<int> head(std::size_t(cellsX * cellsY), -1);
    std::vector<int> next;
    for (const int32_t p : sorted) {
        const long long px = p % width, py = p / width;
        // Peaks must lie inside b, or these cell coordinates would index outside head.
        const long long cx = (px - b.minX) / cell, cy = (py - b.minY) / cell;
        bool near = false;
        for (long long gy = std::max(0LL, cy - 1); gy <= std::min(cellsY - 1, cy + 1) && !near; ++gy)
            for (long long gx = std::max(0LL, cx - 1); gx <= std::min(cellsX - 1, cx + 1) && !near; ++gx)
                for (int k = head[std::size_t(gy * cellsX + gx)]; k >= 0; k = next[std::size_t(k)]) {
                    const long long dx = kept[std::size_t(k)] % width - px;
                    const long long dy = kept[std::size_t(k)] / width - py;
                    // Inclusive: at separation 3 an offset of (3, 0) gives 9 <= 9 and drops the
                    // peak, while (3, 1) gives 10 and keeps it.
                    if (dx * dx + dy * dy <= sep2) {
                        near = true;
                        break;
                    }
                }
        if (near) continue;
        const std::size_t c = std::size_t(cy * cellsX + cx);
        // next grows in step with kept, so next[k] always belongs to kept[k]; the index is taken
        // before the peak is appended.
        next.push_back(head[c]);
        head[c] = int(kept.size());
        kept.push_back(p);
    }
    return kept;
}

// An empty list returns the default box, whose width and height are 0.
ComponentBounds boundsOf(std::span<const int32_t> pixels, int width)
{
    ComponentBounds b;
    if (pixels.empty()) return b;
    b.minX = b.maxX = pixels[0] % width;
    b.minY = b.maxY = pixels[0] / width;
    for (const int32_t p : pixels) {
        const int x = p % width, y = p / width;
        b.minX = std::min(b.minX, x);
        b.maxX = std::max(b.maxX, x);
        b.minY = std::min(b.minY, y);
        b.maxY = std::max(b.maxY, y);
    }
    return b;
}

bool emitStar(ResidualScene& s, std::span<const int32_t> pixels, PixelWeight weight,
              const SpriteOverride* override)
{
    if (pixels.empty()) return false;
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    float peak = 0.0f;
    for (const int32_t p : pixels) {
        const float v = float(double(s.L[std::size_t(p)]) * weight(p));
        sum += v;
        sumX += double(p % s.width) * v;
        sumY += double(p / s.width) * v;
        peak = std::max(peak, v);
    }
    // Judged on weighted light, before anything is written to restore, so a rejected star leaves
    // no trace there.
    if (peak < s.params.minBrightness || !(sum > 0.0)) return false;
    const ComponentBounds b = boundsOf(pixels, s.width);

    Star star = detectedStar(sumX, sumY, sum, b.minX, b.minY, b.width(), b.height(), s.channels);
    star.brightness = peak;

    const bool useOverride = override && s.channels <= kMaxOverrideChannels;
    // Override values are taken as they are; the weight scales only the residual's own values.
    auto spriteValues = [&](int64_t index, float* dst) {
        if (useOverride && (*override)(index, dst)) return;
        const double w = weight(index);
        for (int c = 0; c < s.channels; ++c) dst[c] = float(double(s.residualAt(c, index)) * w);
    };

    ErasureHits hits(&s.erasures, s.erasureGrid);
    hits.collect(b.minX, b.minY, b.width(), b.height());
    if (s.restore && !s.restore->empty() && !hits.hits.empty()) {
        // The floor avoids a division by zero when both thresholds coincide, as they do with a
        // spread of 0.
        const float ramp = std::max(s.tHi - s.tLo, 1e-6f);
        std::vector<float> values(std::size_t(std::max(s.channels, kMaxOverrideChannels)));
        for (const int32_t p : pixels) {
            float cover = 0.0f, toBackground = 0.0f;
            hits.weightsAt(double(p % s.width), double(p / s.width), cover, toBackground);
            if (!(toBackground > 0.0f)) continue;
            const float v = float(double(s.L[std::size_t(p)]) * weight(p));
            // Light at tLo or below returns nothing to the background and light at tHi or above
            // returns its full share, so the faint rim of a star blends in gradually.
            const float a = smoothstep01(std::clamp((v - s.tLo) / ramp, 0.0f, 1.0f));
            spriteValues(p, values.data());
            for (int k = 0; k < s.restore->channels; ++k)
                s.restore->plane(k)[std::size_t(p)] +=
                    a * values[std::size_t(std::min(k, s.channels - 1))] * toBackground;
        }
    }

    // Covers pixels of regions flooded so far, this star's own included, since the flood marks
    // them before emission.
    auto excluded = [&](int64_t index) { return s.visited[std::size_t(index)] != 0; };
    extractStarSprite(star, pixels, b.minX, b.minY, b.maxX, b.maxY, s.width, s.height,
                      s.channels, s.params, spriteValues, excluded);
    // A star that does not survive the fade is still appended, but hidden and with depth -1.
    // Swapping with empty vectors frees the sprite memory, which clear() would keep allocated.
    if (!fadeStarSprite(star, hits)) {
        star.hidden = true;
        star.depth = -1.0f;
        std::vector<float>().swap(star.pixels);
        std::vector<float>().swap(star.alpha);
    }
    s.stars.push_back(std::move(star));
    return true;
}

void detectStarsFromResidual(const Image& residual, std::vector<Star>& stars,
                             const StarDetectParams& params, const Image* starless,
                             const std::vector<StarErasure>* erasures, Image* restore,
                             const std::vector<uint8_t>* regionMask)
{
    stars.clear();
    if (residual.width <= 0 || residual.height <= 0 || residual.channels <= 0) return;
    const int W = residual.width, H = residual.height, C = residual.channels;
    const std::size_t N = residual.planeSize();

    // emitStar adds to restore, so light left from an earlier run must go; a buffer of the right
    // shape is reused.
    if (restore) {
        if (restore->width == W && restore->height == H && restore->channels == C &&
            restore->samples.size() == N * std::size_t(C))
            restore->zero();
        else
            restore->allocate(W, H, C, residual.color);
    }

    // The scene keeps a reference to the list and a raw pointer to the grid, so both are declared
    // here to outlive it.
    const std::vector<StarErasure> noErasures;
    const std::vector<StarErasure>& erasureList = erasures ? *erasures : noErasures;
    std::unique_ptr<ErasureGrid> grid;
    if (!erasureList.empty()) grid = std::make_unique<ErasureGrid>(erasureList, W, H);

    ResidualScene s{residual, params, erasureList, grid.get(), starless, restore, stars};
    s.width = W;
    s.height = H;
    s.channels = C;
    // Starting from 0 with a greater-than test floors negative samples at 0 and ignores NaN.
    s.L.assign(N, 0.0f);
    for (int c = 0; c < C; ++c) {
        const float* r = residual.plane(c);
        for (std::size_t i = 0; i < N; ++i)
            if (r[i] > s.L[i]) s.L[i] = r[i];
    }
    double median = 0.0, spread = 0.0;
    medianAndSpread(s.L, median, spread);
    // With median 0.01, spread 0.002 and threshold 5, a seed needs 0.02 while its region grows
    // through pixels above 0.014.
    s.tHi = float(median + double(params.threshold) * spread);
    s.tLo = float(median + 0.4 * double(params.threshold) * spread);
    s.visited.assign(N, 0);

    auto whole = [](int64_t) { return 1.0; };
    std::vector<int32_t> stack, region, peaks;
    std::vector<std::vector<int32_t>> components;

    // Seeds skip the outermost pixels, but a flood may still run to the image edge.
    for (int y = 1; y < H - 1; ++y) {
        for (int x = 1; x < W - 1; ++x) {
            const std::size_t seed = std::size_t(y) * std::size_t(W) + std::size_t(x);
            if (s.visited[seed] || !passesPeakTest(s, x, y)) continue;

            stack.clear();
            region.clear();
            // Marked when pushed, not when popped, so a pixel enters the stack only once.
            s.visited[seed] = 1;
            stack.push_back(int32_t(seed));
            double sum = 0.0;
            float peak = 0.0f;
            while (!stack.empty()) {
                const int32_t p = stack.back();
                stack.pop_back();
                region.push_back(p);
                const float v = s.L[std::size_t(p)];
                sum += v;
                peak = std::max(peak, v);
                const int px = p % W, py = p / W;
                // Growth joins the four direct neighbours only, so regions that touch just at a
                // corner stay separate.
                auto tryPush = [&](int nx, int ny) {
                    if (nx < 0 || nx >= W || ny < 0 || ny >= H) return;
                    const std::size_t n = std::size_t(ny) * std::size_t(W) + std::size_t(nx);
                    if (s.visited[n] || !(s.L[n] > s.tLo)) return;
                    s.visited[n] = 1;
                    stack.push_back(int32_t(n));
                };
                tryPush(px + 1, py);
                tryPush(px - 1, py);
                tryPush(px, py + 1);
                tryPush(px, py - 1);
            }
            // Pixels of a dropped region stay visited and cannot seed again. The sum test also
            // drops regions without light, which can arise when tHi is 0.
            if (peak < params.minBrightness || !(sum > 0.0)) continue;
            // One touching pixel keeps the whole region, so a star crossing the mask's edge is not
            // cut. The test comes before splitting, so components outside the mask are emitted
            // too.
            if (regionMask) {
                bool touches = false;
                for (const int32_t p : region)
                    if ((*regionMask)[std::size_t(p)]) {
                        touches = true;
                        break;
                    }
                if (!touches) continue;
            }

            components.clear();
            if (params.splitPersistence > 0.0f)
                components = splitRegionByPersistence(region, s.L, W, params.splitPersistence,
                                                      params.minBrightness);
            else
                components.push_back(region);

            for (const std::vector<int32_t>& comp : components) {
                float compPeak = 0.0f;
                for (const int32_t p : comp) compPeak = std::max(compPeak, s.L[std::size_t(p)]);
                if (compPeak < params.minBrightness) continue;
                const ComponentBounds b = boundsOf(comp, W);

                ErasureHits hits(&erasureList, grid.get());
                hits.collect(b.minX, b.minY, b.width(), b.height());
                // Tested first: a component under such an erasure skips companion removal.
                if (hits.anyModeTwo()) {
                    emitIntoGlow(s, comp, b);
                    continue;
                }
                if (params.companionWipe <= 0.0f || comp.size() < 2) {
                    emitStar(s, comp, whole, nullptr);
                    continue;
                }
                peaks.clear();
                for (const int32_t p : comp) {
                    const int px = p % W, py = p / W;
                    if (px > 0 && px < W - 1 && py > 0 && py < H - 1 && passesPeakTest(s, px, py))
                        peaks.push_back(p);
                }
                if (peaks.size() < 2) {
                    emitStar(s, comp, whole, nullptr);
                    continue;
                }
                // thinPeaks relies on brightest first. The stable sort leaves equal peaks in
                // component order, so the choice between them is repeatable.
                std::stable_sort(peaks.begin(), peaks.end(), [&](int32_t a, int32_t b2) {
                    return s.L[std::size_t(a)] > s.L[std::size_t(b2)];
                });
                const std::vector<int32_t> kept = thinPeaks(peaks, W, b, params.peakSeparation);
                // A single remaining peak means there is no companion to remove.
                if (kept.size() < 2) {
                    emitStar(s, comp, whole, nullptr);
                    continue;
                }
                emitWithoutCompanions(s, comp, b, kept);
            }
        }
    }

    // Runs last because stars arrive in scan order, so the brightest are known only once the scan
    // is done.
    if (!regionMask) capStarsByBrightness(stars, params.maxStars);
}

} // namespace qve
