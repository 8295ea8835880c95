/*
 * Passes wheel events from an unfocused control to the scroll area around it. The application-wide
 * filter walks up from the widget under the pointer, finding first the control, then the area, and
 * swallows the event only after forwarding it.
 */
#include "mainwindow/panel_wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace {

bool takesWheelSteps(const QWidget* w) {
    // QScrollBar is itself a QAbstractSlider, so it has to be ruled out first. This also lets the
    // event that eventFilter() sends to the area's scroll bar through when it re-enters the
    // filter.
    if (qobject_cast<const QScrollBar*>(w)) return false;
    return qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w);
}

} // namespace

PanelWheelGuard::PanelWheelGuard(QWidget* panel) : QObject(panel), panel_(panel) {
    qApp->installEventFilter(this);
}

bool PanelWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel || !watched->isWidgetType()) return false;
    // The control the wheel is over (a spin box's line edit stands for its
    // box), then the panel's scroll area around it.
    QWidget* control = nullptr;
    QScrollArea* area = nullptr;
    for (QWidget* w = static_cast<QWidget*>(watched); w && !w->isWindow(); w = w->parentWidget()) {
        if (!control && takesWheelSteps(w)) control = w;
        if (control && (area = qobject_cast<QScrollArea*>(w))) break;
    }
    if (!control || !area || !panel_->isAncestorOf(area)) return false;
    if (control->hasFocus() || (control->focusProxy() && control->focusProxy()->hasFocus())) return false;
    QCoreApplication::sendEvent(area->verticalScrollBar(), event);
    return true;
}
