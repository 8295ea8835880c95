// Fading a finished star sprite under the erasures collected near it. The
// star is modified in place; the look-up is read only.
#pragma once

#include "stars/erasure_lookup.h"
#include "stars/star_records.h"

namespace qve {

// Cuts each sprite pixel's coverage by the cover strength at it. Returns
// whether anything above 1e-4 coverage is left; true at once when no
// erasure was collected.
bool fadeStarSprite(Star& star, const ErasureHits& hits);

} // namespace qve
