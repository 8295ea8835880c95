#include "engine/mask_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace qve {

namespace {

// Columns are processed in strips of this many: the strip is gathered into
// contiguous lines so the 1-D filters run on cache-friendly data.
constexpr int kStrip = 16;

// Inclusive box of the samples that are not 0. Masks are mostly empty, and
// outside this box (grown by the filter's reach) every filter below gives 0
// again, so only that part is filtered. Inside it the results are the same
// as filtering the whole plane: every sample left out is a 0, and inner
// edges are padded with the 0 that a window reaching past them would meet.
struct Span {
    int x0, y0, x1, y1;
    bool empty() const { return x1 < x0; }
};

// Whether a row holds any sample that is not 0 (NaN included): the bit
// patterns without the sign, or-ed, which the compiler vectorises.
inline bool rowHasNonZero(const float* row, int w) {
    uint32_t any = 0;
    for (int x = 0; x < w; ++x) {
        uint32_t bits;
        std::memcpy(&bits, row + x, sizeof bits);
        any |= bits & 0x7fffffffu;
    }
    return any != 0;
}

Span nonZeroBox(const float* p, int w, int h) {
    Span s{w, h, -1, -1};
    for (int y = 0; y < h; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(w);
        if (!rowHasNonZero(row, w)) continue;
        int first = 0, last = w - 1;
        while (row[first] == 0.0f) ++first;
        while (row[last] == 0.0f) --last;
        s.x0 = std::min(s.x0, first);
        s.x1 = std::max(s.x1, last);
        s.y0 = std::min(s.y0, y);
        s.y1 = std::max(s.y1, y);
    }
    return s;
}

// Windowed maximum (or minimum) over [i - g, i + g] of a line of n samples,
// by the van Herk / Gil-Werman block scheme: three comparisons per sample
// whatever g. Beyond the line's ends the window meets padLo and padHi
// (the neutral value at an image border, 0 at an inner edge). ext, pre and
// suf need n + 2g samples each.
template <bool Max>
void windowExtreme(const float* in, float* out, int n, int g, float padLo, float padHi, float* ext, float* pre,
                   float* suf) {
    const auto pick = [](float a, float b) { return Max ? (b > a ? b : a) : (b < a ? b : a); };
    const int k = 2 * g + 1;
    const int m = n + 2 * g;
    std::fill(ext, ext + g, padLo);
    std::copy(in, in + n, ext + g);
    std::fill(ext + g + n, ext + m, padHi);
    for (int b = 0; b < m; b += k) {
        const int e = std::min(b + k, m);
        pre[b] = ext[b];
        for (int j = b + 1; j < e; ++j) pre[j] = pick(pre[j - 1], ext[j]);
        suf[e - 1] = ext[e - 1];
        for (int j = e - 2; j >= b; --j) suf[j] = pick(suf[j + 1], ext[j]);
    }
    for (int i = 0; i < n; ++i) out[i] = pick(suf[i], pre[i + 2 * g]);
}

template <bool Max>
void growPlane(float* p, int w, int h, int g, std::vector<float>& scratch) {
    const Span nz = nonZeroBox(p, w, h);
    if (nz.empty()) return;
    const float border = Max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const int gx = std::min(g, w - 1);
    const int gy = std::min(g, h - 1);
    // The region that can change: the box grown by the reach.
    const int cx0 = std::max(0, nz.x0 - gx), cx1 = std::min(w - 1, nz.x1 + gx);
    const int ry0 = std::max(0, nz.y0 - gy), ry1 = std::min(h - 1, nz.y1 + gy);
    const int rw = cx1 - cx0 + 1, rh = ry1 - ry0 + 1;
    const float padL = cx0 == 0 ? border : 0.0f, padR = cx1 == w - 1 ? border : 0.0f;
    const float padT = ry0 == 0 ? border : 0.0f, padB = ry1 == h - 1 ? border : 0.0f;
    scratch.assign(std::size_t(rw) * std::size_t(rh), 0.0f);
    const int longest = std::max(rw + 2 * gx, rh + 2 * gy);
    std::vector<float> ext(static_cast<std::size_t>(longest)), pre(static_cast<std::size_t>(longest)),
        suf(static_cast<std::size_t>(longest));

    // Rows of the box into the scratch area (rows outside the box stay 0).
    for (int y = nz.y0; y <= nz.y1; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(w) + std::size_t(cx0);
        float* dst = scratch.data() + std::size_t(y - ry0) * std::size_t(rw);
        if (gx == 0) std::copy(row, row + rw, dst);
        else windowExtreme<Max>(row, dst, rw, gx, padL, padR, ext.data(), pre.data(), suf.data());
    }
    // Columns of the scratch area back into the mask.
    if (gy == 0) {
        for (int y = 0; y < rh; ++y)
            std::copy_n(scratch.data() + std::size_t(y) * std::size_t(rw), rw,
                        p + std::size_t(y + ry0) * std::size_t(w) + std::size_t(cx0));
        return;
    }
    std::vector<float> lineIn(std::size_t(kStrip) * std::size_t(rh));
    std::vector<float> lineOut(std::size_t(kStrip) * std::size_t(rh));
    for (int x0 = 0; x0 < rw; x0 += kStrip) {
        const int cols = std::min(kStrip, rw - x0);
        for (int y = 0; y < rh; ++y) {
            const float* src = scratch.data() + std::size_t(y) * std::size_t(rw) + std::size_t(x0);
            for (int c = 0; c < cols; ++c) lineIn[std::size_t(c) * std::size_t(rh) + std::size_t(y)] = src[c];
        }
        for (int c = 0; c < cols; ++c)
            windowExtreme<Max>(lineIn.data() + std::size_t(c) * std::size_t(rh),
                               lineOut.data() + std::size_t(c) * std::size_t(rh), rh, gy, padT, padB, ext.data(),
                               pre.data(), suf.data());
        for (int y = 0; y < rh; ++y) {
            float* dst = p + std::size_t(y + ry0) * std::size_t(w) + std::size_t(cx0 + x0);
            for (int c = 0; c < cols; ++c) dst[c] = lineOut[std::size_t(c) * std::size_t(rh) + std::size_t(y)];
        }
    }
}

// Box blur of plane 0 with a caller-kept scratch plane. Sliding sums whose
// adds and subtracts of non-zero samples come in the same order as over the
// whole plane, so the restriction to the box changes no bit.
void boxBlurWith(Image& image, int32_t radius, std::vector<float>& scratch) {
    if (radius <= 0 || image.empty()) return;
    const int w = image.width, h = image.height;
    float* p = image.plane(0);
    const Span nz = nonZeroBox(p, w, h);
    if (nz.empty()) return;
    const int rx = std::min(radius, w), ry = std::min(radius, h);
    const int cx0 = std::max(0, nz.x0 - rx), cx1 = std::min(w - 1, nz.x1 + rx);
    const int ry0 = std::max(0, nz.y0 - ry), ry1 = std::min(h - 1, nz.y1 + ry);
    const int rw = cx1 - cx0 + 1, rh = ry1 - ry0 + 1;
    scratch.assign(std::size_t(rw) * std::size_t(rh), 0.0f);

    // Rows: a sliding sum per row; the divisor counts the samples inside
    // the image.
    for (int y = nz.y0; y <= nz.y1; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(w);
        float* dst = scratch.data() + std::size_t(y - ry0) * std::size_t(rw);
        double sum = 0.0;
        for (int x = std::max(0, cx0 - rx); x <= std::min(w - 1, cx0 + rx); ++x) sum += double(row[x]);
        for (int x = cx0; x <= cx1; ++x) {
            if (x > cx0) {
                if (x + rx < w) sum += double(row[x + rx]);
                if (x - rx - 1 >= 0) sum -= double(row[x - rx - 1]);
            }
            const int count = std::min(w - 1, x + rx) - std::max(0, x - rx) + 1;
            dst[x - cx0] = float(sum / double(count));
        }
    }

    // Columns: one sliding sum per column, advanced a whole row at a time.
    // Rows outside the scratch area hold only zeros.
    std::vector<double> sums(std::size_t(rw), 0.0);
    for (int y = ry0; y <= std::min(ry1, ry0 + ry); ++y) {
        const float* row = scratch.data() + std::size_t(y - ry0) * std::size_t(rw);
        for (int x = 0; x < rw; ++x) sums[std::size_t(x)] += double(row[x]);
    }
    for (int y = ry0; y <= ry1; ++y) {
        if (y > ry0) {
            if (y + ry <= ry1) {
                const float* add = scratch.data() + std::size_t(y + ry - ry0) * std::size_t(rw);
                for (int x = 0; x < rw; ++x) sums[std::size_t(x)] += double(add[x]);
            }
            if (y - ry - 1 >= ry0) {
                const float* sub = scratch.data() + std::size_t(y - ry - 1 - ry0) * std::size_t(rw);
                for (int x = 0; x < rw; ++x) sums[std::size_t(x)] -= double(sub[x]);
            }
        }
        const double count = double(std::min(h - 1, y + ry) - std::max(0, y - ry) + 1);
        float* dst = p + std::size_t(y) * std::size_t(w) + std::size_t(cx0);
        for (int x = 0; x < rw; ++x) dst[x] = float(sums[std::size_t(x)] / count);
    }
}

// Lower envelope of parabolas (Felzenszwalb and Huttenlocher) over one line
// of squared distances f, result into d. v and z are scratch of n and n + 1.
void envelope1d(const double* f, double* d, int n, int* v, double* z) {
    int k = 0;
    v[0] = 0;
    z[0] = -1e30;
    z[1] = 1e30;
    for (int q = 1; q < n; ++q) {
        const double fq = f[q] + double(q) * double(q);
        double s = (fq - (f[v[k]] + double(v[k]) * double(v[k]))) / (2.0 * q - 2.0 * v[k]);
        while (s <= z[k]) {
            --k;
            s = (fq - (f[v[k]] + double(v[k]) * double(v[k]))) / (2.0 * q - 2.0 * v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = 1e30;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const double dq = double(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

} // namespace

void refineMask(Image& mask, float feather, int32_t grow) {
    if (mask.empty()) return;
    const int w = mask.width, h = mask.height;
    std::vector<float> scratch;
    if (grow != 0) {
        // |INT32_MIN| does not fit an int; any grow beyond the image side
        // already covers the whole line.
        const int64_t g64 = grow < 0 ? -int64_t(grow) : int64_t(grow);
        const int g = int(std::min<int64_t>(g64, std::max(w, h)));
        if (grow > 0) growPlane<true>(mask.plane(0), w, h, g, scratch);
        else growPlane<false>(mask.plane(0), w, h, g, scratch);
    }
    const float rf = std::trunc(feather + 0.5f);
    if (rf >= 1.0f) {
        const float cap = float(std::max(w, h));
        boxBlurWith(mask, int32_t(std::min(rf, cap)), scratch);
    }
}

void boxBlur(Image& image, int32_t radius) {
    std::vector<float> scratch;
    boxBlurWith(image, radius, scratch);
}

void distanceField(const Image& mask, float threshold, Image& out) {
    const int w = std::max(mask.width, 0), h = std::max(mask.height, 0);
    out.allocate(w, h, 1, 0);
    if (out.empty() || mask.channels < 1) {
        std::fill(out.samples.begin(), out.samples.end(), 1e30f);
        return;
    }
    const float* m = mask.plane(0);
    const std::size_t n = std::size_t(w) * std::size_t(h);
    bool anySeed = false;
    for (std::size_t i = 0; i < n && !anySeed; ++i) anySeed = !(m[i] > threshold);
    if (!anySeed) {
        std::fill(out.samples.begin(), out.samples.end(), 1e30f);
        return;
    }

    // Pixels outside the box of non-seeds grown by one are seeds (distance
    // 0, already in out). For a pixel inside, a seed beyond the box is never
    // nearer than the seed where the grown box's rim meets the way there,
    // so the transform of the grown box alone is exact.
    Span box{w, h, -1, -1};
    for (int y = 0; y < h; ++y) {
        const float* row = m + std::size_t(y) * std::size_t(w);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (row[x] > threshold) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) continue;
        box.x0 = std::min(box.x0, first);
        box.x1 = std::max(box.x1, last);
        box.y0 = std::min(box.y0, y);
        box.y1 = std::max(box.y1, y);
    }
    if (box.empty()) return;
    const int bx0 = std::max(0, box.x0 - 1), bx1 = std::min(w - 1, box.x1 + 1);
    const int by0 = std::max(0, box.y0 - 1), by1 = std::min(h - 1, box.y1 + 1);
    const int bw = bx1 - bx0 + 1, bh = by1 - by0 + 1;

    std::vector<double> sq(std::size_t(bw) * std::size_t(bh));
    const int longest = std::max(bw, bh);
    std::vector<double> f(std::size_t(kStrip) * std::size_t(bh)), d(static_cast<std::size_t>(longest));
    std::vector<int> v(static_cast<std::size_t>(longest));
    std::vector<double> z(std::size_t(longest) + 1);

    // Columns, a strip at a time.
    for (int x0 = 0; x0 < bw; x0 += kStrip) {
        const int cols = std::min(kStrip, bw - x0);
        for (int y = 0; y < bh; ++y) {
            const float* src = m + std::size_t(y + by0) * std::size_t(w) + std::size_t(bx0 + x0);
            for (int c = 0; c < cols; ++c)
                f[std::size_t(c) * std::size_t(bh) + std::size_t(y)] = (src[c] > threshold) ? 1e30 : 0.0;
        }
        for (int c = 0; c < cols; ++c) {
            envelope1d(f.data() + std::size_t(c) * std::size_t(bh), d.data(), bh, v.data(), z.data());
            for (int y = 0; y < bh; ++y)
                sq[std::size_t(y) * std::size_t(bw) + std::size_t(x0 + c)] = d[std::size_t(y)];
        }
    }
    // Rows, from the squared distances.
    std::vector<double> line(static_cast<std::size_t>(bw));
    float* o = out.plane(0);
    for (int y = 0; y < bh; ++y) {
        const double* row = sq.data() + std::size_t(y) * std::size_t(bw);
        std::copy(row, row + bw, line.begin());
        envelope1d(line.data(), d.data(), bw, v.data(), z.data());
        float* dst = o + std::size_t(y + by0) * std::size_t(w) + std::size_t(bx0);
        for (int x = 0; x < bw; ++x) {
            const double s = d[std::size_t(x)];
            dst[x] = s >= 5e29 ? 0.0f : float(std::sqrt(s));
        }
    }
}

} // namespace qve
