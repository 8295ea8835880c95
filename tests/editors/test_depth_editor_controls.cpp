// The depth editor's controls driven as a user drives them: setting sliders
// dragged, clicked and keyed, value boxes typed into, the Effect combo and
// the rows it shows, the Direction box, the option rows per tool, the
// source underlay toggle and the icons in the dark theme.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "editors/gradient_angle_dial.h"

#include "app/theme_manager.h"
#include "app/tool_buttons.h"
#include "app/undo_stack.h"

#include <QApplication>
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

// Operates the depth editor's sliders, boxes, combo and buttons as a user would, then compares
// three things: the widget, the current region's settings and the number of undo steps. SetUp
// leaves one region current, since most setting rows act on it, and tests count steps relative to
// a starting value because adding that region is already a step. To grab a slider, its state is
// copied into a style option and the style is asked where the handle lies. Sliders record on
// release when dragged, but at once when clicked, keyed or set.
QRect handleRect(QSlider* s) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.upsideDown = false;
    opt.subControls = QStyle::SC_All;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s);
}

// Selecting the old text first makes the typed text replace it, and Return commits the entry.
void typeInto(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

class DepthEditorControls : public ::testing::Test {
protected:
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
        editor->setWorkingScale(1.0);
        editor->open(waveDepth(120, 90), Image(), {});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        editor->addRegion(boxCover(120, 90, 20, 20, 80, 70));
    }
    // The current index is used unchecked, so call this only while a region is current.
    const DepthAction& region() const { return editor->regions()[editor->currentIndex()]; }
    int steps() const { return editor->history()->undoCount(); }
    // Relies on the combo listing the effects in the order of their type numbers.
    void chooseEffect(int type) { Access::effect(*editor)->setCurrentIndex(type); }

    std::unique_ptr<DepthEditorWindow> editor;
};

TEST_F(DepthEditorControls, SliderDragAppliesOnceAtRelease) {
    struct Case {
        const char* row;
        int effect;
    };
    for (const Case& c : {Case{"Feather:", qve::kDepthNone}, Case{"Amount:", qve::kDepthNone},
                          Case{"main", qve::kDepthOffset}, Case{"Midtones:", qve::kDepthHistogram}}) {
        // Skipped when the effect already fits, so no needless change is made before the steps are
        // counted.
        if (c.effect != region().type) chooseEffect(c.effect);
        QSlider* slider = Access::slider(*editor, c.row);
        // A copy, because the region itself changes at the release.
        const DepthAction before = region();
        const int n = steps();
        // Pressing on the handle starts a drag; a press beside it would be a groove click, which
        // applies at once.
        const QPoint grab = handleRect(slider).center();
        // Towards the farther end of the groove.
        const int sign = 2 * slider->value() > slider->minimum() + slider->maximum() ? -1 : 1;
        QTest::mousePress(slider, Qt::LeftButton, {}, grab);
        for (int dx = 10; dx <= 60; dx += 10) QTest::mouseMove(slider, grab + QPoint(sign * dx, 0));
        // Nothing lands while the handle is held.
        EXPECT_EQ(steps(), n) << c.row;
        EXPECT_EQ(region().feather, before.feather);
        EXPECT_EQ(region().amount, before.amount);
        EXPECT_EQ(region().p4, before.p4);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, grab + QPoint(sign * 60, 0));
        EXPECT_EQ(steps(), n + 1) << c.row;
        EXPECT_EQ(editor->history()->undoLabel(), "change region settings");
        // One check serves the four rows: at least one of the fields they set must differ.
        EXPECT_FALSE(region().feather == before.feather && region().amount == before.amount &&
                     region().p1 == before.p1 && region().p4 == before.p4)
            << c.row;
    }
}

TEST_F(DepthEditorControls, GrooveClickAndKeysApplyAtOnce) {
    QSlider* feather = Access::slider(*editor, "Feather:");
    const int n = steps();
    const QRect handle = handleRect(feather);
    // Four pixels from the right end, well away from the handle. The press itself records the
    // step, and the release must not record a second one.
    QTest::mousePress(feather, Qt::LeftButton, {}, QPoint(feather->width() - 4, handle.center().y()));
    EXPECT_EQ(steps(), n + 1);
    EXPECT_GT(region().feather, 0.0f);
    EXPECT_EQ(region().feather, float(feather->value()));
    QTest::mouseRelease(feather, Qt::LeftButton, {}, QPoint(feather->width() - 4, handle.center().y()));
    EXPECT_EQ(steps(), n + 1);

    QSlider* grow = Access::slider(*editor, "Grow/shrink:");
    grow->setFocus();
    // Grow starts at 0, so one key press to the left gives -1, below zero.
    QTest::keyClick(grow, Qt::Key_Left);
    EXPECT_EQ(region().grow, -1);
    EXPECT_EQ(steps(), n + 2);
}

TEST_F(DepthEditorControls, ValueBoxesReadNumbersAndRestoreTheRest) {
    struct Case {
        int effect;
        const char* row;
        QString typed;
        int position;
        QString shown;
    };
    // The cases run in order on one region, so "x1" has to restore the 5000 left by the case
    // before it. Numbers beyond the range are clamped, as -80 to -50, and 0.456 is rounded to
    // slider position 46, shown as 0.46.
    const Case cases[] = {
        {qve::kDepthNone, "Feather:", "abc", 0, "0"},
        {qve::kDepthNone, "Feather:", "12", 12, "12"},
        {qve::kDepthNone, "Amount:", "0.456", 46, "0.46"},
        {qve::kDepthNone, "Grow/shrink:", "-80", -50, "-50"},
        {qve::kDepthContour, "Peak steps:", "999999", 1000, "5000"},
        {qve::kDepthContour, "Peak steps:", "x1", 1000, "5000"},
        {qve::kDepthPosterize, "Levels:", "100", 64, "64"},
    };
    for (const Case& c : cases) {
        if (region().type != c.effect) chooseEffect(c.effect);
        QLineEdit* box = Access::box(*editor, c.row);
        const int n = steps();
        const int was = Access::slider(*editor, c.row)->value();
        typeInto(box, c.typed);
        EXPECT_EQ(Access::slider(*editor, c.row)->value(), c.position) << c.row << " " << c.typed.toStdString();
        EXPECT_EQ(box->text(), c.shown) << c.row;
        // A step is expected only if the slider moved. "abc" at 0 and "x1" at 1000 leave it in
        // place and must record nothing.
        EXPECT_EQ(steps(), n + (was == c.position ? 0 : 1)) << c.row;
    }
    // Left by the last case: 100 typed, clamped to 64 levels.
    EXPECT_DOUBLE_EQ(region().p1, 64.0);
    chooseEffect(qve::kDepthContour);
    typeInto(Access::box(*editor, "Peak steps:"), "999999");
    EXPECT_DOUBLE_EQ(region().p2, 5000.0);
}

TEST_F(DepthEditorControls, DirectionBoxAndDial) {
    chooseEffect(qve::kDepthGradient);
    QLineEdit* box = Access::directionBox(*editor);
    // Angles wrap into one turn: -90 + 360 = 270.
    typeInto(box, "-90");
    EXPECT_DOUBLE_EQ(region().gradient, 270.0);
    EXPECT_EQ(box->text(), "270");
    const int n = steps();
    typeInto(box, "north");
    EXPECT_EQ(box->text(), "270");
    EXPECT_EQ(steps(), n);
    // A dial drag applies at its release only.
    auto* dial = editor->findChild<GradientAngleDial*>();
    ASSERT_NE(dial, nullptr);
    QTest::mousePress(dial, Qt::LeftButton, {}, QPoint(50, 28));
    // The box follows the dial during the drag, showing 90 at this point, while the region keeps
    // its old angle until the release.
    QTest::mouseMove(dial, QPoint(28, 50));
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(box->text(), "90");
    QTest::mouseRelease(dial, Qt::LeftButton, {}, QPoint(28, 50));
    EXPECT_EQ(steps(), n + 1);
    EXPECT_DOUBLE_EQ(region().gradient, 90.0);
}

TEST_F(DepthEditorControls, SwitchingEffectsCarriesAndClampsTheSettings) {
    // Posterize from p1 = 0.2: six levels.
    EXPECT_DOUBLE_EQ(region().p1, 0.2);
    chooseEffect(qve::kDepthPosterize);
    EXPECT_DOUBLE_EQ(region().p1, 6.0);
    EXPECT_EQ(Access::slider(*editor, "Levels:")->value(), 6);

    // Contour from p2 = 0.5: 20 px on the slider's grid.
    chooseEffect(qve::kDepthGradient);
    // Angle and mode get non-zero values so that the switch to Contour can be seen to reset them.
    Access::settings(*editor).gradient = 45.0;
    Access::settings(*editor).p2 = 0.5;
    Access::settings(*editor).p3 = 1;
    editor->applySettingsToCurrentRegion();
    chooseEffect(qve::kDepthContour);
    // 20 falls between two slider positions. Position 156 stands for about 19.98, which the region
    // stores and the box rounds to 20.
    EXPECT_EQ(Access::slider(*editor, "Peak steps:")->value(), 156);
    EXPECT_EQ(Access::box(*editor, "Peak steps:")->text(), "20");
    EXPECT_NEAR(region().p2, 19.98, 0.005);
    EXPECT_EQ(region().p3, 0);
    EXPECT_EQ(region().gradient, 0.0);

    // Offset at -0.3, then Blur: the range starts at 0.
    chooseEffect(qve::kDepthOffset);
    // Offset accepts negative values and Blur does not, so the carried -0.3 has to be raised to 0
    // in the region too, not just on the slider.
    typeInto(Access::box(*editor, "main"), "-0.3");
    EXPECT_DOUBLE_EQ(region().p1, -0.3);
    chooseEffect(qve::kDepthBlur);
    EXPECT_DOUBLE_EQ(region().p1, 0.0);
    EXPECT_EQ(Access::label(*editor, "main")->text(), "Radius:");
}

TEST_F(DepthEditorControls, EachEffectShowsItsRows) {
    struct Rows {
        int type;
        const char* mainLabel;  // null: hidden
        const char* secondLabel;
        int modeEntries;
        const char* other;  // the one parameter row shown beneath, or null
    };
    // The first number is the effect's type and also its place in the combo. Type 9 shows none of
    // these rows.
    const Rows table[] = {
        {0, "Raise / lower:", nullptr, 0, nullptr}, {1, "Radius:", nullptr, 0, nullptr},
        {2, "Strength:", nullptr, 2, nullptr},      {3, "Target depth:", "Threshold:", 0, nullptr},
        {4, "Target:", nullptr, 2, nullptr},        {5, "Near:", "Far:", 0, "Direction"},
        {6, nullptr, nullptr, 0, "Histogram"},      {7, "Strength:", nullptr, 2, "Contour"},
        {8, nullptr, nullptr, 0, "Posterize"},      {9, nullptr, nullptr, 0, nullptr},
    };
    DepthEditorWindow& w = *editor;
    // Asks whether the widget would show inside the window, so the answer does not depend on the
    // window being on screen.
    auto shown = [&](QWidget* x) { return x->isVisibleTo(&w); };
    for (const Rows& r : table) {
        chooseEffect(r.type);
        EXPECT_EQ(shown(Access::slider(w, "main")), r.mainLabel != nullptr) << r.type;
        if (r.mainLabel) {
            EXPECT_EQ(Access::label(w, "main")->text(), r.mainLabel);
        }
        EXPECT_EQ(shown(Access::slider(w, "second")), r.secondLabel != nullptr) << r.type;
        if (r.secondLabel) {
            EXPECT_EQ(Access::label(w, "second")->text(), r.secondLabel);
        }
        EXPECT_EQ(shown(Access::mode(w)), r.modeEntries > 0) << r.type;
        EXPECT_EQ(Access::mode(w)->count(), r.modeEntries) << r.type;
        const QString other = r.other ? r.other : "";
        EXPECT_EQ(shown(Access::slider(w, "Shadows:")), other == "Histogram") << r.type;
        EXPECT_EQ(shown(Access::slider(w, "Low:")), other == "Histogram") << r.type;
        EXPECT_EQ(shown(Access::directionBox(w)), other == "Direction") << r.type;
        EXPECT_EQ(shown(Access::slider(w, "Peak steps:")), other == "Contour") << r.type;
        EXPECT_EQ(shown(Access::slider(w, "Levels:")), other == "Posterize") << r.type;
    }
    // The mode combo picks the setting.
    chooseEffect(qve::kDepthFlatten);
    // The mode's place in the combo is stored directly as p3.
    Access::mode(w)->setCurrentIndex(1);
    EXPECT_EQ(region().p3, 1);
}

TEST_F(DepthEditorControls, RegionControlsNeedACurrentRegion) {
    EXPECT_TRUE(Access::slider(*editor, "Feather:")->isEnabled());
    editor->clearAllRegions();
    for (const char* row : {"Feather:", "Grow/shrink:", "Amount:", "main", "second"})
        EXPECT_FALSE(Access::slider(*editor, row)->isEnabled()) << row;
    EXPECT_FALSE(Access::effect(*editor)->isEnabled());
    // Only some controls are switched off: the Levels slider and the value boxes stay enabled
    // without a region.
    EXPECT_TRUE(Access::slider(*editor, "Levels:")->isEnabled());
    EXPECT_TRUE(Access::box(*editor, "Feather:")->isEnabled());
    // Selecting a region loads its settings into the rows, recording nothing.
    editor->undo();
    const int n = steps();
    Access::settings(*editor).feather = 7;
    editor->applySettingsToCurrentRegion();
    editor->addRegion(boxCover(120, 90, 0, 0, 10, 10));
    Access::slider(*editor, "Feather:")->setValue(2);
    editor->selectRegion(0);
    EXPECT_EQ(Access::slider(*editor, "Feather:")->value(), 7);
    // The three steps are the applied settings, the added region and the feather change to 2.
    // Selecting region 0 loads its 7 and adds none.
    EXPECT_EQ(steps(), n + 3);
}

TEST_F(DepthEditorControls, OptionRowsFollowTheToolAndTheUnderlay) {
    DepthEditorWindow& w = *editor;
    struct Case {
        int tool;
        bool brush, level, tolerance;
    };
    for (const Case& c : {Case{kToolLasso, false, false, false}, Case{kToolMagicWand, false, false, true},
                          Case{kToolSelectionBrush, true, false, false}, Case{kToolDepthBrush, true, true, false},
                          Case{kToolRuler, false, false, false}}) {
        QTest::mouseClick(Access::toolButton(w, c.tool), Qt::LeftButton);
        // Checks the other buttons as well, so two tools cannot appear chosen together.
        for (int t = 0; t <= kToolRuler; ++t) EXPECT_EQ(Access::toolButton(w, t)->isChecked(), t == c.tool);
        EXPECT_EQ(Access::brushRow(w)->isVisibleTo(&w), c.brush) << c.tool;
        EXPECT_EQ(Access::slider(w, "Level:")->isEnabled(), c.level) << c.tool;
        EXPECT_TRUE(Access::box(w, "Level:")->isEnabled());
        EXPECT_EQ(Access::toleranceBlock(w)->isVisibleTo(&w), c.tolerance) << c.tool;
        // With the underlay off, the options row is there just for the tolerance; the underlay's
        // own block also brings it up, as checked below.
        EXPECT_EQ(Access::optionsRow(w)->isVisibleTo(&w), c.tolerance) << c.tool;
    }
    typeInto(Access::box(w, "Tolerance:"), "0.3");  // not shown, still settable
    EXPECT_NEAR(Access::tolerance(w), 0.3, 1e-6);

    QSignalSpy underlay(&w, &DepthEditorWindow::sourceUnderlayChanged);
    QTest::mouseClick(Access::source(w), Qt::LeftButton);
    EXPECT_TRUE(w.underlayOn());
    EXPECT_TRUE(Access::sourceBlock(w)->isVisibleTo(&w));
    EXPECT_TRUE(Access::optionsRow(w)->isVisibleTo(&w));
    typeInto(Access::box(w, "Source:"), "0.4");
    // One signal for the toggle and one for the strength, with the on state as first argument and
    // the strength as second.
    ASSERT_EQ(underlay.count(), 2);
    EXPECT_EQ(underlay.at(0).at(0).toBool(), true);
    EXPECT_DOUBLE_EQ(underlay.at(1).at(1).toDouble(), 0.4);
    // Pushed in from outside: shown, not sent back.
    w.setSourceUnderlay(false, 0.9);
    EXPECT_FALSE(Access::source(w)->isChecked());
    EXPECT_EQ(Access::slider(w, "Source:")->value(), 90);
    // The ruler is the last tool chosen and has no tolerance, so with the underlay off nothing
    // keeps the row open.
    EXPECT_FALSE(Access::optionsRow(w)->isVisibleTo(&w));
    EXPECT_EQ(underlay.count(), 2);

    // The overlay toggle hides the tint.
    const QImage tinted = w.displayImage();
    QTest::mouseClick(Access::overlay(w), Qt::LeftButton);
    EXPECT_FALSE(w.showSelection());
    EXPECT_NE(w.displayImage(), tinted);
}

TEST_F(DepthEditorControls, DarkThemeRedrawsEveryIcon) {
    const auto& buttons = Access::themedButtons(*editor);
    // Has to be updated whenever a themed button is added or removed.
    ASSERT_EQ(buttons.size(), 23u);
    auto iconOf = [](const ThemedToolButton& b) { return b.button->icon().pixmap(b.iconSize).toImage(); };
    ThemeManager::instance()->setModeTransient(1);
    std::vector<QImage> light;
    for (const auto& b : buttons) light.push_back(iconOf(b));
    ThemeManager::instance()->setModeTransient(2);
    int changed = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const ThemedToolButton& b = buttons[i];
        EXPECT_EQ(iconOf(b), toolIconPixmap(b.svg, b.iconSize, true).toImage()) << i;
        if (iconOf(b) != light[i]) ++changed;
        // Icons drawn with this dark colour must change between themes; others may look the same
        // in both, hence the lower bound of 15 further down.
        if (QByteArray(b.svg).contains("#1F2937")) {
            EXPECT_NE(iconOf(b), light[i]) << i;
        }
    }
    EXPECT_GE(changed, 15);
    editor->grab().save(screenshotPath("depth_editor_dark_icons.png"));
    // The theme manager is shared by the whole program, so the light mode is set again for later
    // tests. The first icon must return to its earlier picture.
    ThemeManager::instance()->setModeTransient(1);
    EXPECT_EQ(iconOf(buttons[0]), light[0]);
}

} // namespace
