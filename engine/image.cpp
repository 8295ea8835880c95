#include "engine/image.h"

#include <algorithm>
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
    width = positiveOrZero(w);
    height = positiveOrZero(h);
    channels = positiveOrZero(ch);
    color = c;
    samples.assign(size_t(width) * size_t(height) * size_t(channels), 0.0f);
}

void Image::zero() { std::fill(samples.begin(), samples.end(), 0.0f); }

} // namespace qve
