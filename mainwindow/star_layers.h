// Image and key helpers of the star layer and the depth stages: the composite of a stars +
// starless pair, the clamped addition of light back into a working image and
// the erasure part of the star cache keys. Samples are planar floats as in
// qve::Image; sums are limited to 1 from above only (float data may be
// negative and stays so).
#pragma once

#include "engine/image.h"
#include "stars/star_records.h"

#include <QString>

#include <vector>

// A number as the cache keys write it: general notation, 7 significant
// digits.
QString keyNumber(double v);

// The erasures as key text: "e0", or "e<count>" and ":x,y,radius,feather,mode"
// per erasure (x, y with 10 significant digits, radius and feather with 6).
QString erasureKey(const std::vector<qve::StarErasure>& erasures);

// Stars layer added onto the starless layer at the starless size; a stars
// layer of another size is sampled nearest-neighbour. Three channels when
// either input has more than two, else one.
qve::Image composeStarLayers(const qve::Image& starless, const qve::Image& stars);

// target += addend per shared plane, limited to 1; nothing when the sizes
// differ or either image is empty.
void addImageClamped(qve::Image& target, const qve::Image& addend);
