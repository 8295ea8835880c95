// Storage lent between stages that never run at once. A stage's working
// planes are written whole before they are read, so only their storage
// moves between stages, never what they hold: a plane handed back is left
// empty (no samples, no size), and a plane lent to is emptied with its
// storage kept. Memory held is what the hungriest stage needs, not the sum
// of all stages', and memory once touched is touched again.
#pragma once

#include "engine/image.h"

#include <initializer_list>
#include <vector>

namespace qve {

struct PlaneStore {
    std::vector<std::vector<float>> free;
};

// Gives each plane, in the order listed (list the largest needs first),
// the largest storage the store holds where that is larger than the
// plane's own; the plane's own storage goes into the store in its place.
void lendStorage(PlaneStore& store, std::initializer_list<std::vector<float>*> planes);
void lendStorage(PlaneStore& store, std::initializer_list<Image*> planes);

// Takes each plane's storage into the store, leaving the plane empty.
void takeBackStorage(PlaneStore& store, std::initializer_list<std::vector<float>*> planes);
void takeBackStorage(PlaneStore& store, std::initializer_list<Image*> planes);

} // namespace qve
