// The flight3d and flybyparse checks against broken subjects: a path
// writer or a script model that loses something must fail the check with
// the line that names the loss.
#include "selftest/check_flight3d.h"
#include "selftest/check_flyby_parse.h"

#include "animation/flight_path.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// QV_TEST_SOURCE_DIR must expand to a quoted string: the compiler joins it with "/fixtures/" into
// one literal, and the name is appended at run time.
QString fixture(const char* name) { return QStringLiteral(QV_TEST_SOURCE_DIR "/fixtures/") + name; }

// Standard error of one call, as the check prints it.
template <typename F>
std::string capturedStderr(F&& call, int& code) {
    // Both streams are captured although one is returned, so the check's normal output stays out
    // of the test log. GoogleTest allows one capture per stream at a time, so the call must not
    // start its own.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    code = call();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

// Clears the holds on a copy, since the path arrives const. In the expected line the loaded value
// stands first and the reread one second: 2 != 0.
std::string dropsAWaypointsHold(const qve::FlightPath& path) {
    qve::FlightPath copy = path;
    for (qve::FlightWaypoint& w : copy.waypoints) w.hold = 0;
    return qve::writeFlightPath(copy);
}
std::string dropsTheLastWaypoint(const qve::FlightPath& path) {
    qve::FlightPath copy = path;
    // pop_back on an empty vector is undefined behaviour, hence the guard.
    if (!copy.waypoints.empty()) copy.waypoints.pop_back();
    return qve::writeFlightPath(copy);
}
std::string roundsTheStarPlane(const qve::FlightPath& path) {
    qve::FlightPath copy = path;
    // Rounds to one decimal by adding a half and truncating, which suits non-negative values: 0.45
    // * 10 + 0.5 gives 5, and 5 / 10 gives the 0.5 of the expected line.
    copy.stars.plane = float(int(copy.stars.plane * 10.0f + 0.5f)) / 10.0f;
    return qve::writeFlightPath(copy);
}
std::string writesNonsense(const qve::FlightPath&) { return "path_start mode=3d\npath_begin\nwaypoint pos=1\n"; }

struct WriterCase {
    const char* name;
    FlightPathWriter writer;
    // Searched for inside the captured text, so it may be just the start of a line, as in the
    // parse case.
    const char* line;
};

TEST(Flight3DCheck, AWriterThatLosesSomethingFailsTheRoundTrip) {
    const WriterCase cases[] = {
        {"drops a hold", dropsAWaypointsHold, "  wp2.hold: 2 != 0\n"},
        {"drops a waypoint", dropsTheLastWaypoint, "flight3d: waypoint count 3 != 2\n"},
        {"rounds the star plane", roundsTheStarPlane, "  star_plane: 0.449999988 != 0.5\n"},
        {"writes what does not parse", writesNonsense, "flight3d: regenerated script does not parse: "},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        int code = -1;
        const std::string err = capturedStderr([&] { return runFlight3DSelfTest(fixture("flight_full.qvsc"), c.writer); }, code);
        EXPECT_EQ(code, 1);
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
    int code = -1;
    // The same fixture has to pass with the default writer; otherwise the failures above could
    // come from the fixture instead of the broken writers.
    const std::string err = capturedStderr([&] { return runFlight3DSelfTest(fixture("flight_full.qvsc")); }, code);
    EXPECT_EQ(code, 0) << err;
}

TEST(FlybyParseCheck, AModelThatDropsThePathFailsIt) {
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    const auto dropsWaypoints = [](const QString& script, int w, int h) {
        // Filters the real regenerator's text, so path_start survives and the waypoint lines alone
        // are gone.
        QString text = regenerateFlybyScript(script, w, h);
        QStringList kept;
        for (const QString& line : text.split('\n'))
            if (!line.trimmed().startsWith("waypoint")) kept << line;
        return kept.join('\n');
    };
    int code = -1;
    capturedStderr([&] { return runFlybyParseSelfTest(fixture("flyby_path.qvsc"), report, dropsWaypoints); }, code);
    EXPECT_EQ(code, 1);
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("PARSE LOST THE PATH (fullScript has no path_start/waypoint)\n"));
}

TEST(FlybyParseCheck, TheModelKeepsEveryAuthoredWaypoint) {
    QFile f(fixture("flyby_path.qvsc"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The start point expected below is the middle of this size: 2624 / 2 = 1312 and 4096 / 2 =
    // 2048.
    const QString out = regenerateFlybyScript(QString::fromUtf8(f.readAll()), 2624, 4096);
    EXPECT_TRUE(out.contains("path_start version=1 fps=24 x=1312 y=2048")) << out.toStdString();
    EXPECT_TRUE(out.contains("waypoint x=1600 y=1800 move=flyin frames=48 zoom=1.800")) << out.toStdString();
    EXPECT_TRUE(out.contains("waypoint x=900 y=2600 move=flyto frames=36 zoom=1.200")) << out.toStdString();
}

}  // namespace
