// The "Real depth" checks run as the program: catalogue depths on a star
// field solved through a known solution with a catalogue of its stars, the
// picture of the match rings, and the star-table rows under a German locale.
#include "tests/selftest/astrometry_fixtures.h"
#include "tests/selftest/run_program.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <random>

namespace {

// A solved field of `width` x `height` at 3"/px and a catalogue of its stars
// (with distances), or of stars elsewhere on the sky.
struct DepthFixture {
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order they are declared.
    CheckProgram program;
    QString catalogue = program.path("gaia.cat");
    QString solved = program.path("solved.xisf"), unsolved = program.path("unsolved.xisf");
    // Filled in by fieldStarsOf while the picture is made; the depth test measures the detected
    // star count against it.
    int detectedMax = 0;

    DepthFixture(int width = 1200, int height = 900, bool catalogueElsewhere = false) {
        const double ra = 210.0, dec = 54.0;
        qve::Wcs truth;
        // EXPECT is used throughout because gtest's fatal assertions cannot be used in a
        // constructor. A failure is recorded and the set-up goes on. At 3" per pixel the default
        // 1200 x 900 field covers 1 by 0.75 degrees.
        EXPECT_TRUE(qve::makeSyntheticWcs(ra, dec, 3.0, 15.0, width, height, &truth));
        // Fixed seeds give the same stars in each run, so a failure can be repeated.
        std::mt19937_64 rng(9);
        const auto rows = qvtest::randomStars(rng, 900, ra, dec, 1.2, 8.0, 15.0);
        // The stars elsewhere come from their own generator. The picture is drawn from rows in
        // both variants, so the catalogue is the one thing that differs.
        std::mt19937_64 far(10);
        EXPECT_TRUE(astrotest::writeCatalogue(
            catalogue, catalogueElsewhere ? qvtest::randomStars(far, 900, 30.0, -40.0, 1.2, 8.0, 15.0) : rows));
        const qve::Image picture =
            mwtest::starField(width, height, 1, astrotest::fieldStarsOf(truth, width, height, rows, &detectedMax));
        // The same picture is saved with and without the solution, so a difference between two
        // runs can be put down to the solution.
        EXPECT_FALSE(astrotest::writeStarFieldXisf(solved, picture, &truth).isEmpty());
        EXPECT_FALSE(astrotest::writeStarFieldXisf(unsolved, picture, nullptr).isEmpty());
    }
};

QString reportOf(const CheckProgram& program, const QString& name) { return QString::fromUtf8(fileBytes(program.path(name))); }

TEST(ProgramCatDepth, CacheReuseIsIdenticalAndTheRemapChangesDepthsNotTheKey) {
    DepthFixture f;
    const ProgramResult r = f.program.run({"--selftest-catdepth", f.catalogue, f.solved, f.program.path("depth.txt")});
    // Checked first and fatally: after a crash neither the exit code nor the report would mean
    // much.
    ASSERT_FALSE(r.crashed);
    const QString text = reportOf(f.program, "depth.txt");
    EXPECT_EQ(r.exitCode, 0) << text.toStdString();
    EXPECT_TRUE(text.startsWith("image: " + f.solved + "  1200x900 ch=1  wcs=YES\n  field center: ra=210 dec=54  searchRadius="))
        << text.toStdString();
    EXPECT_TRUE(text.contains("  assignCatalogStarDepths: OK\n"));
    const int detected = int(astrotest::numberAfter(text, "  detected stars: "));
    // A loose lower bound, half of what the picture offers, so that the test does not depend on
    // the exact count of the star detector.
    EXPECT_GT(detected, f.detectedMax / 2);
    // Most detected stars are the catalogue's own.
    EXPECT_GT(astrotest::numberAfter(text, "  matched: "), 0.5 * detected) << text.toStdString();
    EXPECT_TRUE(text.contains("  PASS cache reuse is identical to a fresh match\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("  matchSigUnchanged=yes\n  PASS mapping change re-maps on the cached match\n")) << text.toStdString();
    // Also catches a failed step that is not named here, wherever it stands in the report.
    EXPECT_FALSE(text.contains("FAIL"));
    EXPECT_TRUE(text.endsWith("DONE\n"));
    // The three signatures of the cache line agree; the remap's differs.
    const qsizetype at = text.indexOf("  cache: no-cache [");
    ASSERT_GE(at, 0);
    const QString cache = text.mid(at, text.indexOf('\n', at) - at);
    // Splitting at "[" and dropping the piece before the first one leaves three pieces that each
    // begin with a signature; section() then cuts at the closing bracket. "a [x] b [y]" gives "x"
    // and "y".
    const QStringList signatures = cache.split('[').mid(1);
    ASSERT_EQ(signatures.size(), 3);
    EXPECT_EQ(signatures[0].section(']', 0, 0), signatures[1].section(']', 0, 0));
    EXPECT_EQ(signatures[1].section(']', 0, 0), signatures[2].section(']', 0, 0));
    // The 30 is the length of the searched label, including its two leading spaces and the
    // bracket, so it has to change whenever the label does.
    const QString remap = text.mid(text.indexOf("  remap (exaggeration 1->3): [") + 30).section(']', 0, 0);
    // The last cache signature is compared with the one after the remap: the depth mapping is part
    // of it, while "matchSigUnchanged=yes" above shows that the match itself was reused.
    EXPECT_NE(remap, signatures[2].section(']', 0, 0));
}

TEST(ProgramCatDepth, FallbackAndUnusableInputs) {
    DepthFixture f;
    ProgramResult r = f.program.run({"--selftest-catdepth", f.catalogue, f.unsolved, f.program.path("u.txt")});
    QString text = reportOf(f.program, "u.txt");
    // Falling back is a proper outcome of this check and exits with 0; code 2 is for inputs that
    // cannot be opened.
    EXPECT_EQ(r.exitCode, 0) << text.toStdString();
    EXPECT_TRUE(text.startsWith("image: " + f.unsolved + "  1200x900 ch=1  wcs=NO\n  detected stars: ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("  assignCatalogStarDepths: fell back (unusable)\nDONE (graceful fallback)\n"));

    ASSERT_TRUE(writeBytes(f.program.path("text.cat"), "no catalogue"));
    struct Bad {
        QString catalogue, image, start;
    };
    // The start of the report shows how far the run came. An unreadable image is reported at once,
    // while a bad catalogue is noticed after the image line has been written.
    const Bad bad[] = {
        {f.catalogue, f.program.path("none.xisf"), "FAIL load image: "},
        {f.program.path("text.cat"), f.solved, "image: "},
    };
    for (const Bad& b : bad) {
        // Both runs write to the same report name, and the second text must begin with its own
        // first line, so this check replaces an earlier report.
        r = f.program.run({"--selftest-catdepth", b.catalogue, b.image, f.program.path("bad.txt")});
        text = reportOf(f.program, "bad.txt");
        EXPECT_EQ(r.exitCode, 2) << text.toStdString();
        EXPECT_TRUE(text.startsWith(b.start)) << text.toStdString();
    }
    // text still holds the report of the last loop pass, so the bad catalogue has to remain the
    // last entry of the table.
    EXPECT_TRUE(text.endsWith("FAIL open catalog: not a GAIAQV02 catalog: " + f.program.path("text.cat") + "\n"));

    // A catalogue of another part of the sky gives no usable depths even
    // with a solution: the stars keep their model depths.
    DepthFixture elsewhere(1200, 900, true);
    r = elsewhere.program.run({"--selftest-catdepth", elsewhere.catalogue, elsewhere.solved, elsewhere.program.path("e.txt")});
    text = reportOf(elsewhere.program, "e.txt");
    EXPECT_EQ(r.exitCode, 0) << text.toStdString();
    EXPECT_TRUE(text.contains("  wcs=YES\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("  assignCatalogStarDepths: fell back (unusable)\nDONE (graceful fallback)\n"));
}

TEST(ProgramOverlay, RingsOfTheMatchInACappedPicture) {
    struct Case {
        int width, height;
        int capW, capH;  // size after the 1800-pixel cap
    };
    // The first field is below the cap and keeps its size. The second is scaled by 1800 / 2400 =
    // 0.75, which gives 1800 x 900.
    const Case cases[] = {{1200, 900, 1200, 900}, {2400, 1200, 1800, 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        DepthFixture f(c.width, c.height);
        const QString picture = f.program.path("overlay.png");
        const ProgramResult r = f.program.run({"--selftest-overlay", f.catalogue, f.solved, picture});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The program puts its summary beside the picture, under the picture's full name with
        // ".txt" added.
        const QString line = QString::fromUtf8(fileBytes(picture + ".txt"));
        EXPECT_TRUE(line.startsWith(QStringLiteral("overlay full %1x%2 -> capped %3x%4  gaia=")
                                        .arg(c.width).arg(c.height).arg(c.capW).arg(c.capH)))
            << line.toStdString();
        EXPECT_EQ(line.count('\n'), 1);
        const int gaia = int(astrotest::numberAfter(line, "gaia=")), unmatched = int(astrotest::numberAfter(line, "unmatched="));
        EXPECT_GT(gaia, unmatched) << line.toStdString();
        QImageReader reader(picture);
        // Width and height are limited separately, to 1100 and 850, so both cases end at 1100 x
        // 850 although their capped sizes differ.
        EXPECT_EQ(reader.size(), QSize(std::min(c.capW, 1100), std::min(c.capH, 850)));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        // Green rings of Gaia matches are drawn over the grey field.
        int green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // Adds 1 for each pixel whose green exceeds both red and blue by more than 60.
                // Grey pixels have equal channels and are not counted, however bright they are.
                green += p.green() > p.red() + 60 && p.green() > p.blue() + 60;
            }
        // On average more than one green pixel per match, which asks for drawn rings without
        // fixing their radius or line width.
        EXPECT_GT(green, gaia);
        QDir().mkpath(QV_SCREENSHOT_DIR);
        // Kept outside the fixture's own folder, one file per field width, so that the pictures
        // can be looked at after the test.
        image.save(QStringLiteral(QV_SCREENSHOT_DIR "/selftest_overlay_%1.png").arg(c.width));
    }
    // Without a solution the assignment falls back and nothing is written.
    DepthFixture f;
    const ProgramResult r = f.program.run({"--selftest-overlay", f.catalogue, f.unsolved, f.program.path("none.png")});
    // Here the fallback is a failure with code 1, unlike in the depth check, because there are no
    // matches to draw. A missing image gives 2.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFile::exists(f.program.path("none.png")));
    EXPECT_FALSE(QFile::exists(f.program.path("none.png.txt")));
    const ProgramResult missing = f.program.run({"--selftest-overlay", f.catalogue, f.program.path("none.xisf"), f.program.path("m.png")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_FALSE(QFile::exists(f.program.path("m.png.txt")));
}

TEST(ProgramStarTable, GermanLocaleRowsKeepDecimalPoints) {
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
        SCOPED_TRACE(locale);
        CheckProgram program;
        // Started directly and not through CheckProgram::run, because the environment has to be
        // changed for this process.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL takes precedence over the other locale variables, so settings inherited from the
        // system cannot undo the choice.
        env.insert("LC_ALL", locale);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(QV_PROGRAM, {"--selftest-startable", program.path("table.txt")});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0);
        const QStringList lines = reportOf(program, "table.txt").split('\n');
        // Four summary lines, the column titles, four rows, and the empty piece that split()
        // leaves after the final newline. Fatal, because the lines are indexed below.
        ASSERT_EQ(lines.size(), 10) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.mid(0, 4), (QStringList{"wcsValid\t1", "rows\t4", "staleRowsMatched\t0", "---"}));
        EXPECT_EQ(lines[4], "Index\tSource\tRendered\tRA_deg\tDec_deg\tCoord_Source\tParallax_mas\tMag\tDistance_pc\tDepth\t"
                            "ImageX_px\tImageY_px\tFlux\tSpriteW_px\tSpriteH_px");
        EXPECT_EQ(lines[9], "");
        struct Row {
            const char* source;
            double ra, dec, parallax, magnitude, distance, depth, x, y;
        };
        // Marks a value that is not compared. It lies far outside what the columns hold, and the
        // exact comparison with it further down works because it is copied unchanged.
        const double none = -1e300;
        const Row rows[] = {
            {"Gaia", 123.456789, -12.345678, 10, 14.5, 100, 0.25, 10, 20},
            {"Hipparcos", 200, 45, 40, 3.25, 25, 0.5, 30.5, 40.5},
            {"-", none, none, none, none, none, none, 50, 60},
            {"Synthetic", none, none, 4, none, 250, 0.9, 70, 80},
        };
        for (int k = 0; k < 4; ++k) {
            const QStringList f = lines[5 + k].split('\t');
            ASSERT_EQ(f.size(), 15) << lines[5 + k].toStdString();
            EXPECT_EQ(f[0].toInt(), k + 1);
            EXPECT_EQ(f[1], rows[k].source);
            // Column numbers of the numeric fields, in the same order as wanted; column 5 is
            // skipped because Coord_Source is text. The flux, column 12, has no expected value and
            // is checked for the comma alone.
            const int numeric[] = {3, 4, 6, 7, 8, 9, 10, 11, 12};
            const double wanted[] = {rows[k].ra, rows[k].dec, rows[k].parallax, rows[k].magnitude, rows[k].distance,
                                     rows[k].depth, rows[k].x, rows[k].y, none};
            for (int n = 0; n < 9; ++n) {
                const QString& field = f[numeric[n]];
                EXPECT_FALSE(field.contains(',')) << field.toStdString();
                if (field.isEmpty() || wanted[n] == none) continue;
                bool ok = false;
                EXPECT_NEAR(field.toDouble(&ok), wanted[n], 1e-6) << lines[5 + k].toStdString();
                EXPECT_TRUE(ok) << field.toStdString();
            }
        }
        // The rows without catalogue coordinates take them from the
        // solution: near RA 10, Dec 20 of the four reference points.
        for (int k : {2, 3}) {
            const QStringList f = lines[5 + k].split('\t');
            EXPECT_NEAR(f[3].toDouble(), 10.0, 0.5);
            EXPECT_NEAR(f[4].toDouble(), 20.0, 0.5);
        }
    }
}

}  // namespace
