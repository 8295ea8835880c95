// Labels of catalogued objects in a solved image: finding the label
// catalogue's objects inside the image, placing them into rendered frames
// (stills, stereo pairs, 2.5D flyby frames, live view) and painting them as
// a leader line, a double ring and outlined text coloured by category.
// Positions are image pixels in the astrometry convention (origin at the
// outer top-left corner) going in, output-frame pixels coming out. Finding
// and placing are pure; painting draws into a caller-owned QImage. Nothing
// keeps state; everything runs on the caller's thread.
#pragma once

#include "animation/flyby_program.h"
#include "astrometry/label_catalog.h"
#include "astrometry/wcs_handle.h"
#include "engine/image.h"
#include "engine/params.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>

namespace qvlabel {

// One switch per label category, in category order.
struct Catalogs {
    bool messier = true;
    bool ngc = true;
    bool ic = false;
    bool named = false;
    bool other = false;
};

// Frames of a label's fade in, full opacity, fade out; gap is the caller's
// pause before the next label.
struct FadeEnvelope {
    int fadeIn = 8;
    int hold = 48;
    int fadeOut = 12;
    int gap = 24;
};

struct Options {
    bool enabled = false;
    Catalogs catalogs;
    FadeEnvelope fade;
    bool showDistance = false;
    int maxLabels = 0;  // 0 or less: no cap
    double textScale = 1.0;
};

struct Label {
    QString text;
    int category = CategoryOther;
    double raDeg = 0.0;
    double decDeg = 0.0;
    double x = 0.0;
    double y = 0.0;
    double distancePc = 0.0;  // 0 = none; callers fill it
    double depth = -1.0;      // negative: read the depth map at the point
};

struct PlacedLabel {
    QString text;
    double x = 0.0;
    double y = 0.0;
    double alpha = 1.0;
    int category = CategoryOther;
};

// (RA, Dec) in degrees to image pixels; false when the point has none.
using SkyProjection = std::function<bool(double raDeg, double decDeg, double* x, double* y)>;

// The objects of the enabled categories inside [0, width) x [0, height),
// nearest the image centre first, at most maxCount of them when maxCount > 0.
QList<Label> inField(const qve::Wcs& wcs, int width, int height, const Catalogs& catalogs, int maxCount);
QList<Label> inFieldProjected(const SkyProjection& project, int width, int height, const Catalogs& catalogs,
                              int maxCount);

// The labels that land inside one output frame of the given size, at full
// opacity, with the distance appended when asked for.
QList<PlacedLabel> place(const QList<Label>& labels, const qve::Image& depth, const FlybyFrame& frame,
                         const qve::QVParams& params, int parallaxMotion, double convergence,
                         int outWidth, int outHeight, const Options& options);

QList<PlacedLabel> offset(const QList<PlacedLabel>& labels, double dx, double dy);

// Opacity of a label in its frame-th frame: ramp up, hold, ramp down, then 0.
double fadeAlpha(int frame, const FadeEnvelope& envelope);

QColor categoryColor(int category);

// Paints in place; does nothing on an image smaller than 64 x 48.
void draw(QImage& image, const QList<PlacedLabel>& labels, const Options& options);

} // namespace qvlabel
