// Preview view driven with real events: fitting, wheel zoom in the normal
// view and in the linked side-by-side zoom, panning, limits, drops, double
// clicks, resizes and replacing the image.
#include "app/preview_view.h"
#include "app/theme_manager.h"
#include "tests/app/app_test_support.h"

#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Each pixel names its place: red = x mod 256, green = y, blue = 100 per
// 256 columns.
QImage coordinateImage(int w, int h) {
    // RGB32 has no alpha channel, so the colours reach the screen unblended. Column 300 in row 100
    // becomes red 44, green 100, blue 100. Widths up to 768 keep blue at 200 or less.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x & 255, y & 255, (x >> 8) * 100));
    return img;
}

// An image position read back from a colour on screen, in columns and rows of the whole picture,
// not of one eye's half.
struct Probe {
    int x, y;
};

// Inverse of coordinateImage: red 44 with blue 100 gives 44 + 256 = 300. The threshold 50 lies
// midway between blue 0 and 100, so slight blending by the scaling does no harm. Only one blue
// step is decoded, so the probed picture may be at most 512 columns wide and 256 rows high.
Probe imagePointAt(const QImage& shot, int vx, int vy) {
    const QColor c = shot.pixelColor(vx, vy);
    return {c.red() + (c.blue() > 50 ? 256 : 0), c.green()};
}

// Acts as a plain mouse wheel: the pixel delta stays null, so only the angle can steer the view.
// An angle of 120 is one notch, positive y means away from the user, and x is the sideways wheel.
void wheel(PreviewView& view, QPoint at, QPoint angle) {
    QWheelEvent event(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns and does not take ownership, so the event may live on
    // the stack and callers can check the view at once.
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// googletest builds a new fixture for each test, so zoom, image and side-by-side state never carry
// over from one test to the next.
struct Fixture : testing::Test {
    PreviewView view;
    void SetUp() override {
        // The numbers in the tests rest on this size: a 400 x 200 image fits 800 x 400 at exactly
        // scale 2, and each half of the viewport is 400 pixels wide with its centre at x = 200 or
        // 600.
        view.resize(800, 400);
        view.show();
        // Lets the pending show and layout events run first, so that the viewport has its final
        // size when a test sets an image and the fit scale is worked out.
        QCoreApplication::processEvents();
    }
    // Renders the viewport alone, so pixel positions in the shot match the positions given to
    // wheel and the mouse calls as long as the device pixel ratio is 1.
    QImage shot() { return view.viewport()->grab().toImage(); }
};

using Preview = Fixture;

TEST_F(Preview, FittedSideBySidePairShowsEachHalfOnItsSide) {
    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    // Everything below assumes this viewport size; a frame or scroll bar taking space would shift
    // each probe, so the test stops here instead of reporting misleading colours.
    ASSERT_EQ(view.viewport()->size(), QSize(800, 400));
    EXPECT_TRUE(view.isFitted());
    EXPECT_FALSE(view.linkedZoom());
    EXPECT_NEAR(view.transform().m11(), 2.0, 1e-9);
    const QImage s = shot();
    // At scale 2 each image column covers two pixels. Pixel 201 maps to 100.5, the inside of
    // column 100, and 601 maps to 300.5 in column 300, which belongs to the right eye.
    const Probe left = imagePointAt(s, 201, 201);
    const Probe right = imagePointAt(s, 601, 201);
    EXPECT_NEAR(left.x, 100, 1);
    EXPECT_NEAR(left.y, 100, 1);
    EXPECT_NEAR(right.x, 300, 1);
    EXPECT_NEAR(right.y, 100, 1);
}

TEST_F(Preview, LinkedZoomPutsTheSamePointOfBothEyesAtTheHalfCentres) {
    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    // The centre is given within one half image. The right eye starts at column 200 of the 400, so
    // centre 60 has to show column 60 on the left and 260 on the right.
    view.setCenterAndZoom(4, 60, 80);
    EXPECT_TRUE(view.linkedZoom());
    EXPECT_FALSE(view.isFitted());
    QImage s = shot();
    Probe left = imagePointAt(s, 200, 200);
    Probe right = imagePointAt(s, 600, 200);
    EXPECT_NEAR(left.x, 60, 1);
    EXPECT_NEAR(left.y, 80, 1);
    EXPECT_NEAR(right.x, 260, 1);
    EXPECT_NEAR(right.y, 80, 1);
    // The divider between the halves.
    EXPECT_EQ(s.pixelColor(400, 10), view.backgroundBrush().color().lighter(140));
    s.save(screenshotPath("preview_linked_zoom.png"));

    // Pixel 160 is 40 pixels left of the half's centre, which is 10 columns at zoom 4. With the
    // centre moved to 70 that is column 60 again, and 560 shows its partner 260.
    view.setCenterAndZoom(4, 70, 80);
    s = shot();
    left = imagePointAt(s, 160, 200);
    right = imagePointAt(s, 560, 200);
    EXPECT_NEAR(left.x, 60, 1);
    EXPECT_NEAR(right.x, 260, 1);
}

TEST_F(Preview, WheelStartsAndEndsTheLinkedZoom) {
    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    const QTransform fitted = view.transform();
    wheel(view, QPoint(200, 200), QPoint(0, -120));  // zoom-out on a fitted pair: nothing
    EXPECT_FALSE(view.linkedZoom());
    EXPECT_EQ(view.transform(), fitted);
    // One notch multiplies the fit scale 2 by 1.15. The cursor is on the centre of the left half,
    // so the linked centre stays at the middle of the half image, 100, 100.
    wheel(view, QPoint(200, 200), QPoint(0, 120));
    ASSERT_TRUE(view.linkedZoom());
    EXPECT_FALSE(view.isFitted());
    EXPECT_DOUBLE_EQ(view.linkedZoomFactor(), 2.0 * 1.15);
    EXPECT_DOUBLE_EQ(view.linkedCenterX(), 100.0);
    EXPECT_DOUBLE_EQ(view.linkedCenterY(), 100.0);
    // Off-centre zoom keeps the image point under the cursor in place.
    const QImage before = shot();
    // At zoom 2.3 the cursor is 100 pixels right of and 80 above the half's centre, so it is over
    // about column 143 and row 65. The next notch must move the centre to keep that point there.
    const Probe under = imagePointAt(before, 300, 120);
    wheel(view, QPoint(300, 120), QPoint(0, 120));
    const Probe after = imagePointAt(shot(), 300, 120);
    EXPECT_NEAR(after.x, under.x, 1);
    EXPECT_NEAR(after.y, under.y, 1);
    // Zooming out until the fit scale is reached returns to the fitted view.
    for (int i = 0; i < 2; ++i) wheel(view, QPoint(300, 120), QPoint(0, -120));
    // Two notches in made 2 x 1.15 x 1.15 = 2.645, so two notches out arrive at 2 again, where the
    // linked zoom has to give way to the fit.
    EXPECT_FALSE(view.linkedZoom());
    EXPECT_TRUE(view.isFitted());
}

TEST_F(Preview, WheelZoomStaysBetweenFitAndThirtyTwo) {
    view.setImage(coordinateImage(400, 200));
    const double fit = view.transform().m11();
    wheel(view, QPoint(400, 200), QPoint(0, -120));
    EXPECT_DOUBLE_EQ(view.transform().m11(), fit);
    wheel(view, QPoint(400, 200), QPoint(0, 120));
    EXPECT_NEAR(view.transform().m11(), fit * 1.15, 1e-9);
    EXPECT_FALSE(view.isFitted());
    // About 20 notches lead from 2 to 32, so 60 run far into the limit. The last step must land on
    // 32 itself, not on the last multiple of 1.15 below it.
    for (int i = 0; i < 60; ++i) wheel(view, QPoint(400, 200), QPoint(0, 120));
    EXPECT_NEAR(view.transform().m11(), 32.0, 1e-9);
    for (int i = 0; i < 60; ++i) wheel(view, QPoint(400, 200), QPoint(0, -120));
    EXPECT_NEAR(view.transform().m11(), fit, 1e-9);

    // The loop above left the view at the fit scale, so the linked zoom also starts from there and
    // has to stop at the same upper limit.
    view.setSideBySide(true);
    for (int i = 0; i < 60; ++i) wheel(view, QPoint(200, 200), QPoint(0, 120));
    EXPECT_DOUBLE_EQ(view.linkedZoomFactor(), 32.0);
}

TEST_F(Preview, SidewaysScrollingNeverZooms) {
    view.setImage(coordinateImage(400, 200));
    const QTransform normal = view.transform();
    const int h = view.horizontalScrollBar()->value();
    // The vertical angle is 0 here. Code that looked only at its sign could take 0 for one of the
    // zoom directions, so both sideways directions are sent.
    wheel(view, QPoint(400, 200), QPoint(120, 0));
    wheel(view, QPoint(400, 200), QPoint(-120, 0));
    EXPECT_EQ(view.transform(), normal);
    EXPECT_EQ(view.horizontalScrollBar()->value(), h);
    view.setSideBySide(true);
    wheel(view, QPoint(200, 200), QPoint(120, 0));
    EXPECT_FALSE(view.linkedZoom());
    // A fitted view ignores zooming out, so it could hide a wrong step in that direction. At zoom
    // 4 a step either way would change the factor.
    view.setCenterAndZoom(4, 60, 80);
    wheel(view, QPoint(200, 200), QPoint(-120, 0));
    EXPECT_DOUBLE_EQ(view.linkedZoomFactor(), 4.0);
    EXPECT_TRUE(view.linkedZoom());
}

TEST_F(Preview, DraggingPansTheLinkedZoomWithinTheImage) {
    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    // At zoom 4 a half of 400 pixels shows 100 of its 200 columns, and the height shows 100 of 200
    // rows. The centre can therefore move between 50 and 150 both ways.
    view.setCenterAndZoom(4, 100, 100);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_TRUE(view.isPanning());
    // The image follows the mouse, so the centre goes the opposite way: 40 pixels right and 20 up,
    // divided by 4, turn 100, 100 into 90, 105.
    QTest::mouseMove(view.viewport(), QPoint(240, 180));
    EXPECT_DOUBLE_EQ(view.linkedCenterX(), 90.0);
    EXPECT_DOUBLE_EQ(view.linkedCenterY(), 105.0);
    // Far beyond the edge: clamped so the half image still fills the view.
    QTest::mouseMove(view.viewport(), QPoint(790, 390));
    EXPECT_DOUBLE_EQ(view.linkedCenterX(), 50.0);  // (400 / 4) / 2
    // Only the horizontal centre hits its limit. Vertically the mouse is 190 pixels below the
    // press, which is 47.5 rows, and 100 - 47.5 is still above 50.
    EXPECT_DOUBLE_EQ(view.linkedCenterY(), 52.5);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(790, 390));
    // The middle button pans as well. A move of 399 pixels is almost 100 rows, enough to push the
    // centre from 52.5 to its upper limit.
    QTest::mousePress(view.viewport(), Qt::MiddleButton, {}, QPoint(790, 0));
    QTest::mouseMove(view.viewport(), QPoint(790, 399));
    EXPECT_DOUBLE_EQ(view.linkedCenterY(), 50.0);  // (400 / 4) / 2
    QTest::mouseRelease(view.viewport(), Qt::MiddleButton, {}, QPoint(790, 399));
    EXPECT_FALSE(view.isPanning());
    // Leaving side-by-side display ends the linked zoom.
    view.setSideBySide(false);
    EXPECT_FALSE(view.linkedZoom());
    EXPECT_TRUE(view.isFitted());
}

TEST_F(Preview, ReplacingTheImageKeepsTheViewOnlyWhenTheSizeStays) {
    view.setImage(coordinateImage(400, 200));
    wheel(view, QPoint(100, 100), QPoint(0, 120));
    wheel(view, QPoint(100, 100), QPoint(0, 120));
    const QTransform zoomed = view.transform();
    // The transform of a graphics view holds the scale while the scroll bars hold the position, so
    // both must be compared to show that the view was kept.
    const int scroll = view.horizontalScrollBar()->value();
    view.setImage(coordinateImage(400, 200));
    EXPECT_EQ(view.transform(), zoomed);
    EXPECT_EQ(view.horizontalScrollBar()->value(), scroll);
    // A new size drops the zoom and fits again: 200 x 200 in 800 x 400 is limited by the height,
    // so the scale is 2 and not 4.
    view.setImage(coordinateImage(200, 200));
    EXPECT_TRUE(view.isFitted());
    EXPECT_NEAR(view.transform().m11(), 2.0, 1e-9);

    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    view.setCenterAndZoom(4, 60, 80);
    view.setImage(coordinateImage(400, 200));
    EXPECT_TRUE(view.linkedZoom());
    view.setImage(coordinateImage(600, 200));
    EXPECT_FALSE(view.linkedZoom());
}

// The picture a render replaces comes back, unshared, for the next render
// to write into: only when it has the new picture's size, and once.
TEST_F(Preview, ReplacedPictureOfTheSameSizeIsHandedBackUnshared) {
    QImage first = coordinateImage(400, 200);
    const uchar* const storage = first.constBits();
    view.setImage(first);
    // QImage shares its data. Without dropping this reference the storage would still be in use
    // here and the spare could never come back unshared.
    first = QImage();
    // The first picture replaced nothing, so there is nothing to hand back yet.
    EXPECT_TRUE(view.takeSpareImage().isNull());
    view.setImage(coordinateImage(400, 200));
    QImage spare = view.takeSpareImage();
    // The same address proves that the replaced picture's own storage is returned, not a copy of
    // it.
    EXPECT_EQ(spare.constBits(), storage);
    EXPECT_TRUE(spare.isDetached());
    EXPECT_TRUE(view.takeSpareImage().isNull());
    // The picture on screen stays untouched by a write into the spare.
    spare.fill(Qt::black);
    EXPECT_EQ(view.pixmapItem()->pixmap().toImage().pixelColor(399, 199), QColor(399 & 255, 199, 100));

    view.setImage(coordinateImage(300, 200));
    EXPECT_TRUE(view.takeSpareImage().isNull());
}

TEST_F(Preview, ResizingRefitsAndCanEndTheLinkedZoom) {
    QSignalSpy resized(&view, &PreviewView::viewportResized);
    view.setImage(coordinateImage(400, 200));
    // This viewport equals the image size, so the refit must bring the scale from 2 down to 1.
    view.resize(400, 200);
    QCoreApplication::processEvents();
    EXPECT_GE(resized.count(), 1);
    EXPECT_NEAR(view.transform().m11(), 1.0, 1e-9);

    view.resize(800, 400);
    view.setSideBySide(true);
    view.setCenterAndZoom(3, 100, 100);
    view.resize(1600, 800);  // fit scale becomes 4, above the zoom
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.linkedZoom());
    EXPECT_TRUE(view.isFitted());
}

TEST_F(Preview, CenterOnImagePointUsesTheHalfOfEitherEye) {
    view.setSideBySide(true);
    view.setImage(coordinateImage(400, 200));
    // Column 260 lies in the right half and counts as 260 - 200 = 60 there, the same place as
    // column 60 of the left eye.
    view.centerOnImagePoint(260, 90, 1);
    EXPECT_TRUE(view.linkedZoom());
    EXPECT_DOUBLE_EQ(view.linkedZoomFactor(), 2.0);  // the fit scale beats 1
    EXPECT_DOUBLE_EQ(view.linkedCenterX(), 100.0);   // clamped: the half image fits
    view.centerOnImagePoint(260, 90, 6);
    EXPECT_DOUBLE_EQ(view.linkedZoomFactor(), 6.0);
    // At zoom 6 a half shows about 67 columns, so centres from about 33 to 167 are allowed and 60
    // passes unchanged.
    EXPECT_DOUBLE_EQ(view.linkedCenterX(), 60.0);
    EXPECT_DOUBLE_EQ(view.linkedCenterY(), 90.0);
}

// The caller owns the result. Drag and drop events keep only the pointer, so it must outlive the
// events it is given to.
QMimeData* urls(const QList<QUrl>& list) {
    auto* mime = new QMimeData;
    mime->setUrls(list);
    return mime;
}

TEST_F(Preview, DropsAndDoubleClicks) {
    QSignalSpy dropped(&view, &PreviewView::filesDropped);
    QSignalSpy clicked(&view, &PreviewView::doubleClicked);
    // A web address must be refused and yield no paths, while local files must arrive as plain
    // paths in their given order.
    for (const auto& [list, expected] :
         std::vector<std::pair<QList<QUrl>, QStringList>>{
             {{QUrl("https://example.org/a.png")}, {}},
             {{QUrl::fromLocalFile("/x/1.xisf"), QUrl::fromLocalFile("/x/2.tif")},
              {"/x/1.xisf", "/x/2.tif"}}}) {
        QMimeData* mime = urls(list);
        // Drops reach the widget that took the drag in. The base view takes
        // every drag in and refuses a foreign one on its first move.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, mime, Qt::LeftButton,
                            Qt::NoModifier);
        // Clears the accept flag first, so that an accepted event afterwards can only be the
        // view's own answer.
        move.ignore();
        QCoreApplication::sendEvent(view.viewport(), &move);
        EXPECT_EQ(move.isAccepted(), !expected.isEmpty());
        QDropEvent event(QPointF(12, 12), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QCoreApplication::sendEvent(view.viewport(), &event);
        // For the refused list the accept flag of the drop is left open. The signal count after
        // the loop is what shows that it delivered no files.
        if (!expected.isEmpty()) {
            EXPECT_TRUE(event.isAccepted());
        }
        delete mime;
    }
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped[0][0].toStringList(), (QStringList{"/x/1.xisf", "/x/2.tif"}));
    QTest::mouseDClick(view.viewport(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(Preview, BackgroundFollowsTheTheme) {
    // The view already exists when the mode changes, so it has to react to the change and not just
    // read the theme when it is built.
    ThemeManager::instance()->setModeTransient(2);
    EXPECT_EQ(view.backgroundBrush().color(), QColor(24, 27, 33));
    ThemeManager::instance()->setModeTransient(1);
    EXPECT_EQ(view.backgroundBrush().color(), QColor(244, 246, 249));
}

} // namespace
