// The window icon: the built-in drawing at every size a desktop asks for.
#include "app/app_icon.h"
#include "tests/app/app_test_support.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(AppIcon, DrawnAtSevenSizesWithTheStereoPairInTheMiddle) {
    const QIcon icon = makeAppIcon();
    const QList<QSize> sizes = icon.availableSizes();
    const QList<QSize> expected = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    EXPECT_EQ(sizes, expected);
    const QImage big = icon.pixmap(256, 256).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(big.size(), QSize(256, 256));
    // Corners lie outside the rounded tile: transparent.
    EXPECT_EQ(qAlpha(big.pixel(0, 0)), 0);
    // The tile itself is the dark blue #0b1220.
    EXPECT_EQ(QColor(big.pixel(128, 240)).name(), "#0b1220");
    // Left of centre the cyan disc, right of it the red one over it.
    const QColor cyan(big.pixel(int(23 * 4), 34 * 4));
    const QColor red(big.pixel(int(41 * 4), 34 * 4));
    EXPECT_GT(cyan.blue(), 150);
    EXPECT_GT(cyan.green(), 150);
    EXPECT_LT(cyan.red(), 80);
    EXPECT_GT(red.red(), 180);
    EXPECT_LT(red.green(), 100);
    big.save(screenshotPath("app_icon_256.png"));
}
