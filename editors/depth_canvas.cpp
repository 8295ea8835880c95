/*
 * Passes mouse, wheel and paint events on to the depth editor window given at construction, with
 * positions in whole pixels relative to this widget. The window draws through a painter opened
 * here, so its drawing has to finish within the paint event.
 */
#include "editors/depth_canvas.h"

#include "editors/depth_editor_window.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

DepthCanvas::DepthCanvas(DepthEditorWindow* window, QWidget* parent) : QWidget(parent), window_(window) {
    setMinimumSize(560, 380);
    // Moves are reported with no button held too, so canvasMouseMove also runs while the mouse
    // hovers.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void DepthCanvas::mousePressEvent(QMouseEvent* event) {
    window_->canvasMousePress(event->position().toPoint(), event->button());
}

void DepthCanvas::mouseReleaseEvent(QMouseEvent* event) {
    window_->canvasMouseRelease(event->position().toPoint(), event->button());
}

void DepthCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    window_->canvasMouseDoubleClick(event->position().toPoint());
}

void DepthCanvas::mouseMoveEvent(QMouseEvent* event) { window_->canvasMouseMove(event->position().toPoint()); }

void DepthCanvas::wheelEvent(QWheelEvent* event) {
    const QPointF p = event->position();
    // Half away from zero, as std::lround does.
    window_->canvasWheel(QPoint(int(std::lround(p.x())), int(std::lround(p.y()))), event->angleDelta().y());
}

void DepthCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    window_->paintCanvas(painter);
}
