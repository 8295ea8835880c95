// A star field around M42 drawn from a generated catalogue: the catalogue
// rows and the stars of a W x H image 10"/px on a synthetic solution, those
// near the edges left out, brighter stars with higher peaks. Tests solve it
// against the same rows written as the solving catalogue.
#pragma once

#include "astrometry/wcs_handle.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/mainwindow/star_field.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace mwtest {

struct SkyField {
    qve::Wcs truth;
    std::vector<qvtest::CatalogRow> rows;
    std::vector<FieldStar> stars;
};

inline SkyField m42SkyField(int w, int h) {
    SkyField f;
    qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, w, h, &f.truth);
    std::mt19937_64 rng(21);
    f.rows = qvtest::randomStars(rng, 400, 83.8, -5.4, 1.2, 7.0, 12.0);
    for (const qvtest::CatalogRow& r : f.rows) {
        double x = 0, y = 0;
        if (!f.truth.skyToImage(qvtest::decodedRA(r), qvtest::decodedDec(r), &x, &y)) continue;
        if (x < 6 || y < 6 || x > w - 7 || y > h - 7) continue;
        const double peak = std::min(0.9, 0.15 * std::pow(10.0, -0.4 * (qvtest::decodedMag(r) - 9.0)) + 0.1);
        f.stars.push_back({x, y, 1.3, peak});
    }
    return f;
}

}  // namespace mwtest
