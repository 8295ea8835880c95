// The live view's cameras as plain values: LiveCameraNav, the 3D navigator
// (Flyby, Orbit, Free fly) and LiveFlybyCam, the 2.5D framing of the
// parallax flyby. Scene units as the 3D flights' (image 1 high, x right,
// y down, z into the scene); angles in degrees; at yaw = pitch = 0 the
// camera looks down +z with up = -y. Framing positions are source-image
// pixels. No Qt, no allocation; GUI thread only.
#pragma once

#include "animation/flight_path.h"
#include "animation/flyby_program.h"

struct LiveCameraNav {
    enum Mode { Flyby = 0, Orbit = 1, FreeFly = 2 };

    int mode = Flyby;
    double target[3] = {0.0, 0.0, 0.0};
    double distance = 1.0;
    double position[3] = {0.0, 0.0, -1.0};
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    double fov = 55.0;

    // Unit vectors of the current yaw and pitch; up = right x forward.
    void basis(double forward[3], double right[3], double up[3]) const;
    qve::Camera3D camera() const;
    // Takes over the pose; the mode stays. Flyby drops yaw and pitch.
    void setFromCamera(const qve::Camera3D& pose);
    // Above 1 goes closer; 0 or less does nothing.
    void dolly(double factor);
    // Flyby: straight in world x and y; Orbit, Free fly: along right and up.
    void pan(double dx, double dy);
    // Free fly only: walks along forward, right and up.
    void flyBy(double forward, double right, double up);
    // Yaw wraps into -180..180 (once per call), pitch stays within -89..89.
    void orbit(double dYaw, double dPitch);
};

struct LiveFlybyCam {
    double centerX = 0.0;
    double centerY = 0.0;
    double zoom = 1.0;       // 1 shows the full width; crop = width / zoom
    double warp = 0.0;       // 0..1
    double roll = 0.0;       // degrees
    double phase = 0.0;
    double amplitude = -1.0; // negative: the parameter record's

    // Keeps the zoom within 0.05..32 and the crop inside a width x height
    // image for an output frame of height = aspect x width.
    void clampToImage(int width, int height, double aspect);
    // The frame for inputs scaled by scale.
    FlybyFrame toFlybyFrame(double scale, int fps) const;
};
