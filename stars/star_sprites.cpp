/*
 * Draws, recolours, rescales and refreshes lists of star sprites. The four operations are
 * independent of one another; the first three use a sprite's samples only when there are enough of
 * them for its box. Drawing and rescaling work backwards from each destination pixel to the sprite
 * samples behind it, and recolouring looks up the image pixel under each sprite pixel. Refreshing
 * pairs the stars of two lists by position through a grid that is updated as stars move.
 */
#include "stars/star_sprites.h"

#include "engine/warp_law.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

namespace qve {

namespace {

// Number of samples a sprite must hold for its box; stars that hold fewer
// (damaged or hand-made records) are treated as having no sprite, so no
// operation here ever reads past the end of a sprite.
std::size_t spriteSamples(const Star& s)
{
    if (s.boxW <= 0 || s.boxH <= 0) return 0;
    return std::size_t(s.boxW) * std::size_t(s.boxH) * std::size_t(std::max(1, s.channels));
}

bool spriteUsable(const Star& s)
{
    // spriteSamples gives 0 for an empty box, which an array of any size would satisfy, so the box
    // sides are tested separately.
    return s.boxW > 0 && s.boxH > 0 && !s.pixels.empty() && s.pixels.size() >= spriteSamples(s);
}

} // namespace

void paintStarSprites(const std::vector<Star>& stars, Image& target,
                      double parallax, double convergence,
                      double directionX, double directionY,
                      double maxShift, double zoomGain,
                      double zoomCenterX, double zoomCenterY,
                      const Image* occlusionDepth, float occlusionLevel)
{
    if (target.empty() || target.samples.size() < target.planeSize() * std::size_t(target.channels))
        return;
    const int W = target.width;
    const int H = target.height;
    const int Nc = target.channels;
    const std::size_t planeSize = target.planeSize();
    float* const out = target.samples.data();

    const WarpLaw law = makeWarpLaw(parallax, convergence, directionX, directionY, maxShift, zoomGain,
                                    zoomCenterX >= 0.0 ? zoomCenterX : W * 0.5,
                                    zoomCenterY >= 0.0 ? zoomCenterY : H * 0.5);

    // A depth image of another size or with too few samples turns occlusion off instead of
    // stopping the drawing.
    const bool occlusionPossible = occlusionDepth != nullptr && occlusionLevel > 0.0f &&
                                   occlusionDepth->width == W && occlusionDepth->height == H &&
                                   occlusionDepth->channels >= 1 &&
                                   occlusionDepth->samples.size() >= planeSize;
    const float* const occ = occlusionPossible ? occlusionDepth->samples.data() : nullptr;

    // Target column c samples the sprite between columns i0 and i1 at fu.
    struct SpriteColumn {
        int c, i0, i1;
        double fu;
    };
    std::vector<SpriteColumn> columns;

    for (const Star& star : stars) {
        // NaN depths and positions are skipped with the negative ones: they
        // would otherwise reach the integer box computation.
        if (!(star.depth >= 0.0f) || !spriteUsable(star)) continue;
        if (!std::isfinite(star.x) || !std::isfinite(star.y)) continue;

        const bool occlusionTested = occlusionPossible && occlusionLevel > star.depth;

        double sx, sy, zoom;
        law.displace(star.x, star.y, double(star.depth), sx, sy, zoom);
        const double s = std::clamp(zoom, 0.2, 8.0);

        const int bw = star.boxW;
        const int bh = star.boxH;
        // The star's offset inside its box is scaled along with the sprite, so the star stays at
        // (px, py) while the box grows or shrinks around it.
        const double ox = star.x - star.boxX;
        const double oy = star.y - star.boxY;
        const double px = star.x + sx;
        const double py = star.y + sy;

        // The bounds stay in double until they are known to meet the target, so that far-off
        // positions never reach an int conversion. The negated tests below also drop NaN bounds.
        const double left = std::floor(px - ox * s);
        const double top = std::floor(py - oy * s);
        const double right = std::ceil(px + (bw - ox) * s);
        const double bottom = std::ceil(py + (bh - oy) * s);
        if (!(right >= 0.0) || !(bottom >= 0.0) || !(left < W) || !(top < H)) continue;
        const int c0 = left < 0.0 ? 0 : int(left);
        const int r0 = top < 0.0 ? 0 : int(top);
        const int c1 = right > W - 1 ? W - 1 : int(right);
        const int r1 = bottom > H - 1 ? H - 1 : int(bottom);

        const int nch = star.channels;
        const std::size_t stride = std::size_t(std::max(1, nch));
        const float* const pix = star.pixels.data();
        // An alpha array too short for the box is ignored and the sprite is drawn as opaque.
        const bool hasAlpha = !star.alpha.empty() &&
                              star.alpha.size() >= std::size_t(bw) * std::size_t(bh);
        const float* const alp = star.alpha.data();
        // The depth image must be nearer by more than 0.001 to hide the star, so near-equal depths
        // leave it visible.
        const double occlusionEdge = double(star.depth) + 0.001;

        // The sprite column of each target column is the same on every row:
        // worked out once per star, not once per pixel.
        columns.clear();
        for (int c = c0; c <= c1; ++c) {
            // Maps the target column back into the sprite. With s = 1 the halves cancel: c = 12,
            // px = 10.25 and ox = 3 give u = 4.75, so columns 4 and 5 are mixed with fu = 0.75.
            // Positions beyond the outermost sample centres are dropped, not extrapolated.
            const double u = (c + 0.5 - px) / s + ox - 0.5;
            if (u < 0.0 || u > bw - 1) continue;
            const int i0 = int(u);
            // On the last column i1 repeats i0, which keeps the read inside the row; fu is 0
            // there.
            columns.push_back({c, i0, i0 + 1 < bw ? i0 + 1 : i0, u - i0});
        }
        for (int r = r0; r <= r1; ++r) {
            const double v = (r + 0.5 - py) / s + oy - 0.5;
            if (v < 0.0 || v > bh - 1) continue;
            const int j0 = int(v);
            const int j1 = j0 + 1 < bh ? j0 + 1 : j0;
            const double fv = v - j0;
            const std::size_t rowOut = std::size_t(r) * std::size_t(W);
            for (const SpriteColumn& column : columns) {
                const int c = column.c;
                if (occlusionTested && double(occ[rowOut + std::size_t(c)]) > occlusionEdge) continue;
                const int i0 = column.i0;
                const int i1 = column.i1;
                const double fu = column.fu;
                const std::size_t p00 = std::size_t(j0) * std::size_t(bw) + std::size_t(i0);
                const std::size_t p10 = std::size_t(j0) * std::size_t(bw) + std::size_t(i1);
                const std::size_t p01 = std::size_t(j1) * std::size_t(bw) + std::size_t(i0);
                const std::size_t p11 = std::size_t(j1) * std::size_t(bw) + std::size_t(i1);

                double a = 1.0;
                if (hasAlpha) {
                    const double at = alp[p00] + (double(alp[p10]) - alp[p00]) * fu;
                    const double ab = alp[p01] + (double(alp[p11]) - alp[p01]) * fu;
                    a = at + (ab - at) * fv;
                    if (a <= 0.0) continue;
                    a = std::min(a, 1.0);
                }
                for (int k = 0; k < Nc; ++k) {
                    // Planes the sprite has no channel for take channel 0, so a one-channel star
                    // adds the same light to each plane.
                    const std::size_t sc = std::size_t(k < nch ? k : 0);
                    const double q00 = pix[p00 * stride + sc];
                    const double q10 = pix[p10 * stride + sc];
                    const double q01 = pix[p01 * stride + sc];
                    const double q11 = pix[p11 * stride + sc];
                    const double vt = q00 + (q10 - q00) * fu;
                    const double vb = q01 + (q11 - q01) * fu;
                    const double value = (vt + (vb - vt) * fv) * a;
                    if (value > 0.0) {
                        float& t = out[std::size_t(k) * planeSize + rowOut + std::size_t(c)];
                        t = float(std::min(1.0, double(t) + value));
                    }
                }
            }
        }
    }
}

// Scales the image colour under each sprite pixel by k, the ratio of the two lumas, so the colour
// comes from the image and the brightness from the sprite. Alpha and channels past the third stay
// as they were.
void recolorStarSprites(std::vector<Star>& stars, const Image& image)
{
    if (image.width < 1 || image.height < 1 || image.channels < 3) return;
    const std::size_t planeSize = image.planeSize();
    if (image.samples.size() < planeSize * 3) return;
    const float* const R = image.plane(0);
    const float* const G = image.plane(1);
    const float* const B = image.plane(2);

    for (Star& star : stars) {
        if (star.channels <= 2 || star.pixels.empty() || !spriteUsable(star)) continue;
        const std::size_t nch = std::size_t(star.channels);
        for (int j = 0; j < star.boxH; ++j) {
            const int64_t iy = int64_t(star.boxY) + j;
            for (int i = 0; i < star.boxW; ++i) {
                float* const p = star.pixels.data() +
                                 (std::size_t(j) * std::size_t(star.boxW) + std::size_t(i)) * nch;
                const float d = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
                if (!(d > 1e-5f)) continue;
                const int64_t ix = int64_t(star.boxX) + i;
                if (ix < 0 || iy < 0 || ix >= image.width || iy >= image.height) continue;
                const std::size_t q = std::size_t(iy) * std::size_t(image.width) + std::size_t(ix);
                const float m = 0.2126f * R[q] + 0.7152f * G[q] + 0.0722f * B[q];
                // Dividing by a nearly black image luma would blow k up, so such pixels keep their
                // old colour.
                if (!(m > 1e-5f)) continue;
                const float k = d / m;
                // With k = 2, an image red of 0.3 becomes 0.6, but 0.7 is cut to 1, and such a cut
                // lowers the resulting luma.
                p[0] = std::clamp(k * R[q], 0.0f, 1.0f);
                p[1] = std::clamp(k * G[q], 0.0f, 1.0f);
                p[2] = std::clamp(k * B[q], 0.0f, 1.0f);
            }
        }
    }
}

namespace {

// Source span [begin, end) of new cell i when n source cells become nNew,
// in exact integer arithmetic: floor(i * n / nNew) to ceil((i + 1) * n / nNew),
// clipped to [0, n] and at least one cell wide.
void sourceSpan(int i, int n, int nNew, int& begin, int& end)
{
    // Cells that straddle a boundary belong to both neighbours: 5 source cells into 2 give spans
    // 0..3 and 2..5 with exclusive ends, so cell 2 counts in both. When enlarging, 2 into 3 gives
    // 0..1, 0..2 and 1..2.
    const int64_t a = int64_t(i) * n / nNew;
    const int64_t b = (int64_t(i + 1) * n + nNew - 1) / nNew;
    begin = int(std::clamp<int64_t>(a, 0, n));
    end = int(std::clamp<int64_t>(b, 0, n));
    if (end <= begin) end = begin + 1;
}

} // namespace

void rescaleStars(const std::vector<Star>& source, double scaleX, double scaleY,
                  std::vector<Star>& out)
{
    // The output is emptied before source is read, so they must be two different lists.
    out.clear();
    out.reserve(source.size());
    if (!(scaleX > 0.0) || !(scaleY > 0.0)) return;

    std::vector<int> colBegin, colEnd;
    for (const Star& src : source) {
        // Copying the whole record first carries over depth, brightness and the hidden flag; only
        // geometry and sprite data are replaced.
        out.push_back(src);
        Star& s = out.back();
        s.x = src.x * scaleX;
        s.y = src.y * scaleY;
        s.boxX = int(std::round(src.boxX * scaleX));
        s.boxY = int(std::round(src.boxY * scaleY));

        // A star with too few samples stays in the list with an empty box, so list positions in
        // the output match those in the source.
        if (src.boxW <= 0 || src.boxH <= 0 || src.pixels.size() < spriteSamples(src)) {
            s.boxW = 0;
            s.boxH = 0;
            s.pixels.clear();
            s.alpha.clear();
            continue;
        }
        const int bw = src.boxW;
        const int bh = src.boxH;
        // A sprite never shrinks below one pixel. The spans below follow the rounded size, not the
        // scale: width 5 at 0.5 rounds to 3 and is read as 0..2, 1..4 and 3..5.
        const int nw = std::max(1, int(std::round(bw * scaleX)));
        const int nh = std::max(1, int(std::round(bh * scaleY)));
        const std::size_t nch = std::size_t(std::max(1, src.channels));
        const bool withAlpha = src.alpha.size() >= std::size_t(bw) * std::size_t(bh);

        s.boxW = nw;
        s.boxH = nh;
        s.pixels.assign(std::size_t(nw) * std::size_t(nh) * nch, 0.0f);
        if (withAlpha)
            s.alpha.assign(std::size_t(nw) * std::size_t(nh), 0.0f);
        else
            s.alpha.clear();

        colBegin.resize(std::size_t(nw));
        colEnd.resize(std::size_t(nw));
        for (int i = 0; i < nw; ++i) sourceSpan(i, bw, nw, colBegin[i], colEnd[i]);

        for (int j = 0; j < nh; ++j) {
            int rb, re;
            sourceSpan(j, bh, nh, rb, re);
            for (int i = 0; i < nw; ++i) {
                const int cb = colBegin[std::size_t(i)];
                const int ce = colEnd[std::size_t(i)];
                // Each source cell in the span weighs the same, even one only partly under the new
                // pixel.
                const double count = double(re - rb) * double(ce - cb);
                const std::size_t dst = std::size_t(j) * std::size_t(nw) + std::size_t(i);
                for (std::size_t c = 0; c < nch; ++c) {
                    double sum = 0.0;
                    for (int y = rb; y < re; ++y)
                        for (int x = cb; x < ce; ++x)
                            sum += src.pixels[(std::size_t(y) * std::size_t(bw) + std::size_t(x)) * nch + c];
                    s.pixels[dst * nch + c] = float(sum / count);
                }
                if (withAlpha) {
                    double sum = 0.0;
                    for (int y = rb; y < re; ++y)
                        for (int x = cb; x < ce; ++x)
                            sum += src.alpha[std::size_t(y) * std::size_t(bw) + std::size_t(x)];
                    s.alpha[dst] = float(sum / count);
                }
            }
        }
    }
}

namespace {

// Grid of unit cells over star positions so that each fresh star only looks
// at the current stars in the 3 x 3 cells around it (a match is closer than
// half a pixel). Positions too large for a cell index live in a short list
// that every look-up scans.
class StarGrid {
public:
    explicit StarGrid(const std::vector<Star>& stars)
    {
        cells_.reserve(stars.size());
        for (std::size_t i = 0; i < stars.size(); ++i) insert(int(i), stars[i].x, stars[i].y);
    }

    template <class Visit>
    void visitNear(double x, double y, Visit&& visit) const
    {
        for (const int i : odd_) visit(i);
        int64_t cx, cy;
        if (!cellOf(x, y, cx, cy)) return;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                const auto it = cells_.find(Key{cx + dx, cy + dy});
                if (it == cells_.end()) continue;
                for (const int i : it->second) visit(i);
            }
    }

    // Refiles a star after its position changed. The index must be filed under the old position,
    // because erase needs an entry to remove. An emptied cell stays in the map and simply yields
    // no visits.
    void move(int index, double oldX, double oldY, double newX, double newY)
    {
        int64_t ax, ay, bx, by;
        const bool a = cellOf(oldX, oldY, ax, ay);
        const bool b = cellOf(newX, newY, bx, by);
        if (a == b && (!a || (ax == bx && ay == by))) return;
        std::vector<int>& from = a ? cells_[Key{ax, ay}] : odd_;
        from.erase(std::find(from.begin(), from.end(), index));
        insert(index, newX, newY);
    }

private:
    struct Key {
        int64_t x, y;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept
        {
            const uint64_t h = uint64_t(k.x) * 0x9E3779B97F4A7C15ull ^ (uint64_t(k.y) + 0x632BE59BD9B4E019ull);
            return std::size_t(h ^ (h >> 29));
        }
    };

    static bool cellOf(double x, double y, int64_t& cx, int64_t& cy)
    {
        // The limit keeps the conversion to int64_t in range, and the negated test sends NaN
        // positions to the odd list.
        if (!(std::fabs(x) < 1e15) || !(std::fabs(y) < 1e15)) return false;
        // Floor, not truncation, keeps cells one unit wide across zero: -0.3 goes to cell -1 and
        // 0.3 to cell 0.
        cx = int64_t(std::floor(x));
        cy = int64_t(std::floor(y));
        return true;
    }

    void insert(int index, double x, double y)
    {
        int64_t cx, cy;
        if (cellOf(x, y, cx, cy))
            cells_[Key{cx, cy}].push_back(index);
        else
            odd_.push_back(index);
    }

    std::unordered_map<Key, std::vector<int>, KeyHash> cells_;
    std::vector<int> odd_;
};

} // namespace

// Handles fresh stars in list order, and each match moves the current star to the new position at
// once. A later fresh star is compared with that new position and can match the same star again,
// so the count can exceed the number of current stars changed.
int updateMatchedStars(std::vector<Star>& current, std::vector<Star>& fresh)
{
    if (current.empty() || fresh.empty()) return 0;
    StarGrid grid(current);
    int matched = 0;
    for (Star& n : fresh) {
        int best = -1;
        double bestD2 = 0.0;
        grid.visitNear(n.x, n.y, [&](int i) {
            const double dx = current[std::size_t(i)].x - n.x;
            const double dy = current[std::size_t(i)].y - n.y;
            const double d2 = dx * dx + dy * dy;
            // 0.25 is the square of half a pixel; NaN distances fail the test too.
            if (!(d2 < 0.25)) return;
            // Visits follow cells, not list order, so a tie has to be settled by index.
            if (best < 0 || d2 < bestD2 || (d2 == bestD2 && i < best)) {
                best = i;
                bestD2 = d2;
            }
        });
        if (best < 0) continue;
        Star& c = current[std::size_t(best)];
        n.depth = c.depth;
        // The old position is needed to find the star's cell and is gone once the record is
        // copied.
        const double oldX = c.x;
        const double oldY = c.y;
        c = n;
        grid.move(best, oldX, oldY, c.x, c.y);
        ++matched;
    }
    return matched;
}

} // namespace qve
