// Residual star detection: finds the stars of an image that holds nothing
// but star light (an AI separation's difference or a loaded stars layer),
// with splitting of welded stars, blend-into-glow erasures and removal of
// faint companions in a bright star's glow. Inputs by const reference or
// nullable pointer, results into caller-owned outputs; nothing is reported.
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <cstdint>
#include <vector>

namespace qve {

// stars is cleared, then filled in detection order and capped to the
// brightest params.maxStars (no cap with a region mask). starless (may be
// null) lends its fine texture to erased areas. restore (may be null) is
// reset to the residual's size and receives the star light that
// to-background erasures keep out of the sprites; the caller adds it to its
// starless image. regionMask (may be null; width x height bytes) limits the
// stars to regions that touch a non-zero byte.
void detectStarsFromResidual(const Image& residual, std::vector<Star>& stars,
                             const StarDetectParams& params, const Image* starless,
                             const std::vector<StarErasure>* erasures, Image* restore,
                             const std::vector<uint8_t>* regionMask);

} // namespace qve
