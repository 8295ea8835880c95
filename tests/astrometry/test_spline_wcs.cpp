/*
 * Checks SplineWCS against a synthetic image whose barrel distortion is known in closed form, so a
 * converted position can be compared with the exact answer. Helpers build property lists in two
 * forms, raw control points that must be fitted and an already fitted stored model, and hand them
 * to the constructor with the same linear part. The tests then compare conversions in both
 * directions, edit one list at a time to provoke exact error messages or accepted settings, and
 * finally run both forms through readWcsSolution. The helpers share the constants and baseLinear,
 * so truth and model agree on scale, centre and projection.
 */
#include "astrometry/spline_wcs.h"

#include "astrometry/solution_properties.h"
#include "tests/astrometry/solution_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using kvra::isa_base::SplineWCS;
using qvtest::thrownMessage;

namespace {

// Both the truth in pixelError and skyError and the solutions under test project about this point.
// A different centre on either side would show up as a conversion error.
constexpr double kRa = 150.25, kDec = 2.5;
// The half sizes 200 and 150 put each corner exactly 250 pixels from the centre, which is the
// radius that the distortion constant in distortedNative is scaled to.
constexpr int kW = 400, kH = 300;

PropertyValue text(const std::string& s) { return PropertyValue::makeString(s); }
// Values are listed row by row, so a 3 x 2 matrix of points holds x and y of the first point, then
// of the second.
PropertyValue matrix(const std::vector<double>& v, int rows, int columns) { return PropertyValue(v, rows, columns); }
PropertyValue vec(const std::vector<double>& v) { return PropertyValue(v); }

// Replaces the value of the first property with this id, or appends a new property if there is
// none. The test cases can therefore use one call both to spoil an existing setting and to add an
// optional one.
void set(std::vector<XisfProperty>& p, const std::string& id, const PropertyValue& v)
{
    for (XisfProperty& x : p) {
        if (x.id == id) {
            x.value = v;
            return;
        }
    }
    p.emplace_back(id, v);
}

// Removes every property with this id, duplicates included, and does nothing if the id is absent.
void drop(std::vector<XisfProperty>& p, const std::string& id)
{
    std::erase_if(p, [&](const XisfProperty& x) { return x.id == id; });
}

// The scale is 4 arc seconds per pixel, written in degrees, and the plane origin falls on the
// image centre (200, 150). skyError divides by the same 4, so both must change together.
kvra::LinearCoefficients baseLinear() { return qvtest::orientedLinear(4.0 / 3600.0, {20.0, false}, kW / 2.0, kH / 2.0); }

// The plane point of an image point under a barrel distortion of about two
// pixels at the corners, then the linear part.
std::array<double, 2> distortedNative(double x, double y)
{
    const kvra::LinearCoefficients t = baseLinear();
    const double dx = x - kW / 2.0, dy = y - kH / 2.0;
    // The shift at radius r is k times r cubed, which gives 2 pixels at r = 250. For the corner
    // (0, 0), r2 is 62500 and k * r2 is 0.008, so the point moves by (-1.6, -1.2), a length of 2.
    const double k = 2.0 / (250.0 * 250.0 * 250.0);
    const double r2 = dx * dx + dy * dy;
    const double px = x + k * r2 * dx, py = y + k * r2 * dy;
    // The coefficients are two rows of three: x scale terms and offset first, then those of y. The
    // distortion is applied in pixels before this step, so the linear part alone cannot reproduce
    // it.
    return {t[0] * px + t[1] * py + t[2], t[3] * px + t[4] * py + t[5]};
}

// A control-point solution on a grid of columns x rows points, margin
// pixels in from the image edges.
std::vector<XisfProperty> controlPointModel(const std::string& version = "2.0", int columns = 12, int rows = 9,
                                            double margin = 5.0)
{
    // Both lists are flat x, y pairs filled in the same loop, so a point has the same index in
    // each. The model pairs them by position, and a different order would break the fit.
    std::vector<double> world, image;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            // The points span the range from margin to kW - margin with columns - 1 gaps, so there
            // must be at least two columns and two rows. With the defaults the gaps are 390 / 11,
            // about 35.5 pixels across, and 290 / 8, about 36.3 pixels down.
            const double x = margin + i * (kW - 2 * margin) / (columns - 1);
            const double y = margin + j * (kH - 2 * margin) / (rows - 1);
            const auto n = distortedNative(x, y);
            world.insert(world.end(), {n[0], n[1]});
            image.insert(image.end(), {x, y});
        }
    }
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
    return {{s + "Version", text(version)},
            {s + "RBFType", text("ThinPlateSpline")},
            {s + "SplineOrder", PropertyValue(2)},
            {s + "SplineSmoothness", PropertyValue(0.0f)},
            {s + "ControlPoints:World", vec(world)},
            {s + "ControlPoints:Image", vec(image)}};
}

// A solution of the base linear part read from properties in one form.
template <typename Form>
std::unique_ptr<SplineWCS> make(const std::vector<XisfProperty>& p)
{
    const kvra::LinearCoefficients t = baseLinear();
    // The determinant is passed beside the coefficients it is computed from, so the two have to
    // come from the same t.
    return std::make_unique<SplineWCS>(Form{}, p, kvra::createProjection("Gnomonic", kRa, kDec), t,
                                       t[0] * t[4] - t[1] * t[3], kW, kH);
}

std::unique_ptr<SplineWCS> makeControlPoint(const std::vector<XisfProperty>& p)
{
    return make<kvra::isa_base::ControlPointForm>(p);
}

std::unique_ptr<SplineWCS> makeStored(const std::vector<XisfProperty>& p)
{
    return make<kvra::isa_base::StoredModelForm>(p);
}

// The nine elements go out in their stored order, unrounded, which lets the round trip through
// properties be compared for exact equality.
std::vector<double> homographyValues(const kvra::Homography& h) { return std::vector<double>(h.h.begin(), h.h.end()); }

// Without nodes just the coefficients are written, and the reader then has to take nodes and
// normalisation from the x spline. That is valid only if the two splines really agree in both.
void appendSpline(std::vector<XisfProperty>& p, const std::string& prefix, const kvra::SurfaceSpline& s,
                  bool withNodes)
{
    if (withNodes) {
        std::vector<double> nodes;
        // The separate x and y arrays are interleaved into rows of two, the layout of the Nodes
        // matrix. Nodes are written as they are held in the spline, together with the centre and
        // scale that belong to them.
        for (std::size_t i = 0; i < s.nodesX.size(); ++i)
            nodes.insert(nodes.end(), {s.nodesX[i], s.nodesY[i]});
        p.emplace_back(prefix + "Nodes", matrix(nodes, int(s.nodesX.size()), 2));
        p.emplace_back(prefix + "Normalization", vec({s.centerX, s.centerY, s.scale}));
    }
    p.emplace_back(prefix + "Coefficients", vec(s.coefficients));
}

// The fitted model of a control-point solution in the stored-model form.
std::vector<XisfProperty> storedFrom(const SplineWCS& fitted)
{
    const std::string a = "AstrometricSolution:";
    std::vector<XisfProperty> p = {
        {a + "ProjectiveTransformation:ProjectionToImage", matrix(homographyValues(fitted.toImage()), 3, 3)},
        {a + "ProjectiveTransformation:ImageToProjection", matrix(homographyValues(fitted.toNative()), 3, 3)},
    };
    struct Direction { const char* name; const kvra::PointSpline* spline; };
    // The pointers refer to splines inside the fitted solution, which outlives the loop. The names
    // are parts of the property ids, so each must stay paired with the spline of the same
    // direction.
    for (const Direction& d : {Direction{"ProjectionToImage", &fitted.splineToImage()},
                               Direction{"ImageToProjection", &fitted.splineToNative()}}) {
        const std::string g = a + "DistortionModel:" + d.name + ":";
        p.emplace_back(g + "BasisFunction", text("ThinPlateSpline"));
        p.emplace_back(g + "Order", PropertyValue(d.spline->splineX.order));
        // Terms is a list with one entry per line. The closing line break adds an empty entry that
        // the reader has to ignore.
        p.emplace_back(g + "Terms", text("Global\n"));
        appendSpline(p, g + "Global:X:", d.spline->splineX, true);
        // The y spline shares the x nodes when they are the same.
        const bool shared = d.spline->splineY.nodesX == d.spline->splineX.nodesX &&
                            d.spline->splineY.nodesY == d.spline->splineX.nodesY &&
                            d.spline->splineY.scale == d.spline->splineX.scale &&
                            d.spline->splineY.centerX == d.spline->splineX.centerX &&
                            d.spline->splineY.centerY == d.spline->splineX.centerY;
        // The comparison above is exact on purpose: if a single node, the scale or the centre
        // differs, the y coefficients belong to other nodes and the y spline must carry its own.
        appendSpline(p, g + "Global:Y:", d.spline->splineY, !shared);
    }
    return p;
}

// A small stored model: identity-like homographies and 3-node splines.
std::vector<XisfProperty> smallStoredModel()
{
    const std::string a = "AstrometricSolution:";
    std::vector<XisfProperty> p = {
        {a + "ProjectiveTransformation:ProjectionToImage", matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3)},
        {a + "ProjectiveTransformation:ImageToProjection", matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 3)},
    };
    for (const char* d : {"ProjectionToImage", "ImageToProjection"}) {
        const std::string g = a + "DistortionModel:" + d + ":";
        p.emplace_back(g + "BasisFunction", text("ThinPlateSpline"));
        p.emplace_back(g + "Order", PropertyValue(2));
        p.emplace_back(g + "Terms", text("Global"));
        // Three nodes that are not on one line, the smallest number accepted, since the message
        // test rejects two.
        p.emplace_back(g + "Global:X:Nodes", matrix({0, 0, 0.5, 0, 0, 0.5}, 3, 2));
        p.emplace_back(g + "Global:X:Normalization", vec({0, 0, 1}));
        // Order 2 needs one coefficient per node plus the polynomial terms 1, x and y: 3 + 3 = 6.
        // Changing the order, the polynomial flag or the node count changes the required length.
        p.emplace_back(g + "Global:X:Coefficients", vec({0, 0, 0, 0, 0, 0}));
        // The y spline has no nodes or normalisation of its own here, so this model also exercises
        // the sharing with the x spline.
        p.emplace_back(g + "Global:Y:Coefficients", vec({0, 0, 0, 0, 0, 0}));
    }
    return p;
}

// Measures the sky-to-image direction. The pixel is taken to its true sky position through the
// known distortion and the projection, the solution maps it back, and the distance to the starting
// pixel is the error.
double pixelError(const kvra::WCS& w, double x, double y)
{
    const auto n = distortedNative(x, y);
    double truth[2];
    const double native[2] = {n[0], n[1]};
    kvra::createProjection("Gnomonic", kRa, kDec)->nativeToSky(native, truth);
    double pixel[2];
    // A failed conversion returns a huge error, so it breaks any upper bound in the caller instead
    // of passing unnoticed.
    if (!w.skyToImage(pixel, truth))
        return 1e9;
    return std::hypot(pixel[0] - x, pixel[1] - y);
}

// Measures the opposite direction to pixelError: the solution maps the pixel to the sky, and the
// result is compared with the true position there.
double skyError(const kvra::WCS& w, double x, double y)
{
    const auto n = distortedNative(x, y);
    double truth[2];
    const double native[2] = {n[0], n[1]};
    kvra::createProjection("Gnomonic", kRa, kDec)->nativeToSky(native, truth);
    double sky[2];
    const double pixel[2] = {x, y};
    if (!w.imageToSky(sky, pixel))
        return 1e9;
    // Degrees become arc seconds and then pixels at 4 arc seconds each, so 0.0001 degrees counts
    // as 0.09 pixels. This puts both error functions on one scale, and one limit can serve for
    // both.
    return qvtest::separationDeg(sky[0], sky[1], truth[0], truth[1]) * 3600.0 / 4.0;  // in pixels
}

} // namespace

TEST(SplineWcs, ControlPointsFitTheDistortionBothWays)
{
    const auto w = makeControlPoint(controlPointModel());
    EXPECT_TRUE(w->hasDistortion());
    EXPECT_TRUE(w->parametersRead());
    EXPECT_FALSE(w->truncated());
    EXPECT_EQ(w->linearPart(), baseLinear());
    // The default grid of 12 x 9 points, all kept.
    EXPECT_EQ(w->nativePoints().size(), 108u);
    const auto linear = qvtest::linearSolution("Gnomonic", kRa, kDec, baseLinear(), kW, kH);
    double worstSpline = 0.0, worstLinear = 0.0;
    // The steps of 37 and 29 differ from the control point spacing, so most samples fall between
    // points. They run from 10 to 380 and from 10 to 271, inside the grid, and so test
    // interpolation.
    for (double x = 10.0; x < kW; x += 37.0) {
        for (double y = 10.0; y < kH; y += 29.0) {
            worstSpline = std::max({worstSpline, pixelError(*w, x, y), skyError(*w, x, y)});
            worstLinear = std::max(worstLinear, pixelError(*linear, x, y));
        }
    }
    EXPECT_LT(worstSpline, 0.05);  // pixels, between control points 35 pixels apart
    // Guards the test itself: the distortion must be large enough to matter. At (10, 10) the
    // radius is about 236 pixels and the shift about 1.68, which a purely linear solution leaves
    // uncorrected.
    EXPECT_GT(worstLinear, 1.0);
    double sky[2];
    // A point outside the image must still convert, and its right ascension must lie in the range
    // from 0 up to but not including 360.
    const double p[2] = {-3.0, 2.0};
    ASSERT_TRUE(w->imageToSky(sky, p));
    EXPECT_GE(sky[0], 0.0);
    EXPECT_LT(sky[0], 360.0);
}

// Writes the fitted splines and homographies out as properties and reads them back. The
// comparisons are exact, because the same coefficients must go through the same arithmetic
// whichever form they came from.
TEST(SplineWcs, AFittedModelStoredAsAModelConvertsTheSame)
{
    const auto fitted = makeControlPoint(controlPointModel());
    const auto stored = makeStored(storedFrom(*fitted));
    EXPECT_TRUE(stored->hasDistortion());
    // The samples include the image edges, 5 pixels beyond the outermost control points, so
    // extrapolation has to agree too.
    for (double x = 0.0; x <= kW; x += 50.0) {
        for (double y = 0.0; y <= kH; y += 50.0) {
            const double pixel[2] = {x, y};
            double a[2], b[2];
            ASSERT_TRUE(fitted->imageToSky(a, pixel));
            ASSERT_TRUE(stored->imageToSky(b, pixel));
            EXPECT_EQ(a[0], b[0]);
            EXPECT_EQ(a[1], b[1]);
            double pa[2], pb[2];
            ASSERT_TRUE(fitted->skyToImage(pa, a));
            // Both solutions get the sky position a, so a difference here can come only from the
            // sky-to-image direction.
            ASSERT_TRUE(stored->skyToImage(pb, a));
            EXPECT_EQ(pa[0], pb[0]);
            EXPECT_EQ(pa[1], pb[1]);
        }
    }
}

TEST(SplineWcs, HomographiesAloneMapWithoutDistortion)
{
    // With a last row of 0, 0, 1 a homography is just an affine map. The pair built from t and its
    // inverse u must therefore behave like the plain linear solution.
    const kvra::LinearCoefficients t = baseLinear();
    const kvra::LinearCoefficients u = kvra::invertLinear(t);
    std::vector<XisfProperty> p = {
        {"AstrometricSolution:ProjectiveTransformation:ProjectionToImage",
         matrix({u[0], u[1], u[2], u[3], u[4], u[5], 0, 0, 1}, 3, 3)},
        {"AstrometricSolution:ProjectiveTransformation:ImageToProjection",
         matrix({t[0], t[1], t[2], t[3], t[4], t[5], 0, 0, 1}, 3, 3)},
    };
    // No DistortionModel properties are given for either direction, which is allowed. Giving one
    // direction alone is an error, as the message test shows.
    const auto w = makeStored(p);
    EXPECT_FALSE(w->hasDistortion());
    EXPECT_EQ(w->linearPart(), t);
    const auto linear = qvtest::linearSolution("Gnomonic", kRa, kDec, t, kW, kH);
    const double pixel[2] = {123.0, 45.0};
    double a[2], b[2];
    ASSERT_TRUE(w->imageToSky(a, pixel));
    ASSERT_TRUE(linear->imageToSky(b, pixel));
    EXPECT_NEAR(a[0], b[0], 1e-12);
    EXPECT_NEAR(a[1], b[1], 1e-12);
    // The plane origin is the projection centre, which baseLinear places at the image centre (200,
    // 150).
    const double native[2] = {0.0, 0.0};
    double origin[2];
    w->nativeToImage(origin, native);
    EXPECT_NEAR(origin[0], kW / 2.0, 1e-9);
    EXPECT_NEAR(origin[1], kH / 2.0, 1e-9);
}

// Each case makes one kind of change to a valid stored model and names the full message expected,
// so the test also fixes which check reports first when an edit breaks several things.
TEST(SplineWcs, StoredModelMessages)
{
    using Edit = std::function<void(std::vector<XisfProperty>&)>;
    const std::string a = "AstrometricSolution:";
    // Cases alternate between this direction and the one below, so checks are seen to run on both
    // halves of the model.
    const std::string pi = a + "DistortionModel:ProjectionToImage:";
    const std::string ip = a + "DistortionModel:ImageToProjection:";
    const std::string g = "PCL:AstrometricSolution:Generation:";
    // The edits capture the id strings above by reference, so the table has to be used within this
    // scope.
    struct Case { const char* name; Edit edit; const char* error; };
    // Some inputs sit right at a limit. Rejected indices count from zero, so index 3 is invalid
    // for three points. The point at kRa + 180, -kDec is directly opposite the projection centre,
    // which a gnomonic projection cannot show. An order of 1.9 is cut to 1, and a boolean true
    // counts as order 1. The kernel name PCL_DDMSpline is reported as Spline because its prefixes
    // are removed before the lookup.
    const std::vector<Case> cases = {
        {"no projection-to-image matrix", [&](auto& p) { drop(p, a + "ProjectiveTransformation:ProjectionToImage"); },
         "Missing required property 'ProjectiveTransformation:ProjectionToImage'"},
        {"2 x 3 matrix", [&](auto& p) { set(p, a + "ProjectiveTransformation:ImageToProjection", matrix({1, 0, 0, 0, 1, 0}, 2, 3)); },
         "Invalid ProjectiveTransformation:ImageToProjection matrix dimensions"},
        {"celestial points only", [&](auto& p) { set(p, a + "ControlPoints:Celestial", matrix({1, 2, 3, 4, 5, 6}, 3, 2)); },
         "Missing control point matrix"},
        {"image points only", [&](auto& p) { set(p, a + "ControlPoints:Image", matrix({1, 2, 3, 4, 5, 6}, 3, 2)); },
         "Missing control point matrix"},
        {"different point counts", [&](auto& p) {
             set(p, a + "ControlPoints:Celestial", matrix({1, 2, 3, 4, 5, 6}, 3, 2));
             set(p, a + "ControlPoints:Image", matrix({1, 2, 3, 4, 5, 6, 7, 8}, 4, 2)); },
         "Invalid control point matrices"},
        {"unprojectable point", [&](auto& p) {
             set(p, a + "ControlPoints:Celestial", matrix({kRa, kDec, kRa + 1, kDec, kRa + 180, -kDec}, 3, 2));
             set(p, a + "ControlPoints:Image", matrix({1, 2, 3, 4, 5, 6}, 3, 2)); },
         "Cannot project control point coordinates"},
        {"weights of another count", [&](auto& p) {
             set(p, a + "ControlPoints:Celestial", matrix({kRa, kDec, kRa + 1, kDec, kRa, kDec + 1}, 3, 2));
             set(p, a + "ControlPoints:Image", matrix({1, 2, 3, 4, 5, 6}, 3, 2));
             set(p, a + "Weights", vec({1, 1})); },
         "Mismatched weights vector length"},
        {"rejected index of the count", [&](auto& p) {
             set(p, a + "ControlPoints:Celestial", matrix({kRa, kDec, kRa + 1, kDec, kRa, kDec + 1}, 3, 2));
             set(p, a + "ControlPoints:Image", matrix({1, 2, 3, 4, 5, 6}, 3, 2));
             set(p, a + "ControlPoints:Rejected", PropertyValue(std::vector<int>{0, 3})); },
         "Invalid rejected control point index"},
        {"negative rejected index", [&](auto& p) { set(p, a + "ControlPoints:Rejected", vec({-1.0})); },
         "Invalid rejected control point index"},
        {"rejected as text", [&](auto& p) { set(p, a + "ControlPoints:Rejected", text("1")); },
         "Invalid conversion of a property value to a vector of integers"},
        {"one direction", [&](auto& p) { std::erase_if(p, [&](const XisfProperty& x) { return x.id.rfind(ip, 0) == 0; }); },
         "Missing distortion model for one direction"},
        {"local terms", [&](auto& p) { set(p, pi + "Terms", text("Global\nLocal")); },
         "the distortion model is made of local subsplines (a recursive model), which this program does not support"},
        {"fallback terms", [&](auto& p) { set(p, ip + "Terms", text("Fallback")); },
         "the distortion model is made of local subsplines (a recursive model), which this program does not support"},
        {"unknown term", [&](auto& p) { set(p, pi + "Terms", text("Global\n Regional ")); },
         "Unknown distortion model term kind 'Regional'"},
        {"blank terms", [&](auto& p) { set(p, pi + "Terms", text(" \n\t\n")); }, "Empty distortion model"},
        {"no polynomial for the thin-plate kernel", [&](auto& p) { set(p, pi + "Polynomial", PropertyValue(false)); },
         "The polynomial part is mandatory for the ThinPlateSpline basis function"},
        {"order 17", [&](auto& p) { set(p, ip + "Order", PropertyValue(17)); },
         "Invalid or unsupported distortion model order 17"},
        {"order 1", [&](auto& p) { set(p, ip + "Order", PropertyValue(1.9)); },
         "Invalid or unsupported distortion model order 1"},
        {"unknown kernel", [&](auto& p) { set(p, pi + "BasisFunction", text("Cubic")); },
         "Unknown or unsupported basis function 'Cubic'"},
        {"kernel as a number", [&](auto& p) { set(p, ip + "BasisFunction", PropertyValue(1)); },
         "Invalid conversion of a property value to a string"},
        {"no x spline", [&](auto& p) { drop(p, pi + "Global:X:Nodes"); }, "Missing spline nodes 'Global:X:Nodes'"},
        {"two nodes", [&](auto& p) { set(p, pi + "Global:X:Nodes", matrix({0, 0, 1, 1}, 2, 2)); },
         "Invalid matrix of points 'Global:X:Nodes'"},
        {"zero normalisation", [&](auto& p) { set(p, pi + "Global:X:Normalization", vec({0, 0, 0})); },
         "Invalid spline normalization 'Global:X:Normalization'"},
        {"four normalisation values", [&](auto& p) { set(p, pi + "Global:X:Normalization", vec({0, 0, 1, 1})); },
         "Invalid spline normalization 'Global:X:Normalization'"},
        {"short coefficients", [&](auto& p) { set(p, ip + "Global:Y:Coefficients", vec({0, 0, 0, 0, 0})); },
         "Invalid spline coefficient vector length 'Global:Y:Coefficients'"},
        {"no y coefficients", [&](auto& p) { drop(p, ip + "Global:Y:Coefficients"); },
         "Missing required property 'Global:Y:Coefficients'"},
        {"gaussian without shape", [&](auto& p) {
             set(p, pi + "BasisFunction", text("Gaussian"));
             set(p, pi + "Polynomial", PropertyValue(false));
             set(p, pi + "Global:X:Coefficients", vec({0, 0, 0}));
             set(p, pi + "Global:Y:Coefficients", vec({0, 0, 0})); },
         "Missing shape parameter 'Global:X:ShapeParameter'"},
        {"gaussian with a zero shape", [&](auto& p) {
             set(p, pi + "BasisFunction", text("Gaussian"));
             set(p, pi + "Polynomial", PropertyValue(false));
             set(p, pi + "Global:X:Coefficients", vec({0, 0, 0}));
             set(p, pi + "Global:Y:Coefficients", vec({0, 0, 0}));
             set(p, pi + "Global:X:ShapeParameter", PropertyValue(0.0)); },
         "Invalid shape parameter 'Global:X:ShapeParameter'"},
        {"order setting 1", [&](auto& p) { set(p, g + "SplineOrder", PropertyValue(true)); },
         "Invalid surface spline order parameter"},
        {"negative smoothness", [&](auto& p) { set(p, g + "SplineSmoothness", PropertyValue(-0.5f)); },
         "Invalid surface spline smoothness parameter"},
        {"two points", [&](auto& p) { set(p, g + "MaxSplinePoints", PropertyValue(2)); },
         "Invalid surface spline maximum control points parameter"},
        {"reject everything", [&](auto& p) { set(p, g + "SimplifierRejectFraction", PropertyValue(1.0)); },
         "Invalid simplifier reject fraction parameter"},
        {"unknown generation kernel", [&](auto& p) { set(p, g + "RBFType", text("PCL_DDMSpline")); },
         "Unknown or unsupported basis function 'Spline'"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one edit from hiding or causing the error of the next.
        std::vector<XisfProperty> p = smallStoredModel();
        c.edit(p);
        // The stored form puts the same prefix before all of these messages, so the table leaves
        // it out.
        EXPECT_EQ(thrownMessage([&] { makeStored(p); }), std::string("SplineWorldTransformation: ") + c.error)
            << c.name;
    }
}

// Covers unusual but valid stored models. Most edits touch one direction only, so the checks also
// show which direction the solution reports its order and kernel from.
TEST(SplineWcs, StoredModelAccepts)
{
    const std::string a = "AstrometricSolution:";
    const std::string pi = a + "DistortionModel:ProjectionToImage:";
    {
        // A shaped kernel without its polynomial: one coefficient per node;
        // the y spline takes the x spline's nodes and shape parameter.
        std::vector<XisfProperty> p = smallStoredModel();
        set(p, pi + "BasisFunction", text(" Gaussian "));
        set(p, pi + "Polynomial", text("false"));
        set(p, pi + "Global:X:Coefficients", vec({0.5, 0, 0}));
        set(p, pi + "Global:Y:Coefficients", vec({0, 0.25, 0}));
        set(p, pi + "Global:X:Normalization", vec({1, 2, 4}));
        set(p, pi + "Global:X:ShapeParameter", PropertyValue(2.0));
        const auto w = makeStored(p);
        // The y spline was given coefficients and nothing else. Its nodes, its scale of 4 and the
        // values derived from the shape parameter 2.0 must therefore come from the x spline. The
        // name with spaces around it and the flag given as text must also have been understood.
        const kvra::SurfaceSpline& y = w->splineToImage().splineY;
        EXPECT_EQ(y.kernel, kvra::Gaussian);
        EXPECT_FALSE(y.polynomial);
        EXPECT_EQ(y.nodesX, (std::vector<double>{0, 0.5, 0}));
        EXPECT_EQ(y.scale, 4.0);
        EXPECT_EQ(y.shapeParameter, 0.5);
        EXPECT_EQ(y.epsilonSquared, 4.0);
        EXPECT_EQ(y.coefficients, (std::vector<double>{0, 0.25, 0}));
        // The other direction still uses the thin-plate kernel, so the kernel reported here is
        // that of the projection-to-image splines.
        EXPECT_EQ(w->kernel(), kvra::Gaussian);
        EXPECT_TRUE(w->hasDistortion());
    }
    {
        // Order 16, the settings of the generation group, the variant kernel
        // of the DDM engine, rejected indices without control points.
        std::vector<XisfProperty> p = smallStoredModel();
        set(p, pi + "Order", PropertyValue(16));
        set(p, pi + "Global:X:Coefficients", vec(std::vector<double>(3 + 136, 0.0)));
        set(p, pi + "Global:Y:Coefficients", vec(std::vector<double>(3 + 136, 0.0)));
        // The order is raised to 16 in one direction. Its polynomial has 16 * 17 / 2 = 136 terms,
        // which with 3 nodes makes the 139 coefficients set above.
        const std::string g = "PCL:AstrometricSolution:Generation:";
        set(p, g + "Engine", text(" DDM "));
        set(p, g + "SplineSmoothness", PropertyValue(0.25));
        set(p, g + "MaxSplinePoints", PropertyValue(3));
        set(p, g + "UseSimplifiers", PropertyValue(false));
        set(p, g + "SimplifierRejectFraction", PropertyValue(0.0f));
        set(p, a + "ControlPoints:Rejected", PropertyValue(std::vector<int>{0, 99}));
        const auto w = makeStored(p);
        EXPECT_EQ(w->order(), 16);
        // The model still names ThinPlateSpline. The engine name, after its spaces are trimmed, is
        // what selects the variant.
        EXPECT_EQ(w->kernel(), kvra::DDMThinPlateSpline);
        EXPECT_EQ(w->smoothing(), 0.25f);
        // The smoothing is a setting of the whole solution and must also reach the individual
        // splines.
        EXPECT_EQ(w->splineToNative().splineX.smoothing, 0.25f);
        EXPECT_EQ(w->maxPoints(), 3);
        EXPECT_FALSE(w->useSimplifiers());
        EXPECT_EQ(w->rejectFraction(), 0.0f);
        // With no control points there is no count to check against, so 99 is kept. A negative
        // index would still be refused.
        EXPECT_EQ(w->rejectedPoints(), (std::vector<int32_t>{0, 99}));
    }
    {
        // Without an engine name, more than 2100 control points select the
        // variant kernel; another engine never does.
        std::vector<double> sky, image;
        // One point more than the limit of 2100. The integer division is intended: it lays the
        // points out in rows of 50, with the last one alone in row 42.
        for (int i = 0; i < 2101; ++i) {
            sky.insert(sky.end(), {kRa + (i % 50) * 1e-3, kDec + (i / 50) * 1e-3});
            image.insert(image.end(), {double(i % 50), double(i / 50)});
        }
        std::vector<XisfProperty> p = smallStoredModel();
        set(p, a + "ControlPoints:Celestial", matrix(sky, 2101, 2));
        set(p, a + "ControlPoints:Image", matrix(image, 2101, 2));
        const auto many = makeStored(p);
        EXPECT_EQ(many->kernel(), kvra::DDMThinPlateSpline);
        EXPECT_EQ(many->nativePoints().size(), 2101u);
        EXPECT_EQ(many->celestialValues(), sky);
        double native[2];
        // Elements 2 and 3 are the coordinates of the point with index 1. Projecting it with the
        // solution's own projection must give exactly the stored plane point.
        const double first[2] = {sky[2], sky[3]};
        ASSERT_TRUE(many->projection().skyToNative(first, native));
        EXPECT_EQ(many->nativePoints()[1].x, native[0]);
        EXPECT_EQ(many->nativePoints()[1].y, native[1]);
        set(p, "PCL:AstrometricSolution:Generation:Engine", text("Other"));
        // The same 2101 points now give the plain kernel, so the count matters only while no
        // engine is named.
        EXPECT_EQ(makeStored(p)->kernel(), kvra::ThinPlateSpline);
    }
}

// The same table scheme for the control-point form. Here the messages do not share one prefix, as
// the unknown kernel shows, so the table holds each text in full.
TEST(SplineWcs, ControlPointMessages)
{
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
    using Edit = std::function<void(std::vector<XisfProperty>&)>;
    struct Case { const char* name; Edit edit; const char* error; };
    // The length cases separate two checks: eleven values in both lists agree with each other but
    // are not whole pairs, while four values simply do not match the 108 points. Eight values are
    // valid pairs but make four points, one below the minimum of five. Points on one line pass all
    // the counts and fail later, in the homography fit.
    const std::vector<Case> cases = {
        {"version 1.2", [&](auto& p) { set(p, s + "Version", text("1.2")); },
         "SplineWCS: not a distortion model of a known format version."},
        {"version as a number", [&](auto& p) { set(p, s + "Version", PropertyValue(2.0)); },
         "SplineWCS: not a distortion model of a known format version."},
        {"kernel as a number", [&](auto& p) { set(p, s + "RBFType", PropertyValue(1)); },
         "SplineWCS: the kernel of the distortion model is not a name."},
        {"unknown kernel", [&](auto& p) { set(p, s + "RBFType", text("Cubic")); },
         "Unknown or unsupported basis function 'Cubic'"},
        {"order 1", [&](auto& p) { set(p, s + "SplineOrder", PropertyValue(1)); },
         "SplineWCS: the order of the distortion model is out of range."},
        {"negative smoothing", [&](auto& p) { set(p, s + "SplineSmoothness", PropertyValue(-1.0)); },
         "SplineWCS: the smoothing factor of the distortion model is out of range."},
        {"no nodes", [&](auto& p) { set(p, s + "MaxSplinePoints", PropertyValue(0)); },
         "SplineWCS: the maximum number of nodes of the distortion model is out of range."},
        {"reject everything", [&](auto& p) { set(p, s + "SimplifierRejectFraction", PropertyValue(1.0f)); },
         "SplineWCS: the reject fraction of the distortion model is out of range."},
        {"no image points", [&](auto& p) { drop(p, s + "ControlPoints:Image"); },
         "SplineWCS: the distortion model has no control points."},
        {"odd length", [&](auto& p) {
             set(p, s + "ControlPoints:World", vec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
             set(p, s + "ControlPoints:Image", vec({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})); },
         "SplineWCS: the control points of the distortion model do not match."},
        {"different lengths", [&](auto& p) { set(p, s + "ControlPoints:Image", vec({1, 2, 3, 4})); },
         "SplineWCS: the control points of the distortion model do not match."},
        {"four points", [&](auto& p) {
             set(p, s + "ControlPoints:World", vec({1, 2, 3, 4, 5, 6, 7, 8}));
             set(p, s + "ControlPoints:Image", vec({1, 2, 3, 4, 5, 6, 7, 8})); },
         "SplineWCS: the distortion model has fewer than five control points."},
        {"weights of another count", [&](auto& p) { set(p, s + "Weights", vec({1, 2, 3})); },
         "SplineWCS: the weights of the distortion model do not match its control points."},
        {"points on one line", [&](auto& p) {
             set(p, s + "ControlPoints:World", vec({0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
             set(p, s + "ControlPoints:Image", vec({0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5})); },
         "SplineWCS: Homography: the points do not define a projective transformation."},
    };
    for (const Case& c : cases) {
        std::vector<XisfProperty> p = controlPointModel();
        c.edit(p);
        // The properties are read and the splines fitted during construction, so creating the
        // solution is enough to raise the error.
        EXPECT_EQ(thrownMessage([&] { makeControlPoint(p); }), c.error) << c.name;
    }
}

// Shows how settings are looked up, defaulted and limited. Values out of the usable range are
// adjusted here, whereas the message test above covers those that are refused.
TEST(SplineWcs, ControlPointSettings)
{
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
    {
        // Version 1.3 finds settings under their alternative names.
        std::vector<XisfProperty> p = controlPointModel("1.3");
        // The usual names must go first, so that the values found can come only from the
        // alternative ones set below.
        drop(p, s + "RBFType");
        drop(p, s + "SplineOrder");
        drop(p, s + "SplineSmoothness");
        set(p, s + "PointSurfaceSpline:NativeToImage:SurfaceSplineX:Order", PropertyValue(3));
        set(p, s + "PointSurfaceSpline:NativeToImage:SurfaceSplineX:Smoothness", PropertyValue(0.0f));
        set(p, s + "MaxSplinePoints", PropertyValue(500));
        const auto w = makeControlPoint(p);
        EXPECT_EQ(w->order(), 3);
        // No kernel is named, and order 3 leads to the variable-order kernel, while the default
        // order 2 further down gives the thin-plate one.
        EXPECT_EQ(w->kernel(), kvra::VariableOrder);
        // The stored 500 is raised to the lower limit of 1000.
        EXPECT_EQ(w->maxPoints(), 1000);
        // An explicit zero differs from the default of 0.005 seen below, which proves that the
        // alternative name was read.
        EXPECT_EQ(w->smoothing(), 0.0f);
        // Version 2.0 does not look there.
        std::vector<XisfProperty> q = p;
        set(q, s + "Version", text("2.0"));
        const auto v2 = makeControlPoint(q);
        EXPECT_EQ(v2->order(), 2);
        EXPECT_EQ(v2->kernel(), kvra::ThinPlateSpline);
        EXPECT_EQ(v2->smoothing(), 0.005f);
    }
    {
        std::vector<XisfProperty> p = controlPointModel();
        set(p, s + "RBFType", text(" PCL_DDMThinPlateSpline"));
        set(p, s + "SplineSmoothness", PropertyValue(0.01f));
        set(p, s + "MaxSplinePoints", PropertyValue(5000));
        const auto w = makeControlPoint(p);
        EXPECT_EQ(w->kernel(), kvra::ThinPlateSpline);
        // The effective smoothing is 1.5 times the stored value, 0.015. The product is written in
        // float so that it matches to the last bit.
        EXPECT_EQ(w->smoothing(), 0.01f * 1.5f);
        // The stored 5000 is brought down to the upper limit of 2100.
        EXPECT_EQ(w->maxPoints(), 2100);
    }
    {
        std::vector<XisfProperty> p = controlPointModel();
        set(p, s + "RBFType", text("DDMMultiquadric"));
        set(p, s + "SplineOrder", PropertyValue(9));
        set(p, s + "SimplifierRejectFraction", PropertyValue(0.0));
        const auto w = makeControlPoint(p);
        // Order 9 is reduced to 6. Being above 2 it also decides the kernel, whatever name was
        // stored.
        EXPECT_EQ(w->order(), 6);
        EXPECT_EQ(w->kernel(), kvra::VariableOrder);
        // Zero is a valid reject fraction, whereas 1.0 is refused as out of range.
        EXPECT_EQ(w->rejectFraction(), 0.0f);
        EXPECT_LT(pixelError(*w, 200.5, 150.5), 0.05);
    }
}

// With the simplifier off, a large set of points is cut to the node limit for the splines but kept
// whole for everything else.
TEST(SplineWcs, ManyControlPointsAreTruncatedWithoutTheSimplifier)
{
    const std::string s = "PCL:AstrometricSolution:SplineWorldTransformation:";
    // 60 x 50 gives 3000 points, 900 above the limit of 2100.
    std::vector<XisfProperty> p = controlPointModel("2.0", 60, 50, 2.0);
    set(p, s + "UseSimplifiers", PropertyValue(false));
    const auto w = makeControlPoint(p);
    // The solution has to report the cut itself, because the splines receive shortened lists and
    // see nothing missing.
    EXPECT_TRUE(w->truncated());
    EXPECT_EQ(w->nativePoints().size(), 3000u);
    EXPECT_TRUE(w->splineToImage().truncatedX == false);  // the copies were already cut to 2100
    EXPECT_EQ(w->splineToImage().splineX.nodesX.size(), 2100u);
    // The homographies come from all 3000 points.
    EXPECT_EQ(w->toImage().h, kvra::Homography::fromPoints(w->nativePoints(), w->imagePoints()));
}

// Through the solution reader: the two forms and their switch.
TEST(SplineWcs, SolutionReaderBuildsTheStoredForm)
{
    // The 2 x 2 matrix below carries only the scale terms of t. The offsets t[2] and t[5] are left
    // for the reader to derive from the pair of reference coordinates.
    const kvra::LinearCoefficients t = baseLinear();
    std::vector<XisfProperty> p = {
        {"AstrometricSolution:ProjectionSystem", text("Gnomonic")},
        {"AstrometricSolution:ReferenceCelestialCoordinates", vec({kRa, kDec})},
        {"AstrometricSolution:ReferenceImageCoordinates", vec({kW / 2.0, kH / 2.0})},
        {"AstrometricSolution:LinearTransformationMatrix", matrix({t[0], t[1], t[3], t[4]}, 2, 2)},
    };
    const auto fitted = makeControlPoint(controlPointModel());
    for (const XisfProperty& x : storedFrom(*fitted))
        p.push_back(x);
    const auto w = readWcsSolution(p, {}, kW, kH);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->hasDistortion());
    // At (100, 100) the distortion moves a point by about 0.18 pixels, so this limit cannot be met
    // by the linear part alone.
    EXPECT_LT(pixelError(*w, 100, 100), 0.01);
    // The cast confirms that the reader chose the spline class, which the WCS interface does not
    // reveal.
    const auto* spline = dynamic_cast<const SplineWCS*>(w.get());
    ASSERT_NE(spline, nullptr);
    // The determinant is about 1.2e-6 in size, where neighbouring doubles are some 2e-22 apart, so
    // this tolerance in effect asks for equality.
    EXPECT_NEAR(spline->linearDeterminant(), t[0] * t[4] - t[1] * t[3], 1e-24);

    // Errors of the form reach the reader's caller with their prefix.
    p.emplace_back("AstrometricSolution:DistortionModel:ImageToProjection:Terms", text("Local"));
    drop(p, "AstrometricSolution:DistortionModel:ImageToProjection:Terms");
    set(p, "AstrometricSolution:DistortionModel:ProjectionToImage:Terms", text("Local"));
    EXPECT_EQ(thrownMessage([&] { readWcsSolution(p, {}, kW, kH); }),
              "SplineWorldTransformation: the distortion model is made of local subsplines (a recursive model), "
              "which this program does not support");
}

// The control-point properties are read together with the PCL names of the projection and linear
// part, in place of the AstrometricSolution names of the previous test.
TEST(SplineWcs, SolutionReaderBuildsTheControlPointForm)
{
    const kvra::LinearCoefficients t = baseLinear();
    std::vector<XisfProperty> p = controlPointModel();
    p.emplace_back("PCL:AstrometricSolution:ProjectionSystem", text("Gnomonic"));
    p.emplace_back("PCL:AstrometricSolution:ReferenceCelestialCoordinates", vec({kRa, kDec}));
    p.emplace_back("PCL:AstrometricSolution:ReferenceImageCoordinates", vec({kW / 2.0, kH / 2.0}));
    p.emplace_back("PCL:AstrometricSolution:LinearTransformationMatrix", matrix({t[0], t[1], t[3], t[4]}, 2, 2));
    const auto w = readWcsSolution(p, {}, kW, kH);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->hasDistortion());
    // The distortion at (300, 50) is about 0.36 pixels, far above the limit, so the fitted splines
    // must be in use.
    EXPECT_LT(pixelError(*w, 300, 50), 0.01);
    // Without the version the same properties give the linear part only.
    drop(p, "PCL:AstrometricSolution:SplineWorldTransformation:Version");
    // The reader treats the version as the switch for this form: without it the remaining spline
    // properties are passed over and no error is raised.
    const auto linear = readWcsSolution(p, {}, kW, kH);
    ASSERT_TRUE(linear);
    EXPECT_FALSE(linear->hasDistortion());
    EXPECT_NE(dynamic_cast<const kvra::LinearWCS*>(linear.get()), nullptr);
}
