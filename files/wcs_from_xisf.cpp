/*
 * Turns the properties and keywords of an XISF header into a solution and stores it in the
 * caller's handle. Both public functions go through readInto, which reports whether the handle was
 * left alone, filled or invalidated. readWcs drops that outcome, while loadXisfWcs first reads the
 * header itself for the image size and the error text, then lets readInto open the file a second
 * time.
 */
#include "files/wcs_from_xisf.h"

#include "astrometry/solution_properties.h"
#include "files/xisf_format.h"
#include "files/xisf_metadata.h"
#include "files/xisf_reader.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qve {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The properties of a distortion model, whose removal leaves the linear
// part of the solution.
bool isDistortionProperty(const std::string& id)
{
    static const char* const kPrefixes[] = {
        "AstrometricSolution:ProjectiveTransformation",
        "AstrometricSolution:DistortionModel",
        "AstrometricSolution:ControlPoints",
        "PCL:AstrometricSolution:ProjectiveTransformation",
        "PCL:AstrometricSolution:DistortionModel",
        "PCL:AstrometricSolution:ControlPoints",
        "PCL:AstrometricSolution:SplineWorldTransformation",
    };
    for (const char* prefix : kPrefixes) {
        if (startsWith(id, prefix))
            return true;
    }
    // This id is compared whole, unlike the prefixes above, which also catch any longer id that
    // begins with them.
    return id == "Transformation_ImageToProjection";
}

// Untouched means the handle was not written, Set that it holds this file's solution, and
// Invalidated that an exception cleared it.
enum class ReadOutcome { Untouched, Set, Invalidated };

ReadOutcome readInto(const std::string& path, int width, int height, Wcs& out, bool linearOnly)
{
    // The try spans reading as well as building, so an exception from either ends in the same
    // cleared handle and does not reach the caller.
    try {
        std::vector<XisfProperty> properties;
        std::vector<FitsKeyword> keywords;
        {
            // The stream must stay open until parseXisfHeaderXml returns, since that call takes it
            // too; the scope then closes it before the solution is built.
            const std::unique_ptr<std::istream> in = openNamedInputStream(path, kXisfFileKind, nullptr);
            if (!in)
                return ReadOutcome::Untouched;
            XisfImageInfo info;
            std::string header;
            if (!readXisfHeader(*in, info, header, nullptr))
                return ReadOutcome::Untouched;
            parseXisfHeaderXml(*in, header, info.bigEndian, properties, keywords);
        }
        if (linearOnly) {
            // This has to come before readWcsSolution, which builds from whatever properties
            // remain. The keywords are not filtered.
            properties.erase(std::remove_if(properties.begin(), properties.end(),
                                            [](const XisfProperty& p) { return isDistortionProperty(p.id); }),
                             properties.end());
        }
        std::unique_ptr<kvra::WCS> solution = readWcsSolution(properties, keywords, width, height);
        if (!solution)
            return ReadOutcome::Untouched;
        std::string projection = findProjectionSystem(properties, keywords);
        if (projection.empty())
            projection = "Gnomonic";
        // A failed store is thrown so that it takes the same path as a broken solution and the
        // handle ends up cleared.
        if (!adoptWcs(std::move(solution), projection, &out))
            throw kvra::Error("the solution could not be stored in its handle");
        return ReadOutcome::Set;
    } catch (...) {
        // Only the validity flag and the implementation are reset; the handle's other fields keep
        // their values.
        out.valid = false;
        out.impl.reset();
        return ReadOutcome::Invalidated;
    }
}

} // namespace

void readWcs(const std::string& path, int width, int height, Wcs& out, bool linearOnly)
{
    readInto(path, width, height, out, linearOnly);
}

bool loadXisfWcs(const std::string& path, Wcs& out, std::string* error)
{
    // Declared outside the block because the size is needed after the stream has closed.
    XisfImageInfo info;
    {
        std::string refusal;
        const std::unique_ptr<std::istream> in = openNamedInputStream(path, kXisfFileKind, &refusal);
        if (!in) {
            // The opener's own reason is preferred, and the path is named only when it gave none.
            if (error)
                *error = refusal.empty() ? "cannot open file: " + path : refusal;
            return false;
        }
        std::string header;
        if (!readXisfHeader(*in, info, header, error))
            return false;
    }
    // A handle that was valid before and stays untouched holds some other
    // solution, not this file's: only a solution read now counts.
    if (readInto(path, info.width, info.height, out, false) == ReadOutcome::Set)
        return true;
    // Both other outcomes end here, so after a false return the handle may be unchanged or
    // cleared.
    if (error)
        *error = "no usable astrometric solution.";
    return false;
}

} // namespace qve
