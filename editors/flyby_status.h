// The one-line status texts of the flyby editors: the graphic editor's
// count of points or waypoints, frames and seconds, and the script editor's
// validation of a whole script. Each compiles or expands from scratch (the
// flyby compiler and the camera code bound their own work); nothing is
// cached and nothing throws.
#pragma once

#include "animation/flight_path.h"

#include <QString>

#include <string>
#include <vector>

// "   Warning - %1" style suffix: the first problem after lead spaces, then
// " (+%1 more)" with two or more; empty without problems.
QString flightWarningSuffix(const std::vector<std::string>& problems, int leadSpaces);

// "%1 waypoints  -  %2 frames  (~%3 s)" with the start camera counted, and
// the first problem of the flight.
QString flybyStatus3D(const qve::FlightPath& flight);

// The graphic editor's line for the full script of a 2.5D path of
// pointCount points: "No path yet." for an empty script, the counts, or the
// first error.
QString flybyStatus2D(const QString& script, int pointCount, int width, int height, int fps);

// The script editor's validation of its whole text against an image size
// (both above 0 for an ordinary script) and frame rate.
QString flybyScriptStatus(const QString& text, int width, int height, int fps);
