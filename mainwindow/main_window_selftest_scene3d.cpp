// The window's checks of its 3D flight scene: a short flight is set as the
// document's flyby, and the point scene and frames it gives are inspected
// (the colour grade, the depth cues, Structure 3D), together with the drop
// targets and the openable suffixes. Built with the checks (see
// mainwindow/CMakeLists.txt), never with the window alone.
#include "mainwindow/main_window.h"

#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "app/collapsible_group_box.h"
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/splash_screen.h"
#include "engine/color_post.h"
#include "engine/stereo_frames.h"
#include "mainwindow/image_suffixes.h"
#include "selftest/check_harness.h"

#include <QGroupBox>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The flight both checks fly: two frames from the opening camera inward,
// with a particle budget that keeps every pixel of a photograph-sized
// test image.
const char kTestFlight[] =
    "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0.1 fov=55\n"
    "scene depth_scale=0.35 star_depth_scale=1.6 ref_dist=0.96 particles=400000\n"
    "render structure_3d=0.2 thickness=0.1 samples=2 cloud_size=1.1 star_max_scale=3\n"
    "path_begin hold=0\n"
    "  waypoint pos=0,0,-0.6 look=0,0,0.2 frames=2 ease=linear\n"
    "path_end\n";

// Where the opening camera stands in front of the image plane.
constexpr double kOpeningDistance = 0.96;

// Holds the one engine that setSceneCheckEngine writes and that renderCheckFrame and
// gradeCheckFrame read. It is created on first use and lasts as long as the program, so a hook set
// once applies to every later check until it is replaced.
MainWindow::SceneCheckEngine& sceneCheckEngine() {
    static MainWindow::SceneCheckEngine engine;
    return engine;
}

// Uses the installed renderFrame hook if there is one, otherwise qve::renderFlightFrame. Both get
// the same arguments, and their result is handed on unchanged, so callers need not know which one
// drew the frame.
bool renderCheckFrame(const qve::FlightScene& scene, const qve::Camera3D& camera,
                      const qve::FlightRenderSettings& settings, qve::Image& out) {
    const MainWindow::SceneCheckEngine& engine = sceneCheckEngine();
    if (engine.renderFrame) return engine.renderFrame(scene, camera, settings, out);
    return qve::renderFlightFrame(scene, camera, settings, out);
}

// Grades the frame in place, through the installed colorPost hook or else qve::applyColorPost.
// Whether params switch the grade on is left to the function called.
void gradeCheckFrame(qve::Image& frame, const qve::QVParams& params) {
    const MainWindow::SceneCheckEngine& engine = sceneCheckEngine();
    if (engine.colorPost)
        engine.colorPost(frame, params);
    else
        qve::applyColorPost(frame, params);
}

// The mean over all pixels of the average of the first three (or fewer)
// channels.
double meanLuminance(const qve::Image& frame) {
    // An empty image has no samples to average, so it returns before the division at the end could
    // be by zero.
    if (frame.empty()) return 0.0;
    const int used = std::min(3, int(frame.channels));
    const std::size_t n = frame.planeSize();
    double sum = 0.0;
    for (int c = 0; c < used; ++c) {
        const float* plane = frame.plane(c);
        for (std::size_t i = 0; i < n; ++i) sum += plane[i];
    }
    // Three planes of 100 pixels, all at 0.5, sum to 150, and 150 / (3 * 100) gives 0.5 again.
    // Dividing by the channels used keeps grey and colour frames on the same scale.
    return sum / (double(used) * double(n));
}

struct Range {
    double min = 0.0, mean = 0.0, max = 0.0;
};

// Takes the first plane only. An empty map gives zeros in all three fields, which in the report
// looks the same as a map that is zero throughout.
Range depthRange(const qve::Image& depth) {
    Range r;
    if (depth.empty()) return r;
    const float* d = depth.plane(0);
    const std::size_t n = depth.planeSize();
    // Starting from the infinities lets the first sample replace both ends. A sample that is not a
    // number loses both comparisons and leaves min and max alone, but it does turn the mean into
    // not a number.
    r.min = std::numeric_limits<double>::infinity();
    r.max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        r.min = std::min(r.min, double(d[i]));
        r.max = std::max(r.max, double(d[i]));
        sum += d[i];
    }
    r.mean = sum / double(n);
    return r;
}

// The same measure as depthRange, taken over the z of the cloud points. Stars are kept in a
// separate list and do not count here.
Range sceneZRange(const qve::FlightScene& scene) {
    Range r;
    if (scene.points.empty()) return r;
    r.min = std::numeric_limits<double>::infinity();
    r.max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (const qve::CloudPoint& p : scene.points) {
        r.min = std::min(r.min, double(p.z));
        r.max = std::max(r.max, double(p.z));
        sum += p.z;
    }
    r.mean = sum / double(scene.points.size());
    return r;
}

// Weighted sums that move when any point's depth (or colour) or any depth
// sample moves: the weights keep opposite changes from cancelling out.
double sceneSum(const qve::FlightScene& scene) {
    // Two points with red 0 and 1 at z 0.1 and 0.3 give 0.1 + 0.6 = 0.7; with the depths swapped
    // they give 0.3 + 0.2 = 0.5, where a plain sum of z would stay at 0.4. The added 1 keeps black
    // points in the sum.
    double sum = 0.0;
    for (const qve::CloudPoint& p : scene.points) sum += (double(p.r) + 1.0) * double(p.z);
    return sum;
}

// The weights run from 1 to period and start again: with 17, sample 0 counts once, sample 16
// counts 17 times and sample 17 once again. The index runs on through all the channels. The period
// must be positive, since it is used as a divisor.
double weightedSum(const qve::Image& image, int period) {
    double sum = 0.0;
    const std::size_t n = image.samples.size();
    for (std::size_t i = 0; i < n; ++i) sum += double(i % std::size_t(period) + 1) * double(image.samples[i]);
    return sum;
}

// The tolerance is relative to a but never below 1e-6: from a = 1000 a change must exceed 0.001,
// from a = 0.2 it must exceed 0.000001. If either value is not a number the comparison is false
// and no difference is reported.
bool differs(double a, double b) { return std::fabs(b - a) > std::max(std::fabs(a), 1.0) * 1e-6; }

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace

// Replaces the whole engine, not single hooks: a hook left empty in the new one sends that step
// back to the qve function. The setting is shared by all windows.
void MainWindow::setSceneCheckEngine(SceneCheckEngine engine) { sceneCheckEngine() = std::move(engine); }

// Returns the number of failed checks, 0 when all pass. A step that the later ones cannot do
// without (the load, the cameras, the first frame) ends the run at once with 1.
int MainWindow::selftestPost3d(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    // A box raised on the way (a failed load, a save question) is answered
    // as cancelled instead of waiting for a person.
    Dialogs::ScriptedAnswerer answers;

    if (!loadCheckImage(imagePath, report)) return 1;

    // The order matters: the script must be in the document before the program is built from it,
    // and the cameras and the point scene are read only after all four steps.
    doc.flybyScript = QString::fromLatin1(kTestFlight);
    rebuildFlybyProgram();
    recomputePlaybackScene();
    ensureFlightScene(false);
    // This is a reference into play, not a copy. The renders that use poses.front() all come
    // before the drop further down, which opens the image again. The empty check is what makes
    // front() valid.
    const std::vector<qve::Camera3D>& poses = play.compiledFlight.frames;
    if (poses.empty()) {
        put(QStringLiteral("  the 3D flight produced no cameras"));
        return 1;
    }
    put(QStringLiteral("  [state] cams %1, cloud particles %2, stars %3")
            .arg(poses.size())
            .arg(play.flightScene.points.size())
            .arg(play.flightScene.stars.size()));

    // A copy, so the small test size stays out of the compiled flight while the other values of
    // the script's render line still apply.
    qve::FlightRenderSettings settings = play.compiledFlight.render;
    settings.width = 320;
    settings.height = 200;
    // Renders the first camera afresh and grades it with doc.params as they stand at the call, so
    // changing the Post fields between calls is all the test needs. A failed render gives 0.0, the
    // same as a black frame; only the produced flag tells them apart.
    const auto renderMean = [&](bool* produced) {
        qve::Image frame;
        *produced = !play.flightScene.points.empty() &&
                    renderCheckFrame(play.flightScene, poses.front(), settings, frame) && !frame.empty();
        if (!*produced) return 0.0;
        gradeCheckFrame(frame, doc.params);
        return meanLuminance(frame);
    };

    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    bool produced = false;
    // The baseline also goes through gradeCheckFrame, so it is the postEnabled switch that is
    // tested and not a skipped call.
    doc.params.postEnabled = false;
    const double ungraded = renderMean(&produced);
    if (!produced) {
        put(QStringLiteral("  the 3D render produced no frame"));
        return 1;
    }
    doc.params.postEnabled = true;
    doc.params.postBrightness = 0.6f;
    // Should this render fail, the mean is 0.0. That cannot be brighter than a baseline of zero or
    // more, so one of the two tests below still fails.
    const double graded = renderMean(&produced);
    // The first test asks for a shift of at least 0.0001, the second for a shift upward. Going
    // from 0.200 to 0.150 passes the first and fails the second.
    put(QStringLiteral("  [3D frame] mean luminance ungraded %1, graded %2").arg(fixed(ungraded, 5), fixed(graded, 5)));
    // Written so that a frame that is not a number fails as well.
    if (!(std::fabs(graded - ungraded) >= 1e-4))
        fail(QStringLiteral("  the Post grade did not reach the 3D frame at all"));
    else if (!(ungraded < graded))
        fail(QStringLiteral("  a positive Brightness made the 3D frame darker"));

    // Brightness is still 0.6 here, so only the switch can bring the baseline back. That is why it
    // is set to zero only after this render.
    doc.params.postEnabled = false;
    const double restored = renderMean(&produced);
    if (!(std::fabs(restored - ungraded) <= 1e-6))
        fail(QStringLiteral("  turning Post off did not restore the ungraded frame"));
    doc.params.postBrightness = 0.0f;

    if (!previewView || !previewView->acceptDrops()) fail(QStringLiteral("  the preview does not accept drops"));
    if (!welcomeView || !welcomeView->acceptDrops())
        fail(QStringLiteral("  the canvas placeholder does not accept drops"));

    if (welcomeView) {
        // With the path emptied, finding imagePath there afterwards can only be the work of the
        // drop, not of the load at the start.
        const QString kept = img.sourcePath;
        img.sourcePath.clear();
        // A drop on a document with changes asks to save them first: the
        // user's answer is Discard (the check's own document holds nothing
        // to keep).
        if (modified && hasImage()) answers.push(Dialogs::Answer::chose(1));
        // The path is compared straight after the signal, so whatever handles the drop has to
        // finish opening the image within the emit.
        emit welcomeView->filesDropped(QStringList{imagePath});
        if (img.sourcePath != imagePath)
            fail(QStringLiteral("  a drop on the placeholder did not open the image (path is '%1')")
                     .arg(img.sourcePath));
        // Puts the earlier path back even when the drop failed, or the checked image's path if
        // there was none, so the document is not left without one.
        img.sourcePath = kept.isEmpty() ? imagePath : kept;
        // The reload took the Post settings from the panel again; the check
        // leaves the grade as its last step set it.
        doc.params.postEnabled = false;
        doc.params.postBrightness = 0.0f;
    }

    // Entries are expected in lower case and without a dot; the match is case sensitive, so "PNG"
    // would not stand in for "png". Each missing suffix counts as its own failure.
    const QStringList& suffixes = imageFileSuffixes();
    for (const char* suffix : {"xisf", "png", "jpg", "tif"})
        if (!suffixes.contains(QLatin1String(suffix), Qt::CaseSensitive))
            fail(QStringLiteral("  .%1 is not in the supported image list").arg(QLatin1String(suffix)));
    return failures;
}

// Returns the failure count in the same way as selftestPost3d. Only two things can add to it: a
// cue that moves the depth map but not the scene, and the raised disc test. The ranges, the warp
// lines and the marker are for reading only.
int MainWindow::selftestStruct3d(const QString& imagePath, QString* report) {
    const auto put = [report](const QString& line) { appendOptionalReportLine(report, line); };
    Dialogs::ScriptedAnswerer answers;

    if (!loadCheckImage(imagePath, report)) return 1;
    doc.flybyScript = QString::fromLatin1(kTestFlight);
    rebuildFlybyProgram();
    recomputePlaybackScene();
    ensureFlightScene(false);
    // Without points sceneSum is 0.0 in every state, so the cue comparison below would have
    // nothing to measure.
    if (play.flightScene.points.empty()) {
        put(QStringLiteral("  the scene has no cloud"));
        return 1;
    }
    int failures = 0;
    const auto fail = [&](const QString& line) {
        put(line);
        ++failures;
    };

    const double marker = structureDepthMarker();
    const Range map = depthRange(img.playbackDepth);
    put(QStringLiteral("  depth map: min %1 mean %2 max %3, structure marker %4")
            .arg(fixed(map.min, 4), fixed(map.mean, 4), fixed(map.max, 4), fixed(marker, 4)));
    const Range z = sceneZRange(play.flightScene);
    const double depthScale = play.compiledFlight.scene.depthScale;
    put(QStringLiteral("  scene z:   min %1 mean %2 max %3   (depthScale %4, convergence %5, zMid %6)")
            .arg(fixed(z.min, 4), fixed(z.mean, 4), fixed(z.max, 4), fixed(depthScale, 4),
                 fixed(play.sceneConvergence, 4), fixed(play.flightScene.zMid, 4)));
    // The opening camera stands at z = -0.96 and looks along z, so a point at z = 0.2 is 0.2 +
    // 0.96 = 1.16 in front of it. Sideways offsets are left out.
    put(QStringLiteral("  distance from the opening camera: nearest %1, farthest %2 world units")
            .arg(fixed(z.min + kOpeningDistance, 4), fixed(z.max + kOpeningDistance, 4)));

    // Either widget may be null: a cue without its box is skipped altogether, one without a slider
    // is only switched on and off.
    struct Cue {
        const char* label;
        QGroupBox* box;
        QSlider* slider;
    };
    const Cue cues[] = {
        {"Image depth", ui.imageDepthSection, ui.luminanceWeight},
        {"Narrowband", ui.narrowbandGroup, ui.narrowbandWeight},
        {"Color depth", ui.colorDepthGroup, ui.colorDepthWeight},
    };
    // Sets the cue off, or on at full strength.
    const auto setCue = [](const Cue& cue, bool on) {
        // Switching off leaves the slider where it is, so the box alone has to take the cue out of
        // the depth.
        cue.box->setChecked(on);
        if (on && cue.slider) cue.slider->setValue(cue.slider->maximum());
    };
    // The value must be read before setCue runs, since that moves the slider to its maximum.
    const auto restoreCue = [](const Cue& cue, bool checked, int value) {
        cue.box->setChecked(checked);
        if (cue.slider) cue.slider->setValue(value);
    };

    // One cue is varied at a time, with the others at the settings they had before, so a change
    // can be put down to this cue.
    for (const Cue& cue : cues) {
        if (!cue.box) continue;
        const bool wasChecked = cue.box->isChecked();
        const int wasValue = cue.slider ? cue.slider->value() : 0;
        double sceneSums[2] = {0.0, 0.0}, mapSums[2] = {0.0, 0.0};
        // The bool doubles as the array index: off fills element 0, on fills element 1.
        for (const bool on : {false, true}) {
            setCue(cue, on);
            recomputePlaybackScene();
            // An emptied key makes ensureFlightScene build the scene again instead of keeping the
            // one from the previous state. It follows the recompute, so the new scene is made from
            // the new depth map.
            play.flightSceneKey.clear();
            ensureFlightScene(false);
            sceneSums[on] = sceneSum(play.flightScene);
            mapSums[on] = weightedSum(img.playbackDepth, 17);
        }
        // Only a change that stops at the depth map is a failure. A cue that moves neither sum
        // passes, as there is nothing for the scene to take over.
        const bool mapChanges = differs(mapSums[0], mapSums[1]);
        const bool sceneChanges = differs(sceneSums[0], sceneSums[1]);
        const QString label = QString::fromLatin1(cue.label);
        put(QStringLiteral("  cue %1: depth map %2, 3D scene %3")
                .arg(label, mapChanges ? QStringLiteral("changes") : QStringLiteral("no change"),
                     sceneChanges ? QStringLiteral("changes") : QStringLiteral("NO CHANGE")));
        if (mapChanges && !sceneChanges)
            fail(QStringLiteral("  %1 changes the depth map but NOT the 3D scene").arg(label));
        restoreCue(cue, wasChecked, wasValue);
    }
    // The next use of the scene rebuilds it from the restored controls.
    play.flightSceneKey.clear();

    // Which cues move the 2.5D parallax warp: reported only.
    const auto warpMeasure = [this] {
        // The controls have just been changed, so the playback depth has to be computed anew. The
        // flight scene is not needed, because the warp works from img.playbackDepth.
        recomputePlaybackScene();
        // A copy, so the strong parallax set for the measurement does not end up in the document.
        qve::QVParams params = doc.params;
        params.parallaxAmount = 0.9f;
        qve::Image frame;
        qve::renderWiggleFrame(img.workingImage, img.playbackDepth, 3, 8, 0.9, play.sceneConvergence, params, frame,
                               img.stars.empty() ? nullptr : &img.stars, nullptr, nullptr, 0.0);
        return weightedSum(frame, 19);
    };
    for (const Cue& cue : cues) {
        if (!cue.box) continue;
        const bool wasChecked = cue.box->isChecked();
        const int wasValue = cue.slider ? cue.slider->value() : 0;
        setCue(cue, false);
        const double off = warpMeasure();
        setCue(cue, true);
        const double on = warpMeasure();
        put(QStringLiteral("  cue %1: 2.5D warp %2")
                .arg(QLatin1String(cue.label),
                     differs(off, on) ? QStringLiteral("changes") : QStringLiteral("no change")));
        // This restores the controls only. The recompute after the loop brings the playback depth
        // back in line with them.
        restoreCue(cue, wasChecked, wasValue);
    }

    // Structure 3D must keep the relief of a raised disc: at 0.2 it turns
    // the cloud toward the camera, never flattens the depth it carries.
    recomputePlaybackScene();
    {
        // The test makes its own input, so its result does not hang on the loaded picture: two
        // scenes share one even grey image and differ only in their depth maps.
        constexpr int kW = 240, kH = 160;
        qve::Image grey(kW, kH, 3, 1);
        std::fill(grey.samples.begin(), grey.samples.end(), 0.5f);
        qve::Image flat(kW, kH, 1, 0), raised(kW, kH, 1, 0);
        float* disc = raised.plane(0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // The edge is exclusive: pixel (149, 80) is 29 from the centre and is raised,
                // pixel (150, 80) is exactly 30 away and is not.
                const double dx = x - 120.0, dy = y - 80.0;
                if (std::sqrt(dx * dx + dy * dy) < 30.0) disc[std::size_t(y) * kW + x] = 0.8f;
            }
        qve::FlightSceneSettings sceneSettings;
        // The image has 240 * 160 = 38400 pixels, well under this particle budget. The depth
        // scale, star depth scale and reference distance repeat those of the test flight.
        sceneSettings.particles = 200000;
        sceneSettings.depthScale = 0.35f;
        sceneSettings.floor = 0.0f;
        sceneSettings.pivotDepth = 0.5f;
        sceneSettings.starDepthScale = 1.6f;
        sceneSettings.refDist = 0.96f;
        qve::FlightScene flatScene, raisedScene;
        const std::vector<qve::Star> noStars;
        qve::buildPointCloud(grey, flat, noStars, sceneSettings, flatScene);
        qve::buildPointCloud(grey, raised, noStars, sceneSettings, raisedScene);
        qve::Camera3D camera;
        // The camera stands a little to one side and looks back at the axis, so raised depth also
        // shows as a sideways shift near the centre of the picture.
        camera.posX = 0.1;
        camera.posY = 0.0;
        camera.posZ = -0.6;
        camera.lookX = 0.0;
        camera.lookY = 0.0;
        camera.lookZ = 0.5;
        camera.fov = 55.0;
        camera.roll = 0.0;
        // Renders both scenes at one Structure 3D value and adds up the absolute differences of
        // their pixels. A failed render or unequal sizes give 0.0, which the tests below count as
        // no effect.
        const auto shift = [&](float structure) {
            qve::FlightRenderSettings render;
            render.width = kW;
            render.height = kH;
            render.thickness = 0.0f;
            render.samples = 2;
            render.structure3d = structure;
            qve::Image a, b;
            if (!renderCheckFrame(flatScene, camera, render, a) || !renderCheckFrame(raisedScene, camera, render, b))
                return 0.0;
            const int channels = std::min({3, int(a.channels), int(b.channels)});
            // The loop indexes both frames by the plane size of the first, so the sizes must agree
            // before any sample is read.
            if (a.width != b.width || a.height != b.height) return 0.0;
            double sum = 0.0;
            const std::size_t n = a.planeSize();
            for (int c = 0; c < channels; ++c) {
                const float* pa = a.plane(c);
                const float* pb = b.plane(c);
                for (std::size_t i = 0; i < n; ++i) sum += std::fabs(double(pa[i]) - double(pb[i]));
            }
            return sum;
        };
        const double S = shift(1.0f), R = shift(0.2f);
        // With S = 500 and R = 350 the ratio is 0.70 and passes the limit of 0.6; R = 250 gives
        // 0.50 and fails. When S is 0 the ratio is set to 0 instead of dividing.
        const double ratio = S > 0.0 ? R / S : 0.0;
        put(QStringLiteral("  raised area moves the render by %1 at Structure 3D 1.0, %2 at 0.2 (ratio %3)")
                .arg(fixed(S, 1), fixed(R, 1), fixed(ratio, 3)));
        // Both tests are negated comparisons, so a sum that is not a number fails too. The first
        // one comes before the second because R >= 0.6 * S also holds when both are 0.
        if (!(S > 1e-6))
            fail(QStringLiteral("  raising an area in the depth map did not change the render at all"));
        else if (!(R >= 0.6 * S))
            fail(QStringLiteral("  Structure 3D 0.2 kept only %1 of the depth - it is still scaling the map")
                     .arg(fixed(ratio, 2)));
    }

    // A negative marker prints nothing. With depthScale 0.35 a marker of 0.4 gives 0.35 * 0.6 =
    // 0.21; a marker of 1 lands on z = 0, a marker of 0 on the full depthScale.
    if (marker >= 0.0)
        put(QStringLiteral("  structure marker %1 -> expected z %2")
                .arg(fixed(marker, 4), fixed(depthScale * (1.0 - marker), 4)));
    return failures;
}
