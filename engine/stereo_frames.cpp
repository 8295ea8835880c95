#include "engine/stereo_frames.h"

#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "engine/image_ops.h"
#include "engine/simd_clones.h"
#include "stars/star_sprites.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>

namespace qve {

namespace {

// The mixes below are written once for a plain double and for a vector of
// doubles (T), so the same operations run on every lane and on the tail.
template <typename T>
QV_SIMD_INLINE T grey(const T& r, const T& g, const T& b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// std::clamp(v, 0, 1) (a NaN stays a NaN) as selects.
template <typename T>
QV_SIMD_INLINE T clampUnit(const T& v)
{
    const T zero = T{} + 0.0, one = zero + 1.0;
    const T low = v < zero ? zero : v;
    return one < v ? one : low;
}

// Red, green and blue of one mode from the two views' channels.
template <int Mode, typename T>
QV_SIMD_INLINE void mixPixel(const T& Lr, const T& Lg, const T& Lb, const T& Rr, const T& Rg, const T& Rb, T& red,
                             T& green, T& blue)
{
    if constexpr (Mode == 1) {
        red = grey(Lr, Lg, Lb);
        green = Rg;
        blue = Rb;
    } else if constexpr (Mode == 2) {
        red = grey(Lr, Lg, Lb);
        green = grey(Rr, Rg, Rb);
        blue = green;
    } else if constexpr (Mode == 3) {
        red = 0.437 * Lr + 0.449 * Lg + 0.164 * Lb - 0.011 * Rr - 0.032 * Rg - 0.007 * Rb;
        green = -0.062 * Lr - 0.062 * Lg - 0.024 * Lb + 0.377 * Rr + 0.761 * Rg + 0.009 * Rb;
        blue = -0.048 * Lr - 0.050 * Lg - 0.017 * Lb - 0.026 * Rr - 0.093 * Rg + 1.234 * Rb;
    } else {
        red = Lr;
        green = Rg;
        blue = Rb;
    }
}

// float(clampUnit(double(v) * 1.0)) in single precision, for L floats at a
// time: widening a float and multiplying by 1 are exact, so the clamp picks
// 0, 1 or v itself; only a NaN changes on the way, becoming quiet (its
// quiet bit set, everything else kept).
template <int L>
QV_SIMD_INLINE SimdVec<float, L> clampUnitExact(const SimdVec<float, L>& v)
{
    using VF = SimdVec<float, L>;
    using VI = SimdVec<int32_t, L>;
    const VF zero = VF{}, one = zero + 1.0f;
    const VF low = v < zero ? zero : v;
    const VF held = one < v ? one : low;
    const VF quieted = VF(VI(v) | 0x00400000);
    return v != v ? quieted : held;
}

// An output may be one of the views: each vector of samples is read whole
// before it is written.
template <int L, int Mode>
QV_SIMD_INLINE void mixAnaglyph(const float* lr, const float* lg, const float* lb,
                                const float* rr, const float* rg, const float* rb,
                                float* outR, float* outG, float* outB, std::size_t n,
                                double gainRed, double gainGreen, double gainBlue)
{
    constexpr int D = L / 2;  // doubles per vector
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    const auto load = [](const float* p) QV_SIMD_INLINE_LAMBDA {
        VF v;
        std::memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, VD);
    };
    const auto store = [](float* p, const VD& v) QV_SIMD_INLINE_LAMBDA {
        const VF f = __builtin_convertvector(v, VF);
        std::memcpy(p, &f, sizeof f);
    };
    std::size_t i = 0;
    if constexpr (Mode == 0) {
        // Colour mode through plain glasses (every gain exactly 1, as the
        // default settings give): each output sample is its input clamped,
        // which single precision gives exactly, at twice the width.
        if (gainRed == 1.0 && gainGreen == 1.0 && gainBlue == 1.0) {
            using VFL = SimdVec<float, L>;
            const auto load = [](const float* p) QV_SIMD_INLINE_LAMBDA {
                VFL v;
                std::memcpy(&v, p, sizeof v);
                return v;
            };
            const auto store = [](float* p, const VFL& v) QV_SIMD_INLINE_LAMBDA { std::memcpy(p, &v, sizeof v); };
            for (; i + L <= n; i += L) {
                const VFL red = load(lr + i), green = load(rg + i), blue = load(rb + i);
                store(outR + i, clampUnitExact<L>(red));
                store(outG + i, clampUnitExact<L>(green));
                store(outB + i, clampUnitExact<L>(blue));
            }
        }
    }
    for (; i + D <= n; i += D) {
        VD red, green, blue;
        mixPixel<Mode>(load(lr + i), load(lg + i), load(lb + i), load(rr + i), load(rg + i), load(rb + i), red,
                       green, blue);
        store(outR + i, clampUnit(red * gainRed));
        store(outG + i, clampUnit(green * gainGreen));
        store(outB + i, clampUnit(blue * gainBlue));
    }
    for (; i < n; ++i) {
        double red, green, blue;
        mixPixel<Mode>(double(lr[i]), double(lg[i]), double(lb[i]), double(rr[i]), double(rg[i]), double(rb[i]),
                       red, green, blue);
        outR[i] = float(clampUnit(red * gainRed));
        outG[i] = float(clampUnit(green * gainGreen));
        outB[i] = float(clampUnit(blue * gainBlue));
    }
}

// The mix of every mode, built per vector flavour.
template <int L>
QV_SIMD_INLINE void mixAnaglyphKernel(const float* lr, const float* lg, const float* lb, const float* rr,
                                      const float* rg, const float* rb, float* outR, float* outG, float* outB,
                                      std::size_t n, int mode, double gainRed, double gainGreen, double gainBlue)
{
    switch (mode) {
    case 1: mixAnaglyph<L, 1>(lr, lg, lb, rr, rg, rb, outR, outG, outB, n, gainRed, gainGreen, gainBlue); break;
    case 2: mixAnaglyph<L, 2>(lr, lg, lb, rr, rg, rb, outR, outG, outB, n, gainRed, gainGreen, gainBlue); break;
    case 3: mixAnaglyph<L, 3>(lr, lg, lb, rr, rg, rb, outR, outG, outB, n, gainRed, gainGreen, gainBlue); break;
    default: mixAnaglyph<L, 0>(lr, lg, lb, rr, rg, rb, outR, outG, outB, n, gainRed, gainGreen, gainBlue); break;
    }
}
QV_SIMD_DISPATCH(void, mixAnaglyphs, mixAnaglyphKernel,
                 (const float* lr, const float* lg, const float* lb, const float* rr, const float* rg,
                  const float* rb, float* outR, float* outG, float* outB, std::size_t n, int mode, double gainRed,
                  double gainGreen, double gainBlue),
                 (lr, lg, lb, rr, rg, rb, outR, outG, outB, n, mode, gainRed, gainGreen, gainBlue))

bool holdsSamples(const Image& image)
{
    return !image.empty() && image.samples.size() >= image.planeSize() * std::size_t(image.channels);
}

} // namespace

// out may be one of the two views itself (same size, 3 channels): every
// pixel reads both views before it writes.
void composeAnaglyph(const Image& left, const Image& right, Image& out, int mode,
                     double gainRed, double gainGreen, double gainBlue)
{
    // Views of different sizes cannot be mixed pixel for pixel; the picture
    // stays black rather than reading past the smaller one.
    if (!holdsSamples(left) || !holdsSamples(right) || right.width != left.width ||
        right.height != left.height) {
        const int w = left.width, h = left.height;
        out.allocate(w, h, 3, 1);
        return;
    }
    // Every sample is rewritten below, so storage of the right size is
    // reused without being cleared first. A view that is out itself but of
    // another shape is copied before out is re-dimensioned.
    const std::size_t total = left.planeSize() * 3;
    Image leftCopy, rightCopy;
    const Image* L = &left;
    const Image* R = &right;
    if (out.width != left.width || out.height != left.height || out.channels != 3 || out.samples.size() != total) {
        if (&out == &left) {
            leftCopy = left;
            L = &leftCopy;
        }
        if (&out == &right) {
            rightCopy = right;
            R = &rightCopy;
        }
        out.allocate(L->width, L->height, 3, 1);
    }
    out.color = 1;

    const std::size_t n = L->planeSize();
    const bool colour = L->channels >= 3;
    // The left view decides whether the pair is read as colour; a right view
    // without three planes is read as grey instead of past its end.
    const bool rightColour = colour && R->channels >= 3;
    const float* const lr = L->plane(0);
    const float* const lg = colour ? L->plane(1) : lr;
    const float* const lb = colour ? L->plane(2) : lr;
    const float* const rr = R->plane(0);
    const float* const rg = rightColour ? R->plane(1) : rr;
    const float* const rb = rightColour ? R->plane(2) : rr;
    float* const oR = out.plane(0);
    float* const oG = out.plane(1);
    float* const oB = out.plane(2);
    mixAnaglyphs(lr, lg, lb, rr, rg, rb, oR, oG, oB, n, mode, gainRed, gainGreen, gainBlue);
}

void renderAnaglyph(const Image& source, const Image& depth, const QVParams& params, Image& out,
                    const std::vector<Star>* stars, const std::function<void(double)>& progress,
                    const Image* starLayer, const Image* starLayerDepth,
                    double gainRed, double gainGreen, double gainBlue, StereoScratch* scratch)
{
    // A 3-channel left eye has the anaglyph's own shape, so it is rendered
    // straight into out and mixed there in place (each output pixel reads
    // only its own pixel of either view): a caller that keeps its output
    // image between frames saves one whole-image allocation per frame.
    const bool outIsInput = &out == &source || &out == &depth || &out == starLayer || &out == starLayerDepth;
    const bool leftInOut = source.channels == 3 && !outIsInput;
    StereoScratch local;
    StereoScratch& views = scratch ? *scratch : local;
    Image& right = views.right;
    Image& left = leftInOut ? out : views.left;
    renderEyes(source, depth, params, left, right, stars, progress, starLayer, starLayerDepth, &views.leftDepth,
               &views.rightDepth);
    if (params.swapEyes)
        composeAnaglyph(right, left, out, params.anaglyphMode, gainRed, gainGreen, gainBlue);
    else
        composeAnaglyph(left, right, out, params.anaglyphMode, gainRed, gainGreen, gainBlue);
}

void renderSideBySide(const Image& source, const Image& depth, const QVParams& params, Image& out,
                      const std::vector<Star>* stars, const std::function<void(double)>& progress,
                      const Image* starLayer, const Image* starLayerDepth, StereoScratch* scratch)
{
    StereoScratch local;
    StereoScratch& views = scratch ? *scratch : local;
    Image& left = views.left;
    Image& right = views.right;
    renderEyes(source, depth, params, left, right, stars, progress, starLayer, starLayerDepth, &views.leftDepth,
               &views.rightDepth);
    const int w = source.width;
    const int h = source.height;
    const bool colour = source.channels >= 3;
    // Both halves are rewritten whole when both views fit; only otherwise
    // (a half left black) does the picture start from zero.
    const auto fits = [w, h](const Image& view) { return view.width == w && view.height == h && holdsSamples(view); };
    const int32_t planes = colour ? 3 : 1;
    if (fits(left) && fits(right) && out.width == 2 * w && out.height == h && out.channels == planes &&
        out.samples.size() == out.planeSize() * std::size_t(planes) && &out != &source && &out != &depth)
        out.color = colour ? 1 : 0;
    else
        out.allocate(2 * w, h, planes, colour ? 1 : 0);
    if (out.empty()) return;

    const Image& first = params.swapEyes ? right : left;
    const Image& second = params.swapEyes ? left : right;
    const std::size_t ow = std::size_t(out.width);
    const std::size_t uw = std::size_t(w);
    for (int c = 0; c < out.channels; ++c) {
        float* const op = out.plane(c);
        for (int half = 0; half < 2; ++half) {
            const Image& view = half == 0 ? first : second;
            if (view.width != w || view.height != h || !holdsSamples(view)) continue;
            const float* const vp = view.plane(view.channels >= 3 ? c : 0);
            for (int y = 0; y < h; ++y)
                std::copy_n(vp + std::size_t(y) * uw, uw, op + std::size_t(y) * ow + std::size_t(half) * uw);
        }
    }
}

void assembleStereoPair(const Image& first, const Image& second, Image& out,
                        bool sideBySide, int eyeWidth, int eyeHeight)
{
    Image resizedFirst, resizedSecond;
    const Image* views[2] = {&first, &second};
    Image* resized[2] = {&resizedFirst, &resizedSecond};
    for (int v = 0; v < 2; ++v) {
        if (views[v]->width != eyeWidth || views[v]->height != eyeHeight) {
            resizeImage(*views[v], eyeWidth, eyeHeight, *resized[v]);
            views[v] = resized[v];
        } else if (views[v] == &out) {
            // out is re-dimensioned below: a view that is out itself is
            // read from a copy, as the other stereo outputs allow.
            *resized[v] = out;
            views[v] = resized[v];
        }
    }
    if (sideBySide)
        out.allocate(2 * eyeWidth, eyeHeight, 3, 1);
    else
        out.allocate(eyeWidth, 2 * eyeHeight, 3, 1);
    if (out.empty()) return;

    const std::size_t ew = std::size_t(eyeWidth);
    const std::size_t ow = std::size_t(out.width);
    for (int v = 0; v < 2; ++v) {
        const Image& view = *views[v];
        // A view that holds no samples (no channels) stays black.
        if (view.width != eyeWidth || view.height != eyeHeight || !holdsSamples(view)) continue;
        const std::size_t col0 = sideBySide && v == 1 ? ew : 0;
        const std::size_t row0 = !sideBySide && v == 1 ? std::size_t(eyeHeight) : 0;
        for (int c = 0; c < 3; ++c) {
            const float* const vp = view.plane(std::min(c, view.channels - 1));
            float* const op = out.plane(c);
            for (int y = 0; y < eyeHeight; ++y)
                std::copy_n(vp + std::size_t(y) * ew, ew, op + (row0 + std::size_t(y)) * ow + col0);
        }
    }
}

void renderWiggleFrame(const Image& source, const Image& depth, int frame, int frames,
                       double amplitude, double convergence, const QVParams& params, Image& out,
                       const std::vector<Star>* stars, const Image* starLayer,
                       const Image* starLayerDepth, double eyeOffset)
{
    const double angle = params.wigglePathAngle;
    const double a = angle * std::numbers::pi / 180.0;
    const double phi = frames > 0 ? frame * (2.0 * std::numbers::pi) / frames : 0.0;

    double ox, oy;
    if (params.wiggleCircular) {
        ox = std::cos(phi) * amplitude;
        oy = std::sin(phi) * amplitude;
    } else {
        // sin(pi) is 1.2e-16, not 0: a path at 180 (or 360) degrees is
        // horizontal and must keep to the one-dimensional warp like 0.
        const double sa = std::fmod(angle, 180.0) == 0.0 ? 0.0 : std::sin(a);
        const double s = std::sin(phi) * amplitude;
        ox = s * std::cos(a);
        oy = s * sa;
    }
    if (params.swapEyes) {
        ox = -ox;
        oy = -oy;
    }
    ox += eyeOffset;

    const double strength = params.parallaxAmount;
    const double maxDisparity = params.maxDisparity;
    Image warpedDepth;
    Image* const wd = params.starOcclusion > 0.0f ? &warpedDepth : nullptr;
    if (oy == 0.0)
        renderEye(source, depth, out, strength, convergence, ox, maxDisparity, {}, wd);
    else
        renderEyeZoomed(source, depth, out, strength, convergence, ox, oy, maxDisparity, 0.0, -1.0, -1.0,
                        false, wd);

    if (starLayer != nullptr && starLayerDepth != nullptr && !starLayer->empty())
        compositeStarLayer(*starLayer, *starLayerDepth, out, strength, convergence, ox, oy, maxDisparity,
                           0.0, -1.0, -1.0, wd, params.starOcclusion);
    else if (stars != nullptr && !stars->empty())
        paintStarSprites(*stars, out, strength, convergence, ox, oy, maxDisparity, 0.0, -1.0, -1.0, wd,
                         params.starOcclusion);

    applyColorPost(out, params);
}

} // namespace qve
