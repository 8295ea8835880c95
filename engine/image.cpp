#include "engine/image.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qve {

namespace {
int32_t positiveOrZero(int32_t v) { return v > 0 ? v : 0; }
} // namespace

Image::Image(int32_t w, int32_t h, int32_t c)
    : Image(w, h, c == 1 ? 3 : 1, c) {}

Image::Image(int32_t w, int32_t h, int32_t ch, int32_t c) {
    allocate(w, h, ch, c);
}

void adviseHugePages(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Below this the saving is small and the block may share its pages
    // with other allocations.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    constexpr std::size_t kSmallest = 8 * kHugePage;
    if (block == nullptr || bytes < kSmallest) return;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~std::uintptr_t(kHugePage - 1);
    // Advice only: where the system declines, pages stay as they are.
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

Image::Image(const Image& other)
    : width(other.width), height(other.height), channels(other.channels), color(other.color) {
    reserveUntouched(samples, other.samples.size());
    samples.assign(other.samples.begin(), other.samples.end());
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        // The samples first, so a failed copy leaves this image whole.
        if (samples.capacity() >= other.samples.size()) {
            samples.assign(other.samples.begin(), other.samples.end());
        } else {
            std::vector<float> copy;
            reserveUntouched(copy, other.samples.size());
            copy.assign(other.samples.begin(), other.samples.end());
            samples.swap(copy);
        }
        width = other.width;
        height = other.height;
        channels = other.channels;
        color = other.color;
    }
    return *this;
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
    reserveUntouched(samples, count);
    samples.resize(count);
    width = nw;
    height = nh;
    channels = nc;
    color = c;
}

void Image::zero() { std::fill(samples.begin(), samples.end(), 0.0f); }

void emptyKeepingStorage(Image& image) {
    image.width = image.height = image.channels = 0;
    image.color = 0;
    image.samples.clear();
}

} // namespace qve
