// A parsed 3D flight path as one camera pose per output frame: the
// camera code before the waypoint block, the start pose with its hold, an
// eased move to every waypoint with its hold, then the code after the
// block. Frame lists are caller-owned and cleared first.
#pragma once

#include "animation/flight_path.h"

#include <string>
#include <vector>

namespace qve {

struct CompiledFlight {
    FlightSceneSettings scene;
    FlightRenderSettings render;
    std::vector<Camera3D> frames;
    FlightStarSettings stars;
    int fps = 24;
};

// error, when given, receives the first camera code error of either region
// (or that the flight would exceed kMaxFlightFrames frames).
void expandFlightPath(const FlightPath& path, std::vector<Camera3D>& frames, std::string* error);

// Parse and expansion; false with the parse message or, when the flight
// would outgrow kMaxFlightFrames (by its waypoints or its camera code),
// with "the flight would have more than 1000000 frames" (after the code's
// "line N: "), out untouched both times; or false with "the path has no
// frames".
bool compileFlightPath(const std::string& text, CompiledFlight& out, std::string* error);

} // namespace qve
