// The point scene of 3D flights: the image and its depth map as a regular
// grid of coloured points, and the stars as sprites with depths of their
// own. Coordinates are in units of the source image height H: a source
// pixel (px, py) lies at x = px/H - (W/H)/2, y = py/H - 0.5 on the image
// plane, and depth d (1 near) at z = (1 - d) * scale. Renderers place an
// element at (x s, y s, z), s = (z + refDist)/refDist, on the ray from the
// reference camera at (0, 0, -refDist).
#pragma once

#include "animation/flight_path.h"
#include "engine/image.h"
#include "stars/star_records.h"

#include <vector>

namespace qve {

struct CloudPoint {
    float x, y, z;
    float r, g, b;
};
static_assert(sizeof(CloudPoint) == 24, "the GPU uploads the point array unchanged");

struct StarPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float fluxR = 0.0f, fluxG = 0.0f, fluxB = 0.0f; // light of the sprite per channel
    int w = 0, h = 0;                               // sprite box in source pixels
    int channels = 1;
    std::vector<float> pixels; // row by row, channels values per pixel
    std::vector<float> alpha;  // one per pixel, or empty
};

struct FlightScene {
    std::vector<CloudPoint> points;
    std::vector<StarPoint> stars;
    float footprint = 0.0f;  // world size of one grid cell
    float pixelSize = 0.0f;  // world size of one source pixel at z = 0
    float refDist = 0.96f;
    float zMid = 0.0f;       // z of the pivot plane
};

// Rebuilds scene from image (1 or 3+ planes), depth (first plane, 1 near)
// and stars (depths assigned; negative depth = not drawn).
void buildPointCloud(const Image& image, const Image& depth, const std::vector<Star>& stars,
                     const FlightSceneSettings& settings, FlightScene& scene);

} // namespace qve
