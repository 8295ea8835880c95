// The depth editor when the user interrupts or changes course: a release on
// the dial's centre, Undo while a gesture is held, a brush run left and come
// back to, a typed value followed by a click elsewhere, a resize under a
// history, a new model, and clicks at high zoom. Everything goes through
// real mouse and key events on the real window.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "editors/gradient_angle_dial.h"

#include "app/undo_stack.h"

#include "engine/depth_actions.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using qve::DepthAction;
using qve::Image;
using qve::ImagePoint;
using Access = DepthEditorTestAccess;

namespace {

constexpr int kW = 160;
constexpr int kH = 120;

class DepthEditorInterruptions : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(kW, kH), Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        canvas = Access::canvas(*editor);
        placeView();
    }
    // The placement is taken at paint time.
    void placeView() { canvas->grab(); }
    QPoint at(double x, double y) const { return editor->imageToCanvas({x, y}); }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    void chooseTool(int tool) { click(Access::toolButton(*editor, tool)); }
    void press(QPoint p) { QTest::mousePress(canvas, Qt::LeftButton, {}, p); }
    void release(QPoint p) { QTest::mouseRelease(canvas, Qt::LeftButton, {}, p); }
    void move(QPoint p) { QTest::mouseMove(canvas, p); }
    void drag(QPoint from, QPoint to, int steps = 4) {
        press(from);
        for (int i = 1; i <= steps; ++i) move(from + (to - from) * i / steps);
        release(to);
    }
    void rectangle(double x0, double y0, double x1, double y1) {
        chooseTool(kToolRectangle);
        drag(at(x0, y0), at(x1, y1));
    }
    void undoKey() { QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier); }
    void redoKey() { QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
    // Types into a value box as a user does: focus, select, type, no Return.
    void type(QLineEdit* box, const QString& text) {
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(box->hasFocus());
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    double coverSum(int i) const {
        double s = 0;
        for (float v : editor->regions()[i].cover.samples) s += v;
        return s;
    }
    UndoStack& history() const { return *editor->history(); }

    std::unique_ptr<DepthEditorWindow> editor;
    QWidget* canvas = nullptr;
};

TEST_F(DepthEditorInterruptions, DialReleasedOnItsCentreAppliesAndEndsTheDrag) {
    rectangle(10, 10, 80, 60);
    Access::effect(*editor)->setCurrentIndex(qve::kDepthGradient);
    GradientAngleDial* dial = Access::dial(*editor);
    ASSERT_TRUE(dial->isVisible());
    const int steps = history().undoCount();

    QTest::mousePress(dial, Qt::LeftButton, {}, QPoint(50, 28));
    QTest::mouseMove(dial, QPoint(28, 50));
    QTest::mouseRelease(dial, Qt::LeftButton, {}, QPoint(28, 28));  // the centre pixel
    EXPECT_FALSE(Access::sliderDragging(*editor));
    EXPECT_NEAR(editor->regions()[0].gradient, 90.0, 1e-9);
    EXPECT_EQ(history().undoCount(), steps + 1);

    // Later changes are applied at once, and survive selecting away and back.
    QSlider* feather = Access::slider(*editor, "Feather:");
    feather->setFocus();
    QTest::keyClick(feather, Qt::Key_Right);
    EXPECT_EQ(editor->regions()[0].feather, 1.0f);
    rectangle(90, 10, 150, 60);
    click(Access::first(*editor));
    EXPECT_EQ(editor->currentIndex(), 0);
    EXPECT_EQ(editor->regions()[0].feather, 1.0f);
    EXPECT_NEAR(editor->regions()[0].gradient, 90.0, 1e-9);
}

// Four plateaus meeting at the pixel corner (80, 60).
Image quadrantDepth() {
    Image d(kW, kH, 1, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) d.samples[std::size_t(y) * kW + x] = 0.1f + 0.3f * (x >= 80) + 0.6f * (y >= 60);
    return d;
}

// A full-cover region that changes nothing.
DepthAction boxRegion() {
    DepthAction a;
    a.cover = boxCover(kW, kH, 0, 0, kW, kH);
    a.type = qve::kDepthNone;
    return a;
}

void wheel(QWidget* canvas, QPoint at, int delta) {
    QWheelEvent e(QPointF(at), QPointF(canvas->mapToGlobal(at)), {}, {0, delta}, Qt::NoButton, {}, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(canvas, &e);
}

TEST_F(DepthEditorInterruptions, WandSeedsThePixelUnderThePointer) {
    editor->close();
    editor->open(quadrantDepth(), Image(), {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    placeView();
    for (int i = 0; i < 14; ++i) wheel(canvas, at(80, 60), 120);
    ASSERT_DOUBLE_EQ(editor->zoom(), 16.0);
    placeView();
    ASSERT_GT(editor->displayScale(), 20.0);
    chooseTool(kToolMagicWand);

    struct Case {
        ImagePoint click;
        int x, y;  // a pixel of the plateau the click is in
    };
    const Case cases[] = {{{79.8, 59.8}, 0, 0}, {{80.2, 59.8}, kW - 1, 0}, {{79.8, 60.2}, 0, kH - 1},
                          {{80.7, 60.9}, kW - 1, kH - 1}, {{79.05, 59.05}, 0, 0}};
    for (const Case& c : cases) {
        const QPoint p = at(c.click.x, c.click.y);
        const ImagePoint q = editor->canvasToImage(p);
        ASSERT_EQ(int(std::floor(q.x)), int(std::floor(c.click.x)));
        ASSERT_EQ(int(std::floor(q.y)), int(std::floor(c.click.y)));
        QTest::mouseClick(canvas, Qt::LeftButton, {}, p);
        ASSERT_EQ(editor->regions().size(), 1u);
        const Image& cover = editor->regions()[0].cover;
        EXPECT_EQ(cover.samples[std::size_t(c.y) * kW + c.x], 1.0f) << c.click.x << "," << c.click.y;
        EXPECT_EQ(coverSum(0), 80.0 * 60.0);
        undoKey();
        ASSERT_TRUE(editor->regions().empty());
    }
}

TEST_F(DepthEditorInterruptions, TakingANewModelResetsTheView) {
    for (int i = 0; i < 6; ++i) wheel(canvas, at(40, 30), 120);
    placeView();
    QTest::mousePress(canvas, Qt::MiddleButton, {}, at(80, 60));
    QTest::mouseMove(canvas, at(80, 60) + QPoint(40, 30));
    ASSERT_NE(editor->pan(), QPointF(0, 0));
    // The editor is closed with the middle button still down; its release
    // never reaches the canvas.
    editor->close();

    std::vector<DepthAction> model(1);
    model[0].cover = boxCover(kW, kH, 10, 10, 50, 50);
    editor->open(waveDepth(kW, kH, 30.0), Image(), model);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_DOUBLE_EQ(editor->zoom(), 1.0);
    EXPECT_EQ(editor->pan(), QPointF(0, 0));

    // Nothing is panning any more: zoomed in, a move without a button leaves
    // the picture where it is.
    for (int i = 0; i < 6; ++i) wheel(canvas, at(80, 60), 120);
    placeView();
    const QPoint origin = at(0, 0);
    QTest::mouseMove(canvas, at(80, 60) + QPoint(-50, 20));
    placeView();
    EXPECT_EQ(at(0, 0), origin);
}

TEST_F(DepthEditorInterruptions, UndoDuringAStrokeEndsTheStrokeFirst) {
    rectangle(10, 10, 60, 50);
    const std::vector<float> drawn = editor->regions()[0].cover.samples;
    chooseTool(kToolSelectionBrush);
    Access::slider(*editor, "Brush size:")->setValue(10);

    press(at(100, 60));
    move(at(110, 60));
    move(at(120, 60));
    undoKey();  // the button is still held
    // The stroke was committed and is what the key took back: its region
    // exists, painted nothing, and the rectangle is untouched.
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(coverSum(1), 0.0);
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    // The rest of the drag paints nowhere.
    move(at(130, 80));
    move(at(20, 20));
    release(at(20, 20));
    EXPECT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(coverSum(1), 0.0);
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    EXPECT_TRUE(editorIsConsistent(*editor));

    // The history holds the committed states only: redo brings the stroke
    // back as far as it went, and everything steps back to the start.
    redoKey();
    EXPECT_GT(coverSum(1), 0.0);
    EXPECT_EQ(editor->regions()[1].cover.samples[std::size_t(60) * kW + 115], 1.0f);
    EXPECT_EQ(editor->regions()[1].cover.samples[std::size_t(80) * kW + 130], 0.0f);
    for (int i = 0; i < 3; ++i) undoKey();
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(history().undoCount(), 0);
    for (int i = 0; i < 3; ++i) redoKey();
    ASSERT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    EXPECT_GT(coverSum(1), 0.0);
    EXPECT_TRUE(editorIsConsistent(*editor));
}

TEST_F(DepthEditorInterruptions, UndoDuringAGizmoDragEndsTheDragFirst) {
    rectangle(20, 20, 60, 50);
    Access::effect(*editor)->setCurrentIndex(qve::kDepthOffset);
    const std::vector<float> drawn = editor->regions()[0].cover.samples;
    const int steps = history().undoCount();
    chooseTool(kToolTransform);
    placeView();

    press(at(40, 35));
    move(at(50, 35));
    move(at(60, 40));
    undoKey();
    // The half-made drag was recorded and undone: the cover is back where it
    // was drawn and the depth shows the region's effect again.
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    EXPECT_EQ(history().undoCount(), steps);
    EXPECT_EQ(history().redoCount(), 1);
    EXPECT_TRUE(editorIsConsistent(*editor));
    move(at(80, 60));
    release(at(80, 60));
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    EXPECT_EQ(history().undoCount(), steps);
    EXPECT_TRUE(editorIsConsistent(*editor));

    redoKey();
    const std::vector<float> moved = editor->regions()[0].cover.samples;
    EXPECT_NE(moved, drawn);
    // Moved by (20, 5): the drawn box's corner is out, the moved one in.
    EXPECT_EQ(moved[std::size_t(22) * kW + 22], 0.0f);
    EXPECT_EQ(moved[std::size_t(27) * kW + 42], 1.0f);
    undoKey();
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
    // A redo in the middle of a drag ends it the same way: the drag is
    // recorded, which leaves nothing to redo.
    press(at(40, 35));
    move(at(30, 30));
    redoKey();
    move(at(60, 60));
    release(at(60, 60));
    EXPECT_EQ(history().redoCount(), 0);
    const std::vector<float>& back = editor->regions()[0].cover.samples;
    EXPECT_EQ(back[std::size_t(15) * kW + 10], 1.0f);  // moved by (-10, -5)
    EXPECT_EQ(back[std::size_t(47) * kW + 55], 0.0f);
    EXPECT_TRUE(editorIsConsistent(*editor));
    undoKey();
    EXPECT_EQ(editor->regions()[0].cover.samples, drawn);
}

TEST_F(DepthEditorInterruptions, BrushRunEndsWhenAnotherRegionBecomesCurrent) {
    chooseTool(kToolDepthBrush);
    Access::slider(*editor, "Brush size:")->setValue(10);
    QSlider* level = Access::slider(*editor, "Level:");
    auto nudgeLevel = [&] {
        level->setFocus();
        QTest::keyClick(level, Qt::Key_Right);
    };
    drag(at(20, 20), at(40, 20));
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_EQ(editor->brushRegion(), 0);
    nudgeLevel();  // within the run: the brush region is re-levelled
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.51);

    // The whole-canvas button (no tool change) makes another region current,
    // here a Flatten one as well; coming back to the brush region does not
    // resume the run.
    click(Access::wholeCanvas(*editor));
    Access::effect(*editor)->setCurrentIndex(qve::kDepthFlatten);
    const double flattenTarget = editor->regions()[1].p1;
    click(Access::previous(*editor));
    ASSERT_EQ(editor->currentIndex(), 0);
    EXPECT_EQ(editor->brushRegion(), -1);
    const std::vector<float> painted = editor->regions()[0].cover.samples;
    nudgeLevel();
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.51);

    // Deleting the brush region leaves the next one current at its index:
    // the Level slider re-levels nothing.
    click(Access::remove(*editor));
    ASSERT_EQ(editor->regions().size(), 1u);
    nudgeLevel();
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, flattenTarget);
    EXPECT_EQ(editor->regions()[0].type, qve::kDepthFlatten);

    // Back to the start of this: undo the delete, and a new stroke starts a
    // region of its own instead of painting into the old brush region.
    undoKey();
    ASSERT_EQ(editor->regions().size(), 2u);
    ASSERT_EQ(editor->currentIndex(), 0);
    drag(at(100, 80), at(120, 80));
    ASSERT_EQ(editor->regions().size(), 3u);
    EXPECT_EQ(editor->regions()[0].cover.samples, painted);
    EXPECT_EQ(editor->brushRegion(), 2);
    EXPECT_DOUBLE_EQ(editor->regions()[2].p1, level->value() * 0.01);
    EXPECT_TRUE(editorIsConsistent(*editor));
}

TEST_F(DepthEditorInterruptions, TypedValueLandsInTheRegionItWasTypedFor) {
    // Two regions, the second current; a value is typed for it and then a
    // control that takes no focus changes the current region.
    enum Action { Previous, First, DrawAnother, Delete, WandClick };
    struct Case {
        Action action;
        const char* box;  // a slider row's box, or "direction"
        QString text;
    };
    const Case cases[] = {{Previous, "Feather:", "7"}, {First, "Amount:", "0.4"}, {DrawAnother, "Feather:", "5"},
                          {Delete, "Grow/shrink:", "-3"}, {WandClick, "Feather:", "9"},
                          {Previous, "direction", "45"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "action " << c.action << ", box " << c.box);
        click(Access::clearAll(*editor));
        history().clear();
        rectangle(10, 10, 60, 50);
        rectangle(90, 10, 150, 50);
        const bool direction = QLatin1String(c.box) == QLatin1String("direction");
        if (direction) Access::effect(*editor)->setCurrentIndex(qve::kDepthGradient);
        ASSERT_EQ(editor->currentIndex(), 1);
        const DepthAction untouched = editor->regions()[0];
        QLineEdit* box = direction ? Access::directionBox(*editor) : Access::box(*editor, c.box);
        type(box, c.text);

        switch (c.action) {
        case Previous: click(Access::previous(*editor)); break;
        case First: click(Access::first(*editor)); break;
        case DrawAnother: rectangle(20, 70, 60, 110); break;
        case Delete: click(Access::remove(*editor)); break;
        case WandClick:
            chooseTool(kToolMagicWand);
            QTest::mouseClick(canvas, Qt::LeftButton, {}, at(100, 100));
            break;
        }
        // Focus moves on to another box: nothing more is applied anywhere.
        const bool typedAmount = QLatin1String(c.box) == QLatin1String("Amount:");
        click(Access::box(*editor, typedAmount ? "Feather:" : "Amount:"));
        ASSERT_FALSE(box->hasFocus());
        if (c.action == Delete) undoKey();  // the typed-for region comes back as it was deleted
        ASSERT_GE(editor->regions().size(), 2u);
        const DepthAction& typedFor = editor->regions()[1];
        const DepthAction& first = editor->regions()[0];
        const double want = c.text.toDouble();
        if (direction)
            EXPECT_DOUBLE_EQ(typedFor.gradient, want);
        else if (QLatin1String(c.box) == QLatin1String("Feather:"))
            EXPECT_EQ(typedFor.feather, float(want));
        else if (QLatin1String(c.box) == QLatin1String("Amount:"))
            EXPECT_DOUBLE_EQ(typedFor.amount, want);
        else
            EXPECT_EQ(typedFor.grow, int(want));
        EXPECT_EQ(first.feather, untouched.feather);
        EXPECT_EQ(first.grow, untouched.grow);
        EXPECT_EQ(first.amount, untouched.amount);
        EXPECT_EQ(first.gradient, untouched.gradient);
        EXPECT_EQ(first.type, untouched.type);
        EXPECT_TRUE(editorIsConsistent(*editor));
        chooseTool(kToolRectangle);
    }
}

TEST_F(DepthEditorInterruptions, HistoryNeverOutlivesTheWorkingSize) {
    // "Optimized": the working size follows the canvas while no region
    // exists. A region drawn in a corner and cleared away leaves its cover
    // in the history; then the working size changes in one of three ways.
    enum Trigger { ResizeSettles, UpdatedDepth, OpenedAgain };
    const Image depth = waveDepth(2000, 1500);
    Access::resolution(*editor)->setCurrentIndex(1);  // "100%", as the fixture set it
    Access::resolution(*editor)->setCurrentIndex(0);  // "Optimized"
    ASSERT_EQ(editor->workingScaleSetting(), 0.0);
    editor->open(depth, Image(), {});
    int side = 0;
    for (Trigger trigger : {ResizeSettles, UpdatedDepth, OpenedAgain}) {
        SCOPED_TRACE(::testing::Message() << "trigger " << trigger);
        placeView();
        rectangle(5, 5, 40, 30);
        ASSERT_EQ(editor->regions().size(), 1u);
        click(Access::clearAll(*editor));
        ASSERT_TRUE(editor->regions().empty());
        ASSERT_GE(history().undoCount(), 2);
        const int before = editor->baseDepth().width;

        side = 1 - side;
        editor->resize(side ? 1400 : 900, side ? 1100 : 640);
        QApplication::sendPostedEvents();
        switch (trigger) {
        case ResizeSettles: QMetaObject::invokeMethod(Access::resizeTimer(*editor), "timeout"); break;
        case UpdatedDepth: editor->refreshInputDepth(depth); break;
        case OpenedAgain: editor->open(depth, Image(), {}); break;
        }
        ASSERT_NE(editor->baseDepth().width, before);

        // Whatever Undo and Redo can still do, every cover has the working
        // size and the depth is the regions applied to the base.
        for (int i = 0; i < 3; ++i) {
            undoKey();
            EXPECT_TRUE(editorIsConsistent(*editor)) << "undo " << i;
        }
        for (int i = 0; i < 3; ++i) {
            redoKey();
            EXPECT_TRUE(editorIsConsistent(*editor)) << "redo " << i;
        }
        // The history recorded at the old size is gone, and the buttons say so.
        EXPECT_EQ(history().undoCount(), 0);
        EXPECT_FALSE(Access::undo(*editor)->isEnabled());
        EXPECT_TRUE(editor->regions().empty());
        EXPECT_EQ(editor->result().samples, editor->baseDepth().samples);
    }
}

TEST_F(DepthEditorInterruptions, WheelAtFullZoomLeavesThePictureWhereItIs) {
    // Picture sizes that leave an odd and an even number of canvas pixels
    // beside the zoomed picture; zoomed in at cursors near every edge, so
    // that the picture sits anywhere from its left or top end to its right
    // or bottom end.
    const QSize sizes[] = {{157, 121}, {158, 120}, {161, 119}, {163, 122}, {150, 117}};
    bool oddX = false, oddY = false;
    for (const QSize& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
        editor->close();
        editor->open(waveDepth(size.width(), size.height()), Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        placeView();
        const int cw = canvas->width(), ch = canvas->height();
        const QPoint cursors[] = {{12, 12}, {cw - 12, ch - 12}, {cw / 2, ch / 2}, {cw / 3, 2 * ch / 3}, {cw - 30, 20}};
        for (const QPoint& cursor : cursors) {
            for (int i = 0; i < 14; ++i) {
                wheel(canvas, cursor, 120);
                placeView();
            }
            ASSERT_DOUBLE_EQ(editor->zoom(), 16.0);
            const double s = editor->displayScale();
            oddX |= ((cw - std::max(1, int(size.width() * s))) & 1) != 0;
            oddY |= ((ch - std::max(1, int(size.height() * s))) & 1) != 0;
            const QPoint origin = at(0, 0);
            const QPointF pan = editor->pan();
            for (int i = 0; i < 5; ++i) {
                wheel(canvas, cursor, 120);
                placeView();
                EXPECT_EQ(at(0, 0), origin) << "cursor " << cursor.x() << "," << cursor.y() << " step " << i;
            }
            EXPECT_EQ(editor->pan(), pan);
            click(Access::fit(*editor));
        }
    }
    EXPECT_TRUE(oddX);
    EXPECT_TRUE(oddY);
}

TEST_F(DepthEditorInterruptions, SelectingARegionKeepsValuesOffTheSliderGrid) {
    // Stored regions whose values lie between slider positions; an
    // unrelated change, right after the model is taken and again after
    // navigating away and back, leaves them exactly as they were.
    auto region = [](int type, std::initializer_list<double> p, double gradient = 0.0) {
        DepthAction a;
        a.cover = boxCover(kW, kH, 10, 10, 70, 70);
        a.type = type;
        const double* v = p.begin();
        a.p1 = v[0], a.p2 = v[1], a.p4 = v[2], a.p5 = v[3], a.p6 = v[4];
        a.gradient = gradient;
        a.amount = 0.777;
        return a;
    };
    const DepthAction cases[] = {
        region(qve::kDepthContour, {0.3333, 33.3, 0.333, 0, 1}),
        region(qve::kDepthOffset, {0.1234, 0.5, 0.5, 0, 1}),
        region(qve::kDepthGradient, {0.3333, 0.7777, 0.5, 0, 1}, 33.3),
        region(qve::kDepthHistogram, {0.0555, 0.9444, 0.4321, 0.0123, 0.9876}),
        region(qve::kDepthPosterize, {5.5, 0.5, 0.5, 0, 1}),
        region(qve::kDepthContour, {0.2, 0.4, 0.5, 0, 1}),  // below the Contour default
    };
    auto sameExceptFeather = [](const DepthAction& a, const DepthAction& b) {
        return a.type == b.type && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3 && a.p4 == b.p4 && a.p5 == b.p5 &&
               a.p6 == b.p6 && a.gradient == b.gradient && a.amount == b.amount && a.grow == b.grow;
    };
    for (const DepthAction& stored : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << stored.type);
        editor->close();
        editor->open(waveDepth(kW, kH), Image(), {boxRegion(), stored});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        ASSERT_EQ(editor->currentIndex(), 1);
        QSlider* feather = Access::slider(*editor, "Feather:");
        feather->setFocus();
        QTest::keyClick(feather, Qt::Key_Right);
        EXPECT_EQ(editor->regions()[1].feather, stored.feather + 1.0f);
        EXPECT_TRUE(sameExceptFeather(editor->regions()[1], stored));

        click(Access::first(*editor));
        click(Access::last(*editor));
        QSlider* grow = Access::slider(*editor, "Grow/shrink:");
        grow->setFocus();
        QTest::keyClick(grow, Qt::Key_Right);
        QTest::keyClick(grow, Qt::Key_Left);
        EXPECT_TRUE(sameExceptFeather(editor->regions()[1], stored));
        EXPECT_TRUE(sameExceptFeather(editor->currentSettings(), stored));
        // Undoing those steps gives the stored region back exactly.
        for (int i = 0; i < 3; ++i) undoKey();
        EXPECT_EQ(editor->regions()[1].feather, stored.feather);
        EXPECT_TRUE(sameExceptFeather(editor->regions()[1], stored));
    }
}

} // namespace
