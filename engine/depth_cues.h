// The depth build from image cues: lightness, local structure, narrowband
// balance and an AI map mixed by weight, smoothed edge-aware, normalised;
// then colour-to-depth entries, the star-mask pull, an external map, the
// object fit and the depth-editor model. Inputs by const reference, every
// result replaces a caller-owned image (1 channel, 1 = near). Nothing fails:
// absent or empty inputs switch their step off. Progress callbacks receive
// 0..1, the log callback stage names; either may be empty.
#pragma once

#include "engine/guided_filter.h"
#include "engine/image.h"
#include "engine/params.h"

#include <functional>
#include <string>
#include <vector>

namespace qve {

// Optional layers of a build; each counts only when not null and at least
// 1 x 1 x 1. The caller keeps them alive during the call.
struct DepthInputs {
    const Image* starless = nullptr;      // cue source when starInputMode is 2 or 3
    const Image* starMask = nullptr;      // pulled to the star plane when starInputMode is 1
    const Image* externalDepth = nullptr; // loaded or painted depth map
    const Image* depthModel = nullptr;    // rendered depth-editor model
    const Image* aiDepth = nullptr;       // AI depth map
};

// One colour-to-depth entry: pixels near the colour get the depth.
struct ColorDepthEntry {
    bool enabled = false;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float range = 0.0f; // colour distance at which the match fades out
    float depth = 0.0f;
};

// Records "enabled,red,green,blue,range,depth" separated by ";", numbers
// with "." as decimal point whatever the locale; blanks may precede a
// number but not a comma. Records with fewer than six fields are skipped.
void parseColorDepthEntries(const std::string& text, std::vector<ColorDepthEntry>& entries);

// What one cue build leaves for the next, kept by a caller that builds
// again and again from pictures of one size: the storage of every
// full-size working plane (fresh memory is slow to touch), and the
// lightness of the cue source with the samples it was read from. The
// caller names the state of the source picture by sourceRevision, a number
// it changes whenever the picture's samples may have changed (0: unknown);
// at the revision the lightness was read at it is taken as it is, at any
// other it is read again where the samples differ from the ones kept. Its
// blur for the structure cue and the guided filter's statistics are kept
// the same way, for the lightness they came from and their sigma. Builds
// with a scratch give the same bits as builds without.
struct DepthCueScratch {
    uint64_t sourceRevision = 0;
    Image lightness, lightnessSeen;
    uint64_t lightnessRevision = 0;
    // A caller that keeps earlier pictures of the source itself names one
    // here for the next build, with its revision: the lightness read at
    // that revision is brought to the source against it, and no copy of
    // the source is kept (lightnessSeen stays empty). Taken by the build.
    const Image* priorSource = nullptr;
    uint64_t priorRevision = 0;
    // The lightness blurred at blurredScale, from the lightness of
    // blurredRevision (0: nothing kept).
    Image blurred;
    float blurredScale = 0.0f;
    uint64_t blurredRevision = 0;
    GuidedFilterScratch filter;
};

void buildDepthCues(const Image& source, const QVParams& params, const DepthInputs& inputs, Image& depth,
                    const std::function<void(double)>& progress = {},
                    const std::function<void(const std::string&)>& log = {}, DepthCueScratch* scratch = nullptr);

// Moves the object above the background floor to the manual anchor depth.
void applyObjectFit(const Image& depth, const QVParams& params, Image& out);
// Whether applyObjectFit changes a sample under params; false: out is a
// copy of depth, and a caller may read depth instead.
bool objectFitActs(const QVParams& params);

// Blends inputs.depthModel into depth by depthModelMode and depthModelBlend.
void blendDepthModel(const Image& depth, const QVParams& params, const DepthInputs& inputs, Image& out);
// Whether blendDepthModel changes a sample; false: out is a copy of depth.
bool depthModelActs(const QVParams& params, const DepthInputs& inputs);

// Modes: 1 lighten, 2 darken, 3 add, 4 subtract, 5 screen, else replace.
double blendDepth(int mode, double base, double layer);

// buildDepthCues, applyObjectFit and blendDepthModel in one call.
void buildDepthMap(const Image& source, const QVParams& params, const DepthInputs& inputs, Image& out,
                   const std::function<void(double)>& progress = {});

} // namespace qve
