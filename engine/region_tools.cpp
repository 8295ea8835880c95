/*
 * Draws, grows, moves and samples regions on plane 0 of float images. The entry points check with
 * hasPlane that the samples they index through raw pointers exist, and return early if not.
 * Outlines go to one of two scan fillers that test pixel centres, at index plus 0.5. The segment
 * sampler is built on sampleBilinear, which repeats border values, while transformLayer has its
 * own taps that read 0 outside, so a moved region fades out at its border. No state is shared, so
 * calls may come in any order.
 */
#include "engine/region_tools.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace qve {

namespace {

// A floored or ceiled coordinate as a row or column. Values that do not fit
// (and NaN) become the most negative integer, so they clip to the first row
// or column instead of wrapping.
int toIndex(double v) {
    // Negated so that NaN, which fails both comparisons, also returns here; converting it to int
    // would be undefined.
    if (!(v >= double(std::numeric_limits<int>::min()) && v <= double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::min();
    return int(v);
}

bool hasPlane(const Image& img) {
    return !img.empty() && img.samples.size() >= img.planeSize();
}

void fillEllipse(const ImagePoint& a, const ImagePoint& b, Image& mask) {
    const int w = mask.width, h = mask.height;
    const double xmin = std::min(a.x, b.x), xmax = std::max(a.x, b.x);
    const double ymin = std::min(a.y, b.y), ymax = std::max(a.y, b.y);
    const double cx = (xmin + xmax) / 2.0, cy = (ymin + ymax) / 2.0;
    // Half a pixel is the least radius, which keeps the divisions below defined for a flat box.
    // Two equal points at (3.5, 3.5) still mark pixel (3, 3), whose centre gives dx = dy = 0,
    // while its neighbour at 4.5 gives dx = 2 and stays clear.
    const double rx = std::max(0.5, (xmax - xmin) / 2.0), ry = std::max(0.5, (ymax - ymin) / 2.0);
    const int r0 = std::max(0, toIndex(std::floor(ymin))), r1 = std::min(toIndex(std::ceil(ymax)), h - 1);
    const int c0 = std::max(0, toIndex(std::floor(xmin))), c1 = std::min(toIndex(std::ceil(xmax)), w - 1);
    float* p = mask.plane(0);
    for (int y = r0; y <= r1; ++y) {
        const double dy = (double(y) + 0.5 - cy) / ry;
        for (int x = c0; x <= c1; ++x) {
            const double dx = (double(x) + 0.5 - cx) / rx;
            if (dx * dx + dy * dy <= 1.0) p[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1.0f;
        }
    }
}

// Fills row by row between sorted pairs of edge crossings, which is what makes the rule even-odd.
// Needs at least one point, since pts[0] is read at once; rasterizeOutline passes two or more.
void fillPolygon(const std::vector<ImagePoint>& pts, Image& mask) {
    const int w = mask.width, h = mask.height;
    double ymin = pts[0].y, ymax = pts[0].y;
    for (const ImagePoint& q : pts) {
        ymin = std::min(ymin, q.y);
        ymax = std::max(ymax, q.y);
    }
    const int r0 = std::max(0, toIndex(std::floor(ymin))), r1 = std::min(toIndex(std::ceil(ymax)), h - 1);
    std::vector<double> xs;
    xs.reserve(pts.size());
    float* p = mask.plane(0);
    for (int y = r0; y <= r1; ++y) {
        const double yc = double(y) + 0.5;
        xs.clear();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const ImagePoint& p1 = pts[i];
            const ImagePoint& p0 = pts[i == 0 ? pts.size() - 1 : i - 1];
            // One end is tested with <= and the other with >, so a vertex exactly on the centre
            // line is not counted twice where an outline passes through it. Horizontal edges never
            // cross, so the division below cannot be by zero.
            const bool crosses = (p1.y <= yc && p0.y > yc) || (p0.y <= yc && p1.y > yc);
            if (!crosses) continue;
            const double x = p1.x + (yc - p1.y) / (p0.y - p1.y) * (p0.x - p1.x);
            if (!std::isnan(x)) xs.push_back(x);  // NaN would break the ordering
        }
        std::sort(xs.begin(), xs.end());
        float* row = p + std::size_t(y) * std::size_t(w);
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Keeps the columns whose centres lie between the two crossings: 1.2 and 4.7 give
            // ceil(0.7) = 1 to floor(4.2) = 4, the centres 1.5 to 4.5.
            const int c0 = std::max(0, toIndex(std::ceil(xs[k] - 0.5)));
            const int c1 = std::min(toIndex(std::floor(xs[k + 1] - 0.5)), w - 1);
            for (int x = c0; x <= c1; ++x) row[x] = 1.0f;
        }
    }
}

// Plane-0 sample with taps outside the image reading 0.
inline double tapOrZero(const float* p, int w, int h, int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0.0;
    return double(p[std::size_t(y) * std::size_t(w) + std::size_t(x)]);
}

} // namespace

void rasterizeOutline(const std::vector<ImagePoint>& outline, bool ellipse, Image& mask) {
    if (!hasPlane(mask)) return;
    // Cleared before the points are counted, so a too short outline leaves a blank mask and not
    // the previous shape.
    std::fill_n(mask.plane(0), mask.planeSize(), 0.0f);
    if (outline.size() < 2) return;
    if (ellipse) fillEllipse(outline[0], outline[1], mask);
    else fillPolygon(outline, mask);
}

// Grows the region with an explicit stack, so a large area cannot exhaust the call stack. The mask
// doubles as the visited set and is cleared before the layer is read, so the two must be separate
// images.
void floodFillRegion(const Image& layer, int seedX, int seedY, double tolerance, Image& mask) {
    if (!hasPlane(mask)) return;
    std::fill_n(mask.plane(0), mask.planeSize(), 0.0f);
    const int w = mask.width, h = mask.height;
    if (!hasPlane(layer) || seedX < 0 || seedY < 0 || seedX >= w || seedY >= h) return;
    // The two must share one grid, or the layer would be read out of bounds.
    if (layer.width != w || layer.height != h) return;
    const float* src = layer.plane(0);
    float* out = mask.plane(0);
    const double tol = std::max(tolerance, 0.0);
    const double seed = double(src[std::size_t(seedY) * std::size_t(w) + std::size_t(seedX)]);
    std::vector<std::size_t> stack;
    const std::size_t first = std::size_t(seedY) * std::size_t(w) + std::size_t(seedX);
    out[first] = 1.0f;
    stack.push_back(first);
    const auto visit = [&](std::size_t j) {
        if (out[j] > 0.5f) return;
        // Compares with the seed, not the neighbour just left, so a slow gradient cannot carry the
        // fill away: from 0.50 with tolerance 0.1, a pixel of 0.62 is refused even beside one of
        // 0.59. A NaN sample is refused too.
        if (!(std::fabs(double(src[j]) - seed) <= tol)) return;
        // Marked when pushed, not when popped, so no pixel enters the stack twice.
        out[j] = 1.0f;
        stack.push_back(j);
    };
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const int x = int(i % std::size_t(w)), y = int(i / std::size_t(w));
        // The column tests stop a step of one index from wrapping into the adjoining row.
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - std::size_t(w));
        if (y + 1 < h) visit(i + std::size_t(w));
    }
}

// Works backwards: for each output pixel it undoes the offset, the rotation and then the scale to
// find where in the source to read, so the result has no holes when enlarged.
void transformLayer(const Image& source, double centreX, double centreY, double angle, double scaleX,
                    double scaleY, double offsetX, double offsetY, DepthAction& action) {
    if (!hasPlane(source)) {
        action.cover = Image();
        return;
    }
    // The source may be the cover itself; work from a copy then.
    const Image aliasCopy = (&source == &action.cover) ? source : Image();
    const Image& src = (&source == &action.cover) ? aliasCopy : source;
    const int w = src.width, h = src.height;
    Image& cover = action.cover;
    // A cover of the right size is reused without clearing, since the loops write every pixel of
    // it.
    if (cover.width != w || cover.height != h || !hasPlane(cover)) cover.allocate(w, h, 1, 0);

    const double c = std::cos(angle), s = std::sin(angle);
    const double kx = std::max(scaleX, 0.02), ky = std::max(scaleY, 0.02);
    const float* p = src.plane(0);
    float* out = cover.plane(0);
    for (int y = 0; y < h; ++y) {
        const double gy = double(y) + 0.5 - centreY - offsetY;
        for (int x = 0; x < w; ++x) {
            const double gx = double(x) + 0.5 - centreX - offsetX;
            // With centreX 4, scaleX 2 and no rotation or offset, x = 5 gives gx = 1.5 and sx =
            // 0.75 + 3.5 = 4.25, a blend of three quarters column 4 and one quarter column 5.
            const double sx = (gx * c + gy * s) / kx + centreX - 0.5;
            const double sy = (gy * c - gx * s) / ky + centreY - 0.5;
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            double value = 0.0;
            // Tested as doubles before the conversion to int, which huge or NaN positions would
            // make undefined. -1 is let in because the tap at x0 + 1 is then column 0.
            if (fx0 >= -1.0 && fy0 >= -1.0 && fx0 < double(w) && fy0 < double(h)) {
                const int x0 = int(fx0), y0 = int(fy0);
                const double fx = sx - fx0, fy = sy - fy0;
                value = (1.0 - fy) * ((1.0 - fx) * tapOrZero(p, w, h, x0, y0) + fx * tapOrZero(p, w, h, x0 + 1, y0)) +
                        fy * ((1.0 - fx) * tapOrZero(p, w, h, x0, y0 + 1) + fx * tapOrZero(p, w, h, x0 + 1, y0 + 1));
            }
            out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(value);
        }
    }
}

double sampleBilinear(const Image& layer, double x, double y) {
    if (!hasPlane(layer)) return 0.0;
    const int w = layer.width, h = layer.height;
    // NaN is held to the first sample like any other out-of-range value.
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, double(w - 1));
    y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, double(h - 1));
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // On the last column or row the second tap falls back on the first, with weight 0.
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - double(x0), fy = y - double(y0);
    const float* p = layer.plane(0);
    const auto at = [&](int cx, int cy) { return double(p[std::size_t(cy) * std::size_t(w) + std::size_t(cx)]); };
    return (1.0 - fy) * ((1.0 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1.0 - fx) * at(x0, y1) + fx * at(x1, y1));
}

// samples is emptied even on failure. length is left as it was when the layer has no plane, but is
// set when the segment is refused for its length.
bool sampleAlongSegment(const Image& layer, ImagePoint start, ImagePoint end, std::vector<float>& samples,
                        double& length) {
    samples.clear();
    if (!hasPlane(layer)) return false;
    const double dx = end.x - start.x, dy = end.y - start.y;
    length = std::sqrt(dx * dx + dy * dy);
    // Not finite, or more samples than a list can hold: no sample count can
    // follow the segment (and the count would not even convert to an integer).
    if (!(length >= 1.0) || !std::isfinite(length)) return false;
    const double count = std::trunc(length + 0.5);
    if (!(count <= double(samples.max_size()))) return false;
    // A length of 10.4 gives 10 samples; 1.0 gives 1, raised to 2 so that both ends are taken and
    // n - 1 is not zero.
    const int64_t n = std::max<int64_t>(2, int64_t(count));
    // Unit normal of the segment, so the outer two taps lie one pixel to either side.
    const double nx = -dy / length, ny = dx / length;
    samples.reserve(std::size_t(n));
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) / double(n - 1);
        const double px = start.x + t * dx, py = start.y + t * dy;
        const double mean = (sampleBilinear(layer, px + nx, py + ny) + sampleBilinear(layer, px, py) +
                             sampleBilinear(layer, px - nx, py - ny)) / 3.0;
        samples.push_back(float(std::clamp(mean, 0.0, 1.0)));
    }
    return true;
}

} // namespace qve
