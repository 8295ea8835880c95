// The Stars tab: the "Any" and "All" fields, Max stars rendering on
// release, the keep row, the two refusals without sky coordinates and the
// Advanced Star Profiling buttons.
#include "app/collapsible_group_box.h"
#include "astrometry/wcs_handle.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

namespace {

using cptest::PanelWindow;

// Sends key events instead of calling setText(), so the field's handlers for user edits and for
// Return run as they do for a person typing. Backspace on the selection empties the field first,
// which makes an empty text a real edit: the field is blank when Return commits it.
void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    if (!text.isEmpty()) QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The slider counts hundredths, so 7 reads "0.07" and 25 reads "0.25", while 0 is shown as a word.
// Both routes to 0 are tried: moving the slider and typing the number.
TEST(StarsTab, MinBrightnessShowsAnyAtZeroHoweverItGetsThere) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    EXPECT_EQ(ui.minBrightnessEdit->text(), "0.10");
    ui.minBrightness->setValue(0);
    EXPECT_EQ(ui.minBrightnessEdit->text(), "Any");
    ui.minBrightness->setValue(7);
    EXPECT_EQ(ui.minBrightnessEdit->text(), "0.07");
    // The slider stands at 7 here, so the typed 0 has to move it; starting from 0 the check would
    // pass without any effect of the edit.
    typeInto(ui.minBrightnessEdit, "0");
    EXPECT_EQ(ui.minBrightness->value(), 0);
    EXPECT_EQ(ui.minBrightnessEdit->text(), "Any");
    typeInto(ui.minBrightnessEdit, "0.25");
    EXPECT_EQ(ui.minBrightness->value(), 25);
    EXPECT_EQ(ui.minBrightnessEdit->text(), "0.25");
}

// A window holding a field of 15 stars that the render detects, so "Max
// stars" ranges over 0..15 as star preparation leaves it.
struct FifteenStarsWindow {
    // Declared before the window so that it is destroyed after it: the directory and the PNG in it
    // last as long as the window does.
    QTemporaryDir dir;
    MainWindow window;
    FifteenStarsWindow() {
        Dialogs::ScriptedAnswerer answers;
        // The 5 by 3 lattice gives the 15 stars the tests count on.
        const qve::Image field = mwtest::starField(200, 140, 3, mwtest::latticeStars(200, 140, 5, 3));
        window.loadImageFromPath(mwtest::writeFieldPng(dir, "field.png", field));
        // Drops a render request left over from loading, so a timer found active later was started
        // by the test itself.
        window.renderTimerObject()->stop();
    }
};

TEST(StarsTab, TypedMaxStarsValues) {
    clearSettings();
    {
        // The inner block destroys this window before the one with stars is built. Until stars are
        // found the slider runs to 1000.
        PanelWindow w(24, 16, false);  // the range at build: no stars found yet
        EXPECT_EQ(w.ui().maxStarsEdit->text(), "All");
        EXPECT_EQ(w.ui().maxStars->maximum(), 1000);
    }
    FifteenStarsWindow w;
    // The upper limit of 15 in the table below depends on this count, so the test stops here if
    // detection finds another number.
    ASSERT_EQ(w.window.starList().size(), 15u);
    const ControlPanelWidgets& ui = w.window.controls();
    ASSERT_EQ(ui.maxStars->maximum(), 15) << "narrowed to the stars found";
    // The rows run in order on one window. The first three that expect "All" each follow a
    // non-zero value, so the slider must really move to 0. "99999" is clamped to 15, and "12x"
    // comes right after it and stays at 15, which shows that its leading digits are not read as
    // 12.
    const struct {
        const char* typed;
        int slider;
        // Return rewrites the field from the accepted value, so "aLL" comes back as "All" and
        // "99999" as "15".
        const char* shown;
    } kCases[] = {
        {"7", 7, "7"}, {"All", 0, "All"}, {"12", 12, "12"}, {"aLL", 0, "All"}, {"4", 4, "4"},
        {"", 0, "All"}, {"99999", 15, "15"}, {"12x", 15, "15"}, {"-5", 0, "All"},
    };
    for (const auto& c : kCases) {
        typeInto(ui.maxStarsEdit, QString::fromLatin1(c.typed));
        EXPECT_EQ(ui.maxStars->value(), c.slider) << c.typed;
        EXPECT_EQ(ui.maxStarsEdit->text(), c.shown) << c.typed;
    }
    // The last row left the slider at 0, and the record holds that same 0 for "All".
    w.window.syncParamsFromUi();
    EXPECT_EQ(w.window.parameters().starMaxRendered, 0);
}

// While the slider is held down, each new value updates the edit but requests no render; the
// release requests one for the final value.
TEST(StarsTab, DraggingMaxStarsRendersOnceOnRelease) {
    clearSettings();
    FifteenStarsWindow w;
    QSlider* slider = w.window.controls().maxStars;
    ASSERT_EQ(slider->maximum(), 15);
    // Loading may have rendered already, so the count is compared with this starting point and not
    // with a fixed number.
    const int before = w.window.renderCount();
    slider->setSliderDown(true);
    for (int v : {5, 9, 12}) {
        slider->setValue(v);
        EXPECT_EQ(w.window.controls().maxStarsEdit->text(), QString::number(v));
    }
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    slider->setSliderDown(false);  // the release
    // The pending request is run here directly, without waiting for the timer's interval.
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), before + 1);
    EXPECT_EQ(w.window.parameters().starMaxRendered, 12);
    // Star preparation sets the slider's range again during a render; 12 lies within 0..15, so the
    // value survives it.
    EXPECT_EQ(slider->value(), 12) << "the star count still allows it";
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
}

// isVisibleTo() asks whether the row would show if the group did, so the answer does not depend on
// the window being on screen. Index 2 is the omit choice; index 1 hides the row again.
TEST(StarsTab, TheKeepRowShowsForOmitAndItsAmountFollowsTheUnitQuietly) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    QWidget* group = ui.realDepthGroup;
    EXPECT_FALSE(ui.keepRow->isVisibleTo(group));
    ui.unmatchedStars->setCurrentIndex(2);
    EXPECT_TRUE(ui.keepRow->isVisibleTo(group));
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    ui.unmatchedStars->setCurrentIndex(1);
    EXPECT_FALSE(ui.keepRow->isVisibleTo(group));
    ui.unmatchedStars->setCurrentIndex(2);

    ui.keep->click();
    for (QWidget* part : {static_cast<QWidget*>(ui.keepPick), static_cast<QWidget*>(ui.keepAmount),
                          static_cast<QWidget*>(ui.keepUnit)})
        EXPECT_FALSE(part->isEnabled());
    // The checkbox must stay enabled when it switches its three companions off, or it could not be
    // switched back on.
    EXPECT_TRUE(ui.keep->isEnabled());
    ui.keep->click();
    EXPECT_TRUE(ui.keepAmount->isEnabled());

    // The record keeps a separate amount for each unit. Both are written past the controls, so a
    // unit change can show them only by reading the record.
    w.window.parameters().starCatalogKeepPercent = 2.75f;
    w.window.parameters().starCatalogKeepCount = 80;
    QSignalSpy amountChanged(ui.keepAmount, qOverload<double>(&QDoubleSpinBox::valueChanged));
    ui.keepUnit->setCurrentIndex(1);
    // The spin box rounds to its decimals and clamps to its range, so both must suit the unit
    // before the value goes in: with 0 decimals, 2.75 could not be shown.
    EXPECT_EQ(ui.keepAmount->decimals(), 2);
    EXPECT_DOUBLE_EQ(ui.keepAmount->singleStep(), 0.25);
    EXPECT_DOUBLE_EQ(ui.keepAmount->maximum(), 100.0);
    EXPECT_DOUBLE_EQ(ui.keepAmount->value(), 2.75);
    ui.keepUnit->setCurrentIndex(0);
    EXPECT_EQ(ui.keepAmount->decimals(), 0);
    EXPECT_DOUBLE_EQ(ui.keepAmount->singleStep(), 10.0);
    EXPECT_DOUBLE_EQ(ui.keepAmount->maximum(), 100000.0);
    EXPECT_DOUBLE_EQ(ui.keepAmount->value(), 80.0);
    // The value went to 2.75 and then to 80 without a signal, so listeners do not take a change of
    // unit for an edit of the amount.
    EXPECT_EQ(amountChanged.count(), 0);
}

// One refusal: the control that asks, how to switch it on, whether it is on.
struct Refusal {
    const char* title;
    // Takes the controls as an argument instead of capturing them, so one entry can be used on
    // several fresh windows.
    std::function<void(const ControlPanelWidgets&)> switchOn;
    std::function<bool(const ControlPanelWidgets&)> isOn;
};

std::vector<Refusal> refusals() {
    return {
        {"Real depth needs sky coordinates",
         [](const ControlPanelWidgets& ui) { ui.starDepthModel->setCurrentIndex(3); },
         [](const ControlPanelWidgets& ui) { return ui.starDepthModel->currentIndex() == 3; }},
        {"Synthetic stars need sky coordinates",
         [](const ControlPanelWidgets& ui) { ui.syntheticSection->setChecked(true); },
         [](const ControlPanelWidgets& ui) { return ui.syntheticSection->isChecked(); }},
    };
}

TEST(StarsTab, BothRefusalsAskWithoutSkyCoordinatesAndUndoTheChoice) {
    clearSettings();
    for (const Refusal& r : refusals()) {
        PanelWindow w;
        Dialogs::ScriptedAnswerer answers;
        // The answer is queued before the choice is made, because the question comes up during
        // switchOn().
        answers.push(Dialogs::Answer::pressed(QMessageBox::Ok));
        r.switchOn(w.ui());
        ASSERT_EQ(answers.asked().size(), 1) << r.title;
        EXPECT_EQ(answers.asked()[0].title, r.title);
        EXPECT_TRUE(answers.asked()[0].text.startsWith("<html>This image does not have sky-coordinates"));
        EXPECT_FALSE(r.isOn(w.ui())) << r.title;
        // The render request stands even though the choice was undone.
        EXPECT_TRUE(w.window.renderTimerObject()->isActive());
        // Real depth was at 3 and falls back to 2; the synthetic section leaves the model at 2
        // throughout.
        EXPECT_EQ(w.ui().starDepthModel->currentIndex(), 2);  // "Scattered" stays
    }
}

TEST(StarsTab, NoRefusalOnASolvedImageOrWhileChangesAreSuspended) {
    clearSettings();
    for (const Refusal& r : refusals()) {
        {
            PanelWindow w;
            qve::Wcs solved;
            // The valid flag alone is enough for the choice to be accepted; no coordinates are
            // filled in.
            solved.valid = true;
            w.window.setSourceSolution(solved);
            Dialogs::ScriptedAnswerer answers;
            r.switchOn(w.ui());
            EXPECT_TRUE(answers.asked().isEmpty()) << r.title;
            EXPECT_TRUE(r.isOn(w.ui())) << r.title;
        }
        {
            PanelWindow w;
            Dialogs::ScriptedAnswerer answers;
            w.window.setSuspendParamChanges(true);
            r.switchOn(w.ui());
            // Suspension ends before the checks, so the idle timer also shows that changes made
            // meanwhile are not replayed afterwards.
            w.window.setSuspendParamChanges(false);
            EXPECT_TRUE(answers.asked().isEmpty()) << r.title;
            EXPECT_TRUE(r.isOn(w.ui())) << r.title;
            EXPECT_FALSE(w.window.renderTimerObject()->isActive());
        }
    }
}

// The image has no solution here, yet values coming from the record are shown as they are: the
// question belongs to a user's choice, not to a transfer.
TEST(StarsTab, ARecordWithRealDepthAndSyntheticStarsLoadsWithoutAMessage) {
    clearSettings();
    PanelWindow w;
    Dialogs::ScriptedAnswerer answers;
    w.window.parameters().starDepthModel = 3;
    w.window.parameters().syntheticStarsEnabled = true;
    w.window.syncUiFromParams();
    EXPECT_TRUE(answers.asked().isEmpty());
    EXPECT_EQ(w.ui().starDepthModel->currentIndex(), 3);
    EXPECT_TRUE(w.ui().syntheticSection->isChecked());
}

// The stages share one window and build on each other: the glow of 150 accepted by OK is what both
// later cancels return to.
TEST(StarsTab, StarProfilingCancelRestoresOkKeepsAndDefaultsResetWithOneRender) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    CollapsibleGroupBox* s = ui.starProfilingSection;
    s->setCollapsed(false);
    ui.starGlow->setValue(150);
    ui.starProfilingOk->click();
    EXPECT_TRUE(s->isCollapsed());
    EXPECT_FLOAT_EQ(w.window.storedStarProfilingGlow(), 1.5f);

    s->setCollapsed(false);
    ui.starGlow->setValue(40);
    ui.starSoftness->setValue(220);
    // Cleared after the edits, so the active timer further down comes from Cancel.
    w.renderRequestsCleared();
    ui.starProfilingCancel->click();
    EXPECT_TRUE(s->isCollapsed());
    EXPECT_EQ(ui.starGlow->value(), 150);
    EXPECT_EQ(ui.starSoftness->value(), 100);
    EXPECT_EQ(ui.starGlowEdit->text(), "1.50");
    EXPECT_EQ(ui.starSoftnessEdit->text(), "1.00");
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());

    // Switched off while folded, then opened: Cancel brings "off" back.
    s->setChecked(false);
    s->setCollapsed(false);
    // Opening the section records its state as the one to restore, so "off" is stored before it is
    // switched on again.
    EXPECT_FALSE(w.window.storedStarProfilingSoftEdges());
    s->setChecked(true);
    ui.starGlow->setValue(20);
    ui.starProfilingCancel->click();
    EXPECT_FALSE(s->isChecked());
    EXPECT_EQ(ui.starGlow->value(), 150);

    s->setChecked(true);
    s->setCollapsed(false);
    ui.starSoftness->setValue(30);
    w.renderRequestsCleared();
    // Created after the setup, so it counts the single move from 150 to 100 that Defaults makes.
    QSignalSpy glowMoved(ui.starGlow, &QSlider::valueChanged);
    ui.starProfilingDefaults->click();
    EXPECT_EQ(glowMoved.count(), 1);
    EXPECT_TRUE(s->isChecked());
    EXPECT_EQ(ui.starGlowEdit->text(), "1.00");
    EXPECT_EQ(ui.starSoftnessEdit->text(), "1.00");
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    const int before = w.window.renderCount();
    cptest::fire(w.window.renderTimerObject());
    // Resetting both sliders ends in one render, not one for each slider.
    EXPECT_EQ(w.window.renderCount(), before + 1);
    EXPECT_FLOAT_EQ(w.window.parameters().starEdgeGlow, 1.0f);
    EXPECT_FLOAT_EQ(w.window.parameters().starEdgeSoftness, 1.0f);
    EXPECT_TRUE(w.window.parameters().starSoftEdges);
}

}  // namespace
