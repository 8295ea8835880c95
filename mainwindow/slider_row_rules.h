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

// Rows whose range follows the open image ("Max stars" ranges over the
// stars found): the slider shows a value clamped to the range it has now
// and holds the value itself until a range can show it or the user moves
// the slider, so the record gets back the value it gave, not the clamp.
// Sets the slider to the value, holding it when the range cannot show it.
void showHeldValue(QSlider* slider, int value);
// The held value, else the slider's own.
int heldValue(const QSlider* slider);
// A new maximum: the slider shows the held (or its own) value within it.
void setHeldMaximum(QSlider* slider, int maximum);
// The user chose a value of their own.
void dropHeldValue(QSlider* slider);
