// The "Depth cross-section" dialog: its statistics line for no, one and
// out-of-range samples, and its plot (background per theme, curve only for
// two or more samples, held inside the frame, drawn at any size).
#include "editors/depth_ruler_dialog.h"

#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QColor kCurve(48, 224, 255);

// Rows of the plot picture holding the curve colour, top and bottom.
struct CurveRows {
    int top = -1;
    int bottom = -1;
    int pixels = 0;
};

CurveRows findCurve(const QImage& picture) {
    CurveRows rows;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == kCurve) {
                if (rows.top < 0) rows.top = y;
                rows.bottom = y;
                ++rows.pixels;
            }
    return rows;
}

QImage plotPicture(DepthRulerDialog& dialog, QSize size = QSize(500, 300)) {
    dialog.plot()->resize(size);
    return dialog.plot()->grab().toImage();
}

TEST(DepthRulerDialog, StatisticsLine) {
    struct Case {
        std::vector<float> samples;
        double length;
        const char* text;
    };
    const Case cases[] = {
        {{}, 0.0, "Length 0 px   -   depth  min 1.000   max 0.000   mean 0.000   (0 = far, 1 = near)"},
        {{0.4f}, 12.4, "Length 12 px   -   depth  min 0.400   max 0.400   mean 0.400   (0 = far, 1 = near)"},
        {{-0.5f, 1.5f, 0.5f}, 99.6,
         "Length 100 px   -   depth  min -0.500   max 1.500   mean 0.500   (0 = far, 1 = near)"},
        {{0.9f, 0.8f}, 3.0, "Length 3 px   -   depth  min 0.800   max 0.900   mean 0.850   (0 = far, 1 = near)"},
    };
    for (const Case& c : cases) {
        DepthRulerDialog dialog(c.samples, c.length);
        EXPECT_EQ(dialog.windowTitle(), "Depth cross-section");
        const QLabel* label = dialog.findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(c.text));
    }
}

TEST(DepthRulerDialog, CurveOnlyFromTwoSamples) {
    ThemeManager::instance()->setModeTransient(1);
    struct Case {
        std::vector<float> samples;
        bool curve;
    };
    const Case cases[] = {{{}, false}, {{0.5f}, false}, {{0.2f, 0.8f}, true}};
    for (const Case& c : cases) {
        DepthRulerDialog dialog(c.samples, 10.0);
        const QImage picture = plotPicture(dialog);
        EXPECT_EQ(findCurve(picture).pixels > 0, c.curve) << c.samples.size();
        EXPECT_EQ(picture.pixelColor(2, 2), QColor(244, 246, 249));
        // The left axis runs the whole height of the frame.
        EXPECT_EQ(picture.pixelColor(46, 200), QColor(112, 120, 136));
    }
}

TEST(DepthRulerDialog, SamplesOutsideTheRangeStayInsideTheFrame) {
    ThemeManager::instance()->setModeTransient(1);
    DepthRulerDialog dialog({-1.0f, 2.0f, -1.0f, 2.0f, 0.5f}, 40.0);
    const QImage picture = plotPicture(dialog);
    const CurveRows rows = findCurve(picture);
    // Frame rows 14 (depth 1) to 270 (depth 0); the 2 px pen may reach one
    // row further.
    ASSERT_GT(rows.pixels, 0);
    EXPECT_GE(rows.top, 13);
    EXPECT_LE(rows.top, 15);
    EXPECT_GE(rows.bottom, 269);
    EXPECT_LE(rows.bottom, 271);
}

TEST(DepthRulerDialog, DarkThemeChangesOnlyTheBackground) {
    DepthRulerDialog dialog({0.1f, 0.9f, 0.3f}, 40.0);
    ThemeManager::instance()->setModeTransient(2);
    const QImage dark = plotPicture(dialog);
    ThemeManager::instance()->setModeTransient(1);
    const QImage light = plotPicture(dialog);
    EXPECT_EQ(dark.pixelColor(2, 2), QColor(20, 20, 32));
    EXPECT_EQ(light.pixelColor(2, 2), QColor(244, 246, 249));
    EXPECT_EQ(findCurve(dark).pixels, findCurve(light).pixels);
    EXPECT_EQ(dark.pixelColor(46, 200), light.pixelColor(46, 200));
}

TEST(DepthRulerDialog, ShrunkPlotStillDraws) {
    ThemeManager::instance()->setModeTransient(1);
    // Alone, outside the dialog's layout, which would hold it wide.
    const std::vector<float> samples;
    DepthRulerDialog::PlotWidget plot(&samples, nullptr);
    plot.resize(60, 40);
    const QImage picture = plot.grab().toImage();
    ASSERT_EQ(picture.size(), QSize(60, 40));
    // right = 47, bottom = 15: the whole frame is squeezed to one column and
    // one row below the top, and still painted over the background.
    EXPECT_EQ(picture.pixelColor(46, 14), QColor(112, 120, 136));
    EXPECT_EQ(picture.pixelColor(55, 35), QColor(244, 246, 249));
}

TEST(DepthRulerDialog, CloseAccepts) {
    DepthRulerDialog dialog({0.3f, 0.6f}, 10.0);
    dialog.show();
    QPushButton* close = dialog.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
    EXPECT_TRUE(close->isDefault());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DepthRulerDialog, PlotScreenshot) {
    ThemeManager::instance()->setModeTransient(2);
    std::vector<float> profile;
    for (int i = 0; i < 200; ++i) profile.push_back(float(0.5 + 0.4 * std::sin(i * 0.05) * std::exp(-i * 0.004)));
    DepthRulerDialog dialog(profile, 200.0);
    const QImage picture = plotPicture(dialog);
    EXPECT_GT(findCurve(picture).pixels, 200);
    EXPECT_TRUE(picture.save(screenshotPath("depth_cross_section.png")));
    ThemeManager::instance()->setModeTransient(1);
}

} // namespace
