// The XISF property form of an astrometric solution and the solution reader
// that combines properties with FITS keywords. Conventions: in the property
// form plane = M * ((x, y) - reference image point), image coordinates with
// no half-pixel shift and no row flip; "AstrometricSolution:" properties of
// a version other than 1 are ignored, and the same names under
// "PCL:AstrometricSolution:" stand in for missing ones; an invalid solution
// throws kvra::Error, an absent one gives null.
#pragma once

#include "astrometry/projection.h"
#include "astrometry/wcs.h"
#include "astrometry/xisf_property.h"

#include <memory>
#include <string>
#include <vector>

struct ProjectionSystemCode {
    const char* name;
    const char* code;
};
// The ProjectionSystem names the reader understands, in lookup order; only
// TAN and STG make a solution.
extern const ProjectionSystemCode projectionSystemCodes[7];

// Appends the "Instrument:", "Observation:" and "AstrometricSolution:"
// properties of a linear solution t about the projection's reference point.
void writeWcsProperties(std::vector<XisfProperty>& properties, const kvra::WCS& solution,
                        const kvra::Projection& projection, const kvra::LinearCoefficients& t,
                        const SolutionMetadata& metadata);

// The solution an XISF header stores, linear or with its distortion model;
// null when it stores none.
std::unique_ptr<kvra::WCS> readWcsSolution(const std::vector<XisfProperty>& properties,
                                           const std::vector<FitsKeyword>& keywords, int width, int height);

// The name of the projection readWcsSolution builds from these lists
// ("Gnomonic" or "Stereographic"); empty when they name no projection it
// supports or no usable one at all. Never throws.
std::string findProjectionSystem(const std::vector<XisfProperty>& properties,
                                 const std::vector<FitsKeyword>& keywords);
