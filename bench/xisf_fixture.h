// Benchmark input files: an image written as one zstd-compressed,
// byte-shuffled Float32 XISF block, the layout large camera files use.
#pragma once

#include "engine/image.h"
#include "files/xisf_blocks.h"
#include "files/xisf_writer.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qvbench {

inline void writeShuffledZstdXisf(const qve::Image& image, const std::string& path) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.samples.data());
    const std::size_t n = image.samples.size() * sizeof(float);
    std::vector<uint8_t> planes(n);
    const std::size_t items = n / 4;
    // Byte k of every sample lands in plane k, so similar bytes sit side by side and compress
    // better. With 6 samples, byte 2 of sample 1 moves from offset 6 to 2 * 6 + 1 = 13.
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < items; ++j) planes[k * items + j] = bytes[j * 4 + k];
    const std::vector<uint8_t> block = compressXisfBlock("zstd", planes.data(), planes.size());
    // The codec text carries the uncompressed length and the item size, which must match the
    // shuffle above: 300 samples give "zstd+sh:1200:4".
    const std::vector<uint8_t> stream = buildXisfTestFile(image.width, image.height, image.channels, block,
                                                          "zstd+sh:" + std::to_string(n) + ":4", "");
    // The temporary stream closes at the end of this statement, so the file can be reopened on
    // return.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
}

}  // namespace qvbench
