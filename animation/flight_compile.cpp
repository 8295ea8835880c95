/*
 * Turns a parsed path into a flat list of camera poses. expandFlightPath fills a FlightCodeState
 * from the start pose and settings, runs region A, adds the start frames and the waypoint moves,
 * and runs region B with the same state, so variables set in A are still there in B.
 * compileFlightPath parses the text first and then decides which expansion errors refuse the
 * flight.
 */
#include "animation/flight_compile.h"

#include "animation/ease_curves.h"
#include "animation/flight_code.h"
#include "animation/pflight_text.h"

#include <algorithm>
#include <utility>

namespace qve {

void expandFlightPath(const FlightPath& path, std::vector<Camera3D>& frames, std::string* error) {
    frames.clear();
    FlightCodeState state;
    const FlightWaypoint& s = path.start;
    state.camera.posX = s.posX;
    state.camera.posY = s.posY;
    state.camera.posZ = s.posZ;
    state.camera.lookX = s.lookX;
    state.camera.lookY = s.lookY;
    state.camera.lookZ = s.lookZ;
    state.camera.roll = s.roll;
    state.camera.fov = s.fov;
    state.camera.segment = 0;
    state.fps = path.fps;
    state.ease = 3;
    // Keeps a height of 0 or less out of the division; $aspect then reads 1.
    state.aspect = path.render.height < 1 ? 1.0 : double(path.render.width) / double(path.render.height);
    state.depth = path.scene.depthScale;
    state.starDepth = path.scene.starDepthScale;
    state.refDist = path.scene.refDist;

    if (!path.regionA.empty() && !compileFlightCode(path.regionA, state, frames, error, path.regionALines))
        return;

    // The waypoint counts are bounded one by one by the reader; their sum is
    // bounded here.
    const auto tooMany = [&] {
        if (error) *error = flighttext::tooManyFramesMessage();
    };
    auto fits = [&](long long n) { return (long long)frames.size() + n <= kMaxFlightFrames; };

    if (!fits(1 + (long long)std::max(0, path.startHold))) return tooMany();
    // The start pose itself is one frame and the hold adds to it: a hold of 3 gives 4 frames.
    for (int i = 0; i <= path.startHold; ++i) frames.push_back(state.camera);

    // Begins at the camera region A left, which need not be the start pose of the path.
    Camera3D from = state.camera;
    for (std::size_t k = 0; k < path.waypoints.size(); ++k) {
        const FlightWaypoint& w = path.waypoints[k];
        Camera3D target;
        target.posX = w.posX;
        target.posY = w.posY;
        target.posZ = w.posZ;
        target.lookX = w.lookX;
        target.lookY = w.lookY;
        target.lookZ = w.lookZ;
        target.roll = w.roll;
        target.fov = w.fov;
        // Start frames carry segment 0, and the waypoints count from 2.
        target.segment = int(k) + 2;
        const int n = std::max(1, w.frames);
        const int hold = std::max(0, w.hold);
        if (!fits((long long)n + hold)) return tooMany();
        for (int i = 1; i <= n; ++i) {
            Camera3D f = interpolatePose(from, target, easeCurve(w.ease, double(i) / double(n)));
            // interpolatePose keeps the segment of the pose it comes from, so the frames of this
            // move need their own.
            f.segment = target.segment;
            frames.push_back(f);
        }
        for (int i = 0; i < hold; ++i) frames.push_back(target);
        from = target;
    }
    // Lets region B continue from the last waypoint.
    state.camera = from;

    if (!path.regionB.empty()) compileFlightCode(path.regionB, state, frames, error, path.regionBLines);
}

bool compileFlightPath(const std::string& text, CompiledFlight& out, std::string* error) {
    FlightPath path;
    if (!parseFlightPath(text, path, error)) return false;
    // A camera code error only ends the expansion early, but a flight cut
    // at the frame bound is not the flight the text asks for: refused, out
    // untouched.
    std::vector<Camera3D> frames;
    std::string expansionError;
    expandFlightPath(path, frames, &expansionError);
    if (flighttext::isTooManyFrames(expansionError)) {
        if (error) *error = expansionError;
        return false;
    }
    out.scene = path.scene;
    out.render = path.render;
    out.stars = path.stars;
    out.fps = path.fps;
    out.frames = std::move(frames);
    // Happens when region A fails before adding a frame, since the expansion then returns ahead of
    // the start pose.
    if (out.frames.empty()) {
        if (error) *error = "the path has no frames";
        return false;
    }
    return true;
}

} // namespace qve
