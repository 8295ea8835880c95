#include "files/xisf_blocks.h"

#include "engine/simd_clones.h"
#include "files/pxisf_staging.h"
#include "files/xisf_format.h"

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

bool isBlankItem(const std::string& s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// The most a stream of the codec can expand: zstd emits at most one
// 128 KiB RLE block per 4 input bytes, deflate at most 258 bytes per two
// code bits, an LZ4 sequence at most 255 bytes per length byte. A larger
// declared size can only come from a damaged or crafted table.
uint64_t maxExpansion(const std::string& codec, uint64_t stored) {
    uint64_t ratio = 0;
    if (codec == "zstd") ratio = 32768;
    else if (codec == "zlib") ratio = 1032;
    else if (codec == "lz4" || codec == "lz4hc") ratio = 256;
    else return 0;
    if (stored > std::numeric_limits<uint64_t>::max() / ratio) return std::numeric_limits<uint64_t>::max();
    return stored * ratio + 64;
}

std::string codecFailureText(const std::string& codec) {
    if (codec == "zstd") return "zstd: decompressed size mismatch.";
    if (codec == "zlib") return "zlib: decompress failed.";
    if (codec == "lz4" || codec == "lz4hc") return "lz4: decompress failed.";
    return "unsupported XISF compression codec: " + codec;
}

bool decodeZstd(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t m, std::string* error) {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (consumed < n && produced < m) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(in + consumed, n - consumed);
        if (ZSTD_isError(frame)) {
            setError(error, "zstd frame-size error.");
            return false;
        }
        const std::size_t got = ZSTD_decompress(out + produced, m - produced, in + consumed, frame);
        if (ZSTD_isError(got)) {
            setError(error, std::string("zstd: ") + ZSTD_getErrorName(got));
            return false;
        }
        consumed += frame;
        produced += got;
    }
    if (produced != m) {
        setError(error, "zstd: decompressed size mismatch.");
        return false;
    }
    return true;
}

bool decodeZlib(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t m, std::string* error) {
    constexpr std::size_t kMax = std::numeric_limits<uLong>::max() < 0xFFFFFFFFull
                                     ? std::numeric_limits<uLong>::max() : 0xFFFFFFFFull;
    if (n > kMax || m > kMax) {
        setError(error, "zlib: decompress failed.");
        return false;
    }
    uLongf destLen = uLongf(m);
    uLong sourceLen = uLong(n);
    const int rc = uncompress2(out, &destLen, in, &sourceLen);
    if (rc != Z_OK || destLen != m || sourceLen != n) {
        setError(error, "zlib: decompress failed.");
        return false;
    }
    return true;
}

bool decodeLz4(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t m, std::string* error) {
    constexpr std::size_t kMax = std::size_t(std::numeric_limits<int>::max());
    if (n > kMax || m > kMax) {
        setError(error, "lz4: decompress failed.");
        return false;
    }
    const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(out),
                                        int(n), int(m));
    if (got < 0 || std::size_t(got) != m) {
        setError(error, "lz4: decompress failed.");
        return false;
    }
    return true;
}

// Byte k of count consecutive 4-byte items, as placeBytePlane below, at the
// vector flavour's own width: bytes widened to words in registers.
template <int N>
QV_SIMD_INLINE void placeWordPlaneKernel(const uint8_t* src, uint8_t* items, uint64_t count, unsigned k) {
    using Bytes = qve::SimdVec<uint8_t, N>;
    using Words = qve::SimdVec<uint32_t, N>;
    uint64_t t = 0;
    if (k == 0) {
        for (; t + N <= count; t += N) {
            Bytes b;
            __builtin_memcpy(&b, src + t, sizeof(Bytes));
            const Words w = __builtin_convertvector(b, Words);
            __builtin_memcpy(items + t * 4, &w, sizeof(Words));
        }
        for (; t < count; ++t) {
            const uint32_t w = src[t];
            __builtin_memcpy(items + t * 4, &w, 4);
        }
        return;
    }
    const unsigned shift = 8 * k;
    const uint32_t keep = ~(uint32_t(0xFF) << shift);
    for (; t + N <= count; t += N) {
        Bytes b;
        Words w;
        __builtin_memcpy(&b, src + t, sizeof(Bytes));
        __builtin_memcpy(&w, items + t * 4, sizeof(Words));
        w = (w & keep) | (__builtin_convertvector(b, Words) << shift);
        __builtin_memcpy(items + t * 4, &w, sizeof(Words));
    }
    for (; t < count; ++t) {
        uint32_t w;
        __builtin_memcpy(&w, items + t * 4, 4);
        w = (w & keep) | (uint32_t(src[t]) << shift);
        __builtin_memcpy(items + t * 4, &w, 4);
    }
}

QV_SIMD_DISPATCH(void, placeWordPlane, placeWordPlaneKernel,
                 (const uint8_t* src, uint8_t* items, uint64_t count, unsigned k), (src, items, count, k))

// Byte k of count consecutive items of the word's size. Whole-word
// read-modify-write instead of strided byte stores lets the compiler
// vectorise the loop; byte order is the host's, as the items' bytes are.
// Byte 0 is the first byte of an item the stream holds, so its plane writes
// whole words without reading them: fresh output pages are only written.
template <typename Word>
void placeBytePlane(const uint8_t* src, uint8_t* items, uint64_t count, unsigned k) {
    static_assert(std::endian::native == std::endian::little);
    if constexpr (sizeof(Word) == 4) {
        placeWordPlane(src, items, count, k);
        return;
    }
    if (k == 0) {
        for (uint64_t t = 0; t < count; ++t) {
            const Word w = Word(src[t]);
            std::memcpy(items + t * sizeof(Word), &w, sizeof(Word));
        }
        return;
    }
    const unsigned shift = 8 * k;
    const Word keep = ~(Word(0xFF) << shift);
    for (uint64_t t = 0; t < count; ++t) {
        Word w;
        std::memcpy(&w, items + t * sizeof(Word), sizeof(Word));
        w = Word((w & keep) | (Word(src[t]) << shift));
        std::memcpy(items + t * sizeof(Word), &w, sizeof(Word));
    }
}

// Writes the decoded bytes of shuffled-stream positions [offset, offset+length)
// to their unshuffled places: position p < items*I holds byte p / items of
// item p % items; the trailing bytes stay where they are. Pieces come in
// stream order (a piece written again starts over at its own offset), so
// an item's byte 0 is written before its other bytes.
void scatterUnshuffled(const uint8_t* piece, uint64_t offset, uint64_t length, uint8_t* output,
                       uint64_t total, std::size_t itemSize) {
    const uint64_t items = total / itemSize;
    const uint64_t shuffled = items * itemSize;
    uint64_t p = offset;
    const uint64_t end = offset + length;
    while (p < end && p < shuffled) {
        const uint64_t k = p / items;
        const uint64_t j0 = p % items;
        const uint64_t run = std::min(end - p, items - j0);
        const uint8_t* src = piece + (p - offset);
        switch (itemSize) {
        case 2: placeBytePlane<uint16_t>(src, output + j0 * 2, run, unsigned(k)); break;
        case 4: placeBytePlane<uint32_t>(src, output + j0 * 4, run, unsigned(k)); break;
        case 8: placeBytePlane<uint64_t>(src, output + j0 * 8, run, unsigned(k)); break;
        default: {
            uint8_t* dst = output + j0 * itemSize + k;
            for (uint64_t t = 0; t < run; ++t) dst[t * itemSize] = src[t];
        }
        }
        p += run;
    }
    if (p < end) std::memcpy(output + p, piece + (p - offset), std::size_t(end - p));
}

// The length of the output's leading part that is final once the shuffled
// stream's positions [0, end) are in place: an item is whole when its last
// byte plane has reached it; the trailing bytes follow the last plane.
uint64_t finalUnshuffledLength(uint64_t end, uint64_t total, std::size_t itemSize) {
    const uint64_t items = total / itemSize;
    const uint64_t lastPlane = items * (itemSize - 1);
    if (end <= lastPlane) return 0;
    if (end >= items * itemSize) return end;
    return (end - lastPlane) * itemSize;
}

// Byte interleaves of two 16-byte vectors: the low (high = false) or high
// halves of a and b taken a unit of 1, 2 or 4 bytes from each in turn (the
// unpack instructions of every flavour). unpackSource is the source byte
// (b's from 16 on) of byte i of the result.
using Bytes16 = qve::SimdVec<uint8_t, 16>;
template <unsigned unit, bool high>
constexpr int unpackSource(std::size_t i) {
    const std::size_t p = i / (2 * unit), q = i % (2 * unit);
    const std::size_t m = (high ? 8 / unit : 0) + p;
    return int((q < unit ? 0 : 16) + m * unit + q % unit);
}
template <unsigned unit, bool high, std::size_t... I>
inline Bytes16 unpackBy(Bytes16 a, Bytes16 b, std::index_sequence<I...>) {
    return __builtin_shufflevector(a, b, unpackSource<unit, high>(I)...);
}
template <unsigned unit, bool high>
inline Bytes16 unpack(Bytes16 a, Bytes16 b) {
    return unpackBy<unit, high>(a, b, std::make_index_sequence<16>{});
}

// Interleaves count items of n bytes (4 or 8) from their byte planes:
// byte k of item t is planes[k][t]. Sixteen items at a time through a
// network of unpacks; the same code in every flavour, since a block is
// interleaved from cache far faster than its bytes come from memory (byte
// widening and shifting in wider registers costs several times more).
template <unsigned n>
void interleaveItems(const uint8_t* const* planes, uint64_t count, uint8_t* out) {
    uint64_t t = 0;
    for (; t + 16 <= count; t += 16) {
        Bytes16 x[n], r[n];
        for (unsigned k = 0; k < n; ++k) __builtin_memcpy(&x[k], planes[k] + t, 16);
        if constexpr (n == 4) {
            const Bytes16 a0 = unpack<1, false>(x[0], x[1]), a1 = unpack<1, true>(x[0], x[1]);
            const Bytes16 b0 = unpack<1, false>(x[2], x[3]), b1 = unpack<1, true>(x[2], x[3]);
            r[0] = unpack<2, false>(a0, b0);
            r[1] = unpack<2, true>(a0, b0);
            r[2] = unpack<2, false>(a1, b1);
            r[3] = unpack<2, true>(a1, b1);
        } else {
            static_assert(n == 8);
            Bytes16 a[8];  // planes 2i and 2i + 1 paired: items 0-7 in a[2i], 8-15 in a[2i + 1]
            for (unsigned k = 0; k < 8; k += 2) {
                a[k] = unpack<1, false>(x[k], x[k + 1]);
                a[k + 1] = unpack<1, true>(x[k], x[k + 1]);
            }
            // Bytes 0-3 (c) and 4-7 (d) of items 0-3, 4-7, 8-11, 12-15.
            const Bytes16 c[4] = {unpack<2, false>(a[0], a[2]), unpack<2, true>(a[0], a[2]),
                                  unpack<2, false>(a[1], a[3]), unpack<2, true>(a[1], a[3])};
            const Bytes16 d[4] = {unpack<2, false>(a[4], a[6]), unpack<2, true>(a[4], a[6]),
                                  unpack<2, false>(a[5], a[7]), unpack<2, true>(a[5], a[7])};
            for (unsigned i = 0; i < 4; ++i) {
                r[2 * i] = unpack<4, false>(c[i], d[i]);
                r[2 * i + 1] = unpack<4, true>(c[i], d[i]);
            }
        }
        for (unsigned k = 0; k < n; ++k) __builtin_memcpy(out + t * n + 16 * k, &r[k], 16);
    }
    for (; t < count; ++t)
        for (unsigned k = 0; k < n; ++k) out[t * n + k] = planes[k][t];
}

// The output of a shuffled stream while its byte planes arrive, for the
// item sizes xisfStagedBlockItems stages. The items are cut into blocks;
// until a block's last plane is complete, its bytes hold its plane runs
// one after another (plane k of a block of c items at byte k * c), each
// written once with plain stores; the run completing the last plane
// interleaves the block into its items through scratch, while the block
// is in cache. So the output is walked about once, where placing each
// plane at its item places walks it once per plane. Blocks complete in
// stream order, and a completed block is never written again.
struct StagedPlanes {
    uint8_t* output = nullptr;
    uint64_t total = 0;         // output bytes
    std::size_t itemSize = 0;
    uint64_t blockItems = 0;    // xisfStagedBlockItems(itemSize)
    uint8_t* scratch = nullptr; // one block's bytes
};

// Interleaves the block of count items starting at block, its last plane
// read from last (its staged run or the decoded piece itself).
void interleaveBlock(const StagedPlanes& st, uint8_t* block, uint64_t count, const uint8_t* last) {
    const uint8_t* planes[8];
    for (std::size_t k = 0; k + 1 < st.itemSize; ++k) planes[k] = block + k * count;
    planes[st.itemSize - 1] = last;
    if (st.itemSize == 4) interleaveItems<4>(planes, count, st.scratch);
    else interleaveItems<8>(planes, count, st.scratch);
    std::memcpy(block, st.scratch, std::size_t(count * st.itemSize));
}

// scatterUnshuffled's contract with the staged layout: pieces in stream
// order, each starting where the last one ended.
void placeStaged(const StagedPlanes& st, const uint8_t* piece, uint64_t offset, uint64_t length) {
    const std::size_t s = st.itemSize;
    const uint64_t items = st.total / s;
    const uint64_t shuffled = items * s;
    uint64_t p = offset;
    const uint64_t end = offset + length;
    while (p < end && p < shuffled) {
        const uint64_t k = p / items;
        const uint64_t j = p % items;
        const uint64_t first = j - j % st.blockItems;  // the block's first item
        const uint64_t count = std::min(st.blockItems, items - first);
        const uint64_t run = std::min(end - p, first + count - j);
        const uint8_t* src = piece + (p - offset);
        uint8_t* block = st.output + first * s;
        if (k + 1 < s) {
            std::memcpy(block + k * count + (j - first), src, std::size_t(run));
        } else if (j == first && run == count) {
            interleaveBlock(st, block, count, src);
        } else {
            // A last-plane run cut by the piece waits in its slot.
            uint8_t* slot = block + k * count;
            std::memcpy(slot + (j - first), src, std::size_t(run));
            if (j + run == first + count) interleaveBlock(st, block, count, slot);
        }
        p += run;
    }
    if (p < end) std::memcpy(st.output + p, piece + (p - offset), std::size_t(end - p));
}

// finalUnshuffledLength for the staged layout: only whole blocks are final.
uint64_t finalStagedLength(uint64_t end, uint64_t total, std::size_t itemSize, uint64_t blockItems) {
    const uint64_t items = total / itemSize;
    if (end >= items * itemSize) return end;
    const uint64_t lastPlane = items * (itemSize - 1);
    if (end <= lastPlane) return 0;
    return (end - lastPlane) / blockItems * blockItems * itemSize;
}

struct ZstdContextFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// How a stream decode ended: the whole decoder's verdict reached, or a
// damaged or oddly framed frame whose verdict and text only the whole
// decoder gives (the stream decoder checks a frame's stated window and
// block sizes, where the whole decoder, holding all the output, need not).
enum class StreamEnd { Decoded, Failed, AskWhole };

// The largest window a stream decode keeps for a frame with room bytes of
// output left: a window past the output's own size holds nothing more,
// and a frame stating one is left to the whole decoder, so a header alone
// never makes the decoder take more memory than the block it fills.
int windowLogFor(std::size_t room) {
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    const int need = int(std::bit_width(room > 1 ? room - 1 : std::size_t(1)));
    return std::clamp(need, bounds.lowerBound, bounds.upperBound);
}

// decodeZstd, decoding each frame as a stream through scratch (at most
// kXisfStreamPieceBytes at a time) and handing every decoded piece to
// place in order. Frames are found as decodeZstd finds them.
template <typename Place>
StreamEnd streamZstd(const uint8_t* in, std::size_t n, std::size_t m, uint8_t* scratch, Place&& place,
                     std::string* error) {
    const std::unique_ptr<ZSTD_DCtx, ZstdContextFree> context(ZSTD_createDCtx());
    if (!context) return StreamEnd::AskWhole;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    while (consumed < n && produced < m) {
        const std::size_t frame = ZSTD_findFrameCompressedSize(in + consumed, n - consumed);
        if (ZSTD_isError(frame)) {
            setError(error, "zstd frame-size error.");
            return StreamEnd::Failed;
        }
        ZSTD_DCtx_reset(context.get(), ZSTD_reset_session_only);
        ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, windowLogFor(m - produced));
        ZSTD_inBuffer input{in + consumed, frame, 0};
        for (;;) {
            ZSTD_outBuffer output{scratch, kXisfStreamPieceBytes, 0};
            const std::size_t left = ZSTD_decompressStream(context.get(), &output, &input);
            // A frame running past the output fails in the whole decoder
            // at a point of its own, as does a damaged one.
            if (ZSTD_isError(left) || output.pos > m - produced) return StreamEnd::AskWhole;
            place(scratch, output.pos);
            produced += output.pos;
            if (left == 0) break;  // the frame is decoded and flushed
            // The frame's blocks were all found above, so a decoder that
            // neither reads nor writes has met a frame shorter than it says.
            if (output.pos == 0 && input.pos == input.size) return StreamEnd::AskWhole;
        }
        consumed += frame;
    }
    if (produced != m) {
        setError(error, "zstd: decompressed size mismatch.");
        return StreamEnd::Failed;
    }
    return StreamEnd::Decoded;
}

struct InflateEnd {
    void operator()(z_stream* s) const { inflateEnd(s); }
};

// decodeZlib (uncompress2's rule) as a stream: success needs the stream's
// end within m bytes of output, exactly m bytes, and all n bytes consumed.
template <typename Place>
StreamEnd streamZlib(const uint8_t* in, std::size_t n, std::size_t m, uint8_t* scratch, Place&& place,
                     std::string* error) {
    if (n > 0xFFFFFFFFull || m > 0xFFFFFFFFull) {
        setError(error, "zlib: decompress failed.");
        return StreamEnd::Failed;
    }
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = uInt(n);
    if (inflateInit(&stream) != Z_OK) {
        setError(error, "zlib: decompress failed.");
        return StreamEnd::Failed;
    }
    const std::unique_ptr<z_stream, InflateEnd> ending(&stream);
    std::size_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Never more room than the block has left: a longer stream stops
        // with no room, as it does in uncompress2.
        const std::size_t room = std::min(kXisfStreamPieceBytes, m - produced);
        stream.next_out = scratch;
        stream.avail_out = uInt(room);
        rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = room - stream.avail_out;
        place(scratch, got);
        produced += got;
    }
    if (rc != Z_STREAM_END || produced != m || stream.total_in != n) {
        setError(error, "zlib: decompress failed.");
        return StreamEnd::Failed;
    }
    return StreamEnd::Decoded;
}

// Decodes one subblock of a streaming codec into scratch piece by piece;
// place(piece, length) is given the pieces in order.
template <typename Place>
StreamEnd streamSubblock(const std::string& codec, const uint8_t* in, std::size_t n, std::size_t m,
                         uint8_t* scratch, Place&& place, std::string* error) {
    if (codec == "zstd") return streamZstd(in, n, m, scratch, place, error);
    return streamZlib(in, n, m, scratch, place, error);
}

// Items gathered per step: the output tile and its byte-plane runs stay in
// the first-level cache while the finished callback converts the tile.
constexpr uint64_t kGatherItems = 4096;

// Interleaves count items from their byte planes: byte k of item t is
// planes[k][t]. Each output line is written once, whole.
template <typename Word>
void gatherWords(const uint8_t* const* planes, std::size_t count, uint8_t* out) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::size_t n = sizeof(Word);
    const uint8_t* p[n];
    for (std::size_t k = 0; k < n; ++k) p[k] = planes[k];
    for (std::size_t t = 0; t < count; ++t) {
        Word w = 0;
        for (std::size_t k = 0; k < n; ++k) w |= Word(p[k][t]) << (8 * k);
        std::memcpy(out + t * n, &w, n);
    }
}

void gatherItems(const uint8_t* const* planes, std::size_t count, std::size_t itemSize, uint8_t* out) {
    switch (itemSize) {
    case 2: gatherWords<uint16_t>(planes, count, out); return;
    case 4: gatherWords<uint32_t>(planes, count, out); return;
    case 8: gatherWords<uint64_t>(planes, count, out); return;
    default:
        for (std::size_t t = 0; t < count; ++t)
            for (std::size_t k = 0; k < itemSize; ++k) out[t * itemSize + k] = planes[k][t];
    }
}

// Unshuffles a whole shuffled stream held in memory, tile by tile.
void unshuffleWhole(const uint8_t* shuffled, uint64_t total, uint8_t* out, std::size_t itemSize,
                    const XisfFinished& finished) {
    const uint64_t items = total / itemSize;
    std::vector<const uint8_t*> planes(itemSize);
    for (uint64_t j = 0; j < items; j += kGatherItems) {
        const uint64_t n = std::min(kGatherItems, items - j);
        for (std::size_t k = 0; k < itemSize; ++k) planes[k] = shuffled + k * items + j;
        gatherItems(planes.data(), std::size_t(n), itemSize, out + j * itemSize);
        if (finished) finished((j + n) * itemSize);
    }
    const uint64_t tail = items * itemSize;
    if (tail < total) std::memcpy(out + tail, shuffled + tail, std::size_t(total - tail));
    if (finished && (tail < total || items == 0)) finished(total);
}

// Decodes one subblock into out (its uncompressed size): a subblock whose
// stored length equals its content may be a real stream or the bytes as
// they are, and is tried as a stream first.
bool decodePiece(const std::string& codec, const uint8_t* src, const XisfSubblock& pair, uint8_t* out,
                 std::string* error) {
    const std::size_t s = std::size_t(pair.stored);
    const std::size_t u = std::size_t(pair.uncompressed);
    if (pair.stored == pair.uncompressed) {
        if (!decodeXisfSubblock(codec, src, s, out, u, nullptr)) std::memcpy(out, src, u);
        return true;
    }
    return decodeXisfSubblock(codec, src, s, out, u, error);
}

// Scratch held by the gathering decoder: one decoded subblock per byte
// plane at most. Past this the subblocks are scattered one at a time.
constexpr uint64_t kGatherScratchLimit = uint64_t(64) << 20;

// Decodes a shuffled block whose subblocks are small: each byte plane is
// read through a cursor over the decoded subblocks that hold it, and the
// items are gathered from the planes' runs in cache-sized tiles. A
// subblock shared by two planes is decoded once.
bool gatherSubblocks(const std::string& codec, const XisfStoredSource& source,
                     const std::vector<XisfSubblock>& table, uint8_t* output, uint64_t total,
                     std::size_t itemSize, const XisfFinished& finished, std::string* error) {
    const std::size_t count = table.size();
    std::vector<uint64_t> start(count + 1, 0), storedAt(count + 1, 0);
    std::size_t largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        start[i + 1] = start[i] + table[i].uncompressed;
        storedAt[i + 1] = storedAt[i] + table[i].stored;
        largest = std::max(largest, std::size_t(table[i].uncompressed));
    }
    struct Slot {
        std::size_t index = SIZE_MAX;  // subblock held, SIZE_MAX for none
        std::unique_ptr<uint8_t[]> bytes;
    };
    // One slot per plane suffices: a slot is reused only once no cursor
    // stands on its subblock, and each cursor stands on one.
    std::vector<Slot> slots(itemSize);
    std::vector<std::size_t> cursor(itemSize, 0);  // subblock index per plane
    std::vector<const uint8_t*> held(itemSize, nullptr), planes(itemSize, nullptr);

    const auto load = [&](std::size_t index) -> const uint8_t* {
        for (const Slot& s : slots)
            if (s.index == index) return s.bytes.get();
        for (Slot& s : slots) {
            bool used = false;
            for (std::size_t k = 0; k < itemSize; ++k)
                if (held[k] && cursor[k] == s.index) used = true;
            if (used) continue;
            if (!s.bytes) s.bytes = std::make_unique_for_overwrite<uint8_t[]>(largest);
            s.index = SIZE_MAX;
            const uint8_t* src = source(storedAt[index], std::size_t(table[index].stored));
            if (!src) {
                setError(error, "failed to read XISF pixel block.");
                return nullptr;
            }
            if (!decodePiece(codec, src, table[index], s.bytes.get(), error)) return nullptr;
            s.index = index;
            return s.bytes.get();
        }
        return nullptr;  // unreachable: more cursors than slots
    };
    // The decoded bytes at stream position p, with how many follow in the
    // same subblock, moving plane k's cursor forward as needed.
    const auto at = [&](std::size_t k, uint64_t p, uint64_t& run) -> const uint8_t* {
        if (!held[k] || p >= start[cursor[k] + 1]) {
            std::size_t i = held[k] ? cursor[k] : 0;
            while (start[i + 1] <= p) ++i;
            held[k] = nullptr;
            cursor[k] = i;
            held[k] = load(i);
            if (!held[k]) return nullptr;
        }
        run = start[cursor[k] + 1] - p;
        return held[k] + (p - start[cursor[k]]);
    };

    const uint64_t items = total / itemSize;
    for (uint64_t j = 0; j < items;) {
        uint64_t n = std::min(kGatherItems, items - j);
        for (std::size_t k = 0; k < itemSize; ++k) {
            uint64_t run = 0;
            planes[k] = at(k, k * items + j, run);
            if (!planes[k]) return false;
            n = std::min(n, run);
        }
        gatherItems(planes.data(), std::size_t(n), itemSize, output + j * itemSize);
        j += n;
        if (finished) finished(j * itemSize);
    }
    for (uint64_t p = items * itemSize; p < total;) {
        uint64_t run = 0;
        const uint8_t* src = at(0, p, run);
        if (!src) return false;
        run = std::min(run, total - p);
        std::memcpy(output + p, src, std::size_t(run));
        p += run;
    }
    if (finished && (items * itemSize < total || items == 0)) finished(total);
    return true;
}

} // namespace

std::vector<uint8_t> compressXisfBlock(const std::string& codec, const uint8_t* input, std::size_t length) {
    std::vector<uint8_t> out;
    try {
        if (codec == "zstd") {
            out.resize(ZSTD_compressBound(length));
            const std::size_t got = ZSTD_compress(out.data(), out.size(), input, length, 3);
            if (ZSTD_isError(got)) return {};
            out.resize(got);
        } else if (codec == "zlib") {
            uLongf destLen = compressBound(uLong(length));
            out.resize(destLen);
            if (compress2(out.data(), &destLen, input, uLong(length), Z_DEFAULT_COMPRESSION) != Z_OK)
                return {};
            out.resize(destLen);
        } else {
            if (length > std::size_t(LZ4_MAX_INPUT_SIZE)) return {};
            out.resize(std::size_t(LZ4_compressBound(int(length))));
            const int got = LZ4_compress_default(reinterpret_cast<const char*>(input),
                                                 reinterpret_cast<char*>(out.data()), int(length),
                                                 int(out.size()));
            if (got <= 0) return {};
            out.resize(std::size_t(got));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

bool xisfCodecDecodesAsStream(const std::string& codec) { return codec == "zstd" || codec == "zlib"; }

bool decodeXisfSubblock(const std::string& codec, const uint8_t* input, std::size_t inputLength,
                        uint8_t* output, std::size_t outputLength, std::string* error) {
    if (codec == "zstd") return decodeZstd(input, inputLength, output, outputLength, error);
    if (codec == "zlib") return decodeZlib(input, inputLength, output, outputLength, error);
    if (codec == "lz4" || codec == "lz4hc") return decodeLz4(input, inputLength, output, outputLength, error);
    setError(error, "unsupported XISF compression codec: " + codec);
    return false;
}

bool parseXisfSubblocks(const std::string& codec, const std::string& subblocks, uint64_t storedLength,
                        uint64_t uncompressedLength, std::vector<XisfSubblock>& table,
                        std::string* error) {
    table.clear();
    if (subblocks.empty()) {
        table.push_back({storedLength, uncompressedLength});
    } else {
        std::vector<std::string> items;
        splitString(subblocks, ':', items);
        std::vector<std::string> fields;
        for (const std::string& item : items) {
            if (isBlankItem(item)) continue;
            splitString(item, ',', fields);
            XisfSubblock pair;
            if (fields.size() != 2 || !readUnsignedPrefix(fields[0], pair.stored) ||
                !readUnsignedPrefix(fields[1], pair.uncompressed)) {
                setError(error, "malformed XISF subblocks attribute.");
                return false;
            }
            if (pair.stored == 0 || pair.uncompressed == 0) {
                setError(error, "invalid XISF subblock lengths.");
                return false;
            }
            if (table.size() >= kXisfMaxSubblocks) {
                setError(error, "too many XISF subblocks.");
                return false;
            }
            table.push_back(pair);
        }
        if (table.empty()) {
            setError(error, "empty XISF subblocks attribute.");
            return false;
        }
        uint64_t storedLeft = storedLength;
        uint64_t uncompressedLeft = uncompressedLength;
        for (const XisfSubblock& pair : table) {
            if (pair.stored > storedLeft || pair.uncompressed > uncompressedLeft) {
                setError(error, "XISF subblock lengths exceed the block they describe.");
                return false;
            }
            storedLeft -= pair.stored;
            uncompressedLeft -= pair.uncompressed;
        }
        if (storedLeft != 0) {
            setError(error, "XISF subblocks do not add up to the stored block length.");
            return false;
        }
        if (uncompressedLeft != 0) {
            setError(error, "XISF subblocks do not add up to the uncompressed block length.");
            return false;
        }
    }
    // A subblock stored as is (equal lengths) needs no codec; any other must
    // be within what the codec can produce from its bytes.
    for (const XisfSubblock& pair : table) {
        if (pair.stored == pair.uncompressed) continue;
        if (pair.uncompressed > maxExpansion(codec, pair.stored)) {
            setError(error, codecFailureText(codec));
            return false;
        }
    }
    return true;
}

bool decodeXisfBlockInto(const std::string& codec, const XisfStoredSource& source,
                         const std::vector<XisfSubblock>& table, uint8_t* output,
                         uint64_t uncompressedLength, std::size_t shuffleItemSize,
                         const XisfFinished& finished, std::string* error) {
    const bool shuffled = shuffleItemSize >= 2 && uncompressedLength > 0;
    try {
        uint64_t largest = 0;
        for (const XisfSubblock& pair : table) largest = std::max(largest, pair.uncompressed);
        if (shuffled && table.size() > 1 && largest <= kGatherScratchLimit / shuffleItemSize)
            return gatherSubblocks(codec, source, table, output, uncompressedLength, shuffleItemSize, finished,
                                   error);
        const bool streams = xisfCodecDecodesAsStream(codec);
        // A streamed block is staged (see StagedPlanes) unless a subblock
        // is as long as its content: a try that fails is placed again as
        // stored bytes, over blocks the try may have interleaved already,
        // so such a block keeps the plane-by-plane placement, which any
        // rewrite in stream order leaves right.
        StagedPlanes stage;
        const uint64_t blockItems = xisfStagedBlockItems(shuffleItemSize);
        bool staged = shuffled && streams && blockItems > 0;
        for (const XisfSubblock& pair : table) staged = staged && pair.stored != pair.uncompressed;
        std::unique_ptr<uint8_t[]> scratch;
        uint64_t in = 0;
        uint64_t out = 0;
        uint64_t reported = 0;  // final length last told to finished
        const auto reportFinal = [&](uint64_t end) {
            const uint64_t length =
                staged ? finalStagedLength(end, uncompressedLength, shuffleItemSize, blockItems)
                       : finalUnshuffledLength(end, uncompressedLength, shuffleItemSize);
            if (finished && length > reported) finished(length);
            reported = std::max(reported, length);
        };
        const auto scatter = [&](const uint8_t* piece, uint64_t offset, uint64_t length) {
            if (staged) placeStaged(stage, piece, offset, length);
            else scatterUnshuffled(piece, offset, length, output, uncompressedLength, shuffleItemSize);
        };
        for (const XisfSubblock& pair : table) {
            const std::size_t s = std::size_t(pair.stored);
            const std::size_t u = std::size_t(pair.uncompressed);
            const uint8_t* src = source(in, s);
            if (!src) {
                setError(error, "failed to read XISF pixel block.");
                return false;
            }
            if (shuffled && streams) {
                // Decoded a piece at a time straight to the unshuffled
                // places. A subblock as long as its content may be the bytes
                // as they are: a failed try is overwritten by them, and its
                // pieces are told final only once the subblock is settled.
                if (!scratch) {
                    scratch = std::make_unique_for_overwrite<uint8_t[]>(kXisfStreamPieceBytes +
                                                                       (staged ? kXisfStageBytes : 0));
                    stage = {output, uncompressedLength, shuffleItemSize, blockItems,
                             scratch.get() + kXisfStreamPieceBytes};
                }
                const bool trial = pair.stored == pair.uncompressed;
                uint64_t at = out;
                const auto place = [&](const uint8_t* piece, std::size_t length) {
                    scatter(piece, at, length);
                    at += length;
                    if (!trial) reportFinal(at);
                };
                const StreamEnd end =
                    streamSubblock(codec, src, s, u, scratch.get(), place, trial ? nullptr : error);
                bool decoded = end == StreamEnd::Decoded;
                if (end == StreamEnd::AskWhole) {
                    // Only a damaged or oddly framed stream comes here. Both
                    // decoders give the same bytes as far as the stream
                    // went, so only the rest is placed: what was told final
                    // stays as the caller may have changed it.
                    const std::unique_ptr<uint8_t[]> whole = std::make_unique_for_overwrite<uint8_t[]>(u);
                    decoded = decodeXisfSubblock(codec, src, s, whole.get(), u, trial ? nullptr : error);
                    if (decoded)
                        scatter(whole.get() + (at - out), at, u - (at - out));
                }
                if (!decoded) {
                    if (!trial) return false;
                    scatter(src, out, u);
                }
                reportFinal(out + u);
            } else if (shuffled) {
                // Each subblock lands at its unshuffled places through a
                // scratch buffer of its own size.
                if (!scratch) scratch = std::make_unique_for_overwrite<uint8_t[]>(std::size_t(largest));
                if (!decodePiece(codec, src, pair, scratch.get(), error)) return false;
                scatterUnshuffled(scratch.get(), out, u, output, uncompressedLength, shuffleItemSize);
                reportFinal(out + u);
            } else {
                if (!decodePiece(codec, src, pair, output + out, error)) return false;
                if (finished) finished(out + u);
            }
            in += pair.stored;
            out += pair.uncompressed;
        }
        if (shuffled && finished && reported < uncompressedLength) finished(uncompressedLength);
    } catch (const std::bad_alloc&) {
        setError(error, "not enough memory to decode the XISF block.");
        return false;
    }
    return true;
}

bool decodeXisfBlockInto(const std::string& codec, const uint8_t* stored,
                         const std::vector<XisfSubblock>& table, uint8_t* output,
                         uint64_t uncompressedLength, std::size_t shuffleItemSize,
                         std::string* error, const XisfFinished& finished) {
    const XisfStoredSource inMemory = [stored](uint64_t offset, std::size_t) { return stored + offset; };
    return decodeXisfBlockInto(codec, inMemory, table, output, uncompressedLength, shuffleItemSize, finished,
                               error);
}

bool decompressXisfBlock(const std::string& codec, const uint8_t* stored, uint64_t storedLength,
                         std::vector<uint8_t>& out, uint64_t uncompressedLength,
                         const std::string& subblocks, std::string* error) {
    std::vector<XisfSubblock> table;
    if (!parseXisfSubblocks(codec, subblocks, storedLength, uncompressedLength, table, error)) return false;
    if (uncompressedLength > uint64_t(std::numeric_limits<std::ptrdiff_t>::max())) {
        setError(error, "not enough memory to decode the XISF block.");
        return false;
    }
    try {
        out.assign(std::size_t(uncompressedLength), 0);
    } catch (const std::bad_alloc&) {
        setError(error, "not enough memory to decode the XISF block.");
        return false;
    }
    return decodeXisfBlockInto(codec, stored, table, out.data(), uncompressedLength, 0, error);
}

void unshuffleBytes(std::vector<uint8_t>& bytes, std::size_t itemSize) {
    if (bytes.empty() || itemSize < 2) return;
    std::vector<uint8_t> out(bytes.size());
    unshuffleWhole(bytes.data(), bytes.size(), out.data(), itemSize, {});
    bytes.swap(out);
}

void unshuffleBytesTo(const uint8_t* shuffled, std::size_t length, uint8_t* out, std::size_t itemSize,
                      const XisfFinished& finished) {
    if (length == 0) return;
    if (itemSize < 2) {
        std::memcpy(out, shuffled, length);
        if (finished) finished(length);
        return;
    }
    unshuffleWhole(shuffled, length, out, itemSize, finished);
}
