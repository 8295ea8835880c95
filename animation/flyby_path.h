// The declarative path form of the flyby language (a path_start line and
// waypoint lines between path_begin and path_end), its rewriting into plain
// commands, the writer that produces it, and the rescale of the image
// coordinates written in a script. Inputs by const reference, results into
// caller-owned outputs; errors are appended to a caller's list.
#pragma once

#include "animation/flyby_program.h"

#include <string>
#include <utility>
#include <vector>

namespace qve {

enum FlybyMove { FlybyMoveTo = 0, FlybyFlyTo = 1, FlybyFlyIn = 2, FlybyZoomTo = 3, FlybyStay = 4 };
enum FlybyEase { FlybyEaseLinear = 0, FlybyEaseIn = 1, FlybyEaseOut = 2, FlybyEaseInOut = 3 };

// One line of the expanded text: (waypoint number, 1-based source line);
// waypoint 1 is path_start, 2.. the waypoint lines, -1 text outside the block.
using FlybyLineMap = std::vector<std::pair<int, int>>;

// Rewrites the path form of text into plain commands. Text without any path
// keyword comes back unchanged with the map (-1, i) for every line i. On
// failure expanded is the unchanged input, the map is empty and every
// problem found is in errors.
bool expandPathForm(const std::string& text, std::string& expanded,
                    std::vector<QVFlybyError>& errors, FlybyLineMap* lineMap);

struct FlybyPathPoint {
    double x = 0.0;
    double y = 0.0;
    double zoom = 1.0;
    int move = FlybyFlyTo;
    int frames = 30;
    int warp = 0;      // percent
    int ease = FlybyEaseInOut;
    int hold = 0;
};

// The path form of a start framing (x, y, zoom, ease) and its points.
std::string writeFlybyPath(int fps, const FlybyPathPoint& start,
                           const std::vector<FlybyPathPoint>& points);

// Scales the literal image coordinates of moveto, flyto, flyin, the pan
// commands, waypoint and path_start lines by (scaleX, scaleY), rounding to
// whole pixels; every other byte of the text stays as it was.
std::string scaleFlybyScriptCoordinates(const std::string& text, double scaleX, double scaleY);

} // namespace qve
