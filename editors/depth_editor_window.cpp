/*
 * Holds a list of depth regions over an input depth map and keeps the resulting depth, the picture
 * of it and the undo history in step. Full-size images are resampled to a working size at which
 * the regions live; recomputeDepth replays them over baseDepth_ into result_, and
 * updateDisplayImage then turns that into the picture. History steps address regions by index and
 * hold covers of the working size, so list edits are pushed as steps, and a new list or working
 * size empties the history. Models leave through depthModel or serializeModel, brought back to
 * full size when needed.
 */
#include "editors/depth_editor_window.h"

#include "editors/add_shortcut.h"
#include "editors/depth_editor_private.h"
#include "editors/depth_canvas.h"
#include "editors/gradient_angle_dial.h"

#include "app/settings.h"
#include "app/theme_manager.h"
#include "app/undo_stack.h"

#include "engine/depth_action_blob.h"
#include "engine/image_ops.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using qve::DepthAction;
using qve::Image;

namespace {

// Clamp to 0..1 that sends NaN to 0 instead of into an undefined cast.
inline double unit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// The price of a history step, counted towards its byte limit: 4 bytes per float sample. Widening
// before multiplying keeps large covers from overflowing an int; 4000 x 3000 in one channel is
// 48,000,000 bytes.
qint64 coverBytes(const Image& cover) {
    if (cover.empty()) return 0;
    return qint64(cover.width) * cover.height * cover.channels * 4;
}

// Copies everything but the cover. This list, the one in sameRegionSettings and the one in
// modelPrint must name the same fields: one left out here would be lost on selection and undo, and
// one left out there would change without being noticed.
void copyRegionSettings(const DepthAction& from, DepthAction& to) {
    to.feather = from.feather;
    to.grow = from.grow;
    to.type = from.type;
    to.p1 = from.p1;
    to.p2 = from.p2;
    to.p3 = from.p3;
    to.p4 = from.p4;
    to.p5 = from.p5;
    to.p6 = from.p6;
    to.gradient = from.gradient;
    to.amount = from.amount;
}

// A copy without the cover, so the history can hold settings at next to no cost.
DepthAction regionSettings(const DepthAction& region) {
    DepthAction s;
    copyRegionSettings(region, s);
    return s;
}

// Exact comparison on purpose: the smallest change of a value counts as an edit and gets its own
// undo step.
bool sameRegionSettings(const DepthAction& a, const DepthAction& b) {
    return a.feather == b.feather && a.grow == b.grow && a.type == b.type && a.p1 == b.p1 &&
           a.p2 == b.p2 && a.p3 == b.p3 && a.p4 == b.p4 && a.p5 == b.p5 && a.p6 == b.p6 &&
           a.gradient == b.gradient && a.amount == b.amount;
}

// A 64-bit digest of a model's exact bytes (sizes, settings, every cover
// sample): the main window's model and the one this editor last saw are
// equal exactly when their digests are, short of a collision, without
// keeping a full-resolution copy around.
class ModelPrint {
public:
    void word(uint64_t w) {
        uint64_t& lane = lanes_[next_];
        // Multiplying by an odd number and rotating can both be reversed, so a lane loses nothing
        // of its own state. The rotation brings the high bits down, because a multiplication
        // carries changes upwards only.
        lane = (lane ^ w) * 0x9E3779B97F4A7C15ull;
        lane = (lane << 31) | (lane >> 33);
        next_ = (next_ + 1) & 3;
    }
    void value(double v) {
        // Takes the bit pattern and not the number, so 0.0 and -0.0 count as different.
        uint64_t w;
        std::memcpy(&w, &v, sizeof w);
        word(w);
    }
    void samples(const std::vector<float>& s) {
        const std::size_t pairs = s.size() / 2;
        const float* data = s.data();
        // Works on local copies of the four lanes, which do not depend on one another, so long
        // covers are digested several words at a time. The copies are written back before value()
        // and word() use the lanes again.
        uint64_t l0 = lanes_[0], l1 = lanes_[1], l2 = lanes_[2], l3 = lanes_[3];
        std::size_t i = 0;
        auto mix = [](uint64_t& lane, const float* at) {
            uint64_t w;
            std::memcpy(&w, at, sizeof w);
            lane = (lane ^ w) * 0x9E3779B97F4A7C15ull;
            lane = (lane << 31) | (lane >> 33);
        };
        // Eight floats per round, two to a word. With 21 samples there are 10 pairs, so two rounds
        // take 16 floats and the loop further down takes the last 5 one by one.
        for (; i + 4 <= pairs; i += 4) {
            mix(l0, data + 2 * i);
            mix(l1, data + 2 * i + 2);
            mix(l2, data + 2 * i + 4);
            mix(l3, data + 2 * i + 6);
        }
        lanes_[0] = l0, lanes_[1] = l1, lanes_[2] = l2, lanes_[3] = l3;
        for (std::size_t k = 2 * i; k < s.size(); ++k) value(s[k]);
        // The length goes in as well, so that where one cover ends and the next data begins is
        // part of the digest.
        word(s.size());
    }
    uint64_t digest() const {
        // Folds the lanes in one after another, so equal values in different lanes still give
        // different digests. The lanes themselves are not changed.
        uint64_t h = 0xCBF29CE484222325ull;
        for (uint64_t lane : lanes_) {
            h ^= lane + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xFF51AFD7ED558CCDull;
            h ^= h >> 33;
        }
        return h;
    }

private:
    // Different starting values keep lanes apart that are fed the same words.
    uint64_t lanes_[4] = {1, 2, 3, 4};
    int next_ = 0;
};

// The digest depends on the order of the regions and on every field written here. A field added to
// DepthAction has to be added too, or open would take a changed model for the one it already
// knows.
uint64_t modelPrint(const std::vector<DepthAction>& model) {
    ModelPrint p;
    p.word(model.size());
    for (const DepthAction& a : model) {
        // Two ints share one word: width 2 and height 3 make 0x0000000200000003. Going through
        // uint32_t first stops a negative value from spreading its sign over the other half.
        p.word(uint64_t(uint32_t(a.cover.width)) << 32 | uint32_t(a.cover.height));
        p.word(uint64_t(uint32_t(a.cover.channels)) << 32 | uint32_t(a.cover.color));
        p.samples(a.cover.samples);
        p.value(a.feather);
        p.word(uint64_t(uint32_t(a.grow)) << 32 | uint32_t(a.type));
        p.value(a.p1);
        p.value(a.p2);
        p.word(uint32_t(a.p3));
        p.value(a.p4);
        p.value(a.p5);
        p.value(a.p6);
        p.value(a.gradient);
        p.value(a.amount);
    }
    return p.digest();
}

// One display row: depth grey, optionally the source underneath with
// strength o, optionally the cyan selection tint.
template <bool Underlay, bool Tint>
void displayRow(const float* depth, const float* mask, const uchar* source, double o, uchar* out, int width) {
    // Every term is non-negative, so truncation is the floor (and avoids a
    // library call per sample on the baseline instruction set).
    constexpr double tintColour[3] = {20.0, 190.0, 230.0};
    for (int x = 0; x < width; ++x) {
        // Rounds to the nearest level: 0.5 * 255 + 0.5 is 128.
        const int g = int(unit(depth[x]) * 255.0 + 0.5);
        if constexpr (!Underlay && !Tint) {
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = uchar(g);
            continue;
        }
        // Full selection mixes in 35 percent of the tint. For grey 128 the red channel is 0.65 *
        // 128 + 0.35 * 20 = 90.2, stored as 90. mask and source may be null when their flag is
        // off, since they are then not read.
        const double t = Tint ? 0.35 * unit(mask[x]) : 0.0;
        for (int c = 0; c < 3; ++c) {
            const double base = Underlay ? source[3 * x + c] * o + g * (1.0 - o) : double(g);
            out[3 * x + c] = uchar(int((1.0 - t) * base + t * tintColour[c] + 0.5));
        }
    }
}

} // namespace

DepthEditorWindow::DepthEditorWindow(QWidget* parent) : QWidget(parent) {
    setWindowFlag(Qt::Window, true);
    // Qt leaves this window out when it decides whether the last window has closed and the
    // application should quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(tr("Quarvel - Depth Modeling Editor"));
    settings_.type = qve::kDepthNone;

    history_ = new UndoStack(this);
    history_->setMaxBytes(kHistoryBytes);
    history_->setMaxSteps(0);
    history_->trimToLimits();
    // A history emptied says nothing; any step made, undone or redone is an
    // edit of the regions.
    connect(history_, &UndoStack::changed, this, [this] {
        if (history_->undoCount() + history_->redoCount() > 0) unappliedEdits_ = true;
    });

    buildUi();
    // Sets the state of buttons that buildUi has to have created first.
    updateUndoRedoButtons();
}

DepthEditorWindow::~DepthEditorWindow() {
    // Tearing the window down moves the focus out of a value box, whose
    // editingFinished would otherwise apply settings to regions already gone.
    for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
}

void DepthEditorWindow::repaintCanvas() {
    // update only queues a paint, so several calls within one operation end in a single repaint.
    if (canvas_) canvas_->update();
}

void DepthEditorWindow::resetGizmo() {
    // Drops a drag without recording it, unlike endGizmoDrag. With the start cover gone,
    // applyGizmoTransform does nothing until the next press.
    gizmoHandle_ = 0;
    gizmoStartCover_ = Image();
}

void DepthEditorWindow::resetView() {
    zoom_ = 1.0;
    panX_ = panY_ = 0.0;
    panning_ = false;
}

void DepthEditorWindow::resetCanvasState() {
    // Throws away gestures in progress instead of finishing them; meant for when the regions they
    // belong to are being replaced.
    resetGizmo();
    outline_.clear();
    outlineActive_ = false;
    hoverValid_ = false;
    rulerShown_ = false;
    strokeActive_ = false;
    strokeMask_ = Image();
    strokeStartCover_ = Image();
    brushRegion_ = -1;
}

// ---------------------------------------------------------------------------
// Working resolution

double DepthEditorWindow::automaticWorkingScale() const {
    if (fullDepth_.empty() || !canvas_) return 1.0;
    const int cw = canvas_->width();
    const int ch = canvas_->height();
    // A canvas this small has probably not been laid out yet, so the full size is used instead of
    // a tiny scale.
    if (cw < 80 || ch < 80) return 1.0;
    const double s = std::min(double(ch) / fullDepth_.height, double(cw) / fullDepth_.width);
    // The working size never exceeds the full one. A depth of 4000 x 3000 on a canvas of 1000 x
    // 900 has ratios 0.25 and 0.3 and is worked on at 0.25.
    return std::clamp(s, 0.1, 1.0);
}

void DepthEditorWindow::updateWorkingImages() {
    // A window not shown yet has not laid out its canvas; "Optimized" must
    // see the size the canvas will be displayed at.
    if (workingScaleSetting_ <= 0.0 && layout()) layout()->activate();
    // A setting of zero or less stands for the automatic scale, which depends on the canvas size.
    const double scale = workingScaleSetting_ > 0.0 ? workingScaleSetting_ : automaticWorkingScale();
    if (fullDepth_.empty()) {
        baseDepth_ = Image();
        baseGuide_ = Image();
        return;
    }
    // At least 2 samples per side, however small the scale.
    const int w = std::max(2, int(std::lround(fullDepth_.width * scale)));
    const int h = std::max(2, int(std::lround(fullDepth_.height * scale)));
    resampleWorkingImages(w, h);
}

void DepthEditorWindow::resampleWorkingImages(int width, int height) {
    // Taken from the rounded width, so it is the scale really in use and may differ slightly from
    // the one asked for.
    workingScale_ = double(width) / fullDepth_.width;
    qve::resizeImage(fullDepth_, width, height, baseDepth_);
    // The guide is optional; when present it has to match the size of the working depth, because
    // both go into the same replay.
    if (fullGuide_.empty())
        baseGuide_ = Image();
    else
        qve::resizeImage(fullGuide_, width, height, baseGuide_);
}

bool DepthEditorWindow::keepWorkingSize(int oldFullWidth, int oldFullHeight) const {
    // With regions present and the full size unchanged, staying at the present working size spares
    // their covers a resampling.
    return !regions_.empty() && !baseDepth_.empty() && !fullDepth_.empty() &&
           fullDepth_.width == oldFullWidth && fullDepth_.height == oldFullHeight;
}

void DepthEditorWindow::zeroSelectionMask() {
    if (baseDepth_.empty())
        selectionMask_ = Image();
    else
        selectionMask_.allocate(baseDepth_.width, baseDepth_.height, 1, 0);
}

void DepthEditorWindow::followWorkingSize(int oldWidth, int oldHeight) {
    // Call this after baseDepth_ was replaced, passing its former size. Nothing happens when the
    // size is the same, so the history survives a plain change of content.
    if (baseDepth_.empty() || (baseDepth_.width == oldWidth && baseDepth_.height == oldHeight)) return;
    // A stroke or drag under way is recorded at the size it began at, then
    // goes with the rest of the history.
    finishGesture();
    const int w = baseDepth_.width;
    const int h = baseDepth_.height;
    // Ratio of the widths: going from 1000 to 500 samples gives 0.5. With no earlier depth it
    // stays at 1.
    const double factor = oldWidth > 0 ? double(w) / oldWidth : 1.0;
    for (DepthAction& r : regions_) scaleDepthAction(r, w, h, factor);
    // The history's covers (regions taken out, earlier covers) have the old
    // size; the engine would spread such a cover over the whole picture.
    // As for a change of the working resolution, it is not stepped back
    // through.
    history_->clear();
    resetGizmo();
    zeroSelectionMask();
    underlayImage_ = QImage();
}

void DepthEditorWindow::setWorkingScale(double scale) {
    // Zero and below all mean automatic and are stored as 0, so the comparison on the next line
    // recognises them as one setting.
    const double target = scale > 0.0 ? std::clamp(scale, 0.1, 1.0) : 0.0;
    if (target == workingScaleSetting_ && !baseDepth_.empty()) return;
    workingScaleSetting_ = target;
    // A gesture's stroke mask and start cover have the old size.
    finishGesture();
    // Has to be read before updateWorkingImages replaces baseDepth_.
    const int oldW = baseDepth_.width;
    const int oldH = baseDepth_.height;
    updateWorkingImages();

    // The new setting can lead to the same size. The covers and the history then still fit and are
    // kept.
    if (baseDepth_.empty() || (baseDepth_.width == oldW && baseDepth_.height == oldH)) {
        recomputeDepth();
        updateDisplayImage();
    } else {
        const int w = baseDepth_.width;
        const int h = baseDepth_.height;
        const double factor = oldW > 0 ? double(w) / oldW : 1.0;
        for (DepthAction& r : regions_) scaleDepthAction(r, w, h, factor);
        // The covers held in the history have the old size and could not be put back among the
        // rescaled regions.
        history_->clear();
        resetGizmo();
        selectionMask_ = Image();
        underlayImage_ = QImage();
        recomputeDepth();
        // The mask was emptied with the old size; it is built again from the current region's
        // rescaled cover.
        if (current_ >= 0 && current_ < int(regions_.size())) regions_[current_].selectionMask(selectionMask_);
        updateDisplayImage();
        updateUndoRedoButtons();
    }
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A scale chosen by the user does not depend on the window size.
    if (workingScaleSetting_ > 0.0) return;
    if (!resizeTimer_) {
        resizeTimer_ = new QTimer(this);
        resizeTimer_->setSingleShot(true);
        connect(resizeTimer_, &QTimer::timeout, this, &DepthEditorWindow::onResizeSettled);
    }
    // Starting a running timer again begins its 300 ms anew, so the costly resampling waits until
    // the resizing has paused.
    resizeTimer_->start(300);
}

void DepthEditorWindow::onResizeSettled() {
    // Checked again because the setting or the document may have changed while the timer was
    // running.
    if (workingScaleSetting_ > 0.0 || fullDepth_.empty() || baseDepth_.empty()) return;
    const int w = std::max(2, int(std::lround(automaticWorkingScale() * fullDepth_.width)));
    if (w == baseDepth_.width) return;
    // Regions are never rescaled by a resize: their covers stay at the size
    // they were drawn at.
    if (!regions_.empty()) return;
    const int oldW = baseDepth_.width;
    const int oldH = baseDepth_.height;
    updateWorkingImages();
    // The list is empty here, but the history may still hold deleted regions with covers of the
    // old size, and this clears it.
    followWorkingSize(oldW, oldH);
    underlayImage_ = QImage();
    zeroSelectionMask();
    recomputeDepth();
    updateDisplayImage();
    repaintCanvas();
    updateStatus();
}

// ---------------------------------------------------------------------------
// Document operations

void DepthEditorWindow::open(const Image& depth, const Image& guide, const std::vector<DepthAction>& model) {
    // Comes first, so that a value still being typed reaches the region it was meant for before
    // the document changes.
    commitTypedValue();
    // Read before show() below changes it. An open window keeps its regions, whatever model is
    // passed in.
    const bool wasVisible = isVisible();
    const int oldFullW = fullDepth_.width;
    const int oldFullH = fullDepth_.height;
    const bool hadDocument = !baseDepth_.empty();

    fullGuide_ = guide;
    // An empty depth leaves the one from the previous call in place.
    if (!depth.empty()) fullDepth_ = depth;
    const bool sameFullSize = fullDepth_.width == oldFullW && fullDepth_.height == oldFullH;

    std::optional<uint64_t> print;
    bool keep = wasVisible;
    // A hidden window keeps its regions, history and view if the caller brings back the model last
    // taken or last handed out. The digest reads every cover sample, so it is computed only when
    // it can matter.
    if (!keep && hadDocument && sameFullSize) {
        print = modelPrint(model);
        keep = takenModelPrint_ == print || handedModelPrint_ == print;
    }

    const int oldW = baseDepth_.width;
    const int oldH = baseDepth_.height;
    if (keep && keepWorkingSize(oldFullW, oldFullH))
        resampleWorkingImages(baseDepth_.width, baseDepth_.height);
    else
        updateWorkingImages();
    // Needs the size from before the resampling; if it changed, the kept regions are scaled along.
    if (keep) followWorkingSize(oldW, oldH);

    if (!keep) {
        // The covers must have the full size of the depth. One that does not is enough to start
        // with an empty list instead.
        const bool fits = std::all_of(model.begin(), model.end(), [this](const DepthAction& a) {
            return a.cover.width == fullDepth_.width && a.cover.height == fullDepth_.height;
        });
        takeFullSizeRegions(fits ? model : std::vector<DepthAction>());
        resetCanvasState();
        resetView();
        // The digest is that of the model passed in, not of the regions taken from it, so the same
        // model is recognised next time even if it did not fit.
        takenModelPrint_ = print ? *print : modelPrint(model);
        unappliedEdits_ = false;
    }

    recomputeDepth();
    // selectRegion does this refreshing when there is a region to select; with none it is done
    // here.
    if (regions_.empty()) {
        updateCounter();
        refreshEffectRows();
        updateDisplayImage();
    } else {
        selectRegion(current_ < 0 ? int(regions_.size()) - 1 : current_);
    }
    updateStatus();
    if (!wasVisible) show();
    raise();
    activateWindow();
    repaintCanvas();
}

bool DepthEditorWindow::loadDepthModel(const Image& depth, const Image& guide, const std::vector<uint8_t>& blob,
                                       int* recovered) {
    // Set before the early returns, so that those report zero regions.
    if (recovered) *recovered = 0;
    // Having nothing stored is a success and leaves the editor as it is.
    if (blob.empty()) return true;
    if (depth.empty()) return false;

    commitTypedValue();
    std::vector<DepthAction> read;
    // The covers are read at full size; takeFullSizeRegions scales them down. false means that the
    // blob was read in part at best, and the regions it did yield are still taken.
    const bool whole = qve::readDepthActions(blob.data(), blob.size(), depth.width, depth.height, read);

    fullDepth_ = depth;
    fullGuide_ = guide;
    updateWorkingImages();
    takeFullSizeRegions(std::move(read));
    // A new document: what was taken or handed over before says nothing
    // about it.
    takenModelPrint_.reset();
    handedModelPrint_.reset();

    recomputeDepth();
    // Runs after the replay because it rebuilds the picture from result_.
    selectRegion(current_);
    if (recovered) *recovered = int(regions_.size());
    // A partial read is shown and can be applied by the user, but is not
    // handed over on its own: the caller keeps the stored blob.
    // A partial read stays the user's to apply.
    unappliedEdits_ = !whole;
    if (whole && !result_.empty()) emit depthModelUpdated();
    return whole;
}

void DepthEditorWindow::takeFullSizeRegions(std::vector<DepthAction> list) {
    regions_ = std::move(list);
    brushRegion_ = -1;
    // Expects covers of the full size and a working depth already resampled, so
    // updateWorkingImages has to run before this.
    if (!baseDepth_.empty() && baseDepth_.width != fullDepth_.width) {
        const double factor = double(baseDepth_.width) / fullDepth_.width;
        for (DepthAction& r : regions_) scaleDepthAction(r, baseDepth_.width, baseDepth_.height, factor);
    }
    current_ = int(regions_.size()) - 1;
    zeroSelectionMask();
    resetGizmo();
    // Earlier steps refer to positions in the list just replaced.
    history_->clear();
}

bool DepthEditorWindow::workingSizeIsReduced() const {
    // Tells whether the covers have to be enlarged before they leave the editor.
    return !fullDepth_.empty() && !baseDepth_.empty() &&
           (fullDepth_.width != baseDepth_.width || fullDepth_.height != baseDepth_.height);
}

namespace {

// Working sample k of a side shrunk from `full` to `working` averages the
// full samples [k*full/working, (k+1)*full/working) (the engine's area
// shrink). Returns, per full sample, the working sample whose block holds
// it.
std::vector<int32_t> blockOwners(int32_t full, int32_t working) {
    std::vector<int32_t> owner(static_cast<size_t>(full));
    for (int64_t k = 0; k < working; ++k) {
        // Neighbouring blocks share their bounds, so no full sample is left without an owner. For
        // 10 full and 4 working samples the blocks start at 0, 2, 5 and 7, giving owners 0 0 1 1 1
        // 2 2 3 3 3. The 64-bit k keeps the product from overflowing.
        const int64_t x0 = (k * full) / working;
        const int64_t x1 = std::min<int64_t>(full, ((k + 1) * full) / working);
        for (int64_t x = x0; x < x1; ++x) owner[size_t(x)] = int32_t(k);
    }
    return owner;
}

} // namespace

// A region leaves the editor with every working sample repeated over exactly
// the block of full samples that the shrink back to the working size
// averages into it; a saved region read back at the same working size is
// then the one drawn, sample for sample, and the next save writes the same
// full-resolution cover again. (A smooth enlargement would move and soften
// the edges a little at every save and reload.)
void DepthEditorWindow::spreadCover(const Image& cover, int32_t width, int32_t height, Image& out) {
    // Repeating samples needs at least one full sample per working sample; for a smaller target
    // some blocks would be empty, so the cover is resized instead.
    if (cover.empty() || width < cover.width || height < cover.height) {
        qve::resizeImage(cover, width, height, out);
        return;
    }
    out.allocate(width, height, 1, 0);
    // The owners of rows and columns are independent, so two short tables replace a division per
    // sample.
    const std::vector<int32_t> columns = blockOwners(width, cover.width);
    const std::vector<int32_t> rows = blockOwners(height, cover.height);
    const float* in = cover.plane(0);
    float* dst = out.plane(0);
    for (int32_t y = 0; y < height; ++y) {
        const float* src = in + size_t(rows[size_t(y)]) * size_t(cover.width);
        float* line = dst + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x) line[x] = src[columns[size_t(x)]];
    }
}

std::vector<DepthAction> DepthEditorWindow::regionsAtFullSize() const {
    std::vector<DepthAction> copy;
    copy.reserve(regions_.size());
    // Divides by the working width, so it needs a loaded document; both callers check
    // workingSizeIsReduced first.
    const double factor = double(fullDepth_.width) / baseDepth_.width;
    for (const DepthAction& r : regions_) {
        // Works on a copy, so the regions being edited keep their working size.
        DepthAction a = r;
        // Done before scaleDepthAction, so the cover already has its final size when the rest of
        // the region is scaled.
        if (!r.cover.empty()) spreadCover(r.cover, fullDepth_.width, fullDepth_.height, a.cover);
        scaleDepthAction(a, fullDepth_.width, fullDepth_.height, factor);
        copy.push_back(std::move(a));
    }
    return copy;
}

std::vector<DepthAction> DepthEditorWindow::depthModel() const {
    std::vector<DepthAction> copy;
    if (fullDepth_.empty() || regions_.empty()) {
        // With no regions or no full depth there is no need for the trip through the blob.
        copy = workingSizeIsReduced() ? regionsAtFullSize() : regions_;
    } else {
        // The model handed over is the one a save stores, at the precision
        // the blob keeps its masks in, so the document's depth is the same
        // before a save and after the file is read back.
        const std::vector<uint8_t> blob = serializeModel();
        qve::readDepthActions(blob.data(), blob.size(), fullDepth_.width, fullDepth_.height, copy);
    }
    // Remembered so that open can recognise this model when it comes back and keep the editing
    // state.
    handedModelPrint_ = modelPrint(copy);
    return copy;
}

std::vector<uint8_t> DepthEditorWindow::serializeModel() const {
    if (workingSizeIsReduced())
        return qve::writeDepthActions(regionsAtFullSize(), fullDepth_.width, fullDepth_.height);
    // The working size equals the full size here, so the covers can be written as they are.
    return qve::writeDepthActions(regions_, baseDepth_.width, baseDepth_.height);
}

void DepthEditorWindow::clearDocument() {
    history_->clear();
    regions_.clear();
    current_ = -1;
    // The full-size images stay. An empty baseDepth_ makes the next open of a hidden window take
    // its model afresh instead of comparing digests.
    baseDepth_ = Image();
    result_ = Image();
    baseGuide_ = Image();
    liftedResult_ = Image();
    selectionMask_ = Image();
    resetCanvasState();
    displayImage_ = QImage();
    displayValid_ = false;
    takenModelPrint_.reset();
    handedModelPrint_.reset();
    unappliedEdits_ = false;
    updateCounter();
    refreshEffectRows();
    updateUndoRedoButtons();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::resetDepth(const Image& depth) {
    if (depth.empty()) return;
    fullDepth_ = depth;
    updateWorkingImages();
    // The regions are dropped for good: this is not a step that can be undone.
    history_->clear();
    // The editor's copy is emptied, not the document's.
    unappliedEdits_ = true;
    regions_.clear();
    current_ = -1;
    brushRegion_ = -1;
    resetGizmo();
    // Allocated after updateWorkingImages, because the mask takes the size of the new working
    // depth.
    zeroSelectionMask();
    recomputeDepth();
    updateCounter();
    refreshEffectRows();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::refreshInputDepth(const Image& depth) {
    // Meant for new content of the same size; a depth of another size is ignored, since the
    // regions were drawn for this one.
    if (depth.empty() || fullDepth_.empty() || depth.width != fullDepth_.width ||
        depth.height != fullDepth_.height)
        return;
    // With regions present the working size stays as it is, so the covers do not have to be
    // resampled for a mere change of input.
    const bool keepSize = !regions_.empty() && !baseDepth_.empty();
    const int oldW = baseDepth_.width;
    const int oldH = baseDepth_.height;
    fullDepth_ = depth;
    if (keepSize)
        resampleWorkingImages(baseDepth_.width, baseDepth_.height);
    else
        updateWorkingImages();
    followWorkingSize(oldW, oldH);
    // Replaying the regions over the new input keeps the edits.
    recomputeDepth();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::setSourceImage(const QImage& image) {
    sourceImage_ = image;
    // Drops the scaled copy; updateDisplayImage makes a new one the next time the underlay is
    // shown.
    underlayImage_ = QImage();
    if (underlayOn_) {
        updateDisplayImage();
        repaintCanvas();
    }
}

void DepthEditorWindow::setSourceUnderlay(bool on, double opacity) {
    // Marks the controls as being set from code. Together with the signal blockers this keeps the
    // change from coming back as if the user had made it.
    underlaySync_ = true;
    underlayOn_ = on;
    underlayOpacity_ = unit(opacity);
    {
        const QSignalBlocker blockToggle(sourceButton_);
        sourceButton_->setChecked(on);
        const QSignalBlocker blockSlider(sourceRow_.slider);
        // The slider works in whole percent while the member keeps the exact value: 0.333 puts the
        // slider at 33 and 0.33 in the box.
        sourceRow_.slider->setValue(int(std::lround(underlayOpacity_ * 100.0)));
        sourceRow_.box->setText(QString::number(sourceRow_.slider->value() * 0.01, 'f', 2));
    }
    updateOptionRows();
    updateDisplayImage();
    repaintCanvas();
    underlaySync_ = false;
}

// ---------------------------------------------------------------------------
// Recompute and display

void DepthEditorWindow::recomputeDepth() {
    WaitCursor wait;
    // Starts from the untouched working depth and replays the whole list, so effects never pile up
    // over repeated calls. It leaves the picture alone; callers follow with updateDisplayImage.
    qve::applyDepthActions(baseDepth_, regions_, baseGuide_, result_);
}

void DepthEditorWindow::updateDisplayImage() {
    // Stays false on the early return, and paintCanvas then shows its text instead of a picture.
    displayValid_ = false;
    if (result_.empty()) {
        displayImage_ = QImage();
        return;
    }
    const int w = result_.width;
    const int h = result_.height;
    displayImage_ = QImage(w, h, QImage::Format_RGB888);

    // A mask of another size, as can exist during a change of working size, is left out rather
    // than read with the wrong row length.
    const bool tint = showSelection_ && selectionMask_.width == w && selectionMask_.height == h &&
                      !selectionMask_.empty();
    // The scaled source is kept between calls and made again only when the size differs. The
    // aspect ratio is ignored so that each depth sample has exactly one source pixel under it.
    if (underlayOn_) {
        if (sourceImage_.isNull())
            underlayImage_ = QImage();
        else if (underlayImage_.width() != w || underlayImage_.height() != h)
            underlayImage_ = sourceImage_.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB888);
    }
    const bool underlay = underlayOn_ && !underlayImage_.isNull() && underlayImage_.width() == w &&
                          underlayImage_.height() == h;
    const double o = unit(underlayOpacity_);

    const float* depth = result_.plane(0);
    const float* mask = tint ? selectionMask_.plane(0) : nullptr;
    // Rows are fetched one at a time because QImage pads them to 4 bytes: 5 RGB pixels take 15
    // bytes but the row occupies 16.
    for (int y = 0; y < h; ++y) {
        const float* d = depth + std::size_t(y) * w;
        const float* m = tint ? mask + std::size_t(y) * w : nullptr;
        const uchar* s = underlay ? underlayImage_.constScanLine(y) : nullptr;
        uchar* out = displayImage_.scanLine(y);
        // The choice is made once per row, so the pixel loop inside displayRow has no tests for
        // the flags.
        if (underlay && tint)
            displayRow<true, true>(d, m, s, o, out, w);
        else if (underlay)
            displayRow<true, false>(d, m, s, o, out, w);
        else if (tint)
            displayRow<false, true>(d, m, s, o, out, w);
        else
            displayRow<false, false>(d, m, s, o, out, w);
    }
    displayValid_ = true;
}

// ---------------------------------------------------------------------------
// Region operations

void DepthEditorWindow::commitTypedValue() {
    auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Boxes of other windows are left alone, and so is one whose text the user has not changed.
    if (!box || !isAncestorOf(box) || !box->isModified()) return;
    // Leaving the box finishes the edit: its editingFinished handler applies
    // the text to the region that is current now.
    box->clearFocus();
}

void DepthEditorWindow::addRegion(const Image& cover) {
    commitTypedValue();
    // A new region takes over the settings currently shown, including a value just committed
    // above.
    DepthAction region = settings_;
    region.cover = cover;
    regions_.push_back(std::move(region));
    current_ = int(regions_.size()) - 1;
    // Needs the region already in the list, since it reads the size of its cover there.
    pushAddStep(current_);
    recomputeDepth();
    selectRegion(current_);
}

void DepthEditorWindow::selectRegion(int index) {
    commitTypedValue();
    // Any index is accepted: it is clamped to the list, and an empty list gives -1 with a blank
    // selection mask.
    if (regions_.empty()) {
        current_ = -1;
        if (!selectionMask_.empty()) selectionMask_.zero();
    } else {
        current_ = std::clamp(index, 0, int(regions_.size()) - 1);
    }
    // A brush run lasts while its region stays current.
    if (current_ != brushRegion_) brushRegion_ = -1;
    if (current_ >= 0) {
        const DepthAction& region = regions_[current_];
        // Loaded before the controls are refreshed, so that they show this region and not the one
        // selected before.
        copyRegionSettings(region, settings_);
        region.selectionMask(selectionMask_);
        loadRegionRow();
    }
    refreshEffectRows();
    // The effect rows show the region's values on their sliders' grid, but
    // the settings keep the region's own: a later change of another control
    // writes back only what the user touched.
    if (current_ >= 0) copyRegionSettings(regions_[current_], settings_);
    updateCounter();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::applySettingsToCurrentRegion() {
    if (current_ < 0 || current_ >= int(regions_.size())) return;
    DepthAction& region = regions_[current_];
    // Copied before the settings are overwritten; it becomes the undo state. pushParamStep drops
    // the step if nothing really changed.
    const DepthAction earlier = regionSettings(region);
    copyRegionSettings(settings_, region);
    region.selectionMask(selectionMask_);
    recomputeDepth();
    updateDisplayImage();
    repaintCanvas();
    pushParamStep(current_, earlier);
}

void DepthEditorWindow::setEffectType(int index) {
    // Changes made while the controls are being filled from a region are not edits.
    if (syncingControls_) return;
    // The choice and gradient belong to the effect being left, so the new one starts from zero.
    // The controls are refreshed before the region is written.
    settings_.p3 = 0;
    settings_.gradient = 0.0;
    settings_.type = std::clamp(index, 0, 9);
    refreshEffectRows();
    applySettingsToCurrentRegion();
}

void DepthEditorWindow::setEffectChoice(int index) {
    if (syncingControls_) return;
    settings_.p3 = index;
    applySettingsToCurrentRegion();
}

void DepthEditorWindow::deleteCurrentRegion() {
    commitTypedValue();
    if (current_ < 0 || current_ >= int(regions_.size())) return;
    resetGizmo();
    const int index = current_;
    // The region moves into the history without a copy of its cover; the emptied slot is erased
    // right after.
    pushRemoveStep(index, std::move(regions_[index]));
    regions_.erase(regions_.begin() + index);
    regionRemoved(index);
    recomputeDepth();
    // The next region moves up and becomes current: deleting index 1 of 3 selects index 1 again,
    // and deleting the last one selects the new last.
    selectRegion(regions_.empty() ? -1 : std::min(index, int(regions_.size()) - 1));
}

void DepthEditorWindow::clearAllRegions() {
    commitTypedValue();
    if (regions_.empty()) return;
    resetGizmo();
    std::vector<DepthAction> list = std::move(regions_);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    regions_.clear();
    brushRegion_ = -1;
    // current_ still has its old value here and goes into the step, so that an undo selects the
    // same region again.
    pushClearStep(std::move(list), current_);
    recomputeDepth();
    selectRegion(-1);
}

void DepthEditorWindow::selectWholeCanvas() {
    if (baseDepth_.empty() || result_.empty()) return;
    // Drops an outline under way, since the whole picture is about to become the selection.
    outline_.clear();
    outlineActive_ = false;
    hoverValid_ = false;
    Image cover(baseDepth_.width, baseDepth_.height, 1, 0);
    std::fill(cover.samples.begin(), cover.samples.end(), 1.0f);
    addRegion(cover);
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::apply() {
    if (result_.empty()) return;
    // Cleared before the signal, so a receiver asking about unapplied edits already gets the new
    // answer.
    unappliedEdits_ = false;
    emit depthModelUpdated();
}

void DepthEditorWindow::requestResetFromCues() { emit resetFromCuesRequested(); }

// Undo and Redo during a stroke or a gizmo drag first end it as its
// release would: stepping the history under a half-made gesture would land
// the rest of it in another region, or record an unfinished cover.
void DepthEditorWindow::undo() {
    if (!history_) return;
    // This and the next line can both push a step of their own, and that step is then the one
    // undone.
    finishGesture();
    commitTypedValue();
    history_->undo();
}

void DepthEditorWindow::redo() {
    if (!history_) return;
    finishGesture();
    commitTypedValue();
    history_->redo();
}

void DepthEditorWindow::updateCounter() {
    const int count = int(regions_.size());
    const bool haveCurrent = current_ >= 0 && current_ < count;
    // Shown counting from 1: the first of three regions reads 1 / 3.
    counterLabel_->setText(haveCurrent ? QStringLiteral("%1 / %2").arg(current_ + 1).arg(count)
                                       : QStringLiteral("0 / 0"));
    firstButton_->setEnabled(haveCurrent && current_ > 0);
    previousButton_->setEnabled(haveCurrent && current_ > 0);
    nextButton_->setEnabled(haveCurrent && current_ < count - 1);
    lastButton_->setEnabled(haveCurrent && current_ < count - 1);
    deleteButton_->setEnabled(haveCurrent);
    clearButton_->setEnabled(count > 0);
    for (QWidget* w : std::initializer_list<QWidget*>{featherRow_.slider, growRow_.slider, amountRow_.slider,
                                                      effectCombo_, mainRow_.slider, secondRow_.slider, modeCombo_,
                                                      dial_})
        w->setEnabled(haveCurrent);
}

void DepthEditorWindow::updateStatus() {
    if (result_.empty()) {
        statusLabel_->setText(tr("No depth loaded."));
        return;
    }
    const int count = int(regions_.size());
    QString text = tr("Depth %1 x %2  -  %3 selection(s)  -  edit, then Apply.")
                       .arg(baseDepth_.width)
                       .arg(baseDepth_.height)
                       .arg(count);
    // The cost of a replay grows with the number of regions times the working pixels; an empty
    // list counts as one region. The product is formed in double to avoid overflow.
    if (double(std::max(count, 1)) * baseDepth_.width * baseDepth_.height >= kRecomputeWarnPixels)
        text += tr("  Each edit takes a moment to recompute.");
    statusLabel_->setText(text);
}

// ---------------------------------------------------------------------------
// History

void DepthEditorWindow::regionRemoved(int index) {
    // Keeps the brush on the same region as the list shifts: with the brush on 3, removing 1 makes
    // it 2, and removing 3 ends the run.
    if (brushRegion_ == index)
        brushRegion_ = -1;
    else if (brushRegion_ > index)
        --brushRegion_;
}

void DepthEditorWindow::regionInserted(int index) {
    // Equal counts too, because inserting at the brush's own index pushes its region up by one. -1
    // stays -1, as the indices passed in are not negative.
    if (brushRegion_ >= index) ++brushRegion_;
}

void DepthEditorWindow::afterHistoryStep(int index) {
    // Common end of every history step. A drag is dropped because its start cover may belong to a
    // region that has just moved, and the replay precedes the selection, which draws from result_.
    resetGizmo();
    recomputeDepth();
    selectRegion(regions_.empty() ? -1 : index);
    updateUndoRedoButtons();
}

void DepthEditorWindow::takeRegionOut(int index, DepthAction& into) {
    if (index < 0 || index >= int(regions_.size())) return;
    into = std::move(regions_[index]);
    regions_.erase(regions_.begin() + index);
    regionRemoved(index);
    // Selects the region before the one taken out. For index 0 that is -1, which selectRegion
    // clamps to the new first region.
    afterHistoryStep(index - 1);
}

void DepthEditorWindow::putRegionBack(int index, DepthAction& from) {
    // An index equal to the size is valid: it puts the region back at the end.
    if (index < 0 || index > int(regions_.size())) return;
    regions_.insert(regions_.begin() + index, std::move(from));
    // Leaves the holder in a defined empty state until a redo or undo fills it again.
    from = DepthAction();
    regionInserted(index);
    afterHistoryStep(index);
}

void DepthEditorWindow::pushAddStep(int index) {
    if (!history_ || index < 0 || index >= int(regions_.size())) return;
    // Both closures share one holder. The region moves between it and the list, so its cover
    // exists once, and the holder stays empty until the first undo.
    auto held = std::make_shared<DepthAction>();
    const qint64 cost = coverBytes(regions_[index].cover);
    history_->push(
        tr("add region"), [this, index, held] { takeRegionOut(index, *held); },
        [this, index, held] { putRegionBack(index, *held); }, cost);
    updateUndoRedoButtons();
}

void DepthEditorWindow::pushRemoveStep(int index, DepthAction region) {
    if (!history_) return;
    const qint64 cost = coverBytes(region.cover);
    // Filled from the start, the mirror image of pushAddStep: here undo puts the region back and
    // redo takes it out.
    auto held = std::make_shared<DepthAction>(std::move(region));
    history_->push(
        tr("delete region"), [this, index, held] { putRegionBack(index, *held); },
        [this, index, held] { takeRegionOut(index, *held); }, cost);
    updateUndoRedoButtons();
}

void DepthEditorWindow::pushClearStep(std::vector<DepthAction> list, int index) {
    if (!history_) return;
    qint64 cost = 0;
    for (const DepthAction& r : list) cost += coverBytes(r.cover);
    auto held = std::make_shared<std::vector<DepthAction>>(std::move(list));
    // Swapping is its own inverse, so one closure serves undo and redo. The holder has whichever
    // list is not in use, and with it the covers.
    auto swapLists = [this, index, held] {
        regions_.swap(*held);
        brushRegion_ = -1;
        afterHistoryStep(regions_.empty() ? -1 : std::min(index, int(regions_.size()) - 1));
    };
    history_->push(tr("clear all regions"), swapLists, swapLists, cost);
    updateUndoRedoButtons();
}

void DepthEditorWindow::pushCoverStep(int index, Image earlierCover) {
    if (!history_ || index < 0 || index >= int(regions_.size())) return;
    const qint64 cost = coverBytes(earlierCover);
    auto held = std::make_shared<Image>(std::move(earlierCover));
    // Gizmo drags and brush strokes both record here. The new cover is already in the region, so
    // the first undo swaps the earlier one in and keeps the new one for redo.
    auto swapCovers = [this, index, held] {
        if (index >= int(regions_.size())) return;
        std::swap(regions_[index].cover, *held);
        afterHistoryStep(index);
    };
    history_->push(tr("transform region"), swapCovers, swapCovers, cost);
    updateUndoRedoButtons();
}

void DepthEditorWindow::pushParamStep(int index, const DepthAction& earlier) {
    if (!history_ || index < 0 || index >= int(regions_.size())) return;
    // Setting a control to the value it already had leaves no step.
    if (sameRegionSettings(earlier, regions_[index])) return;
    const DepthAction before = regionSettings(earlier);
    const DepthAction after = regionSettings(regions_[index]);
    // Undo and redo write full sets of settings by index, one from before the change and one from
    // after. Both are without covers, hence the cost of 0.
    auto writer = [this, index](const DepthAction& settings) {
        if (index >= int(regions_.size())) return;
        copyRegionSettings(settings, regions_[index]);
        afterHistoryStep(index);
    };
    history_->push(
        tr("change region settings"), [writer, before] { writer(before); },
        [writer, after] { writer(after); }, 0);
    updateUndoRedoButtons();
}

void DepthEditorWindow::updateUndoRedoButtons() {
    if (!history_) return;
    // One button: enabled with its steps counted, or the text for none.
    auto show = [](QToolButton* button, int steps, const QString& counted, const QString& none) {
        button->setEnabled(steps > 0);
        // The second argument supplies the plural: 1 gives "1 step" and 3 gives "3 steps".
        button->setToolTip(steps > 0 ? counted.arg(steps).arg(steps == 1 ? QString() : QStringLiteral("s"))
                                     : none);
    };
    show(undoButton_, history_->undoCount(), tr("<html>Undo the last edit (Ctrl+Z). %1 step%2 held.</html>"),
         tr("<html>Undo (Ctrl+Z). Nothing to undo yet.</html>"));
    show(redoButton_, history_->redoCount(),
         tr("<html>Redo the edit just undone (Ctrl+Shift+Z). %1 step%2 available.</html>"),
         tr("<html>Redo (Ctrl+Shift+Z). Nothing to redo.</html>"));
}
