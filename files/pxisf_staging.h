// How a shuffled stream's byte planes are staged in the output, private to
// the XISF block decoder and its tests. Conventions: sizes in bytes or
// items as named; the items are cut into blocks of the given count, the
// last block holding the rest.
#pragma once

#include <cstddef>

// A block's bytes (its staged plane runs, then its items) stay in the
// first-level cache while the block is interleaved.
inline constexpr std::size_t kXisfStageBytes = std::size_t(16) << 10;

// Items per staging block for an item size, or 0 when items of that size
// are placed plane by plane straight at their places instead (two-byte
// items, whose second plane is the only one written over: staging them
// was measured to gain nothing).
constexpr std::size_t xisfStagedBlockItems(std::size_t itemSize) {
    return itemSize == 4 || itemSize == 8 ? kXisfStageBytes / itemSize : 0;
}
