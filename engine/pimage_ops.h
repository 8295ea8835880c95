// Helpers the image operations' source files share; private to engine/.
#pragma once

#include "engine/image.h"

#include <cstddef>
#include <vector>

namespace qve {

// Gives v n elements for a kernel that writes every one before any is read:
// a plane that already holds n (kept from the last call of its size) is not
// filled with zeros first.
inline void sizeForOverwrite(std::vector<float>& v, std::size_t n) {
    if (v.size() == n) return;
    reserveUntouched(v, n);
    v.resize(n);
}

} // namespace qve
