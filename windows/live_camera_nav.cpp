/*
 * Turns the navigator's values into a camera pose and back, moves them, and keeps the parallax
 * framing inside its image. basis() gives the directions for Orbit and Free fly. Orbit derives its
 * position from target, angles and distance, while the other modes read position directly;
 * setFromCamera() therefore fills both sets of fields from one pose. For the framing,
 * clampToImage() limits the values that toFlybyFrame() then copies out.
 */
#include "windows/live_camera_nav.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kMinOrbitDistance = 0.08;
constexpr double kMaxOrbitDistance = 50.0;
// Short of 90, forward keeps a horizontal part, from which setFromCamera() can read the yaw back.
constexpr double kMaxPitch = 89.0;

} // namespace

// right depends on yaw alone, so it stays level at every pitch. With y pointing down, a positive
// pitch looks down; yaw 90 at pitch 0 gives forward (1, 0, 0) and right (0, 0, -1).
void LiveCameraNav::basis(double forward[3], double right[3], double up[3]) const
{
    const double a = yaw * kDegToRad;
    const double b = pitch * kDegToRad;
    forward[0] = std::cos(b) * std::sin(a);
    forward[1] = std::sin(b);
    forward[2] = std::cos(b) * std::cos(a);
    right[0] = std::cos(a);
    right[1] = 0.0;
    right[2] = -std::sin(a);
    up[0] = right[1] * forward[2] - right[2] * forward[1];
    up[1] = right[2] * forward[0] - right[0] * forward[2];
    up[2] = right[0] * forward[1] - right[1] * forward[0];
    const double len = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (len > 1e-12)
        for (int i = 0; i < 3; ++i)
            up[i] /= len;
}

qve::Camera3D LiveCameraNav::camera() const
{
    qve::Camera3D c;
    if (mode == Orbit) {
        double f[3], r[3], u[3];
        basis(f, r, u);
        c.lookX = target[0];
        c.lookY = target[1];
        c.lookZ = target[2];
        // The camera stands behind the target: distance 2 at yaw 90 puts it 2 units toward -x.
        c.posX = target[0] - distance * f[0];
        c.posY = target[1] - distance * f[1];
        c.posZ = target[2] - distance * f[2];
    } else {
        c.posX = position[0];
        c.posY = position[1];
        c.posZ = position[2];
        if (mode == FreeFly) {
            double f[3], r[3], u[3];
            basis(f, r, u);
            c.lookX = position[0] + f[0];
            c.lookY = position[1] + f[1];
            c.lookZ = position[2] + f[2];
        } else {
            // A Flyby pose always looks straight down the depth axis.
            c.lookX = position[0];
            c.lookY = position[1];
            c.lookZ = position[2] + 1.0;
        }
    }
    c.roll = roll;
    c.fov = fov;
    c.segment = 0;
    return c;
}

void LiveCameraNav::setFromCamera(const qve::Camera3D& pose)
{
    const double d[3] = {pose.lookX - pose.posX, pose.lookY - pose.posY, pose.lookZ - pose.posZ};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double dir[3] = {0.0, 0.0, 1.0};
    // Position and look point coincide, so there is no direction to read: dir stays straight
    // ahead.
    if (len < 1e-9) {
        distance = 1.0;
    } else {
        distance = len;
        for (int i = 0; i < 3; ++i)
            dir[i] = d[i] / len;
    }
    // Rounding can push dir[1] just past 1, where asin gives NaN; hence the inner clamp.
    pitch = std::clamp(std::asin(std::clamp(dir[1], -1.0, 1.0)) * kRadToDeg, -kMaxPitch, kMaxPitch);
    yaw = std::atan2(dir[0], dir[2]) * kRadToDeg;
    target[0] = pose.lookX;
    target[1] = pose.lookY;
    target[2] = pose.lookZ;
    position[0] = pose.posX;
    position[1] = pose.posY;
    position[2] = pose.posZ;
    roll = pose.roll;
    fov = pose.fov;
    if (mode == Flyby) {
        yaw = 0.0;
        pitch = 0.0;
    }
}

void LiveCameraNav::dolly(double factor)
{
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0.0))
        return;
    if (mode == Flyby) {
        // The step grows with depth: factor 1.1 takes z from -1 to -0.9. The floor keeps it from
        // shrinking to nothing near z = 0.
        position[2] += std::max(std::abs(position[2]), kMinOrbitDistance) * (factor - 1.0);
    } else if (mode == Orbit) {
        distance = std::max(std::min(distance / factor, kMaxOrbitDistance), kMinOrbitDistance);
    } else {
        double f[3], r[3], u[3];
        basis(f, r, u);
        for (int i = 0; i < 3; ++i)
            position[i] += (factor - 1.0) * f[i];
    }
}

void LiveCameraNav::pan(double dx, double dy)
{
    if (mode == Flyby) {
        position[0] += dx;
        position[1] += dy;
        return;
    }
    double f[3], r[3], u[3];
    basis(f, r, u);
    // Moving the Orbit target carries the camera along, since camera() derives the position from
    // it.
    double* moved = mode == Orbit ? target : position;
    for (int i = 0; i < 3; ++i)
        moved[i] += dx * r[i] + dy * u[i];
}

void LiveCameraNav::flyBy(double forward, double right, double up)
{
    if (mode != FreeFly)
        return;
    double f[3], r[3], u[3];
    basis(f, r, u);
    for (int i = 0; i < 3; ++i)
        position[i] += forward * f[i] + right * r[i] + up * u[i];
}

void LiveCameraNav::orbit(double dYaw, double dPitch)
{
    yaw += dYaw;
    // 170 plus 20 becomes -170; one correction is enough for turns of up to 360.
    if (yaw > 180.0)
        yaw -= 360.0;
    if (yaw < -180.0)
        yaw += 360.0;
    pitch = std::max(std::min(pitch + dPitch, kMaxPitch), -kMaxPitch);
}

void LiveFlybyCam::clampToImage(int width, int height, double aspect)
{
    // NaN would pass through min and max unchanged. The zoom is limited even when there is no
    // image yet.
    zoom = std::isnan(zoom) ? 32.0 : std::max(std::min(zoom, 32.0), 0.05);
    if (width < 1 || height < 1)
        return;
    // Width 1000, zoom 2 and aspect 0.5 give a 500 x 250 crop, so centerX stays within 250..750. A
    // crop larger than the image is centred on that axis.
    const double cropW = double(width) / zoom;
    const double cropH = cropW * aspect;
    if (double(width) >= cropW)
        centerX = std::max(std::min(centerX, double(width) - cropW / 2.0), cropW / 2.0);
    else
        centerX = double(width) / 2.0;
    if (double(height) >= cropH)
        centerY = std::max(std::min(centerY, double(height) - cropH / 2.0), cropH / 2.0);
    else
        centerY = double(height) / 2.0;
}

FlybyFrame LiveFlybyCam::toFlybyFrame(double scale, int fps) const
{
    FlybyFrame f;
    // Only the centre is in pixels; zoom is a ratio to the image width and needs no scaling.
    f.x = centerX * scale;
    f.y = centerY * scale;
    f.zoom = zoom;
    f.warp = warp;
    f.roll = roll;
    f.swayDeg = -1e9;
    f.amplitude = amplitude;
    f.period = -1;
    f.phase = phase;
    f.fps = fps;
    f.waypoint = -1;
    f.sourceLine = 0;
    return f;
}
