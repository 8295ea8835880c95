// Records of the star layer: plain copyable values on standard types only,
// default-constructed to the detectors' and depth model's defaults. A star
// list is a std::vector<Star>; an erasure list a std::vector<StarErasure>.
// Star positions put pixel centres at whole numbers; sprites are stored
// pixel-interleaved (channel fastest) with one alpha per box pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace qve {

// The numbers are stored in the parameter text and must never change.
enum StarErasureMode : int32_t {
    EraseRemove = 0,        // sprite loses coverage, light leaves the picture
    EraseToBackground = 1,  // sprite loses coverage, light stays as background
    EraseIntoGlow = 2,      // sprite keeps coverage, pixels sink into the halo
};

struct Star {
    double x = 0.0;
    double y = 0.0;
    float depth = 0.5f;      // 0 far .. 1 near; negative = no depth, not drawn
    float brightness = 0.0f; // peak above background; the only ranking value
    float distancePc = 0.0f; // > 0 marks a synthetic (catalogue) star
    int32_t boxX = 0;
    int32_t boxY = 0;
    int32_t boxW = 0;
    int32_t boxH = 0;
    int32_t channels = 1;
    bool hidden = false;
    std::vector<float> pixels; // (row * boxW + col) * channels + channel
    std::vector<float> alpha;  // row * boxW + col, 0..1
};

struct StarErasure {
    double x = 0.0;
    double y = 0.0;
    double radius = 3.0;  // full strength out to here
    double feather = 1.5; // soft rim outside radius
    int32_t mode = EraseRemove;
};

// Strength of one erasure at image point (px, py): 1 out to radius, a
// smoothstep down to 0 at radius + feather. A feather of 0 is taken as
// 1e-6 so the erasure acts as a hard disc. Overlapping erasures combine by
// maximum, never by sum; that is the caller's business.
double erasureStrength(const StarErasure& erasure, double px, double py);

struct StarDetectParams {
    float bgScale = 6.0f;
    float threshold = 6.0f;       // seed threshold in spreads; grow at 0.4 of it
    float minBrightness = 0.1f;
    int32_t maxStarRadius = 14;
    float companionWipe = 0.0f;   // 0 = off
    int32_t peakSeparation = 3;
    float minProminence = 0.02f;
    float splitPersistence = 0.0f; // 0 = off
    int32_t glowMarginMax = 8;
    int32_t maxStars = 2000000;   // <= 0 = no cap
    bool softEdges = true;
    float edgeGlow = 1.0f;
    float edgeSoftness = 1.0f;
};

struct StarDepthSettings {
    int32_t mode = 2;          // 0 plane, 1 by brightness, 2 scattered; others act as 0
    float plane = 0.9f;
    float range = 0.6f;
    float floatation = 1.0f;
    float nearPull = 0.0f;
    int32_t keepTop = 0;       // 0 = every visible star
};

} // namespace qve
