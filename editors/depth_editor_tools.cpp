// The depth editor's canvas side: the nine tools, the view (zoom and pan)
// and the painting of the canvas. The window owns all of it; DepthCanvas
// only forwards its events here.
#include "editors/depth_editor_window.h"

#include "editors/depth_canvas.h"
#include "editors/depth_editor_private.h"
#include "editors/depth_ruler_dialog.h"

#include "app/theme_manager.h"

#include <QGuiApplication>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cmath>

using qve::DepthAction;
using qve::Image;
using qve::ImagePoint;

namespace {

constexpr int kHandleReach = 7;     // canvas pixels around a gizmo handle
constexpr int kRotateLever = 22;    // canvas pixels above the box's top edge
constexpr int kCloseReach2 = 64;    // squared canvas pixels to the first vertex
// The floor keeps a dragged edge from collapsing the box when the pointer crosses the centre: with
// a half-width of 40 the box stays at least 2 * 40 * 0.05 = 4 image pixels wide.
constexpr double kMinGizmoScale = 0.05;

// Inclusive on both sides: a handle at 100 answers to 93 through 107. Both arguments are canvas
// pixels, so the reach does not change with the zoom.
bool near(int a, int b) { return std::abs(a - b) <= kHandleReach; }

const QColor kOutlineColour(245, 192, 32);
const QColor kRulerLine(234, 144, 16);
const QColor kRulerStart(16, 185, 129);
const QColor kRulerEnd(234, 88, 12);
const QColor kGizmoColour(48, 224, 255);

} // namespace

// ---------------------------------------------------------------------------
// Coordinates and view

ImagePoint DepthEditorWindow::canvasToImage(QPointF canvas) const {
    // A scale of zero or less cannot be divided by, so the caller gets a value-initialised point
    // instead.
    if (displayScale_ <= 0.0) return {};
    // Uses the origin and scale left by the last layoutView. With origin 100 and scale 2, canvas x
    // 131 is image x 15.5, the middle of pixel 15. Nothing is clamped: a pointer beside the
    // picture gives coordinates outside the image, and callers have to cope with them.
    return {(canvas.x() - originX_) / displayScale_, (canvas.y() - originY_) / displayScale_};
}

QPoint DepthEditorWindow::imageToCanvas(ImagePoint image) const {
    // The 0.5 makes the cast round a non-negative position to the nearest whole pixel instead of
    // cutting it off: 130.7 becomes 131.
    return QPoint(int(image.x * displayScale_ + originX_ + 0.5), int(image.y * displayScale_ + originY_ + 0.5));
}

void DepthEditorWindow::layoutView() {
    // With nothing to show, the previous origin and scale stay as they were.
    if (!canvas_ || !displayValid_ || displayImage_.isNull()) return;
    const int cw = canvas_->width();
    const int ch = canvas_->height();
    const int iw = displayImage_.width();
    const int ih = displayImage_.height();
    // The smaller ratio lets the whole image fit at zoom 1. A 400 x 200 image on an 800 x 600
    // canvas has ratios 2 and 3, so it is drawn at scale 2 as 800 x 400.
    const double s = std::min(double(ch) / ih, double(cw) / iw) * zoom_;
    // A very thin image could truncate to zero pixels on its short side; at least one pixel is
    // drawn.
    const int dw = std::max(1, int(iw * s));
    const int dh = std::max(1, int(ih * s));
    // One axis: centred while the image fits, else the pan moves it within
    // the canvas and is held to what was actually used.
    auto place = [](int canvasSide, int drawnSide, double& pan) {
        const int centred = (canvasSide - drawnSide) / 2;
        if (drawnSide <= canvasSide) {
            pan = 0.0;
            return centred;
        }
        // The drawn side is longer than the canvas here, so the lower bound is negative and no gap
        // can open at either edge. Canvas 800, drawn 1000: centred is -100, and a pan of 150 would
        // put the edge at 50, so it is held at 0.
        const int at = std::clamp(centred + int(pan), canvasSide - drawnSide, 0);
        // Storing the pan really used (100 in that case, not 150) stops overshoot from piling up;
        // otherwise a drag back would first have to work off the excess before the picture moved.
        pan = at - centred;
        return at;
    };
    originX_ = place(cw, dw, panX_);
    originY_ = place(ch, dh, panY_);
    displayScale_ = s;
    drawnWidth_ = dw;
    drawnHeight_ = dh;
}

void DepthEditorWindow::zoomAt(double factor, int x, int y) {
    if (!canvas_ || !displayValid_ || displayImage_.isNull()) return;
    const int cw = canvas_->width();
    const int ch = canvas_->height();
    const int iw = displayImage_.width();
    const int ih = displayImage_.height();
    const double fit = std::min(double(ch) / ih, double(cw) / iw);
    // The image point under the pointer has to be read before zoom_ changes, while the origin and
    // scale still describe the picture on screen. The pan below is then solved so that this point
    // lands on (x, y) again.
    const ImagePoint g = canvasToImage(QPointF(x, y));
    // Zoom 1 is the fitted view, so the picture cannot be made smaller than that.
    zoom_ = std::clamp(zoom_ * factor, 1.0, 16.0);
    const double s = fit * zoom_;
    // The pan is measured from the centred position exactly as the paint
    // places the picture (integer halves, whole pixels): half a pixel here
    // would be truncated there, and the wheel at zoom 16 would move the
    // picture by one pixel per step when canvas and picture differ by an
    // odd number of pixels.
    const int centredX = (cw - std::max(1, int(iw * s))) / 2;
    const int centredY = (ch - std::max(1, int(ih * s))) / 2;
    // Example on one axis: canvas 800, image 400, fit 2, zoom going from 1 to 1.25, pointer at
    // 600. The point is g = 300, the new scale 2.5, the centred origin -100, so the pan is 600 -
    // 750 + 100 = -50. The origin becomes -150, and 300 * 2.5 - 150 is 600 again. layoutView may
    // still hold the pan at an edge.
    panX_ = std::round(x - s * g.x - centredX);
    panY_ = std::round(y - s * g.y - centredY);
    repaintCanvas();
}

void DepthEditorWindow::fitView() {
    // Zoom is a factor on top of the fitted scale, so 1 shows the whole picture whatever the
    // canvas size.
    zoom_ = 1.0;
    panX_ = panY_ = 0.0;
    repaintCanvas();
}

void DepthEditorWindow::canvasWheel(QPoint position, int angleDeltaY) {
    if (angleDeltaY == 0) return;
    // The two factors are reciprocal (1.25 * 0.8 = 1), so a step in and a step out return to the
    // same zoom unless the limits cut one of them short.
    zoomAt(angleDeltaY > 0 ? 1.25 : 0.8, position.x(), position.y());
}

// ---------------------------------------------------------------------------
// Tool switching

void DepthEditorWindow::setTool(int tool) {
    // The points in outline_ mean different things to different tools (a path for the lasso, two
    // corners for the ellipse, a start point for the ruler), so none may survive a switch.
    outline_.clear();
    outlineActive_ = false;
    hoverValid_ = false;
    gizmoHandle_ = kHandleNone;
    rulerShown_ = false;
    tool_ = std::clamp(tool, 0, int(kToolRuler));
    // Buttons are matched by position, so toolButtons_ must stay in the order of the tool numbers.
    for (int i = 0; i < int(toolButtons_.size()); ++i) toolButtons_[i]->setChecked(i == tool_);
    // Ends the run of strokes that share a region: the next stroke starts a new one, even if the
    // same brush was picked again.
    brushRegion_ = -1;
    const bool brush = tool_ == kToolSelectionBrush || tool_ == kToolDepthBrush;
    brushRow_->setVisible(brush);
    levelRow_.slider->setEnabled(tool_ == kToolDepthBrush);
    // Reads tool_, so it has to come after the assignment above.
    updateOptionRows();
    repaintCanvas();
}

void DepthEditorWindow::updateOptionRows() {
    const bool tolerance = tool_ == kToolMagicWand;
    toleranceBlock_->setVisible(tolerance);
    sourceBlock_->setVisible(underlayOn_);
    // The row holds both blocks and is hidden when neither of them is shown.
    optionsRow_->setVisible(tolerance || underlayOn_);
}

// ---------------------------------------------------------------------------
// Mouse

void DepthEditorWindow::canvasMousePress(QPoint p, Qt::MouseButton button) {
    // Without a computed depth there is nothing to pick, draw on or pan.
    if (result_.empty()) return;
    // Panning is decided before the tool is looked at, so it works the same with whichever tool is
    // active.
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        panning_ = true;
        lastPan_ = p;
        return;
    }
    if (button != Qt::LeftButton) return;
    // The canvas takes no focus: a value still being typed is committed to
    // the region it was typed for before the gesture can change that.
    commitTypedValue();
    const ImagePoint q = canvasToImage(p);

    switch (tool_) {
    case kToolTransform: {
        if (current_ < 0 || current_ >= int(regions_.size())) return;
        const int handle = gizmoHandleAt(p);
        if (handle == kHandleNone) return;
        // Moves during the drag transform this untouched copy, not the result of the previous
        // move, so resampling losses do not add up. It later becomes the undo state.
        gizmoStartCover_ = regions_[current_].cover;
        // These neutral values are also what commitGizmo compares against to tell a real drag from
        // a mere click.
        gizmoAngle_ = 0.0;
        gizmoScaleX_ = gizmoScaleY_ = 1.0;
        gizmoOffsetX_ = gizmoOffsetY_ = 0.0;
        {
            // The dragged region steps out of the list for this one replay;
            // copying the others' covers would cost a full image each.
            DepthAction dragged = std::move(regions_[current_]);
            regions_.erase(regions_.begin() + current_);
            {
                WaitCursor wait;
                qve::applyDepthActions(baseDepth_, regions_, baseGuide_, liftedResult_);
            }
            // Going back in at the same index keeps current_ and the replay order as they were.
            regions_.insert(regions_.begin() + current_, std::move(dragged));
        }
        // While the drag lasts, the picture shows the depth without the dragged region, and the
        // selection mask shows where the region is. endGizmoDrag puts the full result back.
        result_ = liftedResult_;
        gizmoHandle_ = handle;
        gizmoPress_ = q;
        // Remembering the angle of the grab makes the rotation start at zero, wherever on the knob
        // the pointer came down.
        gizmoPressAngle_ = std::atan2(q.y - gizmoCentreY_, q.x - gizmoCentreX_);
        updateDisplayImage();
        repaintCanvas();
        return;
    }
    case kToolMagicWand: {
        // Pixel (i, j) covers [i, i + 1) x [j, j + 1): the seed is the pixel
        // under the pointer, and a point left of or above the image is
        // outside it.
        Image mask(result_.width, result_.height, 1, 0);
        // The fill reads result_, the depth after the existing regions, and not the input depth.
        // floor sends -0.3 to -1, where a plain cast would give 0 and wrongly pick the first
        // column or row.
        qve::floodFillRegion(result_, int(std::floor(q.x)), int(std::floor(q.y)), tolerance_, mask);
        addRegion(mask);
        return;
    }
    case kToolRuler:
        // The first click sets the start and the second one measures. Between them outline_ holds
        // just the start point, and hover_ carries the moving end.
        if (!outlineActive_) {
            outlineActive_ = true;
            outline_.assign(1, q);
            hover_ = q;
            hoverValid_ = true;
            repaintCanvas();
        } else {
            measureWithRuler(q);
        }
        return;
    case kToolPolygon:
        // Three vertices are needed to enclose an area; before that, a click near the first vertex
        // simply adds another one.
        if (outlineActive_ && outline_.size() >= 3) {
            const QPoint first = imageToCanvas(outline_.front());
            const int dx = p.x() - first.x();
            const int dy = p.y() - first.y();
            // Measured on the canvas, so the catch radius is 8 pixels at any zoom. The closing
            // click itself adds no vertex.
            if (dx * dx + dy * dy <= kCloseReach2) {
                closeOutline();
                return;
            }
        }
        if (!outlineActive_) {
            outlineActive_ = true;
            outline_.clear();
        }
        outline_.push_back(q);
        hover_ = q;
        hoverValid_ = true;
        repaintCanvas();
        return;
    case kToolSelectionBrush:
    case kToolDepthBrush:
        beginBrushStroke(q);
        return;
    default:  // lasso, rectangle, ellipse
        outlineActive_ = true;
        outlineAnchor_ = q;
        outline_.clear();
        outline_.push_back(q);
        // The rectangle and ellipse need two corners from the start, because the move handler
        // overwrites outline_[1] rather than adding points.
        if (tool_ != kToolLasso) outline_.push_back(q);
        repaintCanvas();
        return;
    }
}

void DepthEditorWindow::canvasMouseMove(QPoint p) {
    if (panning_) {
        // The sum may run past the edge; layoutView holds it at the next paint.
        panX_ += p.x() - lastPan_.x();
        panY_ += p.y() - lastPan_.y();
        lastPan_ = p;
        repaintCanvas();
        return;
    }
    const ImagePoint q = canvasToImage(p);
    switch (tool_) {
    case kToolPolygon:
    case kToolRuler:
        if (outlineActive_) {
            hover_ = q;
            hoverValid_ = true;
            repaintCanvas();
        }
        return;
    case kToolSelectionBrush:
    case kToolDepthBrush:
        hover_ = q;
        hoverValid_ = true;
        if (strokeActive_) {
            // Stamps lie 15 percent of the brush size apart, and at least one image pixel, close
            // enough to read as a continuous line.
            const double step = std::max(1.0, 0.15 * brushSize_);
            const double dx = q.x - lastStamp_.x;
            const double dy = q.y - lastStamp_.y;
            const double d = std::hypot(dx, dy);
            // Fills the gap a fast pointer leaves. With brush size 20 the step is 3, so a move of
            // 10 stamps at 3, 6 and 9 and then at the pointer. A move of zero length skips the
            // loop, and with it the division by d.
            for (double t = step; t < d; t += step) stampBrush({lastStamp_.x + dx * t / d, lastStamp_.y + dy * t / d});
            stampBrush(q);
            lastStamp_ = q;
        }
        repaintCanvas();
        return;
    case kToolTransform:
        if (gizmoHandle_ != kHandleNone) {
            const double rx = q.x - gizmoCentreX_;
            const double ry = q.y - gizmoCentreY_;
            if (gizmoHandle_ == kHandleMove) {
                gizmoOffsetX_ = q.x - gizmoPress_.x;
                gizmoOffsetY_ = q.y - gizmoPress_.y;
            } else if (gizmoHandle_ == kHandleRotate) {
                gizmoAngle_ = std::atan2(ry, rx) - gizmoPressAngle_;
            } else {
                // The range tests depend on the order of the handle values: those from
                // kHandleTopLeft to kHandleRight stretch the width, while the height takes the
                // corners plus top and bottom. Scaling is about the centre, so a half-width of 40
                // with the pointer 60 away gives 1.5 and moves both edges. The absolute value
                // keeps a region from being mirrored.
                if (gizmoHandle_ >= kHandleTopLeft && gizmoHandle_ <= kHandleRight)
                    gizmoScaleX_ = std::max(std::abs(rx) / gizmoHalfW_, kMinGizmoScale);
                if ((gizmoHandle_ >= kHandleTopLeft && gizmoHandle_ <= kHandleBottomRight) ||
                    gizmoHandle_ == kHandleTop || gizmoHandle_ == kHandleBottom)
                    gizmoScaleY_ = std::max(std::abs(ry) / gizmoHalfH_, kMinGizmoScale);
            }
            // Without a replay of the depth: moves update just the cover and the selection mask,
            // which keeps the drag responsive. The replay waits for the release.
            applyGizmoTransform(false);
            updateDisplayImage();
            repaintCanvas();
        }
        return;
    default:
        if (!outlineActive_) return;
        // The lasso collects its whole path; the other two keep replacing the second corner.
        if (tool_ == kToolLasso)
            outline_.push_back(q);
        else if (outline_.size() >= 2)
            outline_[1] = q;
        repaintCanvas();
        return;
    }
}

void DepthEditorWindow::canvasMouseRelease(QPoint p, Qt::MouseButton button) {
    // Ends the pan before the tools are looked at, so letting go of a pan button leaves an outline
    // or stroke in progress alone.
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        panning_ = false;
        return;
    }
    if (tool_ == kToolTransform && gizmoHandle_ != kHandleNone) {
        endGizmoDrag();
        return;
    }
    if (tool_ == kToolSelectionBrush || tool_ == kToolDepthBrush) {
        if (button == Qt::LeftButton) endBrushStroke();
        return;
    }
    if (button != Qt::LeftButton || !outlineActive_) return;
    // The polygon and the ruler advance on presses, so a release means nothing to them.
    if (tool_ != kToolLasso && tool_ != kToolRectangle && tool_ != kToolEllipse) return;
    const ImagePoint q = canvasToImage(p);
    if (tool_ == kToolRectangle) {
        const ImagePoint a = outlineAnchor_;
        // Painting needs two corners, but the rasteriser gets a closed path: anchor (2, 3) and
        // release (10, 8) become (2, 3), (10, 3), (10, 8), (2, 8).
        outline_ = {a, {q.x, a.y}, q, {a.x, q.y}};
    } else if (tool_ == kToolEllipse) {
        // The ellipse stays as the two corners of its bounding box; closeOutline tells the
        // rasteriser to read them that way.
        if (outline_.size() >= 2) outline_[1] = q;
    } else {
        outline_.push_back(q);
    }
    closeOutline();
}

void DepthEditorWindow::endGizmoDrag() {
    // result_ still holds the depth without the dragged region, so the whole list is replayed
    // before anything is shown.
    recomputeDepth();
    // The lifted copy is as large as the depth and is of no use once the drag is over.
    liftedResult_ = Image();
    commitGizmo();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::finishGesture() {
    // Ends an unfinished gesture the way its release would, history step included, and does
    // nothing if none is running. Callers that step the history or change the working size run
    // this first, since both would pull the covers away from under the gesture.
    if (strokeActive_) endBrushStroke();
    if (tool_ == kToolTransform && gizmoHandle_ != kHandleNone) endGizmoDrag();
}

void DepthEditorWindow::canvasMouseDoubleClick(QPoint) {
    if (tool_ == kToolPolygon && outlineActive_ && outline_.size() >= 3) closeOutline();
}

void DepthEditorWindow::closeOutline() {
    // An outline of fewer than two points makes no region, but the state below is still cleared.
    if (!baseDepth_.empty() && outline_.size() >= 2) {
        // Covers have the working size of baseDepth_, and outline points are in the pixels of that
        // size, so no scaling is needed.
        Image mask(baseDepth_.width, baseDepth_.height, 1, 0);
        qve::rasterizeOutline(outline_, tool_ == kToolEllipse, mask);
        addRegion(mask);
    }
    outline_.clear();
    outlineActive_ = false;
    hoverValid_ = false;
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

void DepthEditorWindow::measureWithRuler(ImagePoint end) {
    // With no start recorded, the segment shrinks to the end point.
    const ImagePoint start = outline_.empty() ? end : outline_.front();
    outline_.clear();
    outlineActive_ = false;
    hoverValid_ = false;
    rulerStart_ = start;
    rulerEnd_ = end;
    rulerShown_ = true;
    // repaint draws at once, whereas update would just queue it; the measured line must be on
    // screen before the dialog takes over.
    if (canvas_) canvas_->repaint();
    std::vector<float> samples;
    double length = 0.0;
    // No dialog opens when the sampler returns false.
    if (qve::sampleAlongSegment(result_, start, end, samples, length)) {
        DepthRulerDialog dialog(samples, length, this);
        // A caller can set runRulerDialog to run the dialog its own way instead of the blocking
        // exec.
        if (runRulerDialog)
            runRulerDialog(dialog);
        else
            dialog.exec();
    }
    rulerShown_ = false;
    repaintCanvas();
}

// ---------------------------------------------------------------------------
// Brushes

void DepthEditorWindow::beginBrushStroke(ImagePoint q) {
    if (baseDepth_.empty()) return;
    // Strokes go into the same region for as long as it stays the current one; otherwise an empty
    // region is added for this stroke.
    if (brushRegion_ < 0 || brushRegion_ != current_ || brushRegion_ >= int(regions_.size())) {
        addRegion(Image(result_.width, result_.height, 1, 0));
        if (tool_ == kToolDepthBrush && current_ >= 0) {
            DepthAction& region = regions_[current_];
            // addRegion gave the region the current settings. A depth brush needs a flatten to the
            // brush level instead, with no feather or growth, so that the painted shape is kept as
            // drawn.
            region.type = qve::kDepthFlatten;
            region.p1 = brushLevel_;
            region.p3 = 0;
            region.feather = 0.0f;
            region.grow = 0;
            // Selecting it again loads the values just written into the controls and settings_,
            // which still show what addRegion copied.
            selectRegion(current_);
        }
        brushRegion_ = current_;
    }
    if (current_ < 0) return;
    // Kept as the undo state, because endBrushStroke writes into the cover itself.
    strokeStartCover_ = regions_[current_].cover;
    // The stroke is gathered in its own mask and blended into the cover once, on release. Opacity
    // therefore applies to the stroke as a whole and not to each overlapping stamp.
    strokeMask_.allocate(result_.width, result_.height, 1, 0);
    strokeActive_ = true;
    lastStamp_ = q;
    // A right edge left of the left edge marks the bounds as empty; stampBrush and paintCanvas
    // both test for that.
    strokeBounds_[0] = strokeBounds_[1] = 0;
    strokeBounds_[2] = strokeBounds_[3] = -1;
    // A click without a move still leaves a dot.
    stampBrush(q);
    repaintCanvas();
}

void DepthEditorWindow::stampBrush(ImagePoint c) {
    if (strokeMask_.empty()) return;
    const int w = strokeMask_.width;
    const int h = strokeMask_.height;
    // At least half a pixel, so that a tiny brush has some extent.
    const double r = std::max(brushSize_ * 0.5, 0.5);
    // A stamp wholly off the picture clamps to the border row or column, where the distance test
    // then rejects its pixels.
    const int x0 = std::clamp(int(std::floor(c.x - r)), 0, w - 1);
    const int x1 = std::clamp(int(std::ceil(c.x + r)), 0, w - 1);
    const int y0 = std::clamp(int(std::floor(c.y - r)), 0, h - 1);
    const int y1 = std::clamp(int(std::ceil(c.y + r)), 0, h - 1);
    int* b = strokeBounds_;
    // The first stamp replaces the empty bounds, and later ones widen them.
    if (b[2] < b[0]) {
        b[0] = x0, b[1] = y0, b[2] = x1, b[3] = y1;
    } else {
        b[0] = std::min(b[0], x0), b[1] = std::min(b[1], y0);
        b[2] = std::max(b[2], x1), b[3] = std::max(b[3], y1);
    }
    // Inside radius u the brush has full strength and from there it fades out to r. With r 10 and
    // softness 0.4, u is 6; at distance 8 the fade is halfway, t = 0.5, and the value is 0.5.
    const double u = (1.0 - brushSoftness_) * r;
    // A hard brush has u equal to r, and the fade would divide by r - u = 0.
    const bool hard = u >= r;
    float* mask = strokeMask_.plane(0);
    for (int y = y0; y <= y1; ++y) {
        // Distances are taken to the pixel's centre, which lies half a pixel in from its index.
        const double dy = y + 0.5 - c.y;
        float* row = mask + std::size_t(y) * w;
        for (int x = x0; x <= x1; ++x) {
            const double dx = x + 0.5 - c.x;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d > r) continue;
            double v = 1.0;
            if (!hard && d > u) {
                const double t = (d - u) / (r - u);
                v = 1.0 - t * t * (3.0 - 2.0 * t);
            }
            // Keeping the larger value means that overlapping stamps do not darken the stroke.
            if (float(v) > row[x]) row[x] = float(v);
        }
    }
}

void DepthEditorWindow::endBrushStroke() {
    if (!strokeActive_) return;
    strokeActive_ = false;
    if (current_ >= 0 && current_ < int(regions_.size()) && !strokeMask_.empty()) {
        Image& cover = regions_[current_].cover;
        const float* s = strokeMask_.plane(0);
        const double o = brushOpacity_;
        // Blends the stroke towards full cover: 0.5 under a full-strength stroke of opacity 0.5
        // becomes 0.5 + 0.5 * 0.5 = 0.75. With opacity and mask within 0..1 the sum cannot pass 1.
        // Mismatched sizes skip the blend.
        if (cover.samples.size() == strokeMask_.samples.size()) {
            for (std::size_t i = 0; i < cover.samples.size(); ++i)
                if (s[i] > 0.0f) cover.samples[i] = float(cover.samples[i] + o * s[i] * (1.0 - cover.samples[i]));
        }
        pushCoverStep(current_, std::move(strokeStartCover_));
    }
    strokeMask_ = Image();
    strokeStartCover_ = Image();
    // The tint is drawn from selectionMask_, so it has to follow the new cover before the display
    // image is built.
    if (current_ >= 0 && current_ < int(regions_.size())) regions_[current_].selectionMask(selectionMask_);
    recomputeDepth();
    updateDisplayImage();
    updateStatus();
    repaintCanvas();
}

// ---------------------------------------------------------------------------
// Transform gizmo

void DepthEditorWindow::initGizmoFromSelection() {
    gizmoValid_ = false;
    if (selectionMask_.empty()) return;
    const int w = selectionMask_.width;
    const int h = selectionMask_.height;
    // The box starts inside out, so x1 still being negative after the scan means that nothing was
    // selected.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    // Samples of 0.001 or less do not count, so the faint tail of a feathered edge does not
    // inflate the box.
    const float* m = selectionMask_.plane(0);
    for (int y = 0; y < h; ++y) {
        const float* row = m + std::size_t(y) * w;
        for (int x = 0; x < w; ++x)
            if (row[x] > 0.001f) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    }
    if (x1 < 0) return;
    // The last pixel reaches to x1 + 1: columns 10 through 19 give centre 15 and half-width 5.
    gizmoCentreX_ = (x0 + x1 + 1) / 2.0;
    gizmoCentreY_ = (y0 + y1 + 1) / 2.0;
    // A half side of at least 1 keeps the box of a single pixel usable and the scale division in
    // canvasMouseMove away from tiny divisors.
    gizmoHalfW_ = std::max((x1 - x0 + 1) / 2.0, 1.0);
    gizmoHalfH_ = std::max((y1 - y0 + 1) / 2.0, 1.0);
    gizmoAngle_ = 0.0;
    gizmoScaleX_ = gizmoScaleY_ = 1.0;
    gizmoOffsetX_ = gizmoOffsetY_ = 0.0;
    gizmoValid_ = true;
}

int DepthEditorWindow::gizmoHandleAt(QPoint p) const {
    if (!gizmoValid_) return kHandleNone;
    // The box is tested unturned. That holds between drags, because each paint without an active
    // handle rebuilds it from the selection with angle 0.
    const double hx = gizmoHalfW_ * gizmoScaleX_;
    const double hy = gizmoHalfH_ * gizmoScaleY_;
    const double cx = gizmoCentreX_ + gizmoOffsetX_;
    const double cy = gizmoCentreY_ + gizmoOffsetY_;
    const QPoint topLeft = imageToCanvas({cx - hx, cy - hy});
    const QPoint bottomRight = imageToCanvas({cx + hx, cy + hy});
    const int left = topLeft.x(), top = topLeft.y(), right = bottomRight.x(), bottom = bottomRight.y();
    const int midX = (left + right) / 2;
    const int midY = (top + bottom) / 2;
    const int x = p.x(), y = p.y();
    // The order settles overlaps: the knob first, then corners, sides, and the inside last. On a
    // small box, where several handles are within reach, a corner thus wins over a side, and any
    // handle wins over a move.
    if (near(x, midX) && near(y, top - kRotateLever)) return kHandleRotate;
    if (near(x, left) && near(y, top)) return kHandleTopLeft;
    if (near(x, right) && near(y, top)) return kHandleTopRight;
    if (near(x, left) && near(y, bottom)) return kHandleBottomLeft;
    if (near(x, right) && near(y, bottom)) return kHandleBottomRight;
    if (near(x, midX) && near(y, top)) return kHandleTop;
    if (near(x, midX) && near(y, bottom)) return kHandleBottom;
    if (near(x, left) && near(y, midY)) return kHandleLeft;
    if (near(x, right) && near(y, midY)) return kHandleRight;
    if (x >= left && x <= right && y >= top && y <= bottom) return kHandleMove;
    return kHandleNone;
}

void DepthEditorWindow::applyGizmoTransform(bool recompute) {
    // An empty start cover means that no drag has begun.
    if (gizmoStartCover_.empty() || current_ < 0 || current_ >= int(regions_.size())) return;
    DepthAction& region = regions_[current_];
    qve::transformLayer(gizmoStartCover_, gizmoCentreX_, gizmoCentreY_, gizmoAngle_, gizmoScaleX_, gizmoScaleY_,
                        gizmoOffsetX_, gizmoOffsetY_, region);
    // The selection tint follows the moved cover even when the depth itself is not replayed.
    region.selectionMask(selectionMask_);
    if (recompute) recomputeDepth();
}

void DepthEditorWindow::commitGizmo() {
    gizmoHandle_ = kHandleNone;
    // Exact comparison works because the press stored exactly these values. A click on a handle
    // without a move therefore leaves no undo step.
    const bool moved = gizmoAngle_ != 0.0 || gizmoScaleX_ != 1.0 || gizmoScaleY_ != 1.0 || gizmoOffsetX_ != 0.0 ||
                       gizmoOffsetY_ != 0.0;
    if (moved && !gizmoStartCover_.empty()) pushCoverStep(current_, std::move(gizmoStartCover_));
    gizmoStartCover_ = Image();
}

// ---------------------------------------------------------------------------
// Painting

void DepthEditorWindow::paintCanvas(QPainter& painter) {
    const bool dark = ThemeManager::instance()->isDark();
    painter.fillRect(canvas_->rect(), dark ? QColor(20, 20, 32) : QColor(244, 246, 249));
    if (!displayValid_ || displayImage_.isNull()) {
        painter.setPen(QColor(144, 144, 160));
        painter.drawText(canvas_->rect(), Qt::AlignCenter, tr("No depth loaded."));
        return;
    }
    // Comes first because it sets the origin and scale that everything below, and the mouse
    // handlers until the next paint, use to convert coordinates.
    layoutView();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(originX_, originY_, drawnWidth_, drawnHeight_), displayImage_);

    if (strokeActive_ && strokeBounds_[2] >= strokeBounds_[0]) paintStrokePreview(painter);

    const bool brush = tool_ == kToolSelectionBrush || tool_ == kToolDepthBrush;
    if (brush && hoverValid_) {
        const QColor colour = tool_ == kToolSelectionBrush ? kOutlineColour : QColor(216, 216, 216);
        // Brush size is in image pixels, so the ring grows with the zoom and shows the area really
        // covered.
        const double r = std::max(brushSize_ * 0.5, 0.5) * displayScale_;
        const QPointF c(hover_.x * displayScale_ + originX_, hover_.y * displayScale_ + originY_);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, 1));
        painter.drawEllipse(c, r, r);
        const double inner = (1.0 - brushSoftness_) * r;
        // The inner ring marks where the fade begins. It is left out when it would fall together
        // with the outer ring, as with softness 0, or shrink to a dot.
        if (inner > 1.0 && inner < r - 1.0) {
            QColor faint = colour;
            faint.setAlpha(110);
            painter.setPen(QPen(faint, 1, Qt::DotLine));
            painter.drawEllipse(c, inner, inner);
        }
    }
    if (outlineActive_) paintOutline(painter);
    if (rulerShown_) {
        const QPoint a = imageToCanvas(rulerStart_);
        const QPoint b = imageToCanvas(rulerEnd_);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(kRulerLine, 2));
        painter.drawLine(a, b);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRulerStart);
        painter.drawEllipse(QPointF(a), 3, 3);
        painter.setBrush(kRulerEnd);
        painter.drawEllipse(QPointF(b), 3, 3);
    }
    if (tool_ == kToolTransform) {
        // Between drags the box follows the selection. During a drag it must keep its starting
        // shape, since the angle, scale and offset are relative to it.
        if (gizmoHandle_ == kHandleNone) initGizmoFromSelection();
        if (gizmoValid_) paintGizmo(painter);
    }
}

void DepthEditorWindow::paintStrokePreview(QPainter& painter) const {
    // Covers just the rectangle touched so far. The caller has checked that the bounds are not
    // empty, and both ends are inclusive, hence the + 1.
    const int bx = strokeBounds_[0], by = strokeBounds_[1];
    const int bw = strokeBounds_[2] - bx + 1, bh = strokeBounds_[3] - by + 1;
    QImage preview(bw, bh, QImage::Format_ARGB32_Premultiplied);
    const bool depthBrush = tool_ == kToolDepthBrush;
    const int levelByte = int(std::floor(brushLevel_ * 255.0 + 0.5));
    const float* mask = strokeMask_.plane(0);
    for (int y = 0; y < bh; ++y) {
        const float* s = mask + std::size_t(by + y) * strokeMask_.width + bx;
        auto* out = reinterpret_cast<QRgb*>(preview.scanLine(y));
        for (int x = 0; x < bw; ++x) {
            const double a = brushOpacity_ * s[x];
            if (a <= 0.0) {
                out[x] = 0;
                continue;
            }
            if (depthBrush) {
                // The format is premultiplied, so the grey must already be scaled by the alpha:
                // level 200 at strength 0.5 is stored as 100 with alpha 128.
                const int l = int(std::floor(levelByte * a + 0.5));
                out[x] = qRgba(l, l, l, int(std::floor(a * 255.0 + 0.5)));
            } else {
                // A selection stroke shows as cyan at half strength at most: full strength gives
                // alpha 128, blue 128 and green 110.
                const int f = int(std::floor(a * 0.5 * 255.0 + 0.5));
                out[x] = qRgba(0, int(std::floor(f * 0.86)), f, f);
            }
        }
    }
    // Left unrounded, so the preview lies over the same image pixels as the picture underneath at
    // any zoom.
    const QRectF target(bx * displayScale_ + originX_, by * displayScale_ + originY_, bw * displayScale_,
                        bh * displayScale_);
    painter.drawImage(target, preview);
}

void DepthEditorWindow::paintOutline(QPainter& painter) const {
    auto at = [this](const ImagePoint& p) {
        return QPointF(p.x * displayScale_ + originX_, p.y * displayScale_ + originY_);
    };
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kOutlineColour, 1));
    const std::size_t n = outline_.size();
    switch (tool_) {
    case kToolEllipse:
        // Dragging up or to the left gives a negative width or height, which normalized turns
        // round.
        if (n >= 2) painter.drawEllipse(QRectF(at(outline_[0]), at(outline_[1])).normalized());
        break;
    case kToolRectangle:
        if (n >= 2) painter.drawRect(QRectF(at(outline_[0]), at(outline_[1])).normalized());
        break;
    case kToolRuler:
        if (n >= 1) {
            const QPointF a = at(outline_[0]);
            if (hoverValid_) {
                painter.setPen(QPen(kRulerLine, 2));
                painter.drawLine(a, at(hover_));
                painter.setPen(Qt::NoPen);
                painter.setBrush(kRulerEnd);
                painter.drawEllipse(at(hover_), 3, 3);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(kRulerStart);
            painter.drawEllipse(a, 3, 3);
        }
        break;
    default:
        // The lasso and the polygon share this path. The polygon adds a segment to the pointer,
        // the lasso one back to its start, because the region will be closed there.
        for (std::size_t i = 1; i < n; ++i) painter.drawLine(at(outline_[i - 1]), at(outline_[i]));
        if (tool_ == kToolPolygon && hoverValid_ && n >= 1) painter.drawLine(at(outline_[n - 1]), at(hover_));
        if (tool_ == kToolLasso && n >= 3) painter.drawLine(at(outline_[n - 1]), at(outline_[0]));
        break;
    }
}

void DepthEditorWindow::paintGizmo(QPainter& painter) const {
    const double hx = gizmoHalfW_ * gizmoScaleX_;
    const double hy = gizmoHalfH_ * gizmoScaleY_;
    const double cx = gizmoCentreX_ + gizmoOffsetX_;
    const double cy = gizmoCentreY_ + gizmoOffsetY_;
    // Canvas y grows downwards, so a positive angle turns the box clockwise on screen: at 90
    // degrees the point (10, 0) goes to (0, 10), below the centre.
    const double ca = std::cos(gizmoAngle_), sa = std::sin(gizmoAngle_);
    // A point of the box in its own frame, turned and placed on the canvas.
    auto at = [&](double u, double v) {
        const double x = cx + u * ca - v * sa;
        const double y = cy + u * sa + v * ca;
        return QPointF(x * displayScale_ + originX_, y * displayScale_ + originY_);
    };
    const QPointF corners[4] = {at(-hx, -hy), at(hx, -hy), at(hx, hy), at(-hx, hy)};
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kGizmoColour, 1));
    painter.drawPolygon(corners, 4);
    // The knob sits a set number of canvas pixels away, but at() works in image units, so the
    // length is divided by the scale first. The lower limit avoids a division by zero.
    const double lever = kRotateLever / std::max(displayScale_, 0.001);
    const QPointF topMid = at(0, -hy);
    const QPointF knob = at(0, -hy - lever);
    painter.drawLine(topMid, knob);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGizmoColour);
    painter.drawEllipse(knob, 4, 4);
    const QPointF handles[8] = {corners[0], corners[1], corners[2], corners[3],
                                topMid,     at(0, hy),  at(-hx, 0), at(hx, 0)};
    // Sized on the canvas, so the squares look the same at any zoom. Their 3 pixels either way are
    // less than the reach gizmoHandleAt allows.
    for (const QPointF& h : handles) painter.drawRect(QRectF(h.x() - 3, h.y() - 3, 6, 6));
}
