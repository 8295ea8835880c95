/*
 * Turns a flight script and one image into numbered PNG frames in a single pass from runSpike3D.
 * The cheap script checks run before any image is loaded, then a starless layer is sought, and the
 * stars, the depth map and the point cloud are derived from it in that order. The helpers report
 * through the starless image itself: left empty, it means that no layer was obtained and the next
 * source has to be tried. Input failures end the run with 2 before anything is rendered, output
 * failures with 1.
 */
#include "selftest/check_spike3d.h"

#include "animation/flight_compile.h"
#include "animation/flight_path.h"
#include "animation/flight_renderer.h"
#include "animation/flight_scene.h"
#include "astrometry/wcs_handle.h"
#include "editors/flyby_script_file.h"
#include "engine/depth_cues.h"
#include "engine/image.h"
#include "engine/params.h"
#include "files/safe_save.h"
#include "files/xisf_reader.h"
#include "files/xisf_writer.h"
#include "selftest/check_harness.h"
#include "selftest/check_inputs.h"
#include "stars/classical_detection.h"
#include "stars/residual_detection.h"
#include "stars/star_depth_model.h"
#include "stars/star_records.h"
#include "stars/star_sprites.h"
#include "stars/starless_ai.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// The file's sky solution is read because the reader wants a place for it, then dropped. error is
// written on failure only, so a caller's earlier text survives a success.
bool loadImage(const QString& path, qve::Image& image, QString& error) {
    qve::Wcs wcs;
    std::string reason;
    if (loadXisf(path.toStdString(), image, wcs, &reason)) return true;
    error = fromStd(reason);
    return false;
}

bool sameSize(const qve::Image& a, const qve::Image& b) { return a.width == b.width && a.height == b.height; }

// The cached layer beside the image, when it may stand for the image: of
// its size (as a given layer must be) and not older than the image, so an
// image edited since the cache was made gets a fresh separation.
bool loadCachedStarless(const QString& imagePath, const qve::Image& image, qve::Image& starless) {
    // The suffix goes after the full file name, so m.xisf is paired with m.xisf.starless.xisf.
    // runAiSeparation builds the same name when it saves; change both together or the cache is
    // never found again.
    const QString cachePath = imagePath + QStringLiteral(".starless.xisf");
    const QFileInfo cache(cachePath);
    if (!cache.exists()) return false;
    // Only a strictly older cache is refused; equal time stamps count as fresh.
    if (cache.lastModified() < QFileInfo(imagePath).lastModified()) {
        printToStderr(QStringLiteral("spike3d: cached starless is older than the image, re-running AI\n"));
        return false;
    }
    QString error;
    // Loading into a local keeps the caller's starless image empty when the cache is unreadable or
    // of the wrong size.
    qve::Image cached;
    if (!loadImage(cachePath, cached, error)) {
        printToStderr(QStringLiteral("spike3d: cached starless unreadable (%1), re-running AI\n").arg(error));
        return false;
    }
    if (!sameSize(cached, image)) {
        printToStderr(QStringLiteral("spike3d: cached starless size does not match the image, re-running AI\n"));
        return false;
    }
    starless = std::move(cached);
    printToStdout(QStringLiteral("spike3d: reusing cached AI starless\n"));
    return true;
}

// Returns nothing: success shows as a filled starless image, and each failure prints its reason
// and leaves the image as it was. The caller then falls back to classical detection instead of
// stopping.
void runAiSeparation(const QString& imagePath, const qve::Image& image, qve::Image& starless) {
    // The model is expected beside the executable, and its path is set before availability is
    // asked.
    StarlessAI::setModelPath((QCoreApplication::applicationDirPath() + QStringLiteral("/qv_stls.onnx")).toStdString());
    std::string reason;
    if (!StarlessAI::available(&reason)) {
        printToStderr(QStringLiteral("spike3d: AI star separation unavailable (%1)\n").arg(fromStd(reason)));
        return;
    }
    printToStdout(QStringLiteral("spike3d: running AI star separation...\n"));
    // Starting at -1 lets the first call print even at 0 %. After that a line appears only when
    // the tens digit changes: 18 % after 9 % prints, 19 % after 18 % does not.
    int lastTens = -1;
    const auto progress = [&lastTens](int done, int total) {
        const int percent = total <= 0 ? 0 : done * 100 / total;
        if (percent / 10 == lastTens) return;
        lastTens = percent / 10;
        printToStdout(QStringLiteral("  %1%\n").arg(percent));
        fflush(stdout);
    };
    qve::Image result;
    if (!StarlessAI::run(image, result, &reason, progress, 512, 64)) {
        printToStderr(QStringLiteral("spike3d: AI star separation failed (%1)\n").arg(fromStd(reason)));
        return;
    }
    printToStdout(QStringLiteral("spike3d: AI starless done\n"));
    starless = std::move(result);
    std::vector<uint8_t> bytes;
    const QString cachePath = imagePath + QStringLiteral(".starless.xisf");
    // A cache that cannot be written costs the next run a separation, not
    // this one its frames.
    if (writeXisf(starless, bytes) &&
        saveBytesAtomically(cachePath, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))) ==
            SaveOutcome::Saved)
        printToStdout(QStringLiteral("spike3d: cached to %1\n").arg(QFileInfo(cachePath).fileName()));
    else
        printWriteFailure(cachePath, QStringLiteral("the starless cache could not be saved"));
}

// image - starless per sample, never below 0; a one-channel starless layer
// serves every channel.
qve::Image residualOf(const qve::Image& image, const qve::Image& starless) {
    // Both images must share width and height, since the sample count comes from the image alone,
    // and starless must not be empty. A sample of 0.5 over a starless 0.7 gives 0, not -0.2.
    qve::Image residual(image.width, image.height, image.channels, 0);
    const std::size_t plane = std::size_t(image.width) * image.height;
    for (int c = 0; c < image.channels; ++c) {
        const float* a = image.plane(c);
        // sameSize ignores channels, so the layer may have fewer than the image; with one channel
        // the index stays 0 for c = 0, 1 and 2.
        const float* b = starless.plane(std::min(c, starless.channels - 1));
        float* r = residual.plane(c);
        for (std::size_t i = 0; i < plane; ++i) r[i] = std::max(0.0f, a[i] - b[i]);
    }
    return residual;
}

}  // namespace

int runSpike3D(const QString& scriptPath, const QString& imagePath, const QString& outputFolder,
               const QString& starlessPath) {
    QByteArray bytes;
    QString problem;
    if (!readCheckInput(scriptPath, kFlybyScriptKind, bytes, problem,
                        QStringLiteral("cannot read script ") + scriptPath)) {
        printToStderr(QStringLiteral("spike3d: %1\n").arg(problem));
        return 2;
    }
    const std::string script = QString::fromUtf8(bytes).toStdString();
    // Asked before compiling, so that a script for another mode gets this plain message and not a
    // compile error.
    if (!qve::isFlight3DScript(script)) {
        printToStderr(QStringLiteral("spike3d: not a 3D path - path_start needs mode=3d\n"));
        return 2;
    }
    qve::CompiledFlight flight;
    std::string error;
    if (!qve::compileFlightPath(script, flight, &error)) {
        printToStderr(QStringLiteral("spike3d: script error: %1\n").arg(fromStd(error)));
        return 2;
    }

    // The time printed at the end covers loading, separation and rendering, but not the script.
    QElapsedTimer clock;
    clock.start();
    qve::Image image;
    QString loadError;
    if (!loadImage(imagePath, image, loadError)) {
        printToStderr(QStringLiteral("spike3d: cannot load %1: %2\n").arg(imagePath, loadError));
        return 2;
    }

    qve::Image starless;
    // A layer named by the user must load and fit, or the run stops with 2. An unusable cache only
    // leads to a fresh separation. The age of a given layer is not checked.
    if (!starlessPath.isEmpty()) {
        if (!loadImage(starlessPath, starless, loadError)) {
            printToStderr(QStringLiteral("spike3d: cannot load starless %1: %2\n").arg(starlessPath, loadError));
            return 2;
        }
        if (!sameSize(starless, image)) {
            printToStderr(QStringLiteral("spike3d: starless size does not match the image\n"));
            return 2;
        }
        printToStdout(QStringLiteral("spike3d: starless layer from %1\n").arg(QFileInfo(starlessPath).fileName()));
    } else if (!loadCachedStarless(imagePath, image, starless)) {
        runAiSeparation(imagePath, image, starless);
    }

    std::vector<qve::Star> stars;
    const qve::StarDetectParams detect;
    if (!starless.empty()) {
        qve::detectStarsFromResidual(residualOf(image, starless), stars, detect, nullptr, nullptr, nullptr, nullptr);
    } else {
        printToStdout(QStringLiteral("spike3d: falling back to classical star detection on the raw image\n"));
        qve::detectStars(image, stars, starless, detect, nullptr);
        // If detection has not filled the starless layer either, the raw image takes its place, so
        // the depth map and the cloud have pixels to work on, stars included.
        if (starless.empty()) starless = image;
    }
    // Any non-empty value switches the recolouring off, even "0".
    if (qEnvironmentVariableIsEmpty("QV_NO_TRUECOLOR")) qve::recolorStarSprites(stars, image);

    qve::Image depth;
    const qve::QVParams params;
    qve::buildDepthMap(starless, params, qve::DepthInputs{}, depth);
    // Star placement comes from the script, whereas the depth map above uses default parameters.
    // The depths must be assigned before the stars go into the cloud.
    qve::StarDepthSettings starDepth;
    starDepth.plane = flight.stars.plane;
    starDepth.range = flight.stars.range;
    starDepth.floatation = flight.stars.floatation;
    qve::assignStarDepths(depth, stars, starDepth);
    qve::FlightScene scene;
    qve::buildPointCloud(starless, depth, stars, flight.scene, scene);
    // Set after the build, so this value holds whatever buildPointCloud stored there.
    scene.refDist = 0.96f;

    if (!QDir().mkpath(outputFolder)) {
        printToStderr(QStringLiteral("spike3d: cannot write %1\n").arg(outputFolder));
        return 1;
    }
    const std::size_t count = flight.frames.size();
    printToStdout(QStringLiteral("spike3d: %1x%2 source, %3 cloud particles, %4 stars, %5 frames\n")
                      .arg(image.width)
                      .arg(image.height)
                      .arg(scene.points.size())
                      .arg(scene.stars.size())
                      .arg(count));
    fflush(stdout);
    for (std::size_t i = 0; i < count; ++i) {
        qve::Image frame;
        // The index is padded to four digits: frame 7 becomes frame_0007.png, and frame 10000
        // simply grows to five.
        const QString file = QStringLiteral("%1/frame_%2.png").arg(outputFolder).arg(qulonglong(i), 4, 10, QLatin1Char('0'));
        // A frame that fails to render is not saved. The first failure ends the run and leaves the
        // earlier frames on disk. Only the renderer is given error, so a failed save adds no
        // reason of its own there.
        if (!qve::renderFlightFrame(scene, flight.frames[i], flight.render, frame, &error) ||
            !saveCheckImage(qve::toQImage(frame), file)) {
            if (!error.empty()) printToStderr(QStringLiteral("spike3d: %1\n").arg(fromStd(error)));
            printToStderr(QStringLiteral("spike3d: cannot write %1\n").arg(file));
            return 1;
        }
        // Reports every tenth frame and the last, counted from 1: 25 frames print 1, 11, 21 and
        // 25.
        if (i % 10 == 0 || i + 1 == count) {
            printToStdout(QStringLiteral("  frame %1/%2\n").arg(i + 1).arg(count));
            fflush(stdout);
        }
    }
    printToStdout(QStringLiteral("spike3d: done in %1 s -> %2\n").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(outputFolder));
    return 0;
}
