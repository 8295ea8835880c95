// "--selftest-stereo3d": an eye of parallax-motion frame 0 with the motion
// off is the still pair's eye, the two eyes differ, and the packer lays the
// eyes out as each stereo layout needs. The eyes are compared once with the
// colour post off and once with it on against the still pair through the
// same post: with the post off alone, a motion frame that never applies it
// would pass.
#include "selftest/check_harness.h"
#include "selftest/subsystem_checks.h"

#include "engine/color_post.h"
#include "engine/eye_renderer.h"
#include "engine/params.h"
#include "engine/stereo_frames.h"

#include <cmath>

namespace {

// Mean absolute difference over channels 0..2 of a; b's last channel stands
// in for channels it lacks.
double meanDifference(const qve::Image& a, const qve::Image& b) {
    // Images that cannot be compared count as 1e9 apart. That fails the identity tests, but it
    // would satisfy the tests that two images differ, so those mean something only next to the
    // identity tests.
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height) return 1e9;
    double sum = 0.0;
    const std::size_t n = a.planeSize();
    for (int c = 0; c < 3; ++c) {
        // Clamping the channel index lets a grey image be compared with a colour one: its single
        // plane is used three times.
        const float* pa = a.plane(std::min(c, a.channels - 1));
        const float* pb = b.plane(std::min(c, b.channels - 1));
        for (std::size_t i = 0; i < n; ++i) sum += std::fabs(double(pa[i]) - double(pb[i]));
    }
    return sum / (3.0 * double(a.width) * double(a.height));
}

// The position must lie inside the image, which is why the packing tests look at the dimensions
// before they sample.
float sampleAt(const qve::Image& image, int c, int x, int y) {
    return image.plane(c)[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
}

}  // namespace

// Bundles the two operations under test so that stereoCheck can also run on substitutes. The
// still-pair reference is not part of it: stereoCheck calls renderEye directly.
StereoSubjects realStereoSubjects() {
    StereoSubjects subjects;
    subjects.wiggleEye = [](const qve::Image& source, const qve::Image& depth, const qve::QVParams& params,
                            double eyeSign, qve::Image& out) {
        qve::renderWiggleFrame(source, depth, 0, 30, 0.0, 0.5, params, out, nullptr, nullptr, nullptr,
                               eyeSign);
    };
    subjects.pack = qve::assembleStereoPair;
    return subjects;
}

int stereoCheck(const StereoSubjects& subjects, QString* output) {
    qve::Image image(64, 48, 3, 1);
    qve::Image depth(64, 48, 1, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t i = std::size_t(y) * 64 + std::size_t(x);
            // Red rises with x and green with y, so a shifted pixel changes value; a flat picture
            // would look the same after any warp. Depth rises with x too, which gives the columns
            // different depths.
            image.plane(0)[i] = float(x) / 64.0f;
            image.plane(1)[i] = float(y) / 48.0f;
            image.plane(2)[i] = 0.25f;
            depth.plane(0)[i] = float(x) / 64.0f;
        }
    qve::QVParams params;
    // renderEye is given no post settings, so the post must be off here for the raw eyes to be
    // comparable.
    params.postEnabled = false;

    qve::Image left, right, stillLeft, stillRight;
    subjects.wiggleEye(image, depth, params, +1.0, left);
    subjects.wiggleEye(image, depth, params, -1.0, right);
    qve::renderEye(image, depth, stillLeft, params.parallaxAmount, 0.5, +1.0, params.maxDisparity,
                   nullptr, nullptr);
    qve::renderEye(image, depth, stillRight, params.parallaxAmount, 0.5, -1.0, params.maxDisparity,
                   nullptr, nullptr);

    int failures = 0;
    const auto fail = [&](const char* line) {
        *output += QString::fromLatin1(line);
        ++failures;
    };
    const double dl = meanDifference(left, stillLeft);
    const double dr = meanDifference(right, stillRight);
    const double dlr = meanDifference(left, right);
    *output += QString::asprintf("stereo3d: eye-vs-still identity L %.3g R %.3g, L-vs-R difference %.4f\n",
                                 dl, dr, dlr);
    // The limit leaves next to no room: one sample of the 9216 being off by 1/255 already gives a
    // mean of 4.3e-7.
    if (dl > 1e-7 || dr > 1e-7) fail("  FAIL: eyeVx does not reproduce the still pair's warp\n");
    // The identity tests would also hold if both renderers ignored the eye sign, so the eyes must
    // be shown to differ.
    if (dlr < 1e-4) fail("  FAIL: the two eyes are identical (no stereo)\n");

    // Copying params keeps the warp settings equal, so only the colour post separates this round
    // from the first.
    qve::QVParams post = params;
    post.postEnabled = true;
    post.postGamma = 0.8f;
    post.postContrast = 0.2f;
    post.postSaturation = 0.3f;
    // The post works in place, so it gets copies; the untouched stillRight is needed again for the
    // last comparison.
    qve::Image postLeft, postRight, postStillLeft = stillLeft, postStillRight = stillRight;
    subjects.wiggleEye(image, depth, post, +1.0, postLeft);
    subjects.wiggleEye(image, depth, post, -1.0, postRight);
    qve::applyColorPost(postStillLeft, post);
    qve::applyColorPost(postStillRight, post);
    const double pl = meanDifference(postLeft, postStillLeft);
    const double pr = meanDifference(postRight, postStillRight);
    *output += QString::asprintf("stereo3d: with the colour post on, eye-vs-still identity L %.3g R %.3g\n", pl, pr);
    if (pl > 1e-7 || pr > 1e-7) fail("  FAIL: the motion frame's colour post differs from the still pair's\n");

    qve::Image packed;
    // Full width side by side: two 64 pixel eyes make 128 columns, so column 5 of the right eye
    // lands at 64 + 5 = 69.
    subjects.pack(left, right, packed, true, 64, 48);
    if (packed.width != 128 || packed.height != 48) {
        fail("  FAIL: SBS dims\n");
    } else if (left.empty() || right.empty() || sampleAt(packed, 0, 5, 10) != sampleAt(left, 0, 5, 10) ||
               sampleAt(packed, 0, 69, 10) != sampleAt(right, 0, 5, 10)) {
        fail("  FAIL: SBS placement\n");
    }
    // The size arguments are per eye: 32 columns each give a 64 pixel frame.
    subjects.pack(left, right, packed, true, 32, 48);
    if (packed.width != 64 || packed.height != 48) fail("  FAIL: HSBS dims\n");
    // Stacked, two eyes of 24 rows make 48, and the lower eye begins at row 24.
    subjects.pack(left, right, packed, false, 64, 24);
    if (packed.width != 64 || packed.height != 48) {
        fail("  FAIL: TB dims\n");
    } else {
        double sum = 0.0;
        // Compares the top row of each eye. Row 24 exists only because the dimensions were tested
        // first.
        for (int x = 0; x < 64; ++x) sum += std::fabs(double(sampleAt(packed, 0, x, 0)) - sampleAt(packed, 0, x, 24));
        if (!(sum > 0.0)) fail("  FAIL: TB halves identical\n");
    }
    // If the left eye also matched the right reference, the identity tests could not notice
    // swapped eyes.
    if (meanDifference(left, stillRight) < 1e-4) fail("  FAIL: tripwire - L matched the RIGHT reference\n");
    *output += failures == 0 ? QStringLiteral("stereo3d: OK\n") : QStringLiteral("stereo3d: FAIL\n");
    return failures;
}

int runStereoCheck(const QStringList&) {
    QString output;
    const int failures = stereoCheck(realStereoSubjects(), &output);
    printToStdout(output);
    return failures == 0 ? 0 : 1;
}
