// The colour-to-depth entries come from project and preset text that anyone
// may have edited. Beyond not crashing, the reader may only return records
// it could have read from six fields each, and reading is stable: the same
// text always gives the same entries.
#include "engine/depth_cues.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<qve::ColorDepthEntry> first;
    qve::parseColorDepthEntries(text, first);

    // Every record is separated by ';', so there can be no more entries than
    // separators plus one.
    const std::size_t records = std::size_t(std::count(text.begin(), text.end(), ';')) + 1;
    if (first.size() > records) std::abort();

    std::vector<qve::ColorDepthEntry> second;
    qve::parseColorDepthEntries(text, second);
    if (second.size() != first.size()) std::abort();
    for (std::size_t i = 0; i < first.size(); ++i) {
        const qve::ColorDepthEntry& a = first[i];
        const qve::ColorDepthEntry& b = second[i];
        const auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
        if (a.enabled != b.enabled || !same(a.red, b.red) || !same(a.green, b.green) ||
            !same(a.blue, b.blue) || !same(a.range, b.range) || !same(a.depth, b.depth))
            std::abort();
    }
    return 0;
}
