/*
 * Draws coloured rings at scene positions and limits a paint to the candidates near the exposed
 * area. setRings stores the data and has rebuildGrid sort the ring indices into cells; paint then
 * asks collect for the cells it needs, filters by the spotlight and draws in device pixels.
 * setSpotlight and setHover only store state for the next paint and request no repaint themselves.
 * columns_ is zero while no grid exists, and collect and cellOf test that first.
 */
#include "app/star_rings_item.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kCell = 64.0;

QColor ringColour(uint32_t rgb, int alpha) {
    return QColor(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff), alpha);
}

} // namespace

double ringScreenRadius(double ringRadius, double scale) {
    return std::clamp(ringRadius * scale, 9.0, 42.0);
}

StarRingsItem::StarRingsItem() {
    // Without this flag Qt fills exposedRect with the whole bounding rectangle, and paint would
    // collect every cell.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    setZValue(10);
}

StarRingsItem::~StarRingsItem() = default;

void StarRingsItem::setRings(std::vector<StarRing> rings, const QRectF& sceneRect) {
    // Must run while boundingRect still returns the old sceneRect_, so the scene can drop the old
    // area from its index.
    prepareGeometryChange();
    rings_ = std::move(rings);
    sceneRect_ = sceneRect;
    rebuildGrid();
    update();
}

void StarRingsItem::setSpotlight(bool on, double radius) {
    spotlight_ = on;
    spotlightRadius_ = radius;
}

void StarRingsItem::setHover(bool hovering, const QPointF& scenePos) {
    hovering_ = hovering;
    pointer_ = scenePos;
}

void StarRingsItem::rebuildGrid() {
    columns_ = rows_ = 0;
    cellStarts_.clear();
    cellMembers_.clear();
    if (rings_.empty() || sceneRect_.isEmpty()) return;
    columns_ = std::max(1, int(std::ceil(sceneRect_.width() / kCell)));
    rows_ = std::max(1, int(std::ceil(sceneRect_.height() / kCell)));
    // Cell c owns cellMembers_ from cellStarts_[c] up to cellStarts_[c + 1], hence the extra
    // entry. Counts go in one slot late and are then summed: cells with 2, 0 and 1 rings give 0,
    // 2, 0, 1 and then 0, 2, 2, 3.
    cellStarts_.assign(size_t(columns_) * rows_ + 1, 0);
    for (size_t i = 0; i < rings_.size(); ++i) ++cellStarts_[size_t(cellOf(int(i))) + 1];
    for (size_t c = 1; c < cellStarts_.size(); ++c) cellStarts_[c] += cellStarts_[c - 1];
    cellMembers_.resize(rings_.size());
    std::vector<int> cursor(cellStarts_.begin(), cellStarts_.end() - 1);
    for (size_t i = 0; i < rings_.size(); ++i)
        cellMembers_[size_t(cursor[size_t(cellOf(int(i)))]++)] = int(i);
}

int StarRingsItem::cellOf(int ring) const {
    if (columns_ <= 0 || ring < 0 || ring >= int(rings_.size())) return -1;
    const StarRing& r = rings_[size_t(ring)];
    // A ring outside the scene rectangle lands in the nearest edge cell, so no ring lacks a cell
    // while a grid exists.
    const int column = std::clamp(int((r.x - sceneRect_.left()) / kCell), 0, columns_ - 1);
    const int row = std::clamp(int((r.y - sceneRect_.top()) / kCell), 0, rows_ - 1);
    return row * columns_ + column;
}

void StarRingsItem::collect(const QRectF& area, std::vector<int>& out) const {
    out.clear();
    if (columns_ <= 0) return;
    // For an area a cell or more away from the grid the first index exceeds the last, and the
    // loops add nothing.
    const int r0 = std::max(0, int((area.top() - sceneRect_.top()) / kCell));
    const int r1 = std::min(rows_ - 1, int((area.bottom() - sceneRect_.top()) / kCell));
    const int c0 = std::max(0, int((area.left() - sceneRect_.left()) / kCell));
    const int c1 = std::min(columns_ - 1, int((area.right() - sceneRect_.left()) / kCell));
    for (int row = r0; row <= r1; ++row)
        for (int column = c0; column <= c1; ++column) {
            const int cell = row * columns_ + column;
            out.insert(out.end(), cellMembers_.begin() + cellStarts_[size_t(cell)],
                       cellMembers_.begin() + cellStarts_[size_t(cell) + 1]);
        }
}

void StarRingsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    lastCircles_ = lastDots_ = 0;
    if (rings_.empty()) return;
    const QTransform world = painter->worldTransform();
    // The root of the determinant is the zoom even under rotation: a zoom of 2 has determinant 4.
    // Mirroring makes it negative, hence fabs.
    const double s = std::sqrt(std::fabs(world.determinant()));
    if (!(s > 0.0)) return;
    // A spotlight without a pointer over the view lights nothing.
    if (spotlight_ && !hovering_) return;
    const bool spot = spotlight_;
    QRectF area = option ? option->exposedRect : sceneRect_;
    if (spot) {
        // A radius of 150 pixels at zoom 2 reaches 75 scene units.
        const double half = spotlightRadius_ / s;
        area = area.intersected(QRectF(pointer_.x() - half, pointer_.y() - half, 2 * half, 2 * half));
    }
    if (!area.isValid()) return;
    collect(area, scratch_);
    if (scratch_.empty()) return;

    painter->save();
    // Positions are mapped through world by hand from here on; with the transform left in place,
    // radii and pen widths would scale with the zoom.
    painter->setWorldTransform(QTransform());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    const QPointF centre = spot ? world.map(pointer_) : QPointF();
    const double r2 = spotlightRadius_ * spotlightRadius_;
    const bool few = int(scratch_.size()) <= kRingCircleLimit;
    bool havePen = false;
    uint32_t penColour = 0;
    for (int index : scratch_) {
        const StarRing& ring = rings_[size_t(index)];
        const QPointF at = world.map(QPointF(ring.x, ring.y));
        if (spot) {
            const QPointF d = at - centre;
            if (d.x() * d.x() + d.y() * d.y() > r2) continue;
        }
        // havePen is needed because black is 0, the start value of penColour.
        if (!havePen || ring.color != penColour) {
            QColor c = ringColour(ring.color, 255);
            c.setAlphaF(0.85);
            QPen pen(c, few ? 1.6 : 3.4);
            if (!few) pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            penColour = ring.color;
            havePen = true;
        }
        if (few) {
            const double radius = ringScreenRadius(ring.radius, s);
            painter->drawEllipse(at, radius, radius);
            ++lastCircles_;
        } else {
            painter->drawPoint(at);
            ++lastDots_;
        }
    }
    painter->restore();
}
