/*
 * Builds cache key text and adds star light onto images. The composite goes into a new image of
 * the starless size, working plane by plane with the stars layer read directly or through a
 * nearest-neighbour lookup. The in-place addition instead demands equal sizes and changes its
 * target.
 */
#include "mainwindow/star_layers.h"

#include <algorithm>
#include <cstdint>

// Values that agree after rounding share a key: 0.12345678 and 0.12345681 both give 0.1234568.
QString keyNumber(double v) { return QString::number(v, 'g', 7); }

QString erasureKey(const std::vector<qve::StarErasure>& erasures) {
    if (erasures.empty()) return QStringLiteral("e0");
    QString key = QStringLiteral("e%1").arg(erasures.size());
    // Erasures are written in list order, so the same set in another order gives another key.
    for (const qve::StarErasure& e : erasures) {
        key += QStringLiteral(":%1,%2,%3,%4,%5")
                   .arg(QString::number(e.x, 'g', 10), QString::number(e.y, 'g', 10),
                        QString::number(e.radius, 'g', 6), QString::number(e.feather, 'g', 6))
                   .arg(e.mode);
    }
    return key;
}

qve::Image composeStarLayers(const qve::Image& starless, const qve::Image& stars) {
    if (starless.empty()) return qve::Image();
    // Two-channel input counts as mono: only its plane 0 is read, and beside a colour layer that
    // plane feeds all three outputs.
    const bool colour = starless.channels > 2 || stars.channels > 2;
    const int channels = colour ? 3 : 1;
    qve::Image out(starless.width, starless.height, channels, colour ? 1 : 0);
    const int64_t w = starless.width;
    const int64_t h = starless.height;
    const bool haveStars = !stars.empty();
    const bool sameSize = haveStars && stars.width == starless.width && stars.height == starless.height;
    const int64_t sw = stars.width;
    const int64_t sh = stars.height;
    // Column lookup once per call: row and column products stay in 64 bits,
    // so sides above 46 000 pixels do not overflow.
    std::vector<int64_t> columns;
    if (haveStars && !sameSize) {
        columns.resize(size_t(w));
        // Multiplying before dividing keeps the fraction until the end: with w = 4 and sw = 6,
        // columns 0 to 3 read 0, 1, 3 and 4.
        for (int64_t x = 0; x < w; ++x) columns[size_t(x)] = std::min(x * sw / w, sw - 1);
    }
    for (int c = 0; c < channels; ++c) {
        const float* base = starless.plane(starless.channels >= 3 ? c : 0);
        const float* add = haveStars ? stars.plane(stars.channels >= 3 ? c : 0) : nullptr;
        float* dst = out.plane(c);
        for (int64_t y = 0; y < h; ++y) {
            const float* baseRow = base + y * w;
            float* dstRow = dst + y * w;
            if (!add) {
                // With 1.0f as the first argument, a NaN sample compares false and comes out as 1.
                for (int64_t x = 0; x < w; ++x) dstRow[x] = std::min(1.0f, baseRow[x]);
                continue;
            }
            if (sameSize) {
                const float* addRow = add + y * w;
                for (int64_t x = 0; x < w; ++x) dstRow[x] = std::min(1.0f, baseRow[x] + addRow[x]);
            } else {
                const int64_t sy = std::min(y * sh / h, sh - 1);
                const float* addRow = add + sy * sw;
                for (int64_t x = 0; x < w; ++x)
                    dstRow[x] = std::min(1.0f, baseRow[x] + addRow[columns[size_t(x)]]);
            }
        }
    }
    return out;
}

void addImageClamped(qve::Image& target, const qve::Image& addend) {
    if (target.empty() || addend.empty()) return;
    if (target.width != addend.width || target.height != addend.height) return;
    // Unlike the composite, a mono addend is not spread over a colour target: only plane 0
    // changes.
    const int planes = std::min(target.channels, addend.channels);
    const size_t n = target.planeSize();
    for (int c = 0; c < planes; ++c) {
        float* dst = target.plane(c);
        const float* src = addend.plane(c);
        for (size_t i = 0; i < n; ++i) dst[i] = std::min(1.0f, dst[i] + src[i]);
    }
}
