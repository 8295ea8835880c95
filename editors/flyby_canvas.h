// The flyby editor's image view: the source image with the path drawn over
// it, where a 2.5D path is edited with the mouse and a 3D flight's cameras
// are moved and aimed (adding, inserting, deleting and aiming in 3D are
// only requested; the editor changes the flight and rebuilds the points).
// Image positions are source-image pixels, widget positions widget pixels;
// angles are stored in degrees, the frame box roll is in radians.
#pragma once

#include "editors/flyby_path_model.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>
#include <vector>

// The values in force along a 2.5D path at point i (0 the start point).
double flybyZoomInForce(const std::vector<FlybyPoint>& points, int i);
double flybyWarpInForce(const std::vector<FlybyPoint>& points, int i);   // 0..1
double flybyRollInForce(const std::vector<FlybyPoint>& points, int i);   // degrees
// Sweep direction (degrees) and strength in force from point i on (after)
// or on the move into point i (before), starting from the wiggle values.
struct FlybySwayInForce {
    double angle = 0.0;
    double amplitude = 0.0;
};
FlybySwayInForce flybySwayInForce(const std::vector<FlybyPoint>& points, int i, bool before, double wiggleAngle,
                                  double wiggleAmplitude);

class FlybyCanvas : public QWidget {
    Q_OBJECT
public:
    struct Transform {
        double scale = 1.0;
        double offsetX = 0.0, offsetY = 0.0;
    };
    struct FrameBox {
        QPointF centre;
        double halfWidth = 0.0, halfHeight = 0.0;
        double roll = 0.0;   // radians
    };

    explicit FlybyCanvas(QWidget* parent = nullptr);

    // A new image drops the preview copy and resets the view.
    void setImage(const QImage& image, int width, int height);
    const QImage& image() const { return image_; }
    int imageWidth() const { return imageWidth_; }
    int imageHeight() const { return imageHeight_; }
    bool hasPreview() const { return !preview_.isNull(); }
    void setFrameSize(int width, int height);
    void setWiggle(double angle, double amplitude);
    void setShowWiggle(bool show);
    bool showWiggle() const { return showWiggle_; }
    // Leaving 3D clears the look targets and ends an aim drag.
    void setMode2D(bool mode2D);
    bool isMode2D() const { return mode2D_; }
    void setPoints(const std::vector<FlybyPoint>& points);
    void setPointList(const FlybyPointList& list);
    const std::vector<FlybyPoint>& points() const { return list_.points; }
    const FlybyPointList& pointList() const { return list_; }
    int selected() const { return list_.selected; }
    void setLookTargets(const std::vector<QPointF>& targets);
    const std::vector<QPointF>& lookTargets() const { return lookTargets_; }
    void seedDefaultPath();

    Transform fitScale() const;
    QPointF pointToWidget(int index) const;
    std::optional<FrameBox> frameBox(int index) const;
    QPointF widgetToImage(const QPointF& widget) const;
    // Segment index (0 between points 0 and 1) under a widget position and
    // the position along it, -1 when none.
    int segmentAt(const QPointF& widget, double* along = nullptr) const;

    void setSelected(int index);
    void zoomAt(double factor, const QPointF& widget);
    void zoomOut();
    void resetView();
    // Ends whatever the current left press is doing (drag, frame or sway
    // handle, aim); its release then only resets.
    void endPress();
    double viewZoom() const { return zoom_; }
    QPointF pan() const { return {panX_, panY_}; }

signals:
    void selectionChanged(int index);
    void modelChanged();
    void pointAddRequested(double x, double y);
    void aimMoveRequested(double x, double y);
    void segmentInsertRequested(int segment, double along, double x, double y);
    void pointDeleteRequested(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool hasImage() const { return imageWidth_ > 0 && imageHeight_ > 0; }
    std::optional<FrameBox> frameBoxAt(int index, bool clampInside) const;
    QPointF unclampedWidget(const QPointF& image) const;
    QSizeF frameSizeAtZoom1() const;
    int pointAt(const QPointF& widget) const;
    // Corner: mode 1; edge: mode 2 with its axis.
    int frameHandleAt(const QPointF& widget, int* axis) const;
    // Side -1 or +1 of the nearest arrow tip, 0 when none.
    int swayHandleAt(const QPointF& widget, bool* before) const;
    void updateHoverCursor(const QPointF& widget);
    void deleteSelectedLocally();
    // A new point's zoom, raised so its frame box fits at its centre.
    void fitZoomAround(int index);
    void resetPress();

    QImage image_;
    QImage preview_;
    int imageWidth_ = 0, imageHeight_ = 0;
    int frameWidth_ = 0, frameHeight_ = 0;
    double wiggleAngle_ = 0.0, wiggleAmplitude_ = 0.0;
    bool showWiggle_ = false;
    int swayDragSide_ = 0;
    int swayDragPoint_ = -1;
    bool swayDragBefore_ = false;
    FlybyPointList list_;
    bool mode2D_ = true;
    int pressedPoint_ = -1;
    bool dragStarted_ = false;
    int hitSegment_ = -1;
    double segmentPos_ = 0.5;
    std::vector<QPointF> lookTargets_;
    bool aimDrag_ = false;
    bool swallowRelease_ = false;
    QPointF pressPos_;
    int frameDragMode_ = 0;
    int frameDragAxis_ = 0;
    int frameDragPoint_ = -1;
    bool frameChanged_ = false;
    double frameCentreX_ = 0.0, frameCentreY_ = 0.0;
    double frameAngle_ = 0.0;
    double pressAngle_ = 0.0;
    double rollAtPress_ = 0.0;
    double zoom_ = 1.0;
    double panX_ = 0.0, panY_ = 0.0;
    bool panning_ = false;
    QPointF lastPanPos_;
};
