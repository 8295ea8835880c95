// The drawing surface of the depth editor. It holds no state of its own:
// every mouse event and every paint goes to its DepthEditorWindow, which
// owns the tools, the view and the document. Positions are canvas pixels.
#pragma once

#include <QWidget>

class DepthEditorWindow;

class DepthCanvas : public QWidget {
    Q_OBJECT
public:
    DepthCanvas(DepthEditorWindow* window, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DepthEditorWindow* window_;
};
