/*
 * Finds catalogue objects inside a solved image, carries them into rendered frames and paints them
 * there. inField and inFieldProjected turn catalogue rows into labels in image pixels, place sends
 * those through the flyby projection into output pixels, offset can shift the result, and draw
 * paints it. The steps keep the order of their input, so labels sorted by distance from the centre
 * stay sorted, and a cap at either stage keeps the nearest. Opacity is apart from this: place sets
 * it to full, fadeAlpha computes a value for a frame, and draw applies what the label carries.
 */
#include "astrometry/object_labels.h"

#include "animation/flyby_renderer.h"
#include "astrometry/plabel_catalog.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvlabel {

namespace {

// A category outside the four named cases follows the switch for other.
bool categoryEnabled(const Catalogs& c, int category)
{
    switch (category) {
    case CategoryMessier: return c.messier;
    case CategoryNgc: return c.ngc;
    case CategoryIc: return c.ic;
    case CategoryNamed: return c.named;
    default: return c.other;
    }
}

constexpr double kLightYearsPerParsec = 3.2615638;

QString distanceSuffix(double distancePc)
{
    const double ly = distancePc * kLightYearsPerParsec;
    if (ly < 10000.0)
        return QStringLiteral("  %1 ly").arg(QString::number(ly, 'f', 0));
    return QStringLiteral("  %1 kly").arg(QString::number(ly / 1000.0, 'f', 1));
}

QColor withAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

QPen solidPen(const QColor& colour, double width)
{
    QPen pen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

QList<Label> inField(const qve::Wcs& wcs, int width, int height, const Catalogs& catalogs, int maxCount)
{
    if (!wcs.valid)
        return {};
    // The lambda holds wcs by reference, which is enough because the projection is called only
    // before inFieldProjected returns.
    return inFieldProjected(
        [&wcs](double ra, double dec, double* x, double* y) { return wcs.skyToImage(ra, dec, x, y); },
        width, height, catalogs, maxCount);
}

QList<Label> inFieldProjected(const SkyProjection& project, int width, int height, const Catalogs& catalogs,
                              int maxCount)
{
    // Calling an empty std::function would throw, so it is tested first.
    if (!project || width <= 0 || height <= 0)
        return {};
    // Holds just the row index and the numbers for sorting; display names are built later, for the
    // rows that survive the cap. The squared distance d2 orders the same as the distance itself.
    struct Candidate {
        int object;
        double x, y, d2;
        int category;
    };
    // Holds one category per catalogue row, indexed by the same i as catalogObjects.
    std::vector<int> categories;
    allCategories(categories);
    std::vector<Candidate> found;
    const double cx = width / 2.0, cy = height / 2.0;
    for (int i = 0; i < catalogObjectCount; ++i) {
        double x = 0.0, y = 0.0;
        if (!project(catalogObjects[i].raDeg, catalogObjects[i].decDeg, &x, &y))
            continue;
        if (!(x >= 0.0 && y >= 0.0 && x < width && y < height))  // NaN falls out too
            continue;
        const int cat = categories[std::size_t(i)];
        if (!categoryEnabled(catalogs, cat))
            continue;
        found.push_back({i, x, y, (x - cx) * (x - cx) + (y - cy) * (y - cy), cat});
    }
    // Stable, so equally distant objects keep catalogue order run after run.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.d2 < b.d2; });
    // Cut after the sort, so the objects farthest from the centre are the ones dropped.
    if (maxCount > 0 && std::size_t(maxCount) < found.size())
        found.resize(std::size_t(maxCount));
    QList<Label> labels;
    labels.reserve(qsizetype(found.size()));
    for (const Candidate& c : found) {
        // distancePc and depth keep their defaults. A caller that wants distances shown must fill
        // distancePc before calling place.
        Label l;
        l.text = displayName(c.object);
        l.category = c.category;
        l.raDeg = catalogObjects[c.object].raDeg;
        l.decDeg = catalogObjects[c.object].decDeg;
        l.x = c.x;
        l.y = c.y;
        labels.append(l);
    }
    return labels;
}

QList<PlacedLabel> place(const QList<Label>& labels, const qve::Image& depth, const FlybyFrame& frame,
                         const qve::QVParams& params, int parallaxMotion, double convergence,
                         int outWidth, int outHeight, const Options& options)
{
    QList<PlacedLabel> placed;
    if (!options.enabled || labels.isEmpty() || outWidth <= 0 || outHeight <= 0)
        return placed;
    for (const Label& l : labels) {
        double vx = 0.0, vy = 0.0;
        // A label that does not project is skipped and takes up no room under maxLabels.
        if (!flybyProject(depth, frame, params, parallaxMotion != 0, convergence, outWidth, outHeight, l.x,
                          l.y, vx, vy, l.depth))
            continue;
        PlacedLabel p;
        p.text = l.text;
        if (options.showDistance && l.distancePc > 0.0)
            p.text += distanceSuffix(l.distancePc);
        p.x = vx;
        p.y = vy;
        p.alpha = 1.0;
        p.category = l.category;
        placed.append(p);
        // Tested after the append, so a cap of 1 yields one label.
        if (options.maxLabels > 0 && placed.size() >= options.maxLabels)
            break;
    }
    return placed;
}

QList<PlacedLabel> offset(const QList<PlacedLabel>& labels, double dx, double dy)
{
    QList<PlacedLabel> moved = labels;
    // Iterating over the non-const copy detaches it from the shared data, so the argument keeps
    // its positions.
    for (PlacedLabel& p : moved) {
        p.x += dx;
        p.y += dy;
    }
    return moved;
}

// With the default envelope of 8, 48 and 12, frame 0 gives 0, frame 4 gives 0.5, frames 8 to 56
// give 1, frame 62 gives 0.5 and frame 68 gives 0. Negative lengths count as 0, and gap plays no
// part.
double fadeAlpha(int frame, const FadeEnvelope& envelope)
{
    // Sums in 64 bits: envelope values come from settings and may be large.
    const long long in = std::max(envelope.fadeIn, 0);
    const long long hold = std::max(envelope.hold, 0);
    const long long out = std::max(envelope.fadeOut, 0);
    const long long f = frame;
    if (f < 0)
        return 0.0;
    // With no fade-in this cannot hold for f >= 0, so the division by in never meets zero.
    if (f < in)
        return double(f) / double(in);
    if (f < in + hold)
        return 1.0;
    if (out > 0 && f < in + hold + out)
        return 1.0 - double(f - in - hold) / double(out);
    return 0.0;
}

QColor categoryColor(int category)
{
    switch (category) {
    case CategoryMessier: return QColor(255, 255, 255);
    case CategoryNgc: return QColor(92, 230, 255);
    case CategoryIc: return QColor(112, 240, 130);
    case CategoryNamed: return QColor(255, 226, 64);
    default: return QColor(255, 170, 80);
    }
}

void draw(QImage& image, const QList<PlacedLabel>& labels, const Options& options)
{
    if (labels.isEmpty() || image.isNull() || image.width() < 64 || image.height() < 48)
        return;
    QPainter painter;
    // begin fails on image formats Qt cannot paint on, such as 8-bit indexed ones.
    if (!painter.begin(&image))
        return;
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const double H = image.height();
    const double W = image.width();
    // Text size follows the image height: 1080 rows at scale 1 give 25.92, rounded to 26 pixels.
    // The floors keep small images and tiny scales legible.
    const int s = std::max(9, int(std::lround(H * 0.024 * std::max(options.textScale, 0.2))));
    QFont font = painter.font();
    font.setPixelSize(s);
    font.setWeight(QFont::Weight(500));
    painter.setFont(font);
    const QFontMetricsF metrics(font, &image);
    // r is the radius of the outer ring and m the offset from the object to the far end of the
    // leader, on each axis: 4.32 and 32.4 pixels at 1080 rows.
    const double r = std::max(H * 0.004, 2.0);
    const double m = std::max(H * 0.03, 6.0);
    const QColor black(0, 0, 0);
    for (const PlacedLabel& p : labels) {
        if (!(p.alpha > 0.01))
            continue;
        // The painter's opacity multiplies the alpha of each colour, so strokes, rings and text
        // fade together.
        painter.setOpacity(std::min(p.alpha, 1.0));
        const QColor colour = categoryColor(p.category);
        const double w = metrics.horizontalAdvance(p.text);
        const double h = metrics.height();
        // Text sits to the right unless it would reach the edge. With W = 1920, x = 1850, m = 32.4
        // and w = 100 the sum is 1986.4, so it flips: the leader ends at 1817.6 and the text
        // starts at 1714.6.
        const bool left = !(p.x + m + w + 4.0 < W);
        const double lx = left ? p.x - m : p.x + m;
        const bool rises = p.y - m - h > 0.0;
        const double ly = rises ? p.y - m : p.y + m;
        const double tx = left ? lx - 3.0 - w : lx + 3.0;
        // drawText takes the baseline. Above the object that is the leader's end; below it, the
        // baseline drops by most of a line so the text hangs under the leader.
        const double ty = rises ? ly : ly + 0.8 * h;

        const QLineF leader(p.x, p.y, lx, ly);
        painter.setBrush(Qt::NoBrush);
        // The wide dark stroke goes first and the narrow coloured one over it, leaving a dark
        // border: 5.72 and 2.34 pixels at s = 26.
        painter.setPen(solidPen(withAlpha(black, 200), std::max(0.22 * s, 2.0)));
        painter.drawLine(leader);
        painter.setPen(solidPen(withAlpha(colour, 235), std::max(0.09 * s, 1.0)));
        painter.drawLine(leader);

        const QPointF anchor(p.x, p.y);
        painter.setPen(solidPen(withAlpha(black, 200), 1.0));
        painter.drawEllipse(anchor, r, r);
        painter.setPen(solidPen(withAlpha(colour, 235), 1.0));
        painter.drawEllipse(anchor, 0.6 * r, 0.6 * r);

        painter.setPen(withAlpha(black, 210));
        // The outline is the text painted in black at the eight neighbouring offsets. The coloured
        // text must follow, or the black would cover it.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy)
                    painter.drawText(QPointF(tx + dx, ty + dy), p.text);
        painter.setPen(withAlpha(colour, 245));
        painter.drawText(QPointF(tx, ty), p.text);
    }
    painter.setOpacity(1.0);
    painter.end();
}

} // namespace qvlabel
