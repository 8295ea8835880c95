// The CPU renderer of 3D flights: every cloud point drawn as jittered soft
// splats, an optional close-up blur, the stars as sharp sprites or point
// splats, the result clamped to 0..1 (the caller grades it). World axes as
// the scene's (x right, y down, z into the scene); output pixel (i, j)
// covers x in [i, i+1), y in [j, j+1), rows top-down. One frame uses 1 to
// 8 threads, each accumulating into a buffer of its own, joined before the
// call returns; the buffers are reserved first, and a frame runs on fewer
// threads when memory is short for one buffer each.
#pragma once

#include "animation/flight_path.h"
#include "animation/flight_scene.h"
#include "engine/image.h"

#include <string>

namespace qve {

struct CameraBasis {
    double right[3];
    double up[3];      // (0, -1, 0) for the default camera: image rows grow with y
    double forward[3];
};

CameraBasis cameraBasis(const Camera3D& camera);

// out becomes 3 planes of max(1, width) x max(1, height). False, with out
// empty and "not enough memory for a W x H flight frame" in error, when the
// frame and one buffer for one thread do not fit in memory.
bool renderFlightFrame(const FlightScene& scene, const Camera3D& camera, const FlightRenderSettings& settings,
                       Image& out, std::string* error = nullptr);

// One box average of radius r along rows (H) or columns (V) of a w x h
// plane, indices clamped at the edges (a box wider than the plane counts
// the edge samples as often as it reaches past them); r < 1 copies. O(1)
// per sample whatever r.
void boxPassH(const float* src, float* dst, int w, int h, int r);
void boxPassV(const float* src, float* dst, int w, int h, int r);

} // namespace qve
