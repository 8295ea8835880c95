/*
 * Builds the table's rows, their export text and the sprite pictures from the star list, keeping
 * no state between calls. A star's pixels are read after a check that both lists hold its whole
 * box, made directly in the row builder and through starHasUsableSprite for the pictures.
 * Thumbnail, clipboard picture and saved picture take their colours from starToneCurve, so they
 * agree on brightness. Each row records its star's position, box and list sizes, and starForRow
 * compares these again before it hands a star out.
 */
#include "windows/star_table_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Stands for a missing value: it fails every ordered comparison, and numberText turns it into an
// empty field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int64_t boxArea(const qve::Star& s)
{
    // Without this test two negative sides would multiply to a positive area: -3 x -4 would pass
    // as 12 pixels.
    if (s.boxW <= 0 || s.boxH <= 0)
        return 0;
    // Widened before the multiplication: a 70000 x 70000 box is 4.9 billion pixels, past the
    // 32-bit range.
    return int64_t(s.boxW) * int64_t(s.boxH);
}

// Both lists hold at least n pixels (with k channels each) of the box.
bool holdsBox(const qve::Star& s, int64_t n, int k)
{
    // The pixel count is divided by k instead of multiplying n by k, so nothing can overflow. A 4
    // x 3 box of 3 channels needs 12 alphas and 36 values; 35 values give 35 / 3 = 11 and fail. k
    // must not be 0, which starChannelCount ensures.
    return n > 0 && uint64_t(s.alpha.size()) >= uint64_t(n) && uint64_t(s.pixels.size()) / uint64_t(k) >= uint64_t(n);
}

double coverageOf(float a)
{
    return a > 0.0f ? std::min(double(a), 1.0) : 0.0;  // NaN reads as 0
}

int greyOf(float a)
{
    // Rounds half away from zero: a coverage of 0.5 is 127.5 and becomes 128.
    return std::clamp(int(std::lround(255.0 * coverageOf(a))), 0, 255);
}

QString numberText(double v, int decimals)
{
    // QString::number ignores the locale, which keeps the decimal point a point in the exported
    // text.
    return std::isfinite(v) ? QString::number(v, 'f', decimals) : QString();
}

} // namespace

int starChannelCount(const qve::Star& star)
{
    return star.channels > 0 ? star.channels : 1;
}

bool starHasUsableSprite(const qve::Star& star)
{
    return holdsBox(star, boxArea(star), starChannelCount(star));
}

float starOwnPeak(const qve::Star& star)
{
    if (!starHasUsableSprite(star))
        return 0.0f;
    // Values the list holds beyond the box are not scanned, so they cannot dim the sprite. NaN
    // values never pass the comparison below, and a box of negative values gives 0.
    const std::size_t count = std::size_t(boxArea(star)) * std::size_t(starChannelCount(star));
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        if (star.pixels[i] > peak)
            peak = star.pixels[i];
    return peak;
}

int starToneCurve(float value, float peak, double coverage)
{
    // Written as a negation so that a NaN peak is turned away along with 0 and negative ones.
    if (!(peak > 0.0f))
        return 0;
    double t = double(value) / double(peak);
    if (!(t > 0.0))
        t = 0.0;  // negative and NaN values
    t = std::min(t, 1.0);
    // Coverage multiplies after the power, so it acts linearly on the result. A value at a quarter
    // of the peak gives 0.25 ^ 0.4545 = 0.533, thus 136 at full coverage and 68 at half.
    const double v = std::pow(t, double(0.45454544f)) * coverage * 255.0;
    if (!(v > 0.0))
        return 0;
    return int(std::min(std::lround(v), 255l));
}

namespace {

struct ToneRgb {
    int r, g, b;
};

// The toned colour of one box pixel of k channels; a one-channel star is grey.
ToneRgb tonedPixel(const float* px, int k, float peak, double coverage)
{
    const int r = starToneCurve(px[0], peak, coverage);
    // Two channels are not enough for a colour: such a star is grey from its first channel.
    // Channels past the third are ignored.
    const int g = k >= 3 ? starToneCurve(px[1], peak, coverage) : r;
    const int b = k >= 3 ? starToneCurve(px[2], peak, coverage) : r;
    return {r, g, b};
}

// The star's box as an image, colourOf(p, px) giving the colour of box pixel p
// (row-major) whose channels start at px.
template <class ColourOf>
QImage spriteImage(const qve::Star& star, QImage::Format format, ColourOf colourOf)
{
    // Nothing is bounds-checked here: callers must first have found the sprite usable. They also
    // pass a 32-bit format, since each pixel is written as one QRgb.
    const int w = star.boxW, h = star.boxH, k = starChannelCount(star);
    QImage img(w, h, format);
    if (img.isNull())
        return {};
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(row));
        for (int col = 0; col < w; ++col) {
            const std::size_t p = std::size_t(row) * std::size_t(w) + std::size_t(col);
            line[col] = colourOf(p, star.pixels.data() + p * std::size_t(k));
        }
    }
    return img;
}

} // namespace

QImage makeShadedSprite(const qve::Star& star, float peak)
{
    if (!starHasUsableSprite(star) || !(peak > 0.0f))
        return {};
    return spriteImage(star, QImage::Format_RGB32, [&](std::size_t p, const float* px) {
        const ToneRgb c = tonedPixel(px, starChannelCount(star), peak, coverageOf(star.alpha[p]));
        // The floors are the parts of kSpriteBackground, so a pixel of no coverage comes out as
        // (12, 12, 16) and the sprite's edge melts into the background.
        return qRgb(std::max(c.r, 12), std::max(c.g, 12), std::max(c.b, 16));
    });
}

std::vector<StarTableRow> buildStarTableRows(const std::vector<qve::Star>& stars,
                                             const qve::StarCatalogMatch& matches, const qve::Wcs& wcs,
                                             const std::vector<qve::StarErasure>* erasures)
{
    const std::size_t n = stars.size();
    // The match lists are read by star index, so one list of another length discards the whole
    // match and every star is treated as unmatched.
    const bool usable = matches.source.size() == n && matches.distances.size() == n && matches.raDeg.size() == n &&
                        matches.decDeg.size() == n && matches.magnitudes.size() == n;
    std::vector<StarTableRow> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        const qve::Star& s = stars[i];
        StarTableRow& r = rows[i];
        r.number = int32_t(i + 1);
        r.starIndex = int32_t(i);
        // Everything starts as missing; the branches below fill in just what they know. The
        // magnitude stays NaN for a star without a catalogue match.
        r.ra = r.dec = r.parallaxMas = r.magnitude = r.distancePc = kNaN;
        r.x = s.x;
        r.y = s.y;
        r.spriteWidth = s.boxW;
        r.spriteHeight = s.boxH;
        r.boxX = s.boxX;
        r.boxY = s.boxY;
        r.pixelValues = uint64_t(s.pixels.size());
        r.coverageValues = uint64_t(s.alpha.size());
        r.erased = s.hidden;
        // A negative depth means not rendered, and so does NaN, which fails the comparison.
        r.rendered = s.depth >= 0.0f;
        r.depth = r.rendered ? double(s.depth) : kNaN;

        const int k = starChannelCount(s);
        const int64_t area = boxArea(s);
        // A star without a usable sprite keeps the row's default flux of 0, not NaN.
        if (holdsBox(s, area, k)) {
            double flux = 0.0;
            for (int64_t p = 0; p < area; ++p) {
                const float* px = s.pixels.data() + std::size_t(p) * std::size_t(k);
                // Each pixel counts with its brightest channel, from 0, times its alpha: channels
                // 0.2, 0.5 and 0.3 at alpha 0.5 add 0.25. NaN channels are passed over.
                float m = 0.0f;
                for (int c = 0; c < k; ++c)
                    m = std::max(m, px[c]);
                flux += double(m) * double(s.alpha[std::size_t(p)]);
            }
            r.flux = flux;
        }

        if (erasures) {
            // Inclusive on every side: a reach that only touches the box counts.
            const double x0 = s.boxX, y0 = s.boxY, x1 = x0 + double(s.boxW), y1 = y0 + double(s.boxH);
            for (const qve::StarErasure& e : *erasures) {
                // The reach is compared per axis, as a square around the erasure. With a box
                // ending at (20, 20), an erasure at (22, 22) reaching 2.5 spans from 19.5 and
                // marks the row.
                const double reach = e.radius + e.feather;
                if (e.x + reach >= x0 && e.x - reach <= x1 && e.y + reach >= y0 && e.y - reach <= y1) {
                    r.edited = true;
                    break;
                }
            }
        }

        const int code = usable ? int(matches.source[i]) : 0;
        if (code == 1 || code == 2) {
            r.source = code;
            r.ra = matches.raDeg[i];
            r.dec = matches.decDeg[i];
            r.coordsFromCatalog = true;
            r.magnitude = double(matches.magnitudes[i]);
            const double d = matches.distances[i];
            // A zero, negative or NaN catalogue distance leaves distance and parallax missing
            // while the match itself stands. 50 pc gives 1000 / 50 = 20 mas.
            if (d > 0.0) {
                r.distancePc = d;
                r.parallaxMas = 1000.0 / d;
            }
            // Skips the star's own distance and the image solution, which would overwrite the
            // catalogue's values.
            continue;
        }
        const double d = double(s.distancePc);
        if (d > 0.0) {
            r.source = 3;
            r.distancePc = d;
            r.parallaxMas = 1000.0 / d;
        }
        // Converted into temporaries, so a failed conversion leaves the row's coordinates NaN.
        double ra = 0.0, dec = 0.0;
        if (wcs.valid && wcs.imageToSky(s.x, s.y, &ra, &dec)) {
            r.ra = ra;
            r.dec = dec;
        }
    }
    return rows;
}

std::vector<StarTableRow> restampStarTableRows(std::vector<StarTableRow> previous,
                                               const std::vector<qve::Star>& stars,
                                               const qve::StarCatalogMatch& matches, const qve::Wcs& wcs,
                                               const std::vector<qve::StarErasure>* erasures)
{
    const std::size_t n = stars.size();
    // Row i must describe star i. Rows that were sorted or filtered fail this and lead to a full
    // build.
    bool fits = previous.size() == n;
    for (std::size_t i = 0; fits && i < n; ++i)
        fits = previous[i].starIndex == int32_t(i);
    if (!fits)
        return buildStarTableRows(stars, matches, wcs, erasures);
    const bool usable = matches.source.size() == n && matches.distances.size() == n && matches.raDeg.size() == n &&
                        matches.decDeg.size() == n && matches.magnitudes.size() == n;
    for (std::size_t i = 0; i < n; ++i) {
        const qve::Star& s = stars[i];
        StarTableRow& r = previous[i];
        r.erased = s.hidden;
        r.rendered = s.depth >= 0.0f;
        r.depth = r.rendered ? double(s.depth) : kNaN;
        const int code = usable ? int(matches.source[i]) : 0;
        if (code == 1 || code == 2)
            continue;  // the catalogue's distance, unchanged with the matches
        const double d = double(s.distancePc);
        // The empty case is written too: a star that had a distance before and has none now must
        // lose its old source, distance and parallax.
        r.source = d > 0.0 ? 3 : 0;
        r.distancePc = d > 0.0 ? d : kNaN;
        r.parallaxMas = d > 0.0 ? 1000.0 / d : kNaN;
    }
    return previous;
}

StarSpriteSource starSourceOver(const std::vector<qve::Star>* stars)
{
    // The pointer is captured, not the list, so each call sees the list as it is then. The star
    // handed out is good until that list next changes.
    return [stars](int starIndex) -> const qve::Star* {
        if (!stars || starIndex < 0 || std::size_t(starIndex) >= stars->size())
            return nullptr;
        return &(*stars)[std::size_t(starIndex)];
    };
}

namespace {

bool samePosition(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

bool starFitsRow(const qve::Star& star, const StarTableRow& row)
{
    // Exact comparison is right here, since the row copied these very numbers. Pixel contents are
    // not compared: a star with new values in lists of the same size still fits.
    return samePosition(star.x, row.x) && samePosition(star.y, row.y) && star.boxX == row.boxX &&
           star.boxY == row.boxY && star.boxW == row.spriteWidth && star.boxH == row.spriteHeight &&
           uint64_t(star.pixels.size()) == row.pixelValues && uint64_t(star.alpha.size()) == row.coverageValues;
}

const qve::Star* starForRow(const StarSpriteSource& source, const StarTableRow& row)
{
    if (!source || row.starIndex < 0)
        return nullptr;
    const qve::Star* star = source(row.starIndex);
    return star && starFitsRow(*star, row) ? star : nullptr;
}

const char* starSourceName(int source)
{
    switch (source) {
    case 1: return "Gaia";
    case 2: return "Hipparcos";
    case 3: return "Synthetic";
    default: return "-";
    }
}

QString starTableToText(const std::vector<StarTableRow>& rows)
{
    const QChar tab(u'\t');
    QString out = QStringLiteral("Index\tSource\tRendered\tRA_deg\tDec_deg\tCoord_Source\tParallax_mas\tMag\t"
                                 "Distance_pc\tDepth\tImageX_px\tImageY_px\tFlux\tSpriteW_px\tSpriteH_px\n");
    // An estimate of 120 characters a row, which spares repeated growth; longer rows still fit.
    out.reserve(out.size() + qsizetype(rows.size()) * 120);
    for (const StarTableRow& r : rows) {
        out += QString::number(r.number) + tab;
        out += QLatin1String(starSourceName(r.source)) + tab;
        out += (r.rendered ? QStringLiteral("yes") : QStringLiteral("no")) + tab;
        out += numberText(r.ra, 6) + tab;
        out += numberText(r.dec, 6) + tab;
        // Without a right ascension the field stays empty, but its tab is still written so later
        // columns keep their place.
        if (std::isfinite(r.ra))
            out += r.coordsFromCatalog ? QStringLiteral("catalog") : QStringLiteral("wcs");
        out += tab;
        out += numberText(r.parallaxMas, 4) + tab;
        out += numberText(r.magnitude, 3) + tab;
        out += numberText(r.distancePc, 3) + tab;
        out += numberText(r.depth, 4) + tab;
        out += numberText(r.x, 2) + tab;
        out += numberText(r.y, 2) + tab;
        out += numberText(r.flux, 6) + tab;
        out += QString::number(r.spriteWidth) + tab;
        out += QString::number(r.spriteHeight) + QChar(u'\n');
    }
    return out;
}

QImage makeStarThumbnail(const qve::Star& star)
{
    QImage thumb(40, 40, QImage::Format_RGB32);
    thumb.fill(kSpriteBackground);
    const QImage shaded = makeShadedSprite(star, starOwnPeak(star));
    if (shaded.isNull())
        return thumb;
    const int w = shaded.width(), h = shaded.height();
    // One scale for both sides keeps the shape, and small sprites are enlarged. An 80 x 20 sprite
    // scales by 0.5 to 40 x 10, placed 15 pixels down. The minimum of 1 keeps a 200 x 2 sprite
    // visible, whose height would be 0.4.
    const double s = std::min(40.0 / w, 40.0 / h);
    const int sw = std::max(1, int(s * w));
    const int sh = std::max(1, int(s * h));
    const int ox = (40 - sw) / 2, oy = (40 - sh) / 2;
    // Nearest neighbour, written directly: a painter per thumbnail costs
    // more than the sprite itself when the table holds thousands of stars.
    for (int y = 0; y < sh; ++y) {
        // Samples at the centre of each target pixel: shrinking 20 rows to 10 reads row 1 first
        // and row 19 last.
        const int sy = std::min(h - 1, int((y + 0.5) * h / sh));
        const auto* src = reinterpret_cast<const QRgb*>(shaded.constScanLine(sy));
        auto* dst = reinterpret_cast<QRgb*>(thumb.scanLine(oy + y)) + ox;
        for (int x = 0; x < sw; ++x)
            dst[x] = src[std::min(w - 1, int((x + 0.5) * w / sw))];
    }
    return thumb;
}

QImage makeSpriteCopyImage(const qve::Star& star)
{
    // A peak above 0 also proves the sprite usable, which spriteImage relies on.
    const float peak = starOwnPeak(star);
    if (!(peak > 0.0f))
        return {};
    return spriteImage(star, QImage::Format_ARGB32, [&](std::size_t p, const float* px) {
        // Coverage is held at 1 because the alpha channel carries it; applied to the colour as
        // well, it would darken the edges twice.
        const ToneRgb c = tonedPixel(px, starChannelCount(star), peak, 1.0);
        return qRgba(c.r, c.g, c.b, greyOf(star.alpha[p]));
    });
}

QImage makeSpriteSaveImage(const qve::Star& star)
{
    const QImage shaded = makeShadedSprite(star, starOwnPeak(star));
    if (shaded.isNull())
        return {};
    const int w = star.boxW, h = star.boxH;
    // A 10 x 8 star gives 24 x 8: columns 0 to 9 shaded, 10 to 13 left at the grey fill, 14 to 23
    // coverage.
    QImage img(2 * w + 4, h, QImage::Format_RGB32);
    if (img.isNull())
        return {};
    img.fill(qRgb(96, 96, 96));
    for (int row = 0; row < h; ++row) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(row));
        const auto* src = reinterpret_cast<const QRgb*>(shaded.constScanLine(row));
        for (int col = 0; col < w; ++col) {
            line[col] = src[col];
            const int g = greyOf(star.alpha[std::size_t(row) * std::size_t(w) + std::size_t(col)]);
            line[w + 4 + col] = qRgb(g, g, g);
        }
    }
    return img;
}
