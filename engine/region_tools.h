// Region tools of the depth editor: filling outlines and ellipses, the
// depth-similarity wand, moving a region's mask, and sampling a layer for
// the cross-section ruler. They read and write plane 0 of single-channel
// images; masks are written into caller-allocated images, layers are read
// by const reference; nothing keeps state.
#pragma once

#include "engine/depth_actions.h"
#include "engine/image.h"

#include <vector>

namespace qve {

// A point in image pixels; pixel (i, j) covers [i, i + 1) x [j, j + 1).
struct ImagePoint {
    double x = 0.0;
    double y = 0.0;
};

// Clears mask and sets to 1 every pixel whose centre lies inside the closed
// outline (even-odd rule) or, with ellipse, inside the ellipse inscribed in
// the box spanned by the first two points. Fewer than two points: cleared
// only.
void rasterizeOutline(const std::vector<ImagePoint>& outline, bool ellipse, Image& mask);

// Clears mask (allocated at the layer's size) and sets to 1 the 4-connected
// pixels reachable from the seed whose layer value lies within tolerance of
// the seed's value.
void floodFillRegion(const Image& layer, int seedX, int seedY, double tolerance, Image& mask);

// action.cover = source scaled about (centreX, centreY) by scaleX, scaleY
// (each at least 0.02), rotated by angle radians, then moved by
// (offsetX, offsetY); bilinear, 0 outside the source. An empty source
// gives an empty cover.
void transformLayer(const Image& source, double centreX, double centreY, double angle, double scaleX,
                    double scaleY, double offsetX, double offsetY, DepthAction& action);

// Bilinear sample of plane 0 at (x, y), coordinates held to the image; 0 for
// an empty layer.
double sampleBilinear(const Image& layer, double x, double y);

// Samples the layer along the segment (about one sample per pixel, both
// ends included), each the mean of three taps across the line, held to
// 0..1. length receives the segment's length; false for an empty layer or a
// segment shorter than one pixel.
bool sampleAlongSegment(const Image& layer, ImagePoint start, ImagePoint end, std::vector<float>& samples,
                        double& length);

} // namespace qve
