/*
 * Bins star depths and distances in setData, then maps between depth and pixels for both painting
 * and the mouse, so a line is grabbed where it was drawn. Relative mode runs from depth 1 at the
 * left to 0 at the right; real mode turns depths into distances through a log-linear fit. Dragging
 * changes only the window's own copy until the release emits the depth. Painting also records the
 * boxes of off-scale labels, which the mouse handlers test; clicking one stores a wider axis that
 * takes effect at the next setData.
 */
#include "editors/sdd_window.h"

#include "app/outside_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kStructureColour(64, 224, 224);
const QColor kConvergenceColour(255, 255, 255);
const QColor kObjectColour(224, 176, 32);
const QColor kTextColour(153, 153, 176);
// Reach to either side of a line, in pixels, within which it can be grabbed.
constexpr int kGrabPixels = 6;

QPen markerPen(const QColor& colour, Qt::PenStyle style)
{
    QPen pen(colour, 2.0, style, Qt::SquareCap, Qt::RoundJoin);
    return pen;
}

} // namespace

SddWindow::SddWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("Star Distance Distribution"));
    // Makes it a window of its own even when it has a parent.
    setWindowFlags(Qt::Window);
    // An open chart does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Move events are needed without a pressed button, for the hover cursors over lines and
    // off-scale labels.
    setMouseTracking(true);
    resize(520, 320);
    setMinimumSize(320, 220);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 6);
    // Only reserves space in the layout: the window itself paints the chart over this area's
    // geometry and handles its mouse events, hence the transparency below.
    chartArea_ = new QWidget(this);
    chartArea_->setObjectName(QStringLiteral("chartArea"));
    chartArea_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    chartArea_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(chartArea_, 1);

    auto* row1 = new QHBoxLayout;
    auto* hint = new QLabel(tr("Drag lines: convergence sets the plane, structure anchors the depth"), this);
    row1->addWidget(hint);
    row1->addStretch();
    realBox_ = new QCheckBox(tr("Real distance (pc)"), this);
    realBox_->setObjectName(QStringLiteral("realBox"));
    realBox_->setEnabled(false);
    realBox_->setToolTip(tr("<html>Plot the real distances of the matched stars on a linear scale that always starts "
                            "at 0, instead of their relative depth. Available in the Real depth stars mode.</html>"));
    convergenceBox_ = new QCheckBox(tr("Convergence"), this);
    convergenceBox_->setObjectName(QStringLiteral("convergenceBox"));
    convergenceBox_->setChecked(true);
    convergenceBox_->setToolTip(
        tr("<html>The zero-parallax depth: whatever sits here does not shift between the left/right eyes (or wiggle "
           "frames), while nearer/farther depths shift apart. Drag the line to set it manually (turns off "
           "Auto-convergence).</html>"));
    structureBox_ = new QCheckBox(tr("Structure"), this);
    structureBox_->setObjectName(QStringLiteral("structureBox"));
    structureBox_->setChecked(true);
    structureBox_->setToolTip(
        tr("<html>The main structure's bright bulk level (80th percentile of the depth map) - roughly where the "
           "nebula or galaxy sits, ignoring stars. Drag the line to anchor the Structure depth section "
           "there.</html>"));
    for (QWidget* w : std::initializer_list<QWidget*>{hint, realBox_, convergenceBox_, structureBox_})
        w->setStyleSheet(QStringLiteral("color: white;"));
    row1->addWidget(realBox_);
    row1->addWidget(convergenceBox_);
    row1->addWidget(structureBox_);
    layout->addLayout(row1);
    // Toggling the real mode also changes the height of plotRect, so the whole window is
    // repainted.
    for (QCheckBox* box : {realBox_, convergenceBox_, structureBox_})
        connect(box, &QCheckBox::toggled, this, [this] { update(); });

    auto* row2 = new QHBoxLayout;
    unitButton_ = new QPushButton(tr("Convert to light years"), this);
    unitButton_->setObjectName(QStringLiteral("unitButton"));
    unitButton_->setEnabled(false);
    unitButton_->setToolTip(tr("<html>Redisplay the distance axis in the other unit. Relabels the chart only - the "
                               "underlying data is not recomputed.</html>"));
    row2->addWidget(unitButton_);
    row2->addStretch();
    objectBox_ = new QLineEdit(this);
    objectBox_->setObjectName(QStringLiteral("objectBox"));
    objectBox_->setPlaceholderText(tr("Object name..."));
    objectBox_->setMaximumWidth(160);
    objectBox_->setToolTip(objectBoxTip());
    row2->addWidget(objectBox_);
    showObjectButton_ = new QPushButton(tr("Show object"), this);
    showObjectButton_->setObjectName(QStringLiteral("showObjectButton"));
    showObjectButton_->setToolTip(tr("<html>Look the name up and place a gold reference line at its real distance. "
                                     "This only charts it; the Structure depth anchor does not move.</html>"));
    row2->addWidget(showObjectButton_);
    layout->addLayout(row2);

    connect(unitButton_, &QPushButton::clicked, this, [this] {
        lightYears_ = !lightYears_;
        // The button names the unit it would switch to, not the one in use.
        unitButton_->setText(lightYears_ ? tr("Convert to parsecs") : tr("Convert to light years"));
        update();
    });
    connect(showObjectButton_, &QPushButton::clicked, this, [this] { emit objectLookupRequested(objectBox_->text()); });
    connect(objectBox_, &QLineEdit::returnPressed, this, [this] { emit objectLookupRequested(objectBox_->text()); });
}

SddWindow::~SddWindow() = default;

void SddWindow::setData(const std::vector<float>& starDepths, double convergence, double structure,
                        const std::vector<double>& distances, bool realAvailable, double fitSlope,
                        double fitIntercept, double objectDepth, const QString& objectName, double objectDistance)
{
    realAvailable_ = realAvailable;
    slope_ = fitSlope;
    intercept_ = fitIntercept;
    objectDepth_ = objectDepth;
    objectName_ = objectName;
    objectDistance_ = objectDistance;

    starBins_.fill(0);
    starCount_ = 0;
    for (float v : starDepths) {
        // Written as a negated comparison because NaN fails every comparison and would otherwise
        // reach the integer conversion below.
        if (!(v >= 0.0f))
            continue;  // negative (no depth) and NaN
        // Rounds to the nearest of 64 bins: 0 goes to bin 0, 0.5 to int(31.5 + 0.5) = 32, and 1 or
        // more to bin 63.
        ++starBins_[std::size_t(int(std::min(double(v), 1.0) * 63.0 + 0.5))];
        ++starCount_;
    }
    starBinMax_ = *std::max_element(starBins_.begin(), starBins_.end());
    convergence_ = convergence;
    structure_ = structure;

    distBins_.fill(0);
    binnedCount_ = 0;
    distBinMax_ = 0;
    std::vector<double> sorted;
    for (double d : distances)
        if (d > 0.0 && std::isfinite(d))
            sorted.push_back(d);
    matchedCount_ = int(sorted.size());
    // With fewer than two usable distances the bins stay empty and the axis keeps its former
    // limits; realMode is then false, so they are not painted.
    if (sorted.size() >= 2) {
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        // Index of the 95th percentile, rounded, so that a few very distant stars do not squeeze
        // the rest against the left edge. For 100 stars it is int(94.05 + 0.5) = 94; for 2 it is
        // int(1.45) = 1, the larger one.
        const std::size_t k = std::min(n - 1, std::size_t(double(n - 1) * 0.95 + 0.5));
        axisMin_ = 0.0;
        // The extension can only widen the axis. With a percentile of 800 pc, an extension of 1000
        // gives an axis to 1000, and one of 500 leaves it at 800.
        axisMax_ = std::max(axisExtension_, sorted[k]);
        if (!(axisMax_ > 0.0))
            axisMax_ = 1.0;
        for (double t : sorted) {
            // Stars beyond the axis are left out rather than piled into the last bin; titleText
            // then reports "binned of matched".
            if (t > axisMax_)
                continue;
            ++distBins_[std::size_t(std::min(int(t / axisMax_ * 63.0 + 0.5), 63))];
            ++binnedCount_;
        }
        distBinMax_ = *std::max_element(distBins_.begin(), distBins_.end());
    }
    realBox_->setEnabled(binnedCount_ > 1);
    // The box is unchecked as well as disabled, so the real mode does not come back by itself when
    // later data has enough distances.
    if (binnedCount_ < 2 && realBox_->isChecked())
        realBox_->setChecked(false);
    unitButton_->setEnabled(realAvailable_);
    update();
}

void SddWindow::setDepthValues(const std::vector<float>& values)
{
    // Identical samples need no repaint.
    if (values == depthSamples_)
        return;
    depthSamples_ = values;
    update();
}

void SddWindow::setLookupResult(const QString& text, bool found)
{
    objectBox_->setToolTip(plainToolTip(text));
    objectBox_->setStyleSheet(found ? QStringLiteral("border: 1px solid #2a8a2a;")
                                    : QStringLiteral("border: 1px solid #b04040;"));
}

void SddWindow::setObjectQuery(const QString& text)
{
    objectBox_->setText(text);
}

QString SddWindow::objectBoxTip() const
{
    return tr("<html>Name an object to chart as a gold reference line. Prefilled from the main "
              "window's object field; free to name another.</html>");
}

// Resets the box and the axis extension only. The gold line follows the object values of the next
// setData.
void SddWindow::clearObjectLookup()
{
    objectBox_->clear();
    objectBox_->setStyleSheet(QString());
    objectBox_->setToolTip(objectBoxTip());
    resetObjectMarker();
}

void SddWindow::resetObjectMarker()
{
    // axisMax_ is not recomputed here; the axis shrinks back at the next setData.
    axisExtension_ = 0.0;
}

bool SddWindow::realMode() const
{
    // The pointer test covers calls made before the constructor has created the box. The count is
    // tested too, because setData changes it before it unchecks the box.
    return realBox_ && realBox_->isChecked() && binnedCount_ > 1;
}

QRect SddWindow::plotRect() const
{
    const QRect g = chartArea_ ? chartArea_->geometry() : rect();
    // Room under the plot: 22 pixels hold the row of axis labels, 36 also hold the caption about
    // the fitted distances that relative mode shows when a fit exists.
    const int m = !realMode() && realAvailable_ ? 36 : 22;
    // The 44 pixels at the left hold the count labels and the 20 at the top the title. The minimum
    // of 10 keeps width and height positive in a very small window.
    return QRect(g.left() + 44, g.top() + 20, std::max(g.right() - g.left() - 52, 10),
                 std::max(g.bottom() - g.top() - 20 - m, 10));
}

int SddWindow::relativeX(double depth) const
{
    const QRect P = plotRect();
    // The axis is mirrored: in a plot 400 wide, depth 0.25 lies 300 pixels from the left edge.
    // Depths outside 0..1 land on the edges.
    return P.left() + int(P.width() * (1.0 - std::clamp(depth, 0.0, 1.0)));
}

double SddWindow::relativeDepth(double x) const
{
    const QRect P = plotRect();
    if (P.width() <= 0)
        return 0.0;
    // Positions outside the plot are clamped, so a drag past an edge yields exactly 0 or 1.
    return 1.0 - std::clamp((x - P.left()) / double(P.width()), 0.0, 1.0);
}

double SddWindow::fitDistance(double depth) const
{
    // The fit is linear in the logarithm of the distance. With slope -2 and intercept 3, depth 1
    // gives 10 pc, 0.5 gives 100 pc and 0 gives 1000 pc.
    return std::pow(10.0, depth * slope_ + intercept_);
}

// Returns -1 for a distance off the axis instead of clamping it: paintEvent turns such a line into
// an off-scale label, and lineNear does not let it be grabbed.
int SddWindow::realX(double depth) const
{
    const double span = axisMax_ - axisMin_;
    if (!(span > 0.0))
        return -1;
    const double a = (fitDistance(depth) - axisMin_) / span;
    if (!(a >= 0.0 && a <= 1.0))
        return -1;
    const QRect P = plotRect();
    return P.left() + int(P.width() * a);
}

double SddWindow::realDepth(double x) const
{
    const QRect P = plotRect();
    // A flat fit gives one distance for all depths and cannot be inverted; the division below
    // would be by zero.
    if (P.width() <= 0 || slope_ == 0.0)
        return 0.0;
    const double span = axisMax_ - axisMin_;
    const double distance = std::clamp((x - P.left()) / double(P.width()), 0.0, 1.0) * span + axisMin_;
    // Inverse of fitDistance: with slope -2 and intercept 3, 100 pc gives (2 - 3) / -2 = 0.5. The
    // floor of 1e-6 keeps log10 off zero at the left edge, where the axis starts at 0, and the
    // clamp holds distances outside the fitted range to valid depths.
    return std::clamp((std::log10(std::max(distance, 1e-6)) - intercept_) / slope_, 0.0, 1.0);
}

int SddWindow::depthToX(double depth) const
{
    return realMode() ? realX(depth) : relativeX(depth);
}

double SddWindow::xToDepth(double x) const
{
    return realMode() ? realDepth(x) : relativeDepth(x);
}

QString SddWindow::distanceText(double parsecs) const
{
    const double x = lightYears_ ? parsecs * 3.26156 : parsecs;
    const QString unit = lightYears_ ? QStringLiteral("ly") : QStringLiteral("pc");
    // One decimal below 10 of the shown unit, none above, and thousands from 1000 on: 7.46 gives
    // "7.5 pc", 2500 gives "2.5 kpc" and 25000 gives "25 kpc". The limits apply after conversion,
    // so 1000 pc in light years reads "3.3 kly".
    if (x < 1000.0)
        return QString::number(x, 'f', x < 10.0 ? 1 : 0) + QLatin1Char(' ') + unit;
    return QString::number(x / 1000.0, 'f', x < 10000.0 ? 1 : 0) + QStringLiteral(" k") + unit;
}

QString SddWindow::titleText() const
{
    if (!realMode())
        return tr("%1 stars").arg(starCount_);
    if (binnedCount_ < matchedCount_)
        return tr("%1 of %2 stars with real distances (0 to %3)")
            .arg(binnedCount_)
            .arg(matchedCount_)
            .arg(distanceText(axisMax_));
    return tr("%1 stars with real distances (0 to %2, near -> far)").arg(binnedCount_).arg(distanceText(axisMax_));
}

int SddWindow::lineNear(int x) const
{
    auto near = [this, x](const QCheckBox* box, double depth) {
        // A hidden line, or one without a depth (-1), cannot be grabbed.
        if (!box->isChecked() || depth < 0.0)
            return false;
        const int lx = depthToX(depth);
        return lx >= 0 && std::abs(lx - x) <= kGrabPixels;
    };
    // Convergence is tested first, so it wins where both lines are within reach.
    if (near(convergenceBox_, convergence_))
        return 1;
    if (near(structureBox_, structure_))
        return 2;
    return 0;
}

void SddWindow::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Tested before the check for a fit below, because the object's off-scale label exists in
        // real mode even without one.
        for (const OffScaleLabel& label : offScale_)
            if (label.box.contains(pos)) {
                // Places the clicked item at nine tenths of the axis: for 900 pc the axis must
                // reach 1000. The value is only stored here; the receiver of updateRequested has
                // to call setData for the axis to change.
                axisExtension_ = label.distance / 0.9;
                emit updateRequested();
                return;
            }
    }
    // Without a fit no depth line is drawn in real mode, so there is nothing to drag.
    if (realMode() && !realAvailable_)
        return;
    if (event->button() == Qt::LeftButton && plotRect().contains(pos))
        dragLine_ = lineNear(int(event->position().x()));
}

void SddWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    for (const OffScaleLabel& label : offScale_)
        if (label.box.contains(pos)) {
            setCursor(Qt::PointingHandCursor);
            return;
        }
    if (realMode() && !realAvailable_) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    if (dragLine_ != 0) {
        // The line follows the mouse through the local value alone; listeners hear of it once, on
        // release.
        const double depth = xToDepth(event->position().x());
        (dragLine_ == 1 ? convergence_ : structure_) = depth;
        update();
        return;
    }
    setCursor(lineNear(int(event->position().x())) != 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void SddWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragLine_ == 0)
        return;
    const int line = dragLine_;
    // Cleared before the signals are emitted, so a slot that calls back into the window finds the
    // drag finished.
    dragLine_ = 0;
    // The reported depth comes from the release point, not from the last move event.
    const double depth = xToDepth(event->position().x());
    if (line == 1)
        emit convergenceChanged(depth);
    else
        emit structureChanged(depth);
}

void SddWindow::drawMarker(QPainter& p, const QRect& P, int x, const QColor& colour, Qt::PenStyle style) const
{
    p.setPen(markerPen(colour, style));
    p.drawLine(QPoint(x, P.top()), QPoint(x, P.top() + P.height()));
}

// Centres each label on its line, pushes it inside the plot and moves it down a row at a time
// until it overlaps no label placed before. Earlier markers therefore keep the upper rows.
void SddWindow::drawMarkerLabels(QPainter& p, const QRect& P, const std::vector<Marker>& markers) const
{
    struct Placed {
        int left, right, row;
    };
    std::vector<Placed> placed;
    const QFontMetrics fm = p.fontMetrics();
    for (const Marker& m : markers) {
        const int tw = fm.horizontalAdvance(m.label);
        int left = m.x - (tw + 4) / 2;
        // The left limit is applied last, so a label wider than the plot starts at the left edge
        // and runs over on the right.
        left = std::max(std::min(left, P.left() + P.width() - tw - 4), P.left());
        const int right = left + tw + 4;
        int row = 0;
        // After each step down the scan starts again, since the new row may hold a label already
        // passed over. With boxes 60 wide centred at 100, 110 and 150, the first takes row 0, the
        // second row 1, and the third clashes in both and takes row 2.
        for (bool clash = true; clash; ) {
            clash = false;
            for (const Placed& q : placed)
                if (q.row == row && left < q.right && q.left < right) {
                    clash = true;
                    ++row;
                    break;
                }
        }
        placed.push_back({left, right, row});
        p.setPen(m.colour);
        p.drawText(QRect(left, P.top() + row * 14 + 1, tw + 4, 14), Qt::AlignCenter, m.label);
    }
}

void SddWindow::drawCountGrid(QPainter& p, const QRect& P, int maximum) const
{
    const int H = P.height();
    for (int i = 0; i <= 4; ++i) {
        // Lines stand at exact quarters of the height while their labels are rounded to whole
        // counts: a maximum of 10 reads 0, 3, 5, 8, 10.
        const int y = P.top() + H - int(H * i * 0.25);
        p.setPen(QColor(85, 85, 112));
        p.drawLine(QPoint(P.left(), y), QPoint(P.left() + P.width(), y));
        p.setPen(kTextColour);
        p.drawText(QRect(0, y - 8, P.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(int(maximum * i * 0.25 + 0.5)));
    }
}

void SddWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRect P = plotRect();
    const int W = P.width(), H = P.height();
    const bool real = realMode();
    p.fillRect(rect(), QColor(28, 28, 46));
    p.fillRect(P, QColor(34, 34, 58));
    // Relative mode has no off-scale labels; boxes left over from real mode would still react to
    // the mouse.
    if (!real)
        offScale_.clear();

    p.setPen(QColor(200, 200, 224));
    p.drawText(QRect(P.left(), P.top() - 18, W, 16), Qt::AlignCenter, titleText());
    std::vector<Marker> markers;

    if (!real) {
        p.setPen(kTextColour);
        p.drawText(QRect(P.left(), P.top() - 18, 80, 16), Qt::AlignLeft | Qt::AlignVCenter, tr("near"));
        p.drawText(QRect(P.left() + W - 80, P.top() - 18, 80, 16), Qt::AlignRight | Qt::AlignVCenter, tr("far"));
        if (starCount_ <= 0 || starBinMax_ <= 0) {
            p.setPen(QColor(170, 170, 192));
            p.drawText(P, Qt::AlignCenter, tr("No stars to plot.\nMake sure Star separation (Stars tab) is enabled."));
            return;
        }
        const int n = kBins;
        for (int i = 0; i < n; ++i) {
            const int c = starBins_[std::size_t(i)];
            if (c <= 0)
                continue;
            const double l = double(i) / (n - 1);
            // Bin 0 is the farthest here, so the colours run from blue for far to orange for near;
            // the real mode uses a similar range in the opposite bin order.
            const QColor colour(int(90 + 150 * l), int(130 + 40 * (1 - l)), int(230 - 150 * l));
            const int h = int(double(c) / starBinMax_ * H + 0.5);
            // Mirrors the bins so that bin 63 is leftmost. Both edges are computed from the bin
            // index, so rounding does not add up: at a width of 400, bin 0 runs from 393 to 400
            // and is filled 6 pixels wide, leaving a gap of one.
            const int x0 = P.left() + int(double(n - 1 - i) / n * W);
            const int w = std::max(P.left() + int(double(n - i) / n * W) - x0 - 1, 1);
            p.fillRect(QRect(x0 + 1, P.top() + H - h, w, h), colour);
        }
        const int d = int(depthSamples_.size());
        // A curve needs at least two points.
        if (d >= 2) {
            QPolygonF curve;
            for (int i = d - 1; i >= 0; --i) {
                const double v = std::clamp(double(depthSamples_[std::size_t(i)]), 0.0, 1.0);
                // Each sample sits in the middle of its slot, the last one leftmost: four samples
                // over 400 pixels fall at 50, 150, 250 and 350. A value of 1 reaches the top of
                // the plot, whatever the star counts beside it.
                curve << QPointF(P.left() + (d - i - 0.5) / d * W, P.top() + H - v * H);
            }
            QPolygonF area = curve;
            // Closes the shape along the base line for the fill; the outline below uses the open
            // curve, so no line is drawn down the sides.
            area << QPointF(curve.back().x(), P.top() + H) << QPointF(curve.front().x(), P.top() + H);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(64, 224, 224, 40));
            p.drawPolygon(area);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(64, 224, 224, 210), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
            p.drawPolyline(curve);
            p.setPen(QColor(64, 224, 224));
            p.drawText(QPointF(P.left() + 6, P.top() + 12), tr("depth map (relative)"));
        }
        drawCountGrid(p, P, starBinMax_);
        if (structureBox_->isChecked() && structure_ >= 0.0) {
            const int x = relativeX(structure_);
            drawMarker(p, P, x, kStructureColour, Qt::SolidLine);
            markers.push_back({x, kStructureColour, tr("structure")});
        }
        if (convergenceBox_->isChecked() && convergence_ >= 0.0) {
            const int x = relativeX(convergence_);
            drawMarker(p, P, x, kConvergenceColour, Qt::DotLine);
            markers.push_back({x, kConvergenceColour, tr("convergence")});
        }
        if (objectDepth_ >= 0.0) {
            const int x = relativeX(objectDepth_);
            drawMarker(p, P, x, kObjectColour, Qt::DashLine);
            markers.push_back({x, kObjectColour, objectName_.isEmpty() ? tr("object") : objectName_});
        }
        drawMarkerLabels(p, P, markers);
        for (int j = 0; j <= 4; ++j) {
            const double v = j * 0.25;
            const int x = relativeX(v);
            QRect box(x - 44, P.top() + H + 4, 88, 14);
            Qt::Alignment align = Qt::AlignHCenter;
            // Depth 0 is at the right edge and depth 1 at the left, so the outer labels are
            // aligned inwards to stay within the plot.
            if (j == 0) {
                box.moveRight(x);
                align = Qt::AlignRight;
            } else if (j == 4) {
                box.moveLeft(x);
                align = Qt::AlignLeft;
            }
            if (realAvailable_) {
                p.setPen(QColor(138, 176, 154));
                p.drawText(box, align | Qt::AlignVCenter, distanceText(fitDistance(v)));
            } else {
                p.setPen(kTextColour);
                p.drawText(box, align | Qt::AlignVCenter, QString::number(v, 'f', 2));
            }
        }
        if (realAvailable_) {
            p.setPen(QColor(106, 136, 120));
            p.drawText(QRect(P.left(), P.top() + H + 18, W, 14), Qt::AlignCenter,
                       tr("approx. distance (fit from matched Real depth stars catalog)"));
        }
        return;
    }

    const int n = kBins;
    for (int i = 0; i < n; ++i) {
        const int c = distBins_[std::size_t(i)];
        if (c <= 0)
            continue;
        const double f = double(i) / (n - 1);
        const QColor colour(int(240 - 150 * f), int(150 + 20 * f), int(90 + 150 * f));
        const int h = int(double(c) / distBinMax_ * H + 0.5);
        // Distance grows to the right, so bins are drawn in index order here. distBinMax_ cannot
        // be zero, as realMode requires at least two binned stars.
        const int x0 = P.left() + int(double(i) / n * W);
        const int w = std::max(int(double(i + 1) / n * W) + P.left() - x0 - 1, 1);
        p.fillRect(QRect(x0 + 1, P.top() + H - h, w, h), colour);
    }
    drawCountGrid(p, P, distBinMax_);
    p.setPen(kTextColour);
    for (int j = 0; j <= 4; ++j) {
        const double l = j * 0.25;
        const QString text = distanceText((axisMax_ - axisMin_) * l + axisMin_);
        const int y = P.top() + H + 4;
        if (j == 0)
            p.drawText(QRect(P.left(), y, 80, 14), Qt::AlignLeft | Qt::AlignVCenter, text);
        else if (j == 4)
            p.drawText(QRect(P.left() + W - 80, y, 80, 14), Qt::AlignRight | Qt::AlignVCenter, text);
        else
            p.drawText(QRect(P.left() + int(l * W) - 40, y, 80, 14), Qt::AlignCenter, text);
    }
    struct Pending {
        QString label;
        QColor colour;
        double distance;
    };
    std::vector<Pending> offList;
    // Structure and convergence are known only as depths and need the fit to get a distance; the
    // object below brings its own.
    if (realAvailable_) {
        auto line = [&](const QCheckBox* box, double depth, const QColor& colour, Qt::PenStyle style,
                        const QString& label) {
            if (!box->isChecked() || depth < 0.0)
                return;
            const int x = realX(depth);
            // The axis starts at 0 and fitted distances are not negative, so a line off the axis
            // lies beyond its far end. It is kept for the labels at the right edge.
            if (x < 0) {
                offList.push_back({label, colour, fitDistance(depth)});
                return;
            }
            drawMarker(p, P, x, colour, style);
            markers.push_back({x, colour, label});
        };
        line(structureBox_, structure_, kStructureColour, Qt::SolidLine, tr("structure"));
        line(convergenceBox_, convergence_, kConvergenceColour, Qt::DotLine, tr("convergence"));
    }
    if (objectDistance_ > 0.0) {
        const double span = axisMax_ - axisMin_;
        const double a = span > 0.0 ? (objectDistance_ - axisMin_) / span : -1.0;
        const QString label = objectName_.isEmpty() ? tr("object") : objectName_;
        if (a < 0.0 || a > 1.0) {
            offList.push_back({label, kObjectColour, objectDistance_});
        } else {
            const int x = P.left() + int(W * a);
            drawMarker(p, P, x, kObjectColour, Qt::DashLine);
            markers.push_back({x, kObjectColour, label});
        }
    }
    drawMarkerLabels(p, P, markers);
    // Rebuilt at each paint so that the clickable boxes match the labels just drawn. Each box
    // keeps its distance, from which mousePressEvent works out the wider axis.
    offScale_.clear();
    const QFontMetrics fm = p.fontMetrics();
    for (std::size_t i = 0; i < offList.size(); ++i) {
        const QString text = offList[i].label + QStringLiteral(" >");
        const int tw = fm.horizontalAdvance(text);
        const QRect box(P.left() + W - tw - 4, P.top() + int(i) * 14 + 1, tw + 4, 14);
        p.setPen(offList[i].colour);
        p.drawText(box, Qt::AlignCenter, text);
        offScale_.push_back({box, offList[i].distance});
    }
}
