// Real star depths: detected stars of a plate-solved image matched to the
// installed star catalogue and the built-in bright-star table, their log
// distances mapped onto a band of the depth range and blended with the
// scene's depth map. Star positions and box sizes are image pixels of the
// depth map; distances are parsecs; depths 0 far .. 1 near, -1 = no depth.
// Results go into caller-owned outputs; optional outputs are pointers that
// may be null; nothing throws and no thread is started.
#pragma once

#include "astrometry/catalog_set.h"
#include "astrometry/wcs_handle.h"
#include "engine/image.h"
#include "stars/star_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qve {

struct CatalogDepthSettings {
    int32_t unmatched = 0;     // 0 scattered depth, 1 depth by brightness, 2 none unless kept
    int32_t keepBright = 1;    // with unmatched = 2: keep a selection of the unmatched stars
    int32_t keepPick = 0;      // 0 the brightest, 1 balanced over brightness
    int32_t keepMetric = 1;    // 1 keepCount stars, 0 keepPercent percent of them
    float keepPercent = 1.0f;
    int32_t keepCount = 50;
    int32_t depthScale = 0;    // 0 relative, 1 absolute
    float exaggeration = 1.0f; // below 1 acts as 1
    float absNearPc = 3.0f;
    float absFarPc = 5000.0f;
    float limitMag = 18.0f;    // faintest magnitude of the cone query
};

// The per-star match of the last matching, kept with the document so that
// calls with unchanged stars, catalogue, solution and depth-map size skip
// the catalogue query and the matching.
struct StarCatalogMatch {
    std::string key;
    std::vector<uint8_t> source;      // 0 unmatched, 1 star catalogue, 2 bright-star table
    std::vector<double> logDistances; // log10(max(distance, 1)), 0 when unmatched
    std::vector<double> distances;    // parsecs, 0 when unmatched
    std::vector<double> raDeg;        // NaN when unmatched
    std::vector<double> decDeg;
    std::vector<float> magnitudes;
    int brightInField = 0;            // bright-table stars projecting into the image
};

struct CatalogDepthFit {
    int starCount = 0;
    int matchedCount = 0;  // matched stars that kept a depth
    int brightInField = 0;
    double nearestPc = 0.0;
    double farthestPc = 0.0;
    std::string origin = "catalog";
    std::string description;
    std::vector<uint8_t> source;
    std::vector<double> distances;
};

// True when depths were assigned; on false no star depth changed. The
// report, when given, is reset first whatever happens.
bool assignCatalogStarDepths(const Image& depthMap, std::vector<Star>& stars, const StarDepthSettings& depth,
                             const CatalogDepthSettings& settings, const Wcs& wcs, const StarCatalogSet& catalogs,
                             double epoch, CatalogDepthFit* report, StarCatalogMatch* cache);

// The cache key of a matching: depth-map size, star count and a 64-bit hash
// of every input the matching reads (star positions, brightness and boxes,
// the magnitude limit, the catalogue files, the epoch and the solution).
std::string catalogMatchKey(const Image& depthMap, const std::vector<Star>& stars,
                            const CatalogDepthSettings& settings, const Wcs& wcs, const StarCatalogSet& catalogs,
                            double epoch);

// Least-squares line log10(distance) = slope * depth + intercept over the
// matched stars with a depth; false when fewer than two or degenerate.
// The outputs are written only on success.
bool catalogDepthFit(const std::vector<Star>& stars, const CatalogDepthFit& report, double* slope,
                     double* intercept, double* minDepth, double* maxDepth, double* minDistancePc,
                     double* maxDistancePc);

// Which of the unmatched stars (given by brightness) keep a depth when
// unmatched stars are omitted: 1 = keep, one entry per input.
std::vector<uint8_t> selectCatalogStars(const std::vector<float>& brightness, const CatalogDepthSettings& settings);

} // namespace qve
