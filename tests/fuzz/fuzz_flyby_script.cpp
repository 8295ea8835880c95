// Flyby scripts come from files, projects and the script editor, so the
// compiler sees arbitrary text. Beyond not crashing or hanging, every
// failure must be a located error, and the frames must stay within the
// camera's limits whatever the text asks for.
#include "animation/flyby_path.h"
#include "animation/flyby_script.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The program's own limit lets one input cost two million frames; a small
// one keeps every limit path reachable at a thousandth of the cost.
constexpr int kFrameLimit = 2000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
    const int W = 320, H = 200;

    std::vector<qve::QVFlybyError> errors;
    const qve::QVFlybyProgram program =
        qve::QVFlybyScript::Compile(text, W, H, 24, errors, 12, 3.0, 160, 0, kFrameLimit);
    if (program.ok != errors.empty()) std::abort();
    for (const qve::QVFlybyError& e : errors)
        if (e.line < 1 || e.line > lines || e.message.empty()) std::abort();
    if (program.frames.size() > std::size_t(kFrameLimit)) std::abort();
    for (const FlybyFrame& f : program.frames) {
        if (!(f.zoom >= 0.05 && f.zoom <= 32.0)) std::abort();
        if (!(f.x >= 0.0 && f.x <= W && f.y >= 0.0 && f.y <= H)) std::abort();
        if (f.fps < 1 || f.fps > 240) std::abort();
        if (f.sourceLine < 1 || f.sourceLine > lines) std::abort();
        if (!(f.phase >= 0.0 && f.phase < 6.2832)) std::abort();
    }

    // The path form either expands or says why, and never leaves a half map.
    std::string expanded;
    std::vector<qve::QVFlybyError> pathErrors;
    qve::FlybyLineMap map;
    const bool expandedOk = qve::expandPathForm(text, expanded, pathErrors, &map);
    if (expandedOk != pathErrors.empty()) std::abort();
    if (!expandedOk && (!map.empty() || expanded != text)) std::abort();

    // Rescaling keeps the line structure.
    const std::string scaled = qve::scaleFlybyScriptCoordinates(text, 1.7, 0.3);
    if (std::count(scaled.begin(), scaled.end(), '\n') != lines - 1) std::abort();
    return 0;
}
