/*
 * Checks that an astrometric solution stored in an XISF header is read back correctly, and what
 * happens to the caller's handle when it is not. Most round trips build a solution, write it with
 * writeXisf, and either load that stream directly or move its solution lines into a small blank
 * image, so that single forms can be dropped or contradicted. Solutions are compared by the sky
 * positions they give and not by their stored numbers. Two entry points are exercised:
 * loadXisfWcs, which reports success and an error text, and readWcs, whose outcome shows in the
 * handle.
 */
#include "files/wcs_from_xisf.h"

#include "astrometry/solution_properties.h"
#include "files/xisf_writer.h"
#include "tests/astrometry/solution_cases.h"

#include "xisf_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace xisftest;

namespace {

// The stream opens with an 8-byte signature, a 4-byte header length and 4 reserved bytes, so the
// XML starts at byte 16. The length is copied in host byte order, and the stream must hold at
// least 16 + n bytes, as nothing is checked here.
std::string headerOf(const std::vector<uint8_t>& stream)
{
    uint32_t n = 0;
    std::memcpy(&n, stream.data() + 8, 4);
    return std::string(stream.begin() + 16, stream.begin() + 16 + n);
}

// The Property and FITSKeyword lines of a header written by writeXisf.
std::vector<std::string> childLines(const std::string& header)
{
    // The scan starts behind the first newline, so the header's first line is not considered. An
    // element is found when it begins its line without indentation, and just that one line is
    // taken, so this relies on the writer putting each child on a line of its own.
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = header.find('\n', at)) != std::string::npos) {
        ++at;
        // On a last line without a newline `end` is npos, and substr then takes the rest of the
        // header.
        const std::size_t end = header.find('\n', at);
        const std::string line = header.substr(at, end - at);
        if (line.rfind("<Property", 0) == 0 || line.rfind("<FITSKeyword", 0) == 0)
            out.push_back(line + "\n");
    }
    return out;
}

enum class Keep { Both, KeywordsOnly, PropertiesOnly };

// A small file carrying the solution children of `written`, or a part of them.
std::string solutionFile(const std::string& name, const std::vector<uint8_t>& written, int width, int height,
                         Keep keep)
{
    std::string children;
    for (const std::string& line : childLines(headerOf(written))) {
        const bool property = line.rfind("<Property", 0) == 0;
        // For a single form the two truth values must agree: PropertiesOnly with a property line
        // is true == true, KeywordsOnly with a keyword line is false == false, and the mixed cases
        // are dropped.
        if (keep == Keep::Both || (keep == Keep::PropertiesOnly) == property)
            children += line;
    }
    const std::string attrs =
        "geometry=\"" + std::to_string(width) + ":" + std::to_string(height) + ":1\" sampleFormat=\"UInt8\"";
    // One zero byte per pixel, to match the UInt8 single-channel geometry above. The cast makes
    // the product a size_t and not an int.
    return writeTemp(name, imageStream(attrs, std::vector<uint8_t>(std::size_t(width) * height, 0), children));
}

std::vector<uint8_t> writtenWith(const qve::Wcs& wcs, int width, int height)
{
    std::vector<uint8_t> out;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. After a failed write the caller still gets whatever is in `out`.
    EXPECT_TRUE(writeXisf(qve::Image(width, height, 1, 0), out, &wcs));
    return out;
}

void expectSameSolution(const qve::Wcs& a, const qve::Wcs& b, int width, int height, const std::string& what)
{
    // A fatal failure here leaves this helper but not the calling test, which carries on with its
    // next statement.
    ASSERT_TRUE(a.valid && b.valid) << what;
    // Three corners and an off-centre inner point: a rotation, mirroring, shift or change of scale
    // moves at least one of them.
    const double points[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)}, {width * 0.3, height * 0.8}};
    for (const auto& p : points) {
        double ra1, dec1, ra2, dec2;
        ASSERT_TRUE(a.imageToSky(p[0], p[1], &ra1, &dec1)) << what;
        ASSERT_TRUE(b.imageToSky(p[0], p[1], &ra2, &dec2)) << what;
        // 1e-10 degrees is 3.6e-7 arcseconds, about a ten-millionth of a pixel at 3 arcseconds per
        // pixel, which leaves room for rounding and little else.
        EXPECT_LT(qvtest::separationDeg(ra1, dec1, ra2, dec2), 1e-10) << what << " at " << p[0] << ", " << p[1];
    }
    EXPECT_NEAR(a.resolutionArcsec, b.resolutionArcsec, 1e-9) << what;
}

} // namespace

TEST(WcsFromXisf, LoadByPathMessages)
{
    std::string error;
    qve::Wcs wcs;
    const std::string missing = tempPath("missing.xisf");
    EXPECT_FALSE(qve::loadXisfWcs(missing, wcs, &error));
    EXPECT_EQ(error, "cannot open file: " + missing);

    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    EXPECT_FALSE(qve::loadXisfWcs(writeTemp("image.png", png), wcs, &error));
    EXPECT_EQ(error, "not an XISF file (bad signature).");

    EXPECT_FALSE(qve::loadXisfWcs(fixture("u8_gray_plain.xisf"), wcs, &error));
    EXPECT_EQ(error, "no usable astrometric solution.");
    EXPECT_FALSE(wcs.valid);
    // The error pointer is optional, also on the failing path.
    EXPECT_FALSE(qve::loadXisfWcs(fixture("u8_gray_plain.xisf"), wcs, nullptr));

    // A handle that already holds a solution is no success for a file without one.
    qve::Wcs held;
    ASSERT_TRUE(qve::makeSyntheticWcs(10, 20, 1, 0, 24, 16, &held));
    const qve::Wcs before = held;
    error.clear();
    EXPECT_FALSE(qve::loadXisfWcs(fixture("u8_gray_plain.xisf"), held, &error));
    EXPECT_EQ(error, "no usable astrometric solution.");
    // The failed load must leave the same implementation object in place, so `valid` on a reused
    // handle says nothing about the last load; the return value does.
    EXPECT_EQ(held.impl, before.impl);

    qve::Wcs stored;
    ASSERT_TRUE(qve::makeSyntheticWcs(250, -60, 4, 75, 30, 20, &stored));
    error.clear();
    // The handle still holds the earlier solution, so this also shows that a successful load
    // replaces it and leaves the error text empty.
    ASSERT_TRUE(qve::loadXisfWcs(writeTemp("solved.xisf", writtenWith(stored, 30, 20)), held, &error)) << error;
    EXPECT_TRUE(error.empty());
    expectSameSolution(held, stored, 30, 20, "by path");
}

TEST(WcsFromXisf, UnreadableFilesLeaveTheHandleAndBrokenSolutionsInvalidateIt)
{
    qve::Wcs previous;
    ASSERT_TRUE(qve::makeSyntheticWcs(1, 2, 3, 0, 10, 10, &previous));
    // Three ways to find no solution: no file, a file that is not XISF, and an XISF image without
    // one. In each the handle must come through untouched.
    for (const std::string& path : {tempPath("nothing.xisf"), writeTemp("text.xisf", bytesOf("plain text")),
                                    fixture("u8_gray_plain.xisf")}) {
        qve::Wcs wcs = previous;
        qve::readWcs(path, 10, 10, wcs, false);
        EXPECT_EQ(wcs.impl, previous.impl) << path;
        EXPECT_TRUE(wcs.valid);
    }
    // The two axes name different projections, so solution data is present but cannot be used.
    // Unlike a file without any, this has to clear the handle.
    const std::string children = "<FITSKeyword name=\"CTYPE1\" value=\"'RA---TAN'\" comment=\"\"/>\n"
                                 "<FITSKeyword name=\"CTYPE2\" value=\"'DEC--SIN'\" comment=\"\"/>\n";
    const std::string broken =
        writeTemp("broken.xisf", imageStream("geometry=\"2:2:1\" sampleFormat=\"UInt8\"", {0, 0, 0, 0}, children));
    qve::Wcs wcs = previous;
    qve::readWcs(broken, 2, 2, wcs, false);
    EXPECT_FALSE(wcs.valid);
    EXPECT_EQ(wcs.impl, nullptr);
    // Invalidation drops the implementation but keeps the old resolution, so `valid` must be
    // checked before that number is used.
    EXPECT_EQ(wcs.resolutionArcsec, previous.resolutionArcsec);
}

// A file the program writes reads back to the same solution in every
// orientation, from both of its forms and from each form alone.
TEST(WcsFromXisf, WrittenFilesReadBackInEveryOrientation)
{
    const int w = 64, h = 48;
    for (const qvtest::Orientation& o : qvtest::allOrientations()) {
        // 3 arcseconds per pixel, written in degrees. The reference point (20.5, 30.25) is away
        // from the centre (32, 24) of an image that is not square, so exchanged axes or a wrong
        // flip cannot cancel out.
        const kvra::LinearCoefficients t = qvtest::orientedLinear(3.0 / 3600.0, o, 20.5, 30.25);
        qve::Wcs stored;
        ASSERT_TRUE(qve::makeLinearWcs(101.25, -16.75, t, w, h, &stored));
        const std::vector<uint8_t> written = writtenWith(stored, w, h);
        struct Form { Keep keep; const char* name; };
        for (const Form& form : {Form{Keep::Both, "both"}, Form{Keep::KeywordsOnly, "keywords only"},
                                 Form{Keep::PropertiesOnly, "properties only"}}) {
            qve::Wcs back;
            std::string error;
            // The same file name serves each form and orientation, so every file has to be loaded
            // before the next one is written.
            ASSERT_TRUE(qve::loadXisfWcs(solutionFile("oriented.xisf", written, w, h, form.keep), back, &error))
                << qvtest::describe(o) << " " << form.name << ": " << error;
            expectSameSolution(back, stored, w, h, qvtest::describe(o) + " " + form.name);
            EXPECT_EQ(back.projectionName(), "Gnomonic");
        }
    }
}

// The handle names the projection the solution was built with, so saving
// the file again stores the same solution.
TEST(WcsFromXisf, SavedAgainAFileKeepsItsSolution)
{
    qve::Wcs original;
    ASSERT_TRUE(qve::makeSyntheticWcs(300, 70, 20, 10, 200, 100, &original));
    const std::vector<uint8_t> written = writtenWith(original, 200, 100);
    // Stale current names of an unknown version claim another projection.
    std::string children =
        "<Property id=\"AstrometricSolution:Version\" type=\"String\" value=\"2.0\"/>\n"
        "<Property id=\"AstrometricSolution:ProjectionSystem\" type=\"String\" value=\"Stereographic\"/>\n";
    // The written properties are left out and the keywords kept, so the real solution is present
    // in keyword form alone, between two properties that name other projections.
    for (const std::string& line : childLines(headerOf(written))) {
        if (line.rfind("<FITSKeyword", 0) == 0)
            children += line;
    }
    children += "<Property id=\"PCL:AstrometricSolution:ProjectionSystem\" type=\"String\" value=\"Zenithal\"/>\n";
    const std::string path = writeTemp(
        "stale.xisf", imageStream("geometry=\"200:100:1\" sampleFormat=\"UInt8\"", std::vector<uint8_t>(20000, 0),
                                  children));
    qve::Wcs first;
    ASSERT_TRUE(qve::loadXisfWcs(path, first, nullptr));
    // Neither "Stereographic" nor "Zenithal" may win: the name must belong to the solution
    // actually built from the keywords.
    EXPECT_EQ(first.projectionName(), "Gnomonic");
    expectSameSolution(first, original, 200, 100, "first read");

    qve::Wcs second;
    // Written from `first`, not from `original`. Had the handle kept one of the stale names, this
    // second file would store it with coefficients of another projection.
    ASSERT_TRUE(qve::loadXisfWcs(writeTemp("again.xisf", writtenWith(first, 200, 100)), second, nullptr));
    EXPECT_EQ(second.projectionName(), "Gnomonic");
    expectSameSolution(second, original, 200, 100, "saved again");

    // A Stereographic solution stays Stereographic.
    qve::Wcs stg;
    ASSERT_TRUE(qve::adoptWcs(qvtest::linearSolution("Stereographic", 12, -80,
                                                     qvtest::orientedLinear(0.01, {200.0, true}, 25, 20), 50, 40),
                              "Stereographic", &stg));
    qve::Wcs back;
    ASSERT_TRUE(qve::loadXisfWcs(writeTemp("stg.xisf", writtenWith(stg, 50, 40)), back, nullptr));
    // A projection other than Gnomonic shows that the name is really carried through and is not a
    // constant.
    EXPECT_EQ(back.projectionName(), "Stereographic");
    expectSameSolution(back, stg, 50, 40, "stereographic");
}

// The drop-distortion flag reads a spline solution's linear part only.
TEST(WcsFromXisf, LinearOnlyDropsTheDistortionModel)
{
    const int w = 300, h = 200;
    const kvra::LinearCoefficients t = qvtest::orientedLinear(5.0 / 3600.0, {10.0, false}, w / 2.0, h / 2.0);
    std::vector<double> world, image;
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 8; ++i) {
            // The 8 by 6 grid runs from 10 to 290 in x and from 10 to 190 in y, giving 48 control
            // points inside the 300 by 200 image.
            const double x = 10.0 + i * 40.0, y = 10.0 + j * 36.0;
            // A small quadratic distortion on top of the linear part.
            const double px = x + 1e-4 * (x - 150) * (y - 100), py = y + 2e-5 * (x - 150) * (x - 150);
            // The world point is the linear map of the displaced pixel while the image point below
            // is the undisplaced one, so the spline has to absorb the difference. Both lists must
            // keep the same point order.
            world.insert(world.end(), {t[0] * px + t[1] * py + t[2], t[3] * px + t[4] * py + t[5]});
            image.insert(image.end(), {x, y});
        }
    }
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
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
    for (const XisfProperty& p : properties)
        children += writeXisfProperty(p);
    const std::string path = writeTemp(
        "spline.xisf", imageStream("geometry=\"300:200:1\" sampleFormat=\"UInt8\"", std::vector<uint8_t>(60000, 0),
                                   children));
    qve::Wcs full, linear;
    qve::readWcs(path, w, h, full, false);
    qve::readWcs(path, w, h, linear, true);
    ASSERT_TRUE(full.valid && linear.valid);
    EXPECT_TRUE(full.solution()->hasDistortion());
    EXPECT_FALSE(linear.solution()->hasDistortion());
    // Dropping the distortion must not refit anything: the linear part is the same in both
    // handles.
    EXPECT_EQ(full.solution()->linearPart(), linear.solution()->linearPart());
    double ra1, dec1, ra2, dec2;
    ASSERT_TRUE(full.imageToSky(10, 190, &ra1, &dec1));
    ASSERT_TRUE(linear.imageToSky(10, 190, &ra2, &dec2));
    // The point (10, 190) is a control point displaced by 1e-4 * -140 * 90 = -1.26 in x and 2e-5 *
    // 140 * 140 = 0.39 in y, about 1.3 pixels in all. Degrees times 3600 over 5 arcseconds per
    // pixel gives pixels, and 0.5 leaves a margin.
    EXPECT_GT(qvtest::separationDeg(ra1, dec1, ra2, dec2) * 3600.0 / 5.0, 0.5);  // pixels apart
    qve::Wcs byPath;
    // Loading by path has no such flag and keeps the distortion.
    ASSERT_TRUE(qve::loadXisfWcs(path, byPath, nullptr));
    EXPECT_TRUE(byPath.solution()->hasDistortion());
}
