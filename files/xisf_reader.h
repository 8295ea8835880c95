// Reading XISF 1.0 images into the engine image. Conventions: inputs by
// const reference, results into caller-owned outputs that are written only
// on success; every failure returns false with one fixed text in the
// optional error string (may be null); nothing throws for bad input.
#pragma once

#include "engine/image.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace qve {
struct Wcs;
}

// The Image element of a header; attribute texts as written.
struct XisfImageInfo {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::string sampleFormat;
    std::string colorSpace;
    std::string location;
    std::string compression;
    std::string subblocks;
    bool bigEndian = false;
};

// Reads signature, header length and header text from a stream at the start
// of a file; on success the stream stands after the header.
bool readXisfHeader(std::istream& in, XisfImageInfo& info, std::string& header, std::string* error);

// Reads the image (one grey or three colour channels, samples mapped to
// 0..1) and its solution (qve::readWcs). On failure image and solution are
// left as they were; a loaded image without a solution leaves the handle
// as it was, one with a broken solution leaves it invalid.
bool loadXisf(const std::string& path, qve::Image& image, qve::Wcs& wcs, std::string* error);

// The same for a file whose whole content is already in memory (size bytes
// at data), so it need not be read twice; the stored pixel block is decoded
// straight from there. path names the file: its solution is read from it.
bool loadXisfBytes(const uint8_t* data, std::size_t size, const std::string& path, qve::Image& image, qve::Wcs& wcs,
                   std::string* error);

// One stored sample as the engine's float: integers divided by their
// maximum, Float32 clamped to 0..1 with NaN kept as NaN.
float xisfSampleToFloat(const uint8_t* sample, const std::string& format, bool bigEndian);
