// A plate-solved star field and its catalogue for the distance checks: an
// 800 x 600 XISF with 30 Gaussian stars at known places (written with its
// solution by the XISF writer) and a star catalogue holding one star with
// a known distance at each of them, away from every bright-table star.
#pragma once

#include "astrometry/wcs_handle.h"
#include "files/xisf_writer.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/stars/star_field.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sddtest {

struct SolvedField {
    QString imagePath;
    QString cataloguePath;
    std::vector<double> distancesPc;  // of the planted stars, catalogue order
};

// far: the catalogue's stars are put on another part of the sky, so none
// lies in the field.
inline bool writeSolvedField(const QString& folder, SolvedField* out, bool far = false) {
    constexpr int W = 800, H = 600, kStars = 30;
    qve::Wcs wcs;
    if (!qve::makeSyntheticWcs(200.0, 35.0, 2.0, 15.0, W, H, &wcs)) return false;
    qve::Image image = starfield::background(W, H, 1, 0.08, 0.002, 51);
    std::vector<qvtest::CatalogRow> rows;
    out->distancesPc.clear();
    for (int i = 0; i < kStars; ++i) {
        const double x = 40.0 + (i % 6) * 140.0, y = 50.0 + (i / 6) * 120.0;
        starfield::addStar(image, {x, y, 0.35 + 0.01 * i, 1.6});
        qvtest::CatalogRow r;
        if (!wcs.imageToSky(x, y, &r.ra, &r.dec)) return false;
        if (far) r.dec = -r.dec;
        r.distanceCode = uint16_t(400 + 47 * ((i * 7) % kStars));
        r.magnitudeCode = uint16_t(10000 + 100 * i);
        rows.push_back(r);
        out->distancesPc.push_back(std::exp(double(r.distanceCode) / 200.0));
    }
    std::vector<uint8_t> bytes;
    if (!writeXisf(image, bytes, &wcs)) return false;
    out->imagePath = QDir(folder).filePath(far ? "far_field.xisf" : "field.xisf");
    QFile file(out->imagePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        return false;
    file.close();
    out->cataloguePath = QDir(folder).filePath(far ? "far_stars.cat" : "stars.cat");
    return qvtest::writeFile(out->cataloguePath.toStdString(), qvtest::buildCatalog(rows, 3, true));
}

}  // namespace sddtest
