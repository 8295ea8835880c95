// Reaches into DepthEditorWindow for what its tools and effect rows will
// drive once they exist (current settings, a region's cover, the resize
// timer), and provides the small depth maps the editor tests share.
#pragma once

#include "editors/depth_canvas.h"
#include "editors/depth_editor_window.h"
#include "editors/gradient_angle_dial.h"

#include "engine/depth_actions.h"
#include "engine/image.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <vector>

// Forwards to private members of DepthEditorWindow, so the window must declare this class a
// friend. The references and pointers lead to the window's live state and must not be used after
// it is destroyed.
class DepthEditorTestAccess {
public:
    static qve::DepthAction& settings(DepthEditorWindow& w) { return w.settings_; }
    // Writing to a cover this way does not recompute the depth shown, so editorIsConsistent can
    // report a stale result until the editor applies its regions again. The index is not checked.
    static qve::Image& cover(DepthEditorWindow& w, int index) { return w.regions_[index].cover; }
    static qve::Image& result(DepthEditorWindow& w) { return w.result_; }
    // The flag alone changes nothing on screen; the display image has to be rebuilt after it is
    // set, in this order.
    static void setShowSelection(DepthEditorWindow& w, bool on) {
        w.showSelection_ = on;
        w.updateDisplayImage();
    }
    static QWidget* canvas(DepthEditorWindow& w) { return w.canvas_; }
    static QTimer* resizeTimer(DepthEditorWindow& w) { return w.resizeTimer_; }
    static double automaticScale(const DepthEditorWindow& w) { return w.automaticWorkingScale(); }
    static QToolButton* first(DepthEditorWindow& w) { return w.firstButton_; }
    static QToolButton* previous(DepthEditorWindow& w) { return w.previousButton_; }
    static QToolButton* next(DepthEditorWindow& w) { return w.nextButton_; }
    static QToolButton* last(DepthEditorWindow& w) { return w.lastButton_; }
    static QToolButton* remove(DepthEditorWindow& w) { return w.deleteButton_; }
    static QToolButton* clearAll(DepthEditorWindow& w) { return w.clearButton_; }
    static QToolButton* undo(DepthEditorWindow& w) { return w.undoButton_; }
    static QToolButton* redo(DepthEditorWindow& w) { return w.redoButton_; }
    // The tool number indexes the array directly, so it must be one the window has a button for.
    static QToolButton* toolButton(DepthEditorWindow& w, int tool) { return w.toolButtons_[tool]; }
    static QToolButton* source(DepthEditorWindow& w) { return w.sourceButton_; }
    static QToolButton* overlay(DepthEditorWindow& w) { return w.overlayButton_; }
    static QComboBox* effect(DepthEditorWindow& w) { return w.effectCombo_; }
    static QComboBox* mode(DepthEditorWindow& w) { return w.modeCombo_; }
    static QLineEdit* directionBox(DepthEditorWindow& w) { return w.directionBox_; }
    static GradientAngleDial* dial(DepthEditorWindow& w) { return w.dial_; }
    static bool sliderDragging(DepthEditorWindow& w) { return w.sliderDragging_; }
    static QToolButton* wholeCanvas(DepthEditorWindow& w) { return w.wholeCanvasButton_; }
    static QToolButton* fit(DepthEditorWindow& w) { return w.fitButton_; }
    static QComboBox* resolution(DepthEditorWindow& w) { return w.resolutionCombo_; }
    static QWidget* brushRow(DepthEditorWindow& w) { return w.brushRow_; }
    static QWidget* optionsRow(DepthEditorWindow& w) { return w.optionsRow_; }
    static QWidget* toleranceBlock(DepthEditorWindow& w) { return w.toleranceBlock_; }
    static QWidget* sourceBlock(DepthEditorWindow& w) { return w.sourceBlock_; }
    // The slider rows by their label text as built ("Feather:", ...); the
    // effect row's shared rows are "main" and "second".
    static QSlider* slider(DepthEditorWindow& w, const QString& name) { return row(w, name).slider; }
    static QLineEdit* box(DepthEditorWindow& w, const QString& name) { return row(w, name).box; }
    static QLabel* label(DepthEditorWindow& w, const QString& name) { return row(w, name).label; }
    static bool gizmoValid(DepthEditorWindow& w) { return w.gizmoValid_; }
    // Builds a new point from two members, so the caller holds a snapshot that does not follow
    // later gizmo changes; the half size and scale below work the same way.
    static qve::ImagePoint gizmoCentre(DepthEditorWindow& w) { return {w.gizmoCentreX_, w.gizmoCentreY_}; }
    static qve::ImagePoint gizmoHalf(DepthEditorWindow& w) { return {w.gizmoHalfW_, w.gizmoHalfH_}; }
    static qve::ImagePoint gizmoScale(DepthEditorWindow& w) { return {w.gizmoScaleX_, w.gizmoScaleY_}; }
    static int gizmoHandleAt(DepthEditorWindow& w, QPoint p) { return w.gizmoHandleAt(p); }
    static bool rulerShown(DepthEditorWindow& w) { return w.rulerShown_; }
    static const std::vector<qve::ImagePoint>& outline(DepthEditorWindow& w) { return w.outline_; }
    static double tolerance(DepthEditorWindow& w) { return w.tolerance_; }
    static double brushLevel(DepthEditorWindow& w) { return w.brushLevel_; }
    static const qve::Image& strokeMask(DepthEditorWindow& w) { return w.strokeMask_; }
    // Calls the stamping step directly with a point in image form, without going through a mouse
    // event.
    static void stamp(DepthEditorWindow& w, qve::ImagePoint c) { w.stampBrush(c); }
    static const std::vector<ThemedToolButton>& themedButtons(DepthEditorWindow& w) { return w.themedButtons_; }

private:
    // Finds a slider row by comparing the name with a table of addresses inside this window. A
    // name that is not listed yields the Feather row, so a new row needs an entry here before
    // tests can reach it.
    static DepthEditorWindow::SliderRow& row(DepthEditorWindow& w, const QString& name) {
        const std::pair<const char*, DepthEditorWindow::SliderRow*> rows[] = {
            {"Tolerance:", &w.toleranceRow_}, {"Source:", &w.sourceRow_},       {"Feather:", &w.featherRow_},
            {"Grow/shrink:", &w.growRow_},    {"Amount:", &w.amountRow_},       {"Brush size:", &w.brushSizeRow_},
            {"Softness:", &w.softnessRow_},   {"Opacity:", &w.opacityRow_},     {"Level:", &w.levelRow_},
            {"main", &w.mainRow_},            {"second", &w.secondRow_},        {"Shadows:", &w.shadowsRow_},
            {"Midtones:", &w.midtonesRow_},   {"Highlights:", &w.highlightsRow_}, {"Low:", &w.lowRow_},
            {"High:", &w.highRow_},           {"Peak steps:", &w.peakRow_},     {"Smoothness:", &w.smoothnessRow_},
            {"Levels:", &w.levelsRow_}};
        for (const auto& [n, r] : rows)
            if (name == QLatin1String(n)) return *r;
        return w.featherRow_;
    }
};

// Every cover has the working size, and the depth shown is the regions
// applied to the base depth, as a fresh recompute would give it (for an
// editor opened without a guide, between gestures).
inline ::testing::AssertionResult editorIsConsistent(const DepthEditorWindow& w) {
    const qve::Image& base = w.baseDepth();
    // Sizes are compared before the recompute, so a cover left at an old working size is reported
    // with its region number and not as a stale result.
    for (std::size_t i = 0; i < w.regions().size(); ++i) {
        const qve::Image& c = w.regions()[i].cover;
        if (c.width != base.width || c.height != base.height)
            return ::testing::AssertionFailure() << "region " << i << " cover " << c.width << "x" << c.height
                                                 << ", working size " << base.width << "x" << base.height;
    }
    qve::Image fresh;
    // The empty image takes the place of the guide, which is why the check suits just editors
    // opened without one.
    qve::applyDepthActions(base, w.regions(), qve::Image(), fresh);
    // Samples are compared bit for bit with no tolerance, so the editor's own updates must give
    // exactly what a full pass over the regions gives.
    if (fresh.samples != w.result().samples) return ::testing::AssertionFailure() << "result is stale";
    return ::testing::AssertionSuccess();
}

// A smooth depth map with structure at every scale the tests use.
inline qve::Image waveDepth(int width, int height, double period = 40.0) {
    qve::Image d(width, height, 1, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            d.samples[std::size_t(y) * width + x] =
                float(0.5 + 0.35 * std::sin(x * 6.283185307 / period) * std::cos(y * 6.283185307 / (period * 1.3)));
    return d;
}

// 1 inside the axis-aligned box [x0, x1) x [y0, y1), else 0.
inline qve::Image boxCover(int width, int height, int x0, int y0, int x1, int y1) {
    qve::Image c(width, height, 1, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) c.samples[std::size_t(y) * width + x] = 1.0f;
    return c;
}

// Averages the absolute difference per sample: {0, 0.5} against {0.5, 0.5} gives 0.25. Differing
// sample counts or empty images return 1e9, which fails a check for a small difference but would
// satisfy one for a large difference. Only the counts are compared, so a 2 by 3 image is accepted
// against a 3 by 2 one.
inline double meanAbsDifference(const qve::Image& a, const qve::Image& b) {
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return 1e9;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) sum += std::abs(double(a.samples[i]) - b.samples[i]);
    return sum / double(a.samples.size());
}
