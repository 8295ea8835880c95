#include "engine/mask_filters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace qve {

namespace {

// Columns are processed in strips of this many: the strip is gathered into
// contiguous lines so the 1-D filters run on cache-friendly data.
constexpr int kStrip = 16;

// Windowed maximum (or minimum) over [i - g, i + g] cut at the line's ends,
// by the van Herk / Gil-Werman block scheme: three comparisons per sample
// whatever g. pre and suf need n + 2g samples each.
template <bool Max>
void windowExtreme(const float* in, float* out, int n, int g, float* pre, float* suf) {
    const float pad = Max ? -std::numeric_limits<float>::infinity()
                          : std::numeric_limits<float>::infinity();
    const auto pick = [](float a, float b) { return Max ? (b > a ? b : a) : (b < a ? b : a); };
    const int k = 2 * g + 1;
    const int m = n + 2 * g;
    const auto ext = [&](int j) { return (j >= g && j < g + n) ? in[j - g] : pad; };
    for (int j = 0; j < m; ++j)
        pre[j] = (j % k == 0) ? ext(j) : pick(pre[j - 1], ext(j));
    for (int j = m - 1; j >= 0; --j)
        suf[j] = (j % k == k - 1 || j == m - 1) ? ext(j) : pick(suf[j + 1], ext(j));
    for (int i = 0; i < n; ++i) out[i] = pick(suf[i], pre[i + 2 * g]);
}

template <bool Max>
void growPlane(float* p, int w, int h, int g) {
    const int gx = std::min(g, w - 1);
    const int gy = std::min(g, h - 1);
    std::vector<float> scratch(std::size_t(w) * std::size_t(h));
    const int longest = std::max(w + 2 * gx, h + 2 * gy);
    std::vector<float> pre(static_cast<std::size_t>(longest)), suf(static_cast<std::size_t>(longest));

    // Rows into the scratch plane.
    for (int y = 0; y < h; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(w);
        float* dst = scratch.data() + std::size_t(y) * std::size_t(w);
        if (gx == 0) std::copy(row, row + w, dst);
        else windowExtreme<Max>(row, dst, w, gx, pre.data(), suf.data());
    }
    // Columns back into the mask.
    if (gy == 0) {
        std::copy(scratch.begin(), scratch.end(), p);
        return;
    }
    std::vector<float> lineIn(std::size_t(kStrip) * std::size_t(h));
    std::vector<float> lineOut(static_cast<std::size_t>(h));
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        const int cols = std::min(kStrip, w - x0);
        for (int y = 0; y < h; ++y) {
            const float* src = scratch.data() + std::size_t(y) * std::size_t(w) + std::size_t(x0);
            for (int c = 0; c < cols; ++c) lineIn[std::size_t(c) * std::size_t(h) + std::size_t(y)] = src[c];
        }
        for (int c = 0; c < cols; ++c) {
            windowExtreme<Max>(lineIn.data() + std::size_t(c) * std::size_t(h), lineOut.data(), h, gy,
                               pre.data(), suf.data());
            for (int y = 0; y < h; ++y)
                p[std::size_t(y) * std::size_t(w) + std::size_t(x0 + c)] = lineOut[std::size_t(y)];
        }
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
    if (grow != 0) {
        // |INT32_MIN| does not fit an int; any grow beyond the image side
        // already covers the whole line.
        const int64_t g64 = grow < 0 ? -int64_t(grow) : int64_t(grow);
        const int g = int(std::min<int64_t>(g64, std::max(w, h)));
        if (grow > 0) growPlane<true>(mask.plane(0), w, h, g);
        else growPlane<false>(mask.plane(0), w, h, g);
    }
    const float rf = std::trunc(feather + 0.5f);
    if (rf >= 1.0f) {
        const float cap = float(std::max(w, h));
        boxBlur(mask, int32_t(std::min(rf, cap)));
    }
}

void boxBlur(Image& image, int32_t radius) {
    if (radius <= 0 || image.empty()) return;
    const int w = image.width, h = image.height;
    float* p = image.plane(0);
    std::vector<float> scratch(std::size_t(w) * std::size_t(h));

    // Rows: a sliding sum per row.
    const int rx = std::min(radius, w);
    for (int y = 0; y < h; ++y) {
        const float* row = p + std::size_t(y) * std::size_t(w);
        float* dst = scratch.data() + std::size_t(y) * std::size_t(w);
        double sum = 0.0;
        for (int x = 0; x <= std::min(rx, w - 1); ++x) sum += double(row[x]);
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                if (x + rx < w) sum += double(row[x + rx]);
                if (x - rx - 1 >= 0) sum -= double(row[x - rx - 1]);
            }
            const int count = std::min(w - 1, x + rx) - std::max(0, x - rx) + 1;
            dst[x] = float(sum / double(count));
        }
    }

    // Columns: one sliding sum per column, advanced a whole row at a time.
    const int ry = std::min(radius, h);
    std::vector<double> sums(std::size_t(w), 0.0);
    for (int y = 0; y <= std::min(ry, h - 1); ++y) {
        const float* row = scratch.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) sums[std::size_t(x)] += double(row[x]);
    }
    for (int y = 0; y < h; ++y) {
        if (y > 0) {
            if (y + ry < h) {
                const float* add = scratch.data() + std::size_t(y + ry) * std::size_t(w);
                for (int x = 0; x < w; ++x) sums[std::size_t(x)] += double(add[x]);
            }
            if (y - ry - 1 >= 0) {
                const float* sub = scratch.data() + std::size_t(y - ry - 1) * std::size_t(w);
                for (int x = 0; x < w; ++x) sums[std::size_t(x)] -= double(sub[x]);
            }
        }
        const double count = double(std::min(h - 1, y + ry) - std::max(0, y - ry) + 1);
        float* dst = p + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) dst[x] = float(sums[std::size_t(x)] / count);
    }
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

    std::vector<double> sq(n);
    const int longest = std::max(w, h);
    std::vector<double> f(std::size_t(kStrip) * std::size_t(h)), d(static_cast<std::size_t>(longest));
    std::vector<int> v(static_cast<std::size_t>(longest));
    std::vector<double> z(std::size_t(longest) + 1);

    // Columns, a strip at a time.
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        const int cols = std::min(kStrip, w - x0);
        for (int y = 0; y < h; ++y) {
            const float* src = m + std::size_t(y) * std::size_t(w) + std::size_t(x0);
            for (int c = 0; c < cols; ++c)
                f[std::size_t(c) * std::size_t(h) + std::size_t(y)] = (src[c] > threshold) ? 1e30 : 0.0;
        }
        for (int c = 0; c < cols; ++c) {
            envelope1d(f.data() + std::size_t(c) * std::size_t(h), d.data(), h, v.data(), z.data());
            for (int y = 0; y < h; ++y)
                sq[std::size_t(y) * std::size_t(w) + std::size_t(x0 + c)] = d[std::size_t(y)];
        }
    }
    // Rows, in place on the squared distances.
    std::vector<double> line(static_cast<std::size_t>(w));
    float* o = out.plane(0);
    for (int y = 0; y < h; ++y) {
        double* row = sq.data() + std::size_t(y) * std::size_t(w);
        std::copy(row, row + w, line.begin());
        envelope1d(line.data(), d.data(), w, v.data(), z.data());
        float* dst = o + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const double s = d[std::size_t(x)];
            dst[x] = s >= 5e29 ? 0.0f : float(std::sqrt(s));
        }
    }
}

} // namespace qve
