// The compiled form of a 2.5D flyby: one camera frame per output video
// frame, the program holding them and the compile error record. Plain
// copyable values; results go into caller-owned outputs.
#pragma once

#include <string>
#include <vector>

// One camera frame. The view centre is in source-image pixels; the view
// covers (frame width / zoom) x (frame height / zoom) source pixels.
struct FlybyFrame {
    double x = 0.0;
    double y = 0.0;
    double zoom = 1.0;
    double warp = 0.0;        // depth-warp fraction (percent / 100)
    double roll = 0.0;        // degrees
    double swayDeg = -1e9;    // -1e8 or less: the parameter record's wigglePathAngle
    double amplitude = -1.0;  // negative: the parameter record's wiggleAmplitude
    int period = -1;          // sway period set by the script, -1 when unset
    double phase = 0.0;       // sway phase, radians
    int fps = 24;
    int waypoint = -1;        // 1 = path start, 2.. = waypoint lines, -1 plain commands
    int sourceLine = 0;       // 1-based line of the script source
};

namespace qve {

using ::FlybyFrame;

struct QVFlybyProgram {
    std::vector<FlybyFrame> frames;
    bool ok = false;
};

struct QVFlybyError {
    int line = 0;  // 1-based; 0 when the error belongs to no line
    std::string message;
};

// Upper bound on the frames of one compiled flyby (hours of video even at
// 120 fps); counts that would pass it are refused so that a short text
// cannot ask for unbounded memory or time.
inline constexpr int kMaxFlybyFrames = 2000000;

// Replaces the program's frames by the built-in circular flyby of count
// frames (1 when count <= 0) over a width x height image; ok is untouched.
void makeCircularFlyby(int count, int width, int height, QVFlybyProgram& program);

} // namespace qve
