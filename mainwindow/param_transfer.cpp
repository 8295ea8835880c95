// The bridge between the control panel and the document's parameter
// record: one table of transfer rules in the order both directions walk
// it. A rule whose control does not exist (yet) is skipped; fields without
// a control keep their values.
#include "mainwindow/main_window.h"

#include "app/collapsible_group_box.h"
#include "mainwindow/color_depth_entries.h"
#include "mainwindow/distance_text.h"
#include "mainwindow/slider_row_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

using W = ControlPanelWidgets;
using qve::QVParams;

// Rules up to IndexClamped are generic and find their control and field through the Transfer
// entry. From KeepPick on, an entry holds nothing but the rule, and its case in transferControls()
// names the controls itself. The three After rules move no value into the record; they act only on
// the way to the controls.
enum class Rule {
    Times,           // record = slider x scale; control = field / scale
    Hundredth,       // record = slider / 100; control = field x 100
    Whole,           // float field, slider value as is; control = field rounded
    WholeInt,        // int field, slider value as is, both ways
    ImageRanged,     // int field on a slider whose range follows the image
    Checked,         // check box
    Section,         // checkable group box
    Index,           // combo index both ways, no clamping
    IndexClamped,    // combo index; to the control clamped to 0..limit
    KeepPick,
    KeepUnit,
    KeepNumber,
    StructureDepth,
    Synthetic,
    Distance,
    ColorEntries,
    AfterProfiling,  // re-read the stored profiling values
    AfterUnmatched,  // show the keep row for "Omit"
    AfterFrameRate,  // flyby frame controls follow the record
};

using GroupOf = QGroupBox* (*)(const W&);
// A lambda instead of a pointer to member, because a member declared as a class derived from
// QGroupBox does not convert to QGroupBox* W::*, while its value converts on return.
#define QV_GROUP(member) [](const W& w) -> QGroupBox* { return w.member; }

// One row of the table. The helpers below fill it by position, so a new field belongs at the end;
// inserted earlier, it would shift the nullptr placeholders of each helper. Pointers a rule does
// not use stay null, and transferControls() dereferences real, whole or flag without a check, so a
// row must carry the field its rule needs.
struct Transfer {
    Rule rule;
    double scale = 1.0;
    QSlider* W::*slider = nullptr;
    QCheckBox* W::*check = nullptr;
    GroupOf group = nullptr;
    QComboBox* W::*combo = nullptr;
    float QVParams::*real = nullptr;
    int32_t QVParams::*whole = nullptr;
    bool QVParams::*flag = nullptr;
    int limit = 0;
};

Transfer times(QSlider* W::*s, float QVParams::*f, double scale) { return {Rule::Times, scale, s, nullptr, nullptr, nullptr, f}; }
// The 0.01 is only informative: the Hundredth case works with 100.0 directly and does not read
// scale.
Transfer hundredth(QSlider* W::*s, float QVParams::*f) { return {Rule::Hundredth, 0.01, s, nullptr, nullptr, nullptr, f}; }
Transfer whole(QSlider* W::*s, float QVParams::*f) { return {Rule::Whole, 1.0, s, nullptr, nullptr, nullptr, f}; }
Transfer wholeInt(QSlider* W::*s, int32_t QVParams::*i) {
    return {Rule::WholeInt, 1.0, s, nullptr, nullptr, nullptr, nullptr, i};
}
Transfer imageRanged(QSlider* W::*s, int32_t QVParams::*i) {
    return {Rule::ImageRanged, 1.0, s, nullptr, nullptr, nullptr, nullptr, i};
}
Transfer checked(QCheckBox* W::*c, bool QVParams::*b) {
    return {Rule::Checked, 1.0, nullptr, c, nullptr, nullptr, nullptr, nullptr, b};
}
Transfer section(GroupOf g, bool QVParams::*b) {
    return {Rule::Section, 1.0, nullptr, nullptr, g, nullptr, nullptr, nullptr, b};
}
Transfer index(QComboBox* W::*c, int32_t QVParams::*i) {
    return {Rule::Index, 1.0, nullptr, nullptr, nullptr, c, nullptr, i};
}
// limit is the last index that may be shown, not the number of entries: 3 stands for a combo box
// with four choices.
Transfer indexClamped(QComboBox* W::*c, int32_t QVParams::*i, int limit) {
    return {Rule::IndexClamped, 1.0, nullptr, nullptr, nullptr, c, nullptr, i, nullptr, limit};
}
Transfer special(Rule rule) { return {rule}; }

// Parsecs per unit of "ly", "kly", "Mly", "pc", "kpc".

const std::vector<Transfer>& transferRules() {
    // Built once and free of widget pointers: the rows hold pointers to members, resolved on each
    // pass. Order matters where a rule reads what earlier ones set, as AfterProfiling does with
    // the three star profiling controls above it. Go by the pairs, not the names: the control
    // colorDepthSmoothness belongs to the field colorDepthGaussian, and colorDepthEdgeFade to the
    // field colorDepthSmoothness.
    static const std::vector<Transfer> rules = {
        // Image depth.
        whole(&W::parallaxAmount, &QVParams::parallaxAmount),
        section(QV_GROUP(imageDepthSection), &QVParams::luminanceEnabled),
        times(&W::luminanceWeight, &QVParams::luminanceWeight, 0.01),
        hundredth(&W::structureWeight, &QVParams::structureWeight),
        times(&W::structureScale, &QVParams::structureScale, 0.1),
        times(&W::aiDepthWeight, &QVParams::aiDepthWeight, 0.01),
        checked(&W::invertDepth, &QVParams::invertDepth),
        // Narrowband depth.
        section(QV_GROUP(narrowbandGroup), &QVParams::narrowbandEnabled),
        times(&W::narrowbandWeight, &QVParams::narrowbandWeight, 0.01),
        index(&W::nearChannel, &QVParams::nearChannel),
        index(&W::farChannel, &QVParams::farChannel),
        // Structure depth.
        special(Rule::StructureDepth),
        times(&W::objectFit, &QVParams::objectFit, 0.01),
        times(&W::anchorDepth, &QVParams::manualAnchorDepth, 0.01),
        times(&W::objectThickness, &QVParams::objectThickness, 0.01),
        special(Rule::Distance),
        checked(&W::floorAuto, &QVParams::floorAuto),
        times(&W::backgroundFloor, &QVParams::backgroundFloor, 0.01),
        // Color depth.
        section(QV_GROUP(colorDepthGroup), &QVParams::colorDepthEnabled),
        times(&W::colorDepthWeight, &QVParams::colorDepthWeight, 0.01),
        times(&W::colorDepthGamma, &QVParams::colorDepthGamma, 0.01),
        times(&W::colorDepthEdgeFade, &QVParams::colorDepthSmoothness, 0.1),
        times(&W::colorDepthSmoothness, &QVParams::colorDepthGaussian, 0.1),
        special(Rule::ColorEntries),
        // External depth map.
        section(QV_GROUP(depthMapSection), &QVParams::depthMapEnabled),
        times(&W::depthMapBlend, &QVParams::depthMapBlend, 0.01),
        index(&W::depthMapCombine, &QVParams::depthMapMode),
        times(&W::paintedSmoothness, &QVParams::paintedSmoothness, 0.1),
        times(&W::paintedGamma, &QVParams::paintedGamma, 0.01),
        // Depth Modeling.
        section(QV_GROUP(depthModelSection), &QVParams::depthModelEnabled),
        index(&W::depthModelBlendMode, &QVParams::depthModelMode),
        times(&W::depthModelBlend, &QVParams::depthModelBlend, 0.01),
        // Depth filters.
        times(&W::smoothness, &QVParams::smoothness, 0.1),
        times(&W::edgePreservation, &QVParams::edgePreservation, 0.01),
        times(&W::depthGamma, &QVParams::depthGamma, 0.01),
        // Stereo depth.
        hundredth(&W::convergence, &QVParams::convergence),
        checked(&W::autoConvergence, &QVParams::autoConvergence),
        whole(&W::maxDisparity, &QVParams::maxDisparity),
        checked(&W::swapEyes, &QVParams::swapEyes),
        // Anaglyph.
        index(&W::anaglyphMode, &QVParams::anaglyphMode),
        // Stars.
        checked(&W::starSeparation, &QVParams::starSeparationEnabled),
        times(&W::companionWipe, &QVParams::starCompanionWipe, 0.01),
        checked(&W::clusterSplit, &QVParams::starClusterSplit),
        indexClamped(&W::starDepthModel, &QVParams::starDepthModel, 3),
        times(&W::starPlane, &QVParams::starPlane, 0.01),
        times(&W::starSpread, &QVParams::starDepthRange, 0.01),
        times(&W::starFloatation, &QVParams::starFloatation, 0.01),
        times(&W::starOcclusion, &QVParams::starOcclusion, 0.01),
        imageRanged(&W::maxStars, &QVParams::starMaxRendered),
        section(QV_GROUP(starProfilingSection), &QVParams::starSoftEdges),
        times(&W::starGlow, &QVParams::starEdgeGlow, 0.01),
        times(&W::starSoftness, &QVParams::starEdgeSoftness, 0.01),
        special(Rule::AfterProfiling),
        special(Rule::Synthetic),
        times(&W::limitMagnitude, &QVParams::starLimitMag, 0.1),
        times(&W::starBrightness, &QVParams::starBrightness, 0.01),
        times(&W::starSize, &QVParams::starFwhm, 0.1),
        times(&W::faintBoost, &QVParams::starFaintBoost, 0.1),
        indexClamped(&W::unmatchedStars, &QVParams::starCatalogUnmatched, 2),
        special(Rule::AfterUnmatched),
        checked(&W::keep, &QVParams::starCatalogKeepBright),
        special(Rule::KeepPick),
        special(Rule::KeepUnit),
        special(Rule::KeepNumber),
        indexClamped(&W::distanceScale, &QVParams::starDepthScale, 1),
        times(&W::depthExaggeration, &QVParams::starDepthExaggeration, 0.01),
        // Parallax motion (wiggle).
        times(&W::wiggleAmplitude, &QVParams::wiggleAmplitude, 0.1),
        wholeInt(&W::wiggleFrames, &QVParams::wiggleFrames),
        wholeInt(&W::wiggleFps, &QVParams::wiggleFps),
        special(Rule::AfterFrameRate),
        whole(&W::wigglePathAngle, &QVParams::wigglePathAngle),
        checked(&W::wiggleCircular, &QVParams::wiggleCircular),
        // Post-processing.
        checked(&W::postEnabled, &QVParams::postEnabled),
        times(&W::postBlack, &QVParams::postBlack, 0.01),
        times(&W::postWhite, &QVParams::postWhite, 0.01),
        times(&W::postGamma, &QVParams::postGamma, 0.01),
        times(&W::postBrightness, &QVParams::postBrightness, 0.01),
        times(&W::postContrast, &QVParams::postContrast, 0.01),
        times(&W::postTemperature, &QVParams::postTemperature, 0.01),
        times(&W::postTint, &QVParams::postTint, 0.01),
        times(&W::postSaturation, &QVParams::postSaturation, 0.01),
        times(&W::postVibrance, &QVParams::postVibrance, 0.01),
        whole(&W::postHue, &QVParams::postHue),
    };
    return rules;
}

#undef QV_GROUP

// With limit 3, a stored 7 gives 3 and -1 gives 0. The limit must not be negative, as std::clamp
// needs ordered bounds.
int clampedIndex(int value, int limit) { return std::clamp(value, 0, limit); }

}  // namespace

// Walks the table once, reading controls into doc.params or setting controls from it. A missing
// control leaves only the switch, so the convergence step after it still runs, in both directions.
// Setting controls emits their usual signals, which is why syncUiFromParams() raises
// suspendParamChanges around the call.
void MainWindow::transferControls(bool toRecord) {
    for (const Transfer& t : transferRules()) {
        // Looked up on each pass, so a control created since the last one is picked up, and one
        // that is still null makes its rule do nothing.
        QSlider* slider = t.slider ? ui.*t.slider : nullptr;
        QCheckBox* check = t.check ? ui.*t.check : nullptr;
        QGroupBox* group = t.group ? t.group(ui) : nullptr;
        QComboBox* combo = t.combo ? ui.*t.combo : nullptr;
        switch (t.rule) {
        case Rule::Times:
            if (!slider) break;
            // The product is taken in single precision: a slider at 10 with scale 0.01 gives about
            // 0.099999994, one float step below 0.1f.
            if (toRecord)
                doc.params.*t.real = float(slider->value()) * float(t.scale);
            else
                setSliderFromValue(slider, doc.params.*t.real, t.scale);
            break;
        case Rule::Hundredth:
            if (!slider) break;
            // Divided in double and rounded to float once, so a slider at 10 gives exactly 0.1f.
            // That is the difference from Times with scale 0.01, and the two are not
            // interchangeable where values are compared or written out exactly.
            if (toRecord)
                doc.params.*t.real = float(slider->value() / 100.0);
            else
                setSliderFromValue(slider, double(doc.params.*t.real) * 100.0, 1.0);
            break;
        case Rule::Whole:
            if (!slider) break;
            if (toRecord)
                doc.params.*t.real = float(slider->value());
            else
                setSliderFromValue(slider, doc.params.*t.real, 1.0);
            break;
        case Rule::WholeInt:
            if (!slider) break;
            // QSlider cuts a value to its range, so a record outside it shows as the nearest end,
            // and the next pass to the record stores that end.
            if (toRecord)
                doc.params.*t.whole = slider->value();
            else
                slider->setValue(doc.params.*t.whole);
            break;
        case Rule::ImageRanged:
            // The range may not know this image yet (no stars found so
            // far, or fewer): the record keeps its value all the same.
            if (!slider) break;
            // Reading slider->value() here would return the number already cut to the range: a
            // record of 500 under a maximum of 120 would come back as 120.
            if (toRecord)
                doc.params.*t.whole = heldValue(slider);
            else
                showHeldValue(slider, doc.params.*t.whole);
            break;
        case Rule::Checked:
            if (!check) break;
            if (toRecord)
                doc.params.*t.flag = check->isChecked();
            else
                check->setChecked(doc.params.*t.flag);
            break;
        case Rule::Section:
            if (!group) break;
            if (toRecord)
                doc.params.*t.flag = group->isChecked();
            else
                group->setChecked(doc.params.*t.flag);
            break;
        case Rule::Index:
            if (!combo) break;
            // An empty selection is stored as -1. In the other direction an index the combo box
            // does not have clears its selection.
            if (toRecord)
                doc.params.*t.whole = combo->currentIndex();
            else
                combo->setCurrentIndex(doc.params.*t.whole);
            break;
        case Rule::IndexClamped:
            if (!combo) break;
            // Only the display is clamped. An out-of-range record keeps its number until the next
            // pass to the record replaces it with the index shown.
            if (toRecord)
                doc.params.*t.whole = combo->currentIndex();
            else
                combo->setCurrentIndex(clampedIndex(doc.params.*t.whole, t.limit));
            break;
        case Rule::KeepPick:
            if (!ui.keepPick) break;
            // On the way to the control, a stored value other than 1 selects the first entry.
            if (toRecord)
                doc.params.starCatalogKeepPick = ui.keepPick->currentIndex();
            else
                ui.keepPick->setCurrentIndex(doc.params.starCatalogKeepPick == 1 ? 1 : 0);
            break;
        case Rule::KeepUnit:
            if (!ui.keepUnit) break;
            // The numbering is reversed: index 0 is metric 1, a star count, and index 1 is metric
            // 0, a percentage. An empty selection counts as a star count.
            if (toRecord)
                doc.params.starCatalogKeepMetric = ui.keepUnit->currentIndex() != 1 ? 1 : 0;
            else
                ui.keepUnit->setCurrentIndex(doc.params.starCatalogKeepMetric != 0 ? 0 : 1);
            break;
        case Rule::KeepNumber:
            if (!ui.keepAmount || !ui.keepUnit) break;
            // One number box serves two fields. Only the field of the chosen unit is written, so
            // the other keeps its last value and reappears when a record with that metric is
            // loaded.
            if (toRecord) {
                // Reads the combo box, not the record; both agree because KeepUnit ran just
                // before. Adding 0.5 rounds the count, so 12.6 is stored as 13 and 12.4 as 12.
                if (ui.keepUnit->currentIndex() == 1)
                    doc.params.starCatalogKeepPercent = float(ui.keepAmount->value());
                else
                    doc.params.starCatalogKeepCount = int32_t(ui.keepAmount->value() + 0.5);
            } else {
                const double shown = doc.params.starCatalogKeepMetric != 0 ? double(doc.params.starCatalogKeepCount)
                                                                       : double(doc.params.starCatalogKeepPercent);
                // Only the percentage can be NaN, the count being an integer; it is shown as 0.
                ui.keepAmount->setValue(std::isnan(shown) ? 0.0 : shown);
            }
            break;
        case Rule::StructureDepth:
            if (!ui.structureDepthGroup) break;
            // One check box drives two fields. Showing looks at resolveDistance alone, so a loaded
            // record whose manualAnchorOn differs is brought into line by the next pass to the
            // record.
            if (toRecord) {
                doc.params.resolveDistance = ui.structureDepthGroup->isChecked();
                doc.params.manualAnchorOn = doc.params.resolveDistance;
            } else {
                ui.structureDepthGroup->setChecked(doc.params.resolveDistance);
            }
            break;
        case Rule::Synthetic:
            if (!ui.syntheticSection) break;
            if (toRecord) {
                const bool on = ui.syntheticSection->isChecked();
                doc.params.syntheticStarsEnabled = on;
                // Switching off does not bring back an earlier mode: it is chosen anew, 2 for an
                // image pair and 0 otherwise.
                doc.params.starInputMode = on ? 3 : (img.pairMode ? 2 : 0);
            } else {
                // Either field is enough to check the section. A record with mode 3 but the flag
                // off shows as on, and the next pass to the record sets both.
                ui.syntheticSection->setChecked(doc.params.syntheticStarsEnabled || doc.params.starInputMode == 3);
            }
            break;
        case Rule::Distance:
            // Only "Use this distance" writes the record side.
            if (toRecord || !ui.anchorDistance || !ui.anchorDistanceUnit) break;
            {
                int unit = doc.params.anchorDistanceUnit;
                // The index also subscripts kParsecsPerDistanceUnit below, so it has to be brought
                // into 0..4 before use.
                if (unit < 0 || unit > 4) unit = 1;
                ui.anchorDistanceUnit->setCurrentIndex(unit);
                const double pc = doc.params.anchorDistancePc;
                // A finite positive distance is converted to the unit, infinity shows as the
                // largest number the box takes, and zero, negatives and NaN show as 0, since NaN >
                // 0.0 is false.
                ui.anchorDistance->setValue(pc > 0.0 && std::isfinite(pc) ? pc / kParsecsPerDistanceUnit[unit]
                                                                          : (pc > 0.0 ? ui.anchorDistance->maximum() : 0.0));
            }
            break;
        case Rule::ColorEntries:
            if (!ui.colorDepthGroup) break;
            if (toRecord) {
                std::vector<qve::ColorDepthEntry> entries;
                // Entries are written in row order without gaps, because the way back matches them
                // to rows by position. A row lacking its widgets still yields an entry, switched
                // off and with zeros.
                for (const ColorDepthRowWidgets& row : ui.colorDepthRows) {
                    qve::ColorDepthEntry entry;
                    entry.enabled = row.enabled && row.enabled->isChecked();
                    entry.red = float(row.color.redF());
                    entry.green = float(row.color.greenF());
                    entry.blue = float(row.color.blueF());
                    // Both controls count in hundredths: 45 is stored as 0.45.
                    entry.range = float((row.range ? row.range->value() : 0) / 100.0);
                    entry.depth = float((row.depth ? row.depth->value() : 0) / 100.0);
                    entries.push_back(entry);
                }
                doc.params.colorDepthEntries = joinColorDepthEntries(entries).toStdString();
            } else {
                const auto parsed = parseColorDepthRows(QString::fromStdString(doc.params.colorDepthEntries));
                // Stops at the shorter list: entries beyond the existing rows are not shown, and
                // rows without an entry keep what they have. The next pass to the record writes
                // the existing rows only, so surplus entries are then dropped.
                for (size_t i = 0; i < parsed.size() && i < ui.colorDepthRows.size(); ++i) {
                    // An entry that could not be read leaves its row unchanged while the later
                    // ones still land in their own rows.
                    if (!parsed[i]) continue;
                    ColorDepthRowWidgets& row = ui.colorDepthRows[i];
                    const qve::ColorDepthEntry& entry = *parsed[i];
                    // NaN needs its own test because std::clamp returns it unchanged, and QColor
                    // accepts only channels within 0..1 here.
                    const auto channel = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
                    if (row.enabled) row.enabled->setChecked(entry.enabled);
                    // row.color is what the pass to the record reads; the swatch merely displays
                    // it, so the two must be set together.
                    row.color = QColor::fromRgbF(channel(entry.red), channel(entry.green), channel(entry.blue), 1.0f);
                    if (row.swatch) row.swatch->setStyleSheet(QStringLiteral("background:%1;").arg(row.color.name()));
                    if (row.range) row.range->setValue(colorDepthSliderPosition(entry.range));
                    if (row.depth) row.depth->setValue(colorDepthSliderPosition(entry.depth));
                }
            }
            break;
        case Rule::AfterProfiling:
            // Takes the values back from the controls rather than from the record, so the stored
            // copy has the sliders' resolution and range.
            if (!toRecord) starProfilingFromControls();
            break;
        case Rule::AfterUnmatched:
            if (!toRecord && ui.keepRow) ui.keepRow->setVisible(doc.params.starCatalogUnmatched == 2);
            break;
        case Rule::AfterFrameRate:
            if (!toRecord) refreshFlybyControls();
            break;
        }
        // Convergence is set by hand only while the automatic one is off.
        if (t.check == &W::autoConvergence && ui.autoConvergence && ui.convergence)
            setSliderRowEnabled(ui.convergence, !ui.autoConvergence->isChecked());
    }
    // As the "auto" box itself does: the slider and its field only, since
    // the box sits on the same row and must stay usable.
    if (!toRecord && ui.floorAuto && ui.backgroundFloor) {
        // Runs only when the controls are being filled; on a pass to the record these two widgets
        // keep their enabled state.
        ui.backgroundFloor->setEnabled(!doc.params.floorAuto);
        if (ui.backgroundFloorEdit) ui.backgroundFloorEdit->setEnabled(!doc.params.floorAuto);
    }
}

// The anchor distance and its unit are left out: the Distance rule returns early in this
// direction.
void MainWindow::syncParamsFromUi() { transferControls(true); }

void MainWindow::syncUiFromParams() {
    // The old state is saved and put back rather than cleared, so a call made while changes are
    // already suspended does not end the caller's suspension early.
    const bool wasSuspended = suspendParamChanges;
    suspendParamChanges = true;
    transferControls(false);
    // The status of the catalogue depth follows the rows just written
    // (Depth exaggeration, the depth model, the synthetic switch).
    updateCatalogDepthStatus();
    updatePostControls();
    // Taken after the transfer and before the refresh, so that the key belongs to the settings
    // just loaded and the refresh already finds it in place.
    colorDepthAppliedKey = colorDepthSettingsKey();
    refreshColorDepthApplyState();
    suspendParamChanges = wasSuspended;
}

// Keeps a second copy of the star profiling settings outside the record, which
// restoreStarProfilingControls() later puts back. A missing control leaves its stored value alone.
// Slider units are hundredths: 35 is kept as 0.35.
void MainWindow::starProfilingFromControls() {
    if (ui.starProfilingSection) starProfilingSoftEdges = ui.starProfilingSection->isChecked();
    if (ui.starGlow) starProfilingGlow = float(ui.starGlow->value()) * 0.01f;
    if (ui.starSoftness) starProfilingSoftness = float(ui.starSoftness->value()) * 0.01f;
}

// Puts the stored copy back into the three controls as a single change: their signals are blocked
// while they are set, and onParamChanged() is called once at the end. The record is not written
// here directly.
void MainWindow::restoreStarProfilingControls() {
    QObject* const blocked[] = {ui.starProfilingSection, ui.starGlow, ui.starSoftness};
    bool wasBlocked[3] = {};
    // Remembers each control's earlier blocking state, so that one already blocked by a caller
    // stays blocked afterwards. Both loops skip missing controls.
    for (int i = 0; i < 3; ++i)
        if (blocked[i]) wasBlocked[i] = blocked[i]->blockSignals(true);
    if (ui.starProfilingSection) ui.starProfilingSection->setChecked(starProfilingSoftEdges);
    if (ui.starGlow) setSliderFromValue(ui.starGlow, double(starProfilingGlow) * 100.0, 1.0);
    if (ui.starSoftness) setSliderFromValue(ui.starSoftness, double(starProfilingSoftness) * 100.0, 1.0);
    for (int i = 0; i < 3; ++i)
        if (blocked[i]) blocked[i]->blockSignals(wasBlocked[i]);
    // The value fields missed the blocked value changes.
    if (ui.starGlowEdit && ui.starGlow) ui.starGlowEdit->setText(QString::number(ui.starGlow->value() * 0.01, 'f', 2));
    // Written with two decimals in the record's units, so a slider at 35 reads "0.35".
    if (ui.starSoftnessEdit && ui.starSoftness)
        ui.starSoftnessEdit->setText(QString::number(ui.starSoftness->value() * 0.01, 'f', 2));
    onParamChanged();
}

// Draws on two sources: background scale, threshold, minimum brightness and radius come straight
// from the controls, the edge, wipe and cluster settings from doc.params. A moved glow slider
// therefore counts only once it has been written to the record, as syncParamsFromUi() does.
qve::StarDetectParams MainWindow::starDetectParamsFromControls() const {
    qve::StarDetectParams d;
    // Starting values: those with a control of their own below stand only if that control does not
    // exist, and those taken from the record are always replaced.
    d.bgScale = 6.0f;
    d.threshold = 6.0f;
    d.minBrightness = 0.1f;
    d.maxStarRadius = 14;
    d.companionWipe = 0.0f;
    d.splitPersistence = 0.0f;
    // Independent of the maxStars slider, which goes to starMaxRendered and does not limit
    // detection here.
    d.maxStars = 2000000;
    d.softEdges = true;
    d.edgeGlow = 1.0f;
    d.edgeSoftness = 1.0f;
    d.peakSeparation = 3;
    d.minProminence = 0.02f;
    d.glowMarginMax = 8;
    // Scaled in double so a slider at 10 gives 0.1f, the value its field
    // shows and the cache keys write.
    if (ui.backgroundScale) d.bgScale = float(ui.backgroundScale->value() * 0.1);
    if (ui.threshold) d.threshold = float(ui.threshold->value() * 0.1);
    if (ui.minBrightness) d.minBrightness = float(ui.minBrightness->value() * 0.01);
    if (ui.maxStarRadius) d.maxStarRadius = ui.maxStarRadius->value();
    d.softEdges = doc.params.starSoftEdges;
    d.edgeGlow = doc.params.starEdgeGlow;
    d.edgeSoftness = doc.params.starEdgeSoftness;
    d.companionWipe = doc.params.starCompanionWipe;
    // The check box becomes a number: 0.6 when on, 0 when off.
    d.splitPersistence = doc.params.starClusterSplit ? 0.6f : 0.0f;
    return d;
}

// Read from the slider on each call, as the transfer table has no rule for it. Without the slider
// the result equals a position of 20.
float MainWindow::foregroundPop() const {
    return ui.foregroundPop ? float(ui.foregroundPop->value() * 0.01) : 0.2f;
}

void MainWindow::updateMaxStarsRange() {
    if (!ui.maxStars) return;
    // The count is capped at 2^30 while still a size_t, so the cast to int cannot overflow. An
    // empty star list gives a maximum of 1, not 0.
    const int n = std::max<int>(1, int(std::min<size_t>(img.stars.size(), size_t(1) << 30)));
    if (n == ui.maxStars->maximum()) return;
    // Lowering the maximum can move the slider's value, and the signal would then look like a
    // change made by the user. With signals blocked, the text field has to be rewritten by hand
    // below.
    const bool wasBlocked = ui.maxStars->blockSignals(true);
    // A value this count cannot show stays held for a later image.
    setHeldMaximum(ui.maxStars, n);
    // Position 0 means no limit and is shown as "All".
    if (ui.maxStarsEdit)
        ui.maxStarsEdit->setText(ui.maxStars->value() == 0 ? QStringLiteral("All") : QString::number(ui.maxStars->value()));
    ui.maxStars->blockSignals(wasBlocked);
}
