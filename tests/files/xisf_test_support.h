// Helpers of the XISF tests: hand-assembled streams, temporary files and the
// sample rule the committed fixtures were made with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace xisftest {

inline std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A stream with the given header text (no settling of offsets: callers put
// absolute offsets in the text themselves) followed by payload.
inline std::vector<uint8_t> rawStream(const std::string& header, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> out = bytesOf("XISF0100");
    const uint32_t n = uint32_t(header.size());
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A stream whose Image element carries attrs plus a location pointing at
// the payload right after the header; "{LEN}" in attrs, when present, is
// replaced by the payload length, and children go inside the element.
inline std::vector<uint8_t> imageStream(const std::string& attrs, const std::vector<uint8_t>& payload,
                                        const std::string& children = "",
                                        const std::string& locationOverride = "") {
    auto build = [&](std::size_t offset) {
        std::string a = attrs;
        std::string loc = locationOverride.empty()
                              ? "attachment:" + std::to_string(offset) + ":" + std::to_string(payload.size())
                              : locationOverride;
        std::string h = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xisf version=\"1.0\">\n<Image " + a +
                        " location=\"" + loc + "\"";
        h += children.empty() ? "/>\n" : ">\n" + children + "</Image>\n";
        h += "</xisf>";
        return h;
    };
    std::size_t offset = 0;
    std::string h;
    for (int i = 0; i < 8; ++i) {
        h = build(offset);
        if (16 + h.size() == offset) break;
        offset = 16 + h.size();
    }
    return rawStream(h, payload);
}

inline std::string tempPath(const std::string& name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "qv_xisf_tests";
    std::filesystem::create_directories(dir);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = info ? std::string(info->test_suite_name()) + "_" + info->name() : "x";
    for (char& c : stem)
        if (c == '/') c = '_';
    return (dir / (stem + "_" + name)).string();
}

inline std::string writeTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

inline std::string fixture(const std::string& name) {
    return std::string(QV_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

// The stored value rule of the fixtures (see make_xisf_fixtures.py): ramp
// planes 0 and 1, hashed plane 2. Integers as stored; Float32 as its float.
inline uint32_t fixtureRaw(const std::string& format, uint64_t n, int plane) {
    if (plane == 2) {
        const uint32_t h = uint32_t(2654435761ull * n + 12345ull);
        if (format == "UInt8") return h >> 24;
        if (format == "UInt16") return h >> 16;
        if (format == "UInt32") return h;
        const float f = float(h >> 8) / float(1 << 24);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    const uint32_t r = uint32_t((7 * n) % 251);
    if (format == "UInt8") return r;
    if (format == "UInt16") return r * 257;
    if (format == "UInt32") return r * 16843009u;
    const float f = float(r) / 256.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// What the reader must make of a stored value (the engine's 0..1 floats).
inline float unitValue(const std::string& format, uint32_t raw) {
    if (format == "UInt8") return float(raw) / 255.0f;
    if (format == "UInt16") return float(raw) / 65535.0f;
    if (format == "UInt32") return float(double(raw) / 4294967295.0);
    float f;
    std::memcpy(&f, &raw, 4);
    return f;
}

inline int sampleBytes(const std::string& format) {
    return format == "UInt8" ? 1 : format == "UInt16" ? 2 : 4;
}

// Planar sample bytes of a width x height x channels image by the rule.
inline std::vector<uint8_t> fixturePixels(const std::string& format, int width, int height, int channels,
                                          bool bigEndian = false) {
    const int size = sampleBytes(format);
    std::vector<uint8_t> out;
    const uint64_t plane = uint64_t(width) * uint64_t(height);
    for (int c = 0; c < channels; ++c)
        for (uint64_t i = 0; i < plane; ++i) {
            const uint32_t v = fixtureRaw(format, c * plane + i, c);
            for (int b = 0; b < size; ++b) {
                const int shift = bigEndian ? 8 * (size - 1 - b) : 8 * b;
                out.push_back(uint8_t(v >> shift));
            }
        }
    return out;
}

inline std::vector<uint8_t> shuffle(const std::vector<uint8_t>& in, std::size_t item) {
    const std::size_t n = in.size() / item;
    std::vector<uint8_t> out;
    out.reserve(in.size());
    for (std::size_t k = 0; k < item; ++k)
        for (std::size_t j = 0; j < n; ++j) out.push_back(in[j * item + k]);
    out.insert(out.end(), in.begin() + std::ptrdiff_t(n * item), in.end());
    return out;
}

} // namespace xisftest
