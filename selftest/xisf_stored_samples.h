// Whether an XISF file's stored samples are all finite, read from its own
// pixel block (decompressed and unshuffled as the header says), before any
// reader maps them for the engine. Plain C++ on a stream at the start of the
// file; nothing when the block cannot be read.
#pragma once

#include <istream>
#include <optional>

std::optional<bool> storedXisfSamplesFinite(std::istream& in);
