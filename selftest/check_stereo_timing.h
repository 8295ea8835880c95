// The depth-warp speck check "--selftest-warpcomb" (a detector of one-sample
// bright specks in warped views, its positive control, two clean controls
// and measured cases) and the wiggle-timing check "--selftest-wigglefps" (a
// sway period given at a wiggle frame rate compiles to the same motion at
// any video frame rate). The renderer, the detector and the script
// compiler are handed in, so a test can give a faulty one.
#pragma once

#include "animation/flyby_program.h"
#include "engine/image.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

// Warp settings as the renderer takes them after source and depth.
struct WarpView {
    double strength = 0.0;
    double eye = 1.0;
    double zoomGain = 0.0;
    bool splat = false;
};
using WarpRenderer = std::function<void(const qve::Image& source, const qve::Image& depth, qve::Image& out, const WarpView&)>;
WarpRenderer programWarpRenderer();

// Samples above 0.6 with a sample below 0.4 within `reach` on both sides.
using SpeckCounter = std::function<long(const qve::Image& view, int reach)>;
long countSpecks(const qve::Image& view, int reach);

// The printed lines and the failure count.
int warpCombItems(QString* out, const WarpRenderer& render, const SpeckCounter& specks);
// 0 when the detector and both controls held ("measured"), else 1.
int runWarpCombSelfTest(const WarpRenderer& render = programWarpRenderer(),
                        const SpeckCounter& specks = countSpecks);

// (script, video fps, errors) -> compiled program for a 2000 x 1500 source.
using FlybyCompiler =
    std::function<qve::QVFlybyProgram(const std::string& script, int fps, std::vector<qve::QVFlybyError>& errors)>;
FlybyCompiler programFlybyCompiler();

int wiggleFpsItems(QString* out, const FlybyCompiler& compile);
// 0 when every case passed, else 1.
int runWiggleFpsSelfTest(const FlybyCompiler& compile = programFlybyCompiler());
