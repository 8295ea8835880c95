// "--selftest-scale": a 3D flight frame looks the same at any output size.
// Rendered at a quarter of the width and height, the stars keep their
// total light and their size as a fraction of the frame, so previews
// predict exports.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "animation/flight_path.h"
#include "animation/flight_scene.h"
#include "astrometry/wcs_handle.h"
#include "engine/depth_cues.h"
#include "engine/image_ops.h"
#include "engine/params.h"
#include "files/xisf_reader.h"
#include "stars/classical_detection.h"
#include "stars/star_depth_model.h"
#include "stars/star_sprites.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Every render in this check uses this one pose, so frames of the same scene differ in output size
// alone. The camera sits at z = -0.2 and looks along +z.
qve::Camera3D scaleCamera() {
    qve::Camera3D camera;
    camera.posX = 0, camera.posY = 0, camera.posZ = -0.2;
    camera.lookX = 0, camera.lookY = 0, camera.lookZ = 0.5;
    camera.roll = 0, camera.fov = 55, camera.segment = 0;
    return camera;
}

qve::FlightRenderSettings scaleSettings(int width, int height) {
    qve::FlightRenderSettings s;
    s.width = width, s.height = height;
    s.thickness = 0.1f;
    s.samples = 4;
    s.structure3d = 0.2f;
    return s;
}

// Shared by the full scene and the reduced preview scene, so that only their inputs differ.
qve::FlightSceneSettings sceneSettings() {
    qve::FlightSceneSettings s;
    s.particles = 2000000;
    s.depthScale = 0.35f;
    s.starDepthScale = 1.6f;
    s.refDist = 0.96f;
    return s;
}

// Prints how much the stars would be magnified at output height H; nothing here enters the
// verdict.
void printStarScaleLimit(const qve::FlightScene& scene, int H, QString* out) {
    const qve::Camera3D camera = scaleCamera();
    // Focal length in pixels, from half the height and half the field of view: about 1106 at H =
    // 1152 and 277 at H = 288. The wanted scale follows it, so it is four times smaller in the
    // small frame.
    const double focal = H / 2.0 / std::tan(camera.fov / 2.0 * kPi / 180.0);
    double most = 0.0;
    int over = 0;
    for (const qve::StarPoint& s : scene.stars) {
        const double dz = s.z - camera.posZ;
        // Leaves out stars behind the camera or almost at it, where the division by dz would blow
        // up. Written as a negation, it drops a NaN depth as well.
        if (!(dz > 0.001)) continue;
        const double want = (scene.refDist + s.z) / scene.refDist * scene.pixelSize * focal / dz;
        most = std::max(most, want);
        if (want > 3.0) ++over;
    }
    *out += QString::asprintf("  H=%4d  max want = %.2f  stars over starMaxScale(3.0): %d of %zu\n", H, most, over,
                              scene.stars.size());
}

// Renders one scene at both sizes and compares each small pixel with the mean of the 4 x 4 block
// it covers: small pixel (10, 5) against big x 40 to 43 and y 20 to 23. Because it is a mean and
// not a sum, equal light gives a ratio near 1.
double runScaleCase(const FlightFrameRenderer& render, const char* name, const qve::FlightScene& scene, QString* out) {
    qve::Image big, small;
    render(scene, scaleCamera(), scaleSettings(2048, 1152), big);
    render(scene, scaleCamera(), scaleSettings(512, 288), small);
    // Starting worst below zero lets the first pixel set the position even when the frames agree
    // exactly; the printed value is clamped to 0.
    double sumSmall = 0.0, sumRef = 0.0, worst = -1.0;
    int wx = 0, wy = 0;
    if (!big.empty() && !small.empty()) {
        for (int y = 0; y < small.height; ++y)
            for (int x = 0; x < small.width; ++x) {
                double ref = 0.0;
                int n = 0;
                for (int by = 4 * y; by <= 4 * y + 3 && by < big.height; ++by)
                    for (int bx = 4 * x; bx <= 4 * x + 3 && bx < big.width; ++bx) ref += luminanceAt(big, bx, by), ++n;
                ref = n ? ref / n : 0.0;
                const double v = luminanceAt(small, x, y);
                sumSmall += v, sumRef += ref;
                if (std::fabs(v - ref) > worst) worst = std::fabs(v - ref), wx = x, wy = y;
            }
    }
    // A missing frame or a black reference gives 0, which for the star case falls outside the
    // accepted range and fails the check.
    const double ratio = sumRef > 0 ? sumSmall / sumRef : 0.0;
    *out += QString::asprintf("scale %-5s: light small/big = %.4f   worst pixel = %.4f at (%d,%d)\n", name, ratio,
                              std::max(worst, 0.0), wx, wy);
    return ratio;
}

}  // namespace

// Returns a radius, not a brightness: the root mean square distance of the light around the
// brightest pixel, as a fraction of the frame height. An empty or dark frame gives 0.
double brightestPixel(const qve::Image& frame) {
    if (frame.empty()) return 0.0;
    const int W = frame.width, H = frame.height;
    double best = -1e300;
    int bx = 0, by = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (const double l = luminanceAt(frame, x, y); l > best) best = l, bx = x, by = y;
    // The window grows with the frame, 48 pixels each way at height 1152 and 12 at 288, so both
    // sizes measure the same part of the picture.
    const int e = std::max(4, H / 24);
    double sum = 0.0, cx = 0.0, cy = 0.0;
    const int x0 = std::max(0, bx - e), x1 = std::min(W - 1, bx + e);
    const int y0 = std::max(0, by - e), y1 = std::min(H - 1, by + e);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double l = luminanceAt(frame, x, y);
            sum += l, cx += l * x, cy += l * y;
        }
    if (!(sum > 0)) return 0.0;
    cx /= sum, cy /= sum;
    // Needs a second pass, since the distances are taken from the light's centre, which is known
    // only after the first.
    double moment = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) moment += luminanceAt(frame, x, y) * ((x - cx) * (x - cx) + (y - cy) * (y - cy));
    // Dividing by the height makes sizes comparable: 12 pixels of 1152 and 3 of 288 are both about
    // 0.0104.
    return std::sqrt(moment / sum) / H;
}

// Returns 0 for a pass, 1 for a failed comparison and 2 when the image cannot be loaded. The steps
// build on each other: detection yields the stars and the starless image, that image yields the
// depth map, and the map places the stars before the cloud is built.
int outputScaleCheck(const FlightFrameRenderer& render, const QString& imagePath, CheckOutput* output) {
    qve::Image image;
    qve::Wcs wcs;
    std::string error;
    if (!loadXisf(imagePath.toStdString(), image, wcs, &error)) {
        output->err += QString::asprintf("cannot load %s: %s\n", imagePath.toLocal8Bit().constData(), error.c_str());
        return 2;
    }
    QString& out = output->out;
    qve::StarDetectParams detect;
    detect.bgScale = 6.0f, detect.threshold = 3.0f, detect.minBrightness = 0.02f, detect.maxStarRadius = 100000;
    std::vector<qve::Star> stars;
    qve::Image starless;
    qve::detectStars(image, stars, starless, detect, nullptr);
    // Falls back to the original image when detection leaves no starless one.
    const qve::Image& base = starless.empty() ? image : starless;
    qve::Image depth;
    qve::buildDepthMap(base, qve::QVParams{}, qve::DepthInputs{}, depth);
    qve::StarDepthSettings depths;
    depths.mode = 2, depths.plane = 0.5f, depths.range = 0.9f, depths.floatation = 1.0f;
    depths.nearPull = 0.0f, depths.keepTop = 0;
    qve::assignStarDepths(depth, stars, depths);
    qve::FlightScene scene;
    qve::buildPointCloud(base, depth, stars, sceneSettings(), scene);
    // Copies keep the scene's other values, so stars and cloud can be rendered apart under equal
    // conditions.
    qve::FlightScene starsOnly = scene;
    starsOnly.points.clear();
    qve::FlightScene cloudOnly = scene;
    cloudOnly.stars.clear();

    printStarScaleLimit(scene, 1152, &out);
    printStarScaleLimit(scene, 288, &out);
    const double starRatio = runScaleCase(render, "stars", starsOnly, &out);
    runScaleCase(render, "cloud", cloudOnly, &out);

    qve::Image full, quarter;
    render(starsOnly, scaleCamera(), scaleSettings(2048, 1152), full);
    render(starsOnly, scaleCamera(), scaleSettings(512, 288), quarter);
    const double rFull = brightestPixel(full), rQuarter = brightestPixel(quarter);

    // Rounded, and at least 2: a width of 4000 gives 1000, a width of 5 gives 2. The stars are
    // therefore rescaled by the ratio actually reached, not by 0.25.
    const int w = std::max(2, int(std::lround(depth.width * 0.25)));
    const int h = std::max(2, int(std::lround(depth.height * 0.25)));
    qve::Image smallBase, smallDepth;
    qve::resizeImage(base, w, h, smallBase);
    qve::resizeImage(depth, w, h, smallDepth);
    std::vector<qve::Star> smallStars;
    qve::rescaleStars(stars, double(w) / depth.width, double(h) / depth.height, smallStars);
    qve::FlightScene preview;
    qve::buildPointCloud(smallBase, smallDepth, smallStars, sceneSettings(), preview);
    // Leaves only the stars, to match the star-only frame it is compared with. The preview radius
    // is printed but not judged.
    preview.points.clear();
    qve::Image previewFrame;
    render(preview, scaleCamera(), scaleSettings(512, 288), previewFrame);
    const double rPreview = brightestPixel(previewFrame);
    out += QString::asprintf("scale prev : app-style 25%% preview (inputs scaled too) radius %.5f -> x%.3f vs full\n",
                             rPreview, rFull > 0 ? rPreview / rFull : 0.0);
    const double q = rFull > 0 ? rQuarter / rFull : 0.0;
    out += QString::asprintf("scale star : brightest star radius %.5f (full) vs %.5f (quarter) of frame  ->  x%.3f\n",
                             rFull, rQuarter, q);
    // Only star light and star size decide. Radii of 0.0040 full and 0.0056 quarter give q = 1.4
    // and fail; a full radius of 0 gives q = 0 and fails too.
    const bool ok = starRatio > 0.92 && starRatio < 1.08 && q > 0.75 && q < 1.35;
    out += QString::asprintf("scale: stars %s\n", ok ? "OK" : "FAILED");
    return ok ? 0 : 1;
}

int runOutputScaleCheck(const QStringList& arguments) {
    CheckOutput output;
    const int code = outputScaleCheck(realFlightFrameRenderer(), arguments.at(2), &output);
    printToStdout(output.out);
    printToStderr(output.err);
    return code;
}
