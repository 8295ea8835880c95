// 3D flight paths: the path_start line with mode=3d, the scene, render and
// stars lines, the waypoint block and the camera code around it. Texts are
// UTF-8; positions are in units of the source image height with x right, y
// down (image rows) and z into the scene, the image on the plane z = 0;
// angles in degrees. Plain copyable values; the reader stops at the first
// error and reports it as "line N: message"; nothing throws.
#pragma once

#include <string>
#include <vector>

namespace qve {

// Largest counts a path text may ask for: a text typed or loaded by a user
// must not make the program allocate or loop without bound.
inline constexpr int kMaxFlightRenderSize = 16384;      // width, height
inline constexpr int kMaxFlightSamples = 256;
inline constexpr int kMaxFlightParticles = 50000000;
inline constexpr int kMaxFlightMoveFrames = 100000;     // frames or hold of one move
inline constexpr int kMaxFlightFrames = 1000000;        // frames of a whole flight
// The close-up blur strength, a fraction of the output height: at 10 the
// blur is already a whole-frame mean many times over.
inline constexpr float kMaxFlightFocusBlur = 10.0f;

struct Camera3D {
    double posX = 0.0, posY = 0.0, posZ = -1.0;
    double lookX = 0.0, lookY = 0.0, lookZ = 0.0;
    double roll = 0.0;
    double fov = 55.0;
    // 0 for the start pose and camera code moves, k + 1 for the frames of
    // waypoint k (from 1) and its hold.
    int segment = 0;
};

struct FlightWaypoint {
    double posX = 0.0, posY = 0.0, posZ = -0.96;
    double lookX = 0.0, lookY = 0.0, lookZ = 0.0;
    double fov = 55.0;
    double roll = 0.0;
    int frames = 40;   // frames of the move that ends here
    int ease = 3;      // FlybyEase
    int hold = 0;      // extra frames repeating this pose
    std::string comment; // blank and comment lines before the waypoint, no final break
};

struct FlightSceneSettings {
    int particles = 4000000;
    float depthScale = 0.35f;
    float floor = 0.0f;
    float pivotDepth = -1.0f;   // negative: median of the depth map
    float starDepthScale = 1.2f;
    float refDist = 0.96f;
};

struct FlightRenderSettings {
    int width = 1280;
    int height = 720;
    float cloudSize = 1.5f;
    float starSize = 1.4f;
    float starMaxScale = 3.0f;
    float exposure = 1.0f;
    float starExposure = 1.0f;
    float thickness = 0.1f;
    float nearFade = 0.25f;
    int samples = 6;
    float focusBlur = 0.03f;
    float focusOnset = 1.0f;
    float structure3d = 1.0f;
    int threads = 0;            // 0 or less: hardware concurrency
};

struct FlightStarSettings {
    float plane = 0.5f;
    float range = 0.9f;
    float floatation = 1.0f;
};

struct FlightPath {
    FlightSceneSettings scene;
    FlightRenderSettings render;
    FlightStarSettings stars;
    int fps = 24;
    FlightWaypoint start;       // frames, ease and hold carried but unused
    int startHold = 0;
    std::vector<FlightWaypoint> waypoints;
    std::string regionA;        // camera code and comments before path_end
    std::string regionB;        // and after it
    std::vector<int> regionALines; // 1-based text line of each regionA line
    std::vector<int> regionBLines;
    std::string header;         // blank and comment lines before path_start
    std::string tailComments;   // after the last waypoint, before path_end
};

// Reads text into path: the waypoints, regions, line lists, header and tail
// are cleared first, every other field keeps its value unless a line sets
// it. On failure path holds what was read up to the failing line.
bool parseFlightPath(const std::string& text, FlightPath& path, std::string* error);

// The text form; every key the reader reads is written.
std::string writeFlightPath(const FlightPath& path);

// True when the first line that begins with "path_start" (leading blanks
// aside) also holds "mode=3d"; lines before it are skipped whatever they
// hold. Routes a script to the 3D flight reader or to the flyby compiler.
bool isFlight3DScript(const std::string& text);

// One warning per pose (start first) whose look target is not clearly
// ahead of it in z.
std::vector<std::string> checkFlight3DPath(const FlightPath& path);

// The settings a newly created flight starts with.
void setNewFlightDefaults(FlightRenderSettings& render, FlightSceneSettings& scene);

// Recorded poses as a path: the first becomes the start pose, every further
// one a linear waypoint of framesPerLeg frames (at least 1).
void framesToFlightPath(const std::vector<Camera3D>& poses, int framesPerLeg, FlightPath& path);

} // namespace qve
