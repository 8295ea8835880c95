// Tone and colour adjustments of the post section, applied to a finished
// picture in place. The parameter record is read by const reference; no
// error is reported (an empty picture is left alone).
#pragma once

#include "engine/image.h"
#include "engine/params.h"

namespace qve {

// Levels, gamma, brightness and contrast on every colour plane (plane 0
// only for 1- and 2-channel pictures); then, on RGB pictures, warmth and
// tint, saturation and vibrance, and hue rotation, in that order. Nothing
// happens while the post section is off or every value is neutral.
void applyColorPost(Image& picture, const QVParams& params);

// True when the post values leave any picture unchanged (exact comparison;
// a NaN is not neutral). The on/off switch is not consulted.
bool isColorPostNeutral(const QVParams& params);

} // namespace qve
