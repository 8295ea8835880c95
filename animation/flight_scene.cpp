/*
 * Averages the image in square blocks into coloured points, each placed by the mean depth of its
 * block, then turns the usable stars into sprites with their summed light. Both lists are emptied
 * first, so an empty image or depth map leaves no points and no stars, while the scalar fields of
 * the scene keep their earlier values.
 */
#include "animation/flight_scene.h"

#include "engine/eye_renderer.h"

#include <algorithm>
#include <cmath>

namespace qve {

void buildPointCloud(const Image& image, const Image& depth, const std::vector<Star>& stars,
                     const FlightSceneSettings& settings, FlightScene& scene) {
    scene.points.clear();
    scene.stars.clear();
    if (image.width < 1 || image.height < 1 || image.channels < 1 || depth.width < 1 || depth.height < 1 ||
        depth.channels < 1)
        return;
    const int W = image.width, H = image.height;
    const double pixels = double(W) * double(H);
    const double budget = std::max(1, settings.particles);
    // The block side that brings the grid near the particle budget: 4000 x 3000 pixels and a
    // budget of 1000000 give sqrt(12) = 3.46, so 4, and 1000 x 750 blocks. Partial blocks at the
    // edges can push the count slightly over the budget.
    const int step = pixels > budget ? std::max(1, int(std::ceil(std::sqrt(pixels / budget)))) : 1;
    scene.footprint = float(double(step) / H);
    scene.pixelSize = float(1.0 / H);
    // Renderers divide by refDist, so zero, negative and NaN values fall back to 0.96.
    scene.refDist = settings.refDist > 0.001f ? settings.refDist : 0.96f;
    const double pivot = settings.pivotDepth >= 0.0f ? double(settings.pivotDepth) : medianDepth(depth);
    scene.zMid = float((1.0 - pivot) * settings.depthScale);

    const float* pr = image.plane(0);
    const float* pg = image.channels >= 3 ? image.plane(1) : pr;
    const float* pb = image.channels >= 3 ? image.plane(2) : pr;
    const bool sameSize = depth.width == W && depth.height == H;
    const float* pd = depth.plane(0);
    const double aspectHalf = (double(W) / H) / 2.0;
    const double floor3 = 3.0 * double(settings.floor);

    scene.points.reserve(std::size_t(H / step + 1) * std::size_t(W / step + 1));
    for (int y0 = 0; y0 < H; y0 += step) {
        const int y1 = std::min(H, y0 + step);
        for (int x0 = 0; x0 < W; x0 += step) {
            const int x1 = std::min(W, x0 + step);
            double sr = 0.0, sg = 0.0, sb = 0.0, sd = 0.0;
            for (int y = y0; y < y1; ++y) {
                const std::size_t row = std::size_t(y) * std::size_t(W);
                for (int x = x0; x < x1; ++x) {
                    sr += pr[row + x];
                    sg += pg[row + x];
                    sb += pb[row + x];
                    if (sameSize) sd += pd[row + x];
                }
            }
            const double n = double(x1 - x0) * double(y1 - y0);
            const double r = sr / n, g = sg / n, b = sb / n;
            // A block whose channel mean lies below the floor yields no point, so points cannot be
            // indexed by grid position.
            if (r + g + b < floor3) continue;
            // A depth map of another size is not resampled: its points share one plane at half of
            // depthScale.
            const double d = sameSize ? sd / n : 0.5;
            CloudPoint p;
            // The block centre in units of H: for a 200 x 100 image and step 2, the first block
            // lands at x = 0.01 - 1 = -0.99 and y = -0.49.
            p.x = float((x0 + step / 2.0) / H - aspectHalf);
            p.y = float((y0 + step / 2.0) / H - 0.5);
            p.z = float((1.0 - d) * settings.depthScale);
            p.r = float(r);
            p.g = float(g);
            p.b = float(b);
            scene.points.push_back(p);
        }
    }

    for (const Star& s : stars) {
        if (s.depth < 0.0f) continue;
        const int w = s.boxW, h = s.boxH;
        if (w <= 0 || h <= 0) continue;
        const int c = std::max(1, s.channels);
        const std::size_t area = std::size_t(w) * std::size_t(h);
        // The loop below reads area * c values, so a shorter pixel array rules the star out.
        if (s.pixels.size() < area * std::size_t(c)) continue;
        const bool weighted = s.alpha.size() >= area;
        double flux[3] = {0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < area; ++i) {
            double a = 1.0;
            if (weighted) a = s.alpha[i] > 0.0f ? double(s.alpha[i]) : 0.0;
            for (int ch = 0; ch < 3; ++ch) {
                const int src = c >= 3 ? ch : 0;
                flux[ch] += double(s.pixels[i * std::size_t(c) + std::size_t(src)]) * a;
            }
        }
        if (flux[0] + flux[1] + flux[2] <= 0.0) continue;
        StarPoint p;
        p.x = float(s.x / H - aspectHalf);
        p.y = float(s.y / H - 0.5);
        p.z = float((1.0 - double(s.depth)) * settings.starDepthScale);
        p.fluxR = float(flux[0]);
        p.fluxG = float(flux[1]);
        p.fluxB = float(flux[2]);
        p.w = w;
        p.h = h;
        p.channels = c;
        p.pixels = s.pixels;
        if (weighted) p.alpha = s.alpha;
        scene.stars.push_back(std::move(p));
    }
}

} // namespace qve
