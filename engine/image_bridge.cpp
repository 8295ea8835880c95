// The only place where engine images meet QImage.
#include "engine/image.h"
#include "engine/simd_clones.h"

#include <QImage>

#include <bit>
#include <cmath>
#include <cstdint>

namespace qve {

namespace {
// Three planes from the interleaved samples of a converted picture; `unit`
// turns one stored sample into the engine's 0..1.
template <typename Sample, int Stride, typename Unit>
void planesFromInterleaved(const QImage& converted, Unit unit, Image& out) {
    out.allocate(converted.width(), converted.height(), 3, 1);
    const int w = out.width;
    float* r = out.plane(0);
    float* g = out.plane(1);
    float* b = out.plane(2);
    for (int y = 0; y < out.height; ++y) {
        const Sample* line = reinterpret_cast<const Sample*>(converted.constScanLine(y));
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            r[row + x] = unit(line[Stride * x + 0]);
            g[row + x] = unit(line[Stride * x + 1]);
            b[row + x] = unit(line[Stride * x + 2]);
        }
    }
}
} // namespace

namespace {
void fromQImageInto(const QImage& picture, Image& out) {
    if (picture.isNull()) {
        emptyKeepingStorage(out);
        return;
    }
    planesFromInterleaved<uchar, 3>(picture.convertToFormat(QImage::Format_RGB888),
                                    [](uchar v) { return float(v) * kByteToUnit; }, out);
}
} // namespace

Image fromQImage(const QImage& picture) {
    Image out;
    fromQImageInto(picture, out);
    return out;
}

namespace {
bool hasDeepSamples(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}
} // namespace

void fromQImageKeepingDepth(const QImage& picture, Image& out) {
    if (picture.isNull() || !hasDeepSamples(picture.format())) {
        fromQImageInto(picture, out);
        return;
    }
    // Alpha is dropped as the 8-bit path drops it: premultiplied pictures are
    // un-premultiplied first by the conversion.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGBX64);
    if (rgb.isNull()) {
        emptyKeepingStorage(out);
        return;
    }
    planesFromInterleaved<quint16, 4>(rgb, [](quint16 v) { return float(v) / 65535.0f; }, out);
}

Image fromQImageKeepingDepth(const QImage& picture) {
    Image out;
    fromQImageKeepingDepth(picture, out);
    return out;
}

namespace {
// The byte of one sample: v * 255 rounded half up, limited to 0..255, and
// 0 for a NaN. Written with selects so that rows convert in vector
// registers: a NaN or negative value fails the first test, +inf and
// everything from 255.5 up the second.
QV_SIMD_INLINE uint32_t toByte(float v) {
    float scaled = v * 255.0f + 0.5f;
    scaled = scaled >= 0.0f ? scaled : 0.0f;
    scaled = scaled < 256.0f ? scaled : 255.0f;
    return uint32_t(int32_t(scaled));  // truncation toward zero, 0..255
}

// One RGBA8888 scan line (bytes R, G, B, A in memory) from three rows.
template <int L>
QV_SIMD_INLINE void packRowKernel(const float* r, const float* g, const float* b, int w, uchar* line) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t* const pixels = reinterpret_cast<uint32_t*>(line);  // scan lines are 32-bit aligned
        for (int x = 0; x < w; ++x)
            pixels[x] = toByte(r[x]) | toByte(g[x]) << 8 | toByte(b[x]) << 16 | 0xFF000000u;
    } else {
        for (int x = 0; x < w; ++x) {
            line[4 * x + 0] = uchar(toByte(r[x]));
            line[4 * x + 1] = uchar(toByte(g[x]));
            line[4 * x + 2] = uchar(toByte(b[x]));
            line[4 * x + 3] = 255;
        }
    }
}
QV_SIMD_DISPATCH(void, packRow, packRowKernel, (const float* r, const float* g, const float* b, int w, uchar* line),
                 (r, g, b, w, line))

// One RGB32 scan line (0xFFRRGGBB words) from three rows.
template <int L>
QV_SIMD_INLINE void packScreenRowKernel(const float* r, const float* g, const float* b, int w, uchar* line) {
    uint32_t* const pixels = reinterpret_cast<uint32_t*>(line);  // scan lines are 32-bit aligned
    for (int x = 0; x < w; ++x) pixels[x] = toByte(r[x]) << 16 | toByte(g[x]) << 8 | toByte(b[x]) | 0xFF000000u;
}
QV_SIMD_DISPATCH(void, packScreenRow, packScreenRowKernel,
                 (const float* r, const float* g, const float* b, int w, uchar* line), (r, g, b, w, line))

// Every row of the image into the picture's scan lines, one channel read as grey.
void packRows(const Image& image, QImage& picture,
              void (*pack)(const float* r, const float* g, const float* b, int w, uchar* line)) {
    const bool grey = image.channels < 3;
    const float* r = image.plane(0);
    const float* g = grey ? r : image.plane(1);
    const float* b = grey ? r : image.plane(2);
    const int w = image.width;
    for (int y = 0; y < image.height; ++y) {
        const size_t row = size_t(y) * size_t(w);
        pack(r + row, g + row, b + row, w, picture.scanLine(y));
    }
}
} // namespace

QImage toQImage(const Image& image) {
    if (image.empty()) return QImage();
    QImage out(image.width, image.height, QImage::Format_RGBA8888);
    // The toolkit gives a null picture when it cannot hold the size; its
    // scan lines would then be null.
    if (out.isNull()) return QImage();
    adviseHugePages(out.bits(), size_t(out.sizeInBytes()));
    packRows(image, out, packRow);
    return out;
}

void toScreenImage(const Image& image, QImage& picture) {
    if (image.empty()) {
        picture = QImage();
        return;
    }
    // A shared picture is someone else's value too: writing into it would
    // change theirs, and the detach would copy what is overwritten anyway.
    if (!picture.isDetached() || picture.format() != QImage::Format_RGB32 || picture.width() != image.width ||
        picture.height() != image.height) {
        picture = QImage();
        picture = QImage(image.width, image.height, QImage::Format_RGB32);
        if (picture.isNull()) return;
        adviseHugePages(picture.bits(), size_t(picture.sizeInBytes()));
    }
    packRows(image, picture, packScreenRow);
}

} // namespace qve
