// The plate-solve checks run as the program on fixtures made here: star
// fields rendered through a known solution into XISF and catalogues written
// around them. The checks' own verdicts are read, and the solved centre and
// scale are compared with the truth by the test itself.
#include "tests/selftest/astrometry_fixtures.h"
#include "tests/selftest/run_program.h"

#include "astrometry/star_catalog.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using astrotest::numberAfter;

struct Field {
    double ra, dec, scale, rotation;
    int width, height;
};

// A catalogue of `count` stars in a cone around the field, magnitudes 8..15.
std::vector<qvtest::CatalogRow> coneRows(double ra, double dec, double radius, std::size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    return qvtest::randomStars(rng, count, ra, dec, radius, 8.0, 15.0);
}

// Rows placed on the frame's own pixels, so that exactly `n` of them land in
// a 2000 x 1500 field of 2"/px at rotation 20 (the synthetic check's truth).
std::vector<qvtest::CatalogRow> rowsInSynthFrame(double ra, double dec, int n) {
    qve::Wcs truth;
    EXPECT_TRUE(qve::makeSyntheticWcs(ra, dec, 2.0, 20.0, 2000, 1500, &truth));
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<qvtest::CatalogRow> rows;
    for (int i = 0; i < n; ++i) {
        qvtest::CatalogRow r;
        const double x = 60 + u(rng) * 1880, y = 60 + u(rng) * 1380;
        truth.imageToSky(x, y, &r.ra, &r.dec);
        r.magnitudeCode = uint16_t(9000 + i * 140);  // all brighter than 15
        r.distanceCode = 100;
        rows.push_back(r);
    }
    return rows;
}

TEST(ProgramSolveSynth, RecoversTheKnownFieldAndWhatLandsInIt) {
    struct Case {
        const char* name;
        double ra, dec;
        bool compressed;
    };
    const Case cases[] = {
        {"Orion, zstd chunks", 83.82, -5.39, true},
        {"across RA 0, plain chunks", 0.3, 12.0, false},
        {"near the pole", 40.0, 82.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckProgram program;
        const auto rows = coneRows(c.ra, c.dec, 1.6, 1400, 11);
        ASSERT_TRUE(astrotest::writeCatalogue(program.path("gaia.cat"), rows, 3, c.compressed));
        // What the check must find in its frame, counted here.
        qve::Wcs truth;
        ASSERT_TRUE(qve::makeSyntheticWcs(c.ra, c.dec, 2.0, 20.0, 2000, 1500, &truth));
        int inFrame = 0;
        for (const auto& r : rows) {
            double x, y;
            if (qvtest::decodedMag(r) <= 15.0f &&
                qve::angularSeparationDeg(qvtest::decodedRA(r), qvtest::decodedDec(r), c.ra, c.dec) <= 1.2 &&
                truth.skyToImage(qvtest::decodedRA(r), qvtest::decodedDec(r), &x, &y) && x >= 0 && y >= 0 &&
                x < 2000 && y < 1500)
                ++inFrame;
        }
        const QString report = program.path("synth.txt");
        const ProgramResult r = program.run({"--selftest-solve-synth", program.path("gaia.cat"), QString::number(c.ra),
                                             QString::number(c.dec), report});
        ASSERT_FALSE(r.crashed);
        const QString text = QString::fromUtf8(fileBytes(report));
        EXPECT_EQ(r.exitCode, 0) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("synthetic stars in frame: %1  (true: scale 2 as/px, rot 20, center RA=")
                                        .arg(inFrame)))
            << text.toStdString();
        EXPECT_TRUE(text.contains("\nresult: OK  -  ")) << text.toStdString();
        EXPECT_TRUE(text.contains("  -  PASS (WCS recovered)\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("  [")) << "the solver's stages are logged";
        EXPECT_NEAR(numberAfter(text, "  solved: scale="), 2.0, 0.05);
        EXPECT_LT(numberAfter(text, "  center off "), 0.02);
        EXPECT_GE(numberAfter(text, "matched="), 0.7 * inFrame);
    }
}

// Nineteen stars stop at the check's own gate; twenty go to the solver,
// which itself wants thirty matched stars over the frame before it accepts
// a fit (so twenty exact stars come back unsolved), and forty solve.
TEST(ProgramSolveSynth, NineteenStarsStopAtTheGateTwentyReachTheSolver) {
    struct Case {
        int stars;
        int code;
        const char* ending;
    };
    const Case cases[] = {
        {19, 1, "FAIL: too few catalog stars in this field to synthesize a frame\n"},
        {20, 1, "result: FAIL  -  Could not locate this image by the info you provided. Try providing a scale or a "
                "more accurate center, or use Manual solve to identify objects yourself.\n"},
        {40, 0, "  -  PASS (WCS recovered)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stars);
        CheckProgram program;
        ASSERT_TRUE(astrotest::writeCatalogue(program.path("few.cat"), rowsInSynthFrame(150.0, 30.0, c.stars)));
        const ProgramResult r = program.run(
            {"--selftest-solve-synth", program.path("few.cat"), "150", "30", program.path("few.txt")});
        const QString text = QString::fromUtf8(fileBytes(program.path("few.txt")));
        EXPECT_EQ(r.exitCode, c.code) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("synthetic stars in frame: %1  ").arg(c.stars))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(c.ending)) << text.toStdString();
        EXPECT_EQ(text.contains("result: "), c.stars >= 20) << "too few stars never reach the solver";
    }
}

// A star field of known truth, rendered and detected, solved from a hint.
struct SolveFixture {
    CheckProgram program;
    Field field{};
    QString catalogue, image;

    explicit SolveFixture(const Field& f, bool solvedFile = false) : field(f) {
        const auto rows = coneRows(f.ra, f.dec, 2.2, 1500, 5);
        catalogue = program.path("gaia.cat");
        EXPECT_TRUE(astrotest::writeCatalogue(catalogue, rows));
        qve::Wcs truth;
        EXPECT_TRUE(qve::makeSyntheticWcs(f.ra, f.dec, f.scale, f.rotation, f.width, f.height, &truth));
        const qve::Image picture =
            mwtest::starField(f.width, f.height, 1, astrotest::fieldStarsOf(truth, f.width, f.height, rows));
        image = astrotest::writeStarFieldXisf(program.path("field.xisf"), picture, solvedFile ? &truth : nullptr);
        EXPECT_FALSE(image.isEmpty());
    }
};

TEST(ProgramSolve, DetectedFieldSolvesToItsTruthWhereverTheHintIs) {
    struct Case {
        const char* name;
        Field field;
        double raHint, decHint;
        bool solvedFile;
        const char* hintLine;
    };
    const Case cases[] = {
        {"rough hint", {83.8, -5.4, 4.0, 25.0, 1000, 750}, 84.1, -5.2, false, "  PASS solved center near the hint\n"},
        // On the sphere RA 359.9 and 0.1 are 0.2 degrees apart.
        {"hint across RA 0", {359.9, 20.0, 4.0, -10.0, 1000, 750}, 0.1, 20.0, true,
         "  PASS solved center near the hint\n"},
        // Near the pole a large RA step is a small distance.
        {"hint near the pole", {30.0, 88.5, 4.0, 0.0, 1000, 750}, 60.0, 88.5, false,
         "  PASS solved center near the hint\n"},
        // A rough hint may be far off: the solution is reported, not refused.
        {"hint 1.5 degrees off", {120.0, 40.0, 4.0, 60.0, 1000, 750}, 121.9, 40.3, false,
         "  PASS solved center near the hint\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolveFixture f(c.field, c.solvedFile);
        const ProgramResult r = f.program.run({"--selftest-solve", f.catalogue, f.image, QString::number(c.raHint),
                                               QString::number(c.decHint), f.program.path("solve.txt")});
        ASSERT_FALSE(r.crashed);
        const QString text = QString::fromUtf8(fileBytes(f.program.path("solve.txt")));
        EXPECT_EQ(r.exitCode, 0) << text.toStdString();
        EXPECT_TRUE(text.startsWith(QStringLiteral("image: 1000x750  (file WCS: %1)\ndetected stars: ")
                                        .arg(c.solvedFile ? "present" : "none")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.hintLine)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("DONE\n"));
        // The verdict does not judge the solution; the test does.
        const double ra = numberAfter(text, "solved center: RA=");
        const double solvedDec = numberAfter(text.mid(text.indexOf("solved center: RA=")), " Dec=");
        EXPECT_LT(qve::angularSeparationDeg(ra, solvedDec, c.field.ra, c.field.dec), 0.01);
        EXPECT_NEAR(numberAfter(text, "  scale="), c.field.scale, 0.02);
        EXPECT_NEAR(numberAfter(text, "  [expect ~(") , c.field.width / 2, 0.5);
    }
}

TEST(ProgramSolve, InputsThatCannotBeUsed) {
    CheckProgram program;
    ASSERT_TRUE(astrotest::writeCatalogue(program.path("gaia.cat"), coneRows(10, 10, 1, 50, 1)));
    ASSERT_TRUE(writeBytes(program.path("damaged.xisf"), QByteArray("XISF0100\xff\xff\xff\x7f\0\0\0\0<?xml", 21)));
    ASSERT_TRUE(writeBytes(program.path("text.cat"), "not a catalogue"));
    qve::Image flat(64, 48, 1, 0);
    ASSERT_FALSE(astrotest::writeStarFieldXisf(program.path("flat.xisf"), flat, nullptr).isEmpty());
    struct Case {
        const char* name;
        QString catalogue, image;
        QString first;
    };
    const Case cases[] = {
        {"damaged header", program.path("gaia.cat"), program.path("damaged.xisf"), "FAIL load: "},
        {"no image", program.path("gaia.cat"), program.path("none.xisf"), "FAIL load: "},
        {"no catalogue", program.path("none.cat"), program.path("flat.xisf"), "image: 64x48  (file WCS: none)\nFAIL catalog: "},
        {"not a catalogue", program.path("text.cat"), program.path("flat.xisf"),
         "image: 64x48  (file WCS: none)\nFAIL catalog: not a GAIAQV02 catalog: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(program.path("r.txt"));
        const ProgramResult r = program.run({"--selftest-solve", c.catalogue, c.image, "10", "10", program.path("r.txt")});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 2);
        const QString text = QString::fromUtf8(fileBytes(program.path("r.txt")));
        EXPECT_TRUE(text.startsWith(c.first)) << text.toStdString();
        EXPECT_EQ(text.count('\n'), c.first.count('\n') + 1) << text.toStdString();
    }
    // An image without stars is no error of the check: the solver says why.
    const ProgramResult r =
        program.run({"--selftest-solve", program.path("gaia.cat"), program.path("flat.xisf"), "10", "10", program.path("flat.txt")});
    const QString text = QString::fromUtf8(fileBytes(program.path("flat.txt")));
    EXPECT_EQ(r.exitCode, 1) << text.toStdString();
    EXPECT_TRUE(text.contains("detected stars: 0  approx center: RA=10 Dec=10\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("result: FAIL  -  ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("DONE (no solution)\n"));
}

// A text that is no number is read as 0, as QString::toDouble reads it: the
// run is the one with 0 in its place, down to the report's last byte.
TEST(ProgramSolve, NumbersThatDoNotParseReadAsZero) {
    CheckProgram program;
    const QString cat = program.path("gaia.cat"), img = program.path("x.xisf");
    ASSERT_TRUE(writeBytes(img, "not an image"));
    struct Case {
        QStringList arguments;  // the report path last
        int position;           // the argument that is no number
    };
    const Case cases[] = {
        {{"--selftest-solve", cat, img, "1O.5", "20"}, 3},
        {{"--selftest-solve", cat, img, "10", ""}, 4},
        {{"--selftest-solve-synth", cat, "83,8", "-5"}, 2},
        {{"--selftest-solve-synth", cat, "83.8", "south"}, 3},
        {{"--selftest-catalog", cat, "1", "2", "3deg"}, 4},
        {{"--selftest-catalogset", cat, "x", "2", "3"}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const QString given = program.path(QStringLiteral("given%1.txt").arg(n));
        const QString zero = program.path(QStringLiteral("zero%1.txt").arg(n++));
        QStringList withZero = c.arguments;
        withZero[c.position] = "0";
        const ProgramResult r = program.run(c.arguments + QStringList{given});
        const ProgramResult z = program.run(withZero + QStringList{zero});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, z.exitCode);
        EXPECT_FALSE(r.err.contains("is not a number")) << r.err.toStdString();
        EXPECT_TRUE(QFile::exists(given)) << "the check ran";
        EXPECT_EQ(fileBytes(given), fileBytes(zero));
    }
}

TEST(ProgramManualSolve, GoodTooFewCollinearAndWrongPointSets) {
    CheckProgram program;
    const ProgramResult r = program.run({"--selftest-manualsolve"});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    const QStringList lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 7) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("  clean 5 points: ok=1  "));
    EXPECT_TRUE(lines[1].startsWith("    scale 1.8500\"/px (want 1.8500)   center 83.8220,-5.3910 (want 83.8220,-5.3910)   RMS 0.0"))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "  2 points: ok=0  At least 3 reference points are required.");
    EXPECT_EQ(lines[3], "  collinear: ok=0  Reference points are collinear or degenerate; cannot fit a solution.");
    EXPECT_TRUE(lines[4].startsWith("  one misidentified: ok=0  Rejected: reference points disagree on scale ("))
        << lines[4].toStdString();
    EXPECT_EQ(lines[5], "manualsolve: OK");
}

}  // namespace
