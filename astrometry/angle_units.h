// Degree and radian conversion factors of the astrometry code, both from
// std::numbers::pi (they equal the correctly rounded 180/pi and pi/180).
#pragma once

#include <numbers>

namespace kvra {

inline constexpr double kDegToRad = std::numbers::pi / 180.0;
inline constexpr double kRadToDeg = 180.0 / std::numbers::pi;

static_assert(kDegToRad == 0.017453292519943295 && kRadToDeg == 57.29577951308232);

} // namespace kvra
