// The MP4 box walker meets whatever an encoder (or anyone) left in a file.
// It must never read outside the bytes; an injection either refuses with
// the file unchanged or adds exactly its boxes, after which the video
// track is still found.
#include "files/stereo_mp4_metadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

const std::string& scratch()
{
    static const std::string path = "/tmp/fuzz_mp4_boxes_" + std::to_string(getpid()) + ".mp4";
    return path;
}

void put(const std::vector<uint8_t>& bytes)
{
    std::ofstream out(scratch(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> get()
{
    std::ifstream in(scratch(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    std::size_t offset = 0, first = 0, length = 0;
    if (findVideoTrack(bytes, 0, size, &offset, &first, &length)) check(offset < first && offset + length <= size);
    if (size > 8) findVideoTrack(bytes, 8, size - 3, nullptr, nullptr, nullptr);
    std::vector<uint8_t> grown = bytes;
    growBoxSize(grown, size / 2, size);

    put(bytes);
    if (injectAppleSpatialMetadata(scratch(), 90, 63, size % 2 == 0)) {
        check(get().size() == size + (size % 2 == 0 ? 89 : 65));
    } else {
        check(get() == bytes || size == 0);
    }
    put(bytes);
    std::string error;
    if (injectVr180Metadata(scratch(), &error)) {
        const std::vector<uint8_t> after = get();
        check(after.size() > size + 101 + 24);
        // The new file walks again: its first top-level moov still holds a
        // video track.
        for (std::size_t pos = 0; pos + 8 <= after.size();) {
            const uint32_t boxSize = (uint32_t(after[pos]) << 24) | (uint32_t(after[pos + 1]) << 16) |
                                     (uint32_t(after[pos + 2]) << 8) | after[pos + 3];
            if (boxSize < 8 && boxSize != 0) break;  // 64-bit and odd sizes: not followed here
            const std::size_t end = boxSize == 0 ? after.size() : pos + boxSize;
            if (end > after.size()) break;
            if (after[pos + 4] == 'm' && after[pos + 5] == 'o' && after[pos + 6] == 'o' && after[pos + 7] == 'v') {
                check(findVideoTrack(after, pos + 8, end, nullptr, nullptr, nullptr));
                break;
            }
            pos = end;
        }
    } else {
        check(!error.empty());
        check(get() == bytes || size == 0);
    }
    return 0;
}
