// Private to animation/: the numbers of one 3D flight frame that both
// flight renderers (processor and OpenGL) derive from the scene, camera and
// render settings, so the two cannot drift apart. Doubles where the CPU
// renderer computes in double; the renderers convert to float themselves.
#pragma once

#include "animation/flight_renderer.h"

namespace qve {

// Up to this splat radius the Gaussian is normalised by the exact sum of
// its pixel weights; beyond it (a splat larger than any frame) by the
// continuous mass inside 2 sigma, 1 - e^-2, which the sum then matches to
// about 1e-5.
inline constexpr float kExactNormRadius = 4096.0f;

struct FlightFrameSetup {
    int W = 1, H = 1, K = 1;  // output size, samples per point
    float invK = 1.0f;
    float k3d = 1.0f;         // structure blend, 0..1
    float refDist = 0.96f;
    float pixelScale = 1.0f;  // output pixels per source pixel at z = 0
    double focal = 1.0;
    CameraBasis basis{};      // with roll, for projection
    CameraBasis card{};       // roll-free, for the structure blend
    float blurSigma = 0.0f;   // close-up blur; 0.5 or more splits the frame
    int blurRadius = 0;       // its box radius for three passes, 0 without blur
};

// The largest box radius: past the frame a wider box only repeats the edge
// samples, and this keeps 2r + 1 and every index sum far inside the int
// range whatever strength a caller sets.
inline constexpr int kMaxBlurRadius = 1 << 30;

// The scene enters by its numbers (the GPU keeps only those): pixel size,
// reference distance and pivot depth, and whether it has points at all.
FlightFrameSetup flightFrameSetup(float pixelSize, float sceneRefDist, float zMid, bool hasPoints,
                                  const Camera3D& camera, const FlightRenderSettings& settings);

} // namespace qve
