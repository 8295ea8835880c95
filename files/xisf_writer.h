// Writing XISF 1.0 byte streams: 32-bit float images in one attachment after
// the header, with the astrometric solution as Property and FITSKeyword
// children. Conventions: inputs by const reference, the stream goes into a
// caller-owned byte vector (replaced); the solution is optional and any
// problem with it leaves it out rather than failing the image.
#pragma once

#include "astrometry/xisf_property.h"
#include "engine/image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qve {
struct Wcs;
}

// False, with out unchanged, for an image without positive size.
bool writeXisf(const qve::Image& image, std::vector<uint8_t>& out, const qve::Wcs* wcs = nullptr);

// The Property elements, then the FITSKeyword elements of the solution;
// empty when there is no usable solution.
std::string buildSolutionXml(const qve::Wcs& wcs);

// One Property element and its line feed; empty for the types that are
// never written (I32Vector, UI8Vector).
std::string writeXisfProperty(const XisfProperty& property);

// A stream around an already encoded block, with the compression and
// subblocks attributes when not empty.
std::vector<uint8_t> buildXisfTestFile(int width, int height, int channels,
                                       const std::vector<uint8_t>& block,
                                       const std::string& compression, const std::string& subblocks);
