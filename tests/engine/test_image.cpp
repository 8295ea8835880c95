#include "engine/image.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using qve::Image;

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
    EXPECT_EQ(rgb.plane(1) - rgb.plane(0), 12);
    EXPECT_EQ(rgb.plane(2) - rgb.plane(0), 24);
    EXPECT_TRUE(Image().empty());
}

TEST(ImageConstruction, AllocateZeroesWhateverWasThere) {
    Image img(3, 3, 1, 0);
    for (float& v : img.samples) v = 7.0f;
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
    EXPECT_TRUE(src.samples.empty());
}

TEST(ImageBridge, EveryByteSurvivesTheRoundTrip) {
    QImage in(256, 1, QImage::Format_RGB888);
    for (int x = 0; x < 256; ++x) in.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) & 255));
    const Image img = qve::fromQImage(in);
    ASSERT_EQ(img.channels, 3);
    ASSERT_EQ(img.color, 1);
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

TEST(ImageBridge, GreyFromPlaneZeroAndNullMapsToEmpty) {
    Image two(1, 1, 2, 0);
    two.plane(0)[0] = 1.0f;
    two.plane(1)[0] = 0.0f;
    const QRgb p = qve::toQImage(two).pixel(0, 0);
    EXPECT_EQ(qRed(p), 255);
    EXPECT_EQ(qGreen(p), 255);
    EXPECT_EQ(qBlue(p), 255);
    EXPECT_TRUE(qve::fromQImage(QImage()).empty());
    EXPECT_TRUE(qve::toQImage(Image()).isNull());
}
