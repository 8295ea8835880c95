/*
 * Checks the planar float Image container and the bridge that carries it to and from Qt pictures.
 * The container tests pin sizing, zeroing, the overflow refusal and when storage is kept, since
 * callers hold on to buffers between calls. The bridge tests send known pixels through fromQImage,
 * toQImage, toScreenImage and fromQImageKeepingDepth, and mostly compare exactly, with expected
 * values built from the same float expressions. Where vector code is involved, the body runs once
 * per flavour through forEachSimdFlavour, against either a scalar rule written in the test or a
 * toQImage result taken beforehand.
 */
#include "engine/image.h"
#include "tests/engine/each_simd_flavour.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

using qve::Image;

// The third argument is the colour flag, not a channel count: 1 gives three planes, another value
// gives one. A negative width becomes 0, so the image holds no samples even though its height
// stays 10.
TEST(ImageConstruction, ThreeArgumentFormClampsSizesAndDerivesChannels) {
    const Image a(-5, 10, 1);
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.height, 10);
    EXPECT_EQ(a.channels, 3);
    EXPECT_EQ(a.color, 1);
    EXPECT_TRUE(a.samples.empty());
    EXPECT_TRUE(a.empty());

    const Image b(4, 3, 2);  // colour flag 2 is not "1": one channel, flag kept
    EXPECT_EQ(b.channels, 1);
    EXPECT_EQ(b.color, 2);
    ASSERT_EQ(b.samples.size(), 12u);
    for (float v : b.samples) EXPECT_EQ(v, 0.0f);
    EXPECT_FALSE(b.empty());
}

TEST(ImageConstruction, FourArgumentFormAcceptsAnyChannelCount) {
    const Image zeroPlanes(4, 3, 0, 1);
    EXPECT_EQ(zeroPlanes.channels, 0);
    EXPECT_TRUE(zeroPlanes.samples.empty());
    EXPECT_TRUE(zeroPlanes.empty());

    Image rgb(4, 3, 3, 1);
    // Planes lie one after another without padding, so the distance between neighbours is width *
    // height: 4 * 3 = 12 floats. Code that indexes samples as plane * planeSize + y * width + x
    // depends on this.
    EXPECT_EQ(rgb.plane(1) - rgb.plane(0), 12);
    EXPECT_EQ(rgb.plane(2) - rgb.plane(0), 24);
    EXPECT_TRUE(Image().empty());
}

TEST(ImageConstruction, AllocateZeroesWhateverWasThere) {
    Image img(3, 3, 1, 0);
    for (float& v : img.samples) v = 7.0f;
    // Growing from 9 samples to 20 is the telling case: a plain vector resize would zero just the
    // 11 added ones and leave nine 7s in front.
    img.allocate(5, 2, 2, 0);
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.channels, 2);
    ASSERT_EQ(img.samples.size(), 20u);
    for (float v : img.samples) EXPECT_EQ(v, 0.0f);
}

TEST(ImageConstruction, SampleCountThatOverflowsIsRefused) {
    // 2^30 x 2^30 x 16 samples wrap a 64-bit count to exactly 0.
    EXPECT_THROW(Image(1 << 30, 1 << 30, 16, 0), std::length_error);
    Image img(2, 2, 1, 0);
    img.samples[3] = 0.5f;
    // 2^60 * 32 is 2^65, which also wraps to 0, so a check made on the finished product would see
    // a harmless empty image. Each argument differs from the image's present value, so a field
    // stored before the throw shows up below.
    EXPECT_THROW(img.allocate(1 << 30, 1 << 30, 32, 1), std::length_error);
    // The refused call leaves the image as it was.
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.channels, 1);
    EXPECT_EQ(img.color, 0);
    ASSERT_EQ(img.samples.size(), 4u);
    EXPECT_EQ(img.samples[3], 0.5f);
}

TEST(ImageValueSemantics, CopyIsDeepAndMoveLeavesSourceWithoutSamples) {
    Image src(2, 2, 1, 0);
    src.samples[0] = 0.25f;
    Image copy = src;
    copy.samples[0] = 0.75f;
    EXPECT_EQ(src.samples[0], 0.25f);

    Image moved;
    moved = std::move(src);
    EXPECT_EQ(moved.width, 2);
    EXPECT_EQ(moved.samples[0], 0.25f);
    // Just the emptiness of the source's samples is pinned; its width and height after the move
    // are not checked, so nothing should rely on them.
    EXPECT_TRUE(src.samples.empty());
}

// Copies and re-dimensioning keep storage that is large enough; fresh
// storage (here large enough to be asked for as huge pages) holds exactly
// what was copied, whatever the system made of the advice.
TEST(ImageValueSemantics, StorageIsReusedWhenLargeEnoughAndLargeCopiesAreWhole) {
    // 2048 * 2048 * 3 floats of 4 bytes come to 48 MiB.
    Image big(2048, 2048, 3, 1);
    // The odd period 9973 does not line up with rows of 2048 or other power-of-two blocks, so a
    // piece copied to a neighbouring position gives different values.
    for (size_t i = 0; i < big.samples.size(); ++i) big.samples[i] = float(i % 9973) * 0.001f;

    const Image copy = big;
    EXPECT_EQ(copy.width, 2048);
    EXPECT_EQ(copy.channels, 3);
    EXPECT_EQ(copy.color, 1);
    EXPECT_EQ(copy.samples, big.samples);

    Image target(4, 4, 1, 0);
    target = big;
    EXPECT_EQ(target.samples, big.samples);
    EXPECT_EQ(target.height, 2048);

    // Smaller content into that storage: the same block, the new content.
    const float* storage = target.samples.data();
    Image small(3, 2, 1, 0);
    small.samples = {1, 2, 3, 4, 5, 6};
    target = small;
    // An equal address shows that six samples went into the block grown for 12 million. Pointers
    // taken earlier stay usable only while the content fits the capacity.
    EXPECT_EQ(target.samples.data(), storage);
    EXPECT_EQ(target.samples, small.samples);
    EXPECT_EQ(target.width, 3);
    EXPECT_EQ(target.color, 0);
    target.allocate(10, 10, 3, 1);
    EXPECT_EQ(target.samples.data(), storage);
    // The reused block still holds 1 to 6 and, beyond them, values of the big picture; all 300
    // samples (10 * 10 * 3) must nevertheless read 0.
    EXPECT_EQ(target.samples, std::vector<float>(300, 0.0f));

    std::vector<float> v(100, 1.0f);
    const float* kept = v.data();
    // The vector comes back empty either way: 50 fits the 100 floats already there, so the block
    // stays, while 5000000 needs a new one. The old contents are not preserved, so a caller must
    // not expect to read them afterwards.
    qve::reserveUntouched(v, 50);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.data(), kept);
    qve::reserveUntouched(v, 5000000);
    EXPECT_TRUE(v.empty());
    EXPECT_GE(v.capacity(), 5000000u);
}

TEST(ImageBridge, EveryByteSurvivesTheRoundTrip) {
    QImage in(256, 1, QImage::Format_RGB888);
    // The three channels follow different sequences, so swapped channels are noticed. Since 7 is
    // odd, x * 7 modulo 256 still visits each byte value once.
    for (int x = 0; x < 256; ++x) in.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) & 255));
    const Image img = qve::fromQImage(in);
    ASSERT_EQ(img.channels, 3);
    ASSERT_EQ(img.color, 1);
    // The expected value multiplies by the float 1/255 instead of dividing by 255. The two can
    // differ in the last bit, and this comparison is exact.
    for (int x = 0; x < 256; ++x) EXPECT_EQ(img.plane(0)[x], float(x) * (1.0f / 255.0f));
    const QImage out = qve::toQImage(img);
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
    for (int x = 0; x < 256; ++x) {
        const QRgb p = out.pixel(x, 0);
        EXPECT_EQ(qRed(p), x);
        EXPECT_EQ(qGreen(p), 255 - x);
        EXPECT_EQ(qBlue(p), (x * 7) & 255);
        EXPECT_EQ(qAlpha(p), 255);
    }
}

TEST(ImageBridge, AlphaIsDroppedAndStrideDoesNotMatter) {
    // Width 3 in RGB888 is 9 bytes of a 12-byte scan line, so reading rows
    // packed would shift every row after the first.
    const int w = 3, h = 4;
    // Alpha is 0 throughout, so a conversion that premultiplied the colours would return black.
    // Red depends on x alone and green on y alone, which tells a column slip from a row slip.
    QImage in(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in.setPixel(x, y, qRgba(10 * x + 1, 40 * y + 2, 5 * (x + y) + 3, 0));
    const Image img = qve::fromQImage(in);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ASSERT_EQ(img.samples.size(), size_t(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            EXPECT_EQ(img.plane(0)[i], float(10 * x + 1) * (1.0f / 255.0f)) << x << ", " << y;
            EXPECT_EQ(img.plane(1)[i], float(40 * y + 2) * (1.0f / 255.0f)) << x << ", " << y;
            EXPECT_EQ(img.plane(2)[i], float(5 * (x + y) + 3) * (1.0f / 255.0f)) << x << ", " << y;
        }
}

TEST(ImageBridge, ConversionToBytesRoundsAndLimits) {
    struct Case { float v; int byte; };
    // Rounding adds a half before truncating: 0.5 * 255 + 0.5 is exactly 128, and 1.0 gives 255.5,
    // which truncates to 255. NaN has to be settled explicitly, as converting it to an integer is
    // undefined in C++.
    const Case cases[] = {{0.5f, 128}, {1.2f, 255}, {-0.01f, 0}, {0.0f, 0}, {1.0f, 255},
                          {std::numeric_limits<float>::quiet_NaN(), 0},
                          {std::numeric_limits<float>::infinity(), 255},
                          {-std::numeric_limits<float>::infinity(), 0}};
    for (const Case& c : cases) {
        Image img(1, 1, 1, 0);
        img.samples[0] = c.v;
        EXPECT_EQ(qRed(qve::toQImage(img).pixel(0, 0)), c.byte) << c.v;
    }
}

// Whole rows (not a multiple of any vector width) of values at and beside
// every rounding boundary, beyond both ends and not numbers, in every
// vector flavour, against the rule: v * 255 + 0.5 truncated, limited to
// 0..255, NaN 0.
TEST(ImageBridge, RowsConvertByTheRuleInEveryVectorFlavour) {
    std::vector<float> values;
    for (int k = -2; k <= 257; ++k) {
        // This is the sample at which v * 255 + 0.5 reaches k, so the byte steps from k - 1 to k
        // here; k = 128 gives 127.5 / 255 = 0.5. The neighbouring floats on both sides catch a
        // conversion that rounds differently by one bit.
        const float boundary = (float(k) - 0.5f) / 255.0f;
        values.insert(values.end(), {boundary, std::nextafter(boundary, -2.0f), std::nextafter(boundary, 2.0f)});
    }
    values.insert(values.end(), {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 -0.0f, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min()});
    const int w = int(values.size());
    Image img(w, 1, 3, 1);
    // Each plane holds the same values rotated by 7 places, so a value meets different vector
    // lanes in different planes, and mixed-up planes do not cancel out.
    for (int c = 0; c < 3; ++c)
        for (int x = 0; x < w; ++x) img.plane(c)[x] = values[size_t((x + 7 * c) % w)];
    // The limits are tested before the cast because int(scaled) is undefined for NaN and for
    // values such as 1e30. The arithmetic stays in single precision, since beside a boundary the
    // float rounding decides the byte.
    const auto byteOf = [](float v) {
        if (std::isnan(v)) return 0;
        const float scaled = v * 255.0f + 0.5f;
        if (!(scaled < 256.0f)) return 255;
        if (scaled < 0.0f) return 0;
        return int(scaled);
    };
    forEachSimdFlavour([&] {
        const QImage out = qve::toQImage(img);
        int mismatches = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb p = out.pixel(x, 0);
            mismatches += qRed(p) != byteOf(img.plane(0)[x]) || qGreen(p) != byteOf(img.plane(1)[x]) ||
                          qBlue(p) != byteOf(img.plane(2)[x]) || qAlpha(p) != 255;
        }
        EXPECT_EQ(mismatches, 0);
    });
}

// The screen picture holds toQImage's pixels (odd sizes, values beyond
// both ends, grey and colour) in every vector flavour.
TEST(ImageBridge, ScreenPictureHasTheBridgesPixelsInEveryVectorFlavour) {
    struct Case { int w, h, channels; };
    const Case cases[] = {{37, 5, 3}, {1, 1, 1}, {19, 3, 2}};
    for (const Case& c : cases) {
        Image img(c.w, c.h, c.channels, c.channels == 3 ? 1 : 0);
        // The values run from -20/255 to 280/255, past both ends. The cast to int must come before
        // subtracting 20, because i is unsigned and small remainders would wrap to huge numbers.
        for (size_t i = 0; i < img.samples.size(); ++i) img.samples[i] = float(int(i * 37 % 301) - 20) / 255.0f;
        img.samples[0] = std::numeric_limits<float>::quiet_NaN();
        // Taken once, before the flavours are switched, so all of them are measured against the
        // same picture.
        const QImage expected = qve::toQImage(img);
        forEachSimdFlavour([&] {
            // A new picture for each flavour keeps one flavour's pixels from being mistaken for
            // the next one's result.
            QImage shown;
            qve::toScreenImage(img, shown);
            ASSERT_EQ(shown.format(), QImage::Format_RGB32);
            ASSERT_EQ(shown.size(), expected.size());
            int mismatches = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) mismatches += shown.pixel(x, y) != expected.pixel(x, y);
            EXPECT_EQ(mismatches, 0) << c.w << " x " << c.h << " x " << c.channels;
        });
    }
    // The picture starts with a size so that the test proves an empty image clears it, rather than
    // leaving old pixels on show.
    QImage shown(4, 4, QImage::Format_RGB32);
    qve::toScreenImage(Image(), shown);
    EXPECT_TRUE(shown.isNull());
}

// An unshared picture of the size is written in place; a shared one is
// left to its other holders and replaced; another size is replaced.
TEST(ImageBridge, ScreenPictureReusesOnlyStorageNobodyElseHolds) {
    Image white(6, 4, 3, 1), black(6, 4, 3, 1);
    std::fill(white.samples.begin(), white.samples.end(), 1.0f);
    QImage shown;
    qve::toScreenImage(black, shown);
    // constBits is used because bits() would detach a shared picture and change the very address
    // being compared.
    const uchar* const storage = shown.constBits();
    qve::toScreenImage(white, shown);
    EXPECT_EQ(shown.constBits(), storage);
    EXPECT_EQ(shown.pixel(5, 3), qRgb(255, 255, 255));

    // Qt shares pixel data between copies until one is written to, so this second holder is what
    // forbids writing in place. The white pixel checked in held below would turn black if the
    // bridge wrote through the shared block.
    const QImage held = shown;
    qve::toScreenImage(black, shown);
    EXPECT_NE(shown.constBits(), held.constBits());
    EXPECT_EQ(held.pixel(5, 3), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(5, 3), qRgb(0, 0, 0));

    qve::toScreenImage(Image(3, 2, 3, 1), shown);
    EXPECT_EQ(shown.size(), QSize(3, 2));
}

TEST(ImageBridge, GreyFromPlaneZeroAndNullMapsToEmpty) {
    Image two(1, 1, 2, 0);
    two.plane(0)[0] = 1.0f;
    // Plane 1 differs from plane 0 so that green or blue taken from it would come out as 0 instead
    // of 255.
    two.plane(1)[0] = 0.0f;
    const QRgb p = qve::toQImage(two).pixel(0, 0);
    EXPECT_EQ(qRed(p), 255);
    EXPECT_EQ(qGreen(p), 255);
    EXPECT_EQ(qBlue(p), 255);
    EXPECT_TRUE(qve::fromQImage(QImage()).empty());
    EXPECT_TRUE(qve::toQImage(Image()).isNull());
}

// 16-bit files written and read through the toolkit's own codecs, as the
// program opens them: the samples must keep all 16 bits.
TEST(ImageBridge, SixteenBitFilesKeepTheirPrecision) {
    const QString dir = QString::fromUtf8(::testing::TempDir().c_str());
    struct Case {
        const char* suffix;
        QImage::Format format;
    };
    const Case cases[] = {{"png", QImage::Format_RGBX64},
                          {"png", QImage::Format_Grayscale16},
                          {"tif", QImage::Format_RGBX64},
                          {"tif", QImage::Format_Grayscale16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " " + std::to_string(int(c.format)));
        QImage picture(5, 3, c.format);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // An 8-bit level b widens to b * 257, so a remainder modulo 257 marks a value that
                // 8 bits cannot hold. For x = 2, y = 1 this is 257 * 7 + 2 = 1801.
                const quint16 v = quint16(257 * (x + 5 * y) + 1 + y);  // never a multiple of 257
                if (c.format == QImage::Format_Grayscale16)  // colour setters round grey to 8 bits
                    reinterpret_cast<quint16*>(picture.scanLine(y))[x] = v;
                else
                    picture.setPixelColor(x, y, QColor::fromRgba64(v, quint16(65535 - v), quint16(v / 2 + 3)));
            }
        const QString path = dir + "/deep." + c.suffix;
        ASSERT_TRUE(picture.save(path));
        QImage read(path);
        ASSERT_FALSE(read.isNull());
        const Image deep = qve::fromQImageKeepingDepth(read);
        ASSERT_EQ(deep.channels, 3);
        ASSERT_EQ(deep.width, 5);
        // The reference comes from the picture as read back, not from the values written, so the
        // comparison judges the bridge and not the codec's own handling of colour or grey.
        const QImage reference = read.convertToFormat(QImage::Format_RGBX64);
        // Without this flag a file silently reduced to 8 bits would still pass, because both sides
        // of the comparison would have lost the same bits.
        bool anyOffByteGrid = false;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const QRgba64 p = reference.pixelColor(x, y).rgba64();
                const size_t i = size_t(y) * 5 + size_t(x);
                EXPECT_EQ(deep.plane(0)[i], float(p.red()) / 65535.0f);
                EXPECT_EQ(deep.plane(1)[i], float(p.green()) / 65535.0f);
                EXPECT_EQ(deep.plane(2)[i], float(p.blue()) / 65535.0f);
                if (p.red() % 257 != 0) anyOffByteGrid = true;
            }
        EXPECT_TRUE(anyOffByteGrid) << "the file came back as 8-bit";
    }
}

TEST(ImageBridge, EightBitPicturesTakeTheByteBridgeUnchanged) {
    QImage picture(4, 2, QImage::Format_ARGB32);
    for (int i = 0; i < 8; ++i) picture.setPixel(i % 4, i / 4, qRgba(i * 30, 255 - i * 20, i * 7, 128));
    const Image a = qve::fromQImage(picture);
    const Image b = qve::fromQImageKeepingDepth(picture);
    // Exact equality matters: widening a byte to 16 bits and dividing by 65535 may differ in the
    // last bit from multiplying by 1/255. The alpha of 128 must leave the colours alone on both
    // routes.
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_TRUE(qve::fromQImageKeepingDepth(QImage()).empty());
}
