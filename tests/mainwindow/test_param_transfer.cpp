// The bridge between the controls and the parameter record: every rule
// survives a round trip through the controls up to its row's step, the
// special rules, what a transfer must not do, the helpers that read the
// controls, and records carrying numbers no control can show.
#include "app/collapsible_group_box.h"
#include "mainwindow/color_depth_entries.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using cptest::PanelWindow;
using qve::QVParams;

// One row per parameter that has a control. The functions let a single loop write and read fields
// of different types as double.
struct FieldCase {
    const char* name;
    std::function<void(QVParams&, double)> set;
    std::function<double(const QVParams&)> get;
    double value;    // off the record default, and off the row's grid where it has one
    double quantum;  // the row's step; 0 for switches and choices
};

// Expands to the first three members of a FieldCase: the field's name as text, a setter that casts
// the double to the field's own type, and a getter that widens it back. Only the value and the
// step remain to be written in each row.
#define QV_FIELD(f) #f, [](QVParams& p, double v) { p.f = decltype(p.f)(v); }, [](const QVParams& p) { return double(p.f); }

// The table is built on the first call and shared by the tests that loop over it. Where a row has
// a step, most values fall between two positions, such as 0.374 at a step of 0.01, so that the
// rounding by the control can be seen.
const std::vector<FieldCase>& fieldCases() {
    static const std::vector<FieldCase> cases = {
        {QV_FIELD(parallaxAmount), 55.4, 1},          {QV_FIELD(luminanceEnabled), 0, 0},
        {QV_FIELD(luminanceWeight), 0.374, 0.01},     {QV_FIELD(structureWeight), 0.772, 0.01},
        {QV_FIELD(structureScale), 12.34, 0.1},       {QV_FIELD(aiDepthWeight), 0.42, 0.01},
        {QV_FIELD(invertDepth), 1, 0},                {QV_FIELD(depthMapEnabled), 1, 0},
        {QV_FIELD(depthMapBlend), 0.636, 0.01},       {QV_FIELD(depthMapMode), 4, 0},
        {QV_FIELD(paintedSmoothness), 4.56, 0.1},     {QV_FIELD(paintedGamma), 2.345, 0.01},
        {QV_FIELD(depthModelEnabled), 0, 0},          {QV_FIELD(depthModelMode), 5, 0},
        {QV_FIELD(depthModelBlend), 0.27, 0.01},      {QV_FIELD(smoothness), 7.77, 0.1},
        {QV_FIELD(edgePreservation), 0.81, 0.01},     {QV_FIELD(depthGamma), 3.214, 0.01},
        {QV_FIELD(convergence), 0.234, 0.01},         {QV_FIELD(autoConvergence), 0, 0},
        {QV_FIELD(maxDisparity), 120.3, 1},           {QV_FIELD(swapEyes), 1, 0},
        {QV_FIELD(anaglyphMode), 2, 0},               {QV_FIELD(starSeparationEnabled), 0, 0},
        {QV_FIELD(starCompanionWipe), 0.66, 0.01},    {QV_FIELD(starClusterSplit), 0, 0},
        {QV_FIELD(starDepthModel), 1, 0},             {QV_FIELD(starPlane), 0.444, 0.01},
        {QV_FIELD(starDepthRange), 0.12, 0.01},       {QV_FIELD(starFloatation), 0.33, 0.01},
        {QV_FIELD(starOcclusion), 0.55, 0.01},        {QV_FIELD(starMaxRendered), 700, 0},
        {QV_FIELD(starSoftEdges), 0, 0},              {QV_FIELD(starEdgeGlow), 2.503, 0.01},
        {QV_FIELD(starEdgeSoftness), 0.3, 0.01},      {QV_FIELD(starLimitMag), 12.52, 0.1},
        {QV_FIELD(starBrightness), 4.444, 0.01},      {QV_FIELD(starFwhm), 3.33, 0.1},
        {QV_FIELD(starFaintBoost), 1.7, 0.1},         {QV_FIELD(starCatalogUnmatched), 2, 0},
        {QV_FIELD(starCatalogKeepBright), 0, 0},      {QV_FIELD(starCatalogKeepPick), 1, 0},
        {QV_FIELD(starDepthScale), 1, 0},             {QV_FIELD(starDepthExaggeration), 2.226, 0.01},
        {QV_FIELD(wiggleAmplitude), 5.55, 0.1},       {QV_FIELD(wiggleFrames), 60, 0},
        {QV_FIELD(wiggleFps), 45, 0},                 {QV_FIELD(wigglePathAngle), 270.4, 1},
        {QV_FIELD(wiggleCircular), 1, 0},             {QV_FIELD(postEnabled), 0, 0},
        {QV_FIELD(postBlack), 0.104, 0.01},           {QV_FIELD(postWhite), 0.9, 0.01},
        {QV_FIELD(postGamma), 2.0, 0.01},             {QV_FIELD(postBrightness), -0.504, 0.01},
        {QV_FIELD(postContrast), 0.25, 0.01},         {QV_FIELD(postTemperature), -0.75, 0.01},
        {QV_FIELD(postTint), 0.33, 0.01},             {QV_FIELD(postSaturation), -0.2, 0.01},
        {QV_FIELD(postVibrance), 0.6, 0.01},          {QV_FIELD(postHue), -90.4, 1},
        {QV_FIELD(narrowbandEnabled), 1, 0},          {QV_FIELD(narrowbandWeight), 0.46, 0.01},
        {QV_FIELD(nearChannel), 1, 0},                {QV_FIELD(farChannel), 0, 0},
        {QV_FIELD(objectFit), 0.35, 0.01},            {QV_FIELD(manualAnchorDepth), 0.71, 0.01},
        {QV_FIELD(objectThickness), 0.42, 0.01},      {QV_FIELD(floorAuto), 0, 0},
        {QV_FIELD(backgroundFloor), 0.33, 0.01},      {QV_FIELD(colorDepthEnabled), 1, 0},
        {QV_FIELD(colorDepthWeight), 0.64, 0.01},     {QV_FIELD(colorDepthGamma), 2.37, 0.01},
        {QV_FIELD(colorDepthSmoothness), 12.3, 0.1},  {QV_FIELD(colorDepthGaussian), 7.7, 0.1},
    };
    return cases;
}

TEST(ParamTransfer, EveryFieldSurvivesTheControlsUpToItsStep) {
    clearSettings();
    // No image: star preparation would narrow "Max stars" to the stars found.
    PanelWindow w(24, 16, false);
    const QVParams defaults;
    // One field at a time, with the others at their defaults, so a failure points at the field
    // that was lost or written to the wrong place.
    for (const FieldCase& c : fieldCases()) {
        // A value equal to the default would prove nothing, since the record is reset to its
        // defaults halfway through the round trip.
        ASSERT_NE(c.get(defaults), c.set ? c.value : 0) << c.name;
        QVParams record;
        c.set(record, c.value);
        w.window.parameters() = record;
        w.window.syncUiFromParams();
        w.window.parameters() = QVParams();  // whatever comes back came through the controls
        w.window.syncParamsFromUi();
        // A control rounds to its nearest step, so up to half a step may be lost: 0.374 comes back
        // as 0.37, off by 0.004 where 0.005 is allowed. The small addition covers single
        // precision. Switches and choices must come back exactly.
        const double tolerance = c.quantum > 0 ? c.quantum / 2 + 1e-6 : 0.0;
        EXPECT_NEAR(c.get(w.window.parameters()), c.value, tolerance) << c.name;
        if (c.quantum > 0) {
            // Shows that the number really was rounded by a control: 0.37 / 0.01 is 37 whole
            // steps, while an untouched 0.374 would give 37.4 and fail.
            const double steps = c.get(w.window.parameters()) / c.quantum;
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << c.name << " lands on the row's grid";
        }
    }
}

TEST(ParamTransfer, FieldsWithoutAControlKeepTheirValues) {
    clearSettings();
    PanelWindow w;
    QVParams& p = w.window.parameters();
    // Neither field has a control to be read from, so reading the controls must update the
    // existing record and not start from a fresh one.
    p.starAbsNearPc = 12.5f;
    p.depthEditSourceOpacity = 0.25f;
    w.window.syncParamsFromUi();
    EXPECT_FLOAT_EQ(p.starAbsNearPc, 12.5f);
    EXPECT_FLOAT_EQ(p.depthEditSourceOpacity, 0.25f);
}

TEST(ParamTransfer, KeepUnitChoosesWhichNumberTheBoxCarries) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    QVParams& p = w.window.parameters();
    // The value 2 for unmatched stars is what makes the keep row appear. With the value 0, further
    // down, it is hidden again.
    p.starCatalogUnmatched = 2;
    p.starCatalogKeepBright = false;
    // Metric 0 means the box carries the percentage and metric 1 the star count. Both numbers stay
    // in the record, and only the one in use passes through the box.
    p.starCatalogKeepMetric = 0;
    p.starCatalogKeepPercent = 12.25f;
    p.starCatalogKeepCount = 77;
    QSignalSpy amountChanged(ui.keepAmount, qOverload<double>(&QDoubleSpinBox::valueChanged));
    w.window.syncUiFromParams();
    // The question is asked relative to the group, because isVisible() is false for any widget
    // whose window is not on screen.
    EXPECT_TRUE(ui.keepRow->isVisibleTo(ui.realDepthGroup));
    EXPECT_EQ(ui.keepUnit->currentText(), "%");
    EXPECT_EQ(ui.keepAmount->decimals(), 2);
    EXPECT_DOUBLE_EQ(ui.keepAmount->value(), 12.25);
    EXPECT_FALSE(ui.keepAmount->isEnabled());
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());

    ui.keep->setChecked(true);
    // The order of the choices is the reverse of the stored metric: entry 0 is the star count,
    // which is stored as metric 1. The unit has to be set before the amount, since it decides how
    // many decimals the box keeps.
    ui.keepUnit->setCurrentIndex(0);
    ui.keepAmount->setValue(122.6);  // the box shows whole stars
    w.window.syncParamsFromUi();
    EXPECT_EQ(p.starCatalogKeepMetric, 1);
    // With no decimals the box rounds 122.6 to 123, and only the count is written. The percentage,
    // not on show at the time, keeps its 12.25.
    EXPECT_EQ(p.starCatalogKeepCount, 123);
    EXPECT_FLOAT_EQ(p.starCatalogKeepPercent, 12.25f);

    p.starCatalogUnmatched = 0;
    // The row is now hidden, yet its unit and amount are still brought up to date, so they are
    // right when it is shown again.
    w.window.syncUiFromParams();
    EXPECT_FALSE(ui.keepRow->isVisibleTo(ui.realDepthGroup));
    EXPECT_EQ(ui.keepUnit->currentText(), "stars");
    EXPECT_DOUBLE_EQ(ui.keepAmount->value(), 123.0);
}

// The section shows as on when either the switch is set or the input mode is 3. Reading it back
// makes the two agree: on becomes true with mode 3 and off becomes false with mode 0, so a mode of
// 2 does not survive.
TEST(ParamTransfer, TheSyntheticSwitchAndTheStarInputMode) {
    clearSettings();
    const struct {
        bool syntheticSwitch;
        int inputMode;
        bool shownOn;
    } kCases[] = {{true, 0, true}, {false, 3, true}, {false, 0, false}, {false, 2, false}};
    for (const auto& c : kCases) {
        PanelWindow w;
        w.window.parameters().syntheticStarsEnabled = c.syntheticSwitch;
        w.window.parameters().starInputMode = c.inputMode;
        w.window.syncUiFromParams();
        EXPECT_EQ(w.ui().syntheticSection->isChecked(), c.shownOn) << c.inputMode;
        w.window.syncParamsFromUi();
        EXPECT_EQ(w.window.parameters().syntheticStarsEnabled, c.shownOn);
        EXPECT_EQ(w.window.parameters().starInputMode, c.shownOn ? 3 : 0);
    }
}

TEST(ParamTransfer, ConvergenceIsEnabledOnlyWithoutAutoConvergenceInBothDirections) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    EXPECT_TRUE(ui.autoConvergence->isChecked());
    // First the record drives the controls, then the checkbox drives the record. Either transfer
    // has to update whether the convergence slider can be used.
    w.window.parameters().autoConvergence = false;
    w.window.syncUiFromParams();
    EXPECT_TRUE(ui.convergence->isEnabled());
    ui.autoConvergence->setChecked(true);
    w.window.syncParamsFromUi();
    EXPECT_FALSE(ui.convergence->isEnabled());
    EXPECT_TRUE(w.window.parameters().autoConvergence);
}

TEST(ParamTransfer, WritingTheControlsNeverAsksForARenderAndRestoresTheFlag) {
    clearSettings();
    // Both starting states are tried, because the transfer must put back the flag it found. Simply
    // clearing it at the end would pass the first round and fail the second.
    for (bool suspended : {false, true}) {
        PanelWindow w;
        Dialogs::ScriptedAnswerer answers;
        for (const FieldCase& c : fieldCases()) c.set(w.window.parameters(), c.value);
        // Set after the loop, which has just given this field the value 1 from the table.
        w.window.parameters().starDepthModel = 3;  // would ask for sky coordinates if changed by hand
        w.window.setSuspendParamChanges(suspended);
        w.window.syncUiFromParams();
        EXPECT_EQ(w.window.isSuspendingParamChanges(), suspended);
        EXPECT_FALSE(w.window.renderTimerObject()->isActive());
        EXPECT_NE(w.window.statusBar()->currentMessage(), "Updating...");
        EXPECT_FALSE(w.window.isModified());
        EXPECT_TRUE(answers.asked().isEmpty());
        // The rows' own value fields still follow.
        EXPECT_EQ(w.ui().postHue->value(), -90);
    }
}

TEST(ParamTransfer, MaxStarsRangeFollowsTheDetectedStarsQuietly) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    std::vector<qve::Star>& stars = w.window.detectedStars();
    // Counts the slider's change signals over the whole test. The number has to stay 0, as each of
    // them would look like a change made by the user.
    QSignalSpy moved(ui.maxStars, &QSlider::valueChanged);
    // In order: each step starts where the previous one left the slider,
    // except that a value may be put on the slider first. A value a count
    // cannot show is held for a count that can.
    const struct {
        // Zero detected stars still give a maximum of 1, and position 0 reads All. The 250 put on
        // the slider is cut to 120 by the third step, returns when 5000 stars allow it, and is cut
        // to 1 by the last step while being held for later.
        int detected;
        int putBefore;  // -1: leave the slider
        int maximum;
        int value;
        const char* shown;
    } kSteps[] = {{0, -1, 1, 0, "All"},    {300, -1, 300, 0, "All"}, {120, 250, 120, 120, "120"},
                  {5000, -1, 5000, 250, "250"}, {1, -1, 1, 1, "1"}};
    for (const auto& c : kSteps) {
        stars.assign(size_t(c.detected), qve::Star());
        if (c.putBefore >= 0) {
            // Signals are blocked so that this preparation is neither counted by the spy nor taken
            // for a user's change. The value has to fit the range left by the step before, here
            // 250 within 300, or the slider would cut it.
            ui.maxStars->blockSignals(true);
            ui.maxStars->setValue(c.putBefore);
            ui.maxStars->blockSignals(false);
        }
        w.window.updateMaxStarsRange();
        EXPECT_EQ(ui.maxStars->maximum(), c.maximum) << c.detected;
        EXPECT_EQ(ui.maxStars->value(), c.value) << c.detected;
        EXPECT_EQ(ui.maxStarsEdit->text(), c.shown) << c.detected;
    }
    EXPECT_EQ(moved.count(), 0);
    EXPECT_FALSE(w.window.renderTimerObject()->isActive());
    w.window.syncParamsFromUi();
    EXPECT_EQ(w.window.parameters().starMaxRendered, 250) << "the record keeps what one star cannot show";
    // Same count: nothing changes, not even a value typed meanwhile.
    ui.maxStarsEdit->setText("typed");
    w.window.updateMaxStarsRange();
    EXPECT_EQ(ui.maxStarsEdit->text(), "typed");
}

TEST(ParamTransfer, DetectionSettingsComeFromTheSlidersAndTheRecord) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    // The values of an untouched panel, read without any star detection being run.
    qve::StarDetectParams d = w.window.starDetectParamsFromControls();
    EXPECT_FLOAT_EQ(d.threshold, 2.0f);
    EXPECT_FLOAT_EQ(d.minBrightness, 0.1f);
    EXPECT_EQ(d.maxStarRadius, 50);
    EXPECT_FLOAT_EQ(d.bgScale, 6.0f);
    EXPECT_FLOAT_EQ(d.splitPersistence, 0.6f);  // "Split merged stars" starts on

    // The sliders hold whole numbers with a scale of their own: 35 becomes a threshold of 3.5, 20
    // a brightness of 0.2 and 120 a background scale of 12.0, while the radius is taken as it is.
    ui.threshold->setValue(35);
    ui.minBrightness->setValue(20);
    ui.maxStarRadius->setValue(77);
    ui.backgroundScale->setValue(120);
    // These settings are taken from the record. The controls are not updated in between, and the
    // values read below are still the new ones.
    QVParams& p = w.window.parameters();
    p.starCompanionWipe = 0.3f;
    p.starClusterSplit = true;
    p.starSoftEdges = false;
    p.starEdgeGlow = 2.0f;
    p.starEdgeSoftness = 0.5f;
    d = w.window.starDetectParamsFromControls();
    EXPECT_FLOAT_EQ(d.threshold, 3.5f);
    EXPECT_FLOAT_EQ(d.minBrightness, 0.2f);
    EXPECT_EQ(d.maxStarRadius, 77);
    EXPECT_FLOAT_EQ(d.bgScale, 12.0f);
    EXPECT_FLOAT_EQ(d.companionWipe, 0.3f);
    EXPECT_FLOAT_EQ(d.splitPersistence, 0.6f);
    EXPECT_FALSE(d.softEdges);
    EXPECT_FLOAT_EQ(d.edgeGlow, 2.0f);
    EXPECT_FLOAT_EQ(d.edgeSoftness, 0.5f);
    // These four keep their values whatever was set above on the sliders or in the record.
    EXPECT_EQ(d.peakSeparation, 3);
    EXPECT_FLOAT_EQ(d.minProminence, 0.02f);
    EXPECT_EQ(d.glowMarginMax, 8);
    EXPECT_EQ(d.maxStars, 2000000);
    // The split is a plain switch in the record but a number for the detector: 0.6 when on and 0
    // when off.
    p.starClusterSplit = false;
    EXPECT_FLOAT_EQ(w.window.starDetectParamsFromControls().splitPersistence, 0.0f);

    ui.foregroundPop->setValue(40);
    EXPECT_FLOAT_EQ(w.window.foregroundPop(), 0.4f);
}

TEST(ParamTransfer, RecordsWithNumbersNoControlCanShowLeaveFiniteValues) {
    clearSettings();
    // Not a number, both infinities, finite values far beyond any slider, and a plain negative
    // that lies below the range of many rows.
    const double kBad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1e30, -1e30, -5.0};
    for (double bad : kBad) {
        PanelWindow w(24, 16, false);
        QVParams& p = w.window.parameters();
        for (const FieldCase& c : fieldCases()) {
            // Only rows with a step take these numbers. Casting NaN or 1e30 to a whole-number type
            // is undefined in C++, so whole-number fields are given extremes of their own below.
            if (c.quantum > 0) c.set(p, bad);
        }
        p.starCatalogKeepPercent = float(bad);
        p.starCatalogKeepMetric = 0;
        p.starMaxRendered = std::numeric_limits<int32_t>::max();
        p.wiggleFrames = std::numeric_limits<int32_t>::min();
        // Choices outside the list end at the nearest entry: 99 shows the last one, index 3, and
        // -4 the first.
        p.starDepthModel = 99;
        p.starCatalogUnmatched = -4;
        w.window.syncUiFromParams();
        for (QSlider* slider : w.window.findChildren<QSlider*>()) {
            EXPECT_GE(slider->value(), slider->minimum());
            EXPECT_LE(slider->value(), slider->maximum());
        }
        // Unlike the sliders, which hold whole numbers, this box holds a double, so a NaN or an
        // infinity could be stored in it.
        EXPECT_TRUE(std::isfinite(w.ui().keepAmount->value()));
        EXPECT_EQ(w.ui().starDepthModel->currentIndex(), 3);
        EXPECT_EQ(w.ui().unmatchedStars->currentIndex(), 0);
        w.window.syncParamsFromUi();
        // Checked after the way back, so what counts is what the controls wrote over the bad
        // numbers.
        for (const FieldCase& c : fieldCases()) EXPECT_TRUE(std::isfinite(c.get(p))) << c.name << " from " << bad;
        EXPECT_TRUE(std::isfinite(p.starCatalogKeepPercent));
        // Held for an image with that many stars; the slider shows its end.
        EXPECT_EQ(p.starMaxRendered, std::numeric_limits<int32_t>::max());
        EXPECT_EQ(w.ui().maxStars->value(), w.ui().maxStars->maximum());
        // The lowest possible number of frames is raised to 2, whereas the star limit just above
        // is kept as it was.
        EXPECT_EQ(p.wiggleFrames, 2);
        w.window.renderNow();  // and a render of it runs
    }
}

TEST(ColorDepthEntries, TextFormAndItsReading) {
    qve::ColorDepthEntry first;
    first.red = 0.8627f;
    first.green = 0.1373f;
    first.blue = 0.1882f;
    first.range = float(20 / 100.0);
    first.depth = float(89 / 100.0);
    // The fields are the switch as 0 or 1, then red, green, blue, range and depth, each with four
    // decimals and parted by commas.
    EXPECT_EQ(formatColorDepthEntry(first), "0,0.8627,0.1373,0.1882,0.2000,0.8900");
    qve::ColorDepthEntry on = first;
    on.enabled = true;
    on.range = 1.0f;
    // Entries are parted by semicolons, with none after the last.
    EXPECT_EQ(joinColorDepthEntries({first, on}),
              "0,0.8627,0.1373,0.1882,0.2000,0.8900;1,0.8627,0.1373,0.1882,1.0000,0.8900");

    // Empty pieces between semicolons take up no row, while a malformed entry keeps its place as a
    // row without a value. That leaves four rows: one with five fields, one good, one with a
    // letter for a number and one good.
    const auto rows = parseColorDepthRows(";1,1,0,0,0.5;;2,0.5,0.25,1,0.335,1.5;0,x,0,0,0,0.1;0,0.1,0.2,0.3,0.4,0.5");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].has_value());  // five fields: the row keeps its state
    ASSERT_TRUE(rows[1].has_value());
    // The switch field is 2 here: any of the numbers tried other than 0 turns the entry on.
    EXPECT_TRUE(rows[1]->enabled);
    EXPECT_FLOAT_EQ(rows[1]->green, 0.25f);
    // Positions are hundredths rounded to the nearest: 0.335 becomes 33.5 and then 34.
    EXPECT_EQ(colorDepthSliderPosition(rows[1]->range), 34);
    EXPECT_EQ(colorDepthSliderPosition(rows[1]->depth), 150);  // the slider clamps it
    EXPECT_FALSE(rows[2].has_value());  // as the engine reads it: not an entry
    ASSERT_TRUE(rows[3].has_value());
    EXPECT_FALSE(rows[3]->enabled);
    EXPECT_EQ(colorDepthSliderPosition(rows[3]->depth), 50);

    // Written and read back, every row lands on its slider position.
    std::vector<qve::ColorDepthEntry> ten(10, first);
    // Ranges of 0, 0.11, 0.22 and so on up to 0.99 should return as positions 0, 11, 22 up to 99.
    // Four decimals in the text are enough to keep each on its position.
    for (int i = 0; i < 10; ++i) ten[size_t(i)].range = float((i * 11) / 100.0);
    const auto back = parseColorDepthRows(joinColorDepthEntries(ten));
    ASSERT_EQ(back.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(colorDepthSliderPosition(back[size_t(i)]->range), i * 11);

    QString eleven;
    // Eleven well-formed entries, each closed by a semicolon. The reading stops at ten rows, as
    // many as the panel has, and the closing semicolon adds none.
    for (int i = 0; i < 11; ++i) eleven += "1,0,0,0,0.1,0.2;";
    EXPECT_EQ(parseColorDepthRows(eleven).size(), 10u);
    // NaN has no place on a slider and becomes 0. Infinity gives a position beyond 100, which the
    // slider then limits like any other number that is too large.
    EXPECT_EQ(colorDepthSliderPosition(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_GT(colorDepthSliderPosition(std::numeric_limits<float>::infinity()), 100);
}

}  // namespace
