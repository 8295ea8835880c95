/*
 * Separates stars from a picture by cutting it into overlapping tiles, passing each through one
 * shared inference session and adding the weighted results into the output. A second buffer
 * collects the weights laid on each pixel, and a final pass divides by them and limits the values
 * to 0 to 1. The small forwarding functions reach the same session object, so a model path set
 * through them concerns the session that the tile loop uses. The runtime has to be loaded before
 * the session is prepared, and both come before the first tile.
 */
#include "stars/starless_ai.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace StarlessAI {

namespace {

// The run reads three planes from every tile result.
constexpr int kPlanes = 3;

qve::OnnxSession& session()
{
    // Built on the first call. The configuration is itself a function static that is finished
    // before this object is, so at exit it is destroyed after the session.
    static qve::OnnxSession instance(sessionConfig());
    return instance;
}

// For positive sizes: 1 gives 16, 16 stays 16 and 17 gives 32.
int roundUp16(int v) { return (v + 15) / 16 * 16; }

// Tile origins along one axis: 0, step, 2 step, ... up to the first whose
// tile reaches the end.
void tileOrigins(int length, int tile, int step, std::vector<int>& origins)
{
    // Needs a step of at least 1 or the loop would not end. Length 1000, tile 512 and step 448
    // give 0, 448 and 896, the last tile being only 104 long. A length within one tile gives just
    // 0. Any later tile is longer than the overlap, because the one before it stopped short of the
    // end.
    origins.clear();
    for (int o = 0;; o += step) {
        origins.push_back(o);
        if (o + tile >= length) break;
    }
}

// Linear ramps over the overlap at both ends of a tile of extent e.
void rampWeights(int extent, int overlap, std::vector<float>& weights)
{
    weights.resize(std::size_t(extent));
    for (int i = 0; i < extent; ++i) {
        // Overlap 3 and extent 8 give 1/4, 2/4, 3/4, 1, 1, 3/4, 2/4, 1/4, so facing ramps of two
        // full tiles add up to 1. No weight is zero, which keeps the picture's outer pixels
        // recoverable. Where both ramps meet in a short tile, the smaller value counts.
        float w = 1.0f;
        if (overlap >= 1 && extent >= 2) {
            const float rise = i < overlap ? float(i + 1) / float(overlap + 1) : 1.0f;
            const float fall = float(extent - i) / float(overlap + 1);
            w = (i >= extent - overlap && fall < rise) ? fall : rise;
        }
        weights[std::size_t(i)] = w;
    }
}

} // namespace

const qve::OnnxSessionConfig& sessionConfig()
{
    static const qve::OnnxSessionConfig config{
        "qv_stls.onnx", "Quarvel", "Quarvel: AI star separation using ONNX Runtime %s (API %d)\n",
        "no model file at ", {}};
    return config;
}

bool loadOnnxRuntime(std::string* reason) { return session().loadOnnxRuntime(reason); }
bool ensureSession(std::string* reason) { return session().ensureSession(reason); }
bool statusMessage(OrtStatus* status, std::string* reason) { return session().statusMessage(status, reason); }
bool available(std::string* reason) { return session().available(reason); }
void setModelPath(const std::string& path) { session().setModelPath(path); }
const std::string& modelPath() { return session().modelPath(); }

bool readOutput(const std::vector<float>& input, int channels, int height, int width,
                std::vector<float>& output, std::string* reason)
{
    // The last three dimensions are read as channels, height and width, and missing ones take the
    // expected values: {1, 3, 64, 64} and {3, 64, 64} both pass for a 64 x 64 tile. The tile loop
    // finds planes by the padded size it sent, so height and width must match exactly.
    const qve::OnnxShapeCheck check = [&](const std::vector<int64_t>& dims, std::size_t& floats,
                                          std::string* why) {
        const std::size_t n = dims.size();
        const int64_t c = n >= 3 ? dims[n - 3] : 3;
        const int64_t h = n >= 2 ? dims[n - 2] : height;
        const int64_t w = n >= 1 ? dims[n - 1] : width;
        if (c < 1 || h != height || w != width) {
            if (why) *why = "unexpected model output shape.";
            return false;
        }
        // One or two planes would pass the shape alone, but the run reads
        // three from every tile.
        if (c < kPlanes) {
            if (why)
                *why = "the model gives " + std::to_string(c) + (c == 1 ? " channel" : " channels") +
                       "; AI star separation needs 3.";
            return false;
        }
        floats = std::size_t(c) * std::size_t(h) * std::size_t(w);
        return true;
    };
    return session().infer(input, channels, height, width, check, output, reason);
}

bool run(const qve::Image& source, qve::Image& out, std::string* reason,
         const std::function<void(int, int)>& progress, int tile, int overlap)
{
    const int W = source.width, H = source.height, N = source.channels;
    if (W < 1 || H < 1 || N < 1) {
        if (reason) *reason = "empty source image.";
        return false;
    }
    // Both steps come before out is allocated, so a failure here leaves the caller's image as it
    // was.
    if (!loadOnnxRuntime(reason) || !ensureSession(reason)) return false;

    const int T = std::max(64, tile);
    // Holding the overlap to half a tile keeps the step at 32 or more. Tile 64 with overlap 100
    // becomes overlap 32 and step 32.
    const int v = std::clamp(overlap, 0, T / 2);
    const int step = T - v;
    std::vector<int> xs, ys;
    tileOrigins(W, T, step, xs);
    tileOrigins(H, T, step, ys);
    const int tiles = int(xs.size() * ys.size());
    if (progress) progress(0, tiles);

    // From here on out is being built while source is still read, so the two must be different
    // images.
    out.allocate(W, H, 3, 1);
    std::vector<float> weightSum(out.planeSize(), 0.0f);

    // Scratch for the whole run: the largest tile's buffers, reused. A
    // tile never holds more than the image, whatever tile size is asked.
    const int mostW = std::min(T, W), mostH = std::min(T, H);
    const std::size_t most = std::size_t(kPlanes) * std::size_t(roundUp16(mostW)) * std::size_t(roundUp16(mostH));
    std::vector<float> input, result, wx, wy;
    input.reserve(most);
    result.reserve(most);
    wx.reserve(std::size_t(mostW));
    wy.reserve(std::size_t(mostH));

    int done = 0;
    for (const int y0 : ys) {
        const int th = std::min(H - y0, T);
        rampWeights(th, v, wy);
        for (const int x0 : xs) {
            const int tw = std::min(W - x0, T);
            const int PH = roundUp16(th), PW = roundUp16(tw);
            const std::size_t padded = std::size_t(PH) * std::size_t(PW);
            // The fill is repeated for every tile because tile sizes vary: it clears what the
            // previous tile left, so the padding to the right and below is zero.
            input.assign(kPlanes * padded, 0.0f);
            for (int c = 0; c < kPlanes; ++c) {
                // With fewer than three channels, plane 0 is fed to all three inputs.
                const float* src = source.plane(N >= 3 ? c : 0);
                float* dst = input.data() + std::size_t(c) * padded;
                for (int r = 0; r < th; ++r)
                    std::copy_n(src + std::size_t(y0 + r) * std::size_t(W) + std::size_t(x0), std::size_t(tw),
                                dst + std::size_t(r) * std::size_t(PW));
            }
            if (!readOutput(input, kPlanes, PH, PW, result, reason)) return false;

            rampWeights(tw, v, wx);
            for (int c = 0; c < kPlanes; ++c) {
                // Rows in the result are PW apart, not tw. Only the th x tw corner is read back,
                // and the output over the padding is dropped.
                const float* res = result.data() + std::size_t(c) * padded;
                float* dst = out.plane(c);
                for (int r = 0; r < th; ++r) {
                    const float wr = wy[std::size_t(r)];
                    const float* resRow = res + std::size_t(r) * std::size_t(PW);
                    const std::size_t base = std::size_t(y0 + r) * std::size_t(W) + std::size_t(x0);
                    float* outRow = dst + base;
                    for (int j = 0; j < tw; ++j) outRow[j] += wr * wx[std::size_t(j)] * resRow[j];
                    // The weights are the same for all planes, so they are summed once.
                    if (c == 0) {
                        float* sumRow = weightSum.data() + base;
                        for (int j = 0; j < tw; ++j) sumRow[j] += wr * wx[std::size_t(j)];
                    }
                }
            }
            ++done;
            if (progress) progress(done, tiles);
        }
    }

    for (int c = 0; c < kPlanes; ++c) {
        float* p = out.plane(c);
        for (std::size_t i = 0; i < out.planeSize(); ++i) {
            float value = p[i];
            // At the picture's border a ramp has no partner tile. With overlap 3 a corner pixel
            // carries only 1/16 of its value, and the division restores it.
            if (weightSum[i] > 1e-6f) value /= weightSum[i];
            // std::clamp passes NaN through; a value the network could not
            // compute becomes a bound (NaN and -inf 0, +inf 1).
            p[i] = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
        }
    }
    return true;
}

} // namespace StarlessAI
