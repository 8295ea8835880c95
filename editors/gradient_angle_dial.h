// The direction dial of the depth editor's Gradient effect. Angles are in
// degrees in [0, 360): 0 points right (+x) and they grow clockwise on
// screen (widget y runs down), so 90 points down. The arrow points from the
// gradient's near end to its far end. The dial only reports; it knows
// nothing of the editor.
#pragma once

#include <QWidget>

#include <functional>

class GradientAngleDial : public QWidget {
    Q_OBJECT
public:
    explicit GradientAngleDial(QWidget* parent = nullptr);

    // Called with (angle, dragging) on every press, move during a drag and
    // release; the release carries dragging = false and is reported even on
    // the centre, where the held angle is kept. Installed by the owner.
    std::function<void(double, bool)> onAngle;

    // Programmatic: brings the value into [0, 360) and never calls onAngle.
    void setAngle(double degrees);
    double angle() const { return angle_; }
    bool isDragging() const { return dragging_; }

    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // False on the centre, where no direction can be read.
    bool takeAngleFrom(const QPointF& position);

    double angle_ = 0.0;
    bool dragging_ = false;
};
