// The depth view's self-test: how the fitted view squashes the structure
// band and Fit restores it, the zoom limits, turning a camera by its aim
// arrow, a depth drag under a view that holds still, and that the star
// depth and the structure depth move what is drawn. Mouse events go
// straight to the widget; synthetic flights live inside the method.
#include "editors/flyby_plan_view.h"

#include <QApplication>
#include <QLineF>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

// The depth drag check turns cursor heights back into z with this margin at top and bottom, so it
// must match the margin of the view's own mapping.
constexpr double kMarginPx = 8.0;

// Counts the failure even when report is null, so the returned total does not depend on whether
// the caller wants the text.
void note(QString* report, int& failures, const QString& line) {
    if (report) *report += line + '\n';
    ++failures;
}

// Prints as many digits as it takes to read the same double back, so two values that differ by a
// hair still look different in the report.
QString shortest(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// sendEvent delivers the event before it returns, so the widget's state can be checked on the next
// line. held is the button state after the event: left for a press or move, none for a release.
void sendMouse(QWidget* w, QEvent::Type type, const QPointF& pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Samples f at the centres of 64 equal bins over 0..1: bin 0 reads f(0.0078125), bin 63 reads
// f(0.9921875).
std::vector<float> profile(const std::function<double(double)>& f) {
    std::vector<float> v(64);
    for (int k = 0; k < 64; ++k) v[k] = float(f((k + 0.5) / 64.0));
    return v;
}

} // namespace

QImage FlybyPlanView::grabPlanStrip() {
    QImage image(size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Without the fill, two grabs of the same view could
    // differ wherever the widget paints nothing.
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image.copy(int(0.55 * width()), 0, int(0.3 * width()), height());
}

int FlybyPlanView::selftestZoomDrag(QString* report, QImage* picture) {
    int failures = 0;
    resize(400, 200);
    qve::FlightPath flight;
    flight.scene.depthScale = 0.35f;
    flight.scene.starDepthScale = 1.6f;
    flight.start.posX = flight.start.posY = 0.0;
    flight.start.posZ = -0.96;
    flight.start.lookX = flight.start.lookY = flight.start.lookZ = 0.0;
    // Copying the start camera gives the waypoint its remaining fields; only what differs is set
    // below.
    qve::FlightWaypoint w = flight.start;
    w.posZ = -0.5;
    w.lookZ = 0.05;
    w.frames = 40;
    w.comment.clear();
    flight.waypoints = {w};
    setFlight(&flight, 1.5);
    setSelected(1);
    // This reference points into the vector, so waypoints must not grow while it is in use.
    qve::FlightWaypoint& way = flight.waypoints[0];
    // Pixel height of the span from z = 0 to the scene's depth scale. It asks toWidget anew at
    // each call and so follows the view in force.
    auto band = [&] { return toWidget(0, flight.scene.depthScale).y() - toWidget(0, 0).y(); };

    // Squash: a camera 40 deep leaves the band a sliver of the fitted view.
    const double f = band();
    // Written straight into the flight without telling the view, so the fitted bounds have to be
    // worked out from the flight as it now stands.
    way.posZ = 40;
    const double g = band();
    if (g >= 0.25 * f)
        note(report, failures, QStringLiteral("  band did not squash: %1 px -> %2").arg(shortest(f), shortest(g)));

    const QPointF centre(width() / 2.0, height() / 2.0);
    // A factor below 1 zooms in. Twelve steps enlarge the band about 23.3 times (1.3 to the 12th)
    // unless a limit stops them, which must outdo the squash.
    for (int step = 0; step < 12; ++step) {
        const double before = band();
        zoomAt(centre, 1.0 / 1.3);
        if (band() < before) {
            note(report, failures,
                 QStringLiteral("  zoom in step %1 SHRANK the band: %2 -> %3").arg(step).arg(shortest(before),
                                                                                        shortest(band())));
            break;
        }
    }
    if (band() <= f)
        note(report, failures,
             QStringLiteral("  12 zoom steps only reached %1 px, less than the original %2").arg(shortest(band()),
                                                                                                 shortest(f)));

    // Compared with g, not f: the camera is still 40 deep, so the fitted view is the squashed one.
    setFitMode();
    if (std::abs(band() - g) > 1e-6)
        note(report, failures,
             QStringLiteral("  Fit did not restore the fitted view: %1 vs %2").arg(shortest(band()), shortest(g)));

    // Zoom limits.
    for (int i = 0; i < 60; ++i) zoomAt(QPointF(0, 0), 1.0 / 1.3);
    // Sixty steps would shrink a depth range of 41 to about 0.000006 without a limit, far below
    // the 0.005 tested here.
    Bounds b = boundsInForce();
    // The comparisons are negated so that a NaN range counts as a failure too.
    if (!(b.xMax - b.xMin > 0.005) || !(b.zMax - b.zMin > 0.005))
        note(report, failures,
             QStringLiteral("  zoomed in to a degenerate range %1 x %2").arg(shortest(b.xMax - b.xMin),
                                                                            shortest(b.zMax - b.zMin)));
    // Zooming out 120 steps multiplies the range by about 4.7e13, so even a range of 0.005 would
    // pass 1000 by far if nothing held it.
    for (int i = 0; i < 120; ++i) zoomAt(QPointF(0, 0), 1.3);
    b = boundsInForce();
    if (!(b.xMax - b.xMin < 1000) || !(b.zMax - b.zMin < 1000))
        note(report, failures,
             QStringLiteral("  zoomed out past the limit: %1 x %2").arg(shortest(b.xMax - b.xMin),
                                                                       shortest(b.zMax - b.zMin)));

    // Aim drag: the camera turns about its position, the aim keeps its
    // length and stays in front.
    setFitMode();
    way.posX = 0;
    way.posZ = -0.5;
    way.lookX = 0;
    way.lookZ = 0.5;
    setSelected(1);
    // The reset camera looks from z -0.5 to 0.5, so this length is 1 and the arrow points straight
    // down on screen.
    const double a = std::hypot(way.lookX - way.posX, way.lookZ - way.posZ);
    {
        const QPointF cam = toWidget(way.posX, way.posZ), look = toWidget(way.lookX, way.lookZ);
        const double d = QLineF(cam, look).length();
        // The tip lies 26 px along the line to the look point, or on that point when it is nearer:
        // at d = 100 it is 0.26 of the way. Up to 1 px the camera's own position is used, which
        // also avoids a division by zero.
        const QPointF tip = d <= 1.0 ? cam : cam + (look - cam) * (std::min(26.0, d) / d);
        sendMouse(this, QEvent::MouseButtonPress, tip, Qt::LeftButton, Qt::LeftButton);
        if ((aimDragCamera_ >= 0 ? 1 : -1) != 1) note(report, failures, QStringLiteral("  the aim arrow's tip is not grabbable"));
        // The cursor ends 60 px left of the camera and at most 26 px below it, a strong turn that
        // must carry look x below zero.
        const QPointF left = tip - QPointF(60, 0);
        sendMouse(this, QEvent::MouseMove, left, Qt::NoButton, Qt::LeftButton);
        if (!(way.lookX < -0.01))
            note(report, failures,
                 QStringLiteral("  dragging the aim left did not turn the camera: look x = %1").arg(shortest(way.lookX)));
        const double a2 = std::hypot(way.lookX - way.posX, way.lookZ - way.posZ);
        if (std::abs(a2 - a) > 1e-6)
            note(report, failures,
                 QStringLiteral("  the aim distance changed while turning: %1 -> %2").arg(shortest(a), shortest(a2)));
        // The aim has to stay at least 0.08 deeper than the camera; the bound is 1e-9 lower to
        // allow for rounding.
        if (way.lookZ - way.posZ < 0.079999999)
            note(report, failures, QStringLiteral("  the aim was allowed to swing behind the camera"));
        if (std::abs(way.posX) > 1e-9 || std::abs(way.posZ + 0.5) > 1e-9)
            note(report, failures, QStringLiteral("  turning the camera moved it"));
        sendMouse(this, QEvent::MouseButtonRelease, left, Qt::LeftButton, Qt::NoButton);
        if ((aimDragCamera_ >= 0 ? 1 : -1) != -1)
            note(report, failures, QStringLiteral("  the aim drag did not end on release"));
    }

    // Depth drag: the view holds still while the point follows the cursor.
    way.posZ = -0.5;
    {
        const QPointF press = toWidget(way.posX, way.posZ);
        sendMouse(this, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        if (draggedCamera_ != 1) note(report, failures, QStringLiteral("  press did not grab the waypoint"));
        // Taken after the press, because these are the bounds that the drag has to hold.
        const Bounds start = boundsInForce();
        for (int k = 1; k <= 6; ++k) {
            // The steps reach 480 px below the press in a widget 200 px high, so the point must
            // keep following a cursor that has left the widget.
            const QPointF cursor = press + QPointF(0, 80.0 * k);
            sendMouse(this, QEvent::MouseMove, cursor, Qt::NoButton, Qt::LeftButton);
            const Bounds now = boundsInForce();
            if (std::abs(now.zMin - start.zMin) > 1e-9 || std::abs(now.zMax - start.zMax) > 1e-9) {
                note(report, failures, QStringLiteral("  the view re-framed mid-drag at step %1").arg(k));
                break;
            }
            // Inverts the vertical mapping: at height 200 the plot is 184 px, so a cursor at y =
            // 100 means zMin plus half the range. The lower bound of 1 keeps a tiny widget from
            // dividing by zero or less.
            const double want = now.zMin + (cursor.y() - kMarginPx) / std::max(height() - 2 * kMarginPx, 1.0) *
                                                (now.zMax - now.zMin);
            if (std::abs(way.posZ - want) > 1e-9) {
                note(report, failures,
                     QStringLiteral("  the point lagged the cursor: pz %1, cursor %2").arg(shortest(way.posZ),
                                                                                          shortest(want)));
                break;
            }
        }
        sendMouse(this, QEvent::MouseButtonRelease, press + QPointF(0, 480), Qt::LeftButton, Qt::NoButton);
        // With the drag over the view may frame itself again, and it must then include the point's
        // new depth.
        const Bounds after = boundsInForce();
        if (way.posZ < after.zMin || way.posZ > after.zMax)
            note(report, failures,
                 QStringLiteral("  after the drag the point sits outside the view: pz %1, z %2..%3")
                     .arg(shortest(way.posZ), shortest(after.zMin), shortest(after.zMax)));
    }

    // Second scene.
    flight.start.posX = flight.start.posY = 0;
    // The drag left the waypoint far away, so both cameras are set again and the drawing checks do
    // not depend on where it ended.
    flight.start.posZ = -0.96;
    flight.start.lookX = flight.start.lookY = 0;
    flight.start.lookZ = 0.1;
    flight.waypoints.resize(1);
    flight.waypoints[0].posX = 0.1;
    flight.waypoints[0].posY = 0;
    flight.waypoints[0].posZ = -0.3;
    flight.waypoints[0].lookX = flight.waypoints[0].lookY = 0;
    flight.waypoints[0].lookZ = 0.8;
    flight.waypoints[0].frames = 60;
    flight.scene.depthScale = 0.35f;
    flight.scene.starDepthScale = 1.6f;
    resize(560, 260);
    setFitMode();

    if (picture) {
        FlybyOccupancy o;
        // A single hump that peaks at 1 for t = 0.55.
        o.starDepths = profile([](double t) { return std::exp(-(t - 0.55) * (t - 0.55) / 0.05); });
        // A narrow peak near 0.12 and a broad one near 0.75, about 0.59 high since the root of
        // 0.35 is taken.
        o.depthHistogram = profile([](double t) {
            return std::sqrt(0.35 * std::exp(-(t - 0.75) * (t - 0.75) / 0.02) +
                             std::exp(-(t - 0.12) * (t - 0.12) / 0.002));
        });
        o.starCount = 812;
        o.structureDepth = 0.75;
        setOccupancy(o);
        *picture = QImage(size(), QImage::Format_ARGB32);
        picture->fill(Qt::transparent);
        render(picture, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        setOccupancy(FlybyOccupancy{});
    }

    setFitMode();
    flight.scene.starDepthScale = 0.6f;
    const QImage near = grabPlanStrip();
    flight.scene.starDepthScale = 2.0f;
    // Only the star depth scale changed between the two grabs, so equal strips mean it has no
    // effect on the drawing. The scale stays at 2.0 for the checks below.
    if (grabPlanStrip() == near)
        note(report, failures, QStringLiteral("  changing Star depth did not change the depth view"));

    FlybyOccupancy line;
    line.starDepths.assign(64, 0.0f);
    // Bins 40..49 are full, a band from 0.625 to 0.78125. The two structure depths tried, 0.9 and
    // 0.1, both lie outside it.
    std::fill(line.starDepths.begin() + 40, line.starDepths.begin() + 50, 1.0f);
    line.starCount = 100;
    line.structureDepth = 0.9;
    setOccupancy(line);
    const QImage deep = grabPlanStrip();
    line.structureDepth = 0.1;
    setOccupancy(line);
    if (grabPlanStrip() == deep)
        note(report, failures, QStringLiteral("  moving the structure depth did not move its line"));
    const double s = flight.scene.starDepthScale;
    const Bounds range = boundsInForce();
    // At scale 2.0, depth 0.9 lies at z = 0.2 and depth 0.1 at z = 1.8. Those 1.6 units must cover
    // a quarter of the height, 65 px of 260.
    const double moved = std::abs(toWidget(range.xMin, 0.1 * s).y() - toWidget(range.xMin, 0.9 * s).y());
    if (moved < 0.25 * height())
        note(report, failures,
             QStringLiteral("  the structure line moved only %1 px across a %2 px view").arg(shortest(moved)).arg(height()));

    setOccupancy(FlybyOccupancy{});
    // flight is a local of this method, so the widget must let go of its pointer before the
    // return.
    setFlight(nullptr, 1.0);
    if (selected_ < 0) selected_ = 0;
    update();
    return failures;
}
