// The astrometric solution stored in an XISF file as a qve::Wcs handle.
// Conventions: paths are UTF-8 texts; nothing here throws; a handle is set
// only when the file holds a usable solution, and made invalid (its scale
// kept) when the stored solution is broken.
#pragma once

#include "astrometry/wcs_handle.h"

#include <string>

namespace qve {

// Reads the file's header again and builds its solution for an image of
// width x height; linearOnly drops any distortion model first. Unreadable
// files and files without a solution leave the handle untouched.
void readWcs(const std::string& path, int width, int height, Wcs& out, bool linearOnly);

// For callers that hold only a path: true when the file's solution is now
// in the handle; otherwise false with the reason in error (may be null).
bool loadXisfWcs(const std::string& path, Wcs& out, std::string* error);

} // namespace qve
