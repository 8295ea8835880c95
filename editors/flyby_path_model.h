// The flyby editor's path as plain values: a 2.5D path is a list of points
// in source-image pixels (origin top left), a 3D flight a qve::FlightPath in
// scene units (the image is 1 high, x from -aspect/2 across, y from -0.5
// down, z depth). Angles in degrees. The canvas holds the point list, the
// editor the rest of the document; the operations are free functions that
// change what they are given and report whether anything changed, and do
// nothing on an index outside the list, a missing image size or the wrong
// kind of path.
#pragma once

#include "animation/flight_path.h"

#include <QPointF>
#include <QString>

#include <vector>

// A value that is set or carries on what is in effect.
struct FlybyOptional {
    bool set = false;
    double value = 0.0;
    bool operator==(const FlybyOptional&) const = default;
};

// Codes of FlybyPoint::move and FlybyPoint::ease (the same codes as the
// animation engine's FlybyMove and FlybyEase).
enum FlybyPointMove { FlybyPointMoveTo = 0, FlybyPointFlyTo = 1, FlybyPointFlyIn = 2, FlybyPointZoomTo = 3,
                      FlybyPointStay = 4 };

struct FlybyPoint {
    double x = 0.0, y = 0.0;
    int move = FlybyPointFlyIn;
    int frames = 60;
    double zoom = 1.5;
    int warp = 30;   // percent
    int ease = 3;    // inout
    int hold = 0;
    FlybyOptional roll;
    FlybyOptional sway_before, amp_before, period_before, fps_before;
    FlybyOptional sway_after, amp_after, period_after, fps_after;
    bool operator==(const FlybyPoint&) const = default;
};

// The depth picture the main window sends to the plan view.
struct FlybyOccupancy {
    std::vector<float> starDepths;
    std::vector<float> depthHistogram;  // square-root normalised
    int starCount = 0;
    double structureDepth = -1.0;       // -1: none
};

// The canvas's points with its selection (-1: none). Point 0 is the start
// point of the path_start line.
struct FlybyPointList {
    std::vector<FlybyPoint> points;
    int selected = -1;
};

inline constexpr int kFlybyMinFps = 1;
inline constexpr int kFlybyMaxFps = 240;

// The editor's document besides the canvas points.
struct FlybyPath {
    bool is3D = false;
    int fps = 24;                 // the 2.5D frame rate (the FPS box), kFlybyMinFps..kFlybyMaxFps
    QString headCode;             // kept before the path_start line
    QString beforeCode;           // kept between the path_start line and path_begin
    QString afterCode;            // kept after path_end
    bool commentsShown = false;   // the comment blocks were handed out once
    qve::FlightPath flight;
    int selectedCamera = 0;       // 0 the start camera, k waypoint k
    bool fromText = false;        // the last script read came from text the user handled
};

// Case-insensitive; other names read as stay and inout.
int flybyMoveFromName(const QString& name);
int flybyEaseFromName(const QString& name);
// Other codes write "stay" and "inout".
QString flybyMoveName(int move);
QString flybyEaseName(int ease);

// One point at the image centre, stay, zoom 1.0, selected.
void seedDefaultPath(FlybyPointList& list, int width, int height);

// Scales every point to a new image size when both sizes are valid, the
// list is not empty and the size differs; true when it scaled.
bool rescaleFlybyPoints(std::vector<FlybyPoint>& points, int oldWidth, int oldHeight, int width, int height);

// Canvas zoom of a field of view (55 degrees: 1) and back (limited to 10..120).
double flybyZoomFromFov(double fov);
double flybyFovFromZoom(double zoom);

// The canvas mirror of the flight: one point per camera (start first) and
// the look targets in image pixels; only the default path without an image
// size. The selection follows selectedCamera.
void flightToCanvas(const FlybyPath& path, int width, int height, FlybyPointList& list,
                    std::vector<QPointF>& lookTargets);

// Canvas edits back into the flight; the look targets travel with their
// cameras in x and y. False when nothing could be mapped.
bool canvasToFlight(const std::vector<FlybyPoint>& points, int width, int height, qve::FlightPath& flight);

// A waypoint at image pixel (x, y) after the selected camera, selected.
bool addFlightWaypointAt(FlybyPath& path, double x, double y, int width, int height);
// The selected camera looks at image pixel (x, y); its look z stays.
bool moveFlightAimTo(FlybyPath& path, double x, double y, int width, int height);
// Removes waypoint index (1..count); the start camera stays.
bool deleteFlightWaypoint(FlybyPath& path, int index);
// The selected point's four sweep values, "During move" over "On arrival"
// (toArrival) or back.
bool copyWiggleOptions(FlybyPointList& list, bool toArrival);

// The flight cut to cameras first..last, its first camera where camera
// first of the whole flight is; no free-form text.
qve::FlightPath windowedFlight(const qve::FlightPath& flight, int first, int last);
