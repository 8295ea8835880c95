/*
 * Cuts script text into lines and lines into words without copying: the pieces are views into the
 * caller's buffer, and just the lower-casing builds a new string. The functions keep no state
 * between calls.
 */
#include "animation/flyby_words.h"

namespace qve::flybytext {
namespace {

bool isWordSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ':' || c == ',';
}

} // namespace

std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            // "a\n" gives "a" and an empty last line, so the index of a piece plus one is its
            // source line number.
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
}

std::vector<std::string_view> lineWords(std::string_view line)
{
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos)
        line = line.substr(0, hash);
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isWordSeparator(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !isWordSeparator(line[i]))
            ++i;
        // Trailing separators leave i == start and add nothing. "x: 1,2 # y" gives "x", "1" and
        // "2".
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace qve::flybytext
