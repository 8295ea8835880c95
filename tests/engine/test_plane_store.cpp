#include "engine/plane_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using qve::Image;
using qve::PlaneStore;

namespace {

std::vector<std::size_t> capacities(const PlaneStore& store) {
    std::vector<std::size_t> out;
    for (const std::vector<float>& v : store.free) out.push_back(v.capacity());
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t held(const PlaneStore& store) {
    std::size_t total = 0;
    for (const std::vector<float>& v : store.free) total += v.capacity();
    return total;
}

// A stage as the window runs one: its planes lent, each made the size it
// needs as the engine's stages make them, handed back.
void runStage(PlaneStore& store, std::vector<Image>& planes, const std::vector<std::size_t>& needs) {
    for (Image& plane : planes) qve::lendStorage(store, {&plane});
    for (std::size_t i = 0; i < planes.size(); ++i) {
        qve::reserveUntouched(planes[i].samples, needs[i]);
        planes[i].samples.assign(needs[i], float(i + 1));
        planes[i].width = int(needs[i]);
        planes[i].height = 1;
        planes[i].channels = 1;
    }
    for (Image& plane : planes) qve::takeBackStorage(store, {&plane});
}

} // namespace

TEST(PlaneStore, LendsTheLargestStorageAndTakesItBackEmpty) {
    PlaneStore store;
    std::vector<float> big, small, none;
    big.reserve(300);
    small.reserve(100);
    qve::takeBackStorage(store, {&small, &big, &none});
    EXPECT_TRUE(big.empty() && big.capacity() == 0 && small.capacity() == 0);
    EXPECT_EQ(capacities(store), (std::vector<std::size_t>{100, 300})) << "nothing taken from a plane without storage";

    Image view;
    view.width = 5;
    view.height = 4;
    view.channels = 3;
    view.samples.assign(60, 0.5f);  // what an earlier call left
    std::vector<float> plane;
    qve::lendStorage(store, {&plane});
    EXPECT_GE(plane.capacity(), 300u) << "the largest first";
    EXPECT_TRUE(plane.empty());
    qve::lendStorage(store, {&view});
    EXPECT_GE(view.samples.capacity(), 100u);
    EXPECT_TRUE(view.samples.empty()) << "storage moves, never what it held";
    EXPECT_TRUE(view.empty());
    EXPECT_EQ(capacities(store).size(), 1u) << "the view's own storage waits in the store";

    // A plane whose own storage is larger than anything stored keeps it.
    std::vector<float> large;
    large.reserve(1000);
    qve::lendStorage(store, {&large});
    EXPECT_GE(large.capacity(), 1000u);

    qve::takeBackStorage(store, {&view});
    EXPECT_TRUE(view.empty() && view.width == 0 && view.channels == 0 && view.samples.capacity() == 0);
}

// Stages that never run at once hold what the hungriest needs, not the sum:
// four planes of n, then three, then two of 3n and two of n, again and again.
TEST(PlaneStore, StagesInTurnHoldWhatTheHungriestNeeds) {
    const std::size_t n = 1000;
    PlaneStore store;
    std::vector<Image> detection(4), smoothing(3), eyes(4);
    const std::vector<std::size_t> detectionNeeds(4, n), smoothingNeeds(3, n), eyeNeeds{3 * n, 3 * n, n, n};
    for (int round = 0; round < 3; ++round) {
        runStage(store, detection, detectionNeeds);
        runStage(store, smoothing, smoothingNeeds);
        runStage(store, eyes, eyeNeeds);
        SCOPED_TRACE(round);
        EXPECT_LE(held(store), 8 * n + 8 * n / 10) << "vectors may round their capacity up a little";
        EXPECT_GE(held(store), 8 * n);
        for (const Image& plane : eyes) EXPECT_EQ(plane.samples.capacity(), 0u);
    }
    // After the first round no stage needs storage of its own.
    const std::vector<std::size_t> before = capacities(store);
    runStage(store, detection, detectionNeeds);
    runStage(store, eyes, eyeNeeds);
    EXPECT_EQ(capacities(store), before);
}
