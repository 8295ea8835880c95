// Small operations both star detectors rest on: the background level and
// spread behind every threshold, the look-up of sprite erasures near a box,
// fading a finished sprite under them, and cutting a list to its brightest
// stars. Inputs by const reference, lists modified in place where stated;
// nothing here reports errors or keeps state between calls.
#pragma once

#include "stars/star_records.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qve {

// Level and noise spread of a set of values from a 1024-bin histogram over
// 0..1 (values outside land in the end bins): median = the 0.5 quantile,
// spread = the 0.8413 quantile minus the median, at least 1e-5. Quantiles
// are bin centres, so an empty set gives median 0.5 / 1024.
void medianAndSpread(std::span<const float> values, double& median, double& spread);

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

// Cuts each sprite pixel's coverage by the cover strength at it. Returns
// whether anything above 1e-4 coverage is left; true at once when no
// erasure was collected.
bool fadeStarSprite(Star& star, const ErasureHits& hits);

// Keeps the stars whose brightness is at least the maxCount-th largest
// (hidden stars count), in list order; ties at the cut are all kept.
// maxCount <= 0 means no cap.
void capStarsByBrightness(std::vector<Star>& stars, int maxCount);

} // namespace qve
