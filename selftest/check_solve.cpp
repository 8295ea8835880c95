/*
 * Tries plate solving in three ways: on a real image, on a frame made from catalogue stars, and
 * from given reference points. The first two build a list of SolveStar, hand it to plateSolve with
 * a hint and write into the outcome's report; code 2 means the input could not be used, 1 that no
 * accepted solution came out. The other two know the right answer and compare with it, while the
 * real image has just the hint to go by. The reference-point check prints to the console and takes
 * its solver as an argument.
 */
#include "selftest/check_solve.h"

#include "astrometry/manual_solve.h"
#include "astrometry/plate_solver.h"
#include "astrometry/star_catalog.h"
#include "astrometry/wcs_handle.h"
#include "engine/image.h"
#include "files/xisf_reader.h"
#include "selftest/check_harness.h"
#include "stars/classical_detection.h"

#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Both solver checks log the solver's stages into their report.
qve::SolveProgress reportProgress(QTextStream& out) {
    return [&out](const std::string& stage, double fraction) {
        out << "  [" << int(fraction * 100.0) << "%] " << QString::fromStdString(stage) << "\n";
        return true;
    };
}

void writeFlipped(QTextStream& out, const qve::SolveResult& r) {
    if (r.flipped) out << " (flipped)";
}

}  // namespace

SolveCheckOutcome runSolveSelfTest(const QString& catalogPath, const QString& imagePath, double raHint,
                                   double decHint) {
    SolveCheckOutcome outcome;
    QTextStream out(&outcome.report);
    qve::Image image;
    qve::Wcs fileWcs;
    std::string error;
    if (!loadXisf(imagePath.toStdString(), image, fileWcs, &error)) {
        out << "FAIL load: " << QString::fromStdString(error) << "\n";
        outcome.code = 2;
        return outcome;
    }
    // The file's own WCS is reported but not handed to the solver, so an image that is already
    // solved has to be solved anew.
    out << "image: " << image.width << "x" << image.height << "  (file WCS: " << (fileWcs.valid ? "present" : "none")
        << ")\n";
    qve::StarCatalog catalog;
    if (!qve::openCatalog(catalog, catalogPath.toStdString(), &error)) {
        out << "FAIL catalog: " << QString::fromStdString(error) << "\n";
        outcome.code = 2;
        return outcome;
    }
    qve::StarDetectParams params;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.maxStarRadius = 100000;
    std::vector<qve::Star> detected;
    qve::Image starless;
    qve::detectStars(image, detected, starless, params, nullptr);
    std::vector<qve::SolveStar> stars;
    stars.reserve(detected.size());
    // The third value stands in for total light: brightness times box area, with the area taken as
    // at least 1 so that an empty box keeps its brightness. Brightness 0.5 in a 4 x 6 box gives
    // 12; in a 0 x 0 box it stays 0.5.
    for (const qve::Star& s : detected)
        stars.push_back({s.x, s.y, double(s.brightness) * std::max(1.0, double(s.boxW) * double(s.boxH))});
    out << "detected stars: " << qsizetype(stars.size()) << "  approx center: RA=" << raHint << " Dec=" << decHint
        << "\n";

    qve::SolveHint hint{image.width, image.height, raHint, decHint, 0.0};
    qve::Wcs solved;
    QElapsedTimer timer;
    timer.start();
    const qve::SolveResult r = qve::plateSolve(hint, stars, catalog, &solved, reportProgress(out));
    out << "elapsed: " << timer.elapsed() << " ms\n";
    out << "result: " << (r.ok ? "OK" : "FAIL") << "  -  " << QString::fromStdString(r.message) << "\n";
    if (r.ok) {
        out << "  solved center: RA=" << r.centerRA << " Dec=" << r.centerDec << "  scale=" << r.scaleArcsec
            << " as/px  rot=" << r.rotationDeg;
        writeFlipped(out, r);
        out << "  matched=" << r.matchedStars << "  RMS=" << r.rmsArcsec << " as\n";
        // Sends the solved centre back through the new WCS; for a 4000 x 3000 image it should land
        // near (2000, 1500).
        double x = 0.0, y = 0.0;
        if (solved.skyToImage(r.centerRA, r.centerDec, &x, &y))
            out << "  center RA/Dec -> image (" << x << "," << y << ")  [expect ~(" << image.width / 2 << ","
                << image.height / 2 << ")]\n";
        // On the sphere, so that RA 359.9 is near 0.1 and RA steps shrink
        // towards the poles.
        const double off = qve::angularSeparationDeg(r.centerRA, r.centerDec, raHint, decHint);
        // Reported only: the code below depends on r.ok, so a solution far from the hint still
        // ends with 0.
        out << (off < 5.0 ? "  PASS solved center near the hint\n" : "  WARN solved center far from hint\n");
    }
    out << (r.ok ? "DONE\n" : "DONE (no solution)\n");
    outcome.code = r.ok ? 0 : 1;
    return outcome;
}

// Places catalogue stars on a frame of known scale and rotation and asks the solver to find that
// frame again in the same catalogue. The solver gets the true centre as its hint, but the true
// scale and rotation are not passed to it.
SolveCheckOutcome runSolveSynthTest(const QString& catalogPath, double ra, double dec) {
    constexpr double kScale = 2.0, kRotation = 20.0;
    constexpr int kWidth = 2000, kHeight = 1500;
    SolveCheckOutcome outcome;
    QTextStream out(&outcome.report);
    qve::StarCatalog catalog;
    std::string error;
    if (!qve::openCatalog(catalog, catalogPath.toStdString(), &error)) {
        out << "FAIL catalog: " << QString::fromStdString(error) << "\n";
        outcome.code = 2;
        return outcome;
    }
    qve::Wcs truth;
    if (!qve::makeSyntheticWcs(ra, dec, kScale, kRotation, kWidth, kHeight, &truth)) {
        out << "FAIL makeSyntheticWcs\n";
        outcome.code = 2;
        return outcome;
    }
    std::vector<qve::CatalogStar> rows;
    qve::queryCatalogCone(catalog, ra, dec, 1.2, 15.0, &rows, nullptr, -1.0);
    std::vector<qve::SolveStar> stars;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double x = 0.0, y = 0.0;
        if (!truth.skyToImage(rows[i].ra, rows[i].dec, &x, &y)) continue;
        // Half-open bounds: x runs from 0 up to but not including 2000. The jitter comes after
        // this test, so a kept star can end up to 0.2 px outside the frame.
        if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) continue;
        // The jitter depends on the row's place in the query only, so two
        // runs build the same list.
        const uint32_t h = uint32_t(uint64_t(i) * 2654435761u);
        // Bits 8 to 15 move x and bits 16 to 23 move y, by -0.2 to +0.2 px: a byte of 0 gives (0 -
        // 0.5) * 0.4 = -0.2, and 255 gives +0.2.
        x += (double((h >> 8) & 255u) / 255.0 - 0.5) * 0.4;
        y += (double((h >> 16) & 255u) / 255.0 - 0.5) * 0.4;
        // Magnitude to brightness, with 1 at magnitude 15: five magnitudes brighter is a factor of
        // 100, so a star of magnitude 10 gets 100.
        stars.push_back({x, y, std::pow(10.0, (15.0 - double(rows[i].magnitude)) * 0.4)});
    }
    const int n = int(stars.size());
    out << "synthetic stars in frame: " << n << "  (true: scale " << kScale << " as/px, rot " << kRotation
        << ", center RA=" << ra << " Dec=" << dec << ")\n";
    if (n < 20) {
        out << "FAIL: too few catalog stars in this field to synthesize a frame\n";
        outcome.code = 1;
        return outcome;
    }
    qve::Wcs solved;
    const qve::SolveResult r = qve::plateSolve({kWidth, kHeight, ra, dec, 0.0}, stars, catalog, &solved,
                                               reportProgress(out));
    out << "result: " << (r.ok ? "OK" : "FAIL") << "  -  " << QString::fromStdString(r.message) << "\n";
    if (!r.ok) {
        outcome.code = 1;
        return outcome;
    }
    out << "  solved: scale=" << r.scaleArcsec << " as/px  center RA=" << r.centerRA << " Dec=" << r.centerDec
        << "  rot=" << r.rotationDeg;
    writeFlipped(out, r);
    out << "  matched=" << r.matchedStars << "  RMS=" << r.rmsArcsec << "\n";
    const double centerOff = qve::angularSeparationDeg(r.centerRA, r.centerDec, ra, dec);
    const double scaleOff = std::fabs(r.scaleArcsec - kScale);
    // The three bounds must hold together. 0.02 degrees is 72 arcsec, or 36 px at this scale; with
    // 50 stars in the frame at least 35 must match. The rotation is printed but not judged.
    const bool recovered = centerOff < 0.02 && scaleOff < 0.05 && double(r.matchedStars) >= 0.7 * n;
    out << "  center off " << centerOff << " deg, scale off " << scaleOff << " as/px  -  "
        << (recovered ? "PASS (WCS recovered)" : "FAIL (WCS not recovered)") << "\n";
    outcome.code = recovered ? 0 : 1;
    return outcome;
}

namespace {

struct ManualField {
    int width = 4000, height = 3000;
    double scale = 1.85, ra = 83.822, dec = -5.391;
};

// Exact reference points by the inverse gnomonic projection, with point
// `wrong` moved by (+3, -2) degrees.
std::vector<qve::ReferencePoint> makeReferencePoints(const ManualField& f,
                                                     const std::vector<std::array<double, 2>>& pixels,
                                                     int wrong = -1) {
    constexpr double d2r = 0.017453292519943295, r2d = 57.29577951308232;
    std::vector<qve::ReferencePoint> points;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double x = pixels[i][0], y = pixels[i][1];
        // Pixels to arcsec to degrees to radians on the tangent plane. RA grows with x here, and
        // eta is negated because y runs down while declination runs up. Pixel (3600, 300) lies
        // 1600 px right and 1200 px up of the centre, so xi is 0.822 and eta 0.617 degrees before
        // the turn to radians.
        const double xi = (x - f.width * 0.5) * f.scale / 3600.0 * d2r;
        const double eta = -(y - f.height * 0.5) * f.scale / 3600.0 * d2r;
        const double rho = std::sqrt(xi * xi + eta * eta);
        qve::ReferencePoint p{x, y, f.ra, f.dec};
        // The frame centre keeps f.ra and f.dec as set above; the declination formula divides by
        // rho and would give NaN there. The fifth test point, (2000, 1500), is this case.
        if (rho >= 1e-12) {
            const double c = std::atan(rho), d0 = f.dec * d2r;
            p.dec = std::asin(std::cos(c) * std::sin(d0) + eta * std::sin(c) * std::cos(d0) / rho) * r2d;
            p.ra = f.ra + std::atan2(xi * std::sin(c), rho * std::cos(d0) * std::cos(c) -
                                                           eta * std::sin(d0) * std::sin(c)) * r2d;
        }
        // The default -1 matches no index. The pixel stays put and just the sky position moves,
        // like a star taken for another.
        if (int(i) == wrong) {
            p.ra += 3.0;
            p.dec -= 2.0;
        }
        points.push_back(p);
    }
    return points;
}

}  // namespace

int runManualSolveSelfTest(ReferenceSolver solve) {
    const ManualField f;
    // The order counts: the first three corners make a triangle, the first two the case with too
    // few points, and index 2 is the one moved in the last case.
    const std::vector<std::array<double, 2>> pixels = {{400, 300}, {3600, 300}, {400, 2700}, {3600, 2700}, {2000, 1500}};
    int failures = 0;
    auto fail = [&failures](const char* text) {
        std::fprintf(stderr, "  FAIL: %s\n", text);
        ++failures;
    };

    {
        qve::Wcs wcs;
        const qve::SolveResult r = solve(makeReferencePoints(f, pixels), f.width, f.height, &wcs);
        std::printf("  clean 5 points: ok=%d  %s\n", r.ok ? 1 : 0, r.message.c_str());
        if (!r.ok) {
            fail("a exact, well-spread set of points was rejected");
        } else {
            std::printf("    scale %.4f\"/px (want %.4f)   center %.4f,%.4f (want %.4f,%.4f)   RMS %.4f\"\n",
                        r.scaleArcsec, f.scale, r.centerRA, r.centerDec, f.ra, f.dec, r.rmsArcsec);
            // The scale may be off by about half a percent; 0.01 degrees of centre is 36 arcsec,
            // about 19 px here.
            if (std::fabs(r.scaleArcsec - f.scale) > 0.01) fail("recovered scale is wrong");
            if (std::fabs(r.centerRA - f.ra) > 0.01 || std::fabs(r.centerDec - f.dec) > 0.01)
                fail("recovered center is wrong");
            if (r.rmsArcsec > 0.05) fail("RMS is too large for exact input");
            if (!wcs.valid) fail("ok=true but the Wcs was not written");
        }
    }
    {
        qve::Wcs wcs;
        const std::vector<std::array<double, 2>> three(pixels.begin(), pixels.begin() + 3);
        if (!solve(makeReferencePoints(f, three), f.width, f.height, &wcs).ok)
            fail("3 clean points should be enough");
    }
    {
        qve::Wcs wcs;
        const std::vector<std::array<double, 2>> two(pixels.begin(), pixels.begin() + 2);
        const qve::SolveResult r = solve(makeReferencePoints(f, two), f.width, f.height, &wcs);
        std::printf("  2 points: ok=%d  %s\n", r.ok ? 1 : 0, r.message.c_str());
        if (r.ok) fail("2 points must not solve");
        // The case starts with a new Wcs, which is taken to be not valid; valid after a refusal
        // would mean the solver wrote to it.
        if (wcs.valid) fail("a rejected fit must leave the Wcs alone");
    }
    {
        qve::Wcs wcs;
        // The third point repeats the first, so there are two distinct places on one row and
        // nothing fixes the direction across it.
        const std::vector<std::array<double, 2>> line = {{400, 1500}, {3600, 1500}, {400, 1500}};
        const qve::SolveResult r = solve(makeReferencePoints(f, line), f.width, f.height, &wcs);
        std::printf("  collinear: ok=%d  %s\n", r.ok ? 1 : 0, r.message.c_str());
        if (r.ok) fail("collinear points must be rejected");
    }
    {
        qve::Wcs wcs;
        const qve::SolveResult r =
            solve(makeReferencePoints(f, pixels, 2), f.width, f.height, &wcs);
        std::printf("  one misidentified: ok=%d  %s\n", r.ok ? 1 : 0, r.message.c_str());
        if (r.ok) fail("a point 3 degrees off must not be accepted - this is the rail that matters");
    }
    std::printf("manualsolve: %s\n", failures ? "FAILED" : "OK");
    // Results go to stdout and failures to stderr; both are flushed so that no line is left in a
    // buffer when the check returns.
    std::fflush(stdout);
    std::fflush(stderr);
    return failures ? 1 : 0;
}
