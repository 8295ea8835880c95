// "--selftest-live3d": the camera arithmetic behind the live view, without a
// window. The check is written over the navigator and framing types so that
// a test can run it on a variant with one fault; the program runs it on
// LiveCameraNav and LiveFlybyCam. Report lines follow the harness:
// "  FAILED: <message>" per failed expectation.
#pragma once

#include "selftest/check_harness.h"

#include "animation/flight_path.h"
#include "animation/flyby_path.h"
#include "windows/live_camera_nav.h"

#include <QLocale>
#include <QString>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

double vec3Length(const double v[3]);
double vec3Dot(const double a[3], const double b[3]);
// Position and look within 1e-4 per component, field of view within 1e-3.
bool posesNear(const qve::FlightWaypoint& a, const qve::FlightWaypoint& b);
// Position and target within 1e-6 per component.
bool posesEqual(const qve::Camera3D& a, const qve::Camera3D& b);

using FlybyPathWriter = std::function<std::string(int fps, const qve::FlybyPathPoint& start,
                                                  const std::vector<qve::FlybyPathPoint>& points)>;

// The framing, centre and zoom after clamping, lies inside a 6000 x 2906
// image for the aspect; a crop larger than the image must sit centred.
bool framingInsideImage(double centerX, double centerY, double zoom, double aspect);

// True when token occurs in text not followed by a digit or a decimal
// point: "x=3440" is not found in "x=3440.0" nor in "x=34405".
bool containsWholeNumber(const std::string& text, const std::string& token);

// Steps 24 on: the 2.5D framing and its hand-over to a flyby path block.
template <typename Cam>
void checkLiveFraming(const CheckContext& ctx, const FlybyPathWriter& writePath);

// Gives the pose a navigator reaches in one mode after a small move, from a start that is the same
// for all modes, so that step 21 can tell the modes apart by their results. A flyby pose must stay
// axis-aligned (step 18), so a turn could not set it apart; it gets a pan instead, while the other
// two modes get the same turn.
template <typename Nav>
qve::Camera3D samplePose(int mode) {
    Nav nav;
    // The mode is set before the camera is handed over, the same order as in the round-trip steps,
    // so that the pose is taken up in the mode under test.
    nav.mode = mode;
    qve::Camera3D start;
    start.posX = 0.0, start.posY = 0.0, start.posZ = -1.0;
    start.lookX = 0.0, start.lookY = 0.0, start.lookZ = 0.0;
    start.roll = 0.0;
    start.fov = 55.0;
    nav.setFromCamera(start);
    if (mode == LiveCameraNav::Flyby)
        nav.pan(-0.1, 0.05);
    else
        nav.orbit(-30.0, 15.0);
    return nav.camera();
}

// Runs steps 1 to 23 in order and goes on after a failure, so one run reports every broken rule.
// Each block builds its own navigator, which keeps one step's state out of the next; only the
// poses recorded in step 11 are passed on, to steps 12 to 14.
template <typename Nav>
void checkLiveNavigator(const CheckContext& ctx) {
    const auto near = [](double a, double b, double tol) { return nearlyEqual(a, b, tol); };
    // For messages built from run-time values. The caller has already found the failure, so each
    // call writes one line and adds one to the counter that ctx points to.
    const auto fail = [&](const QString& line) {
        appendReportLine(ctx.report, line);
        ++*ctx.failures;
    };
    // A plain Nav starts in Flyby (step 17 holds it to that), so a step about Orbit or Free fly
    // has to choose its mode here.
    const auto oriented = [](int mode) {
        Nav nav;
        nav.mode = mode;
        return nav;
    };
    // One unit in front of the origin and looking along +z, the same start that samplePose uses.
    qve::Camera3D S;
    S.posX = 0, S.posY = 0, S.posZ = -1, S.lookX = 0, S.lookY = 0, S.lookZ = 0, S.roll = 0, S.fov = 55;

    {  // 1
        // Fixes the convention the later steps build on: with both angles at zero, forward is +z,
        // and an untouched camera stands at z = -1 looking at the origin, one unit away.
        Nav nav;
        double f[3], r[3], u[3];
        nav.basis(f, r, u);
        recordCheck(ctx, near(f[0], 0, 1e-9) && near(f[1], 0, 1e-9) && near(f[2], 1, 1e-9),
                    "yaw=pitch=0 does not face +z");
        const qve::Camera3D c = nav.camera();
        recordCheck(ctx, near(c.posX, 0, 1e-9) && near(c.posY, 0, 1e-9) && near(c.posZ, -1, 1e-9),
                    "the default orbit pose is not (0,0,-1)");
        recordCheck(ctx, near(c.lookX, 0, 1e-9) && near(c.lookY, 0, 1e-9) && near(c.lookZ, 0, 1e-9),
                    "the default orbit target is not the origin");
    }
    {  // 2
        // Ends both loops at the first bad pair, so a broken basis gives one line instead of
        // hundreds.
        bool stop = false;
        // Yaw runs from -180 to 177 and pitch from -89 to 80, 22 x 14 = 308 pairs. The odd steps
        // miss 0 and 90 degrees, where zeros in the sines and cosines could hide a wrong term.
        for (double yaw = -180; yaw <= 180 && !stop; yaw += 17)
            for (double pitch = -89; pitch <= 89 && !stop; pitch += 13) {
                Nav nav;
                nav.yaw = yaw;
                nav.pitch = pitch;
                double f[3], r[3], u[3];
                nav.basis(f, r, u);
                // Three unit lengths and three zero dot products together make the basis
                // orthonormal.
                const bool ok = near(vec3Length(f), 1, 1e-9) && near(vec3Length(r), 1, 1e-9) &&
                                near(vec3Length(u), 1, 1e-9) && near(vec3Dot(f, r), 0, 1e-9) &&
                                near(vec3Dot(f, u), 0, 1e-9) && near(vec3Dot(r, u), 0, 1e-9);
                if (!ok) {
                    fail(QStringLiteral("  FAILED: basis not orthonormal at yaw %1 pitch %2")
                             .arg(yaw, 0, 'g', QLocale::FloatingPointShortest)
                             .arg(pitch, 0, 'g', QLocale::FloatingPointShortest));
                    stop = true;
                }
            }
    }
    {  // 3, 4
        // An oblique pose whose coordinates all differ, so a swapped axis or lost sign shows. Its
        // look distance is the length of (-0.25, 0.3, 1.6), about 1.65, well within the limits of
        // step 7, so no clamp should alter it.
        qve::Camera3D R;
        R.posX = 0.3, R.posY = -0.2, R.posZ = -1.4, R.lookX = 0.05, R.lookY = 0.1, R.lookZ = 0.2;
        R.roll = 7, R.fov = 42;
        Nav nav = oriented(LiveCameraNav::Orbit);
        nav.setFromCamera(R);
        qve::Camera3D c = nav.camera();
        recordCheck(ctx, near(c.posX, R.posX, 1e-9) && near(c.posY, R.posY, 1e-9) && near(c.posZ, R.posZ, 1e-9),
                    "orbit round-trip moved the position");
        recordCheck(ctx,
                    near(c.lookX, R.lookX, 1e-9) && near(c.lookY, R.lookY, 1e-9) && near(c.lookZ, R.lookZ, 1e-9),
                    "orbit round-trip moved the target");
        recordCheck(ctx, near(c.fov, 42, 1e-9) && near(c.roll, 7, 1e-9), "orbit round-trip lost fov or roll");
        // The same navigator changes mode and then takes the camera again, so nothing left over
        // from the orbit half may show in the free-fly pose.
        nav.mode = LiveCameraNav::FreeFly;
        nav.setFromCamera(R);
        c = nav.camera();
        recordCheck(ctx, near(c.posX, R.posX, 1e-9) && near(c.posY, R.posY, 1e-9) && near(c.posZ, R.posZ, 1e-9),
                    "free-fly round-trip moved the position");
        // For free fly only the direction is compared, not the look point itself: the point may
        // lie at another distance along the same ray.
        const double a[3] = {R.lookX - R.posX, R.lookY - R.posY, R.lookZ - R.posZ};
        const double b[3] = {c.lookX - c.posX, c.lookY - c.posY, c.lookZ - c.posZ};
        const double la = vec3Length(a), lb = vec3Length(b);
        // A zero-length look vector gives 0 here, which fails the check below instead of dividing
        // by zero.
        const double cosine = la > 0 && lb > 0 ? vec3Dot(a, b) / (la * lb) : 0.0;
        recordCheck(ctx, near(cosine, 1, 1e-9), "free-fly round-trip changed the look direction");
    }
    {  // 5
        Nav nav = oriented(LiveCameraNav::Orbit);
        // Both pushes overshoot by far: 500 must end at no more than 89, and -5000 from there at
        // no less than -89. Stopping short of 90 keeps the view off the vertical, where yaw no
        // longer determines a direction.
        nav.orbit(0, 500);
        recordCheck(ctx, nav.pitch <= 89 + 1e-12, "pitch went past the limit up");
        nav.orbit(0, -5000);
        recordCheck(ctx, nav.pitch >= -89 - 1e-12, "pitch went past the limit down");
    }
    {  // 6
        Nav nav;
        // Asks for 200 x 7 = 1400 degrees in all, nearly four full circles, yet the yaw must end
        // within -180 to 180.
        for (int i = 0; i < 200; ++i) nav.orbit(7, 0);
        recordCheck(ctx, nav.yaw >= -180 && nav.yaw <= 180, "yaw left its range");
    }
    {  // 7
        Nav nav = oriented(LiveCameraNav::Orbit);
        // A factor above 1 moves closer. Without a floor, 400 steps of 1.5 would shrink the
        // distance by about 70 powers of ten. The inverse factor then goes outward; from 0.08 it
        // needs only 16 steps to pass 50, so the upper limit is reached as well.
        for (int i = 0; i < 400; ++i) nav.dolly(1.5);
        recordCheck(ctx, nav.distance >= 0.02 - 1e-12, "distance collapsed to zero");
        for (int i = 0; i < 400; ++i) nav.dolly(2.0 / 3.0);
        recordCheck(ctx, nav.distance <= 50 + 1e-12, "distance ran away");
    }
    {  // 8
        Nav nav = oriented(LiveCameraNav::Orbit);
        // Turn first, then pan: the pan has to carry target and camera along together, or the
        // distance between them would no longer equal nav.distance.
        nav.orbit(123, 45);
        nav.pan(0.2, -0.1);
        const qve::Camera3D c = nav.camera();
        const double d[3] = {c.lookX - c.posX, c.lookY - c.posY, c.lookZ - c.posZ};
        recordCheck(ctx, near(vec3Length(d), nav.distance, 1e-9), "orbit camera is not at the orbit distance");
        recordCheck(ctx,
                    near(c.lookX, nav.target[0], 1e-12) && near(c.lookY, nav.target[1], 1e-12) &&
                        near(c.lookZ, nav.target[2], 1e-12),
                    "orbit camera stopped looking at its target");
    }
    {  // 9
        Nav nav = oriented(LiveCameraNav::FreeFly);
        // The position is zeroed before each move so that the result is the displacement itself.
        // The two headings also settle the sign of yaw: turning from 0 to 90 swings forward from
        // +z to +x.
        nav.position[0] = nav.position[1] = nav.position[2] = 0;
        nav.yaw = 0;
        nav.flyBy(0.5, 0, 0);
        recordCheck(ctx, near(nav.position[2], 0.5, 1e-12) && near(nav.position[0], 0, 1e-12),
                    "forward at yaw 0 did not move along +z");
        nav.yaw = 90;
        nav.position[0] = nav.position[1] = nav.position[2] = 0;
        nav.flyBy(0.5, 0, 0);
        recordCheck(ctx, near(nav.position[0], 0.5, 1e-12) && near(nav.position[2], 0, 1e-12),
                    "forward at yaw 90 did not move along +x");
    }
    {  // 10
        Nav nav;
        const double before = nav.position[0] + nav.position[1] + nav.position[2];
        nav.flyBy(1, 1, 1);
        recordCheck(ctx, near(nav.position[0] + nav.position[1] + nav.position[2], before, 1e-12),
                    "flyBy moved the camera in orbit mode");
    }
    // Declared outside the blocks because step 11 fills it and steps 12 to 14 turn it into a path.
    std::vector<qve::Camera3D> poses;
    {  // 11
        Nav nav = oriented(LiveCameraNav::Orbit);
        nav.setFromCamera(S);
        // Field of view 40, 43, 46, 49 and 52 gives five poses. The turns add up to 55 degrees of
        // yaw and 25 of pitch, so the camera still looks toward +z at the end.
        for (double fov = 40; fov < 55; fov += 3) {
            nav.orbit(11, 5);
            nav.dolly(1.1);
            nav.fov = fov;
            const qve::Camera3D c = nav.camera();
            // The look point must stay at least 0.08 ahead in z, the gap step 18 also demands for
            // a flight path. A shorter gap is reported here as a fault of the route, before the
            // path check can reject it.
            if (c.lookZ - c.posZ < 0.08) {
                fail(QStringLiteral("  FAILED: the test route left what a path can express"));
                break;
            }
            poses.push_back(c);
        }
    }
    {  // 12 - 14
        qve::FlightPath path;
        qve::setNewFlightDefaults(path.render, path.scene);
        path.fps = 24;
        qve::framesToFlightPath(poses, 40, path);
        // The first pose becomes the start and the others become waypoints, so five poses give
        // four. Adding 1 on the left avoids subtracting from an unsigned size, which would wrap
        // for an empty recording.
        recordCheck(ctx, path.waypoints.size() + 1 == poses.size(), "the first pose did not become path_start");
        // The emptiness test comes first because element 0 may only be read when there is one; an
        // empty path fails the check.
        recordCheck(ctx, !path.waypoints.empty() && path.waypoints[0].frames == 40, "frames per leg was not carried");
        recordCheck(ctx, !path.waypoints.empty() && path.waypoints[0].ease == 0, "a recorded leg is not linear");
        const std::vector<std::string> problems = qve::checkFlight3DPath(path);
        // Only the first problem is named, but the z gap of the start and of every waypoint
        // follows, so the reader can see which pose broke the rule.
        if (!problems.empty()) {
            fail(QStringLiteral("  FAILED: checkFlight3DPath rejects a recorded path: %1")
                     .arg(QString::fromStdString(problems.front())));
            appendReportLine(ctx.report, QStringLiteral("    start gap %1").arg(path.start.lookZ - path.start.posZ, 0, 'f', 4));
            for (std::size_t k = 0; k < path.waypoints.size(); ++k) {
                const qve::FlightWaypoint& w = path.waypoints[k];
                appendReportLine(ctx.report, QStringLiteral("    wp %1 gap %2  pos %3,%4,%5  look %6,%7,%8")
                                                 .arg(k + 1)
                                                 .arg(w.lookZ - w.posZ, 0, 'f', 4)
                                                 .arg(w.posX, 0, 'f', 3)
                                                 .arg(w.posY, 0, 'f', 3)
                                                 .arg(w.posZ, 0, 'f', 3)
                                                 .arg(w.lookX, 0, 'f', 3)
                                                 .arg(w.lookY, 0, 'f', 3)
                                                 .arg(w.lookZ, 0, 'f', 3));
            }
        }
        // Writes the path as text and parses it back. The poses are compared with posesNear, so
        // differences from rounding in the text pass as long as they stay within its tolerances.
        const std::string text = qve::writeFlightPath(path);
        qve::FlightPath back;
        std::string error;
        if (!qve::parseFlightPath(text, back, &error)) {
            fail(QStringLiteral("  FAILED: the written path does not parse: %1").arg(QString::fromStdString(error)));
        } else {
            recordCheck(ctx, back.waypoints.size() == path.waypoints.size(),
                        "the round trip changed the waypoint count");
            if (!posesNear(back.start, path.start)) fail(QStringLiteral("  FAILED: the round trip moved path_start"));
            // A differing count has been reported above; stopping at the shorter list keeps the
            // comparison from reading past its end.
            for (std::size_t k = 0; k < std::min(back.waypoints.size(), path.waypoints.size()); ++k)
                if (!posesNear(back.waypoints[k], path.waypoints[k])) {
                    fail(QStringLiteral("  FAILED: the round trip moved waypoint %1").arg(k + 1));
                    break;
                }
        }
    }
    {  // 15
        // A leg needs two poses: a single one can only be the start, and an empty list gives
        // nothing to fly to.
        qve::FlightPath one;
        qve::framesToFlightPath({S}, 40, one);
        recordCheck(ctx, one.waypoints.empty(), "a single pose produced waypoints");
        qve::FlightPath none;
        qve::framesToFlightPath({}, 40, none);
        recordCheck(ctx, none.waypoints.empty(), "an empty recording produced waypoints");
    }
    {  // 16
        // The same inward run as step 7, held to the stricter floor of 0.08, so that zooming in
        // alone cannot bring an orbit closer than a path allows.
        Nav nav = oriented(LiveCameraNav::Orbit);
        for (int i = 0; i < 400; ++i) nav.dolly(1.5);
        recordCheck(ctx, nav.distance >= 0.08 - 1e-12, "orbit flew closer than the minimum look gap");
    }
    {  // 17
        // Steps 18 to 20 use a plain Nav as a flyby camera, so they depend on this default.
        Nav nav;
        recordCheck(ctx, nav.mode == LiveCameraNav::Flyby, "Flyby is not the default mode");
    }
    {  // 18
        Nav nav;
        // A turn of 95 degrees would point the view backward if it were obeyed. The flyby pose
        // must still look straight along +z, with x and y of the look point equal to those of the
        // camera.
        nav.orbit(95, 40);
        nav.pan(0.3, -0.2);
        nav.dolly(1.4);
        const qve::Camera3D c = nav.camera();
        recordCheck(ctx, near(c.lookX, c.posX, 1e-12) && near(c.lookY, c.posY, 1e-12),
                    "a flyby pose is not axis-aligned");
        recordCheck(ctx, c.lookZ > c.posZ, "a flyby pose does not look along +z");
        recordCheck(ctx, c.lookZ - c.posZ >= 0.08, "a flyby pose fails the flight path look gap");
    }
    {  // 19
        Nav nav;
        // The pan is measured against the pose before it, so the default position does not matter.
        // Camera and look point must shift by the same amounts, or the pan would also turn the
        // view.
        const qve::Camera3D a = nav.camera();
        nav.pan(0.25, 0.1);
        const qve::Camera3D b = nav.camera();
        recordCheck(ctx, near(b.posX - a.posX, 0.25, 1e-12) && near(b.posY - a.posY, 0.1, 1e-12),
                    "a flyby pan did not translate by what it was asked for");
        recordCheck(ctx, near(b.posZ, a.posZ, 1e-12), "a flyby pan drifted in depth");
        recordCheck(ctx, near(b.lookX - a.lookX, 0.25, 1e-12) && near(b.lookY - a.lookY, 0.1, 1e-12),
                    "a flyby pan moved the camera but not its look point");
    }
    {  // 20
        Nav nav;
        const qve::Camera3D a = nav.camera();
        nav.dolly(1.3);
        const qve::Camera3D b = nav.camera();
        recordCheck(ctx, near(b.posX, a.posX, 1e-12) && near(b.posY, a.posY, 1e-12), "a flyby dolly moved sideways");
        recordCheck(ctx, b.posZ > a.posZ, "a flyby dolly did not move toward the scene");
    }
    {  // 21
        const qve::Camera3D flyby = samplePose<Nav>(LiveCameraNav::Flyby);
        const qve::Camera3D orbit = samplePose<Nav>(LiveCameraNav::Orbit);
        const qve::Camera3D free = samplePose<Nav>(LiveCameraNav::FreeFly);
        // All three pairs are compared, because two modes may coincide while the third differs.
        // posesEqual looks at position and target only, so a difference in roll or field of view
        // would not count.
        recordCheck(ctx, !posesEqual(flyby, orbit), "Flyby and Orbit produce the same pose");
        recordCheck(ctx, !posesEqual(flyby, free), "Flyby and Free fly produce the same pose");
        recordCheck(ctx, !posesEqual(orbit, free), "Orbit and Free fly produce the same pose");
    }
    {  // 22
        Nav nav = oriented(LiveCameraNav::Orbit);
        nav.setFromCamera(S);
        const qve::Camera3D a = nav.camera();
        nav.orbit(-30, 15);
        const qve::Camera3D b = nav.camera();
        // Movement in x or z is enough; it fails only when both stayed within 1e-6.
        recordCheck(ctx, !(std::fabs(b.posX - a.posX) <= 1e-6 && std::fabs(b.posZ - a.posZ) <= 1e-6),
                    "orbit did not move the camera");
    }
    {  // 23
        // The counterpart of step 22: the same start and the same turn, but here the position has
        // to stay put.
        Nav nav = oriented(LiveCameraNav::FreeFly);
        nav.setFromCamera(S);
        const qve::Camera3D a = nav.camera();
        nav.orbit(-30, 15);
        const qve::Camera3D b = nav.camera();
        recordCheck(ctx, near(a.posX, b.posX, 1e-12) && near(a.posY, b.posY, 1e-12) && near(a.posZ, b.posZ, 1e-12),
                    "free fly moved the camera instead of turning it");
    }
}

// Runs steps 24 to 33. The path writer is passed in, so the block under test comes from whatever
// writer the caller supplies. A crop is W / zoom wide and aspect times that high, with its centre
// in image pixels.
template <typename Cam>
void checkLiveFraming(const CheckContext& ctx, const FlybyPathWriter& writePath) {
    const auto fail = [&](const QString& line) {
        appendReportLine(ctx.report, line);
        ++*ctx.failures;
    };
    // Must agree with the 6000 x 2906 image that framingInsideImage assumes.
    constexpr int W = 6000, H = 2906;
    // Aspects are height over width: 9/16 for video and 2906/6000 for the source image.
    constexpr double kVideo = 0.5625, kSource = 0.48433333333333334;
    // At zoom 1 the video crop is 6000 x 3375, taller than the image, so it must sit centred
    // vertically. At 1.5 it is 4000 x 2250 and has room to move both ways.
    for (double zoom : {1.0, 1.5, 3.0, 8.0}) {  // 24
        Cam cam;
        cam.centerX = 3000, cam.centerY = 1453, cam.zoom = zoom;
        const QString z = QString::number(zoom, 'g', QLocale::FloatingPointShortest);
        for (int pass = 0; pass < 50; ++pass) {
            // Pushes the centre one image size out to the right and top; the second half goes back
            // by two image sizes, so opposite edges are tested. Fifty rounds show whether repeated
            // clamping drifts.
            cam.centerX += 6000, cam.centerY -= 2906;
            cam.clampToImage(W, H, kVideo);
            if (!framingInsideImage(cam.centerX, cam.centerY, cam.zoom, kVideo)) {
                fail(QStringLiteral("  FAILED: the frame left the image at zoom %1").arg(z));
                break;
            }
            cam.centerX -= 12000, cam.centerY += 5812;
            cam.clampToImage(W, H, kVideo);
            if (!framingInsideImage(cam.centerX, cam.centerY, cam.zoom, kVideo)) {
                fail(QStringLiteral("  FAILED: the frame left the image at zoom %1 (back)").arg(z));
                break;
            }
        }
    }
    {  // 25
        Cam cam;
        // At zoom 0.3 the crop is 20000 x 11250, larger than the image in both directions, so the
        // corner it starts from must give way to the middle, 3000 and 1453.
        cam.centerX = 0, cam.centerY = 0, cam.zoom = 0.3;
        cam.clampToImage(W, H, kVideo);
        recordCheck(ctx, nearlyEqual(cam.centerX, 3000, 1e-6) && nearlyEqual(cam.centerY, 1453, 1e-6),
                    "a zoomed-out flyby was not centered on the image");
    }
    {  // 26
        Cam cam;
        cam.centerX = 3000, cam.centerY = 1453, cam.zoom = 4;
        cam.clampToImage(W, H, kSource);
        recordCheck(ctx, framingInsideImage(cam.centerX, cam.centerY, cam.zoom, kSource),
                    "a crop at the source aspect did not sit inside the image");
        const double w = W / cam.zoom;
        const double h = kSource * w;
        recordCheck(ctx, nearlyEqual(h / w, kSource, 1e-9), "the crop does not carry the frame aspect it was given");
    }
    {  // 27
        Cam big;
        // Absurd zooms on both sides must be pulled back to the range 0.05 to 32.
        big.zoom = 1000000;
        big.clampToImage(W, H, kVideo);
        recordCheck(ctx, big.zoom <= 32 + 1e-9, "zoom ran past the maximum");
        Cam small;
        small.zoom = 1e-9;
        small.clampToImage(W, H, kVideo);
        recordCheck(ctx, small.zoom >= 0.05 - 1e-9, "zoom ran past the minimum");
    }
    {  // 28
        Cam cam;
        // With a scale of 0.25 the centre 1000, 500 becomes 250, 125. Zoom stays 2, because half
        // the width is half the width at any scale.
        cam.centerX = 1000, cam.centerY = 500, cam.zoom = 2;
        const FlybyFrame f = cam.toFlybyFrame(0.25, 24);
        recordCheck(ctx, nearlyEqual(f.x, 250, 1e-9) && nearlyEqual(f.y, 125, 1e-9),
                    "the bucket scale was not applied to the center");
        recordCheck(ctx, nearlyEqual(f.zoom, 2, 1e-9),
                    "zoom was scaled by the bucket, but it is a fraction of image width");
    }
    // 29, 30
    std::vector<Cam> framings;
    Cam walk;
    // Four framings, each moved right and up, zoomed in by 1.35 and kept as a copy. The centres
    // run from 3220, 1360 to 3880, 1090 and lie inside the limits for their zoom, so clamping
    // should leave them alone.
    walk.centerX = 3000, walk.centerY = 1450, walk.zoom = 1, walk.amplitude = -1;
    for (int i = 0; i < 4; ++i) {
        walk.centerX += 220, walk.centerY -= 90;
        walk.zoom *= 1.35;
        walk.warp = 0.1 * i;
        walk.clampToImage(W, H, kSource);
        framings.push_back(walk);
    }
    // Warp becomes a whole percentage. Adding 0.5 before the floor rounds to nearest; plain
    // truncation would turn 0.29, which gives 28.999... after the multiplication, into 28.
    const auto point = [](const Cam& c) {
        qve::FlybyPathPoint p;
        p.x = c.centerX, p.y = c.centerY, p.zoom = c.zoom;
        p.move = qve::FlybyFlyTo, p.frames = 40, p.warp = int(std::floor(c.warp * 100 + 0.5));
        p.ease = 0, p.hold = 0;
        return p;
    };
    // The first framing is the start and the other three become waypoints, the same split as for
    // the recorded flight path.
    const qve::FlybyPathPoint start = point(framings[0]);
    std::vector<qve::FlybyPathPoint> points;
    for (std::size_t i = 1; i < framings.size(); ++i) points.push_back(point(framings[i]));
    const std::string block = writePath(24, start, points);
    recordCheck(ctx,
                block.find("path_start") != std::string::npos && block.find("path_begin") != std::string::npos &&
                    block.find("path_end") != std::string::npos,
                "the written block is missing its markers");
    {  // 31
        std::string expanded;
        std::vector<qve::QVFlybyError> errors;
        const bool ok = qve::expandPathForm(block, expanded, errors, nullptr);
        if (!ok)
            fail(QStringLiteral("  FAILED: the written block does not expand: %1")
                     .arg(errors.empty() || errors.front().message.empty()
                              ? QStringLiteral("(no message)")
                              : QString::fromStdString(errors.front().message)));
        recordCheck(ctx, ok && !expanded.empty(), "the expansion produced nothing");
    }
    for (const qve::FlybyPathPoint& p : points) {  // 32
        // Builds the number in its shortest form: 3440.0 loses its zero, then its point, and
        // becomes 3440. The decimal point stops the loop, so zeros of the whole part survive.
        QString x = QString::asprintf("%.1f", p.x);
        while (x.endsWith(QLatin1Char('0'))) x.chop(1);
        if (x.endsWith(QLatin1Char('.'))) x.chop(1);
        x = QStringLiteral("x=") + x;
        // A plain search would also accept x=34405 or x=3440.0; this one insists that the number
        // ends there.
        if (!containsWholeNumber(block, x.toStdString())) {
            fail(QStringLiteral("  FAILED: %1 is not in the written block").arg(x));
            break;
        }
    }
    // With a start but no points, the block must not contain the word at all.
    recordCheck(ctx, writePath(24, start, {}).find("waypoint") == std::string::npos,  // 33
                "an empty recording wrote waypoints");
}

// Runs both halves into a report with its summary line (no verdict line).
template <typename Nav, typename Cam>
int liveCameraCheck(QString* report, const FlybyPathWriter& writePath) {
    // Both halves add to this one counter through the pointer in ctx, so ctx must not outlive this
    // call.
    int failures = 0;
    const CheckContext ctx{report, &failures};
    checkLiveNavigator<Nav>(ctx);
    checkLiveFraming<Cam>(ctx, writePath);
    // The summary naming the covered areas appears only when nothing failed; otherwise the count
    // follows the individual lines. The count is also returned, so zero means success.
    if (failures != 0)
        appendReportLine(report, QStringLiteral("  %1 check(s) failed").arg(failures));
    else
        appendReportLine(report, QStringLiteral(
                                     "  3D camera: convention, basis, round-trip, clamps, framing, translation, "
                                     "modes differ, poses->script->path; 2.5D flyby: never leaves the picture, "
                                     "zoom limits, bucket scale, framings->block->expands"));
    return failures;
}

// The whole option: refusal, report with verdict to the path, the report
// without its verdict on standard output.
int finishLiveCameraCheck(const QString& reportPath, const std::function<int(QString*)>& check);
int runLiveCameraCheck(const QStringList& arguments);
