/*
 * Turns mouse positions on a round dial into an angle and draws that angle as an arrow. Press,
 * move and release all go through takeAngleFrom, which stores the angle, repaints if it changed
 * and reports to the owner. The handlers set dragging_ before that call, because the callback
 * passes it on.
 */
#include "editors/gradient_angle_dial.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Examples: -90 becomes 270 and 450 becomes 90. NaN and infinity become 0, so angle_ stays finite.
double wrapDegrees(double degrees) {
    if (!std::isfinite(degrees)) return 0.0;
    double a = std::fmod(degrees, 360.0);
    if (a < 0.0) a += 360.0;
    // fmod of a tiny negative value plus 360 can round up to 360 itself.
    return a >= 360.0 ? 0.0 : a;
}

constexpr double kDegreesPerRadian = 57.29577951308232;

} // namespace

GradientAngleDial::GradientAngleDial(QWidget* parent) : QWidget(parent) {
    setFixedSize(56, 56);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("<html>Drag to set the gradient's direction: the arrow points from Near to Far.</html>"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAutoFillBackground(false);
}

QSize GradientAngleDial::sizeHint() const { return QSize(56, 56); }

void GradientAngleDial::setAngle(double degrees) {
    const double a = wrapDegrees(degrees);
    if (std::abs(a - angle_) < 1e-9) return;
    angle_ = a;
    update();
}

// Widget y runs down, so atan2 grows clockwise: a point straight below the centre gives 90, one
// straight above gives -90, wrapped to 270.
bool GradientAngleDial::takeAngleFrom(const QPointF& position) {
    const double dx = position.x() - width() * 0.5;
    const double dy = position.y() - height() * 0.5;
    if (std::abs(dx) < 1e-6 && std::abs(dy) < 1e-6) return false;
    const double a = wrapDegrees(std::atan2(dy, dx) * kDegreesPerRadian);
    if (std::abs(a - angle_) >= 1e-9) {
        angle_ = a;
        update();
    }
    // Reported even when the angle is unchanged, so the owner still hears of a press or release at
    // the same spot.
    if (onAngle) onAngle(angle_, dragging_);
    return true;
}

void GradientAngleDial::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    takeAngleFrom(event->position());
}

void GradientAngleDial::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    takeAngleFrom(event->position());
}

void GradientAngleDial::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    // Cleared first, so that the report made for the release already says the drag is over.
    dragging_ = false;
    // The release always ends the drag for the owner, even on the centre
    // pixel where no direction can be read: the angle then stays as held.
    if (!takeAngleFrom(event->position()) && onAngle) onAngle(angle_, false);
}

void GradientAngleDial::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(width() * 0.5, height() * 0.5);
    // At 56 px the radius is 24: the ticks run from 19 to 24 and the arrow's tip sits at 17, clear
    // of them.
    const double r = std::min(width(), height()) * 0.5 - 4.0;
    const QColor rim(108, 108, 112);

    p.setPen(QPen(rim, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(QColor(58, 58, 62));
    p.drawEllipse(c, r, r);

    p.setPen(QPen(rim, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    for (int k = 0; k < 4; ++k) {
        const double t = k * 90.0 / kDegreesPerRadian;
        const QPointF dir(std::cos(t), std::sin(t));
        p.drawLine(c + (r - 5.0) * dir, c + r * dir);
    }

    const QColor arrow(124, 182, 255);
    // No sign change is needed, as the painter's y also runs down.
    const double a = angle_ / kDegreesPerRadian;
    const QPointF tip = c + (r - 7.0) * QPointF(std::cos(a), std::sin(a));
    p.setPen(QPen(arrow, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(c, tip);
    p.setPen(Qt::NoPen);
    p.setBrush(arrow);
    p.drawEllipse(tip, 3.4, 3.4);
}
