// The 2.5D flyby script language: one statement a line, compiled for a
// source image size into camera frames. Inputs by const reference; errors
// go into a caller-owned list (cleared first) with 1-based source lines, and
// every error of a script is reported in one pass.
#pragma once

#include "animation/flyby_program.h"

#include <string>
#include <vector>

namespace qve {

struct QVFlybyScript {
    // wigglePeriod is the sway period in frames when the script sets none;
    // loopAmplitude >= 0 asks for a closed path to be completed to the end
    // of its sway cycle (with that amplitude when the script sets none).
    // frameWidth and frameHeight (>= 1) cap the view size used for clamping.
    // frameLimit bounds the frames and the unrolled statements (at most
    // kMaxFlybyFrames); callers that only probe scripts pass a smaller one.
    static QVFlybyProgram Compile(const std::string& text, int sourceWidth, int sourceHeight,
                                  int defaultFps, std::vector<QVFlybyError>& errors,
                                  int wigglePeriod, double loopAmplitude,
                                  int frameWidth, int frameHeight,
                                  int frameLimit = kMaxFlybyFrames);
};

// Compiles only to measure: frame count and playing time in seconds (each
// frame lasting 1 / its fps, 24 for an fps <= 0). Outputs may be null.
bool validateFlybyScript(const std::string& text, int sourceWidth, int sourceHeight,
                         int defaultFps, std::vector<QVFlybyError>& errors,
                         int* frameCount, double* seconds, int frameWidth, int frameHeight);

} // namespace qve
