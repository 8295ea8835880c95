// The document's parameter record and the range table of its slider
// parameters. The record is a plain value: every render, preset, project and
// worker thread takes its own copy and the engine reads it by const
// reference. Field names double as keys of the parameter text; "bool" is one
// byte, "int" signed 32-bit, "float" single precision. The range table is
// immutable static data, so its look-ups are reentrant.
#pragma once

#include "stars/star_records.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qve {

struct QVParams {
    bool luminanceEnabled = true;
    float luminanceWeight = 1.0f;
    float structureWeight = 0.3f;
    float structureScale = 2.0f;
    float aiDepthWeight = 0.0f;
    bool narrowbandEnabled = false;
    float narrowbandWeight = 0.0f;
    int32_t nearChannel = 0;  // 0 red, 1 green, 2 blue
    int32_t farChannel = 2;
    bool invertDepth = false;
    float smoothness = 2.0f;
    float edgePreservation = 0.5f;
    float depthGamma = 1.0f;
    bool colorDepthEnabled = false;
    float colorDepthWeight = 0.0f;
    std::string colorDepthEntries;  // UTF-8 entry records
    float colorDepthGamma = 1.0f;
    float colorDepthSmoothness = 0.0f;
    float colorDepthGaussian = 0.0f;
    bool starSeparationEnabled = true;
    int32_t starInputMode = 0;  // set by the main window: 0, 1 star mask, 2 pair, 3 synthetic
    float starPlane = 0.9f;
    float starFloatation = 1.0f;
    bool starMaskPerStar = false;
    bool syntheticStarsEnabled = false;  // never written to any text
    float starLimitMag = 15.0f;
    float starBrightness = 1.0f;
    float starFwhm = 1.5f;
    float starFaintBoost = 0.0f;
    int32_t starDepthModel = 2;  // 0 flat, 1 brightness, 2 scattered, 3 catalogue
    float starDepthRange = 0.6f;
    int32_t starMaxRendered = 0;  // 0 = no cap
    float starOcclusion = 0.0f;
    bool starSoftEdges = true;
    float starEdgeGlow = 1.0f;
    float starEdgeSoftness = 1.0f;
    float starCompanionWipe = 0.0f;
    bool starClusterSplit = true;
    int32_t starCatalogUnmatched = 0;  // 0 scattered, 1 brightness, 2 omit
    bool starCatalogKeepBright = true;
    int32_t starCatalogKeepPick = 0;    // 0 brightest, 1 balanced
    int32_t starCatalogKeepMetric = 1;  // 1 count, 0 percentage
    float starCatalogKeepPercent = 1.0f;
    int32_t starCatalogKeepCount = 50;
    int32_t starDepthScale = 0;  // 0 relative, 1 absolute
    float starDepthExaggeration = 1.0f;
    float starAbsNearPc = 3.0f;
    float starAbsFarPc = 5000.0f;
    bool depthMapEnabled = false;
    float depthMapBlend = 0.0f;
    int32_t depthMapMode = 0;  // 0 normal, 1 lighten, 2 darken, 3 add, 4 subtract, 5 screen
    float paintedSmoothness = 0.0f;
    float paintedGamma = 1.0f;
    bool depthModelEnabled = true;
    float depthModelBlend = 1.0f;
    bool depthEditShowSource = false;
    float depthEditSourceOpacity = 0.7f;
    int32_t depthModelMode = 0;  // coded as depthMapMode
    bool resolveDistance = false;
    float objectFit = 0.0f;
    float objectThickness = 1.0f;
    bool manualAnchorOn = false;
    float manualAnchorDepth = 0.5f;
    float anchorDistancePc = 0.0f;  // 0 = none given
    int32_t anchorDistanceUnit = 1; // 0 ly, 1 kly, 2 Mly, 3 pc, 4 kpc
    bool starlessInUse = false;     // never written to any text
    bool floorAuto = true;
    float backgroundFloor = 0.05f;
    float parallaxAmount = 20.0f;
    float convergence = 0.5f;
    bool autoConvergence = true;
    float maxDisparity = 0.0f;  // 0 = no comfort clamp
    bool swapEyes = false;
    int32_t anaglyphMode = 0;  // 0 color, 1 half-color, 2 gray, 3 optimized
    bool postEnabled = true;
    float postBlack = 0.0f;
    float postWhite = 1.0f;
    float postGamma = 1.0f;
    float postBrightness = 0.0f;
    float postContrast = 0.0f;
    float postTemperature = 0.0f;
    float postTint = 0.0f;
    float postSaturation = 0.0f;
    float postVibrance = 0.0f;
    float postHue = 0.0f;  // degrees
    int32_t wiggleFrames = 30;
    int32_t wiggleFps = 20;
    int32_t flybyFrameW = 0;  // 0 = whole source image
    int32_t flybyFrameH = 0;
    float wiggleAmplitude = 3.0f;
    float wigglePathAngle = 0.0f;  // degrees, 0 horizontal
    bool wiggleCircular = false;
    std::vector<StarErasure> starErasures;
};

// One row of the range table: the slider limits and default of a numeric
// parameter, and a reader giving the field as a double (ints exactly,
// floats widened).
struct ParamRange {
    const char* key;
    double min;
    double max;
    double defaultValue;
    double (*get)(const QVParams& params);
};

// The 60 rows, sorted by key in ascending byte order.
std::span<const ParamRange> paramRanges();

// The row whose key has exactly these bytes (case-sensitive), or null.
const ParamRange* findParamRange(const std::string& key);

// value limited to the key's row; unchanged without a row or when NaN.
double clampParam(const std::string& key, double value);

} // namespace qve

// The window and file code name the table and its look-ups unqualified.
using qve::ParamRange;
using qve::findParamRange;
using qve::clampParam;
