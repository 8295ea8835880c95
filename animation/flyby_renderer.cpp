#include "animation/flyby_renderer.h"

#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "engine/image_ops.h"
#include "stars/star_sprites.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qve {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// One axis of a bilinear sample: the two neighbours clamped to the image
// and the weight of the second. The position is first bounded so that any
// double (even NaN) converts safely; beyond one pixel outside, both
// neighbours are the edge pixel either way.
struct Tap {
    int i0 = 0;
    int i1 = 0;
    double f = 0.0;
};

inline Tap tapAt(double s, int size)
{
    s = std::fmax(-1.0, std::fmin(double(size), s));
    const double fl = std::floor(s);
    Tap t;
    t.f = s - fl;
    t.i0 = std::clamp(int(fl), 0, size - 1);
    t.i1 = std::clamp(int(fl) + 1, 0, size - 1);
    return t;
}

// Gives image the shape w x h x channels for a caller that writes every
// sample: storage that is large enough is kept as it stands (not zeroed,
// not given back), so frames of changing sizes stop faulting in fresh
// memory once the largest has been seen.
void reshapeForOverwrite(Image& image, int w, int h, int channels, int color)
{
    if (image.width != w || image.height != h || image.channels != channels) {
        const std::size_t count = std::size_t(w) * std::size_t(h) * std::size_t(channels);
        if (image.samples.capacity() >= count) {
            image.samples.resize(count);
            image.width = w;
            image.height = h;
            image.channels = channels;
        } else {
            image.allocate(w, h, channels, color);
        }
    }
    image.color = color;
}

// The w x h part of image at (x, y), which lies inside it, into out.
void cutOut(const Image& image, int x, int y, int w, int h, Image& out)
{
    reshapeForOverwrite(out, w, h, image.channels, image.color);
    for (int c = 0; c < image.channels; ++c) {
        const float* src = image.plane(c);
        float* dst = out.plane(c);
        for (int row = 0; row < h; ++row)
            std::copy_n(src + std::size_t(y + row) * std::size_t(image.width) + std::size_t(x), std::size_t(w),
                        dst + std::size_t(row) * std::size_t(w));
    }
}

inline float sampleBilinear(const float* plane, int width, const Tap& tx, const Tap& ty)
{
    const float* r0 = plane + std::size_t(ty.i0) * std::size_t(width);
    const float* r1 = plane + std::size_t(ty.i1) * std::size_t(width);
    const double top = r0[tx.i0] * (1.0 - tx.f) + r0[tx.i1] * tx.f;
    const double bottom = r1[tx.i0] * (1.0 - tx.f) + r1[tx.i1] * tx.f;
    return float(top * (1.0 - ty.f) + bottom * ty.f);
}

} // namespace

FlybyViewRect flybyViewRect(const FlybyFrame& frame, const QVParams& params,
                            int sourceWidth, int sourceHeight)
{
    const double W = sourceWidth, H = sourceHeight;
    FlybyViewRect r;
    r.w = (params.flybyFrameW >= 1 ? std::min(W, double(params.flybyFrameW)) : W) / frame.zoom;
    r.h = (params.flybyFrameH >= 1 ? std::min(H, double(params.flybyFrameH)) : H) / frame.zoom;
    r.x = frame.x - r.w / 2.0;
    r.y = frame.y - r.h / 2.0;
    if (W <= r.w) {
        r.w = W;
        r.x = 0.0;
    } else {
        r.x = std::clamp(r.x, 0.0, W - r.w);
    }
    if (H <= r.h) {
        r.h = H;
        r.y = 0.0;
    } else {
        r.y = std::clamp(r.y, 0.0, H - r.h);
    }
    return r;
}

double flybyOutputDensityScale(const FlybyFrame& frame, const QVParams& params, int sourceWidth,
                               int sourceHeight, int outWidth, int outHeight)
{
    return flybyDensityLevel(frame, params, sourceWidth, sourceHeight, outWidth, outHeight, 1);
}

double flybyDensityLevel(const FlybyFrame& frame, const QVParams& params, int sourceWidth, int sourceHeight,
                         int outWidth, int outHeight, int levelsPerOctave)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || outWidth <= 0 || outHeight <= 0)
        return 1.0;
    const FlybyViewRect rect = flybyViewRect(frame, params, sourceWidth, sourceHeight);
    if (!(rect.w > 0.0) || !(rect.h > 0.0))
        return 1.0;
    const double density = std::max(double(outWidth) / rect.w, double(outHeight) / rect.h);
    const int levels = std::max(1, levelsPerOctave);
    // Each rung is computed from its own exponent, never by repeated
    // multiplication, so that the same rung always has the same value (the
    // buckets are looked up by it); the small allowance keeps an exact rung
    // on its own level.
    int k = 0;
    while (k < 6 * levels && std::exp2(-double(k + 1) / levels) >= density - 1e-9)
        ++k;
    return std::exp2(-double(k) / levels);
}

FlybySway flybySwayOffset(const FlybyFrame& frame, const QVParams& params, bool useAmplitude)
{
    const double amplitude = frame.amplitude >= 0.0
        ? frame.amplitude
        : (useAmplitude ? double(params.wiggleAmplitude) : 0.0);
    const double direction = frame.swayDeg > -1e8 ? frame.swayDeg : double(params.wigglePathAngle);
    FlybySway s;
    if (params.wiggleCircular) {
        s.dx = amplitude * std::cos(frame.phase);
        s.dy = amplitude * std::sin(frame.phase);
    } else {
        const double along = amplitude * std::sin(frame.phase);
        s.dx = along * std::cos(direction * kDegToRad);
        s.dy = along * std::sin(direction * kDegToRad);
    }
    if (params.swapEyes) {
        s.dx = -s.dx;
        s.dy = -s.dy;
    }
    return s;
}

namespace {

// renderFlybyFrame, the rectangle shown given in the source's pixels when
// shown is not null (the source then being a cut-out of a larger one).
void renderFlybyIn(const Image& source, const Image& depth, const FlybyFrame& frame,
                   bool useAmplitude, double convergence, const QVParams& params, Image& out,
                   const std::vector<Star>* stars, const Image* starLayer,
                   const Image* starLayerDepth, double extraDx, int outWidth, int outHeight,
                   FlybyScratch* scratch, const FlybyViewRect* shown)
{
    if (source.empty())
        return;
    FlybySway sway = flybySwayOffset(frame, params, useAmplitude);
    sway.dx += extraDx;

    const double strength = params.parallaxAmount;
    const bool occlusion = params.starOcclusion > 0.0f;
    // The warp shapes the view like the source and rewrites every pixel, so
    // a kept view is used as it stands.
    FlybyScratch local;
    FlybyScratch& views = scratch ? *scratch : local;
    Image& view = views.view;
    Image& warpedDepth = views.warpedDepth;
    // A source short of samples is not warped: its view keeps the zeros
    // the warp's own shaping gives it.
    if (source.samples.size() >= source.planeSize() * std::size_t(source.channels)) {
        reshapeForOverwrite(view, source.width, source.height, source.channels, source.color);
        if (occlusion)
            reshapeForOverwrite(warpedDepth, source.width, source.height, 1, 0);
    }
    renderEyeView(source, depth, view, strength, convergence, sway.dx, sway.dy,
                  params.maxDisparity, frame.warp, frame.x, frame.y, frame.warp != 0.0,
                  occlusion ? &warpedDepth : nullptr);

    if (starLayer && starLayerDepth && starLayer->width > 0 && starLayer->height > 0
        && starLayer->channels > 0) {
        compositeStarLayer(*starLayer, *starLayerDepth, view, strength, convergence, sway.dx, sway.dy,
                           params.maxDisparity, frame.warp, frame.x, frame.y,
                           occlusion ? &warpedDepth : nullptr, params.starOcclusion);
    } else if (stars && !stars->empty()) {
        paintStarSprites(*stars, view, strength, convergence, sway.dx, sway.dy, params.maxDisparity,
                         frame.warp, frame.x, frame.y, occlusion ? &warpedDepth : nullptr,
                         params.starOcclusion);
    }

    const int W = view.width, H = view.height;
    const FlybyViewRect rect = shown ? *shown : flybyViewRect(frame, params, W, H);
    const int width = outWidth >= 1 ? outWidth : (params.flybyFrameW >= 1 ? std::min(W, params.flybyFrameW) : W);
    const int height = outHeight >= 1 ? outHeight : (params.flybyFrameH >= 1 ? std::min(H, params.flybyFrameH) : H);
    if (out.width != width || out.height != height || out.channels != view.channels)
        out.allocate(width, height, view.channels, view.color);

    const int channels = std::min(out.channels, view.channels);

    if (frame.roll == 0.0) {
        // The sample position is separable: one tap per column and per row
        // serves every pixel of every channel.
        std::vector<Tap> colTap(static_cast<std::size_t>(width)), rowTap(static_cast<std::size_t>(height));
        for (int i = 0; i < width; ++i)
            colTap[std::size_t(i)] = tapAt((i + 0.5) / width * rect.w + rect.x - 0.5, W);
        for (int j = 0; j < height; ++j)
            rowTap[std::size_t(j)] = tapAt((j + 0.5) / height * rect.h + rect.y - 0.5, H);
        for (int c = 0; c < channels; ++c) {
            const float* src = view.plane(c);
            float* dst = out.plane(c);
            for (int j = 0; j < height; ++j) {
                const Tap& ty = rowTap[std::size_t(j)];
                float* row = dst + std::size_t(j) * std::size_t(width);
                for (int i = 0; i < width; ++i)
                    row[i] = sampleBilinear(src, W, colTap[std::size_t(i)], ty);
            }
        }
    } else {
        // The corners a rotation uncovers show a blurred, edge-extended copy
        // of the picture rather than black.
        const int largest = std::max(W, H);
        const double k = largest < 49 ? 0.5 : 48.0 / double(largest);
        const int fw = std::max(1, int(std::lround(W * k)));
        const int fh = std::max(1, int(std::lround(H * k)));
        Image fallback;
        resizeImage(view, fw, fh, fallback);
        const int fallbackChannels = std::min(channels, fallback.channels);
        const double theta = frame.roll * kDegToRad;
        const double cosT = std::cos(theta), sinT = std::sin(theta);
        const double cx = rect.x + rect.w / 2.0, cy = rect.y + rect.h / 2.0;
        const double gx = double(fallback.width) / double(W), gy = double(fallback.height) / double(H);
        std::vector<double> colU(static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i)
            colU[std::size_t(i)] = ((i + 0.5) / width - 0.5) * rect.w;
        std::vector<const float*> src(static_cast<std::size_t>(channels)), small(src.size());
        std::vector<float*> dst(src.size());
        for (int c = 0; c < channels; ++c) {
            src[std::size_t(c)] = view.plane(c);
            small[std::size_t(c)] = c < fallbackChannels ? fallback.plane(c) : nullptr;
            dst[std::size_t(c)] = out.plane(c);
        }
        // Each position is worked out once and serves every channel.
        for (int j = 0; j < height; ++j) {
            const double v = ((j + 0.5) / height - 0.5) * rect.h;
            for (int i = 0; i < width; ++i) {
                const double u = colU[std::size_t(i)];
                const double sx = u * cosT - v * sinT + cx - 0.5;
                const double sy = u * sinT + v * cosT + cy - 0.5;
                const bool inside = sx >= 0.0 && sx <= W - 1.0 && sy >= 0.0 && sy <= H - 1.0;
                const std::size_t at = std::size_t(j) * std::size_t(width) + std::size_t(i);
                const bool fromFallback = !inside && fallbackChannels > 0;
                const bool fromView = !fromFallback || fallbackChannels < channels;
                Tap tx, ty, fx, fy;
                if (fromView) {
                    tx = tapAt(sx, W);
                    ty = tapAt(sy, H);
                }
                if (fromFallback) {
                    fx = tapAt(gx * (sx + 0.5) - 0.5, fallback.width);
                    fy = tapAt(gy * (sy + 0.5) - 0.5, fallback.height);
                }
                for (std::size_t c = 0; c < dst.size(); ++c)
                    dst[c][at] = fromFallback && small[c] ? sampleBilinear(small[c], fallback.width, fx, fy)
                                                          : sampleBilinear(src[c], W, tx, ty);
            }
        }
    }

    applyColorPost(out, params);
}

// The region grown to whole steps of 128 pixels (kept inside the source):
// frame after frame, cut-outs then mostly keep one size, and the scratch
// is used as it stands instead of being shaped (and zeroed) afresh for
// every frame. A larger cut only holds more of the same pixels.
FlybyRegion steadyCut(FlybyRegion region, int sourceWidth, int sourceHeight)
{
    if (region.w <= 0 || region.h <= 0)
        return region;
    const auto grow = [](int& at, int& size, int whole) {
        const int want = std::min(whole, (size + 127) / 128 * 128);
        at = std::min(at, whole - want);
        size = want;
    };
    grow(region.x, region.w, sourceWidth);
    grow(region.y, region.h, sourceHeight);
    return region;
}

// The largest distance the warp moves a pixel of the box [x0, x1] x [y0, y1]
// at any depth: the law is affine in depth and, with zoom gain, in the
// distance from the zoom centre, so its corners at the two extreme depths
// bound it.
double largestShift(double x0, double y0, double x1, double y1, const FlybyFrame& frame, const FlybySway& sway,
                    double convergence, const QVParams& params)
{
    double largest = 0.0;
    for (const double x : {x0, x1})
        for (const double y : {y0, y1})
            for (const double d : {0.0, 1.0}) {
                double sx = x, sy = y, scale = 1.0;
                shiftStarPosition(x, y, d, params.parallaxAmount, convergence, sway.dx, sway.dy,
                                  params.maxDisparity, frame.warp, frame.x, frame.y, sx, sy, scale);
                largest = std::max({largest, std::abs(sx - x), std::abs(sy - y)});
            }
    return largest;
}

} // namespace

void renderFlybyFrame(const Image& source, const Image& depth, const FlybyFrame& frame,
                      bool useAmplitude, double convergence, const QVParams& params, Image& out,
                      const std::vector<Star>* stars, const Image* starLayer,
                      const Image* starLayerDepth, double extraDx, int outWidth, int outHeight,
                      FlybyScratch* scratch)
{
    renderFlybyIn(source, depth, frame, useAmplitude, convergence, params, out, stars, starLayer, starLayerDepth,
                  extraDx, outWidth, outHeight, scratch, nullptr);
}

FlybyRegion flybyFrameRegion(const FlybyFrame& frame, bool useAmplitude, double convergence,
                             const QVParams& params, int sourceWidth, int sourceHeight,
                             const std::vector<Star>* stars)
{
    FlybyRegion region;
    if (frame.roll != 0.0 || sourceWidth <= 0 || sourceHeight <= 0)
        return region;
    const FlybyViewRect rect = flybyViewRect(frame, params, sourceWidth, sourceHeight);
    const FlybySway sway = flybySwayOffset(frame, params, useAmplitude);
    double starReach = 0.0;
    if (stars)
        for (const Star& s : *stars)
            starReach = std::max(starReach, 2.0 * double(std::max(s.boxW, s.boxH)));
    // A frame without vertical sway or warp is warped row by row, each pixel
    // moved along its row by at most the largest shift S, its depth alone
    // deciding how far. Columns S or more inside the cut then receive
    // exactly what they receive uncut, and a run of holes among them is at
    // most 2 S + 1 long, so only the columns within 3 S + 1 of the cut's
    // side edges can differ; its rows are the uncut rows. Any other warp
    // moves pixels both ways and fills holes by searching at most 96 pixels
    // in any direction: twice that keeps the holes the cut makes at its
    // edges out of every search from the rectangle.
    const bool rowWarp = sway.dy == 0.0 && frame.warp == 0.0;
    const double extra = (rowWarp ? 4.0 : 2.0 * 96.0 + 4.0) + starReach;
    const double shiftTimes = rowWarp ? 3.0 : 1.0;
    // The shift grows away from the zoom centre: bound it over the grown box.
    double margin = extra;
    for (int pass = 0; pass < 3; ++pass)
        margin = extra + shiftTimes * largestShift(rect.x - margin, rect.y - margin, rect.x + rect.w + margin,
                                                   rect.y + rect.h + margin, frame, sway, convergence, params);
    if (!std::isfinite(margin))
        return region;
    const double marginY = rowWarp ? extra : margin;
    const int x0 = std::max(0, int(std::floor(rect.x - margin)));
    const int y0 = std::max(0, int(std::floor(rect.y - marginY)));
    const int x1 = std::min(sourceWidth, int(std::ceil(rect.x + rect.w + margin)) + 1);
    const int y1 = std::min(sourceHeight, int(std::ceil(rect.y + rect.h + marginY)) + 1);
    if (x1 <= x0 || y1 <= y0)
        return region;
    region.x = x0;
    region.y = y0;
    region.w = x1 - x0;
    region.h = y1 - y0;
    return region;
}

void renderFlybyRegion(const Image& source, const Image& depth, const FlybyFrame& frame,
                       bool useAmplitude, double convergence, const QVParams& params, Image& out,
                       const std::vector<Star>* stars, int outWidth, int outHeight,
                       FlybyRegionScratch& scratch)
{
    const FlybyRegion region = steadyCut(
        flybyFrameRegion(frame, useAmplitude, convergence, params, source.width, source.height, stars),
        source.width, source.height);
    const bool sameDepth = depth.width == source.width && depth.height == source.height && depth.channels == 1;
    if (source.empty() || !sameDepth || outWidth < 1 || outHeight < 1 || region.w <= 0 || region.h <= 0
        // Copying the cut costs far less than warping the pixels it
        // leaves out: only a region of nearly the whole takes the whole.
        || 8 * int64_t(region.w) * region.h > 7 * int64_t(source.width) * source.height
        // A negative zoom centre means the picture's centre to the warp.
        || frame.x < region.x || frame.y < region.y) {
        renderFlybyFrame(source, depth, frame, useAmplitude, convergence, params, out, stars, nullptr, nullptr,
                         0.0, outWidth, outHeight, &scratch.views);
        return;
    }
    cutOut(source, region.x, region.y, region.w, region.h, scratch.source);
    cutOut(depth, region.x, region.y, region.w, region.h, scratch.depth);
    // Assigned over the kept records, so their sprite buffers are reused.
    std::vector<Star>& moved = scratch.stars;
    std::size_t count = 0;
    if (stars)
        for (const Star& s : *stars) {
            if (s.boxX + s.boxW < region.x || s.boxX > region.x + region.w || s.boxY + s.boxH < region.y
                || s.boxY > region.y + region.h)
                continue;
            if (count == moved.size())
                moved.emplace_back();
            Star& m = moved[count++];
            m = s;
            m.x -= region.x;
            m.y -= region.y;
            m.boxX -= region.x;
            m.boxY -= region.y;
        }
    moved.resize(count);
    FlybyFrame local = frame;
    local.x -= region.x;
    local.y -= region.y;
    FlybyViewRect rect = flybyViewRect(frame, params, source.width, source.height);
    rect.x -= region.x;
    rect.y -= region.y;
    renderFlybyIn(scratch.source, scratch.depth, local, useAmplitude, convergence, params, out,
                  count == 0 ? nullptr : &moved, nullptr, nullptr, 0.0, outWidth, outHeight, &scratch.views,
                  &rect);
}

bool flybyProjectNoParallax(const FlybyFrame& frame, const QVParams& params,
                            int sourceWidth, int sourceHeight, int outWidth, int outHeight,
                            double x, double y, double& px, double& py)
{
    if (outWidth <= 0 || outHeight <= 0)
        return false;
    const FlybyViewRect rect = flybyViewRect(frame, params, sourceWidth, sourceHeight);
    if (!(rect.w > 0.0) || !(rect.h > 0.0))
        return false;
    double xr = x, yr = y;
    if (frame.roll != 0.0) {
        const double phi = -frame.roll * kDegToRad;
        const double cx = rect.x + rect.w / 2.0, cy = rect.y + rect.h / 2.0;
        xr = (x - cx) * std::cos(phi) - (y - cy) * std::sin(phi) + cx;
        yr = (x - cx) * std::sin(phi) + (y - cy) * std::cos(phi) + cy;
    }
    px = outWidth / rect.w * (xr - rect.x);
    py = outHeight / rect.h * (yr - rect.y);
    return px >= 0.0 && px < outWidth && py >= 0.0 && py < outHeight;
}

} // namespace qve

bool flybyProject(const qve::Image& depth, const FlybyFrame& frame, const qve::QVParams& params,
                  bool useAmplitude, double convergence, int outWidth, int outHeight,
                  double x, double y, double& px, double& py, double depthValue)
{
    if (depth.empty())
        return false;
    const qve::FlybySway sway = qve::flybySwayOffset(frame, params, useAmplitude);
    double d = depthValue;
    if (d < 0.0) {
        const double fx = std::fmax(0.0, std::fmin(double(depth.width - 1), std::trunc(x + 0.5)));
        const double fy = std::fmax(0.0, std::fmin(double(depth.height - 1), std::trunc(y + 0.5)));
        d = depth.plane(0)[std::size_t(fy) * std::size_t(depth.width) + std::size_t(fx)];
    }
    double sx = x, sy = y, scale = 1.0;
    qve::shiftStarPosition(x, y, d, params.parallaxAmount, convergence, sway.dx, sway.dy,
                           params.maxDisparity, frame.warp, frame.x, frame.y, sx, sy, scale);
    return qve::flybyProjectNoParallax(frame, params, depth.width, depth.height, outWidth, outHeight,
                                       sx, sy, px, py);
}
