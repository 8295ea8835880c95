// A 1080p parallax-motion export through the main window and real ffmpeg
// (30 frames, MP4, "Original" size), beside ffmpeg alone encoding the same
// raw frames from a file with the same arguments. The ratio of the two
// frame rates is what the render workers and the pipe cost on top of the
// encoder. Runs offscreen; the workers and window of the export are
// reported as counters.
#include "app/dialogs.h"
#include "app/settings.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/export_dialog.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/mainwindow/star_field.h"
#include "bench/qt_bench_main.h"

#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 30;

struct Fixture {
    QTemporaryDir dir;
    QString source, output, raw;
    QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    Fixture() {
        const qve::Image field = mwtest::starField(kWidth, kHeight, 3, mwtest::latticeStars(kWidth, kHeight, 24, 14));
        source = mwtest::writeFieldPng(dir, "field.png", field);
        output = dir.filePath("parallax.mp4");
        raw = dir.filePath("frames.rgb");
        flybyOutput = dir.filePath("flyby.mp4");
        flybyRaw = dir.filePath("flyby.rgb");
    }
    QString flybyOutput, flybyRaw;
    int flybyFrames = 0;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The export dialog answered with its first format, stereo mode and size.
void acceptFirstChoices(ExportDialog& dialog) {
    dialog.formatCombo()->setCurrentIndex(0);
    dialog.stereoCombo()->setCurrentIndex(0);
    dialog.sizeCombo()->setCurrentIndex(0);
    dialog.onAccept();
}

void BM_ParallaxExport1080p(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.ffmpeg.isEmpty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    setFfmpegPath(f.ffmpeg);
    MainWindow window;
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(f.source);
    window.parameters().wiggleFrames = kFrames;
    window.parameters().wiggleFps = 30;
    window.syncUiFromParams();
    ExportDialog::setRunner(acceptFirstChoices);
    for (auto _ : state) {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(f.output));
        window.exportAnimation();
    }
    ExportDialog::setRunner(nullptr);
    const double frameBytes = double(kWidth) * kHeight * 3;
    const EncodeBudget budget = encodeBudget(frameBytes, 2 * frameBytes + double(kWidth) * kHeight * 12, kFrames);
    state.counters["workers"] = budget.workers;
    state.counters["window"] = budget.window;
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    // The exported frames, decoded once, feed the reference.
    QProcess decode;
    decode.start(f.ffmpeg, {"-y", "-v", "error", "-i", f.output, "-f", "rawvideo", "-pix_fmt", "rgb24", f.raw});
    decode.waitForFinished(-1);
}
BENCHMARK(BM_ParallaxExport1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ffmpeg alone on the decoded frames of an export, with its arguments.
void encodeRawAlone(benchmark::State& state, const QString& raw, int frames) {
    Fixture& f = fixture();
    if (f.ffmpeg.isEmpty() || !QFile::exists(raw)) {
        state.SkipWithError("run after the export");
        return;
    }
    const QStringList args = {"-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "1920x1080", "-r", "30", "-i", raw,
                              "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                              "-crf", "18", "-preset", "medium", f.dir.filePath("reference.mp4")};
    for (auto _ : state) {
        QProcess p;
        p.start(f.ffmpeg, args);
        p.waitForFinished(-1);
    }
    state.counters["fps"] = benchmark::Counter(double(frames) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FfmpegAloneSameFrames1080p(benchmark::State& state) { encodeRawAlone(state, fixture().raw, kFrames); }
BENCHMARK(BM_FfmpegAloneSameFrames1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A 2.5D flyby at 1080p (the flyby output size is the source size): a
// slow zoom over 30 frames.
void BM_FlybyExport1080p(benchmark::State& state) {
    Fixture& f = fixture();
    if (f.ffmpeg.isEmpty()) {
        state.SkipWithError("no ffmpeg");
        return;
    }
    setFfmpegPath(f.ffmpeg);
    MainWindow window;
    Dialogs::ScriptedAnswerer quiet;
    window.loadImageFromPath(f.source);
    window.flybyScriptText() =
        "path_start x=960 y=540 zoom=1 ease=linear hold=1 fps=30\n"
        "path_begin\n"
        "waypoint x=1000 y=540 move=moveto frames=30 zoom=1.5 warp=0 ease=linear hold=1\n"
        "path_end\n";
    ExportDialog::setRunner(acceptFirstChoices);
    for (auto _ : state) {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::file(f.flybyOutput));
        window.exportFlyby();
    }
    ExportDialog::setRunner(nullptr);
    f.flybyFrames = int(window.playback().flybyFrames.size());
    const double frameBytes = double(kWidth) * kHeight * 3;
    const EncodeBudget budget =
        encodeBudget(frameBytes, 2 * frameBytes + double(kWidth) * kHeight * 12, f.flybyFrames);
    state.counters["frames"] = f.flybyFrames;
    state.counters["workers"] = budget.workers;
    state.counters["window"] = budget.window;
    state.counters["fps"] =
        benchmark::Counter(double(f.flybyFrames) * state.iterations(), benchmark::Counter::kIsRate);
    QProcess decode;
    decode.start(f.ffmpeg, {"-y", "-v", "error", "-i", f.flybyOutput, "-f", "rawvideo", "-pix_fmt", "rgb24", f.flybyRaw});
    decode.waitForFinished(-1);
}
BENCHMARK(BM_FlybyExport1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FfmpegAloneSameFlybyFrames1080p(benchmark::State& state) {
    encodeRawAlone(state, fixture().flybyRaw, fixture().flybyFrames);
}
BENCHMARK(BM_FfmpegAloneSameFlybyFrames1080p)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
