// Private to the main window's exports: the copies one animated export
// renders from, taken on the GUI thread before the first batch so that the
// workers never read the live document, and the render of one frame.
#pragma once

#include "animation/flight_compile.h"
#include "animation/flight_scene.h"
#include "animation/flyby_program.h"
#include "astrometry/object_labels.h"
#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <QImage>
#include <QList>
#include <QSize>

#include <memory>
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
    // Flybys: a 2.5D flight renders from its frames, a 3D flight from its
    // own copies of the compiled poses and the point cloud.
    bool flyby = false;
    bool flight3D = false;
    bool ongoing = false;  // the continuing wiggle of 2.5D flybys
    QSize scene;           // output size of one eye
    std::vector<FlybyFrame> flybyFrames;
    qve::CompiledFlight flight;
    std::shared_ptr<const qve::FlightScene> flightScene;

    QImage render(int frame) const;
    // A rendered frame as the encoder takes it: RGB888 with its labels.
    QImage finish(QImage frame, int index) const;
    // One eye (0 for a flat frame) of frame `frame` at the scene size.
    void renderEye(int frame, double eye, qve::Image& out) const;
};
