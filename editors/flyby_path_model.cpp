/*
 * Converts a flyby path between script names, canvas points in pixels and a flight in scene units,
 * and edits the flight's waypoints. flightToCanvas mirrors a flight as points and canvasToFlight
 * writes moved points back; both need the same image size for the positions to agree. Both pixel
 * axes are divided by the image height, so a scene unit is equally long across and down. Cameras
 * are numbered from 0 for the start, so camera k is waypoints[k - 1].
 */
#include "editors/flyby_path_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The index of a name is its code, so the order must stay that of FlybyPointMove.
const char* const kMoveNames[] = {"moveto", "flyto", "flyin", "zoomto", "stay"};
const char* const kEaseNames[] = {"linear", "in", "out", "inout"};

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

// The field of view at which the image exactly fills the frame: zoom 1.
const double kHalfFov = std::tan(radians(27.5));

// In a 1920 x 1080 image, px 1920 gives 1.778 - 0.889 = 0.889, the right edge.
double sceneX(double px, int width, int height) { return px / height - (double(width) / height) / 2.0; }
double sceneY(double py, int height) { return py / height - 0.5; }

} // namespace

int flybyMoveFromName(const QString& name) {
    const QString n = name.toLower();
    for (int i = 0; i < 5; ++i)
        if (n == QLatin1String(kMoveNames[i])) return i;
    return FlybyPointStay;
}

int flybyEaseFromName(const QString& name) {
    const QString n = name.toLower();
    for (int i = 0; i < 4; ++i)
        if (n == QLatin1String(kEaseNames[i])) return i;
    return 3;
}

QString flybyMoveName(int move) {
    return QLatin1String(move >= 0 && move <= 4 ? kMoveNames[move] : kMoveNames[FlybyPointStay]);
}

QString flybyEaseName(int ease) { return QLatin1String(ease >= 0 && ease <= 3 ? kEaseNames[ease] : kEaseNames[3]); }

void seedDefaultPath(FlybyPointList& list, int width, int height) {
    FlybyPoint p;
    p.x = width * 0.5;
    p.y = height * 0.5;
    p.move = FlybyPointStay;
    p.frames = 60;
    p.zoom = 1.0;
    p.warp = 30;
    p.ease = 3;
    p.hold = 0;
    list.points.assign(1, p);
    list.selected = 0;
}

bool rescaleFlybyPoints(std::vector<FlybyPoint>& points, int oldWidth, int oldHeight, int width, int height) {
    if (oldWidth <= 0 || oldHeight <= 0 || width <= 0 || height <= 0 || points.empty()) return false;
    if (oldWidth == width && oldHeight == height) return false;
    const double sx = double(width) / oldWidth, sy = double(height) / oldHeight;
    for (FlybyPoint& p : points) {
        p.x *= sx;
        p.y *= sy;
    }
    return true;
}

double flybyZoomFromFov(double fov) {
    // A field of view that is not finite counts as 55 and so gives zoom 1; 90 degrees give 0.5206
    // / 1 = 0.52.
    const double f = std::clamp(std::isfinite(fov) ? fov : 55.0, 1.0, 179.0);
    const double t = std::tan(radians(f / 2.0));
    return t <= 1e-9 ? 32.0 : kHalfFov / t;
}

double flybyFovFromZoom(double zoom) {
    const double z = std::isfinite(zoom) ? zoom : 1.0;
    // Zoom 0 or below is raised to 1e-6 and ends at 120 degrees. The limits make the way back
    // exact only within 10..120: 5 degrees become zoom 11.9, which returns 10.
    return std::clamp(2.0 * degrees(std::atan(kHalfFov / std::max(z, 1e-6))), 10.0, 120.0);
}

void flightToCanvas(const FlybyPath& path, int width, int height, FlybyPointList& list,
                    std::vector<QPointF>& lookTargets) {
    // Seeded before the size check, so that a caller without an image size still gets one selected
    // point.
    seedDefaultPath(list, width, height);
    lookTargets.clear();
    if (width <= 0 || height <= 0) return;
    const double aspect = double(width) / height, h = height;
    const qve::FlightPath& f = path.flight;
    list.points.clear();
    list.points.reserve(f.waypoints.size() + 1);
    lookTargets.reserve(f.waypoints.size() + 1);
    auto add = [&](const qve::FlightWaypoint& w, bool start) {
        FlybyPoint p;
        p.x = (aspect / 2.0 + w.posX) * h;
        p.y = (w.posY + 0.5) * h;
        p.warp = 30;
        p.ease = w.ease;
        p.hold = w.hold;
        p.roll = {true, w.roll};
        p.zoom = flybyZoomFromFov(w.fov);
        p.move = start ? FlybyPointStay : FlybyPointFlyIn;
        p.frames = start ? 0 : w.frames;
        list.points.push_back(p);
        lookTargets.emplace_back((aspect / 2.0 + w.lookX) * h, (w.lookY + 0.5) * h);
    };
    add(f.start, true);
    for (const qve::FlightWaypoint& w : f.waypoints) add(w, false);
    const int last = int(list.points.size()) - 1;
    list.selected = std::max(std::min(path.selectedCamera, last), 0);
}

bool canvasToFlight(const std::vector<FlybyPoint>& points, int width, int height, qve::FlightPath& flight) {
    if (width < 1 || height < 1 || points.empty()) return false;
    const double aspect = double(width) / height, h = height;
    // points is not empty here, so size() - 1 cannot wrap. Surplus points or waypoints are left
    // alone.
    const std::size_t n = std::min(flight.waypoints.size(), points.size() - 1);
    for (std::size_t i = 0; i <= n; ++i) {
        const FlybyPoint& p = points[i];
        qve::FlightWaypoint& w = i == 0 ? flight.start : flight.waypoints[i - 1];
        const double x = p.x / h - aspect / 2.0, y = p.y / h - 0.5;
        // The shift must be taken before posX and posY are overwritten: a camera moved from 0 to
        // 0.25 takes lookX from 0.1 to 0.35.
        w.lookX += x - w.posX;
        w.lookY += y - w.posY;
        w.posX = x;
        w.posY = y;
        w.fov = flybyFovFromZoom(p.zoom);
        if (p.roll.set) w.roll = std::clamp(p.roll.value, -360.0, 360.0);
    }
    return true;
}

bool addFlightWaypointAt(FlybyPath& path, double x, double y, int width, int height) {
    if (!path.is3D || width <= 0 || height <= 0) return false;
    qve::FlightPath& f = path.flight;
    const int count = int(f.waypoints.size());
    const int k = std::max(std::min(path.selectedCamera, count), 0);
    // A copy, so the new waypoint starts with the selected camera's look target, field of view and
    // easing.
    qve::FlightWaypoint w = k == 0 ? f.start : f.waypoints[k - 1];
    w.posX = sceneX(x, width, height);
    w.posY = sceneY(y, height);
    w.hold = 0;
    w.comment.clear();
    if (k == 0 && count == 0) w.frames = 40;
    // With camera 2 selected, the new one goes in at index 2, behind waypoints[1], and becomes
    // camera 3.
    f.waypoints.insert(f.waypoints.begin() + k, w);
    path.selectedCamera = k + 1;
    return true;
}

bool moveFlightAimTo(FlybyPath& path, double x, double y, int width, int height) {
    qve::FlightPath& f = path.flight;
    if (!path.is3D || path.selectedCamera < 0 || path.selectedCamera > int(f.waypoints.size()) || width < 1 ||
        height <= 0)
        return false;
    qve::FlightWaypoint& w = path.selectedCamera == 0 ? f.start : f.waypoints[path.selectedCamera - 1];
    w.lookX = sceneX(x, width, height);
    w.lookY = sceneY(y, height);
    return true;
}

bool deleteFlightWaypoint(FlybyPath& path, int index) {
    qve::FlightPath& f = path.flight;
    if (!path.is3D || index < 1 || index > int(f.waypoints.size())) return false;
    f.waypoints.erase(f.waypoints.begin() + (index - 1));
    // Selects the waypoint that moved into the gap, or else the new last one: deleting 3 of 3
    // selects 2, and deleting the only one selects the start camera, 0.
    path.selectedCamera = std::min(index, int(f.waypoints.size()));
    return true;
}

bool copyWiggleOptions(FlybyPointList& list, bool toArrival) {
    if (list.selected < 0 || list.selected >= int(list.points.size())) return false;
    FlybyPoint& p = list.points[list.selected];
    // The two arrays pair up by position. The whole FlybyOptional is copied, so an unset value
    // also unsets its counterpart.
    FlybyOptional* before[] = {&p.sway_before, &p.amp_before, &p.period_before, &p.fps_before};
    FlybyOptional* after[] = {&p.sway_after, &p.amp_after, &p.period_after, &p.fps_after};
    for (int i = 0; i < 4; ++i) {
        if (toArrival)
            *after[i] = *before[i];
        else
            *before[i] = *after[i];
    }
    return true;
}

qve::FlightPath windowedFlight(const qve::FlightPath& flight, int first, int last) {
    qve::FlightPath out;
    out.scene = flight.scene;
    out.render = flight.render;
    out.stars = flight.stars;
    out.fps = flight.fps;
    const int count = int(flight.waypoints.size());
    const int f = std::max(first, 0);
    const int c = std::min(count, last);
    // With first 2 and last 4, waypoints[1] becomes the start, and waypoints[2] and waypoints[3]
    // follow. A first beyond the flight's end falls back to the whole flight's start, with no
    // waypoints.
    if (f > 0 && f <= count) {
        out.start = flight.waypoints[f - 1];
        out.startHold = flight.waypoints[f - 1].hold;
    } else {
        out.start = flight.start;
        out.startHold = flight.startHold;
    }
    out.start.comment.clear();
    for (int i = f + 1; i <= c; ++i) out.waypoints.push_back(flight.waypoints[i - 1]);
    return out;
}
