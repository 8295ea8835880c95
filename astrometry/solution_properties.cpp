/*
 * Writes an astrometric solution as XISF properties and rebuilds a WCS object from properties and
 * FITS keywords together. readWcsSolution scans the keywords, splits the properties into a current
 * and an older name group, then settles the projection code, the sky reference, the image
 * reference and the linear transform in that order. A missing piece ends in a null pointer,
 * whereas contradictory or impossible values throw. The result is a spline model when its
 * properties are present and a linear one otherwise. findProjectionSystem runs only the projection
 * step and turns exceptions into an empty name.
 */
#include "astrometry/solution_properties.h"

#include "astrometry/astrometry_error.h"
#include "astrometry/solution_keywords.h"
#include "astrometry/spline_wcs.h"

#include <cmath>
#include <cstring>
#include <optional>

// Maps property names to FITS codes. It holds more projections than projectionClassOf accepts, so
// a name such as "Mercator" is recognised here and rejected later as unsupported.
const ProjectionSystemCode projectionSystemCodes[7] = {
    {"Gnomonic", "TAN"},       {"Stereographic", "STG"},     {"Orthographic", "SIN"}, {"Mercator", "MER"},
    {"ZenithalEqualArea", "ZEA"}, {"HammerAitoff", "AIT"}, {"PlateCarree", "CAR"},
};

namespace {

constexpr char kCurrentPrefix[] = "AstrometricSolution:";
constexpr char kOlderPrefix[] = "PCL:AstrometricSolution:";

// strtol in base 10: C white space, an optional sign, the digits; 0 without
// digits. Only the comparison with 1 matters, so large values saturate.
long leadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v > 100000000L ? v : v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

// The two property groups of a solution: the current names (emptied when
// they carry a version this reader does not know) and the older ones.
struct SolutionGroups {
    PropertyMap current;
    PropertyMap older;
};

// A group without a Version is kept. One whose Version is not a string, or does not start with the
// integer 1, is emptied, so only the older names and the keywords can then supply values.
SolutionGroups solutionGroups(const std::vector<XisfProperty>& properties)
{
    SolutionGroups g{collectProperties(properties, kCurrentPrefix), collectProperties(properties, kOlderPrefix)};
    if (const PropertyValue* version = findProperty(g.current, "Version")) {
        if (version->type != PropertyString || leadingInteger(version->text) != 1)
            g.current.clear();
    }
    return g;
}

// The FITS code of the solution's projection: a ProjectionSystem name of the
// table, else the CTYPE pair; none when neither names one.
std::optional<std::string> solutionProjectionCode(const SolutionGroups& g, const KeywordSolution& kw)
{
    if (const PropertyValue* system = findSolutionProperty(g.current, g.older, "ProjectionSystem")) {
        const std::string name = system->toString();
        for (const ProjectionSystemCode& entry : projectionSystemCodes) {
            if (name == entry.name)
                return std::string(entry.code);
        }
    }
    return projectionCodeFromCtype(kw);
}

// The projection class of a code, null for one no class implements.
const char* projectionClassOf(const std::string& code)
{
    if (code == "TAN")
        return "Gnomonic";
    if (code == "STG")
        return "Stereographic";
    return nullptr;
}

bool isNearlySingular(const kvra::LinearCoefficients& t) { return !kvra::isRegularLinear(t); }

} // namespace

// Appends to the list without looking for properties of the same name already there. Values that
// are unknown, meaning sizes not above zero or empty texts, are left out.
void writeWcsProperties(std::vector<XisfProperty>& properties, const kvra::WCS& solution,
                        const kvra::Projection& projection, const kvra::LinearCoefficients& t,
                        const SolutionMetadata& metadata)
{
    const std::string rs = metadata.referenceSystem.empty() ? std::string("ICRS") : metadata.referenceSystem;
    auto add = [&](const char* id, const PropertyValue& value) { properties.emplace_back(id, value); };

    // The metadata holds millimetres and the property metres, so 500 becomes 0.5.
    if (metadata.focalLength > 0.0)
        add("Instrument:Telescope:FocalLength", PropertyValue(metadata.focalLength / 1000.0));
    if (metadata.pixelSize > 0.0) {
        add("Instrument:Sensor:XPixelSize", PropertyValue(metadata.pixelSize));
        add("Instrument:Sensor:YPixelSize", PropertyValue(metadata.pixelSize));
    }
    double centre[2];
    if (solution.center(centre)) {
        add("Observation:Center:RA", PropertyValue(centre[0]));
        add("Observation:Center:Dec", PropertyValue(centre[1]));
    }
    add("Observation:CelestialReferenceSystem", PropertyValue::makeString(rs));
    add("Observation:Equinox", PropertyValue(2000.0));
    // solutionGroups accepts only major version 1, so a different leading number here would make
    // the reader discard this whole group.
    add("AstrometricSolution:Version", PropertyValue::makeString("1.0"));
    add("AstrometricSolution:ProjectionSystem", PropertyValue::makeString(projection.name()));
    add("AstrometricSolution:ReferenceCelestialCoordinates",
        PropertyValue(std::vector<double>{projection.referenceRA(), projection.referenceDec()}));
    // The offsets of the inverse are the image point of the reference position. They are stored in
    // image coordinates, without the half pixel shift and row flip that CRPIX1 and CRPIX2 get.
    const kvra::LinearCoefficients u = kvra::invertLinear(t);
    add("AstrometricSolution:ReferenceImageCoordinates", PropertyValue(std::vector<double>{u[2], u[5]}));
    // The same native reference and pole as the PV1_1, PV1_2 and LONPOLE keywords state, so both
    // forms describe one orientation.
    add("AstrometricSolution:ReferenceNativeCoordinates", PropertyValue(std::vector<double>{0.0, 90.0}));
    add("AstrometricSolution:CelestialPoleNativeCoordinates", PropertyValue(std::vector<double>{180.0, 90.0}));
    // Only the four linear terms are stored. The reader recovers the offsets t[2] and t[5] from
    // the reference image coordinates.
    add("AstrometricSolution:LinearTransformationMatrix",
        PropertyValue(std::vector<double>{t[0], t[1], t[3], t[4]}, 2, 2));
    add("AstrometricSolution:CelestialReferenceSystem", PropertyValue::makeString(rs));
    if (!metadata.creationTime.empty())
        add("AstrometricSolution:CreationTime", PropertyValue::makeTimePoint(metadata.creationTime));
    if (!metadata.catalog.empty())
        add("AstrometricSolution:Catalog", PropertyValue::makeString(metadata.catalog));
    if (!metadata.creatorOS.empty())
        add("AstrometricSolution:CreatorOS", PropertyValue::makeString(metadata.creatorOS));
    if (!metadata.creatorApplication.empty())
        add("AstrometricSolution:CreatorApplication", PropertyValue::makeString(metadata.creatorApplication));
    if (!metadata.creatorModule.empty())
        add("AstrometricSolution:CreatorModule", PropertyValue::makeString(metadata.creatorModule));
}

// Null means that no complete solution was found, an exception that one was found but cannot be
// used. Callers have to handle both.
std::unique_ptr<kvra::WCS> readWcsSolution(const std::vector<XisfProperty>& properties,
                                           const std::vector<FitsKeyword>& keywords, int width, int height)
{
    const KeywordSolution kw = scanWcsKeywords(keywords);
    const SolutionGroups g = solutionGroups(properties);

    const std::optional<std::string> code = solutionProjectionCode(g, kw);
    if (!code)
        return nullptr;

    double ra0, dec0;
    bool haveReference = false;
    // Once the property exists, CRVAL1 and CRVAL2 are not consulted: a vector with fewer than two
    // values leads to null, not to the keywords.
    if (const PropertyValue* reference = findSolutionProperty(g.current, g.older, "ReferenceCelestialCoordinates")) {
        const std::vector<double> v = reference->toVector();
        if (v.size() >= 2) {
            ra0 = v[0];
            dec0 = v[1];
            haveReference = true;
        }
    } else if (kw.crval1 && kw.crval2) {
        ra0 = *kw.crval1;
        dec0 = *kw.crval2;
        haveReference = true;
    }
    if (!haveReference)
        return nullptr;
    if (!std::isfinite(ra0) || !std::isfinite(dec0))
        throw kvra::Error("Invalid astrometric solution: the reference point (CRVAL1, CRVAL2) is not a pair of "
                          "finite numbers.");
    // Has to precede linearFromKeywords, whose LONPOLE default depends on the declination.
    if (std::fabs(dec0) > 90.0)
        throw kvra::Error("Invalid astrometric solution: the declination of the reference point (CRVAL2 = " +
                          formatNumber("%.10g", dec0) + ") is outside the range from -90 to +90 degrees.");

    double rx = 0.0, ry = 0.0;
    const bool hasImageReference = qve::readPropertyPair(g.current, g.older, "ReferenceImageCoordinates", rx, ry);
    double cx, cy;
    if (hasImageReference) {
        cx = rx;
        cy = ry;
    } else if (kw.crpix1 && kw.crpix2) {
        cx = *kw.crpix1;
        cy = *kw.crpix2;
    } else {
        return nullptr;
    }

    kvra::LinearCoefficients t;
    const PropertyValue* matrix = findSolutionProperty(g.current, g.older, "LinearTransformationMatrix");
    // A matrix of another type or shape is passed over, and the keywords supply the transform
    // instead.
    if (matrix && matrix->type == PropertyF64Matrix && matrix->rows == 2 && matrix->columns == 2 &&
        matrix->f64Values.size() == 4) {
        const std::vector<double>& m = matrix->f64Values;
        // The offsets are chosen so that (cx, cy) maps to the plane's origin. With the matrix 2,
        // 0, 0, 3 and the reference (10, 20) they are -20 and -60, and the reference gives 20 - 20
        // and 60 - 60.
        t = {m[0], m[1], -(m[0] * cx + m[1] * cy), m[2], m[3], -(m[2] * cx + m[3] * cy)};
    } else {
        const std::optional<kvra::LinearCoefficients> fromKeywords = linearFromKeywords(kw, cx, cy, height, dec0);
        if (!fromKeywords)
            return nullptr;
        t = *fromKeywords;
    }
    // A singular transform has no inverse, so sky positions could not be converted back to pixels.
    if (isNearlySingular(t))
        throw kvra::Error("Invalid astrometric solution: singular linear transformation");

    // Checked only now, so a set lacking a reference or a matrix yields null even if its
    // projection is unsupported.
    const char* projectionName = projectionClassOf(*code);
    if (!projectionName)
        throw kvra::Error("Unknown or unsupported projection '" + *code + "'");

    const double determinant = t[4] * t[0] - t[3] * t[1];
    // Either of the two transformations is enough to choose the stored model. The test uses the
    // current group, so one emptied for its version never gets here, and the stored model takes
    // precedence over control points.
    if (findProperty(g.current, "ProjectiveTransformation:ImageToProjection") ||
        findProperty(g.current, "ProjectiveTransformation:ProjectionToImage"))
        return std::make_unique<kvra::isa_base::SplineWCS>(kvra::isa_base::StoredModelForm{}, properties,
                                                           kvra::createProjection(projectionName, ra0, dec0), t,
                                                           determinant, width, height);
    // Compares the full identifier in the raw list, so this form is found whatever the state of
    // the two groups.
    for (const XisfProperty& p : properties) {
        if (p.id == "PCL:AstrometricSolution:SplineWorldTransformation:Version")
            return std::make_unique<kvra::isa_base::SplineWCS>(kvra::isa_base::ControlPointForm{}, properties,
                                                               kvra::createProjection(projectionName, ra0, dec0),
                                                               t, determinant, width, height);
    }
    return std::make_unique<kvra::LinearWCS>(kvra::WCSParameters{
        .projection = projectionName, .referenceRA = ra0, .referenceDec = dec0, .width = width, .height = height,
        .linear = t});
}

// Looks at the projection alone, so a name can come back for data from which readWcsSolution
// builds nothing. The result is empty when no code is found, when no class implements it ("SIN",
// for example) or when the CTYPE pair is contradictory.
std::string findProjectionSystem(const std::vector<XisfProperty>& properties,
                                 const std::vector<FitsKeyword>& keywords)
{
    try {
        const std::optional<std::string> code = solutionProjectionCode(solutionGroups(properties),
                                                                        scanWcsKeywords(keywords));
        if (!code)
            return {};
        const char* name = projectionClassOf(*code);
        return name ? std::string(name) : std::string();
    } catch (const std::exception&) {
        return {};
    }
}
