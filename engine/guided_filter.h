// Edge-preserving smoothing of a depth map steered by a guide picture: the
// guided image filter with Gaussian-weighted local means (the engine's
// blur) in place of box means. The guide is passed by const reference, the
// filtered image is changed in place; no error is reported.
#pragma once

#include "engine/image.h"

#include <cstdint>
#include <functional>

namespace qve {

// Filters the first plane of image, guided by the first plane of guide
// (normally the photograph's lightness). Both need at least
// guide.width * guide.height samples in their first plane and are expected
// to be the same size. radius is the standard deviation of the mean filters
// in pixels (0 or below: no smoothing, the image comes back unchanged); eps
// regularises the local linear model, larger values smoothing across more
// guide edges. progress, when set, receives 0..1 and finally 1.0.
void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress = {});

// The same with the mean of the guide already at hand: guideMean holds the
// guide's first plane blurred exactly as the filter would blur it
// (gaussianBlur at float(radius), eps 0.01); its storage is taken over and
// it is left empty. Gives the same bits as the form above.
void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress, Image&& guideMean);

// The filter's full-size working planes, kept by a caller that filters
// images of one size again and again: their storage is reused, so no
// fresh memory is touched. meanAhead, when set, points at the guide's
// first plane blurred exactly as the filter would blur it (meanI itself,
// or a plane of the caller's): it is read, not taken, where the guide's
// statistics are not kept, and the filter clears it. The guide's statistics (meanI and corrI) are kept for the
// next call: the caller names the state of the guide's samples by
// guideRevision, a number it changes whenever they may have changed (0:
// unknown, nothing kept), and a call with the same revision and sigma
// takes them as they are.
struct GuidedFilterScratch {
    Image meanI, corrI, meanP, work1, work2;
    const Image* meanAhead = nullptr;
    uint64_t guideRevision = 0;
    // What meanI and corrI hold (statsRevision 0: nothing).
    uint64_t statsRevision = 0;
    float statsSigma = 0.0f;
};

// The same in the scratch's planes. Gives the same bits as the forms above.
void guidedFilter(const Image& guide, Image& image, double radius, float eps,
                  const std::function<void(double)>& progress, GuidedFilterScratch& scratch);

} // namespace qve
