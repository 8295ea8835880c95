// Whole-image primitives shared by the depth build, the renderers and the
// star detector. Inputs by const reference; results go into caller-owned
// images (re-dimensioned by the call) or, for the blur, in place. None of
// them reports an error: empty inputs and non-positive sizes give empty or
// all-zero results. Each call allocates its own scratch and keeps no state.
#pragma once

#include "engine/image.h"

#include <cstdint>
#include <functional>

namespace qve {

// Area-average resampling. Enlarging repeats samples (one-sample blocks),
// shrinking takes the plain mean of every source sample in the cell. To the
// unchanged size the output is an exact copy (out may then be src itself);
// otherwise out must be another image and gets 3 channels with color 1 when
// src has 3 or more, else 1 channel with color 0.
void resizeImage(const Image& src, int32_t newWidth, int32_t newHeight, Image& out);

// Separable Gaussian blur of every plane, edges clamped. eps is the tail
// fraction cut off by the radius (outside (0, 1) it becomes 0.01; every
// caller passes 0.01). A non-positive sigma leaves the image untouched.
// progress, when set, receives the fraction of rows and columns done every
// 64 of them.
void gaussianBlur(Image& image, float sigma, float eps,
                  const std::function<void(double)>& progress = {});

// The same blur of every plane of src into dst, which takes src's shape
// (its storage reused where large enough): the bits gaussianBlur gives a
// copy of src, without the copy.
void gaussianBlurInto(const Image& src, Image& dst, float sigma, float eps = 0.01f,
                      const std::function<void(double)>& progress = {});

// The same blur of plane `channel` of src into dst, which becomes one plane
// of src's size (its storage reused where large enough): the bits
// gaussianBlur gives a copy of that plane, without the copy. A plane src
// does not have gives zeros.
void gaussianBlurPlane(const Image& src, int channel, Image& dst, float sigma, float eps = 0.01f,
                       const std::function<void(double)>& progress = {});

// The sRGB decoding curve of count samples, each exactly
// v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4f) in single
// precision, the C library's power bit for bit. out may be v.
void srgbToLinear(const float* v, std::size_t count, float* out);

// CIE L* / 100 (0..1) of an sRGB picture, Rec. 709 luminance from planes
// 0..2, or from plane 0 for 1- and 2-channel images. out must be another
// image; it becomes 1 channel with color 0.
void lightness(const Image& src, Image& out);

// The same for a picture that changed in places: seen and out hold a
// picture and its lightness (as lightness(seen, out) left them); both are
// brought to src, reading again only the runs of samples where src
// differs from seen, bit for bit. Where seen and out do not have src's
// shape, both are made afresh. out must be neither src nor seen.
void refreshLightness(const Image& src, Image& seen, Image& out);

// The same where the caller keeps the picture out was read from: seen is
// left as it is. Where seen and out do not have src's shape, out is read
// afresh.
void refreshLightnessFrom(const Image& src, const Image& seen, Image& out);

} // namespace qve
