// The only place where engine images meet QImage.
#include "engine/image.h"

#include <QImage>

#include <cmath>

namespace qve {

namespace {
// Three planes from the interleaved samples of a converted picture; `unit`
// turns one stored sample into the engine's 0..1.
template <typename Sample, int Stride, typename Unit>
Image planesFromInterleaved(const QImage& converted, Unit unit) {
    Image out(converted.width(), converted.height(), 3, 1);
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
    return out;
}
} // namespace

Image fromQImage(const QImage& picture) {
    if (picture.isNull()) return Image();
    return planesFromInterleaved<uchar, 3>(picture.convertToFormat(QImage::Format_RGB888),
                                           [](uchar v) { return float(v) * kByteToUnit; });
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

Image fromQImageKeepingDepth(const QImage& picture) {
    if (picture.isNull() || !hasDeepSamples(picture.format())) return fromQImage(picture);
    // Alpha is dropped as the 8-bit path drops it: premultiplied pictures are
    // un-premultiplied first by the conversion.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGBX64);
    if (rgb.isNull()) return Image();
    return planesFromInterleaved<quint16, 4>(rgb, [](quint16 v) { return float(v) / 65535.0f; });
}

namespace {
inline uchar toByte(float v) {
    if (std::isnan(v)) return 0;
    const float scaled = v * 255.0f + 0.5f;
    if (!(scaled < 256.0f)) return 255;  // also catches +inf before the cast
    if (scaled < 0.0f) return 0;
    const int t = int(scaled);  // truncation toward zero
    return uchar(t < 0 ? 0 : (t > 255 ? 255 : t));
}
} // namespace

QImage toQImage(const Image& image) {
    if (image.empty()) return QImage();
    QImage out(image.width, image.height, QImage::Format_RGBA8888);
    // The toolkit gives a null picture when it cannot hold the size; its
    // scan lines would then be null.
    if (out.isNull()) return QImage();
    const bool grey = image.channels < 3;
    const float* r = image.plane(0);
    const float* g = grey ? r : image.plane(1);
    const float* b = grey ? r : image.plane(2);
    const int w = image.width;
    for (int y = 0; y < image.height; ++y) {
        uchar* line = out.scanLine(y);
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            line[4 * x + 0] = toByte(r[row + x]);
            line[4 * x + 1] = toByte(g[row + x]);
            line[4 * x + 2] = toByte(b[row + x]);
            line[4 * x + 3] = 255;
        }
    }
    return out;
}

} // namespace qve
