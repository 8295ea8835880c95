// Private to animation/: how the 3D path reader and the camera code
// compiler read a line and a number, so both see a line the same way, and
// the message both give when a flight would outgrow kMaxFlightFrames.
#pragma once

#include <string>
#include <string_view>

namespace qve::flighttext {

// The line cut at its first '#' with its leading spaces, tabs, CR and LF
// removed (trailing ones stay); empty for a blank or comment line.
std::string_view cutLine(std::string_view line);

// A decimal number at the start of text: leading spaces and tabs, an
// optional sign, digits with an optional fraction and exponent. Returns the
// characters consumed, 0 (value untouched) when no number starts there.
std::size_t readDecimal(std::string_view text, double& value);

// value truncated toward zero and saturated to the int range (NaN: 0).
int truncateToInt(double value);

// "the flight would have more than 1000000 frames"
std::string tooManyFramesMessage();
// True for that message, bare or after a "line N: " prefix.
bool isTooManyFrames(const std::string& error);

} // namespace qve::flighttext
