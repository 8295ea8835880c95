#include "engine/eye_renderer.h"

#include "engine/color_post.h"
#include "engine/simd_clones.h"
#include "engine/warp_law.h"
#include "stars/star_sprites.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qve {

namespace {

// Gives out the shape of like. Every warp rewrites each pixel of its output,
// so storage of the right size is reused as it is instead of being zeroed.
void shapeLike(Image& out, int32_t w, int32_t h, int32_t channels, int32_t color)
{
    const std::size_t n = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) *
                          std::size_t(std::max(channels, 0));
    if (out.width == w && out.height == h && out.channels == channels && out.samples.size() == n) {
        out.color = color;
        return;
    }
    out.allocate(w, h, channels, color);
}

bool depthFits(const Image& depth, int32_t w, int32_t h)
{
    return depth.width == w && depth.height == h && depth.channels >= 1 &&
           depth.samples.size() >= std::size_t(w) * std::size_t(h);
}

// A depth map that does not fit the source displaces nothing: the view is
// the source and every pixel shows its own (convergence) depth.
void identityView(const Image& source, Image& out, double convergence, Image* warpedDepth)
{
    std::copy(source.samples.begin(),
              source.samples.begin() + std::ptrdiff_t(std::min(source.samples.size(), out.samples.size())),
              out.samples.begin());
    if (warpedDepth) std::fill(warpedDepth->samples.begin(), warpedDepth->samples.end(), float(convergence));
}

// Both warps start here: gives the outputs the source's shape and says
// whether there is anything to warp. A source without all its samples
// leaves the outputs as shaped; a depth map that does not fit gives the
// identity view.
bool prepareEyeOutputs(const Image& source, const Image& depth, Image& out, double convergence,
                       Image* warpedDepth)
{
    const int w = source.width;
    const int h = source.height;
    shapeLike(out, w, h, source.channels, source.color);
    if (warpedDepth) shapeLike(*warpedDepth, w, h, 1, 0);
    if (source.empty() || source.samples.size() < source.planeSize() * std::size_t(source.channels))
        return false;
    if (!depthFits(depth, w, h)) {
        identityView(source, out, convergence, warpedDepth);
        return false;
    }
    return true;
}

// The warps write their outputs while reading the inputs; an output that
// is one of the inputs (a caller warping an image in place) is served from
// copies of the inputs.
bool aliasesInput(const Image& source, const Image& depth, const Image& out, const Image* warpedDepth)
{
    return &out == &source || &out == &depth || warpedDepth == &source || warpedDepth == &depth;
}

// NaN-safe clamp: a NaN lands on lo.
inline double clampTo(double v, double lo, double hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// The horizontal law of one source column of depth d: its shift, clamped
// to the limit when Clamp (max then min keeps a NaN a NaN). The
// one-dimensional warp clamps its shift rather than scaling it to length
// (the two can differ in the last bit), so it does not go through WarpLaw.
template <bool Clamp>
QV_SIMD_INLINE double columnShift(float d, double a, double convergence, double lim)
{
    double dx = a * (double(d) - convergence);
    if constexpr (Clamp) dx = std::min(std::max(dx, -lim), lim);
    return dx;
}

// The cell a column lands on at position tt (its column plus shift plus a
// half), or -1 off the row: floor(tt) lies in [0, w) exactly when tt does;
// NaN fails both.
QV_SIMD_INLINE int32_t targetCell(double tt, double width)
{
    return int32_t(tt >= 0.0 && tt < width ? tt : -1.0);
}

// Target cell of every source column of a row. Kept free of branches so
// that it vectorises (the depth test that follows has to run in column
// order).
template <bool Clamp>
QV_SIMD_INLINE void splatTargets(const float* depthRow, int32_t* targets, int w, double a, double convergence,
                                 double lim)
{
    const double width = w;
    for (int x = 0; x < w; ++x)
        targets[x] = targetCell(x + columnShift<Clamp>(depthRow[x], a, convergence, lim) + 0.5, width);
}

// 0, 1, ..., L - 1.
template <int L>
QV_SIMD_INLINE SimdVec<int32_t, L> laneIndices()
{
    SimdVec<int32_t, L> lanes;
    for (int i = 0; i < L; ++i) lanes[i] = i;
    return lanes;
}

// The depth test of one source column against its target cell.
QV_SIMD_INLINE void splatOne(const float* depthRow, const int32_t* targets, float* zbuf, int32_t* src, int x)
{
    const int32_t t = targets[x];
    if (t < 0) return;
    const float d = depthRow[x];
    if (d > zbuf[t]) {
        zbuf[t] = d;
        src[t] = x;
    }
}

// The targets of both eyes of a stereo pair, the left moving by a and the
// right by -a, from one reading of the depth row. The right eye's shift is
// the left's negated bit for bit: negating a product negates it exactly
// (NaN stays NaN), the clamp is symmetric about 0, and x + (-dx) is x - dx.
// So each target is the one splatTargets gives that eye.
template <bool Clamp>
QV_SIMD_INLINE void splatTargetsPair(const float* depthRow, int32_t* left, int32_t* right, int w, double a,
                                     double convergence, double lim)
{
    const double width = w;
    for (int x = 0; x < w; ++x) {
        const double dx = columnShift<Clamp>(depthRow[x], a, convergence, lim);
        left[x] = targetCell(x + dx + 0.5, width);
        right[x] = targetCell(x - dx + 0.5, width);
    }
}

// Splats a row's source columns onto their target cells in column order:
// a nearer (strictly) pixel takes a cell. Where L neighbouring columns land
// on L neighbouring cells, as they do wherever the depth is smooth, no
// column of the group can meet another's cell, so the group is tested and
// written as one vector; other groups go one column at a time.
template <int L>
QV_SIMD_INLINE void splatTestKernel(const float* depthRow, const int32_t* targets, float* zbuf, int32_t* src, int w)
{
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    const VI lanes = laneIndices<L>();
    int x = 0;
    for (; x + L <= w; x += L) {
        VI t;
        std::memcpy(&t, targets + x, sizeof t);
        const int32_t t0 = targets[x];
        if (t0 >= 0 && !anyLane(t != t0 + lanes)) {
            // t0 + L - 1 is a target itself, so the group's cells lie in the row.
            VF d, z;
            VI s;
            std::memcpy(&d, depthRow + x, sizeof d);
            std::memcpy(&z, zbuf + t0, sizeof z);
            std::memcpy(&s, src + t0, sizeof s);
            const VI nearer = d > z;
            z = nearer ? d : z;
            s = nearer ? x + lanes : s;
            std::memcpy(zbuf + t0, &z, sizeof z);
            std::memcpy(src + t0, &s, sizeof s);
            continue;
        }
        for (int i = x; i < x + L; ++i) splatOne(depthRow, targets, zbuf, src, i);
    }
    for (; x < w; ++x) splatOne(depthRow, targets, zbuf, src, x);
}

// One eye's row: its targets, then the depth test. Built per vector flavour.
template <int L>
QV_SIMD_INLINE void splatRowKernel(const float* depthRow, int32_t* targets, float* zbuf, int32_t* src, int w,
                                   double a, double convergence, double lim, bool clamp)
{
    if (clamp)
        splatTargets<true>(depthRow, targets, w, a, convergence, lim);
    else
        splatTargets<false>(depthRow, targets, w, a, convergence, lim);
    splatTestKernel<L>(depthRow, targets, zbuf, src, w);
}
QV_SIMD_DISPATCH(void, splatRow, splatRowKernel,
                 (const float* depthRow, int32_t* targets, float* zbuf, int32_t* src, int w, double a,
                  double convergence, double lim, bool clamp),
                 (depthRow, targets, zbuf, src, w, a, convergence, lim, clamp))

// Both eyes' rows of a pair (the left moving by a): the targets of the two
// in one pass, then each eye's depth test. Built per vector flavour.
template <int L>
QV_SIMD_INLINE void splatPairKernel(const float* depthRow, int32_t* leftTargets, float* leftZ, int32_t* leftSrc,
                                    int32_t* rightTargets, float* rightZ, int32_t* rightSrc, int w, double a,
                                    double convergence, double lim, bool clamp)
{
    if (clamp)
        splatTargetsPair<true>(depthRow, leftTargets, rightTargets, w, a, convergence, lim);
    else
        splatTargetsPair<false>(depthRow, leftTargets, rightTargets, w, a, convergence, lim);
    splatTestKernel<L>(depthRow, leftTargets, leftZ, leftSrc, w);
    splatTestKernel<L>(depthRow, rightTargets, rightZ, rightSrc, w);
}
QV_SIMD_DISPATCH(void, splatPair, splatPairKernel,
                 (const float* depthRow, int32_t* leftTargets, float* leftZ, int32_t* leftSrc,
                  int32_t* rightTargets, float* rightZ, int32_t* rightSrc, int w, double a, double convergence,
                  double lim, bool clamp),
                 (depthRow, leftTargets, leftZ, leftSrc, rightTargets, rightZ, rightSrc, w, a, convergence, lim,
                  clamp))

// Gathers P planes of one row by source column: out[p][t] = in[p][from[t]].
// Where L neighbouring output columns show L neighbouring source columns
// (the view is locally a plain shift) the group is copied as one vector.
// Built per vector flavour.
template <int L, int P>
QV_SIMD_INLINE void gatherPlanesKernel(const int32_t* from, const float* const* in, float* const* out, int w)
{
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    const VI lanes = laneIndices<L>();
    // Local copies: the stores below could otherwise alias the pointer lists.
    const float* ins[P];
    float* outs[P];
    for (int p = 0; p < P; ++p) {
        ins[p] = in[p];
        outs[p] = out[p];
    }
    int t = 0;
    for (; t + L <= w; t += L) {
        VI f;
        std::memcpy(&f, from + t, sizeof f);
        const int32_t f0 = from[t];
        if (!anyLane(f != f0 + lanes)) {
            for (int p = 0; p < P; ++p) {
                VF v;
                std::memcpy(&v, ins[p] + f0, sizeof v);
                std::memcpy(outs[p] + t, &v, sizeof v);
            }
            continue;
        }
        for (int i = t; i < t + L; ++i) {
            const int32_t fi = from[i];
            for (int p = 0; p < P; ++p) outs[p][i] = ins[p][fi];
        }
    }
    for (; t < w; ++t) {
        const int32_t fi = from[t];
        for (int p = 0; p < P; ++p) outs[p][t] = ins[p][fi];
    }
}
template <int L>
QV_SIMD_INLINE void gatherRowKernel(const int32_t* from, const float* const* in, float* const* out, int planes,
                                    int w)
{
    if (planes == 3)
        gatherPlanesKernel<L, 3>(from, in, out, w);
    else
        gatherPlanesKernel<L, 1>(from, in, out, w);
}
QV_SIMD_DISPATCH(void, gatherPlanes, gatherRowKernel,
                 (const int32_t* from, const float* const* in, float* const* out, int planes, int w),
                 (from, in, out, planes, w))

// The horizontal warp of one row at a time, with its two row buffers (and
// the target list of the vectorised pass).
class RowWarp {
public:
    RowWarp(int w, double strength, double convergence, double directionX, double maxDisparity)
        : w_(w), a_(directionX * 0.5 * strength), convergence_(convergence), clamp_(maxDisparity > 0.0),
          lim_(maxDisparity * 0.5), zbuf_(std::size_t(w)), src_(std::size_t(w)), target_(std::size_t(w))
    {}

    // Warps one row by its depth row. Afterwards shown() holds, per output
    // column, the source column every channel is gathered from and depths()
    // its depth; the depths are made in depthsInto (w floats) when given,
    // else in the warp's own row buffer. Returns false when nothing landed
    // on the row at all.
    bool warp(const float* drow, float* depthsInto = nullptr)
    {
        start(depthsInto);
        splatRow(drow, target_.data(), depths_, src_.data(), w_, a_, convergence_, lim_, clamp_);
        return fillHoles();
    }

    // Both eyes of a pair, left moving by +1 and right by -1 with the same
    // settings, as their own warp() calls would make them, with one target
    // pass for the two.
    static void warpPair(RowWarp& left, RowWarp& right, const float* drow, float* leftDepthsInto,
                         float* rightDepthsInto, bool& leftLanded, bool& rightLanded)
    {
        left.start(leftDepthsInto);
        right.start(rightDepthsInto);
        splatPair(drow, left.target_.data(), left.depths_, left.src_.data(), right.target_.data(), right.depths_,
                  right.src_.data(), left.w_, left.a_, left.convergence_, left.lim_, left.clamp_);
        leftLanded = left.fillHoles();
        rightLanded = right.fillHoles();
    }

    const int32_t* shown() const { return src_.data(); }
    const float* depths() const { return depths_; }

private:
    void start(float* depthsInto)
    {
        depths_ = depthsInto ? depthsInto : zbuf_.data();
        std::fill(depths_, depths_ + w_, -1e30f);
        std::fill(src_.begin(), src_.end(), -1);
    }

    bool fillHoles()
    {
        const int w = w_;
        float* const zbuf = depths_;
        int32_t* const src = src_.data();
        // Holes take the farther of their two neighbours (the left on a tie);
        // a run touching one row end takes the neighbour it has. Runs are
        // filled in place: each is bounded by columns that received a pixel,
        // so a filled run is never read as a neighbour.
        for (int k = 0; k < w; ++k) {
            // Most cells received a pixel: skip eight at a time while none
            // of them is a hole (no negative entry).
            while (k + 8 <= w && (src[k] | src[k + 1] | src[k + 2] | src[k + 3] | src[k + 4] | src[k + 5] |
                                  src[k + 6] | src[k + 7]) >= 0)
                k += 8;
            if (k >= w) break;
            if (src[k] >= 0) continue;
            int m = k;
            while (m < w && src[m] < 0) ++m;
            const int l = k - 1;
            int f;
            if (l < 0)
                f = m < w ? m : -1;
            else if (m < w)
                f = zbuf[m] >= zbuf[l] ? l : m;
            else
                f = l;
            if (f < 0) return false;
            const int32_t from = src[f];
            const float fd = zbuf[f];
            for (int t = k; t < m; ++t) {
                src[t] = from;
                zbuf[t] = fd;
            }
            k = m;
        }
        return true;
    }

    int w_;
    double a_, convergence_;
    bool clamp_;
    double lim_;
    std::vector<float> zbuf_;
    std::vector<int32_t> src_;
    std::vector<int32_t> target_;
    float* depths_ = nullptr;
};

// Gathers row y of every plane of source into outRow(c) by the warp's
// shown columns, or zeroes the rows when nothing landed on it.
template <class OutRow>
void gatherRow(const Image& source, int y, const RowWarp& warp, bool landed, OutRow&& outRow)
{
    const int w = source.width;
    const int nc = source.channels;
    const std::size_t planeSize = source.planeSize();
    const std::size_t rowOff = std::size_t(y) * std::size_t(w);
    const int32_t* const from = warp.shown();
    int c = 0;
    if (landed) {
        // Three planes at a time share one pass over the column indices.
        while (c < nc) {
            const int planes = c + 3 <= nc ? 3 : 1;
            const float* in[3];
            float* out[3];
            for (int p = 0; p < planes; ++p) {
                in[p] = source.samples.data() + std::size_t(c + p) * planeSize + rowOff;
                out[p] = outRow(c + p);
            }
            gatherPlanes(from, in, out, planes, w);
            c += planes;
        }
    }
    for (; c < nc; ++c) {
        float* const orow = outRow(c);
        std::fill(orow, orow + w, 0.0f);
    }
}

// Warped depth row: the shown depths, or -1 where nothing is shown.
void depthRow(const RowWarp& warp, bool landed, int w, float* wrow)
{
    if (landed) {
        if (warp.depths() != wrow) std::copy(warp.depths(), warp.depths() + w, wrow);
    } else {
        std::fill(wrow, wrow + w, -1.0f);
    }
}

} // namespace

void renderEye(const Image& source, const Image& depth, Image& out,
               double strength, double convergence, double directionX,
               double maxDisparity, const std::function<void(double)>& progress,
               Image* warpedDepth)
{
    if (aliasesInput(source, depth, out, warpedDepth)) {
        const Image sourceCopy = source, depthCopy = depth;
        renderEye(sourceCopy, depthCopy, out, strength, convergence, directionX, maxDisparity, progress, warpedDepth);
        return;
    }
    if (!prepareEyeOutputs(source, depth, out, convergence, warpedDepth)) return;
    const int w = source.width;
    const int h = source.height;

    const std::size_t planeSize = source.planeSize();
    RowWarp warp(w, strength, convergence, directionX, maxDisparity);
    // The depths are made in the warped depth itself, saving a copy per
    // row, unless that image is the view too (which the gather overwrites).
    float* const depthsInto = warpedDepth && warpedDepth != &out ? warpedDepth->samples.data() : nullptr;
    for (int y = 0; y < h; ++y) {
        if (progress && y % 64 == 0) progress(double(y) / double(h));
        const std::size_t rowOff = std::size_t(y) * std::size_t(w);
        const bool landed = warp.warp(depth.samples.data() + rowOff, depthsInto ? depthsInto + rowOff : nullptr);
        gatherRow(source, y, warp, landed,
                  [&](int c) { return out.samples.data() + std::size_t(c) * planeSize + rowOff; });
        if (warpedDepth) depthRow(warp, landed, w, warpedDepth->samples.data() + rowOff);
    }
}

namespace {

// Both views of a stereo pair (the left eye moving by +1, the right by -1)
// in one pass over the rows: each row of the source and the depth map is
// read from memory once for the two eyes instead of once per eye, and the
// targets of both come from one pass over the depth row. Every row of
// either eye is made exactly as renderEye makes it, and the progress
// reports are renderEye's, the left eye's then the right eye's, each given
// when its share of the pair's rows has been reached. Outputs that are
// inputs, or one another, are rendered one eye after the other instead.
void renderEyePair(const Image& source, const Image& depth, Image& left, Image& right, double strength,
                   double convergence, double maxDisparity, const std::function<void(double)>& leftProgress,
                   const std::function<void(double)>& rightProgress, Image* leftDepth, Image* rightDepth)
{
    const bool depthsShared = leftDepth != nullptr && (leftDepth == rightDepth || leftDepth == &right);
    const bool separate = aliasesInput(source, depth, left, leftDepth) ||
                          aliasesInput(source, depth, right, rightDepth) || &left == &right || depthsShared ||
                          (rightDepth != nullptr && rightDepth == &left);
    if (separate) {
        renderEye(source, depth, left, strength, convergence, +1.0, maxDisparity, leftProgress, leftDepth);
        renderEye(source, depth, right, strength, convergence, -1.0, maxDisparity, rightProgress, rightDepth);
        return;
    }
    // Both eyes shape alike and, failing, stay as shaped or take the
    // identity view, without a progress report.
    const bool warpLeft = prepareEyeOutputs(source, depth, left, convergence, leftDepth);
    const bool warpRight = prepareEyeOutputs(source, depth, right, convergence, rightDepth);
    if (!warpLeft || !warpRight) return;
    const int w = source.width;
    const int h = source.height;
    const std::size_t planeSize = source.planeSize();
    RowWarp leftWarp(w, strength, convergence, +1.0, maxDisparity);
    RowWarp rightWarp(w, strength, convergence, -1.0, maxDisparity);
    // As in renderEye, the depths are made in the warped depths themselves
    // where those are not views as well.
    float* const leftInto = leftDepth && leftDepth != &left ? leftDepth->samples.data() : nullptr;
    float* const rightInto = rightDepth && rightDepth != &right ? rightDepth->samples.data() : nullptr;
    // Row r of the left eye is the pair's r-th row of work, row r of the
    // right eye its (h + r)-th; each pass of the loop does two.
    const auto report = [&](int64_t work) {
        if (work < h) {
            if (leftProgress && work % 64 == 0) leftProgress(double(work) / double(h));
        } else if (rightProgress && (work - h) % 64 == 0) {
            rightProgress(double(work - h) / double(h));
        }
    };
    for (int y = 0; y < h; ++y) {
        report(2 * int64_t(y));
        report(2 * int64_t(y) + 1);
        const std::size_t rowOff = std::size_t(y) * std::size_t(w);
        const float* const drow = depth.samples.data() + rowOff;
        bool leftLanded, rightLanded;
        RowWarp::warpPair(leftWarp, rightWarp, drow, leftInto ? leftInto + rowOff : nullptr,
                          rightInto ? rightInto + rowOff : nullptr, leftLanded, rightLanded);
        gatherRow(source, y, leftWarp, leftLanded,
                  [&](int c) { return left.samples.data() + std::size_t(c) * planeSize + rowOff; });
        if (leftDepth) depthRow(leftWarp, leftLanded, w, leftDepth->samples.data() + rowOff);
        gatherRow(source, y, rightWarp, rightLanded,
                  [&](int c) { return right.samples.data() + std::size_t(c) * planeSize + rowOff; });
        if (rightDepth) depthRow(rightWarp, rightLanded, w, rightDepth->samples.data() + rowOff);
    }
}

} // namespace

void renderEyeZoomed(const Image& source, const Image& depth, Image& out,
                     double strength, double convergence,
                     double directionX, double directionY, double maxDisparity,
                     double zoomGain, double zoomCenterX, double zoomCenterY,
                     bool splat, Image* warpedDepth)
{
    if (aliasesInput(source, depth, out, warpedDepth)) {
        const Image sourceCopy = source, depthCopy = depth;
        renderEyeZoomed(sourceCopy, depthCopy, out, strength, convergence, directionX, directionY, maxDisparity,
                        zoomGain, zoomCenterX, zoomCenterY, splat, warpedDepth);
        return;
    }
    if (!prepareEyeOutputs(source, depth, out, convergence, warpedDepth)) return;
    const int w = source.width;
    const int h = source.height;
    const int nc = source.channels;

    const std::size_t N = source.planeSize();
    const WarpLaw law = makeWarpLaw(strength, convergence, directionX, directionY, maxDisparity, zoomGain,
                                    zoomCenterX >= 0.0 ? zoomCenterX : w * 0.5,
                                    zoomCenterY >= 0.0 ? zoomCenterY : h * 0.5);

    std::vector<float> zbuf(N, -1e30f);
    std::vector<int32_t> src(N, -1);
    const float* const dp = depth.samples.data();

    // 1. Forward splat in source row order.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t si = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float d = dp[si];
            double dx, dy, k;
            law.displace(x, y, d, dx, dy, k);
            const double fx = x + dx;
            const double fy = y + dy;
            const double tx = std::floor(fx + 0.5);
            const double ty = std::floor(fy + 0.5);
            if (!splat) {
                if (!(tx >= 0.0 && tx < w && ty >= 0.0 && ty < h)) continue;
                const std::size_t ti = std::size_t(ty) * std::size_t(w) + std::size_t(tx);
                if (d > zbuf[ti]) {
                    zbuf[ti] = d;
                    src[ti] = int32_t(si);
                }
                continue;
            }
            const double bx = std::floor(fx);
            const double by = std::floor(fy);
            if (!(bx >= -1.0 && bx < w && by >= -1.0 && by < h)) continue;
            for (int cell = 0; cell < 4; ++cell) {
                const double qx = bx + (cell & 1);
                const double qy = by + (cell >> 1);
                if (!(qx >= 0.0 && qx < w && qy >= 0.0 && qy < h)) continue;
                const std::size_t ti = std::size_t(qy) * std::size_t(w) + std::size_t(qx);
                const bool rounded = qx == tx && qy == ty;
                if (rounded ? d > zbuf[ti] : src[ti] < 0) {
                    zbuf[ti] = d;
                    src[ti] = int32_t(si);
                }
            }
        }
    }

    // 2. Resample each output pixel near its winning source pixel. The
    // sample positions of a row are worked out once, then each plane is
    // resampled in its own pass over the row (few memory streams at a time).
    const double invW = 1.0 / w;
    const float* const sp = source.samples.data();
    float* const op = out.samples.data();
    std::vector<int64_t> at00(static_cast<std::size_t>(w));  // index of (i0, j0), or -1
    std::vector<int32_t> stepI(static_cast<std::size_t>(w)); // i1 - i0
    std::vector<int32_t> stepJ(static_cast<std::size_t>(w)); // (j1 - j0) * w
    std::vector<double> fracU(static_cast<std::size_t>(w));
    std::vector<double> fracV(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t oi = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const int32_t s = src[oi];
            if (s < 0) {
                at00[std::size_t(x)] = -1;
                continue;
            }
            // Row and column of the winner without an integer division per
            // pixel: a reciprocal estimate, corrected by one either way.
            int sy = int(double(s) * invW);
            if (int64_t(sy) * w > s)
                --sy;
            else if (int64_t(sy + 1) * w <= s)
                ++sy;
            const int sx = int(s - int32_t(sy) * w);
            double dx, dy, k;
            law.displace(sx, sy, zbuf[oi], dx, dy, k);
            if (k <= 1e-6) k = 1.0;
            double u = sx + (x - (sx + dx));
            double v = sy + (y - (sy + dy));
            if (k != 1.0) { // dividing by exactly 1 changes nothing
                u = sx + (x - (sx + dx)) / k;
                v = sy + (y - (sy + dy)) / k;
            }
            u = clampTo(clampTo(u, sx - 1.0, sx + 1.0), 0.0, w - 1.0);
            v = clampTo(clampTo(v, sy - 1.0, sy + 1.0), 0.0, h - 1.0);
            const int i0 = int(u);
            const int j0 = int(v);
            at00[std::size_t(x)] = int64_t(j0) * w + i0;
            stepI[std::size_t(x)] = i0 + 1 < w ? 1 : 0;
            stepJ[std::size_t(x)] = j0 + 1 < h ? w : 0;
            fracU[std::size_t(x)] = u - i0;
            fracV[std::size_t(x)] = v - j0;
        }
        const std::size_t rowOff = std::size_t(y) * std::size_t(w);
        for (int c = 0; c < nc; ++c) {
            const float* const p = sp + std::size_t(c) * N;
            float* const orow = op + std::size_t(c) * N + rowOff;
            for (int x = 0; x < w; ++x) {
                const int64_t q = at00[std::size_t(x)];
                if (q < 0) {
                    orow[x] = 0.0f;
                    continue;
                }
                const float* const p0 = p + q;
                const float* const p1 = p0 + stepJ[std::size_t(x)];
                const int32_t di = stepI[std::size_t(x)];
                const double fu = fracU[std::size_t(x)];
                const double p00 = p0[0], p10 = p0[di], p01 = p1[0], p11 = p1[di];
                const double top = p00 + (p10 - p00) * fu;
                const double bottom = p01 + (p11 - p01) * fu;
                orow[x] = float(top + (bottom - top) * fracV[std::size_t(x)]);
            }
        }
    }

    // 3. Warped depth of the pixels that received one.
    float* const wd = warpedDepth ? warpedDepth->samples.data() : nullptr;
    if (wd)
        for (std::size_t i = 0; i < N; ++i) wd[i] = src[i] >= 0 ? zbuf[i] : -1.0f;

    // 4. Hole filling, only when something moved.
    const double dirLen = std::sqrt(directionX * directionX + directionY * directionY);
    const bool motion = dirLen > 1e-9;
    const bool zoom = zoomGain != 0.0;
    if (!motion && !zoom) return;
    double D = 8.0;
    if (motion) D = std::max(8.0, std::ceil(strength * 0.5 * dirLen) + 4.0);
    if (zoom) D = std::max(D, std::ceil(std::sqrt(double(w) * w + double(h) * h) * 0.5 * std::fabs(zoomGain)) + 4.0);
    if (maxDisparity > 0.0) D = std::min(D, std::ceil(maxDisparity * 0.5) + 4.0);
    D = std::min(D, 96.0);
    const int maxStep = int(D);
    const double mx = motion ? directionX / dirLen : 0.0;
    const double my = motion ? directionY / dirLen : 0.0;

    // Index of the first warped cell at probe (px, py), or -1.
    auto probe = [&](double px, double py) -> std::ptrdiff_t {
        const double qx = std::floor(px + 0.5);
        const double qy = std::floor(py + 0.5);
        if (!(qx >= 0.0 && qx < w && qy >= 0.0 && qy < h)) return -1;
        const std::size_t q = std::size_t(qy) * std::size_t(w) + std::size_t(qx);
        return src[q] >= 0 ? std::ptrdiff_t(q) : -1;
    };

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t oi = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (src[oi] >= 0) continue;
            std::ptrdiff_t best = -1;
            double bestDepth = 1e30;
            for (int pass = 0; pass < 2; ++pass) {
                double ux, uy;
                if (pass == 0) {
                    if (!motion) continue;
                    ux = mx;
                    uy = my;
                } else {
                    if (!zoom) continue;
                    const double rx = x - law.cx;
                    const double ry = y - law.cy;
                    const double r = std::sqrt(rx * rx + ry * ry);
                    if (!(r > 1e-6)) continue;
                    ux = rx / r;
                    uy = ry / r;
                }
                std::ptrdiff_t fwd = -1, bwd = -1;
                for (int i = 1; i <= maxStep && (fwd < 0 || bwd < 0); ++i) {
                    if (fwd < 0) fwd = probe(x + i * ux, y + i * uy);
                    if (bwd < 0) bwd = probe(x - i * ux, y - i * uy);
                }
                if (fwd >= 0 && zbuf[std::size_t(fwd)] < bestDepth) {
                    best = fwd;
                    bestDepth = zbuf[std::size_t(fwd)];
                }
                if (bwd >= 0 && zbuf[std::size_t(bwd)] < bestDepth) {
                    best = bwd;
                    bestDepth = zbuf[std::size_t(bwd)];
                }
            }
            if (best < 0) continue;
            for (int c = 0; c < nc; ++c) op[std::size_t(c) * N + oi] = op[std::size_t(c) * N + std::size_t(best)];
            if (wd) wd[oi] = zbuf[std::size_t(best)];
        }
    }
}

void renderEyeView(const Image& source, const Image& depth, Image& out,
                   double strength, double convergence,
                   double directionX, double directionY, double maxDisparity,
                   double zoomGain, double zoomCenterX, double zoomCenterY,
                   bool splat, Image* warpedDepth)
{
    if (directionY != 0.0 || zoomGain != 0.0 || splat)
        renderEyeZoomed(source, depth, out, strength, convergence, directionX, directionY,
                        maxDisparity, zoomGain, zoomCenterX, zoomCenterY, splat, warpedDepth);
    else
        renderEye(source, depth, out, strength, convergence, directionX, maxDisparity, {}, warpedDepth);
}

namespace {

// Adds n samples of every warped layer plane layerPlane(c) onto the view
// plane viewPlane(c), saturating at 1; with star depths sd given, samples
// whose star lies below the occlusion level behind nearer scene structure
// are left alone.
template <class ViewPlane, class LayerPlane>
void addLayer(int channels, ViewPlane&& viewPlane, LayerPlane&& layerPlane, std::size_t n,
              const float* sd, const float* scene, float occlusionLevel)
{
    auto add = [](float v, float l) { return float(std::min(1.0, double(v) + double(l))); };
    int c = 0;
    if (sd) {
        // Three planes per pass share one reading of the two depth maps.
        for (; c + 3 <= channels; c += 3) {
            const float *const l0 = layerPlane(c), *const l1 = layerPlane(c + 1), *const l2 = layerPlane(c + 2);
            float *const v0 = viewPlane(c), *const v1 = viewPlane(c + 1), *const v2 = viewPlane(c + 2);
            for (std::size_t i = 0; i < n; ++i) {
                if (occlusionLevel > sd[i] && scene[i] > sd[i] + 0.001f) continue;
                v0[i] = add(v0[i], l0[i]);
                v1[i] = add(v1[i], l1[i]);
                v2[i] = add(v2[i], l2[i]);
            }
        }
    }
    for (; c < channels; ++c) {
        const float* const lp = layerPlane(c);
        float* const vp = viewPlane(c);
        if (sd) {
            for (std::size_t i = 0; i < n; ++i)
                if (!(occlusionLevel > sd[i] && scene[i] > sd[i] + 0.001f)) vp[i] = add(vp[i], lp[i]);
        } else {
            for (std::size_t i = 0; i < n; ++i) vp[i] = add(vp[i], lp[i]);
        }
    }
}

} // namespace

void compositeStarLayer(const Image& layer, const Image& layerDepth, Image& view,
                        double strength, double convergence,
                        double directionX, double directionY, double maxDisparity,
                        double zoomGain, double zoomCenterX, double zoomCenterY,
                        const Image* sceneDepth, float occlusionLevel)
{
    if (layer.width < 1 || layer.height < 1 || layer.channels < 1) return;
    if (layerDepth.width < 1 || layerDepth.height < 1 || layerDepth.channels < 1) return;
    if (view.width < 1 || view.height < 1 || view.channels < 1) return;
    // The warped layer is added pixel for pixel: a layer of another size
    // than the view would be read out of its bounds.
    if (layer.width != view.width || layer.height != view.height) return;
    const int w = view.width;
    const int h = view.height;
    const std::size_t N = view.planeSize();
    if (view.samples.size() < N * std::size_t(view.channels)) return;

    const bool occlusion = sceneDepth != nullptr && occlusionLevel > 0.0f &&
                           sceneDepth->width == view.width && sceneDepth->height == view.height &&
                           sceneDepth->channels >= 1 && sceneDepth->samples.size() >= N;
    const float* const scene = occlusion ? sceneDepth->samples.data() : nullptr;
    auto viewPlane = [&](int c) { return view.samples.data() + std::size_t(c) * N; };

    const bool horizontal = directionY == 0.0 && zoomGain == 0.0;
    const bool layerWhole = layer.samples.size() >= N * std::size_t(layer.channels);
    if (horizontal && layerWhole && depthFits(layerDepth, w, h)) {
        // The horizontal warp is row by row: each warped layer row is added
        // as soon as it is made, instead of warping a whole copy of the
        // layer (and of its depth) first. Row y of the view is written only
        // after row y of the inputs has been read, so the view may be one
        // of them.
        const int lc = layer.channels;
        std::vector<float> rowW(std::size_t(lc) * std::size_t(w));
        std::vector<float> rowDepth(occlusion ? std::size_t(w) : 0);
        RowWarp warp(w, strength, convergence, directionX, maxDisparity);
        for (int y = 0; y < h; ++y) {
            const std::size_t rowOff = std::size_t(y) * std::size_t(w);
            const bool landed = warp.warp(layerDepth.samples.data() + rowOff);
            gatherRow(layer, y, warp, landed, [&](int c) { return rowW.data() + std::size_t(c) * std::size_t(w); });
            if (occlusion) depthRow(warp, landed, w, rowDepth.data());
            addLayer(
                view.channels, [&](int c) { return viewPlane(c) + rowOff; },
                [&](int c) -> const float* { return rowW.data() + std::size_t(c < lc ? c : 0) * std::size_t(w); },
                std::size_t(w), occlusion ? rowDepth.data() : nullptr, occlusion ? scene + rowOff : nullptr,
                occlusionLevel);
        }
        return;
    }

    Image warped;
    Image starDepth;
    Image* const starDepthOut = occlusion ? &starDepth : nullptr;
    if (!horizontal)
        renderEyeZoomed(layer, layerDepth, warped, strength, convergence, directionX, directionY,
                        maxDisparity, zoomGain, zoomCenterX, zoomCenterY, zoomGain != 0.0, starDepthOut);
    else
        renderEye(layer, layerDepth, warped, strength, convergence, directionX, maxDisparity, {}, starDepthOut);
    if (warped.samples.size() < N * std::size_t(warped.channels)) return;

    addLayer(
        view.channels, viewPlane,
        [&](int c) -> const float* { return warped.samples.data() + std::size_t(c < warped.channels ? c : 0) * N; },
        N, occlusion ? starDepth.samples.data() : nullptr, scene, occlusionLevel);
}

void renderEyes(const Image& source, const Image& depth, const QVParams& params,
                Image& left, Image& right, const std::vector<Star>* stars,
                const std::function<void(double)>& progress,
                const Image* starLayer, const Image* starLayerDepth,
                Image* leftDepthKept, Image* rightDepthKept)
{
    const double convergence = params.autoConvergence ? medianDepth(depth) : double(params.convergence);
    const double strength = params.parallaxAmount;
    const double maxDisparity = params.maxDisparity;
    const bool wantDepth = params.starOcclusion > 0.0f;

    std::function<void(double)> leftProgress, rightProgress;
    if (progress) {
        leftProgress = [&progress](double p) { progress(0.5 * p); };
        rightProgress = [&progress](double p) { progress(0.5 + 0.5 * p); };
    }

    Image ownLeftDepth, ownRightDepth;
    Image& leftDepth = leftDepthKept ? *leftDepthKept : ownLeftDepth;
    Image& rightDepth = rightDepthKept ? *rightDepthKept : ownRightDepth;
    renderEyePair(source, depth, left, right, strength, convergence, maxDisparity, leftProgress, rightProgress,
                  wantDepth ? &leftDepth : nullptr, wantDepth ? &rightDepth : nullptr);

    const bool useLayer = starLayer != nullptr && starLayerDepth != nullptr && !starLayer->empty();
    const bool useList = !useLayer && stars != nullptr && !stars->empty();
    for (int eye = 0; eye < 2; ++eye) {
        Image& view = eye == 0 ? left : right;
        const Image* const viewDepth = wantDepth ? (eye == 0 ? &leftDepth : &rightDepth) : nullptr;
        const double dir = eye == 0 ? +1.0 : -1.0;
        if (useLayer)
            compositeStarLayer(*starLayer, *starLayerDepth, view, strength, convergence, dir, 0.0,
                               maxDisparity, 0.0, -1.0, -1.0, viewDepth, params.starOcclusion);
        else if (useList)
            paintStarSprites(*stars, view, strength, convergence, dir, 0.0, maxDisparity, 0.0, -1.0, -1.0,
                             viewDepth, params.starOcclusion);
    }
    applyColorPost(left, params);
    applyColorPost(right, params);
}

namespace {

constexpr int kLevelBins = 1024;
constexpr int kBinChunk = 256;

// The bins of count depth samples (count a multiple of L): floor(v x 1024)
// clamped to 0..1023, NaN in bin 0. Scaling by 1024 is exact in single
// precision, so this is the bin the double-precision product gives.
template <int L>
QV_SIMD_INLINE void depthBinsKernel(const float* p, int count, int32_t* bins) {
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    for (int i = 0; i < count; i += L) {
        VF x;
        std::memcpy(&x, p + i, sizeof x);
        const VF b = x * 1024.0f;
        VF held = b >= 0.0f ? b : VF{};
        held = held >= 1024.0f ? VF{} + 1023.0f : held;
        const VI bin = __builtin_convertvector(held, VI);
        std::memcpy(bins + i, &bin, sizeof bin);
    }
}
QV_SIMD_DISPATCH(void, depthBins, depthBinsKernel, (const float* p, int count, int32_t* bins), (p, count, bins))

// Index of the first histogram bin at which the running count reaches
// target, or -1. Four part histograms keep neighbouring equal bins from
// waiting on each other's counts.
int histogramLevel(const Image& depth, uint64_t target, uint64_t& n)
{
    n = 0;
    if (depth.width <= 0 || depth.height <= 0 || depth.channels < 1 ||
        depth.samples.size() < depth.planeSize())
        return -2;
    n = depth.planeSize();
    std::array<std::array<uint64_t, kLevelBins>, 4> parts{};
    const float* const p = depth.samples.data();
    int32_t bins[kBinChunk];
    std::size_t i = 0;
    for (; i + kBinChunk <= n; i += kBinChunk) {
        depthBins(p + i, kBinChunk, bins);
        for (int j = 0; j < kBinChunk; j += 4) {
            ++parts[0][std::size_t(bins[j])];
            ++parts[1][std::size_t(bins[j + 1])];
            ++parts[2][std::size_t(bins[j + 2])];
            ++parts[3][std::size_t(bins[j + 3])];
        }
    }
    for (; i < n; ++i) {
        const double b = double(p[i]) * 1024.0;
        int bin;
        if (!(b >= 0.0))
            bin = 0;
        else if (b >= 1024.0)
            bin = 1023;
        else
            bin = int(b);
        ++parts[0][std::size_t(bin)];
    }
    uint64_t running = 0;
    for (int b = 0; b < kLevelBins; ++b) {
        running += parts[0][std::size_t(b)] + parts[1][std::size_t(b)] + parts[2][std::size_t(b)] +
                   parts[3][std::size_t(b)];
        if (running >= target) return b;
    }
    return -1;
}

} // namespace

double medianDepth(const Image& depth)
{
    const uint64_t n = depth.empty() || depth.samples.size() < depth.planeSize() ? 0 : depth.planeSize();
    if (n == 0) return 0.5;
    uint64_t count;
    const int bin = histogramLevel(depth, n / 2, count);
    return bin >= 0 ? (bin + 0.5) / 1024.0 : 0.5;
}

double depthPercentile(const Image& depth, double fraction)
{
    const uint64_t n = depth.empty() || depth.samples.size() < depth.planeSize() ? 0 : depth.planeSize();
    if (n == 0) return 0.5;
    // A NaN fraction reaches no bin.
    if (std::isnan(fraction)) return 1.0;
    const uint64_t target = uint64_t(std::trunc(double(n) * std::clamp(fraction, 0.0, 1.0)));
    uint64_t count;
    const int bin = histogramLevel(depth, target, count);
    return bin >= 0 ? (bin + 0.5) / 1024.0 : 1.0;
}

void shiftStarPosition(double x, double y, double depth,
                       double strength, double convergence,
                       double directionX, double directionY, double maxDisparity,
                       double zoomGain, double zoomCenterX, double zoomCenterY,
                       double& outX, double& outY, double& outScale)
{
    // The warps' own law, with the zoom centre taken as given.
    const WarpLaw law =
        makeWarpLaw(strength, convergence, directionX, directionY, maxDisparity, zoomGain, zoomCenterX, zoomCenterY);
    double sx, sy;
    law.displace(x, y, depth, sx, sy, outScale);
    outX = x + sx;
    outY = y + sy;
}

} // namespace qve
