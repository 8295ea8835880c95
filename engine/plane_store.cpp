/*
 * Moves float buffers between the callers' planes and the store's free list by swapping vectors,
 * so no samples are copied and a borrower's own smaller buffer stays available to others.
 */
#include "engine/plane_store.h"

#include <algorithm>

namespace qve {

namespace {

// Compares capacity, not size: a plane with room for 100, offered free buffers of 400 and 50,
// leaves with 400, and the list then holds 100 and 50.
void lendOne(PlaneStore& store, std::vector<float>& plane) {
    auto largest = std::max_element(store.free.begin(), store.free.end(),
                                    [](const std::vector<float>& a, const std::vector<float>& b) {
                                        return a.capacity() < b.capacity();
                                    });
    if (largest == store.free.end() || largest->capacity() <= plane.capacity()) {
        plane.clear();
        return;
    }
    plane.swap(*largest);
    plane.clear();
    // This slot now holds the plane's former storage; with no capacity it would be a useless
    // entry.
    if (largest->capacity() == 0) store.free.erase(largest);
    else largest->clear();
}

void takeBackOne(PlaneStore& store, std::vector<float>& plane) {
    // Handing back the same plane twice therefore adds only one entry.
    if (plane.capacity() == 0) return;
    plane.clear();
    store.free.emplace_back();
    store.free.back().swap(plane);
}

} // namespace

void lendStorage(PlaneStore& store, std::initializer_list<std::vector<float>*> planes) {
    for (std::vector<float>* plane : planes) lendOne(store, *plane);
}

void lendStorage(PlaneStore& store, std::initializer_list<Image*> planes) {
    for (Image* plane : planes) {
        emptyKeepingStorage(*plane);
        lendOne(store, plane->samples);
    }
}

void takeBackStorage(PlaneStore& store, std::initializer_list<std::vector<float>*> planes) {
    for (std::vector<float>* plane : planes) takeBackOne(store, *plane);
}

void takeBackStorage(PlaneStore& store, std::initializer_list<Image*> planes) {
    for (Image* plane : planes) {
        emptyKeepingStorage(*plane);
        takeBackOne(store, plane->samples);
    }
}

} // namespace qve
