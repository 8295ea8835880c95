/*
 * Writes small binary star catalogues into a temporary directory and checks what the reader makes
 * of them. Bytes go from header() or qvtest::buildCatalog through put() to a path, openCatalog()
 * loads the header and index into a StarCatalog, and queryCatalogCone() then goes back to the file
 * for the chunks and appends matching stars to the caller's vector. A catalogue must therefore be
 * opened before it is queried, and its file must still exist at query time. The last tests need no
 * catalogue: they check HEALPix cell centres and angular separations directly.
 */
#include "astrometry/star_catalog.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/astrometry/csv_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, created before the body runs and removed with its
// contents afterwards. Tests can therefore reuse plain file names such as h.cat without meeting
// another test's files.
class StarCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps apart test processes that run at the same time, and the test name
        // keeps apart tests within one process.
        dir_ = fs::temp_directory_path() /
               ("qv_catalog_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the bytes under the test's directory and returns the full path for openCatalog. A
    // failed write is recorded by EXPECT_TRUE, but the path is still returned and the test goes
    // on.
    std::string put(const std::string& name, const std::string& bytes)
    {
        const std::string p = (dir_ / name).string();
        EXPECT_TRUE(qvtest::writeFile(p, bytes));
        return p;
    }
    fs::path dir_;
};

// Builds the 24-byte header: eight bytes of magic, then four 32-bit fields at offsets 8, 12, 16
// and 20. The counts are taken as given, without checking that they agree, so tests can build
// contradictory headers.
std::string header(uint32_t order, uint32_t chunks, uint32_t rowBytes, uint32_t flags)
{
    std::string h(24, '\0');
    // The magic is exactly eight characters, so the replacement keeps the length at 24 and the
    // offsets below stay valid.
    h.replace(0, 8, "GAIAQV02");
    qvtest::putU32(h, 8, order);
    qvtest::putU32(h, 12, chunks);
    qvtest::putU32(h, 16, rowBytes);
    qvtest::putU32(h, 20, flags);
    return h;
}

TEST_F(StarCatalogTest, HeaderValidation)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        // Null means that the expected text contains the file's path, which is known only inside
        // the loop.
        const char* message;
    };
    // Order 2 has 12 * 4^2 = 192 cells with a 16-byte index entry each, 3072 bytes in total.
    // Zeroed entries describe empty chunks, hence the expected total of 0 rows.
    const std::string index192(16 * 192, '\0');
    // Several cases pin the order of the checks. Order 0 comes with its matching 12 chunks, so the
    // order itself is what gets refused. Order 21 comes with a chunk count that cannot match, yet
    // the range message is expected, so the range is tested before the count. The cut index holds
    // 1000 of its 3072 bytes.
    const Case cases[] = {
        {"order 2", header(2, 192, 14, 1) + index192, true, ""},
        {"191 chunks", header(2, 191, 14, 0) + index192, false, "catalog n_chunks does not match index_order"},
        {"order 0", header(0, 12, 14, 0) + index192, false, "unexpected catalog header values (expected payload_rowbytes=14)"},
        {"order 21", header(21, 192, 14, 0) + index192, false, "unexpected catalog header values (expected payload_rowbytes=14)"},
        {"row size 16", header(2, 192, 16, 0) + index192, false, "unexpected catalog header values (expected payload_rowbytes=14)"},
        {"no chunks", header(2, 0, 14, 0), false, "unexpected catalog header values (expected payload_rowbytes=14)"},
        {"short header", header(2, 192, 14, 0).substr(0, 20), false, "truncated catalog header"},
        {"cut index", header(2, 192, 14, 0) + index192.substr(0, 1000), false, "truncated catalog index table"},
        {"bad magic", "GAIAQV01" + header(2, 192, 14, 0).substr(8) + index192, false, nullptr},
        {"tiny", "GAIA", false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = put("h.cat", c.bytes);
        qve::StarCatalog cat;
        // Stale entries from an earlier use: a successful open must replace them with 192 and a
        // failed one must leave none.
        cat.chunks.resize(3);
        std::string error;
        EXPECT_EQ(qve::openCatalog(cat, path, &error), c.ok) << c.what;
        EXPECT_EQ(cat.open, c.ok) << c.what;
        // The path is stored whether or not the open succeeds.
        EXPECT_EQ(cat.path, path);
        if (c.ok) {
            EXPECT_EQ(cat.chunks.size(), 192u);
            EXPECT_TRUE(cat.compressed);
            EXPECT_EQ(cat.totalRows, 0u);
        } else {
            EXPECT_EQ(error, c.message ? std::string(c.message) : "not a GAIAQV02 catalog: " + path) << c.what;
            EXPECT_TRUE(cat.chunks.empty()) << c.what;
        }
        EXPECT_FALSE(qve::openCatalog(cat, path + ".missing", nullptr));  // null error text is fine
    }
    qve::StarCatalog cat;
    std::string error;
    EXPECT_FALSE(qve::openCatalog(cat, (dir_ / "absent.cat").string(), &error));
    EXPECT_EQ(error, "cannot open catalog file: " + (dir_ / "absent.cat").string());
}

// A header that validates can describe an index or chunks far larger than
// the file; the reader must refuse them instead of reserving the memory.
TEST_F(StarCatalogTest, SizesBeyondTheFileAreRefused)
{
    {
        // Order 14: 3.2 billion chunks, a 51 GB index, in a 100-byte file.
        const std::string path = put("huge_index.cat", header(14, 12u << 28, 14, 0) + std::string(76, '\0'));
        qve::StarCatalog cat;
        std::string error;
        EXPECT_FALSE(qve::openCatalog(cat, path, &error));
        EXPECT_EQ(error, "truncated catalog index table");
        // Capacity is tested rather than size because a vector that was filled and then cleared
        // would keep its memory. Zero shows that nothing was reserved before the file length was
        // considered.
        EXPECT_EQ(cat.chunks.capacity(), 0u);
    }
    struct Case {
        const char* what;
        uint32_t flags;
        uint64_t offset;
        uint32_t stored;
        uint32_t rows;
        const char* message;
    };
    // Order 1 has 48 cells, so the chunk data begins at byte 24 + 768 = 792.
    const uint64_t dataAt = 24 + 16 * 48;
    // Each row gets past the earlier checks to reach the one it names. The overflowing offset is
    // 2^64 - 4: adding 14 stored bytes wraps to 10, which a plain test of offset + stored against
    // the file size would accept. In the last case the 28 stored bytes do exist, but 0x80000000
    // rows of 14 bytes need far more; in 32 bits that product would wrap to 0.
    const Case cases[] = {
        {"rows far beyond a small frame", 1, dataAt, 13, 0xFFFFFFFFu, "catalog zstd error: size mismatch"},
        {"stored bytes beyond the end", 1, dataAt, 0xFFFFFFF0u, 10, "catalog frame read error"},
        {"offset beyond the end", 0, uint64_t(1) << 40, 14, 1, "catalog frame read error"},
        {"offset overflowing", 0, ~uint64_t(0) - 3, 14, 1, "catalog frame read error"},
        {"uncompressed size mismatch", 0, dataAt, 28, 0x80000000u, "uncompressed frame size mismatch"},
    };
    for (const Case& c : cases) {
        std::string file = header(1, 48, 14, c.flags) + std::string(16 * 48, '\0');
        // A real small frame (or raw bytes) after the index.
        std::string payload = qvtest::planarPayload({qvtest::CatalogRow{}});
        if (c.flags & 1) {
            std::string z(ZSTD_compressBound(payload.size()), '\0');
            z.resize(ZSTD_compress(z.data(), z.size(), payload.data(), payload.size(), 3));
            payload = z + std::string(14, '\0');
        } else {
            payload += payload;
        }
        file += payload;
        // The same bad entry goes into all 48 slots, so the query meets it whichever chunk it
        // reads first.
        for (uint32_t k = 0; k < 48; ++k) {
            qvtest::putU64(file, 24 + 16 * k, c.offset);
            qvtest::putU32(file, 24 + 16 * k + 8, c.stored);
            qvtest::putU32(file, 24 + 16 * k + 12, c.rows);
        }
        const std::string path = put("bad_chunk.cat", file);
        qve::StarCatalog cat;
        // Opening has to succeed here. The entries are not checked against the file until a query
        // reads their chunk.
        ASSERT_TRUE(qve::openCatalog(cat, path, nullptr)) << c.what;
        EXPECT_EQ(cat.totalRows, uint64_t(c.rows) * 48) << c.what;  // summed in 64 bits
        std::vector<qve::CatalogStar> out;
        std::string error;
        EXPECT_FALSE(qve::queryCatalogCone(cat, 0.0, 0.0, 180.0, 99.0, &out, &error, 360.0)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
    }
}

TEST_F(StarCatalogTest, DecodesRowsExactly)
{
    // Two stars in one cell, so the second RA is a delta on the first.
    std::vector<qvtest::CatalogRow> rows(2);
    // The codes are chosen so that the decoded values are easy to check. Magnitude and colour are
    // in thousandths, so 12345 gives 12.345 and 0xFC18, which is -1000, gives -1.0. Distance is
    // exp(code / 200) parsecs, so 0 gives 1 and 200 gives e. Colour -32768 marks a star without
    // colour and reads back as 0.
    rows[0].ra = 0.0;
    rows[0].dec = -0.5;
    rows[0].distanceCode = 0;
    rows[0].magnitudeCode = 12345;
    rows[0].colourCode = -32768;  // bytes 0x00 0x80
    rows[1].ra = 1.0;
    rows[1].dec = -1.0;
    rows[1].distanceCode = 200;
    rows[1].magnitudeCode = 65535;
    rows[1].colourCode = int16_t(0xFC18);  // bytes 0x18 0xFC
    // Both stars must share a cell, or they would land in different chunks and no RA delta would
    // be stored.
    ASSERT_EQ(qvtest::ang2pixNest(1, 0.0, -0.5), qvtest::ang2pixNest(1, 1.0, -1.0));
    const std::string payload = qvtest::planarPayload(rows);
    // The payload is stored by byte planes: byte b of row r sits at b * rowCount + r. Dec -0.5 is
    // -5,000,000 in units of 1e-7 degree, or 0xFFB3B4C0, and plane 4 holds its lowest byte, 0xC0.
    EXPECT_EQ(uint8_t(payload[4 * 2 + 0]), uint8_t(0xC0));  // Dec plane 4, row 0: -5,000,000
    EXPECT_EQ(uint8_t(payload[12 * 2 + 1]), 0x18);
    EXPECT_EQ(uint8_t(payload[13 * 2 + 1]), 0xFC);
    for (bool compressed : {false, true}) {
        const std::string path = put("rows.cat", qvtest::buildCatalog(rows, 1, compressed));
        qve::StarCatalog cat;
        ASSERT_TRUE(qve::openCatalog(cat, path, nullptr));
        EXPECT_EQ(cat.totalRows, 2u);
        std::vector<qve::CatalogStar> out;
        // The limit of 70 lies above 65.535, the largest magnitude a 16-bit code can hold, so
        // brightness excludes neither star.
        ASSERT_TRUE(qve::queryCatalogCone(cat, 0.5, 0.0, 5.0, 70.0, &out, nullptr));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].ra, 0.0);
        EXPECT_EQ(out[0].dec, -0.5);
        EXPECT_EQ(out[0].distancePc, 1.0);
        EXPECT_EQ(out[0].magnitude, float(12.345));
        EXPECT_FALSE(out[0].hasColour);
        EXPECT_EQ(out[0].colour, 0.0f);
        EXPECT_EQ(out[1].ra, 1.0);
        EXPECT_EQ(out[1].dec, -1.0);
        EXPECT_DOUBLE_EQ(out[1].distancePc, std::exp(1.0));
        EXPECT_EQ(out[1].magnitude, float(65.535));
        EXPECT_TRUE(out[1].hasColour);
        EXPECT_EQ(out[1].colour, -1.0f);
        // Appending: the same cone twice doubles the list.
        ASSERT_TRUE(qve::queryCatalogCone(cat, 0.5, 0.0, 5.0, 70.0, &out, nullptr));
        EXPECT_EQ(out.size(), 4u);
    }
}

TEST_F(StarCatalogTest, LimitsAreInclusive)
{
    std::vector<qvtest::CatalogRow> rows(3);
    rows[0].ra = 10.0; rows[0].dec = 0.0; rows[0].magnitudeCode = 12000;
    rows[1].ra = 11.0; rows[1].dec = 0.0; rows[1].magnitudeCode = 12001;  // too faint
    rows[2].ra = 10.0; rows[2].dec = 2.0; rows[2].magnitudeCode = 5000;   // on the cone edge
    const std::string path = put("edge.cat", qvtest::buildCatalog(rows, 2, true));
    qve::StarCatalog cat;
    ASSERT_TRUE(qve::openCatalog(cat, path, nullptr));
    std::vector<qve::CatalogStar> out;
    // The radius is computed instead of written as 1.0, because a difference in the last bit would
    // let rounding decide whether the edge star is inside.
    const double radius = qve::angularSeparationDeg(10.0, 1.0, 10.0, 2.0);
    ASSERT_TRUE(qve::queryCatalogCone(cat, 10.0, 1.0, radius, 12.0, &out, nullptr));
    // The two stars are row 0, whose magnitude equals the limit of 12.0, and row 2, whose distance
    // equals the radius.
    ASSERT_EQ(out.size(), 2u);
    std::vector<qve::CatalogStar> none;
    // A cone that holds no stars is a success with nothing appended, not an error.
    EXPECT_TRUE(qve::queryCatalogCone(cat, 10.0, 1.0, 0.0, 99.0, &none, nullptr));
    EXPECT_TRUE(none.empty());
    qve::StarCatalog closed;
    std::string error;
    EXPECT_FALSE(qve::queryCatalogCone(closed, 10.0, 1.0, 1.0, 99.0, &none, &error));
    EXPECT_EQ(error, "catalog not open");
    // The catalogue still counts as open, but each query opens the file again by its path, so
    // deleting it makes the next query fail.
    fs::remove(path);
    EXPECT_FALSE(qve::queryCatalogCone(cat, 10.0, 1.0, 1.0, 99.0, &none, &error));
    EXPECT_EQ(error, "cannot re-open catalog for query");
}

using Key = std::tuple<double, double, float>;

// Reduces stars to sortable keys, since the query's output order need not be that of the input
// rows. Repeated stars stay in the list, so a star returned twice also breaks the comparison.
std::vector<Key> keysOf(const std::vector<qve::CatalogStar>& stars)
{
    std::vector<Key> k;
    for (const auto& s : stars)
        k.emplace_back(s.ra, s.dec, s.magnitude);
    std::sort(k.begin(), k.end());
    return k;
}

// The indexed search returns exactly what a scan of every row returns.
TEST_F(StarCatalogTest, ConeMatchesBruteForce)
{
    std::mt19937_64 rng(42);
    auto rows = qvtest::randomStars(rng, 30000, 0.0, 0.0, 180.0, 2.0, 16.0);
    // Crowd the poles and RA 0 so small cones there hold stars.
    for (auto [ra, dec] : {std::pair{0.0, 90.0}, std::pair{0.0, -90.0}, std::pair{0.0, 10.0}}) {
        auto extra = qvtest::randomStars(rng, 3000, ra, dec, 3.0, 2.0, 16.0);
        rows.insert(rows.end(), extra.begin(), extra.end());
    }
    struct Cone {
        double ra, dec, radius, limit;
    };
    const Cone cones[] = {{0.0, 90.0, 1.0, 16.0},  {123.0, 89.7, 0.8, 16.0}, {0.0, -90.0, 2.0, 14.0},
                          {300.0, -89.2, 1.5, 16.0}, {0.05, 10.0, 1.0, 16.0},  {359.7, 9.5, 2.5, 15.0},
                          {180.0, 0.0, 5.0, 12.0},  {45.0, 41.8, 10.0, 16.0}, {359.99, -30.0, 7.0, 16.0},
                          {200.0, 60.0, 0.05, 16.0}};
    for (int order : {2, 4}) {
        for (bool compressed : {true, false}) {
            const std::string path = put("sky.cat", qvtest::buildCatalog(rows, order, compressed));
            qve::StarCatalog cat;
            ASSERT_TRUE(qve::openCatalog(cat, path, nullptr));
            EXPECT_EQ(cat.totalRows, rows.size());
            for (const Cone& c : cones) {
                std::vector<Key> expect;
                for (const auto& r : rows) {
                    // The expected list is built from decoded values because the file holds
                    // rounded codes. With the original positions a star near the cone's edge could
                    // fall on the other side, and the exact comparison of keys would fail.
                    const double ra = qvtest::decodedRA(r), dec = qvtest::decodedDec(r);
                    if (double(qvtest::decodedMag(r)) <= c.limit &&
                        qve::angularSeparationDeg(c.ra, c.dec, ra, dec) <= c.radius)
                        expect.emplace_back(ra, dec, qvtest::decodedMag(r));
                }
                std::sort(expect.begin(), expect.end());
                // The two queries differ only in the last argument; 360 makes the second one scan
                // the whole catalogue. Both must give the brute-force list.
                std::vector<qve::CatalogStar> indexed, scanned;
                std::string error;
                ASSERT_TRUE(qve::queryCatalogCone(cat, c.ra, c.dec, c.radius, c.limit, &indexed, &error)) << error;
                ASSERT_TRUE(qve::queryCatalogCone(cat, c.ra, c.dec, c.radius, c.limit, &scanned, &error, 360.0));
                // Without this a comparison of two empty lists would pass and prove nothing. The
                // 0.05 degree cone is exempt, since at about 0.7 stars per square degree it is
                // usually empty.
                if (c.radius >= 0.5) {
                    EXPECT_FALSE(expect.empty()) << c.ra << "," << c.dec;
                }
                EXPECT_EQ(keysOf(indexed), expect) << "order " << order << " cone " << c.ra << "," << c.dec;
                EXPECT_EQ(keysOf(scanned), expect);
            }
            // A cone across RA 0 returns stars on both sides.
            std::vector<qve::CatalogStar> across;
            ASSERT_TRUE(qve::queryCatalogCone(cat, 0.0, 10.0, 1.0, 99.0, &across, nullptr));
            EXPECT_TRUE(std::any_of(across.begin(), across.end(), [](auto& s) { return s.ra > 359.0; }));
            EXPECT_TRUE(std::any_of(across.begin(), across.end(), [](auto& s) { return s.ra < 1.0; }));
        }
    }
}

TEST_F(StarCatalogTest, DamagedChunksShowOnlyWhenReached)
{
    std::mt19937_64 rng(7);
    const auto rows = qvtest::randomStars(rng, 2000, 0.0, 0.0, 180.0, 2.0, 16.0);
    const std::string good = qvtest::buildCatalog(rows, 1, true);
    qve::StarCatalog cat;
    // Cut inside the last chunk: opens, a whole-sky query fails on it.
    ASSERT_TRUE(qve::openCatalog(cat, put("cut.cat", good.substr(0, good.size() - 5)), nullptr));
    std::vector<qve::CatalogStar> out;
    std::string error;
    EXPECT_FALSE(qve::queryCatalogCone(cat, 0.0, 0.0, 180.0, 99.0, &out, &error, 360.0));
    EXPECT_EQ(error, "catalog frame read error");
    EXPECT_FALSE(out.empty());  // earlier chunks stay in the output
    // Garbage inside a frame: zstd's own error name after the prefix.
    std::string broken = good;
    // The first frame follows the 24-byte header and the 48 index entries of order 1. Overwriting
    // its first 8 bytes destroys the magic number that starts a zstd frame.
    const std::size_t firstChunk = 24 + 16 * 48;
    for (std::size_t i = firstChunk; i < firstChunk + 8; ++i)
        broken[i] = char(0x55);
    ASSERT_TRUE(qve::openCatalog(cat, put("broken.cat", broken), nullptr));
    // Queries append, so the stars from the cut file have to be dropped first.
    out.clear();
    EXPECT_FALSE(qve::queryCatalogCone(cat, 0.0, 0.0, 180.0, 99.0, &out, &error, 360.0));
    // rfind from position 0 tests for a prefix. The text after it belongs to zstd, so it is only
    // required not to be empty.
    EXPECT_EQ(error.rfind("catalog zstd error: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("catalog zstd error: ").size());
}

TEST(Healpix, NestCentresMatchIndependentReference)
{
    const auto rows = qvtest::readCsv(std::string(QV_TEST_SOURCE_DIR) + "/healpix_reference.csv");
    // Guards against a nearly empty table, for which the loop below would pass without checking
    // much.
    ASSERT_GT(rows.size(), 30u);
    for (const auto& r : rows) {
        double ra, dec;
        qve::healpixNestCenter(int(r.num(0)), uint64_t(r.num(1)), &ra, &dec);
        // RA is circular: 359.9999999999 and 0 are 1e-10 apart, not 360. Taking the shorter way
        // round keeps such a pair within the tolerance.
        double d = std::fabs(ra - r.num(2));
        d = std::min(d, 360.0 - d);
        EXPECT_LT(d, 1e-9) << r.cells[0] << "/" << r.cells[1];
        EXPECT_NEAR(dec, r.num(3), 1e-9) << r.cells[0] << "/" << r.cells[1];
    }
}

// Centres whose declination depends on how the equatorial z is rounded: the
// reference multiplies by the rounded factor 2 nside * 4 / npix, and a single
// division lands one bit higher for these rings. Exact values of the
// reference arithmetic.
TEST(Healpix, EquatorialRingsRoundAsTheReference)
{
    struct Case {
        int order;
        uint64_t pixel;
        double ra, dec;
    };
    const Case cases[] = {{3, 319, 0.0, 35.68533471265205},
                          {3, 256, 0.0, -35.68533471265205},
                          {3, 303, 337.5, 14.477512185929925}};
    for (const Case& c : cases) {
        double ra, dec;
        qve::healpixNestCenter(c.order, c.pixel, &ra, &dec);
        // Exact comparison is the point here, as a tolerance would hide a difference of one bit.
        EXPECT_EQ(ra, c.ra) << c.pixel;
        EXPECT_EQ(dec, c.dec) << c.pixel;
    }
}

TEST(Healpix, EveryCentreLiesInItsOwnCell)
{
    for (int order : {1, 3, 5}) {
        // A HEALPix order has 12 * 4^order cells: 48, 768 and 12288 for the orders tested. The
        // test's own ang2pixNest maps each centre back to a pixel number, so an error in the
        // centre formula shows up as a wrong cell.
        const uint64_t n = uint64_t(12) << (2 * order);
        for (uint64_t p = 0; p < n; ++p) {
            double ra, dec;
            qve::healpixNestCenter(order, p, &ra, &dec);
            ASSERT_GE(ra, 0.0);
            ASSERT_LT(ra, 360.0);
            ASSERT_EQ(qvtest::ang2pixNest(order, ra, dec), p) << order << " " << p;
        }
    }
}

TEST(AngularSeparation, KnownValues)
{
    struct Case {
        double a1, d1, a2, d2, expect;
    };
    // The cases cover a right angle, identical points, the RA wrap (359.5 to 0.5 is 1 degree), a
    // path over the pole where RA has no effect, opposite points at 180, and a plain difference in
    // declination.
    const Case cases[] = {{0, 0, 90, 0, 90},      {10, 20, 10, 20, 0},  {359.5, 0, 0.5, 0, 1},
                          {0, 90, 180, 89, 1},    {0, -45, 180, 45, 180}, {0, 0, 0, -30, 30}};
    for (const Case& c : cases)
        EXPECT_NEAR(qve::angularSeparationDeg(c.a1, c.d1, c.a2, c.d2), c.expect, 1e-6);
}

} // namespace
