// Finished stereo outputs built on the eye renderer: red/cyan anaglyphs,
// side-by-side pairs, packed stereo frames for export and the frames of the
// parallax-motion ("wiggle") animation. Inputs by const reference; each
// output is a caller-owned image that the call replaces; star inputs are
// optional pointers that may be null (a star layer image takes precedence
// over a star sprite list). Nothing here reports errors or keeps state.
#pragma once

#include "engine/image.h"
#include "engine/params.h"
#include "stars/star_records.h"

#include <functional>
#include <vector>

namespace qve {

// Mixes two views of one size into a 3-channel colour anaglyph by mode
// (0 colour, also any value outside 1..3; 1 half-colour; 2 grey;
// 3 optimised least-squares matrices), then multiplies red, green and blue
// by their gains and clamps to [0, 1]. Views with fewer than 3 channels are
// read as grey. A right view of another size than the left one gives a
// black picture of the left view's size.
void composeAnaglyph(const Image& left, const Image& right, Image& out, int mode,
                     double gainRed, double gainGreen, double gainBlue);

// The eye views of the two renders below, kept by a caller that renders
// again and again (the preview), so that their storage is reused instead
// of a fresh whole-image allocation being touched every time. Its contents
// between calls mean nothing. The warped depths of star occlusion are
// kept the same way.
struct StereoScratch {
    Image left, right;
    Image leftDepth, rightDepth;
};

// Both eyes from the parameter record, composed by anaglyphMode (eyes
// traded when swapEyes is on). scratch, when given, holds the eye views.
void renderAnaglyph(const Image& source, const Image& depth, const QVParams& params, Image& out,
                    const std::vector<Star>* stars, const std::function<void(double)>& progress,
                    const Image* starLayer, const Image* starLayerDepth,
                    double gainRed, double gainGreen, double gainBlue, StereoScratch* scratch = nullptr);

// Both eyes placed side by side at double width: 3 colour channels for a
// colour source, else 1 grey channel. swapEyes puts the right eye first.
// scratch, when given, holds the eye views.
void renderSideBySide(const Image& source, const Image& depth, const QVParams& params, Image& out,
                      const std::vector<Star>* stars, const std::function<void(double)>& progress,
                      const Image* starLayer, const Image* starLayerDepth, StereoScratch* scratch = nullptr);

// Two finished views, each resized to eyeWidth x eyeHeight where it differs,
// packed side by side or top and bottom into a 3-channel colour frame. A
// view with fewer channels repeats its last one; a view without samples
// stays black.
void assembleStereoPair(const Image& first, const Image& second, Image& out,
                        bool sideBySide, int eyeWidth, int eyeHeight);

// Frame `frame` of a `frames`-long period of parallax motion: a sweep of
// `amplitude` one-eye displacements along wigglePathAngle, or a circle with
// wiggleCircular, negated with swapEyes, plus eyeOffset horizontally (0 for a
// plain frame, +1 / -1 for the eyes of a stereo animation).
void renderWiggleFrame(const Image& source, const Image& depth, int frame, int frames,
                       double amplitude, double convergence, const QVParams& params, Image& out,
                       const std::vector<Star>* stars, const Image* starLayer,
                       const Image* starLayerDepth, double eyeOffset);

} // namespace qve
