// Number reading and writing of the flyby texts, independent of the
// process locale. Readers follow the standard C conversion's syntax
// (decimal, hexadecimal, inf and nan forms); writers follow the printf
// conversions the texts are defined by. Integer conversions saturate, so no
// value from a text can overflow an int.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qve::flybytext {

// Longest number at the start of text (after leading C white space, without
// a sign: in expressions a sign is an operator). Returns the characters
// consumed (0 when there is no number).
std::size_t parseNumberPrefix(std::string_view text, double& value);

// The whole of text is one number, an optional sign allowed.
bool parseWholeNumber(std::string_view text, double& value);

// The whole of text is a base-10 integer with an optional sign; the value
// saturates at the int64 range.
bool parseWholeInteger(std::string_view text, int64_t& value);

// value rounded half away from zero and saturated to +-2e9; a NaN gives
// the lower bound so that every range check refuses it.
int roundToInt(double value);

// value + 0.5 truncated toward zero, saturated to the int range (NaN: 0).
int roundUpTruncate(double value);

// printf "%d".
std::string formatInt(int64_t value);

} // namespace qve::flybytext
