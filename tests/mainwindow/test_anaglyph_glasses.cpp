// The anaglyph glasses: each lens band is the engine's composition of a
// grey pixel seen by that eye alone, repaints happen only for real changes,
// and a disabled widget draws at 35 % opacity. Screenshots at both sizes in
// every mode.
#include "engine/image.h"
#include "engine/stereo_frames.h"
#include "mainwindow/anaglyph_glasses.h"
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The lens colour as the engine composes it, worked out here on its own.
QColor composed(int mode, double r, double g, double b, double grey, bool leftEye) {
    // Only the lit image is filled with the grey. The other keeps the samples it was built with
    // and goes to the other eye, so the composition holds one eye's share alone.
    qve::Image lit(1, 1, 3, 1), dark(1, 1, 3, 1);
    std::fill(lit.samples.begin(), lit.samples.end(), float(grey));
    qve::Image out;
    qve::composeAnaglyph(leftEye ? lit : dark, leftEye ? dark : lit, out, mode, r, g, b);
    // Gains above one can push a channel past 1.0, so the value is clamped before scaling. Adding
    // 0.5 makes the cast round to nearest: 0.25 gives 63.75, then 64.25, then 64.
    const auto byte = [](float v) { return int(std::clamp(double(v), 0.0, 1.0) * 255.0 + 0.5); };
    return QColor(byte(out.samples[0]), byte(out.samples[1]), byte(out.samples[2]));
}

// Empty render flags leave out the window background that Qt would paint by default. With the
// transparent fill, the alpha in the result is therefore the widget's own drawing, which the
// disabled test depends on.
QImage paint(AnaglyphGlasses& glasses, int w, int h) {
    glasses.resize(w, h);
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    glasses.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// A point inside band c of a lens, in design units (lens box x 30..146,
// y about 29..116 on the left).
QPoint bandPoint(int c, bool left, int w, int h) {
    // 88 is the middle of the lens box, (30 + 146) / 2. The right lens is its mirror in the 320
    // unit wide design, at 232.
    const double x = left ? 88.0 : 320.0 - 88.0;
    // The lens height of 86.5 units is cut into four bands and the half step picks the middle of
    // one. Band 0 gives 40.3, which is row 40 at 320x158 and row 18 at 150x74, well away from the
    // band edges at both sizes.
    const double y = 29.5 + (c + 0.5) * (116.0 - 29.5) / 4.0;
    return QPoint(int(x * w / 320.0), int(y * h / 158.0));
}

// One setting of the glasses: the mode index and the three channel gains passed to setAnaglyph.
struct GainCase {
    int mode;
    double r, g, b;
};

// The first four cases cover each mode at neutral gains. The others mix gains below and above one,
// so that both plain scaling and the clamp at full brightness come into play.
const GainCase kGainCases[] = {
    {0, 1.0, 1.0, 1.0}, {1, 1.0, 1.0, 1.0}, {2, 1.0, 1.0, 1.0}, {3, 1.0, 1.0, 1.0},
    {0, 0.85, 1.12, 0.9}, {3, 1.2, 0.7, 1.3}, {2, 0.5, 1.0, 1.5},
};

TEST(AnaglyphGlasses, EveryLensBandIsTheEnginesColourForItsEye) {
    for (const QSize size : {QSize(150, 74), QSize(320, 158)}) {
        for (const GainCase& c : kGainCases) {
            AnaglyphGlasses glasses;
            glasses.setAnaglyph(c.mode, c.r, c.g, c.b);
            const QImage image = paint(glasses, size.width(), size.height());
            for (bool left : {true, false}) {
                for (int band = 0; band < 4; ++band) {
                    // The bands darken downwards: band 0 shows grey 1.0, band 3 shows grey 0.25.
                    const QColor want = composed(c.mode, c.r, c.g, c.b, (4 - band) * 0.25, left);
                    const QColor got = image.pixelColor(bandPoint(band, left, size.width(), size.height()));
                    // QColor::rgb() always reports an opaque colour, so this compares red, green
                    // and blue exactly and says nothing about alpha.
                    EXPECT_EQ(got.rgb(), want.rgb())
                        << "mode " << c.mode << " band " << band << (left ? " left" : " right") << " at "
                        << size.width();
                    // The static lensColor must give the same colour without any painting, so a
                    // failure here and not above (or the reverse) tells whether the colour or the
                    // drawing is off.
                    EXPECT_EQ(AnaglyphGlasses::lensColor(c.mode, c.r, c.g, c.b, (4 - band) * 0.25, left).rgb(),
                              want.rgb());
                }
            }
        }
    }
}

// setAnaglyph is not called here, so this also pins down the mode and gains a new widget starts
// with. The limits are loose because only the hue of the brightest band matters.
TEST(AnaglyphGlasses, TheLeftLensIsRedAndTheRightCyanInColourMode) {
    AnaglyphGlasses glasses;
    const QImage image = paint(glasses, 320, 158);
    const QColor left = image.pixelColor(bandPoint(0, true, 320, 158));
    const QColor right = image.pixelColor(bandPoint(0, false, 320, 158));
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.green(), 40);
    EXPECT_LT(right.red(), 40);
    EXPECT_GT(right.green(), 200);
    EXPECT_GT(right.blue(), 200);
}

// Counts the paint events on their way to a widget. The filter returns false, so the widget still
// gets each event and paints as usual.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(AnaglyphGlasses, RepaintsOnlyWhenTheModeOrAGainReallyChanges) {
    AnaglyphGlasses glasses;
    glasses.show();
    // A widget that is not exposed gets no paint events from update(), and every count below would
    // be zero. The wait also lets the first paint pass before the counter is installed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&glasses));
    PaintCounter counter;
    glasses.installEventFilter(&counter);
    // A repaint asked for with update() is only posted, so the event queue has to run before the
    // count is read. The counter starts from zero for each call.
    const auto paintsAfter = [&](int mode, double r, double g, double b) {
        counter.paints = 0;
        glasses.setAnaglyph(mode, r, g, b);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return counter.paints;
    };
    EXPECT_GT(paintsAfter(0, 1.1, 1.0, 1.0), 0);
    // Differences around 1e-14 are rounding noise and must count as no change, in either
    // direction.
    EXPECT_EQ(paintsAfter(0, 1.1 * (1 + 1e-14), 1.0 - 1e-14, 1.0), 0);
    // The comparison allows only 4 units in the last place, while 1.1 * (1 + 1e-14) is about 50
    // away. It therefore shows that the ignored gain was not stored either.
    EXPECT_DOUBLE_EQ(glasses.redGain(), 1.1);
    EXPECT_GT(paintsAfter(2, 1.1, 1.0, 1.0), 0);  // only the mode
    EXPECT_EQ(glasses.mode(), 2);
    // A difference of 1e-9 is small but real, so the tolerance has to lie between this and the
    // 1e-14 above.
    EXPECT_GT(paintsAfter(2, 1.1, 1.0, 1.0 + 1e-9), 0);
    // Zero is a valid gain, where a purely relative comparison needs care: going to it is a
    // change, and setting it again is none.
    EXPECT_GT(paintsAfter(2, 1.1, 0.0, 1.0), 0);
    EXPECT_EQ(paintsAfter(2, 1.1, 0.0, 1.0), 0);
}

TEST(AnaglyphGlasses, DisabledItIsDrawnAtAThirdOpacity) {
    AnaglyphGlasses glasses;
    const QImage enabled = paint(glasses, 320, 158);
    glasses.setEnabled(false);
    const QImage disabled = paint(glasses, 320, 158);
    for (bool left : {true, false}) {
        const QPoint p = bandPoint(1, left, 320, 158);
        EXPECT_EQ(qAlpha(enabled.pixel(p)), 255);
        // 0.35 * 255 cuts to 89, and the tolerance of 2 leaves room for rounding in the blending.
        EXPECT_NEAR(qAlpha(disabled.pixel(p)), int(0.35 * 255), 2);
    }
}

TEST(AnaglyphGlasses, SizeAndTheGlintOverTheLeftLensOnly) {
    AnaglyphGlasses glasses;
    EXPECT_EQ(glasses.sizeHint(), QSize(150, 74));
    EXPECT_EQ(glasses.minimumSize(), QSize(150, 74));
    EXPECT_EQ(glasses.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // The glint runs from (26, 20) to (60, 16) on the left frame; its mirror
    // on the right stays frame-dark.
    const QImage image = paint(glasses, 320, 158);
    // At x 50 the glint's line is at about y 17.2, so row 16 lies just above its middle. The
    // sample at 270 is the same spot mirrored on the right frame.
    const QColor glint = image.pixelColor(50, 16);
    const QColor mirrored = image.pixelColor(320 - 50, 16);
    EXPECT_GT(glint.lightness(), mirrored.lightness() + 40);
}

TEST(AnaglyphGlasses, ScreenshotsAtBothSizesInEveryMode) {
    // The order has to follow the mode indexes, because the loop below uses the mode as index to
    // name the files.
    const char* kModes[] = {"color", "half_color", "gray", "dubois"};
    for (const QSize size : {QSize(150, 74), QSize(320, 158)}) {
        for (int mode = 0; mode < 4; ++mode) {
            AnaglyphGlasses glasses;
            glasses.setAnaglyph(mode, 1.0, 1.0, 1.0);
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            // Mid grey in place of the transparent fill of paint(), so the saved pictures show the
            // glasses on an opaque background. Only the saving is checked, not the pixels.
            image.fill(QColor(128, 128, 128));
            glasses.resize(size);
            glasses.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            EXPECT_TRUE(image.save(screenshotPath(
                QStringLiteral("anaglyph_glasses_%1_%2x%3.png").arg(kModes[mode]).arg(size.width()).arg(size.height()))));
        }
    }
}

}  // namespace
