/*
 * Paints one star's sprite scaled to fit the widget, with erasure circles and an eraser ring over
 * it, and turns mouse input into pans, zooms, erase requests and radius changes. Painting, hit
 * testing and the caption take their rectangle and scale from layoutSprite, so what is drawn and
 * what a click hits agree. The shaded image is rebuilt only when the star or the normalization
 * changes; zoom, pan and eraser settings just schedule a repaint.
 */
#include "windows/star_sprite_view.h"

#include "windows/star_table_rows.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

QString erasureModeName(int mode)
{
    switch (mode) {
    case qve::EraseToBackground: return QObject::tr("Area moved to background");
    case qve::EraseIntoGlow: return QObject::tr("Area blended into glow");
    default: return QObject::tr("Area removed");
    }
}

QColor erasureModeColor(int mode)
{
    switch (mode) {
    case qve::EraseToBackground: return QColor(120, 190, 255);
    case qve::EraseIntoGlow: return QColor(130, 225, 150);
    default: return QColor(255, 90, 90);
    }
}

StarSpriteView::StarSpriteView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(200, 200);
    setAutoFillBackground(false);
}

QSize StarSpriteView::sizeHint() const
{
    return {240, 240};
}

void StarSpriteView::setStar(const qve::Star& star, float peak)
{
    star_ = star;
    sharedPeak_ = peak;
    // A star with an empty box or no pixels counts as no star, so rebuildImage leaves image_ null
    // and paintEvent shows the prompt. Zoom and pan carry over to the next star.
    hasStar_ = star.boxW > 0 && star.boxH > 0 && !star.pixels.empty();
    rebuildImage();
    update();
}

void StarSpriteView::clearStar()
{
    hasStar_ = false;
    image_ = QImage();
    update();
}

void StarSpriteView::setErasures(const std::vector<qve::StarErasure>& erasures)
{
    erasures_ = erasures;
    update();
}

void StarSpriteView::setNormalize(bool on)
{
    if (on == normalize_)
        return;
    normalize_ = on;
    rebuildImage();
    update();
}

void StarSpriteView::setShowOutlines(bool on)
{
    if (on == showOutlines_)
        return;
    showOutlines_ = on;
    update();
}

void StarSpriteView::setEraserEnabled(bool on)
{
    if (on == eraserEnabled_)
        return;
    eraserEnabled_ = on;
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    // Without tracking, Qt delivers moves only while a button is held, and the ring could not
    // follow a free pointer.
    setMouseTracking(on);
    // Otherwise switching the eraser on again would draw the ring at a stale position until the
    // next move.
    if (!on)
        hoverShown_ = false;
    update();
}

void StarSpriteView::setRadius(double radius)
{
    // wheelEvent applies the same limits. No signal is emitted here, so an owner can answer
    // eraseRadiusChanged with setRadius without starting a loop.
    radius = std::clamp(radius, 0.5, 200.0);
    if (std::abs(radius - radius_) < 1e-9)
        return;
    radius_ = radius;
    update();
}

void StarSpriteView::setFeather(double feather)
{
    feather = std::max(feather, 0.0);
    if (std::abs(feather - feather_) < 1e-9)
        return;
    feather_ = feather;
    if (hoverShown_)
        update();
}

void StarSpriteView::zoomBy(double factor)
{
    zoomAbout(QPointF(width() / 2.0, height() / 2.0), factor);
}

void StarSpriteView::resetZoom()
{
    if (zoom_ == 1.0 && pan_ == QPointF())
        return;
    zoom_ = 1.0;
    pan_ = QPointF();
    update();
}

void StarSpriteView::rebuildImage()
{
    image_ = QImage();
    if (!hasStar_)
        return;
    image_ = makeShadedSprite(star_, normalize_ ? starOwnPeak(star_) : sharedPeak_);
}

bool StarSpriteView::layoutSprite(QRectF* target, double* scale) const
{
    if (image_.isNull())
        return false;
    const QRect area = rect().adjusted(8, 8, -8, -26);
    if (area.width() <= 0 || area.height() <= 0)
        return false;
    const int w = image_.width(), h = image_.height();
    double b;
    // A sprite larger than the area shrinks by a fraction; others grow by a whole factor, so at
    // zoom 1 their pixels stay equal squares. In a 240x240 view the area is 224x206: a 20x20
    // sprite gets min(11, 10) = 10, a 300x100 one about 0.75.
    if (w > area.width() || h > area.height())
        b = std::min(double(area.width()) / w, double(area.height()) / h);
    else
        b = std::max(1, std::min(area.width() / w, area.height() / h));
    const double s = b * zoom_;
    const double dw = std::max(1.0, double(std::lround(s * w)));
    const double dh = std::max(1.0, double(std::lround(s * h)));
    const double ox = area.x() + (area.width() - dw) / 2.0;
    const double oy = area.y() + (area.height() - dh) / 2.0;
    const double cx = area.x() + area.width() / 2.0, cy = area.y() + area.height() / 2.0;
    // Keeps the centre of the area on the sprite, so it cannot be dragged out of view: a target
    // 200 wide may shift by 100 either way. Storing the result here lets callers add to pan_
    // without checking it.
    pan_.setX(std::clamp(pan_.x(), cx - ox - dw, cx - ox));
    pan_.setY(std::clamp(pan_.y(), cy - oy - dh, cy - oy));
    if (target)
        *target = QRectF(double(std::lround(ox + pan_.x())), double(std::lround(oy + pan_.y())), dw, dh);
    if (scale)
        *scale = s;
    return true;
}

bool StarSpriteView::imagePointAt(const QPointF& p, double* x, double* y) const
{
    QRectF t;
    double s = 0.0;
    if (!layoutSprite(&t, &s) || !(s > 0.0))
        return false;
    // Undoes the layout: with the target's left edge at 12, scale 10 and boxX 50, a pointer at x =
    // 37 gives u = 2.5 and image x 52.5. On false the outputs stay untouched.
    const double u = (p.x() - t.left()) / s, v = (p.y() - t.top()) / s;
    if (u < 0.0 || v < 0.0 || u >= image_.width() || v >= image_.height())
        return false;
    if (x)
        *x = star_.boxX + u;
    if (y)
        *y = star_.boxY + v;
    return true;
}

QString StarSpriteView::caption() const
{
    QRectF t;
    double s = 0.0;
    if (!layoutSprite(&t, &s))
        return {};
    const int w = image_.width(), h = image_.height();
    QString text;
    if (s > 1.0)
        text = tr("%1x%2 px, magnified %3x").arg(w).arg(h).arg(int(s));
    else if (s == 1.0)
        text = tr("%1x%2 px, actual size").arg(w).arg(h);
    else
        text = tr("%1x%2 px, reduced to %3%").arg(w).arg(h).arg(std::lround(s * 100.0));
    if (zoom_ != 1.0)
        text += tr("  (zoom %1x, Ctrl+0 resets)").arg(QString::number(zoom_, 'g', 3));
    return text;
}

void StarSpriteView::zoomAbout(const QPointF& p, double factor)
{
    const double z = std::clamp(zoom_ * factor, 0.25, 32.0);
    // The negated test also returns for a NaN zoom.
    if (!(std::abs(z - zoom_) >= 1e-9))
        return;
    double ix = 0.0, iy = 0.0;
    // Must be read before zoom_ changes, since it depends on the old layout.
    const bool under = imagePointAt(p, &ix, &iy);
    zoom_ = z;
    QRectF t;
    double s = 0.0;
    // Shifts the pan by the distance the point has slipped, so it returns under p unless the next
    // clamp stops it. From scale 10 to 12.5, a point 2.5 pixels into the sprite moves from 25 to
    // 31.25 past the left edge.
    if (under && layoutSprite(&t, &s))
        pan_ += QPointF(p.x() - (t.left() + (ix - star_.boxX) * s), p.y() - (t.top() + (iy - star_.boxY) * s));
    update();
}

int StarSpriteView::wheelNotches(int delta, bool ctrl)
{
    if (ctrl != wheelRestCtrl_ || (wheelRest_ != 0 && (delta > 0) != (wheelRest_ > 0)))
        wheelRest_ = 0;  // a new gesture or a turn of direction starts afresh
    wheelRestCtrl_ = ctrl;
    const int total = wheelRest_ + delta;
    // Division truncates toward zero, so the remainder keeps its sign: deltas 50, 50, 50 give 0,
    // 0, 1 with 30 left over, and -150 gives -1 with -30 left.
    const int notches = total / 120;
    wheelRest_ = total - notches * 120;
    return notches;
}

void StarSpriteView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        panning_ = true;
        lastPanPos_ = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && eraserEnabled_) {
        double x = 0.0, y = 0.0;
        if (imagePointAt(event->position(), &x, &y))
            emit eraseAt(x, y);
        return;
    }
    QWidget::mousePressEvent(event);
}

void StarSpriteView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && panning_) {
        panning_ = false;
        setCursor(eraserEnabled_ ? Qt::CrossCursor : Qt::ArrowCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void StarSpriteView::mouseMoveEvent(QMouseEvent* event)
{
    if (panning_) {
        // Adds only the step since the last event; layoutSprite clamps the sum at the next paint.
        pan_ += event->position() - lastPanPos_;
        lastPanPos_ = event->position();
        update();
        event->accept();
        return;
    }
    if (eraserEnabled_) {
        hoverShown_ = true;
        hoverPos_ = event->position();
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void StarSpriteView::leaveEvent(QEvent* event)
{
    if (hoverShown_) {
        hoverShown_ = false;
        update();
    }
    QWidget::leaveEvent(event);
}

void StarSpriteView::wheelEvent(QWheelEvent* event)
{
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    // Ctrl+wheel belongs to the eraser radius, so with the eraser off it goes to the base class
    // instead of zooming.
    if (ctrl && !eraserEnabled_) {
        QWidget::wheelEvent(event);
        return;
    }
    const int steps = wheelNotches(event->angleDelta().y(), ctrl);
    if (ctrl) {
        if (steps == 0) {
            event->ignore();
            return;
        }
        const double old = radius_;
        const double r = std::clamp(radius_ * std::pow(1.25, steps), 0.5, 200.0);
        if (std::abs(r - radius_) >= 1e-9) {
            radius_ = r;
            update();
        }
        // radius_ already holds r, so a receiver calling setRadius(r) meets its early return. One
        // notch up from 3.0 gives 3.75; at a limit nothing changes and no signal goes out.
        if (std::abs(r - old) > 1e-9)
            emit eraseRadiusChanged(r);
        event->accept();
        return;
    }
    if (steps != 0)
        zoomAbout(event->position(), std::pow(1.25, steps));
    event->accept();
}

void StarSpriteView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(12, 12, 16));
    if (image_.isNull()) {
        p.setPen(QColor(140, 140, 150));
        p.drawText(rect(), Qt::AlignCenter, hasStar_ ? tr("No sprite data") : tr("Select a star"));
        return;
    }
    QRectF t;
    double s = 0.0;
    if (!layoutSprite(&t, &s))
        return;
    const QString text = caption();
    // Smooths only a reduced sprite; an enlarged one keeps hard pixel edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, s < 1.0);
    p.drawImage(t, image_);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int w = image_.width(), h = image_.height();
    if (showOutlines_) {
        for (const qve::StarErasure& e : erasures_) {
            const double dx = e.x - star_.boxX, dy = e.y - star_.boxY, r = e.radius;
            // Skips a circle whose bounding square misses the sprite: a centre 5 pixels left of
            // the box with radius 3 gives 3 - 5 < 0.
            if (r + dx < 0 || r + dy < 0 || dx - r > w || dy - r > h)
                continue;
            const QPointF c(t.left() + dx * s, t.top() + dy * s);
            const QColor colour = erasureModeColor(e.mode);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, 1.2, Qt::SolidLine));
            p.drawEllipse(c, r * s, r * s);
            if (e.feather > 0) {
                p.setPen(QPen(colour, 1.0, Qt::DotLine));
                p.drawEllipse(c, (r + e.feather) * s, (r + e.feather) * s);
            }
        }
    }
    double ix = 0.0, iy = 0.0;
    // This is the hit test a click uses, so the ring shows only where a click would report an
    // erasure.
    if (eraserEnabled_ && hoverShown_ && imagePointAt(hoverPos_, &ix, &iy)) {
        const QColor ring(255, 220, 110);
        const QPointF c((ix - star_.boxX) * s + t.left(), (iy - star_.boxY) * s + t.top());
        QColor fill = ring;
        fill.setAlpha(40);
        p.setPen(QPen(ring, 1.2, Qt::SolidLine));
        p.setBrush(fill);
        p.drawEllipse(c, radius_ * s, radius_ * s);
        if (feather_ > 0) {
            p.setPen(QPen(ring, 1.0, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(c, (radius_ + feather_) * s, (radius_ + feather_) * s);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(150, 150, 160));
    p.drawText(QRect(0, rect().bottom() - 20, width(), 18), Qt::AlignCenter, text);
}
