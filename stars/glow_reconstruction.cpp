// A bright star's halo is close to radially symmetric, so a radial profile
// measured around its peak predicts the glow under an unwanted feature: the
// sprite under a blend-into-glow erasure, or a faint companion in the glow.
#include "stars/residual_emission_private.h"

#include <algorithm>
#include <cmath>

namespace qve {

namespace {

// One float per 2-pixel distance bin around a centre; -1 where a bin held
// fewer than 4 samples. lo/hi hold, per bin, the nearest known bin at or
// below and at or above it (-1 when none), so a read never searches.
struct RadialProfile {
    std::vector<float> value;
    std::vector<int> lo, hi;

    // Must run after value is filled and before any reading. With known bins 1 and 3 of four, lo
    // becomes -1, 1, 1, 3 and hi becomes 1, 1, 3, 3.
    void finish()
    {
        const int n = int(value.size());
        lo.assign(std::size_t(n), -1);
        hi.assign(std::size_t(n), -1);
        int last = -1;
        for (int b = 0; b < n; ++b) {
            if (value[std::size_t(b)] >= 0.0f) last = b;
            lo[std::size_t(b)] = last;
        }
        last = -1;
        for (int b = n - 1; b >= 0; --b) {
            if (value[std::size_t(b)] >= 0.0f) last = b;
            hi[std::size_t(b)] = last;
        }
    }

    // Takes a radius in bin units and needs a non-empty profile. Radii beyond the end read the
    // last bin, and the limit is applied before the cast to int.
    int binAt(double r) const
    {
        const double b = std::trunc(r);
        const double lastBin = double(value.size() - 1);
        return int(b < lastBin ? b : lastBin);
    }

    // Blend-into-glow reading: the mean of the nearest known bins.
    float nearestMean(double r) const
    {
        // A negative result means that no bin is known; callers test for it before using the
        // value.
        if (value.empty()) return -1.0f;
        const int b = binAt(r);
        const int l = lo[std::size_t(b)], h = hi[std::size_t(b)];
        if (l < 0 && h < 0) return -1.0f;
        if (l < 0) return value[std::size_t(h)];
        if (h < 0) return value[std::size_t(l)];
        // On a known bin l and h are both that bin, so the mean is its own value.
        return (value[std::size_t(l)] + value[std::size_t(h)]) / 2.0f;
    }

    // Companion-removal reading: linear between the nearest known bins.
    float interpolated(double r) const
    {
        if (value.empty()) return -1.0f;
        const int b = binAt(r);
        const int l = lo[std::size_t(b)], h = hi[std::size_t(b)];
        if (l < 0 && h < 0) return -1.0f;
        if (l < 0) return value[std::size_t(h)];
        // On a known bin l equals h, and returning here avoids a division by zero below. Past the
        // last known bin the profile stays flat rather than being extrapolated.
        if (h < 0 || l == h) return value[std::size_t(l)];
        const double vl = value[std::size_t(l)], vh = value[std::size_t(h)];
        // With bins 2 and 4 holding 0.8 and 0.4, a radius of 3.5 gives 0.8 + 0.75 * (-0.4) = 0.5.
        return float(vl + (r - l) / double(h - l) * (vh - vl));
    }
};

// Halving the distance makes each bin two pixels wide: a pixel 7 away has radius 3.5 and falls in
// bin 3.
double profileRadius(int x, int y, int cx, int cy) { return std::hypot(double(x - cx), double(y - cy)) * 0.5; }

int profileBin(int x, int y, int cx, int cy) { return int(std::trunc(profileRadius(x, y, cx, cy))); }

// Upper median: the element at n / 2 after a partial selection.
float upperMedian(std::vector<float>& v)
{
    // v must not be empty and is left reordered. Four values give the third smallest.
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The L profile (index 0) and one profile per channel (1..C) from the
// chosen pixels around (cx, cy). Samples are grouped by bin with a
// counting pass, so the whole build is linear in the pixel count.
std::vector<RadialProfile> radialProfileMedians(const ResidualScene& s,
                                                const std::vector<int32_t>& chosen, int cx, int cy)
{
    // An empty choice of pixels leaves binCount at 0 and every profile empty, which the readers
    // answer with -1.
    std::vector<RadialProfile> profiles(std::size_t(s.channels) + 1);
    std::vector<int> bins(chosen.size());
    int binCount = 0;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        bins[k] = profileBin(chosen[k] % s.width, chosen[k] / s.width, cx, cy);
        binCount = std::max(binCount, bins[k] + 1);
    }
    // start[b] to start[b + 1] will delimit bin b in grouped. The grouping depends on position
    // alone, so one pass serves the L plane and all the channels.
    std::vector<std::size_t> start(std::size_t(binCount) + 1, 0);
    for (const int b : bins) ++start[std::size_t(b) + 1];
    for (int b = 0; b < binCount; ++b) start[std::size_t(b) + 1] += start[std::size_t(b)];
    std::vector<int32_t> grouped(chosen.size());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < chosen.size(); ++k) grouped[fill[std::size_t(bins[k])]++] = chosen[k];
    }
    std::vector<float> samples;
    for (int plane = 0; plane <= s.channels; ++plane) {
        RadialProfile& prof = profiles[std::size_t(plane)];
        prof.value.assign(std::size_t(binCount), -1.0f);
        for (int b = 0; b < binCount; ++b) {
            const std::size_t n = start[std::size_t(b) + 1] - start[std::size_t(b)];
            // Too few samples for a steady median; the bin stays at -1 and readers bridge it from
            // its known neighbours.
            if (n < 4) continue;
            // Refilled for each bin and plane, since the median selection shuffles the samples.
            samples.clear();
            for (std::size_t k = start[std::size_t(b)]; k < start[std::size_t(b) + 1]; ++k)
                samples.push_back(plane == 0 ? s.L[std::size_t(grouped[k])]
                                             : s.residualAt(plane - 1, grouped[k]));
            prof.value[std::size_t(b)] = upperMedian(samples);
        }
        prof.finish();
    }
    return profiles;
}

// Puts the starless image's fine texture (its departure from the 7 x 7 local
// mean) back into the last emitted sprite, by weight w per pixel.
template <class Weight>
void putTextureBack(ResidualScene& s, std::span<const int32_t> component, std::size_t starsBefore,
                    Weight w)
{
    // The starless image is optional, and it is indexed with the scene's own pixel indices, so its
    // size must match the scene exactly.
    const Image* sl = s.starless;
    if (!sl || sl->width != s.width || sl->height != s.height || sl->channels < 1 ||
        sl->samples.size() < sl->planeSize() * std::size_t(sl->channels))
        return;
    // If the emission added no star, the last one in the list belongs to an earlier component and
    // must not be touched.
    if (s.stars.size() == starsBefore) return;
    Star& star = s.stars.back();
    if (star.pixels.empty()) return;
    for (const int32_t p : component) {
        const double weight = w(p);
        if (!(weight > 0.001)) continue;
        const int x = p % s.width, y = p / s.width;
        // The sprite's box need not cover the whole component; pixels outside it have no slot in
        // star.pixels.
        if (x < star.boxX || x >= star.boxX + star.boxW || y < star.boxY || y >= star.boxY + star.boxH)
            continue;
        const std::size_t k = std::size_t(y - star.boxY) * std::size_t(star.boxW) + std::size_t(x - star.boxX);
        for (int c = 0; c < star.channels; ++c) {
            // A sprite channel that the starless image lacks takes its texture from plane 0.
            const float* plane = sl->plane(c < sl->channels ? c : 0);
            double sum = 0.0;
            int count = 0;
            // The window is cut at the picture's edges and the mean divides by the pixels really
            // summed: 49 inside, 16 in a corner.
            for (int yy = std::max(0, y - 3); yy <= std::min(s.height - 1, y + 3); ++yy)
                for (int xx = std::max(0, x - 3); xx <= std::min(s.width - 1, x + 3); ++xx) {
                    sum += plane[std::size_t(yy) * std::size_t(s.width) + std::size_t(xx)];
                    ++count;
                }
            const float mean = float(sum / count);
            float& value = star.pixels[k * std::size_t(star.channels) + std::size_t(c)];
            const float here = plane[std::size_t(p)];
            // Only the departure from the mean is added, so the smooth level of the sprite stays.
            // A value of 0.2 with here 0.35, mean 0.30 and weight 0.5 becomes 0.225.
            value = std::clamp(float(value + (here - mean) * weight), 0.0f, 1.0f);
        }
    }
}

// An erasure with the factor that fits the radial profile to the brightness measured just around
// it.
struct GlowRing {
    StarErasure erasure;
    float scale = 1.0f;
};

} // namespace

// Emits the component as one star whose pixels under blend-into-glow erasures are replaced by the
// halo's radial profile. The profile comes from the unerased pixels, is scaled per erasure by the
// ring around it, and reaches emitStar through an override. The component must not be empty.
void emitIntoGlow(ResidualScene& s, std::span<const int32_t> component, const ComponentBounds& b)
{
    ErasureHits hits(&s.erasures, s.erasureGrid);
    hits.collect(b.minX, b.minY, b.width(), b.height());
    auto glowAt = [&](int64_t p) {
        float cover = 0.0f, toBackground = 0.0f, glow = 0.0f;
        hits.weightsAt(double(p % s.width), double(p / s.width), cover, toBackground, &glow);
        return glow;
    };

    int32_t centre = component[0];
    // The brightest pixel serves as the halo's centre; among equals the first in component order
    // wins.
    for (const int32_t p : component)
        if (s.L[std::size_t(p)] > s.L[std::size_t(centre)]) centre = p;
    const int cx = centre % s.width, cy = centre / s.width;

    // Pixels under a glow erasure stay out of the profile, or the feature being removed would
    // raise the very glow that replaces it.
    std::vector<int32_t> outside;
    for (const int32_t p : component)
        if (!(glowAt(p) > 0.0f)) outside.push_back(p);
    const std::vector<RadialProfile> profiles = radialProfileMedians(s, outside, cx, cy);
    const RadialProfile& lum = profiles[0];

    std::vector<GlowRing> rings;
    std::vector<float> ringL, ringF;
    // Every erasure whose reach square overlaps the bounds also touches the
    // collected box (one pixel wider), so the collected positions, in list
    // order, hold all the candidates without a walk over the whole list.
    for (const int index : hits.hits) {
        const StarErasure& e = s.erasures[std::size_t(index)];
        if (e.mode != EraseIntoGlow) continue;
        const double reach = e.radius + e.feather;
        if (e.x + reach < b.minX || e.x - reach > b.maxX || e.y + reach < b.minY || e.y - reach > b.maxY)
            continue;
        // The ring grows with the erasure but is at least 4 pixels wide: radius 10 gives 6, radius
        // 5 gives 4.
        const double ringWidth = std::max(4.0, 0.6 * e.radius);
        ringL.clear();
        ringF.clear();
        for (const int32_t p : component) {
            const int x = p % s.width, y = p / s.width;
            const double dx = x - e.x, dy = y - e.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d >= reach && d <= reach + ringWidth)) continue;
            float cover = 0.0f, toBackground = 0.0f, glow = 0.0f;
            hits.weightsAt(x, y, cover, toBackground, &glow);
            // Ring pixels under another erasure, of whatever mode, would not show the plain halo.
            if (cover > 0.0f || glow > 0.0f) continue;
            const float f = lum.nearestMean(profileRadius(x, y, cx, cy));
            if (!(f > 1e-6f)) continue;
            ringL.push_back(s.L[std::size_t(p)]);
            ringF.push_back(f);
        }
        // The scale stays 1 when the ring has fewer than 8 usable samples or a median is not
        // clearly positive, so the profile is then used as measured.
        GlowRing ring{e, 1.0f};
        if (ringL.size() > 7) {
            const float medF = upperMedian(ringF);
            const float medL = upperMedian(ringL);
            // Measured light over predicted light, both as medians: 0.06 against 0.04 scales the
            // glow here by 1.5. The limits keep an odd ring from changing it more than fourfold.
            if (medF > 1e-6f && medL > 0.0f) ring.scale = std::clamp(medL / medF, 0.25f, 4.0f);
        }
        rings.push_back(ring);
    }

    auto glowOverride = [&](int64_t p, float* out) {
        const float g = glowAt(p);
        // Returning false leaves out unwritten; it happens where no glow erasure acts and where
        // the profile knows nothing.
        if (!(g > 0.0f)) return false;
        const int x = int(p % s.width), y = int(p / s.width);
        const double r = profileRadius(x, y, cx, cy);
        const float f = lum.nearestMean(r);
        if (f < 0.0f) return false;
        float k = 1.0f;
        double strongest = 0.0;
        // Where erasures overlap, the strongest at this pixel supplies the scale; on a tie the
        // earlier one in the list does.
        for (const GlowRing& ring : rings) {
            const double st = erasureStrength(ring.erasure, x, y);
            if (st > strongest) {
                strongest = st;
                k = ring.scale;
            }
        }
        const float l = s.L[std::size_t(p)];
        for (int i = 0; i < s.channels; ++i) {
            // The colour comes from the channel's profile relative to the L profile, capped at 4.
            // Where the profile is too faint to divide by, the pixel's own colour ratio stands in,
            // and after that a neutral 1.
            const float B = profiles[std::size_t(i) + 1].nearestMean(r);
            const float J = s.residualAt(i, p);
            float ratio;
            if (f > 1e-5f && B >= 0.0f) ratio = std::min(B / f, 4.0f);
            else if (l > 1e-6f) ratio = J / l;
            else ratio = 1.0f;
            // Blends from the pixel's own value J to the modelled glow by the strength g, so the
            // feathered edge joins without a step. With a model of 0.10, J 0.30 and g 0.75 the
            // result is 0.15.
            out[i] = std::max(0.0f, (f * k * ratio - J) * g + J);
        }
        return true;
    };
    const SpriteOverride override(glowOverride);
    // Taken before the emission so that putTextureBack can tell whether a star was added.
    const std::size_t before = s.stars.size();
    emitStar(s, component, [](int64_t) { return 1.0; }, &override);
    // Texture returns in proportion to the erasure strength, because the profile that replaced
    // those pixels is smooth.
    putTextureBack(s, component, before, [&](int64_t p) { return double(glowAt(p)); });
}

// Emits the component as one star with its faint companion peaks flattened into the primary's
// halo. kept[0] is the primary and the other entries are candidates. Each accepted candidate gets
// a label and a replacement level for its pixels, and the overrides at the end read those two
// planes. kept must not be empty, and its peaks must lie inside the bounds.
void emitWithoutCompanions(ResidualScene& s, std::span<const int32_t> component,
                           const ComponentBounds& b, const std::vector<int32_t>& kept)
{
    const int W = s.width;
    const int bw = b.width(), bh = b.height();
    const std::size_t boxSize = std::size_t(bw) * std::size_t(bh);
    // The working planes cover only the bounding box, so picture indices have to be converted
    // before they are used there.
    auto local = [&](int x, int y) { return std::size_t(y - b.minY) * std::size_t(bw) + std::size_t(x - b.minX); };
    auto localOf = [&](int64_t p) { return local(int(p % W), int(p / W)); };
    auto Lat = [&](int64_t p) { return s.L[std::size_t(p)]; };

    std::vector<unsigned char> member(boxSize, 0);
    // owner is the position in kept of the peak whose square covers a pixel, label is non-negative
    // once a companion there has been removed, and listPos is valid only for pixels of the list
    // being worked on.
    std::vector<int> owner(boxSize, -1), label(boxSize, -1), listPos(boxSize, -1);
    std::vector<float> model(boxSize, 0.0f);
    // Scratch marks are generation stamps: "clearing" the scratch mask for
    // the next flood is one increment, not a pass over the whole bounds.
    std::vector<uint32_t> stamp(boxSize, 0);
    uint32_t generation = 0;
    for (const int32_t p : component) member[localOf(p)] = 1;

    const int sep = s.params.peakSeparation;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const int px = kept[k] % W, py = kept[k] / W;
        // Each peak claims a square reaching sep pixels to every side, so 3 gives 7 x 7. Where
        // squares overlap, the peak earlier in kept holds the pixel.
        for (int y = std::max(b.minY, py - sep); y <= std::min(b.maxY, py + sep); ++y)
            for (int x = std::max(b.minX, px - sep); x <= std::min(b.maxX, px + sep); ++x)
                if (owner[local(x, y)] < 0) owner[local(x, y)] = int(k);
    }
    // The component's whole light, against which the removal limit below is measured.
    double total = 0.0;
    for (const int32_t p : component) total += Lat(p);
    double removedSoFar = 0.0;
    int nextLabel = 1;

    const int32_t p0 = kept[0];
    const int cx = p0 % W, cy = p0 / W;
    std::vector<int32_t> primaryPixels;
    for (const int32_t p : component) {
        const int o = owner[localOf(p)];
        // Squares around the companions are left out, so their light does not lift the halo
        // profile that is to replace them.
        if (o == -1 || o == 0) primaryPixels.push_back(p);
    }
    const std::vector<RadialProfile> profiles = radialProfileMedians(s, primaryPixels, cx, cy);
    const RadialProfile& P = profiles[0];
    auto profileAt = [&](int64_t p) { return P.interpolated(profileRadius(int(p % W), int(p / W), cx, cy)); };

    // The four neighbours, in the walk order right, left, below, above,
    // inside the bounds; returns how many were written.
    auto neighbours = [&](int64_t p, int64_t* out) {
        // Checking x and y against the bounds keeps p + 1 and p - 1 from wrapping into another
        // row. Membership in the component is left to the caller.
        const int x = int(p % W), y = int(p / W);
        int n = 0;
        if (x + 1 <= b.maxX) out[n++] = p + 1;
        if (x - 1 >= b.minX) out[n++] = p - 1;
        if (y + 1 <= b.maxY) out[n++] = p + W;
        if (y - 1 >= b.minY) out[n++] = p - W;
        return n;
    };

    // Highest value first, ties to the larger pixel index.
    std::vector<std::pair<float, int64_t>> heap;
    auto heapPush = [&](int64_t p) {
        heap.emplace_back(Lat(p), p);
        std::push_heap(heap.begin(), heap.end());
    };
    auto heapPop = [&]() {
        std::pop_heap(heap.begin(), heap.end());
        const int64_t p = heap.back().second;
        heap.pop_back();
        return p;
    };

    // Sums the light around a peak by flooding outwards, brightest pixel first, until the flood
    // reaches something brighter than its start. Pixels of equal brightness are still included.
    auto basinFlux = [&](int64_t start) {
        ++generation;
        heap.clear();
        stamp[localOf(start)] = generation;
        heapPush(start);
        double flux = 0.0;
        const float top = Lat(start);
        int64_t nb[4];
        while (!heap.empty()) {
            const int64_t q = heapPop();
            if (q != start && Lat(q) > top) break;
            flux += Lat(q);
            const int n = neighbours(q, nb);
            for (int k = 0; k < n; ++k) {
                const std::size_t l = localOf(nb[k]);
                if (!member[l] || stamp[l] == generation) continue;
                // Marking on push, not on pop, keeps a pixel from entering the heap twice through
                // two neighbours.
                stamp[l] = generation;
                heapPush(nb[k]);
            }
        }
        return flux;
    };
    const double primaryFlux = basinFlux(p0);

    std::vector<int64_t> list, queue;
    std::vector<double> offset, previous, outsideSum;
    std::vector<int> outsideCount;
    std::vector<unsigned char> known;
    std::vector<float> rec;
    const float wipe = s.params.companionWipe;
    const float prominence = s.params.minProminence;

    // Runs from the last kept peak down to position 1, so the primary is never a candidate and a
    // list of one skips the loop.
    for (std::size_t idx = kept.size() - 1; idx >= 1; --idx) {
        const int64_t p = kept[idx];
        const float Lp = Lat(p);
        // Skips peaks already swallowed by a removed companion and peaks too bright next to the
        // primary. With a companionWipe of 0.5 and a primary of 0.8, a peak of 0.4 or more stays.
        if (label[localOf(p)] >= 0 || Lp >= Lat(p0) * wipe) continue;
        // A peak whose basin holds more than half the primary's flux counts as a star in its own
        // right and is kept.
        if (basinFlux(p) > 0.5 * primaryFlux) continue;

        // Saddle: the lowest level the flood from p passes before it meets
        // something at least as bright as p, or a removed companion.
        ++generation;
        heap.clear();
        stamp[localOf(p)] = generation;
        heapPush(p);
        float saddle = Lp;
        bool met = false;
        int64_t nb[4];
        while (!heap.empty()) {
            const int64_t q = heapPop();
            // Unlike basinFlux, this flood also stops at an equal level, so a twin peak of the
            // same height ends it.
            if ((q != p && Lat(q) >= Lp) || label[localOf(q)] >= 0) {
                met = true;
                break;
            }
            // Because the brightest reachable pixel is taken first, the minimum so far is the
            // highest pass out of the peak. Levels 0.30, 0.22, 0.25, 0.31 along the only way out
            // give a saddle of 0.22.
            saddle = std::min(saddle, Lat(q));
            const int n = neighbours(q, nb);
            for (int k = 0; k < n; ++k) {
                const std::size_t l = localOf(nb[k]);
                if (!member[l] || stamp[l] == generation) continue;
                stamp[l] = generation;
                heapPush(nb[k]);
            }
        }
        // A flood that ran dry met no other peak, so there is no saddle to cut at. A peak of 0.30
        // over a saddle of 0.22 has a prominence of 0.08 and is skipped when the minimum is
        // higher.
        if (!met || Lp - saddle < prominence) continue;

        // Core: the companion's own pixels above the saddle.
        ++generation;
        list.clear();
        queue.clear();
        stamp[localOf(p)] = generation;
        queue.push_back(p);
        while (!queue.empty()) {
            const int64_t q = queue.back();
            queue.pop_back();
            list.push_back(q);
            const int n = neighbours(q, nb);
            for (int k = 0; k < n; ++k) {
                const std::size_t l = localOf(nb[k]);
                const float v = Lat(nb[k]);
                if (!member[l] || label[l] >= 0 || stamp[l] == generation) continue;
                // Both bounds are strict: saddle pixels stay out of the core, which would
                // otherwise leak over the pass into the neighbouring peak.
                if (!(saddle < v && v < Lp)) continue;
                stamp[l] = generation;
                queue.push_back(nb[k]);
            }
        }
        const int px = int(p % W), py = int(p / W);
        auto distanceFromP = [&](int64_t q) {
            const double dx = double(q % W - px), dy = double(q / W - py);
            return std::sqrt(dx * dx + dy * dy);
        };
        double rmax = 1.0;
        for (const int64_t q : list) rmax = std::max(rmax, distanceFromP(q));
        // Limits the halo by the size of the core: a core reaching 2 pixels from the peak allows
        // 14. The minimum rmax of 1 gives a single-pixel core a reach of 10.
        const double reach = 4.0 * rmax + 6.0;

        // Halo: the companion's skirt, as long as it keeps falling (within
        // half the prominence) and stays near p and out of other peaks.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const int64_t q = list[i];
            // The limit is taken from the pixel the flood comes from, so noise may lift the skirt
            // slightly without ending it.
            const float limit = Lat(q) + 0.5f * prominence;
            const int n = neighbours(q, nb);
            for (int k = 0; k < n; ++k) {
                const std::size_t l = localOf(nb[k]);
                const float v = Lat(nb[k]);
                if (!member[l] || label[l] >= 0 || stamp[l] == generation) continue;
                if (!(v < Lp) || !(v <= limit)) continue;
                // Pixels claimed by another peak's square are refused, while unclaimed ones and
                // the companion's own are open.
                if (owner[l] != -1 && owner[l] != int(idx)) continue;
                if (distanceFromP(nb[k]) > reach) continue;
                stamp[l] = generation;
                list.push_back(nb[k]);
            }
        }

        // Offset field: the glow model's error along the rim, carried inward
        // and relaxed.
        const std::size_t n = list.size();
        for (std::size_t i = 0; i < n; ++i) listPos[localOf(list[i])] = int(i);
        auto isListed = [&](std::size_t l) { return stamp[l] == generation; };
        auto outsideValue = [&](int64_t q) {
            const std::size_t l = localOf(q);
            // Next to a companion already removed, its replacement level counts and not its
            // original light, so adjoining patches meet at the same level.
            const float v = label[l] < 0 ? Lat(q) : model[l];
            return double(v) - double(std::max(0.0f, profileAt(q)));
        };
        offset.assign(n, 0.0);
        outsideSum.assign(n, 0.0);
        outsideCount.assign(n, 0);
        known.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const int m = neighbours(list[i], nb);
            for (int k = 0; k < m; ++k)
                if (!isListed(localOf(nb[k]))) {
                    outsideSum[i] += outsideValue(nb[k]);
                    ++outsideCount[i];
                }
            if (outsideCount[i] > 0) {
                // Rim pixels take the mean error of their outside neighbours and stay fixed from
                // here on; they anchor the relaxation.
                offset[i] = outsideSum[i] / outsideCount[i];
                known[i] = 1;
            }
        }
        {
            // A copy, so that known keeps marking the rim alone. The queue now holds list
            // positions instead of pixels and is read from the front, which gives each inner pixel
            // the offset of a rim pixel the fewest steps away as its starting value.
            std::vector<unsigned char> reached(known);
            queue.clear();
            for (std::size_t i = 0; i < n; ++i)
                if (known[i]) queue.push_back(int64_t(i));
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const std::size_t i = std::size_t(queue[head]);
                const int m = neighbours(list[i], nb);
                for (int k = 0; k < m; ++k) {
                    const std::size_t l = localOf(nb[k]);
                    if (!isListed(l)) continue;
                    const std::size_t j = std::size_t(listPos[l]);
                    if (reached[j]) continue;
                    reached[j] = 1;
                    offset[j] = offset[i];
                    queue.push_back(int64_t(j));
                }
            }
        }
        // Each sweep replaces an inner offset by the mean of its neighbours: 0.02, 0.02, 0.04 and
        // 0.04 give 0.03. Reading from previous makes the result independent of the list's order.
        // The sweep count is fixed, so the cost is bounded and the field is smoothed rather than
        // solved exactly.
        for (int sweep = 0; sweep < 48; ++sweep) {
            previous = offset;
            for (std::size_t i = 0; i < n; ++i) {
                if (known[i]) continue;
                const int m = neighbours(list[i], nb);
                if (m == 0) continue;
                double sum = outsideSum[i];
                for (int k = 0; k < m; ++k) {
                    const std::size_t l = localOf(nb[k]);
                    if (isListed(l)) sum += previous[std::size_t(listPos[l])];
                }
                offset[i] = sum / m;
            }
        }

        rec.assign(n, 0.0f);
        double removed = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t q = list[i];
            // The replacement is profile plus offset, held between 0 and the pixel's own light, so
            // a removal can only darken. Profile 0.10, offset 0.02 and light 0.30 give 0.12 and
            // count 0.18 as removed.
            double r = std::max(0.0, double(std::max(0.0f, profileAt(q))) + offset[i]);
            r = std::min(r, double(Lat(q)));
            rec[i] = float(r);
            removed += std::max(0.0, double(Lat(q)) - double(rec[i]));
        }
        // All removals together may take at most a quarter of the component's light. A companion
        // that would pass the limit is left unlabelled, and the loop goes on, since a smaller one
        // may still fit.
        if (removedSoFar + removed <= 0.25 * total) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t l = localOf(list[i]);
                // From here on the label stops later saddle floods, bars later lists from these
                // pixels and makes model the level seen by their rims.
                label[l] = nextLabel;
                model[l] = rec[i];
            }
            ++nextLabel;
            removedSoFar += removed;
        }
    }

    auto labelledModel = [&](int64_t p, float& m) {
        const int x = int(p % W), y = int(p / W);
        // The bounds test must come before local, whose index is meaningful only inside the box.
        // Requiring positive light keeps the divisions by Lat(p) in the callers below away from
        // zero.
        if (!b.contains(x, y)) return false;
        const std::size_t l = local(x, y);
        if (label[l] < 0 || !(Lat(p) > 0.0f)) return false;
        m = model[l];
        return true;
    };
    auto companionOverride = [&](int64_t p, float* out) {
        float m = 0.0f;
        if (!labelledModel(p, m)) return false;
        const double r = profileRadius(int(p % W), int(p / W), cx, cy);
        const float e = P.interpolated(r);
        const float l = Lat(p);
        for (int i = 0; i < s.channels; ++i) {
            const float f = profiles[std::size_t(i) + 1].interpolated(r);
            // The colour is that of the halo at this radius, capped at 4; where the profile is too
            // faint or the channel unknown, the pixel's own colour ratio is used.
            const float ratio = (e > 1e-5f && f >= 0.0f) ? std::min(f / e, 4.0f) : s.residualAt(i, p) / l;
            out[i] = std::max(0.0f, std::min(l, m) * ratio);
        }
        return true;
    };
    // The share of the pixel's light that stays with the star: a model of 0.12 under a light of
    // 0.30 gives 0.4. Pixels without a label keep full weight.
    auto weight = [&](int64_t p) {
        float m = 0.0f;
        if (!labelledModel(p, m)) return 1.0;
        return std::min(1.0, double(m) / double(Lat(p)));
    };
    const SpriteOverride override(companionOverride);
    const std::size_t before = s.stars.size();
    emitStar(s, component, weight, &override);
    // The complement of the emission weight: the more light was replaced by the smooth model, the
    // more texture returns, 0.6 in the case of 0.12 under 0.30, and none on unlabelled pixels.
    putTextureBack(s, component, before, [&](int64_t p) {
        float m = 0.0f;
        if (!labelledModel(p, m)) return 0.0;
        return std::max(0.0, 1.0 - double(m) / double(Lat(p)));
    });
}

} // namespace qve
