// Star catalogue reader on arbitrary bytes: header, chunk index and chunk
// decoding (the reader takes a path, so the input goes through a file).
#include "astrometry/star_catalog.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/fuzz_star_catalog_" + std::to_string(::getpid()) + ".cat";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    qve::StarCatalog catalog;
    std::string error;
    if (qve::openCatalog(catalog, path, &error)) {
        std::vector<qve::CatalogStar> stars;
        // Every chunk, then a small cone with the default cell margin.
        qve::queryCatalogCone(catalog, 0.0, 0.0, 180.0, 99.0, &stars, &error, 360.0);
        stars.clear();
        qve::queryCatalogCone(catalog, 45.0, 30.0, 2.0, 12.0, &stars, nullptr, -1.0);
    }
    return 0;
}
