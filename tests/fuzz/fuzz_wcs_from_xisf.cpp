// Feeds arbitrary XISF headers to the astrometric solution reader, the way
// the image loader calls it: the input is the header text, and the bytes
// after a first NUL byte (when there is one) are the data that follows the
// header, where attached property blocks live. Whatever the header holds,
// the reader must not crash, and a handle it sets must hold a solution of
// a projection the writer can store again.
#include "files/wcs_from_xisf.h"
#include "files/xisf_writer.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const std::string& scratchPath() {
    static const std::string path = "/tmp/fuzz_wcs_from_xisf_" + std::to_string(getpid()) + ".xisf";
    return path;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void exercise(const qve::Wcs& wcs) {
    if (!wcs.valid) return;
    check(wcs.solution() != nullptr);
    const std::string projection = wcs.projectionName();
    check(projection == "Gnomonic" || projection == "Stereographic");
    double ra = 0, dec = 0, x = 0, y = 0;
    if (wcs.center(&ra, &dec)) {
        check(ra >= 0.0 && ra < 360.0);
        wcs.skyToImage(ra, dec, &x, &y);
    }
    wcs.imageToSky(0.0, 0.0, &ra, &dec);
    wcs.nativeToImage(0.0, 0.0, &x, &y);
    wcs.searchRadiusDeg();
    // Saving it again must not throw out of the writer either.
    buildSolutionXml(wcs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerLength = nul ? size_t(nul - data) : size;
    {
        std::ofstream out(scratchPath(), std::ios::binary | std::ios::trunc);
        out.write("XISF0100", 8);
        const uint32_t n = uint32_t(headerLength);
        const char length[8] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24), 0, 0, 0, 0};
        out.write(length, 8);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(headerLength));
        if (nul) out.write(reinterpret_cast<const char*>(nul + 1), std::streamsize(size - headerLength - 1));
    }
    qve::Wcs wcs;
    std::string error;
    const bool loaded = qve::loadXisfWcs(scratchPath(), wcs, &error);
    check(loaded == wcs.valid);
    check(loaded || !error.empty());
    exercise(wcs);

    qve::Wcs linear;
    qve::readWcs(scratchPath(), 64, 48, linear, true);
    exercise(linear);
    return 0;
}
