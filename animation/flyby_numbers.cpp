/*
 * Adds the sign and whole-text rules of the flyby texts to the shared number reader, and converts
 * doubles to int with explicit bounds, because casting a double outside the int range is undefined
 * in C++. The whole-text readers write value only on success.
 */
#include "animation/flyby_numbers.h"

#include "engine/number_text.h"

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

} // namespace

std::size_t parseNumberPrefix(std::string_view text, double& value)
{
    // This scan only looks for a sign; reading restarts at the beginning of text, so the count
    // returned includes the white space.
    std::size_t start = 0;
    while (start < text.size() && isCSpace(text[start]))
        ++start;
    if (start < text.size() && (text[start] == '+' || text[start] == '-'))
        return 0;
    return readCNumber(text, value);
}

bool parseWholeNumber(std::string_view text, double& value)
{
    double v = 0.0;
    const std::size_t used = readCNumber(text, v);
    if (used == 0 || used != text.size())
        return false;
    value = v;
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
        // Tests before multiplying, so the product cannot overflow; once at the limit, v stays
        // there for the remaining digits.
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    value = negative ? -v : v;
    return true;
}

int roundToInt(double value)
{
    constexpr double bound = 2e9;
    // Written negated so that NaN takes this branch.
    if (!(value >= -bound))
        return int(-bound);
    if (value > bound)
        return int(bound);
    return int(std::round(value));
}

int roundUpTruncate(double value)
{
    // 2.5 gives 3, but -2.5 gives -2 and -2.7 also gives -2.
    const double v = value + 0.5;
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return int(v);
}

std::string formatInt(int64_t value)
{
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

} // namespace qve::flybytext
