// Test helper: builds small "GAIAQV02" star catalogues in memory or on disk
// (byte-planar rows, one chunk per HEALPix NESTED cell, optionally zstd).
#pragma once

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qvtest {

// ra and dec are kept at full precision here and get rounded to 1e-7 degree when written, so a
// test compares a reader's result with decodedRA and decodedDec rather than with these fields. The
// three codes go into the file unchanged.
struct CatalogRow {
    double ra = 0.0;   // degrees, [0, 360)
    double dec = 0.0;  // degrees
    uint16_t distanceCode = 0;
    uint16_t magnitudeCode = 0;  // magnitude * 1000
    int16_t colourCode = -32768;
};

// Rounds to steps of 1e-7 degree, then wraps: 359.99999999 rounds to 3600000000 and becomes 0. The
// cast to unsigned comes before the modulo, so ra must not be negative.
inline uint32_t raCodeOf(double ra) { return uint32_t(std::llround(ra * 1e7)) % 3600000000u; }
inline int32_t decCodeOf(double dec) { return int32_t(std::llround(dec * 1e7)); }
// The values the reader decodes a row to.
inline double decodedRA(const CatalogRow& r) { return double(raCodeOf(r.ra)) / 1e7; }
inline double decodedDec(const CatalogRow& r) { return double(decCodeOf(r.dec)) / 1e7; }
inline float decodedMag(const CatalogRow& r) { return float(double(r.magnitudeCode) / 1000.0); }

// Cell of a direction in the NESTED scheme (the standard ang2pix_nest).
inline uint64_t ang2pixNest(int order, double raDeg, double decDeg)
{
    const int64_t nside = int64_t(1) << order;
    const double z = std::sin(decDeg * M_PI / 180.0);
    const double za = std::fabs(z);
    double phi = std::fmod(raDeg, 360.0);
    if (phi < 0)
        phi += 360.0;
    const double tt = phi / 90.0;  // [0, 4)
    int64_t face, ix, iy;
    // Equatorial belt: jp and jm number the two families of diagonal cell edges. For order 1, ra
    // 50, dec 10: t1 = 2.11 and t2 = 0.26, so jp = 1 and jm = 2, the quotients are 0 and 1, and
    // the result is face 0 with ix = iy = 0, cell 0.
    if (za <= 2.0 / 3.0) {
        const double t1 = double(nside) * (0.5 + tt);
        const double t2 = double(nside) * z * 0.75;
        const int64_t jp = int64_t(t1 - t2);
        const int64_t jm = int64_t(t1 + t2);
        const int64_t ifp = jp / nside;
        const int64_t ifm = jm / nside;
        // Equal quotients mean an equatorial face, 4 to 7. Just below ra 360 both can be 4, and 4
        // | 4 wraps to face 4, the same face that ra 0 gets. Otherwise the smaller quotient picks
        // a northern face (0 to 3) or a southern one (8 to 11).
        face = ifp == ifm ? (ifp | 4) : (ifp < ifm ? ifp : ifm + 8);
        ix = jm & (nside - 1);
        iy = nside - (jp & (nside - 1)) - 1;
    } else {
        // A tiny negative ra plus 360 can round to exactly 360, making tt 4; the limit keeps the
        // face number in range.
        const int64_t ntt = std::min<int64_t>(3, int64_t(tt));
        const double tp = tt - double(ntt);
        // Polar caps: tmp shrinks from nside at |z| = 2/3 to 0 at the pole. The limits of nside -
        // 1 below catch rounding at the outer edge; at the north pole jp = jm = 0 gives the face's
        // last cell.
        const double tmp = double(nside) * std::sqrt(3.0 * (1.0 - za));
        int64_t jp = std::min<int64_t>(nside - 1, int64_t(tp * tmp));
        int64_t jm = std::min<int64_t>(nside - 1, int64_t((1.0 - tp) * tmp));
        if (z >= 0) {
            face = ntt;
            ix = nside - jm - 1;
            iy = nside - jp - 1;
        } else {
            face = ntt + 8;
            ix = jp;
            iy = jm;
        }
    }
    uint64_t bits = 0;
    // Interleaves the coordinates, ix on even bits and iy on odd ones: ix = 3, iy = 1 at order 2
    // gives binary 0111, which is 7.
    for (int b = 0; b < order; ++b) {
        bits |= uint64_t((ix >> b) & 1) << (2 * b);
        bits |= uint64_t((iy >> b) & 1) << (2 * b + 1);
    }
    return uint64_t(face) * uint64_t(nside * nside) + bits;
}

// Little-endian whatever the host. It overwrites in place, so the string must already reach at + 4
// bytes.
inline void putU32(std::string& s, std::size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        s[at + std::size_t(k)] = char((v >> (8 * k)) & 0xFF);
}
inline void putU64(std::string& s, std::size_t at, uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        s[at + std::size_t(k)] = char((v >> (8 * k)) & 0xFF);
}

// Byte-planar payload of rows, RA delta-coded in the given order.
inline std::string planarPayload(const std::vector<CatalogRow>& rows)
{
    const std::size_t n = rows.size();
    std::string p(14 * n, '\0');
    uint32_t prev = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const uint32_t code = raCodeOf(rows[j].ra);
        // The first row stores its full code, the later ones the step from the row before: codes
        // 100 and 250 become 100 and 150. Unsigned wrap-around keeps the running sum right even
        // for rows that are not sorted.
        const uint32_t delta = code - prev;
        prev = code;
        const uint32_t dec = uint32_t(decCodeOf(rows[j].dec));
        const uint16_t col = uint16_t(rows[j].colourCode);
        const uint8_t bytes[14] = {
            uint8_t(delta), uint8_t(delta >> 8), uint8_t(delta >> 16), uint8_t(delta >> 24),
            uint8_t(dec), uint8_t(dec >> 8), uint8_t(dec >> 16), uint8_t(dec >> 24),
            uint8_t(rows[j].distanceCode), uint8_t(rows[j].distanceCode >> 8),
            uint8_t(rows[j].magnitudeCode), uint8_t(rows[j].magnitudeCode >> 8),
            uint8_t(col), uint8_t(col >> 8)};
        // Transposes the rows: byte k of all rows lies together in plane k. With two rows, byte 4
        // (the lowest of dec) of row 1 lands at 4 * 2 + 1 = 9.
        for (int k = 0; k < 14; ++k)
            p[std::size_t(k) * n + j] = char(bytes[k]);
    }
    return p;
}

// Whole file image: header, index, then the chunks in cell order.
inline std::string buildCatalog(const std::vector<CatalogRow>& stars, int order, bool compressed)
{
    const uint64_t nChunks = uint64_t(12) << (2 * order);
    std::vector<std::vector<CatalogRow>> cells(nChunks);
    // Cells are chosen from the decoded position, so a star close to an edge is filed where its
    // rounded coordinates fall.
    for (const CatalogRow& r : stars)
        cells[ang2pixNest(order, decodedRA(r), decodedDec(r))].push_back(r);
    // Header and index get their full size up front, so that file.size() is already the true
    // offset of the next chunk. At order 1 there are 48 chunks and the first payload starts at 24
    // + 768 = 792.
    std::string file(24 + 16 * nChunks, '\0');
    file.replace(0, 8, "GAIAQV02");
    putU32(file, 8, uint32_t(order));
    putU32(file, 12, uint32_t(nChunks));
    putU32(file, 16, 14);
    putU32(file, 20, compressed ? 1u : 0u);
    for (uint64_t c = 0; c < nChunks; ++c) {
        auto& rows = cells[c];
        // Ascending codes keep the deltas from wrapping. The sort is stable, so rows with equal
        // codes stay in input order.
        std::stable_sort(rows.begin(), rows.end(), [](const CatalogRow& a, const CatalogRow& b) {
            return raCodeOf(a.ra) < raCodeOf(b.ra);
        });
        std::string payload = planarPayload(rows);
        // Empty cells skip compression because zstd writes a non-empty frame even for no input,
        // and their stored size has to stay 0.
        if (compressed && !rows.empty()) {
            std::string z(ZSTD_compressBound(payload.size()), '\0');
            const std::size_t got = ZSTD_compress(z.data(), z.size(), payload.data(), payload.size(), 3);
            z.resize(got);
            payload.swap(z);
        }
        const std::size_t at = 24 + std::size_t(16 * c);
        // Must run before the payload is appended, while file.size() is still this chunk's start.
        // Empty cells get offset 0.
        putU64(file, at, rows.empty() ? 0 : file.size());
        putU32(file, at + 8, uint32_t(payload.size()));
        putU32(file, at + 12, uint32_t(rows.size()));
        file += payload;
    }
    return file;
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

// Uniform random directions inside a cone (or the whole sky for radius >= 180)
// with magnitudes rising towards faint ones as real star counts do.
inline std::vector<CatalogRow> randomStars(std::mt19937_64& rng, std::size_t count, double ra0,
                                           double dec0, double radiusDeg, double brightest,
                                           double faintest)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double d2r = M_PI / 180.0;
    const double cosR = std::cos(std::min(radiusDeg, 180.0) * d2r);
    const double a0 = ra0 * d2r, b0 = dec0 * d2r;
    // Basis with the cone axis as the third vector.
    const double ax = std::cos(b0) * std::cos(a0), ay = std::cos(b0) * std::sin(a0), az = std::sin(b0);
    // Unit vector pointing east at the axis, taken from a0 alone so it stays defined at the poles.
    // The next vector is axis cross east, which points north.
    const double ex = -std::sin(a0), ey = std::cos(a0), ez = 0.0;
    const double nx = ay * ez - az * ey, ny = az * ex - ax * ez, nz = ax * ey - ay * ex;
    std::vector<CatalogRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Drawing the cosine evenly, not the angle, gives equal density per area. A radius of 180
        // makes cosR -1, so cz covers the whole sphere.
        const double cz = 1.0 - u(rng) * (1.0 - cosR);
        const double sz = std::sqrt(std::max(0.0, 1.0 - cz * cz));
        const double ph = u(rng) * 2.0 * M_PI;
        const double px = sz * std::cos(ph), py = sz * std::sin(ph);
        const double x = ax * cz + ex * px + nx * py;
        const double y = ay * cz + ey * px + ny * py;
        const double z = az * cz + ez * px + nz * py;
        CatalogRow r;
        r.ra = std::fmod(std::atan2(y, x) / d2r + 360.0, 360.0);
        // From here on the code would round up to 3600000000 and wrap, so ra is set to 0 to agree
        // with decodedRA.
        if (r.ra >= 359.99999995)
            r.ra = 0.0;
        // Rounding can push z slightly past 1, where asin would return NaN.
        r.dec = std::asin(std::clamp(z, -1.0, 1.0)) / d2r;
        // N(<m) grows by 10^0.4 per magnitude.
        const double span = std::pow(10.0, 0.4 * (faintest - brightest));
        // Inverts the cumulative count. For magnitudes 8 to 13 span is 100, and a draw of 0.5
        // gives 8 + 2.5 * log10(50.5) = 12.26, so half the stars are fainter than that.
        const double m = brightest + 2.5 * std::log10(1.0 + u(rng) * (span - 1.0));
        r.magnitudeCode = uint16_t(std::clamp(std::lround(std::clamp(m, brightest, faintest) * 1000.0), 0L, 65535L));
        r.distanceCode = uint16_t(u(rng) * 3000.0);
        // A row takes five or six draws, depending on this test. Adding or reordering draws
        // changes the stars that follow for a given seed.
        r.colourCode = u(rng) < 0.1 ? int16_t(-32768) : int16_t(std::lround((u(rng) * 3.0 - 0.5) * 1000.0));
        rows.push_back(r);
    }
    return rows;
}

} // namespace qvtest
