/*
 * Holds the limits and defaults of the numeric slider parameters in one compile-time table and
 * answers look-ups by name. Callers either walk the whole table through a span or ask for one key;
 * limiting a value goes through that same key search, so both see the same rows. Nothing here
 * writes to a parameter record: the caller stores whatever comes back.
 */
#include "engine/params.h"

#include <cmath>
#include <cstring>

namespace qve {
namespace {

// The key is the field's own name, so a row can never read another field.
#define QV_RANGE(field, lo, hi, def) \
    { #field, lo, hi, def, [](const QVParams& p) { return double(p.field); } }

// Defaults repeat the member initialisers of QVParams by hand, so change both together. A default
// such as 0.6 is a double while the field holds 0.6f, so the widened reading differs slightly from
// it; compare them as floats.
constexpr ParamRange kRanges[] = {
    QV_RANGE(aiDepthWeight, 0.0, 1.0, 0.0),
    QV_RANGE(anaglyphMode, 0.0, 3.0, 0.0),
    QV_RANGE(colorDepthGamma, 0.1, 5.0, 1.0),
    QV_RANGE(colorDepthGaussian, 0.0, 50.0, 0.0),
    QV_RANGE(colorDepthSmoothness, 0.0, 50.0, 0.0),
    QV_RANGE(colorDepthWeight, 0.0, 1.0, 0.0),
    QV_RANGE(convergence, 0.0, 1.0, 0.5),
    QV_RANGE(depthGamma, 0.1, 5.0, 1.0),
    QV_RANGE(depthMapBlend, 0.0, 1.0, 0.0),
    QV_RANGE(depthMapMode, 0.0, 5.0, 0.0),
    QV_RANGE(depthModelBlend, 0.0, 1.0, 1.0),
    QV_RANGE(depthModelMode, 0.0, 5.0, 0.0),
    QV_RANGE(edgePreservation, 0.0, 1.0, 0.5),
    QV_RANGE(farChannel, 0.0, 2.0, 2.0),
    QV_RANGE(luminanceWeight, 0.0, 1.0, 1.0),
    QV_RANGE(manualAnchorDepth, 0.0, 1.0, 0.5),
    QV_RANGE(maxDisparity, 0.0, 200.0, 0.0),
    QV_RANGE(narrowbandWeight, 0.0, 1.0, 0.0),
    QV_RANGE(nearChannel, 0.0, 2.0, 0.0),
    QV_RANGE(objectFit, 0.0, 1.0, 0.0),
    QV_RANGE(objectThickness, 0.0, 1.0, 1.0),
    QV_RANGE(paintedGamma, 0.1, 5.0, 1.0),
    QV_RANGE(paintedSmoothness, 0.0, 50.0, 0.0),
    QV_RANGE(parallaxAmount, 0.0, 100.0, 20.0),
    QV_RANGE(postBlack, 0.0, 1.0, 0.0),
    QV_RANGE(postBrightness, -1.0, 1.0, 0.0),
    QV_RANGE(postContrast, -1.0, 1.0, 0.0),
    QV_RANGE(postGamma, 0.1, 5.0, 1.0),
    QV_RANGE(postHue, -180.0, 180.0, 0.0),
    QV_RANGE(postSaturation, -1.0, 1.0, 0.0),
    QV_RANGE(postTemperature, -1.0, 1.0, 0.0),
    QV_RANGE(postTint, -1.0, 1.0, 0.0),
    QV_RANGE(postVibrance, -1.0, 1.0, 0.0),
    QV_RANGE(postWhite, 0.0, 1.0, 1.0),
    QV_RANGE(smoothness, 0.0, 50.0, 2.0),
    QV_RANGE(starBrightness, 0.05, 8.0, 1.0),
    QV_RANGE(starCatalogKeepCount, 0.0, 100000.0, 50.0),
    QV_RANGE(starCatalogKeepMetric, 0.0, 1.0, 1.0),
    QV_RANGE(starCatalogKeepPercent, 0.0, 100.0, 1.0),
    QV_RANGE(starCatalogKeepPick, 0.0, 1.0, 0.0),
    QV_RANGE(starCatalogUnmatched, 0.0, 2.0, 0.0),
    QV_RANGE(starCompanionWipe, 0.0, 1.0, 0.0),
    QV_RANGE(starDepthExaggeration, 1.0, 4.0, 1.0),
    QV_RANGE(starDepthModel, 0.0, 3.0, 2.0),
    QV_RANGE(starDepthRange, 0.0, 1.0, 0.6),
    QV_RANGE(starDepthScale, 0.0, 1.0, 0.0),
    QV_RANGE(starEdgeGlow, 0.0, 3.0, 1.0),
    QV_RANGE(starEdgeSoftness, 0.0, 3.0, 1.0),
    QV_RANGE(starFaintBoost, 0.0, 3.0, 0.0),
    QV_RANGE(starFloatation, 0.0, 1.0, 1.0),
    QV_RANGE(starFwhm, 0.6, 16.0, 1.5),
    QV_RANGE(starLimitMag, 6.0, 20.0, 15.0),
    QV_RANGE(starOcclusion, 0.0, 1.0, 0.0),
    QV_RANGE(starPlane, 0.0, 1.0, 0.9),
    QV_RANGE(structureScale, 0.5, 50.0, 2.0),
    QV_RANGE(structureWeight, 0.0, 1.0, 0.3),
    QV_RANGE(wiggleAmplitude, 0.0, 20.0, 3.0),
    QV_RANGE(wiggleFps, 1.0, 60.0, 20.0),
    QV_RANGE(wiggleFrames, 2.0, 120.0, 30.0),
    QV_RANGE(wigglePathAngle, 0.0, 360.0, 0.0),
};

#undef QV_RANGE

// Catches a row added or dropped without updating the count, but not a duplicate key or a row out
// of order.
static_assert(std::size(kRanges) == 60, "the slider table has one row per numeric slider parameter");

} // namespace

// The span views static storage, so it stays valid for as long as the program runs.
std::span<const ParamRange> paramRanges()
{
    return kRanges;
}

const ParamRange* findParamRange(const std::string& key)
{
    for (const ParamRange& row : kRanges) {
        const std::size_t n = std::strlen(row.key);
        // Comparing lengths first rejects prefixes and keeps memcmp within both buffers: "postHue"
        // needs exactly 7 bytes, so a key with an embedded null and further bytes does not match.
        if (n == key.size() && std::memcmp(row.key, key.data(), n) == 0) return &row;
    }
    return nullptr;
}

double clampParam(const std::string& key, double value)
{
    const ParamRange* row = findParamRange(key);
    // A missing row is not an error: "starAbsNearPc" has none, so its value passes through
    // unlimited.
    if (!row || std::isnan(value)) return value;
    // Both limits are inclusive and nothing is rounded: for "postHue" 200 becomes 180, while 2.5
    // for the integer "anaglyphMode" stays 2.5.
    if (value < row->min) return row->min;
    if (value > row->max) return row->max;
    return value;
}

} // namespace qve
