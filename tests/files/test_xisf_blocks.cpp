#include "files/xisf_blocks.h"

#include "xisf_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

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
