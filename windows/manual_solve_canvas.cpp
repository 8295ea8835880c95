#include "windows/manual_solve_canvas.h"

#include "windows/pname_prompt.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Both distances are in screen pixels, so picking and dragging feel the same at every zoom.
constexpr double kMarkerHitPixels = 8.0;
constexpr double kDragThresholdPixels = 3.0;
constexpr int kMarkerMargin = 60;
const QColor kBackground(12, 12, 16);
const QColor kMarkerColour(255, 224, 48);

// The midtones transfer with balance t; 0.5 is the identity.
double midtonesTransfer(double x, double t)
{
    if (t == 0.5)
        return x;
    // Maps 0 to 0, 1 to 1 and x == t to 0.5. The result falls as t rises, so a t below 0.5
    // brightens; buildStretchLut's search relies on that direction.
    return (t - 1.0) * x / ((2.0 * t - 1.0) * x - t);
}

} // namespace

ManualSolveCanvas::ManualSolveCanvas(QWidget* parent)
    : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held and cursorMoved would stop
    // following a plain hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 240);
    // An identity table, in place of the zeros from the header, until setImage builds a real one.
    for (int i = 0; i < 256; ++i)
        stretchLut_[i] = std::uint8_t(i);
}

void ManualSolveCanvas::setImage(const QImage& image, int documentWidth, int documentHeight)
{
    const QImage::Format f = image.format();
    const bool rgb32 = f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 ||
                       f == QImage::Format_ARGB32_Premultiplied;
    // The paint and stretch code reads pixels as QRgb, so anything outside these 32-bit formats is
    // converted once here.
    image_ = rgb32 || image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
    // The view geometry uses the document size, and paintEvent takes its source rectangle in those
    // units straight onto the full image, so the two sizes need to agree.
    docWidth_ = documentWidth;
    docHeight_ = documentHeight;
    // The reduced copy belongs to the previous image; a null one makes the next paint build it
    // again.
    displayCopy_ = QImage();
    stretchLut_ = buildStretchLut(image_);
    // The fit below uses the current widget size, which may not be final before layout. The flag
    // makes the next real resize fit once more; later resizes keep the zoom.
    fitPending_ = true;
    fitToWindow();
}

void ManualSolveCanvas::setPoints(const QList<ReferencePoint>& points)
{
    points_ = points;
    // The pressed index referred to the old list, so a drag in progress is dropped. changed() is
    // emitted here too, so a slot that answers it by calling setPoints would recurse.
    pressedPoint_ = -1;
    update();
    emit changed();
}

void ManualSolveCanvas::setStretch(bool on)
{
    // The table already exists from setImage, so switching needs no more than a repaint.
    stretchOn_ = on;
    update();
}

void ManualSolveCanvas::setSmooth(bool on)
{
    smooth_ = on;
    update();
}

QPointF ManualSolveCanvas::toDocument(const QPointF& screen) const
{
    if (!(zoom_ > 0.0))
        return {0.0, 0.0};
    return {(screen.x() + panX_) / zoom_, (screen.y() + panY_) / zoom_};
}

bool ManualSolveCanvas::onImage(const QPointF& d) const
{
    // Half-open range: in a 100 pixel wide document 99.9 is inside and 100.0 is not.
    return d.x() >= 0.0 && d.x() < docWidth_ && d.y() >= 0.0 && d.y() < docHeight_;
}

void ManualSolveCanvas::clampPan()
{
    const auto clampAxis = [](double pan, double canvas, double zoomed) {
        // An axis that fits gets a negative pan, which centres it: 600 zoomed pixels in an 800
        // pixel canvas give -100, so the image starts at screen x 100. Otherwise the pan stays
        // between 0 and the overhang, and no gap opens at either edge.
        if (zoomed <= canvas)
            return -(canvas - zoomed) / 2.0;
        return std::clamp(pan, 0.0, zoomed - canvas);
    };
    panX_ = clampAxis(panX_, width(), docWidth_ * zoom_);
    panY_ = clampAxis(panY_, height(), docHeight_ * zoom_);
}

void ManualSolveCanvas::fitToWindow()
{
    if (docWidth_ <= 0 || docHeight_ <= 0)
        return;
    // The tighter axis decides, so the whole image fits unless the zoom limits below intervene.
    double z = std::min(double(width()) / docWidth_, double(height()) / docHeight_);
    if (!(z > 0.0))
        z = 1.0;
    zoom_ = std::clamp(z, kMinZoom, kMaxZoom);
    clampPan();
    update();
    emit zoomChanged();
}

void ManualSolveCanvas::zoomAt(double zoom, double anchorX, double anchorY)
{
    if (!std::isfinite(zoom))
        return;
    const double z = std::clamp(zoom, kMinZoom, kMaxZoom);
    // At a zoom limit further steps end here, without a repaint or a signal.
    if (z == zoom_)
        return;
    // The document point under the anchor must be read before zoom_ changes. Solving screen =
    // document x zoom - pan for the pan then keeps it in place: from zoom 1 and pan 0, anchor 100
    // at zoom 2 gives pan 100. clampPan may still shift it near the edges.
    const QPointF d = toDocument({anchorX, anchorY});
    zoom_ = z;
    panX_ = z * d.x() - anchorX;
    panY_ = z * d.y() - anchorY;
    clampPan();
    update();
    emit zoomChanged();
}

void ManualSolveCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (fitPending_ && width() > 1 && height() > 1) {
        fitPending_ = false;
        fitToWindow();
    } else {
        clampPan();
    }
}

int ManualSolveCanvas::markerAt(const QPointF& screen) const
{
    const QPointF d = toDocument(screen);
    // The hit radius is converted to document units: 8 screen pixels at zoom 0.5 reach 16 document
    // pixels.
    const double reach = zoom_ > 0.0 ? kMarkerHitPixels / zoom_ : kMarkerHitPixels;
    double best = reach * reach;
    int found = -1;
    for (int i = 0; i < points_.size(); ++i) {
        const double dx = points_[i].x - d.x(), dy = points_[i].y - d.y();
        const double d2 = dx * dx + dy * dy;
        // Shrinking best leaves the nearest marker; at equal distance the earlier one in the list
        // wins.
        if (d2 < best) {
            best = d2;
            found = i;
        }
    }
    return found;
}

bool ManualSolveCanvas::identifyAt(int index, double x, double y)
{
    // An index outside the list, such as -1, asks for a new point at x, y. For an existing point x
    // and y are ignored and its position stays.
    const bool existing = index >= 0 && index < points_.size();
    qvwin::NamePrompt prompt(existing ? points_[index].name : QString(),
                             existing ? QStringLiteral("Edit existing point") : QStringLiteral("Identify Object"),
                             this);
    if (prompt.exec() != QDialog::Accepted)
        return false;
    // The list may have changed while the prompt ran its own loop.
    if (existing && index < points_.size()) {
        points_[index].ra = prompt.ra();
        points_[index].dec = prompt.dec();
        points_[index].name = prompt.name();
    } else if (!existing) {
        points_.append({x, y, prompt.ra(), prompt.dec(), prompt.name()});
    } else {
        return false;
    }
    update();
    emit changed();
    return true;
}

void ManualSolveCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (event->button() == Qt::LeftButton) {
        const int hit = markerAt(pos);
        if (hit >= 0) {
            if (event->modifiers() & Qt::ControlModifier) {
                points_.removeAt(hit);
                update();
                emit changed();
            } else {
                // A press on a marker does not yet say click or drag; mouseReleaseEvent decides
                // from dragMoved_.
                pressedPoint_ = hit;
                dragMoved_ = false;
                pressPos_ = pos;
            }
            return;
        }
        const QPointF d = toDocument(pos);
        if (onImage(d))
            identifyAt(-1, d.x(), d.y());
        return;
    }
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        panning_ = true;
        panAnchor_ = pos;
        setCursor(Qt::ClosedHandCursor);
    }
}

void ManualSolveCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QPointF d = toDocument(pos);
    emit cursorMoved(d.x(), d.y(), onImage(d));
    if (pressedPoint_ >= 0 && pressedPoint_ < points_.size()) {
        // Once the threshold is passed the press stays a drag, even if the cursor returns to its
        // start, so release will not open the prompt.
        if (!dragMoved_ && (std::abs(pos.x() - pressPos_.x()) > kDragThresholdPixels ||
                            std::abs(pos.y() - pressPos_.y()) > kDragThresholdPixels))
            dragMoved_ = true;
        if (dragMoved_) {
            // The marker is held on the last pixel at most. The inner max keeps the clamp bounds
            // in order when the document size is 0.
            points_[pressedPoint_].x = std::clamp(d.x(), 0.0, std::max(0.0, docWidth_ - 1.0));
            points_[pressedPoint_].y = std::clamp(d.y(), 0.0, std::max(0.0, docHeight_ - 1.0));
            update();
        }
    }
    if (panning_) {
        // Pan grows as the image moves left, hence the minus. Moving the anchor along with every
        // event makes each step a plain difference.
        panX_ -= pos.x() - panAnchor_.x();
        panY_ -= pos.y() - panAnchor_.y();
        panAnchor_ = pos;
        clampPan();
        update();
    }
}

void ManualSolveCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int index = pressedPoint_;
        const bool moved = dragMoved_;
        // Cleared before identifyAt, whose prompt runs its own event loop; moves handled meanwhile
        // must not drag the marker.
        pressedPoint_ = -1;
        dragMoved_ = false;
        if (index >= 0 && index < points_.size()) {
            if (moved)
                emit changed();
            else
                identifyAt(index, points_[index].x, points_[index].y);
        }
        return;
    }
    if ((event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) && panning_) {
        panning_ = false;
        unsetCursor();
    }
}

void ManualSolveCanvas::wheelEvent(QWheelEvent* event)
{
    // The factors are reciprocal, so a step in and a step out cancel, unless a zoom limit cut one
    // short.
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    const QPointF pos = event->position();
    zoomAt(zoom_ * factor, pos.x(), pos.y());
    event->accept();
}

QSize ManualSolveCanvas::displayCopySize() const
{
    // An empty size means no copy is needed. A 6000 x 4000 image gives 3000 x 2000.
    if (image_.isNull() || (image_.width() <= kDisplayCopySide && image_.height() <= kDisplayCopySide))
        return {};
    return image_.size().scaled(kDisplayCopySide, kDisplayCopySide, Qt::KeepAspectRatio);
}

bool ManualSolveCanvas::paintsFromDisplayCopy() const
{
    const QSize copy = displayCopySize();
    // The copy serves while the zoomed width needs no more pixels than it has: for a 6000 pixel
    // wide document, up to zoom 0.5.
    return !copy.isEmpty() && docWidth_ * zoom_ <= copy.width();
}

void ManualSolveCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    if (image_.isNull() || docWidth_ <= 0 || docHeight_ <= 0) {
        painter.setPen(QColor(150, 150, 150));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No image."));
        return;
    }

    const QRectF imageOnScreen(-panX_, -panY_, docWidth_ * zoom_, docHeight_ * zoom_);
    const QRectF visible = imageOnScreen.intersected(QRectF(rect()));
    if (visible.width() >= 1.0 && visible.height() >= 1.0) {
        if (displayCopy_.isNull() && !displayCopySize().isEmpty())
            displayCopy_ = image_.scaled(kDisplayCopySide, kDisplayCopySide, Qt::KeepAspectRatio,
                                         Qt::SmoothTransformation);
        // The visible part of the image, converted back from screen to document pixels.
        QRectF source((visible.x() - imageOnScreen.x()) / zoom_, (visible.y() - imageOnScreen.y()) / zoom_,
                      visible.width() / zoom_, visible.height() / zoom_);
        const QImage* from = &image_;
        if (!displayCopy_.isNull() && paintsFromDisplayCopy()) {
            // Rescales the source rectangle from document to copy pixels, for instance by 0.5 for
            // a 3000 pixel copy of a 6000 pixel document.
            const double k = double(displayCopy_.width()) / docWidth_;
            source = QRectF(source.x() * k, source.y() * k, source.width() * k, source.height() * k);
            from = &displayCopy_;
        }
        // The visible part is drawn at screen size first, so the stretch costs one pass over
        // screen pixels, whatever the image size.
        QImage part(std::max(1, int(std::lround(visible.width()))), std::max(1, int(std::lround(visible.height()))),
                    QImage::Format_RGB32);
        part.fill(kBackground);
        {
            // The inner scope ends this painter before the stretch loop writes to the same pixels
            // directly.
            QPainter p(&part);
            p.setRenderHint(QPainter::SmoothPixmapTransform, smooth_);
            p.drawImage(QRectF(0, 0, part.width(), part.height()), *from, source);
        }
        if (stretchOn_) {
            for (int y = 0; y < part.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(part.scanLine(y));
                for (int x = 0; x < part.width(); ++x) {
                    const QRgb c = row[x];
                    row[x] = qRgba(stretchLut_[qRed(c)], stretchLut_[qGreen(c)], stretchLut_[qBlue(c)], 255);
                }
            }
        }
        painter.drawImage(visible.topLeft(), part);
    }

    // Markers, then their numbered labels with a black outline.
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    QFont font = painter.font();
    font.setPixelSize(24);
    painter.setFont(font);
    for (int i = 0; i < points_.size(); ++i) {
        const ReferencePoint& pt = points_[i];
        const int sx = int(std::lround(pt.x * zoom_ - panX_));
        const int sy = int(std::lround(pt.y * zoom_ - panY_));
        // A marker centred more than the margin outside the view is skipped together with its
        // label; its arms reach 11 pixels.
        if (sx < -kMarkerMargin || sy < -kMarkerMargin || sx > width() + kMarkerMargin ||
            sy > height() + kMarkerMargin)
            continue;
        // The wider black pass goes first, leaving a dark rim around the coloured one on any
        // background.
        for (int pass = 0; pass < 2; ++pass) {
            painter.setPen(pass == 0 ? QPen(Qt::black, 3.5) : QPen(kMarkerColour, 1.5));
            painter.drawEllipse(QPointF(sx, sy), 7.0, 7.0);
            painter.drawLine(QPointF(sx - 4, sy), QPointF(sx - 11, sy));
            painter.drawLine(QPointF(sx + 4, sy), QPointF(sx + 11, sy));
            painter.drawLine(QPointF(sx, sy - 4), QPointF(sx, sy - 11));
            painter.drawLine(QPointF(sx, sy + 4), QPointF(sx, sy + 11));
        }
        // The number is the list position plus one, so removing a point renumbers those after it.
        QString label = QString::number(i + 1);
        if (!pt.name.isEmpty())
            label += QStringLiteral(". ") + pt.name;
        const QPoint at(sx + 12, sy - 10);
        painter.setPen(Qt::black);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy)
                    painter.drawText(at + QPoint(dx, dy), label);
        painter.setPen(kMarkerColour);
        painter.drawText(at, label);
    }
}

std::array<std::uint8_t, 256> ManualSolveCanvas::buildStretchLut(const QImage& image)
{
    std::array<std::uint8_t, 256> lut;
    for (int i = 0; i < 256; ++i)
        lut[i] = std::uint8_t(i);
    if (image.isNull())
        return lut;
    const QImage rgb = (image.depth() == 32) ? image : image.convertToFormat(QImage::Format_RGB32);
    const auto step = [](int side) {
        // Samples about 512 to 1023 positions per axis on large images: a side of 6000 gives step
        // 11 and 546 samples. Sides below 1024 are read in full.
        const int s = side / 512;
        return s < 2 ? 1 : s;
    };
    const int stepX = step(rgb.width()), stepY = step(rgb.height());
    std::vector<int> samples;
    samples.reserve(std::size_t((rgb.width() / stepX + 1) * (rgb.height() / stepY + 1)));
    for (int y = 0; y < rgb.height(); y += stepY) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += stepX)
            samples.push_back(qGray(row[x]));
    }
    const std::size_t mid = samples.size() / 2;
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid), samples.end());
    const int median = samples[mid];
    // The samples are overwritten with their distances from the median, so the same middle
    // position then yields the median absolute deviation.
    for (int& s : samples)
        s = std::abs(s - median);
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(mid), samples.end());
    const int mad = samples[mid];

    // Black sits 2.8 estimated sigmas below the median; 1.4826 turns the deviation into a sigma
    // for normal noise. The floor of 1 keeps a gap on flat images. Median 20 and deviation 2 give
    // 20 - 8.3 = 11.7, so levels up to 11 become 0.
    const double black = std::clamp(median - std::max(mad, 1) * 1.4826 * 2.8, 0.0, 254.0);
    const double range = std::max(255.0 - black, 1.0);
    const double m0 = std::max((median - black) / range, 0.000001);
    double lo = 0.0001, hi = 0.9999, balance = 0.5;
    // Bisects for the balance that takes the median to 0.25. Too dark a result lowers the upper
    // bound, since a smaller balance brightens. In the example m0 is about 0.034, the balance
    // settles near 0.096 and level 20 maps to 64.
    for (int i = 0; i < 50; ++i) {
        const double t = 0.5 * (lo + hi);
        balance = t;
        if (m0 <= 0.0)
            hi = t;
        else if (m0 >= 1.0)
            lo = t;
        else if (midtonesTransfer(m0, t) < 0.25)
            hi = t;
        else
            lo = t;
    }
    for (int i = 0; i < 256; ++i) {
        double v = std::clamp((i - black) / range, 0.0, 1.0);
        if (balance != 0.5 && v > 0.0 && v < 1.0)
            v = midtonesTransfer(v, balance);
        lut[i] = std::uint8_t(std::lround(v * 255.0));
    }
    return lut;
}
