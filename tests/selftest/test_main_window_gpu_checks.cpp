// The GPU parity checks in process, on a window whose renderers are made to
// mishandle one setting: each fault must show as its finding and count, a
// sound pair of renderers must pass. Needs OpenGL: it runs under a virtual X
// display (see CMakeLists.txt) and is kept out of the offscreen tests.
#include "mainwindow/main_window.h"

#include "app/settings.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QAction>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Fault = std::function<void(bool gpu, qve::FlightRenderSettings&)>;

// Fresh settings and a small star field in a folder of its own; the fault
// is taken away again however the test ends.
struct GpuCheckRun {
    QTemporaryDir dir;
    QString image;
    GpuCheckRun() {
        clearSettings();
        image = mwtest::writeFieldPng(dir, "field.png",
                                      mwtest::starField(200, 150, 3, mwtest::latticeStars(200, 150, 5, 4)));
    }
    ~GpuCheckRun() { MainWindow::setGl3dRenderFault({}); }
};

int failLines(const QString& report) { return int(report.split('\n').filter("  FAIL: ").size()); }

// Without a context the check must say so; QV_REQUIRE_GL=1 (the run under the
// virtual display) turns that into a failure of the test, never a skip.
bool glHere(const QString& report) {
    if (!report.startsWith("  GL unavailable: ")) return true;
    if (qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1) ADD_FAILURE() << "no OpenGL under the virtual display";
    return false;
}

struct Gl3dFault {
    const char* name;  // the test's name
    Fault fault;
    std::vector<const char*> failLines;  // every FAIL line the report must hold, and no other
};

// One run of gl3d takes some seconds (its timing steps draw about a hundred
// frames), so each row is a test of its own and CTest runs them side by side.
const Gl3dFault kGl3dRows[] = {
    {"SoundRenderers", nullptr, {}},
    // Every parity line passes; only the tripwire can tell.
    {"GpuIgnoresExposure",
     [](bool gpu, qve::FlightRenderSettings& s) {
         if (gpu) s.exposure = 1.0f;
     },
     {"  FAIL: the comparator did not notice a 5% exposure change"}},
    // The blurred and unblurred CPU frames are one and the same, the GPU's
    // blurred frames no longer match them, and the grade of a sharp frame
    // holds less light than that of a soft one.
    {"CpuNeverBlurs",
     [](bool gpu, qve::FlightRenderSettings& s) {
         if (!gpu) s.focusBlur = 0.0f;
     },
     {"  FAIL: the blur pass did not run (sigma below threshold?)", "  FAIL: blur mean|diff| over 1e-3",
      "  FAIL: post mean|diff| over 1e-3", "  FAIL: post flux differs by more than 0.5%"}},
    // Light added on the GPU shows in the mean and the flux of every pass.
    {"GpuThreePercentTooBright",
     [](bool gpu, qve::FlightRenderSettings& s) {
         if (gpu) s.exposure *= 1.03f;
     },
     {"  FAIL: mean|diff| over 1e-3", "  FAIL: total flux differs by more than 0.5%",
      "  FAIL: full-scene mean|diff| over 1e-3", "  FAIL: full-scene flux differs by more than 0.5%",
      "  FAIL: blur mean|diff| over 1e-3", "  FAIL: blur flux differs by more than 0.5%",
      "  FAIL: post mean|diff| over 1e-3", "  FAIL: post flux differs by more than 0.5%"}},
};

class Gl3dCheck : public testing::TestWithParam<Gl3dFault> {};

TEST_P(Gl3dCheck, FindsTheFaultAndOnlyIt) {
    const Gl3dFault& row = GetParam();
    GpuCheckRun run;
    MainWindow::setGl3dRenderFault(row.fault);
    MainWindow window;
    QString report;
    const int failures = window.selftestGl3d(run.image, &report);
    if (!glHere(report)) return;
    for (const char* line : row.failLines)
        EXPECT_TRUE(report.contains(QString::fromLatin1(line) + "\n")) << line << "\n" << report.toStdString();
    EXPECT_EQ(failLines(report), int(row.failLines.size())) << report.toStdString();
    EXPECT_EQ(failures, int(row.failLines.size())) << report.toStdString();
    EXPECT_TRUE(report.endsWith(row.failLines.empty() ? "  RESULT: parity holds, comparator proven able to fail\n"
                                                      : "  RESULT: FAIL\n"))
        << report.toStdString();
    // The run ends on the big flight, all its steps taken.
    EXPECT_TRUE(window.flybyScriptText().contains("particles=4000000"));
    EXPECT_TRUE(report.contains("\n  4M:   "));
}

INSTANTIATE_TEST_SUITE_P(Faults, Gl3dCheck, testing::ValuesIn(kGl3dRows),
                         [](const testing::TestParamInfo<Gl3dFault>& info) { return std::string(info.param.name); });

TEST(GpuLiveCheck, LeavesPlaybackOffOnlyWhenItRanToTheEnd) {
    GpuCheckRun run;
    {
        MainWindow window;
        QString report;
        const int failures = window.selftestGpuLive(run.image, &report);
        if (!glHere(report) || report.contains("not elected")) {
            if (qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1) ADD_FAILURE() << report.toStdString();
            return;
        }
        EXPECT_EQ(failures, 0) << report.toStdString();
        EXPECT_FALSE(window.playFlyby()->isChecked());
        // The scene went back up for the timings: what the GPU holds is the
        // current flight scene.
        EXPECT_EQ(window.playback().gpuSceneKey, window.playback().flightSceneKey);
        EXPECT_FALSE(window.playback().gpuSceneKey.isEmpty());
        EXPECT_TRUE(window.playback().cache.gpuFrames);
    }
    // With the GPU preview off the cache is built on the CPU: the check
    // stops there and playback stays on.
    setGpu3dPreview(false);
    MainWindow window;
    QString report;
    EXPECT_EQ(window.selftestGpuLive(run.image, &report), 1);
    EXPECT_EQ(report, "  FAIL: GPU cache build not elected (GL unavailable here?)\n");
    EXPECT_TRUE(window.playFlyby()->isChecked());
    EXPECT_FALSE(window.playback().cache.gpuFrames);
}

}  // namespace
