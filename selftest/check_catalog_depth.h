// The "Real depth" checks: catalogue star depths on a solved image with the
// match cache and a re-mapping, the picture of catalogue-match rings, and
// the rows of the detected-stars table under a decimal-comma locale. Each
// returns its text and the exit code; the overlay check also saves its
// picture.
#pragma once

#include "stars/catalog_star_depths.h"

#include <QString>

#include <vector>

struct DepthCheckOutcome {
    int code = 0;
    QString report;
    bool written = true;  // the overlay's picture, when it made one
};

// How the depth check assigns depths; the program passes
// qve::assignCatalogStarDepths.
using CatalogDepthAssigner = bool (*)(const qve::Image& depthMap, std::vector<qve::Star>& stars,
                                      const qve::StarDepthSettings& depth, const qve::CatalogDepthSettings& settings,
                                      const qve::Wcs& wcs, const qve::StarCatalogSet& catalogs, double epoch,
                                      qve::CatalogDepthFit* report, qve::StarCatalogMatch* cache);

DepthCheckOutcome runCatDepthSelfTest(const QString& catalogPath, const QString& imagePath,
                                      CatalogDepthAssigner assign = &qve::assignCatalogStarDepths);
// The picture goes to picturePath and its one-line summary into report.
DepthCheckOutcome runOverlaySelfTest(const QString& catalogPath, const QString& imagePath, const QString& picturePath);
DepthCheckOutcome runStarTableSelfTest();

// The depth check's exit code: 2 for an unusable input, 1 when a
// comparison of the report failed, else 0.
int catDepthExitCode(const DepthCheckOutcome& outcome);
