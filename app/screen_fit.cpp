/*
 * Fits window frames into the usable screen area by plain rectangle arithmetic, then applies the
 * result to real widgets. An event filter on the application runs keepInsideScreen for each
 * window, dialog or tool window being shown. Sizes are converted between the frame and the
 * window's own area with the borders, because resize() takes the inner size while move() takes the
 * frame's corner.
 */
#include "app/screen_fit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect frameInside(const QRect& frame, const QRect& available) {
    if (available.isEmpty()) return frame;
    QRect out = frame;
    // Shrinking comes before moving, so that the clamp bounds below can't cross.
    out.setWidth(std::min(frame.width(), available.width()));
    out.setHeight(std::min(frame.height(), available.height()));
    // QRect::right() is left + width - 1, hence the + 1. For an area from 0 to 1919 and a frame
    // 800 wide, the largest left edge is 1120.
    out.moveLeft(std::clamp(out.left(), available.left(), available.right() - out.width() + 1));
    out.moveTop(std::clamp(out.top(), available.top(), available.bottom() - out.height() + 1));
    return out;
}

namespace {

const QScreen* screenOf(const QWidget* window) {
    if (const QScreen* screen = window->screen()) return screen;
    return QGuiApplication::primaryScreen();
}

// Title bar and borders around the window's own area; zero until the
// window manager has told them.
QMargins borders(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(std::max(0, inner.left() - frame.left()), std::max(0, inner.top() - frame.top()),
                    std::max(0, frame.right() - inner.right()), std::max(0, frame.bottom() - inner.bottom()));
}

} // namespace

QSize clientRoomOnScreen(const QWidget* window) {
    const QScreen* screen = screenOf(window);
    // With no screen at all, Qt's largest widget size stands for no limit.
    if (!screen) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QMargins b = borders(window);
    const QRect available = screen->availableGeometry();
    return QSize(std::max(1, available.width() - b.left() - b.right()),
                 std::max(1, available.height() - b.top() - b.bottom()));
}

void keepInsideScreen(QWidget* window) {
    const QScreen* screen = screenOf(window);
    if (!screen) return;
    const QMargins b = borders(window);
    const QRect frame = window->geometry().marginsAdded(b);
    const QRect fitted = frameInside(frame, screen->availableGeometry());
    // A window that already fits gets no resize or move.
    if (fitted == frame) return;
    const QRect inner = fitted.marginsRemoved(b);
    if (inner.size() != window->size()) window->resize(inner.size());
    // move() places the frame's corner on a top-level window.
    if (fitted.topLeft() != window->frameGeometry().topLeft()) window->move(fitted.topLeft());
}

namespace {

class ShownWindowKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees events of non-widget objects too, so this test must come before the
        // cast.
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow()) return false;
        const Qt::WindowType type = widget->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) keepInsideScreen(widget);
        // False lets the show event continue to the window; true would swallow it.
        return false;
    }
};

} // namespace

void keepShownWindowsInsideScreen(QCoreApplication* app) {
    // The application is the filter's parent and deletes it.
    app->installEventFilter(new ShownWindowKeeper(app));
}
