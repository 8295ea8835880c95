// The magnified sprite of one star and the sprite eraser's canvas. Widget
// coordinates are pixels of the view; image points are fractional image
// pixels (the box's top-left corner is (boxX, boxY)). The view never edits
// the erasure list: a click reports eraseAt, the window commits and hands
// the new list back.
#pragma once

#include "stars/star_records.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

// The erasure modes in the order every list shows them.
inline constexpr std::array<int, 3> erasureModes = {qve::EraseRemove, qve::EraseToBackground, qve::EraseIntoGlow};
// Unknown modes read as mode 0.
QString erasureModeName(int mode);
QColor erasureModeColor(int mode);

class StarSpriteView : public QWidget {
    Q_OBJECT
public:
    explicit StarSpriteView(QWidget* parent = nullptr);

    void setStar(const qve::Star& star, float peak);
    void clearStar();
    void setErasures(const std::vector<qve::StarErasure>& erasures);
    void setNormalize(bool on);
    void setShowOutlines(bool on);
    void setEraserEnabled(bool on);
    void setRadius(double radius);
    void setFeather(double feather);
    void zoomBy(double factor);
    void resetZoom();
    bool imagePointAt(const QPointF& p, double* x, double* y) const;

    bool hasStar() const { return hasStar_; }
    double zoom() const { return zoom_; }
    QPointF pan() const { return pan_; }
    double radius() const { return radius_; }
    double feather() const { return feather_; }
    bool eraserEnabled() const { return eraserEnabled_; }
    bool hoverShown() const { return hoverShown_; }
    bool normalize() const { return normalize_; }
    bool showOutlines() const { return showOutlines_; }
    const QImage& image() const { return image_; }
    const std::vector<qve::StarErasure>& erasures() const { return erasures_; }
    // The text painted under the sprite; empty while nothing is drawn.
    QString caption() const;
    // The target rectangle and scale of the current layout; false without one.
    bool layoutSprite(QRectF* target, double* scale) const;
    QSize sizeHint() const override;

signals:
    void eraseAt(double x, double y);
    void eraseRadiusChanged(double radius);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildImage();
    void zoomAbout(const QPointF& p, double factor);
    // Whole notches of the wheel; partial deltas (touchpads) add up across
    // events until they make one.
    int wheelNotches(int delta, bool ctrl);

    qve::Star star_;
    bool hasStar_ = false;
    bool normalize_ = true;
    float sharedPeak_ = 0.0f;
    QImage image_;
    std::vector<qve::StarErasure> erasures_;
    bool eraserEnabled_ = false;
    double radius_ = 3.0;
    double feather_ = 1.5;
    QPointF hoverPos_;
    bool hoverShown_ = false;
    bool showOutlines_ = true;
    double zoom_ = 1.0;
    mutable QPointF pan_;  // the layout stores it clamped
    bool panning_ = false;
    QPointF lastPanPos_;
    int wheelRest_ = 0;
    bool wheelRestCtrl_ = false;
};
