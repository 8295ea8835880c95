// The astrometric solution code that the XISF reader and writer call. That
// code lives in a library above this one, so it installs its entry points
// here when the program starts. Until it does, nothing about a solution is
// read or written: loadXisf leaves the caller's solution handle exactly as
// it was, and writeXisf writes the image with an empty Image element. Every
// entry point may throw; the XISF code catches everything and then stores or
// reads no solution.
#pragma once

#include "astrometry/wcs.h"
#include "astrometry/xisf_property.h"

#include <string>
#include <vector>

namespace qve {
struct Wcs;
}

struct XisfSolutionServices {
    // Reads the solution of an XISF file into the handle, which it sets only
    // when it finds a usable solution (arguments: path, image width and
    // height, handle, drop-distortion flag).
    void (*readWcs)(const std::string& path, int width, int height, qve::Wcs& out,
                    bool linearOnly) = nullptr;

    // Appends the solution's "Instrument:", "Observation:" and
    // "AstrometricSolution:" properties. The projection is centred on the
    // sky position of the solution's plane origin; determinant is that of
    // the 2 x 2 part of the linear coefficients.
    void (*writeWcsProperties)(std::vector<XisfProperty>& properties, const kvra::WCS& solution,
                               const kvra::Projection& projection,
                               const kvra::LinearCoefficients& linear, double determinant,
                               const SolutionMetadata& metadata) = nullptr;

    // Drops stale WCS keywords from the list and adds the observation ones.
    void (*writeObservationKeywords)(std::vector<FitsKeyword>& keywords, const kvra::WCS& solution,
                                     const SolutionMetadata& metadata) = nullptr;

    // Appends the WCS keywords; rowConvention 2 counts FITS rows from the
    // bottom, 1 from the top.
    void (*writeWcsKeywords)(std::vector<FitsKeyword>& keywords, const kvra::Projection& projection,
                             const kvra::LinearCoefficients& linear, int height,
                             const SolutionMetadata& metadata, int rowConvention) = nullptr;
};

// Installed once at start-up, before any image is read or written.
void setXisfSolutionServices(const XisfSolutionServices& services);
const XisfSolutionServices& xisfSolutionServices();
