#include "engine/image.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qve {

namespace {
int32_t positiveOrZero(int32_t v) { return v > 0 ? v : 0; }
} // namespace

Image::Image(int32_t w, int32_t h, int32_t c)
    : Image(w, h, c == 1 ? 3 : 1, c) {}

Image::Image(int32_t w, int32_t h, int32_t ch, int32_t c) {
    allocate(w, h, ch, c);
}

// Move assignment keeps the fields (value semantics callers rely on) and
// only steals the storage.
Image::Image(Image&& other) noexcept
    : width(other.width), height(other.height), channels(other.channels),
      color(other.color), samples(std::move(other.samples)) {
    other.samples.clear();
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        width = other.width;
        height = other.height;
        channels = other.channels;
        color = other.color;
        samples = std::move(other.samples);
        other.samples.clear();
    }
    return *this;
}

void Image::allocate(int32_t w, int32_t h, int32_t ch, int32_t c) {
    const int32_t nw = positiveOrZero(w), nh = positiveOrZero(h), nc = positiveOrZero(ch);
    // Three 31-bit factors can wrap a 64-bit count to a small number, which
    // would leave an image whose planes run past its samples.
    size_t count = 0;
    if (__builtin_mul_overflow(size_t(nw), size_t(nh), &count) ||
        __builtin_mul_overflow(count, size_t(nc), &count))
        throw std::length_error("qve::Image: sample count overflows");
    samples.assign(count, 0.0f);
    width = nw;
    height = nh;
    channels = nc;
    color = c;
}

void Image::zero() { std::fill(samples.begin(), samples.end(), 0.0f); }

} // namespace qve
