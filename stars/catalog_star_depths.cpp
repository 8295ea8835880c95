/*
 * Turns the detected stars of a plate-solved image into depths: catalogue and bright-table stars
 * are projected into the image, paired with the sprites, and the pairs' log distances are mapped
 * onto a depth band and blended with the scene. assignCatalogStarDepths drives these stages and
 * writes Star::depth only after its last early return, so a failure leaves the stars as they were.
 * The pairing lives in a StarCatalogMatch that the caller may keep; its key decides whether
 * matchStars runs again. catalogDepthFit later reads the depths back beside the report, index by
 * index, so both must come from the same star list.
 */
#include "stars/catalog_star_depths.h"

#include "stars/bright_star_table.h"
#include "stars/fnv_hash.h"
#include "stars/pdepth_band.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qve {

namespace {

// A catalogue star already projected into the image. For a bright-table star, ra and dec are the
// position after proper motion, not the table's own.
struct Candidate {
    double px, py;
    double distancePc;
    double ra, dec;
    float magnitude;
    bool fromBrightTable;
};

// Index of v in [0, count), v already scaled; NaN and far-out values clamp
// instead of overflowing the conversion.
int clampedIndex(double v, int count)
{
    // The negated comparison is what catches NaN: every comparison with it is false, so it lands
    // on index 0.
    if (!(v >= 0.0))
        return 0;
    if (v >= double(count - 1))
        return count - 1;
    return int(v);
}

// The bounds are inclusive, so a point exactly on the grown edge counts as inside.
struct GrownBox {
    double x0, y0, x1, y1;
    bool contains(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

GrownBox grownBox(const Star& s, double slack)
{
    // With boxX 10, boxW 4 and slack 3 the grown box spans 7 to 17.
    return {s.boxX - slack, s.boxY - slack, double(s.boxX) + s.boxW + slack, double(s.boxY) + s.boxH + slack};
}

// Candidates bucketed by cell, each cell's entries in insertion order.
struct CellGrid {
    double cell = 16.0;
    int cols = 1, rows = 1;
    // Cell c owns items[start[c]] up to, but not including, items[start[c + 1]].
    std::vector<int> start;  // cols * rows + 1 offsets into items
    std::vector<int> items;

    // Positions beyond the grid fall into the outermost column, so neither building nor searching
    // can index outside it.
    int column(double x) const { return clampedIndex(std::trunc(x / cell), cols); }
    int row(double y) const { return clampedIndex(std::trunc(y / cell), rows); }

    // A counting sort in two passes. cellsOf runs twice for each item and must report the same
    // cells both times, or the second pass would write outside the ranges counted by the first.
    // One item may go into several cells.
    template <typename CellOf>
    void build(int count, CellOf cellsOf)
    {
        start.assign(std::size_t(cols) * std::size_t(rows) + 1, 0);
        for (int i = 0; i < count; ++i)
            cellsOf(i, [&](int c) { ++start[std::size_t(c) + 1]; });
        // Counts were stored one slot ahead, so the running sum turns them into offsets: counts 2,
        // 0, 3 become 0, 2, 2, 5.
        for (std::size_t c = 1; c < start.size(); ++c)
            start[c] += start[c - 1];
        items.resize(std::size_t(start.back()));
        // A moving copy of the offsets; start itself must survive for the lookups.
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int i = 0; i < count; ++i)
            cellsOf(i, [&](int c) { items[std::size_t(fill[std::size_t(c)]++)] = i; });
    }
};

void resetReport(CatalogDepthFit* report)
{
    if (report)
        *report = CatalogDepthFit();
}

// Marks all n stars unmatched and sizes each array, so setMatch can write at any star index and
// nothing of an earlier matching remains. The key is left to the caller.
void resetMatch(StarCatalogMatch& m, std::size_t n)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m.source.assign(n, 0);
    m.logDistances.assign(n, 0.0);
    m.distances.assign(n, 0.0);
    m.raDeg.assign(n, nan);
    m.decDeg.assign(n, nan);
    m.magnitudes.assign(n, std::numeric_limits<float>::quiet_NaN());
    m.brightInField = 0;
}

void setMatch(StarCatalogMatch& m, std::size_t i, const Candidate& c)
{
    m.source[i] = c.fromBrightTable ? 2 : 1;
    m.distances[i] = c.distancePc;
    // Distances below one parsec count as 1, so the logarithm is never negative: 0.5 pc gives 0,
    // 100 pc gives 2. The distances array keeps the unfloored value.
    m.logDistances[i] = std::log10(std::max(c.distancePc, 1.0));
    m.raDeg[i] = c.ra;
    m.decDeg[i] = c.dec;
    m.magnitudes[i] = c.magnitude;
}

// Gives each star its nearest candidate, then lets bright-table stars override. Every failing
// return comes before resetMatch, so match is rewritten only once the matching is sure to finish.
bool matchStars(const Image& depthMap, const std::vector<Star>& stars, const CatalogDepthSettings& settings,
                const Wcs& wcs, const StarCatalogSet& catalogs, double epoch, StarCatalogMatch& match)
{
    double ra0 = 0.0, dec0 = 0.0;
    if (!wcs.center(&ra0, &dec0))
        return false;
    // The cone reaches 5 percent past the solution's own radius; inImage discards what falls
    // outside the picture. The negated test below also rejects a NaN radius.
    const double radius = wcs.searchRadiusDeg() * 1.05;
    if (!(radius > 0.0))
        return false;
    std::vector<CatalogStar> queried;
    if (!queryCatalogSetCone(catalogs, ra0, dec0, radius, settings.limitMag, &queried, nullptr, -1.0))
        return false;

    const int W = depthMap.width, H = depthMap.height;
    const auto inImage = [W, H](double px, double py) { return px >= 0.0 && px < W && py >= 0.0 && py < H; };
    std::vector<Candidate> cand;
    cand.reserve(queried.size());
    for (const CatalogStar& s : queried) {
        // Without a usable distance a match could not be given a depth, so zero, negative, NaN and
        // too distant entries are dropped before projection.
        if (!(s.distancePc > 0.0 && s.distancePc <= kMaxStarDistancePc))
            continue;
        double px = 0.0, py = 0.0;
        if (wcs.skyToImage(s.ra, s.dec, &px, &py) && inImage(px, py))
            cand.push_back({px, py, s.distancePc, s.ra, s.dec, s.magnitude, false});
    }
    // Bright stars are added even if the catalogue query returned the same star. Such duplicates
    // are settled by the override pass at the end.
    int brightInField = 0;
    for (int b = 0; b < brightStarTableSize; ++b) {
        const BrightStar& s = brightStarTable[b];
        double ra = 0.0, dec = 0.0, px = 0.0, py = 0.0;
        // The motion comes first, since a fast star's catalogue position could project beside its
        // sprite.
        brightStarPositionAt(s, epoch, &ra, &dec);
        if (wcs.skyToImage(ra, dec, &px, &py) && inImage(px, py)) {
            // A parallax of 10 milliarcseconds gives 1000 / 10 = 100 parsecs.
            cand.push_back({px, py, 1000.0 / double(s.parallaxMas), ra, dec, s.vMag, true});
            ++brightInField;
        }
    }
    if (cand.size() < 2)
        return false;

    // L is the slack around a sprite and M the cap on the search radius. In a 4000-pixel-wide
    // image they are 8 and 40; at 1000 pixels L stays at its floor of 3 and M is 10.
    const double L = std::max(W * 0.002, 3.0);
    const double M = std::max(W * 0.01, L);
    CellGrid grid;
    // A cell is never narrower than M, so a search circle touches at most three cells along each
    // axis.
    grid.cell = std::max(M, 16.0);
    grid.cols = std::max(1, int(std::ceil(W / grid.cell)));
    grid.rows = std::max(1, int(std::ceil(H / grid.cell)));
    grid.build(int(cand.size()), [&](int i, auto put) {
        put(grid.row(cand[std::size_t(i)].py) * grid.cols + grid.column(cand[std::size_t(i)].px));
    });

    const std::size_t n = stars.size();
    resetMatch(match, n);
    match.brightInField = brightInField;

    for (std::size_t i = 0; i < n; ++i) {
        const Star& s = stars[i];
        const double area = std::max(double(s.boxW) * double(s.boxH), 1.0);
        // Three quarters of the radius of a circle with the box's area, plus the slack. A 12 by 12
        // box in a 4000-wide image gives 0.75 * 6.77 + 8, about 13.1, well under the cap of 40.
        const double r = std::min(M, 0.75 * std::sqrt(area / std::numbers::pi) + L);
        const GrownBox box = grownBox(s, L);
        // The cell range spans both the circle and the grown box, because a candidate may qualify
        // through either.
        const int c0 = grid.column(std::min(s.x - r, box.x0)), c1 = grid.column(std::max(s.x + r, box.x1));
        const int r0 = grid.row(std::min(s.y - r, box.y0)), r1 = grid.row(std::max(s.y + r, box.y1));
        int best = -1;
        double bestD2 = std::numeric_limits<double>::infinity();
        for (int gy = r0; gy <= r1; ++gy)
            for (int gx = c0; gx <= c1; ++gx) {
                const std::size_t cell = std::size_t(gy) * std::size_t(grid.cols) + std::size_t(gx);
                for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k) {
                    const Candidate& c = cand[std::size_t(grid.items[std::size_t(k)])];
                    const double dx = c.px - s.x, dy = c.py - s.y;
                    const double d2 = dx * dx + dy * dy;
                    // A candidate inside the grown box qualifies even beyond r, which matters for
                    // long or large sprites. The strict comparison keeps the first of equally near
                    // candidates. Nothing marks a candidate as taken, so two sprites may share
                    // one.
                    if ((d2 < r * r || box.contains(c.px, c.py)) && d2 < bestD2) {
                        bestD2 = d2;
                        best = grid.items[std::size_t(k)];
                    }
                }
            }
        if (best >= 0)
            setMatch(match, i, cand[std::size_t(best)]);
    }

    // Bright-table stars take the sprite whose grown box holds them, even
    // over a catalogue match: stars are bucketed by the cells their boxes
    // cover, in star order, so the scan below meets them in that order.
    CellGrid starGrid = grid;
    // Only the geometry copied from grid is kept; build replaces the offsets and items.
    starGrid.build(int(n), [&](int i, auto put) {
        const GrownBox box = grownBox(stars[std::size_t(i)], L);
        const int c0 = grid.column(box.x0), c1 = grid.column(box.x1);
        const int r0 = grid.row(box.y0), r1 = grid.row(box.y1);
        for (int gy = r0; gy <= r1; ++gy)
            for (int gx = c0; gx <= c1; ++gx)
                put(gy * grid.cols + gx);
    });
    for (const Candidate& c : cand) {
        if (!c.fromBrightTable)
            continue;
        // One cell is enough here: a sprite whose grown box holds this point was put into the cell
        // containing it.
        const std::size_t cell = std::size_t(grid.row(c.py)) * std::size_t(grid.cols) + std::size_t(grid.column(c.px));
        int best = -1;
        double bestD2 = std::numeric_limits<double>::infinity();
        for (int k = starGrid.start[cell]; k < starGrid.start[cell + 1]; ++k) {
            const Star& s = stars[std::size_t(starGrid.items[std::size_t(k)])];
            if (!grownBox(s, L).contains(c.px, c.py))
                continue;
            // Measured from the box's centre, while the first pass measured from the star's own
            // position.
            const double dx = c.px - (s.boxX + s.boxW / 2.0), dy = c.py - (s.boxY + s.boxH / 2.0);
            const double d2 = dx * dx + dy * dy;
            if (d2 < bestD2) {
                bestD2 = d2;
                best = starGrid.items[std::size_t(k)];
            }
        }
        // If two bright-table stars choose the same sprite, the one later in the table stays.
        if (best >= 0)
            setMatch(match, std::size_t(best), c);
    }
    return true;
}

bool cacheUsable(const StarCatalogMatch& m, const std::string& key, std::size_t n)
{
    // The lengths are checked besides the key because the cache belongs to the caller, and a
    // shorter array would be read past its end.
    return m.key == key && m.source.size() == n && m.logDistances.size() == n && m.distances.size() == n &&
           m.raDeg.size() == n && m.decDeg.size() == n && m.magnitudes.size() == n;
}

} // namespace

std::string catalogMatchKey(const Image& depthMap, const std::vector<Star>& stars,
                            const CatalogDepthSettings& settings, const Wcs& wcs, const StarCatalogSet& catalogs,
                            double epoch)
{
    Fnv1a64 h;
    // Star order is part of the key, since matches are stored by index. The hidden flag is left
    // out: the matching does not read it, so hiding a star keeps the cache usable.
    for (const Star& s : stars) {
        h.add(s.x);
        h.add(s.y);
        h.add(s.brightness);
        h.add(s.boxX);
        h.add(s.boxY);
        h.add(s.boxW);
        h.add(s.boxH);
    }
    h.add(settings.limitMag);
    h.addText(catalogSetSignature(catalogs));
    h.add(epoch);
    // The solution enters through where it puts the image's centre and
    // corners: a new solve of the same image matches again.
    const double corners[4][2] = {{0.0, 0.0}, {double(depthMap.width), 0.0}, {0.0, double(depthMap.height)},
                                  {depthMap.width * 0.5, depthMap.height * 0.5}};
    for (const auto& c : corners) {
        // Preset so that defined values are hashed even if imageToSky leaves them unwritten; its
        // result enters the hash as well.
        double ra = std::numeric_limits<double>::quiet_NaN(), dec = ra;
        h.add(wcs.imageToSky(c[0], c[1], &ra, &dec));
        h.add(ra);
        h.add(dec);
    }
    // Size and count stand in plain text before the hash, so a hash collision could matter only
    // between inputs that agree in both.
    return std::to_string(depthMap.width) + "x" + std::to_string(depthMap.height) + "|" +
           std::to_string(stars.size()) + "|" + h.hex();
}

bool assignCatalogStarDepths(const Image& depthMap, std::vector<Star>& stars, const StarDepthSettings& depth,
                             const CatalogDepthSettings& settings, const Wcs& wcs, const StarCatalogSet& catalogs,
                             double epoch, CatalogDepthFit* report, StarCatalogMatch* cache)
{
    resetReport(report);
    if (!wcs.valid || catalogs.catalogs.empty() || stars.size() < 2 || depthMap.width < 1 || depthMap.height < 1 ||
        depthMap.channels < 1)
        return false;
    const std::size_t n = stars.size();

    const std::string key = catalogMatchKey(depthMap, stars, settings, wcs, catalogs, epoch);
    StarCatalogMatch local;
    StarCatalogMatch& match = cache ? *cache : local;
    if (!(cache && cacheUsable(*cache, key, n))) {
        if (!matchStars(depthMap, stars, settings, wcs, catalogs, epoch, match)) {
            // A half-written cache must not pass for a finished matching.
            match.key.clear();
            return false;
        }
        // Set last, since this is what makes cacheUsable accept the arrays on the next call.
        match.key = key;
    }

    // Keep-top cut over the visible stars; hidden stars never get a depth.
    std::vector<uint8_t> dropped(n, 0);
    bool haveThreshold = false;
    float threshold = 0.0f;
    if (depth.keepTop > 0 && std::size_t(depth.keepTop) < n) {
        std::vector<float> visible;
        visible.reserve(n);
        for (const Star& s : stars)
            if (!s.hidden)
                visible.push_back(s.brightness);
        if (visible.size() > std::size_t(depth.keepTop)) {
            // With 100 visible stars and keepTop 30, at is 70, and the ascending selection puts
            // the 30th brightest value there. Stars equal to it stay, so ties can keep more than
            // keepTop.
            const std::size_t at = visible.size() - std::size_t(depth.keepTop);
            std::nth_element(visible.begin(), visible.begin() + std::ptrdiff_t(at), visible.end());
            threshold = visible[at];
            haveThreshold = true;
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        dropped[i] = stars[i].hidden || (haveThreshold && stars[i].brightness < threshold);

    std::vector<double> logs;
    for (std::size_t i = 0; i < n; ++i)
        if (match.source[i] != 0 && !dropped[i])
            logs.push_back(match.logDistances[i]);
    if (logs.size() < 2)
        return false;
    // Taken over the kept matches only. The report uses these extremes even when the mapping range
    // comes from the settings or from percentiles.
    const double lmin = *std::min_element(logs.begin(), logs.end());
    const double lmax = *std::max_element(logs.begin(), logs.end());
    double lo = 0.0, hi = 1.0;
    if (settings.depthScale == 1) {
        absoluteLogRange(settings.absNearPc, settings.absFarPc, &lo, &hi);
    } else {
        // With every match at one distance a relative scale has nothing to spread; the absolute
        // scale does not need this test.
        if (lmin >= lmax)
            return false;
        percentileLogRange(logs, &lo, &hi);
        // The percentile range can close up when many distances coincide. The full extent, known
        // here to be non-empty, then takes over.
        if (lo >= hi) {
            lo = lmin;
            hi = lmax;
        }
    }
    // A factor of 0 avoids dividing by an empty range and puts the matched stars at the top of the
    // band.
    const double inv = hi > lo ? 1.0 / (hi - lo) : 0.0;

    const double P = std::clamp(double(depth.plane), 0.0, 1.0);
    // Plane 0.5 with range 0.4 asks for a band from 0.3 to 0.7; exaggeration 2 doubles its
    // half-width and asks for 0.1 to 0.9.
    const double half = std::max(double(settings.exaggeration), 1.0) * 0.5 * double(depth.range);
    const DepthBand band = fitDepthBand(P + half, P - half);
    const double F = std::clamp(double(depth.floatation), 0.0, 1.0);
    const double U = std::clamp(double(depth.nearPull), 0.0, 1.0);

    std::vector<uint8_t> selected(n, 0);
    if (settings.unmatched == 2) {
        std::vector<float> brightness;
        std::vector<std::size_t> owner;
        for (std::size_t i = 0; i < n; ++i)
            if (!dropped[i] && match.source[i] == 0) {
                brightness.push_back(stars[i].brightness);
                // Leads from a place in the unmatched list back to the star, as selectCatalogStars
                // sees brightness values alone.
                owner.push_back(i);
            }
        const std::vector<uint8_t> keep = selectCatalogStars(brightness, settings);
        for (std::size_t k = 0; k < keep.size(); ++k)
            selected[owner[k]] = keep[k];
    }

    const int W = depthMap.width, H = depthMap.height;
    const float* scene = depthMap.plane(0);
    for (std::size_t i = 0; i < n; ++i) {
        Star& s = stars[i];
        if (dropped[i]) {
            s.depth = -1.0f;
            continue;
        }
        double d = 0.0;
        if (match.source[i] != 0) {
            // Near stars get the larger depth, hence the subtraction. With lo 1 and hi 3, a star
            // at 100 pc has log distance 2 and lands in the middle of the band.
            d = band.top - std::clamp((match.logDistances[i] - lo) * inv, 0.0, 1.0) * band.span;
        } else if (settings.unmatched == 2) {
            if (!selected[i]) {
                s.depth = -1.0f;
                continue;
            }
            d = band.bottom + std::clamp(double(s.brightness), 0.0, 1.0) * band.span;
        } else if (settings.unmatched == 1) {
            d = band.bottom + std::clamp(double(s.brightness), 0.0, 1.0) * band.span;
        } else {
            // A repeatable scatter drawn from the star's index: the unsigned product may wrap, and
            // bits 8 to 23 become the fraction. Index 0 gives 0, index 1 gives 14201 / 65535,
            // about 0.217.
            const uint32_t h = ((uint32_t(i) * 3635633u) >> 8) & 0xFFFFu;
            d = band.bottom + (double(h) / 65535.0) * band.span;
        }
        d = std::clamp(d, 0.0, 1.0);
        // Rounds to the nearest pixel, so x 10.6 reads column 11; the clamp covers a position that
        // rounds past the last column.
        const int col = clampedIndex(std::trunc(s.x + 0.5), W);
        const int row = clampedIndex(std::trunc(s.y + 0.5), H);
        // Scene depth 0.2, star depth 0.8 and F 0.5 blend to 0.5. The next step moves that the
        // fraction U of the way to 1, so U 0.5 gives 0.75.
        double v = double(scene[std::size_t(row) * std::size_t(W) + std::size_t(col)]) * (1.0 - F) + d * F;
        v = v + (1.0 - v) * U;
        s.depth = float(std::clamp(v, 0.0, 1.0));
    }

    if (report) {
        report->starCount = int(n);
        // Counts the matches that survived the keep-top cut and hiding, so it can be smaller than
        // the number of non-zero entries in source.
        report->matchedCount = int(logs.size());
        report->brightInField = match.brightInField;
        report->nearestPc = std::pow(10.0, lmin);
        report->farthestPc = std::pow(10.0, lmax);
        report->source = match.source;
        report->distances = match.distances;
        report->description = "Database: Gaia-based; Measured stars: " + std::to_string(report->matchedCount) +
                              " of " + std::to_string(report->starCount);
    }
    return true;
}

bool catalogDepthFit(const std::vector<Star>& stars, const CatalogDepthFit& report, double* slope,
                     double* intercept, double* minDepth, double* maxDepth, double* minDistancePc,
                     double* maxDistancePc)
{
    const std::size_t n = stars.size();
    if (n == 0 || report.source.size() != n || report.distances.size() != n)
        return false;
    double count = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    double dLo = 2.0, dHi = -1.0, pcLo = 1e300, pcHi = -1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dist = report.distances[i];
        const double x = stars[i].depth;
        // The negated tests drop NaN together with unmatched stars and those holding the -1 of no
        // depth.
        if (report.source[i] == 0 || !(dist > 0.0) || !(x >= 0.0))
            continue;
        const double y = std::log10(dist);
        count += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        dLo = std::min(dLo, x);
        dHi = std::max(dHi, x);
        pcLo = std::min(pcLo, dist);
        pcHi = std::max(pcHi, dist);
    }
    // Zero when all depths are equal, which leaves the slope undefined. Depths 0.2 and 0.8 give 2
    // * 0.68 - 1 = 0.36.
    const double det = count * sxx - sx * sx;
    if (count <= 1.0 || std::fabs(det) < 1e-9)
        return false;
    const double k = (count * sxy - sx * sy) / det;
    *slope = k;
    *intercept = (sy - k * sx) / count;
    *minDepth = dLo;
    *maxDepth = dHi;
    *minDistancePc = pcLo;
    *maxDistancePc = pcHi;
    return true;
}

// Ranks the stars through an index array, so keep stays in input order. The balanced pick first
// takes the brightest three tenths, then shares the other places among brightness bins in
// proportion to their population.
std::vector<uint8_t> selectCatalogStars(const std::vector<float>& brightness, const CatalogDepthSettings& settings)
{
    const std::size_t n = brightness.size();
    std::vector<uint8_t> keep(n, 0);
    if (settings.keepBright == 0 || n == 0)
        return keep;
    // The percentage rounds up: 1 percent of 250 stars is 2.5 and keeps 3.
    const double wanted = settings.keepMetric != 0
                              ? double(settings.keepCount)
                              : std::ceil(double(settings.keepPercent) * double(n) / 100.0);
    if (!(wanted > 0.0))
        return keep;
    // Handled before the conversion below, which keeps the count within the range of an index.
    if (wanted >= double(n)) {
        keep.assign(n, 1);
        return keep;
    }
    std::size_t N = std::size_t(wanted);

    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    // The stable sort leaves equally bright stars in input order, so the choice among them is
    // repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return brightness[a] > brightness[b]; });

    if (settings.keepPick != 1) {
        for (std::size_t k = 0; k < N; ++k)
            keep[order[k]] = 1;
        return keep;
    }

    // With N 50, the 15 brightest are kept outright and 35 places remain for the bins.
    const std::size_t first = std::min(std::size_t(std::lround(double(N) * 0.3)), N);
    for (std::size_t k = 0; k < first; ++k)
        keep[order[k]] = 1;
    N -= first;
    if (N == 0)
        return keep;
    // N was below n and first is at most N, so at least one star remains and order[first] exists.
    const std::size_t R = n - first;
    const double b = std::clamp(double(brightness[order[first]]), 0.0, 1.0);
    const double f = std::clamp(double(brightness[order[n - 1]]), 0.0, 1.0);
    // Without a brightness spread the bins would divide by zero, so the next brightest stars fill
    // the places.
    if (!(b > f)) {
        for (std::size_t k = first; k < first + N; ++k)
            keep[order[k]] = 1;
        return keep;
    }
    constexpr int kBins = 32;
    const auto binOf = [&](float v) {
        // Bin 0 is the brightest. With b 1 and f 0, brightness 0.5 falls in bin 16, and the
        // faintest star computes 32 and is clamped to 31.
        const double t = std::trunc((b - std::clamp(double(v), 0.0, 1.0)) / (b - f) * kBins);
        return int(std::clamp(t, 0.0, double(kBins - 1)));
    };
    std::size_t count[kBins] = {};
    for (std::size_t k = first; k < n; ++k)
        ++count[binOf(brightness[order[k]])];
    std::size_t quota[kBins];
    double remainder[kBins];
    std::size_t total = 0;
    for (int i = 0; i < kBins; ++i) {
        // A bin with 25 of 100 remaining stars and N 35 has a share of 8.75: 8 places now and a
        // remainder of 0.75.
        const double share = double(count[i]) * double(N) / double(R);
        const double whole = std::floor(share);
        quota[i] = std::min(count[i], std::size_t(whole));
        remainder[i] = share - whole;
        total += quota[i];
    }
    // Rounding down can leave places over. Each goes to the largest remainder among bins that
    // still have stars, and the -1 then puts that bin behind those not yet served.
    while (total < N) {
        int pick = -1;
        for (int i = 0; i < kBins; ++i)
            if (quota[i] < count[i] && (pick < 0 || remainder[i] > remainder[pick]))
                pick = i;
        if (pick < 0)
            break;
        ++quota[pick];
        remainder[pick] = -1.0;
        ++total;
    }
    // The walk runs from bright to faint, so each bin spends its quota on its brightest members.
    std::size_t taken[kBins] = {};
    for (std::size_t k = first; k < n; ++k) {
        const int bin = binOf(brightness[order[k]]);
        if (taken[bin] < quota[bin]) {
            ++taken[bin];
            keep[order[k]] = 1;
        }
    }
    return keep;
}

} // namespace qve
