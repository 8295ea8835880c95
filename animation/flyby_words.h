// Lines and words of the flyby texts, shared by the path form and the
// compiler so that both read a line the same way. Views point into the
// caller's text, which must outlive them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qve::flybytext {

// ASCII lower case; other bytes (UTF-8 included) stay as they are.
std::string lowerAscii(std::string_view text);

// The text split at each LF; the text after the last LF is a line too, so
// there is always at least one line.
std::vector<std::string_view> splitLines(std::string_view text);

// The line cut at its first '#' and split at every run of space, tab, CR,
// LF, ':' and ','; empty pieces dropped.
std::vector<std::string_view> lineWords(std::string_view line);

} // namespace qve::flybytext
