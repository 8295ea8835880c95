/*
 * Draws a path of points over an image and turns mouse, wheel and key input into edits of that
 * path. The mapping between image and widget pixels comes from fitScale(), which painting, hit
 * tests and drags share, so a marker is grabbed where it is drawn. A press picks one gesture by a
 * fixed priority and records it in the drag fields, moves apply it, and the release ends it. In 2D
 * mode points are added and deleted here; otherwise those edits go out as request signals, while
 * dragging points and frame boxes still changes the list directly. Zoom, warp, roll and sway carry
 * over from earlier points, so the InForce functions walk the list for them.
 */
#include "editors/flyby_canvas.h"

#include "app/theme_manager.h"

#include <QCursor>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
// The longer side of the reduced image copy. Larger images are painted from that copy until the
// view is zoomed in past its width.
constexpr int kPreviewSide = 3000;
// The hit and drag distances are in widget pixels, so grabbing feels the same at any view zoom.
constexpr double kPointHitPx = 11.0;
constexpr double kSegmentHitPx = 6.0;
constexpr double kHandleHitPx = 9.0;
constexpr double kSwayHitPx = 8.0;
constexpr double kLookHitPx = 9.0;
constexpr double kDragStartPx = 3.0;
// The highest zoom fitZoomAround() gives a new point, the same limit of 32 that dragging a box
// edge has.
constexpr double kMaxPointZoom = 32.0;

double toDegrees(double r) { return r * 180.0 / kPi; }

// The moves whose own zoom or warp counts. With another move the stored value is ignored and the
// one in force before it goes on, so code that sets a zoom must also see to the move.
bool zoomMove(int move) { return move == FlybyPointFlyIn || move == FlybyPointZoomTo; }
bool warpMove(int move) { return move == FlybyPointFlyTo || move == FlybyPointFlyIn; }

// The arrow length of a sweep of strength a: 12 px to 52 px.
double swayLength(double amplitude) { return std::min(std::max(amplitude, 0.0), 20.0) * 2.0 + 12.0; }

// Turns an offset by roll in radians. As y grows downwards here, a positive roll turns clockwise
// on screen, which matches QPainter::rotate().
QPointF rotated(double x, double y, double roll) {
    const double c = std::cos(roll), s = std::sin(roll);
    return {x * c - y * s, x * s + y * c};
}

// Corners first, then the edge middles, in hit-test order.
void boxHandles(const FlybyCanvas::FrameBox& b, QPointF out[8]) {
    // The order is relied on by index: 0 to 3 are corners, 4 and 5 the right and left middles, 6
    // and 7 the bottom and top ones. frameHandleAt() and the painting both depend on it.
    const double w = b.halfWidth, h = b.halfHeight;
    const double xy[8][2] = {{-w, -h}, {w, -h}, {w, h}, {-w, h}, {w, 0}, {-w, 0}, {0, h}, {0, -h}};
    for (int i = 0; i < 8; ++i) out[i] = b.centre + rotated(xy[i][0], xy[i][1], b.roll);
}

QPainterPath rotateArrowPath() {
    // An arc of radius 9 from (22, 8) the long way round, counter-clockwise
    // on screen, to (25, 15); its centre is the one of the two circles
    // through both ends that lies inside the cursor.
    const QPointF a(22, 8), b(25, 15);
    // Both possible centres lie on the line through the chord's middle at right angles to it, at
    // the distance h that Pythagoras gives from the radius: 81 is 9 squared.
    const QPointF mid = (a + b) / 2.0;
    const QPointF chord = b - a;
    const double half = std::hypot(chord.x(), chord.y()) / 2.0;
    const double h = std::sqrt(81.0 - half * half);
    const QPointF normal(-chord.y() / (2 * half), chord.x() / (2 * half));
    const QPointF c1 = mid + normal * h, c2 = mid - normal * h;
    const QPointF c = QLineF(c1, QPointF(16, 16)).length() < QLineF(c2, QPointF(16, 16)).length() ? c1 : c2;
    // Qt counts arc angles counter-clockwise with y upwards, so the y difference is negated before
    // atan2.
    auto qtAngle = [&](const QPointF& p) { return toDegrees(std::atan2(-(p.y() - c.y()), p.x() - c.x())); };
    const double start = qtAngle(a);
    double sweep = qtAngle(b) - start;
    while (sweep <= 0) sweep += 360.0;   // counter-clockwise
    if (sweep < 180.0) sweep += 360.0;   // the longer way (never reached here)
    QPainterPath arc(a);
    arc.arcTo(QRectF(c.x() - 9, c.y() - 9, 18, 18), start, sweep);
    return arc;
}

const QCursor& rotateCursor() {
    // Built at the first call and then shared, because hovering and rotating ask for it on many
    // mouse moves. A QPixmap needs the running application, so it can't be a plain global.
    static const QCursor cursor = [] {
        QPixmap pm(32, 32);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath arc = rotateArrowPath();
        const QPolygonF head({QPointF(22, 8), QPointF(15, 7), QPointF(18, 13)});
        // The first pass draws the shape wider in white, the second narrower in black on top, so
        // the cursor has a light rim and shows on dark and bright images.
        for (int pass = 0; pass < 2; ++pass) {
            const QColor col = pass == 0 ? Qt::white : Qt::black;
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(col, pass == 0 ? 7 : 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(arc);
            p.setBrush(col);
            p.setPen(QPen(col, pass == 0 ? 3 : 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolygon(head);
        }
        p.end();
        // The hot spot is the middle of the 32 x 32 pixmap.
        return QCursor(pm, 16, 16);
    }();
    return cursor;
}

// Draws two strokes from the tip, each turned by spread from the backward direction. Just the
// direction of dir counts, so it need not have length 1.
void drawArrowHead(QPainter& p, const QPointF& tip, const QPointF& dir, double length, double spread) {
    const double back = std::atan2(-dir.y(), -dir.x());
    p.drawLine(tip, tip + QPointF(std::cos(back + spread), std::sin(back + spread)) * length);
    p.drawLine(tip, tip + QPointF(std::cos(back - spread), std::sin(back - spread)) * length);
}

} // namespace

// The zoom at point i: the start point's zoom, replaced by that of each later point up to i whose
// move zooms. With zooms 1, 3, 2 and a non-zooming move at the second point, index 1 still gives
// 1. An index past the end is taken as the last point, and no points give 1.
double flybyZoomInForce(const std::vector<FlybyPoint>& points, int i) {
    if (points.empty()) return 1.0;
    double z = points[0].zoom;
    const int last = std::min<int>(i, int(points.size()) - 1);
    for (int j = 1; j <= last; ++j)
        if (zoomMove(points[j].move)) z = points[j].zoom;
    return z;
}

// Works like the zoom, but starts from 0 and never reads the start point's warp, since the loop
// begins at 1. The stored percentage becomes a fraction, so 50 gives 0.5.
double flybyWarpInForce(const std::vector<FlybyPoint>& points, int i) {
    double w = 0.0;
    const int last = std::min<int>(i, int(points.size()) - 1);
    for (int j = 1; j <= last; ++j)
        if (warpMove(points[j].move)) w = points[j].warp / 100.0;
    return w;
}

// A roll set on the point itself wins; otherwise the latest one set before it holds, and 0 if
// there is none. The result is in degrees. Unlike the zoom, an index outside the list gives 0.
double flybyRollInForce(const std::vector<FlybyPoint>& points, int i) {
    if (i < 0 || i >= int(points.size())) return 0.0;
    if (points[i].roll.set) return points[i].roll.value;
    double r = points[0].roll.set ? points[0].roll.value : 0.0;
    for (int j = 1; j <= i; ++j)
        if (points[j].roll.set) r = points[j].roll.value;
    return r;
}

// Replays the sway overrides from the start to point i, beginning with the global wiggle values.
// At each point the before pair is applied first and the after pair second, and angle and
// amplitude are carried separately. An angle set before point 1 therefore also holds after it,
// unless the after angle is set too.
FlybySwayInForce flybySwayInForce(const std::vector<FlybyPoint>& points, int i, bool before, double wiggleAngle,
                                  double wiggleAmplitude) {
    FlybySwayInForce s{wiggleAngle, wiggleAmplitude};
    const int last = std::min<int>(i, int(points.size()) - 1);
    for (int j = 0; j <= last; ++j) {
        const FlybyPoint& p = points[j];
        if (p.sway_before.set) s.angle = p.sway_before.value;
        if (p.amp_before.set) s.amplitude = p.amp_before.value;
        // The state on arrival at point i must not include what the point sets for the stretch
        // that follows it.
        if (before && j == i) break;
        if (p.sway_after.set) s.angle = p.sway_after.value;
        if (p.amp_after.set) s.amplitude = p.amp_after.value;
    }
    return s;
}

// Mouse tracking delivers moves without a button, which the hover cursors need and by which a drag
// with a lost release is ended. Strong focus lets a click give the canvas the Delete key.
FlybyCanvas::FlybyCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 360);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// Width and height are the coordinate space of the points and may differ from the pixel size of
// the image, which painting scales to fit. The reduced copy belongs to the old image, so it is
// dropped here and made again when a paint needs it.
void FlybyCanvas::setImage(const QImage& image, int width, int height) {
    image_ = image;
    imageWidth_ = width;
    imageHeight_ = height;
    preview_ = QImage();
    resetView();
}

// A side below 1 stands for the whole image side, as frameSizeAtZoom1() reads it.
void FlybyCanvas::setFrameSize(int width, int height) {
    frameWidth_ = width;
    frameHeight_ = height;
    update();
}

void FlybyCanvas::setWiggle(double angle, double amplitude) {
    wiggleAngle_ = angle;
    wiggleAmplitude_ = amplitude;
    update();
}

void FlybyCanvas::setShowWiggle(bool show) {
    showWiggle_ = show;
    update();
}

// Look targets are not used in 2D mode, so they are dropped along with a drag of one. They have to
// be set again after switching back.
void FlybyCanvas::setMode2D(bool mode2D) {
    mode2D_ = mode2D;
    if (mode2D) {
        lookTargets_.clear();
        aimDrag_ = false;
    }
    update();
}

// Keeps the selection where it still exists and otherwise moves it to the last point, or to -1 for
// an empty list. No signal is emitted, so the caller can load its model without being called back.
void FlybyCanvas::setPoints(const std::vector<FlybyPoint>& points) {
    list_.points = points;
    if (list_.selected >= int(points.size())) list_.selected = int(points.size()) - 1;
    update();
}

// Takes the selection as given, with no range check; the code that indexes by it tests the range
// itself.
void FlybyCanvas::setPointList(const FlybyPointList& list) {
    list_ = list;
    update();
}

void FlybyCanvas::setLookTargets(const std::vector<QPointF>& targets) {
    lookTargets_ = targets;
    update();
}

// The leading colons pick the free function, which this method's own name would otherwise hide.
void FlybyCanvas::seedDefaultPath() {
    ::seedDefaultPath(list_, imageWidth_, imageHeight_);
    update();
    emit modelChanged();
    emit selectionChanged(0);
}

// The scale that fits the whole image in the widget, times the view zoom, and the offset that
// centres it. A 1920 x 1080 image in a 960 x 720 widget gets scale 0.5 and offsets 0 and 90. Pan
// counts separately for each axis and just where the image is larger than the widget, so an image
// that fits stays centred.
FlybyCanvas::Transform FlybyCanvas::fitScale() const {
    if (!hasImage()) return {};
    Transform t;
    t.scale = std::min(double(width()) / imageWidth_, double(height()) / imageHeight_) * zoom_;
    const double dw = imageWidth_ * t.scale, dh = imageHeight_ * t.scale;
    t.offsetX = (width() - dw) / 2.0 + (dw > width() ? panX_ : 0.0);
    t.offsetY = (height() - dh) / 2.0 + (dh > height() ? panY_ : 0.0);
    return t;
}

// The plain mapping of an image position, without the shift that keeps a frame box inside the
// image.
QPointF FlybyCanvas::unclampedWidget(const QPointF& image) const {
    const Transform t = fitScale();
    return {image.x() * t.scale + t.offsetX, image.y() * t.scale + t.offsetY};
}

// The frame in widget pixels at point zoom 1. It is capped to the image on each side, so a frame
// larger than the image counts as the image's own size.
QSizeF FlybyCanvas::frameSizeAtZoom1() const {
    const double s = fitScale().scale;
    const double fw = frameWidth_ < 1 ? imageWidth_ : std::min(imageWidth_, frameWidth_);
    const double fh = frameHeight_ < 1 ? imageHeight_ : std::min(imageHeight_, frameHeight_);
    return {fw * s, fh * s};
}

// The frame of a point in widget pixels: size at zoom 1 divided by the zoom in force, so 400 px at
// zoom 2 gives a half width of 100. There is no box without an image, for an index outside the
// list or for a zoom near 0, which would divide by almost nothing.
std::optional<FlybyCanvas::FrameBox> FlybyCanvas::frameBoxAt(int index, bool clampInside) const {
    if (index < 0 || index >= int(list_.points.size()) || !hasImage()) return std::nullopt;
    const double z = flybyZoomInForce(list_.points, index);
    if (z < 0.001) return std::nullopt;
    const Transform t = fitScale();
    const QSizeF f = frameSizeAtZoom1();
    FrameBox b;
    b.halfWidth = f.width() / z / 2.0;
    b.halfHeight = f.height() / z / 2.0;
    const FlybyPoint& p = list_.points[index];
    double cx = p.x * t.scale + t.offsetX, cy = p.y * t.scale + t.offsetY;
    if (clampInside) {
        const double dw = imageWidth_ * t.scale, dh = imageHeight_ * t.scale;
        // std::clamp needs its lower bound not above the upper one. A box wider than the image
        // would break that, so it is centred on the image instead; the same goes for the height.
        cx = dw >= 2 * b.halfWidth ? std::clamp(cx, t.offsetX + b.halfWidth, t.offsetX + dw - b.halfWidth)
                                   : t.offsetX + dw / 2.0;
        cy = dh >= 2 * b.halfHeight ? std::clamp(cy, t.offsetY + b.halfHeight, t.offsetY + dh - b.halfHeight)
                                    : t.offsetY + dh / 2.0;
    }
    b.centre = {cx, cy};
    b.roll = flybyRollInForce(list_.points, index) * kPi / 180.0;
    return b;
}

// In 2D mode the box is pushed inside the image, otherwise it stays centred on the point.
std::optional<FlybyCanvas::FrameBox> FlybyCanvas::frameBox(int index) const { return frameBoxAt(index, mode2D_); }

// Where the marker of a point sits: the centre of its box, which in 2D mode can differ from the
// stored position near an edge. Markers, path lines and hit tests share this, so they agree. A
// point without a box falls back to the plain mapping.
QPointF FlybyCanvas::pointToWidget(int index) const {
    if (index < 0 || index >= int(list_.points.size())) return {};
    if (const auto b = frameBox(index)) return b->centre;
    const FlybyPoint& p = list_.points[index];
    return unclampedWidget({p.x, p.y});
}

// The inverse of unclampedWidget(). The result may lie outside the image, so callers that store it
// in a point clamp it first.
QPointF FlybyCanvas::widgetToImage(const QPointF& widget) const {
    const Transform t = fitScale();
    if (t.scale <= 0) return {0, 0};
    return {(widget.x() - t.offsetX) / t.scale, (widget.y() - t.offsetY) / t.scale};
}

// Searches from the last point to the first because later markers are painted over earlier ones,
// so the one on top is found.
int FlybyCanvas::pointAt(const QPointF& widget) const {
    for (int i = int(list_.points.size()) - 1; i >= 0; --i)
        if (QLineF(pointToWidget(i), widget).length() <= kPointHitPx) return i;
    return -1;
}

// Returns the index of the point the segment starts from, or -1; a point inserted there goes to
// that index + 1. The first segment near enough wins, even if a later one is nearer.
int FlybyCanvas::segmentAt(const QPointF& widget, double* along) const {
    for (int i = 1; i < int(list_.points.size()); ++i) {
        const QPointF a = pointToWidget(i - 1), b = pointToWidget(i);
        const QPointF d = b - a;
        const double len2 = d.x() * d.x() + d.y() * d.y();
        // A segment of no length has no direction, and len2 would be a zero divisor below.
        if (std::sqrt(len2) < 0.001) continue;
        const QPointF w = widget - a;
        // The mouse projected onto the segment as a fraction of its length, held to the ends. From
        // (0, 0) to (100, 0), a mouse at (25, 4) gives 0.25 and a distance of 4 px, which is a
        // hit.
        const double t = std::clamp((w.x() * d.x() + w.y() * d.y()) / len2, 0.0, 1.0);
        if (QLineF(a + d * t, widget).length() <= kSegmentHitPx) {
            if (along) *along = t;
            return i - 1;
        }
    }
    return -1;
}

// Returns 0 for no handle, 1 for a corner, which rotates, and 2 for an edge middle, which zooms.
// The axis is written just for an edge: 0 across, 1 down. On a small box where handles overlap,
// corners win because they come first.
int FlybyCanvas::frameHandleAt(const QPointF& widget, int* axis) const {
    const auto b = frameBox(list_.selected);
    if (!b) return 0;
    QPointF h[8];
    boxHandles(*b, h);
    for (int i = 0; i < 8; ++i) {
        if (QLineF(h[i], widget).length() > kHandleHitPx) continue;
        if (i < 4) return 1;
        if (axis) *axis = i < 6 ? 0 : 1;
        return 2;
    }
    return 0;
}

// Finds the nearest sway arrow tip of the selected point and returns its side, -1 or 1, or 0 for
// none. The arrow for the stretch after the point is tried first, then the one for the stretch
// before it.
int FlybyCanvas::swayHandleAt(const QPointF& widget, bool* before) const {
    const int sel = list_.selected;
    if (!showWiggle_ || !mode2D_ || sel < 0 || sel >= int(list_.points.size())) return 0;
    const QPointF pos = pointToWidget(sel);
    int bestSide = 0;
    bool bestBefore = false;
    double bestDist = kSwayHitPx;
    for (int pass = 0; pass < 2; ++pass) {
        const bool isBefore = pass == 1;
        // Nothing leads to the start point, so it has no before arrow.
        if (isBefore && sel == 0) break;
        const FlybySwayInForce s = flybySwayInForce(list_.points, sel, isBefore, wiggleAngle_, wiggleAmplitude_);
        if (s.amplitude <= 0.001) continue;
        const double a = s.angle * kPi / 180.0;
        const QPointF dir(std::cos(a), std::sin(a));
        for (int side : {-1, 1}) {
            const double d = QLineF(pos + dir * (side * swayLength(s.amplitude)), widget).length();
            // Equal distances go to the later pass. When both arrows coincide, the before arrow is
            // taken, which is also the one painted on top.
            if (d <= bestDist) {
                bestDist = d;
                bestSide = side;
                bestBefore = isBefore;
            }
        }
    }
    if (before) *before = bestBefore;
    return bestSide;
}

// -1 clears the selection and other values outside the list are ignored. The signal is sent even
// if the index is unchanged.
void FlybyCanvas::setSelected(int index) {
    if (index < -1 || index >= int(list_.points.size())) return;
    list_.selected = index;
    update();
    emit selectionChanged(index);
}

// Notes the image position under the mouse, changes the zoom, then adds to the pan however far
// that position has moved. It so stays under the mouse along an axis where the image is larger
// than the widget. The view zoom is held between 0.1 and 16.
void FlybyCanvas::zoomAt(double factor, const QPointF& widget) {
    const QPointF image = widgetToImage(widget);
    zoom_ = std::max(std::min(zoom_ * factor, 16.0), 0.1);
    const QPointF now = unclampedWidget(image);
    panX_ += widget.x() - now.x();
    panY_ += widget.y() - now.y();
    update();
}

void FlybyCanvas::zoomOut() { zoomAt(0.8, QPointF(width() / 2.0, height() / 2.0)); }

void FlybyCanvas::resetView() {
    zoom_ = 1.0;
    panX_ = panY_ = 0.0;
    update();
}

// Tests in the same order as a press, so the cursor shows the gesture that a press at this place
// would start.
void FlybyCanvas::updateHoverCursor(const QPointF& widget) {
    bool before = false;
    int axis = 0;
    if (swayHandleAt(widget, &before) != 0) {
        setCursor(Qt::SizeAllCursor);
        return;
    }
    switch (frameHandleAt(widget, &axis)) {
    case 1: setCursor(rotateCursor()); break;
    case 2: setCursor(axis == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor); break;
    default: setCursor(Qt::CrossCursor); break;
    }
}

// Ends the point and segment part of a press; the box, sway and aim drags have fields of their
// own.
void FlybyCanvas::resetPress() {
    pressedPoint_ = -1;
    dragStarted_ = false;
    hitSegment_ = -1;
}

void FlybyCanvas::deleteSelectedLocally() {
    const int sel = list_.selected;
    // The start point can't be deleted, since the inherited values begin at it.
    if (sel <= 0 || sel >= int(list_.points.size())) return;
    list_.points.erase(list_.points.begin() + sel);
    // The point that followed moves into the freed place and becomes selected. After the last one
    // is deleted, the new last one is: removing index 3 of four points selects 2.
    list_.selected = std::min(sel, int(list_.points.size()) - 1);
    update();
    emit modelChanged();
    emit selectionChanged(list_.selected);
}

// The right button pans. The left button tries sway tips, box handles, aiming, markers and
// segments in that order, so small handles stay reachable where they lie over a marker or a line.
void FlybyCanvas::mousePressEvent(QMouseEvent* event) {
    if (!hasImage()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        panning_ = true;
        lastPanPos_ = pos;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressPos_ = pos;
    swallowRelease_ = false;   // a release still waited for went elsewhere
    dragStarted_ = false;
    hitSegment_ = -1;
    frameDragMode_ = 0;

    bool before = false;
    if (const int side = swayHandleAt(pos, &before)) {
        swayDragSide_ = side;
        swayDragPoint_ = list_.selected;
        swayDragBefore_ = before;
        setCursor(Qt::SizeAllCursor);
        return;
    }
    int axis = 0;
    if (const int mode = frameHandleAt(pos, &axis)) {
        // A handle was found, so the selected point has a box and the optional can be read without
        // a test.
        const auto b = frameBox(list_.selected);
        frameDragMode_ = mode;
        frameDragAxis_ = axis;
        frameDragPoint_ = list_.selected;
        frameChanged_ = false;
        // The centre is kept from the press. In 2D mode a zoom change can shift the box as it is
        // clamped, and measuring from a moving centre would make the drag feed back on itself.
        frameCentreX_ = b->centre.x();
        frameCentreY_ = b->centre.y();
        frameAngle_ = b->roll;
        // Rotation is measured as the difference from this angle, so the box does not jump when
        // grabbed.
        pressAngle_ = std::atan2(pos.y() - frameCentreY_, pos.x() - frameCentreX_);
        rollAtPress_ = toDegrees(b->roll);
        return;
    }
    const int hit = pointAt(pos);
    // Aiming applies outside 2D mode and where no marker was hit, so a marker lying over a look
    // target is taken first.
    if (!mode2D_ && hit < 0) {
        if (event->modifiers() & Qt::AltModifier) {
            // The click is spent here; without this its release would also ask for a new point.
            swallowRelease_ = true;
            const QPointF image = widgetToImage(pos);
            emit aimMoveRequested(image.x(), image.y());
            return;
        }
        const int sel = list_.selected;
        // The target list is set separately from the points and may be shorter, so the selection
        // is checked against its own length.
        if (sel >= 0 && sel < int(lookTargets_.size()) &&
            QLineF(unclampedWidget(lookTargets_[sel]), pos).length() <= kLookHitPx) {
            aimDrag_ = true;
            return;
        }
    }
    // Ctrl and click deletes a point. As with aiming, the release is swallowed so that it does not
    // add a point where one was just removed.
    if (hit >= 0 && (event->modifiers() & Qt::ControlModifier)) {
        swallowRelease_ = true;
        if (mode2D_) {
            list_.selected = hit;
            if (hit == 0) {
                // The start point stays; the selection and the panel move
                // to it together.
                update();
                emit selectionChanged(hit);
                return;
            }
            deleteSelectedLocally();
        } else {
            emit pointDeleteRequested(hit);
        }
        return;
    }
    if (hit >= 0) {
        pressedPoint_ = hit;
        if (hit != list_.selected) {
            list_.selected = hit;
            update();
            emit selectionChanged(hit);
        }
        return;
    }
    // A press on empty ground or on a line changes nothing yet. The release decides whether it was
    // a click and uses the segment noted here.
    pressedPoint_ = -1;
    double along = 0.5;
    hitSegment_ = segmentAt(pos, &along);
    segmentPos_ = hitSegment_ >= 0 && !mode2D_ ? along : 0.5;
}

// Drops the left-button gesture under way without emitting anything. Panning is left alone,
// because it belongs to the right button.
void FlybyCanvas::endPress() {
    // A press whose release will never come here (a question box took the
    // mouse, the path was replaced under it): nothing of it may go on.
    const bool pressed = pressedPoint_ >= 0 || frameDragMode_ != 0 || swayDragSide_ != 0 || aimDrag_;
    resetPress();
    frameDragMode_ = 0;
    frameDragPoint_ = -1;
    frameChanged_ = false;
    swayDragSide_ = 0;
    swayDragPoint_ = -1;
    aimDrag_ = false;
    // The button may still be down: its release must not count as a click.
    swallowRelease_ = pressed;
    if (pressed) setCursor(Qt::CrossCursor);
}

// Applies the gesture that the press chose. Edits go into the list on each step and are reported
// at once, so listeners follow the drag live.
void FlybyCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    const bool left = event->buttons() & Qt::LeftButton;
    const int count = int(list_.points.size());
    // A left-button drag whose release went elsewhere ends at the first
    // move without the button.
    if (!left && (aimDrag_ || swayDragSide_ != 0 || frameDragMode_ != 0 || pressedPoint_ >= 0)) {
        // Every step of it has been handed over already.
        endPress();
        // The button is known to be up, so no release is due, and the flag set by endPress() would
        // eat that of a later click.
        swallowRelease_ = false;
        updateHoverCursor(pos);
        return;
    }
    // The target is not moved here: its new place is requested from the receiver and shows once
    // setLookTargets() delivers it.
    if (aimDrag_) {
        const QPointF image = widgetToImage(pos);
        emit aimMoveRequested(image.x(), image.y());
        return;
    }
    if (panning_) {
        panX_ += pos.x() - lastPanPos_.x();
        panY_ += pos.y() - lastPanPos_.y();
        lastPanPos_ = pos;
        update();
        return;
    }
    if (swayDragSide_ != 0 && left && swayDragPoint_ >= 0 && swayDragPoint_ < count) {
        const QPointF v = pos - pointToWidget(swayDragPoint_);
        // Multiplying by the side turns a drag of the opposite tip round, so both tips set the
        // same axis. Side -1 pulled to the left gives 0 degrees, just like side 1 pulled to the
        // right.
        double angle = toDegrees(std::atan2(swayDragSide_ * v.y(), swayDragSide_ * v.x()));
        if (angle < 0) angle += 360.0;
        // Adding 360 to a tiny negative angle can round to exactly 360, which is brought back to
        // 0.
        if (angle >= 360.0) angle -= 360.0;
        // The inverse of swayLength(): a tip 32 px out gives (32 - 12) * 0.5 = 10, and strength 10
        // is drawn 32 px long. Inside 12 px it is 0 and beyond 52 px it stays 20.
        const double amp = std::min(std::max(std::hypot(v.x(), v.y()) - 12.0, 0.0), 40.0) * 0.5;
        FlybyPoint& p = list_.points[swayDragPoint_];
        // The start point keeps its sway in the before pair, which carries on into its after state
        // while no after value is set.
        if (swayDragPoint_ == 0 || swayDragBefore_) {
            p.sway_before = {true, angle};
            p.amp_before = {true, amp};
        } else {
            p.sway_after = {true, angle};
            p.amp_after = {true, amp};
        }
        update();
        emit modelChanged();
        emit selectionChanged(swayDragPoint_);
        return;
    }
    if (frameDragMode_ != 0 && left && frameDragPoint_ >= 0 && frameDragPoint_ < count) {
        FlybyPoint& p = list_.points[frameDragPoint_];
        const double dx = pos.x() - frameCentreX_, dy = pos.y() - frameCentreY_;
        if (frameDragMode_ == 1) {
            // atan2 jumps by a full turn at the left side, so the difference is brought back into
            // half a turn: from 170 to -170 degrees is -340, which becomes 20.
            double delta = toDegrees(std::atan2(dy, dx) - pressAngle_);
            while (delta > 180.0) delta -= 360.0;
            while (delta < -180.0) delta += 360.0;
            p.roll = {true, std::clamp(rollAtPress_ + delta, -360.0, 360.0)};
            setCursor(rotateCursor());
        } else {
            const double r = frameAngle_;
            // The mouse offset is projected onto the box's own rotated axis, so a tilted box
            // follows its edge. The absolute value lets opposite edges act alike.
            const double dist = frameDragAxis_ == 0 ? std::abs(dx * std::cos(r) + dy * std::sin(r))
                                                    : std::abs(dy * std::cos(r) - dx * std::sin(r));
            const QSizeF f = frameSizeAtZoom1();
            const double side = frameDragAxis_ == 0 ? f.width() : f.height();
            // Solves half size = side / (2 * zoom) for the zoom: 400 px at zoom 1 with the edge
            // dragged to 100 px gives 2. Close to the centre the division would run away, so the
            // limit is used.
            const double z = dist <= 1.0 ? 32.0 : side / (2.0 * dist);
            p.zoom = std::max(std::min(z, 32.0), 0.05);
            // A later point's zoom counts just with a zooming move, so the move is changed to one
            // that zooms; otherwise the drag would have no effect. The start point's zoom always
            // counts.
            if (frameDragPoint_ != 0) {
                if (p.move == FlybyPointMoveTo || p.move == FlybyPointFlyTo) p.move = FlybyPointFlyIn;
                else if (p.move == FlybyPointStay) p.move = FlybyPointZoomTo;
            }
            setCursor(frameDragAxis_ == 0 ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        }
        // Lets the release tell a real change from a mere click on a handle, which reports
        // nothing.
        frameChanged_ = true;
        update();
        emit modelChanged();
        emit selectionChanged(frameDragPoint_);
        return;
    }
    if (pressedPoint_ < 0) {
        if (!left) updateHoverCursor(pos);
        return;
    }
    // The list can be replaced during a drag, so the index from the press is checked before it is
    // used.
    if (pressedPoint_ >= count) return;
    // A small shake of the hand while selecting a point must not move it. Once the drag has
    // started the distance is not tested again, so the point can also be brought back to where it
    // was.
    if (!dragStarted_ && QLineF(pos, pressPos_).length() < kDragStartPx) return;
    dragStarted_ = true;
    const QPointF image = widgetToImage(pos);
    FlybyPoint& p = list_.points[pressedPoint_];
    // Points stay within the image, borders included, even if the mouse leaves it.
    p.x = std::clamp(image.x(), 0.0, double(imageWidth_));
    p.y = std::clamp(image.y(), 0.0, double(imageHeight_));
    update();
    emit modelChanged();
    emit selectionChanged(pressedPoint_);
}

// Ends the gesture with the same fields the press set. The box, sway and aim drags return before
// the click test, so that letting go of a handle does not add a point.
void FlybyCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (swayDragSide_ != 0) {
        swayDragSide_ = 0;
        swayDragPoint_ = -1;
        unsetCursor();
        emit modelChanged();
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (swallowRelease_) {
        swallowRelease_ = false;
        resetPress();
        return;
    }
    if (event->button() == Qt::RightButton && panning_) {
        panning_ = false;
        setCursor(Qt::CrossCursor);
        return;
    }
    if (frameDragMode_ != 0) {
        frameDragMode_ = 0;
        frameDragPoint_ = -1;
        updateHoverCursor(pos);
        if (frameChanged_) {
            frameChanged_ = false;
            emit modelChanged();
            emit selectionChanged(list_.selected);
        }
        return;
    }
    if (aimDrag_) {
        aimDrag_ = false;
        emit selectionChanged(list_.selected);
        return;
    }
    if (!hasImage() || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // A click is a press that hit no marker and was let go within 3 px, which is what adds or
    // inserts a point.
    const bool click = !dragStarted_ && pressedPoint_ < 0 && QLineF(pos, pressPos_).length() < kDragStartPx;
    // Copied first, because resetPress() clears both fields.
    const bool dragged = dragStarted_;
    const int segment = hitSegment_;
    resetPress();
    // The press position is used, not the release, so the point goes where the segment was tested.
    const QPointF image = widgetToImage(pressPos_);
    // Outside 2D mode a click becomes a request, with the position unclamped, and the receiver
    // decides what to add.
    if (!mode2D_) {
        if (dragged) {
            emit modelChanged();
            emit selectionChanged(list_.selected);
        } else if (click) {
            if (segment < 0) emit pointAddRequested(image.x(), image.y());
            else emit segmentInsertRequested(segment, segmentPos_, image.x(), image.y());
        }
        return;
    }
    // In 2D mode a point drag has already been reported step by step, so its release has nothing
    // left to do.
    if (!click) return;
    const QPointF at(std::clamp(image.x(), 0.0, double(imageWidth_)), std::clamp(image.y(), 0.0, double(imageHeight_)));
    std::vector<FlybyPoint>& pts = list_.points;
    int index;
    if (segment >= 0) {
        // The new point copies the settings of the one the segment starts from. The start point is
        // not copied, so a point put into the first segment begins with the defaults.
        FlybyPoint p = segment >= 1 ? pts[segment] : FlybyPoint{};
        p.x = at.x();
        p.y = at.y();
        index = segment + 1;
        pts.insert(pts.begin() + index, p);
    } else {
        FlybyPoint p = pts.empty() ? FlybyPoint{} : pts.back();
        // Appending copies the last point. The second point of a path would copy the start point,
        // so it gets its own move and length instead.
        if (pts.size() == 1) {
            p.move = FlybyPointFlyIn;
            p.frames = 60;
        }
        p.x = at.x();
        p.y = at.y();
        pts.push_back(p);
        index = int(pts.size()) - 1;
    }
    // Runs after the insertion, because the zoom in force depends on the place in the list. The
    // first point of an empty path keeps its default zoom.
    if (index > 0) fitZoomAround(index);
    list_.selected = index;
    update();
    emit modelChanged();
    emit selectionChanged(index);
}

void FlybyCanvas::fitZoomAround(int index) {
    // The frame box is clamped inside the image, so a box larger than the
    // room around the clicked centre would be drawn (and flown) elsewhere.
    // The new point zooms in just far enough for its box to fit there.
    FlybyPoint& p = list_.points[size_t(index)];
    // The same capped frame size as in frameSizeAtZoom1(), but in image pixels, since the point's
    // position is in them.
    const double fw = frameWidth_ < 1 ? imageWidth_ : std::min(imageWidth_, frameWidth_);
    const double fh = frameHeight_ < 1 ? imageHeight_ : std::min(imageHeight_, frameHeight_);
    const double roomX = std::min(p.x, imageWidth_ - p.x), roomY = std::min(p.y, imageHeight_ - p.y);
    // The box fits when half its size is no more than the distance to the nearest border. A frame
    // 1000 wide with the point 200 from the left needs 1000 / 400 = 2.5; the axis that needs more
    // decides. On the border itself there is no room and the limit is taken.
    const double needed = std::max(roomX > 0 ? fw / (2.0 * roomX) : kMaxPointZoom,
                                   roomY > 0 ? fh / (2.0 * roomY) : kMaxPointZoom);
    // A zoom that is already high enough is kept, whether it is the point's own or inherited.
    if (flybyZoomInForce(list_.points, index) >= needed) return;
    // Up to the next step the script writes (three decimals), so the
    // written zoom still fits.
    p.zoom = std::min(std::ceil(needed * 1000.0 - 1e-9) / 1000.0, kMaxPointZoom);
    // As when dragging a box edge, the move must be one that zooms, or the new zoom would not
    // count.
    if (p.move == FlybyPointMoveTo || p.move == FlybyPointFlyTo) p.move = FlybyPointFlyIn;
    else if (p.move == FlybyPointStay) p.move = FlybyPointZoomTo;
}

// One step per event, towards the mouse position. The two factors are inverses, so a step in and a
// step out cancel.
void FlybyCanvas::wheelEvent(QWheelEvent* event) {
    zoomAt(event->angleDelta().y() > 0 ? 1.15 : 1.0 / 1.15, event->position());
    event->accept();
}

void FlybyCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Delete) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Outside 2D mode the selected index goes out as it is, so the receiver may be handed the
    // start point or -1.
    if (mode2D_) deleteSelectedLocally();
    else emit pointDeleteRequested(list_.selected);
    event->accept();
}

// Paints from back to front: image, frame boxes, path, sway arrows and markers, handles, look
// targets. The hit tests count on later markers lying on top.
void FlybyCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = ThemeManager::instance()->isDark();
    p.fillRect(rect(), dark ? QColor(58, 61, 66) : QColor(196, 196, 200));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!hasImage()) {
        p.setPen(QColor(150, 150, 150));
        p.drawText(rect(), Qt::AlignCenter, tr("Open an image to author a flyby path."));
        return;
    }
    const Transform t = fitScale();
    const double dw = imageWidth_ * t.scale, dh = imageHeight_ * t.scale;
    const QRectF drawn(t.offsetX, t.offsetY, dw, dh);

    // Only the visible part of the image, from the reduced copy while the
    // view does not ask for more detail than it holds.
    const QRectF target = drawn.intersected(QRectF(rect()));
    if (!target.isEmpty() && !image_.isNull()) {
        // Made once per image, at the first paint that needs it, and kept until setImage() clears
        // it.
        if (preview_.isNull() && (image_.width() > kPreviewSide || image_.height() > kPreviewSide))
            preview_ = image_.scaled(kPreviewSide, kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QRectF src((target.x() - t.offsetX) / t.scale, (target.y() - t.offsetY) / t.scale,
                         target.width() / t.scale, target.height() / t.scale);
        // The copy serves while it has at least as many pixels across as the image covers on
        // screen; beyond that the full image is needed for detail.
        const bool usePreview = !preview_.isNull() && preview_.width() >= dw;
        const QImage& from = usePreview ? preview_ : image_;
        // src is in the coordinates of the points, so it is scaled to the pixels of the image
        // drawn from: for a width of 6000 and a copy of 3000 the factor is 0.5. Each axis has its
        // own factor, as rounding can make them differ.
        const double k = double(from.width()) / imageWidth_;
        const double ky = double(from.height()) / imageHeight_;
        p.drawImage(target, from, QRectF(src.x() * k, src.y() * ky, src.width() * k, src.height() * ky));
    }

    const std::vector<FlybyPoint>& pts = list_.points;
    const int n = int(pts.size());
    const int sel = list_.selected;

    // Frame boxes, always inside the drawn image.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < n; ++i) {
        const auto b = frameBoxAt(i, true);
        if (!b) continue;
        // Half a pixel of slack keeps rounding from marking a box that covers the whole image as
        // zoomed in; the two cases have different colours.
        const bool zoomedIn = 2 * b->halfWidth < dw - 0.5 || 2 * b->halfHeight < dh - 0.5;
        QColor c = zoomedIn ? (i == sel ? QColor(64, 224, 255, 255) : QColor(64, 192, 255, 144))
                            : (i == sel ? QColor(102, 230, 196, 255) : QColor(82, 208, 180, 144));
        const double width = i == sel ? 2.0 : 1.0;
        p.save();
        p.translate(b->centre);
        p.rotate(toDegrees(b->roll));
        p.setPen(QPen(c, width));
        p.drawRect(QRectF(-b->halfWidth, -b->halfHeight, 2 * b->halfWidth, 2 * b->halfHeight));
        const double warp = flybyWarpInForce(pts, i);
        if (warp > 0.001) {
            // Warp shows as a dashed inner box that shrinks as it grows: at 1 the divisor is 1.5,
            // so the inner box has two thirds of the size.
            const double k = warp * 0.5 + 1.0;
            p.setPen(QPen(c, width, Qt::DashLine));
            p.drawRect(QRectF(-b->halfWidth / k, -b->halfHeight / k, 2 * b->halfWidth / k, 2 * b->halfHeight / k));
        }
        p.restore();
    }

    // The path with an arrowhead at each segment's middle.
    std::vector<QPointF> at(n);
    for (int i = 0; i < n; ++i) at[i] = pointToWidget(i);
    if (n >= 2) {
        const QColor c(255, 200, 60, 220);
        for (int i = 1; i < n; ++i) {
            // Set again for each segment, because the arrowhead below switches the pen off.
            p.setPen(QPen(c, 2));
            p.drawLine(at[i - 1], at[i]);
            const QPointF d = at[i] - at[i - 1];
            const double len = std::hypot(d.x(), d.y());
            if (len < 0.001) continue;
            const QPointF mid = (at[i - 1] + at[i]) / 2.0;
            const double back = std::atan2(-d.y(), -d.x());
            const QPolygonF head({mid, mid + QPointF(std::cos(back - 0.42), std::sin(back - 0.42)) * 9.0,
                                  mid + QPointF(std::cos(back + 0.42), std::sin(back + 0.42)) * 9.0});
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPolygon(head);
        }
    }

    QFont numberFont = font();
    numberFont.setBold(true);
    numberFont.setPointSizeF(8.5);
    for (int i = 0; i < n; ++i) {
        if (showWiggle_) {
            for (int pass = 0; pass < 2; ++pass) {
                const bool before = pass == 1;
                // Arrows for the stretch before a point are shown for the selected point alone,
                // which keeps the path readable and matches what swayHandleAt() lets the mouse
                // grab.
                if (before && (i != sel || i == 0)) continue;
                const FlybySwayInForce s = flybySwayInForce(pts, i, before, wiggleAngle_, wiggleAmplitude_);
                if (s.amplitude <= 0.001) continue;
                const double a = s.angle * kPi / 180.0;
                const QPointF dir(std::cos(a), std::sin(a));
                const double len = swayLength(s.amplitude);
                p.setPen(QPen(before ? QColor(100, 170, 255, 235) : QColor(245, 245, 250, 235), 1.8, Qt::SolidLine,
                              Qt::RoundCap));
                for (int side : {-1, 1}) {
                    const QPointF d = dir * side;
                    const QPointF tip = at[i] + d * len;
                    // The line begins 12 px out, clear of the marker's radius of 10, so it is
                    // visible even at a strength near 0.
                    p.drawLine(at[i] + d * 12.0, tip);
                    drawArrowHead(p, tip, d, 5.0, 30.0 * kPi / 180.0);
                }
            }
        }
        p.setBrush(i == 0 ? QColor(80, 200, 110) : QColor(240, 160, 40));
        p.setPen(i == sel ? QPen(Qt::white, 2.5) : QPen(QColor(0, 0, 0, 160), 1.2));
        p.drawEllipse(at[i], 10.0, 10.0);
        p.setFont(numberFont);
        p.setPen(QColor(20, 20, 20));
        p.drawText(QRectF(at[i].x() - 10, at[i].y() - 10, 20, 20), Qt::AlignCenter, QString::number(i + 1));
    }

    // Handles of the selected point's box.
    if (const auto b = frameBox(sel)) {
        QPointF h[8];
        boxHandles(*b, h);
        p.setPen(QPen(QColor(16, 16, 24), 1));
        for (int i = 0; i < 8; ++i) {
            p.setBrush(i < 4 ? QColor(Qt::white) : QColor(64, 224, 255));
            p.drawRect(QRectF(h[i].x() - 6, h[i].y() - 6, 12, 12));
        }
    }

    if (!mode2D_) {
        // Points and targets arrive through separate setters, so their counts can differ for a
        // while; pairs are drawn as far as both lists reach.
        const int m = std::min(n, int(lookTargets_.size()));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < m; ++i) {
            const QPointF cam = unclampedWidget({pts[i].x, pts[i].y});
            const QPointF target = unclampedWidget(lookTargets_[i]);
            const bool isSel = i == sel;
            QColor c(64, 224, 255, isSel ? 255 : 70);
            const double width = isSel ? 1.6 : 1.0;
            // With the target practically on the point there is no direction to show, so the line
            // is left out and the cross alone is drawn.
            if (QLineF(cam, target).length() >= 2.0) {
                p.setPen(QPen(c, width, Qt::DashLine));
                p.drawLine(cam, target);
            }
            const double r = isSel ? 7.0 : 5.0;
            p.setPen(QPen(c, isSel ? 2.0 : 1.2));
            p.drawEllipse(target, r, r);
            p.drawLine(target - QPointF(r + 3, 0), target + QPointF(r + 3, 0));
            p.drawLine(target - QPointF(0, r + 3), target + QPointF(0, r + 3));
        }
    }
}
