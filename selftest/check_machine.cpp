/*
 * Reports on what depends on the machine: whether the AI modules are usable, whether Qt can decode
 * a given image, and how long scaling a large picture takes. The AI check reaches the modules only
 * through the AiModuleProbes callbacks, setting the model paths first and asking for availability
 * afterwards, then reduces both answers to one verdict in a report file. The image and scaling
 * checks print to the console as they go, and the scaling times are shown without being judged.
 */
#include "selftest/check_machine.h"

#include "app/settings.h"
#include "engine/ai_depth.h"
#include "mainwindow/image_suffixes.h"
#include "selftest/check_harness.h"
#include "stars/starless_ai.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include <cstdint>

// The lambdas capture nothing and make static calls, so the returned probes can outlive this
// function.
AiModuleProbes programAiModules() {
    AiModuleProbes m;
    m.setDepthModelPath = [](const std::string& p) { AiDepth::setModelPath(p); };
    m.setStarlessModelPath = [](const std::string& p) { StarlessAI::setModelPath(p); };
    m.depthAvailable = [](std::string* why) { return AiDepth::available(why); };
    m.starlessAvailable = [](std::string* why) { return StarlessAI::available(why); };
    m.useConfiguredPaths = [] {
        // As the main window configures them at its start.
        AiDepth::setModelPath(aiDepthModelPath().toStdString());
        QString starModel = aiModelPath();
        // An empty setting stands for the model file beside the executable; applicationDirPath
        // needs the QCoreApplication to exist.
        if (starModel.isEmpty()) starModel = QCoreApplication::applicationDirPath() + QStringLiteral("/qv_stls.onnx");
        StarlessAI::setModelPath(starModel.toStdString());
    };
    return m;
}

// A given modelFolder takes precedence over the configured paths; with neither a folder nor
// useConfiguredPaths, no path is set here. The other callbacks are called without a test, so an
// empty one throws std::bad_function_call when reached.
QString aiRuntimeReport(const QString& modelFolder, const AiModuleProbes& modules, bool* passed) {
    if (!modelFolder.isEmpty()) {
        modules.setDepthModelPath((modelFolder + QStringLiteral("/qv_dmap.onnx")).toStdString());
        modules.setStarlessModelPath((modelFolder + QStringLiteral("/qv_stls.onnx")).toStdString());
    } else if (modules.useConfiguredPaths) {
        modules.useConfiguredPaths();
    }
    std::string depthWhy, starlessWhy;
    const bool depth = modules.depthAvailable(&depthWhy);
    const bool starless = modules.starlessAvailable(&starlessWhy);
    // The verdict rests on the wording of the reasons: an unavailable module fails only if its
    // reason contains "could not be loaded" or "Windows-only". The report can therefore show
    // available=0 and still end in "ORT LOADER OK", and rewording those messages changes the
    // result.
    const bool ok = aiModelStateAcceptable(depth, depthWhy) && aiModelStateAcceptable(starless, starlessWhy);
    if (passed) *passed = ok;
    QString report;
    appendReportLine(&report, QStringLiteral("AiDepth.available=%1  why=%2")
                                  .arg(depth ? "1" : "0", QString::fromStdString(depthWhy)));
    appendReportLine(&report, QStringLiteral("StarlessAI.available=%1  why=%2")
                                  .arg(starless ? "1" : "0", QString::fromStdString(starlessWhy)));
    appendReportLine(&report, QStringLiteral("---"));
    appendReportLine(&report, ok ? QStringLiteral("ORT LOADER OK") : QStringLiteral("ORT LOADER FAIL"));
    return report;
}

int runOrtCheck(const QString& reportPath, const QString& modelFolder, const AiModuleProbes& modules) {
    // Refused before any probe runs, so no model path is changed; exit code 2 tells this apart
    // from a failed check.
    if (!refuseExistingReport(reportPath, "ort")) return 2;
    bool passed = false;
    const QString report = aiRuntimeReport(modelFolder, modules, &passed);
    return exitCodeAfterWrite(passed ? 0 : 1, writeReportFile(reportPath, report));
}

int runImageLoadCheck(const QString& imagePath) {
    // Shown first because QImageReader rejects an image that would need more memory than this once
    // decoded, which can explain a failure further down. A limit of 0 means none.
    printToStdout(QStringLiteral("allocation limit: %1 MB\n").arg(QImageReader::allocationLimit()));
    // Declared before the reader so that it is destroyed after it, as a reader does not keep its
    // device alive.
    QFile file(imagePath);
    QImageReader reader;
    QString refusal;
    const bool opened = openImageFile(file, reader, &refusal);
    reader.setAutoDetectImageFormat(true);
    // A refused name has no header: the line shows the reader's nothing.
    const QSize header = reader.size();
    // The size comes from the header without decoding the pixels, so it can be shown even when the
    // read below fails; an unknown size prints as -1x-1.
    printToStdout(QStringLiteral("header          : %1x%2  format %3\n")
                      .arg(header.width())
                      .arg(header.height())
                      .arg(QString::fromLatin1(reader.format())));
    if (!opened) {
        printToStdout(QStringLiteral("read            : FAILED - %1\n").arg(refusal));
        return 1;
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        printToStdout(QStringLiteral("read            : FAILED - %1\n").arg(reader.errorString()));
        return 1;
    }
    // Bytes per pixel is a whole-number division, so a 1-bit image shows 0. A 4000 x 3000 image at
    // 32 bits takes 48,000,000 bytes and shows as 46 MB.
    printToStdout(QStringLiteral("read            : OK  %1x%2  %3 bytes/px  %4 MB decoded\n")
                      .arg(image.width())
                      .arg(image.height())
                      .arg(image.depth() / 8)
                      .arg(double(image.sizeInBytes()) / 1048576.0, 0, 'f', 0));
    return 0;
}

namespace {

// Labels are padded to 46 columns and times right-aligned in 6, so the figures line up.
QString timingLine(const char* label, qint64 ms) {
    return QStringLiteral("  %1 %2 ms\n").arg(QString::fromLatin1(label), -46).arg(ms, 6);
}

}  // namespace

// Compares smooth scaling from the full source with building a reduced proxy once and scaling from
// that. A source that cannot be allocated, including one with a zero or negative side, gives 2;
// otherwise the result is 0 whatever the times.
int runBackdropCheck(int sourceWidth, int sourceHeight) {
    // Worked out in double because the product can exceed an int: 30000 x 15000 at 4 bytes a pixel
    // prints as 1.68 GB.
    const double gigabytes = double(sourceWidth) * double(sourceHeight) * 4.0 / double(1u << 30);
    printToStderr(QStringLiteral("building %1x%2 source (%3 GB)...\n")
                      .arg(sourceWidth)
                      .arg(sourceHeight)
                      .arg(gigabytes, 0, 'f', 2));
    QImage source(sourceWidth, sourceHeight, QImage::Format_RGB32);
    if (source.isNull()) {
        printToStderr(QStringLiteral("FAIL: could not allocate source\n"));
        return 2;
    }
    for (int y = 0; y < sourceHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(source.scanLine(y));
        for (int x = 0; x < sourceWidth; ++x) {
            // Each channel keeps its low eight bits: x 10, y 3 gives 79, 9 and 145, stored as
            // 0xFF4F0991.
            const uint32_t r = uint32_t(7 * x + 3 * y) & 0xFF;
            const uint32_t g = uint32_t(x ^ y) & 0xFF;
            const uint32_t b = uint32_t(13 * x + 5 * y) & 0xFF;
            row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    const QSize target(1400, 678), proxySize(3000, 1454);
    QElapsedTimer clock;
    clock.start();
    const QImage smooth = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // restart returns the elapsed time and zeroes the clock in one call, so each step gets its own
    // figure; the print that follows counts towards the next step.
    const qint64 fullSmooth = clock.restart();
    printToStderr(timingLine("full -> target, SmoothTransformation", fullSmooth));
    const QImage fast = source.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    printToStderr(timingLine("full -> target, FastTransformation", clock.restart()));
    const QImage proxy = source.scaled(proxySize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const qint64 proxyBuild = clock.restart();
    printToStderr(timingLine("full -> 3000px proxy, FastTransformation", proxyBuild));
    // Starts from the proxy, so its cost follows the proxy's fixed size and not the source's.
    const QImage fromProxy = proxy.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const qint64 proxyToTarget = clock.restart();
    printToStderr(timingLine("3000px proxy -> target, Smooth (per zoom step)", proxyToTarget));
    const QPixmap pixmap = QPixmap::fromImage(fromProxy);
    printToStderr(timingLine("QPixmap::fromImage(target)", clock.restart()));
    printToStderr(QStringLiteral("\nsizes: smooth=%1x%2 fast=%3x%4 proxy=%5x%6 px=%7x%8\n")
                      .arg(smooth.width()).arg(smooth.height())
                      .arg(fast.width()).arg(fast.height())
                      .arg(proxy.width()).arg(proxy.height())
                      .arg(pixmap.width()).arg(pixmap.height()));
    // A step shorter than a millisecond reads as 0, and the speedup is then shown as 0.0 to avoid
    // dividing by zero; 420 ms against 12 ms gives 35.0.
    const double speedup = proxyToTarget == 0 ? 0.0 : double(fullSmooth) / double(proxyToTarget);
    printToStderr(QStringLiteral("\nper-zoom-step cost: current(full smooth)=%1 ms   proxy=%2 ms   speedup=%3x\n")
                      .arg(fullSmooth)
                      .arg(proxyToTarget)
                      .arg(speedup, 0, 'f', 1));
    printToStderr(QStringLiteral("first-open cost: current=%1 ms   proxy(build once)=%2+%3 ms\n")
                      .arg(fullSmooth)
                      .arg(proxyBuild)
                      .arg(proxyToTarget));
    return 0;
}
