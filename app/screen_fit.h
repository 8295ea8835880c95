// Keeping a top-level window inside the part of its screen that windows
// may use (QScreen::availableGeometry, which leaves out panels and docks).
// Rectangles are in global, device-independent pixels; a frame is the
// window with its title bar and borders, as the window manager draws it.
#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// The frame moved, and first shrunk where it is larger than the available
// area, so that all of it lies inside; an empty area changes nothing.
QRect frameInside(const QRect& frame, const QRect& available);

// The room the window's own area may take on its screen: the available
// area less the frame's borders.
QSize clientRoomOnScreen(const QWidget* window);

// Resizes and moves a top-level window so that its frame lies inside its
// screen's available area. The borders are those the window manager has
// reported; before it has (or without one) the window's own rectangle
// stands for its frame.
void keepInsideScreen(QWidget* window);

class QCoreApplication;

// From now on every window and dialog the program shows is kept inside its
// screen when it is shown (menus, pop-ups and tooltips place themselves).
void keepShownWindowsInsideScreen(QCoreApplication* app);
