// Private to stars/: the distance-to-depth mapping shared by the catalogue
// star depths and the synthetic stars. Distances are parsecs, compared as
// log10; depths run 0 far .. 1 near.
#pragma once

#include <vector>

namespace qve {

// Catalogue distances beyond this are taken as unknown.
inline constexpr double kMaxStarDistancePc = 50000.0;

struct DepthBand {
    double top = 1.0;
    double bottom = 0.0;
    double span = 1.0;  // top - bottom
};

// The band [bottom, top] moved, keeping its width, into [0, 1]; a band at
// least 1 wide becomes [0, 1].
DepthBand fitDepthBand(double top, double bottom);

// log10 distances for the absolute scale: near at least 0.01 pc, far at
// least 1 % beyond near.
void absoluteLogRange(double nearPc, double farPc, double* lo, double* hi);

// The 5th and 95th percentile positions of the log distances (sorted in
// place, at least one value).
void percentileLogRange(std::vector<double>& logs, double* lo, double* hi);

} // namespace qve
