#include "engine/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace qve {

namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// from_chars leaves the value alone when it is out of range, where strtod
// gives HUGE_VAL or zero: a negative exponent, or no exponent and a zero
// integer part, means the value was too small.
double outOfRange(const char* first, const char* last, bool hex) {
    for (const char* p = first; p < last; ++p) {
        const bool mark = hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E');
        if (mark) {
            return (p + 1 < last && p[1] == '-') ? 0.0 : std::numeric_limits<double>::infinity();
        }
    }
    return (*first == '0' || *first == '.') ? 0.0 : std::numeric_limits<double>::infinity();
}

template <class Format>
std::string formatWith(double value, Format format, int precision) {
    char small[128];
    auto r = std::to_chars(small, small + sizeof small, value, format, precision);
    if (r.ec == std::errc()) return std::string(small, r.ptr);
    // "%.Nf" of a huge value or with many decimals: grow until it fits.
    std::string big(1024 + std::size_t(precision > 0 ? precision : 0), '\0');
    for (;;) {
        r = std::to_chars(big.data(), big.data() + big.size(), value, format, precision);
        if (r.ec == std::errc()) {
            big.resize(std::size_t(r.ptr - big.data()));
            return big;
        }
        big.resize(big.size() * 2);
    }
}

} // namespace

std::size_t readCNumber(std::string_view text, double& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    while (p < end && isCSpace(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars would accept a second minus sign; strtod does not.
    if (p >= end || *p == '+' || *p == '-') return 0;

    double v = 0.0;
    const char* stop = nullptr;
    const bool hex = end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) {
        const char* digits = p + 2;
        const bool body = digits < end &&
                          (isHexDigit(*digits) ||
                           (*digits == '.' && digits + 1 < end && isHexDigit(digits[1])));
        if (!body) {
            // "0x" without hexadecimal digits: strtod reads the 0 alone.
            value = negative ? -0.0 : 0.0;
            return std::size_t(p + 1 - begin);
        }
        const auto r = std::from_chars(digits, end, v, std::chars_format::hex);
        if (r.ec == std::errc::result_out_of_range) v = outOfRange(digits, r.ptr, true);
        else if (r.ec != std::errc()) return 0;
        stop = r.ptr;
    } else {
        const auto r = std::from_chars(p, end, v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) v = outOfRange(p, r.ptr, false);
        else if (r.ec != std::errc()) return 0;
        stop = r.ptr;
    }
    value = negative ? -v : v;
    return std::size_t(stop - begin);
}

std::size_t readCFloat(std::string_view text, float& value) {
    double wide = 0.0;
    const std::size_t used = readCNumber(text, wide);
    if (used == 0) return 0;
    // Plain decimal text is converted again, directly to float, so that it
    // is rounded once as strtof rounds it; hexadecimal text and values out
    // of the float range take the narrowed double.
    const char* first = text.data();
    const char* const last = first + used;
    while (first < last && isCSpace(*first)) ++first;
    if (first < last && *first == '+') ++first;
    float narrow = 0.0f;
    const auto [ptr, ec] = std::from_chars(first, last, narrow, std::chars_format::general);
    // Hexadecimal text stops from_chars at the "x", so it never covers it.
    value = (ec == std::errc() && ptr == last) ? narrow : narrowToFloat(wide);
    return used;
}

// Round to nearest as the hardware does, spelled out at the top of the range
// so that no double ever meets an out-of-range conversion. Nine digits of
// the largest float read back as a double slightly above it
// (3.40282347e+38), which must come back as that float, not as infinity;
// only from the midpoint to the next power of two on does it overflow.
float narrowToFloat(double v) {
    constexpr double fmax = std::numeric_limits<float>::max();
    constexpr double overflow = 0x1.ffffffp127;  // fmax + half its ulp: ties go to infinity
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (v >= overflow) return inf;
    if (v <= -overflow) return -inf;
    if (v > fmax) return std::numeric_limits<float>::max();
    if (v < -fmax) return -std::numeric_limits<float>::max();
    return static_cast<float>(v);
}

std::string formatFixed(double value, int decimals) {
    return formatWith(value, std::chars_format::fixed, decimals);
}

std::string formatGeneral(double value, int digits) {
    return formatWith(value, std::chars_format::general, digits);
}

} // namespace qve
