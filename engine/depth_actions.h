// The depth editor's region edits and their replay onto a depth map. Inputs
// by const reference, results into caller-owned images; only plane 0 of a
// depth map or mask is read and written. Nothing here reports an error: an
// empty base gives an empty result, a region that selects nothing changes
// nothing.
#pragma once

#include "engine/image.h"
#include "engine/mask_filters.h"

#include <cstdint>
#include <vector>

namespace qve {

// Effect codes of DepthAction::type.
enum DepthEffect : int32_t {
    kDepthOffset = 0,     // p1 signed offset
    kDepthBlur = 1,       // p1 radius as a fraction of the shorter side, x 0.1
    kDepthSpherize = 2,   // p1 height; p3 == 1 pushes inward
    kDepthBumpDark = 3,   // p1 strength, p2 darkness threshold; reads the guide
    kDepthFlatten = 4,    // p1 level; p3 == 1 uses the weighted mean instead
    kDepthGradient = 5,   // p1 start, p2 end, gradient direction in degrees
    kDepthHistogram = 6,  // p1 in black, p2 in white, p4 midtones, p5/p6 out low/high
    kDepthContour = 7,    // p1 strength, p2 peak distance, p3 == 1 pinch, p4 smoothness
    kDepthPosterize = 8,  // p1 levels
    kDepthNone = 9,
};

// One region edit. A cover of another size than the depth (or an empty one)
// edits the whole image at full weight.
struct DepthAction {
    Image cover;          // 1 channel, 0 outside .. 1 inside
    float feather = 0.0f; // box-filter radius, rounded to whole pixels
    int32_t grow = 0;     // dilate (> 0) or erode (< 0) before feathering
    int32_t type = 0;     // DepthEffect
    double p1 = 0.2;
    double p2 = 0.5;
    int32_t p3 = 0;
    double p4 = 0.5;
    double p5 = 0.0;
    double p6 = 1.0;
    double gradient = 0.0; // degrees
    double amount = 1.0;   // scales the coverage; 0 or below does nothing

    // The cover grown and feathered as the action applies it.
    void selectionMask(Image& out) const;
};

// Applies one action to plane 0 of depth through the refined mask; guide
// (may be empty) is the darkness reference of Bump dark.
void applyDepthAction(Image& depth, const DepthAction& action, const Image& mask, const Image& guide);

// out = base with every action applied in list order.
void applyDepthActions(const Image& base, const std::vector<DepthAction>& actions, const Image& guide,
                       Image& out);

// Brings one action to another working size: the cover resampled when its
// size differs (area averaging), and what is measured in pixels (feather,
// grow, Contour's peak distance) scaled by `factor`. Blur's radius is a
// fraction of the shorter side and stays as it is.
void scaleDepthAction(DepthAction& action, int width, int height, double factor);

} // namespace qve

using qve::scaleDepthAction;
