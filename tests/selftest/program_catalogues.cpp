// The star-catalogue checks run as the program on catalogues written here:
// the indexed cone against the brute-force one (with the rows compared by
// the test, since the check's verdict compares counts only), and catalogue
// sets with supplements beside the base and in an extra folder.
#include "tests/selftest/astrometry_fixtures.h"
#include "tests/selftest/run_program.h"

#include "astrometry/star_catalog.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

namespace {

// Equal count and seed give equal rows. The set test relies on this: its second supplement is made
// from seed 20 + 2 = 22, and the copy in the extra folder is made again from 22.
std::vector<qvtest::CatalogRow> skyRows(std::size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    return qvtest::randomStars(rng, count, 0.0, 0.0, 180.0, 6.0, 19.0);
}

// The rows a cone must return, in the catalogue's order: chunk by chunk,
// by RA within a chunk.
std::vector<qvtest::CatalogRow> expectedCone(const std::vector<qvtest::CatalogRow>& rows, int order, double ra, double dec,
                                             double radius) {
    std::vector<qvtest::CatalogRow> inside;
    // Without this, a star exactly at the centre would pass the test below, since its separation 0
    // is <= 0, and a cone of radius 0 would not be empty.
    if (radius <= 0) return inside;
    // Magnitude and position are tested as decoded from the stored codes, not as generated:
    // rounding can carry a star near the limit or the rim across it, and the program sees only the
    // rounded values. Stars fainter than 18 are in the file but do not belong to the answer.
    for (const auto& r : rows)
        if (qvtest::decodedMag(r) <= 18.0f &&
            qve::angularSeparationDeg(qvtest::decodedRA(r), qvtest::decodedDec(r), ra, dec) <= radius)
            inside.push_back(r);
    // The key is the nested cell number, then the stored RA code, so the result follows the chunks
    // and not the order in which the rows were made. Rows equal in both keep their input order,
    // because the sort is stable.
    std::stable_sort(inside.begin(), inside.end(), [order](const auto& a, const auto& b) {
        return std::make_tuple(qvtest::ang2pixNest(order, qvtest::decodedRA(a), qvtest::decodedDec(a)), qvtest::raCodeOf(a.ra)) <
               std::make_tuple(qvtest::ang2pixNest(order, qvtest::decodedRA(b), qvtest::decodedDec(b)), qvtest::raCodeOf(b.ra));
    });
    return inside;
}

// Rebuilds a line of the report from the stored codes. Distance is kept as 200 times its natural
// logarithm, so code 921 gives exp(4.605), about 99.98 pc; colour is in thousandths, so 1234 gives
// 1.234, and -32768 means no colour. Six significant digits must match the program's own
// formatting, as the text is compared literally.
QString sampleLine(const qvtest::CatalogRow& r) {
    return QStringLiteral("    ra=%1 dec=%2 dist=%3pc G=%4 bp_rp=%5")
        .arg(QString::number(qvtest::decodedRA(r), 'g', 6), QString::number(qvtest::decodedDec(r), 'g', 6),
             QString::number(std::exp(r.distanceCode / 200.0), 'g', 6),
             QString::number(double(qvtest::decodedMag(r)), 'g', 6),
             r.colourCode == -32768 ? QStringLiteral("null") : QString::number(r.colourCode / 1000.0, 'g', 6));
}

// The index entries of two cells exchanged: the chunk of `cell` is missing
// from that cell's entry and filed under a cell on the far side of the sky.
std::string withChunkFiledElsewhere(std::string file, uint64_t cell, uint64_t elsewhere) {
    // The index starts after 24 bytes and has 16 bytes per cell, so the entry of cell 10 starts at
    // 24 + 160 = 184. Both cells must lie within the table.
    const std::size_t a = 24 + std::size_t(16 * cell), b = 24 + std::size_t(16 * elsewhere);
    // Kept aside because the first replace overwrites it. Both replacements are of equal length,
    // so nothing shifts and the chunks themselves stay where the entries point: a scan of the
    // whole table still reaches them, a lookup by cell does not.
    const std::string entry = file.substr(a, 16);
    file.replace(a, 16, file.substr(b, 16));
    file.replace(b, 16, entry);
    return file;
}

// Sky-wide rows plus a dense patch around (ra, dec).
std::vector<qvtest::CatalogRow> rowsAround(double ra, double dec, double radius, uint64_t seed) {
    // Spread evenly, 20000 stars over some 41253 square degrees leave about one or none in a cone
    // of radius 0.7, too few to compare; the patch supplies the rest.
    auto rows = skyRows(20000, seed);
    std::mt19937_64 rng(seed + 100);
    // The patch reaches half a radius beyond the cone, so there are stars just outside the rim
    // that must be left out as well as stars inside.
    const auto patch = qvtest::randomStars(rng, 600, ra, dec, radius * 1.5, 6.0, 19.0);
    rows.insert(rows.end(), patch.begin(), patch.end());
    return rows;
}

TEST(ProgramCatalog, IndexedConeFindsTheRowsOfTheBruteForceOne) {
    // The order sets the number of cells, 12 * 4^order: 768 at order 3, 12288 at order 5. The cone
    // is in degrees.
    struct Case {
        const char* name;
        int order;
        bool compressed;
        double ra, dec, radius;
    };
    // 41.8103149 is asin(2/3) in degrees; with RA 45 it is the centre of a HEALPix base cell,
    // where four cells meet at order 2. The cone at 89.5 with radius 2.5 contains the pole and so
    // spans every RA, and the one at RA 0.2 reaches to both sides of 0.
    const Case cases[] = {
        {"plain chunks, mid-latitude", 3, false, 120.0, 30.0, 2.0},
        {"zstd chunks across RA 0", 3, true, 0.2, -10.0, 3.0},
        {"at a corner of four cells", 2, true, 45.0, 41.8103149, 3.0},
        {"around the pole", 4, true, 10.0, 89.5, 2.5},
        {"small cone, fine cells", 5, false, 200.0, -45.0, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckProgram program;
        const auto rows = rowsAround(c.ra, c.dec, c.radius, 3);
        ASSERT_TRUE(astrotest::writeCatalogue(program.path("gaia.cat"), rows, c.order, c.compressed));
        // RA and Dec are passed with ten digits because the default of six would turn 41.8103149
        // into 41.8103, moving the program's cone off the corner and away from the one
        // expectedCone uses.
        const ProgramResult r = program.run({"--selftest-catalog", program.path("gaia.cat"), QString::number(c.ra, 'g', 10),
                                             QString::number(c.dec, 'g', 10), QString::number(c.radius), program.path("cat.txt")});
        ASSERT_FALSE(r.crashed);
        const QString text = QString::fromUtf8(fileBytes(program.path("cat.txt")));
        EXPECT_EQ(r.exitCode, 0) << text.toStdString();
        const auto expected = expectedCone(rows, c.order, c.ra, c.dec, c.radius);
        // Must stay fatal: the sample loop below reads the first five rows without checking the
        // size.
        ASSERT_GE(expected.size(), 5u);
        EXPECT_TRUE(text.startsWith("opened: " + program.path("gaia.cat") + QStringLiteral("  indexOrder=%1\n").arg(c.order)));
        // Both places take the same number, so the indexed and the brute-force count are each held
        // to the test's own count, not merely to one another.
        EXPECT_TRUE(text.contains(QStringLiteral("indexed hits: %1\nbrute-force hits (all chunks scanned): %1\n"
                                                 "  PASS enumeration (indexed == brute-force)\n")
                                      .arg(expected.size())))
            << text.toStdString();
        int coloured = 0;
        // Counted over the whole cone, not just the five sampled rows.
        for (const auto& row : expected) coloured += row.colourCode != -32768;
        EXPECT_TRUE(text.contains(QStringLiteral("  with BP-RP color: %1 / %2\n").arg(coloured).arg(expected.size())));
        // The rows themselves, in the catalogue's order.
        QString samples = "  samples:\n";
        for (std::size_t i = 0; i < 5; ++i) samples += sampleLine(expected[i]) + "\n";
        // With "ALL PASS" directly after the fifth line, the match also shows that no sixth sample
        // is printed.
        EXPECT_TRUE(text.contains(samples + "ALL PASS\n")) << text.toStdString() << "\nwanted\n" << samples.toStdString();
    }
}

TEST(ProgramCatalog, AMisfiledChunkFailsAndUnusableFilesAreRefused) {
    const auto rows = rowsAround(150.0, 20.0, 2.0, 4);
    CheckProgram program;
    const std::string good = qvtest::buildCatalog(rows, 3, true);
    // (330, -20) is the point opposite (150, 20), so the cone of radius 2 never looks at the cell
    // that now holds its chunk. The dense patch makes sure that the lost chunk has stars in the
    // cone.
    const std::string misfiled =
        withChunkFiledElsewhere(good, qvtest::ang2pixNest(3, 150.0, 20.0), qvtest::ang2pixNest(3, 330.0, -20.0));
    ASSERT_TRUE(qvtest::writeFile(program.path("misfiled.cat").toStdString(), misfiled));
    ProgramResult r = program.run({"--selftest-catalog", program.path("misfiled.cat"), "150", "20", "2", program.path("m.txt")});
    QString text = QString::fromUtf8(fileBytes(program.path("m.txt")));
    // Exit code 1 is a check that ran and failed; the files below that cannot be opened give 2.
    EXPECT_EQ(r.exitCode, 1) << text.toStdString();
    EXPECT_TRUE(text.contains("  FAIL enumeration (indexed MISSED chunks)\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("FAILURES\n"));

    // A cone of no size finds nothing on either side, and that passes.
    ASSERT_TRUE(qvtest::writeFile(program.path("gaia.cat").toStdString(), good));
    r = program.run({"--selftest-catalog", program.path("gaia.cat"), "150", "20", "0", program.path("zero.txt")});
    text = QString::fromUtf8(fileBytes(program.path("zero.txt")));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(text.endsWith("indexed hits: 0\nbrute-force hits (all chunks scanned): 0\n"
                              "  PASS enumeration (indexed == brute-force)\nALL PASS\n"))
        << text.toStdString();

    ASSERT_TRUE(writeBytes(program.path("text.cat"), "just some text, no catalogue"));
    // 100 bytes hold the 24-byte header and fewer than five of the 768 index entries of order 3,
    // so the file is recognised as a catalogue and fails at its table.
    ASSERT_TRUE(qvtest::writeFile(program.path("cut.cat").toStdString(), good.substr(0, 100)));
    struct Bad {
        QString file;
        QString text;
    };
    const Bad bad[] = {
        {program.path("none.cat"), "FAIL open: cannot open catalog file: " + program.path("none.cat") + "\n"},
        {program.path("text.cat"), "FAIL open: not a GAIAQV02 catalog: " + program.path("text.cat") + "\n"},
        {program.path("cut.cat"), "FAIL open: truncated catalog index table\n"},
    };
    for (const Bad& b : bad) {
        r = program.run({"--selftest-catalog", b.file, "150", "20", "2", program.path("bad.txt")});
        EXPECT_EQ(r.exitCode, 2) << b.file.toStdString();
        // The whole report is compared, and the three runs share one path, so each run has to
        // replace the text of the one before.
        EXPECT_EQ(QString::fromUtf8(fileBytes(program.path("bad.txt"))), b.text);
    }
}

// A base and its supplements in a folder of their own.
struct SetFolder {
    // Declared before basePath, whose initialiser calls program.path(); members are initialised in
    // order of declaration.
    CheckProgram program;
    std::vector<qvtest::CatalogRow> base = skyRows(6000, 10);
    QString basePath = program.path("sky/gaia.cat");
    // Both folders are made here so that put() can write into them at once.
    SetFolder() { QDir().mkpath(program.path("sky")); QDir().mkpath(program.path("extra")); }
    // Has to return void for ASSERT_TRUE. A failure there ends put() but not the test that called
    // it.
    void put(const QString& name, const std::vector<qvtest::CatalogRow>& rows) {
        ASSERT_TRUE(astrotest::writeCatalogue(program.path(name), rows));
    }
    // The cone must stay the "80", "10", "6" given to the program. Order 3 affects only the
    // sorting, so the count holds for a catalogue of any order.
    int coneCount(const std::vector<qvtest::CatalogRow>& rows) const { return int(expectedCone(rows, 3, 80, 10, 6).size()); }
};

TEST(ProgramCatalogSet, GateSuppressedCountsAndDistinctFiles) {
    struct Case {
        const char* name;
        int supplements;   // gaia_001.cat .. beside the base, real stars
        bool copies;       // supplements that are byte copies of the base
        bool extra;        // an extra folder with 002 again and a new 003
        QStringList has;
    };
    // Copies of the base are still files of their own and are counted: with n hits in the base,
    // two copies give 3n. In the last case 002 lies in both folders but is opened once, leaving
    // the base, 001, 002 and 003: four files, three supplements.
    const Case cases[] = {
        {"base alone", 0, false, false, {"fileCount=1  supplementCount=0\n", "  PASS (no supplement present: gate not exercised)\n",
                                         "  INFO row count matches the duplicate-base expectation\n"}},
        {"two real supplements", 2, false, false, {"fileCount=3  supplementCount=2\n", "  fileCount=1  suppressed=2  hits=",
                                                    "  PASS supplements withheld, base intact\n",
                                                    "  INFO row count differs (expected for real, non-duplicate supplements)\n"}},
        {"supplements copying the base", 2, true, false, {"fileCount=3  supplementCount=2\n",
                                                           "  INFO row count matches the duplicate-base expectation\n"}},
        {"a supplement placed twice, with the extra folder", 2, false, true,
         {"\nextraDir (", "  fileCount=4  supplementCount=3  hits=", "  PASS every open file is distinct\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFolder f;
        f.put("sky/gaia.cat", f.base);
        // Two totals are kept: the set beside the base, and that set joined by the extra folder.
        int expectedSet = f.coneCount(f.base), expectedExtra = expectedSet;
        for (int k = 1; k <= c.supplements; ++k) {
            const auto rows = c.copies ? f.base : skyRows(3000, 20 + k);
            // The number is padded to three digits: k = 2 gives gaia_002.cat.
            f.put(QStringLiteral("sky/gaia_%1.cat").arg(k, 3, 10, QLatin1Char('0')), rows);
            expectedSet += f.coneCount(rows);
            expectedExtra += f.coneCount(rows);
        }
        QStringList arguments{"--selftest-catalogset", f.basePath, "80", "10", "6", f.program.path("set.txt")};
        if (c.extra) {
            // The same seed as the supplement beside the base, so the same stars again. They are
            // not added to expectedExtra, and a set that opened both files would report too many
            // hits.
            f.put("extra/gaia_002.cat", skyRows(3000, 22));
            const auto third = skyRows(3000, 23);
            f.put("extra/gaia_003.cat", third);
            expectedExtra += f.coneCount(third);
            arguments << f.program.path("extra");
        }
        const ProgramResult r = f.program.run(arguments);
        ASSERT_FALSE(r.crashed);
        const QString text = QString::fromUtf8(fileBytes(f.program.path("set.txt")));
        EXPECT_EQ(r.exitCode, 0) << text.toStdString();
        for (const QString& part : c.has) EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("base-only hits: %1\nset (base+supplements) hits: %2\n")
                                      .arg(f.coneCount(f.base)).arg(expectedSet)))
            << text.toStdString();
        // With the gate closed, the hits must fall back to those of the base, and each supplement
        // put beside it must be counted as suppressed.
        EXPECT_TRUE(text.contains(QStringLiteral("  fileCount=1  suppressed=%1  hits=%2\n").arg(c.supplements).arg(f.coneCount(f.base))));
        if (c.extra) {
            EXPECT_TRUE(text.contains(QStringLiteral("  fileCount=4  supplementCount=3  hits=%1\n").arg(expectedExtra)));
            EXPECT_EQ(text.count("gaia_002.cat"), 2) << "once in each signature line";
        }
        EXPECT_TRUE(text.endsWith("PASS set returns at least the base's rows\nPASS set isOpen\nALL PASS\n")) << text.toStdString();
    }
}

// A catalogue named bare, "./name" or by its whole path is one set: the
// supplement beside it is found each way, with the same hits; also when the
// extra folder is that same folder spelled ".".
TEST(ProgramCatalogSet, ABareNameFindsTheSupplementBesideIt) {
    SetFolder f;
    // Written straight into the program's own folder, since the bare and "./" names are resolved
    // against the folder it runs in.
    f.put("gaia.cat", f.base);
    const auto supplement = skyRows(3000, 31);
    f.put("gaia_001.cat", supplement);
    const QString hits = QStringLiteral("base-only hits: %1\nset (base+supplements) hits: %2\n")
                             .arg(f.coneCount(f.base))
                             .arg(f.coneCount(f.base) + f.coneCount(supplement));
    const std::vector<QStringList> spellings = {
        {"gaia.cat"}, {"./gaia.cat"}, {f.program.path("gaia.cat")}, {"gaia.cat", "."}};
    for (std::size_t k = 0; k < spellings.size(); ++k) {
        SCOPED_TRACE(spellings[k].join(' ').toStdString());
        // Each spelling has its own report, so one left by an earlier run cannot satisfy the
        // checks. The name is relative too, and is read back through program.path().
        const QString report = QStringLiteral("bare%1.txt").arg(k);
        QStringList arguments{"--selftest-catalogset", spellings[k].first(), "80", "10", "6", report};
        // Adds nothing for the first three spellings; for the last it passes "." as the extra
        // folder.
        arguments << spellings[k].mid(1);
        const ProgramResult r = f.program.run(arguments);
        ASSERT_FALSE(r.crashed);
        const QString text = QString::fromUtf8(fileBytes(f.program.path(report)));
        EXPECT_EQ(r.exitCode, 0) << text.toStdString();
        // Also holds for the "." case: the supplement reached through both folders counts once.
        EXPECT_TRUE(text.contains("fileCount=2  supplementCount=1\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(hits)) << text.toStdString();
    }
}

TEST(ProgramCatalogSet, BrokenSupplementIsAWarningAndAnUnusableBaseIsRefused) {
    SetFolder f;
    f.put("sky/gaia.cat", f.base);
    ASSERT_TRUE(writeBytes(f.program.path("sky/gaia_001.cat"), "no catalogue"));
    ProgramResult r = f.program.run({"--selftest-catalogset", f.basePath, "80", "10", "6", f.program.path("set.txt")});
    QString text = QString::fromUtf8(fileBytes(f.program.path("set.txt")));
    EXPECT_TRUE(text.contains("fileCount=1  supplementCount=0\nwarnings: gaia_001.cat: not a GAIAQV02 catalog: ")) << text.toStdString();
    // The gate withholds the file it found, while the open set could not
    // use it: the counts disagree and the gate check says so.
    EXPECT_EQ(r.exitCode, 2) << text.toStdString();
    EXPECT_TRUE(text.endsWith("  FAIL suppressed=1, expected 0\n  GATE FAILED\n")) << text.toStdString();

    r = f.program.run({"--selftest-catalogset", f.program.path("sky/none.cat"), "80", "10", "6", f.program.path("none.txt")});
    EXPECT_EQ(r.exitCode, 2);
    // The comparison is with the entire report: after a base that cannot be opened, nothing more
    // is written, not even a warning about the broken supplement in that folder.
    EXPECT_EQ(QString::fromUtf8(fileBytes(f.program.path("none.txt"))),
              "FAIL open base: cannot open catalog file: " + f.program.path("sky/none.cat") + "\n");
}

}  // namespace
