/*
 * Turns the pixel list of a detected region into a small cut-out of the image with a coverage
 * value per pixel. The margin is fixed first, then the clipped box, then a mask of the region
 * inside it. The mask decides which pixels are copied at full coverage and feeds a summed-area
 * table that gives the surroundings partial coverage. A final blur softens the coverage alone,
 * never the colours. With hard edges the table and the blur are skipped, so pixels outside the
 * region stay zero in both arrays.
 */
#include "stars/sprite_extraction.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qve {

void extractStarSprite(Star& star, std::span<const int32_t> regionPixels,
                       int minX, int minY, int maxX, int maxY,
                       int width, int height, int channels,
                       const StarDetectParams& params,
                       StarPixelReader readPixel, StarPixelTest excluded)
{
    // The margin base is a fifth of the longer extent, rounded up and capped by glowMarginMax: an
    // extent of 12 gives (12 + 4) / 5 = 3, and with edgeGlow 1 the margin is trunc(3.5) = 3. A
    // one-pixel region has e = 0 and still gets base 1.
    const int e = (std::max(maxX - minX, maxY - minY) + 4) / 5;
    int m = 0;
    if (params.softEdges) {
        int base = std::max(params.glowMarginMax, 1);
        base = e >= 1 ? std::min(base, e) : 1;
        const double scaled = std::trunc(base * params.edgeGlow + 0.5);
        // A non-finite glow factor gives no margin instead of an undefined
        // conversion.
        m = std::isfinite(scaled) ? int(std::clamp(scaled, 0.0, 128.0)) : 0;
    }

    const int x0 = std::max(minX - m, 0);
    const int y0 = std::max(minY - m, 0);
    const int x1 = std::min(maxX + m, width - 1);
    const int y1 = std::min(maxY + m, height - 1);
    star.boxX = x0;
    star.boxY = y0;
    star.boxW = x1 - x0 + 1;
    star.boxH = y1 - y0 + 1;
    if (star.boxW <= 0 || star.boxH <= 0) {
        // Bounds that miss the image (or are inverted) leave no box at all
        // rather than a negative one.
        star.boxW = 0;
        star.boxH = 0;
        star.pixels.clear();
        star.alpha.clear();
        return;
    }
    const int bw = star.boxW;
    const int bh = star.boxH;
    const std::size_t boxPixels = std::size_t(bw) * std::size_t(bh);
    const std::size_t nch = std::size_t(std::max(channels, 0));
    star.pixels.assign(boxPixels * nch, 0.0f);
    star.alpha.assign(boxPixels, 0.0f);

    std::vector<unsigned char> member(boxPixels, 0);
    // Duplicates in the list only set the same flag again, so they cannot raise the coverage
    // counts.
    for (const int32_t p : regionPixels) {
        if (p < 0) continue;
        const int row = int(p / width);
        const int col = int(p % width);
        // Pixels outside the box (inconsistent bounds) are ignored.
        if (col < x0 || col > x1 || row < y0 || row > y1) continue;
        member[std::size_t(row - y0) * std::size_t(bw) + std::size_t(col - x0)] = 1;
    }

    const bool soft = params.softEdges && m > 0;
    // The table has an extra zero row and column, so windows touching the top or left of the box
    // need no special case.
    std::vector<int32_t> sat;
    const std::size_t satW = std::size_t(bw) + 1;
    if (soft) {
        sat.assign(satW * (std::size_t(bh) + 1), 0);
        for (int j = 0; j < bh; ++j) {
            int32_t rowSum = 0;
            for (int i = 0; i < bw; ++i) {
                rowSum += member[std::size_t(j) * std::size_t(bw) + std::size_t(i)];
                sat[std::size_t(j + 1) * satW + std::size_t(i + 1)] =
                    sat[std::size_t(j) * satW + std::size_t(i + 1)] + rowSum;
            }
        }
    }
    const int window = 2 * m + 1;
    // The divisor stays the full window area even where the box cuts the window off, so the
    // missing part counts as uncovered: with m = 3, 14 members give 14 / 49, about 0.29.
    const float windowArea = float(window) * float(window);

    for (int j = 0; j < bh; ++j) {
        for (int i = 0; i < bw; ++i) {
            const std::size_t b = std::size_t(j) * std::size_t(bw) + std::size_t(i);
            const int64_t index = int64_t(y0 + j) * int64_t(width) + int64_t(x0 + i);
            float* const dst = star.pixels.data() + b * nch;
            if (member[b]) {
                star.alpha[b] = 1.0f;
                readPixel(index, dst);
                continue;
            }
            if (soft) {
                const int ia = std::max(i - m, 0);
                const int ib = std::min(i + m, bw - 1) + 1;
                const int ja = std::max(j - m, 0);
                const int jb = std::min(j + m, bh - 1) + 1;
                const int32_t count = sat[std::size_t(jb) * satW + std::size_t(ib)] -
                                      sat[std::size_t(ja) * satW + std::size_t(ib)] -
                                      sat[std::size_t(jb) * satW + std::size_t(ia)] +
                                      sat[std::size_t(ja) * satW + std::size_t(ia)];
                star.alpha[b] = float(count) / windowArea;
                if (!excluded(index)) readPixel(index, dst);
            } else if (params.softEdges) {
                // The margin came out as 0, so alpha is still 0 here; the colour is needed because
                // the feathering below can spread coverage onto this pixel.
                if (!excluded(index)) readPixel(index, dst);
            }
        }
    }

    if (!params.softEdges) return;
    const double fr = std::trunc(std::max(1, m / 2) * params.edgeSoftness + 0.5);
    if (!(fr >= 1.0)) return;
    const int f = int(std::min(fr, 16.0));

    // The blur runs along rows into tmp, then down columns back into alpha, so neither pass reads
    // a value it has already averaged. Near an edge it divides by the samples present, which keeps
    // uniform coverage uniform.
    std::vector<float> tmp(boxPixels);
    for (int j = 0; j < bh; ++j) {
        const float* const row = star.alpha.data() + std::size_t(j) * std::size_t(bw);
        for (int i = 0; i < bw; ++i) {
            const int a = std::max(i - f, 0);
            const int b = std::min(i + f, bw - 1);
            double sum = 0.0;
            for (int t = a; t <= b; ++t) sum += row[t];
            tmp[std::size_t(j) * std::size_t(bw) + std::size_t(i)] = float(sum / (b - a + 1));
        }
    }
    for (int i = 0; i < bw; ++i) {
        for (int j = 0; j < bh; ++j) {
            const int a = std::max(j - f, 0);
            const int b = std::min(j + f, bh - 1);
            double sum = 0.0;
            for (int t = a; t <= b; ++t) sum += tmp[std::size_t(t) * std::size_t(bw) + std::size_t(i)];
            star.alpha[std::size_t(j) * std::size_t(bw) + std::size_t(i)] = float(sum / (b - a + 1));
        }
    }
}

} // namespace qve
