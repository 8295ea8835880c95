#include "animation/flight_path.h"

#include <algorithm>
#include <cctype>

namespace qve {

namespace {
std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}
} // namespace

bool isFlight3DScript(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = lowered(text.substr(start, end - start));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line.compare(first, 10, "path_start") == 0)
            return line.find("mode=3d") != std::string::npos;
        start = end + 1;
    }
    return false;
}

} // namespace qve
