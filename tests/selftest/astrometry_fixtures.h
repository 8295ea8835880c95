// Fixtures of the astrometry check tests, made at test time: GAIAQV02
// catalogues written to disk, star fields rendered through a known solution
// into float XISF files, and the FITS keywords of a written file fed to
// astropy as the outside reference. Header-only.
#pragma once

#include "astrometry/wcs_handle.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/mainwindow/star_field.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The program tests are told where the astrometry tests' scripts are; the
// in-process ones find them beside their own folder.
#ifndef QV_ASTROMETRY_TEST_DIR
#define QV_ASTROMETRY_TEST_DIR QV_TEST_SOURCE_DIR "/../astrometry"
#endif

namespace astrotest {

inline bool writeCatalogue(const QString& path, const std::vector<qvtest::CatalogRow>& rows, int order = 3,
                           bool compressed = true) {
    return qvtest::writeFile(path.toStdString(), qvtest::buildCatalog(rows, order, compressed));
}

// The catalogue rows that land in the frame of `truth`, as detected stars of
// a soft Gaussian profile: brighter rows render brighter, every one well
// above the detection floor. Positions are the solution's image points
// (pixel centres at +0.5), the renderer's at whole pixels.
inline std::vector<mwtest::FieldStar> fieldStarsOf(const qve::Wcs& truth, int width, int height,
                                                  const std::vector<qvtest::CatalogRow>& rows, int* inFrame = nullptr) {
    float bright = 1e9f, faint = -1e9f;
    for (const auto& r : rows) {
        bright = std::min(bright, qvtest::decodedMag(r));
        faint = std::max(faint, qvtest::decodedMag(r));
    }
    std::vector<mwtest::FieldStar> stars;
    for (const auto& r : rows) {
        double x, y;
        if (!truth.skyToImage(qvtest::decodedRA(r), qvtest::decodedDec(r), &x, &y)) continue;
        if (x < 6 || y < 6 || x >= width - 6 || y >= height - 6) continue;
        const double t = faint > bright ? (faint - qvtest::decodedMag(r)) / (faint - bright) : 1.0;
        stars.push_back({x - 0.5, y - 0.5, 1.3, 0.12 + 0.8 * t});
    }
    if (inFrame) *inFrame = int(stars.size());
    return stars;
}

inline QString writeStarFieldXisf(const QString& path, const qve::Image& image, const qve::Wcs* wcs) {
    std::vector<uint8_t> bytes;
    if (!writeXisf(image, bytes, wcs)) return {};
    std::ofstream f(path.toStdString(), std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return f ? path : QString();
}

// Arcseconds between two sky positions, exact also for tiny separations
// (where an arc cosine loses its digits).
inline double arcsecApart(double ra1, double dec1, double ra2, double dec2) {
    const double d2r = M_PI / 180.0;
    const double sdd = std::sin((dec2 - dec1) * d2r / 2), sdr = std::sin((ra2 - ra1) * d2r / 2);
    const double h = sdd * sdd + std::cos(dec1 * d2r) * std::cos(dec2 * d2r) * sdr * sdr;
    return 2.0 * std::asin(std::sqrt(std::min(1.0, h))) / d2r * 3600.0;
}

// One number after `key` in a report ("scale=2.001 as/px" -> 2.001).
inline double numberAfter(const QString& report, const QString& key, bool* found = nullptr) {
    const qsizetype at = report.indexOf(key);
    if (found) *found = at >= 0;
    if (at < 0) return 0.0;
    qsizetype end = at + key.size();
    while (end < report.size() && (report[end].isDigit() || report[end] == '.' || report[end] == '-' ||
                                   report[end] == 'e' || report[end] == '+'))
        ++end;
    return report.mid(at + key.size(), end - at - key.size()).toDouble();
}

inline bool astropyAvailable() {
    return std::system("/usr/bin/python3 -c 'import astropy.wcs' >/dev/null 2>&1") == 0;
}

// The FITS keywords of an XISF file's header.
inline std::vector<FitsKeyword> keywordsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    XisfImageInfo info;
    std::string header;
    std::vector<XisfProperty> properties;
    std::vector<FitsKeyword> keywords;
    if (readXisfHeader(in, info, header, nullptr)) parseXisfHeaderXml(in, header, info.bigEndian, properties, keywords);
    return keywords;
}

// astropy's sky positions of image points (x, y) of a file of the given
// height, from its FITS keywords: FITS pixel (x + 0.5, height + 0.5 - y).
inline std::vector<std::array<double, 2>> astropySky(const std::vector<FitsKeyword>& keywords, int height,
                                                     const std::vector<std::array<double, 2>>& points,
                                                     const std::string& scratch) {
    {
        std::ofstream f(scratch);
        f << "case 0\n";
        for (const FitsKeyword& k : keywords) {
            if (k.name == "TIMESYS" || k.name == "OBJCTRA" || k.name == "OBJCTDEC" || k.name == "RA" || k.name == "DEC")
                continue;
            // The CD matrix is the form astropy is given; CDELT and CROTA
            // beside it only draw warnings.
            if (k.name.rfind("CDELT", 0) == 0 || k.name.rfind("CROTA", 0) == 0) continue;
            if (k.name.rfind("CTYPE", 0) == 0 || k.name.rfind("CRVAL", 0) == 0 || k.name.rfind("CRPIX", 0) == 0 ||
                k.name.rfind("CD", 0) == 0 || k.name.rfind("PC", 0) == 0 || k.name.rfind("LONPOLE", 0) == 0 ||
                k.name.rfind("LATPOLE", 0) == 0 || k.name.rfind("RADESYS", 0) == 0 || k.name.rfind("EQUINOX", 0) == 0 ||
                k.name.rfind("CUNIT", 0) == 0 || k.name.rfind("PV", 0) == 0 || k.name.rfind("A_", 0) == 0 ||
                k.name.rfind("B_", 0) == 0)
                f << "card " << k.name << " " << k.value << "\n";
        }
        for (const auto& p : points) {
            char line[128];
            std::snprintf(line, sizeof line, "pix %.17g %.17g\n", p[0] + 0.5, height + 0.5 - p[1]);
            f << line;
        }
        f << "end\n";
    }
    const std::string command = "/usr/bin/python3 " QV_ASTROMETRY_TEST_DIR "/astropy_pixel_to_sky.py '" + scratch + "'";
    std::vector<std::array<double, 2>> sky;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return sky;
    std::string output;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    if (pclose(pipe) != 0) {
        std::fprintf(stderr, "astropy failed on %s: %s\n", scratch.c_str(), output.c_str());
        return {};
    }
    std::istringstream lines(output);
    double ra, dec;
    while (lines >> ra >> dec) sky.push_back({ra, dec});
    return sky;
}

}  // namespace astrotest
