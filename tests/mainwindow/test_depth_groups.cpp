// The colour-depth, narrowband and structure-depth groups: the colour-depth
// key and its "Apply to preview" / "Current" state, the entry rows, the
// Floor edit in both number displays, and the transfer of these groups
// between the controls and the record, bad records included.
#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using cptest::PanelWindow;
using qve::QVParams;

// A window in the anaglyph view (which needs depth) whose last render took
// the controls as they were at the start.
struct ColorWindow : PanelWindow {
    // Initialised after the PanelWindow base, so the window exists, and before the constructor
    // body, so the first render already finds the view actions in place. The tests pass the group
    // to showMode() to change the view.
    QActionGroup* views = cptest::installViewActions(window);
    // The render makes the current colour-depth key the applied one. Clearing comes second, so
    // that the tests start with no pending request and an unmodified window.
    ColorWindow() {
        window.renderNow();
        renderRequestsCleared();
    }
    // isHidden() reports whether the widget itself was hidden, so it works although the window is
    // not on screen, where isVisible() would be false for both widgets. This and showsCurrent()
    // each check both widgets, so a state with both or neither showing satisfies neither of them.
    bool offersApply() const { return !ui().colorDepthApply->isHidden() && ui().colorDepthCurrent->isHidden(); }
    bool showsCurrent() const { return ui().colorDepthApply->isHidden() && !ui().colorDepthCurrent->isHidden(); }
    const ColorDepthRowWidgets& row(int i) const { return ui().colorDepthRows[size_t(i)]; }
};

// The key is text describing the settings that affect the depth map. Weight comes first and edge
// fade third, then one part for each enabled entry as row:colour:range:depth, so row 3 with its
// depth moved to 5 gives "3:#74feff:27:5". An unchecked group and a weight of 0 both give "off",
// whatever the entries say.
TEST(ColorDepthGroup, SettingsKeyFollowsTheControls) {
    clearSettings();
    const struct {
        const char* name;
        std::function<void(const ControlPanelWidgets&)> set;
        const char* key;
    } kCases[] = {
        {"fresh: unchecked", [](const ControlPanelWidgets&) {}, "off"},
        {"weight at 0", [](const ControlPanelWidgets& u) { u.colorDepthGroup->setChecked(true); u.colorDepthWeight->setValue(0); }, "off"},
        {"checked, no entry", [](const ControlPanelWidgets& u) { u.colorDepthGroup->setChecked(true); }, "100|100|0|0"},
        {"first and fourth entries on",
         [](const ControlPanelWidgets& u) {
             u.colorDepthGroup->setChecked(true);
             u.colorDepthWeight->setValue(37);
             u.colorDepthEdgeFade->setValue(12);
             u.colorDepthRows[0].enabled->setChecked(true);
             u.colorDepthRows[3].enabled->setChecked(true);
             u.colorDepthRows[3].depth->setValue(5);
         },
         "37|100|12|0|0:#dc2330:20:89|3:#74feff:27:5"},
        {"entries on but the group off", [](const ControlPanelWidgets& u) { u.colorDepthRows[9].enabled->setChecked(true); }, "off"},
    };
    for (const auto& c : kCases) {
        // Each case gets its own window, so entries switched on by one case cannot appear in the
        // key of the next.
        PanelWindow w;
        c.set(w.ui());
        EXPECT_EQ(w.window.colorDepthSettingsKey(), QString::fromLatin1(c.key)) << c.name;
    }
}

TEST(ColorDepthGroup, InitialEntriesAreTheTablesColoursRangesAndDepths) {
    clearSettings();
    PanelWindow w;
    // This array and the two below are parallel: index i in each describes row i.
    const char* const kColours[] = {"#dc2330", "#b31823", "#7e0f18", "#74feff", "#12d5f2",
                                    "#185fa0", "#473c2d", "#4c372d", "#ed9f6a", "#bb5c36"};
    const int kRanges[] = {20, 45, 50, 27, 20, 27, 20, 30, 21, 56};
    const int kDepths[] = {89, 77, 65, 77, 69, 62, 50, 50, 50, 70};
    for (int i = 0; i < 10; ++i) {
        const ColorDepthRowWidgets& row = w.ui().colorDepthRows[size_t(i)];
        EXPECT_EQ(row.color.name(), kColours[i]) << i;
        EXPECT_EQ(row.swatch->styleSheet(), QStringLiteral("background:%1;").arg(kColours[i])) << i;
        EXPECT_EQ(row.range->value(), kRanges[i]) << i;
        EXPECT_EQ(row.depth->value(), kDepths[i]) << i;
        EXPECT_EQ(row.rangeEdit->text(), QString::number(kRanges[i])) << i;
        EXPECT_FALSE(row.enabled->isChecked()) << i;
    }
    w.window.syncParamsFromUi();
    // The first record holds the enabled flag, red, green, blue, range and depth. For #dc2330,
    // 220/255 is 0.8627, 35/255 is 0.1373 and 48/255 is 0.1882; range 20 and depth 89 are stored
    // as hundredths. A switched-off entry is written too, with flag 0.
    EXPECT_EQ(QString::fromStdString(w.window.parameters().colorDepthEntries).section(';', 0, 0),
              "0,0.8627,0.1373,0.1882,0.2000,0.8900");
}

// The state comes from comparing the key of the controls with the key of the last applied
// settings. A change moves the first and offers Apply; the render that Apply requests brings the
// second level with it.
TEST(ColorDepthGroup, ChangesOfferApplyWithoutRenderingAndApplyRendersToCurrent) {
    clearSettings();
    ColorWindow w;
    const auto& ui = w.ui();
    ASSERT_TRUE(w.showsCurrent());

    // Checking the group while its weight is 0 keeps the key "off".
    ui.colorDepthWeight->setValue(0);
    // The weight has to be 0 before this line: at its initial 100, checking the group would turn
    // the key into "100|100|0|0" and offer Apply.
    ui.colorDepthGroup->setChecked(true);
    EXPECT_TRUE(w.showsCurrent());

    // This moves the key from "off" to "50|100|0|0", the value expected as applied after the
    // render.
    ui.colorDepthWeight->setValue(50);
    EXPECT_TRUE(w.offersApply());
    EXPECT_TRUE(w.window.isModified());
    // The change marks the window modified but waits for the button before it asks for a render.
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());

    const int renders = w.window.renderCount();
    QTest::mouseClick(ui.colorDepthApply, Qt::LeftButton);
    // The message appears with the request, before the render has run.
    EXPECT_EQ(w.window.statusBar()->currentMessage(), "Updating...");
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), renders + 1);
    EXPECT_TRUE(w.showsCurrent());
    EXPECT_EQ(w.window.appliedColorDepthKey(), "50|100|0|0");

    // An entry toggled on and back off returns to what the depth map has.
    ui.colorDepthRows[2].enabled->click();
    EXPECT_TRUE(w.offersApply());
    ui.colorDepthRows[2].enabled->click();
    EXPECT_TRUE(w.showsCurrent());

    // While the source itself is shown, nothing needs depth.
    cptest::showMode(w.views, OutputMode::Source);
    ui.colorDepthRows[2].enabled->click();
    // The entry is on again, so the keys differ, but this view takes no depth and the state stays
    // "Current".
    w.window.refreshColorDepthApplyState();
    EXPECT_TRUE(w.showsCurrent());
    cptest::showMode(w.views, OutputMode::DepthMap);
    w.window.refreshColorDepthApplyState();
    // The same pending difference is offered as soon as a view that uses depth is shown; no
    // control was touched in between.
    EXPECT_TRUE(w.offersApply());
}

// Covers the settings, the entry controls and typing in an entry's field. Each act has to mark the
// window modified, which shows that the change arrived, while the timer, the render count and the
// status message show that no render was asked for.
TEST(ColorDepthGroup, NoControlOfTheGroupStartsARender) {
    clearSettings();
    const struct {
        const char* name;
        std::function<void(const ControlPanelWidgets&)> act;
    } kActs[] = {
        {"group", [](const ControlPanelWidgets& u) { u.colorDepthGroup->setChecked(false); }},
        {"weight", [](const ControlPanelWidgets& u) { u.colorDepthWeight->setValue(40); }},
        {"gamma", [](const ControlPanelWidgets& u) { u.colorDepthGamma->setValue(250); }},
        {"edge fade", [](const ControlPanelWidgets& u) { u.colorDepthEdgeFade->setValue(30); }},
        {"smoothness", [](const ControlPanelWidgets& u) { u.colorDepthSmoothness->setValue(30); }},
        {"entry", [](const ControlPanelWidgets& u) { u.colorDepthRows[5].enabled->click(); }},
        {"range", [](const ControlPanelWidgets& u) { u.colorDepthRows[5].range->setValue(3); }},
        {"depth edit", [](const ControlPanelWidgets& u) { QTest::keyClicks(u.colorDepthRows[1].depthEdit, "7"); }},
    };
    for (const auto& a : kActs) {
        ColorWindow w;
        w.ui().colorDepthGroup->setChecked(true);  // an unchecked group disables its controls
        // Checking the group has itself marked the window modified, so this is cleared before the
        // act is judged.
        w.renderRequestsCleared();
        const int renders = w.window.renderCount();
        a.act(w.ui());
        EXPECT_TRUE(w.window.isModified()) << a.name;
        EXPECT_FALSE(w.window.renderTimerObject()->isActive()) << a.name;
        EXPECT_EQ(w.window.renderCount(), renders) << a.name;
        EXPECT_NE(w.window.statusBar()->currentMessage(), "Updating...") << a.name;
    }
}

// During a drag the number follows the slider at once, while the key comparison and the modified
// mark wait for the release.
TEST(ColorDepthGroup, DraggingUpdatesTheEditAtOnceAndTheStateOnRelease) {
    clearSettings();
    ColorWindow w;
    w.ui().colorDepthGroup->setChecked(true);
    w.window.renderNow();
    w.renderRequestsCleared();
    // The entry must be on and rendered before the drag. A switched-off entry is not part of the
    // key, so moving its range would not offer Apply.
    w.ui().colorDepthRows[0].enabled->setChecked(true);
    w.window.renderNow();
    w.renderRequestsCleared();
    ASSERT_TRUE(w.showsCurrent());
    QSlider* range = w.row(0).range;
    range->setSliderDown(true);
    range->setValue(33);
    EXPECT_EQ(w.row(0).rangeEdit->text(), "33");
    // The slider already stands at 33, but the state is not compared again until the release.
    EXPECT_TRUE(w.showsCurrent());
    EXPECT_FALSE(w.window.isModified());
    range->setSliderDown(false);  // emits the release
    // Now the entry's part of the key has gone from "0:#dc2330:20:89" to "0:#dc2330:33:89".
    EXPECT_TRUE(w.offersApply());
    EXPECT_TRUE(w.window.isModified());
}

// Typed text is limited in two ways: the field holds at most three characters, and a number above
// 100 is rewritten as 100, so "150" and "1000" both end at 100. A letter is not accepted, which
// leaves "7" from "x7".
TEST(ColorDepthGroup, EntryEditsTakeThreeDigitsWithinTheSliderRange) {
    clearSettings();
    PanelWindow w;
    w.ui().colorDepthGroup->setChecked(true);
    QLineEdit* edit = w.ui().colorDepthRows[4].rangeEdit;
    QSlider* slider = w.ui().colorDepthRows[4].range;
    const struct {
        const char* typed;
        const char* text;
        int slider;
    } kCases[] = {{"99", "99", 99}, {"100", "100", 100}, {"150", "100", 100}, {"1000", "100", 100}, {"x7", "7", 7}};
    for (const auto& c : kCases) {
        // Emptying the field comes before the clearing of requests, so the modified mark checked
        // below comes from the typed keys.
        edit->clear();
        w.renderRequestsCleared();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text(), c.text) << c.typed;
        EXPECT_EQ(slider->value(), c.slider) << c.typed;
        EXPECT_TRUE(w.window.isModified()) << c.typed;
    }
    EXPECT_LE(edit->maxLength(), 3);
}

TEST(ColorDepthGroup, PickedColourIsStoredAndACancelledOneChangesNothing) {
    clearSettings();
    ColorWindow w;
    w.ui().colorDepthGroup->setChecked(true);
    // An entry counts in the key while it is on, so it is enabled and rendered first; otherwise a
    // new colour could not change "Current" to an offer.
    w.ui().colorDepthRows[6].enabled->setChecked(true);
    w.window.renderNow();
    w.renderRequestsCleared();
    Dialogs::ScriptedAnswerer answers;
    // Answers are queued before the click, because the dialog asks for one while the click is
    // being handled.
    answers.push(Dialogs::Answer::cancel());
    QTest::mouseClick(qobject_cast<QPushButton*>(w.row(6).swatch), Qt::LeftButton);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].kind, Dialogs::Kind::Color);
    EXPECT_EQ(answers.asked()[0].title, "Pick a color");
    // The dialog opens on the entry's present colour, #473c2d for row 6.
    EXPECT_EQ(answers.asked()[0].initialColor.name(), "#473c2d");
    EXPECT_EQ(w.row(6).color.name(), "#473c2d");
    // Cancelling leaves the colour, the modified mark and the applied state as they were.
    EXPECT_FALSE(w.window.isModified());
    EXPECT_TRUE(w.showsCurrent());

    answers.push(Dialogs::Answer::colour(QColor(1, 2, 3)));
    QTest::mouseClick(qobject_cast<QPushButton*>(w.row(6).swatch), Qt::LeftButton);
    EXPECT_EQ(w.row(6).color.name(), "#010203");
    EXPECT_EQ(w.row(6).swatch->styleSheet(), "background:#010203;");
    // Only the colour part of the entry changes; row 6 keeps its initial range 20 and depth 50.
    // The start of the key is left out of the comparison.
    EXPECT_TRUE(w.window.colorDepthSettingsKey().endsWith("|6:#010203:20:50"));
    EXPECT_TRUE(w.offersApply());
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
}

// Putting a record into the controls also takes its key as the applied one, so a freshly loaded
// record neither offers Apply nor counts as modified.
TEST(ColorDepthGroup, LoadedSettingsCountAsApplied) {
    clearSettings();
    ColorWindow w;
    QVParams& p = w.window.parameters();
    p.colorDepthEnabled = true;
    p.colorDepthWeight = 0.8f;
    // Flag 1 switches the entry on, 0,0,1 is pure blue, and 0.5 and 0.25 become range 50 and depth
    // 25, which gives "0:#0000ff:50:25" in the key. The weight 0.8 becomes 80.
    p.colorDepthEntries = "1,0,0,1,0.5,0.25";
    w.window.syncUiFromParams();
    EXPECT_EQ(w.window.appliedColorDepthKey(), "80|100|0|0|0:#0000ff:50:25");
    EXPECT_TRUE(w.showsCurrent());
    EXPECT_FALSE(w.window.isModified());
}

// Each bad part leaves its row as it was; every colour stays a valid one.
TEST(ColorDepthGroup, BadEntryTextsWriteOnlyTheRowsTheyCanShow) {
    clearSettings();
    const struct {
        const char* name;
        const char* text;
        int written;  // rows from the first that take the text's values; the others keep theirs
    } kCases[] = {
        {"three good", "1,0,0,1,0.5,0.25;1,0,1,0,0.1,0.2;1,1,0,0,0.3,0.4", 3},
        {"extra fields", "1,0,0,1,0.5,0.25,9,9", 1},
        {"short", "1,0,0,1,0.5", 0},
        {"not a number", "1,0,zz,1,0.5,0.25", 0},
        {"colour above 1", "1,0,2,1,0.5,0.25", 0},
        {"negative colour", "1,-0.5,0,1,0.5,0.25", 0},
        {"nan colour", "1,nan,0,1,0.5,0.25", 0},
        {"inf colour", "1,0,inf,1,0.5,0.25", 0},
        {"empty", "", 0},
        {"separators only", ";;;", 0},
    };
    for (const auto& c : kCases) {
        PanelWindow w;
        std::array<QString, 10> before;
        // The colours are taken from this window before the text goes in, as the reference for
        // rows that must keep theirs.
        for (int i = 0; i < 10; ++i) before[size_t(i)] = w.ui().colorDepthRows[size_t(i)].color.name();
        w.window.parameters().colorDepthEntries = c.text;
        w.window.syncUiFromParams();
        for (int i = 0; i < 10; ++i) {
            const ColorDepthRowWidgets& row = w.ui().colorDepthRows[size_t(i)];
            EXPECT_TRUE(row.color.isValid()) << c.name << " row " << i;
            // Rows below the written count must be on, since each good part carries flag 1; the
            // rest must still be off and in their old colour. Extra fields after the sixth do not
            // spoil a part, but a missing one does.
            if (i < c.written) {
                EXPECT_TRUE(row.enabled->isChecked()) << c.name << " row " << i;
            } else {
                EXPECT_EQ(row.color.name(), before[size_t(i)]) << c.name << " row " << i;
                EXPECT_FALSE(row.enabled->isChecked()) << c.name << " row " << i;
            }
        }
        if (c.written >= 1) {
            // Both texts that write a row begin with the same part, so one expected colour and
            // range serve for them.
            EXPECT_EQ(w.ui().colorDepthRows[0].color.name(), "#0000ff") << c.name;
            EXPECT_EQ(w.ui().colorDepthRows[0].range->value(), 50) << c.name;
        }
        // The next write covers all ten rows again.
        w.window.syncParamsFromUi();
        // Splitting gives exactly ten pieces, so a text that was short or broken is replaced by a
        // full one, with no separator after the last entry.
        EXPECT_EQ(QString::fromStdString(w.window.parameters().colorDepthEntries).split(';').size(), 10) << c.name;
    }
}

// Unlike the colour-depth group, this one has no Apply step: a change to any of the four controls
// requests a render directly.
TEST(NarrowbandGroup, StartsOffAndEveryControlRenders) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    EXPECT_FALSE(ui.narrowbandGroup->isChecked());
    EXPECT_TRUE(static_cast<CollapsibleGroupBox*>(ui.narrowbandGroup)->isCollapsed());
    EXPECT_EQ(ui.narrowbandWeight->value(), 100);
    EXPECT_EQ(ui.nearChannel->currentText(), "Red");
    EXPECT_EQ(ui.farChannel->currentText(), "Blue");
    // Each act moves its control away from its starting value, because Qt sends no change signal
    // when the same value is set again. std::function gives the lambdas, which all have different
    // types, one common type for the array.
    const std::function<void()> kActs[] = {
        [&] { ui.narrowbandGroup->setChecked(true); },
        [&] { ui.narrowbandWeight->setValue(20); },
        [&] { ui.nearChannel->setCurrentIndex(1); },
        [&] { ui.farChannel->setCurrentIndex(0); },
    };
    for (const auto& act : kActs) {
        // Cleared before each act, so a request left by the previous control cannot pass for one
        // from the next.
        w.renderRequestsCleared();
        act();
        EXPECT_TRUE(w.window.renderTimerObject()->isActive());
        EXPECT_TRUE(w.window.isModified());
    }
}

// The same text means different things in the two displays. As a percentage "40" is 40 and "0.4"
// rounds to 0; as a fraction "0.4" is 40 and "40" would be 4000, which is clamped to 100. A
// negative number is clamped to 0, and text without a number leaves the slider alone.
TEST(StructureDepthGroup, FloorEditReadsTheNumberAsTheDisplayShowsIt) {
    clearSettings();
    const struct {
        bool percent;
        const char* typed;
        int slider;  // -1: unchanged
    } kCases[] = {
        {true, "40", 40}, {true, "40%", 40}, {true, "0.4", 0},  {false, "0.4", 40},
        {false, "40", 100}, {false, "-3", 0}, {false, "abc", -1}, {true, "%", -1},
    };
    for (const auto& c : kCases) {
        // Set before the window is built, so that its fields start out in the display under test.
        setShowPercent(c.percent);
        PanelWindow w;
        const auto& ui = w.ui();
        ui.structureDepthGroup->setChecked(true);
        // The floor is locked while Auto is checked. It has to be released first, because a
        // disabled field ignores the keys sent to it.
        ui.floorAuto->click();
        ASSERT_TRUE(ui.backgroundFloor->isEnabled());
        ASSERT_TRUE(ui.backgroundFloorEdit->isEnabled());
        // 17 is not the result of any row, so a slider that was left alone can be told from one
        // that was set.
        ui.backgroundFloor->setValue(17);
        w.renderRequestsCleared();
        // Pasted whole: each typed key would already move the slider.
        QApplication::clipboard()->setText(QString::fromLatin1(c.typed));
        ui.backgroundFloorEdit->selectAll();
        QTest::keyClick(ui.backgroundFloorEdit, Qt::Key_V, Qt::ControlModifier);
        const int expected = c.slider < 0 ? 17 : c.slider;
        EXPECT_EQ(ui.backgroundFloor->value(), expected) << c.typed << " percent " << c.percent;
        // A render is requested exactly when the slider moved; text that cannot be read asks for
        // none.
        EXPECT_EQ(w.window.renderTimerObject()->isActive(), expected != 17) << c.typed;
    }
    // The display choice is not tied to a window, so it is put back for the tests that follow.
    setShowPercent(true);
}

TEST(StructureDepthGroup, FloorShowsItsValueInBothDisplaysAndRendersOnRelease) {
    clearSettings();
    setShowPercent(true);
    PanelWindow w;
    const auto& ui = w.ui();
    EXPECT_EQ(ui.backgroundFloor->value(), 5);
    // Auto is checked at the start and locks the slider, but its value is still shown and still
    // follows the display.
    EXPECT_FALSE(ui.backgroundFloor->isEnabled());
    EXPECT_EQ(ui.backgroundFloorEdit->text(), "5%");
    setShowPercent(false);
    // Only the text changes here, from "5%" to "0.05"; the slider stays at 5.
    w.window.refreshPercentRows();
    EXPECT_EQ(ui.backgroundFloorEdit->text(), "0.05");

    ui.structureDepthGroup->setChecked(true);
    w.renderRequestsCleared();
    // Releasing Auto asks for a render by itself, so the request is cleared again before the drag
    // is checked.
    ui.floorAuto->click();
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    w.renderRequestsCleared();
    ui.backgroundFloor->setSliderDown(true);
    ui.backgroundFloor->setValue(61);
    EXPECT_EQ(ui.backgroundFloorEdit->text(), "0.61");
    // As with the other sliders, the number follows the drag and the render waits for the release.
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    ui.backgroundFloor->setSliderDown(false);
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    setShowPercent(true);
}

TEST(StructureDepthGroup, StartsAsItsTableAndDistanceAloneChangesNothing) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    EXPECT_FALSE(ui.structureDepthGroup->isChecked());
    EXPECT_EQ(ui.objectFit->value(), 0);
    EXPECT_EQ(ui.anchorDepth->value(), 50);
    EXPECT_EQ(ui.objectThickness->value(), 100);
    EXPECT_TRUE(ui.floorAuto->isChecked());
    EXPECT_EQ(ui.anchorDistanceUnit->count(), 5);
    EXPECT_EQ(ui.anchorDistanceUnit->currentText(), "kly");
    EXPECT_EQ(ui.anchorDistance->decimals(), 3);
    // Without keyboard tracking the spin box reports a typed number when editing ends, not at each
    // digit.
    EXPECT_FALSE(ui.anchorDistance->keyboardTracking());
    // Every new image resets the object row to its hint.
    EXPECT_EQ(ui.objectStatus->text(), "Type an object name (or plate-solve the image to auto-fill it).");
    EXPECT_EQ(ui.objectName->placeholderText(), "auto-filled from the solve, or type a name");

    w.window.syncParamsFromUi();
    // A copy, taken after the controls were written to the record, so that differences found later
    // come from the distance fields alone.
    const QVParams before = w.window.parameters();
    ui.anchorDistance->setValue(12.5);
    ui.anchorDistanceUnit->setCurrentIndex(3);
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    EXPECT_FALSE(w.window.isModified());
    w.window.syncParamsFromUi();
    // The distance and its unit stay out of the record even after a full transfer from the
    // controls; "Use this distance" is what writes them.
    EXPECT_EQ(w.window.parameters().anchorDistancePc, before.anchorDistancePc);
    EXPECT_EQ(w.window.parameters().anchorDistanceUnit, before.anchorDistanceUnit);

    // The four controls that shape the depth do request a render, unlike the two above. The
    // element type is spelled out because a braced list of different lambdas has no type that
    // could be deduced.
    for (const std::function<void()>& act : std::initializer_list<std::function<void()>>{
             [&] { ui.structureDepthGroup->setChecked(true); }, [&] { ui.objectFit->setValue(30); },
             [&] { ui.anchorDepth->setValue(20); }, [&] { ui.objectThickness->setValue(70); }}) {
        w.renderRequestsCleared();
        act();
        EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    }
}

TEST(StructureDepthGroup, TheGroupSwitchAndTheDistanceTransfer) {
    clearSettings();
    PanelWindow w;
    // A reference to the window's own record, so the assignments below are what the next transfer
    // reads.
    QVParams& p = w.window.parameters();
    p.resolveDistance = true;
    // The record keeps parsecs whatever the unit, and the unit decides how they are shown: 1000 pc
    // in kpc reads 1.0.
    p.anchorDistancePc = 1000.0f;
    p.anchorDistanceUnit = 4;
    w.window.syncUiFromParams();
    EXPECT_TRUE(w.ui().structureDepthGroup->isChecked());
    EXPECT_EQ(w.ui().anchorDistanceUnit->currentText(), "kpc");
    EXPECT_NEAR(w.ui().anchorDistance->value(), 1.0, 1e-9);

    p.anchorDistanceUnit = 0;
    // The factor is the number of parsecs in a light-year, so the field should read 5. The product
    // is kept as a float, hence the wider tolerance.
    p.anchorDistancePc = 0.3066017488563755f * 5.0f;
    w.window.syncUiFromParams();
    EXPECT_EQ(w.ui().anchorDistanceUnit->currentText(), "ly");
    EXPECT_NEAR(w.ui().anchorDistance->value(), 5.0, 1e-3);

    p.anchorDistanceUnit = 17;  // unknown: kly
    w.window.syncUiFromParams();
    EXPECT_EQ(w.ui().anchorDistanceUnit->currentText(), "kly");

    // Resets the record but not the controls, which still have the group checked. What appears
    // after the transfer was therefore written by the controls.
    p = QVParams();
    w.window.syncParamsFromUi();
    EXPECT_TRUE(p.resolveDistance);
    // Both switches follow the one checkbox, on here and off below.
    EXPECT_TRUE(p.manualAnchorOn);
    EXPECT_EQ(p.anchorDistancePc, 0.0f);  // only "Use this distance" writes it
    w.ui().structureDepthGroup->setChecked(false);
    w.window.syncParamsFromUi();
    EXPECT_FALSE(p.resolveDistance);
    EXPECT_FALSE(p.manualAnchorOn);
}

TEST(StructureDepthGroup, UseThisDistanceAnchorsByEveryUnitWithItsStatusStyles) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    // Kept from the fresh window, so the last step can check that the hint returns to exactly this
    // style.
    const QString mutedStyle = ui.objectStatus->styleSheet();
    ASSERT_FALSE(mutedStyle.isEmpty());
    // The panel is not laid out on screen, so the button is pressed by its key.
    const auto click = [&] { QTest::keyClick(ui.useDistance, Qt::Key_Space); };

    // An unchecked section keeps its controls disabled, as any checkable group.
    ui.structureDepthGroup->setChecked(true);
    // The fit starts at 0, so the 100 found after the click was set by the button.
    ASSERT_EQ(ui.objectFit->value(), 0);
    // A fresh window places on the general distance scale: 5500 ly at 0.3534.
    ui.anchorDistance->setValue(5500.0);
    ui.anchorDistanceUnit->setCurrentIndex(0);
    click();
    double depth = 0;
    QString method;
    // The scale takes parsecs, so the light-years are converted first: 5500 / 3.26156 is about
    // 1686.3 pc.
    ASSERT_TRUE(w.window.distanceToDepth(5500.0 / 3.26156, &depth, &method));
    EXPECT_NEAR(depth, 0.3534, 5e-5);
    // The slider holds whole hundredths: 0.3534 becomes 35.34 and rounds to 35.
    EXPECT_EQ(ui.anchorDepth->value(), 35);
    EXPECT_TRUE(ui.structureDepthGroup->isChecked());
    EXPECT_EQ(ui.objectFit->value(), 100);
    // The status picks a readable unit itself: 5500 typed as ly is reported as 5.5 kly.
    EXPECT_EQ(ui.objectStatus->text(), "Manual: 5.5 kly -> depth 0.35 (distance scale)");
    EXPECT_EQ(ui.objectStatus->styleSheet(), "color:#2a8a2a; font-size:11px;");
    EXPECT_TRUE(w.window.isModified());

    struct Case {
        const char* unit;
        double value;
        // The same distance in parsecs, worked out by hand for the unit: 0.01 Mly is 10,000 ly,
        // hence 1.0e4 / 3.26156.
        double parsecs;
    };
    for (const Case& c : {Case{"ly", 5.0, 5.0 / 3.26156}, Case{"kly", 2.0, 2000.0 / 3.26156},
                          Case{"Mly", 0.01, 1.0e4 / 3.26156}, Case{"pc", 700.0, 700.0}, Case{"kpc", 1.5, 1500.0}}) {
        SCOPED_TRACE(c.unit);
        ui.anchorDistanceUnit->setCurrentText(QString::fromLatin1(c.unit));
        ui.anchorDistance->setValue(c.value);
        // Setting the fields comes before the clearing, so the modified mark checked after the
        // click belongs to the button.
        w.renderRequestsCleared();
        click();
        // The record stores a float, so the tolerance grows with the distance: 0.007 pc at 700 pc.
        EXPECT_NEAR(w.window.parameters().anchorDistancePc, c.parsecs, c.parsecs * 1e-5);
        EXPECT_EQ(w.window.parameters().anchorDistanceUnit, ui.anchorDistanceUnit->currentIndex());
        ASSERT_TRUE(w.window.distanceToDepth(c.parsecs, &depth, &method));
        // Adding 0.5 and cutting off the fraction rounds to the nearest step, halves upwards. The
        // expected position comes from the same scale that the window uses.
        EXPECT_EQ(ui.anchorDepth->value(), int(std::trunc(depth * 100.0 + 0.5)));
        EXPECT_TRUE(ui.objectStatus->text().startsWith("Manual: "));
        EXPECT_TRUE(w.window.isModified());
    }

    // Beyond the scale the placement is clamped and says so.
    ui.anchorDistanceUnit->setCurrentText("Mly");
    ui.anchorDistance->setValue(100000.0);
    click();
    EXPECT_TRUE(ui.objectStatus->text().endsWith(" - outside the fitted range, clamped"));
    // A clamped placement still counts as one, but its status has a colour of its own, different
    // from that of a normal placement.
    EXPECT_EQ(ui.objectStatus->styleSheet(), "color:#b07030; font-size:11px;");

    // No distance: the muted hint, and the record keeps the last anchor.
    const float kept = w.window.parameters().anchorDistancePc;
    ui.anchorDistance->setValue(0.0);
    click();
    EXPECT_EQ(ui.objectStatus->text(), "Type a distance greater than zero, then click \"Use this distance\".");
    EXPECT_EQ(ui.objectStatus->styleSheet(), mutedStyle);
    EXPECT_EQ(w.window.parameters().anchorDistancePc, kept);
}

}  // namespace
