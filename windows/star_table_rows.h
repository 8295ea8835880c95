// The rows of the detected-stars table, their tab-separated text and the
// sprite pictures, as pure functions of the star list: no widget is touched.
// Positions are image pixels, distances parsecs, parallaxes milliarcseconds,
// sky coordinates degrees; a missing value is NaN. Box sizes are multiplied
// in 64 bits and a sprite is read only when its pixel and alpha lists hold
// the whole box. The table reads sprites through a source of its owner's
// list as it is at the moment of the call, and takes a star only for the
// row whose recorded position, box and list sizes it still has.
#pragma once

#include "astrometry/wcs_handle.h"
#include "stars/catalog_star_depths.h"
#include "stars/star_records.h"

#include <QImage>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct StarTableRow {
    int32_t number = 0;     // star-list index + 1; fixed under filters and sorts
    int32_t starIndex = 0;
    int32_t source = 0;     // 0 none, 1 Gaia, 2 Hipparcos, 3 Synthetic
    double ra = 0.0;
    double dec = 0.0;
    bool coordsFromCatalog = false;
    double parallaxMas = 0.0;
    double magnitude = 0.0;
    double distancePc = 0.0;
    double depth = 0.0;
    bool rendered = false;
    bool edited = false;
    bool erased = false;
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;
    int32_t spriteWidth = 0;
    int32_t spriteHeight = 0;
    // What the row's star looked like, so a star met later through a
    // source can be told from another star under the same index.
    int32_t boxX = 0;
    int32_t boxY = 0;
    uint64_t pixelValues = 0;
    uint64_t coverageValues = 0;
};

// The star at an index of the owner's list as the list is now, or null
// past its end. The list may have changed since the rows were built; the
// table takes a star only through starForRow.
using StarSpriteSource = std::function<const qve::Star*(int starIndex)>;

// A source over a list the caller keeps alive at that address.
StarSpriteSource starSourceOver(const std::vector<qve::Star>* stars);
// The row was built from this star: same position (NaN equal to NaN), box
// and pixel and alpha list sizes.
bool starFitsRow(const qve::Star& star, const StarTableRow& row);
// The row's own star through source; null without a source, when the source
// has no star at the row's index or has another star there.
const qve::Star* starForRow(const StarSpriteSource& source, const StarTableRow& row);

// One row per star in star-list order. erasures may be null (no row edited).
std::vector<StarTableRow> buildStarTableRows(const std::vector<qve::Star>& stars,
                                             const qve::StarCatalogMatch& matches, const qve::Wcs& wcs,
                                             const std::vector<qve::StarErasure>* erasures);

// The rows of buildStarTableRows again after a render changed what it
// writes per star (depth, hidden, own distance) but not the sprites,
// positions, catalogue matches, solution or erasures the rows were built
// from: previous (rows in star-list order, one per star) with those fields
// read again, the sprite and erasure scans and the sky positions kept.
// Falls back to a full build when previous does not fit stars.
std::vector<StarTableRow> restampStarTableRows(std::vector<StarTableRow> previous,
                                               const std::vector<qve::Star>& stars,
                                               const qve::StarCatalogMatch& matches, const qve::Wcs& wcs,
                                               const std::vector<qve::StarErasure>* erasures);

// "Gaia", "Hipparcos", "Synthetic", else "-".
const char* starSourceName(int source);

// Header line and one line per row, each ended by "\n"; points as decimal
// separators whatever the locale; NaN and infinite fields empty.
QString starTableToText(const std::vector<StarTableRow>& rows);

// The 40 x 40 thumbnail; the plain background when the sprite is unusable.
QImage makeStarThumbnail(const qve::Star& star);
// Clipboard picture (ARGB32, alpha = coverage); null without a usable sprite.
QImage makeSpriteCopyImage(const qve::Star& star);
// PNG picture: shaded sprite, a 4-pixel gap, the coverage as grey; null
// without a usable sprite.
QImage makeSpriteSaveImage(const qve::Star& star);

// ---- the sprite tone curve, shared with the sprite view ----

// Channel count as the table reads it: 1 when not positive.
int starChannelCount(const qve::Star& star);
// The pixel and alpha lists hold the whole box of a box wider and higher than 0.
bool starHasUsableSprite(const qve::Star& star);
// Largest of the box's pixel values, from 0; 0 without a usable sprite.
float starOwnPeak(const qve::Star& star);
// clamp(v / peak, 0, 1) ^ (1 / 2.2) x coverage x 255, rounded, clamped to
// 0..255; 0 for a peak of 0 or less.
int starToneCurve(float value, float peak, double coverage);
// The w x h picture of shaded pixels against peak: coverage from alpha,
// each colour raised to at least the background. Null without a usable
// sprite or with a peak of 0 or less.
QImage makeShadedSprite(const qve::Star& star, float peak);

// The dark background behind sprites: (12, 12, 16).
inline constexpr QRgb kSpriteBackground = 0xff0c0c10u;
