/*
 * Draws the picture in one of two ways, and linked_ decides which. While it is false, the scene,
 * its pixmap item and the view transform do the work. While it is true, paintEvent bypasses the
 * scene and paints image_ itself from zoom_, centerX_ and centerY_. setImage feeds both paths, so
 * a switch needs no new picture. fitted_ marks the state in which a resize fits the picture again,
 * and wherever linked_ is set fitted_ is cleared, so the two never hold together. Code that
 * changes the linked centre or zoom calls clampCenter before it asks for a repaint.
 */
#include "app/preview_view.h"

#include "app/pdrop_paths.h"
#include "app/theme_manager.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxZoom = 32.0;
// Factor for one wheel event. Five steps in the same direction roughly double the scale, since
// 1.15 to the fifth power is about 2.01.
constexpr double kWheelStep = 1.15;

} // namespace

PreviewView::PreviewView(QWidget* parent) : QGraphicsView(parent) {
    scene_ = new QGraphicsScene(this);
    setScene(scene_);
    setRenderHint(QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setFrameShape(QFrame::NoFrame);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAcceptDrops(true);
    setMouseTracking(true);
    // Mouse events reach a graphics view through its viewport, so tracking must be on there for
    // moves without a pressed button to arrive. The ring hover in mouseMoveEvent depends on it.
    viewport()->setMouseTracking(true);
    // Called once by hand because the signal connected below only reports later theme changes.
    applyBackground();
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this,
            &PreviewView::applyBackground);
}

PreviewView::~PreviewView() = default;

// The brush set here serves both drawing paths: the scene's own background, and the fill and the
// tinted dividing line in paintEvent.
void PreviewView::applyBackground() {
    setBackgroundBrush(ThemeManager::instance()->isDark() ? QColor(24, 27, 33)
                                                          : QColor(244, 246, 249));
}

// Qt's fitInView leaves a margin of a few pixels; the wheel's lower limit is
// the exact fit, so fitting uses that same scale.
void PreviewView::fitImage() {
    if (!pixmap_) return;
    const QRectF box = pixmap_->boundingRect();
    const double vw = viewport()->width(), vh = viewport()->height();
    // scale() multiplies onto the current transform, so the old zoom has to go first or the fit
    // would be applied on top of it.
    resetTransform();
    if (box.width() > 0 && box.height() > 0) {
        // The smaller ratio wins so that both sides fit. A 4000x2000 picture in a 1000x800
        // viewport gives min(0.25, 0.4) = 0.25. A viewport without area gives 0, which the next
        // line skips because a zero scale could not be undone by later scaling.
        const double s = std::min(vw / box.width(), vh / box.height());
        if (s > 0) scale(s, s);
    }
    centerOn(pixmap_);
    fitted_ = true;
}

void PreviewView::setImage(const QImage& image) {
    // Must be worked out before setPixmap replaces the old pixmap. A new picture of the same size
    // keeps the zoom and position, so repeated renders don't throw the user back to the fit.
    const bool sizeChanged = !pixmap_ || pixmap_->pixmap().size() != image.size();
    if (!pixmap_) pixmap_ = scene_->addPixmap(QPixmap());
    pixmap_->setPixmap(QPixmap::fromImage(image));
    scene_->setSceneRect(QRectF(image.rect()));
    QImage previous = std::exchange(image_, image);
    // The old picture is kept for reuse only if its size matches and it has its own pixel memory.
    // QImage copies share their pixels, so when the same picture is set twice the spare would be
    // the one on show, and writing into it would force a fresh copy.
    spare_ = previous.size() == image.size() && previous.constBits() != image.constBits() ? std::move(previous)
                                                                                          : QImage();
    if (sizeChanged) {
        if (linked_)
            resetZoom();
        else
            fitImage();
    }
    viewport()->update();
}

double PreviewView::linkedFitScale() const {
    const double w = image_.width(), h = image_.height();
    if (image_.isNull() || w <= 0 || h <= 0) return 1.0;
    const double vw = viewport()->width(), vh = viewport()->height();
    // The two halvings cancel out, so this equals the fit of the whole pair into the whole
    // viewport. A 4000x1000 pair in a 1000x500 viewport gives min(0.5, 500/2000) = 0.25. That is
    // why the change from the fitted scene to linked drawing causes no jump in size.
    return std::min(vh / h, (vw / 2.0) / (w / 2.0));
}

// Keeps each half's view from running past the edges of its half image, and centres an axis that
// is entirely visible. zoom_ must be above zero. With a 4000 wide pair, a 1000 wide viewport and
// zoom 0.5, 1000 of the 2000 image pixels are visible, so centerX_ stays within 500 to 1500.
void PreviewView::clampCenter() {
    const double w = image_.width(), h = image_.height();
    const double vw = viewport()->width(), vh = viewport()->height();
    const double visibleW = (vw / 2.0) / zoom_;
    // This test also guarantees that the lower bound given to std::clamp below does not exceed the
    // upper one, which std::clamp requires.
    if (w / 2.0 <= visibleW)
        centerX_ = w / 4.0;
    else
        centerX_ = std::clamp(centerX_, visibleW / 2.0, w / 2.0 - visibleW / 2.0);
    const double visibleH = vh / zoom_;
    if (h <= visibleH)
        centerY_ = h / 2.0;
    else
        centerY_ = std::clamp(centerY_, visibleH / 2.0, h - visibleH / 2.0);
}

// Leaves linked drawing and returns to the fitted scene view. A running pan is ended too, since
// later mouse moves would otherwise still shift the linked centre.
void PreviewView::resetZoom() {
    linked_ = false;
    panning_ = false;
    if (pixmap_) fitImage();
    viewport()->update();
}

void PreviewView::setSideBySide(bool on) {
    if (on == sideBySide_) return;
    sideBySide_ = on;
    // Linked drawing splits the picture into two halves, which makes sense only for a pair, so it
    // cannot outlive the side-by-side mode.
    if (!on && linked_) resetZoom();
    viewport()->update();
}

void PreviewView::setCenterAndZoom(double zoom, double x, double y) {
    zoom_ = zoom;
    centerX_ = x;
    centerY_ = y;
    linked_ = true;
    fitted_ = false;
    clampCenter();
    viewport()->update();
}

void PreviewView::centerOnImagePoint(double x, double y, double scale) {
    if (sideBySide_ && !image_.isNull()) {
        if (!linked_) {
            linked_ = true;
            fitted_ = false;
            // Never starts below the fit, the same lower limit at which the wheel leaves linked
            // zoom.
            zoom_ = std::max(scale, linkedFitScale());
        } else if (scale > zoom_) {
            zoom_ = std::min(kMaxZoom, scale);
        }
        const double halfW = image_.width() / 2.0;
        // Both eyes share one centre in half-image coordinates, so a point in the right half is
        // moved over to the left. In a 4000 wide pair x = 2500 becomes 500.
        centerX_ = x >= halfW ? x - halfW : x;
        centerY_ = y;
        clampCenter();
        viewport()->update();
        return;
    }
    if (!pixmap_) return;
    // The square root of the determinant is the uniform scale of the transform. The view is only
    // ever magnified here: at 0.5 with a requested scale of 2 the factor is 4, while a request
    // below the current scale just moves the centre.
    const double s = std::sqrt(std::fabs(transform().determinant()));
    if (s > 0 && scale > s) {
        const double k = std::min(kMaxZoom / std::max(1e-9, s), scale / s);
        this->scale(k, k);
    }
    centerOn(x, y);
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    if (!pixmap_) {
        event->accept();
        return;
    }
    // A purely horizontal scroll (tilt wheels, touchpads) is no zoom request.
    const int dy = event->angleDelta().y();
    if (dy == 0) {
        event->accept();
        return;
    }
    const double factor = dy > 0 ? kWheelStep : 1.0 / kWheelStep;
    const double vw = viewport()->width(), vh = viewport()->height();
    if (sideBySide_ && !image_.isNull()) {
        if (!linked_) {
            // The picture is already at its fit, so zooming out has nothing to do and linked mode
            // is not entered.
            if (factor < 1.0) {
                event->accept();
                return;
            }
            linked_ = true;
            zoom_ = linkedFitScale();
            centerX_ = image_.width() / 4.0;
            centerY_ = image_.height() / 2.0;
            fitted_ = false;
        }
        const double oldZoom = zoom_;
        const double newZoom = std::min(kMaxZoom, factor * oldZoom);
        // Reaching the fit hands the picture back to the scene path, which then follows window
        // resizes again.
        if (linkedFitScale() >= newZoom) {
            resetZoom();
            event->accept();
            return;
        }
        const QPoint at = event->position().toPoint();
        const double ex = at.x(), ey = at.y();
        // Cursor position within its own half, so that zooming over either eye has the same effect
        // on the shared centre.
        const double lx = ex >= vw / 2.0 ? ex - vw / 2.0 : ex;
        // Keeps the image point under the cursor in place. Going from zoom 1 to 1.15 gives a shift
        // of about 0.13, so a cursor 200 pixels right of the half's middle moves the centre by
        // about 26; the point then lies 174 image pixels from it, which is again 200 on screen.
        const double shift = 1.0 / oldZoom - 1.0 / newZoom;
        centerX_ += (lx - vw / 4.0) * shift;
        centerY_ += (ey - vh / 2.0) * shift;
        zoom_ = newZoom;
        clampCenter();
        viewport()->update();
        event->accept();
        return;
    }
    const double current = transform().m11();
    const QRectF box = pixmap_->boundingRect();
    const double fit =
        box.width() > 0 && box.height() > 0 ? std::min(vh / box.height(), vw / box.width()) : 1.0;
    // The fit is applied last and so beats the upper limit. A 20x20 picture in a 1000x1000
    // viewport fits at 50, above kMaxZoom, and the wheel leaves it there.
    const double target = std::max(std::min(current * factor, kMaxZoom), fit);
    if (target != current && current != 0.0) {
        scale(target / current, target / current);
        fitted_ = false;
    }
    event->accept();
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    // In linked mode the scene's scroll position has no effect on what is painted, so the view's
    // built-in hand drag is replaced by one that moves the shared centre.
    if (linked_ && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)) {
        panning_ = true;
        lastPan_ = event->position().toPoint();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (panning_) {
        const QPoint at = event->position().toPoint();
        // Screen pixels are divided by the zoom to get image pixels. The sign is negative because
        // dragging to the right brings parts further left into view.
        centerX_ -= (at.x() - lastPan_.x()) / zoom_;
        centerY_ -= (at.y() - lastPan_.y()) / zoom_;
        lastPan_ = at;
        clampCenter();
        viewport()->update();
        event->accept();
        return;
    }
    if (rings_ && ringSpotlight_) {
        rings_->setHover(true, mapToScene(event->position().toPoint()));
        if (rings_->spotlight()) rings_->update();
    }
    QGraphicsView::mouseMoveEvent(event);
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (panning_) {
        panning_ = false;
        viewport()->unsetCursor();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void PreviewView::leaveEvent(QEvent* event) {
    if (rings_) {
        // Without this the spotlight would stay at the last cursor position after the mouse has
        // left.
        rings_->setHover(false, QPointF(0, 0));
        rings_->update();
    }
    QGraphicsView::leaveEvent(event);
}

void PreviewView::paintEvent(QPaintEvent* event) {
    if (!linked_ || image_.isNull()) {
        QGraphicsView::paintEvent(event);
        return;
    }
    QPainter p(viewport());
    const int vw = viewport()->width(), vh = viewport()->height();
    const int a = vw / 2;
    p.fillRect(viewport()->rect(), backgroundBrush());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double halfW = image_.width() / 2.0;
    for (int i = 0; i < 2; ++i) {
        p.save();
        const QRect half(i * a, 0, a, vh);
        p.setClipRect(half);
        // Painter transforms act on the image in reverse order: the shared centre moves to the
        // origin, is scaled, and then lands in the middle of this half.
        p.translate(half.x() + half.width() / 2.0, vh / 2.0);
        p.scale(zoom_, zoom_);
        p.translate(-centerX_, -centerY_);
        // Source and target are both one half image in size. The second eye differs only in its
        // source offset, so both halves line up on the same coordinates.
        p.drawImage(QRectF(0, 0, halfW, image_.height()), image_,
                    QRectF(i * halfW, 0, halfW, image_.height()));
        p.restore();
        // A fresh state without the zoom, because the rings are placed in viewport pixels and
        // their pen widths must not grow with the picture.
        p.save();
        p.setClipRect(half);
        paintLinkedHalfRings(p, i, a, vh);
        p.restore();
    }
    p.setPen(QPen(backgroundBrush().color().lighter(140), 2));
    p.drawLine(a, 0, a, vh);
}

void PreviewView::paintLinkedHalfRings(QPainter& p, int half, int halfWidth, int viewHeight) {
    if (!rings_ || !rings_->isVisible() || rings_->rings().empty()) return;
    // Image coordinates of the half's upper left corner, the inverse of the transform in
    // paintEvent. Subtracting them and multiplying by the zoom turns a ring position into pixels
    // within the half.
    const double left = centerX_ - (halfWidth / 2.0) / zoom_;
    const double top = centerY_ - (viewHeight / 2.0) / zoom_;
    struct Placed {
        double o, m, radius;
        uint32_t color;
    };
    std::vector<Placed> visible;
    for (const StarRing& r : rings_->rings()) {
        const double o = (r.x - left) * zoom_, m = (r.y - top) * zoom_;
        // The margin of 50 pixels keeps rings whose centre is just outside but whose outline may
        // reach in.
        if (o < -50 || o > halfWidth + 50 || m < -50 || m > viewHeight + 50) continue;
        visible.push_back({o, m, r.radius, r.color});
    }
    // Counts only the rings left after the test above, so zooming in on a crowded picture can turn
    // dots into circles.
    const bool few = int(visible.size()) <= kRingCircleLimit;
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const Placed& v : visible) {
        const QColor c(int((v.color >> 16) & 0xff), int((v.color >> 8) & 0xff),
                       int(v.color & 0xff));
        const QPointF at(half * halfWidth + v.o, v.m);
        if (few) {
            p.setPen(QPen(c, 1.6));
            const double radius = ringScreenRadius(v.radius, zoom_);
            p.drawEllipse(at, radius, radius);
        } else {
            QPen pen(c, 3.4);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawPoint(at);
        }
    }
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    QGraphicsView::resizeEvent(event);
    if (fitted_ && pixmap_) {
        fitImage();
    } else if (linked_) {
        // Enlarging the window raises the fit scale. Once it reaches the current zoom, the linked
        // view would show no more than the fitted one.
        if (zoom_ <= linkedFitScale()) {
            resetZoom();
        } else {
            clampCenter();
            viewport()->update();
        }
    }
    emit viewportResized();
}

void PreviewView::dragEnterEvent(QDragEnterEvent* event) {
    if (hasLocalFileUrl(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragEnterEvent(event);
}

void PreviewView::dragMoveEvent(QDragMoveEvent* event) {
    // Has to be accepted here as well as on entry: the base class passes the move to the scene,
    // which refuses it when no item takes drops.
    if (hasLocalFileUrl(event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    QGraphicsView::dragMoveEvent(event);
}

void PreviewView::dropEvent(QDropEvent* event) {
    const QStringList paths = localFilePaths(event->mimeData());
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        emit filesDropped(paths);
        return;
    }
    QGraphicsView::dropEvent(event);
}

void PreviewView::setStarRings(std::vector<StarRing> rings) {
    // An empty list hides the item but keeps it for the next call. Once added, the item belongs to
    // the scene.
    if (rings.empty()) {
        if (rings_) {
            rings_->setRings({}, scene_->sceneRect());
            rings_->hide();
        }
        return;
    }
    if (!rings_) {
        rings_ = new StarRingsItem();
        scene_->addItem(rings_);
    }
    rings_->setRings(std::move(rings), scene_->sceneRect());
    rings_->setSpotlight(ringSpotlight_, kRingSpotlightRadius);
    rings_->update();
    rings_->show();
    viewport()->update();
}

void PreviewView::clearStarRings() {
    if (!rings_) return;
    rings_->setRings({}, scene_->sceneRect());
    rings_->hide();
    viewport()->update();
}

void PreviewView::setRingSpotlight(bool on, double radius) {
    // Remembered even when no rings exist yet, since setStarRings applies the flag to the item it
    // creates.
    ringSpotlight_ = on;
    if (rings_) {
        rings_->setSpotlight(on, radius);
        rings_->update();
    }
    viewport()->update();
}
