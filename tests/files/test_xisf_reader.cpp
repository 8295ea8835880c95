/*
 * Loads XISF images from files and from memory and checks the samples, the error texts and what
 * happens to the caller's image and solution handle. Expected samples come from a rule in the test
 * support code: fixtureRaw gives the raw value for a position and unitValue maps it to the unit
 * range, so no reference images are needed. Most tests assemble a stream with imageStream or
 * rawStream and pass it to loadBytes, which runs both loading routes and compares them. Refusal
 * tests then change one detail of a good stream and expect one exact text.
 */
#include "files/xisf_blocks.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "astrometry/wcs_handle.h"

#include "xisf_test_support.h"

#include "tests/engine/each_simd_flavour.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

using namespace xisftest;

namespace {

// Checks the shape first and then each sample against the rule. The ASSERT macros return from this
// helper only, so a caller keeps running after a mismatch unless it looks for failures itself.
void expectRuleImage(const qve::Image& img, const std::string& format, int width, int height, int fileChannels) {
    // One or two file channels give a grey image from the first channel; three or more give colour
    // from the first three.
    const int out = fileChannels < 3 ? 1 : 3;
    ASSERT_EQ(img.width, width);
    ASSERT_EQ(img.height, height);
    ASSERT_EQ(img.channels, out);
    EXPECT_EQ(img.color, out == 3 ? 1 : 0);
    ASSERT_EQ(img.samples.size(), std::size_t(width) * height * out);
    const uint64_t plane = uint64_t(width) * height;
    for (int c = 0; c < out; ++c)
        for (uint64_t i = 0; i < plane; ++i) {
            // The file stores its channels one plane after the other, so sample i of channel c is
            // number c * plane + i.
            const float want = unitValue(format, fixtureRaw(format, c * plane + i, c));
            ASSERT_EQ(img.plane(c)[i], want) << "channel " << c << " sample " << i;
        }
}

struct HeaderResult {
    bool ok;
    std::string error;
    XisfImageInfo info;
};

// Runs the header step alone, so a test can look at the parsed fields of a file that has no pixel
// data.
HeaderResult readHeaderOf(const std::vector<uint8_t>& bytes) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    HeaderResult r{};
    std::string header;
    r.ok = readXisfHeader(in, r.info, header, &r.error);
    return r;
}

// Loads with a sentinel image and solution handle so a refusal can be seen
// to leave both alone.
struct LoadResult {
    bool ok;
    std::string error;
    qve::Image image;
};

// Loads the bytes through a temporary file and again from memory, and demands the same result from
// both. Because of this, each test that calls it covers the two routes at once.
LoadResult loadBytes(const std::vector<uint8_t>& bytes, const std::string& name = "in.xisf") {
    const std::string path = writeTemp(name, bytes);
    LoadResult r{};
    // Decoded samples lie between 0 and 1, so 7 and 8 cannot be mistaken for anything a load has
    // produced.
    r.image = qve::Image(2, 1, 1, 0);
    r.image.samples = {7.0f, 8.0f};
    qve::Wcs wcs;
    r.ok = loadXisf(path, r.image, wcs, &r.error);
    // A refused load must hand the caller's image and handle back as they were, so nothing may be
    // written to them before the last check has passed.
    if (!r.ok) {
        EXPECT_EQ(r.image.width, 2);
        EXPECT_EQ(r.image.samples, (std::vector<float>{7.0f, 8.0f}));
        EXPECT_FALSE(wcs.valid);
    }
    // The same bytes already in memory give the same outcome, image and text.
    qve::Image fromMemory(2, 1, 1, 0);
    fromMemory.samples = {7.0f, 8.0f};
    qve::Wcs memoryWcs;
    std::string memoryError;
    // The path goes along with the bytes here, and the error text has to match that of the file
    // route word for word.
    EXPECT_EQ(loadXisfBytes(bytes.data(), bytes.size(), path, fromMemory, memoryWcs, &memoryError), r.ok);
    EXPECT_EQ(memoryError, r.error);
    EXPECT_EQ(fromMemory.width, r.image.width);
    EXPECT_EQ(fromMemory.height, r.image.height);
    EXPECT_EQ(fromMemory.channels, r.image.channels);
    EXPECT_EQ(fromMemory.samples, r.image.samples);
    // Only validity is compared, since the two loads fill separate handles.
    EXPECT_EQ(memoryWcs.valid, wcs.valid);
    return r;
}

// Builds the attributes of the Image element. Anything in more is added behind a space, so callers
// pass it without a leading one.
std::string geometryAttrs(int w, int h, int c, const std::string& format, const std::string& more = "") {
    return "geometry=\"" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(c) +
           "\" sampleFormat=\"" + format + "\"" + (more.empty() ? "" : " " + more);
}

} // namespace

// Files whose blocks were made by the zstd and lz4 programs and by Python's
// zlib, shuffled and assembled by make_xisf_fixtures.py.
struct FixtureCase {
    const char* file;
    // Format and channel count are stated again by hand and choose the rule the samples are
    // checked with, so they must agree with what the file itself declares.
    const char* format;
    int channels;
};

// Carries no state; it exists so that the cases below can be run as separate named tests.
class OutsideFixtures : public ::testing::TestWithParam<FixtureCase> {};

// All fixtures are 24 x 16. The file route is checked against the rule, and the memory route then
// only has to equal the file route.
TEST_P(OutsideFixtures, DecodeToTheRuleSamples) {
    const FixtureCase& fc = GetParam();
    qve::Image img;
    qve::Wcs wcs;
    std::string error;
    ASSERT_TRUE(loadXisf(fixture(fc.file), img, wcs, &error)) << error;
    expectRuleImage(img, fc.format, 24, 16, fc.channels);

    std::ifstream in(fixture(fc.file), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qve::Image fromMemory;
    ASSERT_TRUE(loadXisfBytes(bytes.data(), bytes.size(), fixture(fc.file), fromMemory, wcs, &error)) << error;
    EXPECT_EQ(fromMemory.samples, img.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, OutsideFixtures,
    ::testing::Values(FixtureCase{"u8_gray_plain.xisf", "UInt8", 1},
                      FixtureCase{"u16_rgb_plain_le.xisf", "UInt16", 3},
                      FixtureCase{"u16_rgb_plain_be.xisf", "UInt16", 3},
                      FixtureCase{"f32_rgb_zstd.xisf", "Float32", 3},
                      FixtureCase{"f32_rgb_zstd_sh.xisf", "Float32", 3},
                      FixtureCase{"f32_rgb_zstd_sh_sub.xisf", "Float32", 3},
                      FixtureCase{"u16_rgb_zstd_frames.xisf", "UInt16", 3},
                      FixtureCase{"u16_gray_zlib_sh_be.xisf", "UInt16", 1},
                      FixtureCase{"f32_rgb_zlib_sub.xisf", "Float32", 3},
                      FixtureCase{"u8_rgb_lz4_sub.xisf", "UInt8", 3},
                      FixtureCase{"u32_rgb_lz4hc_sh.xisf", "UInt32", 3},
                      FixtureCase{"f32_gray_lz4_sh_sub.xisf", "Float32", 1}),
    [](const auto& info) {
        // A test name may hold only letters, digits and underscores, so the text is cut at the
        // dot: "u8_gray_plain.xisf" becomes "u8_gray_plain".
        std::string n = info.param.file;
        return n.substr(0, n.find('.'));
    });

// Every codec with and without shuffling, as one unit and in subblocks,
// through our own compressor: the paths the reader takes differ for each
// (in place, scratch per subblock, whole shuffled unit).
struct CodecCase {
    const char* codec;
    const char* format;
    int channels;
    bool shuffled;
    // With a value of 1 the stream gets no subblocks attribute at all.
    int subblocks;
};

class CodecMatrix : public ::testing::TestWithParam<CodecCase> {};

// Packs the rule pixels in the way the case asks for and expects the reader to give them back.
TEST_P(CodecMatrix, RoundTripsThroughTheReader) {
    const CodecCase& cc = GetParam();
    const int w = 31, h = 9;
    const std::vector<uint8_t> raw = fixturePixels(cc.format, w, h, cc.channels);
    // Shuffling covers the whole image before it is cut, so one subblock does not hold complete
    // samples. The reader can undo the shuffling only across subblock borders.
    const std::vector<uint8_t> data = cc.shuffled ? shuffle(raw, sampleBytes(cc.format)) : raw;
    std::vector<uint8_t> block;
    std::string table;
    // Rounds up so that the last piece is the short one. For 31 x 9 x 3 Float32 there are 3348
    // bytes; seven pieces give a step of 479, with 474 bytes left for the last.
    const std::size_t step = (data.size() + cc.subblocks - 1) / cc.subblocks;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const std::size_t n = std::min(step, data.size() - at);
        const std::vector<uint8_t> z = compressXisfBlock(cc.codec, data.data() + at, n);
        ASSERT_FALSE(z.empty());
        block.insert(block.end(), z.begin(), z.end());
        // Each entry is the stored size and the unpacked size of one piece, with colons between
        // entries, such as "120,479:118,479".
        if (cc.subblocks > 1) table += (table.empty() ? "" : ":") + std::to_string(z.size()) + "," + std::to_string(n);
    }
    // The size stated here is that of the whole unpacked image, also when the data is cut into
    // subblocks.
    const std::string compression =
        std::string(cc.codec) + (cc.shuffled ? "+sh" : "") + ":" + std::to_string(raw.size());
    std::vector<uint8_t> stream = buildXisfTestFile(w, h, cc.channels, block, compression, table);
    // The test stream states Float32; put the real format in.
    std::string text(stream.begin(), stream.end());
    const std::string from = "sampleFormat=\"Float32\"";
    const std::string to = "sampleFormat=\"" + std::string(cc.format) + "\"";
    // Swapping the text in place keeps the block offset right only while both texts are equally
    // long. UInt16 is one character shorter than Float32, so such a case takes the rebuild.
    if (to.size() != from.size()) {
        // Different lengths would move the block: rebuild by hand instead.
        stream = imageStream(geometryAttrs(w, h, cc.channels, cc.format,
                                           "compression=\"" + compression + "\"" +
                                               (table.empty() ? "" : " subblocks=\"" + table + "\"")),
                             block);
    } else {
        text.replace(text.find(from), from.size(), to);
        stream.assign(text.begin(), text.end());
    }
    const LoadResult r = loadBytes(stream);
    ASSERT_TRUE(r.ok) << r.error;
    expectRuleImage(r.image, cc.format, w, h, cc.channels);
}

INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CodecMatrix,
    ::testing::Values(CodecCase{"zstd", "Float32", 3, false, 1}, CodecCase{"zstd", "Float32", 3, true, 1},
                      CodecCase{"zstd", "UInt16", 1, true, 4}, CodecCase{"zstd", "UInt8", 3, false, 5},
                      CodecCase{"zlib", "Float32", 1, true, 1}, CodecCase{"zlib", "UInt32", 3, true, 3},
                      CodecCase{"zlib", "UInt16", 3, false, 2}, CodecCase{"lz4", "Float32", 3, true, 7},
                      CodecCase{"lz4", "UInt8", 1, true, 1}, CodecCase{"lz4", "UInt32", 1, false, 1},
                      CodecCase{"lz4hc", "Float32", 1, false, 3}, CodecCase{"lz4hc", "UInt16", 3, true, 2},
                      // Odd channel counts decode through a buffer of their own.
                      CodecCase{"zstd", "Float32", 4, true, 1}, CodecCase{"lz4", "UInt16", 2, true, 3}),
    [](const auto& info) {
        // Joins the fields with underscores so that a failing case can be told from its name, for
        // example "zstd_UInt16_1ch_sh_4". Two cases with equal fields would clash.
        const CodecCase& c = info.param;
        return std::string(c.codec) + "_" + c.format + "_" + std::to_string(c.channels) + "ch" +
               (c.shuffled ? "_sh" : "") + "_" + std::to_string(c.subblocks);
    });

// Both files hold the same picture, so a missing or doubled byte swap shows as a difference
// without the rule being involved.
TEST(XisfReader, BigEndianFileReadsLikeItsLittleEndianTwin) {
    qve::Image le, be;
    qve::Wcs wcs;
    ASSERT_TRUE(loadXisf(fixture("u16_rgb_plain_le.xisf"), le, wcs, nullptr));
    ASSERT_TRUE(loadXisf(fixture("u16_rgb_plain_be.xisf"), be, wcs, nullptr));
    EXPECT_EQ(le.samples, be.samples);
}

// A second channel of a grey file and a fourth of a colour file are dropped, not blended into the
// others; the rule check would notice any mixing.
TEST(XisfReader, ChannelCountsMapToGreyOrRgb) {
    struct Case { int fileChannels; int outChannels; int color; };
    for (const Case c : {Case{1, 1, 0}, Case{2, 1, 0}, Case{3, 3, 1}, Case{4, 3, 1}}) {
        const std::vector<uint8_t> px = fixturePixels("UInt8", 5, 3, c.fileChannels);
        const LoadResult r = loadBytes(imageStream(geometryAttrs(5, 3, c.fileChannels, "UInt8"), px));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.image.channels, c.outChannels);
        EXPECT_EQ(r.image.color, c.color);
        expectRuleImage(r.image, "UInt8", 5, 3, c.fileChannels);
    }
}

TEST(XisfReader, Float32SpecialValuesAreMappedIntoTheUnitRange) {
    // Every vector flavour converts the samples.
    forEachSimdFlavour([&] {
        // Values outside the unit range are clamped and the infinities go to the nearer end. The
        // ordinary 0.25 at the end shows that good samples pass unchanged.
        const float in[6] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.25f};
        std::vector<uint8_t> px(sizeof in);
        std::memcpy(px.data(), in, sizeof in);
        // Also through a compressed, shuffled block: the same conversion runs.
        const std::vector<uint8_t> z = compressXisfBlock("zstd", shuffle(px, 4).data(), px.size());
        // The compressed stream states 24 bytes, six samples of four bytes, and shuffles by the
        // sample size.
        for (const auto& stream :
             {imageStream(geometryAttrs(6, 1, 1, "Float32"), px),
              imageStream(geometryAttrs(6, 1, 1, "Float32", "compression=\"zstd+sh:24\""), z)}) {
            const LoadResult r = loadBytes(stream);
            ASSERT_TRUE(r.ok) << r.error;
            // NaN is replaced here, so no later integer binning meets it.
            EXPECT_EQ(r.image.samples, (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.25f}));
        }
    });
}

// Large enough for many decoding tiles, with special values everywhere:
// the samples converted as soon as each tile is decoded equal the rule,
// whatever the subblock cut, byte order or sample width.
TEST(XisfReader, SamplesConvertedTileByTileMatchTheWholeBlockRule) {
    // Every vector flavour converts the samples.
    forEachSimdFlavour([&] {
        // Neither side is a multiple of a usual vector width. The image has 97 x 61 x 3 = 17751
        // samples, so conversion loops also meet leftover samples at the end.
        const int w = 97, h = 61, channels = 3;
        const std::size_t n = std::size_t(w) * h * channels;
        const float specials[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(), -0.0f, 1.0f};
        std::vector<float> values(n);
        // A fixed seed gives the same values in each run, so a failure can be repeated.
        uint32_t seed = 77;
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Each thirteenth sample is a special value, taken in turn from the six. The others
            // spread from -0.1 to 1.1, so ordinary values also need clamping at both ends.
            values[i] = i % 13 == 0 ? specials[(i / 13) % 6] : float(seed >> 8) / 16777216.0f * 1.2f - 0.1f;
        }
        struct Case {
            const char* format;
            bool big;
            std::size_t pieces;  // subblocks; 1 is one shuffled unit
        };
        // Both byte orders, all three sample widths and both the single unit and the cut form
        // appear, though not in every combination.
        for (const Case c : {Case{"Float32", false, 9}, Case{"Float32", true, 9}, Case{"Float32", false, 1},
                             Case{"UInt32", false, 5}, Case{"UInt16", true, 6}}) {
            const std::size_t size = std::size_t(sampleBytes(c.format));
            std::vector<uint8_t> raw(n * size);
            std::vector<float> want(n);
            for (std::size_t i = 0; i < n; ++i) {
                // The sample is first made as a plain number and then written byte by byte, so the
                // test data does not depend on the byte order of the host.
                uint32_t bits = 0;
                if (size == 2) bits = uint32_t(i * 2654435761u) >> 16;
                else if (std::string(c.format) == "UInt32") bits = uint32_t(i * 2654435761u);
                else std::memcpy(&bits, &values[i], 4);
                // For a big-endian sample of four bytes, byte 0 takes the bits from 24 up; for a
                // little-endian one it takes the lowest eight bits.
                for (std::size_t b = 0; b < size; ++b)
                    raw[i * size + b] = uint8_t(bits >> (8 * (c.big ? size - 1 - b : b)));
                // The expected value comes from the single-sample conversion, which makes this a
                // comparison of the fast path with the simple one.
                want[i] = xisfSampleToFloat(raw.data() + i * size, c.format, c.big);
                // The single conversion keeps NaN while the image reader stores 0. NaN also never
                // equals itself, so the comparison below would fail with it.
                if (std::isnan(want[i])) want[i] = 0.0f;
            }
            const std::vector<uint8_t> sh = shuffle(raw, size);
            std::vector<uint8_t> block;
            std::string table;
            // For Float32 in nine pieces the step is 7890 bytes. The four bytes of sample 0 lie at
            // 0, 17751, 35502 and 53253, so they come from pieces 0, 2, 4 and 6.
            const std::size_t step = (sh.size() + c.pieces - 1) / c.pieces;
            for (std::size_t at = 0; at < sh.size(); at += step) {
                const std::size_t m = std::min(step, sh.size() - at);
                const std::vector<uint8_t> z = compressXisfBlock("zstd", sh.data() + at, m);
                block.insert(block.end(), z.begin(), z.end());
                // A single piece leaves the table empty, and the subblocks attribute is then left
                // out further down.
                if (c.pieces > 1) table += (table.empty() ? "" : ":") + std::to_string(z.size()) + "," + std::to_string(m);
            }
            std::string more = "compression=\"zstd+sh:" + std::to_string(raw.size()) + "\"";
            if (!table.empty()) more += " subblocks=\"" + table + "\"";
            if (c.big) more += " byteOrder=\"big\"";
            const LoadResult r = loadBytes(imageStream(geometryAttrs(w, h, channels, c.format, more), block));
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.image.samples, want) << c.format << (c.big ? " big" : "") << " in " << c.pieces;
        }
    });
}

// One shuffled unit of a streaming codec is decoded a piece at a time
// into the image: sizes on and off the piece size and the decoder's
// staging block, grey and colour, every sample size, item sizes other
// than the sample's (one no word at all), big-endian samples, from the
// file and from memory alike.
TEST(XisfReader, OneShuffledStreamUnitReadsToTheImageWritten) {
    struct Case {
        const char* codec;
        const char* format;
        int width, height, channels;
        std::size_t item;  // 0: the sample size
        bool big;
    };
    // The sizes in the table are picked to fit this constant: 1024 x 512 UInt16 is 1048576 bytes
    // and 512 x 512 x 3 Float32 is 3145728. If the constant changes, the cases marked as exact
    // need new sizes.
    const std::size_t P = kXisfStreamPieceBytes;
    const Case cases[] = {
        {"zstd", "Float32", 512, 512, 3, 0, false},  // three pieces exactly
        {"zstd", "Float32", 701, 401, 1, 0, false},
        {"zlib", "Float32", 613, 587, 3, 0, true},
        {"zstd", "UInt16", 1024, 512, 1, 0, false},  // one piece exactly
        {"zlib", "UInt16", 333, 777, 3, 0, true},
        {"zstd", "UInt8", 1001, 1047, 3, 2, false},
        {"zstd", "UInt32", 640, 480, 3, 0, true},
        {"zstd", "Float32", 555, 444, 3, 3, false},
        {"zlib", "Float32", 300, 500, 1, 8, false},
        {"zstd", "Float32", 10, 7, 1, 0, false},      // less than a piece
        {"zlib", "Float32", 64, 64, 1, 0, false},     // one staging block of items exactly
        {"zstd", "UInt16", 2731, 1, 3, 0, true},      // one staging block and an item
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> raw = fixturePixels(c.format, c.width, c.height, c.channels, c.big);
        // The item size may differ from the sample size. With items of 2, the 1001 x 1047 x 3
        // bytes of the UInt8 case come to 3144141, so one byte is left over after the last pair.
        const std::size_t item = c.item ? c.item : std::size_t(sampleBytes(c.format));
        const std::vector<uint8_t> block = compressXisfBlock(c.codec, shuffle(raw, item).data(), raw.size());
        // The item size is written only when the case sets one, as in "zstd+sh:2957040:3";
        // otherwise the reader has to work it out from the sample format.
        std::string more = "compression=\"" + std::string(c.codec) + "+sh:" + std::to_string(raw.size()) +
                           (c.item ? ":" + std::to_string(c.item) : "") + "\"";
        if (c.big) more += " byteOrder=\"big\"";
        const std::string label = std::string(c.codec) + " " + c.format + " " + std::to_string(c.width) + "x" +
                                  std::to_string(c.height) + "x" + std::to_string(c.channels) + " item " +
                                  std::to_string(item) + " pieces " + std::to_string(double(raw.size()) / double(P));
        const LoadResult r = loadBytes(imageStream(geometryAttrs(c.width, c.height, c.channels, c.format, more), block));
        ASSERT_TRUE(r.ok) << label << ": " << r.error;
        expectRuleImage(r.image, c.format, c.width, c.height, c.channels);
        // The checks inside expectRuleImage end only that helper, so this line stops the loop at
        // the first bad case and names it.
        if (::testing::Test::HasFailure()) FAIL() << label;
    }
}

// A truncated or damaged single shuffled unit is refused with the texts
// its codec gives.
TEST(XisfReader, DamagedShuffledUnitsAreRefusedWithTheCodecsText) {
    const int w = 600, h = 500;
    const std::vector<uint8_t> raw = fixturePixels("Float32", w, h, 1);
    // The percent sign holds the place of the codec name, which is put in for each case.
    const std::string more = "compression=\"%+sh:" + std::to_string(raw.size()) + "\"";
    struct Case {
        const char* codec;
        std::size_t keep;   // stored bytes kept, 0 for all
        std::size_t flip;   // a byte flipped here, 0 for none
        std::string error;  // empty: any text of the codec
    };
    const Case cases[] = {
        {"zstd", 1000, 0, "zstd frame-size error."},
        {"zstd", 0, 4, ""},  // the frame header's layout
        {"zlib", 1000, 0, "zlib: decompress failed."},
        {"zlib", 0, 9, "zlib: decompress failed."},
    };
    for (const Case& c : cases) {
        // Damage is done to the packed bytes after shuffling and compression, so the codec itself
        // has to notice it.
        std::vector<uint8_t> block = compressXisfBlock(c.codec, shuffle(raw, 4).data(), raw.size());
        // At least one byte is always removed, even if the block should be shorter than the number
        // of bytes to keep.
        if (c.keep) block.resize(std::min(block.size() - 1, c.keep));
        // An exclusive or with a value other than zero is sure to change the byte. Since 0 stands
        // for no flip, the first byte cannot be chosen.
        if (c.flip) block[c.flip] ^= 0x5A;
        std::string attrs = more;
        attrs.replace(attrs.find('%'), 1, c.codec);
        const LoadResult r = loadBytes(imageStream(geometryAttrs(w, h, 1, "Float32", attrs), block));
        EXPECT_FALSE(r.ok) << c.codec;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the codec name.
        if (c.error.empty()) EXPECT_EQ(r.error.rfind(c.codec, 0), 0u) << r.error;
        else EXPECT_EQ(r.error, c.error) << c.codec;
    }
}

// Integers are divided by their largest value, so full scale gives exactly 1. The bytes 01 02 read
// as 513 in little-endian order and as 258 in big-endian order, and an unsupported format gives 0.
TEST(XisfReader, SampleConversionTable) {
    struct Case { const char* format; std::vector<uint8_t> bytes; bool big; float want; };
    const Case cases[] = {
        {"UInt8", {255}, false, 1.0f},
        {"UInt8", {51}, false, 51.0f / 255.0f},
        {"UInt16", {0xFF, 0xFF}, false, 1.0f},
        {"UInt16", {0x01, 0x02}, false, float(0x0201) / 65535.0f},
        {"UInt16", {0x01, 0x02}, true, float(0x0102) / 65535.0f},
        {"UInt32", {0xFF, 0xFF, 0xFF, 0xFF}, false, 1.0f},
        {"UInt32", {0, 0, 0, 0x80}, false, float(double(0x80000000u) / 4294967295.0)},
        {"Float32", {0, 0, 0x80, 0x3E}, false, 0.25f},
        {"Float32", {0x3E, 0x80, 0, 0}, true, 0.25f},
        {"Float32", {0, 0, 0, 0xBF}, false, 0.0f},   // -0.5
        {"Float32", {0, 0, 0xC0, 0x3F}, false, 1.0f},  // 1.5
        {"UInt64", {1, 2, 3, 4, 5, 6, 7, 8}, false, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xisfSampleToFloat(c.bytes.data(), c.format, c.big), c.want) << c.format;
    // The sample conversion itself keeps NaN; the image reader replaces it.
    const uint8_t nan[4] = {0, 0, 0xC0, 0x7F};
    // The four bytes are the little-endian form of 0x7FC00000, a quiet NaN.
    EXPECT_TRUE(std::isnan(xisfSampleToFloat(nan, "Float32", false)));
}

// Each case has one thing wrong with it and names the text expected for it. They follow the order
// of reading: signature, length, header text, Image element, geometry.
TEST(XisfReader, HeaderRefusals) {
    const std::string image = "<Image geometry=\"2:2:1\" sampleFormat=\"UInt8\"/>";
    // Writes the signature, the length as four little-endian bytes, four zero bytes and the body.
    // The length is given apart from the body so that it can be false.
    auto withLength = [](uint32_t length, const std::string& body) {
        std::vector<uint8_t> out = bytesOf("XISF0100");
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    auto geometry = [](const std::string& g) {
        return rawStream("<xisf><Image geometry=\"" + g + "\" sampleFormat=\"UInt8\"/></xisf>");
    };
    struct Case { std::string name; std::vector<uint8_t> bytes; const char* error; };
    // A length of 67108864 is still allowed, so that case fails only because the bytes are
    // missing, while 67108865 is refused as a length. Likewise 2147483648 is the first height that
    // no longer fits a signed 32-bit integer. Neither <Images/> nor an <Image/> without attributes
    // counts as the Image element.
    const Case cases[] = {
        {"short", bytesOf("XISF01"), "not an XISF file (bad signature)."},
        {"signature", bytesOf("XISF0200" + std::string(8, '\0') + image), "not an XISF file (bad signature)."},
        {"no length", bytesOf("XISF0100\x05"), "invalid XISF header length."},
        {"zero length", withLength(0, image), "invalid XISF header length."},
        {"length above 64 MiB", withLength(67108865u, image), "invalid XISF header length."},
        {"truncated", withLength(uint32_t(image.size() + 1), image), "truncated XISF header."},
        {"claims 64 MiB, holds 40 bytes", withLength(67108864u, image), "truncated XISF header."},
        {"tiny header", rawStream("<Imag"), "no <Image> element in XISF header."},
        {"no image", rawStream("<xisf><Images/><Image/></xisf>"), "no <Image> element in XISF header."},
        {"two fields", geometry("4:3"), "bad <Image> geometry."},
        {"second not a number", geometry("4:x:1"), "bad <Image> geometry."},
        {"negative width", geometry("-4:3:1"), "bad <Image> geometry."},
        {"above 32 bits", geometry("4:2147483648:1"), "bad <Image> geometry."},
        {"zero channels", geometry("4:3:0"), "bad <Image> geometry."},
        {"zero width", geometry("0:3:1"), "bad <Image> geometry."},
        {"no geometry", rawStream("<Image sampleFormat=\"UInt8\"/>"), "bad <Image> geometry."},
    };
    for (const Case& c : cases) {
        const HeaderResult r = readHeaderOf(c.bytes);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// The header step takes the attributes as plain text and does not judge them; location,
// compression and subblocks are checked only when the pixels are loaded. In the geometry, "
// +12abc" reads as 12 and the fourth field is ignored.
TEST(XisfReader, HeaderFieldsAreTakenAsWritten) {
    const HeaderResult r = readHeaderOf(rawStream(
        "<xisf><Image geometry=\" +12abc:7:3:extra\" sampleFormat=\"UInt16\" colorSpace=\"RGB\" "
        "location=\"attachment:1:2\" compression=\"zlib+sh:5\" subblocks=\"1,5\" byteOrder=\"big\"></Image>"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.width, 12);
    EXPECT_EQ(r.info.height, 7);
    EXPECT_EQ(r.info.channels, 3);
    EXPECT_EQ(r.info.sampleFormat, "UInt16");
    EXPECT_EQ(r.info.colorSpace, "RGB");
    EXPECT_EQ(r.info.location, "attachment:1:2");
    EXPECT_EQ(r.info.compression, "zlib+sh:5");
    EXPECT_EQ(r.info.subblocks, "1,5");
    EXPECT_TRUE(r.info.bigEndian);
    // The byte order is case sensitive: "Big" is not "big", so the file counts as little-endian.
    EXPECT_FALSE(readHeaderOf(rawStream("<Image geometry=\"1:1:1\" byteOrder=\"Big\"/>")).info.bigEndian);
}

// Tests the limit from the allowed side, next to the refusal of one byte more in HeaderRefusals.
TEST(XisfReader, HeaderOfExactlyTheLargestLengthIsRead) {
    std::string header = "<Image geometry=\"1:1:1\"/>";
    // Spaces behind the Image element fill the header up to the limit without changing its
    // meaning.
    header.resize(67108864u, ' ');
    const std::vector<uint8_t> stream = rawStream(header);
    header.clear();
    std::istringstream in(std::string(stream.begin(), stream.end()));
    XisfImageInfo info;
    std::string text;
    std::string error;
    ASSERT_TRUE(readXisfHeader(in, info, text, &error)) << error;
    EXPECT_EQ(text.size(), 67108864u);
    // Reading has to stop right behind the header, at 16 plus its length, and not run on into what
    // follows.
    EXPECT_EQ(in.tellg(), std::streampos(16 + 67108864));
}

// These files have a good header and fail later, at the sample format, the pixel location, the
// compression attribute or the data itself.
TEST(XisfReader, ImageRefusals) {
    const std::vector<uint8_t> px = fixturePixels("UInt8", 4, 2, 1);  // E = 8
    const std::vector<uint8_t> z = compressXisfBlock("zstd", px.data(), px.size());
    // Builds an image whose geometry needs 8 bytes, so only the compression text and the block
    // differ between the cases that use it.
    auto compressed = [&](const std::string& compression, const std::vector<uint8_t>& block) {
        return imageStream(geometryAttrs(4, 2, 1, "UInt8", "compression=\"" + compression + "\""), block);
    };
    // Changes a copy, because the intact block is needed by the other cases.
    std::vector<uint8_t> damaged = z;
    damaged[damaged.size() / 2] ^= 0x5A;
    damaged[damaged.size() - 1] ^= 0xFF;
    std::vector<uint8_t> longer = px;
    longer.push_back(9);
    struct Case { std::string name; std::vector<uint8_t> bytes; std::string error; };
    // Texts that quote the file repeat the attribute exactly as written. A claimed block of 10 GB
    // gets the same answer as an offset past the end, since neither can be read from the stream.
    const Case cases[] = {
        {"UInt64", imageStream(geometryAttrs(1, 1, 1, "UInt64"), std::vector<uint8_t>(8)),
         "unsupported XISF sample format: UInt64"},
        {"Float64", imageStream(geometryAttrs(1, 1, 1, "Float64"), std::vector<uint8_t>(8)),
         "unsupported XISF sample format: Float64"},
        {"lower case", imageStream(geometryAttrs(1, 1, 1, "float32"), std::vector<uint8_t>(4)),
         "unsupported XISF sample format: float32"},
        {"inline", imageStream(geometryAttrs(4, 2, 1, "UInt8"), {}, "", "inline:base64"),
         "unsupported XISF pixel location (need attachment): inline:base64"},
        {"two fields", imageStream(geometryAttrs(4, 2, 1, "UInt8"), {}, "", "attachment:16"),
         "unsupported XISF pixel location (need attachment): attachment:16"},
        {"offset not a number", imageStream(geometryAttrs(4, 2, 1, "UInt8"), px, "", "attachment:x:8"),
         "unsupported XISF pixel location (need attachment): attachment:x:8"},
        {"block past the end", imageStream(geometryAttrs(4, 2, 1, "UInt8"), px, "", "attachment:1000:8"),
         "failed to read XISF pixel block."},
        {"claims 10 GB", imageStream(geometryAttrs(4, 2, 1, "UInt8"), px, "", "attachment:100:10000000000"),
         "failed to read XISF pixel block."},
        {"one byte short", imageStream(geometryAttrs(4, 2, 1, "UInt8"), std::vector<uint8_t>(px.begin(), px.end() - 1)),
         "XISF data block smaller than the image geometry."},
        {"codec only", compressed("zstd", z), "malformed XISF compression attribute."},
        {"length not a number", compressed("zstd:8x", z), "malformed XISF compression attribute."},
        {"item size not a number", compressed("zstd+sh:8:one", z), "malformed XISF compression attribute."},
        {"less than the geometry", compressed("zstd:7", z), "XISF uncompressed size smaller than the image geometry."},
        {"more than the geometry", compressed("zstd:9", z), "XISF uncompressed size larger than the image geometry."},
        {"unknown codec", compressed("brotli:8", z), "unsupported XISF compression codec: brotli"},
        {"damaged stream", compressed("zstd:8", damaged), ""},
        {"bad table", imageStream(geometryAttrs(4, 2, 1, "UInt8", "compression=\"zstd:8\" subblocks=\"1;8\""), z),
         "malformed XISF subblocks attribute."},
    };
    for (const Case& c : cases) {
        const LoadResult r = loadBytes(c.bytes);
        EXPECT_FALSE(r.ok) << c.name;
        // The damaged stream has no fixed text in the table, so only the codec name at the start
        // is required.
        if (c.error.empty()) EXPECT_EQ(r.error.rfind("zstd", 0), 0u) << c.name << ": " << r.error;
        else EXPECT_EQ(r.error, c.error) << c.name;
    }
    // One stored byte too many is accepted in an uncompressed block and the surplus ignored, while
    // a compressed block that states 9 bytes for this geometry is refused.
    const LoadResult r = loadBytes(imageStream(geometryAttrs(4, 2, 1, "UInt8"), longer));
    ASSERT_TRUE(r.ok) << r.error;
    expectRuleImage(r.image, "UInt8", 4, 2, 1);

    qve::Image img;
    qve::Wcs wcs;
    std::string error;
    EXPECT_FALSE(loadXisf("/nonexistent/dir/x.xisf", img, wcs, &error));
    EXPECT_EQ(error, "cannot open file: /nonexistent/dir/x.xisf");
    // The error pointer is optional, and a failure without one must still return false.
    EXPECT_FALSE(loadXisf("/nonexistent/dir/x.xisf", img, wcs, nullptr));
}

namespace {
// Runs only in the child process of a death test. The limit holds for the whole process from then
// on, so calling this in the test program itself would starve the tests that follow.
[[noreturn]] void loadUnderMemoryLimit(const std::string& path, const std::string& expected) {
    const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
    setrlimit(RLIMIT_AS, &limit);
    qve::Image img;
    qve::Wcs wcs;
    std::string error;
    const bool ok = loadXisf(path, img, wcs, &error);
    // Exit code 0 means that the load was refused with exactly the expected text; an accepted file
    // or any other text gives 1.
    std::exit(!ok && error == expected ? 0 : 1);
}
} // namespace

// Sizes a file states are checked against what it holds before anything is
// allocated: run with a 1 GiB address-space limit, where a multi-gigabyte
// buffer would fail with the out-of-memory text instead of the codec's.
TEST(XisfReaderDeathTest, CraftedSmallFilesDoNotAllocateWhatTheyClaim) {
    // In this style the child starts the test program anew instead of going on from a bare fork,
    // so threads that earlier tests left running do no harm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> seed(1000, 0);
    // A valid frame that unpacks to 1000 bytes, far less than any size claimed below. The lz4 and
    // zlib cases are given the same bytes, which are no data of theirs.
    const std::vector<uint8_t> z = compressXisfBlock("zstd", seed.data(), seed.size());
    struct Case { std::string name; std::vector<uint8_t> bytes; std::string error; };
    // Each stated size agrees with its geometry, for example 50000 x 50000 x 2 = 5000000000, so
    // the mismatch shows only against the stored data and not between the attributes.
    const Case cases[] = {
        // 60000 x 60000 x 3 Float32 = 43 GB from a block of a few bytes.
        {"geometry", imageStream(geometryAttrs(60000, 60000, 3, "Float32", "compression=\"zstd:43200000000\""), z),
         "zstd: decompressed size mismatch."},
        {"lz4 subblock", imageStream(geometryAttrs(70000, 60000, 1, "UInt8",
                                                   "compression=\"lz4:4200000000\" subblocks=\"" +
                                                       std::to_string(z.size()) + ",4200000000\""), z),
         "lz4: decompress failed."},
        {"zlib", imageStream(geometryAttrs(50000, 50000, 1, "UInt16", "compression=\"zlib:5000000000\""), z),
         "zlib: decompress failed."},
        {"uncompressed", imageStream(geometryAttrs(50000, 50000, 1, "UInt16"), z, "", "attachment:200:5000000000"),
         "failed to read XISF pixel block."},
    };
    for (const Case& c : cases) {
        const std::string path = writeTemp("crafted.xisf", c.bytes);
        // Confirms that the file really is tiny, which is the point of the comparison with the
        // size it claims.
        EXPECT_LT(c.bytes.size(), 1024u);
        EXPECT_EXIT(loadUnderMemoryLimit(path, c.error), ::testing::ExitedWithCode(0), "") << c.name;
    }
}

// Goes through the four outcomes for the handle: no solution in the file, a good one, an image
// that fails to load, and a solution that cannot be used.
TEST(XisfReader, SolutionOfTheFileReplacesTheHandleOnlyAfterSuccess) {
    qve::Wcs previous;
    ASSERT_TRUE(qve::makeSyntheticWcs(1.0, 2.0, 3.0, 0.0, 10, 10, &previous));
    qve::Image img;

    // A file without a solution leaves the handle exactly as it was.
    qve::Wcs wcs = previous;
    ASSERT_TRUE(loadXisf(fixture("u8_gray_plain.xisf"), img, wcs, nullptr));
    EXPECT_TRUE(wcs.valid);
    EXPECT_EQ(wcs.impl, previous.impl);

    // A file with one sets it to that solution.
    qve::Wcs stored;
    // The solution is made for 24 x 16, the size of the image it is stored with.
    ASSERT_TRUE(qve::makeSyntheticWcs(150.0, 30.0, 1.5, 20.0, 24, 16, &stored));
    qve::Image source(24, 16, 1, 0);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(writeXisf(source, bytes, &stored));
    const std::string solved = writeTemp("solved.xisf", bytes);
    ASSERT_TRUE(loadXisf(solved, img, wcs, nullptr));
    ASSERT_TRUE(wcs.valid);
    // Being valid proves little here, since the handle was valid before; a different impl shows
    // that the new solution arrived.
    EXPECT_NE(wcs.impl, previous.impl);
    double ra = 0, dec = 0;
    ASSERT_TRUE(wcs.center(&ra, &dec));
    double wantRa = 0, wantDec = 0;
    ASSERT_TRUE(stored.center(&wantRa, &wantDec));
    // The stored and the loaded solution are separate objects, so they are compared by the centre
    // they compute, with a small tolerance for rounding on the way through the file.
    EXPECT_NEAR(ra, wantRa, 1e-9);
    EXPECT_NEAR(dec, wantDec, 1e-9);

    // An image that does not load leaves the handle alone, solution or not.
    wcs = previous;
    // One byte less at the end is enough to make the load fail, although the header still carries
    // the good solution.
    std::vector<uint8_t> broken(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(loadXisf(writeTemp("short.xisf", broken), img, wcs, nullptr));
    EXPECT_EQ(wcs.impl, previous.impl);

    // A broken stored solution still loads the image but leaves the handle invalid.
    const std::string children =
        "<Property id=\"AstrometricSolution:ReferenceCelestialCoordinates\" type=\"F64Vector\" length=\"2\" "
        "location=\"inline:base64\">AAAAAAAAJEAAAAAAAMBXQA==</Property>\n"
        "<FITSKeyword name=\"CTYPE1\" value=\"'RA---TAN'\" comment=\"\"/>\n"
        "<FITSKeyword name=\"CTYPE2\" value=\"'DEC--TAN'\" comment=\"\"/>\n";
    // Six bytes match the geometry 3 x 2 x 1 in UInt8.
    const std::vector<uint8_t> pixels(6, 0);
    const std::string bad =
        writeTemp("bad_solution.xisf", imageStream("geometry=\"3:2:1\" sampleFormat=\"UInt8\"", pixels, children));
    wcs = previous;
    ASSERT_TRUE(loadXisf(bad, img, wcs, nullptr));
    EXPECT_FALSE(wcs.valid);
    EXPECT_EQ(wcs.impl, nullptr);
    // The resolution keeps its earlier value while impl is cleared, so callers must look at valid
    // before they use the other fields.
    EXPECT_EQ(wcs.resolutionArcsec, previous.resolutionArcsec);
}
