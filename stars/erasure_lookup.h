// Finding the user's sprite erasures near a star's box, and their strengths
// at a point, for both star detectors. The caller's erasure list is only
// pointed to and read; positions in it are list indices.
#pragma once

#include "stars/star_records.h"

#include <vector>

namespace qve {

// Buckets of erasure positions over a grid of square cells, so that finding
// the erasures near one star costs what lies near it, not the whole list.
// Look-ups through it give exactly the positions, in list order, that a walk
// over the whole list gives.
class ErasureGrid {
public:
    // Cells cover 0..width-1 x 0..height-1; anything beyond the edge cells
    // is filed under the nearest edge cell.
    ErasureGrid(const std::vector<StarErasure>& list, int width, int height);

    // Appends to out the list positions that may reach the closed box
    // [x0, x1] x [y0, y1], ascending and without repeats.
    void candidates(double x0, double y0, double x1, double y1, std::vector<int>& out) const;

private:
    int cellsX_ = 0;
    int cellsY_ = 0;
    std::vector<int> cellStart_;  // cellsX_ * cellsY_ + 1 offsets into cellItems_
    std::vector<int> cellItems_;
    std::vector<int> everywhere_; // erasures too wide (or not finite) to file
};

// The erasures of the caller's list that reach the box last collected.
struct ErasureHits {
    const std::vector<StarErasure>* list = nullptr; // may be null
    std::vector<int> hits;                            // positions in *list
    const ErasureGrid* grid = nullptr;                // optional index of *list

    explicit ErasureHits(const std::vector<StarErasure>* erasures, const ErasureGrid* index = nullptr)
        : list(erasures), grid(index) {}

    // Keeps every erasure whose reach square (radius + feather around its
    // centre) touches the closed span x..x+width, y..y+height.
    void collect(int x, int y, int width, int height);
    bool anyModeTwo() const;
    // Strongest strength of the collected erasures at (x, y) per group:
    // cover (every mode but 2), toBackground (mode 1), glow (mode 2, only
    // when the pointer is given).
    void weightsAt(double x, double y, float& cover, float& toBackground, float* glow = nullptr) const;
};

} // namespace qve
