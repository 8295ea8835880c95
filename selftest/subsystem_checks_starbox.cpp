// "--selftest-starbox": the 3D flight renderer draws a star sprite through
// its coverage mask and with soft edges, not as a lit square; with an image,
// how much of its sprite light sits on the sprite boxes' edges.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "files/xisf_reader.h"
#include "astrometry/wcs_handle.h"
#include "stars/classical_detection.h"

#include <algorithm>
#include <cmath>

// Tests that a drawn star has a masked, soft outline by rendering two synthetic sprites and
// reading luminances back from the frames. starBoxCheck builds each frame through renderBoxStar
// with the renderer it is given, so another renderer can be put in its place. Only when both
// sprites pass and an image path was given does it detect stars in that image and let
// appendEdgeStatistics describe their boxes; those figures never change the result. Text collects
// in a CheckOutput and is printed at the end. The result is 0 for a pass, 1 for a failed sprite
// and 2 for an image that does not load.
double luminanceAt(const qve::Image& image, int x, int y) {
    const std::size_t i = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
    if (image.channels >= 3)
        return 0.2126 * image.plane(0)[i] + 0.7152 * image.plane(1)[i] + 0.0722 * image.plane(2)[i];
    return image.plane(0)[i];
}

FlightFrameRenderer realFlightFrameRenderer() {
    return [](const qve::FlightScene& scene, const qve::Camera3D& camera, const qve::FlightRenderSettings& settings,
              qve::Image& out) { qve::renderFlightFrame(scene, camera, settings, out, nullptr); };
}

qve::Image renderBoxStar(const FlightFrameRenderer& render, const std::vector<float>& sprite,
                         const std::vector<float>& alpha) {
    qve::FlightScene scene;
    qve::StarPoint star;
    star.fluxR = star.fluxG = star.fluxB = 1.0f;
    // The size is fixed, so callers must pass 21 * 21 * 3 interleaved colour values and 21 * 21
    // alpha values.
    star.w = star.h = 21;
    star.channels = 3;
    star.pixels = sprite;
    star.alpha = alpha;
    scene.stars.push_back(star);
    scene.footprint = scene.pixelSize = 1.0f / 1024.0f;
    scene.refDist = 0.96f;
    scene.zMid = 0.0f;
    qve::Camera3D camera;
    camera.posX = 0, camera.posY = 0, camera.posZ = -0.02;
    camera.lookX = 0, camera.lookY = 0, camera.lookZ = 0.5;
    camera.roll = 0, camera.fov = 55, camera.segment = 0;
    qve::FlightRenderSettings settings;
    settings.width = settings.height = 512;
    settings.starMaxScale = 40.0f;
    settings.thickness = 0.0f;
    settings.samples = 1;
    qve::Image out;
    render(scene, camera, settings, out);
    return out;
}

namespace {

// Step 5 of the check: how much sprite light sits on the boxes' borders.
void appendEdgeStatistics(const std::vector<qve::Star>& stars, QString* out) {
    double total = 0.0, masked = 0.0, ring = 0.0, ringAlpha = 0.0;
    unsigned long long ringPixels = 0, measured = 0;
    int edgeHeavy = 0, largest = 0;
    std::vector<int> sides;
    std::vector<const qve::Star*> boxed;
    for (const qve::Star& s : stars) {
        // A box with a side of 2 or less is all border and would count as 100% ring light. From
        // 3x3 on there is an interior, there a single pixel against 8 on the ring.
        if (s.boxW <= 2 || s.boxH <= 2) continue;
        sides.push_back(std::max(s.boxW, s.boxH));
        boxed.push_back(&s);
        const int ch = std::max(1, s.channels);
        const std::size_t need = std::size_t(s.boxW) * std::size_t(s.boxH) * std::size_t(ch);
        // Such a star has already entered sides and boxed, so the box size and crowding figures
        // can cover more stars than the light figures, which are counted by measured.
        if (s.pixels.size() < need) continue;
        ++measured;
        largest = std::max(largest, std::max(s.boxW, s.boxH));
        double own = 0.0, ownRing = 0.0;
        for (int y = 0; y < s.boxH; ++y)
            for (int x = 0; x < s.boxW; ++x) {
                const std::size_t p = std::size_t(y) * std::size_t(s.boxW) + std::size_t(x);
                double v = 0.0;
                for (int c = 0; c < ch; ++c) v += s.pixels[p * std::size_t(ch) + std::size_t(c)];
                // No mask at all means full coverage, while a mask that is too short covers
                // nothing past its end.
                const double a = s.alpha.empty() ? 1.0 : (p < s.alpha.size() ? s.alpha[p] : 0.0);
                total += v, own += v, masked += a * v;
                if (x == 0 || y == 0 || x == s.boxW - 1 || y == s.boxH - 1) {
                    ring += v, ownRing += v, ringAlpha += a;
                    ++ringPixels;
                }
            }
        // A sprite with 100 units of light is edge-heavy from just above 2 units on its ring. The
        // test on own keeps sprites without light out of the count.
        if (own > 0.0 && ownRing > 0.02 * own) ++edgeHeavy;
    }
    *out += QString::asprintf("starbox: %d sprites (%llu measured), largest box %d px\n", int(stars.size()), measured,
                              largest);
    *out += QString::asprintf("starbox: light on the outer ring = %.2f%% of all sprite flux; %d of %llu sprites carry "
                              "more than 2%% of their light there\n",
                              total > 0 ? ring * 100.0 / total : 0.0, edgeHeavy, measured);
    *out += QString::asprintf("starbox: mean coverage alpha on that ring = %.3f (1.000 = the renderer that ignores "
                              "alpha draws it at full strength)\n",
                              ringPixels ? ringAlpha / double(ringPixels) : 0.0);
    // The median and p99 below are picked by index, so the sides must be in order. With 10 boxes
    // they are elements 5 and 9; the index stays below n because the product is truncated.
    std::sort(sides.begin(), sides.end());
    const std::size_t n = sides.size();
    *out += QString::asprintf("starbox: box side px - median %d, p99 %d, max %d\n", n ? sides[n / 2] : 0,
                              n ? sides[std::size_t(double(n) * 0.99)] : 0, n ? sides.back() : 0);
    // fullest starts at 1, so that is what the report shows even when there are no boxes.
    int crowded = 0, fullest = 1;
    for (const qve::Star* box : boxed) {
        int inside = 0;
        // All stars are tried against each box, also those whose own box was too small to be
        // listed. The bounds are inclusive pixel positions: a box at 10 with width 5 takes
        // centroids from 10 to 14.
        for (const qve::Star& s : stars)
            if (s.x >= box->boxX && s.x <= box->boxX + box->boxW - 1 && s.y >= box->boxY &&
                s.y <= box->boxY + box->boxH - 1)
                ++inside;
        if (inside > 1) ++crowded;
        fullest = std::max(fullest, inside);
    }
    *out += QString::asprintf("starbox: %d of %llu boxes hold more than one star centroid; the fullest holds %d\n",
                              crowded, (unsigned long long)n, fullest);
    *out += QString::asprintf("starbox: drawing through the mask keeps %.1f%% of the sprite light (the rest was never "
                              "the star)\n",
                              total > 0 ? masked * 100.0 / total : 0.0);
}

}  // namespace

int starBoxCheck(const FlightFrameRenderer& render, const QString& imagePath, CheckOutput* output) {
    QString& out = output->out;
    int failures = 0;
    {
        // The colour is lit right into the corners and only the mask, a disc of radius 5 around
        // (10, 10), hides them. Light in the corners of the frame therefore means that the mask
        // was ignored.
        std::vector<float> sprite(21 * 21 * 3, 1.0f), alpha(21 * 21, 0.0f);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x)
                if ((x - 10) * (x - 10) + (y - 10) * (y - 10) <= 25) alpha[std::size_t(y) * 21 + std::size_t(x)] = 1.0f;
        const qve::Image frame = renderBoxStar(render, sprite, alpha);
        double peak = 0.0, corner = 0.0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) peak = std::max(peak, luminanceAt(frame, x, y));
        // In the 512 pixel frame the four probes fall at 76 and 436 on each axis, and the
        // brightest one counts.
        for (int dy : {-180, 180})
            for (int dx : {-180, 180}) {
                const int x = frame.width / 2 + dx, y = frame.height / 2 + dy;
                if (x >= 0 && y >= 0 && x < frame.width && y < frame.height) corner = std::max(corner, luminanceAt(frame, x, y));
            }
        out += QString::asprintf("starbox: masked sprite - peak %.4f, box corner %.4f (%.1f%% of peak)\n", peak, corner,
                                 peak > 0 ? corner * 100.0 / peak : 0.0);
        // A black frame has to fail here, because its corner and peak are both 0 and the corner
        // test below would let it pass.
        if (!(peak > 0.0)) {
            out += QStringLiteral("  the test sprite did not render at all\n");
            ++failures;
        }
        if (corner > 0.02 * peak) {
            out += QStringLiteral("  the coverage mask is not applied: the box corners are lit\n");
            ++failures;
        }
    }
    {
        // With alpha 1 everywhere the mask cannot soften anything, so a gradual edge must come
        // from the renderer itself.
        const qve::Image frame =
            renderBoxStar(render, std::vector<float>(21 * 21 * 3, 1.0f), std::vector<float>(21 * 21, 1.0f));
        double plateau = 0.0, step = 0.0;
        if (!frame.empty()) {
            // One row through the middle is enough: it crosses the left and right edges of the
            // centred sprite.
            const int y = frame.height / 2;
            for (int x = 0; x < frame.width; ++x) plateau = std::max(plateau, luminanceAt(frame, x, y));
            for (int x = 1; x < frame.width; ++x)
                step = std::max(step, std::fabs(luminanceAt(frame, x, y) - luminanceAt(frame, x - 1, y)));
        }
        out += QString::asprintf("starbox: solid sprite - plateau %.4f, largest one-pixel step %.4f (%.1f%% of it)\n",
                                 plateau, step, plateau > 0 ? step * 100.0 / plateau : 0.0);
        if (!(plateau > 0.0)) {
            out += QStringLiteral("  the test sprite did not render at all\n");
            ++failures;
        }
        // At a plateau of 0.8 the largest allowed step is 0.2, so the rise from black has to
        // spread over at least four pixels.
        if (step > 0.25 * plateau) {
            out += QStringLiteral("  the sprite ends in a cliff: that edge is the square\n");
            ++failures;
        }
    }
    out += QStringLiteral("starbox: sprite edges %1\n").arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED"));
    // A failed sprite test ends the run before the image is loaded, so result 1 always comes from
    // the synthetic part.
    if (imagePath.isEmpty() || failures != 0) return failures == 0 ? 0 : 1;

    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    if (!loadXisf(imagePath.toStdString(), image, wcs, &error)) {
        output->err += QString::asprintf("cannot load %s: %s\n", imagePath.toLocal8Bit().constData(), error.c_str());
        return 2;
    }
    qve::StarDetectParams params;
    params.bgScale = 6.0f;
    params.threshold = 3.0f;
    params.minBrightness = 0.02f;
    params.maxStarRadius = 100000;
    std::vector<qve::Star> stars;
    qve::Image starless;
    // The starless image is an output the call needs; nothing here reads it.
    qve::detectStars(image, stars, starless, params, nullptr);
    appendEdgeStatistics(stars, &out);
    return 0;
}

// value(2) gives an empty string when the argument is absent, and that selects the run without an
// image.
int runStarBoxCheck(const QStringList& arguments) {
    CheckOutput output;
    const int code = starBoxCheck(realFlightFrameRenderer(), arguments.value(2), &output);
    printToStdout(output.out);
    printToStderr(output.err);
    return code;
}
