// The binary star catalogue "GAIAQV02": a whole-sky file partitioned into
// HEALPix NESTED cells, one chunk (optionally a zstd frame) of byte-planar
// star rows per cell. Records are filled by reference, query results are
// appended to a caller-owned list, failures are a false result plus an error
// text whose pointer may be null. Angles are in degrees.
#pragma once

#include "files/named_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qve {

// Far beyond the largest whole-sky table of any Gaia release.
inline constexpr NamedFileKind kStarCatalogKind{"a star catalogue", std::int64_t(1) << 40};

struct CatalogChunk {
    uint64_t offset = 0;       // absolute file offset of the stored bytes
    uint32_t storedBytes = 0;  // compressed size when the file is compressed
    uint32_t rows = 0;
};

struct StarCatalog {
    bool open = false;
    bool compressed = false;
    std::string path;
    uint32_t index_order = 0;
    uint32_t n_chunks = 0;
    int32_t payload_rowbytes = 0;
    int32_t flags = 0;
    std::vector<CatalogChunk> chunks;
    uint64_t totalRows = 0;
};

struct CatalogStar {
    double ra = 0.0;
    double dec = 0.0;
    double distancePc = 0.0;
    float magnitude = 0.0f;
    float colour = 0.0f;  // BP-RP; 0 when absent
    bool hasColour = false;
};

// Validates the header and loads the chunk index; the file is closed again
// and every query reopens it by path.
bool openCatalog(StarCatalog& catalog, const std::string& path, std::string* error);

// Appends the stars within radius of the centre whose magnitude is not above
// magLimit. A negative margin selects the default cell margin; 360 makes
// every non-empty chunk be read.
bool queryCatalogCone(const StarCatalog& catalog, double ra, double dec, double radiusDeg,
                      double magLimit, std::vector<CatalogStar>* out, std::string* error,
                      double marginDeg = -1.0);

// Centre of a NESTED pixel at the given order; RA in [0, 360).
void healpixNestCenter(int order, uint64_t pixel, double* ra, double* dec);

double angularSeparationDeg(double ra1, double dec1, double ra2, double dec2);

} // namespace qve
