// The depth editor's self-test methods: its history (one step per edit,
// exact undo and redo, small steps, a byte budget that keeps the newest
// step), effect None and the deferred transform drag, the "Peak steps:"
// curve and its controls, and the tool option rows. Each drives the
// editor's own operations on small synthetic maps.
#include "editors/depth_editor_window.h"

#include "app/undo_stack.h"
#include "engine/region_tools.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>

#include <algorithm>
#include <cmath>

using qve::DepthAction;
using qve::Image;

namespace {

// Counts the failure even when report is null, so a caller that wants just the number can leave
// the text out.
void note(QString* report, int& failures, const QString& line) {
    if (report) *report += line + '\n';
    ++failures;
}

// The "Peak steps:" curve as the check expects it: 1 .. 5000 px, cubic.
double peakSize(int p) { return 1.0 + 4999.0 * std::pow(p / 1000.0, 3.0); }
// Inverse of peakSize, rounded to a whole slider position. 50 px gives cbrt(49 / 4999) * 1000 =
// 214.01, so position 214, which peakSize turns back into 49.99 px. Sizes at or beyond either end
// go straight to 0 or 1000.
int peakPosition(double s) {
    if (s <= 1.0) return 0;
    if (s >= 5000.0) return 1000;
    return std::clamp(int(std::lround(std::cbrt((s - 1.0) / 4999.0) * 1000.0)), 0, 1000);
}

// Gives the fewest digits that still read back as the same double, so a failure line shows even a
// tiny difference.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// A ramp from 0 to 1 that restarts after 97 samples. 97 is not a divisor of the 64-sample row, so
// consecutive rows differ and a shift in either direction alters the picture.
Image selftestDepth(int width, int height) {
    Image d(width, height, 1, 0);
    for (std::size_t i = 0; i < d.samples.size(); ++i) d.samples[i] = float(int(i % 97)) / 96.0f;
    return d;
}

// 1 on columns x0 <= x < x1 and rows y0 <= y < y1 of a 64 x 48 cover.
Image selftestRectCover(int x0, int y0, int x1, int y1) {
    // The row stride is the literal 64 and the bounds are not clamped, so callers must stay within
    // 0..64 and 0..48.
    Image c(64, 48, 1, 0);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) c.samples[std::size_t(y) * 64 + x] = 1.0f;
    return c;
}

// Weights each sample by 1 to 13 according to its index. A plain sum would stay the same when
// values merely change places; this one usually does not.
double depthChecksum(const Image& d) {
    double sum = 0.0;
    for (std::size_t i = 0; i < d.samples.size(); ++i) sum += double(i % 13 + 1) * d.samples[i];
    return sum;
}

// Average column weighted by coverage. Returns -1, left of every real column, when the cover is
// empty or sums to nothing.
double coverCentroidX(const Image& c) {
    if (c.empty()) return -1.0;
    double weighted = 0.0, total = 0.0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const double v = c.samples[std::size_t(y) * c.width + x];
            weighted += x * v;
            total += v;
        }
    return total > 0.0 ? weighted / total : -1.0;
}

}  // namespace

// Puts the editor in a known state: the same depth as full and base map, no guide, source or
// regions, and an empty history. The tool and settings_ keep their values, so a test sets those it
// depends on itself.
void DepthEditorWindow::selftestLoadInputs(const Image& depth) {
    fullDepth_ = depth;
    baseDepth_ = depth;
    fullGuide_ = Image();
    baseGuide_ = Image();
    sourceImage_ = QImage();
    underlayImage_ = QImage();
    regions_.clear();
    current_ = -1;
    brushRegion_ = -1;
    // The mask has to match the new depth's size, and starts with nothing selected.
    selectionMask_ = Image(depth.width, depth.height, 1, 0);
    if (history_) history_->clear();
    // Runs last so that result_ is rebuilt from the new inputs with no region left in the list.
    recomputeDepth();
}

// Condenses the state that undo must restore into one comparable line. The cover is reduced to its
// sum, which a pure move leaves alone; such a move shows up through the checksum of the resulting
// depth instead.
QString DepthEditorWindow::selftestSignature() const {
    QString s = QStringLiteral("n=%1").arg(regions_.size());
    for (const DepthAction& r : regions_) {
        double cover = 0.0;
        for (float v : r.cover.samples) cover += v;
        s += QStringLiteral(" [fx=%1 amt=%2 fe=%3 gr=%4 cov=%5]")
                 .arg(r.type)
                 .arg(r.p1, 0, 'f', 6)
                 .arg(QString::number(r.feather, 'g', QLocale::FloatingPointShortest))
                 .arg(r.grow)
                 .arg(cover, 0, 'f', 4);
    }
    return s + QStringLiteral(" depth=%1").arg(depthChecksum(result_), 0, 'f', 4);
}

// isVisibleTo asks whether a widget would show if its ancestor did, so the answer holds even while
// the editor window itself is not on screen. A missing widget reads as 0.
QString DepthEditorWindow::selftestRowSignature() const {
    const auto shown = [](const QWidget* w, const QWidget* ancestor) {
        return w && ancestor && w->isVisibleTo(ancestor) ? 1 : 0;
    };
    return QStringLiteral("tol=%1 src=%2 row=%3")
        .arg(shown(toleranceBlock_, optionsRow_))
        .arg(shown(sourceBlock_, optionsRow_))
        .arg(shown(optionsRow_, this));
}

// snapshots[0] is the state before any edit and snapshots[i] the state after edit i. Undo and redo
// are then checked by walking this list backwards and forwards.
int DepthEditorWindow::selftestUndoRedo(QString* report) {
    int failures = 0;
    selftestLoadInputs(selftestDepth(64, 48));
    QStringList snapshots{selftestSignature()};

    // The budget the window promises its history: without it a long
    // session of large coverages keeps every step alive.
    if (!history_ || history_->maxBytes() != kHistoryBytes)
        note(report, failures,
             QStringLiteral("  the history has no %1-byte budget (limit %2)")
                 .arg(kHistoryBytes)
                 .arg(history_ ? history_->maxBytes() : 0));

    // Runs one edit and records its signature. An edit that leaves the signature unchanged is
    // reported, because undoing it could not be told from doing nothing.
    const auto step = [&](const char* label, const std::function<void()>& edit) {
        edit();
        const QString now = selftestSignature();
        if (now == snapshots.back())
            note(report, failures, QStringLiteral("  '%1' changed nothing - the step is untestable").arg(label));
        snapshots.push_back(now);
    };
    step("add a region", [&] { addRegion(selftestRectCover(4, 4, 30, 24)); });
    step("change its effect", [&] {
        // Both fields change before the single apply call, since the tally further down expects
        // one history step for the pair.
        settings_.type = 1;
        settings_.p1 = 0.4;
        applySettingsToCurrentRegion();
    });
    step("feather it", [&] {
        settings_.feather = 3.0f;
        applySettingsToCurrentRegion();
    });
    step("add a second", [&] { addRegion(selftestRectCover(20, 10, 60, 40)); });
    step("transform the second", [&] {
        // Sets the gizmo fields directly instead of simulating a mouse drag. The start cover is
        // copied before the transform runs, because the transform changes the region's own cover.
        gizmoStartCover_ = regions_[current_].cover;
        gizmoCentreX_ = 32.0;
        gizmoCentreY_ = 24.0;
        gizmoHalfW_ = 20.0;
        gizmoHalfH_ = 15.0;
        gizmoOffsetX_ = 5.0;
        gizmoOffsetY_ = -3.0;
        gizmoAngle_ = 0.3;
        gizmoScaleX_ = 1.2;
        gizmoScaleY_ = 0.8;
        applyGizmoTransform(true);
        commitGizmo();
        recomputeDepth();
    });
    step("delete the first", [&] {
        // Deletion works on the current region, so the first one is selected beforehand. Selecting
        // must not add a history step, or the count below would exceed the number of edits.
        selectRegion(0);
        deleteCurrentRegion();
    });
    step("add a third", [&] { addRegion(selftestRectCover(0, 0, 12, 12)); });
    step("clear all", [&] { clearAllRegions(); });

    // The first snapshot precedes all edits, hence the minus one: nine snapshots stand for eight
    // edits.
    const int edits = int(snapshots.size()) - 1;
    const int steps = history_ ? history_->undoCount() : 0;
    if (steps != edits) note(report, failures, QStringLiteral("  %1 edits produced %2 history steps").arg(edits).arg(steps));

    if (history_) {
        // Each undo must land on the snapshot before it, down to snapshots[0]. A mismatch ends the
        // walk early, so steps may remain and the redo pass may start from the wrong state; one
        // broken undo can therefore produce several report lines.
        for (int n = edits - 1; n >= 0; --n) {
            history_->undo();
            const QString now = selftestSignature();
            if (now != snapshots[n]) {
                note(report, failures,
                     QStringLiteral("  undo to step %1:\n    want %2\n    got  %3").arg(n).arg(snapshots[n], now));
                break;
            }
        }
        if (history_->undoCount() > 0) note(report, failures, QStringLiteral("  history did not empty"));
        for (int i = 1; i <= edits; ++i) {
            history_->redo();
            const QString now = selftestSignature();
            if (now != snapshots[i]) {
                note(report, failures,
                     QStringLiteral("  redo to step %1:\n    want %2\n    got  %3").arg(i).arg(snapshots[i], now));
                break;
            }
        }
        // A 64 x 48 cover at four bytes a sample takes 12288 bytes, so this limit of 147456 equals
        // twelve covers for the eight edits.
        if (history_->bytesHeld() > 0x24000)
            note(report, failures,
                 QStringLiteral("  history holds %1 bytes, far more than the few coverages it should")
                     .arg(history_->bytesHeld()));
    }

    // A separate stack with its own small limit: two steps of 12288 bytes fill the 24576 allowed.
    // Eight pushes must therefore evict; up to three remaining steps are accepted.
    UndoStack budget;
    budget.setMaxBytes(0x6000);
    budget.trimToLimits();
    for (int i = 0; i < 8; ++i) budget.push(QStringLiteral("x"), [] {}, [] {}, 0x3000);
    if (budget.undoCount() > 3)
        note(report, failures, QStringLiteral("  the byte budget did not evict: %1 steps held").arg(budget.undoCount()));
    // Eviction must stop before the stack is empty, or the latest edit could not be undone.
    if (budget.undoCount() < 1) note(report, failures, QStringLiteral("  the byte budget evicted everything"));
    return failures;
}

// Compares four checksums of the result: d0 with no region, g with the Offset applied, o just
// after the gizmo is grabbed and t after release. The drag is right when o equals d0, stays put
// during the moves, and t differs from both o and g.
int DepthEditorWindow::selftestEffectNone(QString* report) {
    int failures = 0;
    selftestLoadInputs(selftestDepth(64, 48));
    const double d0 = depthChecksum(result_);

    // p1 is nonzero on purpose, so an unchanged depth shows that the type None switches the effect
    // off, not a zero parameter.
    settings_.type = qve::kDepthNone;
    settings_.p1 = 0.4;
    addRegion(selftestRectCover(8, 8, 40, 32));
    if (std::abs(depthChecksum(result_) - d0) > 1e-6)
        note(report, failures, QStringLiteral("  a region with effect None changed the depth"));
    if (regions_.empty() || regions_.back().type != qve::kDepthNone)
        note(report, failures, QStringLiteral("  the region was not recorded with effect None"));
    {
        // settings_ of this window has already been altered, so the default is read from a newly
        // built editor, which is destroyed at the end of the block.
        DepthEditorWindow fresh;
        if (fresh.settings_.type != qve::kDepthNone)
            note(report, failures,
                 QStringLiteral("  a new editor defaults to effect %1, not None").arg(fresh.settings_.type));
    }

    settings_.type = 0;
    settings_.p1 = 0.3;
    applySettingsToCurrentRegion();
    const double g = depthChecksum(result_);
    // The drag checks below look for the effect vanishing and coming back. If Offset made no
    // difference here, they would prove nothing.
    if (std::abs(g - d0) < 1e-6)
        note(report, failures,
             QStringLiteral("  switching that region to Offset changed nothing - the test cannot tell them apart"));

    tool_ = kToolTransform;
    initGizmoFromSelection();
    if (!gizmoValid_) {
        note(report, failures, QStringLiteral("  no gizmo for the selected region"));
        return failures;
    }
    // With scale 1 and origin 0, canvas pixels and map pixels coincide, so the gizmo centre can be
    // used directly as a mouse position.
    displayScale_ = 1.0;
    originX_ = originY_ = 0;
    drawnWidth_ = 64;
    drawnHeight_ = 48;
    const int px = int(gizmoCentreX_ + 0.5);
    const int py = int(gizmoCentreY_ + 0.5);
    canvasMousePress(QPoint(px, py), Qt::LeftButton);
    if (gizmoHandle_ == kHandleNone) {
        note(report, failures, QStringLiteral("  pressing the middle of the gizmo did not grab it"));
        return failures;
    }
    // Grabbing the gizmo takes the region's effect out of the result, which should bring back d0.
    // This value is then the reference for each move.
    const double o = depthChecksum(result_);
    if (std::abs(o - d0) > 1e-6)
        note(report, failures, QStringLiteral("  lifting the dragged region did not restore the untouched depth"));
    // Four moves carry the pointer to (+12, +8), the same point where the button is released.
    for (int k = 1; k <= 4; ++k) {
        canvasMouseMove(QPoint(px + 3 * k, py + 2 * k));
        if (std::abs(depthChecksum(result_) - o) > 1e-6) {
            note(report, failures, QStringLiteral("  the effect was applied mid-drag, at step %1").arg(k));
            break;
        }
    }
    // The cover itself must move during the drag although its effect is held back. The pointer
    // went 12 px right, and more than 1 px of centroid shift is enough; a cover lost on the way
    // gives -1 and fails too.
    if (current_ >= 0 && coverCentroidX(regions_[current_].cover) <= coverCentroidX(gizmoStartCover_) + 1.0)
        note(report, failures, QStringLiteral("  the coverage did not follow the drag"));
    canvasMouseRelease(QPoint(px + 12, py + 8), Qt::LeftButton);
    if (gizmoHandle_ != kHandleNone) note(report, failures, QStringLiteral("  the drag did not end on release"));
    const double t = depthChecksum(result_);
    if (std::abs(t - o) < 1e-6) note(report, failures, QStringLiteral("  releasing the drag did not apply the effect"));
    // Matching g would mean the region ended where it began, and then a drag that was ignored
    // would look like a successful one.
    if (std::abs(t - g) < 1e-6)
        note(report, failures, QStringLiteral("  the region landed exactly where it started - the drag is untestable"));
    return failures;
}

// Checks the expected curve on its own first, then drives the real slider and text box and
// compares them with it.
int DepthEditorWindow::selftestPeakScale(QString* report) {
    int failures = 0;
    for (int p = 1; p <= 1000; ++p)
        if (peakSize(p - 1) - 1e-9 > peakSize(p)) {
            note(report, failures, QStringLiteral("  the curve dips at position %1").arg(p));
            break;
        }
    // Rounding to whole positions costs some accuracy, so 2% or 1 px is allowed, whichever is
    // larger. 400 px goes to position 431 and returns as 401.23, well inside the 8 px permitted.
    for (double s : {2.0, 20.0, 100.0, 400.0, 1200.0, 3000.0, 5000.0}) {
        const double back = peakSize(peakPosition(s));
        if (std::abs(back - s) > std::max(1.0, 0.02 * s))
            note(report, failures, QStringLiteral("  %1 px round-trips to %2").arg(shortest(s), shortest(back)));
    }
    const int p50 = peakPosition(50.0);
    // Positions 214 and 215 give 49.99 and 50.68 px, a step of about 0.7. A linear slider over the
    // same range would move about 5 px per tick.
    if (peakSize(p50 + 1) - peakSize(p50) > 1.5)
        note(report, failures,
             QStringLiteral("  at 50 px one tick jumps %1 px - too coarse to tune")
                 .arg(shortest(peakSize(p50 + 1) - peakSize(p50))));

    QSlider* slider = peakRow_.slider;
    QLineEdit* box = peakRow_.box;
    if (slider) {
        if (slider->maximum() != 1000) note(report, failures, QStringLiteral("  the slider's range is not the curve's"));
        settings_.type = 7;
        // Refreshing moves the slider to the nearest position, and a slider that writes back would
        // alter p2. Ticks are about 9 px apart at this size, so 60 px leaves room for rounding but
        // not for a different curve.
        settings_.p2 = 2500.0;
        refreshEffectRows();
        if (std::abs(settings_.p2 - 2500.0) > 60.0)
            note(report, failures, QStringLiteral("  loading 2500 px came back as %1").arg(shortest(settings_.p2)));
        slider->setValue(slider->maximum());
        if (settings_.p2 < 4999.0)
            note(report, failures, QStringLiteral("  the slider hard right gives %1 px").arg(shortest(settings_.p2)));
    }
    // Everything below uses both widgets without further null checks.
    if (!slider || !box) {
        note(report, failures, QStringLiteral("  Peak steps has no typed entry"));
        return failures;
    }
    settings_.type = 7;
    // setText does not emit editingFinished, so the signal is sent by hand, as pressing Enter or
    // leaving the box would do.
    const auto type = [&](const QString& text) {
        box->setText(text);
        emit box->editingFinished();
    };
    for (double v : {7.0, 137.0, 1500.0}) {
        type(QString::number(v, 'f', 0));
        const double p2 = settings_.p2;
        if (std::abs(p2 - v) > std::max(1.0, 0.02 * v))
            note(report, failures, QStringLiteral("  typing %1 set %2 px").arg(shortest(v), shortest(p2)));
        // The tolerance is tiny, so p2 has to lie exactly on a slider position. For a typed 137
        // that is position 301, or 137.33 px, which the looser check above accepts.
        if (std::abs(peakSize(slider->value()) - p2) > 1e-6)
            note(report, failures, QStringLiteral("  the slider did not follow the typed %1").arg(shortest(v)));
        // One pixel of slack lets the box show a rounded number.
        if (std::abs(box->text().toDouble() - p2) > 1.0)
            note(report, failures, QStringLiteral("  the box reads %1 while %2 px is set").arg(box->text(), shortest(p2)));
    }
    type(QStringLiteral("999999"));
    if (std::abs(settings_.p2 - 5000.0) > 1.0)
        note(report, failures, QStringLiteral("  an over-range entry gave %1 px").arg(shortest(settings_.p2)));
    // Remembers the value left by the over-range entry; text that is not a number must leave it
    // alone and be replaced in the box.
    const double before = settings_.p2;
    type(QStringLiteral("abc"));
    if (std::abs(settings_.p2 - before) > 1e-9) note(report, failures, QStringLiteral("  unparseable text changed the value"));
    if (box->text() == QLatin1String("abc")) note(report, failures, QStringLiteral("  unparseable text was left in the box"));
    slider->setValue(peakPosition(300.0));
    if (std::abs(box->text().toDouble() - 300.0) > 6.0)
        note(report, failures, QStringLiteral("  moving the slider to 300 px left the box at %1").arg(box->text()));
    return failures;
}

int DepthEditorWindow::selftestAdjustRows(QString* report) {
    int failures = 0;
    struct Row {
        int tool;            // -1: keep the tool
        int underlay;        // -1: leave the underlay alone
        const char* expected;
        const char* label;
    };
    // The rows run in order and build on each other: -1 keeps what an earlier row set. The third
    // row still has the wand from the second, and the fourth still has the source from the third,
    // so reordering them changes the expected results.
    static const Row rows[] = {
        {0, 0, "tol=0 src=0 row=0", "lasso, no source"},
        {4, -1, "tol=1 src=0 row=1", "wand, no source"},
        {-1, 1, "tol=1 src=1 row=1", "wand + source"},
        {0, -1, "tol=0 src=1 row=1", "lasso + source"},
        {-1, 0, "tol=0 src=0 row=0", "back to neither"},
    };
    for (const Row& r : rows) {
        // Writing tool_ directly refreshes nothing, so the rows are updated explicitly.
        // setSourceUnderlay gets no such call and has to bring the rows up to date itself.
        if (r.tool >= 0) {
            tool_ = r.tool;
            updateOptionRows();
        }
        if (r.underlay >= 0) setSourceUnderlay(r.underlay == 1, 0.7);
        const QString got = selftestRowSignature();
        if (got != QLatin1String(r.expected))
            note(report, failures, QStringLiteral("  %1: want %2, got %3").arg(r.label, r.expected, got));
    }

    QSlider* amount = amountRow_.slider;
    if (!amount) {
        note(report, failures, QStringLiteral("  no Amount slider"));
        return failures;
    }
    if (amount->minimum() != 0 || amount->maximum() != 100)
        note(report, failures,
             QStringLiteral("  Amount range is %1..%2, not 0..100").arg(amount->minimum()).arg(amount->maximum()));

    Image flat(32, 24, 1, 0);
    std::fill(flat.samples.begin(), flat.samples.end(), 0.5f);
    selftestLoadInputs(flat);
    Image whole(32, 24, 1, 0);
    std::fill(whole.samples.begin(), whole.samples.end(), 1.0f);
    addRegion(whole);

    // The slider counts hundredths, so 40 must arrive in the region as 0.4.
    amount->setValue(40);
    const double reached = regions_.empty() ? -1.0 : regions_[0].amount;
    if (regions_.empty() || std::abs(reached - 0.4) > 1e-9)
        note(report, failures, QStringLiteral("  Amount 40 did not reach the region (intensity=%1)").arg(shortest(reached)));

    // Visits effects that may fill the mode combo and measures their entries in the combo's own
    // font. An effect that leaves the combo empty is skipped.
    for (int type : {2, 4, 7}) {
        settings_.type = type;
        refreshEffectRows();
        if (!modeCombo_ || modeCombo_->count() == 0) continue;
        const QFontMetrics metrics(modeCombo_->font());
        int widest = 0;
        QString widestText;
        for (int i = 0; i < modeCombo_->count(); ++i) {
            const int advance = metrics.horizontalAdvance(modeCombo_->itemText(i));
            if (advance > widest) widest = advance, widestText = modeCombo_->itemText(i);
        }
        // Text exactly as wide as the minimum fails as well, because the combo's frame and arrow
        // need space beside it.
        if (widest >= modeCombo_->minimumWidth())
            note(report, failures,
                 QStringLiteral("  effect %1: combo min width %2 does not fit \"%3\" (%4 px of text)")
                     .arg(type)
                     .arg(modeCombo_->minimumWidth())
                     .arg(widestText)
                     .arg(widest));
    }

    if (!regions_.empty()) {
        // Changes the region behind the slider's back, which still stands at 40. Selecting the
        // region again must then load 75, even though it was the one being edited.
        regions_[0].amount = 0.75;
        selectRegion(0);
        if (amount->value() != 75)
            note(report, failures,
                 QStringLiteral("  selecting a region did not load its Amount (slider=%1, want 75)").arg(amount->value()));
    }
    return failures;
}

// Relies on the combo's entry index being the effect's type number, and checks that each optional
// row appears for its own effect and for no other entry.
int DepthEditorWindow::selftestEffectsCombo(QString* report) {
    int failures = 0;
    if (!effectCombo_) {
        note(report, failures, QStringLiteral("  no effect combo"));
        return failures;
    }
    // The expected count is a literal here, not read from the engine, so adding an effect means
    // changing it in both the test and the message.
    if (effectCombo_->count() != 10)
        note(report, failures, QStringLiteral("  the combo lists %1 effects, the engine has %2").arg(effectCombo_->count()).arg(10));
    struct RowRule {
        QWidget* row;
        int shownFor;
        const char* message;
    };
    const RowRule rules[] = {
        {histogramRow1_, 6, "  '%1' shows the Histogram rows: %2"},
        {directionRow_, 5, "  '%1' shows the Gradient row: %2"},
        {contourRow_, 7, "  '%1' shows the Contour row: %2"},
        {posterizeRow_, 8, "  '%1' shows the Posterize row: %2"},
    };
    for (int i = 0; i < effectCombo_->count(); ++i) {
        effectCombo_->setCurrentIndex(i);
        const QString text = effectCombo_->itemText(i);
        if (settings_.type != i) {
            note(report, failures,
                 QStringLiteral("  choosing '%1' (entry %2) selected effect %3").arg(text).arg(i).arg(settings_.type));
            // The rows follow the selected effect, so after a wrong selection their checks would
            // just repeat the same failure.
            continue;
        }
        for (const RowRule& rule : rules) {
            if (!rule.row) continue;
            const bool shown = rule.row->isVisibleTo(this);
            // Catches both directions: a row missing for its own effect and a row left visible for
            // another.
            if (shown != (i == rule.shownFor))
                note(report, failures, QString::fromLatin1(rule.message).arg(text).arg(shown ? 1 : 0));
        }
    }
    return failures;
}

// The settings are filled in before addRegion because the new region takes its effect from them.
// Afterwards the editor holds one region with an Offset of 0.25 over the given cover.
void DepthEditorWindow::selftestSetInputs(const Image& depth, const Image& cover) {
    selftestLoadInputs(depth);
    settings_.type = 0;
    settings_.p1 = 0.25;
    addRegion(cover);
}

// An editor without a history reports false instead of dereferencing null.
bool DepthEditorWindow::selftestCanUndo() const { return history_ && history_->undoCount() > 0; }
