// Stereo metadata boxes written into finished MP4 files: Apple's spatial
// video boxes (vexu, hfov) or the Spherical Video V2 boxes (st3d, sv3d) plus
// the V1 uuid XML for VR180. The file is read whole, its ISO-BMFF box tree
// walked (big-endian sizes; size 1 means a 64-bit size follows, 0 means to
// the end of the enclosing range), the boxes inserted, every enclosing size
// grown and the chunk offsets of every track moved past the insertion, then
// the file replaced through a temporary and one rename. Any failure leaves
// the file as the encoder wrote it. Paths are UTF-8 byte strings; error,
// when given, receives a short reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Finds the first video track among the boxes that lie in [begin, end)
// (the payload of moov). Outputs may be null.
bool findVideoTrack(const std::vector<uint8_t>& bytes, std::size_t begin, std::size_t end, std::size_t* trackOffset,
                    std::size_t* firstChild, std::size_t* length);

// Adds delta to the size of the box at offset: its 64-bit size when the
// 32-bit field holds 1, else the 32-bit field. A box sized 0 reaches the
// end of its parent and needs no change. False, with nothing changed, when
// the size would pass its field's range or the header is outside bytes.
bool growBoxSize(std::vector<uint8_t>& bytes, std::size_t offset, uint64_t delta);

bool injectAppleSpatialMetadata(const std::string& path, double horizontalFovDegrees, double baselineMillimetres,
                                bool sideBySide, std::string* error = nullptr);

bool injectVr180Metadata(const std::string& path, std::string* error = nullptr);
