#include "animation/flight_renderer.h"

#include "animation/pflight_frame.h"
#include "animation/pflight_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <numbers>
#include <vector>

namespace qve {

namespace {

constexpr int kMaxThreads = 8;

// Pixel index of a screen coordinate, kept far inside the int range so a
// wild camera cannot overflow the conversion; loops clamp to the frame.
int toIndex(float v) { return int(std::clamp(v, -1.0e9f, 1.0e9f)); }

void normalise(double v[3]) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

// 24-bit draws from a 32-bit xorshift; the GPU repeats them bit for bit.
struct Jitter {
    uint32_t h;
    float next() {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        return float(h & 0xFFFFFFu) / 16777216.0f;
    }
};

struct Projector {
    float px, py, pz;
    float r[3], u[3], f[3];
    float focal, halfW, halfH;

    // False when the point is not in front of the camera, or when it has
    // no place on the screen (a camera of fov 0 or one that is not a
    // number projects to infinity or NaN).
    bool project(float wx, float wy, float wz, float& sx, float& sy, float& cz) const {
        const float dx = wx - px, dy = wy - py, dz = wz - pz;
        cz = dx * f[0] + dy * f[1] + dz * f[2];
        if (!(cz > 0.001f)) return false;
        const float inv = focal / cz;
        sx = halfW + (dx * r[0] + dy * r[1] + dz * r[2]) * inv;
        sy = halfH - (dx * u[0] + dy * u[1] + dz * u[2]) * inv;
        return std::isfinite(sx) && std::isfinite(sy);
    }
};

// One worker's frame: three planes and the splat scratch, both made before
// the pass so the splat loop never allocates.
struct Accumulator {
    std::vector<float> planes;
    std::vector<float> gx, gy, dx2, dy2;
    std::vector<double> prefix;   // running sums of gx
    std::vector<int> lo, hi;      // per window row: the columns inside the disc
    int w = 0, h = 0;

    // Everything the worker writes, made on the calling thread: a
    // bad_alloc here is caught there, never inside a worker.
    void prepare(int width, int height) {
        w = width;
        h = height;
        planes.assign(std::size_t(w) * std::size_t(h) * 3, 0.0f);
        const std::size_t edge = std::size_t(std::max({width, height, int(2 * kExactNormRadius)})) + 8;
        gx.resize(edge);
        gy.resize(edge);
        dx2.resize(edge);
        dy2.resize(edge);
        prefix.resize(edge + 1);
        lo.resize(edge);
        hi.resize(edge);
    }
    void zero() { std::fill(planes.begin(), planes.end(), 0.0f); }
    void add(int i, int j, float cr, float cg, float cb) {
        const std::size_t plane = std::size_t(w) * std::size_t(h);
        const std::size_t at = std::size_t(j) * std::size_t(w) + std::size_t(i);
        planes[at] += cr;
        planes[plane + at] += cg;
        planes[2 * plane + at] += cb;
    }

    // The splat kernel: below radius 1 a bilinear deposit of the whole
    // amount; from 1 on a Gaussian of sigma radius/2 cut at the radius and
    // normalised so that it deposits the whole amount too (the cut alone
    // keeps only 86.5 %, and brightness would jump where the kernels meet).
    // Light falling outside the frame is lost in both.
    void splat(float x, float y, float radius, float cr, float cg, float cb) {
        if (radius < 1.0f) {
            const float ax = x - 0.5f, ay = y - 0.5f;
            const int ix = toIndex(std::floor(ax)), iy = toIndex(std::floor(ay));
            const float fx = ax - float(ix), fy = ay - float(iy);
            const float wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            for (int q = 0; q < 4; ++q) {
                const int i = ix + (q & 1), j = iy + (q >> 1);
                if (i < 0 || j < 0 || i >= w || j >= h) continue;
                add(i, j, cr * wts[q], cg * wts[q], cb * wts[q]);
            }
            return;
        }
        if (radius < kExactNormRadius) splatExact(x, y, radius, cr, cg, cb);
        else splatHuge(x, y, radius, cr, cg, cb);
    }

    // Only pixels whose centres can lie within the radius: the columns and
    // rows from x - radius to x + radius that hold no such centre would get
    // nothing.
    static void window(float x, float radius, int& first, int& last) {
        first = toIndex(std::ceil(x - 0.5f - radius));
        last = toIndex(std::floor(x - 0.5f + radius));
    }

    // Weights of the window's columns (or rows) from first to last.
    void weights(float centre, float k, int first, int last, float* g, float* d2) {
        for (int i = first; i <= last; ++i) {
            const float d = float(i) + 0.5f - centre;
            d2[i - first] = d * d;
            g[i - first] = std::exp(-d * d * k);
        }
    }

    void splatExact(float x, float y, float radius, float cr, float cg, float cb) {
        const float sigma = radius * 0.5f;
        const float k = 1.0f / (2.0f * sigma * sigma);
        const float r2 = radius * radius;
        int i0, i1, j0, j1;
        window(x, radius, i0, i1);
        window(y, radius, j0, j1);
        if (i1 < i0 || j1 < j0) return;
        const int nx = i1 - i0 + 1, ny = j1 - j0 + 1;
        weights(x, k, i0, i1, gx.data(), dx2.data());
        weights(y, k, j0, j1, gy.data(), dy2.data());
        if (nx * ny <= 64) { // the common small splat: a direct sum is cheaper than the runs
            double sum = 0.0;
            for (int j = 0; j < ny; ++j) {
                double row = 0.0;
                for (int i = 0; i < nx; ++i)
                    if (dx2[std::size_t(i)] + dy2[std::size_t(j)] <= r2) row += double(gx[std::size_t(i)]);
                sum += row * double(gy[std::size_t(j)]);
            }
            if (!(sum > 0.0)) return;
            const float norm = float(1.0 / sum);
            for (int j = std::max(j0, 0); j <= std::min(j1, h - 1); ++j) {
                const float wy = gy[std::size_t(j - j0)] * norm;
                const float dy = dy2[std::size_t(j - j0)];
                for (int i = std::max(i0, 0); i <= std::min(i1, w - 1); ++i) {
                    if (dx2[std::size_t(i - i0)] + dy > r2) continue;
                    const float wt = gx[std::size_t(i - i0)] * wy;
                    add(i, j, cr * wt, cg * wt, cb * wt);
                }
            }
            return;
        }
        prefix[0] = 0.0;
        for (int i = 0; i < nx; ++i) prefix[std::size_t(i) + 1] = prefix[std::size_t(i)] + double(gx[std::size_t(i)]);
        // The columns inside the disc form one run around the centre column
        // per row; it only widens towards the centre row, so two sweeps from
        // the outer rows inwards find every run in O(width + height).
        const int mx = std::clamp(toIndex(std::floor(x)) - i0, 0, nx - 1); // the nearest centre
        const int my = std::clamp(toIndex(std::floor(y)) - j0, 0, ny - 1);
        auto sweep = [&](int from, int to, int step) {
            int l = mx + 1, r = mx; // empty
            for (int j = from;; j += step) {
                const float dy = dy2[std::size_t(j)];
                if (l > r && dx2[std::size_t(mx)] + dy <= r2) l = r = mx;
                if (l <= r) {
                    while (l > 0 && dx2[std::size_t(l - 1)] + dy <= r2) --l;
                    while (r < nx - 1 && dx2[std::size_t(r + 1)] + dy <= r2) ++r;
                }
                lo[std::size_t(j)] = l;
                hi[std::size_t(j)] = r;
                if (j == to) break;
            }
        };
        sweep(0, my, 1);
        if (my + 1 <= ny - 1) sweep(ny - 1, my + 1, -1);
        double sum = 0.0;
        for (int j = 0; j < ny; ++j)
            if (lo[std::size_t(j)] <= hi[std::size_t(j)])
                sum += double(gy[std::size_t(j)]) *
                       (prefix[std::size_t(hi[std::size_t(j)]) + 1] - prefix[std::size_t(lo[std::size_t(j)])]);
        if (!(sum > 0.0)) return; // the nearest pixel centre always lies inside; this guards rounding only
        const float norm = float(1.0 / sum);
        const std::size_t plane = std::size_t(w) * std::size_t(h);
        float* p = planes.data();
        for (int j = std::max(j0, 0); j <= std::min(j1, h - 1); ++j) {
            const int row = j - j0;
            const int a = std::max(lo[std::size_t(row)] + i0, 0), b = std::min(hi[std::size_t(row)] + i0, w - 1);
            const float wy = gy[std::size_t(row)] * norm;
            const std::size_t base = std::size_t(j) * std::size_t(w);
            for (int i = a; i <= b; ++i) {
                const float wt = gx[std::size_t(i - i0)] * wy;
                const std::size_t at = base + std::size_t(i);
                p[at] += cr * wt;
                p[plane + at] += cg * wt;
                p[2 * plane + at] += cb * wt;
            }
        }
    }

    // A splat larger than the frame: weights only for the part inside it.
    void splatHuge(float x, float y, float radius, float cr, float cg, float cb) {
        const float sigma = radius * 0.5f;
        const float k = 1.0f / (2.0f * sigma * sigma);
        const float r2 = radius * radius;
        int i0, i1, j0, j1;
        window(x, radius, i0, i1);
        window(y, radius, j0, j1);
        i0 = std::max(i0, 0);
        i1 = std::min(i1, w - 1);
        j0 = std::max(j0, 0);
        j1 = std::min(j1, h - 1);
        if (i1 < i0 || j1 < j0) return;
        weights(x, k, i0, i1, gx.data(), dx2.data());
        weights(y, k, j0, j1, gy.data(), dy2.data());
        const float norm =
            float(1.0 / (2.0 * std::numbers::pi * double(sigma) * double(sigma) * (1.0 - std::exp(-2.0))));
        for (int j = j0; j <= j1; ++j) {
            const float wy = gy[std::size_t(j - j0)] * norm;
            const float dy = dy2[std::size_t(j - j0)];
            for (int i = i0; i <= i1; ++i) {
                if (dx2[std::size_t(i - i0)] + dy > r2) continue;
                const float wt = gx[std::size_t(i - i0)] * wy;
                add(i, j, cr * wt, cg * wt, cb * wt);
            }
        }
    }
};

// Everything a pass reads, computed once per frame.
struct Frame {
    int W = 1, H = 1, K = 1;
    float k3d = 1.0f, refDist = 0.96f, pixelScale = 1.0f, invK = 1.0f;
    Projector proj{};
    float card[3][3]{}; // roll-free right, up, forward
};

void drawPoints(const FlightScene& scene, const FlightRenderSettings& s, const Frame& fr, Accumulator& acc, int t,
                int T) {
    const std::size_t N = scene.points.size();
    const float thickness = s.thickness, zMid = scene.zMid, refDist = fr.refDist, footprint = scene.footprint;
    const float exposure = s.exposure, nearFade = s.nearFade, cloudSize = s.cloudSize;
    const float W = float(fr.W), H = float(fr.H);
    const float(&BR)[3] = fr.card[0];
    const float(&BU)[3] = fr.card[1];
    const float(&BF)[3] = fr.card[2];
    for (std::size_t n = std::size_t(t); n < N; n += std::size_t(T)) {
        const CloudPoint& p = scene.points[n];
        for (int k = 0; k < fr.K; ++k) {
            Jitter rnd{uint32_t(1u + uint32_t(n) * 2654435761u + uint32_t(k) * 40503u)};
            float zDev = p.z - zMid;
            if (thickness > 0.0f) zDev += ((float(k) + rnd.next()) * fr.invK - 0.5f) * thickness;
            const float zz = zMid + zDev;
            const float sc = (zz + refDist) / refDist;
            const float fp = footprint * sc;
            const float ox = p.x * sc + (rnd.next() - 0.5f) * fp;
            const float oy = p.y * sc + (rnd.next() - 0.5f) * fp;
            float wx = ox, wy = oy, wz = zz;
            if (fr.k3d < 1.0f) {
                const float bx = BR[0] * ox - BU[0] * oy + BF[0] * zDev;
                const float by = BR[1] * ox - BU[1] * oy + BF[1] * zDev;
                const float bz = BR[2] * ox - BU[2] * oy + BF[2] * zDev + zMid;
                wx = bx + (ox - bx) * fr.k3d;
                wy = by + (oy - by) * fr.k3d;
                wz = bz + (zz - bz) * fr.k3d;
            }
            float sx, sy, cz;
            if (!fr.proj.project(wx, wy, wz, sx, sy, cz)) continue;
            float fade = 1.0f;
            if (nearFade > 0.0f && cz < nearFade) {
                const float q = cz / nearFade;
                if (q <= 0.0f) continue;
                fade = q * q * (3.0f - 2.0f * q);
            }
            const float spacing = fr.proj.focal * fp / cz;
            const float weight = spacing * spacing * exposure * fr.invK * fade;
            const float radius = spacing * cloudSize;
            if (!std::isfinite(radius) || !std::isfinite(weight)) continue;
            if (!(sx >= -radius && sx <= W + radius && sy >= -radius && sy <= H + radius)) continue;
            acc.splat(sx, sy, radius, p.r * weight, p.g * weight, p.b * weight);
        }
    }
}

void drawStar(const StarPoint& st, const FlightRenderSettings& s, const FlightScene& scene, const Frame& fr,
              Accumulator& acc) {
    const float sc = (st.z + fr.refDist) / fr.refDist;
    float sx, sy, cz;
    if (!fr.proj.project(st.x * sc, st.y * sc, st.z, sx, sy, cz)) return;
    const float want = scene.pixelSize * sc * fr.proj.focal / cz;
    if (!std::isfinite(want)) return;
    const bool hasPixels = st.w > 0 && st.h > 0 &&
                           st.pixels.size() >= std::size_t(st.w) * std::size_t(st.h) * std::size_t(std::max(1, st.channels));
    float draw = 0.0f, sw = 0.0f, sh = 0.0f;
    if (hasPixels) {
        draw = std::min(want, s.starMaxScale * fr.pixelScale);
        sw = float(st.w) * draw;
        sh = float(st.h) * draw;
    }
    const float W = float(fr.W), H = float(fr.H);
    if (!hasPixels || sw < 2.0f || sh < 2.0f) {
        const float radius = s.starSize * fr.pixelScale;
        if (!std::isfinite(radius)) return;
        if (!(sx >= -radius && sx <= W + radius && sy >= -radius && sy <= H + radius)) return;
        const float g = s.starExposure * want * want;
        acc.splat(sx, sy, radius, st.fluxR * g, st.fluxG * g, st.fluxB * g);
        return;
    }
    const float comp = (want / draw) * (want / draw) * s.starExposure;
    const float left = sx - sw * 0.5f, top = sy - sh * 0.5f;
    const int i0 = std::max(0, toIndex(std::floor(left))), i1 = std::min(fr.W - 1, toIndex(std::ceil(left + sw)));
    const int j0 = std::max(0, toIndex(std::floor(top))), j1 = std::min(fr.H - 1, toIndex(std::ceil(top + sh)));
    const int c = std::max(1, st.channels);
    const bool hasAlpha = st.alpha.size() >= std::size_t(st.w) * std::size_t(st.h);
    const float w = float(st.w), h = float(st.h);
    for (int j = j0; j <= j1; ++j) {
        const float v = (float(j) + 0.5f - top) / draw - 0.5f;
        if (v < -0.5f || v > h - 0.5f) continue;
        for (int i = i0; i <= i1; ++i) {
            const float u = (float(i) + 0.5f - left) / draw - 0.5f;
            if (u < -0.5f || u > w - 0.5f) continue;
            const float taper = std::clamp(std::min({u + 0.5f, v + 0.5f, w - 0.5f - u, h - 0.5f - v}), 0.0f, 1.0f);
            if (taper <= 0.0f) continue;
            const float uc = std::clamp(u, 0.0f, w - 1.0f), vc = std::clamp(v, 0.0f, h - 1.0f);
            const int ix = int(std::floor(uc)), iy = int(std::floor(vc));
            const int ix1 = std::min(ix + 1, st.w - 1), iy1 = std::min(iy + 1, st.h - 1);
            const float fx = uc - float(ix), fy = vc - float(iy);
            const std::size_t p00 = std::size_t(iy) * std::size_t(st.w) + std::size_t(ix);
            const std::size_t p10 = std::size_t(iy) * std::size_t(st.w) + std::size_t(ix1);
            const std::size_t p01 = std::size_t(iy1) * std::size_t(st.w) + std::size_t(ix);
            const std::size_t p11 = std::size_t(iy1) * std::size_t(st.w) + std::size_t(ix1);
            const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            float cover = 1.0f;
            if (hasAlpha) {
                cover = st.alpha[p00] * w00 + st.alpha[p10] * w10 + st.alpha[p01] * w01 + st.alpha[p11] * w11;
                if (cover <= 0.0f) continue;
                cover = std::min(cover, 1.0f);
            }
            float rgb[3];
            for (int ch = 0; ch < 3; ++ch) {
                const std::size_t o = std::size_t(c >= 3 ? ch : 0);
                const std::size_t cc = std::size_t(c);
                rgb[ch] = st.pixels[p00 * cc + o] * w00 + st.pixels[p10 * cc + o] * w10 +
                          st.pixels[p01 * cc + o] * w01 + st.pixels[p11 * cc + o] * w11;
            }
            const float g = comp * cover * taper;
            acc.add(i, j, rgb[0] * g, rgb[1] * g, rgb[2] * g);
        }
    }
}

// scratch holds one plane, reserved with the worker buffers.
void blurFrame(Image& out, int r, std::vector<float>& scratch) {
    if (r < 1 || out.width < 2 || out.height < 2) return;
    for (int c = 0; c < 3; ++c) {
        float* p = out.plane(c);
        for (int pass = 0; pass < 3; ++pass) {
            boxPassH(p, scratch.data(), out.width, out.height, r);
            boxPassV(scratch.data(), p, out.width, out.height, r);
        }
    }
}

} // namespace

namespace flightthreads {

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

int runWorkers(int count, const std::function<void(int)>& work, const ThreadStarter& start) {
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(std::max(0, count - 1)));
    // Joins whatever was started, also when the calling thread's share throws.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joiner{threads};
    int firstLocal = count;
    for (int t = 1; t < count; ++t) {
        try {
            threads.push_back(start([&work, t] { work(t); }));
        } catch (const std::exception&) {
            firstLocal = t; // the runtime is out of threads: the rest run here
            break;
        }
    }
    work(0);
    for (int t = firstLocal; t < count; ++t) work(t);
    return int(threads.size());
}

bool renderFlightFrameWith(const FlightScene& scene, const Camera3D& camera, const FlightRenderSettings& settings,
                           Image& out, const ThreadStarter& start, std::string* error) {
    const FlightFrameSetup setup =
        flightFrameSetup(scene.pixelSize, scene.refDist, scene.zMid, !scene.points.empty(), camera, settings);
    Frame fr;
    fr.W = setup.W;
    fr.H = setup.H;
    for (int a = 0; a < 3; ++a) {
        fr.proj.r[a] = float(setup.basis.right[a]);
        fr.proj.u[a] = float(setup.basis.up[a]);
        fr.proj.f[a] = float(setup.basis.forward[a]);
        fr.card[0][a] = float(setup.card.right[a]);
        fr.card[1][a] = float(setup.card.up[a]);
        fr.card[2][a] = float(setup.card.forward[a]);
    }
    fr.proj.px = float(camera.posX);
    fr.proj.py = float(camera.posY);
    fr.proj.pz = float(camera.posZ);
    fr.proj.focal = float(setup.focal);
    fr.proj.halfW = float(fr.W) * 0.5f;
    fr.proj.halfH = float(fr.H) * 0.5f;
    fr.K = setup.K;
    fr.invK = setup.invK;
    fr.k3d = setup.k3d;
    fr.refDist = setup.refDist;
    fr.pixelScale = setup.pixelScale;

    int T = settings.threads > 0 ? settings.threads : int(std::thread::hardware_concurrency());
    T = std::clamp(T, 1, kMaxThreads);

    const bool split = setup.blurSigma >= 0.5f;

    // All memory of the frame is taken here, before any worker starts: the
    // frame, the blur scratch, then one buffer per thread for as many
    // threads as memory allows (the picture is the same for every count).
    std::vector<float> scratch;
    std::vector<Accumulator> acc;
    try {
        out.allocate(fr.W, fr.H, 3, 1);
        if (split) scratch.resize(out.planeSize());
        acc.reserve(std::size_t(T));
        for (int t = 0; t < T; ++t) {
            Accumulator a;
            try {
                a.prepare(fr.W, fr.H);
            } catch (const std::bad_alloc&) {
                if (t == 0) throw;
                break;
            }
            acc.push_back(std::move(a));
        }
    } catch (const std::exception&) { // bad_alloc, or length_error for a size no vector can hold
        acc.clear();
        scratch.clear();
        out = Image();
        if (error)
            *error = "not enough memory for a " + std::to_string(fr.W) + " x " + std::to_string(fr.H) +
                     " flight frame";
        return false;
    }
    T = int(acc.size());

    // Adds every worker's buffer into out in worker order, rows split over
    // the workers, so the sum does not depend on who adds it.
    const std::size_t planeSize = out.planeSize();
    auto reduce = [&](int workers) {
        runWorkers(
            T,
            [&](int t) {
                const std::size_t rows0 = std::size_t(fr.H) * std::size_t(t) / std::size_t(T);
                const std::size_t rows1 = std::size_t(fr.H) * std::size_t(t + 1) / std::size_t(T);
                for (int c = 0; c < 3; ++c) {
                    float* dst = out.plane(c);
                    for (int b = 0; b < workers; ++b) {
                        const float* src = acc[std::size_t(b)].planes.data() + std::size_t(c) * planeSize;
                        for (std::size_t i = rows0 * std::size_t(fr.W); i < rows1 * std::size_t(fr.W); ++i)
                            dst[i] += src[i];
                    }
                }
            },
            start);
    };
    auto pass = [&](bool points, bool stars, int workers) {
        runWorkers(
            workers,
            [&](int t) {
                Accumulator& a = acc[std::size_t(t)];
                a.zero();
                if (points) drawPoints(scene, settings, fr, a, t, workers);
                if (stars)
                    for (std::size_t i = std::size_t(t); i < scene.stars.size(); i += std::size_t(workers))
                        drawStar(scene.stars[i], settings, scene, fr, a);
            },
            start);
        reduce(workers);
    };

    const bool haveStars = !scene.stars.empty();
    const int starWorkers = int(std::min<std::size_t>(std::size_t(T), std::max<std::size_t>(1, scene.stars.size())));
    if (split) {
        pass(true, false, T);
        blurFrame(out, setup.blurRadius, scratch);
        if (haveStars) pass(false, true, starWorkers);
    } else if (!scene.points.empty()) {
        pass(true, haveStars, T);
    } else if (haveStars) {
        pass(false, true, starWorkers);
    }

    for (float& v : out.samples) v = (v > 0.0f) ? std::min(v, 1.0f) : 0.0f;
    return true;
}

} // namespace flightthreads

FlightFrameSetup flightFrameSetup(float pixelSize, float sceneRefDist, float zMid, bool hasPoints,
                                  const Camera3D& camera, const FlightRenderSettings& settings) {
    FlightFrameSetup fr;
    fr.W = std::max(1, settings.width);
    fr.H = std::max(1, settings.height);
    fr.basis = cameraBasis(camera);
    Camera3D flat = camera;
    flat.roll = 0.0;
    fr.card = cameraBasis(flat);
    fr.focal = 0.5 * fr.H / std::tan(camera.fov * std::numbers::pi / 360.0);
    fr.K = std::max(1, settings.samples);
    fr.invK = 1.0f / float(fr.K);
    fr.k3d = std::clamp(settings.structure3d, 0.0f, 1.0f);
    if (std::isnan(fr.k3d)) fr.k3d = 1.0f;
    fr.refDist = sceneRefDist > 0.001f ? sceneRefDist : 0.96f;
    fr.pixelScale = pixelSize > 0.0f ? pixelSize * float(fr.H) : 1.0f;

    // Close-up blur strength from the distance to the pivot point.
    if (settings.focusBlur > 0.0f && hasPoints) {
        const CameraBasis& basis = fr.basis;
        const double D = (0.0 - camera.posX) * basis.forward[0] + (0.0 - camera.posY) * basis.forward[1] +
                         (double(zMid) - camera.posZ) * basis.forward[2];
        if (D > 0.001) {
            const double onset = settings.focusOnset > 0.001f ? double(settings.focusOnset) : 1.0;
            const double ratio = double(fr.refDist) / D;
            if (ratio > onset) fr.blurSigma = float(double(settings.focusBlur) * fr.H * (1.0 - onset / ratio));
        }
    }
    // The box width for three passes, sqrt(12 sigma^2 / 3 + 1); worked out
    // in double, so no strength can overflow it.
    if (fr.blurSigma >= 0.5f) {
        const double sigma = double(fr.blurSigma);
        const double r = std::floor(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0);
        fr.blurRadius = int(std::clamp(r, 1.0, double(kMaxBlurRadius)));
    }
    return fr;
}

CameraBasis cameraBasis(const Camera3D& c) {
    CameraBasis b{};
    double f[3] = {c.lookX - c.posX, c.lookY - c.posY, c.lookZ - c.posZ};
    const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (fl < 1e-12) f[0] = 0.0, f[1] = 0.0, f[2] = 1.0;
    else normalise(f);
    double r[3] = {f[2], 0.0, -f[0]};
    const double rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    if (rl < 1e-9) r[0] = 1.0, r[1] = 0.0, r[2] = 0.0;
    else normalise(r);
    double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    if (c.roll != 0.0) {
        const double a = c.roll * std::numbers::pi / 180.0, cs = std::cos(a), sn = std::sin(a);
        for (int i = 0; i < 3; ++i) {
            const double ri = r[i], ui = u[i];
            r[i] = ri * cs + ui * sn;
            u[i] = ui * cs - ri * sn;
        }
    }
    for (int i = 0; i < 3; ++i) {
        b.right[i] = r[i];
        b.up[i] = u[i];
        b.forward[i] = f[i];
    }
    return b;
}

bool renderFlightFrame(const FlightScene& scene, const Camera3D& camera, const FlightRenderSettings& settings,
                       Image& out, std::string* error) {
    return flightthreads::renderFlightFrameWith(scene, camera, settings, out, flightthreads::startThread, error);
}

// The running sum of a box starts at index 0 with r clamped copies of the
// first sample, the samples 0 .. min(r, n - 1) and the copies of the last
// one the box reaches past the far edge: O(min(r, n)) per row or column,
// so a pass costs O(1) per sample whatever the radius. Indices are 64-bit:
// x + r + 1 must not overflow for any radius.
void boxPassH(const float* src, float* dst, int w, int h, int r) {
    if (r < 1 || w < 1) {
        std::copy(src, src + std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)), dst);
        return;
    }
    const long long R = r, last = w - 1, inside = std::min<long long>(R, last);
    const double inv = 1.0 / double(2 * R + 1);
    for (int y = 0; y < h; ++y) {
        const float* s = src + std::size_t(y) * std::size_t(w);
        float* d = dst + std::size_t(y) * std::size_t(w);
        double sum = double(R) * double(s[0]) + double(R - inside) * double(s[last]);
        for (long long k = 0; k <= inside; ++k) sum += double(s[k]);
        for (long long x = 0; x < w; ++x) {
            d[x] = float(sum * inv);
            sum += double(s[std::min(x + R + 1, last)]) - double(s[std::max(x - R, 0LL)]);
        }
    }
}

void boxPassV(const float* src, float* dst, int w, int h, int r) {
    if (r < 1 || h < 1) {
        std::copy(src, src + std::size_t(std::max(0, w)) * std::size_t(std::max(0, h)), dst);
        return;
    }
    const long long R = r, last = h - 1, inside = std::min<long long>(R, last);
    const double inv = 1.0 / double(2 * R + 1);
    auto row = [&](long long y) { return src + std::size_t(y) * std::size_t(w); };
    std::vector<double> sum(std::size_t(w), 0.0);
    const float* first = row(0);
    const float* end = row(last);
    for (int x = 0; x < w; ++x) sum[std::size_t(x)] = double(R) * double(first[x]) + double(R - inside) * double(end[x]);
    for (long long k = 0; k <= inside; ++k) {
        const float* s = row(k);
        for (int x = 0; x < w; ++x) sum[std::size_t(x)] += s[x];
    }
    for (long long y = 0; y < h; ++y) {
        float* d = dst + std::size_t(y) * std::size_t(w);
        const float* in = row(std::min(y + R + 1, last));
        const float* outRow = row(std::max(y - R, 0LL));
        for (int x = 0; x < w; ++x) {
            d[x] = float(sum[std::size_t(x)] * inv);
            sum[std::size_t(x)] += double(in[x]) - double(outRow[x]);
        }
    }
}

} // namespace qve
