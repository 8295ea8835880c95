// Classical star detection: finds the stars of a photograph against a
// blurred background model and separates them into a sprite layer and a
// starless image. Inputs by const reference, results into caller-owned
// outputs; nothing is reported and no image content makes it throw.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cstdint>
#include <vector>

namespace qve {

// stars is cleared and filled in detection order (capped to the brightest
// params.maxStars); starless becomes a copy of source with every detected
// star's light taken out (kept where a to-background erasure covers it).
// erasures may be null. Stars leave with depth 0.5, or -1 when an erasure
// hid them.
void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures);

// The full-size working planes of a detection, kept by a caller that
// detects again and again in pictures of one size: their storage is reused,
// so no fresh memory is touched (it is slow to touch). The caller names the
// state of the picture by sourceRevision, a number it changes whenever the
// picture's samples may have changed (0: unknown); the background, the
// residual above it and the residual's statistics hang on the picture and
// the background scale alone, and are kept for the revision and scale they
// were made at (a new threshold, say, does not blur the picture again).
// What the other planes hold between calls means nothing.
struct StarDetectScratch {
    uint64_t sourceRevision = 0;
    Image background;  // one plane per channel of the picture
    std::vector<float> residual;
    std::vector<unsigned char> visited;
    // What background and residual were made from (keptRevision 0: nothing;
    // it stays the revision of the last detection that made them even when
    // the caller has lent their storage elsewhere since).
    uint64_t keptRevision = 0;
    float keptScale = 0.0f;
    double keptMedian = 0.0, keptSpread = 0.0;
};

// The same in the scratch's planes; the same results.
void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures,
                 StarDetectScratch& scratch);

} // namespace qve
