#include "animation/flight_renderer.h"
#include "animation/pflight_threads.h"

#include "animation/flight_compile.h"
#include "animation/pflight_frame.h"

#include <gtest/gtest.h>

#include <QImage>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A scene of explicit points; footprint and pixel size as a 1000-row image.
qve::FlightScene sceneOf(std::vector<qve::CloudPoint> points, float footprint = 0.001f) {
    qve::FlightScene s;
    s.points = std::move(points);
    s.footprint = footprint;
    s.pixelSize = 0.001f;
    s.refDist = 1.0f;
    s.zMid = 0.0f;
    return s;
}

qve::FlightRenderSettings plainSettings(int w, int h) {
    qve::FlightRenderSettings r;
    r.width = w;
    r.height = h;
    r.samples = 1;
    r.thickness = 0;
    r.focusBlur = 0;
    r.nearFade = 0;
    r.threads = 1;
    return r;
}

// The default camera at (0, 0, -1) looking along +z; fov 90 gives a focal
// length of half the output height.
qve::Camera3D wideCamera() {
    qve::Camera3D c;
    c.fov = 90;
    return c;
}

struct Moments {
    double total = 0, x = 0, y = 0, varX = 0, varY = 0;
};

Moments moments(const qve::Image& img, int plane = 0) {
    Moments m;
    const float* p = img.plane(plane);
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            const double v = p[std::size_t(j) * std::size_t(img.width) + std::size_t(i)];
            m.total += v;
            m.x += v * (i + 0.5);
            m.y += v * (j + 0.5);
        }
    m.x /= m.total;
    m.y /= m.total;
    for (int j = 0; j < img.height; ++j)
        for (int i = 0; i < img.width; ++i) {
            const double v = p[std::size_t(j) * std::size_t(img.width) + std::size_t(i)];
            m.varX += v * (i + 0.5 - m.x) * (i + 0.5 - m.x);
            m.varY += v * (j + 0.5 - m.y) * (j + 0.5 - m.y);
        }
    m.varX /= m.total;
    m.varY /= m.total;
    return m;
}

double totalLight(const qve::Image& img) {
    double t = 0;
    for (float v : img.samples) t += v;
    return t;
}

double maxDifference(const qve::Image& a, const qve::Image& b) {
    double d = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) d = std::max(d, double(std::fabs(a.samples[i] - b.samples[i])));
    return d;
}

// A photograph-like scene: a grid of points with smooth colours and depths.
qve::FlightScene gridScene(int n) {
    std::vector<qve::CloudPoint> pts;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float u = (i + 0.5f) / n - 0.5f, v = (j + 0.5f) / n - 0.5f;
            pts.push_back({u, v, 0.1f + 0.2f * (0.5f + 0.5f * std::sin(7 * u + 3 * v)), 0.3f + 0.6f * (u + 0.5f),
                           0.5f, 0.2f + 0.5f * (v + 0.5f)});
        }
    qve::FlightScene s = sceneOf(pts, 1.0f / n);
    s.zMid = 0.15f;
    return s;
}

} // namespace

TEST(FlightRenderer, CameraBasis) {
    struct Case {
        qve::Camera3D camera;
        double r[3], u[3], f[3];
    };
    qve::Camera3D rolled;
    rolled.roll = 90;
    qve::Camera3D down;
    down.posY = -1;
    down.posZ = 0;
    qve::Camera3D side;
    side.posX = -1;
    side.posZ = 0;
    qve::Camera3D same;
    same.posZ = 0;
    const Case cases[] = {
        {qve::Camera3D(), {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
        {rolled, {0, -1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {down, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},     // straight down: R falls back to +x
        {side, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}},
        {same, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}},    // pos at look: forward +z
    };
    for (const Case& c : cases) {
        const qve::CameraBasis b = qve::cameraBasis(c.camera);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(b.right[a], c.r[a], 1e-12);
            EXPECT_NEAR(b.up[a], c.u[a], 1e-12);
            EXPECT_NEAR(b.forward[a], c.f[a], 1e-12);
        }
    }
}

TEST(FlightRenderer, SinglePointLandsAtItsProjectedPixelWithItsWeight) {
    // Point at (0.1, -0.05, 0) seen from (0, 0, -1): cz = 1, focal = 32, so
    // screen (32 + 3.2, 32 - 1.6); y is up on screen because rows grow down.
    qve::FlightScene scene = sceneOf({{0.1f, -0.05f, 0.0f, 0.5f, 0.25f, 1.0f}}, 1e-5f);
    qve::FlightRenderSettings r = plainSettings(64, 64);
    const double spacing = 32.0 * 1e-5; // focal * footprint / cz
    r.exposure = float(0.4 / (spacing * spacing));
    r.cloudSize = 1.0f; // radius well below 1: bilinear
    qve::Image out;
    qve::renderFlightFrame(scene, wideCamera(), r, out);
    ASSERT_EQ(out.width, 64);
    ASSERT_EQ(out.channels, 3);
    const Moments m = moments(out, 2);
    EXPECT_NEAR(m.x, 35.2, 1e-3);
    EXPECT_NEAR(m.y, 30.4, 1e-3);
    EXPECT_NEAR(m.total, 0.4, 1e-4);
    EXPECT_NEAR(moments(out, 0).total, 0.2, 1e-4);
    EXPECT_NEAR(moments(out, 1).total, 0.1, 1e-4);
}

// The frame of a tiny scene worked out straight from the formulas, in
// double precision and pixel by pixel: jitter draws, slices, projection,
// weights and both kernels (the Gaussian normalised over its whole disc).
std::vector<double> referenceFrame(const qve::FlightScene& scene, const qve::Camera3D& cam,
                                   const qve::FlightRenderSettings& r) {
    const int W = r.width, H = r.height, K = r.samples;
    std::vector<double> out(std::size_t(W) * H * 3, 0.0);
    const double focal = 0.5 * H / std::tan(cam.fov * std::numbers::pi / 360.0);
    auto deposit = [&](int i, int j, const double rgb[3], double w) {
        if (i < 0 || j < 0 || i >= W || j >= H) return;
        for (int c = 0; c < 3; ++c) out[std::size_t(c) * W * H + std::size_t(j) * W + i] += rgb[c] * w;
    };
    for (std::size_t n = 0; n < scene.points.size(); ++n) {
        const qve::CloudPoint& p = scene.points[n];
        for (int k = 0; k < K; ++k) {
            uint32_t h = 1u + uint32_t(n) * 2654435761u + uint32_t(k) * 40503u;
            auto draw = [&h] {
                h ^= h << 13;
                h ^= h >> 17;
                h ^= h << 5;
                return double(h & 0xFFFFFF) / 16777216.0;
            };
            const double zDev = p.z - scene.zMid + ((k + draw()) / K - 0.5) * r.thickness;
            const double zz = scene.zMid + zDev;
            const double sc = (zz + scene.refDist) / scene.refDist;
            const double fp = scene.footprint * sc;
            const double ox = p.x * sc + (draw() - 0.5) * fp;
            const double oy = p.y * sc + (draw() - 0.5) * fp;
            // The camera looks along +z without roll: right +x, up -y.
            const double cz = zz - cam.posZ;
            const double x = W / 2.0 + focal * (ox - cam.posX) / cz;
            const double y = H / 2.0 - focal * -(oy - cam.posY) / cz;
            const double spacing = focal * fp / cz;
            const double weight = spacing * spacing * r.exposure / K;
            const double radius = spacing * r.cloudSize;
            const double rgb[3] = {p.r * weight, p.g * weight, p.b * weight};
            if (radius < 1) {
                const int ix = int(std::floor(x - 0.5)), iy = int(std::floor(y - 0.5));
                const double fx = x - 0.5 - ix, fy = y - 0.5 - iy;
                deposit(ix, iy, rgb, (1 - fx) * (1 - fy));
                deposit(ix + 1, iy, rgb, fx * (1 - fy));
                deposit(ix, iy + 1, rgb, (1 - fx) * fy);
                deposit(ix + 1, iy + 1, rgb, fx * fy);
                continue;
            }
            const double sigma = radius / 2;
            double sum = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (int j = int(std::floor(y - radius)); j <= int(std::ceil(y + radius)); ++j)
                    for (int i = int(std::floor(x - radius)); i <= int(std::ceil(x + radius)); ++i) {
                        const double d2 = (i + 0.5 - x) * (i + 0.5 - x) + (j + 0.5 - y) * (j + 0.5 - y);
                        if (d2 > radius * radius) continue;
                        const double g = std::exp(-d2 / (2 * sigma * sigma));
                        if (pass == 0) sum += g;
                        else deposit(i, j, rgb, g / sum);
                    }
        }
    }
    for (double& v : out) v = std::clamp(v, 0.0, 1.0);
    return out;
}

TEST(FlightRenderer, TinySceneMatchesAReferenceWorkedOutFromTheFormulas) {
    qve::FlightScene scene = sceneOf({{0.0f, 0.0f, 0.1f, 0.9f, 0.5f, 0.2f},
                                      {0.12f, -0.05f, 0.3f, 0.3f, 0.8f, 0.4f},
                                      {-0.2f, 0.1f, -0.4f, 0.6f, 0.6f, 0.9f},
                                      {0.33f, 0.2f, 0.0f, 1.0f, 1.0f, 1.0f}},
                                     0.02f);
    scene.refDist = 0.96f;
    scene.zMid = 0.1f;
    qve::Camera3D cam;
    cam.posX = 0.02;
    cam.posY = -0.01;
    cam.posZ = -0.9;
    cam.lookX = 0.02;
    cam.lookY = -0.01;
    cam.lookZ = 1.0;
    cam.fov = 60;
    qve::FlightRenderSettings r = plainSettings(48, 40);
    r.samples = 3;
    r.thickness = 0.2f;
    r.exposure = 0.5f;
    for (const float cloudSize : {0.8f, 1.3f, 4.0f, 12.0f}) {
        r.cloudSize = cloudSize;
        qve::Image out;
        qve::renderFlightFrame(scene, cam, r, out);
        const std::vector<double> ref = referenceFrame(scene, cam, r);
        double worst = 0, total = 0;
        for (std::size_t i = 0; i < ref.size(); ++i) {
            worst = std::max(worst, std::fabs(ref[i] - out.samples[i]));
            total += ref[i];
        }
        EXPECT_GT(total, 0.5) << cloudSize;
        EXPECT_LT(worst, 2e-5) << cloudSize;
    }
}

TEST(FlightRenderer, GaussianSplatKeepsAllItsLightAndMeetsTheBilinearOne) {
    // A point whose projected radius crosses 1: the light per frame must not
    // jump; nor may it drift with the radius or the sub-pixel position.
    for (const double radius : {1.0, 2.5, 16.0, 60.0}) {
        for (const float px : {0.0f, 0.0037f, 0.0071f}) {
            qve::FlightScene scene = sceneOf({{px, 0.0031f, 0.0f, 0.2f, 0.2f, 0.2f}}, 0.001f);
            qve::FlightRenderSettings r = plainSettings(200, 200);
            r.exposure = 1.0f;
            const double spacing = 100.0 * 0.001; // focal 100
            r.exposure = float(1.0 / (spacing * spacing));
            double totals[2];
            for (int side = 0; side < 2; ++side) {
                r.cloudSize = float((radius + (side ? 1e-4 : -1e-4)) / spacing);
                qve::Image out;
                qve::renderFlightFrame(scene, wideCamera(), r, out);
                totals[side] = moments(out, 0).total;
            }
            EXPECT_NEAR(totals[0], 0.2, 0.2 * 1e-4) << radius << " " << px;
            EXPECT_NEAR(totals[1], 0.2, 0.2 * 1e-4) << radius << " " << px;
        }
    }
}

TEST(FlightRenderer, PointsAtOrBehindTheNearLimitAreNotDrawn) {
    for (const float z : {-0.999f, -1.0f, -1.5f}) { // cz 0.001, 0, behind
        qve::FlightScene scene = sceneOf({{0.0f, 0.0f, z, 1, 1, 1}}, 1e-6f);
        scene.refDist = 1e6f; // keeps the point's scale at 1
        qve::FlightRenderSettings r = plainSettings(8, 8);
        r.exposure = 1e9f;
        qve::Image out;
        qve::renderFlightFrame(scene, wideCamera(), r, out);
        EXPECT_EQ(totalLight(out), 0.0) << z;
    }
}

TEST(FlightRenderer, NearFadeHalvesAPointAtHalfTheFadeDistance) {
    qve::FlightScene scene = sceneOf({{0.0f, 0.0f, -0.875f, 1, 1, 1}}, 1e-6f); // cz 0.125
    scene.refDist = 1e6f;
    qve::FlightRenderSettings r = plainSettings(32, 32);
    r.exposure = float(0.5 / std::pow(16.0 * 1e-6 / 0.125, 2));
    qve::Image full, faded;
    qve::renderFlightFrame(scene, wideCamera(), r, full);
    r.nearFade = 0.25f;
    qve::renderFlightFrame(scene, wideCamera(), r, faded);
    EXPECT_NEAR(moments(full).total, 0.5, 1e-3);
    EXPECT_NEAR(moments(faded).total / moments(full).total, 0.5, 1e-4);
}

TEST(FlightRenderer, CloseUpBlurSpreadsThePointsAndLeavesStarsSharp) {
    // Camera on the axis at half the reference distance from the pivot:
    // sigma = 0.03 * 720 * 0.5 = 10.8, box radius 10, and three box passes
    // add a variance of 3 * ((2r + 1)^2 - 1) / 12 = r (r + 1) = 110.
    qve::FlightScene scene = sceneOf({{0.0f, 0.0f, 0.3f, 1, 1, 1}}, 1e-6f);
    scene.refDist = 1.0f;
    scene.zMid = 0.3f;
    qve::StarPoint star;
    star.x = 0.1f;
    star.z = 0.3f;
    star.fluxR = star.fluxG = star.fluxB = 1.0f;
    scene.stars.push_back(star);
    qve::Camera3D camera;
    camera.posZ = 0.3 - 0.5;
    qve::FlightRenderSettings r = plainSettings(720, 720);
    r.exposure = 1e6f;
    r.starSize = 0.4f;
    r.starExposure = 0.0f;
    r.focusBlur = 0.03f;
    qve::Image out;
    qve::renderFlightFrame(scene, camera, r, out);
    const Moments blurred = moments(out);
    qve::FlightRenderSettings sharp = r;
    sharp.focusBlur = 0;
    qve::Image ref;
    qve::renderFlightFrame(scene, camera, sharp, ref);
    const Moments point = moments(ref);
    EXPECT_NEAR(blurred.total, point.total, point.total * 1e-4);
    EXPECT_NEAR(blurred.varX - point.varX, 110.0, 0.5);
    EXPECT_NEAR(blurred.varY - point.varY, 110.0, 0.5);

    // Now only the star: it is drawn after the blur and keeps its point.
    scene.points.front().r = scene.points.front().g = scene.points.front().b = 0;
    // Point mode: want = pixelSize * s * focal / cz with s = 1.3, cz = 0.5.
    const double want = 0.001 * 1.3 * (360.0 / std::tan(27.5 * std::numbers::pi / 180.0)) / 0.5;
    r.starExposure = float(0.5 / (want * want));
    qve::renderFlightFrame(scene, camera, r, out);
    const Moments starMoments = moments(out);
    EXPECT_NEAR(starMoments.total, 0.5, 1e-3);
    EXPECT_LT(starMoments.varX, 1.0);
}

TEST(FlightRenderer, StarsAsPointsAndAsMagnifiedSprites) {
    qve::FlightScene scene = sceneOf({}, 0.001f);
    scene.pixelSize = 0.01f; // a 100-row source
    qve::StarPoint s;
    s.w = 5;
    s.h = 5;
    s.channels = 1;
    s.pixels.assign(25, 0.0f);
    s.pixels[12] = 0.04f; // all light in the middle pixel
    s.fluxR = s.fluxG = s.fluxB = 0.04f;
    scene.stars.push_back(s);
    qve::FlightRenderSettings r = plainSettings(100, 100);
    r.starMaxScale = 100;
    r.starSize = 1.0f;
    // From z -0.25, want = pixelSize * focal / cz = 0.01 * 50 / 0.25 = 2
    // output pixels per source pixel: a 10-pixel sprite whose bilinear
    // samples add up to the light times want^2.
    qve::Camera3D near = wideCamera();
    near.posZ = -0.25;
    qve::Image out;
    qve::renderFlightFrame(scene, near, r, out);
    EXPECT_NEAR(moments(out).total, 0.04 * 4, 1e-5);
    EXPECT_NEAR(moments(out).x, 50.0, 1e-3);
    EXPECT_NEAR(moments(out).y, 50.0, 1e-3);
    // Magnified 4 times but capped at 2: drawn at 2, its light concentrated
    // by (4/2)^2 instead of lost.
    qve::Camera3D close = wideCamera();
    close.posZ = -0.125;
    r.starMaxScale = 2.0f;
    qve::renderFlightFrame(scene, close, r, out);
    EXPECT_NEAR(moments(out).total, 0.04 * 16, 1e-4);
    EXPECT_NEAR(moments(out).varX, moments(out).varY, 1e-6);
    // At 0.3 pixels per source pixel the sprite would be 1.5 pixels wide:
    // a point splat of flux * starExposure * want^2.
    qve::Camera3D far = wideCamera();
    far.posZ = -0.01 * 50 / 0.3;
    r.starExposure = 2.0f;
    qve::renderFlightFrame(scene, far, r, out);
    EXPECT_NEAR(moments(out).total, 0.04 * 2 * 0.09, 1e-6);
    EXPECT_NEAR(moments(out).x, 50.0, 1e-3);
}

TEST(FlightRenderer, TheStructureBlendTurnsTheCloudWithTheCamera) {
    // With structure3d 0 the cloud turns with the camera about the pivot, so
    // a camera orbiting the pivot sees the reference picture.
    const qve::FlightScene scene = gridScene(60);
    qve::FlightRenderSettings r = plainSettings(96, 64);
    r.samples = 3;
    r.thickness = 0.1f;
    r.structure3d = -2.0f; // below 0 acts as 0
    qve::Camera3D front;
    front.posZ = scene.zMid - 1.0;
    front.lookZ = scene.zMid;
    qve::Image reference, turned, fixed;
    qve::renderFlightFrame(scene, front, r, reference);
    qve::Camera3D orbit = front;
    orbit.posX = std::sin(0.4);
    orbit.posZ = scene.zMid - std::cos(0.4);
    qve::renderFlightFrame(scene, orbit, r, turned);
    EXPECT_LT(maxDifference(reference, turned), 2e-3);
    r.structure3d = 5.0f; // above 1 acts as 1: the cloud stays in the world
    qve::renderFlightFrame(scene, orbit, r, fixed);
    EXPECT_GT(maxDifference(reference, fixed), 0.05);
    // On the axis both blends see the same cloud.
    qve::renderFlightFrame(scene, front, r, fixed);
    EXPECT_LT(maxDifference(reference, fixed), 1e-5);
}

TEST(FlightRenderer, ThreadCountsGiveTheSamePicture) {
    qve::FlightScene scene = gridScene(120);
    for (int i = 0; i < 40; ++i) {
        qve::StarPoint s;
        s.x = -0.4f + 0.02f * i;
        s.y = 0.3f - 0.015f * i;
        s.z = 0.05f * (i % 5);
        s.fluxR = 0.3f;
        s.fluxG = 0.2f;
        s.fluxB = 0.1f;
        scene.stars.push_back(s);
    }
    qve::FlightRenderSettings r = plainSettings(160, 120);
    r.samples = 4;
    r.thickness = 0.1f;
    r.focusBlur = 0.03f;
    qve::Camera3D c;
    c.posX = 0.1;
    c.posZ = -0.3; // close enough for the blur
    c.roll = 12;
    qve::Image one;
    qve::renderFlightFrame(scene, c, r, one);
    ASSERT_GT(moments(one).total, 100.0);
    for (const int threads : {2, 3, 8, 0, -1}) {
        r.threads = threads;
        qve::Image many;
        qve::renderFlightFrame(scene, c, r, many);
        // Points are shared out by index and every worker sums into its own
        // buffer, so sums round differently: equal up to float rounding.
        EXPECT_LT(maxDifference(one, many), 2e-5) << threads;
    }
}

TEST(FlightRenderer, ThreadCountIsClampedToOneToEight) {
    const qve::FlightScene scene = gridScene(10);
    struct Case {
        int threads;
        int started;
    };
    const int hardware = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    const Case cases[] = {{1, 0}, {3, 2}, {8, 7}, {20, 7}, {0, hardware - 1}, {-1, hardware - 1}};
    for (const Case& c : cases) {
        std::atomic<int> started{0};
        auto count = [&](std::function<void()> body) {
            ++started;
            return std::thread(std::move(body));
        };
        qve::FlightRenderSettings r = plainSettings(16, 16);
        r.threads = c.threads;
        qve::Image out;
        qve::flightthreads::renderFlightFrameWith(scene, qve::Camera3D(), r, out, count);
        // One cloud pass and one reduction, each starting T - 1 threads.
        EXPECT_EQ(started.load(), 2 * c.started) << c.threads;
    }
}

TEST(FlightRenderer, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
    std::vector<int> ran(6, 0);
    int calls = 0;
    auto failing = [&](std::function<void()> body) -> std::thread {
        if (++calls > 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    EXPECT_EQ(qve::flightthreads::runWorkers(6, [&](int t) { ++ran[std::size_t(t)]; }, failing), 2);
    EXPECT_EQ(ran, std::vector<int>(6, 1));

    const qve::FlightScene scene = gridScene(50);
    qve::FlightRenderSettings r = plainSettings(64, 48);
    r.threads = 8;
    r.samples = 2;
    qve::Image normal, degraded, none;
    qve::renderFlightFrame(scene, qve::Camera3D(), r, normal);
    calls = 0;
    qve::flightthreads::renderFlightFrameWith(scene, qve::Camera3D(), r, degraded, failing);
    EXPECT_EQ(maxDifference(normal, degraded), 0.0); // the same buffers, summed in the same order
    auto never = [](std::function<void()>) -> std::thread { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); };
    qve::flightthreads::renderFlightFrameWith(scene, qve::Camera3D(), r, none, never);
    EXPECT_EQ(maxDifference(normal, none), 0.0);
}

TEST(FlightRenderer, FrameSizeEmptySceneAndClamping) {
    qve::FlightRenderSettings r = plainSettings(0, 5);
    qve::Image out;
    qve::renderFlightFrame(qve::FlightScene(), qve::Camera3D(), r, out);
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 5);
    EXPECT_EQ(totalLight(out), 0.0);

    qve::FlightScene bright = sceneOf({{0, 0, 0, 5, -1, std::nanf("")}}, 0.05f);
    r = plainSettings(16, 16);
    r.exposure = 100;
    qve::renderFlightFrame(bright, wideCamera(), r, out);
    for (float v : out.samples) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_EQ(*std::max_element(out.plane(0), out.plane(0) + 256), 1.0f);
}

TEST(FlightRenderer, BoxPasses) {
    const std::vector<float> row = {0, 0, 3, 0, 0, 6};
    std::vector<float> h(6), v(6);
    qve::boxPassH(row.data(), h.data(), 6, 1, 1);
    EXPECT_EQ(h, (std::vector<float>{0, 1, 1, 1, 2, 4})); // edges clamp: the last mean is (0 + 6 + 6) / 3
    qve::boxPassV(row.data(), v.data(), 1, 6, 1);
    EXPECT_EQ(v, h);
    qve::boxPassH(row.data(), h.data(), 6, 1, 0);
    EXPECT_EQ(h, row);
    // A radius wider than the plane still averages the clamped samples.
    qve::boxPassH(row.data(), h.data(), 3, 2, 4);
    EXPECT_FLOAT_EQ(h[0], (6 * 0 + 3 * 3) / 9.0f);
    EXPECT_FLOAT_EQ(h[5], (4 * 0 + 5 * 6) / 9.0f);
}

TEST(FlightRenderer, SavesAPictureOfASmallScene) {
    qve::FlightScene scene = gridScene(200);
    qve::FlightRenderSettings r = plainSettings(320, 200);
    r.samples = 4;
    r.thickness = 0.1f;
    qve::Camera3D c;
    c.posX = 0.3;
    c.posZ = -0.8;
    c.lookZ = 0.15;
    qve::Image out;
    qve::renderFlightFrame(scene, c, r, out);
    EXPECT_TRUE(qve::toQImage(out).save("flight_renderer_grid.png"));
    EXPECT_GT(moments(out).total, 1000.0);
}

namespace {

// The mean of the 2r + 1 samples around i along a line of n, indices
// clamped: the edge samples counted as often as the box reaches past them.
double clampedBoxMean(const std::vector<double>& line, long long i, long long r) {
    const long long n = (long long)line.size();
    const long long lo = std::max(i - r, 0LL), hi = std::min(i + r, n - 1);
    double sum = double(std::max(r - i, 0LL)) * line.front() + double(std::max(i + r - (n - 1), 0LL)) * line.back();
    for (long long k = lo; k <= hi; ++k) sum += line[std::size_t(k)];
    return sum / double(2 * r + 1);
}

} // namespace

TEST(FlightRenderer, BoxPassesOfAnyRadiusAverageTheClampedSamples) {
    const int w = 7, h = 5;
    std::vector<float> plane(std::size_t(w * h));
    for (int i = 0; i < w * h; ++i) plane[std::size_t(i)] = float((i * 37) % 11) * 0.1f;
    // Radii inside the plane, just past it, and the largest the renderer
    // uses: the last would take minutes if a row's first window were
    // summed sample by sample.
    for (const int r : {1, 2, 3, 6, 7, 50, 12345, qve::kMaxBlurRadius}) {
        SCOPED_TRACE(r);
        std::vector<float> hOut(plane.size()), vOut(plane.size());
        qve::boxPassH(plane.data(), hOut.data(), w, h, r);
        qve::boxPassV(plane.data(), vOut.data(), w, h, r);
        for (int y = 0; y < h; ++y) {
            std::vector<double> row(static_cast<std::size_t>(w));
            for (int x = 0; x < w; ++x) row[std::size_t(x)] = plane[std::size_t(y * w + x)];
            for (int x = 0; x < w; ++x)
                EXPECT_NEAR(hOut[std::size_t(y * w + x)], clampedBoxMean(row, x, r), 1e-6);
        }
        for (int x = 0; x < w; ++x) {
            std::vector<double> column(static_cast<std::size_t>(h));
            for (int y = 0; y < h; ++y) column[std::size_t(y)] = plane[std::size_t(y * w + x)];
            for (int y = 0; y < h; ++y)
                EXPECT_NEAR(vOut[std::size_t(y * w + x)], clampedBoxMean(column, y, r), 1e-6);
        }
    }
}

TEST(FlightRenderer, HostileBlurStrengthsGiveABoundedRadiusAndAFiniteFrame) {
    // Camera on the axis at half the reference distance: sigma is half of
    // focusBlur times the height.
    qve::Camera3D camera;
    camera.posZ = -0.5;
    struct Case {
        float focusBlur;
        int radius;
    };
    const Case cases[] = {
        {0.03f, 5},                                    // sigma 0.03 * 360 * 0.5 = 5.4
        {10.0f, 1800},                                 // the largest the path text takes
        {4e6f, 720000000},                             // sigma 7.2e8: past the int range for 2r + 1 once
        {1e30f, qve::kMaxBlurRadius},
        {std::numeric_limits<float>::infinity(), qve::kMaxBlurRadius},
    };
    for (const Case& c : cases) {
        qve::FlightRenderSettings r = plainSettings(480, 360);
        r.focusBlur = c.focusBlur;
        const qve::FlightFrameSetup setup = qve::flightFrameSetup(0.001f, 1.0f, 0.0f, true, camera, r);
        EXPECT_EQ(setup.blurRadius, c.radius) << c.focusBlur;
    }

    // A frame blurred far past its size is the clamped mean of its edges:
    // flat, finite, and the stars drawn after the blur stay sharp.
    qve::FlightScene scene = gridScene(60);
    scene.zMid = 0.0f;
    qve::StarPoint star;
    star.x = 0.05f;
    star.fluxR = star.fluxG = star.fluxB = 1.0f;
    scene.stars.push_back(star);
    qve::FlightRenderSettings r = plainSettings(96, 64);
    r.focusBlur = 1e30f;
    r.starSize = 0.4f;
    r.starExposure = 0.0f;
    qve::Image out;
    ASSERT_TRUE(qve::renderFlightFrame(scene, camera, r, out));
    for (int c = 0; c < 3; ++c) {
        const float* p = out.plane(c);
        const auto [lo, hi] = std::minmax_element(p, p + out.planeSize());
        EXPECT_TRUE(std::isfinite(*lo) && std::isfinite(*hi));
        EXPECT_LT(*hi - *lo, 1e-4f) << c;
    }
    r.starExposure = 1e6f;
    qve::Image withStar;
    ASSERT_TRUE(qve::renderFlightFrame(scene, camera, r, withStar));
    EXPECT_EQ(*std::max_element(withStar.samples.begin(), withStar.samples.end()), 1.0f);

    // The strongest blur the path text takes renders the same way.
    qve::CompiledFlight flight;
    std::string error;
    ASSERT_TRUE(qve::compileFlightPath("path_start mode=3d\nrender width=96 height=64 focus_blur=10\n", flight, &error))
        << error;
    EXPECT_EQ(flight.render.focusBlur, 10.0f);
    r.focusBlur = flight.render.focusBlur;
    r.starExposure = 0.0f;
    ASSERT_TRUE(qve::renderFlightFrame(scene, camera, r, out));
    for (float v : out.samples) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(FlightRenderer, DegenerateCamerasDrawNothingInsteadOfUndefinedPixels) {
    // fov 0 puts every point at infinity; a position or look point that is
    // not a number has no screen place at all.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(qve::Camera3D&)> set;
    };
    const Case cases[] = {
        {"fov 0", [](qve::Camera3D& c) { c.fov = 0.0; }},
        {"fov NaN", [&](qve::Camera3D& c) { c.fov = nan; }},
        {"position NaN", [&](qve::Camera3D& c) { c.posX = nan; }},
        {"position infinite", [&](qve::Camera3D& c) { c.posZ = -inf; }},
        {"look infinite", [&](qve::Camera3D& c) { c.lookY = inf; }},
        {"roll NaN", [&](qve::Camera3D& c) { c.roll = nan; }},
    };
    qve::FlightScene scene = gridScene(40);
    for (int i = 0; i < 4; ++i) {
        qve::StarPoint st;
        st.x = -0.2f + 0.1f * float(i);
        st.fluxR = st.fluxG = st.fluxB = 1.0f;
        scene.stars.push_back(st);
    }
    qve::FlightRenderSettings r = plainSettings(64, 48);
    r.samples = 2;
    r.thickness = 0.1f;
    r.focusBlur = 0.03f;
    for (const Case& c : cases) {
        qve::Camera3D camera;
        camera.posZ = -0.5;
        c.set(camera);
        qve::Image out;
        ASSERT_TRUE(qve::renderFlightFrame(scene, camera, r, out)) << c.name;
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(totalLight(out), 0.0) << c.name;
    }
}

namespace {

// Runs body in a child process whose address space may grow by at most
// room bytes beyond what it holds when it starts; the child's exit code,
// or 128 + the signal that ended it (a std::terminate shows as 134).
int inChildWithAddressSpace(std::size_t room, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Large blocks from fresh mappings, never from memory that earlier
        // tests freed but the allocator keeps: the limit then counts them.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        if (pages <= 0) _exit(90);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(room);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(91);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace

TEST(FlightRenderer, ShortMemoryMeansFewerThreadsOrAClearFailure) {
    // One frame of 2560 x 2400 is 74 MB; eight threads want nine of them.
    // (Frames above 64 MB, so that no heap the allocator reserved for
    // earlier threads can hold one without new address space.)
    const qve::FlightScene scene = gridScene(80);
    qve::FlightRenderSettings r = plainSettings(2560, 2400);
    r.threads = 8;
    r.focusBlur = 0.03f;
    qve::Camera3D camera;
    camera.posZ = -0.6;
    qve::Image reference;
    qve::FlightRenderSettings one = r;
    one.threads = 1;
    ASSERT_TRUE(qve::renderFlightFrame(scene, camera, one, reference));
    const std::size_t frameBytes = reference.samples.size() * sizeof(float);
    const std::string expected = "not enough memory for a 2560 x 2400 flight frame";

    struct Case {
        const char* name;
        std::size_t room;
        bool renders;
    };
    const Case cases[] = {
        // The frame, the blur scratch and three buffers, far from nine.
        {"room for three buffers", frameBytes * 4 + frameBytes / 3 + (32u << 20), true},
        {"the frame but no buffer", frameBytes + frameBytes / 2, false},
        {"not even the frame", frameBytes / 2, false},
    };
    // A size no vector can hold fails the same way, without a child.
    qve::FlightRenderSettings huge = r;
    huge.width = huge.height = std::numeric_limits<int>::max();
    qve::Image none;
    std::string error;
    EXPECT_FALSE(qve::renderFlightFrame(scene, camera, huge, none, &error));
    EXPECT_EQ(error, "not enough memory for a 2147483647 x 2147483647 flight frame");
    EXPECT_TRUE(none.samples.empty());

    for (const Case& c : cases) {
        const int code = inChildWithAddressSpace(c.room, [&] {
            qve::Image out;
            std::string error;
            const bool ok = qve::renderFlightFrame(scene, camera, r, out, &error);
            if (ok != c.renders) return 1;
            if (!ok) return (error == expected && out.samples.empty()) ? 0 : 2;
            return maxDifference(out, reference) < 2e-5 ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << c.name << " (1: wrong result, 2: wrong failure, 3: another picture, 134: terminate)";
    }
}
