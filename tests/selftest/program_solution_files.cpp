// The solution-file checks and reports run as the program: the fixed build,
// the seven-field round trip, and the reports on files in the stored forms
// the solution readers know (the program's own, keywords only, properties
// only, control points in either naming), with astropy as the outside
// reference for the grid and the residuals.
#include "tests/selftest/astrometry_fixtures.h"
#include "tests/selftest/run_program.h"

#include "astrometry/star_catalog.h"
#include "astrometry/xisf_property.h"
#include "files/xisf_format.h"
#include "files/xisf_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// This is the tail of the message the program puts on standard error when the report path already
// exists. The tests put the name of the check and the path in front of it and compare the whole
// text, so wording, spacing and the closing line feed must all match exactly.
const QString kRefusal = QStringLiteral(" already exists - refusing to overwrite it. This argument is where the "
                                        "REPORT is written, not an input file.\n");

// ---- files in the stored forms ----

std::vector<uint8_t> writtenWith(const qve::Wcs& wcs, int width, int height) {
    // A failed write is recorded as a test failure, but the function still returns whatever the
    // vector holds. An EXPECT is needed here because the fatal ASSERT macros work only in
    // functions that return void.
    std::vector<uint8_t> out;
    EXPECT_TRUE(writeXisf(qve::Image(width, height, 1, 0), out, &wcs));
    return out;
}

// A monolithic XISF stream starts with an 8-byte signature, a 4-byte header length and 4 reserved
// bytes, so the XML begins at byte 16. The length is stored little-endian and copied straight into
// an integer, which presumes a little-endian host. The stream must hold at least 16 + n bytes.
std::string headerOf(const std::vector<uint8_t>& stream) {
    uint32_t n = 0;
    std::memcpy(&n, stream.data() + 8, 4);
    return std::string(stream.begin() + 16, stream.begin() + 16 + n);
}

// Selects which of the two ways of storing a solution is copied into a test file, so that a reader
// can be made to work from one of them alone.
enum class Keep { Both, KeywordsOnly, PropertiesOnly };

// The solution children of a written file, or one kind of them.
std::string solutionChildren(const std::vector<uint8_t>& written, Keep keep) {
    // The search goes by lines, not by XML: an element is found only if it starts right after a
    // line feed, and what stands on its first line is what gets copied. This relies on the writer
    // putting one child on a line.
    std::string children;
    const std::string header = headerOf(written);
    std::size_t at = 0;
    // After the step past the line feed, the next find starts at the beginning of the line and
    // stops at its end, so empty lines pass through harmlessly. On the last line the inner find
    // gives npos, and substr cuts the oversized length back to the end of the header.
    while ((at = header.find('\n', at)) != std::string::npos) {
        ++at;
        const std::string line = header.substr(at, header.find('\n', at) - at);
        const bool property = line.rfind("<Property", 0) == 0;
        const bool keyword = line.rfind("<FITSKeyword", 0) == 0;
        // A line that is neither a property nor a keyword, such as the Image tag, is dropped in
        // all three modes. The line feed is put back so that the result can stand between the
        // Image tags of a new header.
        if ((property && keep != Keep::KeywordsOnly) || (keyword && keep != Keep::PropertiesOnly)) children += line + "\n";
    }
    return children;
}

// A monolithic XISF stream of a UInt8 grey image with these children.
std::vector<uint8_t> streamWith(int width, int height, const std::string& children) {
    // The header names the offset of the pixels, yet that offset depends on the length of the
    // header, digits included. The loop repeats until both agree. Were the header 200 characters
    // long with offset 0, the next try would use 216 and grow to 202 characters, the third would
    // use 218, stay at 202, and stop since 16 + 202 = 218.
    const std::vector<uint8_t> payload(std::size_t(width) * height, 0);
    std::string header;
    std::size_t offset = 0;
    for (int i = 0; i < 8; ++i) {
        header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xisf version=\"1.0\">\n<Image geometry=\"" +
                 std::to_string(width) + ":" + std::to_string(height) + ":1\" sampleFormat=\"UInt8\" location=\"attachment:" +
                 std::to_string(offset) + ":" + std::to_string(payload.size()) + "\">\n" + children + "</Image>\n</xisf>";
        if (16 + header.size() == offset) break;
        offset = 16 + header.size();
    }
    // The order is fixed by the format: signature, header length, reserved bytes, XML, pixels.
    // Nothing may be inserted between the XML and the pixels, since the offset found above is
    // exactly 16 plus the header length.
    std::vector<uint8_t> out(kXisfSignature, kXisfSignature + 8);
    const uint32_t n = uint32_t(header.size());
    // Shifting the length out byte by byte, lowest first, gives little-endian order on whatever
    // host the test runs.
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(n >> (8 * k)));
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Returns the full path so that a call can stand directly in an argument list. A failed write is
// recorded as a test failure, and the path is returned all the same.
QString saved(const CheckProgram& program, const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = program.path(name);
    EXPECT_TRUE(writeBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))));
    return path;
}

// Stores a flat list x0, y0, x1, y1 either as a matrix of two columns or as a plain vector. The
// row count is the size halved and rounded down, so a list with an odd count has to go in as a
// vector: five numbers would otherwise be declared as 2 x 2.
std::string pairsProperty(const char* id, const std::vector<double>& values, bool asMatrix = true) {
    if (asMatrix) return writeXisfProperty(XisfProperty(id, PropertyValue(values, int(values.size() / 2), 2)));
    return writeXisfProperty(XisfProperty(id, PropertyValue(values)));
}

// Keeps a synthetic solution together with the file bytes made from it, so that a test can compare
// the program's reading of the file with the solution in memory. The image size is the same for
// every field; only position, scale and rotation vary.
struct Solved {
    int width = 600, height = 400;
    qve::Wcs wcs;
    std::vector<uint8_t> written;
    Solved(double ra = 83.82, double dec = -5.39, double scale = 2.5, double rotation = 33.0) {
        EXPECT_TRUE(qve::makeSyntheticWcs(ra, dec, scale, rotation, width, height, &wcs));
        written = writtenWith(wcs, width, height);
    }
};

// The points are the centres of n x n equal cells, row by row with x running fastest, so none lies
// on the image border. For 600 x 400 and n = 5 the first is (60, 40), the second (180, 40), and
// index 7, in row 1 and column 2, is (300, 120).
std::vector<std::array<double, 2>> gridPoints(int width, int height, int n) {
    std::vector<std::array<double, 2>> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) points.push_back({width * (j + 0.5) / n, height * (i + 0.5) / n});
    return points;
}

// An old report is removed first because the program refuses a path that exists, and the loops
// below use one report name for many runs. Extra arguments go after the report path. Tests of the
// refusal itself must call run directly.
ProgramResult runReport(const CheckProgram& program, const char* option, const QString& file, const QString& report,
                        const QStringList& more = {}) {
    QFile::remove(report);
    return program.run(QStringList{option, file, report} + more);
}

// ---- wcsbuild and wcsroundtrip ----

TEST(ProgramWcsBuild, ReportIntoAFreePathOrOnStandardOutput) {
    CheckProgram program;
    // The image point (2048, 2048) has to give the same sky position as the centre, and that
    // position has to lead back to the same pixel. The prefix stops before the corner's values, so
    // those are not pinned here.
    const QString expected = "WCS-BUILD: resolution=1.000000 as/px; center->RA=202.46958 Dec=47.19528; "
                             "img(2048,2048)->RA=202.46958 Dec=47.19528; RA/Dec->img(2048.00,2048.00); "
                             "corner(0,0)->RA=";
    const QString path = program.path("build.txt");
    ProgramResult r = program.run({"--selftest-wcsbuild", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    const QString report = QString::fromUtf8(fileBytes(path));
    EXPECT_TRUE(report.startsWith(expected)) << report.toStdString();
    EXPECT_TRUE(report.endsWith("; PASS\n")) << report.toStdString();

    // The path now exists from the first run. This check then keeps exit code 0 and moves its
    // report to standard output, whereas the round trip below ends with code 2 and prints no
    // report.
    r = program.run({"--selftest-wcsbuild", path});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + "\n", report) << "the same report, without the line feed";
    EXPECT_EQ(r.err, "wcsbuild: " + path + kRefusal);
    EXPECT_EQ(QString::fromUtf8(fileBytes(path)), report);
}

TEST(ProgramWcsRoundTrip, SevenFieldsSurviveTheFile) {
    CheckProgram program;
    const QString path = program.path("rt.txt");
    ProgramResult r = program.run({"--selftest-wcsroundtrip", path});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
    const QString report = QString::fromUtf8(fileBytes(path));
    // Here the report goes to the file and to standard output alike, unlike the build check, which
    // prints nothing when its file could be written.
    EXPECT_EQ(r.out, report);
    EXPECT_TRUE(report.startsWith("WCS round trip: a solution written to a file and read back\n\n"));
    EXPECT_TRUE(report.endsWith("\n7 cases, 21 checks\nALL PASS\n")) << report.toStdString();
    for (const char* name : {"equator, north up", "high declination", "rotated 37 degrees", "rotated 90 degrees",
                             "across right ascension 0", "southern field", "wide field"}) {
        // The negative width pads the name with spaces on the right to 28 columns, as in the
        // report's table. "equator, north up" has 17 characters and gets 11 spaces. Searching for
        // the padded name followed by " res " finds the result row and not a chance mention of the
        // name.
        const QString line = QStringLiteral("  %1").arg(QString::fromUtf8(name), -28);
        const qsizetype at = report.indexOf(line + " res ");
        ASSERT_GE(at, 0) << name;
        // Cutting the text at the line feed keeps the number search within this case's row;
        // otherwise a missing value could be taken from the next row unnoticed.
        const QString rest = report.mid(at, report.indexOf('\n', at) - at);
        EXPECT_LE(astrotest::numberAfter(rest, "worst "), 0.05) << rest.toStdString();
        EXPECT_TRUE(rest.contains("keywords alone")) << rest.toStdString();
    }
    // The round trip must leave neither of these files, the full one and the keywords-only one,
    // behind in the temporary folder.
    EXPECT_FALSE(QFile::exists(QDir::temp().filePath("qvs_wcsroundtrip.xisf")));
    EXPECT_FALSE(QFile::exists(QDir::temp().filePath("qvs_wcsroundtrip_kw.xisf")));

    r = program.run({"--selftest-wcsroundtrip", path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "wcsroundtrip: " + path + kRefusal);
    EXPECT_EQ(r.out, "");
}

// ---- the three reports ----

TEST(ProgramWcsReports, ExistingReportPathsAreRefusedBeforeAnythingIsRead) {
    CheckProgram program;
    const QString report = program.path("mine.txt");
    ASSERT_TRUE(writeBytes(report, "mine"));
    for (const char* name : {"wcscheck", "wcsdump", "wcsmeta"}) {
        // The input file does not exist, so a program that opened it first would write or print a
        // header failure. Getting exit code 2 and the refusal shows that the report path is looked
        // at first. runReport cannot be used, as it would delete the file under test.
        const ProgramResult r = program.run({QStringLiteral("--selftest-") + name, program.path("none.xisf"), report});
        EXPECT_EQ(r.exitCode, 2) << name;
        EXPECT_EQ(r.err, QString::fromUtf8(name) + ": " + report + kRefusal);
        EXPECT_EQ(fileBytes(report), "mine");
    }
}

// Every report says the header could not be read; only the dump fails on
// it, the check and the meta report describe what they found.
TEST(ProgramWcsReports, UnreadableHeadersAreReportedAndOnlyTheDumpFails) {
    CheckProgram program;
    const QString damaged = program.path("damaged.xisf");
    // The length field says 16 bytes of header, but only the five bytes "<xisf" follow the 16-byte
    // preamble, 21 in all. The explicit size is needed because the text contains zero bytes, at
    // which a plain C string would end.
    ASSERT_TRUE(writeBytes(damaged, QByteArray("XISF0100\x10\0\0\0\0\0\0\0<xisf", 21)));
    const QString missing = program.path("none.xisf");
    const QString png = program.path("picture.xisf");
    // The name ends in .xisf while the content is the start of a PNG, so the reader has to reject
    // it by its bytes and not by its name. The 16 bytes are the signature, a chunk length and the
    // chunk type.
    ASSERT_TRUE(writeBytes(png, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    for (const char* name : {"wcscheck", "wcsdump", "wcsmeta"}) {
        for (const QString& file : {damaged, missing, png}) {
            SCOPED_TRACE(std::string(name) + " " + file.toStdString());
            const QString report = program.path("r.txt");
            // The temporary byte array lives until the end of this full statement, so the pointer
            // taken from it stays valid during the call. Storing that pointer in a variable first
            // would leave it dangling.
            const ProgramResult r = runReport(program, (QStringLiteral("--selftest-") + name).toUtf8().constData(), file, report);
            ASSERT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, std::string(name) == "wcsdump" ? 1 : 0);
            const QString text = QString::fromUtf8(fileBytes(report));
            EXPECT_TRUE(text.startsWith("header\tFAIL\t")) << text.toStdString();
            EXPECT_EQ(text.count('\n'), 1);
            EXPECT_EQ(r.out, text);
            // For a missing file the reason field is empty, and the line still keeps its second
            // tab. For the other two files only the beginning is compared, which leaves the
            // wording of the reason open.
            if (file == missing) EXPECT_EQ(text, "header\tFAIL\t\n");
        }
    }
}

// The 5 x 5 grid of the dump, against astropy's reading of the same
// keywords and against the way back to the pixel.
TEST(ProgramWcsDump, GridAgreesWithAstropyInEveryStoredForm) {
    CheckProgram program;
    // The field crosses right ascension 0: 600 pixels at 7.5 arcseconds span 1.25 degrees, which
    // at declination 61 is about 2.6 degrees of right ascension around 359.8. Positions are
    // therefore compared by their angular distance, since 359.9 and 0.1 are close on the sky but
    // not as numbers.
    const Solved s(359.8, 61.0, 7.5, -20.0);
    struct Form {
        const char* name;
        Keep keep;
    };
    const bool astropy = astrotest::astropyAvailable();
    // The reference keywords come from the complete file and serve all three forms. The
    // properties-only file is thus measured against the keywords it no longer carries, which shows
    // that both ways of storing describe the same solution.
    const auto keywords = astrotest::keywordsOf(saved(program, "both.xisf", s.written).toStdString());
    for (const Form& form : {Form{"as written", Keep::Both}, Form{"keywords only", Keep::KeywordsOnly},
                             Form{"properties only", Keep::PropertiesOnly}}) {
        SCOPED_TRACE(form.name);
        const QString file = saved(program, "form.xisf", streamWith(s.width, s.height, solutionChildren(s.written, form.keep)));
        const QString report = program.path("dump.txt");
        const ProgramResult r = runReport(program, "--selftest-wcsdump", file, report);
        EXPECT_EQ(r.exitCode, 0);
        const QStringList lines = QString::fromUtf8(fileBytes(report)).split('\n', Qt::SkipEmptyParts);
        // Five head lines (geometry, valid, scale, centre, search radius) come before the 25 grid
        // lines. The assertion stops the test before a short report is indexed beyond its end.
        ASSERT_EQ(lines.size(), 5 + 25) << r.out.toStdString();
        EXPECT_EQ(lines[0], "geometry\t600\t400\t1");
        EXPECT_EQ(lines[1], "valid\t1");
        EXPECT_NEAR(lines[2].section('\t', 1).toDouble(), 7.5, 1e-9);
        double ra, dec;
        ASSERT_TRUE(s.wcs.center(&ra, &dec));
        EXPECT_LT(astrotest::arcsecApart(lines[3].section('\t', 1, 1).toDouble(), lines[3].section('\t', 2, 2).toDouble(), ra, dec), 1e-4);
        EXPECT_NEAR(lines[4].section('\t', 1).toDouble(), s.wcs.searchRadiusDeg(), 1e-9);
        std::vector<std::array<double, 2>> points;
        for (int k = 0; k < 25; ++k) {
            const QStringList f = lines[5 + k].split('\t');
            ASSERT_EQ(f.size(), 7) << lines[5 + k].toStdString();
            // The dump's grid includes the image edges, unlike gridPoints. The integer division k
            // / 5 gives the row: for k = 7, x = 600 * 2 * 0.25 = 300 and y = 400 * 1 * 0.25 = 100.
            // These values are exact in binary, so they can be compared for equality.
            const double x = s.width * (k % 5) * 0.25, y = s.height * (k / 5) * 0.25;
            EXPECT_EQ(f[1].toDouble(), x);
            EXPECT_EQ(f[2].toDouble(), y);
            // Fields 5 and 6 are the pixel found again from the sky position in fields 3 and 4.
            // They test the inverse transformation even where astropy is not available.
            EXPECT_NEAR(f[5].toDouble(), x, 1e-6);
            EXPECT_NEAR(f[6].toDouble(), y, 1e-6);
            points.push_back({x, y});
        }
        // Without astropy the remaining forms still go through all the checks above. The skip is
        // announced at the very end, because skipping here would leave the test early.
        if (!astropy) continue;
        const auto sky = astrotest::astropySky(keywords, s.height, points, program.path("astropy.txt").toStdString());
        ASSERT_EQ(sky.size(), 25u);
        for (int k = 0; k < 25; ++k) {
            const QStringList f = lines[5 + k].split('\t');
            EXPECT_LT(astrotest::arcsecApart(f[3].toDouble(), f[4].toDouble(), sky[k][0], sky[k][1]), 1e-4)
                << lines[5 + k].toStdString();
        }
    }
    // A file without a solution is a report, not a failure.
    const QString plain = saved(program, "plain.xisf", streamWith(40, 30, ""));
    const ProgramResult r = runReport(program, "--selftest-wcsdump", plain, program.path("plain.txt"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(fileBytes(program.path("plain.txt")), "geometry\t40\t30\t1\nvalid\t0\n");
    if (!astropy) GTEST_SKIP() << "astropy is not installed for /usr/bin/python3; the grid was not compared with it";
}

// Control points whose sky positions astropy gives for the file's keywords.
struct ControlFixture {
    Solved s;
    // These initialisers run before the constructor body, which uses both the solution and the
    // points. The lists below are flat pairs in the same order as the points, so point i sits at 2
    // * i and 2 * i + 1 in each of them.
    std::vector<std::array<double, 2>> image = gridPoints(600, 400, 5);
    std::vector<double> sky, pixels, plane;
    bool fromAstropy = false;

    explicit ControlFixture(const CheckProgram& program) {
        const auto keywords = astrotest::keywordsOf(saved(program, "solved.xisf", s.written).toStdString());
        std::vector<std::array<double, 2>> radec;
        if (astrotest::astropyAvailable())
            radec = astrotest::astropySky(keywords, s.height, image, program.path("astropy.txt").toStdString());
        // Without astropy the list stays empty and the sizes differ. The same comparison also
        // catches an incomplete answer, so the loop below never indexes past the end of the list.
        fromAstropy = radec.size() == image.size();
        // The first three coefficients give one plane coordinate and the last three the other,
        // each as a factor for x, a factor for y and an offset. The plane positions therefore come
        // from the program's own solution even when the sky positions come from astropy.
        const kvra::LinearCoefficients t = s.wcs.solution()->linearPart();
        for (std::size_t i = 0; i < image.size(); ++i) {
            double ra, dec;
            if (fromAstropy) {
                ra = radec[i][0];
                dec = radec[i][1];
            } else {
                // In this case the program's sky positions are compared with its own solution,
                // which still tests the reading and the residuals but is no outside reference. The
                // flag lets the test say so at its end.
                s.wcs.imageToSky(image[i][0], image[i][1], &ra, &dec);
            }
            sky.insert(sky.end(), {ra, dec});
            pixels.insert(pixels.end(), {image[i][0], image[i][1]});
            plane.insert(plane.end(), {t[0] * image[i][0] + t[1] * image[i][1] + t[2],
                                       t[3] * image[i][0] + t[4] * image[i][1] + t[5]});
        }
    }
};

// The value -1 cannot occur as a distance or a count. It stays in place when the report has no
// residual line, so the comparisons with expected values then fail instead of passing on a zero.
struct QuantileLines {
    double median = -1, worst = -1, best = -1;
    int unsolved = -1;
};

// The tab in the prefix makes sure that the whole first field matches. Should there be several
// such lines, the last one counts.
QuantileLines residualsOf(const QString& text) {
    QuantileLines q;
    for (const QString& line : text.split('\n'))
        if (line.startsWith("residualPx\t")) {
            q.median = astrotest::numberAfter(line, "median=");
            q.worst = astrotest::numberAfter(line, "worst=");
            q.best = astrotest::numberAfter(line, "best=");
            q.unsolved = int(astrotest::numberAfter(line, "unsolved="));
        }
    return q;
}

TEST(ProgramWcsCheck, ResidualsOfControlPointsInEachNaming) {
    CheckProgram program;
    const ControlFixture f(program);
    const std::string keywords = solutionChildren(f.s.written, Keep::KeywordsOnly);
    std::vector<double> shifted = f.pixels;
    // The list is flat, so point 7 has its x at index 14 and its y at 15. A shift by 3 and 4
    // pixels is a distance of 5, the expected worst residual, while the other 24 points keep the
    // median at 0.
    shifted[2 * 7] += 3.0;  // point 7 moved by (3, 4) pixels
    shifted[2 * 7 + 1] += 4.0;
    // The image point is moved by 2 pixels in x while its sky position stays. With a single pair,
    // median and worst are the same residual, so both must be 2.
    const std::vector<double> one = {f.pixels[0] + 2.0, f.pixels[1]};
    const std::vector<double> oneSky = {f.sky[0], f.sky[1]};
    const std::vector<double> three(f.sky.begin(), f.sky.begin() + 6), four(f.pixels.begin(), f.pixels.begin() + 8);
    struct Case {
        const char* name;
        std::string children;
        QString control;  // the control line, or the whole ending
        double worst;     // -1: no residual line
        double median;
    };
    // The cases cover both namings and both shapes of storage. Under the spline names the first
    // list holds plane coordinates instead of right ascension and declination, and the control
    // line must say which of the two was read.
    const Case cases[] = {
        {"celestial list", keywords + pairsProperty("AstrometricSolution:ControlPoints:Celestial", f.sky) +
                               pairsProperty("AstrometricSolution:ControlPoints:Image", f.pixels),
         "control\tcelestial", 0.0, 0.0},
        {"one point shifted by (3, 4)",
         keywords + pairsProperty("AstrometricSolution:ControlPoints:Celestial", f.sky) +
             pairsProperty("AstrometricSolution:ControlPoints:Image", shifted),
         "control\tcelestial", 5.0, 0.0},
        {"projection-plane list under the spline names, as vectors",
         keywords + pairsProperty("PCL:AstrometricSolution:SplineWorldTransformation:ControlPoints:World", f.plane, false) +
             pairsProperty("PCL:AstrometricSolution:SplineWorldTransformation:ControlPoints:Image", f.pixels, false),
         "control\tnativePlane", 0.0, 0.0},
        {"a single pair", keywords + pairsProperty("AstrometricSolution:ControlPoints:Celestial", oneSky) +
                              pairsProperty("AstrometricSolution:ControlPoints:Image", one),
         "control\tcelestial", 2.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = saved(program, "control.xisf", streamWith(f.s.width, f.s.height, c.children));
        // The linear argument keeps the residuals tied to the linear part of the solution. A
        // spline laid through the control points could otherwise follow the shifted point and hide
        // the 5 pixels looked for.
        const ProgramResult r = runReport(program, "--selftest-wcscheck", file, program.path("check.txt"), {"linear"});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0);
        const QString text = QString::fromUtf8(fileBytes(program.path("check.txt")));
        const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 3) << text.toStdString();
        EXPECT_EQ(lines[0], "geometry\t600\t400");
        EXPECT_EQ(lines[1], c.control);
        // The single-pair case is recognised by its expected worst value of exactly 2.0. Another
        // case with that value, or a different shift for the single pair, needs a different way to
        // tell the number of points.
        const int n = c.worst == 2.0 ? 1 : 25;
        EXPECT_EQ(lines[2], QStringLiteral("valid\t1\tpoints=%1").arg(n)) << text.toStdString();
        const QuantileLines q = residualsOf(text);
        // Within 1e-3 px of astropy's sky positions, so the program and the
        // outside reference agree; the shifted point stands out alone.
        EXPECT_NEAR(q.worst, c.worst, 1e-3) << text.toStdString();
        EXPECT_NEAR(q.median, c.median, 1e-3);
        EXPECT_EQ(q.unsolved, 0);
        // Geometry, control, valid and residual lines make four, followed by seven quantiles from
        // smallest to largest. The exact count makes the indexing below valid and shows up
        // additional lines.
        ASSERT_EQ(lines.size(), 4 + 7);
        const char* const qs[] = {"0.00", "0.25", "0.50", "0.75", "0.90", "0.99", "1.00"};
        for (int k = 0; k < 7; ++k) EXPECT_TRUE(lines[4 + k].startsWith(QStringLiteral("quantile\t%1\t").arg(qs[k])));
        EXPECT_NEAR(lines.last().section('\t', 2).toDouble(), c.worst, 1e-3) << "quantile 1 is the worst";
    }
    if (!f.fromAstropy) GTEST_SKIP() << "astropy is not installed for /usr/bin/python3; sky positions came from the program";
}

TEST(ProgramWcsCheck, ControlListsThatAreNotPairsGiveALineNotACrash) {
    CheckProgram program;
    const ControlFixture f(program);
    const std::string keywords = solutionChildren(f.s.written, Keep::KeywordsOnly);
    // Six numbers are three whole sky points and eight are four whole image points. Both lists are
    // well formed, and it is their different lengths that must be noticed.
    const std::vector<double> threeSky(f.sky.begin(), f.sky.begin() + 6), fourPixels(f.pixels.begin(), f.pixels.begin() + 8);
    const std::vector<double> odd = {1, 2, 3, 4, 5};
    // These six numbers serve twice: as a flat image list beside the five-number sky list, and as
    // a sky matrix of 2 rows and 3 columns, whose rows are no pairs.
    const std::vector<double> triples = {1, 2, 3, 4, 5, 6};
    const QString notPairs = "control\tFAIL\tthe control points are not two matching lists of pairs";
    struct Case {
        const char* name;
        std::string children;
        QString last;
    };
    const Case cases[] = {
        {"3 sky points against 4 image points",
         keywords + pairsProperty("AstrometricSolution:ControlPoints:Celestial", threeSky) +
             pairsProperty("AstrometricSolution:ControlPoints:Image", fourPixels),
         notPairs},
        {"an odd count of numbers", keywords + pairsProperty("AstrometricSolution:ControlPoints:Celestial", odd, false) +
                                        pairsProperty("AstrometricSolution:ControlPoints:Image", triples, false),
         notPairs},
        {"a matrix of three columns",
         keywords + writeXisfProperty(XisfProperty("AstrometricSolution:ControlPoints:Celestial", PropertyValue(triples, 2, 3))) +
             pairsProperty("AstrometricSolution:ControlPoints:Image", fourPixels),
         notPairs},
        {"an image list alone", keywords + pairsProperty("AstrometricSolution:ControlPoints:Image", fourPixels),
         "control\tnone\tthe file carries no control points"},
        {"no control points", keywords, "control\tnone\tthe file carries no control points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = saved(program, "control.xisf", streamWith(f.s.width, f.s.height, c.children));
        const ProgramResult r = runReport(program, "--selftest-wcscheck", file, program.path("check.txt"));
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0);
        // The whole file is compared, so the report must end after the control line, with no valid
        // line and no residuals. An image list without its counterpart on the sky or in the plane
        // counts as no control points and not as a mismatch.
        EXPECT_EQ(QString::fromUtf8(fileBytes(program.path("check.txt"))), "geometry\t600\t400\n" + c.last + "\n");
    }
}

TEST(ProgramWcsMeta, EveryKeywordAndPropertyWithItsType) {
    CheckProgram program;
    const std::vector<int32_t> ints = {7, -3, 12};
    // The integer vector is encoded by hand, lowest byte first. Going through uint32_t gives
    // negative numbers their two's complement bytes: -3 becomes FD FF FF FF.
    std::vector<uint8_t> intBytes;
    for (int32_t v : ints)
        for (int k = 0; k < 4; ++k) intBytes.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    const std::string children =
        "<FITSKeyword name=\"OBJECT\" value=\"'M 42'\" comment=\"the target\"/>\n"
        "<FITSKeyword name=\"EXPTIME\" value=\"300.\" comment=\"\"/>\n" +
        writeXisfProperty(XisfProperty("Flag", PropertyValue(true))) +
        writeXisfProperty(XisfProperty("Count", PropertyValue(int32_t(-42)))) +
        writeXisfProperty(XisfProperty("Gain", PropertyValue(0.1f))) +
        writeXisfProperty(XisfProperty("Focal", PropertyValue(0.1))) +
        writeXisfProperty(XisfProperty("Name", PropertyValue::makeString("Orion & friends"))) +
        writeXisfProperty(XisfProperty("When", PropertyValue::makeTimePoint("2024-01-02T03:04:05Z"))) +
        "<Property id=\"Ints\" type=\"I32Vector\" length=\"3\" location=\"inline:base64\">" + base64Encode(intBytes) +
        "</Property>\n" +
        writeXisfProperty(XisfProperty("Vec", PropertyValue(std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}))) +
        writeXisfProperty(XisfProperty("Mat", PropertyValue(std::vector<double>{0.5, 1.5, 2.5, 3.5}, 2, 2)));
    const QString file = saved(program, "meta.xisf", streamWith(8, 6, children));
    const ProgramResult r = runReport(program, "--selftest-wcsmeta", file, program.path("meta.txt"));
    EXPECT_EQ(r.exitCode, 0);
    // Floats appear with 9 significant digits and doubles with 17, enough to read the same value
    // back, which is why 0.1 shows its rounding. The eight-element vector lists its first six
    // numbers, the integer vector just its length. Keyword values keep their FITS quotes, and the
    // escaped ampersand comes back as a plain one.
    const QString expected = "geometry\t8\t6\t1\n"
                             "counts\tkeywords=2\tproperties=9\n"
                             "kw\tOBJECT\t'M 42'\n"
                             "kw\tEXPTIME\t300.\n"
                             "prop\tFlag\tBoolean\ttrue\n"
                             "prop\tCount\tInt32\t-42\n"
                             "prop\tGain\tFloat32\t0.100000001\n"
                             "prop\tFocal\tFloat64\t0.10000000000000001\n"
                             "prop\tName\tString\tOrion & friends\n"
                             "prop\tWhen\tTimePoint\t2024-01-02T03:04:05Z\n"
                             "prop\tInts\tI32Vector\t[3 elements]\n"
                             "prop\tVec\tF64Vector\t[8 elements] 1 2 3 4 5 6\n"
                             "prop\tMat\tF64Matrix\t[4 elements, 2x2] 0.5 1.5 2.5 3.5\n";
    EXPECT_EQ(QString::fromUtf8(fileBytes(program.path("meta.txt"))), expected);
    EXPECT_EQ(r.out, expected);
    // Under a decimal-comma locale the numbers stay as they are.
    CheckProgram german;
    const QString again = saved(german, "meta.xisf", streamWith(8, 6, children));
    // The program is started directly here because this run needs its own environment. LC_ALL
    // takes precedence over LANG and the other LC_ variables, and the offscreen platform lets Qt
    // start without a display.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QV_PROGRAM, {"--selftest-wcsmeta", again, german.path("meta.txt")});
    ASSERT_TRUE(process.waitForFinished(60000));
    // A number formatted by the locale would appear as 0,5 instead of 0.5 and break this
    // comparison with the text of the first run.
    EXPECT_EQ(QString::fromUtf8(fileBytes(german.path("meta.txt"))), expected);
}

}  // namespace

namespace {

// A report that cannot be written is no pass, whatever the check found.
TEST(ProgramAstrometryReports, LostReportsAreNoPass) {
    CheckProgram program;
    const Solved s;
    const QString solved = saved(program, "solved.xisf", s.written);
    ASSERT_TRUE(astrotest::writeCatalogue(program.path("gaia.cat"), {}));
    // The parent folders do not exist, so the report file cannot be created. The path is also not
    // an existing file, which keeps the refusal out of play.
    const QString lost = program.path("no/such/folder/report.txt");
    // In each command the report path is the last argument. The inputs before it exist, so what is
    // left to fail is the writing of the report.
    const QStringList runs[] = {
        {"--selftest-wcsbuild", lost},
        {"--selftest-wcsroundtrip", lost},
        {"--selftest-wcsdump", solved, lost},
        {"--selftest-wcsmeta", solved, lost},
        {"--selftest-wcscheck", solved, lost},
        {"--selftest-catalog", program.path("gaia.cat"), "10", "10", "0", lost},
        {"--selftest-catalogset", program.path("gaia.cat"), "10", "10", "1", lost},
        {"--selftest-startable", lost},
    };
    for (const QStringList& arguments : runs) {
        SCOPED_TRACE(arguments.first().toStdString());
        const ProgramResult r = program.run(arguments);
        ASSERT_FALSE(r.crashed);
        // Code 1 tells a lost report from a refused path, which gives 2 in the round trip and the
        // three file reports. The text after the last colon is left open, as the reason may differ
        // between systems.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("could not write " + lost + ": ")) << r.err.toStdString();
    }
}

}  // namespace

namespace {

// A spline solution: a linear part plus a small quadratic distortion that
// its control points carry (projection-plane list under the spline names).
std::vector<uint8_t> splineSolutionFile(int w, int h) {
    // The scale is 5 arcseconds per pixel, written in degrees, and the rotation is 10 degrees. The
    // two factors of each row come from scale and rotation alone; the offsets are filled in
    // afterwards.
    const double m = 5.0 / 3600.0, th = 10.0 * M_PI / 180.0;
    kvra::LinearCoefficients t{std::cos(th) * m, -std::sin(th) * m, 0, std::sin(th) * m, std::cos(th) * m, 0};
    // The offsets make the image centre fall on (0, 0) in the plane. They must agree with the
    // reference image coordinates stored below, because the stored matrix holds the four factors
    // without the offsets.
    t[2] = -(t[0] * w / 2.0 + t[1] * h / 2.0);
    t[5] = -(t[3] * w / 2.0 + t[4] * h / 2.0);
    std::vector<double> world, image;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 8; ++i) {
            const double x = 10.0 + i * 40.0, y = 10.0 + j * 36.0;
            // The plane position is taken from the displaced pixel, while the image list keeps the
            // undisplaced one, so the pairs disagree with the linear part. At (10, 10) the
            // displacement is 1e-4 * 140 * 90 = 1.26 pixels in x and 2e-5 * 140 * 140 = 0.39 in y,
            // about 1.3 together.
            const double px = x + 1e-4 * (x - 150) * (y - 100), py = y + 2e-5 * (x - 150) * (x - 150);
            world.insert(world.end(), {t[0] * px + t[1] * py + t[2], t[3] * px + t[4] * py + t[5]});
            image.insert(image.end(), {x, y});
        }
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
    // No keywords are written, so the linear part comes from the matrix and the reference
    // coordinates, and the distortion from the control points alone.
    const std::vector<XisfProperty> properties = {
        {"AstrometricSolution:ProjectionSystem", PropertyValue::makeString("Gnomonic")},
        {"AstrometricSolution:ReferenceCelestialCoordinates", PropertyValue(std::vector<double>{45.0, 30.0})},
        {"AstrometricSolution:ReferenceImageCoordinates", PropertyValue(std::vector<double>{w / 2.0, h / 2.0})},
        {"AstrometricSolution:LinearTransformationMatrix", PropertyValue(std::vector<double>{t[0], t[1], t[3], t[4]}, 2, 2)},
        {s + "Version", PropertyValue::makeString("2.0")},
        {s + "SplineSmoothness", PropertyValue(0.0f)},
        {s + "ControlPoints:World", PropertyValue(world)},
        {s + "ControlPoints:Image", PropertyValue(image)},
    };
    std::string children;
    for (const XisfProperty& p : properties) children += writeXisfProperty(p);
    return streamWith(w, h, children);
}

// Only "linear" in lower case drops the distortion: the grid moves and the
// control points show the distortion the spline otherwise absorbs.
TEST(ProgramWcsReports, LinearCountsOnlyInLowerCase) {
    CheckProgram program;
    const QString file = saved(program, "spline.xisf", splineSolutionFile(300, 200));
    // All runs share one report name, which works because runReport deletes the old file first.
    // The text is returned by value, so earlier reports remain available for comparison.
    auto report = [&](const char* option, const QStringList& more) {
        const ProgramResult r = runReport(program, option, file, program.path("r.txt"), more);
        EXPECT_EQ(r.exitCode, 0) << option;
        return QString::fromUtf8(fileBytes(program.path("r.txt")));
    };
    const QString dumpFull = report("--selftest-wcsdump", {});
    const QString dumpLinear = report("--selftest-wcsdump", {"linear"});
    EXPECT_TRUE(dumpFull.startsWith("geometry\t300\t200\t1\nvalid\t1\n")) << dumpFull.toStdString();
    EXPECT_NE(dumpFull, dumpLinear);
    // Other spellings are ignored without an error: the exit code stays 0 and the report is
    // identical to the one without the argument.
    EXPECT_EQ(report("--selftest-wcsdump", {"Linear"}), dumpFull);
    EXPECT_EQ(report("--selftest-wcsdump", {"LINEAR"}), dumpFull);

    const QString checkFull = report("--selftest-wcscheck", {});
    const QString checkLinear = report("--selftest-wcscheck", {"linear"});
    EXPECT_TRUE(checkFull.startsWith("geometry\t300\t200\ncontrol\tnativePlane\nvalid\t1\tpoints=48\n")) << checkFull.toStdString();
    // With the spline the 48 points, 8 columns by 6 rows, fit to within 0.01 pixels. Without it,
    // the displacement of about 1.3 pixels near the corners remains, well above the limit of 0.5,
    // so the two limits leave a wide gap between the modes.
    EXPECT_LT(residualsOf(checkFull).worst, 0.01) << checkFull.toStdString();
    EXPECT_GT(residualsOf(checkLinear).worst, 0.5) << checkLinear.toStdString();
    EXPECT_EQ(report("--selftest-wcscheck", {"Linear"}), checkFull);
}

}  // namespace
