// The frame of the control panel: tabs, sections and their remembered
// folding, the image-only controls, the slider-row rules and the percent
// display, with a screenshot of every tab in both themes.
#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "mainwindow/slider_row_rules.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fit_check.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSplitter>
#include <QAbstractSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTabWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace {

using cptest::PanelWindow;

// Finds a section by object name, which is the same text as its title. The search goes through all
// levels of children, and the result is null when no section has that name.
CollapsibleGroupBox* section(const MainWindow& window, const QString& title) {
    return window.findChild<CollapsibleGroupBox*>(title);
}

QLineEdit* fieldOf(QSlider* slider) {
    // The value field sits beside its slider in the row layout.
    for (QLineEdit* edit : slider->parentWidget()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A parent can hold several rows, so three things must agree: the sliderEdit property, a
        // vertical centre at most 3 pixels from the slider's, and the same tooltip.
        if (edit->property("sliderEdit").toBool() && std::abs(edit->geometry().center().y() - slider->geometry().center().y()) < 4 &&
            edit->toolTip() == slider->toolTip())
            return edit;
    }
    // No field matched all three conditions.
    return nullptr;
}

// The first window runs on cleared settings and shows the defaults. The second is built after the
// first is gone, so what it shows of the user's folding can only come from the settings.
TEST(ControlPanel, SectionsOpenAsDefaultAtFirstStartAndAsLeftLaterOn) {
    clearSettings();
    const struct {
        const char* title;
        bool collapsed;
    } kSections[] = {
        {"Star detection", true},   {"Star depth", false},         {"Advanced Star Profiling", true},
        {"Synthetic real depth stars", false}, {"Depth filters", false}, {"Image depth", false},
        {"External depth map", true}, {"Depth Modeling", false},   {"Stereo depth", false},
        {"Anaglyph", true},         {"Parallax motion (wiggle)", false}, {"Object labels", true},
        {"Flyby frame", true},      {"Tone", false},               {"Color", false},
        {"Narrowband depth", true}, {"Color depth", false},        {"Structure depth", true},
    };
    {
        MainWindow window;
        for (const auto& s : kSections) {
            CollapsibleGroupBox* box = section(window, s.title);
            ASSERT_NE(box, nullptr) << s.title;
            EXPECT_EQ(box->isCollapsed(), s.collapsed) << s.title;
        }
        // One section is folded by code and the other opened through its button, so both ways of
        // changing the state have to reach the settings.
        section(window, "Star depth")->setCollapsed(true);
        section(window, "Object labels")->collapseButton()->click();  // open without an image
    }
    MainWindow again;
    EXPECT_TRUE(section(again, "Star depth")->isCollapsed());
    // A section nobody touched must come back with its default, not with a state stored by
    // accident.
    EXPECT_TRUE(section(again, "Star detection")->isCollapsed()) << "still the first-start state";
    EXPECT_FALSE(section(again, "Object labels")->isCollapsed());
    EXPECT_TRUE(section(again, "Star detection")->isCollapsed());
}

TEST(ControlPanel, FiveTabsWithTheDepthTabShownAndThePanelInTheSplitter) {
    clearSettings();
    MainWindow window;
    QTabWidget* tabs = window.controls().tabs;
    ASSERT_NE(tabs, nullptr);
    const QStringList titles = {"Stars", "Depth", "Shaping", "Parallax", "Post"};
    ASSERT_EQ(tabs->count(), titles.size());
    for (int i = 0; i < tabs->count(); ++i) {
        EXPECT_EQ(tabs->tabText(i), titles[i]);
        EXPECT_FALSE(tabs->tabToolTip(i).isEmpty());
    }
    // Index 1 is the Depth tab, not the first one in the row.
    EXPECT_EQ(tabs->currentIndex(), 1);
    QWidget* pane = window.splitter()->widget(0);
    EXPECT_TRUE(pane->isAncestorOf(tabs));
    // A small minimum lets the user drag the splitter until the panel is almost gone.
    EXPECT_EQ(pane->minimumWidth(), 20);
}

TEST(ControlPanel, ImageControlsAreDisabledUntilAnImageOpensAndPostFollowsItsSwitch) {
    clearSettings();
    PanelWindow w(24, 16, false);
    const auto& ui = w.ui();
    const std::vector<QWidget*>& list = w.window.imageControlList();
    // The comparison below is between vectors, so it checks the order as well. A section added to
    // or moved in the window's list has to be added or moved here too.
    const std::vector<QWidget*> expected = {
        ui.starSeparation,   ui.starDetectionSection, ui.starDepthSection, ui.starProfilingSection,
        ui.syntheticSection, ui.depthFiltersSection,  ui.imageDepthSection, ui.narrowbandGroup,
        ui.colorDepthGroup,  ui.depthMapSection,      ui.structureDepthGroup, ui.depthModelSection,
        ui.stereoSection,    ui.anaglyphSection,      ui.wiggleSection,
        ui.flybySection,
    };
    EXPECT_EQ(list, expected);
    for (QWidget* control : list) EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // Object labels and the post switch are not in the list and stay usable without an image. Tone
    // and Color are not in it either: they need both an image and the post switch.
    EXPECT_TRUE(ui.labelsSection->isEnabled());
    EXPECT_TRUE(ui.postEnabled->isEnabled());
    EXPECT_FALSE(ui.toneSection->isEnabled());
    EXPECT_FALSE(ui.colorSection->isEnabled());

    Dialogs::ScriptedAnswerer answers;
    w.window.loadImageFromPath(mwtest::writePng(w.dir, "a.png", 20, 10));
    for (QWidget* control : list) EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(ui.toneSection->isEnabled());
    // Loading leaves a render pending. Stopping the timer here makes the isActive() check below
    // prove that the post switch itself asked for a render.
    w.window.renderTimerObject()->stop();

    ui.postEnabled->click();
    EXPECT_FALSE(ui.toneSection->isEnabled());
    EXPECT_FALSE(ui.colorSection->isEnabled());
    EXPECT_TRUE(w.window.renderTimerObject()->isActive());
    // Switching post back on with the image still open brings the sections back at once, without
    // waiting for the timer.
    ui.postEnabled->click();
    EXPECT_TRUE(ui.colorSection->isEnabled());

    // With the modified flag cleared, New has no unsaved work to ask about and goes straight
    // through.
    w.window.setModified(false);
    w.window.newDocument();
    for (QWidget* control : list) EXPECT_FALSE(control->isEnabled());
    EXPECT_FALSE(ui.toneSection->isEnabled());
}

// The limits are the parameter's range divided by the scale: starBrightness at 0.01 gives 5 to
// 800, that is 0.05 to 8.0. An unknown key, a key in the wrong case and a scale of zero all give 0
// and 0 instead of a division by zero or a guessed range.
TEST(SliderRowRules, RangeTableLimitsInSliderPositions) {
    const struct {
        const char* key;
        double scale;
        int minimum;
        int maximum;
    } kCases[] = {
        {"starBrightness", 0.01, 5, 800},  {"starFwhm", 0.1, 6, 160},     {"postBrightness", 0.01, -100, 100},
        {"postHue", 1.0, -180, 180},       {"structureScale", 0.1, 5, 500}, {"noSuchKey", 0.01, 0, 0},
        {"starBrightness", 0.0, 0, 0},     {"StarBrightness", 0.01, 0, 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(paramSliderMinimum(c.key, c.scale), c.minimum) << c.key << " " << c.scale;
        EXPECT_EQ(paramSliderMaximum(c.key, c.scale), c.maximum) << c.key << " " << c.scale;
    }
}

// 0.125 / 0.01 is 12.5 and becomes 13, and its negative becomes -13. Huge and infinite values must
// be limited before they turn into an int, which could not hold them. NaN has no place in the
// range, so it gives the last argument, here 7, which no limit could produce.
TEST(SliderRowRules, APositionFromANumberRoundsHalvesAwayAndStaysInRange) {
    const struct {
        double value, divisor;
        int expected;
    } kCases[] = {
        {0.125, 0.01, 13}, {-0.125, 0.01, -13}, {0.5, 0.01, 50},     {1e300, 0.01, 100},
        {-1e300, 0.01, -100}, {std::numeric_limits<double>::infinity(), 1.0, 100},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, 7},
    };
    for (const auto& c : kCases) EXPECT_EQ(sliderPosition(c.value, c.divisor, -100, 100, 7), c.expected) << c.value;
}

TEST(SliderRowRules, DisablingARowGreysItsLabelFieldAndSliderOnly) {
    clearSettings();
    MainWindow window;
    QSlider* threshold = window.controls().threshold;
    QSlider* minBrightness = window.controls().minBrightness;
    CollapsibleGroupBox* box = window.controls().starDetectionSection;
    // Without an image the section is disabled, and Qt then reports every child as disabled. It is
    // enabled by hand so that the count below sees only what setSliderRowEnabled did.
    box->setEnabled(true);
    setSliderRowEnabled(threshold, false);
    EXPECT_FALSE(threshold->isEnabled());
    int disabled = 0;
    for (QWidget* child : box->contentWidget()->findChildren<QWidget*>()) {
        if (!child->isEnabled()) {
            ++disabled;
            // The label and the value field carry the tooltip of their slider, which is how a
            // widget is recognised as part of the threshold row.
            const bool ofThreshold = child == threshold || child->toolTip() == threshold->toolTip();
            EXPECT_TRUE(ofThreshold) << child->metaObject()->className();
        }
    }
    EXPECT_EQ(disabled, 3);  // label, value field, slider
    EXPECT_TRUE(minBrightness->isEnabled());
    setSliderRowEnabled(threshold, true);
    // Enabling must undo the whole row, and no other widget in the section may have been left
    // disabled.
    for (QWidget* child : box->contentWidget()->findChildren<QWidget*>()) EXPECT_TRUE(child->isEnabled());
    // A null slider is accepted and ignored.
    setSliderRowEnabled(nullptr, false);  // no crash
}

// The slider position is the value, and the percent setting changes only how the field writes it:
// position 90 reads as 90% or as 0.90.
TEST(ControlPanel, FractionRowsFollowThePercentSettingWithoutMovingTheSlider) {
    clearSettings();
    MainWindow window;
    QSlider* plane = window.controls().starPlane;
    QLineEdit* field = fieldOf(plane);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "90%");
    setShowPercent(false);
    // The rows are rewritten by this call, so it has to follow each change of the setting before
    // the text is read.
    window.refreshPercentRows();
    EXPECT_EQ(field->text(), "0.90");
    EXPECT_EQ(plane->value(), 90);
    setShowPercent(true);
    window.refreshPercentRows();
    EXPECT_EQ(field->text(), "90%");
}

// These rows open with values that differ from a default QVParams. New has to bring back the
// opening values and not the engine's.
TEST(ControlPanel, FourRowsStartOffTheEngineDefaultsAndNewGivesTheStartValuesBack) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    const struct {
        QSlider* slider;
        const char* atStart;
        const char* moved;
    } kRows[] = {
        {ui.smoothness, "8.0", "2.0"},
        {ui.structureWeight, "50%", "30%"},
        {ui.structureScale, "6.0", "2.0"},
        {ui.depthMapBlend, "100%", "0%"},
    };
    for (const auto& row : kRows) EXPECT_EQ(fieldOf(row.slider)->text(), row.atStart);
    // Moved to the engine's defaults, so New cannot pass by writing those.
    qve::QVParams engineDefaults;
    // parameters() gives access to the record itself. Writing it does not move the controls, so
    // syncUiFromParams has to follow.
    w.window.parameters() = engineDefaults;
    w.window.syncUiFromParams();
    for (const auto& row : kRows) EXPECT_EQ(fieldOf(row.slider)->text(), row.moved);
    w.window.newDocument();
    for (const auto& row : kRows) EXPECT_EQ(fieldOf(row.slider)->text(), row.atStart);
    // The record must hold the start value as well as the field, or the next render would use
    // something the panel does not show.
    EXPECT_FLOAT_EQ(w.window.parameters().smoothness, 8.0f);
    // New closes the image, so resetting the controls must leave neither a pending render nor its
    // status text behind.
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    EXPECT_NE(w.window.statusBar()->currentMessage(), "Updating...");
}

// No control is touched before the render, so the values can only have come from reading the
// controls: 50% is stored as 0.5 and 100% as 1.0.
TEST(ControlPanel, TheFirstRenderCopiesTheStartValuesIntoTheRecord) {
    clearSettings();
    PanelWindow w;
    w.window.renderNow();
    EXPECT_FLOAT_EQ(w.window.parameters().smoothness, 8.0f);
    EXPECT_FLOAT_EQ(w.window.parameters().structureWeight, 0.5f);
    EXPECT_FLOAT_EQ(w.window.parameters().depthMapBlend, 1.0f);
}

// Changes only start the render timer. Two key presses before it fires therefore end in one
// render, which also brings the new values into the record.
TEST(ControlPanel, AKeyOnASliderRendersOnceAfterTheTimerAndUncheckingASectionKeepsItsRows) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    const int before = w.window.renderCount();
    // Key events act on the slider as a user's would, one step each: from 100 to 102, stored as
    // 1.02.
    ui.depthGamma->setFocus();
    QTest::keyClick(ui.depthGamma, Qt::Key_Right);
    QTest::keyClick(ui.depthGamma, Qt::Key_Right);
    EXPECT_EQ(ui.depthGamma->value(), 102);
    EXPECT_EQ(w.window.statusBar()->currentMessage(), "Updating...");
    EXPECT_TRUE(w.window.isModified());
    // The timer is fired by hand, so the test does not depend on real waiting time.
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), before + 1);
    EXPECT_FLOAT_EQ(w.window.parameters().depthGamma, 1.02f);

    const int luminance = ui.luminanceWeight->value();
    // Unchecking the section switches its effect off in the record, but the slider keeps its
    // position, so checking it again restores the earlier setting.
    ui.imageDepthSection->setChecked(false);
    EXPECT_EQ(ui.luminanceWeight->value(), luminance);
    cptest::fire(w.window.renderTimerObject());
    EXPECT_EQ(w.window.renderCount(), before + 2);
    EXPECT_FALSE(w.window.parameters().luminanceEnabled);
}

// Both combos must offer the same modes, and the text at index 3 fixes their order, since a blend
// mode is chosen by position.
TEST(ControlPanel, BlendCombosListSixModesAndTheDepthMapButtonsWaitForAMap) {
    clearSettings();
    MainWindow window;
    for (QComboBox* combo : {window.controls().depthMapCombine, window.controls().depthModelBlendMode}) {
        ASSERT_EQ(combo->count(), 6);
        EXPECT_EQ(combo->itemText(3), "Add");
    }
    EXPECT_EQ(window.controls().depthMapLabel->text(), "Current: None");
    EXPECT_FALSE(window.controls().depthMapView->isEnabled());
    EXPECT_FALSE(window.controls().depthMapClear->isEnabled());
}

TEST(ControlPanel, MutedLabelsFollowTheThemeAndProgressGoesWhereItIsWatched) {
    clearSettings();
    MainWindow window;
    QLabel label;
    // Mode 1 is the light theme and mode 2 the dark one, hence the comparison with 2 for the dark
    // flag of mutedLabelStyle.
    for (int mode : {1, 2}) {
        ThemeManager::instance()->setModeTransient(mode);
        window.applyMutedStyle(&label, 11);
        EXPECT_EQ(label.styleSheet(), mutedLabelStyle(mode == 2, 11));
    }
    // The theme manager is one instance for the whole program, so the light theme is put back for
    // the tests that run after this one.
    ThemeManager::instance()->setModeTransient(1);
    // A null label must be tolerated.
    window.applyMutedStyle(nullptr, 11);

    // With no callback set, progress is written to the status bar.
    window.reportRenderProgress(64, "Removing stars...");
    EXPECT_EQ(window.statusBar()->currentMessage(), "Removing stars...");
    std::vector<std::pair<int, QString>> seen;
    // Once a callback is set it gets the progress instead. The status bar keeps the earlier text,
    // which shows that a message goes to one place and not to both.
    window.renderProgressCallback() = [&](int percent, const QString& text) { seen.emplace_back(percent, text); };
    window.reportRenderProgress(90, "Reading Real depth star catalog...");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 90);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Removing stars...");
}

TEST(ControlPanel, ScreenshotsOfEveryTabInBothThemes) {
    clearSettings();
    PanelWindow w(64, 48);
    QTabWidget* tabs = w.ui().tabs;
    QWidget* pane = w.window.splitter()->widget(0);
    // The pane is made tall and all sections are opened, so that each picture shows as much of its
    // tab as possible.
    pane->resize(420, 1400);
    for (auto* box : w.window.findChildren<CollapsibleGroupBox*>()) box->setCollapsed(false);
    const struct {
        int mode;
        const char* name;
    } kThemes[] = {{1, "light"}, {2, "dark"}};
    for (const auto& theme : kThemes) {
        ThemeManager::instance()->setModeTransient(theme.mode);
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            const QImage shot = pane->grab().toImage();
            ASSERT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("control_panel_%1_%2.png")
                                                     .arg(tabs->tabText(i).toLower(), QString::fromLatin1(theme.name)))));
        }
    }
    // Back to light, because the theme manager outlives this window.
    ThemeManager::instance()->setModeTransient(1);
}

}  // namespace

// The Floor row holds the slider, its field and "auto": writing the record
// into the controls sets the slider and field only, so after every path
// that does it "auto" can still be clicked and frees the slider again.
TEST(ControlPanel, FloorAutoStaysUsableAfterEveryPathThatWritesTheControls) {
    // Each path ends with the record written into the controls: directly, through New and a fresh
    // image, or through a saved project that is loaded again. The checks after it are the same for
    // all.
    const struct {
        const char* name;
        std::function<void(PanelWindow&)> path;
    } kPaths[] = {
        {"record written back", [](PanelWindow& w) { w.window.syncUiFromParams(); }},
        {"New, then an image",
         [](PanelWindow& w) {
             Dialogs::ScriptedAnswerer answers;
             // Switching the group on has marked the work as modified, so New asks about it. The
             // answer has to be queued before newDocument runs.
             answers.push(Dialogs::Answer::chose(1));  // Discard the switched-on group
             w.window.newDocument();
             w.window.loadImageFromPath(mwtest::writePng(w.dir, "again.png", 24, 16));
         }},
        {"project reopened",
         [](PanelWindow& w) {
             const QString path = w.dir.filePath("floor.qvproj");
             // The project is saved and read back in the same window, so no unsaved change is left
             // from switching the group on.
             w.window.doSaveProject(path);
             Dialogs::ScriptedAnswerer answers;
             w.window.loadProjectFile(path);
         }},
    };
    for (const auto& p : kPaths) {
        // Adds the path's name to any failure in this round, since the checks themselves are
        // shared.
        SCOPED_TRACE(p.name);
        clearSettings();
        PanelWindow w;
        const auto& ui = w.ui();
        ASSERT_TRUE(ui.floorAuto->isChecked());
        // The group is switched on first because the children of an unchecked group are disabled,
        // whatever their own state.
        ui.structureDepthGroup->setChecked(true);
        p.path(w);
        // The row's group may have been switched off by the path; the user
        // switches it on again.
        ui.structureDepthGroup->setChecked(true);
        EXPECT_TRUE(ui.floorAuto->isEnabled());
        EXPECT_FALSE(ui.backgroundFloor->isEnabled()) << "auto floor: the slider waits";
        // A real mouse click, since a disabled box would ignore it while setChecked would still
        // work. The point 4 pixels from the left edge lands on the tick box itself: a wide check
        // box does not react to clicks in its empty part.
        QTest::mouseClick(ui.floorAuto, Qt::LeftButton, {}, QPoint(4, ui.floorAuto->height() / 2));
        EXPECT_FALSE(ui.floorAuto->isChecked());
        EXPECT_TRUE(ui.backgroundFloor->isEnabled());
        EXPECT_TRUE(ui.backgroundFloorEdit->isEnabled());
        // The record takes over the unticked box when the pending render runs, not at the click.
        mwtest::fire(w.window.renderTimerObject());
        EXPECT_FALSE(w.window.parameters().floorAuto);
    }
}

TEST(ControlPanel, AThemeChangeRestylesTheCurrentLabelAndAMutedObjectHintOnly) {
    clearSettings();
    MainWindow window;
    const auto& ui = window.controls();
    // Dark comes first because the tests leave the theme on light, so both rounds are real
    // changes.
    for (int mode : {2, 1}) {
        ThemeManager::instance()->setModeTransient(mode);
        EXPECT_EQ(ui.colorDepthCurrent->styleSheet(), mutedLabelStyle(mode == 2, 11)) << mode;
        EXPECT_EQ(ui.objectStatus->styleSheet(), mutedLabelStyle(mode == 2, 11)) << mode;
    }
    // Stands for a status that shows a result in its own colour. Only a label that still has the
    // muted style may be restyled by a theme change.
    ui.objectStatus->setStyleSheet(QStringLiteral("color:#2a8a2a;"));
    ThemeManager::instance()->setModeTransient(2);
    EXPECT_EQ(ui.objectStatus->styleSheet(), "color:#2a8a2a;") << "a coloured result keeps its colour";
    ThemeManager::instance()->setModeTransient(1);
}

// Every section expanded: the tabs scroll inside the panel, so the window
// keeps fitting a laptop screen and shrinks back after a collapse.
TEST(ControlPanel, TallTabsScrollInsideThePanelInsteadOfGrowingTheWindow) {
    clearSettings();
    PanelWindow w;
    QTabWidget* tabs = w.ui().tabs;
    for (auto* box : w.window.findChildren<CollapsibleGroupBox*>()) box->setCollapsed(false);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        // Each tab page has to be a scroll area with content. A plain page would pass its full
        // height on to the window's minimum size.
        auto* scroller = qobject_cast<QScrollArea*>(tabs->widget(i));
        ASSERT_NE(scroller, nullptr);
        ASSERT_NE(scroller->widget(), nullptr);
        tabs->setCurrentIndex(i);
        EXPECT_LT(w.window.minimumSizeHint().height(), 700) << "fits a 768 px screen with its task bar";
    }
    // With the window at a fixed height, going to the Stars tab and opening its section must not
    // push it taller.
    w.window.resize(1100, 700);
    tabs->setCurrentIndex(0);
    w.ui().starDetectionSection->setCollapsed(false);
    EXPECT_LE(w.window.height(), 700);
}

namespace {

// One notch of the mouse wheel over a widget, as the platform delivers it
// (through the application's event filters).
bool wheelOver(QWidget* target, int notches) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // One notch is an angle of 120, and positive values turn the wheel up. Three notches down are
    // therefore -360.
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// The wheel has two possible receivers, the scroll area and the control under the pointer, and
// focus decides between them. Without this, scrolling through the panel would change every slider
// it passes.
TEST(ControlPanel, TheWheelScrollsThePanelAndMovesOnlyTheSliderThatHasTheFocus) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    // The low height makes sure there is something to scroll. The assertion on the bar's maximum
    // below guards that assumption.
    w.window.resize(1100, 420);
    w.window.show();
    // Keyboard focus exists only in the active window, and the second half of the test needs the
    // slider to have it.
    QApplication::setActiveWindow(&w.window);
    ui.tabs->setCurrentIndex(1);  // Depth: taller than the window
    auto* scroller = qobject_cast<QScrollArea*>(ui.tabs->currentWidget());
    ASSERT_NE(scroller, nullptr);
    // The layout has to be worked out before the scroll bar knows its range.
    QApplication::processEvents();
    QScrollBar* bar = scroller->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the tab should be taller than the panel";

    // Over a slider (and a spin box) without focus: the panel scrolls, the
    // value stays.
    bar->setValue(0);
    // Gives the focus to the window itself, so that no slider has it.
    w.window.setFocus();
    const int gamma = ui.depthGamma->value();
    wheelOver(ui.depthGamma, -3);
    EXPECT_EQ(ui.depthGamma->value(), gamma);
    EXPECT_GT(bar->value(), 0);
    const int scrolled = bar->value();
    for (QAbstractSpinBox* box : scroller->widget()->findChildren<QAbstractSpinBox*>()) {
        // Spin boxes inside folded or hidden parts are skipped. The first visible one is enough,
        // hence the break at the end of the loop.
        if (!box->isVisibleTo(scroller->widget())) continue;
        const QString before = box->text();
        wheelOver(box, -1);
        EXPECT_EQ(box->text(), before);
        break;
    }
    // Not strictly greater, because the bar may have reached its end already.
    EXPECT_GE(bar->value(), scrolled);
    // Scrolling must not count as a change to the work.
    EXPECT_FALSE(w.window.isModified());

    // With the focus the slider takes the steps, and the panel stays put.
    ui.depthGamma->setFocus();
    ASSERT_TRUE(ui.depthGamma->hasFocus());
    const int at = bar->value();
    // The bar stands above zero here, so it could move up with this notch. That it stays shows the
    // slider alone took the step.
    wheelOver(ui.depthGamma, 1);
    EXPECT_NE(ui.depthGamma->value(), gamma);
    EXPECT_EQ(bar->value(), at);
    EXPECT_TRUE(w.window.isModified());
}

}  // namespace

namespace {

// Star detection folds while the stars are off (no image, Star separation
// unticked) without forgetting that the user left it open: it opens again
// with the stars, and after a restart.
TEST(ControlPanel, StarDetectionLeftOpenComesBackOpenAfterARestart) {
    // The folding the user chose and the folding caused by the missing stars have to be kept
    // apart. Only the first may be stored, or a start without an image would overwrite it.
    clearSettings();
    {
        PanelWindow w;
        CollapsibleGroupBox* detection = section(w.window, "Star detection");
        ASSERT_TRUE(detection->isCollapsed());
        detection->collapseButton()->click();
        EXPECT_FALSE(detection->isCollapsed());
        // The automatic fold. Ticking the box again must bring back the user's open state, not the
        // first-start default.
        w.ui().starSeparation->setChecked(false);
        EXPECT_TRUE(detection->isCollapsed());
        w.ui().starSeparation->setChecked(true);
        EXPECT_FALSE(detection->isCollapsed());
    }
    {
        // No image: folded for now, the stored state untouched.
        MainWindow restarted;
        // This window is closed again without an image, and the next one must still find the
        // section stored as open.
        EXPECT_TRUE(section(restarted, "Star detection")->isCollapsed());
    }
    PanelWindow reopened;
    // With an image the stars are on, and the stored open state shows.
    EXPECT_FALSE(section(reopened.window, "Star detection")->isCollapsed());
    // Folded by the user, it stays folded with the stars on.
    section(reopened.window, "Star detection")->collapseButton()->click();
    // The window above is still alive here, so its fold must have been stored at the click and not
    // only on closing.
    PanelWindow again;
    EXPECT_TRUE(section(again.window, "Star detection")->isCollapsed());
}

}  // namespace

namespace {

// The panel at the window's opening size with an image open, every tab in
// turn and Structure depth opened: nothing scrolls sideways and no text is
// cut, in either theme.
TEST(ControlPanel, OpeningStructureDepthNeedsNoSidewaysScrollAndCutsNoText) {
    clearSettings();
    PanelWindow w(640, 480);
    w.window.show();
    fitcheck::settle(&w.window);
    // The rest of the test is about this opening size. If the window opened larger, cut texts and
    // sideways scrolling could go unnoticed.
    ASSERT_EQ(w.window.size(), QSize(1100, 720));
    const auto& ui = w.ui();
    auto* structure = qobject_cast<CollapsibleGroupBox*>(ui.structureDepthGroup);
    ASSERT_NE(structure, nullptr);
    // Opening the section and switching it on are separate states. The button unfolds it, and
    // setChecked below enables its rows.
    structure->collapseButton()->click();
    ASSERT_FALSE(structure->isCollapsed());
    structure->setChecked(true);
    QWidget* panel = w.window.findChild<QWidget*>("controlPanel");
    ASSERT_NE(panel, nullptr);
    for (int tab = 0; tab < ui.tabs->count(); ++tab) {
        ui.tabs->setCurrentIndex(tab);
        const QString name = QStringLiteral("control_panel_%1").arg(ui.tabs->tabText(tab).toLower());
        // The lambda runs for the light and the dark theme. An ASSERT inside it leaves only the
        // lambda, so the loop goes on with the other tabs.
        fitcheck::inBothThemes(&w.window, name, [&](const QString& theme) {
            auto* scroller = qobject_cast<QScrollArea*>(ui.tabs->currentWidget());
            ASSERT_NE(scroller, nullptr);
            // It fails only when the bar is shown and has a range. A shown bar with nothing to
            // scroll, or a range behind a hidden bar, is accepted.
            EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible() &&
                         scroller->horizontalScrollBar()->maximum() > 0)
                << name.toStdString() << " " << theme.toStdString() << " scrolls sideways by "
                << scroller->horizontalScrollBar()->maximum();
            // Joined into one string and compared with an empty one, so a failure prints the cut
            // texts themselves, one on each line.
            EXPECT_EQ(fitcheck::clippedTexts(panel).join('\n').toStdString(), "")
                << name.toStdString() << " " << theme.toStdString();
        });
    }
}

}  // namespace
