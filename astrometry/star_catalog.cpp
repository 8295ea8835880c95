/*
 * Reads a whole-sky star catalogue split into HEALPix cells and answers cone searches on it.
 * openCatalog checks the header against itself and the file size, then loads the chunk index into
 * StarCatalog; queryCatalogCone works from that index but reopens the file by its stored path to
 * fetch rows. A query skips cells whose centre is too far away, then reads, if necessary
 * decompresses, and decodes the others. The place of a chunk in the index is its NESTED pixel
 * number, so the vector must keep its file order.
 */
#include "astrometry/star_catalog.h"

#include "astrometry/angle_units.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>

namespace qve {

using kvra::kDegToRad;
using kvra::kRadToDeg;

static_assert(std::endian::native == std::endian::little,
              "the chunk index is read in place and is little-endian on disk");
static_assert(sizeof(CatalogChunk) == 16, "a chunk index entry is 16 bytes on disk");

namespace {

// The 8 magic bytes plus four 32-bit fields; the chunk index follows directly.
constexpr uint64_t kHeaderBytes = 24;
// 4 bytes of RA difference, 4 of declination, 2 each of distance, magnitude and colour.
constexpr uint64_t kRowBytes = 14;

using File = std::unique_ptr<std::FILE, NamedFileCloser>;

// 64-bit file positions on every platform.
int seekTo(std::FILE* f, int64_t pos, int whence)
{
#ifdef _WIN32
    return _fseeki64(f, pos, whence);
#else
    return fseeko(f, off_t(pos), whence);
#endif
}

int64_t tellPos(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return int64_t(ftello(f));
#endif
}

void setError(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
}

// Size of the open file, or -1. Everything the header and index ask for is
// checked against it before it is allocated, so a small damaged file cannot
// make the reader reserve gigabytes.
int64_t fileSize(std::FILE* f)
{
    // The position is put back before returning because openCatalog goes on to read the index from
    // where it stood.
    const int64_t here = tellPos(f);
    if (here < 0 || seekTo(f, 0, SEEK_END) != 0)
        return -1;
    const int64_t end = tellPos(f);
    if (seekTo(f, here, SEEK_SET) != 0)
        return -1;
    return end;
}

uint32_t readU32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A zstd frame cannot produce more than one full block per three stored
// bytes (the smallest block is a 3-byte header plus one RLE byte), so a
// payload larger than this can never come out of the stored bytes.
uint64_t largestFramePayload(uint64_t storedBytes)
{
    // The added 1 covers the remainder of the division. For 10 stored bytes this gives 10 / 3 + 1
    // = 4 blocks of 128 KiB, or 524288 bytes.
    return (storedBytes / 3 + 1) * uint64_t(ZSTD_BLOCKSIZE_MAX);
}

// One end of a separation with its declination's sine and cosine taken
// once: a cone query measures every star from the same centre. The values
// are those angularSeparationDeg computes for the same pair.
struct SkyPoint {
    double ra;
    double sinDec;
    double cosDec;
    SkyPoint(double ra_, double dec) : ra(ra_)
    {
        const double d = dec * kDegToRad;
        sinDec = std::sin(d);
        cosDec = std::cos(d);
    }
};

inline double separationDeg(const SkyPoint& a, const SkyPoint& b)
{
    double c = a.cosDec * b.cosDec * std::cos((a.ra - b.ra) * kDegToRad) + a.sinDec * b.sinDec;
    // Rounding can push the cosine of two equal or opposite points just past 1 or -1, where acos
    // would return NaN.
    c = std::clamp(c, -1.0, 1.0);
    return std::acos(c) * kRadToDeg;
}

// Packs the even-numbered bits of v into its low half, dropping the odd ones. Each step closes the
// gaps between groups twice as wide as before. For v = 27 (binary 11011) the first mask leaves
// 10001, and the later steps bring it to 101, which is 5.
uint64_t compactBits(uint64_t v)
{
    v &= 0x5555555555555555ull;
    v = (v | (v >> 1)) & 0x3333333333333333ull;
    v = (v | (v >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
    return v;
}

} // namespace

bool openCatalog(StarCatalog& catalog, const std::string& path, std::string* error)
{
    // The old state is dropped before anything can fail, so a failed open leaves the catalogue
    // closed even if it was open before. Header fields may then already hold the new file's
    // values.
    catalog.open = false;
    catalog.chunks.clear();
    catalog.path = path;
    catalog.totalRows = 0;

    std::string refusal;
    File f = openNamedFileStream(path, kStarCatalogKind, &refusal);
    if (!f) {
        setError(error, refusal.empty() ? "cannot open catalog file: " + path : refusal);
        return false;
    }
    char magic[8];
    if (std::fread(magic, 1, 8, f.get()) != 8 || std::memcmp(magic, "GAIAQV02", 8) != 0) {
        setError(error, "not a GAIAQV02 catalog: " + path);
        return false;
    }
    unsigned char header[16];
    if (std::fread(header, 1, 16, f.get()) != 16) {
        setError(error, "truncated catalog header");
        return false;
    }
    catalog.index_order = readU32(header);
    catalog.n_chunks = readU32(header + 4);
    catalog.payload_rowbytes = int32_t(readU32(header + 8));
    catalog.flags = int32_t(readU32(header + 12));
    catalog.compressed = (catalog.flags & 1) != 0;

    // The limit on index_order also keeps the shift in the next check within 64 bits. A negative
    // payload_rowbytes becomes a huge unsigned number in the comparison and is refused as well.
    if (catalog.payload_rowbytes != kRowBytes || catalog.n_chunks == 0 || catalog.index_order == 0 ||
        catalog.index_order > 20) {
        setError(error, "unexpected catalog header values (expected payload_rowbytes=14)");
        return false;
    }
    // HEALPix has 12 * 4^order cells; order 5 needs 12 << 10 = 12288 chunks. The product is formed
    // in 64 bits, so an order whose cell count exceeds 32 bits cannot match by wrapping.
    if (uint64_t(catalog.n_chunks) != (uint64_t(12) << (2 * catalog.index_order))) {
        setError(error, "catalog n_chunks does not match index_order");
        return false;
    }
    const uint64_t indexBytes = uint64_t(catalog.n_chunks) * 16;
    const int64_t size = fileSize(f.get());
    if (size < 0 || uint64_t(size) < kHeaderBytes + indexBytes) {
        setError(error, "truncated catalog index table");
        return false;
    }
    catalog.chunks.resize(catalog.n_chunks);
    // The entries are read straight into the structs, which relies on the size and byte order
    // asserted at the top.
    if (std::fread(catalog.chunks.data(), 1, indexBytes, f.get()) != indexBytes) {
        catalog.chunks.clear();
        setError(error, "truncated catalog index table");
        return false;
    }
    uint64_t total = 0;
    for (const CatalogChunk& c : catalog.chunks)
        total += c.rows;
    catalog.totalRows = total;
    catalog.open = true;
    return true;
}

// Stars are appended chunk by chunk, so a false result can come with a partly extended list. The
// magnitude and radius limits are both inclusive.
bool queryCatalogCone(const StarCatalog& catalog, double ra, double dec, double radiusDeg,
                      double magLimit, std::vector<CatalogStar>* out, std::string* error,
                      double marginDeg)
{
    if (!catalog.open) {
        setError(error, "catalog not open");
        return false;
    }
    if (radiusDeg <= 0.0)
        return true;
    // Only the centre of a cell is tested, yet a cell centred outside the cone can still reach
    // into it, so the radius is widened. The default is 1.5 times the radius of a circle with the
    // area of one cell: 12288 cells give 1.5 * sqrt(4 / 12288) = 0.027 rad, about 1.55 degrees.
    const double margin =
        marginDeg >= 0.0
            ? marginDeg
            : 1.5 * std::sqrt(4.0 * std::numbers::pi / double(catalog.n_chunks) / std::numbers::pi) * kRadToDeg;
    const double threshold = margin + radiusDeg;
    const SkyPoint centre(ra, dec);

    std::string refusal;
    File f = openNamedFileStream(catalog.path, kStarCatalogKind, &refusal);
    if (!f) {
        setError(error, refusal.empty() ? "cannot re-open catalog for query" : refusal);
        return false;
    }
    // A size of -1 becomes an error only once a chunk has to be read. There the offset is compared
    // with the size first, so the unsigned subtraction that follows cannot wrap.
    const int64_t size = fileSize(f.get());
    std::vector<unsigned char> stored;
    std::vector<unsigned char> payload;
    const uint64_t expectedRowBytes = uint64_t(uint32_t(catalog.payload_rowbytes));

    for (std::size_t ci = 0; ci < catalog.chunks.size(); ++ci) {
        const CatalogChunk& chunk = catalog.chunks[ci];
        if (chunk.storedBytes == 0 || chunk.rows == 0)
            continue;
        double cra, cdec;
        healpixNestCenter(int(catalog.index_order), ci, &cra, &cdec);
        if (separationDeg(centre, SkyPoint(cra, cdec)) > threshold)
            continue;

        // A chunk reaching past the end of the file cannot be read whole.
        if (size < 0 || chunk.offset > uint64_t(size) ||
            uint64_t(chunk.storedBytes) > uint64_t(size) - chunk.offset ||
            seekTo(f.get(), int64_t(chunk.offset), SEEK_SET) != 0) {
            setError(error, "catalog frame read error");
            return false;
        }
        stored.resize(chunk.storedBytes);
        if (std::fread(stored.data(), 1, chunk.storedBytes, f.get()) != chunk.storedBytes) {
            setError(error, "catalog frame read error");
            return false;
        }
        const uint64_t expected = expectedRowBytes * uint64_t(chunk.rows);
        const unsigned char* rows = nullptr;
        if (catalog.compressed) {
            // Checked before the resize, so a row count the stored bytes could never yield does
            // not lead to a large allocation.
            if (expected > largestFramePayload(chunk.storedBytes)) {
                setError(error, "catalog zstd error: size mismatch");
                return false;
            }
            payload.resize(expected);
            const std::size_t got =
                ZSTD_decompress(payload.data(), payload.size(), stored.data(), stored.size());
            if (ZSTD_isError(got)) {
                setError(error, std::string("catalog zstd error: ") + ZSTD_getErrorName(got));
                return false;
            }
            // The buffer is reused between chunks, so a shorter result would leave bytes that do
            // not belong to this chunk in the last planes.
            if (got != expected) {
                setError(error, "catalog zstd error: size mismatch");
                return false;
            }
            rows = payload.data();
        } else {
            if (uint64_t(chunk.storedBytes) != expected) {
                setError(error, "uncompressed frame size mismatch");
                return false;
            }
            rows = stored.data();
        }

        const std::size_t n = chunk.rows;
        // Rows are stored byte-plane by byte-plane: plane k holds byte k of
        // every row.
        const unsigned char* p[kRowBytes];
        // With n = 1000 the RA planes start at 0, 1000, 2000 and 3000, the declination planes at
        // 4000 and the colour planes at 12000.
        for (std::size_t k = 0; k < kRowBytes; ++k)
            p[k] = rows + std::size_t(k) * n;
        // RA is stored as the difference from the previous row, and the sum restarts at 0 in each
        // chunk, so chunks decode independently of those skipped.
        uint32_t raCode = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const uint32_t delta = uint32_t(p[0][j]) | (uint32_t(p[1][j]) << 8) |
                                   (uint32_t(p[2][j]) << 16) | (uint32_t(p[3][j]) << 24);
            // This must happen before either continue below: a rejected row still carries the
            // difference that later rows build on. Unsigned arithmetic holds 360 degrees,
            // 3600000000 units, and wraps without undefined behaviour.
            raCode += delta;
            const int32_t decCode = int32_t(uint32_t(p[4][j]) | (uint32_t(p[5][j]) << 8) |
                                            (uint32_t(p[6][j]) << 16) | (uint32_t(p[7][j]) << 24));
            const uint16_t distCode = uint16_t(p[8][j] | (p[9][j] << 8));
            const uint16_t magCode = uint16_t(p[10][j] | (p[11][j] << 8));
            const int16_t colCode = int16_t(uint16_t(p[12][j] | (p[13][j] << 8)));

            const float mag = float(double(magCode) / 1000.0);
            // The limit is compared with the float the caller will receive, not with the exact
            // code. Testing magnitude first spares faint stars the trigonometry below.
            if (double(mag) > magLimit)
                continue;
            // One unit is 1e-7 degree, so a code of 1234567890 is 123.456789 degrees.
            const double sra = double(raCode) / 10000000.0;
            const double sdec = double(decCode) / 10000000.0;
            if (separationDeg(centre, SkyPoint(sra, sdec)) > radiusDeg)
                continue;
            CatalogStar s;
            s.ra = sra;
            s.dec = sdec;
            // Distance is stored as a logarithm: code 0 is 1 pc, code 1000 is exp(5), about 148.4
            // pc, and one step changes it by about 0.5 percent.
            s.distancePc = std::exp(double(distCode) / 200.0);
            s.magnitude = mag;
            // The lowest 16-bit value marks a missing colour; other codes are thousandths, so -250
            // is -0.25.
            s.hasColour = colCode != -32768;
            s.colour = s.hasColour ? float(double(colCode) / 1000.0) : 0.0f;
            out->push_back(s);
        }
    }
    return true;
}

// Splits the pixel number into a base face and a position on it, turns these into a ring and a
// place along the ring, and from them gets the sine of the declination and the RA. Pixel 0 at
// order 0 lies on ring 1 with z = 2/3 and jp = 1, giving RA 45 and declination about 41.8.
void healpixNestCenter(int order, uint64_t pixel, double* ra, double* dec)
{
    // For each base face, jrll sets the ring of its southern corner in units of nside and jpll its
    // central RA in steps of 45 degrees.
    static const int jrll[12] = {2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    static const int jpll[12] = {1, 3, 5, 7, 0, 2, 4, 6, 1, 3, 5, 7};
    const int64_t nside = int64_t(1) << order;
    const int64_t npface = nside * nside;
    const int face = int(pixel / uint64_t(npface));
    const uint64_t ipf = pixel % uint64_t(npface);
    // NESTED numbering interleaves the two coordinates on a face: x takes the even bits, y the odd
    // ones.
    const int64_t ix = int64_t(compactBits(ipf));
    const int64_t iy = int64_t(compactBits(ipf >> 1));

    const int64_t jrt = ix + iy;
    const int64_t jpt = ix - iy;
    // Rings count from 1 at the north pole to 4 * nside - 1 at the south.
    const int64_t jr = int64_t(jrll[face % 12]) * nside - jrt - 1;
    const int64_t nl4 = 4 * nside;
    // The two factors are rounded as the reference computes them: the
    // equatorial z is (2 nside - jr) times the rounded 2 nside * 4 / npix,
    // which differs in the last bit from one division in a third of the rings.
    const double fact2 = 4.0 / double(12 * npface);
    const double fact1 = double(2 * nside) * fact2;
    int64_t nr;
    double z;
    int64_t kshift;
    // In the polar caps a ring holds 4 * nr pixels, growing away from the pole. Between them every
    // ring holds 4 * nside, and kshift marks the alternate rings that are moved by half a pixel.
    if (jr < nside) {
        nr = jr;
        z = 1.0 - double(nr * nr) * fact2;
        kshift = 0;
    } else if (jr > 3 * nside) {
        nr = nl4 - jr;
        z = double(nr * nr) * fact2 - 1.0;
        kshift = 0;
    } else {
        nr = nside;
        z = double(2 * nside - jr) * fact1;
        kshift = (jr - nside) & 1;
    }
    int64_t jp = (int64_t(jpll[face % 12]) * nr + jpt + 1 + kshift) / 2;
    // The index along the ring starts at 1 and may fall off either end on a face that straddles RA
    // 0. Pixel 18 at order 1 gives jp = 0, which becomes 8 and so RA 337.5.
    if (jp > nl4)
        jp -= nl4;
    if (jp < 1)
        jp += nl4;
    const double phi = (double(jp) - double(kshift + 1) * 0.5) * (std::numbers::pi / 2.0 / double(nr));
    double r = phi * kRadToDeg;
    r = std::fmod(r, 360.0);
    if (r < 0.0)
        r += 360.0;
    if (r >= 360.0)
        r = 0.0;
    *ra = r;
    *dec = std::asin(std::clamp(z, -1.0, 1.0)) * kRadToDeg;
}

double angularSeparationDeg(double ra1, double dec1, double ra2, double dec2)
{
    return separationDeg(SkyPoint(ra1, dec1), SkyPoint(ra2, dec2));
}

} // namespace qve
