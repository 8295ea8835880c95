/*
 * Edits a depth map by applying a list of masked actions in order. For each one applyDepthActions
 * builds the refined selection mask and hands it to applyDepthAction, which turns mask and amount
 * into a plane of weights and calls the effect for the action's type. Effects change the depth
 * plane in place, weight by weight, so every action sees the result of those before it.
 * scaleDepthAction stands apart and refits a stored action to another image size.
 */
#include "engine/depth_actions.h"

#include "engine/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qve {

namespace {

// Rounded to single precision first, then held to 0..1.
inline float limited(double v) {
    // A NaN fails both comparisons and is returned as NaN.
    const float f = float(v);
    return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// Pixel bounds with both ends included: a single pixel has x0 == x1 and y0 == y1.
struct Box {
    int x0, y0, x1, y1;
};

// A filter radius from a double, at least 1 and at most the image's longer
// side (a wider window cut at the borders gives the same result); NaN gives 1.
int radiusFrom(double r, int w, int h) {
    if (!(r >= 1.0)) return 1;
    const double cap = double(std::max(w, h));
    return int(std::min(r, cap));
}

void offsetEffect(float* d, const float* wgt, std::size_t n, double offset) {
    for (std::size_t i = 0; i < n; ++i) d[i] = limited(double(d[i]) + double(wgt[i]) * offset);
}

void blurEffect(float* d, const float* wgt, int w, int h, double p1) {
    // The radius is p1 tenths of the shorter side, so the look does not depend on resolution: 1000
    // x 800 with p1 0.5 gives floor(40.5) = 40.
    const double rd = std::floor(double(std::min(w, h)) * p1 * 0.1 + 0.5);
    Image blurred(w, h, 1, 0);
    std::copy(d, d + blurred.planeSize(), blurred.plane(0));
    boxBlur(blurred, radiusFrom(rd, w, h));
    const float* b = blurred.plane(0);
    const std::size_t n = blurred.planeSize();
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = double(wgt[i]);
        d[i] = float((1.0 - wi) * double(d[i]) + wi * double(b[i]));
    }
}

// Adds a half-ellipsoid that fills the box: the full height at the centre, 0.8 of it at u = 0.6, v
// = 0, and nothing on or outside the rim. The half-axes are at least 1, so a box one pixel wide or
// high does not divide by zero.
void spherizeEffect(float* d, const float* wgt, int w, const Box& box, double height) {
    const double a = std::max(1.0, double(box.x1 - box.x0) / 2.0);
    const double b = std::max(1.0, double(box.y1 - box.y0) / 2.0);
    const double cx = double(box.x0 + box.x1) / 2.0;
    const double cy = double(box.y0 + box.y1) / 2.0;
    for (int y = box.y0; y <= box.y1; ++y) {
        const double v = (double(y) - cy) / b;
        for (int x = box.x0; x <= box.x1; ++x) {
            const double u = (double(x) - cx) / a;
            const double r2 = u * u + v * v;
            if (!(r2 < 1.0)) continue;
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            d[i] = limited(double(d[i]) + std::sqrt(1.0 - u * u - v * v) * height * double(wgt[i]));
        }
    }
}

// Remaps only samples whose brightness l is below t. The line runs from 0.5 * l at m = 0 to 1 - l
// at m = 1, so l = 0.2 gives 0.1 or 0.8. Brightness comes from the guide's plane 0, nearest
// sample, or from the depth itself when there is no guide.
void bumpDarkEffect(float* d, const float* wgt, int w, int h, const Image& guide, double p1, double p2) {
    const double m = std::clamp(p1, 0.0, 1.0);
    const double t = std::clamp(p2, 0.0, 1.0);
    const bool haveGuide = !guide.empty();
    const float* g = haveGuide ? guide.plane(0) : nullptr;
    for (int y = 0; y < h; ++y) {
        int gy = 0;
        if (haveGuide)
            gy = int(std::min<int64_t>(int64_t(y) * guide.height / h, guide.height - 1));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const double wi = double(wgt[i]);
            // Written as a negation so that a NaN weight is skipped as well.
            if (!(wi > 0.001)) continue;
            double l = double(d[i]);
            if (haveGuide) {
                const int gx = int(std::min<int64_t>(int64_t(x) * guide.width / w, guide.width - 1));
                l = double(g[std::size_t(gy) * std::size_t(guide.width) + std::size_t(gx)]);
            }
            if (l < t) d[i] = limited(((0.5 - 1.5 * m) * l + m) * wi + (1.0 - wi) * double(d[i]));
        }
    }
}

void flattenEffect(float* d, const float* wgt, std::size_t n, double level, bool useMean) {
    if (useMean) {
        // Weighted mean of the selected depth: 0.2 at weight 1 and 0.8 at weight 0.5 give 0.6 /
        // 1.5 = 0.4. If the weights sum to 0, the level passed in stands.
        double sw = 0.0, swd = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sw += double(wgt[i]);
            swd += double(wgt[i]) * double(d[i]);
        }
        if (sw > 0.0) level = swd / sw;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = double(wgt[i]);
        d[i] = limited((1.0 - wi) * double(d[i]) + wi * level);
    }
}

void gradientEffect(float* d, const float* wgt, int w, const Box& box, double degrees, double from, double to) {
    const double t = degrees * 0.017453292519943295;
    const double c = std::cos(t), s = std::sin(t);
    // Each pixel is projected onto the gradient's direction. A projection over a rectangle has its
    // extremes at the corners, so these four give the range that makes f run from 0 to 1. At 0
    // degrees over x = 0..100, x = 25 gives f = 0.25, and from 1 to 0 the target is 0.75.
    const double corners[4] = {
        double(box.x0) * c + double(box.y0) * s, double(box.x1) * c + double(box.y0) * s,
        double(box.x0) * c + double(box.y1) * s, double(box.x1) * c + double(box.y1) * s};
    double lo = corners[0], hi = corners[0];
    for (double p : corners) {
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
    // A box of one pixel has no extent; the floor avoids dividing by zero, and f = 0 then yields
    // the start value.
    const double span = std::max(hi - lo, 1e-6);
    for (int y = box.y0; y <= box.y1; ++y)
        for (int x = box.x0; x <= box.x1; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const double wi = double(wgt[i]);
            if (!(wi > 0.001)) continue;
            const double f = (double(x) * c + double(y) * s - lo) / span;
            const double target = from + f * (to - from);
            d[i] = limited(target * wi + (1.0 - wi) * double(d[i]));
        }
}

// The levels curve of the Histogram effect for one normalised input y.
double histogramCurve(double y, double mid) {
    const double j = std::min(y, 1.0);
    if (y < 0.0 || j <= 0.0) return 0.0;
    if (j >= 1.0 || mid <= 0.0) return 1.0;
    if (mid >= 1.0) return 0.0;
    if (std::fabs(mid - 0.5) < 1e-5) return j;
    return (mid - 1.0) * j / ((2.0 * mid - 1.0) * j - mid);
}

void histogramEffect(float* d, const float* wgt, std::size_t n, const DepthAction& a) {
    // The input range p1..p2 is stretched to 0..1, bent by p4 and laid onto p5..p6. With p1 0.2
    // and p2 0.6 a depth of 0.3 becomes 0.25. A range that is empty or reversed acts as an almost
    // hard step at p1.
    const double span = a.p2 > a.p1 ? a.p2 - a.p1 : 1e-6;
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = double(wgt[i]);
        if (!(wi > 0.001)) continue;
        const double y = (double(d[i]) - a.p1) / span;
        const double j = histogramCurve(y, a.p4);
        const double z = double(limited(a.p5 + (a.p6 - a.p5) * j));
        d[i] = float((1.0 - wi) * double(d[i]) + wi * z);
    }
}

// Adds a ramp built from the distance field of the weights. Field values are divided by s and
// capped at 1, so with s = 10 a value of 4 gives 0.4 and 25 gives 1. p4 then softens the ramp with
// a radius of up to s, and p3 == 1 lowers the depth where it would be raised.
void contourEffect(float* d, const Image& weights, const DepthAction& a) {
    const int w = weights.width, h = weights.height;
    const double k = a.p3 == 1 ? -a.p1 : a.p1;
    const double s = std::max(1.0, a.p2);
    const double m = std::clamp(a.p4, 0.0, 1.0);
    Image ramp;
    distanceField(weights, 0.5f, ramp);
    float* r = ramp.plane(0);
    const std::size_t n = ramp.planeSize();
    for (std::size_t i = 0; i < n; ++i) r[i] = float(std::min(1.0, double(r[i]) / s));
    if (m > 0.001) boxBlur(ramp, radiusFrom(std::floor(m * s + 0.5), w, h));
    const float* wgt = weights.plane(0);
    for (std::size_t i = 0; i < n; ++i)
        d[i] = limited(double(d[i]) + double(r[i]) * k * double(wgt[i]));
}

void posterizeEffect(float* d, const float* wgt, std::size_t n, double p1) {
    int levels;
    // The range is settled before the conversion, because converting a NaN or an oversized double
    // to int is undefined. Four levels mean three steps: 0.4 goes to floor(1.7) / 3, about 0.333.
    if (p1 < 2.0 || std::isnan(p1)) levels = 2;
    else if (p1 > 256.0) levels = 256;
    else levels = int(std::trunc(p1 + 0.5));
    const double steps = double(levels - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double wi = double(wgt[i]);
        if (!(wi > 0.001)) continue;
        const double v = std::clamp(double(d[i]), 0.0, 1.0);
        const double q = std::floor(v * steps + 0.5) / steps;
        d[i] = float(q * wi + (1.0 - wi) * double(d[i]));
    }
}

} // namespace

// The cover is copied and only the copy refined, so feather and grow can be changed later without
// wearing down the stored selection.
void DepthAction::selectionMask(Image& out) const {
    out = cover;
    refineMask(out, feather, grow);
}

void applyDepthAction(Image& depth, const DepthAction& action, const Image& mask, const Image& guide) {
    if (depth.empty() || action.type == kDepthNone) return;
    if (action.type < kDepthOffset || action.type > kDepthNone) return;
    // Also rejects a NaN amount.
    if (!(action.amount > 0.0)) return;
    const int w = depth.width, h = depth.height;
    const std::size_t n = depth.planeSize();

    // The weights are the mask itself unless the amount scales them or there
    // is no usable mask; only then is a plane of their own built.
    const bool useMask = !mask.empty() && mask.width == w && mask.height == h;
    Box box{0, 0, w - 1, h - 1};
    if (useMask) {
        const float* m = mask.plane(0);
        // "Above 0.001" as the effects test it, in double: the float 0.001f
        // itself lies above the double 0.001, so the float test is >=.
        constexpr float kFloor = 0.001f;
        static_assert(double(kFloor) > 0.001);
        // Starts reversed so that the first selected row sets every bound. If x1 is still -1
        // afterwards, no weight reaches the floor and the depth is left alone.
        box = Box{w, h, -1, -1};
        for (int y = 0; y < h; ++y) {
            const float* row = m + std::size_t(y) * std::size_t(w);
            int count = 0;  // a counting pass vectorises; most rows hold none
            for (int x = 0; x < w; ++x) count += row[x] >= kFloor ? 1 : 0;
            if (count == 0) continue;
            // These scans need no bounds test: the count above proved that the row holds a match.
            int first = 0, last = w - 1;
            while (!(row[first] >= kFloor)) ++first;
            while (!(row[last] >= kFloor)) --last;
            box.x0 = std::min(box.x0, first);
            box.x1 = std::max(box.x1, last);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
        }
        if (box.x1 < 0) return;
    }
    Image own;
    const Image* weights = &mask;
    // An amount above 1 acts as 1: the mask is then used unscaled, or the plane filled with 1.
    if (!useMask || action.amount < 1.0) {
        own.allocate(w, h, 1, 0);
        float* o = own.plane(0);
        if (useMask) {
            const float* m = mask.plane(0);
            for (std::size_t i = 0; i < n; ++i) o[i] = float(double(m[i]) * action.amount);
        } else {
            const float full = action.amount < 1.0 ? float(1.0 * action.amount) : 1.0f;
            std::fill(o, o + n, full);
        }
        weights = &own;
    }
    const float* wgt = weights->plane(0);

    float* d = depth.plane(0);
    // The parameters change meaning with the type: p3 == 1 flips the sign for Spherize and Contour
    // but selects the weighted mean for Flatten. Only Spherize and Gradient take the box, which
    // comes from the unscaled mask, so the amount does not shift their shape.
    switch (action.type) {
    case kDepthOffset: offsetEffect(d, wgt, n, action.p1); break;
    case kDepthBlur: blurEffect(d, wgt, w, h, action.p1); break;
    case kDepthSpherize: spherizeEffect(d, wgt, w, box, action.p3 == 1 ? -action.p1 : action.p1); break;
    case kDepthBumpDark: bumpDarkEffect(d, wgt, w, h, guide, action.p1, action.p2); break;
    case kDepthFlatten: flattenEffect(d, wgt, n, action.p1, action.p3 == 1); break;
    case kDepthGradient: gradientEffect(d, wgt, w, box, action.gradient, action.p1, action.p2); break;
    case kDepthHistogram: histogramEffect(d, wgt, n, action); break;
    case kDepthContour: contourEffect(d, *weights, action); break;
    case kDepthPosterize: posterizeEffect(d, wgt, n, action.p1); break;
    default: break;
    }
}

void applyDepthActions(const Image& base, const std::vector<DepthAction>& actions, const Image& guide,
                       Image& out) {
    if (base.empty()) {
        out = Image();
        return;
    }
    // The edits run on a copy; base keeps its values for the next time the list is applied.
    out = base;
    Image mask;
    for (const DepthAction& action : actions) {
        action.selectionMask(mask);
        applyDepthAction(out, action, mask, guide);
    }
}

// Only lengths in pixels are multiplied: feather, grow and Contour's ramp length p2. Blur's p1 is
// already relative to the image size. An empty cover stays empty and so still means the whole
// image. The factor is applied on every call, so call it once per change of size.
void scaleDepthAction(DepthAction& action, int width, int height, double factor) {
    if (!action.cover.empty() && (action.cover.width != width || action.cover.height != height)) {
        Image resized;
        resizeImage(action.cover, width, height, resized);
        action.cover = std::move(resized);
    }
    action.feather = float(double(action.feather) * factor);
    // Halves round away from zero: grow 3 at factor 0.5 becomes 2, and -3 becomes -2.
    action.grow = int32_t(std::lround(double(action.grow) * factor));
    if (action.type == kDepthContour) action.p2 *= factor;
}

} // namespace qve
