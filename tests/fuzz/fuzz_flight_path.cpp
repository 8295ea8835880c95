// 3D flight paths and their camera code come from files, projects and the
// editor, so the reader and the code compiler see arbitrary text. Beyond
// not crashing or hanging: a failure says where, a path that reads is
// written so that it reads again, the text is stable after one round
// trip, and no flight grows beyond its frame bound. What compiles is also
// rendered, a few poses into a small frame with the path's own render
// settings (size and samples capped, so the work per input stays small):
// a pose or setting that makes the renderer slow, undefined or NaN is
// found here too.
#include "animation/flight_code.h"
#include "animation/flight_compile.h"
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"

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

// A few points and two stars (one sprite with alpha, one bare), in the
// coordinates of a 100-row image.
const qve::FlightScene& tinyScene() {
    static const qve::FlightScene scene = [] {
        qve::FlightScene s;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 6; ++i)
                s.points.push_back({-0.3f + 0.12f * float(i), -0.2f + 0.13f * float(j), 0.05f * float((i + j) % 4),
                                    0.2f + 0.1f * float(i), 0.5f, 0.8f - 0.1f * float(j)});
        s.footprint = 0.1f;
        s.pixelSize = 0.01f;
        s.zMid = 0.1f;
        qve::StarPoint sprite;
        sprite.x = 0.1f;
        sprite.z = 0.2f;
        sprite.fluxR = sprite.fluxG = sprite.fluxB = 2.0f;
        sprite.w = sprite.h = 3;
        sprite.channels = 3;
        sprite.pixels.assign(27, 0.5f);
        sprite.alpha = {0.2f, 0.5f, 0.2f, 0.5f, 1.0f, 0.5f, 0.2f, 0.5f, 0.2f};
        s.stars.push_back(sprite);
        qve::StarPoint bare;
        bare.x = -0.2f;
        bare.y = 0.1f;
        bare.fluxR = bare.fluxG = bare.fluxB = 1.0f;
        s.stars.push_back(bare);
        return s;
    }();
    return scene;
}

// The first, middle and last pose into a frame of at most 48 x 32 with at
// most 2 samples on the calling thread; every sample must end in 0..1.
void renderSome(const std::vector<qve::Camera3D>& frames, qve::FlightRenderSettings settings) {
    if (frames.empty()) return;
    settings.width = std::min(settings.width, 48);
    settings.height = std::min(settings.height, 32);
    settings.samples = std::min(settings.samples, 2);
    settings.threads = 1;
    const std::size_t picks[3] = {0, frames.size() / 2, frames.size() - 1};
    qve::Image out;
    for (std::size_t at : picks) {
        if (!qve::renderFlightFrame(tinyScene(), frames[at], settings, out)) std::abort();
        if (out.width != std::max(1, settings.width) || out.height != std::max(1, settings.height)) std::abort();
        for (float v : out.samples)
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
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

        // The compiled flight is the expansion, or refused when it was cut
        // at the frame bound.
        qve::CompiledFlight flight;
        std::string compileError;
        if (qve::compileFlightPath(text, flight, &compileError)) {
            if (flight.frames.size() != frames.size()) std::abort();
            renderSome(flight.frames, flight.render);
        } else if (!locatedOrFinal(compileError) && compileError != "the path has no frames") {
            std::abort();
        }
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
    renderSome(frames, qve::FlightRenderSettings());
    return 0;
}
