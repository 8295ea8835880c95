// The camera code of 3D flights: an imperative language over one current
// camera whose statements set it, emit frames, make eased moves, orbits and
// dollies, repeat a block and assign $variables. Frames are appended to a
// caller's list, never cleared; the first error stops the compiler and is
// reported as "line N: message". The work of one call is bounded (at most
// kMaxFlightCodeSteps steps, a step being a statement run or 64 characters
// of it, and kMaxFlightFrames frames in the list), so code from a file
// cannot hang the caller.
#pragma once

#include "animation/flight_path.h"

#include <map>
#include <string>
#include <vector>

namespace qve {

inline constexpr int kMaxFlightCodeSteps = 250000;

struct FlightCodeState {
    Camera3D camera;
    int fps = 24;
    int ease = 3;             // FlybyEase of eased moves and orbits
    double aspect = 1.0;
    double depth = 0.35;
    double starDepth = 1.2;
    double refDist = 0.96;
    std::map<std::string, double> variables; // names with their '$'
};

// lineNumbers[i] is the path text line of code line i (else i + 1).
bool compileFlightCode(const std::string& code, FlightCodeState& state, std::vector<Camera3D>& frames,
                       std::string* error, const std::vector<int>& lineNumbers);

// n (at least 1) frames from the state camera to target along the state's
// ease, segment 0; the state camera then becomes target.
void easedMove(FlightCodeState& state, std::vector<Camera3D>& frames, const Camera3D& target, int n);

// The pose a fraction t of the way from a to b: positions, look points,
// roll and fov interpolated; the segment is a's.
Camera3D interpolatePose(const Camera3D& a, const Camera3D& b, double t);

// The whole text is one expression, optionally followed by spaces and tabs.
bool evalFlightExpression(const std::string& text, FlightCodeState& state, double& value);

} // namespace qve
