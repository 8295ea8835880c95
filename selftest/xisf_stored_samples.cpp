/*
 * Tells whether the samples of an XISF image are finite as they stand in the file, before the
 * reader can change them. The header gives the format, geometry and block location; the pixel
 * block is then read, unpacked if compressed, and scanned for exponents with all bits set.
 * Whatever prevents the reading gives an empty result rather than a verdict.
 */
#include "selftest/xisf_stored_samples.h"

#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Stops at the first character that is not a digit, so "4000:4" gives 4000 and empty text gives 0.
// It also stops before a further digit could overflow, keeping the value read so far.
uint64_t decimalPrefix(const std::string& text) {
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) break;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// The stored bytes of the file's pixel block, decompressed and unshuffled;
// false when they cannot be read.
bool readStoredPixelBlock(std::istream& in, const XisfImageInfo& info, uint64_t expected,
                          std::vector<uint8_t>& out) {
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = info.location.find(':', start);
        fields.push_back(info.location.substr(start, colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (fields.size() < 3 || fields[0] != "attachment") return false;
    const uint64_t offset = decimalPrefix(fields[1]);
    const uint64_t length = decimalPrefix(fields[2]);
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = uint64_t(std::streamoff(in.tellg()));
    // Subtracting instead of adding offset and length keeps huge values from wrapping past the
    // test.
    if (offset > fileSize || length > fileSize - offset) return false;
    // An uncompressed block is read up to the expected size at most; a shorter one fails the size
    // test below.
    std::vector<uint8_t> stored(std::size_t(info.compression.empty() ? std::min(length, expected) : length));
    // Clears error flags left by earlier reads, which would make the seek and read fail.
    in.clear();
    in.seekg(std::streamoff(offset), std::ios::beg);
    if (!in.read(reinterpret_cast<char*>(stored.data()), std::streamsize(stored.size()))) return false;
    if (info.compression.empty()) {
        out.swap(stored);
        return out.size() == expected;
    }
    // "<codec>[+sh]:<uncompressed size>[:<item size>]"
    std::string codec = info.compression.substr(0, info.compression.find(':'));
    // For "zlib+sh:4000:4" the codec ends as "zlib" with shuffling on, uncompressed is 4000 and
    // item is 4.
    const std::size_t first = info.compression.find(':');
    const std::size_t second = first == std::string::npos ? first : info.compression.find(':', first + 1);
    if (first == std::string::npos) return false;
    const uint64_t uncompressed = decimalPrefix(info.compression.substr(first + 1));
    const uint64_t item = second == std::string::npos ? 0 : decimalPrefix(info.compression.substr(second + 1));
    const std::size_t shuffle = codec.find("+sh");
    const bool shuffled = shuffle != std::string::npos;
    if (shuffled) codec.resize(shuffle);
    if (uncompressed != expected) return false;
    std::vector<XisfSubblock> table;
    if (!parseXisfSubblocks(codec, info.subblocks, length, uncompressed, table, nullptr)) return false;
    out.resize(std::size_t(uncompressed));
    // The item size is passed on just for shuffled data with items of at least two bytes;
    // shuffling single bytes changes nothing.
    return decodeXisfBlockInto(codec, stored.data(), table, out.data(), uncompressed,
                               shuffled && item >= 2 ? std::size_t(item) : 0, nullptr);
}

}  // namespace

std::optional<bool> storedXisfSamplesFinite(std::istream& in) {
    XisfImageInfo info;
    std::string header;
    if (!in || !readXisfHeader(in, info, header, nullptr)) return std::nullopt;
    // Integer samples have no value that is not finite.
    if (info.sampleFormat != "Float32") return true;
    // Widened before multiplying: 50000 x 50000 x 3 x 4 is 30000000000, too large for 32 bits.
    const uint64_t expected = uint64_t(info.width) * uint64_t(info.height) * uint64_t(info.channels) * 4u;
    std::vector<uint8_t> bytes;
    // The buffer sizes come from the file, so a failed allocation is treated as an unreadable
    // block.
    try {
        if (!readStoredPixelBlock(in, info, expected, bytes)) return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    // Exponent bits all set (an infinity or a NaN), in either byte order.
    const int high = info.bigEndian ? 0 : 3, next = info.bigEndian ? 1 : 2;
    // The masks ignore the sign. Little-endian infinity, 00 00 80 7f, matches both tests; the
    // largest finite value, ff ff 7f 7f, fails the second.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        if ((bytes[i + high] & 0x7f) == 0x7f && (bytes[i + next] & 0x80) == 0x80) return false;
    return true;
}

