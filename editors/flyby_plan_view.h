// The flyby editor's depth view: a 3D flight seen from above (across is the
// image's x in scene units, down is depth z), with where the scene's stars
// and depth map sit in depth. Camera 0 is the flight's start camera,
// camera k its waypoint k - 1. Depth values v (1 near, 0 far) lie at
// z = (1 - v) x the flight's star depth scale.
#pragma once

#include "editors/flyby_path_model.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

// The run of bins around the first highest bin of a star distribution that
// stay at or above a quarter of it: bins lo..hi-1; found false without one.
struct FlybyStarBand {
    bool found = false;
    int lo = 0, hi = 0;
    int bins = 0;
};
FlybyStarBand flybyStarBand(const std::vector<float>& distribution);
// "stars (N)  depth hi - lo" as the view labels the band.
QString flybyStarLabel(const FlybyOccupancy& occupancy);

class FlybyPlanView : public QWidget {
    Q_OBJECT
public:
    struct Bounds {
        double xMin = 0.0, xMax = 0.0, zMin = 0.0, zMax = 0.0;
        bool operator==(const Bounds&) const = default;
    };

    explicit FlybyPlanView(QWidget* parent = nullptr);

    // Null outside 3D mode. A negative selection becomes 0.
    void setFlight(qve::FlightPath* flight, double aspect);
    qve::FlightPath* flight() const { return flight_; }
    double aspect() const { return aspect_; }
    void setOccupancy(const FlybyOccupancy& occupancy);
    const FlybyOccupancy& occupancy() const { return occupancy_; }

    void setSelected(int camera);
    // Ends a camera, aim or pan drag without its release.
    void endPress();
    int selected() const { return selected_; }
    bool fitMode() const { return fitMode_; }
    void setFitMode();

    Bounds fitView() const;
    Bounds boundsInForce() const;
    QPointF toWidget(double x, double z) const;
    QPointF toScene(const QPointF& widget) const;   // (x, z)
    void zoomAt(const QPointF& widget, double factor);
    // The aim arrow's tip of camera k in widget pixels.
    QPointF aimTip(int camera) const;
    QRectF minusButton() const { return minusRect_; }
    QRectF plusButton() const { return plusRect_; }
    QRectF fitButton() const { return fitRect_; }

    // The view rendered off screen (transparent, children drawn), cut to
    // the strip x 0.55 .. 0.85 of its width that holds the depth bands.
    QImage grabPlanStrip();
    // The self-test of framing, zoom limits, the aim and depth drags and
    // the depth lines: failures counted, findings appended to the report.
    // With a picture, the view with a synthetic star and depth profile is
    // rendered into it (the caller saves it and answers for the saving).
    int selftestZoomDrag(QString* report, QImage* picture = nullptr);

signals:
    void selectionChanged(int camera);
    void modelChanged();
    void pointDeleteRequested(int camera);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int cameraCount() const;
    qve::FlightWaypoint& camera(int k) const;
    bool runButtonAt(const QPointF& widget);
    int cameraAt(const QPointF& widget) const;
    void select(int camera);

    qve::FlightPath* flight_ = nullptr;
    double aspect_ = 1.0;
    int selected_ = 0;
    int draggedCamera_ = -1;
    bool fitMode_ = true;
    Bounds view_;
    bool frozen_ = false;
    Bounds frozenBounds_;
    bool panning_ = false;
    QPointF lastPanPos_;
    FlybyOccupancy occupancy_;
    int aimDragCamera_ = -1;
    QRectF minusRect_, plusRect_, fitRect_;
};
