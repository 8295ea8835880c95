#include "files/xisf_blocks.h"

#include "files/pxisf_staging.h"
#include "xisf_test_support.h"

#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

#include <zstd.h>

using namespace xisftest;

namespace {

std::vector<uint8_t> sampleData(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 7) % 251 + ((i / 97) % 3) * 3);
    return v;
}

std::vector<uint8_t> noise(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = uint8_t(seed >> 24);
    }
    return v;
}

struct Decoded {
    bool ok;
    std::vector<uint8_t> bytes;
    std::string error;
};

Decoded decode(const std::string& codec, const std::vector<uint8_t>& stored, uint64_t u,
               const std::string& table = "") {
    Decoded d{};
    d.ok = decompressXisfBlock(codec, stored.data(), stored.size(), d.bytes, u, table, &d.error);
    return d;
}

std::string pairText(std::size_t s, std::size_t u) { return std::to_string(s) + "," + std::to_string(u); }

// Compresses data in the given pieces; returns the stored bytes and the table.
std::pair<std::vector<uint8_t>, std::string> compressPieces(const std::string& codec, const std::vector<uint8_t>& data,
                                                            const std::vector<std::size_t>& pieces) {
    std::vector<uint8_t> stored;
    std::string table;
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        const std::vector<uint8_t> z = compressXisfBlock(codec, data.data() + at, n);
        stored.insert(stored.end(), z.begin(), z.end());
        if (!table.empty()) table += ':';
        table += pairText(z.size(), n);
        at += n;
    }
    return {stored, table};
}

} // namespace

TEST(XisfBlocks, EveryCodecRoundTripsAsOneUnit) {
    const std::vector<uint8_t> data = sampleData(10000);
    for (const char* codec : {"zstd", "zlib", "lz4", "lz4hc"}) {
        const std::vector<uint8_t> z = compressXisfBlock(codec, data.data(), data.size());
        ASSERT_FALSE(z.empty()) << codec;
        EXPECT_LT(z.size(), data.size()) << codec;
        const Decoded d = decode(codec, z, data.size());
        ASSERT_TRUE(d.ok) << codec << ": " << d.error;
        EXPECT_EQ(d.bytes, data) << codec;
        // A table with the one pair (S, U) is the same as none.
        const Decoded t = decode(codec, z, data.size(), pairText(z.size(), data.size()));
        ASSERT_TRUE(t.ok) << t.error;
        EXPECT_EQ(t.bytes, data);
    }
    // lz4hc is written by the fast compressor: the same bytes as lz4.
    EXPECT_EQ(compressXisfBlock("lz4hc", data.data(), data.size()),
              compressXisfBlock("lz4", data.data(), data.size()));
}

TEST(XisfBlocks, ZstdBlocksOfSeveralFramesDecodeFrameAfterFrame) {
    const std::vector<uint8_t> data = sampleData(5000);
    auto [stored, table] = compressPieces("zstd", data, {1000, 3000, 1000});
    const Decoded d = decode("zstd", stored, data.size());  // no table: one unit of three frames
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bytes, data);
    // Input past a full output is not looked at.
    std::vector<uint8_t> trailing = stored;
    trailing.insert(trailing.end(), {1, 2, 3});
    EXPECT_TRUE(decode("zstd", trailing, data.size()).ok);
}

TEST(XisfBlocks, SubblocksStoredAsTheyAreAreCopied) {
    // Six subblocks, two of them raw bytes with equal lengths.
    const std::vector<uint8_t> a = sampleData(700), raw1 = noise(64, 1), b = sampleData(900), raw2 = noise(33, 2),
                               c = sampleData(400), d = sampleData(1200);
    std::vector<uint8_t> stored, plain;
    std::string table;
    for (const auto* piece : {&a, &raw1, &b, &raw2, &c, &d}) {
        const bool raw = piece == &raw1 || piece == &raw2;
        const std::vector<uint8_t> z = raw ? *piece : compressXisfBlock("lz4", piece->data(), piece->size());
        stored.insert(stored.end(), z.begin(), z.end());
        plain.insert(plain.end(), piece->begin(), piece->end());
        if (!table.empty()) table += ':';
        table += pairText(z.size(), piece->size());
    }
    const Decoded r = decode("lz4", stored, plain.size(), table);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.bytes, plain);

    // Without a table, a block as long as its content that is no stream of
    // the codec is taken as stored.
    const std::vector<uint8_t> junk = noise(300, 3);
    for (const char* codec : {"zstd", "zlib", "lz4"}) {
        const Decoded j = decode(codec, junk, junk.size());
        ASSERT_TRUE(j.ok) << codec;
        EXPECT_EQ(j.bytes, junk);
    }
}

TEST(XisfBlocks, EqualLengthSubblockThatIsReallyCompressedIsDecompressed) {
    // Find content whose LZ4 stream is exactly as long as the content.
    std::vector<uint8_t> content, z;
    for (std::size_t zeros = 0; zeros < 400; ++zeros) {
        content.assign(zeros, 0);
        const std::vector<uint8_t> tail = noise(400 - zeros, 9);
        content.insert(content.end(), tail.begin(), tail.end());
        z = compressXisfBlock("lz4", content.data(), content.size());
        if (z.size() == content.size()) break;
    }
    ASSERT_EQ(z.size(), content.size());
    ASSERT_NE(z, content);
    const Decoded r = decode("lz4", z, content.size(), pairText(z.size(), content.size()));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, content);
}

TEST(XisfBlocks, ShuffledDataComesBackAfterUnshuffling) {
    const std::vector<uint8_t> data = sampleData(4003);  // not a whole number of items
    const std::vector<uint8_t> sh = shuffle(data, 4);
    for (const char* codec : {"zstd", "zlib", "lz4"}) {
        for (const bool split : {false, true}) {
            auto [stored, table] = split ? compressPieces(codec, sh, {1000, 1001, 2002})
                                         : compressPieces(codec, sh, {sh.size()});
            Decoded d = decode(codec, stored, sh.size(), split ? table : "");
            ASSERT_TRUE(d.ok) << codec << ": " << d.error;
            unshuffleBytes(d.bytes, 4);
            EXPECT_EQ(d.bytes, data) << codec;
            // Decoding straight into place, subblock by subblock.
            std::vector<XisfSubblock> pairs;
            ASSERT_TRUE(parseXisfSubblocks(codec, split ? table : "", stored.size(), sh.size(), pairs, nullptr));
            std::vector<uint8_t> direct(sh.size());
            ASSERT_TRUE(decodeXisfBlockInto(codec, stored.data(), pairs, direct.data(), direct.size(), 4, nullptr));
            EXPECT_EQ(direct, data) << codec;
        }
    }
}

// Subblocks cut anywhere in the shuffled stream: across byte planes, some
// stored as they are, with trailing bytes past the last whole item, and
// the block large enough for many output tiles. Whatever the cut, the items
// come back whole, and each length reported as final is final: the bytes
// before it already hold their decoded values and keep them.
TEST(XisfBlocks, ShuffledSubblocksCutAnywhereDecodeToTheItems) {
    // Every vector flavour places the byte planes.
    forEachSimdFlavour([&] {
        struct Case {
            std::size_t item;
            std::size_t length;
            std::vector<std::size_t> cuts;  // subblock lengths; the last takes the rest
            std::vector<bool> raw;          // subblocks stored as they are
        };
        const Case cases[] = {
            {4, 4 * 20000 + 3, {20000, 20000, 20000, 20000}, {}},  // on plane boundaries, tail last
            {4, 4 * 20000, {7777, 12345, 1, 30000, 9999}, {false, true, false, false, true}},
            {4, 4 * 5000, {4 * 5000}, {}},                         // one unit
            {2, 2 * 30001 + 1, {4096, 4095, 4097, 20000}, {true}},
            {3, 3 * 9000 + 2, {6000, 6000, 6000, 6000}, {}},
            {8, 8 * 3000 + 7, {3000, 2999, 3001, 5000, 4000, 4000}, {false, false, true}},
            {4, 3, {3}, {}},                                        // shorter than one item
        };
        for (const Case& c : cases) {
            const std::vector<uint8_t> data = noise(c.length, uint32_t(c.length));
            const std::vector<uint8_t> sh = shuffle(data, c.item);
            std::vector<uint8_t> stored;
            std::vector<XisfSubblock> table;
            std::size_t at = 0;
            for (std::size_t i = 0; at < sh.size(); ++i) {
                const std::size_t n = i + 1 < c.cuts.size() ? std::min(c.cuts[i], sh.size() - at) : sh.size() - at;
                const bool raw = i < c.raw.size() && c.raw[i];
                const std::vector<uint8_t> z = raw ? std::vector<uint8_t>(sh.begin() + std::ptrdiff_t(at),
                                                                          sh.begin() + std::ptrdiff_t(at + n))
                                                   : compressXisfBlock("lz4", sh.data() + at, n);
                stored.insert(stored.end(), z.begin(), z.end());
                table.push_back({z.size(), n});
                at += n;
            }
            const std::string label = "item " + std::to_string(c.item) + ", length " + std::to_string(c.length);

            std::vector<uint8_t> out(data.size(), 0xA5);
            std::vector<uint64_t> reported;
            bool prefixHeld = true;
            std::vector<uint8_t> seen;  // the final part as first reported
            const XisfFinished finished = [&](uint64_t n) {
                if (n > out.size()) return reported.push_back(n);
                prefixHeld = prefixHeld && std::equal(out.begin(), out.begin() + std::ptrdiff_t(n), data.begin());
                seen.assign(out.begin(), out.begin() + std::ptrdiff_t(n));
                reported.push_back(n);
            };
            ASSERT_TRUE(decodeXisfBlockInto("lz4", stored.data(), table, out.data(), out.size(), c.item, nullptr,
                                            finished))
                << label;
            EXPECT_EQ(out, data) << label;
            EXPECT_TRUE(prefixHeld) << label;
            ASSERT_FALSE(reported.empty()) << label;
            EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end())) << label;
            EXPECT_EQ(reported.back(), data.size()) << label;

            // Read piece by piece from a source, as the file reader does: the
            // same result, and each subblock's stored bytes fetched whole.
            std::vector<uint8_t> fromSource(data.size(), 0x5A);
            bool piecesWhole = true;
            const XisfStoredSource source = [&](uint64_t offset, std::size_t n) -> const uint8_t* {
                uint64_t start = 0;
                bool match = false;
                for (const XisfSubblock& pair : table) {
                    match = match || (start == offset && pair.stored == n);
                    start += pair.stored;
                }
                piecesWhole = piecesWhole && match;
                return stored.data() + offset;
            };
            ASSERT_TRUE(decodeXisfBlockInto("lz4", source, table, fromSource.data(), fromSource.size(), c.item, {},
                                            nullptr))
                << label;
            EXPECT_EQ(fromSource, data) << label;
            EXPECT_TRUE(piecesWhole) << label;

            // The whole stream unshuffled in memory reports its tiles alike.
            std::vector<uint8_t> whole(data.size());
            reported.clear();
            unshuffleBytesTo(sh.data(), sh.size(), whole.data(), c.item, [&](uint64_t n) { reported.push_back(n); });
            EXPECT_EQ(whole, data) << label;
            ASSERT_FALSE(reported.empty()) << label;
            EXPECT_EQ(reported.back(), data.size()) << label;
        }
    });
}

TEST(XisfBlocks, AFailedReadOfAStoredSubblockIsReported) {
    const std::vector<uint8_t> data = noise(4 * 3000, 3);
    const std::vector<uint8_t> sh = shuffle(data, 4);
    auto [stored, text] = compressPieces("zstd", sh, {3000, 3000, 3000, 3000});
    std::vector<XisfSubblock> table;
    ASSERT_TRUE(parseXisfSubblocks("zstd", text, stored.size(), sh.size(), table, nullptr));
    for (const std::size_t item : {std::size_t(0), std::size_t(4)}) {
        int calls = 0;
        const XisfStoredSource failing = [&](uint64_t offset, std::size_t) -> const uint8_t* {
            return ++calls < 3 ? stored.data() + offset : nullptr;
        };
        std::vector<uint8_t> out(sh.size());
        std::string error;
        EXPECT_FALSE(decodeXisfBlockInto("zstd", failing, table, out.data(), out.size(), item, {}, &error));
        EXPECT_EQ(error, "failed to read XISF pixel block.");
    }
}

TEST(XisfBlocks, UnshuffleEdges) {
    std::vector<uint8_t> v = {1, 2, 3, 4, 5};
    unshuffleBytes(v, 1);
    EXPECT_EQ(v, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    std::vector<uint8_t> empty;
    unshuffleBytes(empty, 4);
    EXPECT_TRUE(empty.empty());
    // Two items of four bytes stored byte-plane by byte-plane, then two
    // trailing bytes that stay put.
    std::vector<uint8_t> ten = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};
    unshuffleBytes(ten, 4);
    EXPECT_EQ(ten, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    std::vector<uint8_t> out(10);
    const std::vector<uint8_t> sh = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9};
    unshuffleBytesTo(sh.data(), sh.size(), out.data(), 4);
    EXPECT_EQ(out, ten);
}

TEST(XisfBlocks, DamagedTablesAndStreamsAreRefused) {
    const std::vector<uint8_t> data = sampleData(3000);
    auto [stored, table] = compressPieces("zstd", data, {1000, 2000});
    const std::size_t s1 = stored.size() - compressXisfBlock("zstd", data.data() + 1000, 2000).size();
    const std::size_t s2 = stored.size() - s1;
    const std::vector<uint8_t> zl = compressXisfBlock("zlib", data.data(), data.size());
    std::vector<uint8_t> zlTrailing = zl;
    zlTrailing.push_back(0);
    std::vector<uint8_t> badHeader = stored;
    badHeader[1] ^= 0xFF;
    std::vector<uint8_t> badTail = stored;
    badTail[stored.size() - 3] ^= 0xFF;
    const uint64_t wrap = ~uint64_t(0) - 99;  // wraps to the right totals with a second pair

    struct Case {
        std::string name;
        std::string codec;
        std::vector<uint8_t> stored;
        uint64_t u;
        std::string table;
        std::string error;
    };
    const Case cases[] = {
        {"stored lengths exceed", "zstd", stored, 3000, pairText(s1 + 5, 1000) + ":" + pairText(s2, 2000),
         "XISF subblock lengths exceed the block they describe."},
        {"uncompressed falls short", "zstd", stored, 3000, pairText(s1, 1000) + ":" + pairText(s2, 1999),
         "XISF subblocks do not add up to the uncompressed block length."},
        {"not a number", "zstd", stored, 3000, "abc,1000:" + pairText(s2, 2000), "malformed XISF subblocks attribute."},
        {"stored zero", "zstd", stored, 3000, "0,1000:" + pairText(s2, 2000), "invalid XISF subblock lengths."},
        {"separators exchanged", "zstd", stored, 3000,
         std::to_string(s1) + ":1000," + std::to_string(s2) + ":2000", "malformed XISF subblocks attribute."},
        {"third field", "zstd", stored, 3000, pairText(s1, 1000) + ",7:" + pairText(s2, 2000),
         "malformed XISF subblocks attribute."},
        {"accounts for less", "zstd", stored, 3000, pairText(s1, 1000) + ":" + pairText(s2 - 1, 2000),
         "XISF subblocks do not add up to the stored block length."},
        {"out of range", "zstd", stored, 3000, "99999999999999999999999,1:1,1", "malformed XISF subblocks attribute."},
        {"only blanks", "zstd", stored, 3000, " : \t:\r\n:", "empty XISF subblocks attribute."},
        {"wrapping lengths", "zstd", stored, 3000,
         std::to_string(wrap) + ",1000:" + std::to_string(stored.size() + 100) + ",2000",
         "XISF subblock lengths exceed the block they describe."},
        {"subblock claims more", "zstd", stored, 3001, pairText(s1, 1001) + ":" + pairText(s2, 2000),
         "zstd: decompressed size mismatch."},
        {"zlib trailing bytes", "zlib", zlTrailing, 3000, "", "zlib: decompress failed."},
        {"zlib claims more", "zlib", zl, 3001, "", "zlib: decompress failed."},
        {"lz4 claims more", "lz4", compressXisfBlock("lz4", data.data(), data.size()), 3001, "",
         "lz4: decompress failed."},
        {"unknown codec", "brotli", stored, 3000, "", "unsupported XISF compression codec: brotli"},
        // 40 bytes cannot become a terabyte: refused before the output exists.
        {"beyond any stream", "zstd", std::vector<uint8_t>(40, 1), uint64_t(1) << 40, "",
         "zstd: decompressed size mismatch."},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.codec, c.stored, c.u, c.table);
        EXPECT_FALSE(d.ok) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
    }
    // Damaged header or tail: a zstd error of some kind, never success.
    for (const auto& damaged : {badHeader, badTail}) {
        const Decoded d = decode("zstd", damaged, 3000, table);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error.rfind("zstd", 0), 0u) << d.error;
    }
    std::vector<uint8_t> lzDamaged = compressXisfBlock("lz4", data.data(), data.size());
    lzDamaged[0] ^= 0xF0;
    lzDamaged.back() ^= 0xFF;
    EXPECT_FALSE(decode("lz4", lzDamaged, 3000).ok);
}

TEST(XisfBlocks, SubblockCountLimit) {
    // Raw one-byte subblocks (equal lengths) need no codec.
    const std::vector<uint8_t> bytes = noise(65537, 5);
    std::string table;
    table.reserve(65537 * 4);
    for (int i = 0; i < 65536; ++i) table += i ? ":1,1" : "1,1";
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + 65536);
    const Decoded ok = decode("lz4", first, 65536, table);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.bytes, first);
    const Decoded tooMany = decode("lz4", bytes, 65537, table + ":1,1");
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.error, "too many XISF subblocks.");
}

namespace {

// Compressible bytes with some texture: runs, ramps and noise, so the
// codecs write real compressed blocks of several kinds.
std::vector<uint8_t> textured(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t band = (i / 5000) % 3;
        v[i] = band == 0 ? uint8_t(i / 777) : band == 1 ? uint8_t((i * 13) % 251) : uint8_t(seed >> 28);
    }
    return v;
}

// Checks decodeXisfBlockInto against data for stored bytes of one subblock
// (or the given table): the items come back whole, and every part told
// final holds its decoded bytes then and is never written again: the
// callback inverts it, as a caller converting in place changes it.
void expectShuffledDecode(const std::string& codec, const std::vector<uint8_t>& stored,
                          const std::vector<XisfSubblock>& table, const std::vector<uint8_t>& data,
                          std::size_t item, const std::string& label) {
    std::vector<uint8_t> out(data.size(), 0xA5);
    std::vector<uint64_t> reported;
    bool decodedWhenTold = true, keptAfter = true;
    uint64_t changed = 0;  // the leading part inverted so far
    const XisfFinished finished = [&](uint64_t n) {
        reported.push_back(n);
        if (n > out.size() || n < changed) return;
        for (uint64_t i = 0; i < changed; ++i) keptAfter = keptAfter && out[i] == uint8_t(~data[i]);
        for (uint64_t i = changed; i < n; ++i) {
            decodedWhenTold = decodedWhenTold && out[i] == data[i];
            out[i] = uint8_t(~out[i]);
        }
        changed = n;
    };
    std::string error;
    ASSERT_TRUE(decodeXisfBlockInto(codec, stored.data(), table, out.data(), out.size(), item, &error, finished))
        << label << ": " << error;
    std::vector<uint8_t> inverted(data.size());
    std::transform(data.begin(), data.end(), inverted.begin(), [](uint8_t b) { return uint8_t(~b); });
    EXPECT_TRUE(out == inverted) << label;
    EXPECT_TRUE(decodedWhenTold) << label;
    EXPECT_TRUE(keptAfter) << label;
    ASSERT_FALSE(reported.empty()) << label;
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end())) << label;
    EXPECT_EQ(reported.back(), data.size()) << label;
    EXPECT_GT(reported.size(), data.size() / item / (2 * kXisfStreamPieceBytes)) << label << ": told in pieces";
}

} // namespace

// The lengths of zstd frames ending at the given stream positions (in
// increasing order); the stream's rest makes one more frame.
std::vector<std::size_t> framesEndingAt(const std::vector<std::size_t>& ends) {
    std::vector<std::size_t> lengths;
    std::size_t at = 0;
    for (std::size_t end : ends) {
        lengths.push_back(end - at);
        at = end;
    }
    return lengths;
}

// Items per staging block; for an item size placed plane by plane, the
// count a block of that size would hold, to cut its stream alike.
std::size_t blockItems(std::size_t item) {
    const std::size_t staged = xisfStagedBlockItems(item);
    return staged ? staged : kXisfStageBytes / item;
}

// Frames of one byte across the first plane boundary and across the second
// staging block's boundary in the last plane (both sides of it), then a
// frame ending inside a block of the last plane and one ending two items
// into the next block, for a stream of length bytes of item-byte items.
std::vector<std::size_t> framesAcrossBlocks(std::size_t item, std::size_t length) {
    const std::size_t items = length / item, block = blockItems(item);
    const std::size_t last = items * (item - 1);  // where the last plane starts
    return framesEndingAt({items - 1, items, items + 1, last + block - 2, last + block - 1, last + block,
                           last + block + 1, last + block + 2, last + block + block / 2 + 3, last + 2 * block + 2});
}

// One shuffled unit of a streaming codec is decoded a piece at a time:
// lengths on, off and below the piece size, item sizes of every kind,
// several zstd frames cut across pieces and planes. Items of the sizes
// staged block by block also come in totals below one staging block,
// of exactly one, of one and an item, and in pieces of a single byte
// across plane and block boundaries.
TEST(XisfBlocks, OneShuffledStreamUnitDecodesPieceByPiece) {
    // Every vector flavour places the byte planes.
    forEachSimdFlavour([&] {
        constexpr std::size_t P = kXisfStreamPieceBytes;
        struct Case {
            std::size_t item;
            std::size_t length;
            std::vector<std::size_t> frames;  // zstd frame lengths; the last takes the rest
        };
        const std::size_t B2 = blockItems(2), B4 = blockItems(4), B8 = blockItems(8);
        const Case cases[] = {
            {4, 4 * P, {}},           // a whole number of pieces and items
            {4, 2 * P + 4 * 999 + 3, {}},  // neither, with trailing bytes
            {4, P / 3, {}},           // less than one piece
            {2, 2 * P + 1, {}},
            {8, P + 8 * 77 + 5, {}},
            {3, 3 * (P / 2) + 2, {}},  // an item size that is no word
            {4, 4 * 1000 + 3, {}},
            {4, 3 * P + 11, {P / 3, P + 17, 5}},  // frames ending inside pieces and planes
            {2, 2 * (B2 - 1) + 1, {}},            // less than one staging block
            {4, 4 * B4, {}},                      // exactly one
            {8, 8 * B8 + 7, {}},                  // exactly one, with trailing bytes
            {2, 2 * (B2 + 1), {}},                // one and an item
            {4, 4 * (B4 + 1) + 3, {}},
            {8, 8 * (B8 + 1), {}},
            {5, 5 * 3001 + 4, {}},                // an odd item size
            {2, 2 * (3 * B2 + 5) + 1, framesAcrossBlocks(2, 2 * (3 * B2 + 5) + 1)},
            {4, 4 * (3 * B4 + 5) + 3, framesAcrossBlocks(4, 4 * (3 * B4 + 5) + 3)},
            {8, 8 * (3 * B8 + 5), framesAcrossBlocks(8, 8 * (3 * B8 + 5))},
            // The last plane in pieces of a piece's size, ending mid-block.
            {4, 4 * (P + 3 * B4 / 2), framesEndingAt({3 * (P + 3 * B4 / 2) + B4 / 2 + 1})},
        };
        for (const Case& c : cases) {
            const std::vector<uint8_t> data = textured(c.length, uint32_t(c.length));
            const std::vector<uint8_t> sh = shuffle(data, c.item);
            for (const char* codec : {"zstd", "zlib"}) {
                if (!c.frames.empty() && std::string(codec) != "zstd") continue;
                std::vector<std::size_t> cuts = c.frames;
                if (!cuts.empty()) cuts.push_back(sh.size() - std::accumulate(cuts.begin(), cuts.end(), std::size_t(0)));
                else cuts = {sh.size()};
                const std::vector<uint8_t> stored = compressPieces(codec, sh, cuts).first;
                ASSERT_NE(stored.size(), sh.size());
                const std::string label = std::string(codec) + " item " + std::to_string(c.item) + " length " +
                                          std::to_string(c.length) + " frames " + std::to_string(cuts.size());
                expectShuffledDecode(codec, stored, {{stored.size(), sh.size()}}, data, c.item, label);
            }
        }
    });
}

// Subblocks past the gathering decoder's scratch each go through the
// stream decoder in turn, the second starting inside a byte plane. In a
// longer block the second may be stored as it is, its bytes starting with
// a real stream that reaches into the last plane before the rest breaks
// it: the try's pieces are all placed again as the stored bytes, and the
// third subblock, the rest of the last plane, follows as usual.
TEST(XisfBlocks, LargeShuffledSubblocksDecodeAsStreamsInTurn) {
    const std::size_t item = 8;
    const std::size_t half = (std::size_t(64) << 20) / item + 4096;  // above the gathering limit per subblock
    for (const char* codec : {"zstd", "zlib"}) {
        for (const bool raw : {false, true}) {
            const std::size_t total = raw ? 4 * half + 5 : 2 * half + 5;
            std::vector<uint8_t> sh = shuffle(textured(total, 3), item);
            std::vector<uint8_t> stored;
            std::string text;
            if (raw) {
                // The stored subblock starts half a subblock before the last
                // plane and ends a quarter of one into it; its stream of
                // sevens reaches an eighth of one into that plane.
                const std::size_t lastPlane = total / item * (item - 1);
                const std::size_t from = lastPlane - half / 2, to = lastPlane + half / 4;
                const std::vector<uint8_t> sevens(half / 2 + half / 8, 7);
                std::vector<uint8_t> second = compressXisfBlock(codec, sevens.data(), sevens.size());
                const std::vector<uint8_t> rest = noise(to - from - second.size(), 17);
                second.insert(second.end(), rest.begin(), rest.end());
                std::copy(second.begin(), second.end(), sh.begin() + std::ptrdiff_t(from));
                const std::vector<uint8_t> first = compressXisfBlock(codec, sh.data(), from);
                const std::vector<uint8_t> third = compressXisfBlock(codec, sh.data() + to, total - to);
                for (const std::vector<uint8_t>* part : {&first, &std::as_const(second), &third})
                    stored.insert(stored.end(), part->begin(), part->end());
                text = pairText(first.size(), from) + ":" + pairText(second.size(), second.size()) + ":" +
                       pairText(third.size(), total - to);
            } else {
                std::tie(stored, text) = compressPieces(codec, sh, {half, sh.size() - half});
            }
            std::vector<uint8_t> data = sh;
            unshuffleBytes(data, item);
            std::vector<XisfSubblock> table;
            ASSERT_TRUE(parseXisfSubblocks(codec, text, stored.size(), sh.size(), table, nullptr));
            expectShuffledDecode(codec, stored, table, data, item, std::string(codec) + (raw ? " raw second" : ""));
        }
    }
}

// A unit as long as its content is tried as a stream first: one that
// decodes for a while and then breaks is taken as stored after all, the
// pieces the try wrote overwritten and never told final.
// The try may end before the last plane or reach into it, for items of
// every size, in every vector flavour (such a unit is placed plane by
// plane).
TEST(XisfBlocks, ShuffledUnitThatBreaksOffAfterSomePiecesIsTakenAsStored) {
    constexpr std::size_t P = kXisfStreamPieceBytes;
    struct Case {
        std::size_t item;
        std::size_t decoded;  // bytes the try decodes before it breaks
    };
    forEachSimdFlavour([&] {
        for (const Case c : {Case{4, P + P / 2}, Case{4, 3 * P - P / 8}, Case{2, 2 * P + P / 2}, Case{8, 3 * P - P / 5},
                             Case{3, 2 * P + P / 3}}) {
            const std::vector<uint8_t> start(c.decoded, 7);
            std::vector<uint8_t> stored = compressXisfBlock("zstd", start.data(), start.size());
            ASSERT_LT(stored.size(), P);
            const std::vector<uint8_t> rest = noise(3 * P - stored.size(), 11);
            stored.insert(stored.end(), rest.begin(), rest.end());
            std::vector<uint8_t> data = stored;
            unshuffleBytes(data, c.item);
            expectShuffledDecode("zstd", stored, {{stored.size(), stored.size()}}, data, c.item,
                                 "item " + std::to_string(c.item) + ", broken after " + std::to_string(c.decoded));
        }
    });
}

// The stream decoder reaches every verdict of the whole-block decoder,
// with its texts: truncated and damaged streams, lengths one short or one
// long, bytes after the stream, frames of a window beyond the streaming
// default and frames with checksums.
TEST(XisfBlocks, ShuffledStreamsFailAndSucceedAsWholeDecodesDo) {
    constexpr std::size_t P = kXisfStreamPieceBytes;
    const std::vector<uint8_t> data = textured(2 * P + 4 * 321 + 1, 5);
    const std::vector<uint8_t> sh = shuffle(data, 4);

    struct Variant {
        std::string name;
        std::vector<uint8_t> stored;
        uint64_t u;
    };
    std::vector<std::pair<std::string, std::vector<Variant>>> codecs;
    for (const char* codec : {"zstd", "zlib"}) {
        const std::vector<uint8_t> z = compressXisfBlock(codec, sh.data(), sh.size());
        std::vector<Variant> variants = {{"intact", z, sh.size()},
                                         {"one short", z, sh.size() + 1},
                                         {"one long", z, sh.size() - 1},
                                         {"a byte after", z, sh.size()}};
        variants.back().stored.push_back(0);
        for (std::size_t k = 1; k < 8; ++k)
            variants.push_back({"cut at " + std::to_string(k) + "/8",
                                std::vector<uint8_t>(z.begin(), z.begin() + std::ptrdiff_t(z.size() * k / 8)),
                                sh.size()});
        variants.push_back({"last byte cut", std::vector<uint8_t>(z.begin(), z.end() - 1), sh.size()});
        for (std::size_t i = 0; i < 48; ++i) {
            const std::size_t at = i < 16 ? i : i < 40 ? (z.size() * (i - 15)) / 25 : z.size() - (48 - i);
            Variant v{"byte " + std::to_string(at) + " flipped", z, sh.size()};
            v.stored[std::min(at, z.size() - 1)] ^= uint8_t(0x5A + i);
            variants.push_back(v);
        }
        codecs.push_back({codec, variants});
    }
    // zstd frames as other writers make them: a checksum, no stated
    // content size, and a window of 2^28 bytes, past what a streaming
    // decoder takes by default and past the block's own size.
    {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 28);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
        std::vector<uint8_t> z(ZSTD_compressBound(sh.size()));
        ZSTD_outBuffer out{z.data(), z.size(), 0};
        // Given in two parts, so the compressor cannot size the window down.
        ZSTD_inBuffer first{sh.data(), P, 0};
        ZSTD_compressStream2(cctx, &out, &first, ZSTD_e_continue);
        ZSTD_inBuffer rest{sh.data() + P, sh.size() - P, 0};
        ASSERT_EQ(ZSTD_compressStream2(cctx, &out, &rest, ZSTD_e_end), 0u);
        ZSTD_freeCCtx(cctx);
        z.resize(out.pos);
        ASSERT_EQ(ZSTD_getFrameContentSize(z.data(), z.size()), ZSTD_CONTENTSIZE_UNKNOWN);
        // A streaming decoder with its default limits refuses the frame.
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        std::vector<uint8_t> piece(P);
        ZSTD_outBuffer dout{piece.data(), piece.size(), 0};
        ZSTD_inBuffer din{z.data(), z.size(), 0};
        EXPECT_TRUE(ZSTD_isError(ZSTD_decompressStream(dctx, &dout, &din)));
        ZSTD_freeDCtx(dctx);
        std::vector<Variant>& zstd = codecs[0].second;
        zstd.push_back({"large window with checksum", z, sh.size()});
        z[z.size() - 2] ^= 0x10;
        zstd.push_back({"checksum damaged", z, sh.size()});
    }
    std::size_t failures = 0;
    for (const auto& [codec, variants] : codecs)
        for (const Variant& v : variants) {
            const std::string label = codec + " " + v.name;
            std::vector<uint8_t> whole(std::size_t(v.u));
            std::string wholeError;
            const bool wholeOk = decodeXisfSubblock(codec, v.stored.data(), v.stored.size(), whole.data(),
                                                    whole.size(), &wholeError);
            std::vector<XisfSubblock> table;
            std::string error;
            bool ok = parseXisfSubblocks(codec, "", v.stored.size(), v.u, table, &error);
            std::vector<uint8_t> out(std::size_t(v.u));
            if (ok) ok = decodeXisfBlockInto(codec, v.stored.data(), table, out.data(), out.size(), 4, &error);
            EXPECT_EQ(ok, wholeOk) << label;
            EXPECT_EQ(error, wholeError) << label;
            if (ok && wholeOk) {
                unshuffleBytes(whole, 4);
                EXPECT_TRUE(out == whole) << label;
            }
            failures += wholeOk ? 0 : 1;
        }
    // The table above is made of failures but for a few.
    EXPECT_GT(failures, 40u);
}

// A frame whose header states a window smaller than its matches reach is
// refused by a streaming decoder but read by the whole decoder: the block
// still decodes, its items told final before the stream broke off kept
// as they were, for items of every size.
TEST(XisfBlocks, FrameStatingTooSmallAWindowDecodesAsBefore) {
    constexpr std::size_t P = kXisfStreamPieceBytes;
    const std::size_t period = 1200000;
    struct Case {
        std::size_t item, items;
    };
    // Only the last byte plane repeats, 1.2 million bytes back: the stream
    // breaks off a piece after that plane began, its first items final.
    for (const Case c : {Case{4, (4 * P) / 3 + 2}, Case{2, 2 * P + 3}, Case{8, period + P / 2 + 1},
                         Case{3, 2 * P + 1}}) {
        const std::string label = "item " + std::to_string(c.item);
        std::vector<uint8_t> data = noise(c.item * c.items, 9);
        const std::vector<uint8_t> last = noise(period, 10);
        for (std::size_t j = 0; j < c.items; ++j) data[c.item * j + c.item - 1] = last[j % period];
        const std::vector<uint8_t> sh = shuffle(data, c.item);
        std::vector<uint8_t> z = compressXisfBlock("zstd", sh.data(), sh.size());
        ASSERT_EQ(z[4] & 0x20, 0) << "single-segment frame: byte 5 is no window descriptor";
        z[5] = (17 - 10) << 3;  // a 128 KiB window
        std::vector<uint8_t> whole(sh.size());
        ASSERT_TRUE(decodeXisfSubblock("zstd", z.data(), z.size(), whole.data(), whole.size(), nullptr)) << label;
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        std::vector<uint8_t> piece(P);
        ZSTD_inBuffer din{z.data(), z.size(), 0};
        std::size_t rc = 1;
        while (rc != 0 && !ZSTD_isError(rc)) {
            ZSTD_outBuffer dout{piece.data(), piece.size(), 0};
            rc = ZSTD_decompressStream(dctx, &dout, &din);
        }
        ZSTD_freeDCtx(dctx);
        ASSERT_TRUE(ZSTD_isError(rc)) << label << ": the stream decoder took the frame";
        expectShuffledDecode("zstd", z, {{z.size(), sh.size()}}, data, c.item, label + ", window too small");
        // And the error texts of a damaged frame of that kind are the whole decoder's.
        z[z.size() / 2] ^= 0x3C;
        std::string wholeError, error;
        const bool wholeOk = decodeXisfSubblock("zstd", z.data(), z.size(), whole.data(), whole.size(), &wholeError);
        std::vector<uint8_t> out(sh.size());
        EXPECT_EQ(decodeXisfBlockInto("zstd", z.data(), {{z.size(), sh.size()}}, out.data(), out.size(), c.item,
                                      &error),
                  wholeOk)
            << label;
        EXPECT_EQ(error, wholeError) << label;
    }
}
