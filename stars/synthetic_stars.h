// Synthetic star layers for plate-solved images: every catalogue and
// bright-table star projecting into (or up to 200 pixels around) the frame
// becomes a Gaussian sprite with its real colour and a depth from its real
// distance. Positions are image pixels of the solution; magnitudes V (bright
// table) or the catalogue's; distances parsecs; colour indices on the BP-RP
// scale, -99 = unknown. Outputs are caller-owned lists, appended to.
#pragma once

#include "astrometry/star_catalog.h"
#include "astrometry/wcs_handle.h"
#include "stars/star_records.h"

#include <cstdint>
#include <vector>

namespace qve {

struct SyntheticStarSettings {
    float limitMag = 15.0f;      // catalogue stars fainter than this are skipped
    float brightness = 1.0f;     // flux scale
    float fwhm = 1.5f;           // pixels
    float plane = 0.9f;
    float range = 0.6f;
    float exaggeration = 1.0f;
    int32_t depthScale = 0;      // 1 absolute, otherwise relative
    float absNearPc = 3.0f;
    float absFarPc = 5000.0f;
    float epoch = 2016.0f;       // years, for the bright table's proper motions
    float faintBoost = 0.0f;     // 0 = plain magnitudes; larger compresses the flux range
};

// Appends the synthetic stars of the frame to out (colour sprites for three
// or more channels, grey otherwise); nothing for an invalid solution or an
// empty frame.
void collectSkyStars(const std::vector<CatalogStar>& catalogStars, const Wcs& wcs, int width, int height,
                     int channels, const SyntheticStarSettings& settings, std::vector<Star>& out);

// Star colour of a colour index, saturation boosted; white for an index of
// -90 or less.
void colourIndexToRgb(double index, float* r, float* g, float* b);

} // namespace qve
