// The control panel's wheel rule: the mouse wheel scrolls the panel, and a
// slider, spin box or combo box under the pointer takes wheel steps only
// while it has the keyboard focus. One application-wide event filter,
// owned by the panel, so rows added later (colour-depth entries) follow it
// too.
#pragma once

#include <QObject>

class QWidget;

class PanelWheelGuard : public QObject {
    Q_OBJECT
public:
    // Watches wheel events over `panel`'s descendants; a child of it.
    explicit PanelWheelGuard(QWidget* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* panel_;
};
