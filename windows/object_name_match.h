// Name suggestions from the built-in label catalogue for a partly typed
// object name. Works on UTF-8 bytes, allocates nothing and touches no Qt
// type, so it can run on every keystroke.
#pragma once

namespace qvwin {

// Longest normalised text compared, in characters.
inline constexpr int kMatchNameLength = 63;

// Fills out with object indices into qvlabel::catalogObjects: first the
// objects with a designation that begins with the typed text (normalised to
// letters and digits, upper case, leading zeros of the number dropped),
// then those whose designation merely contains it, each in the index's
// order and each object once. Returns how many were written (at most
// capacity; 0 for a null or empty text, a null out or a capacity below 1).
int matchObjectNames(const char* typed, int* out, int capacity);

} // namespace qvwin
