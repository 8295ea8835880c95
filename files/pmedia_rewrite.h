// Private to files/: reading a finished export whole and replacing it, for
// the metadata writers (MP4 boxes, JPEG and PNG XMP). Paths are UTF-8 byte
// strings; error, when given, receives a short reason.
#pragma once

#include "files/named_file.h"

#include <cstdint>
#include <string>
#include <vector>

// An export is read whole to be rewritten; past this it is refused.
inline constexpr NamedFileKind kMediaFileKind{"an exported still or video", std::int64_t(64) << 30};

// False for a file that cannot be read or is empty.
bool readMediaFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error);

// Through a temporary and one rename: on false the file is as it was.
bool replaceMediaFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
