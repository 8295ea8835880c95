// The magnified sprite view: layout and hit tests, the caption, wheel zoom
// and radius (whole notches from partial deltas too), panning limits, and
// the rings it draws.
#include "windows/star_sprite_view.h"

#include "tests/app/app_test_support.h"
#include "tests/windows/star_table_fixtures.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using startable::sprite;

// Counts each paint and then forwards it, so the view still draws as usual. A grab() paints too,
// so compare two readings taken around one action.
class CountingView : public StarSpriteView {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        StarSpriteView::paintEvent(e);
    }
};

// Sent straight to the widget, so the effect can be checked on the next line without an event loop
// turn. The delta is the vertical angle delta, where 120 is one notch.
void wheel(QWidget* w, QPointF at, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

class SpriteView : public ::testing::Test {
protected:
    void SetUp() override
    {
        view_.resize(240, 240);
        star_ = sprite(104.5, 203.5, 9, 7);  // box from (100, 200)
        view_.setStar(star_, 1.0f);
        view_.setEraserEnabled(true);
        view_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
        QApplication::processEvents();
    }
    // Runs the event loop first: update() just queues a paint, and reading the counter at once
    // would miss a repaint that was asked for.
    int paintsAfter()
    {
        QApplication::processEvents();
        return view_.paints;
    }

    CountingView view_;
    qve::Star star_;
};

// The sprite area is 224 x 206 from (8, 8). 224 / 9 = 24.9 and 206 / 7 = 29.4; the smaller is cut
// to the whole number 24. That gives 216 x 168 pixels centred on (120, 111), hence the corner at
// (12, 27).
TEST_F(SpriteView, NineBySevenIsMagnifiedTwentyFourTimes)
{
    QRectF target;
    double s = 0;
    ASSERT_TRUE(view_.layoutSprite(&target, &s));
    EXPECT_EQ(s, 24.0);
    EXPECT_EQ(target, QRectF(12, 27, 216, 168));
    EXPECT_EQ(view_.caption(), QStringLiteral("9x7 px, magnified 24x"));

    QSignalSpy erase(&view_, &StarSpriteView::eraseAt);
    // The target ends before 12 + 216 = 228 and 27 + 168 = 195, so 227 and 194 are the last pixels
    // that hit. (227 - 12) / 24 = 8.96, still inside column 8.
    struct Hit {
        QPoint at;
        bool hits;
        double x, y;
    } hits[] = {
        {QPoint(12, 27), true, 100.0, 200.0},
        {QPoint(227, 194), true, 100.0 + 215.0 / 24, 200.0 + 167.0 / 24},  // last pixel of the last column
        {QPoint(228, 100), false, 0, 0},  // one pixel right of the last column
        {QPoint(100, 26), false, 0, 0},   // one pixel above the first row
        {QPoint(11, 100), false, 0, 0},
    };
    for (const Hit& h : hits) {
        erase.clear();
        QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, h.at);
        ASSERT_EQ(erase.count(), h.hits ? 1 : 0) << h.at.x() << ", " << h.at.y();
        if (h.hits) {
            EXPECT_DOUBLE_EQ(erase[0][0].toDouble(), h.x);
            EXPECT_DOUBLE_EQ(erase[0][1].toDouble(), h.y);
        }
    }
    double x = 0, y = 0;
    ASSERT_TRUE(view_.imagePointAt(QPointF(12.5, 27.5), &x, &y));
    EXPECT_EQ(std::floor(x), 100.0);
    EXPECT_EQ(std::floor(y), 200.0);
    EXPECT_GT(x, 100.0);

    view_.setEraserEnabled(false);
    erase.clear();
    QTest::mouseClick(&view_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(erase.count(), 0);
}

TEST_F(SpriteView, WheelNotchesZoomAboutTheCursor)
{
    const QPointF at(120, 110);
    double ix0 = 0, iy0 = 0;
    ASSERT_TRUE(view_.imagePointAt(at, &ix0, &iy0));
    // Two notches of 1.25 give 1.5625, and 24 * 1.5625 = 37.5. A zoomed scale keeps its fraction,
    // unlike the fitted one, and the caption cuts it to 37 instead of rounding.
    wheel(&view_, at, 120);
    wheel(&view_, at, 120);
    EXPECT_DOUBLE_EQ(view_.zoom(), 1.5625);
    QRectF t;
    double s = 0;
    ASSERT_TRUE(view_.layoutSprite(&t, &s));
    EXPECT_DOUBLE_EQ(s, 37.5);
    EXPECT_EQ(view_.caption(), QStringLiteral("9x7 px, magnified 37x  (zoom 1.56x, Ctrl+0 resets)"));
    double ix = 0, iy = 0;
    ASSERT_TRUE(view_.imagePointAt(at, &ix, &iy));
    EXPECT_NEAR(ix, ix0, 1.0 / s);  // the same sprite point stays under the cursor (to the rounded pixel)
    EXPECT_NEAR(iy, iy0, 1.0 / s);
    view_.resetZoom();
    EXPECT_EQ(view_.zoom(), 1.0);
    EXPECT_EQ(view_.pan(), QPointF());
}

TEST_F(SpriteView, PartialWheelDeltasAddUpToNotches)
{
    // A touchpad: 30 at a time. Four make one notch; nothing happens before.
    const struct {
        std::vector<int> deltas;
        double zoom;
    } cases[] = {
        {{30, 30, 30}, 1.0},
        {{30, 30, 30, 30}, 1.25},
        {{40, 40, 40, 40, 40, 40}, 1.5625},
        {{60, 50, -30}, 1.0},     // turning back drops what was gathered
        {{-60, -60}, 0.8},
        {{120}, 1.25},            // a mouse wheel: one notch per event
        {{240}, 1.5625},
    };
    // What one case gathers must not reach the next: the 90 units left by the first case would
    // otherwise turn the 60 of the fourth into a full notch.
    for (const auto& c : cases) {
        view_.resetZoom();
        for (int d : c.deltas)
            wheel(&view_, QPointF(120, 110), d);
        EXPECT_NEAR(view_.zoom(), c.zoom, 1e-12) << c.deltas.size() << " deltas";
        wheel(&view_, QPointF(120, 110), 0, Qt::ControlModifier);  // a Ctrl gesture ends the zoom one
    }
}

TEST_F(SpriteView, ZoomStopsAtItsLimitsWithoutRepainting)
{
    // 1.25 to the 16th is 35.5, so the sixteenth notch meets the cap of 32 and the others press
    // against it. Going down, 22 steps of 0.8 already take 32 below 0.25.
    for (int i = 0; i < 40; ++i)
        wheel(&view_, QPointF(120, 110), 120);
    EXPECT_DOUBLE_EQ(view_.zoom(), 32.0);
    const int paints = paintsAfter();
    wheel(&view_, QPointF(120, 110), 120);
    view_.zoomBy(1.25);
    EXPECT_EQ(paintsAfter(), paints);
    for (int i = 0; i < 60; ++i)
        view_.zoomBy(0.8);
    EXPECT_DOUBLE_EQ(view_.zoom(), 0.25);
}

TEST_F(SpriteView, CtrlWheelSetsTheRadius)
{
    QSignalSpy radius(&view_, &StarSpriteView::eraseRadiusChanged);
    EXPECT_EQ(view_.radius(), 3.0);
    wheel(&view_, QPointF(50, 50), 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_.radius(), 3.75);
    // Half notches gather under Ctrl as well: the first 60 emits nothing, the second completes a
    // notch, 3.75 * 1.25 = 4.6875. Hence two signals for three events.
    wheel(&view_, QPointF(50, 50), 60, Qt::ControlModifier);
    wheel(&view_, QPointF(50, 50), 60, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_.radius(), 4.6875);
    ASSERT_EQ(radius.count(), 2);
    EXPECT_DOUBLE_EQ(radius[1][0].toDouble(), 4.6875);
    EXPECT_EQ(view_.zoom(), 1.0);

    // 199 * 1.25 = 248.75 is cut to 200, and further down 0.6 / 1.25 = 0.48 is raised to 0.5. The
    // spy is cleared after setRadius so that it counts the wheel alone.
    view_.setRadius(199.0);
    radius.clear();
    wheel(&view_, QPointF(50, 50), 120, Qt::ControlModifier);
    EXPECT_EQ(view_.radius(), 200.0);
    wheel(&view_, QPointF(50, 50), 240, Qt::ControlModifier);
    EXPECT_EQ(radius.count(), 1);  // the second one moved nothing
    view_.setRadius(0.6);
    radius.clear();
    wheel(&view_, QPointF(50, 50), -120, Qt::ControlModifier);
    wheel(&view_, QPointF(50, 50), -120, Qt::ControlModifier);
    EXPECT_EQ(view_.radius(), 0.5);
    EXPECT_EQ(radius.count(), 1);

    view_.setEraserEnabled(false);
    wheel(&view_, QPointF(50, 50), 120, Qt::ControlModifier);
    EXPECT_EQ(view_.radius(), 0.5);
}

TEST_F(SpriteView, RightDragCannotPushTheSpritePastTheCentre)
{
    // The first drag asks for a pan of 119 both ways and is held at 108 and 84, half of the 216 x
    // 168 sprite. The second moves 239 back from there, to -131 and -155, and is held at -108 and
    // -84.
    const std::pair<QPoint, QPoint> drags[] = {{QPoint(120, 120), QPoint(239, 239)}, {QPoint(239, 239), QPoint(0, 0)}};
    for (const auto& [from, to] : drags) {
        QTest::mousePress(&view_, Qt::RightButton, Qt::NoModifier, from);
        // Built by hand with the right button held and no button as the cause, as Qt reports a
        // move during a drag. Repeating the same position must not add to the pan.
        QMouseEvent move(QEvent::MouseMove, QPointF(to), view_.mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::RightButton, Qt::NoModifier);
        for (int i = 0; i < 5; ++i)
            QApplication::sendEvent(&view_, &move);  // way past the limit
        QTest::mouseRelease(&view_, Qt::RightButton, Qt::NoModifier, to);
        QRectF t;
        ASSERT_TRUE(view_.layoutSprite(&t, nullptr));
        const QPointF centre(8 + 224 / 2.0, 8 + 206 / 2.0);
        EXPECT_TRUE(t.adjusted(-1, -1, 1, 1).contains(centre)) << to.x();
        EXPECT_NEAR(std::abs(view_.pan().x()), 108.0, 1e-9);  // dw / 2
        EXPECT_NEAR(std::abs(view_.pan().y()), 84.0, 1e-9);
    }
}

TEST_F(SpriteView, CaptionForms)
{
    // 206 / 300 = 0.687 is the tighter fit and reads as 69%. At 224 x 150 the width fits exactly
    // once, though the height would allow 1.37.
    view_.setStar(sprite(200, 200, 300, 300), 1.0f);
    EXPECT_EQ(view_.caption(), QStringLiteral("300x300 px, reduced to 69%"));
    view_.setStar(sprite(200, 200, 224, 150), 1.0f);
    EXPECT_EQ(view_.caption(), QStringLiteral("224x150 px, actual size"));
    qve::Star dark = sprite(10, 10, 5, 5);
    for (float& v : dark.pixels)
        v = 0.0f;
    // The star has no light of its own to normalise by, so there is no image and no caption
    // although the star stays set. With normalising off, the second argument of setStar is the
    // peak instead: 2.0 gives an image, 0.0 takes it away again.
    view_.setStar(dark, 2.0f);
    EXPECT_TRUE(view_.hasStar());
    EXPECT_TRUE(view_.image().isNull());
    EXPECT_EQ(view_.caption(), QString());
    view_.setNormalize(false);  // the shared peak lights it
    EXPECT_FALSE(view_.image().isNull());
    view_.setStar(dark, 0.0f);
    EXPECT_TRUE(view_.image().isNull());
    view_.clearStar();
    EXPECT_FALSE(view_.hasStar());
}

int countColour(const QImage& img, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) & 0xffffff) == (colour & 0xffffff);
    return n;
}

// The 40 per channel lets through the blended edge pixels of a thin ring; the sum above 200 keeps
// dark pixels out.
bool nearColour(QRgb a, QColor b)
{
    return std::abs(qRed(a) - b.red()) < 40 && std::abs(qGreen(a) - b.green()) < 40 &&
           std::abs(qBlue(a) - b.blue()) < 40 && qRed(a) + qGreen(a) + qBlue(a) > 200;
}

// Grabbing paints the view on the spot, so changes made just before are seen. In a 240 pixel view
// rows 212 and below are skipped, which leaves out the strip under the sprite area. Asking for red
// unlike blue drops greys, such as plain sprite pixels.
int ringPixels(QWidget& view, QColor colour)
{
    const QImage img = view.grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height() - 28; ++y)
        for (int x = 0; x < img.width(); ++x)
            n += nearColour(img.pixel(x, y), colour) && (qRed(img.pixel(x, y)) != qBlue(img.pixel(x, y)));
    return n;
}

TEST_F(SpriteView, RingsOfErasuresTouchingTheBox)
{
    qve::StarErasure inside;
    inside.x = 102.0;
    inside.y = 202.0;
    inside.radius = 1.5;
    inside.mode = qve::EraseToBackground;
    qve::StarErasure glow = inside;
    glow.x = 106.0;
    glow.y = 204.0;
    glow.mode = qve::EraseIntoGlow;
    view_.setErasures({inside, glow});
    EXPECT_GT(ringPixels(view_, erasureModeColor(1)), 20);
    EXPECT_GT(ringPixels(view_, erasureModeColor(2)), 20);
    EXPECT_TRUE(view_.grab().save(screenshotPath("star_sprite_view_erasures.png")));
    view_.setShowOutlines(false);
    EXPECT_EQ(ringPixels(view_, erasureModeColor(1)), 0);
    view_.setShowOutlines(true);

    // Its square lies wholly left of the box: not drawn, however wide the feather.
    qve::StarErasure outside;
    outside.x = 97.0;
    outside.y = 203.0;
    outside.radius = 2.5;
    // The feather adds nothing to this test: 97 + 2.5 = 99.5 falls short of the box at 100, while
    // 97.6 + 2.5 = 100.1 reaches it. The table's edited mark does add the feather.
    outside.feather = 50.0;
    view_.setErasures({outside});
    EXPECT_EQ(ringPixels(view_, erasureModeColor(0)), 0);
    outside.x = 97.6;  // now its square reaches the box
    view_.setErasures({outside});
    EXPECT_GT(ringPixels(view_, erasureModeColor(0)), 20);
    EXPECT_EQ(countColour(view_.grab().toImage(), qRgb(255, 220, 110)), 0);
}

TEST_F(SpriteView, HoverRingFollowsTheEraser)
{
    QTest::mouseMove(&view_, QPoint(120, 110));
    EXPECT_TRUE(view_.hoverShown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view_, &leave);
    EXPECT_FALSE(view_.hoverShown());
    QTest::mouseMove(&view_, QPoint(121, 111));
    EXPECT_TRUE(view_.hoverShown());
    // Switching the eraser off hides the ring at once, with no mouse event, and ends tracking, so
    // moves without a button are no longer delivered.
    view_.setEraserEnabled(false);
    EXPECT_FALSE(view_.hoverShown());
    EXPECT_FALSE(view_.hasMouseTracking());
}

// Without a star both queries return false and accept null outputs. An unknown mode code falls
// back: 7 takes the name of mode 0, and -1 still gets a colour.
TEST(SpriteViewEmpty, SaysWhatIsMissing)
{
    StarSpriteView view;
    view.resize(240, 240);
    EXPECT_EQ(view.sizeHint(), QSize(240, 240));
    EXPECT_EQ(view.minimumSize(), QSize(200, 200));
    EXPECT_FALSE(view.layoutSprite(nullptr, nullptr));
    EXPECT_FALSE(view.imagePointAt(QPointF(120, 120), nullptr, nullptr));
    EXPECT_EQ(erasureModeName(7), erasureModeName(0));
    EXPECT_EQ(erasureModeColor(-1), QColor(255, 90, 90));
    EXPECT_EQ(erasureModeName(1), QStringLiteral("Area moved to background"));
}

} // namespace
