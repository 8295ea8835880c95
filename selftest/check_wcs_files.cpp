/*
 * Builds, saves, reads back and describes astrometric solutions, handing each result over as one
 * text. The build test works in memory on a fixed solution; the round trip makes solutions from a
 * table of cases, writes each to a temporary file, reads it again and measures the drift in
 * pixels. The other three reports take a file from outside: readHeader comes first, its image size
 * is passed on where a solution is read, and its failure text becomes the whole report.
 * wcsReportHeaderFailed recognises that text, so its wording and its place at the start are fixed.
 */
#include "selftest/check_wcs_files.h"

#include "astrometry/wcs.h"
#include "astrometry/wcs_handle.h"
#include "astrometry/xisf_property.h"
#include "engine/image.h"
#include "files/wcs_from_xisf.h"
#include "files/xisf_format.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

namespace {

// printf formatting in the C locale whatever the process locale is.
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    out += QString::asprintf(format, args...).toStdString();
}

// Brings an angle into the range from 0 up to, but not including, 360. fmod keeps the sign, so -10
// stays -10 and becomes 350 in the next step; a tiny negative such as -1e-20 rounds to exactly 360
// when 360 is added, which the last test turns into 0.
double wrapRA(double ra) {
    ra = std::fmod(ra, 360.0);
    if (ra < 0.0) ra += 360.0;
    if (ra >= 360.0) ra = 0.0;
    return ra;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

}  // namespace

std::string runWcsBuildSelfTest() {
    std::string report = "WCS-BUILD: ";
    try {
        kvra::WCSParameters p;
        p.projection = "Gnomonic";
        p.referenceRA = 202.4695833;
        p.referenceDec = 47.1952778;
        p.width = 4096;
        p.height = 4096;
        // One arcsecond per pixel, with y reversed. The offset is 2048 / 3600 = 0.56889 degrees,
        // so pixel (2048, 2048) lands on the native origin and thus on the reference point.
        p.linear = {1.0 / 3600.0, 0.0, -0.5688888888888889, 0.0, -1.0 / 3600.0, 0.5688888888888889};
        const kvra::LinearWCS wcs(p);
        const kvra::LinearCoefficients t = wcs.linearPart();
        appendf(report, "resolution=%.6f as/px; ", (std::hypot(t[0], t[1]) + std::hypot(t[3], t[4])) * 0.5 * 3600.0);
        const double centre[2] = {wcs.width() * 0.5, wcs.height() * 0.5};
        double sky[2];
        if (wcs.imageToSky(sky, centre)) appendf(report, "center->RA=%.5f Dec=%.5f; ", sky[0], sky[1]);
        auto throughLinear = [&](double x, double y, double* out) {
            const double native[2] = {t[0] * x + t[1] * y + t[2], t[3] * x + t[4] * y + t[5]};
            if (!wcs.projection().nativeToSky(native, out)) return false;
            out[0] = wrapRA(out[0]);
            return true;
        };
        if (throughLinear(2048.0, 2048.0, sky)) appendf(report, "img(%.0f,%.0f)->RA=%.5f Dec=%.5f; ", 2048.0, 2048.0, sky[0], sky[1]);
        const double target[2] = {202.4695833, 47.1952778};
        double native[2];
        if (wcs.projection().skyToNative(target, native)) {
            // The way back needs the inverse of the linear part, because skyToNative stops at the
            // native plane; the reference point should come out near (2048, 2048).
            const kvra::LinearCoefficients u = kvra::invertLinear(t);
            appendf(report, "RA/Dec->img(%.2f,%.2f); ", u[0] * native[0] + u[1] * native[1] + u[2],
                    u[3] * native[0] + u[4] * native[1] + u[5]);
        }
        if (throughLinear(0.0, 0.0, sky)) appendf(report, "corner(0,0)->RA=%.5f Dec=%.5f; ", sky[0], sky[1]);
        // PASS means that nothing threw. The figures above are printed for the reader, not
        // compared, and a step without an answer leaves its figures out.
        report += "PASS";
    } catch (...) {
        report += "FAIL: exception thrown";
    }
    return report;
}

namespace {

// Angles are in degrees, scale is in arcseconds per pixel, the size in pixels.
struct RoundTripCase {
    const char* name;
    double ra, dec, scale, rotation;
    int width, height;
};

constexpr RoundTripCase kRoundTripCases[] = {
    {"equator, north up", 83.822, -5.391, 2.0, 0.0, 640, 480},
    {"high declination", 202.47, 85.0, 1.5, 0.0, 512, 512},
    {"rotated 37 degrees", 10.684, 41.269, 4.0, 37.0, 800, 600},
    {"rotated 90 degrees", 10.684, 41.269, 4.0, 90.0, 800, 600},
    {"across right ascension 0", 0.25, 15.0, 3.0, 12.0, 600, 400},
    {"southern field", 300.0, -62.5, 6.0, -47.5, 700, 500},
    {"wide field", 150.0, 20.0, 60.0, 5.0, 400, 300},
};

struct RoundTripTally {
    int checks = 0;
    int failures = 0;
    std::string report;

    // Failures are written at once, so they stand above the summary line of their case. The result
    // is handed back so that a caller can make a second check depend on the first.
    bool check(bool ok, const char* name, const std::string& text) {
        ++checks;
        if (!ok) {
            ++failures;
            report += std::string("  FAIL  ") + name + text + "\n";
        }
        return ok;
    }
    // A step that ends its case counts as one failed check; a step that
    // works is no check of its own.
    bool step(bool ok, const char* name, const std::string& text) { return ok || check(false, name, text); }
};

// Every XISF Property element blanked with spaces, offsets kept, so only
// the FITS keywords carry the solution.
std::vector<uint8_t> blankProperties(std::vector<uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    std::size_t at = 0;
    while ((at = text.find("<Property ", at)) != std::string::npos) {
        // An element ends at whichever comes first, its closing tag (11 characters) or the slash
        // and bracket of the short form (2). Without the comparison a short element would swallow
        // everything up to the end of a later one.
        const std::size_t close = text.find("</Property>", at);
        const std::size_t empty = text.find("/>", at);
        std::size_t end = std::string::npos;
        if (close != std::string::npos && (empty == std::string::npos || close < empty))
            end = close + 11;
        else if (empty != std::string::npos)
            end = empty + 2;
        if (end == std::string::npos) break;
        std::fill(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(end), uint8_t(' '));
        // The search runs on the untouched copy, so it has to step past the element just blanked
        // or it would find it again for ever.
        at = end;
    }
    return bytes;
}

}  // namespace

std::string runWcsRoundTripSelfTest(const std::string& tempDir) {
    RoundTripTally tally;
    tally.report = "WCS round trip: a solution written to a file and read back\n\n";
    const std::string path = tempDir + "/qvs_wcsroundtrip.xisf";
    const std::string keywordPath = tempDir + "/qvs_wcsroundtrip_kw.xisf";
    for (const RoundTripCase& c : kRoundTripCases) {
        const double m = c.scale / 3600.0, th = c.rotation * M_PI / 180.0;
        kvra::LinearCoefficients t{};
        t[0] = std::cos(th) * m;
        t[1] = -m * std::sin(th);
        t[3] = std::sin(th) * m;
        t[4] = std::cos(th) * m;
        // Shifts the image centre to the native origin, where the reference point lies. In the
        // first case the offsets are -(0.000555556 * 320) = -0.17778 and -(0.000555556 * 240) =
        // -0.13333.
        t[2] = -(t[0] * c.width / 2.0 + t[1] * c.height / 2.0);
        t[5] = -(t[3] * c.width / 2.0 + t[4] * c.height / 2.0);
        qve::Wcs written;
        if (!tally.step(qve::makeLinearWcs(c.ra, c.dec, t, c.width, c.height, &written), c.name,
                         ": the solution could not be built"))
            continue;
        qve::Image image(c.width, c.height, 1, 0);
        std::fill(image.samples.begin(), image.samples.end(), 0.25f);
        std::vector<uint8_t> bytes;
        if (!tally.step(writeXisf(image, bytes, &written), c.name, ": the file could not be written")) continue;
        if (!tally.step(writeFileBytes(path, bytes), c.name, ": the temporary file could not be opened")) continue;
        qve::Wcs read;
        std::string error;
        if (!tally.step(qve::loadXisfWcs(path, read, &error), c.name,
                         ": the solution did not survive the save (" + error + ")")) {
            std::remove(path.c_str());
            continue;
        }
        const double wr = written.resolutionArcsec, rr = read.resolutionArcsec;
        tally.check(std::fabs(rr - wr) <= wr * 1e-6, c.name,
                    QString::asprintf(": the resolution changed, %f to %f", wr, rr).toStdString());
        // Five by five points with the edges included: a width of 640 gives x = 0, 160, 320, 480
        // and 640.
        auto gridPoint = [&](int i, int j, double* x, double* y) {
            *x = j * 0.25 * c.width;
            *y = i * 0.25 * c.height;
        };
        // Each grid point goes to the sky through the solution read back and returns through the
        // one written, so the drift comes out in pixels, free of the jump at right ascension 0 and
        // of the narrowing towards the pole. The written solution's own sky answer only has to
        // exist; its value is not compared.
        double worst = 0.0;
        bool answered = true;
        for (int i = 0; i < 5 && answered; ++i)
            for (int j = 0; j < 5 && answered; ++j) {
                double x, y, ra1, dec1, ra2, dec2, bx, by;
                gridPoint(i, j, &x, &y);
                if (!written.imageToSky(x, y, &ra1, &dec1) || !read.imageToSky(x, y, &ra2, &dec2) ||
                    !written.skyToImage(ra2, dec2, &bx, &by)) {
                    answered = false;
                    break;
                }
                worst = std::max(worst, std::hypot(bx - x, by - y));
            }
        // A drift measured on part of the grid proves nothing, so the budget is tested only when
        // every point answered. A case without trouble thus adds three checks, 21 over the seven
        // cases.
        if (tally.check(answered, c.name, ": a grid point had no answer on one side"))
            tally.check(worst <= 0.05, c.name,
                        QString::asprintf(": the sky moved by %f pixels, over the %f budget", worst, 0.05).toStdString());

        // The keyword figures are for information: no outcome here touches the tally, and points
        // without an answer are passed over.
        bool keywordSolution = false;
        double keywordsWorst = 0.0;
        if (writeFileBytes(keywordPath, blankProperties(bytes))) {
            qve::Wcs keywords;
            if (qve::loadXisfWcs(keywordPath, keywords, nullptr)) {
                keywordSolution = true;
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j) {
                        double x, y, ra, dec, bx, by;
                        gridPoint(i, j, &x, &y);
                        if (!keywords.imageToSky(x, y, &ra, &dec) || !written.skyToImage(ra, dec, &bx, &by)) continue;
                        keywordsWorst = std::max(keywordsWorst, std::hypot(bx - x, by - y));
                    }
            }
        }
        std::remove(keywordPath.c_str());
        if (keywordSolution)
            appendf(tally.report, "  %-28s res %8.4f\t/px   worst %.5f px   keywords alone %.3f px\n", c.name, rr, worst,
                    keywordsWorst);
        else
            appendf(tally.report, "  %-28s res %8.4f\t/px   worst %.5f px   keywords alone: no solution\n", c.name, rr,
                    worst);
        std::remove(path.c_str());
    }
    appendf(tally.report, "\n%d cases, %d checks\n", int(std::size(kRoundTripCases)), tally.checks);
    if (tally.failures == 0)
        tally.report += "ALL PASS\n";
    else
        appendf(tally.report, "FAILED %d\n", tally.failures);
    return tally.report;
}

namespace {

struct XisfHeader {
    XisfImageInfo info;
    std::vector<XisfProperty> properties;
    std::vector<FitsKeyword> keywords;
};

// The header, or the report's one "header\tFAIL" line in failure.
bool readHeader(const std::string& path, bool withChildren, XisfHeader& out, std::string& failure) {
    std::string error;
    const std::unique_ptr<std::istream> in = openNamedInputStream(path, kXisfFileKind, &error);
    if (!in) {
        failure = "header\tFAIL\t" + error + "\n";
        return false;
    }
    std::string header;
    if (!readXisfHeader(*in, out.info, header, &error)) {
        failure = "header\tFAIL\t" + error + "\n";
        return false;
    }
    // Has to follow readXisfHeader, which supplies the header text and the byte order. Without
    // children the two lists stay empty.
    if (withChildren && !parseXisfHeaderXml(*in, header, out.info.bigEndian, out.properties, out.keywords, &error)) {
        failure = "header\tFAIL\t" + error + "\n";
        return false;
    }
    return true;
}

// The first match wins if an id is repeated. The pointer goes into the vector, so it holds only
// while the vector lives unchanged.
const XisfProperty* propertyById(const std::vector<XisfProperty>& properties, const char* id) {
    for (const XisfProperty& p : properties)
        if (p.id == id) return &p;
    return nullptr;
}

// Number of pairs in a list-of-pairs value; -1 when it is no such list.
int pairCount(const PropertyValue& v) {
    // A matrix must have two columns and enough values: 12 by 2 gives 12, 2 by 12 gives -1. A
    // plain vector of 24 values gives 12; an empty one gives 0, which the caller refuses.
    if (v.rows > 0) return v.columns == 2 && v.f64Values.size() >= std::size_t(v.rows) * 2 ? v.rows : -1;
    return v.f64Values.size() % 2 == 0 ? int(v.f64Values.size() / 2) : -1;
}

}  // namespace

std::string runWcsCheckSelfTest(const std::string& path, bool linearOnly) {
    XisfHeader h;
    std::string report;
    if (!readHeader(path, true, h, report)) return report;
    appendf(report, "geometry\t%d\t%d\n", h.info.width, h.info.height);
    const XisfProperty* sky = propertyById(h.properties, "AstrometricSolution:ControlPoints:Celestial");
    const XisfProperty* image = propertyById(h.properties, "AstrometricSolution:ControlPoints:Image");
    if (!image) image = propertyById(h.properties, "PCL:AstrometricSolution:SplineWorldTransformation:ControlPoints:Image");
    // Points on the native plane serve only when the file has no celestial ones; they are then
    // carried by nativeToImage instead of skyToImage.
    const XisfProperty* plane =
        sky ? nullptr : propertyById(h.properties, "PCL:AstrometricSolution:SplineWorldTransformation:ControlPoints:World");
    const XisfProperty* world = sky ? sky : plane;
    if (!world || !image) {
        report += "control\tnone\tthe file carries no control points\n";
        return report;
    }
    const int n = pairCount(world->value);
    if (n <= 0 || n != pairCount(image->value)) {
        report += "control\tFAIL\tthe control points are not two matching lists of pairs\n";
        return report;
    }
    report += sky ? "control\tcelestial\n" : "control\tnativePlane\n";
    qve::Wcs wcs;
    qve::readWcs(path, h.info.width, h.info.height, wcs, linearOnly);
    appendf(report, "valid\t%d\tpoints=%d\n", wcs.valid ? 1 : 0, n);
    if (!wcs.valid) return report;
    std::vector<double> residuals;
    int unsolved = 0;
    const std::vector<double>& a = world->value.f64Values;
    const std::vector<double>& b = image->value.f64Values;
    for (int i = 0; i < n; ++i) {
        double x = 0.0, y = 0.0;
        const bool carried = sky ? wcs.skyToImage(a[2 * i], a[2 * i + 1], &x, &y)
                                 : wcs.nativeToImage(a[2 * i], a[2 * i + 1], &x, &y);
        // Points that cannot be carried are counted apart and stay out of the statistics, so the
        // median has to be read together with the unsolved count.
        if (!carried) {
            ++unsolved;
            continue;
        }
        residuals.push_back(std::hypot(x - b[2 * i], y - b[2 * i + 1]));
    }
    if (residuals.empty()) {
        report += "residuals\tFAIL\tno control point could be carried to the image\n";
        return report;
    }
    std::sort(residuals.begin(), residuals.end());
    const std::size_t count = residuals.size();
    appendf(report, "residualPx\tmedian=%.4f\tworst=%.4f\tbest=%.4f\tunsolved=%d\n", residuals[count / 2],
            residuals.back(), residuals.front(), unsolved);
    // Nearest rank: with 11 residuals, 0.25 gives floor(10 * 0.25 + 0.5) = 3, the fourth smallest.
    // 0 and 1 give the first and last index, so the access stays in range, and 0.5 picks the same
    // element as the median above.
    for (double q : {0.0, 0.25, 0.5, 0.75, 0.9, 0.99, 1.0})
        appendf(report, "quantile\t%.2f\t%.4f\n", q, residuals[std::size_t(std::floor(double(count - 1) * q + 0.5))]);
    return report;
}

std::string runWcsDumpSelfTest(const std::string& path, bool linearOnly) {
    XisfHeader h;
    std::string report;
    if (!readHeader(path, false, h, report)) return report;
    appendf(report, "geometry\t%d\t%d\t%d\n", h.info.width, h.info.height, h.info.channels);
    qve::Wcs wcs;
    qve::readWcs(path, h.info.width, h.info.height, wcs, linearOnly);
    appendf(report, "valid\t%d\n", wcs.valid ? 1 : 0);
    if (!wcs.valid) return report;
    appendf(report, "resolutionArcsec\t%.9f\n", wcs.resolutionArcsec);
    double ra = 0.0, dec = 0.0;
    if (wcs.center(&ra, &dec))
        appendf(report, "center\t%.9f\t%.9f\n", ra, dec);
    else
        report += "center\tnone\n";
    appendf(report, "searchRadiusDeg\t%.9f\n", wcs.searchRadiusDeg());
    const double steps[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    // Rows outside, columns inside, edges included. The end of a line tells how far the point got:
    // none without a sky position, noback without a return, otherwise the returned pixel, to be
    // held against the first two numbers.
    for (double fy : steps)
        for (double fx : steps) {
            const double x = h.info.width * fx, y = h.info.height * fy;
            double bx = 0.0, by = 0.0;
            if (!wcs.imageToSky(x, y, &ra, &dec))
                appendf(report, "pt\t%.1f\t%.1f\tnone\n", x, y);
            else if (!wcs.skyToImage(ra, dec, &bx, &by))
                appendf(report, "pt\t%.1f\t%.1f\t%.9f\t%.9f\tnoback\n", x, y, ra, dec);
            else
                appendf(report, "pt\t%.1f\t%.1f\t%.9f\t%.9f\t%.6f\t%.6f\n", x, y, ra, dec, bx, by);
        }
    return report;
}

namespace {

// 9 and 17 significant digits are enough to restore a float and a double exactly. Lists are
// shortened to their size and at most six doubles: a 3 by 3 matrix gives [9 elements, 3x3] and its
// first six values. Integer lists show only their size.
std::string propertyValueText(const PropertyValue& v) {
    switch (v.type) {
    case PropertyBoolean: return v.boolean ? "true" : "false";
    case PropertyInt32: return QString::asprintf("%d", v.int32).toStdString();
    case PropertyFloat32: return QString::asprintf("%.9g", double(v.float32)).toStdString();
    case PropertyFloat64: return QString::asprintf("%.17g", v.float64).toStdString();
    case PropertyString:
    case PropertyTimePoint: return v.text;
    default: break;
    }
    std::string s = QString::asprintf("[%d elements", int(v.i32Values.size() + v.f64Values.size())).toStdString();
    if (v.rows > 0) s += QString::asprintf(", %dx%d", v.rows, v.columns).toStdString();
    s += "]";
    for (std::size_t i = 0; i < v.f64Values.size() && i < 6; ++i) s += QString::asprintf(" %.17g", v.f64Values[i]).toStdString();
    return s;
}

// Indexed by the type's number, so the order must follow the Property constants; a number outside
// 1 to 10 gives an empty name instead of reading past the array.
const char* propertyTypeName(int type) {
    static const char* const names[] = {"",        "Boolean",   "Int32",     "Float32",   "Float64", "String",
                                        "TimePoint", "I32Vector", "F64Vector", "F64Matrix", "UI8Vector"};
    return type >= 1 && type <= 10 ? names[type] : "";
}

}  // namespace

std::string runWcsMetaSelfTest(const std::string& path) {
    XisfHeader h;
    std::string report;
    if (!readHeader(path, true, h, report)) return report;
    appendf(report, "geometry\t%d\t%d\t%d\n", h.info.width, h.info.height, h.info.channels);
    appendf(report, "counts\tkeywords=%d\tproperties=%d\n", int(h.keywords.size()), int(h.properties.size()));
    for (const FitsKeyword& k : h.keywords) report += "kw\t" + k.name + "\t" + k.value + "\n";
    for (const XisfProperty& p : h.properties)
        report += "prop\t" + p.id + "\t" + propertyTypeName(p.value.type) + "\t" + propertyValueText(p.value) + "\n";
    return report;
}

// rfind from position 0 can match only at the very start, so this is a prefix test. Other FAIL
// lines, such as the one for residuals, do not count, because a geometry line comes before them.
bool wcsReportHeaderFailed(const std::string& report) { return report.rfind("header\tFAIL", 0) == 0; }
