// The manual solve canvas: zoom and pan limits, marker hits and drags,
// identification through the prompt (driven in its own loop), the reduced
// display copy of large images and the display stretch.
#include "windows/manual_solve_canvas.h"

#include "astrometry/label_catalog.h"
#include "tests/windows/window_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <random>

namespace {

using qvtest::ModalDriver;

// Builds one mouse event and delivers it synchronously with sendEvent, so every effect, including
// a prompt that runs its own loop, is over when the call returns. A move reports no causing button
// but still lists the held one, which is how Qt describes a drag. The position stays a QPointF, so
// fractional coordinates reach the canvas.
void mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPointF pos, Qt::KeyboardModifiers mods = {})
{
    Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    if (type == QEvent::MouseMove)
        held = button;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
    QApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPointF p, Qt::KeyboardModifiers m = {}) { mouse(w, QEvent::MouseButtonPress, Qt::LeftButton, p, m); }
void release(QWidget* w, QPointF p) { mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, p); }
void drag(QWidget* w, QPointF p, Qt::MouseButton b = Qt::LeftButton) { mouse(w, QEvent::MouseMove, b, p); }

// The pixel delta is left null, so the angle delta alone carries the step. Qt counts it in eighths
// of a degree, which makes 120 one notch of 15 degrees.
void wheel(QWidget* w, QPointF pos, QPoint angle)
{
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

QImage greyImage(int w, int h, int level)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(level, level, level));
    return img;
}

// Maps a document position to the canvas: scale by the zoom, then subtract the pan, which is in
// screen pixels. At zoom 1 a 100 pixel wide image centred in 400 pixels has pan -150, so document
// x 0 lands on screen x 150.
QPointF screenOf(const ManualSolveCanvas& c, double x, double y)
{
    return {x * c.zoom() - c.pan().x(), y * c.zoom() - c.pan().y()};
}

// The fixture gives each test a shown 400 by 300 canvas, and the expected zooms and pans below are
// worked out from that size. The local Simbad is declared before the canvas, so it is built first
// and destroyed after it.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        simbad_.install();
        canvas_.resize(400, 300);
        // Shown, so the first real size has arrived before an image does.
        canvas_.show();
    }
    // The document size passed equals the pixel size of the image, so document positions and image
    // pixels coincide in these tests.
    void load(int w, int h, int level = 40) { canvas_.setImage(greyImage(w, h, level), w, h); }
    qvtest::LocalSimbad simbad_;
    ManualSolveCanvas canvas_;
    ModalDriver driver_;
};

TEST_F(CanvasTest, ZoomStaysInRangeAndSignalsOnlyChanges)
{
    load(800, 600);
    QSignalSpy zooms(&canvas_, &ManualSolveCanvas::zoomChanged);
    // Both sides give the same ratio, 400 / 800 and 300 / 600, so the fit is exactly 0.5.
    canvas_.fitToWindow();
    canvas_.fitToWindow();
    EXPECT_EQ(zooms.count(), 2) << "every fit signals, even at the same zoom";
    EXPECT_DOUBLE_EQ(canvas_.zoom(), 0.5);
    canvas_.zoomAt(0.5, 10, 10);
    EXPECT_EQ(zooms.count(), 2) << "the same zoom signals nothing";
    struct Case {
        double asked, got;
    };
    // Requests beyond the limits are clamped to 0.01 and 32 and not refused, and even a negative
    // zoom ends at the lower limit.
    for (const Case c : {Case{100.0, 32.0}, {32.0, 32.0}, {0.0001, 0.01}, {-3.0, 0.01}, {2.0, 2.0}}) {
        canvas_.zoomAt(c.asked, 200, 150);
        EXPECT_DOUBLE_EQ(canvas_.zoom(), c.got) << c.asked;
    }
    // The document point under the anchor stays under it.
    canvas_.zoomAt(1.0, 0, 0);
    // At 1.0 and at 1.5 the 800 by 600 image is larger than the canvas both ways, so centring does
    // not override the anchor.
    const QPointF before = screenOf(canvas_, 300, 200);
    canvas_.zoomAt(1.5, before.x(), before.y());
    const QPointF after = screenOf(canvas_, 300, 200);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);
    // A wheel step up zooms in by 1.25, anything else (a horizontal-only
    // delta too) out by 0.8.
    canvas_.zoomAt(1.0, 0, 0);
    wheel(&canvas_, {200, 150}, {0, 120});
    EXPECT_DOUBLE_EQ(canvas_.zoom(), 1.25);
    // The vertical delta is 0 here, so this takes the zoom-out branch. 1.25 times 0.8 is 1, so one
    // step in and one step out cancel.
    wheel(&canvas_, {200, 150}, {120, 0});
    EXPECT_DOUBLE_EQ(canvas_.zoom(), 1.0);
}

TEST_F(CanvasTest, SmallImagesStayCentredLargeOnesPanToTheirEdges)
{
    load(100, 50);
    // Even at 3.0 the image measures 300 by 150, still smaller than the canvas on both axes, so
    // the off-centre anchor (37, 11) must have no influence on the pan.
    for (double z : {0.5, 1.0, 2.0, 3.0}) {
        canvas_.zoomAt(z, 37, 11);
        // The pan is negative while the image is smaller than the canvas. At zoom 2 it is -(400 -
        // 200) / 2 = -100, which puts the left edge at screen x 100.
        EXPECT_DOUBLE_EQ(canvas_.pan().x(), -(400 - 100 * z) / 2) << z;
        EXPECT_DOUBLE_EQ(canvas_.pan().y(), -(300 - 50 * z) / 2) << z;
    }
    load(2000, 1000);
    canvas_.zoomAt(1.0, 0, 0);
    // One complete pan gesture with a single move, usable with either the right or the middle
    // button.
    const auto panBy = [&](QPointF from, QPointF to, Qt::MouseButton b) {
        mouse(&canvas_, QEvent::MouseButtonPress, b, from);
        drag(&canvas_, to, b);
        mouse(&canvas_, QEvent::MouseButtonRelease, b, to);
    };
    // The drag goes far past the edge, so the pan stops where the right and bottom image edges
    // meet those of the canvas: 1600 and 700.
    panBy({200, 150}, {-5000, -5000}, Qt::RightButton);
    EXPECT_EQ(canvas_.pan(), QPointF(2000 - 400, 1000 - 300));
    panBy({200, 150}, {5000, 5000}, Qt::MiddleButton);
    EXPECT_EQ(canvas_.pan(), QPointF(0, 0));
    // This starts from the pan of (0, 0) left by the drag before. Moving the cursor 50 left and 20
    // up raises the pan by the same amounts.
    panBy({200, 150}, {150, 130}, Qt::RightButton);
    EXPECT_EQ(canvas_.pan(), QPointF(50, 20)) << "the image follows the cursor";
}

// The hit radius is measured on the screen, so it covers fewer document pixels as the zoom grows:
// 8 screen pixels are 8 document pixels at zoom 1 but 2 at zoom 4. The prompt's title tells which
// case the canvas chose.
TEST_F(CanvasTest, AMarkerIsHitStrictlyWithinEightScreenPixels)
{
    load(800, 600);
    struct Case {
        double zoom;
        double offset;  // screen pixels from the marker
        bool hit;
    };
    for (const Case c : {Case{1.0, 7.0, true}, {1.0, 8.0, false}, {4.0, 7.0, true}, {4.0, 8.0, false},
                         {0.5, 7.9, true}}) {
        SCOPED_TRACE(testing::Message() << c.zoom << " " << c.offset);
        canvas_.setPoints({{400, 300, 1, 2, "A"}});
        canvas_.zoomAt(c.zoom, 200, 150);
        // The offset is added after the mapping to the screen, so it is not scaled by the zoom.
        const QPointF at = screenOf(canvas_, 400, 300) + QPointF(c.offset, 0);
        const QString title = c.hit ? "Edit existing point" : "Identify Object";
        // The reply has to be registered before the click, because the prompt blocks inside the
        // mouse event until something closes it.
        driver_.expect(title, [](QDialog* d) { d->reject(); });
        press(&canvas_, at);
        release(&canvas_, at);
        EXPECT_EQ(driver_.shown().last(), title);
        EXPECT_TRUE(driver_.problems().isEmpty()) << driver_.problems().join(", ").toStdString();
        EXPECT_EQ(canvas_.points().size(), 1) << "a cancelled prompt changes nothing";
    }
}

TEST_F(CanvasTest, ClicksIdentifyNewPointsAndReidentifyMarkers)
{
    load(800, 600);
    canvas_.zoomAt(1.0, 0, 0);
    // The spy counts across the whole test, so the expected totals below are running ones: 2 after
    // the two new points, 3 after the rename and 4 after the deletion.
    QSignalSpy changes(&canvas_, &ManualSolveCanvas::changed);
    // A click on empty image space, Ctrl held or not, names a new point at
    // the fractional document position; a typed position needs no network.
    driver_.expect("Identify Object", [](QDialog* d) { qvtest::typeAndResolve(d, "83.822 -5.391"); });
    // No release follows. The prompt for a new point opens on the press, and sendEvent returns
    // after it has closed, so the point can be checked at once.
    press(&canvas_, QPointF(120.25, 80.5));
    driver_.expect("Identify Object", [](QDialog* d) { qvtest::typeAndResolve(d, "m42"); });
    press(&canvas_, QPointF(300.5, 200), Qt::ControlModifier);
    ASSERT_EQ(canvas_.points().size(), 2);
    EXPECT_EQ(changes.count(), 2);
    const ReferencePoint first = canvas_.points()[0];
    // At zoom 1 the way back from the screen is just adding the pan. The quarter and half pixels
    // must survive, so rounding the click position would fail here.
    EXPECT_DOUBLE_EQ(first.x, 120.25 + canvas_.pan().x());
    EXPECT_DOUBLE_EQ(first.y, 80.5 + canvas_.pan().y());
    EXPECT_DOUBLE_EQ(first.ra, 83.822);
    EXPECT_DOUBLE_EQ(first.dec, -5.391);
    EXPECT_EQ(first.name, "83.822 -5.391");
    double ra = 0, dec = 0;
    // The expected position comes from the same built-in catalog the prompt can use, so the test
    // holds no copy of the coordinates. The assertion stops the test before an unset ra is
    // compared.
    ASSERT_GE(qvlabel::lookup("M42", &ra, &dec), 0);
    EXPECT_EQ(canvas_.points()[1].name, "m42") << "the typed text is stored";
    EXPECT_DOUBLE_EQ(canvas_.points()[1].ra, ra);

    // Press and release on a marker: the prompt opens with its name, all of
    // it selected, and the point keeps its place.
    QString offered, selected;
    // The texts are captured before the new name is typed, since typing replaces them. The blanks
    // around Rigel must be gone from the stored name.
    driver_.expect("Edit existing point", [&](QDialog* d) {
        auto* input = d->findChild<QLineEdit*>("input");
        offered = input->text();
        selected = input->selectedText();
        qvtest::typeAndResolve(d, "  Rigel ");
    });
    const QPointF marker = screenOf(canvas_, first.x, first.y);
    // Press and release both lie inside the 8 pixel hit radius but off the marker's centre. The
    // stored x and y must still equal the old ones, so renaming does not move the point to the
    // click.
    press(&canvas_, marker + QPointF(2, 2));
    drag(&canvas_, marker + QPointF(4, 4));  // within 3 pixels of the press
    release(&canvas_, marker + QPointF(4, 4));
    EXPECT_EQ(offered, "83.822 -5.391");
    EXPECT_EQ(selected, offered);
    ASSERT_EQ(canvas_.points().size(), 2);
    EXPECT_EQ(canvas_.points()[0].name, "Rigel");
    EXPECT_DOUBLE_EQ(canvas_.points()[0].x, first.x);
    EXPECT_DOUBLE_EQ(canvas_.points()[0].y, first.y);
    // A new right ascension shows that the sky position was replaced together with the name.
    EXPECT_NE(canvas_.points()[0].ra, first.ra);
    EXPECT_EQ(changes.count(), 3);
    // No lookup so far may have reached Simbad: the position was typed, and both names were found
    // locally.
    EXPECT_TRUE(simbad_.targets().isEmpty());

    // Ctrl+click on a marker deletes it without asking.
    press(&canvas_, marker, Qt::ControlModifier);
    // The press alone deletes, with no release. The second point moves up to index 0, so indexes
    // taken before a deletion are no longer valid after it.
    ASSERT_EQ(canvas_.points().size(), 1);
    EXPECT_EQ(canvas_.points()[0].name, "m42");
    EXPECT_EQ(changes.count(), 4);
    EXPECT_TRUE(driver_.problems().isEmpty()) << driver_.problems().join(", ").toStdString();

    // A click outside the image asks nothing.
    canvas_.zoomAt(0.25, 0, 0);
    // At 0.25 the image is 200 by 150 and centred, covering 100 to 300 across and 75 to 225 down,
    // so (399, 299) is on the canvas but off the image.
    const int shown = int(driver_.shown().size());
    press(&canvas_, QPointF(399, 299));
    release(&canvas_, QPointF(399, 299));
    EXPECT_EQ(driver_.shown().size(), shown);
}

TEST_F(CanvasTest, ThePromptKeepsAskingUntilItHasAnAnswer)
{
    load(400, 300);
    QString status;
    bool stillOpen = false;
    // This script runs inside the identifyAt call below. It tries a blank entry, then a name
    // Simbad does not know, and reads the status after each, because the second attempt overwrites
    // the first message.
    driver_.expect("Identify Object", [&](QDialog* d) {
        qvtest::typeAndResolve(d, "   ");
        status = d->findChild<QLabel*>("status")->text();
        stillOpen = d->isVisible();
        // A header without a data row is the reply for no match. It has to be in place before the
        // name is resolved.
        simbad_.answer("ra\tdec\n");
        qvtest::typeAndResolve(d, "Zeta Fakeobj");
        stillOpen = stillOpen && d->isVisible();
        status += "|" + d->findChild<QLabel*>("status")->text();
        d->reject();
    });
    // An index of -1 stands for a new point, as the prompt's title shows. The false result tells
    // the caller that nothing was identified.
    EXPECT_FALSE(canvas_.identifyAt(-1, 5, 5));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(status, "Enter a name or a position first.|Object not found: Zeta Fakeobj");
    EXPECT_TRUE(canvas_.points().isEmpty());
}

TEST_F(CanvasTest, APromptCancelledDuringItsLookupIgnoresTheLateAnswer)
{
    load(400, 300);
    QSignalSpy changes(&canvas_, &ManualSolveCanvas::changed);
    // The reply is a valid position, so the cancellation is the one thing that can keep the point
    // from being added.
    simbad_.answer("ra\tdec\n83.6331\t22.0145\n");
    QDialog* prompt = nullptr;
    bool secondRefused = false;
    // The hook runs while the first lookup is still pending, which is the moment both clicks have
    // to happen. It needs the prompt pointer, so the script below sets that before it resolves the
    // name.
    simbad_.onRequest([&] {
        // A second Resolve meanwhile sends nothing; then the user cancels.
        prompt->findChild<QPushButton*>("resolveButton")->click();
        secondRefused = simbad_.targets().size() == 1;
        prompt->findChild<QPushButton*>("cancelButton")->click();
    });
    driver_.expect("Identify Object", [&](QDialog* d) {
        prompt = d;
        qvtest::typeAndResolve(d, "Zeta Fakeobj");
    });
    EXPECT_FALSE(canvas_.identifyAt(-1, 5, 5));
    // The hook refers to local variables of this test, while the fixture outlives the test body.
    // Clearing it prevents a later request from using dead references.
    simbad_.onRequest({});
    EXPECT_EQ(simbad_.targets().size(), 1);
    EXPECT_TRUE(secondRefused);
    EXPECT_TRUE(canvas_.points().isEmpty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(driver_.problems().isEmpty()) << driver_.problems().join(", ").toStdString();
}

TEST_F(CanvasTest, DraggedPointsStayOnTheImage)
{
    load(800, 600);
    canvas_.zoomAt(0.5, 0, 0);
    canvas_.setPoints({{400, 300, 1, 2, "A"}});
    QSignalSpy changes(&canvas_, &ManualSolveCanvas::changed);
    struct Case {
        QPointF to;
        QPointF expected;
    };
    // Positions are clamped per axis to 0 and size minus 1, so the far corner is (799, 599) and
    // not (800, 600). Each drag starts where the previous one left the point.
    for (const Case c : {Case{{-500, -500}, {0, 0}}, {{5000, 5000}, {799, 599}}, {{-500, 5000}, {0, 599}}}) {
        const ReferencePoint p = canvas_.points()[0];
        const QPointF at = screenOf(canvas_, p.x, p.y);
        press(&canvas_, at);
        // A shift of (3, -3) is about 4.24 pixels along the diagonal, yet the point must stay. The
        // slack is therefore judged per axis, with 3 itself still counting as a click.
        drag(&canvas_, at + QPointF(3, -3));
        EXPECT_EQ(canvas_.points()[0].x, p.x) << "nothing moves within 3 pixels";
        drag(&canvas_, c.to);
        release(&canvas_, c.to);
        EXPECT_EQ(QPointF(canvas_.points()[0].x, canvas_.points()[0].y), c.expected);
    }
    // The spy was created after setPoints, so it counts the drags alone. The moves in between send
    // no change, which spares listeners an update per mouse event.
    EXPECT_EQ(changes.count(), 3) << "one change per drag, at the release";
    EXPECT_TRUE(driver_.shown().isEmpty()) << "a drag never asks for a name";
}

TEST_F(CanvasTest, LargeImagesPaintFromTheReducedCopyWhileItHoldsEnoughDetail)
{
    load(8000, 6000, 30);
    struct Case {
        double zoom;
        bool fromCopy;
    };
    // The copy's longer side is 3000 pixels, so it has enough detail up to 3000 / 8000 = 0.375. At
    // 0.376 the image needs 3008 screen pixels and the full image must be used.
    for (const Case c : {Case{0.05, true}, {0.375, true}, {0.376, false}, {1.0, false}}) {
        canvas_.zoomAt(c.zoom, 200, 150);
        EXPECT_EQ(canvas_.paintsFromDisplayCopy(), c.fromCopy) << c.zoom;
    }
    // Grabbing forces a paint, so the copy exists when its size is read. The proportions are kept:
    // 6000 times 0.375 is 2250.
    canvas_.grab();
    EXPECT_EQ(canvas_.displayCopy().size(), QSize(3000, 2250));
    // A side of exactly 3000 is still within the limit. The null copy also shows that the one from
    // the previous image was dropped.
    load(3000, 1000);
    canvas_.grab();
    EXPECT_TRUE(canvas_.displayCopy().isNull()) << "3000 pixels need no copy";
    EXPECT_FALSE(canvas_.paintsFromDisplayCopy());
}

TEST_F(CanvasTest, TheStretchLiftsTheBackgroundToAQuarter)
{
    // A black image: median and MAD 0, black point 0, level 0 stays 0.
    const auto black = ManualSolveCanvas::buildStretchLut(greyImage(300, 200, 0));
    // With no spread in the data the table must still run from 0 to 255 without ever falling, or
    // darker pixels could be shown brighter than lighter ones.
    EXPECT_EQ(black[0], 0);
    EXPECT_EQ(black[255], 255);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(black[i], black[i - 1]);

    // A linear frame: background near level 10 with noise, a few stars.
    QImage frame(1200, 900, QImage::Format_RGB32);
    // The fixed seed gives the same noise on every run, so the tolerances below do not meet a new
    // frame each time.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(10.0, 1.5);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const int v = std::clamp(int(std::lround(noise(rng))), 0, 255);
            frame.setPixel(x, y, qRgb(v, v, v));
        }
    // At most 200 of 1,080,000 pixels become stars, far too few to shift a median, so the table
    // still follows the background.
    for (int i = 0; i < 200; ++i)
        frame.setPixel(int(rng() % 1200), int(rng() % 900), qRgb(250, 250, 250));
    const auto lut = ManualSolveCanvas::buildStretchLut(frame);
    // A quarter of 255 is 63.75, hence 64.
    EXPECT_NEAR(lut[10], 64, 4) << "the background is shown near a quarter of full brightness";
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[255], 255);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(lut[i], lut[i - 1]);

    // Painted with the stretch on, the background shows the table's level.
    canvas_.setImage(frame, 1200, 900);
    canvas_.fitToWindow();
    // Both grabs use the same zoom and pan, so the stretch is the only difference between the two
    // pixels compared.
    QImage plain = canvas_.grab().toImage();
    canvas_.setStretch(true);
    QImage stretched = canvas_.grab().toImage();
    const QPoint mid(200, 150);
    EXPECT_NEAR(qGray(plain.pixel(mid)), 10, 3);
    // The tolerance is wider than for the plain image because the stretch enlarges noise too: it
    // lifts level 10 to about 64, so one level of noise becomes several.
    EXPECT_NEAR(qGray(stretched.pixel(mid)), 64, 12);
}

TEST_F(CanvasTest, MarkersJustOutsideTheCanvasStillShowTheirLabels)
{
    load(4000, 300, 20);
    canvas_.zoomAt(1.0, 0, 0);
    // Places a single marker at the given screen x, adding the pan because the zoom is 1, and
    // counts the yellow pixels in the leftmost 60 columns. The grey background of level 20 cannot
    // match the colour test, so a count above 0 means marker or label was drawn.
    const auto yellowInLeftStrip = [&](double screenX) {
        canvas_.setPoints({{screenX + canvas_.pan().x(), 150 + canvas_.pan().y(), 0, 0, "Long label name"}});
        const QImage shot = canvas_.grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < 60; ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += c.red() > 200 && c.green() > 180 && c.blue() < 120;
            }
        return n;
    };
    EXPECT_GT(yellowInLeftStrip(30), 0) << "a marker in view";
    // Points left of the image cannot exist: move the view instead.
    mouse(&canvas_, QEvent::MouseButtonPress, Qt::RightButton, {0, 150});
    drag(&canvas_, {-1000, 150}, Qt::RightButton);
    mouse(&canvas_, QEvent::MouseButtonRelease, Qt::RightButton, {-1000, 150});
    // With this pan, screen x -50 is document x 950 and -70 is 930. Both are on the image, so the
    // distance to the canvas edge alone decides what is drawn.
    ASSERT_EQ(canvas_.pan().x(), 1000);
    EXPECT_GT(yellowInLeftStrip(-50), 0) << "within 60 pixels the label reaches into view";
    EXPECT_EQ(yellowInLeftStrip(-70), 0) << "beyond 60 pixels nothing is drawn";
}

TEST_F(CanvasTest, ScreenshotWithMarkers)
{
    QImage frame(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            // A faint pattern of levels 8 to 12 with a disc 30 levels brighter in the middle,
            // about 95 pixels in radius, gives the stretch something to lift.
            const int v = 8 + (x * 7 + y * 13) % 5 + ((x - 450) * (x - 450) + (y - 300) * (y - 300) < 9000 ? 30 : 0);
            frame.setPixel(x, y, qRgb(v, v, v + 2));
        }
    canvas_.resize(600, 400);
    canvas_.setImage(frame, 900, 600);
    // The last point has an empty name, so painting a marker without label text is exercised as
    // well.
    canvas_.setPoints({{450, 300, 83.82, -5.39, "M42"}, {120, 90, 88.79, 7.41, "Betelgeuse"}, {780, 520, 78.63, -8.2, ""}});
    canvas_.setStretch(true);
    const QImage shot = canvas_.grab().toImage();
    // The test checks that the file is written and does not compare its pixels.
    EXPECT_TRUE(shot.save(screenshotPath("manual_solve_canvas_markers.png")));
}

} // namespace
