// A detected and catalogue-matched star field for the detected-stars window
// tests: Gaussian stars on a noisy background found by the star detector,
// a solved frame, and a catalogue holding two thirds of them with known
// distances, matched by the catalogue depth code.
#pragma once

#include "stars/catalog_star_depths.h"
#include "stars/classical_detection.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/stars/star_field.h"
#include "windows/star_table_rows.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace startable {

struct MatchedField {
    static constexpr int W = 360, H = 240;
    std::vector<starfield::TrueStar> truth;
    std::vector<qve::Star> stars;
    qve::StarCatalogMatch matches;
    qve::Wcs wcs;
    QTemporaryDir dir;
    bool ok = false;

    MatchedField()
    {
        qve::Image image = starfield::background(W, H, 3, 0.08, 0.003, 21);
        truth = starfield::gridStars(W, H, 40, 0.25, 0.7, 1.4, 9);
        for (const starfield::TrueStar& t : truth)
            starfield::addStar(image, t, {1.0, 0.85, 0.7});
        qve::Image starless;
        qve::detectStars(image, stars, starless, qve::StarDetectParams(), nullptr);
        if (!qve::makeSyntheticWcs(200.0, 35.0, 2.0, 15.0, W, H, &wcs) || stars.size() != truth.size())
            return;
        std::vector<qvtest::CatalogRow> rows;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            if (i % 3 == 2)
                continue;  // a third of the stars are not in the catalogue
            qvtest::CatalogRow r;
            if (!wcs.imageToSky(truth[i].x, truth[i].y, &r.ra, &r.dec))
                return;
            r.distanceCode = uint16_t(900 + 37 * i);  // exp(code / 200) parsecs
            r.magnitudeCode = uint16_t(9000 + 150 * i);
            rows.push_back(r);
        }
        const std::string path = QDir(dir.path()).filePath(QStringLiteral("field.cat")).toStdString();
        qve::StarCatalogSet set;
        std::string error;
        if (!qvtest::writeFile(path, qvtest::buildCatalog(rows, 3, true)) ||
            !qve::openCatalogSet(set, path, false, &error, ""))
            return;
        qve::Image depth(W, H, 1, 0);
        std::fill(depth.plane(0), depth.plane(0) + std::size_t(W) * H, 0.3f);
        qve::CatalogDepthFit report;
        ok = qve::assignCatalogStarDepths(depth, stars, qve::StarDepthSettings(), qve::CatalogDepthSettings(), wcs,
                                          set, 2016.0, &report, &matches);
    }

    std::vector<StarTableRow> rows(const std::vector<qve::StarErasure>* erasures = nullptr) const
    {
        return buildStarTableRows(stars, matches, wcs, erasures);
    }
};

} // namespace startable
