// One graphics item that rings every detected star of the image. Rings are
// found through a 64-unit grid so that painting touches only the exposed
// cells; above 2500 rings in view they turn into dots. Ring sizes are in
// device pixels (they do not grow with the zoom beyond 9..42 pixels).
#pragma once

#include <QGraphicsItem>

#include <cstdint>
#include <vector>

struct StarRing {
    float x = 0.0f, y = 0.0f;  // image pixels (scene coordinates)
    float radius = 0.0f;       // image pixels
    uint32_t color = 0;        // 0xRRGGBB
};

constexpr int kRingCircleLimit = 2500;
constexpr double kRingSpotlightRadius = 150.0;

// A ring's radius on screen for a scale in device pixels per image pixel.
double ringScreenRadius(double ringRadius, double scale);

class StarRingsItem : public QGraphicsItem {
public:
    StarRingsItem();
    ~StarRingsItem() override;

    QRectF boundingRect() const override { return sceneRect_; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
               QWidget* widget) override;

    void setRings(std::vector<StarRing> rings, const QRectF& sceneRect);
    const std::vector<StarRing>& rings() const { return rings_; }

    void setSpotlight(bool on, double radius);
    bool spotlight() const { return spotlight_; }
    double spotlightRadius() const { return spotlightRadius_; }
    void setHover(bool hovering, const QPointF& scenePos);
    bool hovering() const { return hovering_; }

    // Ring indices of the grid cells overlapping area, row by row.
    void collect(const QRectF& area, std::vector<int>& out) const;
    // The grid cell a ring falls into (row * columns + column), -1 without a grid.
    int cellOf(int ring) const;
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // What the last paint drew: rings as circles, rings as dots.
    int lastCircles() const { return lastCircles_; }
    int lastDots() const { return lastDots_; }

private:
    void rebuildGrid();

    std::vector<StarRing> rings_;
    QRectF sceneRect_;
    std::vector<int> cellStarts_;
    std::vector<int> cellMembers_;
    int columns_ = 0, rows_ = 0;
    bool spotlight_ = false;
    bool hovering_ = false;
    double spotlightRadius_ = kRingSpotlightRadius;
    QPointF pointer_;
    std::vector<int> scratch_;
    int lastCircles_ = 0, lastDots_ = 0;
};
