/*
 * Opens star catalogue sets from files written into a temporary folder and checks which files join
 * a set, in what order, and which error text comes back. The tests write base and supplement files
 * with catalogue(), which stamps a tag into the star magnitudes; tags() queries one cone and reads
 * the tags back, so an expected list shows both the files read and their order. The set signature,
 * the paths joined by '|', pins the exact files. Several tests reopen the same set object, which
 * must then hold just the new result.
 */
#include "astrometry/catalog_set.h"
#include "tests/astrometry/catalog_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class CatalogSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders, since TearDown deletes the whole tree.
        root_ = fs::temp_directory_path() /
                ("qv_catset_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_ / "base");
        fs::create_directories(root_ / "extra");
    }
    void TearDown() override { fs::remove_all(root_); }

    // A one-star catalogue whose star's magnitude tells the files apart.
    std::string catalogue(const fs::path& p, int tag, std::size_t count = 1)
    {
        std::vector<qvtest::CatalogRow> rows(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Steps of 0.01 degree from the query centre keep these few stars well inside the 1
            // degree cone that tags() asks for.
            rows[i].ra = 50.0 + 0.01 * double(i);
            rows[i].dec = 10.0;
            // The code is magnitude * 1000, so the tag comes back as the magnitude itself. It has
            // to stay at 65 or below to fit 16 bits.
            rows[i].magnitudeCode = uint16_t(tag * 1000);
        }
        EXPECT_TRUE(qvtest::writeFile(p.string(), qvtest::buildCatalog(rows, 1, true)));
        return p.string();
    }
    // The result is left unsorted on purpose of comparison: base stars are expected first, then
    // each supplement's in number order.
    std::vector<int> tags(const qve::StarCatalogSet& set)
    {
        std::vector<qve::CatalogStar> out;
        std::string error;
        EXPECT_TRUE(qve::queryCatalogSetCone(set, 50.0, 10.0, 1.0, 99.0, &out, &error, -1.0)) << error;
        std::vector<int> t;
        for (const auto& s : out)
            t.push_back(int(std::lround(s.magnitude)));
        return t;
    }
    fs::path root_;
};

TEST_F(CatalogSetTest, BaseAlone)
{
    const std::string base = catalogue(root_ / "base" / "gaia_qv.cat", 1, 3);
    qve::StarCatalogSet set;
    // Filled beforehand to show that a successful open clears an old message.
    std::string error = "stale";
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, ""));
    EXPECT_EQ(error, "");
    ASSERT_EQ(set.catalogs.size(), 1u);
    EXPECT_EQ(qve::catalogSetSignature(set), base);
    EXPECT_EQ(qve::catalogSetRowCount(set), 3u);
    EXPECT_EQ(tags(set), (std::vector<int>{1, 1, 1}));
}

TEST_F(CatalogSetTest, SupplementsByNumberCaseInsensitiveThreeDigits)
{
    const std::string base = catalogue(root_ / "base" / "gaia_qv.cat", 1);
    // Number 002 is written before 001, and 001 in upper case, so neither creation order nor
    // letter case can produce the expected order by chance.
    const std::string s2 = catalogue(root_ / "base" / "gaia_qv_002.cat", 3, 2);
    const std::string s1 = catalogue(root_ / "base" / "GAIA_QV_001.CAT", 2, 4);
    // Decoys with two digits, four digits and another stem. Their tag 9 would show up in tags() if
    // one of them were picked up.
    catalogue(root_ / "base" / "gaia_qv_01.cat", 9);
    catalogue(root_ / "base" / "gaia_qv_0001.cat", 9);
    catalogue(root_ / "base" / "other_003.cat", 9);
    fs::create_directories(root_ / "base" / "gaia_qv_004.cat");  // a folder, not a file
    qve::StarCatalogSet set;
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, ""));
    EXPECT_EQ(error, "");
    EXPECT_EQ(qve::catalogSetSignature(set), base + "|" + s1 + "|" + s2);
    EXPECT_EQ(qve::catalogSetRowCount(set), 7u);
    EXPECT_EQ(tags(set), (std::vector<int>{1, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(set.suppressed, 0);

    // Gated: found but not opened, only counted.
    ASSERT_TRUE(qve::openCatalogSet(set, base, false, &error, (root_ / "extra").string()));
    // The set held three catalogues from the first open, so this also shows that reopening
    // replaces them.
    EXPECT_EQ(set.catalogs.size(), 1u);
    EXPECT_EQ(set.suppressed, 2);
    EXPECT_EQ(qve::catalogSetSignature(set), base);
}

// Taken as a pattern, the parentheses would form a group that matches "starsnew" and misses the
// real supplement, so the stem has to be matched literally.
TEST_F(CatalogSetTest, RegexCharactersInTheStem)
{
    const std::string base = catalogue(root_ / "base" / "stars(new).cat", 1);
    const std::string s3 = catalogue(root_ / "base" / "stars(new)_003.cat", 2);
    catalogue(root_ / "base" / "starsXnew)_004.cat", 9);
    qve::StarCatalogSet set;
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, nullptr, ""));
    EXPECT_EQ(qve::catalogSetSignature(set), base + "|" + s3);
}

// Number 001 exists in both folders and must come from the base's; 005 exists just in the extra
// folder and is added.
TEST_F(CatalogSetTest, BaseFolderWinsAndFolderScannedOnce)
{
    const std::string base = catalogue(root_ / "base" / "gaia_qv.cat", 1);
    const std::string here = catalogue(root_ / "base" / "gaia_qv_001.cat", 2);
    catalogue(root_ / "extra" / "gaia_qv_001.cat", 9);
    const std::string there = catalogue(root_ / "extra" / "gaia_qv_005.cat", 5);
    qve::StarCatalogSet set;
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, (root_ / "extra").string()));
    EXPECT_EQ(qve::catalogSetSignature(set), base + "|" + here + "|" + there);
    // Three spellings of the base folder: trailing slash, trailing dot, and a detour through "..".
    // A plain string comparison would take them for a second folder.
    for (const std::string& same : {(root_ / "base").string() + "/", (root_ / "base" / "." ).string(),
                                    (root_ / "extra" / ".." / "base").string()}) {
        ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, same));
        EXPECT_EQ(set.catalogs.size(), 2u) << same;
        EXPECT_EQ(qve::catalogSetSignature(set), base + "|" + here) << same;
    }
}

// A bad supplement does not fail the open. The good file sits between two bad ones, which shows
// that loading continues after an error and that the messages are joined in number order.
TEST_F(CatalogSetTest, BadSupplementIsSkippedAndReported)
{
    const std::string base = catalogue(root_ / "base" / "gaia_qv.cat", 1);
    const std::string bad = (root_ / "base" / "gaia_qv_001.cat").string();
    // Longer than the 24-byte header, so the check of the leading name rejects it rather than the
    // length check.
    ASSERT_TRUE(qvtest::writeFile(bad, "NOTACATALOGUE-----------------"));
    const std::string good = catalogue(root_ / "base" / "gaia_qv_002.cat", 2);
    const std::string cut = (root_ / "base" / "gaia_qv_003.cat").string();
    // Right name but just 9 bytes, so reading the header fails for length.
    ASSERT_TRUE(qvtest::writeFile(cut, "GAIAQV02\x01"));
    qve::StarCatalogSet set;
    std::string error;
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, ""));
    EXPECT_EQ(error, "gaia_qv_001.cat: not a GAIAQV02 catalog: " + bad +
                         "; gaia_qv_003.cat: truncated catalog header");
    EXPECT_EQ(qve::catalogSetSignature(set), base + "|" + good);
}

TEST_F(CatalogSetTest, FailuresOfBaseAndQueries)
{
    qve::StarCatalogSet set;
    std::string error;
    const std::string missing = (root_ / "base" / "nothing.cat").string();
    EXPECT_FALSE(qve::openCatalogSet(set, missing, true, &error, ""));
    EXPECT_EQ(error, "cannot open catalog file: " + missing);
    EXPECT_TRUE(set.catalogs.empty());
    EXPECT_EQ(qve::catalogSetSignature(set), "");
    std::vector<qve::CatalogStar> out;
    EXPECT_FALSE(qve::queryCatalogSetCone(set, 0, 0, 1, 99, &out, &error));
    EXPECT_EQ(error, "catalog not open");

    // A supplement that breaks after opening ends the set query with its error.
    const std::string base = catalogue(root_ / "base" / "gaia_qv.cat", 1);
    const std::string sup = catalogue(root_ / "base" / "gaia_qv_001.cat", 2);
    ASSERT_TRUE(qve::openCatalogSet(set, base, true, &error, ""));
    ASSERT_EQ(set.catalogs.size(), 2u);
    // Removed after a successful open: the query opens the file again by its path, which is where
    // the failure appears.
    fs::remove(sup);
    out.clear();
    EXPECT_FALSE(qve::queryCatalogSetCone(set, 50.0, 10.0, 1.0, 99.0, &out, &error));
    EXPECT_EQ(error, "cannot re-open catalog for query");
    // Stars collected before the failure are not rolled back, so a caller must check the return
    // value before using the list.
    EXPECT_EQ(out.size(), 1u);  // the base file's star stays
}

// Every spelling of a base in the current folder opens the same set: a
// bare name, "./name" and the absolute path, with the extra folder given as
// the current folder too (scanned once).
TEST_F(CatalogSetTest, BareNameMeansTheCurrentFolder)
{
    catalogue(root_ / "base" / "gaia_qv.cat", 1, 2);
    catalogue(root_ / "base" / "gaia_qv_001.cat", 2, 3);
    // The current folder belongs to the whole process, so it is saved here and put back after the
    // loop.
    const fs::path before = fs::current_path();
    fs::current_path(root_ / "base");
    struct Spelling {
        std::string base, extra;
    };
    // The last two entries vary the extra folder: "." is the base's own folder and must not add
    // the supplement twice, while root_/extra is empty and adds nothing.
    const Spelling spellings[] = {{"gaia_qv.cat", ""},
                                  {"./gaia_qv.cat", ""},
                                  {(root_ / "base" / "gaia_qv.cat").string(), ""},
                                  {"gaia_qv.cat", "."},
                                  {"gaia_qv.cat", (root_ / "extra").string()}};
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.base + " extra " + s.extra);
        qve::StarCatalogSet set;
        ASSERT_TRUE(qve::openCatalogSet(set, s.base, true, nullptr, s.extra));
        EXPECT_EQ(set.catalogs.size(), 2u);
        EXPECT_EQ(qve::catalogSetRowCount(set), 5u);
        EXPECT_EQ(tags(set), (std::vector<int>{1, 1, 2, 2, 2}));
        EXPECT_EQ(qve::findCatalogSupplements(s.base, s.extra).size(), 1u);
    }
    // Leaves root_/base before TearDown removes it.
    fs::current_path(before);
}

} // namespace
