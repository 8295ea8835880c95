// Private to the main window's exports: the copies one animated export
// renders from, taken on the GUI thread before the first batch so that the
// workers never read the live document, and the render of one frame.
#pragma once

#include "animation/flyby_program.h"
#include "astrometry/object_labels.h"
#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <QImage>
#include <QList>
#include <QSize>

#include <vector>

class MainWindow;

struct ParallaxFrameJob {
    const MainWindow* window = nullptr;  // for the label drawing only
    qve::Image working;
    qve::Image depth;
    std::vector<qve::Star> stars;
    qve::QVParams params;
    double convergence = 0.5;
    double amplitude = 0.0;
    int total = 1;
    int stereo3d = 0;  // Stereo3dFormat
    int packing = 0;   // for the labels: 0 none, 1 side by side, 2 top-bottom
    QSize eye;         // packed layouts
    QList<qvlabel::Label> labels;
    std::vector<FlybyFrame> labelFrames;

    QImage render(int frame) const;
};
