// Numbers as text, independent of the process locale (Qt sets the C locale
// from the environment, so printf and strtod would follow the user's
// decimal comma). Readers follow the syntax of C's strtod in the "C"
// locale; writers give exactly what printf gives for the named conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qve {

// The longest number at the start of text as strtod reads it: leading C
// white space, an optional sign, decimal or 0x-hexadecimal digits, "inf",
// "infinity", "nan". Overflow gives an infinity and underflow zero, as
// strtod does. Returns the characters consumed, 0 when no number starts
// there (value is then untouched).
std::size_t readCNumber(std::string_view text, double& value);

// The same for a single-precision number, as strtof (and scanf's "%f")
// reads it: decimal text is rounded once, straight to float.
std::size_t readCFloat(std::string_view text, float& value);

// A double rounded to the nearest float, defined for every value: beyond
// the float range it gives the largest float up to the rounding midpoint
// and an infinity from there on, as the hardware's conversion would.
float narrowToFloat(double v);

// printf "%.<decimals>f" and "%.<digits>g".
std::string formatFixed(double value, int decimals);
std::string formatGeneral(double value, int digits);

} // namespace qve
