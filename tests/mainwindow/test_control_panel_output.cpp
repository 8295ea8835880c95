// The Parallax and Post tabs: the preview-only glasses tint, the anaglyph
// mode, the flyby frame size rules, the post reset and the object-label
// switches that never render.
#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "mainwindow/anaglyph_glasses.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

namespace {

using cptest::PanelWindow;

// Works out the gains from the stored settings and compares them with what the glasses hold. The
// mode is compared with the combo, so the widget is checked against both of its sources.
void expectGlassesShowTheSettings(const MainWindow& window) {
    double r = 0, g = 0, b = 0;
    anaglyphGains(r, g, b);
    const AnaglyphGlasses* glasses = window.controls().glasses;
    EXPECT_EQ(glasses->mode(), window.controls().anaglyphMode->currentIndex());
    EXPECT_DOUBLE_EQ(glasses->redGain(), r);
    EXPECT_DOUBLE_EQ(glasses->greenGain(), g);
    EXPECT_DOUBLE_EQ(glasses->blueGain(), b);
}

TEST(ParallaxTab, TintSlidersStartFromTheStoredSettings) {
    const struct {
        double hue, balance;
        int hueSlider, balanceSlider;
    } kCases[] = {{0.25, -0.25, 13, -13}, {-0.5, 0.5, -25, 25}, {0.0, 1.0, 0, 50}, {3.0, -7.0, 0, 0}};
    for (const auto& c : kCases) {
        clearSettings();
        // Stored before the window is built, since the sliders take their start position from the
        // settings then.
        setAnaglyphCyanHue(c.hue);
        setAnaglyphBalance(c.balance);
        MainWindow window;
        EXPECT_EQ(window.controls().cyanHue->value(), c.hueSlider) << c.hue;
        EXPECT_EQ(window.controls().redCyan->value(), c.balanceSlider) << c.balance;
        expectGlassesShowTheSettings(window);
    }
}

// The tint belongs to the viewer's glasses and is kept in the settings. It repaints the glasses in
// every view, but asks for a render only where the picture depends on it, and it never marks the
// work as modified.
TEST(ParallaxTab, TintRepaintsTheGlassesAndRendersOnlyTheAnaglyphViewWithoutMarkingTheWork) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    QActionGroup* views = cptest::installViewActions(w.window);
    // In the depth map view the tint is not visible, so moving it must leave the timer alone.
    cptest::showMode(views, OutputMode::DepthMap);
    for (QSlider* slider : {ui.cyanHue, ui.redCyan}) {
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_FALSE(w.window.renderTimerObject()->isActive());
        expectGlassesShowTheSettings(w.window);
    }
    // One key press is one step, that is 0.02 in the settings.
    EXPECT_DOUBLE_EQ(anaglyphCyanHue(), 1 / 50.0);
    EXPECT_DOUBLE_EQ(anaglyphBalance(), 1 / 50.0);

    cptest::showMode(views, OutputMode::Anaglyph);
    ui.cyanHue->setValue(25);
    EXPECT_DOUBLE_EQ(anaglyphCyanHue(), 0.5);
    expectGlassesShowTheSettings(w.window);
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    // The tint uses the render timer with its 120 ms interval, but without the "Updating..." text
    // that a parameter change shows.
    EXPECT_EQ(w.window.renderTimerObject()->interval(), 120);
    EXPECT_FALSE(w.window.isModified());
    EXPECT_NE(w.window.statusBar()->currentMessage(), "Updating...");
    const int before = w.window.renderCount();
    // The render that follows must not set the modified flag afterwards either.
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), before + 1);
    EXPECT_FALSE(w.window.isModified());

    // The reset moves both sliders to the middle, and settings and glasses have to follow: at zero
    // hue and balance the green gain is 1.0.
    ui.resetTint->click();
    EXPECT_EQ(ui.cyanHue->value(), 0);
    EXPECT_EQ(ui.redCyan->value(), 0);
    EXPECT_DOUBLE_EQ(anaglyphCyanHue(), 0.0);
    EXPECT_DOUBLE_EQ(anaglyphBalance(), 0.0);
    EXPECT_DOUBLE_EQ(ui.glasses->greenGain(), 1.0);
    EXPECT_FALSE(w.window.isModified());

    // The tint is no document value: projects and presets never carry it.
    ui.cyanHue->setValue(-10);
    // Replaces the whole record, as loading a project would. The slider keeps -10 because its
    // value does not come from the record.
    w.window.parameters() = qve::QVParams();
    w.window.syncUiFromParams();
    EXPECT_EQ(ui.cyanHue->value(), -10);
}

// Unlike the tint, the mode is part of the document: it marks the work as modified and is stored
// in the record by the render.
TEST(ParallaxTab, AnaglyphModeRepaintsTheGlassesAndRenders) {
    clearSettings();
    // A balance other than zero gives gains that are not neutral, so a mode change that reset them
    // would be noticed.
    setAnaglyphBalance(0.4);
    PanelWindow w;
    w.ui().anaglyphMode->setCurrentIndex(3);
    EXPECT_EQ(w.ui().glasses->mode(), 3);
    expectGlassesShowTheSettings(w.window);
    EXPECT_TRUE(w.window.isModified());
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.parameters().anaglyphMode, 3);
}

struct SizeCase {
    const char* ratio;  // empty: "Reset to image size"
    int width, height;
};

// Runs the cases one after another on a single window, so each starts from the size the one before
// it left. For every case it checks the boxes, the record and that exactly one render follows.
void checkSizes(int imageW, int imageH, std::initializer_list<SizeCase> cases) {
    clearSettings();
    PanelWindow w(imageW, imageH);
    const auto& ui = w.ui();
    // The boxes cannot go below 16, whatever the image.
    EXPECT_EQ(ui.flybyWidth->value(), std::max(16, imageW));
    EXPECT_EQ(ui.flybyHeight->value(), std::max(16, imageH));
    for (const SizeCase& c : cases) {
        // Drops what the previous case or the loading left pending, so the render counted below
        // belongs to this case.
        w.renderRequestsCleared();
        if (*c.ratio) {
            // Start each choice from another item so the index changes.
            ui.flybyRatio->blockSignals(true);
            // The combo reports only a change of index. It is first moved to item 2 if the wanted
            // one is item 1, and to item 1 otherwise, with signals blocked so that this step has
            // no effect of its own.
            ui.flybyRatio->setCurrentIndex(ui.flybyRatio->findText(c.ratio) == 1 ? 2 : 1);
            ui.flybyRatio->blockSignals(false);
            ui.flybyRatio->setCurrentIndex(ui.flybyRatio->findText(c.ratio));
        } else {
            ui.flybyRatio->blockSignals(true);
            // Starts from a ratio other than the first, so the check that the reset returns the
            // combo to item 0 means something.
            ui.flybyRatio->setCurrentIndex(3);
            ui.flybyRatio->blockSignals(false);
            ui.flybyResetSize->click();
            EXPECT_EQ(ui.flybyRatio->currentIndex(), 0);
        }
        const std::string name = *c.ratio ? c.ratio : "reset";
        EXPECT_EQ(ui.flybyWidth->value(), c.width) << name;
        EXPECT_EQ(ui.flybyHeight->value(), c.height) << name;
        // The record holds 0 for a side that reaches the image's size and the number itself
        // otherwise. 16:9 in a 6000x4000 image is stored as width 0 and height 3375.
        EXPECT_EQ(w.window.parameters().flybyFrameW, c.width >= imageW ? 0 : c.width) << name;
        EXPECT_EQ(w.window.parameters().flybyFrameH, c.height >= imageH ? 0 : c.height) << name;
        const int before = w.window.renderCount();
        cptest::fire(w.window.renderTimerObject());
        EXPECT_EQ(w.window.renderCount(), before + 1) << name;
        EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    }
}

TEST(ParallaxTab, RatioFitsInsideTheImageAndResetGivesItsSize) {
    // The largest frame of the ratio that fits: 6000 * 9 / 16 is 3375, 4000 * 9 / 16 is 2250 and
    // 4000 * 4 / 5 is 3200.
    checkSizes(6000, 4000, {{"16:9", 6000, 3375}, {"9:16", 2250, 4000}, {"1:1", 4000, 4000},
                            {"4:5", 3200, 4000}, {"Source size", 6000, 4000}, {"", 6000, 4000}});
    // In a 20x10 image 16:9 is 17.8 wide, rounded to 18, and the height of 10 is raised to the
    // minimum of 16. For 9:16 the width would be 5.6, so both sides end at 16.
    checkSizes(20, 10, {{"9:16", 16, 16}, {"16:9", 18, 16}, {"", 20, 16}});
}

TEST(ParallaxTab, FlybySizeControlsDoNothingWithoutAnImage) {
    clearSettings();
    PanelWindow w(0, 0, false);
    const auto& ui = w.ui();
    // The dash is only the text shown without an image. The box still has a number beneath it,
    // which is read next and must not change.
    EXPECT_EQ(ui.flybyWidth->text(), "-");
    const int width = ui.flybyWidth->value();
    ui.flybyRatio->setCurrentIndex(1);
    // click() does nothing on a disabled button, and the section is disabled without an image.
    // Enabling it lets the click through to the code that has to ignore it.
    ui.flybySection->setEnabled(true);
    ui.flybyResetSize->click();
    EXPECT_EQ(ui.flybyWidth->value(), width);
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
}

TEST(ParallaxTab, TypedFlybySizeIsKeptInsideTheImage) {
    clearSettings();
    PanelWindow w(40, 30);
    const auto& ui = w.ui();
    ui.flybyWidth->setValue(25);
    EXPECT_EQ(w.window.parameters().flybyFrameW, 25);
    // 90 is wider than the image, so the box goes back to 40. That is the full width and is
    // therefore stored as 0.
    ui.flybyWidth->setValue(90);
    EXPECT_EQ(ui.flybyWidth->value(), 40);
    EXPECT_EQ(w.window.parameters().flybyFrameW, 0);
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
}

TEST(PostTab, DefaultsResetEverySliderWithOneRenderAndLeaveTheSwitch) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    // Post is switched off first, to show that the defaults leave the switch as the user set it.
    ui.postEnabled->setChecked(false);
    for (QSlider* s : {ui.postBlack, ui.postGamma, ui.postContrast, ui.postTint, ui.postHue}) s->setValue(s->minimum() + 3);
    // Uses up the render caused by the moved sliders. The single render counted later then comes
    // from the defaults button, although it moves several sliders.
    cptest::fire(w.window.renderTimerObject());
    w.renderRequestsCleared();
    const int before = w.window.renderCount();
    ui.postDefaults->click();
    // Includes sliders that were not moved above, which must stay at their defaults. White and
    // gamma rest at 100, the others at 0.
    const std::pair<QSlider*, int> kDefaults[] = {
        {ui.postBlack, 0}, {ui.postWhite, 100}, {ui.postGamma, 100}, {ui.postBrightness, 0}, {ui.postContrast, 0},
        {ui.postTemperature, 0}, {ui.postTint, 0}, {ui.postSaturation, 0}, {ui.postVibrance, 0}, {ui.postHue, 0},
    };
    for (const auto& [slider, value] : kDefaults) EXPECT_EQ(slider->value(), value);
    EXPECT_FALSE(ui.postEnabled->isChecked());
    EXPECT_EQ(w.window.statusBar()->currentMessage(), "Updating...");
    EXPECT_TRUE(w.window.isModified());
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), before + 1);
    const qve::QVParams defaults;
    EXPECT_FLOAT_EQ(w.window.parameters().postGamma, defaults.postGamma);
    EXPECT_FLOAT_EQ(w.window.parameters().postHue, 0.0f);
    EXPECT_FALSE(w.window.parameters().postEnabled);

    w.renderRequestsCleared();
    // While parameter changes are suspended, even a click on the button must not start the timer.
    w.window.setSuspendParamChanges(true);
    // Enabled explicitly, so that the quiet timer can only be due to the suspension and not to a
    // disabled button that swallowed the click.
    ui.postDefaults->setEnabled(true);
    ui.postDefaults->click();
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    w.window.setSuspendParamChanges(false);
}

// Brightness is stored in hundredths, so -37 becomes -0.37, while hue is stored in whole degrees
// and -120 stays -120.
TEST(PostTab, SignedRowsShowTheSliderIntegerAndStoreHundredths) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    ui.postBrightness->setValue(-37);
    ui.postHue->setValue(-120);
    // Copies the controls into the record directly, so no render is needed before reading it.
    w.window.syncParamsFromUi();
    EXPECT_FLOAT_EQ(w.window.parameters().postBrightness, -0.37f);
    EXPECT_FLOAT_EQ(w.window.parameters().postHue, -120.0f);
    EXPECT_EQ(ui.postBrightness->minimum(), -100);
    EXPECT_EQ(ui.postHue->minimum(), -180);
}

// Labels are drawn over the picture from their own options, not from the render record. Their
// boxes therefore change labelOptions at once and leave the timer and the modified flag alone.
TEST(ParallaxTab, ObjectLabelBoxesSetTheOptionsAndNeverRender) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    QCheckBox* const subOptions[] = {ui.labelMessier, ui.labelNgc, ui.labelIc, ui.labelNamedStars, ui.labelDistances};
    for (QCheckBox* box : subOptions) EXPECT_FALSE(box->isChecked());
    ui.showLabels->click();
    for (QCheckBox* box : subOptions) EXPECT_TRUE(box->isEnabled());
    ui.labelNgc->click();
    ui.labelDistances->click();
    EXPECT_TRUE(w.window.labelOptions().enabled);
    EXPECT_TRUE(w.window.labelOptions().catalogs.ngc);
    EXPECT_TRUE(w.window.labelOptions().showDistance);
    // Only the clicked catalogue may be switched on, so one that was not clicked is checked as
    // well.
    EXPECT_FALSE(w.window.labelOptions().catalogs.messier);
    ui.showLabels->click();
    EXPECT_FALSE(w.window.labelOptions().enabled);
    // The main switch only disables the sub-options, and their ticks stay.
    for (QCheckBox* box : subOptions) EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(ui.labelNgc->isChecked());  // kept for the next time labels are on
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    EXPECT_FALSE(w.window.isModified());
}

}  // namespace
