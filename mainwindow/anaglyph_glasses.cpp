/*
 * Paints the glasses from fixed vector outlines and takes the lens colours from the engine instead
 * of a colour table. setAnaglyph stores the mode and gains and requests a repaint when they
 * change; paintEvent then reads the stored values and calls lensColor for each band of each lens.
 * The outlines are rebuilt in design units at every paint, mirrored for the right half and scaled
 * to the current widget size, so nothing is cached between paints. Painting runs from back to
 * front, arms, lenses, frame and highlights, because later layers cover the edges of earlier ones.
 */
#include "mainwindow/anaglyph_glasses.h"

#include "engine/image.h"
#include "engine/stereo_frames.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDesignWidth = 320.0;
constexpr double kDesignHeight = 158.0;

const QColor kOutline(95, 95, 104);
const QColor kArmFill(38, 38, 43);
const QColor kFrameFill(20, 20, 23);

// Same as qFuzzyCompare for doubles, which fails for zero; gains of 0 are
// rare but legal.
bool sameGain(double a, double b) {
    // The tolerance is relative, about one part in 10^12: 1.0 and 1.0 + 5e-13 give 0.5 <= 1 and
    // count as equal. Two zeros give 0 <= 0, also equal, while zero never equals a nonzero gain.
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// Paths of the left half; the right half mirrors them about x = 160.
QPainterPath armStub() {
    QPainterPath p(QPointF(17, 28));
    p.lineTo(0, 16);
    p.lineTo(0, 34);
    p.lineTo(19, 42);
    p.closeSubpath();
    return p;
}

QPainterPath lens() {
    QPainterPath p(QPointF(30, 32));
    p.cubicTo(60, 27, 110, 29, 138, 36);
    p.cubicTo(144, 38, 146, 42, 146, 48);
    p.cubicTo(146, 66, 144, 84, 140, 96);
    p.cubicTo(134, 110, 116, 116, 96, 116);
    p.cubicTo(72, 116, 50, 110, 42, 96);
    p.cubicTo(36, 80, 31, 52, 30, 32);
    p.closeSubpath();
    return p;
}

QPainterPath rimOutline() {
    QPainterPath p(QPointF(20, 14));
    p.cubicTo(54, 11, 108, 15, 142, 23);
    p.cubicTo(150, 25, 153, 30, 153, 37);
    p.cubicTo(153, 64, 150, 88, 145, 100);
    p.cubicTo(140, 116, 118, 126, 96, 126);
    p.cubicTo(70, 126, 44, 117, 34, 100);
    p.cubicTo(26, 82, 17, 38, 16, 22);
    p.cubicTo(15, 16, 16, 14, 20, 14);
    p.closeSubpath();
    return p;
}

QPainterPath bridge() {
    // Already symmetric about x = 160 (148 + 172 = 320), so this path is scaled but not mirrored.
    // Its ends reach into both rims, which stop at 153 and 167.
    QPainterPath p(QPointF(148, 27));
    p.cubicTo(154, 24, 166, 24, 172, 27);
    p.lineTo(172, 52);
    p.cubicTo(167, 43, 153, 43, 148, 52);
    p.closeSubpath();
    return p;
}

QPainterPath topHighlight() {
    QPainterPath p(QPointF(27, 19));
    p.cubicTo(60, 16, 108, 19, 138, 27);
    return p;
}

QPainterPath sideHighlight() {
    QPainterPath p(QPointF(21, 36));
    p.cubicTo(24, 54, 27, 72, 31, 88);
    return p;
}

QPainterPath glint() {
    QPainterPath p(QPointF(26, 20));
    p.cubicTo(38, 17, 50, 16, 60, 16);
    return p;
}

// Maps x to 320 - x and keeps y, so the lens corner at x = 30 lands at 290. It works in design
// units and has to be applied before the scaling to the widget.
const QTransform kMirror(-1, 0, 0, 1, kDesignWidth, 0);

QPen highlightPen(double alpha, double width, double sx) {
    QPen pen(QColor(255, 255, 255, int(alpha * 255.0)));
    // Highlights never get thinner than one pixel: at width 150 the scale is 0.469, and a 1.6 unit
    // line would come out at 0.75.
    pen.setWidthF(std::max(width * sx, 1.0));
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

int channelByte(float value) {
    // Clamps first and then rounds to nearest by adding one half: 0.25 gives 63.75 + 0.5, cut to
    // 64.
    return int(std::clamp(double(value), 0.0, 1.0) * 255.0 + 0.5);
}

}  // namespace

AnaglyphGlasses::AnaglyphGlasses(QWidget* parent) : QWidget(parent) {
    setMinimumSize(150, 74);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AnaglyphGlasses::~AnaglyphGlasses() = default;

QSize AnaglyphGlasses::sizeHint() const { return QSize(150, 74); }

void AnaglyphGlasses::setAnaglyph(int mode, double red, double green, double blue) {
    if (mode == mode_ && sameGain(red, red_) && sameGain(green, green_) && sameGain(blue, blue_)) return;
    mode_ = mode;
    red_ = red;
    green_ = green;
    blue_ = blue;
    update();
}

// Composes a one-pixel stereo pair in which only the chosen eye's image is filled with v. The
// result therefore follows the same mode and gain rules as a real render.
QColor AnaglyphGlasses::lensColor(int mode, double red, double green, double blue, double v, bool leftEye) {
    qve::Image lit(1, 1, 3, 1);
    qve::Image dark(1, 1, 3, 1);
    for (float& s : lit.samples) s = float(v);
    qve::Image out;
    if (leftEye)
        qve::composeAnaglyph(lit, dark, out, mode, red, green, blue);
    else
        qve::composeAnaglyph(dark, lit, out, mode, red, green, blue);
    // Guards the three reads below; a result with fewer than three channels or samples shows as
    // black.
    if (out.channels < 3 || out.samples.size() < 3) return QColor(0, 0, 0);
    return QColor(channelByte(out.samples[0]), channelByte(out.samples[1]), channelByte(out.samples[2]), 255);
}

void AnaglyphGlasses::paintEvent(QPaintEvent*) {
    const double sx = width() / kDesignWidth;
    const double sy = height() / kDesignHeight;
    const QTransform toWidget = QTransform::fromScale(sx, sy);
    const auto left = [&](const QPainterPath& p) { return toWidget.map(p); };
    const auto right = [&](const QPainterPath& p) { return toWidget.map(kMirror.map(p)); };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Set before the save and restore around the lenses, so the fading of a disabled widget
    // applies to the whole drawing.
    if (!isEnabled()) painter.setOpacity(0.35);

    QPen outline(kOutline);
    outline.setWidthF(std::max(0.7 * sx, 0.8));
    painter.setPen(outline);
    painter.setBrush(kArmFill);
    painter.drawPath(left(armStub()));
    painter.drawPath(right(armStub()));

    const QPainterPath lenses[2] = {left(lens()), right(lens())};
    for (int eye = 0; eye < 2; ++eye) {
        const QRectF box = lenses[eye].boundingRect();
        painter.save();
        // The bands are plain rectangles, and this clip gives them the lens shape. The restore
        // after the loop removes it again, otherwise the frame would be cut to the lens.
        painter.setClipPath(lenses[eye], Qt::ReplaceClip);
        const double h = box.height();
        for (int c = 0; c < 4; ++c) {
            // Bands overlap the next one by a pixel so that fractional edges leave no seam. Grey
            // runs 1.0, 0.75, 0.5, 0.25 from top to bottom.
            const QRectF band(box.left(), box.top() + c * h / 4.0, box.width(), h / 4.0 + 1.0);
            painter.fillRect(band, lensColor(mode_, red_, green_, blue_, (4 - c) * 0.25, eye == 0));
        }
        painter.restore();
    }

    QPainterPath frame = left(rimOutline()).united(right(rimOutline())).united(toWidget.map(bridge()));
    // Cuts the lens openings out of the joined rims and bridge. Without this the frame fill would
    // cover the lenses painted above.
    frame = frame.subtracted(lenses[0]).subtracted(lenses[1]);
    painter.setPen(outline);
    painter.setBrush(kFrameFill);
    painter.drawPath(frame);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(highlightPen(0.3, 1.6, sx));
    painter.drawPath(left(topHighlight()));
    painter.drawPath(right(topHighlight()));
    painter.setPen(highlightPen(0.55, 1.6, sx));
    painter.drawPath(left(glint()));
    painter.setPen(highlightPen(0.12, 1.4, sx));
    painter.drawPath(left(sideHighlight()));
    painter.drawPath(right(sideHighlight()));
}
