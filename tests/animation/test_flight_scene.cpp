/*
 * Checks how buildPointCloud turns an image, a depth map and a star list into scene points and
 * star sprites, with expected values worked out by hand from tiny inputs. The two helpers build
 * those inputs in memory, so nothing is read from disk. Two tests call the builder again on an
 * already filled scene, so they also check that old points are replaced.
 */
#include "animation/flight_scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

qve::Image plane(int w, int h, int channels, const std::vector<float>& values) {
    qve::Image img(w, h, channels, channels >= 3 ? 1 : 0);
    // Replaces the samples wholesale, so values needs w * h * channels entries; nothing here
    // checks it.
    img.samples = values;
    return img;
}

qve::Star star(double x, double y, float depth, int w, int h, int channels, float value) {
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.boxW = w;
    s.boxH = h;
    s.channels = channels;
    // Each sample gets the same value and alpha stays empty; a zero box side leaves no pixels.
    s.pixels.assign(std::size_t(w * h * channels), value);
    return s;
}

} // namespace

TEST(FlightScene, GridStepFootprintAndPointPlaces) {
    const qve::Image image = plane(4, 2, 1, {1, 1, 0.5f, 0.5f, 1, 1, 0.5f, 0.5f});
    const qve::Image depth = plane(4, 2, 1, {1, 1, 0, 0, 1, 1, 0, 0});
    qve::FlightSceneSettings s;
    s.particles = 2;
    s.pivotDepth = 0.2f;
    qve::FlightScene scene;
    qve::buildPointCloud(image, depth, {}, s, scene);
    // Eight pixels for 2 particles give step ceil(sqrt(8 / 2)) = 2, and 2 * 0.5 is the footprint.
    EXPECT_FLOAT_EQ(scene.footprint, 1.0f);
    EXPECT_FLOAT_EQ(scene.pixelSize, 0.5f);
    // The pivot maps to z like any depth: (1 - 0.2) * 0.35 = 0.28.
    EXPECT_FLOAT_EQ(scene.zMid, 0.28f);
    ASSERT_EQ(scene.points.size(), 2u);
    EXPECT_FLOAT_EQ(scene.points[0].x, -0.5f);
    EXPECT_FLOAT_EQ(scene.points[1].x, 0.5f);
    EXPECT_FLOAT_EQ(scene.points[0].y, 0.0f);
    EXPECT_FLOAT_EQ(scene.points[0].z, 0.0f);   // depth 1 lies on the image plane
    EXPECT_FLOAT_EQ(scene.points[1].z, 0.35f);  // depth 0 at the depth scale
    EXPECT_FLOAT_EQ(scene.points[1].g, 0.5f);   // a mono image colours all three

    s.particles = -5; // treated as 1: step ceil(sqrt(8)) = 3, a full and a cut cell
    qve::buildPointCloud(image, depth, {}, s, scene);
    ASSERT_EQ(scene.points.size(), 2u);
    EXPECT_FLOAT_EQ(scene.footprint, 1.5f);
    // The cell averages only pixels inside the image: columns 0 to 2 hold 1, 1 and 0.5 in both
    // rows.
    EXPECT_FLOAT_EQ(scene.points[0].r, 2.5f / 3);
    EXPECT_FLOAT_EQ(scene.points[0].x, 1.5f / 2 - 1.0f);
    EXPECT_FLOAT_EQ(scene.points[1].r, 0.5f);
    EXPECT_FLOAT_EQ(scene.points[1].x, 4.5f / 2 - 1.0f); // centre of a full cell, also when cut
    EXPECT_FLOAT_EQ(scene.points[1].y, 1.5f / 2 - 0.5f);
}

TEST(FlightScene, FloorDepthSizePivotAndRefDist) {
    const qve::Image image = plane(2, 1, 3, {0.4f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    qve::FlightSceneSettings s;
    s.floor = 0.5f;
    s.refDist = 0.0f;
    qve::FlightScene scene;
    const qve::Image otherDepth = plane(3, 3, 1, std::vector<float>(9, 0.9f));
    qve::buildPointCloud(image, otherDepth, {}, s, scene);
    // The pixel with the 0.4 channel falls under the floor; the one exactly at 0.5 stays.
    ASSERT_EQ(scene.points.size(), 1u);
    // A 3x3 depth map does not fit the 2x1 image, so the point gets depth 0.5, while zMid still
    // uses the map's 0.9.
    EXPECT_FLOAT_EQ(scene.points[0].z, 0.5f * 0.35f);
    EXPECT_FLOAT_EQ(scene.refDist, 0.96f);
    EXPECT_NEAR(scene.zMid, (1.0 - 0.9) * 0.35, 1e-3); // median of the depth map

    qve::buildPointCloud(qve::Image(), otherDepth, {}, s, scene);
    EXPECT_TRUE(scene.points.empty());
}

TEST(FlightScene, StarsGetFluxDepthAndSprites) {
    const qve::Image image = plane(4, 2, 1, std::vector<float>(8, 0.5f));
    qve::FlightSceneSettings s;
    s.starDepthScale = 2.0f;
    std::vector<qve::Star> stars;
    stars.push_back(star(2, 1, 0.75f, 2, 2, 1, 0.25f));   // mono
    stars.push_back(star(1, 1, -1.0f, 2, 2, 1, 0.25f));   // no depth
    stars.push_back(star(1, 1, 0.5f, 0, 2, 1, 0.25f));    // empty box
    stars.push_back(star(1, 1, 0.5f, 2, 2, 3, 0.0f));     // no light
    qve::Star rgb = star(0, 0, 0.5f, 2, 1, 3, 0.0f);
    rgb.pixels = {1, 2, 3, 4, 5, 6};
    rgb.alpha = {1, 0};
    stars.push_back(rgb);
    qve::Star shortAlpha = star(0, 0, 0.5f, 2, 1, 1, 1.0f);
    shortAlpha.alpha = {0.5f};
    stars.push_back(shortAlpha);
    qve::Star shortPixels = star(0, 0, 0.5f, 2, 2, 3, 1.0f);
    // One sample short of the 2 * 2 * 3 = 12 the box needs, so this star is dropped.
    shortPixels.pixels.resize(11);
    stars.push_back(shortPixels);

    qve::FlightScene scene;
    qve::buildPointCloud(image, image, stars, s, scene);
    // Only the first mono star, rgb and shortAlpha remain, in input order.
    ASSERT_EQ(scene.stars.size(), 3u);
    const qve::StarPoint& a = scene.stars[0];
    EXPECT_FLOAT_EQ(a.x, 0.0f);
    EXPECT_FLOAT_EQ(a.y, 0.0f);
    // Stars use their own depth scale: (1 - 0.75) * 2 = 0.5.
    EXPECT_FLOAT_EQ(a.z, 0.5f);
    // Flux is the sum over the box, 4 * 0.25, and mono light fills red and blue alike.
    EXPECT_FLOAT_EQ(a.fluxR, 1.0f);
    EXPECT_FLOAT_EQ(a.fluxB, 1.0f);
    EXPECT_EQ(a.pixels.size(), 4u);
    const qve::StarPoint& b = scene.stars[1];
    EXPECT_FLOAT_EQ(b.fluxR, 1.0f); // the second pixel has alpha 0
    EXPECT_FLOAT_EQ(b.fluxB, 3.0f);
    EXPECT_EQ(b.alpha.size(), 2u);
    const qve::StarPoint& c = scene.stars[2];
    // One alpha value cannot cover two pixels, so the alpha is discarded and the star kept: 1 + 1
    // = 2.
    EXPECT_FLOAT_EQ(c.fluxG, 2.0f); // unweighted
    EXPECT_TRUE(c.alpha.empty());
}
