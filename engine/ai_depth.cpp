/*
 * Estimates depth by running a photograph through a neural network once and rescaling what comes
 * back. The run function checks the sizes, readies the runtime and then the session, and uses
 * resizeBilinear to place each colour plane centred in a square. It gets the raw map through
 * readOutput, cuts the border off, maps the finite range to 0..1 and resamples to the requested
 * size. The small wrappers and readOutput all work on the single object returned by session(), so
 * a model path set or a release made through one is seen by the others.
 */
#include "engine/ai_depth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace AiDepth {

namespace {

// ImageNet statistics, red, green, blue.
constexpr double kMean[3] = {0.485, 0.456, 0.406};
constexpr double kStd[3] = {0.229, 0.224, 0.225};

// Built on the first call. Its argument finishes constructing the static configuration first, so
// at exit the session is destroyed before the configuration it was made with.
qve::OnnxSession& session()
{
    static qve::OnnxSession instance(sessionConfig());
    return instance;
}

// One side of the photograph fitted into the square: aspect kept, at
// least one sample.
int fittedExtent(int extent, double scale)
{
    // With a 1036 x 777 photograph the scale is 0.5: 1036 gives 518, and 777 gives 388.5, which
    // lround takes to 389. The lower bound matters for extreme shapes: 5000 x 2 would round its
    // short side to 0 samples.
    long v = std::lround(double(extent) * scale);
    v = std::min<long>(v, kSide);
    return int(std::max<long>(v, 1));
}

} // namespace

const qve::OnnxSessionConfig& sessionConfig()
{
    static const qve::OnnxSessionConfig config{
        "qv_dmap.onnx", "QuarvelAIDepth", "Quarvel: AI depth using ONNX Runtime %s (API %d)\n",
        "no AI-depth model at ", {}};
    return config;
}

bool loadOnnxRuntime(std::string* reason) { return session().loadOnnxRuntime(reason); }
bool ensureSession(std::string* reason) { return session().ensureSession(reason); }
bool statusMessage(OrtStatus* status, std::string* reason) { return session().statusMessage(status, reason); }
bool available(std::string* reason) { return session().available(reason); }
void setModelPath(const std::string& path) { session().setModelPath(path); }
bool modelExists() { return session().modelExists(); }
void release() { session().release(); }

void resizeBilinear(const float* source, int sourceWidth, int sourceHeight,
                    float* destination, int destinationWidth, int destinationHeight)
{
    // With an empty grid on either side nothing is written. Past this point the last source index
    // is at least 0 and the divisions below are guarded.
    if (sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 || destinationHeight < 1) return;
    // Column positions are the same for every row: worked out once.
    const std::size_t columns = std::size_t(destinationWidth);
    std::vector<int> x0s(columns), x1s(columns);
    std::vector<double> fxs(columns);
    for (int j = 0; j < destinationWidth; ++j) {
        // Three source samples spread over five give positions 0, 0.5, 1, 1.5 and 2. A single
        // destination column has no spacing to divide by and takes source column 0.
        const double sx = destinationWidth < 2 ? 0.0
                                               : double(j) * double(sourceWidth - 1) / double(destinationWidth - 1);
        const int x0 = std::min(int(sx), sourceWidth - 1);
        x0s[std::size_t(j)] = x0;
        // On the last source column the right neighbour is the column itself, so the blend never
        // reads past the row.
        x1s[std::size_t(j)] = x0 + 1 < sourceWidth ? x0 + 1 : x0;
        fxs[std::size_t(j)] = sx - x0;
    }
    for (int i = 0; i < destinationHeight; ++i) {
        const double sy = destinationHeight < 2 ? 0.0
                                                : double(sourceHeight - 1) * double(i) / double(destinationHeight - 1);
        const int y0 = std::min(int(sy), sourceHeight - 1);
        const int y1 = y0 + 1 < sourceHeight ? y0 + 1 : y0;
        const double fy = sy - y0;
        const float* r0 = source + std::size_t(y0) * std::size_t(sourceWidth);
        const float* r1 = source + std::size_t(y1) * std::size_t(sourceWidth);
        float* row = destination + std::size_t(i) * std::size_t(destinationWidth);
        for (int j = 0; j < destinationWidth; ++j) {
            const int x0 = x0s[std::size_t(j)], x1 = x1s[std::size_t(j)];
            const double fx = fxs[std::size_t(j)];
            const double top = double(r0[x0]) + (double(r0[x1]) - double(r0[x0])) * fx;
            const double bottom = double(r1[x0]) + (double(r1[x1]) - double(r1[x0])) * fx;
            row[j] = float(top + (bottom - top) * fy);
        }
    }
}

bool readOutput(const std::vector<float>& input, int side, std::vector<float>& output,
                int& outHeight, int& outWidth, std::string* reason)
{
    // Zeroed first, so a failure before the shape check runs reports 0 x 0 and not the caller's
    // old values.
    outHeight = 0;
    outWidth = 0;
    // Passed to infer to judge the output's shape. Only the last two dimensions count: 1 x 1 x 518
    // x 518 asks for 518 * 518 = 268324 floats, one plane. A shape with fewer than two dimensions
    // leaves the height 0 and is refused.
    const qve::OnnxShapeCheck check = [&](const std::vector<int64_t>& dims, std::size_t& floats,
                                          std::string* why) {
        const std::size_t n = dims.size();
        const int64_t h = n >= 2 ? dims[n - 2] : 0;
        const int64_t w = n >= 1 ? dims[n - 1] : 0;
        constexpr int64_t kMax = std::numeric_limits<int>::max();
        // Clamped before the test, so the conversion to int stays in range and the caller gets a
        // size even for a refused shape.
        outHeight = int(std::clamp<int64_t>(h, 0, kMax));
        outWidth = int(std::clamp<int64_t>(w, 0, kMax));
        if (h < 1 || w < 1 || h > kMax || w > kMax) {
            if (why) *why = "unexpected AI-depth output shape.";
            return false;
        }
        floats = std::size_t(h) * std::size_t(w);
        return true;
    };
    return session().infer(input, 3, side, side, check, output, reason);
}

bool run(const qve::Image& source, int outWidth, int outHeight, qve::Image& out, std::string* reason)
{
    const int w = source.width, h = source.height, n = source.channels;
    if (w < 1 || h < 1 || n < 1) {
        if (reason) *reason = "empty source image.";
        return false;
    }
    if (outWidth <= 0 || outHeight <= 0) {
        if (reason) *reason = "bad output size.";
        return false;
    }
    // The runtime must load before a session can be made; the short circuit keeps the first
    // failure's text in reason. Sizes were checked above, so a bad call never gets as far as
    // loading anything.
    if (!loadOnnxRuntime(reason) || !ensureSession(reason)) return false;

    // Letterbox: fitted with the aspect kept, centred, the border black.
    const double scale = double(kSide) / double(std::max(w, h));
    const int fw = fittedExtent(w, scale), fh = fittedExtent(h, scale);
    // Integer halves: a fitted height of 389 gives oy = 64, leaving 64 rows above and 65 below.
    // The crop after inference reuses these same offsets and must stay in step with them.
    const int ox = (kSide - fw) / 2, oy = (kSide - fh) / 2;
    const std::size_t planeSize = std::size_t(kSide) * std::size_t(kSide);
    std::vector<float> input(3 * planeSize);
    std::vector<float> fitted(std::size_t(fw) * std::size_t(fh));
    for (int c = 0; c < 3; ++c) {
        // With fewer than three channels plane 0 feeds red, green and blue alike; planes beyond
        // the third are not read.
        resizeBilinear(source.plane(n >= 3 ? c : 0), w, h, fitted.data(), fw, fh);
        float* plane = input.data() + std::size_t(c) * planeSize;
        // Black has to be normalised like any other sample: for red it is -0.485 / 0.229, about
        // -2.118. The whole plane is filled, then the photograph's rows overwrite the middle.
        std::fill(plane, plane + planeSize, float((0.0 - kMean[c]) / kStd[c]));
        for (int y = 0; y < fh; ++y) {
            const float* src = fitted.data() + std::size_t(y) * std::size_t(fw);
            float* dst = plane + std::size_t(oy + y) * kSide + std::size_t(ox);
            for (int x = 0; x < fw; ++x)
                dst[x] = float((std::clamp(double(src[x]), 0.0, 1.0) - kMean[c]) / kStd[c]);
        }
    }

    std::vector<float> output;
    int oh = 0, ow = 0;
    if (!readOutput(input, kSide, output, oh, ow, reason)) return false;

    // Un-letterbox when the network kept the input's size; any other size
    // is taken whole.
    std::vector<float> taken;
    int tw = ow, th = oh;
    if (ow == kSide && oh == kSide) {
        tw = fw;
        th = fh;
        taken.resize(std::size_t(fw) * std::size_t(fh));
        for (int y = 0; y < fh; ++y)
            std::copy_n(output.data() + std::size_t(oy + y) * kSide + std::size_t(ox), std::size_t(fw),
                        taken.data() + std::size_t(y) * std::size_t(fw));
    } else {
        taken = std::move(output);
    }

    // The range is that of the finite values. A value the network could
    // not compute (a division by zero in it) takes the bound of the range
    // it points at: +inf is nearest, -inf and NaN are farthest. A map with
    // no finite value at all is no depth.
    double m = std::numeric_limits<double>::infinity(), M = -m;
    // Measured after the crop, so values in the black border cannot stretch the range. The bounds
    // start reversed, and stay so if no finite value turns up, which the test below detects.
    for (const float v : taken)
        if (std::isfinite(v)) {
            m = std::min(m, double(v));
            M = std::max(M, double(v));
        }
    if (!(m <= M)) {
        if (reason) *reason = "the AI-depth model gave no finite depth.";
        return false;
    }
    const double span = M - m;
    for (float& v : taken) {
        // Values 2, 4 and 6 become 0, 0.5 and 1. A practically constant map has no range to divide
        // by and becomes 0.5 throughout.
        if (std::isfinite(v)) v = span > 1e-12 ? float((double(v) - m) / span) : 0.5f;
        else v = v > 0.0f ? 1.0f : 0.0f;
    }

    // First write to the caller's image, after the last possible failure. Bilinear blending stays
    // between its samples, so the resized map remains within 0..1.
    out.allocate(outWidth, outHeight, 1, 0);
    resizeBilinear(taken.data(), tw, th, out.plane(0), outWidth, outHeight);
    return true;
}

} // namespace AiDepth
