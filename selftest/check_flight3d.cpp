/*
 * Parses a flight script, has the given writer turn it back into text, parses that text and
 * compares the two results on two levels: the stored values, then the camera frames expanded from
 * them. An unreadable file, a failed parse or unequal waypoint counts end the run at once, since
 * later comparisons need two matching paths. Differences found after that are added up in one
 * counter, so a single run can report many of them. That counter alone decides between OK and
 * FAILED, while expansion errors and path warnings are printed without changing the result.
 */
#include "selftest/check_flight3d.h"

#include "animation/flight_compile.h"
#include "animation/flight_path.h"
#include "editors/flyby_script_file.h"
#include "selftest/check_harness.h"
#include "selftest/check_inputs.h"

#include <QFile>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One value seen from both sides: a is from the script as read, b from the regenerated one, and
// the name is what a mismatch is reported under.
struct NamedValue {
    QString name;
    double a, b;
};

// Every value the path text carries that the comparison covers, in report
// order; integers compare as numbers too.
std::vector<NamedValue> comparedValues(const qve::FlightPath& a, const qve::FlightPath& b) {
    std::vector<NamedValue> v = {
        {"startHold", double(a.startHold), double(b.startHold)},
        {"fps", double(a.fps), double(b.fps)},
        {"depth_scale", a.scene.depthScale, b.scene.depthScale},
        {"star_depth_scale", a.scene.starDepthScale, b.scene.starDepthScale},
        {"ref_dist", a.scene.refDist, b.scene.refDist},
        {"structure_3d", a.render.structure3d, b.render.structure3d},
        {"thickness", a.render.thickness, b.render.thickness},
        {"samples", double(a.render.samples), double(b.render.samples)},
        {"star_plane", a.stars.plane, b.stars.plane},
        {"star_range", a.stars.range, b.stars.range},
        {"focus_blur", a.render.focusBlur, b.render.focusBlur},
        {"focus_onset", a.render.focusOnset, b.render.focusOnset},
    };
    // The loop stops at the shorter list, so surplus waypoints would go unnoticed here. The caller
    // therefore compares the counts before it asks for the values.
    for (std::size_t i = 0; i < a.waypoints.size() && i < b.waypoints.size(); ++i) {
        const qve::FlightWaypoint& p = a.waypoints[i];
        const qve::FlightWaypoint& q = b.waypoints[i];
        // Names count from 1 while the index counts from 0: a changed fov in waypoints[0] is
        // reported as "wp1.fov".
        const QString w = QStringLiteral("wp%1").arg(i + 1);
        v.push_back({w + ".px", p.posX, q.posX});
        v.push_back({w + ".py", p.posY, q.posY});
        v.push_back({w + ".pz", p.posZ, q.posZ});
        v.push_back({w + ".tx", p.lookX, q.lookX});
        v.push_back({w + ".ty", p.lookY, q.lookY});
        v.push_back({w + ".tz", p.lookZ, q.lookZ});
        v.push_back({w + ".fov", p.fov, q.fov});
        v.push_back({w + ".roll", p.roll, q.roll});
        v.push_back({w + ".frames", double(p.frames), double(q.frames)});
        v.push_back({w + ".ease", double(p.ease), double(q.ease)});
        v.push_back({w + ".hold", double(p.hold), double(q.hold)});
    }
    return v;
}

// Two frames agree when these four fields each differ by at most 1e-9; other camera fields are not
// looked at. A NaN makes its comparison false, so such a frame counts as different.
bool framesAgree(const qve::Camera3D& a, const qve::Camera3D& b) {
    return std::abs(a.posX - b.posX) <= 1e-9 && std::abs(a.posZ - b.posZ) <= 1e-9 &&
           std::abs(a.lookX - b.lookX) <= 1e-9 && std::abs(a.fov - b.fov) <= 1e-9;
}

}  // namespace

int runFlight3DSelfTest(const QString& pathFile, FlightPathWriter write) {
    QByteArray bytes;
    QString problem;
    if (!readCheckInput(pathFile, kFlybyScriptKind, bytes, problem, QStringLiteral("cannot read ") + pathFile)) {
        printToStderr(QStringLiteral("flight3d: %1\n").arg(problem));
        return 2;
    }
    const std::string text = QString::fromUtf8(bytes).toStdString();

    qve::FlightPath a;
    std::string error;
    if (!qve::parseFlightPath(text, a, &error)) {
        printToStderr(QStringLiteral("flight3d: parse failed: %1\n").arg(QString::fromStdString(error)));
        return 1;
    }
    // The writer works from the parsed path and not from the source text, so whatever the parser
    // did not store cannot reappear in the second path.
    const std::string regenerated = write(a);
    qve::FlightPath b;
    if (!qve::parseFlightPath(regenerated, b, &error)) {
        printToStderr(QStringLiteral("flight3d: regenerated script does not parse: %1\n%2\n")
                          .arg(QString::fromStdString(error), QString::fromStdString(regenerated)));
        return 1;
    }
    // Must come before comparedValues, which pairs waypoints by index and covers the shared ones
    // only.
    if (a.waypoints.size() != b.waypoints.size()) {
        printToStderr(QStringLiteral("flight3d: waypoint count %1 != %2\n").arg(a.waypoints.size()).arg(b.waypoints.size()));
        return 1;
    }

    int failures = 0;
    for (const NamedValue& v : comparedValues(a, b)) {
        // Written as "close enough, go on" so that a NaN falls through and is reported. With the
        // 1e-6 tolerance, 0.5 against 0.5000004 passes and 0.5 against 0.500002 fails.
        if (std::abs(v.a - v.b) <= 1e-6) continue;
        printToStderr(QString::asprintf("  %s: %.9g != %.9g\n", v.name.toUtf8().constData(), v.a, v.b));
        ++failures;
    }

    std::vector<qve::Camera3D> framesA, framesB;
    std::string expandError;
    // An expansion error is printed but adds no failure: the check is whether both paths expand
    // alike. The second expansion passes no error string, so a message is printed for the first
    // path only.
    qve::expandFlightPath(a, framesA, &expandError);
    if (!expandError.empty())
        printToStdout(QStringLiteral("flight3d: free-form error - %1\n").arg(QString::fromStdString(expandError)));
    qve::expandFlightPath(b, framesB, nullptr);
    // Frames are compared by index only when the counts match. With 120 against 119 frames the
    // count is the one finding, and the loop never reads past the shorter list.
    if (framesA.size() != framesB.size()) {
        printToStderr(QStringLiteral("flight3d: frame count %1 != %2\n").arg(framesA.size()).arg(framesB.size()));
        ++failures;
    } else {
        for (std::size_t i = 0; i < framesA.size(); ++i) {
            if (framesAgree(framesA[i], framesB[i])) continue;
            printToStderr(QStringLiteral("  frame %1 differs\n").arg(i));
            ++failures;
            // Stops at the first differing frame, because one changed value can shift a long run
            // of frames. However many differ, this adds one failure.
            break;
        }
    }

    const std::vector<std::string> warnings = qve::checkFlight3DPath(a);
    for (const std::string& w : warnings)
        printToStdout(QStringLiteral("flight3d: warning - %1\n").arg(QString::fromStdString(w)));

    printToStdout(QStringLiteral("flight3d: %1 waypoints, %2 frames, %3 warnings, round-trip %4\n")
                      .arg(a.waypoints.size())
                      .arg(framesA.size())
                      .arg(warnings.size())
                      .arg(failures == 0 ? QStringLiteral("OK") : QStringLiteral("FAILED")));
    // On failure the regenerated text is printed too, so the reported names can be looked up in
    // what the writer produced.
    if (failures != 0) printToStdout(QStringLiteral("--- regenerated ---\n") + QString::fromStdString(regenerated));
    return failures == 0 ? 0 : 1;
}
