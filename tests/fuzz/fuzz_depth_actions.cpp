// Depth-model blobs come from project files and autosaves that may be
// damaged or crafted. Beyond not crashing or allocating more than the bytes
// can justify: whatever is read, whole or mended from a damaged blob, must
// survive a save and reload unchanged, and a read must never hand back more
// actions than the blob declares.
#include "engine/depth_action_blob.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t headerWord(const uint8_t* data, size_t size, size_t offset) {
    if (size < offset + 4) return 0;
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

bool sameAction(const qve::DepthAction& a, const qve::DepthAction& b) {
    const auto bits = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return bits(a.feather, b.feather) && a.grow == b.grow && a.type == b.type && bits(a.p1, b.p1) &&
           bits(a.p2, b.p2) && a.p3 == b.p3 && bits(a.p4, b.p4) && bits(a.p5, b.p5) && bits(a.p6, b.p6) &&
           bits(a.gradient, b.gradient) && bits(a.amount, b.amount) && a.cover.width == b.cover.width &&
           a.cover.height == b.cover.height && a.cover.samples == b.cover.samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Read at the size the header records when it is small, so the seeds
    // exercise both the direct copy and the rescaling of masks.
    const uint32_t hw = headerWord(data, size, 8), hh = headerWord(data, size, 12);
    const int32_t width = (hw >= 1 && hw <= 64) ? int32_t(hw) : 24;
    const int32_t height = (hh >= 1 && hh <= 64) ? int32_t(hh) : 17;

    std::vector<qve::DepthAction> first;
    const bool ok = qve::readDepthActions(data, size, width, height, first);
    if (first.size() > headerWord(data, size, 16)) std::abort();
    for (const qve::DepthAction& a : first) {
        if (a.type < 0 || a.type > 9) std::abort();
        if (!a.cover.empty() && (a.cover.width != width || a.cover.height != height || a.cover.channels != 1))
            std::abort();
    }
    if (!ok && first.empty()) return 0;

    const std::vector<uint8_t> written = qve::writeDepthActions(first, width, height);
    std::vector<qve::DepthAction> second;
    if (!qve::readDepthActions(written.data(), written.size(), width, height, second) && !first.empty())
        std::abort();
    if (second.size() != first.size()) std::abort();
    for (size_t i = 0; i < first.size(); ++i)
        if (!sameAction(first[i], second[i])) std::abort();
    if (qve::writeDepthActions(second, width, height) != written) std::abort();
    return 0;
}
