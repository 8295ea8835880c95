// How slider rows meet numbers: a row holds an integer position, the value
// is position x scale, and a value goes back to a position by dividing by
// the scale and rounding halves away from zero. Positions coming from
// outside numbers are limited to the slider's own range first, so a NaN,
// infinite or huge value can never reach an integer conversion.
#pragma once

#include <string>

class QSlider;

// The range table's limits of a key in slider positions; 0 without a row
// or with scale 0.
int paramSliderMinimum(const std::string& key, double scale);
int paramSliderMaximum(const std::string& key, double scale);

// Enables or disables the slider together with the label and value field
// of its own row.
void setSliderRowEnabled(QSlider* slider, bool enabled);

// The position for value / divisor within [minimum, maximum]; a NaN gives
// `fallback`.
int sliderPosition(double value, double divisor, int minimum, int maximum, int fallback);

// Sets the slider to the position of value / divisor (NaN keeps it).
void setSliderFromValue(QSlider* slider, double value, double divisor);
