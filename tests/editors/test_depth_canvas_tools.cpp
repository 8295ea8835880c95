// The depth canvas driven with real mouse events: every tool's gesture and
// the region it makes, the brush stamps, the gizmo's handles and drags, the
// view's zoom and pan, and the ruler's cross-section.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "editors/depth_ruler_dialog.h"

#include "app/undo_stack.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using qve::DepthAction;
using qve::Image;
using qve::ImagePoint;
using Access = DepthEditorTestAccess;

namespace {

// Sends mouse and wheel events to the depth canvas and checks what the editor holds afterwards:
// regions and their covers, the resulting depth, the undo history and the view. Tests give
// positions in image pixels, at() turns them into widget points, and image() turns a rounded
// widget point back where an exact expectation is needed. That mapping is refreshed by painting,
// so placeView() has to follow a change of zoom, pan or document before at() is used again. Covers
// are read by row and column with the width set here.
constexpr int kW = 200;
constexpr int kH = 150;

// Opens one wave-shaped depth in a new editor per test, with no regions and the lasso as the
// current tool.
class DepthCanvasTools : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        // Set before open() so that the working image keeps the 200 x 150 size that coverAt()
        // assumes when it computes an index.
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(kW, kH), Image(), {});
        // A fatal failure in SetUp skips the test body, so no test goes on with canvas still null.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        canvas = Access::canvas(*editor);
        placeView();
    }
    // The placement is taken at paint time.
    void placeView() { canvas->grab(); }
    // Gives whole widget pixels, so a position can be off by up to half a pixel. Tests that need
    // the exact spot map the point back with image().
    QPoint at(double x, double y) const { return editor->imageToCanvas({x, y}); }
    ImagePoint image(QPoint p) const { return editor->canvasToImage(p); }
    // Clicks the real button rather than setting the tool, because the click also drops an outline
    // in progress and ends a brush run, even when that tool is already chosen.
    void chooseTool(int tool) { QTest::mouseClick(Access::toolButton(*editor, tool), Qt::LeftButton); }
    void press(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(canvas, b, {}, p); }
    void release(QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(canvas, b, {}, p); }
    void move(QPoint p) { QTest::mouseMove(canvas, p); }
    // Multiplies before dividing so that the last move lands exactly on the end point. For 70
    // pixels in 4 steps the offsets are 18, 35, 53 and 70.
    void drag(QPoint from, QPoint to, int steps = 4) {
        press(from);
        for (int i = 1; i <= steps; ++i) move(from + (to - from) * i / steps);
        release(to);
    }
    // Lists the undo labels oldest first. The history shows just the next label, so this undoes
    // step by step, putting each label in front of the later ones, and then redoes the same
    // number. The steps really run, so state that an undo resets does not come back.
    std::vector<QString> labels() const {
        std::vector<QString> out;
        UndoStack& h = *editor->history();
        const int n = h.undoCount();
        for (int i = 0; i < n; ++i) {
            out.insert(out.begin(), h.undoLabel());
            h.undo();
        }
        for (int i = 0; i < n; ++i) h.redo();
        return out;
    }
    const Image& cover(int i) const { return editor->regions()[i].cover; }
    // Samples are stored row by row: pixel (90, 60) is at 60 * 200 + 90 = 12090.
    float coverAt(int i, int x, int y) const { return cover(i).samples[std::size_t(y) * kW + x]; }
    // Adds up the coverage, which is the area in pixels where the region is solid. An empty region
    // gives exactly 0.
    double coverSum(int i) const {
        double s = 0;
        for (float v : cover(i).samples) s += v;
        return s;
    }

    std::unique_ptr<DepthEditorWindow> editor;
    QWidget* canvas = nullptr;
};

TEST_F(DepthCanvasTools, CanvasIsBuiltAsTheToolsNeedIt) {
    // Mouse tracking delivers moves with no button down, as between the two clicks of the ruler.
    // PreventContextMenu leaves right button events to the canvas, which the right drag in the
    // panning test relies on.
    EXPECT_GE(canvas->minimumWidth(), 560);
    EXPECT_GE(canvas->minimumHeight(), 380);
    EXPECT_TRUE(canvas->hasMouseTracking());
    EXPECT_EQ(canvas->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(canvas->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(editor->tool(), kToolLasso);
    EXPECT_TRUE(Access::toolButton(*editor, kToolLasso)->isChecked());
    // Mapping both ways agrees on pixel centres.
    const QPoint p = at(50.5, 70.5);
    // at() rounds to a whole widget pixel, so the way back may miss by a fraction of one. The
    // tolerance is one widget pixel expressed in image units.
    const ImagePoint back = image(p);
    EXPECT_NEAR(back.x, 50.5, 1.0 / editor->displayScale());
    EXPECT_NEAR(back.y, 70.5, 1.0 / editor->displayScale());
}

TEST_F(DepthCanvasTools, RectangleInAllFourDirections) {
    chooseTool(kToolRectangle);
    struct Drag {
        QPointF from, to;
    };
    // One box dragged from each of its corners in turn, so that start and end are swapped in x, in
    // y and in both.
    const Drag drags[] = {{{20, 30}, {90, 100}}, {{90, 30}, {20, 100}}, {{90, 100}, {20, 30}}, {{20, 100}, {90, 30}}};
    int n = 0;
    for (const Drag& d : drags) {
        const QPoint a = at(d.from.x(), d.from.y());
        const QPoint b = at(d.to.x(), d.to.y());
        drag(a, b);
        ASSERT_EQ(int(editor->regions().size()), ++n);
        // The expected box comes from the rounded points the canvas received, not from the ideal
        // coordinates, so rounding is not counted as an error.
        const ImagePoint ia = image(a), ib = image(b);
        const double x0 = std::min(ia.x, ib.x), x1 = std::max(ia.x, ib.x);
        const double y0 = std::min(ia.y, ib.y), y1 = std::max(ia.y, ib.y);
        // The limit on mismatches works out at 2 * 350 / 10 = 70 pixels, against a box outline of
        // about 280.
        int wrong = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x + 0.5 > x0 && x + 0.5 < x1 && y + 0.5 > y0 && y + 0.5 < y1;
                if ((coverAt(n - 1, x, y) > 0.5f) != inside) ++wrong;
            }
        // Only pixels whose centre lies on an edge may go either way.
        EXPECT_LE(wrong, 2 * (kW + kH) / 10) << n;
        // (55, 65) is the middle of the box; the other two points lie left of it and below it.
        EXPECT_FLOAT_EQ(coverAt(n - 1, 55, 65), 1.0f);
        EXPECT_FLOAT_EQ(coverAt(n - 1, 10, 65), 0.0f);
        EXPECT_FLOAT_EQ(coverAt(n - 1, 55, 120), 0.0f);
    }
    // The four are the same box.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(cover(i).samples, cover(0).samples);
    EXPECT_EQ(editor->currentIndex(), 3);
}

TEST_F(DepthCanvasTools, LassoTracesAndAPressAtOneSpotGivesAnEmptyRegion) {
    // The long side of this triangle is the line x + y = 140. (40, 40) sums to 80 and is inside,
    // while (100, 100) sums to 200 and is outside.
    const QPoint a = at(20, 20), b = at(120, 20), c = at(20, 120);
    press(a);
    for (int i = 1; i <= 10; ++i) move(a + (b - a) * i / 10);
    for (int i = 1; i <= 10; ++i) move(b + (c - b) * i / 10);
    // Two sides have been drawn; the release has to supply the third, from c back to a.
    release(c);
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_FLOAT_EQ(coverAt(0, 40, 40), 1.0f);   // inside the triangle
    EXPECT_FLOAT_EQ(coverAt(0, 100, 100), 0.0f); // beyond its long side
    EXPECT_TRUE(Access::outline(*editor).empty());

    press(at(150, 100));
    release(at(150, 100));
    // Even an outline without area adds a region and an undo step.
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(coverSum(1), 0.0);
    EXPECT_EQ(editor->history()->undoLabel(), "add region");
}

TEST_F(DepthCanvasTools, EllipseFillsTheInscribedEllipse) {
    chooseTool(kToolEllipse);
    // The centre is (100, 70) with half axes 60 and 40. At (42, 32) the ellipse sum is about 0.93
    // + 0.90, well above 1, so it is outside; at (45, 70) it is about 0.84, so it is inside.
    drag(at(40, 30), at(160, 110));
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_FLOAT_EQ(coverAt(0, 100, 70), 1.0f);
    EXPECT_FLOAT_EQ(coverAt(0, 42, 32), 0.0f);  // box corner, outside the ellipse
    EXPECT_FLOAT_EQ(coverAt(0, 45, 70), 1.0f);  // near the left vertex
}

TEST_F(DepthCanvasTools, PolygonClosesOnTheFirstVertexOrADoubleClick) {
    chooseTool(kToolPolygon);
    const QPoint v0 = at(20, 20);
    // Two vertices: a click on the first one adds a vertex instead.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, v0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(120, 20));
    // Three pixels off in x and y is near enough to count as the first vertex, as the closing
    // click further down is farther off still. What stops it here is the vertex count, since two
    // points enclose nothing.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, v0 + QPoint(3, 3));
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(Access::outline(*editor).size(), 3u);
    // The tool button drops the outline; a fresh triangle.
    chooseTool(kToolPolygon);
    EXPECT_TRUE(Access::outline(*editor).empty());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, v0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(120, 20));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(20, 120));
    // With three vertices set, a click about 7 widget pixels from the first one closes the polygon
    // instead of adding a fourth.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, v0 + QPoint(5, -5));
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_FLOAT_EQ(coverAt(0, 40, 40), 1.0f);
    EXPECT_FLOAT_EQ(coverAt(0, 110, 110), 0.0f);

    // Closed by a double click at the third vertex.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 30));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(190, 30));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(190, 140));
    // Closes away from the first vertex. The long side runs from (100, 30) to (190, 140): at x =
    // 180 it is at y = 128, so (180, 50) is inside, and at x = 110 it is at y = 42, so (110, 130)
    // is outside.
    QTest::mouseDClick(canvas, Qt::LeftButton, {}, at(190, 140));
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_FLOAT_EQ(coverAt(1, 180, 50), 1.0f);
    EXPECT_FLOAT_EQ(coverAt(1, 110, 130), 0.0f);
}

TEST_F(DepthCanvasTools, MagicWandTakesTheConnectedPlateau) {
    Image depth(kW, kH, 1, 0);
    std::fill(depth.samples.begin(), depth.samples.end(), 0.6f);
    // The plateau covers columns 30 to 109 and rows 40 to 89. The upper bounds are exclusive, as
    // in the boxCover call it is compared with.
    for (int y = 40; y < 90; ++y)
        for (int x = 30; x < 110; ++x) depth.samples[std::size_t(y) * kW + x] = 0.3f;
    // An island of the same value not connected to the plateau.
    for (int y = 120; y < 130; ++y)
        for (int x = 150; x < 160; ++x) depth.samples[std::size_t(y) * kW + x] = 0.3f;
    editor->resetDepth(depth);
    placeView();
    chooseTool(kToolMagicWand);
    EXPECT_TRUE(Access::toleranceBlock(*editor)->isVisibleTo(editor.get()));
    // With zero tolerance the wand accepts equal values alone, so the flat 0.3 area stops sharply
    // at the 0.6 around it.
    Access::slider(*editor, "Tolerance:")->setValue(0);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(60.5, 60.5));
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_EQ(cover(0).samples, boxCover(kW, kH, 30, 40, 110, 90).samples);

    // Outside the image (the canvas is wider than the picture): still a
    // region, with nothing in it.
    ASSERT_GT(editor->imageToCanvas({0, 0}).x(), 2);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(1, canvas->height() / 2));
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(coverSum(1), 0.0);
}

TEST_F(DepthCanvasTools, SelectionBrushRunPaintsOneRegion) {
    Access::settings(*editor).feather = 0.0f;
    chooseTool(kToolSelectionBrush);
    EXPECT_TRUE(Access::brushRow(*editor)->isVisibleTo(editor.get()));
    EXPECT_FALSE(Access::slider(*editor, "Level:")->isEnabled());
    Access::slider(*editor, "Brush size:")->setValue(10);
    Access::slider(*editor, "Softness:")->setValue(0);
    // A fast stroke: one move across the image still leaves no gap.
    press(at(20, 50));
    // The single event jumps 160 pixels with a 10 pixel brush, so the stroke has to fill in stamps
    // between the two positions.
    move(at(180, 50));
    release(at(180, 50));
    ASSERT_EQ(editor->regions().size(), 1u);
    for (int x = 20; x < 180; ++x) EXPECT_FLOAT_EQ(coverAt(0, x, 50), 1.0f) << x;
    EXPECT_FLOAT_EQ(coverAt(0, 100, 70), 0.0f);
    // A slow stroke into the same region.
    press(at(100, 80));
    for (int y = 81; y <= 120; ++y) move(at(100, y));
    release(at(100, 120));
    ASSERT_EQ(editor->regions().size(), 1u);
    for (int y = 80; y < 120; ++y) EXPECT_FLOAT_EQ(coverAt(0, 100, y), 1.0f) << y;
    // Read before labels(), whose undo pass would end the run.
    EXPECT_EQ(editor->brushRegion(), 0);
    // (Reading the labels steps back through the region's addition, which
    // ends the run.)
    EXPECT_EQ(labels(), (std::vector<QString>{"add region", "transform region", "transform region"}));

    // Choosing a tool ends the run: the next stroke starts a new region.
    chooseTool(kToolSelectionBrush);
    press(at(50, 130));
    release(at(50, 130));
    EXPECT_EQ(editor->regions().size(), 2u);
}

TEST_F(DepthCanvasTools, DepthBrushMakesAFlattenRegionAtItsLevel) {
    // Feather and grow are set to non-zero values on purpose. The region made by the brush must
    // come out with both at 0, so that painted pixels get the level unsoftened.
    Access::settings(*editor).feather = 5.0f;
    Access::settings(*editor).grow = 3;
    chooseTool(kToolDepthBrush);
    EXPECT_TRUE(Access::slider(*editor, "Level:")->isEnabled());
    Access::slider(*editor, "Level:")->setValue(80);
    press(at(60, 60));
    move(at(90, 60));
    move(at(120, 60));
    // While stroking, the preview shows the level's grey at full strength
    // in the stroke's core, over the unchanged depth.
    const QImage during = canvas->grab().toImage();
    EXPECT_EQ(during.pixelColor(at(90, 60)), QColor(204, 204, 204));
    EXPECT_EQ(editor->result().samples, editor->baseDepth().samples);
    release(at(120, 60));
    ASSERT_EQ(editor->regions().size(), 1u);
    const DepthAction& r = editor->regions()[0];
    EXPECT_EQ(r.type, qve::kDepthFlatten);
    EXPECT_DOUBLE_EQ(r.p1, 0.8);
    EXPECT_EQ(r.p3, 0);
    EXPECT_EQ(r.feather, 0.0f);
    EXPECT_EQ(r.grow, 0);
    // Fully painted where the stroke ran: the depth is the level there.
    EXPECT_NEAR(editor->result().samples[std::size_t(60) * kW + 90], 0.8, 1e-4);

    // Re-levelling the run's region: one settings step, depth follows.
    const int steps = editor->history()->undoCount();
    // The brush run is still open, so the level slider acts on the region just painted as well as
    // on the next stroke.
    Access::slider(*editor, "Level:")->setValue(30);
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.3);
    EXPECT_EQ(editor->history()->undoCount(), steps + 1);
    EXPECT_EQ(editor->history()->undoLabel(), "change region settings");
    EXPECT_NEAR(editor->result().samples[std::size_t(60) * kW + 90], 0.3, 1e-4);
    // With another tool only the level changes.
    chooseTool(kToolLasso);
    Access::slider(*editor, "Level:")->setValue(55);
    EXPECT_DOUBLE_EQ(Access::brushLevel(*editor), 0.55);
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.3);
    EXPECT_EQ(editor->history()->undoCount(), steps + 1);
}

// Compares one stamp with the brush formula pixel by pixel, then checks the two ways paint adds
// up: stamps within a stroke keep the maximum, while separate strokes build on each other.
TEST_F(DepthCanvasTools, StampProfilesAndLayeredStrokes) {
    chooseTool(kToolSelectionBrush);
    Access::slider(*editor, "Brush size:")->setValue(40);
    struct Profile {
        int softness;
    };
    for (int softness : {0, 100}) {
        Access::slider(*editor, "Softness:")->setValue(softness);
        const QPoint p = at(100, 75);
        // Distances are measured from the rounded press position mapped back to the image, because
        // a small shift of the centre would exceed the 1e-5 tolerance on the soft brush.
        const ImagePoint c = image(p);
        press(p);
        // A reference to the mask of the stroke in progress, so the stamp added below shows
        // through it. It is used before the release ends the stroke.
        const Image& mask = Access::strokeMask(*editor);
        ASSERT_FALSE(mask.empty());
        double worst = 0;
        for (int y = 50; y < 100; ++y)
            for (int x = 75; x < 125; ++x) {
                const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
                double expect = 0.0;
                // Brush size 40 means radius 20. A hard brush is 1 up to the rim; a fully soft one
                // falls along a smoothstep, so at distance 10, t is 0.5 and the value is 0.5.
                if (d <= 20.0) {
                    const double t = d / 20.0;
                    expect = softness == 0 ? 1.0 : 1.0 - t * t * (3.0 - 2.0 * t);
                }
                worst = std::max(worst, std::abs(mask.samples[std::size_t(y) * kW + x] - expect));
            }
        EXPECT_LT(worst, 1e-5) << softness;
        // A second stamp overlapping the first keeps the larger value.
        const std::vector<float> before = mask.samples;
        // Ten pixels aside with radius 20, so the discs overlap widely. Adding the values instead
        // of taking the larger would push the shared pixels above 1.
        Access::stamp(*editor, {c.x + 10, c.y});
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_GE(mask.samples[i], before[i]);
            ASSERT_LE(mask.samples[i], 1.0f);
        }
        release(p);
    }

    // Two strokes of opacity 0.5 over one pixel: 0.75.
    chooseTool(kToolSelectionBrush);
    Access::slider(*editor, "Softness:")->setValue(0);
    Access::slider(*editor, "Opacity:")->setValue(50);
    // The second stroke covers half of what the first left open: 0.5 + 0.5 * (1 - 0.5) = 0.75.
    for (int i = 0; i < 2; ++i) {
        press(at(40, 40));
        release(at(40, 40));
    }
    // The strokes of the softness loop made regions too, so the one to check is the newest.
    const int last = int(editor->regions().size()) - 1;
    EXPECT_FLOAT_EQ(coverAt(last, 40, 40), 0.75f);
}

TEST_F(DepthCanvasTools, GizmoHandlesSitOnTheBox) {
    editor->addRegion(boxCover(kW, kH, 60, 40, 140, 110));
    chooseTool(kToolTransform);
    placeView();
    ASSERT_TRUE(Access::gizmoValid(*editor));
    EXPECT_DOUBLE_EQ(Access::gizmoCentre(*editor).x, 100.0);
    EXPECT_DOUBLE_EQ(Access::gizmoCentre(*editor).y, 75.0);
    const QPoint tl = at(60, 40), br = at(140, 110);
    // Edge middles are worked out in widget pixels, and so are the offsets in the cases below,
    // since handles are hit by their distance on the screen.
    const int mx = (tl.x() + br.x()) / 2, my = (tl.y() + br.y()) / 2;
    struct Case {
        QPoint p;
        int handle;
    };
    // The knob sits 22 pixels above the top edge. Points a few pixels off a handle still hit it,
    // 40 pixels above the edge is past the knob, and 30 pixels right of the box hits nothing.
    const Case cases[] = {{{mx, tl.y() - 22}, kHandleRotate}, {tl, kHandleTopLeft},
                          {{br.x(), tl.y()}, kHandleTopRight}, {{tl.x(), br.y()}, kHandleBottomLeft},
                          {br + QPoint(6, 6), kHandleBottomRight}, {{mx, tl.y()}, kHandleTop},
                          {{mx, br.y()}, kHandleBottom},          {{tl.x(), my}, kHandleLeft},
                          {{br.x() - 5, my + 4}, kHandleRight},   {{mx + 40, my + 20}, kHandleMove},
                          {{br.x() + 30, my}, kHandleNone},       {{mx, tl.y() - 40}, kHandleNone}};
    for (const Case& c : cases) EXPECT_EQ(Access::gizmoHandleAt(*editor, c.p), c.handle) << c.handle;
}

TEST_F(DepthCanvasTools, GizmoDragsMoveTurnAndScale) {
    editor->addRegion(boxCover(kW, kH, 60, 40, 140, 110));
    // An offset of 0.3 makes the region change the depth, so its absence during a drag can be told
    // from its presence.
    Access::settings(*editor).type = qve::kDepthOffset;
    Access::settings(*editor).p1 = 0.3;
    editor->applySettingsToCurrentRegion();
    chooseTool(kToolTransform);
    placeView();
    // Copies taken before the first drag. Undo has to bring back both the cover and the depth
    // exactly, not just nearly.
    const std::vector<float> original = cover(0).samples;
    const std::vector<float> withRegion = editor->result().samples;

    // Press and release without motion: nothing recorded, nothing changed.
    const int steps = editor->history()->undoCount();
    press(at(100, 75));
    release(at(100, 75));
    EXPECT_EQ(editor->history()->undoCount(), steps);
    EXPECT_EQ(cover(0).samples, original);

    // Move: during the drag the depth lacks the region; it returns at the end.
    press(at(100, 75));
    move(at(110, 80));
    // This is the sole region, so the depth without it equals the base depth.
    EXPECT_EQ(editor->result().samples, editor->baseDepth().samples);
    move(at(120, 85));
    release(at(120, 85));
    EXPECT_EQ(editor->history()->undoLabel(), "transform region");
    EXPECT_NE(editor->result().samples, editor->baseDepth().samples);
    // The box moves by (20, 10) to 80..160 by 50..120. (150, 115) lies in the new place alone and
    // (65, 45) in the old one alone.
    EXPECT_FLOAT_EQ(coverAt(0, 150, 115), 1.0f);
    EXPECT_FLOAT_EQ(coverAt(0, 65, 45), 0.0f);
    editor->undo();
    EXPECT_EQ(cover(0).samples, original);
    EXPECT_EQ(editor->result().samples, withRegion);

    // A corner dragged onto the centre floors the scale at 0.05.
    placeView();
    press(at(60, 40));
    move(at(80, 60));
    // At the centre the scale would be 0 and the region would vanish. The floor of 0.05 leaves
    // about 4 by 3.5 pixels, 14 in area, under the limit of 56 checked below.
    move(at(100, 75));
    EXPECT_DOUBLE_EQ(Access::gizmoScale(*editor).x, 0.05);
    EXPECT_DOUBLE_EQ(Access::gizmoScale(*editor).y, 0.05);
    release(at(100, 75));
    EXPECT_GT(coverSum(0), 0.0);
    EXPECT_LT(coverSum(0), 80.0 * 70.0 * 0.01);
    editor->undo();

    // Edge handles scale one axis; the rotate handle turns the box.
    struct Drag {
        QPointF from, to;
        double sx, sy;
    };
    // The right edge goes from 40 to 80 pixels off the centre and the bottom edge from 35 to 70,
    // which doubles one axis and leaves the other at 1. The tolerance covers rounding to widget
    // pixels.
    const Drag drags[] = {{{140, 75}, {180, 75}, 2.0, 1.0}, {{100, 110}, {100, 145}, 1.0, 2.0}};
    for (const Drag& d : drags) {
        placeView();
        press(at(d.from.x(), d.from.y()));
        move(at(d.to.x(), d.to.y()));
        EXPECT_NEAR(Access::gizmoScale(*editor).x, d.sx, 0.05);
        EXPECT_NEAR(Access::gizmoScale(*editor).y, d.sy, 0.05);
        release(at(d.to.x(), d.to.y()));
        editor->undo();
    }
    placeView();
    const QPoint knob = at(100, 40) - QPoint(0, 22);
    press(knob);
    move(at(160, 75));  // a quarter turn clockwise about the centre
    release(at(160, 75));
    // After the quarter turn the box spans 65..135 by 35..115. The centre of pixel (135, 75) is at
    // x = 135.5, just outside.
    EXPECT_FLOAT_EQ(coverAt(0, 100, 40), 1.0f);   // inside the turned box (70 wide, 80 high)
    EXPECT_FLOAT_EQ(coverAt(0, 135, 75), 0.0f);   // outside it, inside the old one
    EXPECT_EQ(editor->history()->undoLabel(), "transform region");
}

TEST_F(DepthCanvasTools, GizmoDragShowsTheOtherRegionsOnly) {
    Access::settings(*editor).type = qve::kDepthOffset;
    Access::settings(*editor).p1 = -0.2;
    editor->addRegion(boxCover(kW, kH, 0, 0, 100, 150));
    Access::settings(*editor).p1 = 0.3;
    editor->addRegion(boxCover(kW, kH, 120, 40, 180, 110));
    // A copy from before the drag, needed afterwards to show that the first region's cover was
    // left alone.
    const std::vector<DepthAction> list = editor->regions();
    Image othersOnly;
    // The expected depth comes from the same function on a list with the first region alone, so
    // the comparison can be exact.
    qve::applyDepthActions(editor->baseDepth(), {list[0]}, Image(), othersOnly);
    chooseTool(kToolTransform);
    placeView();
    press(at(150, 75));
    move(at(140, 75));
    EXPECT_EQ(editor->result().samples, othersOnly.samples);
    release(at(140, 75));
    Image all;
    // Uses the current regions rather than the copied list, because the second cover has moved by
    // now.
    qve::applyDepthActions(editor->baseDepth(), editor->regions(), Image(), all);
    EXPECT_EQ(editor->result().samples, all.samples);
    EXPECT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(editor->regions()[0].cover.samples, list[0].cover.samples);
    EXPECT_EQ(editor->currentIndex(), 1);
}

TEST_F(DepthCanvasTools, ZoomWheelAndPanning) {
    const QPoint centre(canvas->width() / 2, canvas->height() / 2);
    // Right drag at zoom 1 moves nothing, draws nothing, with any tool.
    for (int tool : {kToolDepthBrush, kToolRectangle, kToolLasso}) {
        chooseTool(tool);
        placeView();
        // The picture's corner stands for the view: if the drag panned, this point would be
        // elsewhere after the repaint.
        const QPoint origin0 = at(0, 0);
        QTest::mousePress(canvas, Qt::RightButton, {}, centre);
        move(centre + QPoint(60, 40));
        QTest::mouseRelease(canvas, Qt::RightButton, {}, centre + QPoint(60, 40));
        placeView();
        EXPECT_EQ(at(0, 0), origin0);
    }
    EXPECT_TRUE(editor->regions().empty());
    const QPoint origin0 = at(0, 0);

    // The wheel zooms at the cursor: once the picture is larger than the
    // canvas both ways, the image point under it stays.
    const QPoint cursor = at(50, 40);
    // 120 is one notch of a common mouse wheel. The same event object is sent repeatedly for
    // further notches.
    QWheelEvent up(QPointF(cursor), QPointF(canvas->mapToGlobal(cursor)), {}, {0, 120}, Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &up);
    EXPECT_DOUBLE_EQ(editor->zoom(), 1.25);
    for (int i = 0; i < 6; ++i) QApplication::sendEvent(canvas, &up);
    placeView();
    // Both readings come after a repaint, or they would use the placement from before the zoom. A
    // drift of up to one image pixel is allowed.
    const ImagePoint under = image(cursor);
    QApplication::sendEvent(canvas, &up);
    placeView();
    const ImagePoint still = image(cursor);
    EXPECT_NEAR(still.x, under.x, 1.0);
    EXPECT_NEAR(still.y, under.y, 1.0);
    // More notches than needed, to show that the zoom stops at 16.
    for (int i = 0; i < 20; ++i) QApplication::sendEvent(canvas, &up);
    EXPECT_DOUBLE_EQ(editor->zoom(), 16.0);

    // Zoomed in, a middle drag pans by the mouse's motion.
    placeView();
    const QPoint before = at(100, 75);
    QTest::mousePress(canvas, Qt::MiddleButton, {}, centre);
    move(centre + QPoint(30, -20));
    QTest::mouseRelease(canvas, Qt::MiddleButton, {}, centre + QPoint(30, -20));
    placeView();
    // Exact, because panning shifts the picture by whole widget pixels and the rounding in at()
    // stays the same.
    EXPECT_EQ(at(100, 75), before + QPoint(30, -20));

    QWheelEvent down(QPointF(centre), QPointF(canvas->mapToGlobal(centre)), {}, {0, -120}, Qt::NoButton, {},
                     Qt::NoScrollPhase, false);
    // Thirty notches down outnumber the 28 up, so the zoom reaches its lower limit of 1. There the
    // pan must be back at zero and the picture where it started.
    for (int i = 0; i < 30; ++i) QApplication::sendEvent(canvas, &down);
    placeView();
    EXPECT_DOUBLE_EQ(editor->zoom(), 1.0);
    EXPECT_EQ(editor->pan(), QPointF(0, 0));
    EXPECT_EQ(at(0, 0), origin0);
}

TEST_F(DepthCanvasTools, RulerShowsItsLineWhileTheCrossSectionIsOpen) {
    chooseTool(kToolRuler);
    QString title;
    // The start values fail the checks below, so the test cannot pass if the dialog hook is not
    // called.
    double minimum = -1, length = 0;
    bool lineShown = false;
    // Stands in for showing the dialog. It runs inside the second click, while the ruler line is
    // still up, so what has to be seen during the dialog is captured here and checked later.
    editor->runRulerDialog = [&](DepthRulerDialog& dialog) {
        title = dialog.windowTitle();
        minimum = dialog.minimum();
        lineShown = Access::rulerShown(*editor);
        const QImage shot = canvas->grab().toImage();
        shot.save(screenshotPath("depth_canvas_ruler.png"));
        // The line's orange is on the canvas.
        const QPoint mid = (at(20, 75) + at(180, 75)) / 2;
        const QColor c = shot.pixelColor(mid);
        // Holds 1 if the pixel at the middle of the line is orange and 0 if not. The ranges leave
        // room for blending at the line's edges.
        length = c.red() > 200 && c.green() > 120 && c.green() < 170 && c.blue() < 60 ? 1 : 0;
        dialog.accept();
        return dialog.result();
    };
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(20, 75));
    move(at(100, 75));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(180, 75));
    EXPECT_EQ(title, "Depth cross-section");
    EXPECT_TRUE(lineShown);
    EXPECT_EQ(length, 1);
    EXPECT_GE(minimum, 0.0);
    EXPECT_LT(minimum, 0.5);
    // Closing the dialog removes the line, and measuring leaves neither a region nor an undo step.
    EXPECT_FALSE(Access::rulerShown(*editor));
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(editor->history()->undoCount(), 0);
}

TEST_F(DepthCanvasTools, WholeCanvasDropsTheOutlineInProgress) {
    chooseTool(kToolPolygon);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(20, 20));
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(90, 20));
    ASSERT_EQ(Access::outline(*editor).size(), 2u);
    editor->selectWholeCanvas();
    EXPECT_TRUE(Access::outline(*editor).empty());
    ASSERT_EQ(editor->regions().size(), 1u);
    // Full coverage everywhere gives 200 * 150 = 30000.
    EXPECT_EQ(coverSum(0), double(kW) * kH);
    // The next click starts a new polygon rather than closing the old one.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at(20, 20));
    EXPECT_EQ(Access::outline(*editor).size(), 1u);
    EXPECT_EQ(editor->regions().size(), 1u);
}

TEST_F(DepthCanvasTools, PressesWithoutADepthDoNothing) {
    editor->clearDocument();
    for (int tool : {kToolLasso, kToolRectangle, kToolMagicWand, kToolSelectionBrush, kToolRuler}) {
        chooseTool(tool);
        // Plain widget points, as there is no picture for at() to map from.
        drag(QPoint(100, 100), QPoint(200, 200));
    }
    EXPECT_TRUE(editor->regions().empty());
    const QImage shot = canvas->grab().toImage();
    // A corner pixel shows the empty canvas background, so painting also works without a document.
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(244, 246, 249));
}

} // namespace
