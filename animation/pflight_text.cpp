/*
 * Cuts a text line down to its content, reads a decimal off its front, saturates a double into an
 * int, and builds and recognises the frame-limit message, all without shared state. readDecimal
 * scans the extent itself and hands just that slice to readCNumber, so the accepted syntax is
 * decided here. isTooManyFrames compares against the text tooManyFramesMessage builds, so a change
 * of wording reaches both.
 */
#include "animation/pflight_text.h"

#include "animation/flight_path.h"
#include "animation/flyby_numbers.h"
#include "engine/number_text.h"

#include <cmath>
#include <limits>

namespace qve::flighttext {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

std::string_view cutLine(std::string_view line)
{
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    const std::size_t first = line.find_first_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

std::size_t readDecimal(std::string_view text, double& value)
{
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    const std::size_t start = p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        ++p;
    std::size_t digits = 0;
    while (p < text.size() && isDigit(text[p]))
        ++p, ++digits;
    if (p < text.size() && text[p] == '.') {
        ++p;
        while (p < text.size() && isDigit(text[p]))
            ++p, ++digits;
    }
    if (digits == 0)
        return 0;
    // An exponent counts only when a digit follows it: "2e5" consumes three characters, "2em" just
    // one, with "em" left to the caller.
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < text.size() && (text[q] == '+' || text[q] == '-'))
            ++q;
        if (q < text.size() && isDigit(text[q])) {
            while (q < text.size() && isDigit(text[q]))
                ++q;
            p = q;
        }
    }
    // The extent holds only decimal syntax, so the C reader takes all of it.
    double v = 0.0;
    if (readCNumber(text.substr(start, p - start), v) == 0)
        return 0;
    value = v;
    return p;
}

int truncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    // The bounds are tested before the cast because converting an out-of-range double to int is
    // undefined; 3e9 returns the largest int.
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}

std::string tooManyFramesMessage()
{
    return "the flight would have more than " + flybytext::formatInt(kMaxFlightFrames) + " frames";
}

bool isTooManyFrames(const std::string& error)
{
    const std::string message = tooManyFramesMessage();
    if (error == message) return true;
    // The size test keeps the unsigned subtraction from wrapping; the 2 is the length of ": ".
    return error.rfind("line ", 0) == 0 && error.size() > message.size() + 2 &&
           error.compare(error.size() - message.size() - 2, std::string::npos, ": " + message) == 0;
}

} // namespace qve::flighttext
