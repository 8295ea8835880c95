/*
 * Draws a 3D flight from above, x across and depth downwards, and lets the mouse and keys edit it
 * in place. Drawing and hit testing share one mapping between scene and widget, based on the
 * bounds in force: frozen during a camera or aim drag, fitted to the scene, or set by zoom and
 * pan. A press picks a button, a camera, an aim arrow or a pan, moves then change the flight
 * through its pointer, and the release ends the drag. Edits are announced by signals, while
 * deleting a point is only requested. Painting also sets the button rectangles that presses are
 * tested against.
 */
#include "editors/flyby_plan_view.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Pixels left free on each side. toWidget, toScene and zoomAt must use the same margin, or points
// shift between drawing and picking.
constexpr double kMargin = 8.0;
constexpr double kCameraHitPx = 9.0;
constexpr double kAimHitPx = 8.0;
constexpr double kAimLengthPx = 26.0;
// In scene units: dragging keeps the look target at least this much deeper than its camera, so a
// camera cannot be turned to face backwards.
constexpr double kMinAimAhead = 0.08;
// A factor above 1 widens the visible span and so zooms out; its inverse zooms in.
constexpr double kButtonFactor = 1.3;
constexpr double kWheelFactor = 1.15;

const QColor kPathColour(226, 178, 60);
const QColor kStructureColour(64, 224, 224);

} // namespace

// Finds the run of bins around the highest one that hold at least a quarter of its value; lo is
// inclusive and hi exclusive. For 0, 1, 4, 2, 0.5 the limit is 1, so the band is bins 1 to 3, with
// lo 1 and hi 4. Of equal peaks the first is used, and a second hump beyond a low bin is left out.
FlybyStarBand flybyStarBand(const std::vector<float>& d) {
    FlybyStarBand band;
    band.bins = int(d.size());
    if (d.empty()) return band;
    int p = 0;
    for (int i = 1; i < int(d.size()); ++i)
        if (d[i] > d[p]) p = i;
    const float c = d[p];
    // Written as a negation so that a NaN peak is turned away as well as a zero or negative one.
    if (!(c > 0.0f)) return band;
    int lo = p, hi = p + 1;
    while (lo > 0 && d[lo - 1] >= 0.25f * c) --lo;
    while (hi < int(d.size()) && d[hi] >= 0.25f * c) ++hi;
    band.found = true;
    band.lo = lo;
    band.hi = hi;
    return band;
}

QString flybyStarLabel(const FlybyOccupancy& occ) {
    const FlybyStarBand b = flybyStarBand(occ.starDepths);
    // A found band has at least one bin, so the division cannot be by zero. Without a band both
    // depths read 0.00.
    const double hiV = b.found ? double(b.hi) / b.bins : 0.0;
    const double loV = b.found ? double(b.lo) / b.bins : 0.0;
    const QString count = occ.starCount > 0 ? QStringLiteral(" (%1)").arg(occ.starCount) : QString();
    return QStringLiteral("stars%1  depth %2 - %3").arg(count, QString::number(hiV, 'f', 2), QString::number(loV, 'f', 2));
}

FlybyPlanView::FlybyPlanView(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(150);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setToolTip(tr(
        "<p><b>Depth view</b> - the scene from above: across is the image, down is depth. Drag a camera to move it "
        "in x and depth, drag the ARROW out of a camera to turn it left or right, double-click empty space to add a "
        "waypoint, Del to remove one.<br><br>"
        "Each band is drawn twice: the pale one is how much depth the scene ALLOWS (Structure depth, Star depth), "
        "and the solid one inside it is where your data actually sits. The star profile along the left edge is the "
        "same distribution the Star Distance Distribution window charts, so the two agree: if your stars sit in "
        "front of the structure there, they sit in front of it here.<br><br>"
        "The view fits everything by default, so a camera pushed far out squeezes the bands into a sliver. Zoom back "
        "in with the mouse wheel or the +/- buttons, drag empty space to pan, and press Fit (or F) to frame "
        "everything again.<br><br>"
        "The short line out of each camera is the direction it is AIMED (toward its look target). It does not show "
        "roll: roll turns the view about that very line, so a view from above cannot show it - watch the frame box "
        "on the image above instead.</p>"));
}

// The pointer is kept and later edits write straight through it, so the flight must stay alive for
// as long as it is set here.
void FlybyPlanView::setFlight(qve::FlightPath* flight, double aspect) {
    flight_ = flight;
    aspect_ = aspect > 0.01 && std::isfinite(aspect) ? aspect : 1.0;
    // A selection beyond the new flight's last camera is left as it is, which is why the code
    // using selected_ as an index checks or clamps it first.
    if (selected_ < 0) selected_ = 0;
    // A drag in progress is dropped, because its index may mean another camera, or none, in the
    // new flight.
    draggedCamera_ = aimDragCamera_ = -1;
    frozen_ = false;
    update();
}

void FlybyPlanView::setOccupancy(const FlybyOccupancy& occupancy) {
    occupancy_ = occupancy;
    update();
}

// Changes the selection without a signal, unlike select(), so an owner can pass its own selection
// in without getting it echoed back.
void FlybyPlanView::setSelected(int camera) {
    if (camera == selected_) return;
    selected_ = camera;
    update();
}

void FlybyPlanView::setFitMode() {
    fitMode_ = true;
    update();
}

// Camera 0 is the flight's start and camera k is waypoint k - 1, so there is one more camera than
// waypoints.
int FlybyPlanView::cameraCount() const { return flight_ ? 1 + int(flight_->waypoints.size()) : 0; }

// Needs a flight and k below cameraCount(). The reference points into the flight, and inserting or
// removing a waypoint can leave it dangling.
qve::FlightWaypoint& FlybyPlanView::camera(int k) const { return k == 0 ? flight_->start : flight_->waypoints[k - 1]; }

FlybyPlanView::Bounds FlybyPlanView::fitView() const {
    // With an aspect of 1.5 and nothing beyond this box, x runs from -0.75 to 0.75 and depth from
    // 0 to 0.35. The margins below widen that to -0.87..0.87 and -0.05..0.40.
    Bounds b{-aspect_ / 2.0, aspect_ / 2.0, 0.0, 0.35};
    if (flight_) {
        b.zMax = std::max({0.35, double(flight_->scene.depthScale), double(flight_->scene.starDepthScale)});
        for (int k = 0; k < cameraCount(); ++k) {
            const qve::FlightWaypoint& c = camera(k);
            // Look targets count as well as positions, so fitting keeps both ends of every aim in
            // view.
            b.xMin = std::min({b.xMin, c.posX, c.lookX});
            b.xMax = std::max({b.xMax, c.posX, c.lookX});
            b.zMin = std::min({b.zMin, c.posZ, c.lookZ});
            b.zMax = std::max({b.zMax, c.posZ, c.lookZ});
        }
    }
    const double mx = std::max(0.08 * (b.xMax - b.xMin), 0.05);
    const double mz = std::max(0.1 * (b.zMax - b.zMin), 0.05);
    return {b.xMin - mx, b.xMax + mx, b.zMin - mz, b.zMax + mz};
}

FlybyPlanView::Bounds FlybyPlanView::boundsInForce() const {
    // Must come before the fit test: a fitted view would follow the dragged camera and move the
    // scene under the pointer.
    if (frozen_) return frozenBounds_;
    return fitMode_ ? fitView() : view_;
}

// With a width of 216 and x bounds -1 to 1, x = 0.5 lies at 0.75 * 200 + 8 = 158. The lower limit
// of one pixel keeps the scale positive in a very small widget.
QPointF FlybyPlanView::toWidget(double x, double z) const {
    const Bounds b = boundsInForce();
    return {(x - b.xMin) / (b.xMax - b.xMin) * std::max(width() - 2 * kMargin, 1.0) + kMargin,
            (z - b.zMin) / (b.zMax - b.zMin) * std::max(height() - 2 * kMargin, 1.0) + kMargin};
}

// The exact inverse of toWidget; a change to one needs the same change in the other.
QPointF FlybyPlanView::toScene(const QPointF& w) const {
    const Bounds b = boundsInForce();
    return {b.xMin + (w.x() - kMargin) / std::max(width() - 2 * kMargin, 1.0) * (b.xMax - b.xMin),
            b.zMin + (w.y() - kMargin) / std::max(height() - 2 * kMargin, 1.0) * (b.zMax - b.zMin)};
}

void FlybyPlanView::zoomAt(const QPointF& w, double factor) {
    const Bounds b = boundsInForce();
    const double sx = b.xMax - b.xMin, sz = b.zMax - b.zMin;
    if (!(sx > 0) || !(sz > 0)) return;
    // Limits the factor so that neither span falls below 0.01, then so that neither exceeds 400.
    // Both axes share one factor, which keeps their ratio.
    factor = std::max(factor, std::max(0.01 / sz, 0.01 / sx));
    factor = std::min(factor, std::min(400.0 / sz, 400.0 / sx));
    // At a limit the factor comes out as 1; returning here keeps fit mode on when nothing would
    // change.
    if (std::abs(factor - 1.0) < 1e-9) return;
    fitMode_ = false;
    const double fx = (w.x() - kMargin) / std::max(width() - 2 * kMargin, 1.0) * sx;
    const double fz = (w.y() - kMargin) / std::max(height() - 2 * kMargin, 1.0) * sz;
    // Keeps the scene point under w in place. With a span of 2 and w a quarter across, fx is 0.5;
    // a factor of 0.5 moves xMin up by 0.25, and a quarter of the new span adds the other 0.25.
    view_.xMin = b.xMin + fx - fx * factor;
    view_.xMax = view_.xMin + factor * sx;
    view_.zMin = b.zMin + fz - fz * factor;
    view_.zMax = view_.zMin + factor * sz;
    update();
}

// End of the aim line, used for both drawing and picking. It is the look target itself when that
// is within kAimLengthPx, otherwise a point that far along the way.
QPointF FlybyPlanView::aimTip(int k) const {
    const qve::FlightWaypoint& c = camera(k);
    const QPointF a = toWidget(c.posX, c.posZ), t = toWidget(c.lookX, c.lookZ);
    const QLineF line(a, t);
    // Target and camera almost coincide on screen, so there is no direction to draw and the
    // division below would be by nearly zero.
    if (line.length() <= 1.0) return a;
    return a + (t - a) * (std::min(line.length(), kAimLengthPx) / line.length());
}

// Relies on the rectangles from the last paint. The return value tells the caller that the click
// is used up.
bool FlybyPlanView::runButtonAt(const QPointF& w) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    if (minusRect_.contains(w)) zoomAt(centre, kButtonFactor);
    else if (plusRect_.contains(w)) zoomAt(centre, 1.0 / kButtonFactor);
    else if (fitRect_.contains(w)) setFitMode();
    else return false;
    return true;
}

int FlybyPlanView::cameraAt(const QPointF& w) const {
    // Runs backwards because later cameras are drawn on top, so the one seen in an overlap is the
    // one picked.
    for (int k = cameraCount() - 1; k >= 0; --k) {
        const qve::FlightWaypoint& c = camera(k);
        if (QLineF(toWidget(c.posX, c.posZ), w).length() <= kCameraHitPx) return k;
    }
    return -1;
}

void FlybyPlanView::select(int k) {
    if (k == selected_) return;
    selected_ = k;
    update();
    emit selectionChanged(k);
}

void FlybyPlanView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !flight_) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus();
    const QPointF pos = event->position();
    // Buttons are painted over the scene, so they get the click before a camera lying beneath
    // them. Cameras in turn come before aim tips.
    if (runButtonAt(pos)) return;
    if (const int k = cameraAt(pos); k >= 0) {
        draggedCamera_ = k;
        // The bounds must be taken before frozen_ is set, since boundsInForce() returns the frozen
        // copy from then on.
        if (!frozen_) frozenBounds_ = boundsInForce();
        frozen_ = true;
        select(k);
        return;
    }
    for (int k = cameraCount() - 1; k >= 0; --k) {
        if (QLineF(aimTip(k), pos).length() > kAimHitPx) continue;
        aimDragCamera_ = k;
        if (!frozen_) frozenBounds_ = boundsInForce();
        frozen_ = true;
        select(k);
        return;
    }
    // Empty space starts a pan. The selection stays, and fit mode lasts until the pointer really
    // moves.
    panning_ = true;
    lastPanPos_ = pos;
}

// Ends a pan or drag without a signal; the normal release of a drag is handled in
// mouseReleaseEvent, which does send one.
void FlybyPlanView::endPress() {
    const bool dragging = aimDragCamera_ >= 0 || draggedCamera_ >= 0;
    aimDragCamera_ = draggedCamera_ = -1;
    frozen_ = false;
    if (panning_) {
        panning_ = false;
        setCursor(Qt::CrossCursor);
    }
    if (dragging) update();
}

void FlybyPlanView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    // A drag whose release went elsewhere (a question box took the mouse)
    // ends at the first move without the button: hovering never drags.
    if (!(event->buttons() & Qt::LeftButton)) {
        endPress();
        return;
    }
    if (panning_) {
        const QPointF d = pos - lastPanPos_;
        // A small jitter in a click must not end fit mode. lastPanPos_ is not updated here, so
        // slow movement adds up: two moves of 2 pixels pass the limit together.
        if (fitMode_ && std::abs(d.x()) + std::abs(d.y()) <= 3.0) return;
        Bounds b = boundsInForce();
        const double sx = b.xMax - b.xMin, sz = b.zMax - b.zMin;
        // The sign makes the scene follow the pointer: 50 pixels to the right on a 200 pixel area
        // with a span of 2 lowers both x bounds by 0.5.
        const double shiftX = -d.x() / std::max(width() - 2 * kMargin, 1.0) * sx;
        const double shiftZ = -d.y() / std::max(height() - 2 * kMargin, 1.0) * sz;
        b.xMin += shiftX;
        b.xMax += shiftX;
        b.zMin += shiftZ;
        b.zMax += shiftZ;
        // The shifted bounds are stored before fit mode is left, so panning goes on from what was
        // on screen.
        view_ = b;
        fitMode_ = false;
        lastPanPos_ = pos;
        setCursor(Qt::ClosedHandCursor);
        update();
        return;
    }
    if (!flight_) return;
    // The index is checked on every move because the flight can be changed through its pointer
    // while the button is down.
    if (aimDragCamera_ >= 0 && aimDragCamera_ < cameraCount()) {
        const QPointF m = toScene(pos);
        qve::FlightWaypoint& c = camera(aimDragCamera_);
        const double dx = m.x() - c.posX, dz = m.y() - c.posZ;
        const double len = std::hypot(dx, dz);
        // With the pointer on the camera itself there is no direction to take, so the old aim
        // stays.
        if (len <= 1e-6) return;
        // Turning keeps the distance to the target, at least 0.1, so the pointer sets only the
        // direction.
        const double dist = std::max(std::hypot(c.lookX - c.posX, c.lookZ - c.posZ), 0.1);
        c.lookX = c.posX + dx / len * dist;
        c.lookZ = c.posZ + dz / len * dist;
        // Only the depth is raised, so the distance can change here. For a camera at depth 1 with
        // the pointer straight behind it, the target ends at depth 1.08.
        if (c.lookZ - c.posZ < kMinAimAhead) c.lookZ = c.posZ + kMinAimAhead;
        update();
        emit modelChanged();
        return;
    }
    if (draggedCamera_ >= 0 && draggedCamera_ < cameraCount()) {
        const QPointF m = toScene(pos);
        qve::FlightWaypoint& c = camera(draggedCamera_);
        const double oldX = c.posX, oldZ = c.posZ;
        // The target stays put while the camera moves, so the camera goes on looking at the same
        // spot until it comes too close in depth.
        c.posX = m.x();
        c.posZ = m.y();
        if (c.lookZ - m.y() < kMinAimAhead) {
            // The target now moves along and keeps its former lead. From depth 0.2 with a target
            // at 0.3, a move to 0.25 leaves only 0.05, so the lead of 0.1 is restored and the
            // target goes to 0.35.
            const double ahead = std::max(kMinAimAhead, c.lookZ - oldZ);
            c.lookX += m.x() - oldX;
            c.lookZ = m.y() + ahead;
        }
        update();
        emit modelChanged();
    }
}

void FlybyPlanView::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_) {
        panning_ = false;
        setCursor(Qt::CrossCursor);
    }
    if (aimDragCamera_ >= 0 || draggedCamera_ >= 0) {
        aimDragCamera_ = draggedCamera_ = -1;
        frozen_ = false;
        update();
        // Sent once at the end of each drag although the selection has not changed here; the moves
        // themselves send only modelChanged.
        emit selectionChanged(selected_);
    }
    QWidget::mouseReleaseEvent(event);
}

void FlybyPlanView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !flight_) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPointF pos = event->position();
    // The second press of a fast double click arrives here rather than in mousePressEvent, so the
    // buttons are tested again and each quick click still counts.
    if (runButtonAt(pos) || cameraAt(pos) >= 0) return;
    const QPointF m = toScene(pos);
    const int k = std::clamp(selected_, 0, int(flight_->waypoints.size()));
    // Must be a copy, not a reference, since the insert below may move the waypoints in memory. It
    // hands on the settings of camera k that are not changed here, such as its look target.
    qve::FlightWaypoint w = camera(k);
    w.posX = m.x();
    w.posZ = m.y();
    w.hold = 0;
    // The copy must not carry camera k's comment lines: the next write
    // would put them in twice.
    w.comment.clear();
    // Index k in the waypoints is the place just after camera k. With camera 2 selected the new
    // waypoint gets index 2 and so becomes camera 3.
    flight_->waypoints.insert(flight_->waypoints.begin() + k, w);
    selected_ = k + 1;
    update();
    emit modelChanged();
    emit selectionChanged(k + 1);
}

void FlybyPlanView::wheelEvent(QWheelEvent* event) {
    if (!flight_) {
        QWidget::wheelEvent(event);
        return;
    }
    // One usual wheel notch is 120 units, so p counts notches and may be a fraction on fine
    // devices. Purely sideways scrolling gives 0 and is passed on.
    const double p = event->angleDelta().y() / 120.0;
    if (std::abs(p) < 1e-6) {
        QWidget::wheelEvent(event);
        return;
    }
    // The power makes steps add up evenly: one notch up scales the span by 1 / 1.15, and one notch
    // down undoes it.
    zoomAt(event->position(), std::pow(1.0 / kWheelFactor, p));
    event->accept();
}

void FlybyPlanView::keyPressEvent(QKeyEvent* event) {
    const QPointF centre(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Delete:
        // Camera 0 is the start and cannot be deleted. The view changes nothing itself; whoever
        // receives the signal removes the point.
        if (flight_ && selected_ >= 1 && selected_ <= int(flight_->waypoints.size())) {
            emit pointDeleteRequested(selected_);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Plus:
    // Equal and underscore share keys with plus and minus on common layouts, so zooming works with
    // or without Shift.
    case Qt::Key_Equal:
        zoomAt(centre, 1.0 / kButtonFactor);
        event->accept();
        return;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        zoomAt(centre, kButtonFactor);
        event->accept();
        return;
    case Qt::Key_F:
        setFitMode();
        event->accept();
        return;
    default: break;
    }
    QWidget::keyPressEvent(event);
}

void FlybyPlanView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    p.fillRect(rect(), dark ? QColor(24, 27, 33) : QColor(244, 246, 249));
    p.setRenderHint(QPainter::Antialiasing);
    // Without a flight only the background is drawn, and the code below may use the flight freely.
    if (!flight_) return;

    const Bounds b = boundsInForce();
    const double S = flight_->scene.starDepthScale;
    const double leftX = toWidget(b.xMin, 0).x(), rightX = toWidget(b.xMax, 0).x();
    // Depth values run against z: 1 is at z = 0 and 0 is at z = S. With S = 0.4 a value of 0.75
    // lies at z = 0.1.
    auto yOfDepth = [&](double v) { return toWidget(0, (1.0 - v) * S).y(); };

    // The star band.
    const FlybyStarBand band = flybyStarBand(occupancy_.starDepths);
    // Without a found band the whole range from 1 to 0 is filled.
    double vNear = 1.0, vFar = 0.0;   // depth values of the band's ends
    if (band.found) {
        vNear = double(band.hi) / band.bins;
        vFar = double(band.lo) / band.bins;
    }
    {
        double y0 = yOfDepth(vNear), y1 = yOfDepth(vFar);
        if (y1 < y0) std::swap(y0, y1);
        // A very thin band is widened to 3 pixels around its middle so that it stays visible.
        if (y1 - y0 < 3.0) {
            const double mid = (y0 + y1) / 2.0;
            y0 = mid - 1.5;
            y1 = mid + 1.5;
        }
        p.fillRect(QRectF(leftX, y0, rightX - leftX, y1 - y0), dark ? QColor(70, 110, 200, 95) : QColor(100, 145, 225, 85));
    }

    // The profiles along the left (stars) and right (depth map) edges.
    const double W = std::max(0.1 * (rightX - leftX), 18.0);
    // Draws the bins as a filled shape on one edge; sign 1 grows it to the right and -1 to the
    // left. Each bin sits at its middle, so bin 0 of 10 lies at value 0.05, and a bin of 1.0
    // reaches W pixels. The first and last points lie on the edge to close the shape.
    auto profile = [&](const std::vector<float>& bins, double edge, double sign, const QColor& fill) {
        if (bins.empty()) return;
        const int n = int(bins.size());
        QPolygonF poly;
        poly.reserve(n + 2);
        poly << QPointF(edge, yOfDepth(0.0));
        for (int i = 0; i < n; ++i) poly << QPointF(edge + sign * bins[i] * W, yOfDepth((i + 0.5) / n));
        poly << QPointF(edge, yOfDepth(1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawPolygon(poly);
    };
    profile(occupancy_.starDepths, leftX, 1.0, dark ? QColor(120, 170, 255, 105) : QColor(70, 120, 210, 90));
    profile(occupancy_.depthHistogram, rightX, -1.0, dark ? QColor(64, 224, 224, 90) : QColor(24, 154, 154, 80));
    p.setBrush(Qt::NoBrush);

    const QColor T = dark ? QColor(200, 205, 214) : QColor(40, 46, 56);
    const QColor G = dark ? QColor(130, 138, 150) : QColor(110, 120, 135);
    QFont small = font();
    small.setPointSizeF(8);

    const double nearY = toWidget(0, 0).y();
    p.setPen(QPen(G, 1, Qt::DashLine));
    p.drawLine(QPointF(leftX, nearY), QPointF(rightX, nearY));
    p.setFont(small);
    p.setPen(G);
    p.drawText(QPointF(leftX + 3, nearY - 3), tr("near"));

    // A negative structure depth means there is none to show.
    if (occupancy_.structureDepth >= 0) {
        const double y = yOfDepth(occupancy_.structureDepth);
        p.setPen(QPen(kStructureColour, 2));
        p.drawLine(QPointF(leftX, y), QPointF(rightX, y));
        p.drawText(QPointF(leftX + 72, y - 4),
                   QStringLiteral("structure  depth %1").arg(QString::number(occupancy_.structureDepth, 'f', 2)));
    }

    p.setPen(dark ? QColor(160, 195, 255) : QColor(30, 75, 155));
    p.drawText(QPointF(leftX + 72, yOfDepth((vNear + vFar) / 2.0) + 4), flybyStarLabel(occupancy_));

    // The depth grid.
    {
        // Takes the first step that is at least a sixth of the visible depth: a span of 1.8 wants
        // 0.3 and gets 0.5. Spans above 60 keep the step of 10 and simply show more lines.
        const double want = (b.zMax - b.zMin) / 6.0;
        double step = 10.0;
        for (double s : {0.05, 0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0})
            if (s >= want) {
                step = s;
                break;
            }
        QFont gridFont = font();
        gridFont.setPointSizeF(7.5);
        p.setFont(gridFont);
        const double length = rightX - leftX;
        for (double z = std::ceil(b.zMin / step) * step; z <= b.zMax; z += step) {
            // The near line is already drawn at zero. The tolerance is needed because adding up
            // steps may miss zero by a rounding error.
            if (std::abs(z) < step * 1e-6) continue;
            const double y = toWidget(0, z).y();
            p.setPen(QPen(G, 1, Qt::DotLine));
            p.drawLine(QPointF(leftX, y), QPointF(rightX, y));
            p.setPen(G);
            p.drawText(QPointF(leftX + std::max(0.1 * length, 18.0) + 4, y - 2), QString::number(z, 'f', 2));
        }
    }

    // The flight and its cameras.
    const int n = cameraCount();
    std::vector<QPointF> at(n);
    for (int k = 0; k < n; ++k) at[k] = toWidget(camera(k).posX, camera(k).posZ);
    p.setPen(QPen(kPathColour, 2));
    p.drawPolyline(at.data(), n);
    QFont numberFont = font();
    numberFont.setPointSizeF(8);
    p.setFont(numberFont);
    for (int k = 0; k < n; ++k) {
        const QPointF tip = aimTip(k);
        if (QLineF(at[k], tip).length() > 1.0) {
            p.setPen(QPen(G, 1.4));
            p.drawLine(at[k], tip);
            const QPointF d = tip - at[k];
            // The direction from the tip back to the camera; the two strokes of the arrowhead
            // leave the tip 0.42 radians to either side of it.
            const double back = std::atan2(-d.y(), -d.x());
            for (double s : {0.42, -0.42})
                p.drawLine(tip, tip + QPointF(std::cos(back + s), std::sin(back + s)) * 5.0);
        }
        const bool sel = k == selected_;
        p.setPen(QPen(T, sel ? 2.0 : 1.2));
        p.setBrush(sel ? kPathColour : (dark ? QColor(60, 66, 78) : QColor(Qt::white)));
        p.drawEllipse(at[k], sel ? 7.0 : 5.0, sel ? 7.0 : 5.0);
        p.setBrush(Qt::NoBrush);
        p.setPen(T);
        // Labels count from 1, so the start shows as 1 and waypoint index 0 as 2.
        p.drawText(at[k] + QPointF(9, -7), QString::number(k + 1));
    }

    // The zoom buttons; their rectangles are the hit areas.
    double x = width() - 8 - 70;
    // The widths 18, 18 and 26 with two gaps of 4 make the 70 pixels set aside for the row above.
    // A changed width or a new button needs that figure changed too.
    const struct {
        QRectF* rect;
        double w;
        const char* text;
    } buttons[] = {{&minusRect_, 18, "-"}, {&plusRect_, 18, "+"}, {&fitRect_, 26, "Fit"}};
    p.setFont(font());
    // The rectangles are set anew with each paint, so they follow the widget's width and
    // runButtonAt tests what is on screen.
    for (const auto& bt : buttons) {
        *bt.rect = QRectF(x, 6, bt.w, 18);
        x += bt.w + 4;
        p.setPen(QPen(G, 1));
        p.setBrush(dark ? QColor(40, 45, 54, 210) : QColor(255, 255, 255, 225));
        p.drawRoundedRect(*bt.rect, 3, 3);
        // Fit is coloured only while the view is not fitted, as a sign that pressing it would
        // change something.
        p.setPen(bt.rect == &fitRect_ && !fitMode_ ? kPathColour : G);
        p.drawText(*bt.rect, Qt::AlignCenter, QString::fromLatin1(bt.text));
    }
}
