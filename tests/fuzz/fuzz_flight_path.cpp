// 3D flight paths and their camera code come from files, projects and the
// editor, so the reader and the code compiler see arbitrary text. Beyond
// not crashing or hanging: a failure says where, a path that reads is
// written so that it reads again, the text is stable after one round
// trip, and no flight grows beyond its frame bound.
#include "animation/flight_code.h"
#include "animation/flight_compile.h"
#include "animation/flight_path.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool locatedOrFinal(const std::string& error) {
    return error.rfind("line ", 0) == 0 || error == "no 'path_start ... mode=3d' line" ||
           error == "'path_begin' was never closed by 'path_end'" || error == "'repeat' was never closed by 'end'" ||
           error.rfind("the flight would have more than ", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    qve::FlightPath path;
    std::string error;
    if (qve::parseFlightPath(text, path, &error)) {
        if (path.regionALines.size() != std::size_t(std::count(path.regionA.begin(), path.regionA.end(), '\n')) +
                                            (path.regionA.empty() ? 0 : 1))
            std::abort();
        const std::string once = qve::writeFlightPath(path);
        qve::FlightPath again;
        if (!qve::parseFlightPath(once, again, &error)) std::abort();
        if (again.waypoints.size() != path.waypoints.size() || again.startHold != path.startHold ||
            again.regionA != path.regionA || again.regionB != path.regionB || again.header != path.header)
            std::abort();
        const std::string twice = qve::writeFlightPath(again);
        qve::FlightPath third;
        if (!qve::parseFlightPath(twice, third, &error) || qve::writeFlightPath(third) != twice) std::abort();

        std::vector<qve::Camera3D> frames;
        std::string codeError;
        qve::expandFlightPath(path, frames, &codeError);
        if (frames.size() > std::size_t(qve::kMaxFlightFrames)) std::abort();
        if (!codeError.empty() && !locatedOrFinal(codeError)) std::abort();
    } else if (!locatedOrFinal(error)) {
        std::abort();
    }

    // The whole text as camera code.
    qve::FlightCodeState state;
    std::vector<qve::Camera3D> frames;
    std::string codeError;
    const bool ok = qve::compileFlightCode(text, state, frames, &codeError, {});
    if (!ok && !locatedOrFinal(codeError)) std::abort();
    if (frames.size() > std::size_t(qve::kMaxFlightFrames)) std::abort();
    return 0;
}
