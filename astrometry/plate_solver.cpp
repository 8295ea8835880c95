/*
 * Finds where an image lies on the sky by matching its star pattern to catalogue stars around a
 * hinted centre. plateSolve scans one or more field radii, each time fetching a cone of stars,
 * projecting the brightest and testing triangle hypotheses against the image stars. The winning
 * pairs give an affine from pixels to plane degrees, which is used to fetch the full frame's stars
 * and refit on nearest neighbours. Quality gates come last, before the caller's Wcs is written.
 * All stages share one projection centred on the hint, so their affines are comparable.
 */
#include "astrometry/plate_solver.h"

#include "astrometry/projection.h"
#include "astrometry/solve_matching.h"
#include "astrometry/wcs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

namespace qve {

namespace {

struct Step {
    double radius;
    double limit;
};

// Used when no scale is known, from narrow to wide. Each limit equals what
// limitingMagnitudeForField returns for the same radius, for example 16.0 for 0.5, so the two
// tables should be changed together.
const Step kBlindSchedule[] = {{0.15, 17.0}, {0.25, 16.5}, {0.5, 16.0}, {1.0, 15.0},
                               {2.0, 13.0},  {4.0, 11.0},  {6.0, 10.0}, {10.0, 9.0}};

// Brightest first, then projected on the hint-centred plane; stars the
// projection cannot reach are dropped.
void brightestProjected(std::vector<SolverCatalogStar>& stars, std::size_t keep,
                        const kvra::Projection& projection, std::vector<Point2d>& plane)
{
    std::stable_sort(stars.begin(), stars.end(),
                     [](const SolverCatalogStar& a, const SolverCatalogStar& b) { return a.mag < b.mag; });
    // The cut comes before projection, so fewer than keep stars can remain when some fail to
    // project.
    if (stars.size() > keep)
        stars.resize(keep);
    plane.clear();
    std::vector<SolverCatalogStar> kept;
    kept.reserve(stars.size());
    for (SolverCatalogStar& s : stars) {
        const double sky[2] = {s.ra, s.dec};
        double native[2];
        if (!projection.skyToNative(sky, native))
            continue;
        s.x = native[0];
        s.y = native[1];
        // stars and plane grow together, so after the swap index i means the same star in both.
        kept.push_back(s);
        plane.push_back({native[0], native[1]});
    }
    stars.swap(kept);
}

std::string catalogFailure(const std::string& why)
{
    return "Star catalog read error: " + why;
}

} // namespace

// Trades depth for area: the wider the cone, the brighter the cut-off, which holds down the number
// of stars. Bounds are inclusive, so 0.2 gives 17.0 and 0.21 gives 16.5.
double limitingMagnitudeForField(double r)
{
    if (r <= 0.03) return 19.5;
    if (r <= 0.1) return 18.0;
    if (r <= 0.2) return 17.0;
    if (r <= 0.35) return 16.5;
    if (r <= 0.75) return 16.0;
    if (r <= 1.5) return 15.0;
    if (r <= 3.0) return 13.0;
    if (r <= 5.0) return 11.0;
    if (r <= 8.0) return 10.0;
    return 9.0;
}

// An empty patch of sky and a failed query both return 0. Callers tell them apart by error, which
// is written on failure alone and so must start out empty.
int fetchSolverCatalogStars(const StarCatalog& catalog, double ra, double dec, double radiusDeg,
                            double magLimit, std::vector<SolverCatalogStar>& out,
                            std::string* error)
{
    out.clear();
    std::vector<CatalogStar> found;
    std::string why;
    if (!queryCatalogCone(catalog, ra, dec, radiusDeg, magLimit, &found, &why, -1.0)) {
        // An empty reason is replaced by fixed text because plateSolve takes a non-empty string as
        // the sign of failure.
        if (error)
            *error = why.empty() ? std::string("catalog query failed") : why;
        return 0;
    }
    out.reserve(found.size());
    for (const CatalogStar& c : found)
        out.push_back({c.ra, c.dec, double(c.magnitude), 0.0, 0.0});
    return int(out.size());
}

// Failures return early with ok still false and a message; out is not touched before
// makeLinearWcs. On success out is dereferenced, so it must not be null.
SolveResult plateSolve(const SolveHint& hint, const std::vector<SolveStar>& stars,
                       const StarCatalog& catalog, Wcs* out, const SolveProgress& progress)
{
    SolveResult res;
    auto report = [&](const std::string& text, double fraction) {
        return progress ? progress(text, fraction) : true;
    };
    if (!catalog.open) {
        res.message = "No solving catalog available.";
        return res;
    }
    std::vector<SolveStar> sorted = stars;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SolveStar& a, const SolveStar& b) { return a.weight > b.weight; });
    std::vector<Point2d> P;
    P.reserve(sorted.size());
    for (const SolveStar& s : sorted)
        P.push_back({s.x, s.y});
    if (P.size() < 10) {
        res.message = "Too few detected stars to attempt a solution.";
        return res;
    }

    const double w = double(hint.width), hgt = double(hint.height);
    const double diag = std::sqrt(w * w + hgt * hgt);
    // Match tolerance in pixels: 3 up to a diagonal of 7500, then 0.04% of it, so a diagonal of
    // 10000 gives 4.
    const double tol = std::max(3.0, diag * 0.0004);
    const std::unique_ptr<kvra::Projection> projection =
        kvra::createProjection("Gnomonic", hint.ra, hint.dec);
    if (!projection) {
        res.message = "Unable to create the sky projection.";
        return res;
    }

    std::vector<Step> schedule;
    if (hint.scaleArcsec > 0.0) {
        // Half the diagonal in degrees, times 1.5 to leave room for an off-centre hint. A
        // 5000-pixel diagonal at 1 arcsec per pixel gives 2500 / 3600 * 1.5 = 1.04 degrees and
        // magnitude 15.0.
        const double K = std::max(0.015, diag * 0.5 * hint.scaleArcsec / 3600.0 * 1.5);
        schedule.push_back({K, limitingMagnitudeForField(K)});
    } else {
        schedule.assign(std::begin(kBlindSchedule), std::end(kBlindSchedule));
    }
    const int n = int(schedule.size());

    std::vector<Point2d> bestList;
    int bestCount = 0;
    double bestRadius = 0.0;
    std::size_t bestSize = 0;

    bool accepted = false;
    int acceptedInliers = 0;
    std::vector<Point2d> pairImage, pairPlane;
    double usedRadius = 0.0;
    std::size_t usedSize = 0;

    std::vector<SolverCatalogStar> cat;
    std::vector<Point2d> S, mi, mc;
    for (int i = 0; i < n; ++i) {
        const double R = schedule[std::size_t(i)].radius;
        const double m = schedule[std::size_t(i)].limit;
        // The scan covers progress 0.05 to 0.70; with eight steps, i = 4 starts at 0.375. Later
        // report calls ignore the answer, so a cancel takes effect here alone.
        if (!report("Scanning: " + formatFixed(R, 2) + " deg field, mag <= " + formatFixed(m, 1) + "...",
                    0.05 + i * 0.65 / std::max(1, n))) {
            res.message = "Canceled.";
            return res;
        }
        std::string readError;
        const int count = fetchSolverCatalogStars(catalog, hint.ra, hint.dec, R, m, cat, &readError);
        if (!readError.empty()) {
            // A damaged catalogue is not the same as a sky without a match.
            res.message = catalogFailure(readError);
            return res;
        }
        if (count < 10)
            continue;
        brightestProjected(cat, 200, *projection, S);

        int inliers = 0;
        const bool matched = matchTriangleHypotheses(P, S, mi, mc, &inliers, 0.015f, 10, 40, tol);
        report("  " + formatFixed(R, 2) + " deg: " + std::to_string(unsigned(S.size())) +
                   " sources, best hypothesis " + std::to_string(inliers) + " inliers (need 10)",
               0.05 + (i + 0.5) * 0.65 / std::max(1, n));
        // Recorded even if matched is false or the scale test fails, so that the relaxed retry has
        // a star list to work on.
        if (inliers > bestCount) {
            bestCount = inliers;
            bestList = S;
            bestRadius = R;
            bestSize = S.size();
        }
        std::array<double, 6> t{};
        if (matched && fitAffine(mi, mc, t)) {
            // The root of the determinant is degrees per pixel whatever the rotation, and fabs
            // admits mirrored images.
            const double s = std::sqrt(std::fabs(t[0] * t[4] - t[1] * t[3])) * 3600.0;
            // Scale to expect if this cone just spanned the diagonal. R = 1 over 5000 pixels gives
            // 1.44 arcsec per pixel, so 0.288 to 7.2 is accepted and chance matches at absurd
            // scales are dropped.
            const double e = R * 2.0 * 3600.0 / diag;
            if (e / 5.0 <= s && s <= 5.0 * e && inliers > acceptedInliers) {
                accepted = true;
                acceptedInliers = inliers;
                pairImage = mi;
                pairPlane = mc;
                usedRadius = R;
                usedSize = S.size();
                // Twenty inliers end the scan; a weaker match is held while later steps get a
                // chance to beat it.
                if (acceptedInliers >= 20)
                    break;
            }
        }
    }

    if (!accepted) {
        bool havePairs = false;
        // The retry takes the star list with the most inliers and loosens 0.015 to 0.0225, 10 to 8
        // and 40 to 80. If that fails with at least 4 inliers, one more call lowers 8 to 4. These
        // pairs have not passed the scale test, so the test after refinement matters for them.
        if (bestCount >= 7) {
            report("Near-match: retrying with relaxed parameters...", 0.72);
            int inliers = 0;
            if (matchTriangleHypotheses(P, bestList, mi, mc, &inliers, 0.0225f, 8, 80, tol)) {
                havePairs = true;
            } else if (inliers >= 4) {
                if (matchTriangleHypotheses(P, bestList, mi, mc, &inliers, 0.0225f, 4, 80, tol) &&
                    mi.size() >= 4)
                    havePairs = true;
            }
            if (havePairs) {
                pairImage = mi;
                pairPlane = mc;
                usedRadius = bestRadius;
                usedSize = bestSize;
            }
        }
        if (!havePairs) {
            res.message = hint.scaleArcsec > 0.0
                              ? "No astrometric match found. Verify the scale (focal length / pixel size), or use Manual solve to identify objects yourself."
                              : "No astrometric match found. Try providing a scale hint, check the approximate center, or use Manual solve to identify objects yourself.";
            return res;
        }
    }

    std::array<double, 6> T{};
    if (!fitAffine(pairImage, pairPlane, T)) {
        res.message = "Degenerate star geometry; could not fit a solution.";
        return res;
    }
    report("Refining across the full frame...", 0.8);

    double centre[2] = {hint.ra, hint.dec};
    {
        const double cx = w / 2.0, cy = hgt / 2.0;
        const double native[2] = {T[0] * cx + T[1] * cy + T[2], T[3] * cx + T[4] * cy + T[5]};
        double sky[2];
        if (projection->nativeToSky(native, sky)) {
            centre[0] = sky[0];
            centre[1] = sky[1];
        }
    }

    // Half the diagonal in degrees plus 15%: 5000 pixels at 1 arcsec per pixel give 0.80. The
    // magnitude floor of 15 goes deeper in wide fields, where the table alone would stop at 13 or
    // brighter.
    const double Q = diag * 0.5 * std::sqrt(std::fabs(T[0] * T[4] - T[1] * T[3])) * 1.15;
    const double qLimit = std::max(15.0, limitingMagnitudeForField(Q));
    std::string readError;
    fetchSolverCatalogStars(catalog, centre[0], centre[1], Q, qLimit, cat, &readError);
    if (!readError.empty()) {
        res.message = catalogFailure(readError);
        return res;
    }
    std::vector<Point2d> refinement;
    // Still the hint's plane, although the cone may be centred elsewhere, because T maps into that
    // plane.
    brightestProjected(cat, 2500, *projection, refinement);

    PointGrid grid;
    grid.build(P, std::max(2.0 * tol, 6.0));
    std::vector<Point2d> refinedImage, refinedPlane, ri, rp;
    if (refinement.size() >= 10) {
        for (int k = 0; k < 3; ++k) {
            if (!kvra::isRegularLinear(T))
                break;
            const double g = std::sqrt(std::fabs(T[0] * T[4] - T[1] * T[3]));
            const double radius = k == 0 ? 2.0 * tol : tol;
            const std::array<double, 6> inv = kvra::invertLinear(T);
            ri.clear();
            rp.clear();
            for (const Point2d& q : refinement) {
                const double x = inv[0] * q.x + inv[1] * q.y + inv[2];
                const double y = inv[3] * q.x + inv[4] * q.y + inv[5];
                const int idx = grid.nearest(x, y, radius);
                if (idx >= 0) {
                    ri.push_back(P[std::size_t(idx)]);
                    rp.push_back(q);
                }
            }
            std::array<double, 6> fit{};
            // A pass with under ten pairs or a failed fit leaves T and the last accepted pairs as
            // they were.
            if (ri.size() >= 10 && fitAffine(ri, rp, fit)) {
                T = fit;
                res.matchedStars = int(ri.size());
                refinedImage = ri;
                refinedPlane = rp;
                res.rmsArcsec = affineResidualRmsPixels(T, ri, rp) * g * 3600.0;
            }
        }
    }
    if (res.matchedStars == 0)
        res.matchedStars = int(pairImage.size());

    const double u = std::sqrt(std::fabs(T[0] * T[4] - T[1] * T[3])) * 3600.0;
    // RMS in pixels. Above 2.5 the fit needs at least 80 pairs behind it; a zero scale gets 99 to
    // avoid dividing by zero.
    const double rho = u == 0.0 ? 99.0 : res.rmsArcsec / u;
    const bool goodFit = rho <= 2.5 || refinedImage.size() >= 80;
    const double e = usedRadius * 2.0 * 3600.0 / diag;
    const bool plausible = usedRadius <= 0.0 || diag <= 0.0 || e <= 0.0 || (e / 5.0 <= u && u <= 5.0 * e);
    const bool enough = refinedImage.size() >= 30;
    if (!goodFit || !plausible || !enough) {
        res.message = "Could not locate this image by the info you provided. Try providing a scale or a more accurate center, or use Manual solve to identify objects yourself.";
        return res;
    }

    // The reference point remains the hint, not the image centre, because T is expressed relative
    // to it.
    if (!makeLinearWcs(projection->referenceRA(), projection->referenceDec(), T, hint.width,
                       hint.height, out)) {
        res.message = "Internal error building the astrometric solution.";
        return res;
    }
    res.ok = true;
    res.scaleArcsec = out->resolutionArcsec;
    out->center(&res.centerRA, &res.centerDec);
    out->rotation(&res.rotationDeg, &res.flipped);
    res.fieldDeg = usedRadius;
    res.catalogStars = int(usedSize);
    res.message = "Solved: " + formatFixed(res.scaleArcsec, 4) + "\"/px, " +
                  std::to_string(res.matchedStars) + " stars, RMS " + formatFixed(res.rmsArcsec, 2) + "\".";
    report("Done.", 1.0);
    return res;
}

} // namespace qve
