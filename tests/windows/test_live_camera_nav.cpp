// The live view's navigator and framing without any widget: the basis, the
// pose each mode produces, the round trip through a pose, the limits of
// dolly, yaw and pitch, and the framing kept inside the image.
#include "windows/live_camera_nav.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Exercises the camera navigator and the flyby crop as plain values, with no window or event loop.
// A test builds a navigator on the stack, sets its mode and angles directly, applies one kind of
// operation, and reads back either the fields or the pose that camera() derives from them. Most
// tests walk a table and start each row from a fresh object, so rows do not depend on each other.
// The last two tests treat the parallax crop the same way: first its clamping to the image, then
// its conversion to a frame record.
struct Vec {
    double x, y, z;
};

void expectVec(const double* v, Vec want, const char* what)
{
    EXPECT_NEAR(v[0], want.x, 1e-12) << what;
    EXPECT_NEAR(v[1], want.y, 1e-12) << what;
    EXPECT_NEAR(v[2], want.z, 1e-12) << what;
}

// At rest the camera sits at z = -1 and looks at the origin along +z. Up is (0, -1, 0) because y
// grows downward, and the signs expected by the tests below follow from that.
TEST(LiveCameraNav, DefaultPoseAndBasis)
{
    const LiveCameraNav nav;
    const qve::Camera3D c = nav.camera();
    EXPECT_EQ(nav.mode, LiveCameraNav::Flyby);
    EXPECT_DOUBLE_EQ(c.posZ, -1.0);
    EXPECT_DOUBLE_EQ(c.lookX, 0.0);
    EXPECT_DOUBLE_EQ(c.lookY, 0.0);
    EXPECT_DOUBLE_EQ(c.lookZ, 0.0);
    EXPECT_DOUBLE_EQ(c.roll, 0.0);
    EXPECT_DOUBLE_EQ(c.fov, 55.0);
    EXPECT_EQ(c.segment, 0);
    double f[3], r[3], u[3];
    nav.basis(f, r, u);
    expectVec(f, {0, 0, 1}, "forward");
    expectVec(r, {1, 0, 0}, "right");
    expectVec(u, {0, -1, 0}, "up");
}

TEST(LiveCameraNav, BasisIsOrthonormalAtAnyHeading)
{
    // Forward is (cos pitch * sin yaw, sin pitch, cos pitch * cos yaw), so yaw 90 faces +x and a
    // positive pitch aims toward +y, which is down on screen.
    const struct {
        double yaw, pitch;
        Vec forward;
    } cases[] = {
        {90, 0, {1, 0, 0}},
        {-90, 0, {-1, 0, 0}},
        {180, 0, {0, 0, -1}},
        {0, 89, {0, std::sin(89 * M_PI / 180), std::cos(89 * M_PI / 180)}},
        {45, -30, {std::cos(-M_PI / 6) * std::sin(M_PI / 4), std::sin(-M_PI / 6), std::cos(-M_PI / 6) * std::cos(M_PI / 4)}},
    };
    for (const auto& c : cases) {
        LiveCameraNav nav;
        nav.yaw = c.yaw;
        nav.pitch = c.pitch;
        double f[3], r[3], u[3];
        nav.basis(f, r, u);
        expectVec(f, c.forward, "forward");
        // The three pairwise dot products must vanish. Forward already has unit length through its
        // expected vector, and the length of up is checked below.
        const double dots[] = {f[0] * r[0] + f[1] * r[1] + f[2] * r[2], f[0] * u[0] + f[1] * u[1] + f[2] * u[2],
                               r[0] * u[0] + r[1] * u[1] + r[2] * u[2]};
        for (double d : dots)
            EXPECT_NEAR(d, 0.0, 1e-12) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-12);
        // At pitch 89 forward already takes 0.9998 of the y axis, which leaves up a y part of at
        // most about 0.017. The sign is therefore tested close to where it would flip.
        EXPECT_LT(u[1], 0.0) << "up points toward -y while the pitch stays within the limits";
    }
}

TEST(LiveCameraNav, FlyByWalksOnlyInFreeFly)
{
    // The first argument of flyBy is a distance along forward. From (0, 0, -1), yaw 90 leads to
    // (1, 0, -1) and yaw 0 to the origin, while Orbit and Flyby must leave the position alone.
    const struct {
        int mode;
        double yaw;
        Vec moved;
    } cases[] = {
        {LiveCameraNav::FreeFly, 90, {1, 0, -1}},
        {LiveCameraNav::FreeFly, 0, {0, 0, 0}},
        {LiveCameraNav::Orbit, 90, {0, 0, -1}},
        {LiveCameraNav::Flyby, 90, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        LiveCameraNav nav;
        nav.mode = c.mode;
        nav.yaw = c.yaw;
        nav.flyBy(1, 0, 0);
        expectVec(nav.position, c.moved, "position after flyBy(1, 0, 0)");
    }
}

TEST(LiveCameraNav, SetFromCameraRoundTrip)
{
    qve::Camera3D pose;
    pose.posX = 0.3;
    pose.posY = -0.2;
    pose.posZ = -1.4;
    pose.lookX = 0.1;
    pose.lookY = 0.05;
    pose.lookZ = 0.2;
    pose.roll = 12;
    pose.fov = 40;

    LiveCameraNav orbit;
    orbit.mode = LiveCameraNav::Orbit;
    orbit.setFromCamera(pose);
    const qve::Camera3D a = orbit.camera();
    // Feeding the derived pose back in must reproduce it, so repeated conversions between pose and
    // angles do not let the view drift.
    LiveCameraNav again = orbit;
    again.setFromCamera(a);
    const qve::Camera3D b = again.camera();
    for (const auto& [got, want] : {std::pair{a.posX, pose.posX}, {a.posY, pose.posY}, {a.posZ, pose.posZ},
                                    {a.lookX, pose.lookX}, {a.lookY, pose.lookY}, {a.lookZ, pose.lookZ},
                                    {b.posX, a.posX}, {b.posZ, a.posZ}, {b.lookY, a.lookY}})
        EXPECT_NEAR(got, want, 1e-4);
    EXPECT_DOUBLE_EQ(a.roll, 12);
    EXPECT_DOUBLE_EQ(a.fov, 40);

    LiveCameraNav free;
    free.mode = LiveCameraNav::FreeFly;
    free.setFromCamera(pose);
    const qve::Camera3D c = free.camera();
    // Free fly keeps only the direction of the look point and places it one unit ahead. The offset
    // (-0.2, 0.25, 1.6) has length 1.632, so the look point ends up 1.6 / 1.632 = 0.981 further
    // along z.
    const double len = std::sqrt(0.2 * 0.2 + 0.25 * 0.25 + 1.6 * 1.6);
    EXPECT_NEAR(c.posX, 0.3, 1e-12);
    EXPECT_NEAR(c.posZ, -1.4, 1e-12);
    EXPECT_NEAR(c.lookX - c.posX, -0.2 / len, 1e-4);
    EXPECT_NEAR(c.lookY - c.posY, 0.25 / len, 1e-4);
    EXPECT_NEAR(c.lookZ - c.posZ, 1.6 / len, 1e-4);

    // Flyby takes over the position but no heading: the look point moves to x = 0.3, straight
    // ahead of the camera, instead of the pose's 0.1.
    LiveCameraNav flyby;
    flyby.setFromCamera(pose);
    EXPECT_DOUBLE_EQ(flyby.yaw, 0.0);
    EXPECT_DOUBLE_EQ(flyby.pitch, 0.0);
    const qve::Camera3D d = flyby.camera();
    EXPECT_DOUBLE_EQ(d.posX, 0.3);
    EXPECT_DOUBLE_EQ(d.lookX, 0.3);
    EXPECT_DOUBLE_EQ(d.lookZ - d.posZ, 1.0);
}

TEST(LiveCameraNav, PoseLookingAtItselfFacesDepth)
{
    qve::Camera3D pose;
    pose.posX = pose.lookX = 0.5;
    pose.posY = pose.lookY = 0.1;
    pose.posZ = pose.lookZ = -0.3;
    LiveCameraNav nav;
    nav.mode = LiveCameraNav::Orbit;
    // With position and look point equal there is no direction to normalise. Distance and yaw
    // start at other values so that the fallback to 1, 0 and 0 is seen to be written, not merely
    // left over.
    nav.distance = 7;
    nav.yaw = 30;
    nav.setFromCamera(pose);
    EXPECT_DOUBLE_EQ(nav.distance, 1.0);
    EXPECT_DOUBLE_EQ(nav.yaw, 0.0);
    EXPECT_DOUBLE_EQ(nav.pitch, 0.0);
}

TEST(LiveCameraNav, PitchStopsAndYawWraps)
{
    // Thirty steps of 10 degrees ask for 300, so the pitch must stop at 89 and stay there, just
    // short of looking straight up or down.
    for (double step : {10.0, -10.0}) {
        LiveCameraNav nav;
        for (int i = 0; i < 30; ++i)
            nav.orbit(0, step);
        EXPECT_DOUBLE_EQ(nav.pitch, step > 0 ? 89.0 : -89.0);
    }
    // The steps include full turns and one larger than a half turn, and the range is checked after
    // each call. Both -180 and 180 are accepted for a half turn.
    for (double step : {360.0, -360.0, 179.0, -181.0, 91.5, 0.25}) {
        LiveCameraNav nav;
        for (int i = 0; i < 50; ++i) {
            nav.orbit(step, 0);
            ASSERT_GE(nav.yaw, -180.0) << step;
            ASSERT_LE(nav.yaw, 180.0) << step;
        }
    }
    LiveCameraNav nav;
    // 170 + 20 = 190, which wraps to 190 - 360 = -170.
    nav.yaw = 170;
    nav.orbit(20, 0);
    EXPECT_DOUBLE_EQ(nav.yaw, -170.0);
}

TEST(LiveCameraNav, DollyLimitsByMode)
{
    // Orbit divides the distance by the factor and keeps it within 0.08 to 50: from 1, a factor of
    // 1.5 reaches the near limit on the seventh step. Flyby and Free fly move along z instead, so
    // 1.3 takes Flyby from -1 to -0.7. A zero or negative factor is ignored in the modes where it
    // is tried.
    const struct {
        int mode;
        double factor;
        int times;
        double distance, z;
    } cases[] = {
        {LiveCameraNav::Orbit, 1.5, 400, 0.08, -1.0},
        {LiveCameraNav::Orbit, 0.5, 400, 50.0, -1.0},
        {LiveCameraNav::Orbit, 0.0, 1, 1.0, -1.0},
        {LiveCameraNav::Orbit, -1.0, 1, 1.0, -1.0},
        {LiveCameraNav::Flyby, 1.3, 1, 1.0, -0.7},
        {LiveCameraNav::Flyby, 0.0, 1, 1.0, -1.0},
        {LiveCameraNav::Flyby, -1.0, 1, 1.0, -1.0},
        {LiveCameraNav::FreeFly, 1.5, 1, 1.0, -0.5},
        {LiveCameraNav::FreeFly, -2.0, 1, 1.0, -1.0},
    };
    for (const auto& c : cases) {
        LiveCameraNav nav;
        nav.mode = c.mode;
        for (int i = 0; i < c.times; ++i)
            nav.dolly(c.factor);
        EXPECT_NEAR(nav.distance, c.distance, 1e-12) << c.mode << " " << c.factor;
        EXPECT_NEAR(nav.position[2], c.z, 1e-12) << c.mode << " " << c.factor;
        EXPECT_DOUBLE_EQ(nav.position[0], 0.0);
    }
    // At the depth plane the Flyby step never drops below 0.08 of the change.
    LiveCameraNav nav;
    // The step is (factor - 1) times the distance to the plane, with that distance taken as at
    // least 0.08. Here this gives 0.5 * 0.08 = 0.04; without the floor the camera would be stuck
    // at z = 0.
    nav.position[2] = 0.0;
    nav.dolly(1.5);
    EXPECT_NEAR(nav.position[2], 0.04, 1e-12);
}

TEST(LiveCameraNav, FlybyPansInWorldAxesAndKeepsLookingDownDepth)
{
    LiveCameraNav nav;
    // In Flyby a positive dy raises y, the opposite of Orbit and Free fly below. The look point
    // shifts by the same amount, so the view slides without turning.
    nav.pan(0.25, 0.1);
    const qve::Camera3D c = nav.camera();
    EXPECT_DOUBLE_EQ(c.posX, 0.25);
    EXPECT_DOUBLE_EQ(c.posY, 0.1);
    EXPECT_DOUBLE_EQ(c.posZ, -1.0);
    EXPECT_DOUBLE_EQ(c.lookX, 0.25);
    EXPECT_DOUBLE_EQ(c.lookY, 0.1);

    // Whatever orbit() does to the angles, a Flyby pose must still look exactly one unit down +z.
    nav.orbit(95, 40);
    const qve::Camera3D t = nav.camera();
    EXPECT_DOUBLE_EQ(t.lookX, t.posX);
    EXPECT_DOUBLE_EQ(t.lookY, t.posY);
    EXPECT_DOUBLE_EQ(t.lookZ - t.posZ, 1.0);
}

TEST(LiveCameraNav, PanAlongRightAndUpInOrbitAndFreeFly)
{
    // A positive dy moves toward -y (up) at rest; a turned camera slides
    // along its own right vector.
    const struct {
        // At yaw 90 the right vector is (0, 0, -1), so a dx of 0.5 changes z by -0.5: the target
        // goes from 0 to -0.5 and the Free fly position from -1 to -1.5.
        int mode;
        double yaw, dx, dy;
        Vec moved; // target in Orbit, position in Free fly
    } cases[] = {
        {LiveCameraNav::Orbit, 0, 0.2, 0.1, {0.2, -0.1, 0}},
        {LiveCameraNav::FreeFly, 0, 0.2, 0.1, {0.2, -0.1, -1}},
        {LiveCameraNav::Orbit, 90, 0.5, 0, {0, 0, -0.5}},
        {LiveCameraNav::FreeFly, 90, 0.5, 0, {0, 0, -1.5}},
    };
    for (const auto& c : cases) {
        LiveCameraNav nav;
        nav.mode = c.mode;
        nav.yaw = c.yaw;
        nav.pan(c.dx, c.dy);
        expectVec(c.mode == LiveCameraNav::Orbit ? nav.target : nav.position, c.moved, "after pan");
    }
}

TEST(LiveFlybyCam, ClampToImage)
{
    // The crop is w / zoom wide and aspect times that high, and its centre must stay half a crop
    // away from each edge. In the last row it is 250 x 500: x = 100 is raised to 125, and y has
    // only 250 left because the crop is exactly as high as the image. Zoom is held within 0.05 to
    // 32, and a NaN zoom becomes 32.
    const struct {
        int w, h;
        double aspect;
        LiveFlybyCam in;
        double zoom, cx, cy;
    } cases[] = {
        // The crop (2000 px) is wider than the image: centred.
        {1000, 500, 0.5, {10, 10, 0.5}, 0.5, 500, 250},
        {1000, 500, 0.5, {500, 250, 100}, 32, 500, 250},
        {1000, 500, 0.5, {500, 250, 0.01}, 0.05, 500, 250},
        {1000, 500, 0.5, {500, 250, std::nan("")}, 32, 500, 250},
        // Zoom 2: the crop is 500 x 250, so x stays in 250..750, y in 125..375.
        {1000, 500, 0.5, {0, 0, 2}, 2, 250, 125},
        {1000, 500, 0.5, {5000, 5000, 2}, 2, 750, 375},
        {1000, 500, 0.5, {600, 200, 2}, 2, 600, 200},
        // Only the zoom is clamped without an image.
        {0, 500, 0.5, {-7, 9, 64}, 32, -7, 9},
        {1000, 0, 0.5, {-7, 9, 0.001}, 0.05, -7, 9},
        // A tall frame: the crop is higher than the image, centred in y only.
        {1000, 500, 2.0, {100, 0, 1}, 1, 500, 250},
        {1000, 500, 2.0, {100, 0, 4}, 4, 125, 250},
    };
    for (const auto& c : cases) {
        LiveFlybyCam cam = c.in;
        cam.clampToImage(c.w, c.h, c.aspect);
        EXPECT_DOUBLE_EQ(cam.zoom, c.zoom) << c.w << "x" << c.h << " zoom " << c.in.zoom;
        EXPECT_DOUBLE_EQ(cam.centerX, c.cx) << c.w << "x" << c.h << " zoom " << c.in.zoom;
        EXPECT_DOUBLE_EQ(cam.centerY, c.cy) << c.w << "x" << c.h << " zoom " << c.in.zoom;
    }
}

TEST(LiveFlybyCam, ToFlybyFrameScalesOnlyTheCentre)
{
    // The initialiser follows the field order, in which phase (1.25) comes before amplitude (0.7).
    // Only the centre is multiplied by 0.25, giving 200 and 150.
    const LiveFlybyCam cam{800, 600, 2.5, 0.3, 15, 1.25, 0.7};
    const FlybyFrame f = cam.toFlybyFrame(0.25, 30);
    EXPECT_DOUBLE_EQ(f.x, 200);
    EXPECT_DOUBLE_EQ(f.y, 150);
    EXPECT_DOUBLE_EQ(f.zoom, 2.5);
    EXPECT_DOUBLE_EQ(f.warp, 0.3);
    EXPECT_DOUBLE_EQ(f.roll, 15);
    // Only an upper bound is checked here, so the exact value may change as long as it stays this
    // far below any real angle.
    EXPECT_LE(f.swayDeg, -1e8);
    EXPECT_DOUBLE_EQ(f.amplitude, 0.7);
    EXPECT_EQ(f.period, -1);
    EXPECT_DOUBLE_EQ(f.phase, 1.25);
    EXPECT_EQ(f.fps, 30);
    EXPECT_EQ(f.waypoint, -1);
    EXPECT_EQ(f.sourceLine, 0);
}

} // namespace
