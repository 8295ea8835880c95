// Compressed XISF data blocks: zstd frames, zlib streams and LZ4 blocks,
// optionally byte-shuffled and split into independently compressed
// subblocks. Conventions: lengths are byte counts; results go into
// caller-owned buffers; failures return false with one fixed text in the
// optional error string (may be null) and leave the output unspecified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline constexpr std::size_t kXisfMaxSubblocks = 65536;

// The scratch a shuffled subblock of a streaming codec is decoded through,
// whatever its size: the stream is decoded this many bytes at a time and
// each piece put straight at its unshuffled places.
inline constexpr std::size_t kXisfStreamPieceBytes = std::size_t(1) << 20;

struct XisfSubblock {
    uint64_t stored = 0;
    uint64_t uncompressed = 0;
};

// The compressed block; empty when the codec library fails. "lz4hc" blocks
// are written by the fast LZ4 compressor (both decode alike).
std::vector<uint8_t> compressXisfBlock(const std::string& codec, const uint8_t* input, std::size_t length);

// Decodes a stored block of storedLength bytes into exactly
// uncompressedLength bytes, following the subblocks attribute when not empty.
bool decompressXisfBlock(const std::string& codec, const uint8_t* stored, uint64_t storedLength,
                         std::vector<uint8_t>& out, uint64_t uncompressedLength,
                         const std::string& subblocks, std::string* error);

// Decodes one block or subblock into exactly outputLength bytes.
bool decodeXisfSubblock(const std::string& codec, const uint8_t* input, std::size_t inputLength,
                        uint8_t* output, std::size_t outputLength, std::string* error);

// Undoes XISF byte shuffling in place.
void unshuffleBytes(std::vector<uint8_t>& bytes, std::size_t itemSize);

// Told, in increasing order, the length of the output's leading part that
// is final: the decoder never writes it again, so the caller may convert it
// in place while it is still in cache. The last call gives the whole length.
using XisfFinished = std::function<void(uint64_t finalLength)>;

// Supplies the stored bytes [offset, offset + length) of a block; the
// pointer need only stay valid until the next call. Null on a read failure.
using XisfStoredSource = std::function<const uint8_t*(uint64_t offset, std::size_t length)>;

// Undoes XISF byte shuffling from one buffer into another of the same
// length (they must not overlap).
void unshuffleBytesTo(const uint8_t* shuffled, std::size_t length, uint8_t* out, std::size_t itemSize,
                      const XisfFinished& finished = {});

// The steps decompressXisfBlock is made of, for readers that decode straight
// into memory of their own.
//
// Builds and checks the subblock table (the single pair (stored,
// uncompressed) for an empty text) and refuses, before anything is
// allocated, a subblock that no stream of the codec could expand to its
// declared size.
bool parseXisfSubblocks(const std::string& codec, const std::string& subblocks, uint64_t storedLength,
                        uint64_t uncompressedLength, std::vector<XisfSubblock>& table,
                        std::string* error);

// Whether a codec's (sub)blocks can be decoded as a stream, a piece at a
// time ("zstd", "zlib"); an LZ4 block can only be decoded whole.
bool xisfCodecDecodesAsStream(const std::string& codec);

// Decodes every subblock of a checked table into output (the table's
// uncompressed total). With shuffleItemSize of 2 or more the decoded stream
// is unshuffled on the way, and no second copy of the whole block is ever
// held: small subblocks are decoded a few at a time (at most one per byte
// plane) and their items gathered into the output in cache-sized tiles;
// large ones land at their unshuffled places, those of a streaming codec
// through a scratch of kXisfStreamPieceBytes, LZ4 ones through a scratch
// of their own size. The codec's error texts are those of
// decodeXisfSubblock.
bool decodeXisfBlockInto(const std::string& codec, const uint8_t* stored,
                         const std::vector<XisfSubblock>& table, uint8_t* output,
                         uint64_t uncompressedLength, std::size_t shuffleItemSize,
                         std::string* error, const XisfFinished& finished = {});

// The same, reading each subblock's stored bytes from source when it is
// decoded, so a reader need not hold the whole stored block; a failed read
// gives "failed to read XISF pixel block.".
bool decodeXisfBlockInto(const std::string& codec, const XisfStoredSource& source,
                         const std::vector<XisfSubblock>& table, uint8_t* output,
                         uint64_t uncompressedLength, std::size_t shuffleItemSize,
                         const XisfFinished& finished, std::string* error);
