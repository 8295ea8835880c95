#include "files/xisf_reader.h"

#include "engine/simd_clones.h"
#include "files/xisf_blocks.h"
#include "files/xisf_format.h"
#include "files/xisf_stream.h"
#include "files/wcs_from_xisf.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

const char kNoMemory[] = "not enough memory for the XISF image.";

// A geometry field as strtol reads it: leading blanks and a sign allowed,
// text after the digits ignored; it must be a non-negative 32-bit value.
bool readGeometryField(const std::string& field, int& value) {
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    if (v < 0 || v > long(std::numeric_limits<int32_t>::max())) return false;
    value = int(v);
    return true;
}

// a * b, saturating: a byte count that does not fit is larger than any
// block or length a file can hold, and is refused as such.
uint64_t mulSaturating(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::numeric_limits<uint64_t>::max();
    return r;
}

uint16_t load16(const uint8_t* p, bool big) {
    return big ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

uint32_t load32(const uint8_t* p, bool big) {
    return big ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
               : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

float loadFloat32(const uint8_t* p, bool big) {
    const uint32_t bits = load32(p, big);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

enum class Format { UInt8, UInt16, UInt32, Float32 };

// Float32 samples for the engine: NaN and values below 0 become 0, values
// above 1 become 1, so nothing downstream (histograms, integer binning)
// ever meets a NaN or an infinity from a file.
inline float unitFromFloat(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

template <Format F>
inline float convertSample(const uint8_t* p, bool big) {
    if constexpr (F == Format::UInt8) {
        return float(p[0]) / 255.0f;
    } else if constexpr (F == Format::UInt16) {
        return float(load16(p, big)) / 65535.0f;
    } else if constexpr (F == Format::UInt32) {
        return float(double(load32(p, big)) / 4294967295.0);
    } else {
        return unitFromFloat(loadFloat32(p, big));
    }
}

// Converts count samples of the given size from src to floats at dst.
// src may be the same memory as dst (decoded in place): samples are never
// wider than floats, so walking from the last sample to the first reads
// every sample before its bytes are overwritten.
// unitFromFloat over count samples in place, at the vector flavour's width.
template <int N>
QV_SIMD_INLINE void unitFromFloatRunKernel(float* v, std::size_t count) {
    using V = qve::SimdVec<float, N>;
    const V zero = {}, one = zero + 1.0f;
    std::size_t i = 0;
    for (; i + N <= count; i += N) {
        V x;
        __builtin_memcpy(&x, v + i, sizeof(V));
        x = x >= zero ? (x <= one ? x : one) : zero;
        __builtin_memcpy(v + i, &x, sizeof(V));
    }
    for (; i < count; ++i) v[i] = unitFromFloat(v[i]);
}

QV_SIMD_DISPATCH(void, unitFromFloatRun, unitFromFloatRunKernel, (float* v, std::size_t count), (v, count))

template <Format F>
void convertRun(const uint8_t* src, float* dst, std::size_t count, bool big) {
    constexpr std::size_t size = F == Format::UInt8 ? 1 : F == Format::UInt16 ? 2 : 4;
    if constexpr (F == Format::Float32) {
        if (!big && static_cast<const void*>(src) == static_cast<const void*>(dst)) {
            unitFromFloatRun(dst, count);
            return;
        }
    }
    for (std::size_t i = count; i-- > 0;) dst[i] = convertSample<F>(src + i * size, big);
}

void convertSamples(Format f, const uint8_t* src, float* dst, std::size_t count, bool big) {
    switch (f) {
    case Format::UInt8: convertRun<Format::UInt8>(src, dst, count, big); break;
    case Format::UInt16: convertRun<Format::UInt16>(src, dst, count, big); break;
    case Format::UInt32: convertRun<Format::UInt32>(src, dst, count, big); break;
    case Format::Float32: convertRun<Format::Float32>(src, dst, count, big); break;
    }
}

struct CompressionAttribute {
    std::string codec;
    bool shuffled = false;
    uint64_t uncompressed = 0;
    uint64_t itemSize = 0;
};

bool parseCompression(const std::string& text, int sampleSize, CompressionAttribute& compression) {
    std::vector<std::string> fields;
    splitString(text, ':', fields);
    if (fields.size() < 2 || !readDecimalDigits(fields[1], compression.uncompressed)) return false;
    compression.itemSize = uint64_t(sampleSize);
    if (fields.size() >= 3 && !readDecimalDigits(fields[2], compression.itemSize)) return false;
    compression.codec = fields[0];
    const std::size_t sh = compression.codec.find("+sh");
    if (compression.codec.size() > 2 && sh != std::string::npos) {
        compression.shuffled = true;
        compression.codec.resize(sh);
    }
    return true;
}

} // namespace

bool readXisfHeader(std::istream& in, XisfImageInfo& info, std::string& header, std::string* error) {
    char signature[8];
    if (!in.read(signature, 8) || std::memcmp(signature, kXisfSignature, 8) != 0) {
        setError(error, "not an XISF file (bad signature).");
        return false;
    }
    uint8_t lengthBytes[8];
    if (!in.read(reinterpret_cast<char*>(lengthBytes), 8)) {
        setError(error, "invalid XISF header length.");
        return false;
    }
    const uint32_t length = load32(lengthBytes, false);
    if (length == 0 || length > kXisfMaxHeaderLength) {
        setError(error, "invalid XISF header length.");
        return false;
    }
    // A header longer than what follows is refused before its buffer is made.
    uint64_t left = 0;
    if (xisfStreamRemaining(in, left) && left < length) {
        setError(error, "truncated XISF header.");
        return false;
    }
    std::string text;
    try {
        text.resize(length);
    } catch (const std::bad_alloc&) {
        setError(error, "truncated XISF header.");
        return false;
    }
    if (!in.read(text.data(), std::streamsize(length))) {
        setError(error, "truncated XISF header.");
        return false;
    }

    const std::size_t at = text.size() < 7 ? std::string::npos : text.find("<Image ");
    if (at == std::string::npos) {
        setError(error, "no <Image> element in XISF header.");
        return false;
    }
    const std::size_t close = text.find('>', at);
    const std::string tag = text.substr(at, close == std::string::npos ? std::string::npos : close - at + 1);

    std::vector<std::string> fields;
    splitString(xmlAttribute(tag, "geometry"), ':', fields);
    XisfImageInfo parsed;
    // Zero-sized images are refused: no file holds one usefully, and a zero
    // channel count would otherwise leave nothing to read the planes from.
    if (fields.size() < 3 || !readGeometryField(fields[0], parsed.width) ||
        !readGeometryField(fields[1], parsed.height) || !readGeometryField(fields[2], parsed.channels) ||
        parsed.width < 1 || parsed.height < 1 || parsed.channels < 1) {
        setError(error, "bad <Image> geometry.");
        return false;
    }
    parsed.sampleFormat = xmlAttribute(tag, "sampleFormat");
    parsed.colorSpace = xmlAttribute(tag, "colorSpace");
    parsed.location = xmlAttribute(tag, "location");
    parsed.compression = xmlAttribute(tag, "compression");
    parsed.subblocks = xmlAttribute(tag, "subblocks");
    parsed.bigEndian = xmlAttribute(tag, "byteOrder") == "big";
    info = std::move(parsed);
    header = std::move(text);
    return true;
}

float xisfSampleToFloat(const uint8_t* sample, const std::string& format, bool bigEndian) {
    if (format == "UInt8") return convertSample<Format::UInt8>(sample, bigEndian);
    if (format == "UInt16") return convertSample<Format::UInt16>(sample, bigEndian);
    if (format == "UInt32") return convertSample<Format::UInt32>(sample, bigEndian);
    if (format == "Float32") {
        const float v = loadFloat32(sample, bigEndian);
        if (v < 0.0f) return 0.0f;
        if (v > 1.0f) return 1.0f;
        return v;  // NaN passes both tests unchanged
    }
    return 0.0f;
}

namespace {

// Reads a whole file held in memory as a stream, seeking included.
class MemoryFileBuffer : public std::streambuf {
public:
    MemoryFileBuffer(const uint8_t* data, std::size_t size) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        const off_type size = egptr() - eback();
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : size;
        if ((off > 0 && base > size - off) || base + off < 0) return pos_type(off_type(-1));
        setg(eback(), eback() + (base + off), egptr());
        return pos_type(base + off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// The reading of both entry points: from the stream, or, where the whole
// file is at hand (whole, the stream reading the same bytes), the stored
// pixel block straight from that memory.
bool loadXisfFrom(std::istream& in, const uint8_t* whole, const std::string& path,
                  qve::Image& image, qve::Wcs& wcs, std::string* error) {
    XisfImageInfo info;
    std::string header;
    if (!readXisfHeader(in, info, header, error)) return false;

    const int sampleSize = xisfSampleSize(info.sampleFormat);
    Format format;
    if (info.sampleFormat == "UInt8") format = Format::UInt8;
    else if (info.sampleFormat == "UInt16") format = Format::UInt16;
    else if (info.sampleFormat == "UInt32") format = Format::UInt32;
    else if (info.sampleFormat == "Float32") format = Format::Float32;
    else {
        setError(error, "unsupported XISF sample format: " + info.sampleFormat);
        return false;
    }

    std::vector<std::string> fields;
    splitString(info.location, ':', fields);
    uint64_t offset = 0;
    uint64_t blockLength = 0;
    if (fields.size() < 3 || fields[0] != "attachment" || !readUnsignedPrefix(fields[1], offset) ||
        !readUnsignedPrefix(fields[2], blockLength)) {
        setError(error, "unsupported XISF pixel location (need attachment): " + info.location);
        return false;
    }

    const uint64_t planeSamples = uint64_t(info.width) * uint64_t(info.height);
    const uint64_t expected =
        mulSaturating(mulSaturating(planeSamples, uint64_t(info.channels)), uint64_t(sampleSize));
    const int outChannels = info.channels < 3 ? 1 : 3;
    // With one or three file channels the decoded bytes fit in the output's
    // own float storage and are converted there; otherwise (2 or 4+
    // channels) they pass through a buffer of their own.
    const bool inPlace = info.channels == outChannels;

    // The block must lie inside the file: checked before anything is
    // allocated for it.
    uint64_t fileLeft = 0;
    in.clear();
    in.seekg(0, std::ios::beg);
    if (!xisfStreamRemaining(in, fileLeft) || offset > fileLeft || blockLength > fileLeft - offset) {
        setError(error, "failed to read XISF pixel block.");
        return false;
    }

    try {
        qve::Image decoded;
        // An empty image's storage (a caller's kept from an earlier picture)
        // takes the decode: no fresh memory where it is large enough.
        if (image.empty()) {
            decoded.samples.swap(image.samples);
            decoded.samples.clear();
        }
        auto allocateOutput = [&]() { decoded.allocate(info.width, info.height, outChannels, outChannels == 3 ? 1 : 0); };
        auto outputBytes = [&]() { return reinterpret_cast<uint8_t*>(decoded.samples.data()); };
        // Converts E decoded bytes (at src, or already in the output) to floats.
        auto convertFrom = [&](const uint8_t* src) {
            const std::size_t plane = std::size_t(planeSamples);
            for (int c = 0; c < outChannels; ++c)
                convertSamples(format, src + std::size_t(c) * plane * std::size_t(sampleSize),
                               decoded.plane(c), plane, info.bigEndian);
        };
        auto readAt = [&](uint8_t* dst, uint64_t length) {
            in.clear();
            in.seekg(std::streamoff(offset), std::ios::beg);
            return bool(in.read(reinterpret_cast<char*>(dst), std::streamsize(length)));
        };

        if (info.compression.empty()) {
            if (blockLength < expected) {
                setError(error, "XISF data block smaller than the image geometry.");
                return false;
            }
            // Bytes past the geometry are never used, so only the geometry's
            // share of the block is read.
            if (inPlace) {
                allocateOutput();
                if (!readAt(outputBytes(), expected)) {
                    setError(error, "failed to read XISF pixel block.");
                    return false;
                }
                convertSamples(format, outputBytes(), decoded.samples.data(), decoded.samples.size(),
                               info.bigEndian);
            } else {
                std::vector<uint8_t> bytes(static_cast<std::size_t>(expected));
                if (!readAt(bytes.data(), expected)) {
                    setError(error, "failed to read XISF pixel block.");
                    return false;
                }
                allocateOutput();
                convertFrom(bytes.data());
            }
        } else {
            CompressionAttribute compression;
            if (!parseCompression(info.compression, sampleSize, compression)) {
                setError(error, "malformed XISF compression attribute.");
                return false;
            }
            if (compression.uncompressed < expected) {
                setError(error, "XISF uncompressed size smaller than the image geometry.");
                return false;
            }
            // Nothing past the geometry is used, and an uncompressed length
            // taken on trust would size the largest buffer of the read.
            if (compression.uncompressed > expected) {
                setError(error, "XISF uncompressed size larger than the image geometry.");
                return false;
            }
            std::vector<XisfSubblock> table;
            if (!parseXisfSubblocks(compression.codec, info.subblocks, blockLength, compression.uncompressed, table, error))
                return false;
            const std::size_t item = compression.shuffled ? std::size_t(compression.itemSize) : 0;

            // Samples as wide as floats are converted in place as soon as
            // the decoder has finished them, while they are still in cache;
            // narrower ones widen, which needs the whole run decoded first.
            uint64_t converted = 0;  // samples of the output already converted
            const XisfFinished convertFinished = [&](uint64_t finalBytes) {
                const uint64_t upTo = finalBytes / 4;
                convertSamples(format, outputBytes() + converted * 4, decoded.samples.data() + converted,
                               std::size_t(upTo - converted), info.bigEndian);
                converted = upTo;
            };
            const bool fused = sampleSize == 4;
            const auto convertRest = [&]() {
                if (fused) convertFinished(uint64_t(decoded.samples.size()) * 4);
                else convertSamples(format, outputBytes(), decoded.samples.data(), decoded.samples.size(),
                                    info.bigEndian);
            };

            // One shuffled unit of a codec that decodes only whole (LZ4)
            // goes through a buffer of its own; a streaming codec's is
            // decoded a piece at a time straight to its places.
            const bool wholeUnit = item >= 2 && table.size() == 1 && !xisfCodecDecodesAsStream(compression.codec);
            if (inPlace && !wholeUnit) {
                allocateOutput();
                // Each subblock's stored bytes are read when it is decoded.
                std::unique_ptr<uint8_t[]> piece;
                std::size_t pieceSize = 0;
                const XisfStoredSource fromFile = [&](uint64_t at, std::size_t length) -> const uint8_t* {
                    if (whole) {
                        // offset + blockLength lies inside the file (checked above).
                        if (at > blockLength || length > blockLength - at) return nullptr;
                        return whole + offset + at;
                    }
                    if (pieceSize < length) {
                        piece.reset();
                        piece = std::make_unique_for_overwrite<uint8_t[]>(length);
                        qve::adviseHugePages(piece.get(), length);
                        pieceSize = length;
                    }
                    in.clear();
                    in.seekg(std::streamoff(offset + at), std::ios::beg);
                    if (!in.read(reinterpret_cast<char*>(piece.get()), std::streamsize(length))) return nullptr;
                    return piece.get();
                };
                if (!decodeXisfBlockInto(compression.codec, fromFile, table, outputBytes(), compression.uncompressed,
                                         item, fused ? convertFinished : XisfFinished(), error))
                    return false;
                convertRest();
            } else {
                std::unique_ptr<uint8_t[]> block;
                const uint8_t* stored = whole ? whole + offset : nullptr;
                if (!whole) {
                    block = std::make_unique_for_overwrite<uint8_t[]>(std::size_t(blockLength));
                    qve::adviseHugePages(block.get(), std::size_t(blockLength));
                    if (!readAt(block.get(), blockLength)) {
                        setError(error, "failed to read XISF pixel block.");
                        return false;
                    }
                    stored = block.get();
                }
                // One LZ4 shuffled unit (or an odd channel count): decode it
                // whole, then lay it out in the output.
                auto bytes = std::make_unique_for_overwrite<uint8_t[]>(std::size_t(compression.uncompressed));
                qve::adviseHugePages(bytes.get(), std::size_t(compression.uncompressed));
                if (!decodeXisfBlockInto(compression.codec, stored, table, bytes.get(), compression.uncompressed,
                                         inPlace ? 0 : item, error))
                    return false;
                block.reset();
                allocateOutput();
                if (inPlace) {
                    unshuffleBytesTo(bytes.get(), std::size_t(compression.uncompressed), outputBytes(), item,
                                     fused ? convertFinished : XisfFinished());
                    bytes.reset();
                    convertRest();
                } else {
                    convertFrom(bytes.get());
                }
            }
        }
        image = std::move(decoded);
    } catch (const std::bad_alloc&) {
        setError(error, kNoMemory);
        return false;
    } catch (const std::length_error&) {
        setError(error, kNoMemory);
        return false;
    }

    // The image stands whatever its solution does; a broken stored solution
    // leaves the handle invalid rather than the caller's old one in place.
    qve::readWcs(path, info.width, info.height, wcs, false);
    return true;
}

} // namespace

bool loadXisf(const std::string& path, qve::Image& image, qve::Wcs& wcs, std::string* error) {
    std::string refusal;
    const std::unique_ptr<std::istream> in = openNamedInputStream(path, kXisfFileKind, &refusal);
    if (!in) {
        setError(error, refusal.empty() ? "cannot open file: " + path : refusal);
        return false;
    }
    return loadXisfFrom(*in, nullptr, path, image, wcs, error);
}

bool loadXisfBytes(const uint8_t* data, std::size_t size, const std::string& path, qve::Image& image, qve::Wcs& wcs,
                   std::string* error) {
    MemoryFileBuffer buffer(data, size);
    std::istream in(&buffer);
    return loadXisfFrom(in, data, path, image, wcs, error);
}
