// Star rings overlay: screen radius limits, the circle/dot switch, the grid
// lookup, the spotlight, and showing and hiding through the preview.
#include "app/preview_view.h"
#include "app/star_rings_item.h"
#include "tests/app/app_test_support.h"

#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

namespace {

// Fills a square grid row by row, its side rounded up: 2500 rings give 50 columns, 2501 give 51.
// Every third ring is red, the others green.
std::vector<StarRing> grid(int count, float spacing, float radius = 2.0f) {
    std::vector<StarRing> rings;
    const int side = int(std::ceil(std::sqrt(double(count))));
    for (int i = 0; i < count; ++i)
        rings.push_back({float(i % side) * spacing + 1.0f, float(i / side) * spacing + 1.0f, radius,
                         i % 3 == 0 ? 0xff0000u : 0x00ff00u});
    return rings;
}

// Paints the item with a scale of s device pixels per scene unit.
void paintItem(StarRingsItem& item, double s, const QRectF& exposed, QImage* out = nullptr) {
    QImage img(400, 400, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    p.scale(s, s);
    QStyleOptionGraphicsItem option;
    // The exposed rectangle is normally filled in by the graphics scene. It is in item
    // coordinates, so it does not grow with the scale s.
    option.exposedRect = exposed;
    item.paint(&p, &option, nullptr);
    p.end();
    if (out) *out = img;
}

TEST(StarRings, ScreenRadiusIsHeldBetween9And42Pixels) {
    // The radius times the scale is held to the limits: 1 x 1 rises to 9, 1 x 100 falls to 42, and
    // 5 x 3 = 15 passes unchanged.
    EXPECT_EQ(ringScreenRadius(1, 1), 9.0);
    EXPECT_EQ(ringScreenRadius(1, 100), 42.0);
    EXPECT_EQ(ringScreenRadius(5, 3), 15.0);
}

TEST(StarRings, ManyRingsInViewTurnIntoDots) {
    // 2500 is the last count drawn as circles and one more turns all of them into dots, never a
    // mix. With a spacing of 3 the furthest ring lies at 151, so all are inside the 400-unit view
    // and count.
    for (const auto& [count, circles] : {std::pair{2500, true}, std::pair{2501, false}}) {
        StarRingsItem item;
        item.setRings(grid(count, 3.0f), QRectF(0, 0, 400, 400));
        paintItem(item, 1.0, QRectF(0, 0, 400, 400));
        EXPECT_EQ(item.lastCircles(), circles ? count : 0) << count;
        EXPECT_EQ(item.lastDots(), circles ? 0 : count) << count;
    }
}

TEST(StarRings, GridFindsRingsOfTheExposedCellsOnly) {
    StarRingsItem item;
    std::vector<StarRing> rings = {{10, 10, 1, 1}, {70, 10, 1, 1}, {10, 70, 1, 1},
                                   {-30, 500, 1, 1}, {1000, -5, 1, 1}, {20, 20, 1, 1}};
    // Rings 3 and 4 lie outside this rectangle on purpose of the border rule tested below; the
    // others are inside.
    item.setRings(rings, QRectF(0, 0, 200, 130));
    EXPECT_EQ(item.columns(), 4);
    EXPECT_EQ(item.rows(), 3);
    // Cells are numbered row by row, as row times columns plus column. Ring 3 at (-30, 500) goes
    // to column 0 of the last row, cell 8; ring 4 at (1000, -5) goes to the last column of row 0,
    // cell 3.
    EXPECT_EQ(item.cellOf(3), 2 * 4 + 0);  // outside: nearest border cell
    EXPECT_EQ(item.cellOf(4), 0 * 4 + 3);
    std::vector<int> found;
    item.collect(QRectF(0, 0, 30, 30), found);
    EXPECT_EQ(found, (std::vector<int>{0, 5}));  // ascending within a cell
    // The vector still holds the earlier result, so the exact match also shows that collect
    // replaces the contents instead of adding to them. Rings 0 and 5 share the first cell, ring 1
    // is in the next column and ring 2 in the next row.
    item.collect(QRectF(0, 0, 100, 100), found);
    EXPECT_EQ(found, (std::vector<int>{0, 5, 1, 2}));  // row by row
    item.collect(QRectF(150, 120, 10, 5), found);
    EXPECT_TRUE(found.empty());

    // A painted exposed rectangle draws just those rings.
    paintItem(item, 1.0, QRectF(0, 0, 30, 30));
    // Rings 0 and 5, the same two that collect returned for this rectangle.
    EXPECT_EQ(item.lastCircles(), 2);
}

TEST(StarRings, SpotlightDrawsOnlyNearThePointer) {
    StarRingsItem item;
    // Rings along a line, 50 scene units apart; at scale 2 that is 100 px.
    std::vector<StarRing> rings;
    for (int i = 0; i < 8; ++i) rings.push_back({float(i * 50), 20.0f, 1.0f, 0xffffffu});
    item.setRings(rings, QRectF(0, 0, 400, 100));
    item.setSpotlight(true, kRingSpotlightRadius);
    // The pointer is given in scene units, while the spotlight radius counts device pixels: at
    // scale 2 the point (100, 20) lands on (200, 40).
    item.setHover(true, QPointF(100, 20));
    paintItem(item, 2.0, QRectF(0, 0, 400, 100));
    // Within 150 device px of (200, 40): rings at x 50, 100, 150 (100 px apart).
    EXPECT_EQ(item.lastCircles(), 3);
    // With the spotlight on but no pointer over the view there is no centre to draw around, so
    // nothing appears.
    item.setHover(false, QPointF(0, 0));
    paintItem(item, 2.0, QRectF(0, 0, 400, 100));
    EXPECT_EQ(item.lastCircles(), 0);
    // Once the spotlight is off the pointer no longer matters, and all eight rings return although
    // hover is still false.
    item.setSpotlight(false, kRingSpotlightRadius);
    paintItem(item, 2.0, QRectF(0, 0, 400, 100));
    EXPECT_EQ(item.lastCircles(), 8);
}

TEST(StarRings, RingsAreDrawnInTheirColourAtTheirPlace) {
    StarRingsItem item;
    item.setRings({{50, 50, 1, 0xff0000u}}, QRectF(0, 0, 200, 200));
    QImage img;
    paintItem(item, 1.0, QRectF(0, 0, 200, 200), &img);
    // A 9-pixel circle around (50, 50): red on its rim, nothing in its middle.
    EXPECT_GT(img.pixelColor(59, 50).red(), 100);
    EXPECT_LT(img.pixelColor(59, 50).green(), 60);
    EXPECT_EQ(img.pixelColor(50, 50), QColor(Qt::black));
}

TEST(StarRings, PreviewShowsAndHidesTheOverlay) {
    PreviewView view;
    view.resize(400, 400);
    // An empty list creates no overlay; the item first appears with the first real rings.
    view.setStarRings({});
    EXPECT_EQ(view.ringsItem(), nullptr);
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::gray);
    view.setImage(img);
    // Set while there is no item yet, so the view has to remember it and hand it over when the
    // item is created, as checked below.
    view.setRingSpotlight(true, 150);
    view.setStarRings({{10, 10, 2, 0xff00ffu}});
    ASSERT_NE(view.ringsItem(), nullptr);
    EXPECT_TRUE(view.ringsItem()->isVisible());
    EXPECT_TRUE(view.ringsItem()->spotlight());
    // The item covers the whole image and not just the area around its single ring.
    EXPECT_EQ(view.ringsItem()->boundingRect(), QRectF(0, 0, 200, 100));
    EXPECT_EQ(view.ringsItem()->zValue(), 10);
    view.setStarRings({});
    // The emptied overlay is hidden but kept, so ringsItem stays non-null and the next list shows
    // the same way again.
    EXPECT_FALSE(view.ringsItem()->isVisible());
    EXPECT_TRUE(view.ringsItem()->rings().empty());
    view.setStarRings({{10, 10, 2, 0xff00ffu}, {20, 20, 2, 0xff00ffu}});
    EXPECT_TRUE(view.ringsItem()->isVisible());
    EXPECT_EQ(view.ringsItem()->rings().size(), 2u);
    view.clearStarRings();
    EXPECT_FALSE(view.ringsItem()->isVisible());
}

} // namespace

namespace {

TEST(StarRings, PreviewTracksThePointerForTheSpotlight) {
    PreviewView view;
    view.resize(400, 400);
    view.show();
    QImage img(200, 200, QImage::Format_RGB32);
    img.fill(Qt::gray);
    view.setImage(img);
    view.setStarRings({{10, 10, 2, 0xff00ffu}});
    QTest::mouseMove(view.viewport(), QPoint(100, 100));
    EXPECT_FALSE(view.ringsItem()->hovering());  // spotlight off: nothing tracked
    // Pointer tracking begins only now; the earlier move left no hover state behind, so a new move
    // is needed to set it.
    view.setRingSpotlight(true, 150);
    QTest::mouseMove(view.viewport(), QPoint(120, 100));
    EXPECT_TRUE(view.ringsItem()->hovering());
    QEvent leave(QEvent::Leave);
    // The leave event goes to the view itself, not to the viewport that received the moves.
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.ringsItem()->hovering());
}

TEST(StarRings, LinkedZoomDrawsTheRingsInBothHalves) {
    PreviewView view;
    view.resize(800, 400);
    view.show();
    QCoreApplication::processEvents();
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(Qt::black);
    // Side by side, the 400 x 200 image counts as two halves of 200 x 200, and ring coordinates
    // refer to one half.
    view.setSideBySide(true);
    view.setImage(img);
    // A ring in half-image coordinates, shown around the same spot of each eye.
    view.setStarRings({{60, 80, 2, 0x00ff00u}});
    // Each half gets 400 pixels of the view, so the ring's place lands on their centres, x = 200
    // and x = 600 in row 200. Its radius 2 x 4 = 8 is raised to 9, hence the offsets of 9 below.
    view.setCenterAndZoom(4, 60, 80);
    const QImage shot = view.viewport()->grab().toImage();
    shot.save(screenshotPath("preview_linked_rings.png"));
    for (int x : {200 + 9, 200 - 9, 600 + 9, 600 - 9})
        EXPECT_GT(shot.pixelColor(x, 200).green(), 120) << x;
    // The ring's middle must stay dark, as must x = 300, which is 25 image units to its right.
    EXPECT_LT(shot.pixelColor(200, 200).green(), 20);
    EXPECT_LT(shot.pixelColor(300, 200).green(), 20);
}

} // namespace
