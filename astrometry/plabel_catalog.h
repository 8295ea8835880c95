// Private to astrometry/: the category of every label-catalogue object at
// once, for callers that would otherwise scan the name index per object.
#pragma once

#include <vector>

namespace qvlabel {

// out[i] = category(i) for every object, from one pass over the names.
void allCategories(std::vector<int>& out);

} // namespace qvlabel
