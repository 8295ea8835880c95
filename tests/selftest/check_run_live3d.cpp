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
        // Only the upper bound differs: 80 plus 30 ends at 90, while the lower bound stays at -89.
        // That is why just the upward limit may fail.
        pitch = std::clamp(pitch + dPitch, -89.0, 90.0);
    }
};

// A flyby pan that moves the camera and leaves its look point behind.
struct StaringPanNav : LiveCameraNav {
    qve::Camera3D camera() const {
        qve::Camera3D c = LiveCameraNav::camera();
        // The position still follows the pan, but the look point snaps back to the origin in x and
        // y, so the view turns instead of sliding. Other modes are left alone.
        if (mode == Flyby) c.lookX = 0.0, c.lookY = 0.0;
        return c;
    }
};

// A clamp whose crop overhangs the right edge by a given amount.
template <int NanoPixels>
struct OverhangCam : LiveFlybyCam {
    void clampToImage(int width, int height, double aspect) {
        LiveFlybyCam::clampToImage(width, height, aspect);
        // The crop is width / zoom wide, so a center half a crop from the right puts its edge
        // exactly on the border, and the template value pushes it past. For a width of 6000 at
        // zoom 1.5 the crop is 4000, the center 4000 and the edge 6000 plus the overhang. Below
        // zoom 1 the crop is wider than the image and the real clamp stands.
        if (width / zoom <= width) centerX = width - width / zoom / 2 + NanoPixels * 1e-9;
    }
};

// An orbit whose closest distance is floor millionths of a unit.
template <int Floor>
struct OrbitFloorNav : LiveCameraNav {
    void dolly(double factor) {
        if (mode != Orbit) return LiveCameraNav::dolly(factor);
        // A factor above 1 brings the camera closer: 2 halves the distance. A Floor of 20000 stops
        // it at 0.02.
        distance = std::clamp(distance / factor, Floor * 1e-6, 50.0);
    }
};

// Walks in Flyby mode too, where the camera is driven by pan and dolly.
struct WalkingFlybyNav : LiveCameraNav {
    void flyBy(double forward, double right, double up) {
        if (mode != Flyby) return LiveCameraNav::flyBy(forward, right, up);
        // Right, up and forward go straight to x, y and z, without regard to where the camera
        // looks.
        position[0] += right, position[1] += up, position[2] += forward;
    }
};

// Zoom kept within 0.01 .. 64 instead of 0.05 .. 32.
struct WideZoomCam : LiveFlybyCam {
    void clampToImage(int width, int height, double aspect) {
        // Saved before the real clamp can change it. A request for 50 thus stays 50 and one for
        // 100 ends at 64, both past the real maximum of 32.
        const double asked = zoom;
        LiveFlybyCam::clampToImage(width, height, aspect);
        zoom = std::clamp(asked, 0.01, 64.0);
    }
};

// A writer that loses the last waypoint.
std::string writeWithoutLastPoint(int fps, const qve::FlybyPathPoint& start,
                                  const std::vector<qve::FlybyPathPoint>& points) {
    std::vector<qve::FlybyPathPoint> fewer = points;
    // pop_back on an empty vector is undefined, so an empty path is passed on as it is.
    if (!fewer.empty()) fewer.pop_back();
    return qve::writeFlybyPath(fps, start, fewer);
}

// A writer that ends its block with a line the expander cannot read.
std::string writeWithBrokenLine(int fps, const qve::FlybyPathPoint& start,
                                const std::vector<qve::FlybyPathPoint>& points) {
    const std::string text = qve::writeFlybyPath(fps, start, points);
    if (points.empty()) return text;
    // The bad line goes in before the end marker, so it belongs to the block and the expander has
    // to read it.
    return std::regex_replace(text, std::regex("path_end"), "waypoint x=oops frames=-3\npath_end");
}

// Runs the whole check over one pair of types and hands back both its report and its count. As the
// variants are passed as types, their methods hide the inherited ones without having to be
// virtual. The writer is an ordinary argument, so it can be swapped while the real camera types
// stay.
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
    // Empty output and the untouched file together show that the refusal comes before the check
    // starts.
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(readText(report), "mine");
}

TEST(LiveCameraCheck, AReportThatCannotBeWrittenIsAFailure) {
    QTemporaryDir dir;
    const QString report = dir.filePath("gone/live3d.txt");
    const CheckRun run = runProgram({"--selftest-live3d", report});
    EXPECT_EQ(run.exitCode, 1);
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
    // The closing expectations pick the first and the last entry by position, so a new case
    // belongs between them.
    std::vector<Case> cases;
    // Reused for every run. The count is copied into the table before the next run overwrites it.
    int n = 0;
    QString r = runVariant<PitchTo90Nav, LiveFlybyCam>(&n);
    cases.push_back({"pitch clamp at 90", r, n, {"  FAILED: pitch went past the limit up"}, 1});
    r = runVariant<StaringPanNav, LiveFlybyCam>(&n);
    cases.push_back({"pan leaves the look point", r, n,
                     {"  FAILED: a flyby pan moved the camera but not its look point"}, 0});
    // 10000 billionths make 1e-5 px, which must be caught. The last test uses 100, or 1e-7 px,
    // which must pass, so the tolerance has to lie between the two.
    r = runVariant<LiveCameraNav, OverhangCam<10000>>(&n);
    cases.push_back({"crop overhangs by 1e-5 px", r, n, {"  FAILED: the frame left the image at zoom 1.5"}, 0});
    r = runVariant<OrbitFloorNav<20000>, LiveFlybyCam>(&n);
    cases.push_back({"orbit closes in to 0.02", r, n, {"  FAILED: orbit flew closer than the minimum look gap"}, 1});
    // 79990 millionths are 0.07999, only 0.00001 short of the 0.08 limit, so a loose comparison
    // would let it through.
    r = runVariant<OrbitFloorNav<79990>, LiveFlybyCam>(&n);
    cases.push_back({"orbit floor a hair below 0.08", r, n,
                     {"  FAILED: orbit flew closer than the minimum look gap"}, 1});
    // At 0.01 the distance also counts as collapsed, which adds a second failure. The 0.02 variant
    // above breaks only the look gap.
    r = runVariant<OrbitFloorNav<10000>, LiveFlybyCam>(&n);
    cases.push_back({"orbit closes in to 0.01", r, n,
                     {"  FAILED: distance collapsed to zero", "  FAILED: orbit flew closer than the minimum look gap"},
                     2});
    r = runVariant<WalkingFlybyNav, LiveFlybyCam>(&n);
    cases.push_back({"flyBy walks in Flyby mode", r, n, {"  FAILED: flyBy moved the camera in orbit mode"}, 1});
    r = runVariant<LiveCameraNav, WideZoomCam>(&n);
    cases.push_back({"zoom within 0.01 .. 64", r, n,
                     {"  FAILED: zoom ran past the maximum", "  FAILED: zoom ran past the minimum"}, 2});
    r = runVariant<LiveCameraNav, LiveFlybyCam>(&n, writeWithoutLastPoint);
    cases.push_back({"writer loses the last waypoint", r, n, {"  FAILED: x=3880 is not in the written block"}, 1});
    // A block that does not expand counts once: there is no expansion to
    // find empty.
    r = runVariant<LiveCameraNav, LiveFlybyCam>(&n, writeWithBrokenLine);
    cases.push_back({"writer breaks the block", r, n, {"  FAILED: the written block does not expand: "}, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The exact count shows that a fault does not spill over into unrelated expectations.
        // Cases marked 0 may fail in several places.
        if (c.expectedFailures) {
            EXPECT_EQ(c.failures, c.expectedFailures) << c.report.toStdString();
        }
        EXPECT_GT(c.failures, 0);
        for (const QString& line : c.lines) EXPECT_TRUE(c.report.contains(line)) << c.report.toStdString();
        EXPECT_TRUE(c.report.endsWith(QString("  %1 check(s) failed\n").arg(c.failures)));
    }
    // The failed pitch limit leaves every other expectation in place.
    EXPECT_FALSE(cases[0].report.contains("pitch went past the limit down"));
    EXPECT_FALSE(cases.back().report.contains("the expansion produced nothing"));
}

TEST(LiveCameraCheck, AFailedRunWritesFailAfterTheReport) {
    QTemporaryDir dir;
    const QString path = dir.filePath("live3d.txt");
    QString printed;
    // The callback keeps a copy of the report, so the file can be compared with it word for word.
    // This variant fails exactly once, which fixes the closing line.
    const int code = finishLiveCameraCheck(path, [&printed](QString* report) {
        const int failures = liveCameraCheck<OrbitFloorNav<20000>, LiveFlybyCam>(report, qve::writeFlybyPath);
        printed = *report;
        return failures;
    });
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(printed.endsWith("  1 check(s) failed\n")) << printed.toStdString();
    EXPECT_EQ(readText(path), printed + "FAIL\n");
}

TEST(LiveCameraCheck, AnOverhangBelowTheToleranceStillPasses) {
    // Starts at -1, so a count that was never written cannot pass for 0.
    int failures = -1;
    const QString report = runVariant<LiveCameraNav, OverhangCam<100>>(&failures);
    EXPECT_EQ(failures, 0) << report.toStdString();
}
