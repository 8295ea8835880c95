// Private to animation/: how the 3D path reader and the camera code
// compiler read a line and a number, so both see a line the same way.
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

} // namespace qve::flighttext
