// The main picture area: wheel zoom (never scrolling), panning, dropped
// files, double clicks and the star rings overlay. A side-by-side stereo
// pair can be shown with a linked zoom: both eyes magnified around the same
// point of the half image, each in its own half of the viewport. Linked
// zoom coordinates are those of one half image (x in 0..W/2, y in 0..H).
#pragma once

#include "app/star_rings_item.h"

#include <QGraphicsView>
#include <QImage>
#include <QStringList>

#include <utility>
#include <vector>

class QGraphicsPixmapItem;
class QGraphicsScene;

class PreviewView : public QGraphicsView {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);
    ~PreviewView() override;

    void setImage(const QImage& image);
    // The picture shown before the current one, when it has the current
    // one's size: a render converts into it instead of into fresh memory
    // (see qve::toScreenImage). Null when there is none.
    QImage takeSpareImage() { return std::exchange(spare_, QImage()); }
    void setSideBySide(bool on);
    void setCenterAndZoom(double zoom, double x, double y);
    void centerOnImagePoint(double x, double y, double scale);
    void resetZoom();

    void setStarRings(std::vector<StarRing> rings);
    void clearStarRings();
    void setRingSpotlight(bool on, double radius);

    bool isFitted() const { return fitted_; }
    bool isSideBySide() const { return sideBySide_; }
    bool linkedZoom() const { return linked_; }
    double linkedZoomFactor() const { return zoom_; }
    double linkedCenterX() const { return centerX_; }
    double linkedCenterY() const { return centerY_; }
    bool isPanning() const { return panning_; }
    // The scale that fits the half image into half of the viewport.
    double linkedFitScale() const;
    StarRingsItem* ringsItem() const { return rings_; }
    QGraphicsPixmapItem* pixmapItem() const { return pixmap_; }

signals:
    void filesDropped(const QStringList& paths);
    void doubleClicked();
    void viewportResized();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void applyBackground();
    void fitImage();
    void clampCenter();
    void paintLinkedHalfRings(QPainter& p, int half, int halfWidth, int viewHeight);

    QGraphicsScene* scene_ = nullptr;
    QGraphicsPixmapItem* pixmap_ = nullptr;
    bool fitted_ = true;
    StarRingsItem* rings_ = nullptr;
    bool ringSpotlight_ = false;
    bool sideBySide_ = false;
    bool linked_ = false;
    QImage image_;
    QImage spare_;
    double zoom_ = 1.0;
    double centerX_ = 0.0;
    double centerY_ = 0.0;
    bool panning_ = false;
    QPoint lastPan_;
};
