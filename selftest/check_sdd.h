// "--selftest-sdd": the whole catalogue-depth road on a plate-solved XISF
// image (detect stars, build the depth map, give the stars catalogue depths,
// fit depth against log10 distance), a short report, and the "Star Distance
// Distribution" window grabbed twice, with the real-distance option off and
// on. The catalogue-depth step is handed in, so a test can give one that
// fails and see the check say so.
#pragma once

#include "astrometry/catalog_set.h"
#include "astrometry/wcs_handle.h"
#include "engine/image.h"
#include "stars/catalog_star_depths.h"
#include "stars/star_records.h"

#include <QString>

#include <functional>
#include <vector>

using CatalogDepthStep = std::function<bool(
    const qve::Image& depthMap, std::vector<qve::Star>& stars, const qve::StarDepthSettings&,
    const qve::CatalogDepthSettings&, const qve::Wcs&, const qve::StarCatalogSet&, double epoch,
    qve::CatalogDepthFit* report)>;
CatalogDepthStep programCatalogDepthStep();

// Writes prefix + ".txt", prefix + "_depth.png" and prefix + "_dist.png".
// 2 when the image or the catalogue cannot be used, 1 when no catalogue
// depth could be given, else 0; a report or picture that could not be
// written turns 0 into 2.
int runSddSelfTest(const QString& cataloguePath, const QString& imagePath, const QString& prefix,
                   const CatalogDepthStep& assign = programCatalogDepthStep());
