/*
 * Turns hand-identified pixel and sky pairs into a linear gnomonic solution. The sky positions are
 * averaged into a tangent point and projected around it onto a plane measured in degrees, and an
 * affine map from pixels to that plane is fitted. The map must then show a plausible pixel scale,
 * and the point pairs must agree on that scale, before it is made into a Wcs. A check that fails
 * returns at once with its message, so out is not touched until the fit has passed them.
 */
#include "astrometry/manual_solve.h"

#include "astrometry/angle_units.h"
#include "astrometry/projection.h"
#include "astrometry/solve_matching.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qve {

using kvra::kDegToRad;
using kvra::kRadToDeg;

namespace {

// Tangent point: the direction of the mean unit vector, so a field that
// straddles RA 0 is centred inside it rather than on the far side of the
// sky. When the directions cancel out or a coordinate is not a number, the
// plain means of RA and Dec are taken: the points then fail to project and
// the user is told to check the coordinates.
void meanSkyDirection(const std::vector<ReferencePoint>& points, double* ra, double* dec)
{
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const ReferencePoint& p : points) {
        const double a = p.ra * kDegToRad, d = p.dec * kDegToRad;
        sx += std::cos(d) * std::cos(a);
        sy += std::cos(d) * std::sin(a);
        sz += std::sin(d);
    }
    const double len = std::sqrt(sx * sx + sy * sy + sz * sz);
    // The sum of n unit vectors is at most n long, so the limit grows with the count. RA 0 and 180
    // at Dec 0 leave about 1e-16, below the limit of 2e-12. The negated comparison also sends a
    // NaN length here.
    if (!(len > 1e-12 * double(points.size()))) {
        double sumRA = 0.0, sumDec = 0.0;
        for (const ReferencePoint& p : points) {
            sumRA += p.ra;
            sumDec += p.dec;
        }
        *ra = sumRA / double(points.size());
        *dec = sumDec / double(points.size());
        return;
    }
    double r = std::atan2(sy, sx) * kRadToDeg;
    // atan2 answers in -180 to 180, so a mean of -15 becomes 345.
    if (r < 0.0)
        r += 360.0;
    // A tiny negative angle such as -1e-15 rounds to exactly 360 when 360 is added; it is folded
    // to 0 to keep RA below 360.
    if (r >= 360.0)
        r = 0.0;
    *ra = r;
    *dec = std::atan2(sz, std::hypot(sx, sy)) * kRadToDeg;
}

} // namespace

SolveResult solveFromReferencePoints(const std::vector<ReferencePoint>& points, int width,
                                     int height, Wcs* out)
{
    SolveResult res;
    if (points.size() < 3) {
        res.message = "At least 3 reference points are required.";
        return res;
    }
    if (width <= 0 || height <= 0) {
        res.message = "Invalid image geometry.";
        return res;
    }
    double ra0 = 0.0, dec0 = 0.0;
    meanSkyDirection(points, &ra0, &dec0);
    const std::unique_ptr<kvra::Projection> projection = kvra::createProjection("Gnomonic", ra0, dec0);
    if (!projection) {
        res.message = "Unable to create the sky projection.";
        return res;
    }

    std::vector<Point2d> pixels, plane;
    // projected and planeOf keep the index of points, for the pair check further down; pixels and
    // plane are packed without gaps, for the fit.
    std::vector<char> projected(points.size(), 0);
    std::vector<Point2d> planeOf(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double sky[2] = {points[i].ra, points[i].dec};
        double native[2];
        if (!projection->skyToNative(sky, native))
            continue;
        projected[i] = 1;
        planeOf[i] = {native[0], native[1]};
        pixels.push_back({points[i].x, points[i].y});
        plane.push_back(planeOf[i]);
    }
    // Counted again because points may have dropped out. Six affine coefficients need three points
    // at two equations each.
    if (pixels.size() < 3) {
        res.message = "Reference points could not be projected; check the coordinates.";
        return res;
    }
    std::array<double, 6> T{};
    if (!fitAffine(pixels, plane, T)) {
        res.message = "Reference points are collinear or degenerate; cannot fit a solution.";
        return res;
    }
    // The root of the determinant is the mean scale in degrees per pixel: T[0] = T[4] = 0.0005
    // without cross terms gives 1.8 arcseconds. The absolute value admits mirrored images, whose
    // determinant is negative.
    const double u = std::sqrt(std::fabs(T[0] * T[4] - T[1] * T[3])) * 3600.0;
    if (u < 0.001 || u > 3600.0) {
        res.message = "Rejected: implied scale " + formatFixed(u, 4) +
                      " \"/px is out of range - check the identifications.";
        return res;
    }
    // An affine map passes exactly through three points, so its residual cannot reveal a mix-up
    // among them. The scale of each pair, plane distance over pixel distance, still can.
    double lo = 1e30, hi = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            if (!projected[i] || !projected[j])
                continue;
            const double d = std::hypot(points[i].x - points[j].x, points[i].y - points[j].y);
            // Two points on the same pixel would divide by zero.
            if (!(d > 1e-6))
                continue;
            const double s =
                std::hypot(planeOf[i].x - planeOf[j].x, planeOf[i].y - planeOf[j].y) * 3600.0 / d;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    }
    // The starting values of lo and hi survive when no pair was usable, and the test is then
    // skipped. Scales of 1.0 and 2.9 pass, 1.0 and 3.1 do not.
    if (hi > 0.0 && lo < 1e30 && hi > 3.0 * lo) {
        res.message = "Rejected: reference points disagree on scale (" + formatFixed(lo, 3) + " to " +
                      formatFixed(hi, 3) + " \"/px) - one is likely misidentified.";
        return res;
    }
    if (!makeLinearWcs(projection->referenceRA(), projection->referenceDec(), T, width, height, out)) {
        res.message = "Internal error building the astrometric solution.";
        return res;
    }
    res.ok = true;
    res.matchedStars = int(points.size());
    res.scaleArcsec = out->resolutionArcsec;
    out->center(&res.centerRA, &res.centerDec);
    out->rotation(&res.rotationDeg, &res.flipped);
    const double det = T[4] * T[0] - T[3] * T[1];
    // The residual in pixels times the mean scale gives arcseconds: 0.5 px at 1.8 arcseconds per
    // pixel is 0.9.
    res.rmsArcsec = affineResidualRmsPixels(T, pixels, plane) * std::sqrt(std::fabs(det)) * 3600.0;
    res.message = "Manual solution from " + std::to_string(points.size()) + " reference points: " +
                  formatFixed(res.scaleArcsec, 4) + "\"/px, RMS " + formatFixed(res.rmsArcsec, 2) + "\".";
    return res;
}

} // namespace qve
