/*
 * Turns an image into a one-plane depth map the size of its lightness plane. buildDepthCues mixes
 * lightness, local structure, a channel ratio and an optional AI plane, smooths and stretches the
 * mix, then lets colour entries, a star mask and an external map edit it, in that order.
 * buildDepthMap runs that stage, then applyObjectFit, then blendDepthModel. Pixel loops read
 * planes by flat index, so a layer of another size is first resized or sampled through NearestMap.
 * A DepthCueScratch passed by the caller carries the lightness and its blur between builds; the
 * revision numbers in it decide what may be reused, and 0 means not reusable.
 */
#include "engine/depth_cues.h"

#include "engine/guided_filter.h"
#include "engine/image_ops.h"
#include "engine/number_text.h"
#include "engine/pimage_ops.h"
#include "engine/simd_clones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace qve {

namespace {

// binOf and percentileOf spell this number out as 1024, so all three have to change together.
constexpr int kBins = 1024;
// Pixels between two progress calls in the colour loop, so the callback costs nothing noticeable
// per pixel.
constexpr std::size_t kColorProgressStride = 262144;

// The size test covers plane 0 only; code that reads a further plane has to check the channel
// count itself.
bool present(const Image* img) {
    return img != nullptr && img->width >= 1 && img->height >= 1 && img->channels >= 1 &&
           img->samples.size() >= img->planeSize();
}

// Histogram bin of a value in 0..1; negative and NaN go to the first bin,
// 1 and above to the last.
inline int binOf(float v) {
    // 0.5 gives bin 512. The comparison below is negated so that NaN, which fails every
    // comparison, also takes the first bin and never reaches the int conversion.
    const float t = v * 1024.0f;
    if (!(t >= 0.0f)) return 0;
    if (t >= 1024.0f) return kBins - 1;
    return int(t);
}

// Adds the bins of n values to bins. Neighbouring samples mostly fall in
// one bin: four tables taken in turn keep each increment from waiting on
// the one before it.
void countBins(const float* v, std::size_t n, std::array<uint64_t, kBins>& bins) {
    // The counts are added to bins rather than stored, so the caller has to pass a zeroed array to
    // get a fresh histogram.
    std::array<std::array<uint64_t, kBins>, 4> part{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][std::size_t(binOf(v[i]))];
        ++part[1][std::size_t(binOf(v[i + 1]))];
        ++part[2][std::size_t(binOf(v[i + 2]))];
        ++part[3][std::size_t(binOf(v[i + 3]))];
    }
    for (; i < n; ++i) ++part[0][std::size_t(binOf(v[i]))];
    for (std::size_t b = 0; b < std::size_t(kBins); ++b) bins[b] += part[0][b] + part[1][b] + part[2][b] + part[3][b];
}

// (bin + 0.5) / 1024 of the first bin at which the running count reaches
// target; false when none does.
bool percentileOf(const std::array<uint64_t, kBins>& bins, uint64_t target, double& value) {
    // A target of 0 is met at once by bin 0, even with an empty histogram, and yields 0.5 / 1024.
    // When false is returned, value keeps what the caller put there.
    uint64_t running = 0;
    for (int b = 0; b < kBins; ++b) {
        running += bins[std::size_t(b)];
        if (running >= target) {
            value = (double(b) + 0.5) / 1024.0;
            return true;
        }
    }
    return false;
}

// Guided-filter regularisation from the edge preservation, shared by every
// smoothing of the build.
float guidedEps(float edgePreservation) {
    // Preservation 0 gives 0.1002, 0.5 gives 0.0252 and 1 gives 0.0002. The constant term keeps
    // the result above zero at full preservation.
    const double e = std::clamp(double(edgePreservation), 0.0, 1.0);
    return float(0.1 * (1.0 - e) * (1.0 - e) + 0.0002);
}

// Column and row lookups of the nearest mapping of an iw x ih layer onto
// a w x h grid.
struct NearestMap {
    // The column table is built once and reused for every row. With iw = 4 and w = 8, column 5
    // reads 5 * 4 / 8 = 2. The product is taken in 64 bits so that wide images do not overflow
    // int.
    std::vector<int> cols;
    int iw, ih, h;
    NearestMap(int iw_, int ih_, int w, int h_) : cols(std::size_t(w)), iw(iw_), ih(ih_), h(h_) {
        for (int x = 0; x < w; ++x)
            cols[std::size_t(x)] = iw == w ? x : int(std::min<int64_t>(int64_t(x) * iw / w, iw - 1));
    }
    int row(int y) const { return ih == h ? y : int(std::min<int64_t>(int64_t(y) * ih / h, ih - 1)); }
};

// Plane 0 of layer sampled onto the w x h grid.
void sampleNearest(const Image& layer, int w, int h, Image& out) {
    // out is resized before layer is read, so the two have to be different images.
    out.allocate(w, h, 1, 0);
    const NearestMap map(layer.width, layer.height, w, h);
    const float* src = layer.plane(0);
    float* dst = out.plane(0);
    for (int y = 0; y < h; ++y) {
        const float* row = src + std::size_t(map.row(y)) * std::size_t(layer.width);
        float* o = dst + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) o[x] = row[map.cols[std::size_t(x)]];
    }
}

// The conversions of "%d" and "%f": leading blanks, an optional sign, the
// number; "." is the decimal point whatever the locale.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Tells only whether the number is non-zero and never builds its value, so a long run of digits
// cannot overflow: "-0" and "000" are off, "007" is on. p moves past the number on success.
bool scanInt(const char*& p, const char* end, bool& nonZero) {
    while (p < end && isBlank(*p)) ++p;
    const char* q = p;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    // Remembered after the sign, so that a lone "+" or "-" without digits is rejected.
    const char* digits = q;
    nonZero = false;
    while (q < end && *q >= '0' && *q <= '9') {
        if (*q != '0') nonZero = true;
        ++q;
    }
    if (q == digits) return false;
    p = q;
    return true;
}

// A count of 0 used characters is the failure signal; otherwise p moves past the number.
bool scanFloat(const char*& p, const char* end, float& v) {
    const std::size_t used = readCFloat(std::string_view(p, std::size_t(end - p)), v);
    p += used;
    return used != 0;
}

// Skips no blanks, so the comma has to follow the previous number directly: "1 ,0.5" fails.
bool scanComma(const char*& p, const char* end) {
    if (p >= end || *p != ',') return false;
    ++p;
    return true;
}

// Reads enabled, red, green, blue, range, depth. "1,0.8,0.2,0.1,0.3,0.9" is an active entry with
// range 0.3 and depth 0.9. Text after the sixth number is ignored. On failure e may be partly
// filled, so the caller has to drop it.
bool parseEntry(const char* p, const char* end, ColorDepthEntry& e) {
    bool on = false;
    if (!scanInt(p, end, on)) return false;
    float* fields[5] = {&e.red, &e.green, &e.blue, &e.range, &e.depth};
    for (float* f : fields)
        if (!scanComma(p, end) || !scanFloat(p, end, *f)) return false;
    e.enabled = on;
    return true;
}

// Calling an empty std::function throws, hence the test.
void reportTo(const std::function<void(double)>& progress, double v) {
    if (progress) progress(v);
}

// Step 15: colour entries assign depths to matching pixels, optionally
// feathered edge-aware and blurred where they touched.
void applyColorDepth(const Image& k, const Image& l, const QVParams& params, Image& depth,
                     const std::function<void(double)>& progress,
                     const std::function<void(const std::string&)>& log) {
    std::vector<ColorDepthEntry> all, entries;
    parseColorDepthEntries(params.colorDepthEntries, all);
    for (const ColorDepthEntry& e : all)
        if (e.enabled) entries.push_back(e);
    if (entries.empty()) return;
    if (log) log("Color depth");

    const double q = double(params.colorDepthWeight);
    const double gamma = double(params.colorDepthGamma);
    // The original depth and the coverage are recorded only if a later feathering pass will read
    // them.
    const bool keep = params.colorDepthSmoothness > 0.0f || params.colorDepthGaussian > 0.0f;
    const int w = depth.width, h = depth.height;
    const std::size_t n = depth.planeSize();
    Image orig, cov;
    if (keep) {
        orig.allocate(w, h, 1, 0);
        cov.allocate(w, h, 1, 0);
    }
    // One target depth per entry, in the same order as entries, so the power is not taken again
    // for each pixel.
    std::vector<double> targets;
    for (const ColorDepthEntry& e : entries)
        targets.push_back(gamma != 1.0 ? std::pow(double(e.depth), gamma) : double(e.depth));

    const float* r = k.plane(0);
    const float* g = k.plane(1);
    const float* b = k.plane(2);
    float* d = depth.plane(0);
    float* o = keep ? orig.plane(0) : nullptr;
    float* cv = keep ? cov.plane(0) : nullptr;
    // Entries act in list order on the running value v, so a later entry blends over what an
    // earlier one left.
    for (std::size_t i = 0; i < n; ++i) {
        if (progress && i % kColorProgressStride == 0) progress(0.85 + 0.05 * double(i) / double(n));
        const double R = double(r[i]), G = double(g[i]), B = double(b[i]);
        double v = double(d[i]);
        // Has to be stored before the entries change v; the smoothing pass fades back to this
        // value.
        if (keep) o[i] = float(v);
        double c = 0.0;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const ColorDepthEntry& e = entries[j];
            const double dr = R - double(e.red), dg = G - double(e.green), db = B - double(e.blue);
            const double dist = std::sqrt(dr * dr + dg * dg + db * db);
            const double range = double(e.range);
            double wgt;
            // A range this small means an exact colour match at full weight, and it keeps the
            // division below away from zero.
            if (range <= 1e-4) {
                if (!(dist <= 1e-4)) continue;
                wgt = 1.0;
            } else {
                if (!(dist < range)) continue;
                // Smooth falloff from 1 at the entry's colour to 0 at its range. Range 0.4 and
                // distance 0.1 give t = 0.75 and a weight of 1.5 * 0.5625 = 0.84375.
                const double t = 1.0 - dist / range;
                wgt = (3.0 - 2.0 * t) * t * t;
                if (!(wgt > 0.0)) continue;
            }
            wgt = wgt * q;
            // Coverage builds up as 1 - (1 - c)(1 - wgt), so two weights of 0.5 give 0.75 and
            // weights within 0..1 never push it past 1.
            c = c + wgt - c * wgt;
            v = v * (1.0 - wgt) + targets[j] * wgt;
        }
        d[i] = float(v);
        if (keep) cv[i] = float(c);
    }

    if (params.colorDepthSmoothness > 0.0f) {
        // The filter works in place, so it gets a copy of the edited depth.
        Image fade = depth;
        std::function<void(double)> sub;
        // Maps the filter's own 0..1 progress onto 0.9..0.95 of the whole build.
        if (progress) sub = [&progress](double p) { progress(0.9 + 0.05 * p); };
        guidedFilter(l, fade, double(params.colorDepthSmoothness), guidedEps(params.edgePreservation), sub);
        const float* f = fade.plane(0);
        for (std::size_t i = 0; i < n; ++i) {
            const double c = double(cv[i]);
            // Mixes the filtered depth with the original, not with the edited one: coverage 0
            // restores the original value and coverage 1 takes the filtered one.
            d[i] = float(c * double(f[i]) + (1.0 - c) * double(o[i]));
        }
    }
    if (params.colorDepthGaussian > 0.0f) {
        // Starts from the result of the smoothing pass when that ran. Here pixels with coverage 0
        // keep their current depth.
        Image blurred = depth;
        gaussianBlur(blurred, params.colorDepthGaussian, 0.01f);
        const float* gb = blurred.plane(0);
        for (std::size_t i = 0; i < n; ++i) {
            const double c = double(cv[i]);
            d[i] = float((1.0 - c) * double(d[i]) + c * double(gb[i]));
        }
    }
}

// Step 10 for count pixels: the weighted cues over their total weight,
// L / 2 doubles at a time, each lane taking the scalar operations in their
// order. nearP, farP and ai may be null (their cue is 0); out may be the
// structure plane s, each pixel being read before it is written.
template <int L>
QV_SIMD_INLINE void mixCuesKernel(const float* l, const float* s, const float* nearP, const float* farP,
                                  const float* ai, std::size_t count, const double* weights, bool invert,
                                  float* out) {
    // Half as many lanes as L because the arithmetic is in double; the float vectors have the same
    // lane count so that they convert one to one.
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    // The positions in weights are fixed by the array that buildDepthCues fills; both sides have
    // to change together.
    const double wL = weights[0], wS = weights[1], wN = weights[2], wA = weights[3], total = weights[4],
                 gain = weights[5];
    const VD one = VD{} + 1.0;
    // memcpy allows a load from any float position, as the planes need not be aligned to the
    // vector size.
    const auto load = [](const float* from) QV_SIMD_INLINE_LAMBDA {
        VF x;
        std::memcpy(&x, from, sizeof x);
        return __builtin_convertvector(x, VD);
    };
    std::size_t i = 0;
    for (; i + D <= count; i += D) {
        VD nb = {};
        if (nearP) {
            const VD nearV = load(nearP + i);
            // The share of near in near plus far: 0.6 and 0.2 give about 0.75. The small constant
            // makes two black channels give 0 instead of dividing by zero.
            nb = nearV / (nearV + load(farP + i) + 1e-6);
        }
        const VD a = ai ? load(ai + i) : VD{};
        const VD scaled = load(s + i) * gain;
        const VD structure = scaled < 1.0 ? scaled : one;  // std::min(1.0, scaled)
        // Dividing by the total weight makes this an average, so cues within 0..1 and non-negative
        // weights keep the mix within 0..1.
        VD v = (load(l + i) * wL + structure * wS + nb * wN + a * wA) / total;
        if (invert) v = 1.0 - v;
        const VF result = __builtin_convertvector(v, VF);
        std::memcpy(out + i, &result, sizeof result);
    }
    // Handles the last count % D pixels. A change to the formula has to be made in both loops, or
    // the right end of the data would differ.
    for (; i < count; ++i) {
        double nb = 0.0;
        if (nearP) nb = double(nearP[i]) / (double(nearP[i]) + double(farP[i]) + 1e-6);
        const double a = ai ? double(ai[i]) : 0.0;
        double v = (double(l[i]) * wL + std::min(1.0, double(s[i]) * gain) * wS + nb * wN + a * wA) / total;
        if (invert) v = 1.0 - v;
        out[i] = float(v);
    }
}
// The parameter list and the argument list repeat the kernel's signature and have to follow any
// change to it.
QV_SIMD_DISPATCH(void, mixCues, mixCuesKernel,
                 (const float* l, const float* s, const float* nearP, const float* farP, const float* ai,
                  std::size_t count, const double* weights, bool invert, float* out),
                 (l, s, nearP, farP, ai, count, weights, invert, out))

// Step 4 for count pixels: out = float(|double(l) - double(b)|), L / 2
// doubles at a time.
template <int L>
QV_SIMD_INLINE void structureRunKernel(const float* l, const float* b, std::size_t count, float* out) {
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    std::size_t i = 0;
    for (; i + D <= count; i += D) {
        VF x, y;
        std::memcpy(&x, l + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        const VD d = __builtin_convertvector(x, VD) - __builtin_convertvector(y, VD);
        // The sign bit cleared, as fabs does (NaN and -0 included).
        SimdVec<uint64_t, D> bits;
        std::memcpy(&bits, &d, sizeof bits);
        // Clears bit 63, the sign of an IEEE double, in each lane.
        bits &= ~(uint64_t(1) << 63);
        VD magnitude;
        std::memcpy(&magnitude, &bits, sizeof magnitude);
        const VF result = __builtin_convertvector(magnitude, VF);
        std::memcpy(out + i, &result, sizeof result);
    }
    // The scalar remainder, with the difference again taken in double and rounded to float only at
    // the end.
    for (; i < count; ++i) out[i] = float(std::fabs(double(l[i]) - double(b[i])));
}
QV_SIMD_DISPATCH(void, structureRun, structureRunKernel,
                 (const float* l, const float* b, std::size_t count, float* out), (l, b, count, out))

// Step 13 without a gamma, in place: float((double(v) - lo) / span), L / 2
// doubles at a time.
template <int L>
QV_SIMD_INLINE void normaliseRunKernel(float* v, std::size_t count, double lo, double span) {
    // Divides by span without a test; the caller has to make sure it is above zero. With lo = 0.2
    // and span = 0.5, a value of 0.45 becomes 0.5.
    constexpr int D = L / 2;
    using VD = SimdVec<double, D>;
    using VF = SimdVec<float, D>;
    std::size_t i = 0;
    for (; i + D <= count; i += D) {
        VF x;
        std::memcpy(&x, v + i, sizeof x);
        const VF result = __builtin_convertvector((__builtin_convertvector(x, VD) - lo) / span, VF);
        std::memcpy(v + i, &result, sizeof result);
    }
    for (; i < count; ++i) v[i] = float((double(v[i]) - lo) / span);
}
QV_SIMD_DISPATCH(void, normaliseRun, normaliseRunKernel, (float* v, std::size_t count, double lo, double span),
                 (v, count, lo, span))

} // namespace

// Entries are separated by ";". Empty pieces and pieces that do not parse are skipped silently,
// while disabled entries are kept in the list for the caller to filter.
void parseColorDepthEntries(const std::string& text, std::vector<ColorDepthEntry>& entries) {
    entries.clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find(';', start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) {
            ColorDepthEntry e;
            if (parseEntry(text.data() + start, text.data() + stop, e)) entries.push_back(e);
        }
        // Steps past the separator. After the last piece this is size + 1, which ends the loop.
        start = stop + 1;
    }
}

double blendDepth(int mode, double base, double layer) {
    switch (mode) {
    case 1: return std::max(base, layer);
    case 2: return std::min(base, layer);
    case 3: return std::min(1.0, base + layer);
    case 4: return std::max(0.0, base - layer);
    case 5: return 1.0 - (1.0 - base) * (1.0 - layer);
    default: return layer;
    }
}

void buildDepthCues(const Image& source, const QVParams& params, const DepthInputs& inputs, Image& depth,
                    const std::function<void(double)>& progress,
                    const std::function<void(const std::string&)>& log, DepthCueScratch* scratch) {
    if (source.empty()) {
        depth = Image();
        return;
    }
    // Without a caller's scratch the same code runs on a local one, and nothing outlives the call.
    DepthCueScratch once;
    DepthCueScratch& keep = scratch ? *scratch : once;
    // 1. Cue source.
    const Image* k = &source;
    Image resized;
    // Modes 2 and 3 read the cues from the starless image when there is one, resized to the source
    // so that every plane shares one pixel grid. Otherwise the source itself is used.
    if ((params.starInputMode == 2 || params.starInputMode == 3) && present(inputs.starless)) {
        if (inputs.starless->width == source.width && inputs.starless->height == source.height) {
            k = inputs.starless;
        } else {
            resizeImage(*inputs.starless, source.width, source.height, resized);
            k = &resized;
        }
    }
    reportTo(progress, 0.05);

    // 3. Lightness: kept where the scratch holds the source's at the
    // revision the caller names, else read again where the source's
    // samples differ from the ones it was read from; and 4. structure.
    const Image* prior = std::exchange(keep.priorSource, nullptr);
    if (k != &source || !scratch) {
        lightness(*k, keep.lightness);
        // Revision 0 marks this lightness as not reusable, so a later build neither keeps it nor
        // patches it.
        keep.lightnessRevision = 0;
        keep.lightnessSeen = Image();
    } else {
        // A source revision of 0 means the caller named none, and then nothing counts as kept. The
        // size checks guard the direct plane reads further down.
        const bool kept = keep.sourceRevision != 0 && keep.lightnessRevision == keep.sourceRevision &&
                          keep.lightness.width == source.width && keep.lightness.height == source.height &&
                          keep.lightness.channels == 1 && keep.lightness.samples.size() == source.planeSize();
        if (!kept) {
            const uint64_t readAt = keep.lightnessRevision;
            // Zero while the plane is being rewritten, so one left half done would not pass as
            // current; the old number stays in readAt for the test below.
            keep.lightnessRevision = 0;
            if (prior) {
                keep.lightnessSeen = Image();
                // Updating from the prior image is valid only if the stored lightness was read
                // from exactly that revision; otherwise the plane is computed in full.
                if (keep.priorRevision != 0 && keep.priorRevision == readAt) refreshLightnessFrom(source, *prior, keep.lightness);
                else lightness(source, keep.lightness);
            } else {
                refreshLightness(source, keep.lightnessSeen, keep.lightness);
            }
            keep.lightnessRevision = keep.sourceRevision;
        }
    }
    const Image& l = keep.lightness;
    const int w = l.width, h = l.height;
    const std::size_t n = l.planeSize();
    // The blurred lightness is also the guide's mean in the main smoothing
    // when both use one sigma; it is then handed to the filter and not made
    // twice. Kept for the lightness it came from and its scale.
    Image& blurredL = keep.blurred;
    // The blur is reused only for the same non-zero lightness revision and the same scale, so a
    // lightness marked 0 always has its blur made again.
    const bool blurKept = keep.lightnessRevision != 0 && keep.blurredRevision == keep.lightnessRevision &&
                          keep.blurredScale == params.structureScale && blurredL.width == l.width &&
                          blurredL.height == l.height && blurredL.samples.size() == l.samples.size();
    if (!blurKept) {
        keep.blurredRevision = 0;
        gaussianBlurPlane(l, 0, blurredL, params.structureScale, 0.01f);
        keep.blurredRevision = keep.lightnessRevision;
        keep.blurredScale = params.structureScale;
    }
    const float* lp = l.plane(0);
    const float* bp = blurredL.plane(0);
    // The structure plane (later the depth) takes the storage of the last
    // result unless that is one of the inputs.
    Image s;
    // Taking the storage empties depth, so it must not happen when depth is also an image that is
    // still to be read. In that case s starts with new storage.
    if (&depth != &source && &depth != inputs.starless && &depth != inputs.starMask &&
        &depth != inputs.externalDepth && &depth != inputs.depthModel && &depth != inputs.aiDepth)
        s = std::move(depth);
    s.width = w;
    s.height = h;
    s.channels = 1;
    s.color = 0;
    // The old contents need no clearing, because structureRun writes all n samples.
    sizeForOverwrite(s.samples, n);
    float* sp = s.plane(0);
    structureRun(lp, bp, n, sp);
    // The filter receives its sigma as a double, so the comparison takes smoothness through double
    // and back to float before matching it with the blur's scale.
    const bool meanReusable = params.structureScale > 0.0f && params.smoothness > 0.0f &&
                              float(double(params.smoothness)) == params.structureScale;

    // 5. The structure's 99.5th percentile maps to 1.
    std::array<uint64_t, kBins> bins{};
    countBins(sp, n, bins);
    double p = 0.0;
    // For 1000 pixels the target is 995. The result is a bin centre, at least 0.5 / 1024, so the
    // gain cannot exceed 2048; a percentile near 0.25 gives a gain near 4 and larger structure
    // values are cut to 1 in the mix.
    if (n > 0) percentileOf(bins, uint64_t(double(n) * 0.995), p);
    const double gain = p > 1e-6 ? 1.0 / p : 0.0;

    // 6. Narrowband and 7. group weights.
    const bool narrowband = params.narrowbandEnabled && params.narrowbandWeight > 0.0f && k->channels >= 3;
    const double wN = narrowband ? double(params.narrowbandWeight) : 0.0;
    // An index outside 0..2 falls back to plane 0 for near and plane 2 for far.
    const int nearC = (params.nearChannel >= 0 && params.nearChannel <= 2) ? params.nearChannel : 0;
    const int farC = (params.farChannel >= 0 && params.farChannel <= 2) ? params.farChannel : 2;
    double wL = 0.0, wS = 0.0, wA = 0.0;
    // This switch governs the AI cue as well as lightness and structure; with it off only
    // narrowband can contribute. The AI plane is read by flat index without resampling, so it has
    // to hold exactly n pixels.
    if (params.luminanceEnabled) {
        wL = double(params.luminanceWeight);
        wS = double(params.structureWeight);
        if (params.aiDepthWeight > 0.0f && present(inputs.aiDepth) &&
            int64_t(inputs.aiDepth->width) * int64_t(inputs.aiDepth->height) == int64_t(n))
            wA = double(params.aiDepthWeight);
    }
    const double total = wL + wS + wN + wA;

    // The mix is written over the structure plane, which it reads pixel by
    // pixel, so the depth needs no fresh plane of its own.
    Image d = std::move(s);
    // With no active cue the depth is a plane of zeros, and the later editing steps still run on
    // it. The negated test also sends a NaN total here.
    if (!(total > 0.0)) d.allocate(w, h, 1, 0);
    // Fetched after the possible allocate, which may move the samples.
    float* dp = d.plane(0);
    if (total > 0.0) {
        // 10. Mix.
        const float* nearP = narrowband ? k->plane(nearC) : nullptr;
        const float* farP = narrowband ? k->plane(farC) : nullptr;
        const float* ai = wA > 0.0 ? inputs.aiDepth->plane(0) : nullptr;
        const double weights[6] = {wL, wS, wN, wA, total, gain};
        // dp is both the structure input and the output, which the kernel allows because it reads
        // each pixel before writing it.
        mixCues(lp, dp, nearP, farP, ai, n, weights, params.invertDepth, dp);

        // 11. Main smoothing.
        if (params.smoothness > 0.0f) {
            if (log) log("Smoothing");
            std::function<void(double)> sub;
            if (progress) sub = [&progress](double q) { progress(0.1 + 0.7 * q); };
            // Set on every run, to null when the sigmas differ, since a pointer left from an
            // earlier build would hand the filter the wrong mean.
            keep.filter.meanAhead = meanReusable ? &blurredL : nullptr;
            keep.filter.guideRevision = keep.lightnessRevision;
            guidedFilter(l, d, double(params.smoothness), guidedEps(params.edgePreservation), sub, keep.filter);
        }
        reportTo(progress, 0.8);

        // 13. Normalisation.
        float lo = dp[0], hi = dp[0];
        for (std::size_t i = 1; i < n; ++i) {
            lo = std::min(lo, dp[i]);
            hi = std::max(hi, dp[i]);
        }
        const double span = double(hi) - double(lo);
        // A flat plane has no range to stretch and becomes 0 instead of being divided by zero.
        if (span > 0.0) {
            const double gamma = double(params.depthGamma);
            if (gamma == 1.0) {
                normaliseRun(dp, n, double(lo), span);
            } else {
                // The base is already stretched to 0..1, so the power is defined: a stretched 0.25
                // with gamma 0.5 gives 0.5.
                for (std::size_t i = 0; i < n; ++i) dp[i] = float(std::pow((double(dp[i]) - double(lo)) / span, gamma));
            }
        } else {
            std::fill_n(dp, n, 0.0f);
        }
    }
    s = Image();
    reportTo(progress, 0.85);

    // 15. Colour depth.
    if (params.colorDepthEnabled && params.colorDepthWeight > 0.0f && k->channels >= 3)
        applyColorDepth(*k, l, params, d, progress, log);

    // 16. Star-mask pull.
    if (params.starInputMode == 1 && params.starFloatation > 0.0f && !params.starMaskPerStar &&
        present(inputs.starMask)) {
        const Image& mask = *inputs.starMask;
        // The mask may have another size than the depth; each depth pixel reads its nearest mask
        // pixel.
        const NearestMap map(mask.width, mask.height, w, h);
        const float* mp = mask.plane(0);
        const double floatation = double(params.starFloatation), plane = double(params.starPlane);
        for (int y = 0; y < h; ++y) {
            const float* row = mp + std::size_t(map.row(y)) * std::size_t(mask.width);
            float* out = dp + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                const double a = double(row[map.cols[std::size_t(x)]]) * floatation;
                // Mask 0.5 and floatation 0.8 give a = 0.4, so depth 0.2 with a plane of 1 moves
                // to 0.6 * 0.2 + 0.4 = 0.52. Pixels outside the mask are not written.
                if (a > 0.0) out[x] = float((1.0 - a) * double(out[x]) + a * plane);
            }
        }
    }

    // 17. External depth map.
    if (params.depthMapEnabled && params.depthMapBlend > 0.0f && present(inputs.externalDepth)) {
        if (log) log("External depth map");
        Image e;
        // Works on a copy on the depth's grid, so the filter and the blend can pair pixels by
        // index and the caller's map stays unchanged.
        sampleNearest(*inputs.externalDepth, w, h, e);
        if (params.paintedSmoothness > 0.0f)
            guidedFilter(l, e, double(params.paintedSmoothness), guidedEps(params.edgePreservation));
        float* ep = e.plane(0);
        if (params.paintedGamma != 1.0f) {
            const double gamma = double(params.paintedGamma);
            // Clamped first because a negative base with a fractional exponent gives NaN.
            for (std::size_t i = 0; i < n; ++i) ep[i] = float(std::pow(std::clamp(double(ep[i]), 0.0, 1.0), gamma));
        }
        const double b = double(params.depthMapBlend);
        const int mode = params.depthMapMode;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = double(dp[i]);
            // The blend mode's result is faded in by b. Mode 1 with depth 0.4, layer 0.8 and b =
            // 0.5 gives 0.6.
            dp[i] = float((1.0 - b) * v + b * blendDepth(mode, v, double(ep[i])));
        }
    }

    reportTo(progress, 0.95);
    // depth is assigned last, so it may be one of the images read above.
    depth = std::move(d);
}

// The conditions under which applyObjectFit changes anything; otherwise it only copies.
bool objectFitActs(const QVParams& params) {
    return params.resolveDistance && params.starlessInUse && params.objectFit > 0.0f && params.manualAnchorOn;
}

void applyObjectFit(const Image& depth, const QVParams& params, Image& out) {
    // The copy comes before the early returns, so out holds a usable depth even when the fit is
    // off. Passing the same image twice edits it in place.
    if (&out != &depth) out = depth;
    if (!objectFitActs(params)) return;
    if (out.empty()) return;
    const std::size_t n = out.planeSize();
    float* v = out.plane(0);
    const double anchor = std::clamp(double(params.manualAnchorDepth), 0.0, 1.0);

    double floor = double(params.backgroundFloor);
    // The automatic floor is the 10th percentile, held to at most 0.15 so that a mostly bright map
    // does not lose its objects below the floor.
    if (params.floorAuto) {
        std::array<uint64_t, kBins> bins{};
        countBins(v, n, bins);
        floor = 0.0;
        percentileOf(bins, uint64_t(double(n) * 0.1), floor);
        floor = std::min(floor, 0.15);
    }
    floor = std::clamp(floor, 0.0, 0.98);

    // Counts only pixels above the floor, so a large background does not drag the object level
    // down.
    std::array<uint64_t, kBins> above{};
    uint64_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (double(v[i]) > floor) {
            ++above[std::size_t(binOf(v[i]))];
            ++k;
        }
    double level = anchor;
    // The level is the 80th percentile of those pixels, the 800th of 1000 in bin order. With none
    // above the floor the anchor stands in.
    if (k == 0 || !percentileOf(above, uint64_t(double(k) * 0.8), level)) level = anchor;

    // The minimum keeps the fade-in from becoming a hard step and the divisor above zero, even
    // where level lies at or below floor. Floor 0.1 and level 0.6 give a ramp of 0.5, so depth
    // 0.35 gets r = 0.5.
    const double ramp = std::max(0.08, level - floor);
    const double fit = double(params.objectFit), thickness = double(params.objectThickness);
    for (std::size_t i = 0; i < n; ++i) {
        double x = double(v[i]);
        double r;
        if (x <= floor) r = 0.0;
        else if (x >= floor + ramp) r = 1.0;
        else r = (x - floor) / ramp;
        // Moves level onto anchor and scales distances from it by thickness. With r and fit at 1,
        // level 0.6, anchor 0.4 and thickness 0.5, depth 0.8 becomes 0.2 * 0.5 + 0.4 = 0.5. At or
        // below the floor r is 0 and nothing moves.
        x = x + r * fit * ((x - level) * thickness + anchor - x);
        v[i] = float(std::clamp(x, 0.0, 1.0));
    }
}

// Also guards the dereference of inputs.depthModel in blendDepthModel.
bool depthModelActs(const QVParams& params, const DepthInputs& inputs) {
    return params.depthModelEnabled && params.depthModelBlend > 0.0f && present(inputs.depthModel);
}

void blendDepthModel(const Image& depth, const QVParams& params, const DepthInputs& inputs, Image& out) {
    // Copies first, so out is filled even when the model is not applied. A separate out must not
    // be the model image itself, which this copy would overwrite before it is read.
    if (&out != &depth) out = depth;
    if (!depthModelActs(params, inputs)) return;
    if (out.empty()) return;
    const Image& model = *inputs.depthModel;
    const int w = out.width, h = out.height;
    const NearestMap map(model.width, model.height, w, h);
    const float* mp = model.plane(0);
    float* dp = out.plane(0);
    const double b = double(params.depthModelBlend);
    const int mode = params.depthModelMode;
    for (int y = 0; y < h; ++y) {
        const float* row = mp + std::size_t(map.row(y)) * std::size_t(model.width);
        float* o = dp + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const double d = double(o[x]);
            // Weight b goes to the blend mode's result and the rest to the existing depth; the sum
            // is not clamped here.
            o[x] = float(blendDepth(mode, d, double(row[map.cols[std::size_t(x)]])) * b + d * (1.0 - b));
        }
    }
}

void buildDepthMap(const Image& source, const QVParams& params, const DepthInputs& inputs, Image& out,
                   const std::function<void(double)>& progress) {
    Image cues, fitted;
    // The empty braces pass no log callback.
    buildDepthCues(source, params, inputs, cues, progress, {});
    applyObjectFit(cues, params, fitted);
    // Frees the first plane before the last stage, so no more full-size planes are held than
    // needed.
    cues = Image();
    blendDepthModel(fitted, params, inputs, out);
    reportTo(progress, 1.0);
}

} // namespace qve
