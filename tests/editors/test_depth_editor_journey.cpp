// A new user's first edit, step by step as they would do it: draw a
// rectangle, pick "Offset (raise/lower)", drag "Raise / lower:", Apply. And
// the pictures a person would rather look at: the tinted regions, the
// source underlay and the transform gizmo.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using qve::DepthAction;
using qve::Image;
using Access = DepthEditorTestAccess;

namespace {

// Drives the editor mostly through simulated mouse events on its own widgets, then reads the
// outcome from the regions, the depth, the emitted signal and grabbed pixels. Each test starts
// with a shown window, a 240 x 160 depth and no regions. Positions are image coordinates, which
// at() turns into canvas points through the opened editor.
class DepthEditorJourney : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        // Set before open() so that covers keep the depth's own 240 x 160 size, which the tests
        // build and expect.
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(240, 160, 60), Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        canvas = Access::canvas(*editor);
        canvas->grab();
    }
    QPoint at(double x, double y) const { return editor->imageToCanvas({x, y}); }
    void drag(QWidget* w, QPoint a, QPoint b) {
        QTest::mousePress(w, Qt::LeftButton, {}, a);
        // A 40 px drag moves to 8, 16, 24, 32 and 40, so the last move already stands on the
        // release point.
        for (int i = 1; i <= 5; ++i) QTest::mouseMove(w, a + (b - a) * i / 5);
        QTest::mouseRelease(w, Qt::LeftButton, {}, b);
    }
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    float depthAt(const Image& d, int x, int y) const { return d.samples[std::size_t(y) * d.width + x]; }

    std::unique_ptr<DepthEditorWindow> editor;
    QWidget* canvas = nullptr;
};

TEST_F(DepthEditorJourney, RectangleOffsetApply) {
    EXPECT_EQ(editor->windowTitle(), "Quarvel - Depth Modeling Editor");
    // 900 x 640, unless the rows need more width with this style's fonts.
    EXPECT_EQ(editor->height(), 640);
    EXPECT_EQ(editor->width(), std::max(900, editor->minimumSizeHint().width()));
    // Listening starts before the first edit, so the count of 0 after the slider drag shows that
    // the edits so far announced no model.
    QSignalSpy applied(editor.get(), &DepthEditorWindow::depthModelUpdated);

    QTest::mouseClick(Access::toolButton(*editor, kToolRectangle), Qt::LeftButton);
    drag(canvas, at(60, 40), at(180, 120));
    ASSERT_EQ(editor->regions().size(), 1u);

    QComboBox* effect = Access::effect(*editor);
    EXPECT_EQ(effect->currentText(), "None");
    effect->setCurrentIndex(effect->findText("Offset (raise/lower)"));
    EXPECT_EQ(Access::label(*editor, "main")->text(), "Raise / lower:");

    QSlider* raise = Access::slider(*editor, "main");
    ASSERT_TRUE(raise->isVisible());
    QStyleOptionSlider opt;
    // initFrom copies just the general widget state; the style also needs orientation, range and
    // position to place the handle, which the press must hit for the slider to follow the mouse.
    opt.initFrom(raise);
    opt.orientation = Qt::Horizontal;
    opt.minimum = raise->minimum();
    opt.maximum = raise->maximum();
    opt.sliderPosition = opt.sliderValue = raise->value();
    const QPoint handle =
        raise->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, raise).center();
    // Taken after the effect is chosen but before the slider moves, so the comparison at (120,
    // 80), the rectangle's centre, shows the slider's work alone.
    const Image before = editor->result();
    drag(raise, handle, handle + QPoint(40, 0));
    // The slider counts in hundredths: a value of 35 means an offset of 0.35, held in p1 and shown
    // as "0.35" in the box.
    const double raised = raise->value() * 0.01;
    EXPECT_GT(raised, 0.2);
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, raised);
    EXPECT_EQ(Access::box(*editor, "main")->text(), QString::number(raised, 'f', 2));
    // Inside the rectangle the depth rose; outside it stayed.
    EXPECT_GT(depthAt(editor->result(), 120, 80), depthAt(before, 120, 80));
    EXPECT_EQ(depthAt(editor->result(), 20, 20), depthAt(editor->baseDepth(), 20, 20));

    EXPECT_EQ(applied.count(), 0);
    QTest::mouseClick(button("Apply"), Qt::LeftButton);
    ASSERT_EQ(applied.count(), 1);
    const std::vector<DepthAction> model = editor->depthModel();
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model[0].type, qve::kDepthOffset);
    EXPECT_DOUBLE_EQ(model[0].p1, raised);
    EXPECT_EQ(model[0].cover.width, 240);

    canvas->grab().save(screenshotPath("depth_editor_journey.png"));
    QTest::mouseClick(button("Close (Keep Edits)"), Qt::LeftButton);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->regions().size(), 1u);
}

TEST_F(DepthEditorJourney, PicturesOfTintUnderlayAndGizmo) {
    editor->addRegion(boxCover(240, 160, 30, 30, 110, 100));
    editor->addRegion(boxCover(240, 160, 130, 50, 220, 140));
    canvas->grab();
    QImage shot = canvas->grab().toImage();
    shot.save(screenshotPath("depth_editor_tint.png"));
    // The current region is tinted cyan, the other one is plain grey.
    const QColor tinted = shot.pixelColor(at(175, 95));
    // Grey has equal channels, so blue's lead over red tells tint from depth at different
    // brightnesses. The point is the centre of the box added last: (130 + 220) / 2 = 175 across.
    EXPECT_GT(tinted.blue(), tinted.red() + 20);
    const QColor plain = shot.pixelColor(at(70, 65));
    EXPECT_NEAR(plain.red(), plain.blue(), 2);

    QImage source(240, 160, QImage::Format_RGB888);
    source.fill(QColor(200, 40, 40));
    editor->setSourceImage(source);
    QTest::mouseClick(Access::source(*editor), Qt::LeftButton);
    canvas->grab();
    shot = canvas->grab().toImage();
    shot.save(screenshotPath("depth_editor_underlay.png"));
    const QColor under = shot.pixelColor(at(20, 20));
    // Red leads green by 160 in the source, so a margin of 60 still passes if the picture is only
    // partly mixed in; (20, 20) lies outside both boxes.
    EXPECT_GT(under.red(), under.green() + 60);

    // The current box runs from (130, 50) to (220, 140), so these two opposite corners must show
    // the exact handle colour.
    QTest::mouseClick(Access::toolButton(*editor, kToolTransform), Qt::LeftButton);
    canvas->grab();
    shot = canvas->grab().toImage();
    shot.save(screenshotPath("depth_editor_gizmo.png"));
    // The gizmo's handle squares on the current region's corners.
    EXPECT_EQ(shot.pixelColor(at(130, 50)), QColor(48, 224, 255));
    EXPECT_EQ(shot.pixelColor(at(220, 140)), QColor(48, 224, 255));
}

} // namespace
