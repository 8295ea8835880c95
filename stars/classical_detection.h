// Classical star detection: finds the stars of a photograph against a
// blurred background model and separates them into a sprite layer and a
// starless image. Inputs by const reference, results into caller-owned
// outputs; nothing is reported and no image content makes it throw.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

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
// so no fresh memory is touched (it is slow to touch). What they hold
// between calls means nothing.
struct StarDetectScratch {
    Image background;  // one plane per channel of the picture
    std::vector<float> residual;
    std::vector<unsigned char> visited;
};

// The same in the scratch's planes; the same results.
void detectStars(const Image& source, std::vector<Star>& stars, Image& starless,
                 const StarDetectParams& params, const std::vector<StarErasure>* erasures,
                 StarDetectScratch& scratch);

} // namespace qve
