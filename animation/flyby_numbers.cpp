#include "animation/flyby_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace qve::flybytext {
namespace {

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// from_chars leaves the value alone on overflow and underflow, where the C
// conversion gives HUGE_VAL or zero: decide from the exponent's sign.
double outOfRangeValue(const char* first, const char* last, char exponentMark)
{
    for (const char* p = first; p < last; ++p) {
        if (*p == exponentMark || *p == char(exponentMark - 'a' + 'A')) {
            if (p + 1 < last && p[1] == '-')
                return 0.0;
            return std::numeric_limits<double>::infinity();
        }
    }
    return std::numeric_limits<double>::infinity();
}

} // namespace

std::size_t parseNumberPrefix(std::string_view text, double& value)
{
    std::size_t start = 0;
    while (start < text.size() && isCSpace(text[start]))
        ++start;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    if (first == last)
        return 0;

    if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        const char* digits = first + 2;
        const bool hexBody = digits < last
            && (isHexDigit(*digits) || (*digits == '.' && digits + 1 < last && isHexDigit(digits[1])));
        if (hexBody) {
            double v = 0.0;
            auto r = std::from_chars(digits, last, v, std::chars_format::hex);
            if (r.ec == std::errc()) {
                value = v;
                return std::size_t(r.ptr - text.data());
            }
            if (r.ec == std::errc::result_out_of_range) {
                value = outOfRangeValue(digits, r.ptr, 'p');
                return std::size_t(r.ptr - text.data());
            }
        }
        // "0x" without hexadecimal digits reads as the number 0.
        value = 0.0;
        return start + 1;
    }

    double v = 0.0;
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec == std::errc()) {
        value = v;
        return std::size_t(r.ptr - text.data());
    }
    if (r.ec == std::errc::result_out_of_range) {
        value = outOfRangeValue(first, r.ptr, 'e');
        return std::size_t(r.ptr - text.data());
    }
    return 0;
}

bool parseWholeNumber(std::string_view text, double& value)
{
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double v = 0.0;
    const std::size_t used = parseNumberPrefix(text.substr(i), v);
    // The C conversion skips white space before the sign only.
    if (used == 0 || isCSpace(text[i]) || i + used != text.size())
        return false;
    value = negative ? -v : v;
    return true;
}

bool parseWholeInteger(std::string_view text, int64_t& value)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return false;
    int64_t v = 0;
    const int64_t limit = std::numeric_limits<int64_t>::max();
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const int d = c - '0';
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    value = negative ? -v : v;
    return true;
}

int roundToInt(double value)
{
    constexpr double bound = 2e9;
    if (!(value >= -bound))
        return int(-bound);
    if (value > bound)
        return int(bound);
    return int(std::round(value));
}

int roundUpTruncate(double value)
{
    const double v = value + 0.5;
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return int(v);
}

std::string formatG6(double value)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, r.ptr);
}

std::string formatFixed(double value, int decimals)
{
    char buffer[512];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return std::string();
    return std::string(buffer, r.ptr);
}

std::string formatInt(int64_t value)
{
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

} // namespace qve::flybytext
