// The depth model's byte form ("VQDM"), stored inside projects and
// autosaves: a 20-byte header, one record per action with its run-length
// coded mask, then the "GRAD" and "AMNT" sections. All numbers are
// little-endian. The action list goes in by const reference and comes out
// through a caller-owned list; the reader reports failure with a bool.
#pragma once

#include "engine/depth_actions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qve {

// The blob of actions with width x height recorded in the header. Each mask
// is stored at its cover's own size; an empty cover (a whole-image action)
// is stored as 0 x 0 with no mask bytes. An empty list gives no bytes.
std::vector<uint8_t> writeDepthActions(const std::vector<DepthAction>& actions, int32_t width,
                                       int32_t height);

// Parses a blob, delivering every cover at width x height (nearest sample
// when stored at another size; empty covers stay empty). Version 1 records
// (without p4..p6) and blobs without the trailing sections are accepted.
// Returns false, with the list empty, for missing data, a non-positive
// size or a foreign header. A blob that is damaged or cut short after the
// header also returns false, with what could be saved in the list: a mask
// whose code under- or over-fills it is mended (missing samples 0, surplus
// ignored) and reading goes on at the next record, and a section cut short
// gives the values it holds; a record whose end cannot be known ends the
// list before it.
bool readDepthActions(const uint8_t* data, std::size_t size, int32_t width, int32_t height,
                      std::vector<DepthAction>& actions);

} // namespace qve
