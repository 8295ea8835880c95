// The two stored forms of a distortion model, read into a SplineWCS.
#include "astrometry/spline_wcs.h"

#include "astrometry/astrometry_error.h"
#include "astrometry/solution_keywords.h"

#include <algorithm>
#include <cmath>

using kvra::Error;
using kvra::Homography;
using kvra::PlanePoint;
using kvra::PointSpline;
using kvra::SurfaceSpline;

// Turns a missing key into an exception that names it. Settings that may be absent go through
// findProperty instead.
const PropertyValue& requireProperty(const PropertyMap& group, const std::string& key)
{
    if (const PropertyValue* v = findProperty(group, key))
        return *v;
    throw Error("Missing required property '" + key + "'");
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // For "a\nb" the passes start at 0 and 2, and the last one sets start to 4, past the size of
    // 3, which ends the loop. Empty text takes one pass and yields no lines.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimBlanks(text.substr(start, end - start));
        if (!line.empty())
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Maps a stored name, matched case-sensitively, to a kernel code. Three of the six names have the
// same code in both columns, so variant makes no difference for Gaussian, InverseMultiquadric and
// InverseQuadratic.
int32_t basisFunctionFromName(const std::string& name, bool variant)
{
    struct Entry {
        const char* name;
        int32_t plain;
        int32_t withVariant;
    };
    static const Entry kTable[] = {
        {"VariableOrder", kvra::VariableOrder, kvra::DDMVariableOrder},
        {"ThinPlateSpline", kvra::ThinPlateSpline, kvra::DDMThinPlateSpline},
        {"Gaussian", kvra::Gaussian, kvra::Gaussian},
        {"Multiquadric", kvra::Multiquadric, kvra::DDMMultiquadric},
        {"InverseMultiquadric", kvra::InverseMultiquadric, kvra::InverseMultiquadric},
        {"InverseQuadratic", kvra::InverseQuadratic, kvra::InverseQuadratic},
    };
    for (const Entry& e : kTable) {
        if (name == e.name)
            return variant ? e.withVariant : e.plain;
    }
    throw Error("Unknown or unsupported basis function '" + name + "'");
}

int32_t kernelFromName(const std::string& text)
{
    std::string name = trimBlanks(text);
    // The prefixes are removed in this order, as "DDM" is only looked for at the start of what
    // remains: "PCL_DDMThinPlateSpline" becomes "ThinPlateSpline" with variant set. Either prefix
    // may be absent.
    if (name.rfind("PCL_", 0) == 0)
        name.erase(0, 4);
    bool variant = false;
    if (name.rfind("DDM", 0) == 0) {
        name.erase(0, 3);
        variant = true;
    }
    return basisFunctionFromName(name, variant);
}

namespace {

// Integer settings: Boolean 0 or 1, Int32 as it is, any other number
// truncated.
int32_t integerOf(const PropertyValue& v) { return v.toInt32(); }

// Float settings: the Float32 value, else the number narrowed.
float floatOf(const PropertyValue& v) { return v.toFloat(); }

// These kernels need a positive shape parameter in the stored model, and they are the only ones
// accepted without a polynomial part.
bool isShapedKernel(int32_t kernel)
{
    return kernel == kvra::Gaussian || kernel == kvra::Multiquadric || kernel == kvra::InverseMultiquadric ||
           kernel == kvra::InverseQuadratic;
}

// Reads one coordinate's surface from the keys that start with prefix. A non-empty fallback names
// another surface whose nodes, normalization and shape parameter may be shared; the coefficients
// must always be the surface's own. The result is built in a local, so a throw hands nothing
// half-read to the caller.
SurfaceSpline readSurfaceSpline(const PropertyMap& d, const std::string& prefix, const std::string& fallback,
                                int32_t kernel, int32_t order, bool polynomial)
{
    SurfaceSpline s;
    s.kernel = kvra::ThinPlateSpline;
    s.order = 2;
    s.polynomial = true;
    s.smoothing = 0.0f;
    s.shapeParameter = 0.0;
    s.epsilonSquared = 0.0;
    s.centerX = s.centerY = 0.0;
    s.scale = 1.0;

    // Nodes and normalization are taken as a pair. If either is missing under prefix, both come
    // from fallback, so that nodes are never combined with the centre and scale of another
    // surface.
    const std::string nodes =
        (findProperty(d, prefix + "Nodes") && findProperty(d, prefix + "Normalization")) ? prefix : fallback;
    if (nodes.empty())
        throw Error("Missing spline nodes '" + prefix + "Nodes'");
    requireProperty(d, nodes + "Nodes").toPointColumns(nodes + "Nodes", 3, s.nodesX, s.nodesY);
    const std::vector<double> normalization = requireProperty(d, nodes + "Normalization").toVector();
    // Written as a negated comparison so that NaN is refused along with zero and negative scales;
    // the scale is a divisor further down.
    if (normalization.size() != 3 || !(normalization[2] > 0.0))
        throw Error("Invalid spline normalization '" + nodes + "Normalization'");
    s.centerX = normalization[0];
    s.centerY = normalization[1];
    s.scale = normalization[2];

    s.coefficients = requireProperty(d, prefix + "Coefficients").toVector();
    // One coefficient belongs to each node, followed in the count by the polynomial terms when
    // there are any. Without a polynomial, 40 nodes need exactly 40 coefficients.
    const std::size_t expected = s.nodesX.size() + (polynomial ? std::size_t(kvra::polynomialTermCount(order)) : 0);
    if (s.coefficients.size() != expected)
        throw Error("Invalid spline coefficient vector length '" + prefix + "Coefficients'");
    s.kernel = kernel;
    s.order = order;
    s.polynomial = polynomial;

    if (isShapedKernel(kernel)) {
        // The surface's own shape parameter comes first, even when its nodes were taken from
        // fallback.
        const PropertyValue* shape = findProperty(d, prefix + "ShapeParameter");
        if (!shape && !fallback.empty())
            shape = findProperty(d, fallback + "ShapeParameter");
        if (!shape)
            throw Error("Missing shape parameter '" + prefix + "ShapeParameter'");
        const double epsilon = shape->toNumber();
        if (!(epsilon > 0.0))
            throw Error("Invalid shape parameter '" + prefix + "ShapeParameter'");
        // The stored epsilon is kept in two forms: divided by the scale, and squared without
        // scaling. An epsilon of 3 with a scale of 2 gives 1.5 and 9.
        s.shapeParameter = epsilon / s.scale;
        s.epsilonSquared = epsilon * epsilon;
    }
    return s;
}

// Fills one direction's pair of surfaces from its stored model; nothing is fitted. The settings
// and the term list are checked before spline is touched, but a throw while reading the Y surface
// leaves the new X surface already in place, so a caller must not use spline after an exception.
void readDirectionModel(const PropertyMap& d, float smoothing, PointSpline& spline, const Homography& homography)
{
    const std::string name = trimBlanks(requireProperty(d, "BasisFunction").toString());
    const int32_t order = integerOf(requireProperty(d, "Order"));
    if (order < 2 || order > 16)
        throw Error("Invalid or unsupported distortion model order " + std::to_string(order));
    const PropertyValue* polynomialValue = findProperty(d, "Polynomial");
    const bool polynomial = polynomialValue ? polynomialValue->toBool() : true;
    // The surfaces take the plain kernel whatever the engine was. Only the caller's kernel_ may
    // hold a DDM code, so the two can differ.
    const int32_t kernel = basisFunctionFromName(name, false);
    if (!polynomial && !isShapedKernel(kernel))
        throw Error("The polynomial part is mandatory for the " + name + " basis function");
    const std::vector<std::string> terms = splitLines(requireProperty(d, "Terms").toString());
    bool global = false;
    // One term other than "Global" refuses the whole model, even if a global part is present too;
    // repeated "Global" lines count as one.
    for (const std::string& term : terms) {
        if (term == "Global") {
            global = true;
        } else if (term == "Local" || term == "Fallback") {
            throw Error("the distortion model is made of local subsplines (a recursive model), which this program "
                        "does not support");
        } else {
            throw Error("Unknown distortion model term kind '" + term + "'");
        }
    }
    if (!global)
        throw Error("Empty distortion model");

    spline.splineX.clear();
    spline.splineY.clear();
    // These belong to the pair and not to its surfaces, so values from an earlier use of spline
    // would otherwise stay beside the loaded model.
    spline.toleranceX = spline.toleranceY = 0.0;
    spline.truncatedX = spline.truncatedY = false;
    spline.splineX = readSurfaceSpline(d, "Global:X:", "", kernel, order, polynomial);
    // Y may borrow from X, while X has an empty fallback and must bring its own nodes. A model
    // whose coordinates share their nodes can thus store them once.
    spline.splineY = readSurfaceSpline(d, "Global:Y:", "Global:X:", kernel, order, polynomial);
    spline.splineX.smoothing = smoothing;
    spline.splineY.smoothing = smoothing;
    spline.homography = homography;
}

std::vector<PlanePoint> pointsOf(const std::vector<double>& values)
{
    // Values alternate between the two coordinates: {1, 2, 3, 4} gives (1, 2) and (3, 4). An odd
    // last value would be dropped, so the caller checks for an even count first.
    std::vector<PlanePoint> out(values.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {values[2 * i], values[2 * i + 1]};
    return out;
}

} // namespace

namespace kvra::isa_base {

// Reads the form that stores finished surfaces: optional generation settings first, then the two
// matrices, the control points with their weights and rejected indices, and last the model of each
// direction. Members are set along the way, so a throw leaves the object partly filled. Control
// points are appended, so both point lists must be empty on entry, and projection_ must be set
// whenever there are control points.
void SplineWCS::readDistortionModel(const std::vector<XisfProperty>& properties)
{
    const PropertyMap a = collectProperties(properties, "AstrometricSolution:");
    const PropertyMap g = collectProperties(properties, "PCL:AstrometricSolution:Generation:");
    const PropertyMap toImageModel = subMap(a, "DistortionModel:ProjectionToImage:");
    const PropertyMap toNativeModel = subMap(a, "DistortionModel:ImageToProjection:");

    const PropertyValue* engineValue = findProperty(g, "Engine");
    const std::string engine = engineValue ? trimBlanks(engineValue->toString()) : std::string();
    // Only checks that the name is known and throws if it is not. The kernel in use comes from the
    // model's BasisFunction, just as order_ comes from its Order and not from SplineOrder.
    if (const PropertyValue* v = findProperty(g, "RBFType"))
        kernelFromName(v->toString());
    if (const PropertyValue* v = findProperty(g, "SplineOrder")) {
        if (integerOf(*v) < 2)
            throw Error("Invalid surface spline order parameter");
    }
    // Settings that are absent leave their members at the values they had before the call.
    if (const PropertyValue* v = findProperty(g, "SplineSmoothness")) {
        smoothing_ = floatOf(*v);
        if (smoothing_ < 0.0f)
            throw Error("Invalid surface spline smoothness parameter");
    }
    if (const PropertyValue* v = findProperty(g, "MaxSplinePoints")) {
        maxPoints_ = v->toInt32();
        if (maxPoints_ < 3)
            throw Error("Invalid surface spline maximum control points parameter");
    }
    if (const PropertyValue* v = findProperty(g, "UseSimplifiers"))
        useSimplifiers_ = v->toBool();
    if (const PropertyValue* v = findProperty(g, "SimplifierRejectFraction")) {
        rejectFraction_ = floatOf(*v);
        if (rejectFraction_ < 0.0f || rejectFraction_ >= 1.0f)
            throw Error("Invalid simplifier reject fraction parameter");
    }

    // Both matrices are required even when no surfaces follow, and they must be read before the
    // models, as each pair of surfaces receives the homography of its direction.
    toImage_.h = requireProperty(a, "ProjectiveTransformation:ProjectionToImage")
                     .toMatrix3x3("ProjectiveTransformation:ProjectionToImage");
    toImage_.valid = true;
    toNative_.h = requireProperty(a, "ProjectiveTransformation:ImageToProjection")
                      .toMatrix3x3("ProjectiveTransformation:ImageToProjection");
    toNative_.valid = true;

    const PropertyValue* celestial = findProperty(a, "ControlPoints:Celestial");
    const PropertyValue* image = findProperty(a, "ControlPoints:Image");
    // The two matrices are matched row by row, so having one without the other is an error, while
    // having neither is allowed.
    if ((celestial == nullptr) != (image == nullptr))
        throw Error("Missing control point matrix");
    if (celestial) {
        std::vector<double> ra, dec, x, y;
        celestial->toPointColumns("ControlPoints:Celestial", 3, ra, dec);
        image->toPointColumns("ControlPoints:Image", 3, x, y);
        if (ra.size() != x.size())
            throw Error("Invalid control point matrices");
        nativePoints_.reserve(ra.size());
        imagePoints_.reserve(x.size());
        for (std::size_t i = 0; i < ra.size(); ++i) {
            // Control points are stored as sky coordinates, but the model works between the native
            // plane and the image. Each one is projected here, and a single point that cannot be
            // projected refuses the whole solution.
            const double sky[2] = {ra[i], dec[i]};
            double native[2];
            if (!projection_->skyToNative(sky, native))
                throw Error("Cannot project control point coordinates");
            nativePoints_.push_back({native[0], native[1]});
            imagePoints_.push_back({x[i], y[i]});
        }
        // Keeps the sky values as they were stored, since nativePoints_ holds only their
        // projections.
        celestialValues_ = celestial->f64Values;
    }
    // Zero when no control points are stored. The weight count and the upper limit of the rejected
    // indices then have nothing to be compared with and are not checked.
    const std::size_t points = nativePoints_.size();

    if (const PropertyValue* v = findProperty(a, "Weights")) {
        const std::vector<double> values = v->toVector();
        weights_.assign(values.begin(), values.end());
        if (points > 0 && weights_.size() != points)
            throw Error("Mismatched weights vector length");
    }

    if (const PropertyValue* v = findProperty(a, "ControlPoints:Rejected")) {
        if (v->type == PropertyI32Vector) {
            rejectedPoints_ = v->i32Values;
        } else if (v->type == PropertyF64Vector) {
            rejectedPoints_.clear();
            for (double d : v->f64Values) {
                // Truncated toward zero; values outside int32 are rejected
                // below as they could never be an index.
                const double t = std::trunc(d);
                // The range test comes before the cast because converting a double that does not
                // fit int32_t is undefined. 7.9 becomes 7 and -0.4 becomes 0, while -1.2, 3e9 and
                // NaN become -1, which the loop below refuses.
                rejectedPoints_.push_back(t >= 0.0 && t < 2147483648.0 ? int32_t(t) : -1);
            }
        } else {
            throw Error("Invalid conversion of a property value to a vector of integers");
        }
        for (int32_t index : rejectedPoints_) {
            // Indices count from zero: with 10 control points, 9 is the last one accepted.
            if (index < 0 || (points > 0 && std::size_t(index) >= points))
                throw Error("Invalid rejected control point index");
        }
    }

    // A solution without surfaces is complete at this point and rests on the two matrices alone.
    if (toImageModel.empty() && toNativeModel.empty())
        return;
    if (toImageModel.empty() || toNativeModel.empty())
        throw Error("Missing distortion model for one direction");
    order_ = requireProperty(toImageModel, "Order").toInt32();
    // The engine name decides if there is one. Without it the number of control points does: 2100
    // still gives the plain kernel, 2101 the variant. This affects kernel_ only.
    const bool variant = engine == "DDM" || (engine.empty() && points > 2100);
    kernel_ = basisFunctionFromName(trimBlanks(requireProperty(toImageModel, "BasisFunction").toString()), variant);
    // Each direction is read with its own basis function, order and terms; order_ and kernel_
    // describe the model towards the image. The order limits of 2 to 16 are enforced inside this
    // call.
    readDirectionModel(toImageModel, smoothing_, splineToImage_, toImage_);
    readDirectionModel(toNativeModel, smoothing_, splineToNative_, toNative_);
}

// Reads the form from which the splines are fitted anew out of control points and settings. Values
// are collected in locals and the checks here are finished before the first member is written, so
// properties refused by them leave the object as it was. New checks belong above that point.
void SplineWCS::readSplineWorldTransformation(const std::vector<XisfProperty>& properties)
{
    const PropertyMap s = collectProperties(properties, "PCL:AstrometricSolution:SplineWorldTransformation:");
    const PropertyValue* version = findProperty(s, "Version");
    if (!version || version->type != PropertyString || (version->text != "1.3" && version->text != "2.0"))
        throw Error("SplineWCS: not a distortion model of a known format version.");
    const AlternativeLookup lookup{s, version->text == "1.3", "PointSurfaceSpline:NativeToImage:SurfaceSplineX:"};

    const PropertyValue* orderValue = findWithAlternative(lookup, "SplineOrder", "Order");
    const int32_t order = orderValue ? orderValue->toInt32() : 2;
    int32_t kernel;
    if (const PropertyValue* type = findProperty(s, "RBFType")) {
        if (type->type != PropertyString)
            throw Error("SplineWCS: the kernel of the distortion model is not a name.");
        kernel = kernelFromName(type->text);
    } else {
        // Without a stored kernel name, version 1.3 with order 3 gives VariableOrder; order 2, or
        // version 2.0 with any order, gives ThinPlateSpline.
        kernel = (version->text == "1.3" && order > 2) ? kvra::VariableOrder : kvra::ThinPlateSpline;
    }
    const PropertyValue* smoothingValue = findWithAlternative(lookup, "SplineSmoothness", "Smoothness");
    const float smoothing = smoothingValue ? smoothingValue->toFloat() : 0.005f;
    const PropertyValue* maxValue = findProperty(s, "MaxSplinePoints");
    const int32_t maxPoints = maxValue ? maxValue->toInt32() : 2100;
    const PropertyValue* simplifiersValue = findProperty(s, "UseSimplifiers");
    const bool useSimplifiers = simplifiersValue ? simplifiersValue->toBool() : true;
    const PropertyValue* rejectValue = findProperty(s, "SimplifierRejectFraction");
    const float rejectFraction = rejectValue ? rejectValue->toFloat() : 0.1f;

    if (order < 2)
        throw Error("SplineWCS: the order of the distortion model is out of range.");
    // The negated comparison also refuses NaN, which a plain "less than zero" test would let
    // through; the reject fraction is tested in the same way.
    if (!(smoothing >= 0.0f))
        throw Error("SplineWCS: the smoothing factor of the distortion model is out of range.");
    // Refuses only counts below 1. A small count such as 500 passes and is raised to the working
    // minimum near the end.
    if (maxPoints < 1)
        throw Error("SplineWCS: the maximum number of nodes of the distortion model is out of range.");
    if (!(rejectFraction >= 0.0f && rejectFraction < 1.0f))
        throw Error("SplineWCS: the reject fraction of the distortion model is out of range.");

    const PropertyValue* world = findProperty(s, "ControlPoints:World");
    const PropertyValue* image = findProperty(s, "ControlPoints:Image");
    if (!world || !image)
        throw Error("SplineWCS: the distortion model has no control points.");
    const std::vector<double> worldValues = world->toVector();
    const std::vector<double> imageValues = image->toVector();
    if (worldValues.size() != imageValues.size() || worldValues.size() % 2 != 0)
        throw Error("SplineWCS: the control points of the distortion model do not match.");
    // Both lists are flat with two values to a point, so five points make ten values.
    if (worldValues.size() < 10)
        throw Error("SplineWCS: the distortion model has fewer than five control points.");
    std::vector<float> weights;
    if (const PropertyValue* w = findWithAlternative(lookup, "Weights", "NodeWeights")) {
        const std::vector<double> values = w->toVector();
        // There is one weight to a point, not to a value: twelve world values need six weights.
        if (values.size() != worldValues.size() / 2)
            throw Error("SplineWCS: the weights of the distortion model do not match its control points.");
        weights.assign(values.begin(), values.end());
    }

    nativePoints_ = pointsOf(worldValues);
    imagePoints_ = pointsOf(imageValues);
    weights_ = std::move(weights);
    kernel_ = kernel;
    order_ = order;
    // Tests the kernel as it was read, because the DDM codes in kernel_ are replaced below. For
    // those kernels a smoothing of 0.005 becomes 0.0075.
    const bool variantKernel = kernel == kvra::DDMVariableOrder || kernel == kvra::DDMThinPlateSpline ||
                               kernel == kvra::DDMMultiquadric;
    smoothing_ = variantKernel ? smoothing * 1.5f : smoothing;
    maxPoints_ = maxPoints;
    useSimplifiers_ = useSimplifiers;
    rejectFraction_ = rejectFraction;
    parametersRead_ = true;

    // Orders below 2 were refused above, so only the upper limit has an effect here: 9 becomes 6.
    order_ = std::clamp(order_, 2, 6);
    // Replaces the DDM codes by plain ones before the fit. DDMVariableOrder always becomes
    // VariableOrder; the other two become ThinPlateSpline at order 2 and VariableOrder from order
    // 3 on. Other kernels, such as Gaussian, stay as read.
    if (kernel_ == kvra::DDMVariableOrder)
        kernel_ = kvra::VariableOrder;
    else if (kernel_ == kvra::DDMThinPlateSpline || kernel_ == kvra::DDMMultiquadric)
        kernel_ = order_ == 2 ? kvra::ThinPlateSpline : kvra::VariableOrder;
    // A stored 500 becomes 1000 and 5000 becomes 2100.
    maxPoints_ = std::clamp(maxPoints_, 1000, 2100);
    // Comes last, when the points, weights and adjusted settings are all in place.
    fitSplines();
}

} // namespace kvra::isa_base
