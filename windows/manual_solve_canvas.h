// The image view of the manual solve window: the document image at 1 % to
// 3200 % with panning, an optional display-only stretch, and the list of
// reference points the user identifies by clicking. Screen = document x
// zoom - pan; document = (screen + pan) / zoom. Clicks name points through
// the Identify Object prompt; markers are re-identified, dragged and
// Ctrl+clicked away.
#pragma once

#include "windows/reference_point.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>

class ManualSolveCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.01;
    static constexpr double kMaxZoom = 32.0;
    // Images larger than this on either side are shown from a reduced copy
    // whenever the zoom needs no more detail than the copy holds.
    static constexpr int kDisplayCopySide = 3000;

    explicit ManualSolveCanvas(QWidget* parent = nullptr);

    void setImage(const QImage& image, int documentWidth, int documentHeight);
    void setPoints(const QList<ReferencePoint>& points);
    QList<ReferencePoint> points() const { return points_; }

    void fitToWindow();
    void zoomAt(double zoom, double anchorX, double anchorY);
    bool identifyAt(int index, double x, double y);

    void setStretch(bool on);
    void setSmooth(bool on);
    bool stretch() const { return stretchOn_; }
    bool smooth() const { return smooth_; }
    double zoom() const { return zoom_; }
    QPointF pan() const { return {panX_, panY_}; }
    int documentWidth() const { return docWidth_; }
    int documentHeight() const { return docHeight_; }
    const std::array<std::uint8_t, 256>& stretchTable() const { return stretchLut_; }
    // The reduced copy, once a paint has needed it; and whether the current
    // zoom paints from it.
    const QImage& displayCopy() const { return displayCopy_; }
    bool paintsFromDisplayCopy() const;

    // The display stretch of an image: the grey background is lifted to a
    // quarter of full brightness and the darkest noise clipped to black.
    static std::array<std::uint8_t, 256> buildStretchLut(const QImage& image);

signals:
    void changed();
    void cursorMoved(double x, double y, bool inside);
    void zoomChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointF toDocument(const QPointF& screen) const;
    bool onImage(const QPointF& document) const;
    int markerAt(const QPointF& screen) const;
    void clampPan();
    QSize displayCopySize() const;

    QImage image_;
    int docWidth_ = 0;
    int docHeight_ = 0;
    QImage displayCopy_;
    double zoom_ = 1.0;
    double panX_ = 0.0;
    double panY_ = 0.0;
    bool stretchOn_ = false;
    bool smooth_ = true;
    std::array<std::uint8_t, 256> stretchLut_{};
    QList<ReferencePoint> points_;
    int pressedPoint_ = -1;
    bool dragMoved_ = false;
    QPointF pressPos_;
    bool panning_ = false;
    QPointF panAnchor_;
    bool fitPending_ = false;
};
