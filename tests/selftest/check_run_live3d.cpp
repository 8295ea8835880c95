// "--selftest-live3d" as a user runs it, and the same check over navigator,
// framing and path-writer variants that each carry one fault.
#include "selftest/live_camera_check.h"
#include "tests/selftest/check_run_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Pitch limited at 90 instead of 89 upwards.
struct PitchTo90Nav : LiveCameraNav {
    void orbit(double dYaw, double dPitch) {
        LiveCameraNav::orbit(dYaw, 0.0);
        pitch = std::clamp(pitch + dPitch, -89.0, 90.0);
    }
};

// A flyby pan that moves the camera and leaves its look point behind.
struct StaringPanNav : LiveCameraNav {
    qve::Camera3D camera() const {
        qve::Camera3D c = LiveCameraNav::camera();
        if (mode == Flyby) c.lookX = 0.0, c.lookY = 0.0;
        return c;
    }
};

// A clamp whose crop overhangs the right edge by a given amount.
template <int NanoPixels>
struct OverhangCam : LiveFlybyCam {
    void clampToImage(int width, int height, double aspect) {
        LiveFlybyCam::clampToImage(width, height, aspect);
        if (width / zoom <= width) centerX = width - width / zoom / 2 + NanoPixels * 1e-9;
    }
};

std::string writeWithTrailingZero(int fps, const qve::FlybyPathPoint& start,
                                  const std::vector<qve::FlybyPathPoint>& points) {
    std::vector<qve::FlybyPathPoint> whole = points;
    for (qve::FlybyPathPoint& p : whole) p.x = std::round(p.x);
    const std::string text = qve::writeFlybyPath(fps, start, whole);
    return std::regex_replace(text, std::regex("x=(\\d+) "), "x=$1.0 ");
}

template <typename Nav, typename Cam>
QString runVariant(int* failures, const FlybyPathWriter& writer = qve::writeFlybyPath) {
    QString report;
    *failures = liveCameraCheck<Nav, Cam>(&report, writer);
    return report;
}

}  // namespace

TEST(LiveCameraCheck, PassesWritesTheVerdictAndPrintsTheReport) {
    QTemporaryDir dir;
    const QString report = dir.filePath("live3d.txt");
    const CheckRun run = runProgram({"--selftest-live3d", report});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QString text = readText(report);
    EXPECT_EQ(text, run.out + "ALL PASS\n");
    EXPECT_TRUE(run.out.startsWith("  3D camera: convention, basis, round-trip"));
    EXPECT_FALSE(text.contains("FAILED"));
}

TEST(LiveCameraCheck, RefusesAnExistingReportAndRunsNothing) {
    QTemporaryDir dir;
    const QString report = dir.filePath("live3d.txt");
    writeText(report, "mine");
    const CheckRun run = runProgram({"--selftest-live3d", report});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith("live3d: " + report + " already exists"));
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(readText(report), "mine");
}

TEST(LiveCameraCheck, AReportThatCannotBeWrittenIsExitTwo) {
    QTemporaryDir dir;
    const QString report = dir.filePath("gone/live3d.txt");
    const CheckRun run = runProgram({"--selftest-live3d", report});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(isWriteFailure(run.err, report)) << run.err.toStdString();
}

TEST(LiveCameraCheck, EachFaultFailsWithItsOwnLine) {
    struct Case {
        const char* name;
        QString report;
        int failures;
        QStringList lines;
        int expectedFailures;  // 0: at least one
    };
    std::vector<Case> cases;
    int n = 0;
    QString r = runVariant<PitchTo90Nav, LiveFlybyCam>(&n);
    cases.push_back({"pitch clamp at 90", r, n, {"  FAILED: pitch went past the limit up"}, 1});
    r = runVariant<StaringPanNav, LiveFlybyCam>(&n);
    cases.push_back({"pan leaves the look point", r, n,
                     {"  FAILED: a flyby pan moved the camera but not its look point"}, 0});
    r = runVariant<LiveCameraNav, OverhangCam<10000>>(&n);
    cases.push_back({"crop overhangs by 1e-5 px", r, n, {"  FAILED: the frame left the image at zoom 1.5"}, 0});
    r = runVariant<LiveCameraNav, LiveFlybyCam>(&n, writeWithTrailingZero);
    cases.push_back({"integral x with .0", r, n, {"  FAILED: x="}, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expectedFailures) EXPECT_EQ(c.failures, c.expectedFailures) << c.report.toStdString();
        EXPECT_GT(c.failures, 0);
        for (const QString& line : c.lines) EXPECT_TRUE(c.report.contains(line)) << c.report.toStdString();
        EXPECT_TRUE(c.report.endsWith(QString("  %1 check(s) failed\n").arg(c.failures)));
    }
    // The failed pitch limit leaves every other expectation in place.
    EXPECT_FALSE(cases[0].report.contains("pitch went past the limit down"));
    EXPECT_TRUE(cases[3].report.contains("is not in the written block"));
}

TEST(LiveCameraCheck, WholeNumbersAreFoundOnlyAsWholeNumbers) {
    EXPECT_TRUE(containsWholeNumber("flyto x=3440 y=1", "x=3440"));
    EXPECT_TRUE(containsWholeNumber("x=34405 x=3440", "x=3440"));
    EXPECT_TRUE(containsWholeNumber("end x=3440", "x=3440"));
    EXPECT_FALSE(containsWholeNumber("x=3440.0 y", "x=3440"));
    EXPECT_FALSE(containsWholeNumber("x=34405", "x=3440"));
}

TEST(LiveCameraCheck, AnOverhangBelowTheToleranceStillPasses) {
    int failures = -1;
    const QString report = runVariant<LiveCameraNav, OverhangCam<100>>(&failures);
    EXPECT_EQ(failures, 0) << report.toStdString();
}
