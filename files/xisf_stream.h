// Stream helper shared by the XISF readers: sizes read from a file are
// checked against what the file really holds before anything is allocated.
#pragma once

#include <cstdint>
#include <istream>

// Bytes between the stream's position and its end; false (left unchanged)
// when the stream cannot seek. The position is restored.
bool xisfStreamRemaining(std::istream& in, uint64_t& left);
