// One ring of the star overlay as the preview's rings item draws it: image
// pixels, radius in pixels, colour 0xRRGGBB.
#pragma once

#include "app/star_rings_item.h"

using StarMarker = StarRing;
