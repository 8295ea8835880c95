/*
 * Checks the binary form of depth action lists by sending them through writeDepthActions and
 * readDepthActions and comparing bytes, fields and masks. Inputs are written blobs, written blobs
 * cut or patched at computed offsets, or blobs put together by hand with Blob. The reader's result
 * and its output list are checked separately, since a false result can still leave usable actions
 * in the list. The offsets rest on a 20-byte header, version 2 records of 68 bytes plus mask code,
 * then a "GRAD" and an "AMNT" section of 8 bytes plus one double per action. A change of layout
 * has to be carried into these sums.
 */
#include "engine/depth_action_blob.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace {

using qve::DepthAction;
using qve::Image;
using Bytes = std::vector<uint8_t>;

// Little-endian builder for hand-made blobs.
struct Blob {
    // The builder methods append here and return the same object, so the order of a call chain is
    // the order of the fields in the blob. Chains on a temporary end in .b, which is copied or
    // read before the temporary goes away.
    Bytes b;
    // Takes exactly four characters and leaves out the terminator; a shorter string would be read
    // past its end.
    Blob& tag(const char* t) {
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    // Shifts instead of copying memory, so the bytes come out lowest first whatever the byte order
    // of the host.
    Blob& u32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
        return *this;
    }
    // The conversion keeps the two's complement bits: -3 is stored as FD FF FF FF.
    Blob& i32(int32_t v) { return u32(uint32_t(v)); }
    Blob& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
    Blob& f64(double v) {
        const uint64_t u = std::bit_cast<uint64_t>(v);
        for (int s = 0; s < 64; s += 8) b.push_back(uint8_t(u >> s));
        return *this;
    }
    Blob& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
};

// Does no bounds check, so a test has to know that the blob reaches off + 4 before calling it.
uint32_t u32At(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
double f64At(const Bytes& b, size_t off) {
    uint64_t u = 0;
    // Starts at the highest byte, so that each shift makes room for the next lower one and b[off]
    // ends in the low bits.
    for (int i = 7; i >= 0; --i) u = u << 8 | b[off + size_t(i)];
    return std::bit_cast<double>(u);
}

bool read(const Bytes& b, int w, int h, std::vector<DepthAction>& out) {
    return qve::readDepthActions(b.data(), b.size(), w, h, out);
}

// The list may hold at most w * h values, as the copy is bounded only by the list.
Image maskOf(int w, int h, std::initializer_list<float> v) {
    Image m(w, h, 1, 0);
    std::copy(v.begin(), v.end(), m.samples.begin());
    return m;
}

// The values differ from a default action's wherever a lost field should show. p3 = 1 stands for a
// derived direction of 180, while gradient is 33.25, so a test can tell a direction read from its
// section from one derived from p3; amount 0.4 against the default 1.0 does the same for the other
// section.
DepthAction sample(int type, Image cover) {
    DepthAction a;
    a.cover = std::move(cover);
    a.feather = 2.5f;
    a.grow = -3;
    a.type = type;
    // Has more digits than a float can hold, so storing it in single precision would fail the
    // exact comparison.
    a.p1 = 0.123456789012345;
    a.p2 = -0.75;
    a.p3 = 1;
    a.p4 = 0.3;
    a.p5 = 0.1;
    a.p6 = 0.9;
    a.gradient = 33.25;
    a.amount = 0.4;
    return a;
}

// Compares with exact equality, since the numbers are stored at full width. The cover is left out
// because its samples are rounded to 8 bits and need a tolerance or known values.
void expectSameFields(const DepthAction& a, const DepthAction& b) {
    EXPECT_EQ(a.feather, b.feather);
    EXPECT_EQ(a.grow, b.grow);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.p1, b.p1);
    EXPECT_EQ(a.p2, b.p2);
    EXPECT_EQ(a.p3, b.p3);
    EXPECT_EQ(a.p4, b.p4);
    EXPECT_EQ(a.p5, b.p5);
    EXPECT_EQ(a.p6, b.p6);
    EXPECT_EQ(a.gradient, b.gradient);
    EXPECT_EQ(a.amount, b.amount);
}

TEST(DepthActionBlob, EmptyListAndRefusedInput) {
    EXPECT_TRUE(qve::writeDepthActions({}, 10, 10).empty());
    // Starts with three actions so that the check for an empty list proves that a refused read
    // clears old content.
    std::vector<DepthAction> out(3);
    EXPECT_FALSE(qve::readDepthActions(nullptr, 40, 4, 4, out));
    EXPECT_TRUE(out.empty());
    const Bytes good = qve::writeDepthActions({sample(0, Image())}, 4, 4);
    EXPECT_FALSE(qve::readDepthActions(good.data(), 0, 4, 4, out));
    EXPECT_FALSE(read(good, 0, 4, out));
    EXPECT_FALSE(read(good, 4, -1, out));
    Bytes foreign = good;
    foreign[3] = 'X';
    // Filled again because the earlier refusals have left the list empty, which would make the
    // next check pass by itself.
    out.resize(2);
    EXPECT_FALSE(read(foreign, 4, 4, out));
    EXPECT_TRUE(out.empty());
    // 19 bytes are one short of the header.
    EXPECT_FALSE(read(Bytes(good.begin(), good.begin() + 19), 4, 4, out));

    // A bare header with no actions is a valid, empty model.
    EXPECT_TRUE(read(Blob().tag("VQDM").i32(2).i32(4).i32(4).i32(0).b, 4, 4, out));
    EXPECT_TRUE(out.empty());
}

TEST(DepthActionBlob, LayoutToTheByte) {
    // The 2 x 2 mask differs from the 640 x 480 passed to the writer, which shows that header size
    // and mask size are stored independently.
    DepthAction a = sample(7, maskOf(2, 2, {0.0f, 0.0f, 1.0f, 1.0f}));
    const Bytes b = qve::writeDepthActions({a}, 640, 480);
    // Header, fixed record part, two run pairs, then two sections of tag, count and one double:
    // 124 bytes. It is an assertion because the reads below index up to the last byte.
    ASSERT_EQ(b.size(), 20u + 68u + 4u + 16u + 16u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VQDM");
    EXPECT_EQ(u32At(b, 4), 2u);
    EXPECT_EQ(u32At(b, 8), 640u);
    EXPECT_EQ(u32At(b, 12), 480u);
    EXPECT_EQ(u32At(b, 16), 1u);
    EXPECT_EQ(std::bit_cast<float>(u32At(b, 20)), 2.5f);
    EXPECT_EQ(int32_t(u32At(b, 24)), -3);
    EXPECT_EQ(u32At(b, 28), 7u);
    EXPECT_EQ(f64At(b, 32), a.p1);
    EXPECT_EQ(f64At(b, 40), a.p2);
    EXPECT_EQ(u32At(b, 48), 1u);
    EXPECT_EQ(f64At(b, 52), 0.3);
    EXPECT_EQ(f64At(b, 60), 0.1);
    EXPECT_EQ(f64At(b, 68), 0.9);
    EXPECT_EQ(u32At(b, 76), 2u);
    EXPECT_EQ(u32At(b, 80), 2u);
    EXPECT_EQ(u32At(b, 84), 4u);
    // Mask code is a list of pairs of run length and 8-bit value: two samples of 0, then two of
    // 255.
    EXPECT_EQ(Bytes(b.begin() + 88, b.begin() + 92), (Bytes{2, 0, 2, 255}));
    EXPECT_EQ(std::string(b.begin() + 92, b.begin() + 96), "GRAD");
    EXPECT_EQ(u32At(b, 96), 1u);
    EXPECT_EQ(f64At(b, 100), 33.25);
    EXPECT_EQ(std::string(b.begin() + 108, b.begin() + 112), "AMNT");
    EXPECT_EQ(u32At(b, 112), 1u);
    EXPECT_EQ(f64At(b, 116), 0.4);

    // A whole-image action stores a 0 x 0 mask without bytes.
    const Bytes whole = qve::writeDepthActions({DepthAction()}, 10, 10);
    // 20 + 68 + 16 + 16, with nothing between the record and the sections.
    EXPECT_EQ(whole.size(), 120u);
    EXPECT_EQ(u32At(whole, 76), 0u);
    EXPECT_EQ(u32At(whole, 80), 0u);
    EXPECT_EQ(u32At(whole, 84), 0u);
}

// Pins the run-length rules on masks of one value. A run holds at most 255 samples, so 600 become
// 255 + 255 + 90, and runs go on across row ends, as the 20 x 30 case shows. Values are scaled by
// 255 and rounded to nearest: 0.5 gives 127.5 and is stored as 128.
TEST(DepthActionBlob, RunLengthCode) {
    struct Case {
        int w, h;
        float value;
        Bytes code;
    } cases[] = {
        {600, 1, 1.0f, {255, 255, 255, 255, 90, 255}},
        {20, 30, 0.5f, {255, 128, 255, 128, 90, 128}},
        {255, 1, 0.0f, {255, 0}},
        {1, 1, 1.7f, {1, 255}},    // held to 1
        {1, 1, -0.3f, {1, 0}},     // held to 0
        {1, 1, 0.998f, {1, 254}},  // 254.49 rounds down
    };
    for (const Case& c : cases) {
        DepthAction a;
        a.cover = Image(c.w, c.h, 1, 0);
        std::fill(a.cover.samples.begin(), a.cover.samples.end(), c.value);
        const Bytes b = qve::writeDepthActions({a}, c.w, c.h);
        // The length is asserted first, as the slice below would otherwise run over the wrong
        // bytes.
        ASSERT_EQ(u32At(b, 84), c.code.size());
        EXPECT_EQ(Bytes(b.begin() + 88, b.begin() + 88 + ptrdiff_t(c.code.size())), c.code) << c.value;
    }
}

// Every list the editor can make comes back, whole-image actions included,
// wherever they stand in the list.
TEST(DepthActionBlob, RoundTripsEveryAction) {
    Image soft(3, 2, 1, 0);
    soft.samples = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f};
    // Actions with and without a mask alternate, so a reader that misjudges the length of a record
    // without mask code would misplace the next one.
    std::vector<DepthAction> list = {sample(0, soft), sample(5, Image()), sample(7, soft), sample(9, Image())};
    // Gives the sections values that differ between actions, so a value handed to the wrong action
    // is noticed.
    list[1].amount = 1.0;
    list[3].gradient = -12.0;
    const Bytes b = qve::writeDepthActions(list, 3, 2);
    std::vector<DepthAction> back;
    ASSERT_TRUE(read(b, 3, 2, back));
    ASSERT_EQ(back.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameFields(back[i], list[i]);
        EXPECT_EQ(back[i].cover.empty(), list[i].cover.empty());
        // Samples are compared just for masked actions; the tolerance below is half an 8-bit step
        // plus a little float slack.
        if (list[i].cover.empty()) continue;
        ASSERT_EQ(back[i].cover.width, 3);
        ASSERT_EQ(back[i].cover.channels, 1);
        EXPECT_EQ(back[i].cover.color, 0);
        for (size_t j = 0; j < soft.samples.size(); ++j)
            EXPECT_NEAR(back[i].cover.samples[j], soft.samples[j], 0.5 / 255.0 + 1e-7);
    }
    // Written again, the blob is the same to the byte.
    EXPECT_EQ(qve::writeDepthActions(back, 3, 2), b);
}

TEST(DepthActionBlob, MasksAreDeliveredAtTheRequestedSize) {
    // The samples are whole multiples of 1/255, so they survive the 8-bit storage and can be
    // compared exactly after rescaling.
    Image saved(10, 6, 1, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) saved.samples[size_t(y) * 10 + x] = float((x + 10 * y) % 256) / 255.0f;
    DepthAction a;
    a.cover = saved;
    const Bytes b = qve::writeDepthActions({a}, 10, 6);
    std::vector<DepthAction> out;
    // At half size sample (x, y) comes from (2x, 2y), and at double size from (x / 2, y / 2): the
    // nearest saved sample is taken, with no averaging.
    ASSERT_TRUE(read(b, 5, 3, out));
    ASSERT_EQ(out[0].cover.width, 5);
    ASSERT_EQ(out[0].cover.height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out[0].cover.samples[size_t(y) * 5 + x], saved.samples[size_t(2 * y) * 10 + 2 * x]);
    ASSERT_TRUE(read(b, 20, 12, out));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(out[0].cover.samples[size_t(y) * 20 + x], saved.samples[size_t(y / 2) * 10 + x / 2]);
    // A whole-image action stays whole-image at any size.
    ASSERT_TRUE(read(qve::writeDepthActions({DepthAction()}, 10, 6), 7, 9, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].cover.empty());
}

// A version 1 record ends its numbers at p3, so p4, p5, p6 and amount must come out at their
// defaults. The direction is derived from p3: 1 gives 180, 2 gives 90, 3 gives 270, and other
// values, negative ones included, give 0.
TEST(DepthActionBlob, VersionOneRecordsWithoutSections) {
    struct Case {
        int32_t p3;
        double gradient;
    } cases[] = {{0, 0.0}, {1, 180.0}, {2, 90.0}, {3, 270.0}, {4, 0.0}, {-1, 0.0}};
    for (const Case& c : cases) {
        const Bytes b = Blob()
                            .tag("VQDM").i32(1).i32(2).i32(1).i32(1)
                            .f32(1.5f).i32(2).i32(42).f64(0.6).f64(0.7).i32(c.p3)
                            .i32(2).i32(1).i32(2).bytes({2, 255})
                            .b;
        std::vector<DepthAction> out;
        ASSERT_TRUE(read(b, 2, 1, out)) << c.p3;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, 9);  // 42 is held to the last effect
        EXPECT_EQ(out[0].feather, 1.5f);
        EXPECT_EQ(out[0].p1, 0.6);
        EXPECT_EQ(out[0].p4, 0.5);
        EXPECT_EQ(out[0].p5, 0.0);
        EXPECT_EQ(out[0].p6, 1.0);
        EXPECT_EQ(out[0].amount, 1.0);
        EXPECT_EQ(out[0].gradient, c.gradient) << c.p3;
        EXPECT_EQ(out[0].cover.samples, (std::vector<float>{1.0f, 1.0f}));
    }
    // A negative type is held to the first effect.
    const Bytes neg = Blob().tag("VQDM").i32(2).i32(1).i32(1).i32(1)
                          .f32(0).i32(0).i32(-5).f64(0).f64(0).i32(0).f64(0).f64(0).f64(0)
                          .i32(0).i32(0).i32(0).b;
    std::vector<DepthAction> out;
    ASSERT_TRUE(read(neg, 1, 1, out));
    EXPECT_EQ(out[0].type, 0);
}

// Damage anywhere after the header is reported; what was read whole before
// it stays in the list, and never more than that. A cut inside a section
// still applies the values before the cut.
TEST(DepthActionBlob, TruncationIsReported) {
    Image m(4, 4, 1, 0);
    m.samples[5] = 1.0f;
    const std::vector<DepthAction> list = {sample(0, m), sample(1, Image()), sample(2, m)};
    const Bytes b = qve::writeDepthActions(list, 4, 4);
    // The mask has 5 zeros, a one and 10 zeros, so three pairs or 6 bytes of code; the middle
    // action has none. The records therefore end at 94, 162 and 236.
    const size_t recordEnd[] = {20 + 68 + 6, 20 + 68 + 6 + 68, 20 + 68 + 6 + 68 + 68 + 6};
    // With three actions a section takes 8 + 3 * 8 = 32 bytes, which puts the second one at 268.
    const size_t sectionsStart = recordEnd[2], secondSection = sectionsStart + 8 + 3 * 8;
    // Starts at 20, where the header is complete but promises three actions that are not there,
    // and stops before the full blob, which would read as intact.
    for (size_t len = 20; len < b.size(); ++len) {
        std::vector<DepthAction> out;
        // A cut between whole sections reads as a blob written before those
        // sections existed.
        const bool shorterFormat = len == sectionsStart || len == secondSection;
        EXPECT_EQ(read(Bytes(b.begin(), b.begin() + ptrdiff_t(len)), 4, 4, out), shorterFormat) << len;
        // Counts the records that lie entirely before the cut. A record whose mask code is cut is
        // not counted, even if its fixed fields are complete.
        size_t whole = 0;
        for (size_t e : recordEnd) whole += len >= e ? 1 : 0;
        EXPECT_EQ(out.size(), whole) << len;
    }
}

TEST(DepthActionBlob, NoSectionsIsAcceptedAsOlderBlob) {
    Image m(4, 4, 1, 0);
    const Bytes b = qve::writeDepthActions({sample(0, m), sample(1, Image())}, 4, 4);
    // Removes both sections, each with an 8-byte head and two doubles, 48 bytes in all.
    const Bytes cut(b.begin(), b.end() - 2 * (8 + 2 * 8));
    std::vector<DepthAction> out;
    EXPECT_TRUE(read(cut, 4, 4, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].gradient, 180.0);  // from p3
    EXPECT_EQ(out[0].amount, 1.0);
}

TEST(DepthActionBlob, DamagedFieldsAreReported) {
    Image m(4, 4, 1, 0);
    const Bytes good = qve::writeDepthActions({sample(0, m), sample(3, m)}, 4, 4);
    // Offsets inside the first record and the sections.
    const size_t rec = 20, maskW = rec + 56, maskH = rec + 60, maskK = rec + 64;
    // An all-zero 4 x 4 mask is a single run, so each record takes 68 + 2 bytes and the sections
    // start at 160.
    const size_t grad = 20 + 2 * (68 + 2);
    // Each case overwrites one word; kept is the number of actions that must survive. Damage to
    // the first record's mask fields leaves none, because the start of the next record can no
    // longer be found, while damage in a section leaves both records.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        bool asWord;
        size_t kept;
    } cases[] = {
        {"width 0 with rows", maskW, 0, true, 0},
        {"negative width", maskW, uint32_t(-4), true, 0},
        {"negative height", maskH, uint32_t(-1), true, 0},
        {"negative code length", maskK, uint32_t(-2), true, 0},
        {"code length beyond the blob", maskK, 100000, true, 0},
        {"foreign section tag", grad, 0x44415247u ^ 0x20u, true, 2},
        {"section count too high", grad + 4, 3, true, 2},
        {"section count too low", grad + 4, 1, true, 2},
    };
    for (const Case& c : cases) {
        // Patches a fresh copy, so that the cases don't add up.
        Bytes b = good;
        if (c.asWord)
            for (int s = 0; s < 4; ++s) b[c.offset + size_t(s)] = uint8_t(c.value >> (8 * s));
        else
            b[c.offset] = uint8_t(c.value);
        std::vector<DepthAction> out;
        EXPECT_FALSE(read(b, 4, 4, out)) << c.what;
        EXPECT_EQ(out.size(), c.kept) << c.what;
        // A damaged "GRAD" section ends the parsing before the "AMNT" one:
        // the direction stays derived from p3 and the amount at its default.
        if (c.offset >= grad)
            for (const DepthAction& a : out) {
                EXPECT_EQ(a.gradient, 180.0) << c.what;
                EXPECT_EQ(a.amount, 1.0) << c.what;
            }
    }
    // Stray bytes after the sections.
    Bytes tail = good;
    tail.push_back(0);
    tail.push_back(0);
    std::vector<DepthAction> out;
    EXPECT_FALSE(read(tail, 4, 4, out));
    // Surplus bytes make the result false but cost no action.
    EXPECT_EQ(out.size(), 2u);
}

// Sizes and counts come from the file: memory follows what the bytes can
// describe, never what a record claims.
TEST(DepthActionBlob, ImpossibleSizesCostOnlyWhatTheirBytesDescribe) {
    std::vector<DepthAction> out;
    // Claims a mask of 2147483647 samples a side with a single run behind it. Read at 8 x 8, the
    // next column already falls hundreds of millions of samples along the row, far past the 255
    // described ones, so only sample 0 is 1.
    const Bytes giantMask = Blob().tag("VQDM").i32(2).i32(1).i32(1).i32(1)
                                .f32(0).i32(0).i32(0).f64(0).f64(0).i32(0).f64(0).f64(0).f64(0)
                                .i32(2147483647).i32(2147483647).i32(2).bytes({255, 255})
                                .b;
    // The two code bytes set the first 255 samples of the first row; the
    // rest of the mask is missing and reads as 0.
    EXPECT_FALSE(read(giantMask, 8, 8, out));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].cover.samples.size(), 64u);
    EXPECT_EQ(out[0].cover.samples[0], 1.0f);
    for (size_t i = 1; i < 64; ++i) EXPECT_EQ(out[0].cover.samples[i], 0.0f) << i;

    // Claims 4294967295 actions but holds one whole-image record, which is kept.
    const Bytes giantCount = Blob().tag("VQDM").i32(2).i32(1).i32(1).u32(0xffffffffu)
                                 .f32(0).i32(0).i32(0).f64(0).f64(0).i32(0).f64(0).f64(0).f64(0)
                                 .i32(0).i32(0).i32(0)
                                 .b;
    EXPECT_FALSE(read(giantCount, 8, 8, out));
    EXPECT_EQ(out.size(), 1u);
    // Bounds the capacity as well as the size, so reserving room for the claimed count would fail
    // here.
    EXPECT_LE(out.capacity(), 16u);
}

// A mask code that does not fit its mask is mended (missing samples 0,
// surplus ignored) and reported; the record's byte count still places the
// next record, so everything after it is read as written.
TEST(DepthActionBlob, DamagedMaskCodesAreRepairedAndReadingGoesOn) {
    // Saved at 2 x 1 with two runs of one sample, hence the 4 code bytes copied after its fixed
    // part below. It follows the damaged record and shows whether reading found its place again.
    const DepthAction second = sample(4, maskOf(2, 1, {0.0f, 1.0f}));
    struct Case {
        const char* what;
        int32_t w, h;
        Bytes code;
        // Expected result of the read; the actions are kept in either case.
        bool intact;
        std::vector<float> cover; // as read at 4 x 2; empty = no cover
    } cases[] = {
        {"exact", 4, 2, {8, 255}, true, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"runs short", 4, 2, {3, 255, 2, 51}, false, {1, 1, 1, 0.2f, 0.2f, 0, 0, 0}},
        {"one run too long", 4, 2, {5, 0, 9, 255}, false, {0, 0, 0, 0, 0, 1, 1, 1}},
        {"pairs after the mask is full", 4, 2, {8, 102, 3, 255, 1, 0}, false,
         {0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.4f}},
        {"odd byte count", 4, 2, {8, 255, 7}, false, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"zero runs only", 4, 2, {0, 255, 0, 255}, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no code at all", 4, 2, {}, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        // Saved at 2 x 1 and read at 4 x 2: nearest samples of a mended mask.
        {"short and rescaled", 2, 1, {1, 255}, false, {1, 1, 0, 0, 1, 1, 0, 0}},
        {"code on a whole-image action", 0, 0, {2, 255}, false, {}},
    };
    for (const Case& c : cases) {
        Blob b;
        b.tag("VQDM").i32(2).i32(4).i32(2).i32(2);
        b.f32(1.5f).i32(2).i32(3).f64(0.25).f64(0.5).i32(2).f64(0.1).f64(0.2).f64(0.3);
        // Stores the true number of code bytes even where the code doesn't fit the mask, as that
        // count is what leads to the next record.
        b.i32(c.w).i32(c.h).i32(int32_t(c.code.size()));
        b.b.insert(b.b.end(), c.code.begin(), c.code.end());
        // Taken from the writer to get a sound second record; its header and its sections for one
        // action are left behind.
        Bytes rest = qve::writeDepthActions({second}, 4, 2);
        // The second record of a one-action blob, with its sections made
        // for two actions.
        b.b.insert(b.b.end(), rest.begin() + 20, rest.begin() + 20 + 68 + 4);
        // Differing values per action show that the sections are still found and matched to the
        // right actions after a mended mask.
        b.tag("GRAD").u32(2).f64(11.0).f64(12.0).tag("AMNT").u32(2).f64(0.7).f64(0.8);

        std::vector<DepthAction> out;
        EXPECT_EQ(read(b.b, 4, 2, out), c.intact) << c.what;
        ASSERT_EQ(out.size(), 2u) << c.what;
        EXPECT_EQ(out[0].type, 3) << c.what;
        EXPECT_EQ(out[0].p6, 0.3) << c.what;
        EXPECT_EQ(out[0].cover.samples, c.cover) << c.what;
        EXPECT_EQ(out[0].gradient, 11.0) << c.what;
        EXPECT_EQ(out[1].amount, 0.8) << c.what;
        // The expected action takes its direction and amount from the sections above, which
        // replace the values that sample() gave it.
        expectSameFields(out[1], [&] {
            DepthAction want = second;
            want.gradient = 12.0;
            want.amount = 0.8;
            return want;
        }());
        // The 2 x 1 mask {0, 1} read at 4 x 2 doubles each column and repeats the row.
        EXPECT_EQ(out[1].cover.samples, std::vector<float>({0, 0, 1, 1, 0, 0, 1, 1})) << c.what;
    }
}

// A section cut short gives the values it holds; the actions past the cut
// keep the derived direction and the default amount.
TEST(DepthActionBlob, ShortSectionsGiveTheValuesTheyHold) {
    const Bytes whole = qve::writeDepthActions({sample(0, Image()), sample(1, Image()), sample(2, Image())}, 4, 4);
    // Whole-image records carry no code, so the directions start at 224 and the amounts at 256.
    const size_t grad = 20 + 3 * 68, amount = grad + 8 + 3 * 8;
    struct Case {
        const char* what;
        // Number of bytes kept. The second case keeps 224 + 8 + 16 + 5 = 253: two whole directions
        // and 5 bytes of the third, which are dropped, so that action keeps 180 from p3.
        size_t length;
        double gradients[3];
        double amounts[3];
    } cases[] = {
        {"one direction", grad + 8 + 8, {33.25, 180.0, 180.0}, {1.0, 1.0, 1.0}},
        {"two directions and half of the third", grad + 8 + 2 * 8 + 5, {33.25, 33.25, 180.0}, {1.0, 1.0, 1.0}},
        {"all directions, one amount", amount + 8 + 8, {33.25, 33.25, 33.25}, {0.4, 1.0, 1.0}},
        {"all directions, two amounts", amount + 8 + 2 * 8 + 1, {33.25, 33.25, 33.25}, {0.4, 0.4, 1.0}},
    };
    for (const Case& c : cases) {
        std::vector<DepthAction> out;
        // False here, unlike a cut exactly between sections, but the three actions stay because
        // their records were complete.
        EXPECT_FALSE(read(Bytes(whole.begin(), whole.begin() + ptrdiff_t(c.length)), 4, 4, out)) << c.what;
        ASSERT_EQ(out.size(), 3u) << c.what;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].gradient, c.gradients[i]) << c.what << " " << i;
            EXPECT_EQ(out[i].amount, c.amounts[i]) << c.what << " " << i;
        }
    }
}

} // namespace
