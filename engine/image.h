// The engine's one image type: single-precision samples, planar (plane c at
// c*w*h, row-major inside a plane), nominally 0..1 and never clamped on
// store. A plain value type; outputs are caller-owned images re-dimensioned
// with allocate(). Depth maps are 1-channel with 1 = near, 0 = far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class QImage;

namespace qve {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 0;
    int32_t color = 0;           // stored as given; never derived from channels
    std::vector<float> samples;  // width * height * channels

    Image() = default;
    // channels is 3 when color is exactly 1, else 1.
    Image(int32_t width, int32_t height, int32_t color);
    Image(int32_t width, int32_t height, int32_t channels, int32_t color);

    // Copies take fresh storage through reserveUntouched.
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;

    // Re-dimensions in place (clamping as the four-argument constructor) and
    // zeroes every sample; storage may be reused.
    void allocate(int32_t width, int32_t height, int32_t channels, int32_t color);
    void zero();
    float* plane(int c) { return samples.data() + std::size_t(c) * std::size_t(width) * std::size_t(height); }
    const float* plane(int c) const { return samples.data() + std::size_t(c) * std::size_t(width) * std::size_t(height); }
    bool empty() const { return width <= 0 || height <= 0 || channels <= 0; }
    std::size_t planeSize() const { return std::size_t(width) * std::size_t(height); }
};

// Large blocks of memory a first write will fill whole are asked for as
// transparent huge pages where the system offers them (Linux, on request):
// a fresh 288 MB image then costs one page fault per 2 MiB instead of one
// per 4 KiB, about eight times less time. Contents are never affected.
// Smaller blocks and other systems: nothing happens.
void adviseHugePages(void* block, std::size_t bytes);

// Empties v and gives it room for count elements. Storage it already has
// is kept when large enough; new storage is left untouched (see
// adviseHugePages). On failure v is left as it was.
template <typename T>
void reserveUntouched(std::vector<T>& v, std::size_t count) {
    if (v.capacity() >= count) {
        v.clear();
        return;
    }
    std::vector<T> fresh;
    fresh.reserve(count);
    adviseHugePages(fresh.data(), count * sizeof(T));
    v.swap(fresh);
}

// Leaves image empty (no size, no samples) with its storage kept for a
// later allocate().
void emptyKeepingStorage(Image& image);

// Toolkit bridge. fromQImage multiplies each byte by the single-precision
// 1/255 so that toQImage gives every byte back unchanged.
Image fromQImage(const QImage& picture);
QImage toQImage(const Image& image);
// The same bytes as toQImage in the screens' own opaque format, RGB32
// (0xFFRRGGBB), which a pixmap takes without a conversion. `picture`'s
// storage is reused when it is not shared and has the size and format;
// otherwise it is replaced. An empty image gives a null picture.
void toScreenImage(const Image& image, QImage& picture);

// Files with more than 8 bits a sample (16-bit PNG and TIFF, grey or
// colour) keep their precision: three planes of sample / 65535. Pictures of
// 8 bits or fewer go through fromQImage and come out bit for bit the same.
Image fromQImageKeepingDepth(const QImage& picture);
// The same into out, whose storage is reused where it is large enough.
void fromQImageKeepingDepth(const QImage& picture, Image& out);

// The single-precision constant every 8-bit import multiplies by.
inline constexpr float kByteToUnit = 1.0f / 255.0f;

} // namespace qve
