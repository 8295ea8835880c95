// "--selftest-wipe": acceptance of the companion wipe dial on synthetic
// scenes with known ground truth, and statistics for a real image when one
// is given.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "astrometry/wcs_handle.h"
#include "files/xisf_reader.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"

#include <algorithm>
#include <cmath>

namespace {

// QString::arg's general form with its default precision, as the messages
// write every number they give no format for.
QString general(double v) { return QStringLiteral("%1").arg(v, 0, 'g', -1); }

// A maxStars of 0 leaves the list uncapped, so sprite counts at different dial settings are not
// cut off by a limit.
qve::StarDetectParams wipeSettings(double wipe) {
    qve::StarDetectParams p;
    p.threshold = 3.0f;
    p.minBrightness = 0.02f;
    p.maxStarRadius = 100000;
    p.maxStars = 0;
    p.companionWipe = float(wipe);
    return p;
}


// The pointer refers into the image's own plane and is not range-checked; callers keep x and y
// inside.
float* pixel(qve::Image& image, int x, int y, int c = 0) {
    return image.plane(c) + std::size_t(y) * std::size_t(image.width) + std::size_t(x);
}

float value(const qve::Image& image, int x, int y, int c = 0) {
    return image.plane(c)[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
}

// Light of one sprite pixel, weighted by its coverage; false when the star
// does not cover (x, y).
bool spritePixel(const qve::Star& s, int x, int y, double* alpha, double* sum, double* mean) {
    // On false the outputs stay untouched, so callers set them to 0 first.
    if (x < s.boxX || y < s.boxY || x >= s.boxX + s.boxW || y >= s.boxY + s.boxH) return false;
    const std::size_t p = std::size_t(y - s.boxY) * std::size_t(s.boxW) + std::size_t(x - s.boxX);
    const int ch = std::max(1, s.channels);
    double v = 0.0;
    for (int c = 0; c < ch; ++c) {
        const std::size_t i = p * std::size_t(ch) + std::size_t(c);
        // Channels are interleaved per pixel, and values missing from a short array count as dark.
        if (i < s.pixels.size()) v += s.pixels[i];
    }
    *alpha = s.alpha.empty() ? 1.0 : (p < s.alpha.size() ? s.alpha[p] : 0.0);
    *sum = v;
    // The sum suits totals of light, while the mean suits adding a sprite to a single-channel
    // image: three channels of 0.2 give 0.6 and 0.2.
    if (mean) *mean = v / ch;
    return true;
}

// Counts pixels that the mask makes nearly opaque although they hold no light. A wipe that clears
// the colour but leaves the alpha would produce them. Stars without a mask add none.
int coveredButUnlit(const std::vector<qve::Star>& stars) {
    int count = 0;
    for (const qve::Star& s : stars) {
        const int ch = std::max(1, s.channels);
        for (std::size_t p = 0; p < s.alpha.size(); ++p) {
            double v = 0.0;
            for (int c = 0; c < ch; ++c)
                if (p * std::size_t(ch) + std::size_t(c) < s.pixels.size()) v += s.pixels[p * std::size_t(ch) + std::size_t(c)];
            if (v <= 1e-6 && s.alpha[p] > 0.9f) ++count;
        }
    }
    return count;
}

// Where sprites overlap, each one's light is counted, so this is the sum over sprites and not over
// image pixels.
double keptLight(const std::vector<qve::Star>& stars) {
    double kept = 0.0;
    for (const qve::Star& s : stars)
        for (int y = 0; y < s.boxH; ++y)
            for (int x = 0; x < s.boxW; ++x) {
                double a = 0, v = 0;
                if (spritePixel(s, s.boxX + x, s.boxY + y, &a, &v, nullptr)) kept += a * v;
            }
    return kept;
}

// The light at an image point is that of the pixel it falls in.
double lightAt(const std::vector<qve::Star>& stars, double x, double y) {
    return spriteSumAt(stars, int(std::floor(x)), int(std::floor(y)));
}

struct Worst {
    // Starting below zero makes the first pixel replace the default, so the reported position lies
    // in the window even when the match is perfect.
    double error = -1.0;
    int x = 0, y = 0;
};

// Both ends of the ranges are included, and a tie keeps the first pixel in scan order.
Worst worstAgainst(const std::vector<qve::Star>& stars, const qve::Image& truth, int x0, int x1, int y0, int y1) {
    Worst w;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double e = std::fabs(spriteSumAt(stars, x, y) - value(truth, x, y));
            if (e > w.error) w = {e, x, y};
        }
    return w;
}

}  // namespace

// Repeatable noise from -0.5 to 0.5. The unsigned arithmetic may wrap, which is well defined, and
// 16 middle bits are kept: index 0 with seed 7 gives 283522, shifted to 1107, and so -0.483.
double hashNoise(uint32_t i, uint32_t seed) {
    const uint32_t h = i * 3635633u + seed * 40503u + 1u;
    return double((h >> 8) & 0xFFFFu) / 65535.0 - 0.5;
}

void addGaussianSpot(qve::Image& image, double x, double y, double amplitude, double sigma) {
    // Sigma 1.8 gives a reach of 10 + 2 = 12 pixels. Past six sigma a Gaussian is below 2e-8 of
    // its peak, so the cut leaves no visible step.
    const int reach = int(6 * sigma) + 2;
    const int cx = int(x), cy = int(y);
    for (int py = cy - reach; py <= cy + reach; ++py)
        for (int px = cx - reach; px <= cx + reach; ++px) {
            // Spots may hang over the border; the part outside is dropped.
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            float* v = pixel(image, px, py);
            *v = float(std::min(1.0, *v + amplitude * std::exp(-((px - x) * (px - x) + (py - y) * (py - y)) /
                                                          (2 * sigma * sigma))));
        }
}

// Overlapping sprites add up here. For single-channel scenes the result is directly comparable
// with the image value, which the ground-truth tests depend on.
double spriteSumAt(const std::vector<qve::Star>& stars, int x, int y) {
    double total = 0.0;
    for (const qve::Star& s : stars) {
        double a = 0, v = 0;
        if (spritePixel(s, x, y, &a, &v, nullptr)) total += a * v;
    }
    return total;
}

qve::Image makeHaloScene(bool withCompanion) {
    qve::Image scene(500, 500, 1, 0);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 500; ++x) {
            const double dx = x - 250.0, dy = y - 250.0;
            // A round glow of sigma 22 plus a flat horizontal arm, sigma 40 along x and 3 along y.
            // At (300, 250) they give about 0.08 and 0.23, so a patch there that assumed a round
            // star would miss most of the light.
            double v = std::exp(-(dx * dx + dy * dy) / 968.0) + 0.5 * std::exp(-dx * dx / 3200.0 - dy * dy / 18.0);
            // The companion sits on the arm and lifts that pixel from about 0.30 to 0.55.
            if (withCompanion) v += 0.25 * std::exp(-((x - 300.0) * (x - 300.0) + dy * dy) / 6.48);
            *pixel(scene, x, y) = float(std::min(1.0, v));
        }
    return scene;
}

// Mean and variance around (200, 150), where the texture scene has its companion, taken over the
// patch (disc) or over its surroundings.
void ringResidualStats(const std::vector<qve::Star>& stars, const qve::Image& starless, bool disc, double* mean,
                       double* variance) {
    double sum = 0.0, sumSq = 0.0;
    int n = 0;
    for (int y = 130; y <= 170; ++y)
        for (int x = 180; x <= 220; ++x) {
            const double r = std::hypot(x - 200.0, y - 150.0);
            // The disc ends at radius 5 and the ring runs from 9 to 15; the gap keeps the edge of
            // the patch out of both.
            if (disc ? r > 5.0 : (r < 9.0 || r > 15.0)) continue;
            double v = value(starless, x, y);
            for (const qve::Star& s : stars) {
                double a = 0, total = 0, m = 0;
                // The sprites are put back onto the starless image, so what gets measured is the
                // recombined picture.
                if (spritePixel(s, x, y, &a, &total, &m)) v += a * m;
            }
            // The variance is the mean square minus the squared mean. Rounding can push that
            // slightly below zero, hence the clamp at the end.
            sum += v, sumSq += v * v;
            ++n;
        }
    *mean = n ? sum / n : 0.0;
    *variance = n ? std::max(0.0, sumSq / n - *mean * *mean) : 0.0;
}

WipeDetector realWipeDetector() {
    return [](const qve::Image& residual, const qve::StarDetectParams& params, const qve::Image* starless,
              std::vector<qve::Star>& stars) {
        qve::detectStarsFromResidual(residual, stars, params, starless, nullptr, nullptr, nullptr);
    };
}

int companionWipeCheck(const WipeDetector& detect, const QString& imagePath, CheckOutput* output) {
    QString& out = output->out;
    int failures = 0;
    // Failures go to the error text and are counted, and the check carries on, so one run reports
    // every broken rule.
    const auto fail = [&](const QString& message) {
        output->err += QStringLiteral("  ") + message + QLatin1Char('\n');
        ++failures;
    };
    const auto detectWithWipe = [&](const qve::Image& scene, double wipe, const qve::Image* starless = nullptr) {
        std::vector<qve::Star> stars;
        detect(scene, wipeSettings(wipe), starless, stars);
        return stars;
    };
    // 1
    qve::Image scene(500, 500, 1, 0);
    struct Spot {
        double x, y, a, s;
    };
    // In order of brightness, as the table header promises. They stand 60, 60 and 45 pixels from
    // the bright star, where its glow gives about 0.02, 0.02 and 0.12.
    const Spot companions[3] = {{250, 190, 0.15, 1.8}, {310, 250, 0.35, 1.8}, {205, 250, 0.6, 1.8}};
    addGaussianSpot(scene, 250, 250, 1, 22);
    for (const Spot& c : companions) addGaussianSpot(scene, c.x, c.y, c.a, c.s);
    // A broad knot in the glow rather than a sharp companion. Step 5 takes it to be gone after
    // full removal.
    addGaussianSpot(scene, 250, 300, 0.3, 7);
    // Two lone stars about 240 pixels from the bright one. They have no brighter neighbour, so no
    // dial setting may remove them.
    addGaussianSpot(scene, 80, 80, 0.45, 1.8);
    addGaussianSpot(scene, 420, 420, 0.45, 1.8);
    // 2
    const std::vector<qve::Star> reference = detectWithWipe(scene, 0.0);
    {
        std::vector<qve::Star> asItStands;
        detect(scene, [] {
            qve::StarDetectParams p = wipeSettings(0.0);
            // Takes the dial from freshly built parameters, so a changed default shows up here.
            // Only the number of sprites is compared, not their pixels.
            p.companionWipe = qve::StarDetectParams{}.companionWipe;
            return p;
        }(), nullptr, asItStands);
        if (asItStands.size() != reference.size()) fail(QStringLiteral("the DEFAULT setting is not the same as removing nothing"));
    }
    // 3
    out += QStringLiteral("wipe: dial   sprites   light at each companion (faint -> bright)\n");
    // The high start lets the first setting pass. Each later one is held against the one before
    // it, so the dial values must stay in rising order.
    double previous[3] = {1e9, 1e9, 1e9};
    for (double wipe : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const std::vector<qve::Star> stars = detectWithWipe(scene, wipe);
        double light[3];
        for (int k = 0; k < 3; ++k) light[k] = lightAt(stars, companions[k].x, companions[k].y);
        out += QString::asprintf("wipe: %.2f   %-7d   %.3f  %.3f  %.3f\n", wipe, int(stars.size()), light[0], light[1],
                                 light[2]);
        for (int k = 0; k < 3; ++k) {
            // The light may stay level or fall: 0.40 followed by 0.41 fails, while differences up
            // to 1e-4 pass as rounding.
            if (light[k] > previous[k] + 1e-4)
                fail(QStringLiteral("turning the dial up brought companion %1 BACK (%2 -> %3)")
                         .arg(k)
                         .arg(general(previous[k]), general(light[k])));
            previous[k] = light[k];
        }
        // The centre was drawn at 1, so losing more than half of it means that the wipe hit the
        // primary.
        if (spriteSumAt(stars, 250, 250) < 0.5) fail(QStringLiteral("at %1 the bright star itself lost its light").arg(general(wipe)));
        if (spriteSumAt(stars, 80, 80) < 0.2 || spriteSumAt(stars, 420, 420) < 0.2)
            fail(QStringLiteral("at %1 an isolated control star was erased").arg(general(wipe)));
        if (const int unlit = coveredButUnlit(stars))
            fail(QStringLiteral("at %1 there are %2 covered-but-unlit pixels").arg(general(wipe)).arg(unlit));
    }
    // 4
    const std::vector<qve::Star> removed = detectWithWipe(scene, 1.0);
    for (int k = 0; k < 3; ++k) {
        const double before = lightAt(reference, companions[k].x, companions[k].y);
        const double after = lightAt(removed, companions[k].x, companions[k].y);
        // The limit cannot be near zero because the glow underneath has to stay. For the brightest
        // companion that is about 0.12 of 0.72, or 17%.
        if (after > 0.65 * before)
            fail(QStringLiteral("at full removal companion %1 is still %2 of its original light")
                     .arg(k)
                     .arg(before > 0 ? after / before : 0.0, 0, 'f', 2));
    }
    // 5
    {
        qve::Image truth = scene;
        // The window is 44 pixels each way, exactly the reach addGaussianSpot uses for sigma 7 (42
        // + 2), so the knot is taken out over the same pixels where it was added.
        for (int y = 256; y <= 344; ++y)
            for (int x = 206; x <= 294; ++x) {
                // Must keep the centre, amplitude and width of the knot drawn in step 1 (98 is 2 *
                // 7 * 7); otherwise the truth itself would be wrong.
                const double knot = 0.3 * std::exp(-((x - 250.0) * (x - 250.0) + (y - 300.0) * (y - 300.0)) / 98.0);
                *pixel(truth, x, y) = float(std::max(0.0, double(value(truth, x, y)) - knot));
            }
        // Only the 51 by 51 pixels around the knot are compared, so the companions elsewhere do
        // not enter into it.
        const Worst w = worstAgainst(removed, truth, 225, 275, 275, 325);
        out += QString::asprintf("wipe: reconstructed glow vs ground truth - worst error %.4f at (%d,%d)\n", w.error, w.x, w.y);
        if (w.error > 0.1)
            fail(QStringLiteral("the patch is %1 off the glow that should be there at (%2,%3) - a visible mark")
                     .arg(w.error, 0, 'f', 4).arg(w.x).arg(w.y));
    }
    // 6
    {
        const qve::Image truth = makeHaloScene(false);
        // The same scene without its companion is the truth. The window holds the companion and
        // the stretch of arm around it.
        const Worst w = worstAgainst(detectWithWipe(makeHaloScene(true), 1.0), truth, 280, 330, 235, 265);
        out += QString::asprintf("wipe: asymmetric halo (arm) - worst error vs ground truth %.4f at (%d,%d)\n", w.error,
                                 w.x, w.y);
        if (w.error > 0.1)
            fail(QStringLiteral("on the bright arm the patch is %1 off the real glow at (%2,%3) - a sharp patch on the primary")
                     .arg(w.error, 0, 'f', 4).arg(w.x).arg(w.y));
    }
    // 7
    {
        qve::Image starless(400, 400, 1, 0), textured(400, 400, 1, 0);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                // The index is the same for both noise calls but the seeds differ, so the two
                // textures are unrelated and one cannot pass for the other.
                const uint32_t i = uint32_t(y) * 400u + uint32_t(x);
                *pixel(starless, x, y) = float(0.25 + 0.1 * hashNoise(i, 7));
                const double g = std::exp(-((x - 200.0) * (x - 200.0) + (y - 200.0) * (y - 200.0)) / 648.0);
                double v = g + 0.3 * std::exp(-((x - 200.0) * (x - 200.0) + (y - 150.0) * (y - 150.0)) / 6.48);
                // The glow falls to 0.05 about 44 pixels from the centre, so the sky beyond stays
                // free of noise. The companion at 50 pixels lies outside that circle, its
                // measuring ring partly inside.
                if (g > 0.05) v += 0.1 * hashNoise(i, 13);
                *pixel(textured, x, y) = float(std::clamp(v, 0.0, 1.0));
            }
        const std::vector<qve::Star> a = detectWithWipe(textured, 1.0, &starless);
        // The same scene without a starless image. Any difference from the first run is due to the
        // texture taken from it.
        const std::vector<qve::Star> b = detectWithWipe(textured, 1.0);
        double meanDiscA, varDiscA, meanRingA, varRingA, meanDiscB, varDiscB;
        ringResidualStats(a, starless, true, &meanDiscA, &varDiscA);
        ringResidualStats(a, starless, false, &meanRingA, &varRingA);
        // Both results are laid over the same starless image, and both ratios use the ring of the
        // first run, so only the patch varies.
        ringResidualStats(b, starless, true, &meanDiscB, &varDiscB);
        // A ring without variance gives 0 for both ratios, which then fails the tests below
        // instead of dividing by zero.
        const double withRatio = varRingA > 0 ? varDiscA / varRingA : 0.0;
        const double withoutRatio = varRingA > 0 ? varDiscB / varRingA : 0.0;
        const double shift = std::fabs(meanDiscA - meanDiscB);
        out += QString::asprintf("wipe: texture - patch/ring variance  with starless %.2f, without %.2f; patch mean moved %.4f\n",
                                 withRatio, withoutRatio, shift);
        // Two limits work together: with 0.20 without texture this one asks for 0.35, but the next
        // still asks for 0.55.
        if (withRatio < withoutRatio + 0.15)
            fail(QStringLiteral("the starless texture did not roughen the patch (with %1 vs without %2)")
                     .arg(withRatio, 0, 'f', 2).arg(withoutRatio, 0, 'f', 2));
        if (withRatio < 0.55)
            fail(QStringLiteral("the patch is still far smoother than its surroundings (%1)").arg(withRatio, 0, 'f', 2));
        // The texture may roughen the patch but not brighten or darken it, so the two disc means
        // must agree to 0.01.
        if (shift > 0.01)
            fail(QStringLiteral("the texture shifted the patch's LEVEL by %1 - it must be zero-mean").arg(shift, 0, 'f', 4));
    }
    // 8
    {
        qve::Image colour(400, 400, 3, 1);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 400; ++x) {
                const double g = std::exp(-((x - 200.0) * (x - 200.0) + (y - 200.0) * (y - 200.0)) / 648.0);
                const double c = 0.4 * std::exp(-((x - 200.0) * (x - 200.0) + (y - 150.0) * (y - 150.0)) / 6.48);
                *pixel(colour, x, y, 0) = float(std::min(1.0, g + c));
                *pixel(colour, x, y, 1) = float(std::min(1.0, 0.3 * g + c));
                *pixel(colour, x, y, 2) = float(std::min(1.0, 0.2 * g + c));
            }
        // The result is dropped: the step shows only that a three-channel image with unequal glow
        // per channel gets through the detector.
        detectWithWipe(colour, 1.0);
    }
    // 9
    {
        qve::Image pair(400, 400, 1, 0);
        addGaussianSpot(pair, 170, 200, 1, 18);
        // The stars are 60 pixels apart with sigma 18, so each adds only about 0.004 at the
        // other's centre and their peaks stay near 1.00 and 0.92.
        addGaussianSpot(pair, 230, 200, 0.92, 18);
        double total = 0.0;
        for (float v : pair.samples) total += v;
        for (double wipe : {0.0, 0.5, 1.0}) {
            const std::vector<qve::Star> stars = detectWithWipe(pair, wipe);
            const double fraction = total > 0 ? keptLight(stars) / total : 0.0;
            const double l1 = spriteSumAt(stars, 170, 200), l2 = spriteSumAt(stars, 230, 200);
            out += QString::asprintf("wipe: two-bright-stars blob, dial %.2f -> %.0f%% of the light survives, stars at %.2f and %.2f\n",
                                     wipe, fraction * 100, l1, l2);
            if (fraction < 0.75)
                fail(QStringLiteral("at %1 the blob kept only %2%% of its light").arg(general(wipe)).arg(fraction * 100, 0, 'f', 0));
            // The limits are 90% of each peak, 0.9 * 0.92 being 0.828. They apply only when the
            // dial is on; at 0 just the looser limits hold.
            if (wipe > 0 && (l1 < 0.9 || l2 < 0.828))
                fail(QStringLiteral("at %1 a non-candidate star was eaten into (%2 / %3, expected ~1.00 / ~0.92)")
                         .arg(general(wipe)).arg(l1, 0, 'f', 2).arg(l2, 0, 'f', 2));
            if (l1 < 0.3 || l2 < 0.3)
                fail(QStringLiteral("at %1 one of two comparable stars was erased (%2 / %3)")
                         .arg(general(wipe)).arg(l1, 0, 'f', 2).arg(l2, 0, 'f', 2));
        }
    }
    // 10
    if (!imagePath.isEmpty()) {
        qve::Image image;
        qve::Wcs wcs;
        std::string error;
        if (!loadXisf(imagePath.toStdString(), image, wcs, &error)) {
            // The image the call named is part of the check: not loading it is
            // a failure, not a skipped step.
            output->err += QString::asprintf("  (could not load %s)\n", imagePath.toLocal8Bit().constData());
            ++failures;
        } else {
            qve::StarDetectParams params;
            params.bgScale = 6.0f, params.threshold = 3.0f, params.minBrightness = 0.02f, params.maxStarRadius = 100000;
            std::vector<qve::Star> found;
            qve::Image starless;
            qve::detectStars(image, found, starless, params, nullptr);
            // The residual is channel 0 minus the starless image, with negative differences set to
            // 0. If no starless image came back, the channel itself is used.
            qve::Image residual(image.width, image.height, 1, 0);
            for (std::size_t i = 0; i < residual.planeSize(); ++i)
                residual.samples[i] = std::max(0.0f, image.plane(0)[i] - (starless.empty() ? 0.0f : starless.plane(0)[i]));
            for (double wipe : {0.0, 0.5, 1.0}) {
                std::vector<qve::Star> stars;
                qve::StarDetectParams p = params;
                p.companionWipe = float(wipe);
                // No starless image is passed, so these figures describe the wipe without added
                // texture. They are reported and not judged.
                detect(residual, p, nullptr, stars);
                out += QString::asprintf("wipe: real image  dial %.2f -> %d sprites, total light %.0f, %d unlit-covered\n",
                                         wipe, int(stars.size()), keptLight(stars), coveredButUnlit(stars));
            }
        }
    }
    out += QStringLiteral("wipe: default inert / monotonic / primary intact %1\n")
               .arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    return failures;
}

int runCompanionWipeCheck(const QStringList& arguments) {
    CheckOutput output;
    const int failures = companionWipeCheck(realWipeDetector(), arguments.value(2), &output);
    // Splits the text so that failures appear between the statistics and the verdict. The search
    // text must match the start of the final line written by companionWipeCheck.
    const int verdictAt = output.out.lastIndexOf(QStringLiteral("wipe: default inert"));
    printToStdout(output.out.left(verdictAt));
    printToStderr(output.err);
    printToStdout(output.out.mid(verdictAt));
    return failures == 0 ? 0 : 1;
}
