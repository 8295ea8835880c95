// Feeds arbitrary bytes to the XISF image reader (through a file, and
// from memory as the program opens images, which must agree) and to the
// header metadata parser. A refused input
// must leave the image untouched; an accepted one must be complete, with
// every sample inside 0..1.
#include "astrometry/wcs_handle.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = "/tmp/fuzz_xisf_reader_" + std::to_string(getpid()) + ".xisf";
    return path;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    qve::Image image(1, 1, 1, 0);
    image.samples[0] = 0.5f;
    qve::Wcs wcs;
    std::string error;
    const bool ok = loadXisf(scratchPath(), image, wcs, &error);
    if (ok) {
        check(image.width > 0 && image.height > 0 && (image.channels == 1 || image.channels == 3));
        check(image.color == (image.channels == 3 ? 1 : 0));
        check(image.samples.size() == std::size_t(image.width) * std::size_t(image.height) * std::size_t(image.channels));
        for (float v : image.samples) check(v >= 0.0f && v <= 1.0f);
    } else {
        check(!error.empty());
        check(image.width == 1 && image.samples.size() == 1 && image.samples[0] == 0.5f);
    }
    qve::Image fromMemory(1, 1, 1, 0);
    fromMemory.samples[0] = 0.5f;
    qve::Wcs memoryWcs;
    std::string memoryError;
    const bool memoryOk = loadXisfBytes(data, size, scratchPath(), fromMemory, memoryWcs, &memoryError);
    check(memoryOk == ok);
    check(memoryError == error);
    check(fromMemory.width == image.width && fromMemory.height == image.height &&
          fromMemory.channels == image.channels && fromMemory.samples.size() == image.samples.size());
    check(std::memcmp(fromMemory.samples.data(), image.samples.data(), image.samples.size() * sizeof(float)) == 0);

    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    XisfImageInfo info;
    std::string header;
    if (readXisfHeader(in, info, header, nullptr)) {
        std::vector<XisfProperty> properties;
        std::vector<FitsKeyword> keywords;
        std::string error;
        // A header refused as a whole gives nothing, and says why.
        if (!parseXisfHeaderXml(in, header, info.bigEndian, properties, keywords, &error))
            check(properties.empty() && keywords.empty() && !error.empty());
        for (const XisfProperty& p : properties) check(!p.id.empty());
    }
    return 0;
}
