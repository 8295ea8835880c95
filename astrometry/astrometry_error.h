// The one exception type of the astrometry classes. They throw it inside;
// qve::Wcs, the XISF header writer and the self-tests catch it, so no
// engine caller ever sees an exception.
#pragma once

#include <stdexcept>
#include <string>

namespace kvra {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace kvra
