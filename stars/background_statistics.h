// The background level and noise spread behind every star detection
// threshold, from a histogram (one pass, no sort). Inputs read only; nothing
// here reports errors or keeps state.
#pragma once

#include <span>

namespace qve {

// Level and noise spread of a set of values from a 1024-bin histogram over
// 0..1 (values outside land in the end bins): median = the 0.5 quantile,
// spread = the 0.8413 quantile minus the median, at least 1e-5. Quantiles
// are bin centres, so an empty set gives median 0.5 / 1024.
void medianAndSpread(std::span<const float> values, double& median, double& spread);

} // namespace qve
