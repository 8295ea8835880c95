#include "engine/depth_action_blob.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qve {

namespace {

constexpr uint8_t kMagic[4] = {'V', 'Q', 'D', 'M'};
constexpr uint8_t kGradTag[4] = {'G', 'R', 'A', 'D'};
constexpr uint8_t kAmountTag[4] = {'A', 'M', 'N', 'T'};
constexpr int32_t kWriterVersion = 2;
constexpr std::size_t kHeaderBytes = 20;
// Record sizes without the mask bytes.
constexpr std::size_t kRecordBytesV1 = 44;
constexpr std::size_t kRecordBytesV2 = 68;

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    void raw(const uint8_t* p, std::size_t n) {
        if (n == 0) return;
        const std::size_t at = out_.size();
        out_.resize(at + n);
        std::memcpy(out_.data() + at, p, n);
    }
    void u32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) out_.push_back(uint8_t(v >> s));
    }
    void u64(uint64_t v) {
        for (int s = 0; s < 64; s += 8) out_.push_back(uint8_t(v >> s));
    }
    void i32(int32_t v) { u32(uint32_t(v)); }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }

private:
    std::vector<uint8_t>& out_;
};

// Every read checks the bytes left first; a failed read leaves the value
// untouched and the cursor where it was.
class ByteReader {
public:
    ByteReader(const uint8_t* p, std::size_t n) : p_(p), left_(n) {}
    std::size_t left() const { return left_; }
    const uint8_t* here() const { return p_; }
    bool skip(std::size_t n) {
        if (left_ < n) return false;
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left_ < 4) return false;
        v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        return skip(4);
    }
    bool u64(uint64_t& v) {
        if (left_ < 8) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | uint64_t(p_[i]);
        return skip(8);
    }
    bool i32(int32_t& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = int32_t(u);
        return true;
    }
    bool f32(float& v) {
        uint32_t u;
        if (!u32(u)) return false;
        v = std::bit_cast<float>(u);
        return true;
    }
    bool f64(double& v) {
        uint64_t u;
        if (!u64(u)) return false;
        v = std::bit_cast<double>(u);
        return true;
    }

private:
    const uint8_t* p_;
    std::size_t left_;
};

uint8_t quantise(float v) {
    const double c = double(v) > 0.0 ? (double(v) < 1.0 ? double(v) : 1.0) : 0.0;
    return uint8_t(c * 255.0 + 0.5);
}

void encodeMask(const Image& cover, ByteWriter& out, std::vector<uint8_t>& scratch) {
    scratch.clear();
    const float* p = cover.plane(0);
    const std::size_t n = cover.planeSize();
    std::size_t i = 0;
    while (i < n) {
        const uint8_t value = quantise(p[i]);
        std::size_t run = 1;
        while (run < 255 && i + run < n && quantise(p[i + run]) == value) ++run;
        scratch.push_back(uint8_t(run));
        scratch.push_back(value);
        i += run;
    }
    out.i32(int32_t(scratch.size()));
    out.raw(scratch.data(), scratch.size());
}

double gradientFromSwitch(int32_t p3) {
    switch (p3) {
    case 1: return 180.0;
    case 2: return 90.0;
    case 3: return 270.0;
    default: return 0.0;
    }
}

// Samples of one decoded mask. Samples beyond `filled` are 0: a code that
// runs short leaves the rest of its mask empty, and only what the code
// actually sets is ever stored, so a record claiming a huge mask with a few
// code bytes costs no more memory than those bytes describe.
struct DecodedMask {
    std::vector<float> samples;
    bool exact = true; // the runs filled the mask exactly, with no byte left over

    float at(uint64_t i) const { return i < samples.size() ? samples[std::size_t(i)] : 0.0f; }
};

// Decodes one mask area of k bytes into w x h samples: byte pairs (run
// length, value) while two bytes remain and samples are left to fill.
void decodeMask(const uint8_t* code, std::size_t k, int32_t w, int32_t h, DecodedMask& mask) {
    const uint64_t total = uint64_t(w) * uint64_t(h);
    uint64_t described = 0;
    for (std::size_t i = 0; i + 1 < k; i += 2) described += code[i];
    mask.samples.assign(std::size_t(std::min(total, described)), 0.0f);
    uint64_t filled = 0;
    std::size_t i = 0;
    for (; i + 1 < k && filled < total; i += 2) {
        const uint64_t run = std::min<uint64_t>(code[i], total - filled);
        std::fill_n(mask.samples.begin() + std::ptrdiff_t(filled), std::size_t(run), float(code[i + 1]) / 255.0f);
        filled += run;
    }
    mask.exact = filled == total && described == total && k % 2 == 0;
}

// Nearest-sample copy of a w x h mask onto the requested grid.
void coverAt(const DecodedMask& mask, int32_t w, int32_t h, int32_t width, int32_t height, Image& cover) {
    cover.allocate(width, height, 1, 0);
    float* dst = cover.plane(0);
    if (w == width && h == height) {
        std::copy(mask.samples.begin(), mask.samples.end(), dst);
        return;
    }
    std::vector<int32_t> cols(static_cast<std::size_t>(width));
    for (int32_t x = 0; x < width; ++x)
        cols[std::size_t(x)] = std::min(int32_t(double(x) * double(w) / double(width)), w - 1);
    const bool whole = mask.samples.size() == uint64_t(w) * uint64_t(h);
    for (int32_t y = 0; y < height; ++y) {
        const int32_t sy = std::min(int32_t(double(y) * double(h) / double(height)), h - 1);
        const uint64_t rowStart = uint64_t(sy) * uint64_t(w);
        float* out = dst + std::size_t(y) * std::size_t(width);
        if (whole) {
            const float* row = mask.samples.data() + std::size_t(rowStart);
            for (int32_t x = 0; x < width; ++x) out[x] = row[cols[std::size_t(x)]];
        } else {
            for (int32_t x = 0; x < width; ++x) out[x] = mask.at(rowStart + uint64_t(cols[std::size_t(x)]));
        }
    }
}

// Ok: read as written. Repaired: the record's mask code did not fit its
// mask and was mended (missing samples 0, surplus ignored); its byte count
// still says where the next record starts. Stop: the record cannot be used
// and nothing after it can be placed.
enum class RecordResult { Ok, Repaired, Stop };

RecordResult readRecord(ByteReader& in, bool withP456, int32_t width, int32_t height, DepthAction& a,
                        DecodedMask& decoded) {
    if (!in.f32(a.feather) || !in.i32(a.grow) || !in.i32(a.type) || !in.f64(a.p1) || !in.f64(a.p2) ||
        !in.i32(a.p3))
        return RecordResult::Stop;
    if (withP456 && (!in.f64(a.p4) || !in.f64(a.p5) || !in.f64(a.p6))) return RecordResult::Stop;
    int32_t w = 0, h = 0, k = 0;
    if (!in.i32(w) || !in.i32(h) || !in.i32(k)) return RecordResult::Stop;
    a.type = std::clamp(a.type, int32_t(kDepthOffset), int32_t(kDepthNone));
    a.gradient = gradientFromSwitch(a.p3);
    if (k < 0 || std::size_t(k) > in.left()) return RecordResult::Stop;
    if (w == 0 && h == 0) {
        // A whole-image action: no mask at all, so any code bytes are surplus.
        a.cover = Image();
        in.skip(std::size_t(k));
        return k == 0 ? RecordResult::Ok : RecordResult::Repaired;
    }
    if (w <= 0 || h <= 0) return RecordResult::Stop;
    decodeMask(in.here(), std::size_t(k), w, h, decoded);
    in.skip(std::size_t(k));
    coverAt(decoded, w, h, width, height, a.cover);
    return decoded.exact ? RecordResult::Ok : RecordResult::Repaired;
}

} // namespace

std::vector<uint8_t> writeDepthActions(const std::vector<DepthAction>& actions, int32_t width, int32_t height) {
    std::vector<uint8_t> blob;
    if (actions.empty()) return blob;
    ByteWriter out(blob);
    out.raw(kMagic, 4);
    out.i32(kWriterVersion);
    out.i32(width);
    out.i32(height);
    out.i32(int32_t(actions.size()));
    std::vector<uint8_t> code;
    for (const DepthAction& a : actions) {
        out.f32(a.feather);
        out.i32(a.grow);
        out.i32(a.type);
        out.f64(a.p1);
        out.f64(a.p2);
        out.i32(a.p3);
        out.f64(a.p4);
        out.f64(a.p5);
        out.f64(a.p6);
        if (a.cover.empty()) {
            out.i32(0);
            out.i32(0);
            out.i32(0);
        } else {
            out.i32(a.cover.width);
            out.i32(a.cover.height);
            encodeMask(a.cover, out, code);
        }
    }
    out.raw(kGradTag, 4);
    out.u32(uint32_t(actions.size()));
    for (const DepthAction& a : actions) out.f64(a.gradient);
    out.raw(kAmountTag, 4);
    out.u32(uint32_t(actions.size()));
    for (const DepthAction& a : actions) out.f64(a.amount);
    return blob;
}

bool readDepthActions(const uint8_t* data, std::size_t size, int32_t width, int32_t height,
                      std::vector<DepthAction>& actions) {
    actions.clear();
    if (data == nullptr || size == 0 || width <= 0 || height <= 0) return false;
    if (size < kHeaderBytes || std::memcmp(data, kMagic, 4) != 0) return false;
    ByteReader in(data + 4, size - 4);
    uint32_t version = 0, count = 0;
    uint32_t unusedWidth = 0, unusedHeight = 0;
    in.u32(version);
    in.u32(unusedWidth);
    in.u32(unusedHeight);
    in.u32(count);
    const bool withP456 = version >= 2;

    // The count comes from the file: reserve no more than the bytes left
    // could hold.
    const std::size_t recordBytes = withP456 ? kRecordBytesV2 : kRecordBytesV1;
    actions.reserve(std::min<std::size_t>(count, in.left() / recordBytes));
    DecodedMask decoded;
    bool damaged = false;
    for (uint32_t i = 0; i < count; ++i) {
        DepthAction a;
        const RecordResult r = readRecord(in, withP456, width, height, a, decoded);
        if (r == RecordResult::Stop) return false;
        damaged = damaged || r == RecordResult::Repaired;
        actions.push_back(std::move(a));
    }

    while (in.left() > 0) {
        uint8_t tag[4];
        if (in.left() < 4) return false;
        std::memcpy(tag, in.here(), 4);
        in.skip(4);
        const bool grad = std::memcmp(tag, kGradTag, 4) == 0;
        const bool amount = std::memcmp(tag, kAmountTag, 4) == 0;
        uint32_t n = 0;
        if ((!grad && !amount) || !in.u32(n) || n != actions.size()) return false;
        // A section cut short still gives the values it holds.
        for (DepthAction& a : actions)
            if (!in.f64(grad ? a.gradient : a.amount)) return false;
    }
    return !damaged;
}

} // namespace qve
