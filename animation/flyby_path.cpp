/*
 * Three conversions of flyby texts: the path form into plain commands, path points into the path
 * form, and a script into one with scaled coordinates. For the first, LineParams reads the
 * name=value words of a line, the expand functions turn them into commands, and appendGroup joins
 * these and notes which source line each output line came from. Errors collect in the caller's
 * list, and a single new one makes the expansion return the input text unchanged.
 */
#include "animation/flyby_path.h"

#include "animation/flyby_numbers.h"
#include "animation/flyby_words.h"
#include "engine/number_text.h"

#include <cmath>
#include <map>
#include <string_view>

namespace qve {
namespace {

using flybytext::formatInt;
using flybytext::lineWords;
using flybytext::roundUpTruncate;
using flybytext::splitLines;

// The path texts write their free numbers as printf "%.6g" does.
std::string formatG6(double value) { return formatGeneral(value, 6); }

const char* const kStartParams[] = {"version", "fps", "x", "y", "zoom", "ease",
                                    "roll", "sway", "amp", "period", "hold"};
// 'warp' and 'away' are two names for the same value; expandWaypointLine decides which one counts.
const char* const kWaypointParams[] = {
    "x", "y", "move", "frames", "zoom", "warp", "away", "ease", "hold", "roll",
    "sway_before", "amp_before", "period_before", "fps_before",
    "sway_after", "amp_after", "period_after", "fps_after"};
// The index is the ease code of a path point, which easeName looks up, so the order must not
// change.
const char* const kEaseNames[] = {"linear", "in", "out", "inout"};
// Indexed by the move code in moveName; the order is fixed here too.
const char* const kMoveNames[] = {"moveto", "flyto", "flyin", "zoomto", "stay"};

// The limits repeat those in zoomInRange, and the two must change together.
const std::string kZoomRange = "'zoom' must be " + formatFixed(0.05, 2) + " to " + formatFixed(32.0, 0) + ".";

// The name=value parameters of one path line, read with the messages of
// the path form; each failure is appended at the line.
class LineParams {
public:
    // Starts at word 1, as word 0 is the keyword. A bad or unknown word is reported and left out
    // while the rest are still read, so one line can give several errors. A name given twice keeps
    // its last value.
    template <std::size_t N>
    LineParams(const std::vector<std::string_view>& words, const char* const (&known)[N],
               int line, std::vector<QVFlybyError>& errors)
        : line_(line), errors_(errors)
    {
        for (std::size_t w = 1; w < words.size(); ++w) {
            const std::string_view word = words[w];
            const std::size_t eq = word.find('=');
            // "=5" is refused for its empty name, but "x=" is stored with an empty value and fails
            // later as a number.
            if (eq == std::string_view::npos || eq == 0) {
                std::string message(1, '\'');
                message.append(word);
                message += "' is not a name=value parameter.";
                report(std::move(message));
                continue;
            }
            const std::string name = flybytext::lowerAscii(word.substr(0, eq));
            bool listed = false;
            for (const char* k : known)
                listed = listed || name == k;
            if (!listed) {
                report("Unknown parameter '" + name + "'.");
                continue;
            }
            values_[name] = std::string(word.substr(eq + 1));
        }
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    // Throws when the name is absent, so has() must come first.
    const std::string& raw(const std::string& name) const { return values_.at(name); }

    bool number(const std::string& name, double& value)
    {
        if (!has(name)) {
            report("Missing '" + name + "'.");
            return false;
        }
        return presentNumber(name, value);
    }

    // Call only after has(): the map's operator[] would insert an empty value for an absent name,
    // and has() would then report it as given.
    bool presentNumber(const std::string& name, double& value)
    {
        if (!flybytext::parseWholeNumber(values_[name], value)) {
            report("'" + name + "' must be a number.");
            return false;
        }
        return true;
    }

    bool whole(const std::string& name, int64_t& value)
    {
        if (!has(name)) {
            report("Missing '" + name + "'.");
            return false;
        }
        return presentWhole(name, value);
    }

    bool presentWhole(const std::string& name, int64_t& value)
    {
        if (!flybytext::parseWholeInteger(values_[name], value)) {
            report("'" + name + "' must be a whole number.");
            return false;
        }
        return true;
    }

    bool ease(std::string& name)
    {
        if (!has("ease")) {
            report("Missing 'ease'.");
            return false;
        }
        // Lower-cased before the comparison, so "InOut" is accepted and written on as "inout".
        name = flybytext::lowerAscii(values_["ease"]);
        for (const char* e : kEaseNames)
            if (name == e)
                return true;
        report("'ease' must be linear, in, out, or inout.");
        return false;
    }

    bool move(std::string& name)
    {
        if (!has("move")) {
            report("Missing 'move'.");
            return false;
        }
        name = flybytext::lowerAscii(values_["move"]);
        for (const char* m : kMoveNames)
            if (name == m)
                return true;
        report("'move' must be moveto, flyto, flyin, zoomto, or stay.");
        return false;
    }

    void report(std::string message) { errors_.push_back({line_, std::move(message)}); }

    // "<command>: %.6g\n" for an optional number.
    void optionalG6(const std::string& name, const char* command, std::string& out)
    {
        // The caller gets no flag for a bad number; the entry added to errors is what later makes
        // expandPathForm drop the text.
        double v = 0.0;
        if (has(name) && presentNumber(name, v))
            out += std::string(command) + ": " + formatG6(v) + "\n";
    }

    // "<command>: %d\n" for an optional number rounded up from .5.
    void optionalRounded(const std::string& name, const char* command, std::string& out)
    {
        double v = 0.0;
        if (has(name) && presentNumber(name, v))
            out += std::string(command) + ": " + formatInt(roundUpTruncate(v)) + "\n";
    }

private:
    int line_;
    std::vector<QVFlybyError>& errors_;
    std::map<std::string, std::string> values_;
};

// Keeps the written value within int range, for whoever reads the command back as an int.
int clampToInt(int64_t v)
{
    return v > 2000000000 ? 2000000000 : (v < -2000000000 ? -2000000000 : int(v));
}

bool zoomInRange(double z)
{
    // NaN fails both comparisons and is refused.
    return z >= 0.05 && z <= 32.0;
}

// Writes the settings first and then a moveto with 1 frame, so that zoom and ease stand before it.
// Without the four required parameters nothing is written; later errors may leave partial commands
// in out, which expandPathForm discards.
void expandStartLine(const std::vector<std::string_view>& words, int line,
                     std::vector<QVFlybyError>& errors, std::string& out)
{
    LineParams p(words, kStartParams, line, errors);
    double x = 0.0, y = 0.0, zoom = 1.0;
    std::string ease;
    bool ok = p.number("x", x);
    // The call stands before "&& ok" so that it runs even after a failure; the other way round,
    // only the first missing parameter would be reported.
    ok = p.number("y", y) && ok;
    ok = p.number("zoom", zoom) && ok;
    ok = p.ease(ease) && ok;
    if (!ok)
        return;
    if (!zoomInRange(zoom))
        p.report(kZoomRange);
    if (p.has("fps")) {
        int64_t fps = 0;
        // Text that is no whole number and a value outside 1 to 240 share one message.
        if (flybytext::parseWholeInteger(p.raw("fps"), fps) && fps >= 1 && fps <= 240)
            out += "videofps: " + formatInt(fps) + "\n";
        else
            p.report("'fps' must be 1 to 240.");
    }
    p.optionalG6("sway", "sway", out);
    p.optionalG6("amp", "amp", out);
    if (p.has("period")) {
        int64_t period = 0;
        if (flybytext::parseWholeInteger(p.raw("period"), period))
            out += "period: " + formatInt(clampToInt(period)) + "\n";
        else
            p.report("'period' must be a whole number.");
    }
    p.optionalG6("roll", "roll", out);
    out += "ease: " + ease + "\n";
    out += "zoom: " + formatFixed(zoom, 3) + "\n";
    // Half pixels round up: x = 100.5 is written as 101.
    out += "moveto: " + formatInt(roundUpTruncate(x)) + " " + formatInt(roundUpTruncate(y)) + " 1\n";
    if (p.has("hold")) {
        int64_t hold = 0;
        // A hold of 0 or less passes without a message and writes no line.
        if (!flybytext::parseWholeInteger(p.raw("hold"), hold))
            p.report("'hold' must be a whole number.");
        else if (hold > kMaxFlybyFrames)
            p.report("'hold' must be <= " + formatInt(kMaxFlybyFrames) + ".");
        else if (hold > 0)
            out += "hold: " + formatInt(hold) + "\n";
    }
}

// Runs in three stages: required parameters, whose failure ends the line at once; range checks,
// which all run; then the commands, built in a string of their own and handed over only when the
// ranges hold.
void expandWaypointLine(const std::vector<std::string_view>& words, int line,
                        std::vector<QVFlybyError>& errors, std::string& out)
{
    LineParams p(words, kWaypointParams, line, errors);
    double x = 0.0, y = 0.0, zoom = 1.0, warp = 0.0;
    int64_t frames = 0, hold = 0;
    std::string move, ease;
    // The parameters are required whatever the move, although zoomto writes no x or y, and moveto
    // and flyto write no zoom.
    bool ok = p.number("x", x);
    ok = p.number("y", y) && ok;
    ok = p.move(move) && ok;
    ok = p.whole("frames", frames) && ok;
    ok = p.number("zoom", zoom) && ok;
    // When both names are given, 'warp' wins and 'away' is not even checked as a number.
    if (p.has("warp")) {
        ok = p.presentNumber("warp", warp) && ok;
    } else if (p.has("away")) {
        ok = p.presentNumber("away", warp) && ok;
    } else {
        p.report("Missing 'warp'.");
        ok = false;
    }
    ok = p.ease(ease) && ok;
    ok = p.whole("hold", hold) && ok;
    if (!ok)
        return;

    bool inRange = true;
    if (frames < 1) {
        p.report("'frames' must be >= 1.");
        inRange = false;
    } else if (frames > kMaxFlybyFrames) {
        p.report("'frames' must be <= " + formatInt(kMaxFlybyFrames) + ".");
        inRange = false;
    }
    if (!zoomInRange(zoom)) {
        p.report(kZoomRange);
        inRange = false;
    }
    // Negated so that NaN is refused as well.
    if (!(warp >= 0.0 && warp <= 100.0)) {
        p.report("'away' must be 0 to 100.");
        inRange = false;
    }
    if (hold < 0) {
        p.report("'hold' must be >= 0.");
        inRange = false;
    } else if (hold > kMaxFlybyFrames) {
        p.report("'hold' must be <= " + formatInt(kMaxFlybyFrames) + ".");
        inRange = false;
    }

    // Built even after a range error, so that bad optional numbers on the same line are reported
    // in the same run. The order matters to a reader that goes top to bottom: settings named
    // _before, ease, the move, settings named _after, and last the hold.
    std::string text;
    p.optionalRounded("fps_before", "setfps", text);
    p.optionalG6("sway_before", "sway", text);
    p.optionalG6("amp_before", "amp", text);
    p.optionalRounded("period_before", "period", text);
    text += "ease: " + ease + "\n";

    const std::string X = formatInt(roundUpTruncate(x));
    const std::string Y = formatInt(roundUpTruncate(y));
    const std::string F = formatInt(frames);
    double roll = 0.0;
    const bool hasRoll = p.has("roll") && p.presentNumber("roll", roll);
    // Carries its own leading space, so it can be appended to a move whether or not a roll was
    // given. A 'stay' has no move command to carry it and gets a separate roll line below.
    const std::string R = (hasRoll && move != "stay") ? " " + formatG6(roll) : std::string();
    if (move == "moveto") {
        text += "moveto: " + X + " " + Y + " " + F + R + "\n";
    } else if (move == "flyto") {
        // x=10 y=20.4 frames=48 warp=40 roll=5 gives "flyto: 10 20 48 40 5".
        text += "flyto: " + X + " " + Y + " " + F + " " + formatFixed(warp, 0) + R + "\n";
    } else if (move == "flyin") {
        text += "flyin: " + X + " " + Y + " " + F + " " + formatFixed(zoom, 3) + " "
              + formatFixed(warp, 0) + R + "\n";
    } else if (move == "zoomto") {
        text += "zoomto: " + formatFixed(zoom, 3) + " " + F + R + "\n";
    } else {
        if (hasRoll)
            text += "roll: " + formatG6(roll) + "\n";
        // frames can still be below 1 here, because range errors do not return early.
        if (frames >= 1)
            text += "hold: " + F + "\n";
    }
    p.optionalRounded("fps_after", "setfps", text);
    p.optionalG6("sway_after", "sway", text);
    p.optionalG6("amp_after", "amp", text);
    p.optionalRounded("period_after", "period", text);
    if (hold > 0)
        text += "hold: " + formatInt(hold) + "\n";
    if (inRange)
        out += text;
}

// Adds one map entry per line break, which keeps map and expanded text in step: a group of two
// commands has two header lines, the commands and a blank line, so five entries. The commands must
// therefore each end in a line break.
void appendGroup(int waypoint, int line, const std::string& commands,
                 std::string& expanded, FlybyLineMap& map)
{
    const std::string group = "# Waypoint #" + formatInt(waypoint) + "\n#\n" + commands + "\n";
    for (char c : group)
        if (c == '\n')
            map.emplace_back(waypoint, line);
    expanded += group;
}

} // namespace

// Classifies the lines by their first word, checks the structure of the path block, then expands.
// On success expanded and the map are replaced together; on failure expanded is the input and the
// map is empty. lineMap may be null.
bool expandPathForm(const std::string& text, std::string& expanded,
                    std::vector<QVFlybyError>& errors, FlybyLineMap* lineMap)
{
    FlybyLineMap map;
    const std::vector<std::string_view> lines = splitLines(text);
    std::vector<std::vector<std::string_view>> words;
    words.reserve(lines.size());
    std::vector<std::string> keywords;
    keywords.reserve(lines.size());
    bool anyKeyword = false;
    for (std::string_view line : lines) {
        words.push_back(lineWords(line));
        // A line without words gets an empty keyword, so lines, words and keywords share one
        // index.
        keywords.push_back(words.back().empty() ? std::string() : flybytext::lowerAscii(words.back()[0]));
        const std::string& k = keywords.back();
        anyKeyword = anyKeyword || k == "path_start" || k == "path_begin" || k == "path_end" || k == "waypoint";
    }

    // A script without path keywords passes through as it is, each line mapped to itself with
    // waypoint -1.
    if (!anyKeyword) {
        expanded = text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            map.emplace_back(-1, int(i + 1));
        if (lineMap)
            *lineMap = std::move(map);
        return true;
    }

    // The largest size_t stands for "not found", since 0 is a valid line index.
    const std::size_t none = std::size_t(-1);
    std::size_t firstWords = none, firstStart = none, firstBegin = none, firstEnd = none;
    std::size_t starts = 0, begins = 0, ends = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!words[i].empty() && firstWords == none)
            firstWords = i;
        if (keywords[i] == "path_start") {
            starts++;
            if (firstStart == none)
                firstStart = i;
        } else if (keywords[i] == "path_begin") {
            begins++;
            if (firstBegin == none)
                firstBegin = i;
        } else if (keywords[i] == "path_end") {
            ends++;
            if (firstEnd == none)
                firstEnd = i;
        }
    }

    // The list may already hold entries from the caller, so success is judged by its growth, not
    // by its being empty.
    const std::size_t errorsBefore = errors.size();
    auto report = [&](std::size_t index, const char* message) {
        errors.push_back({int(index + 1), message});
    };
    if (starts > 1)
        report(firstStart, "Only one 'path_start' is allowed.");
    if (begins > 1)
        report(firstBegin, "Only one 'path_begin' is allowed.");
    if (ends > 1)
        report(firstEnd, "Only one 'path_end' is allowed.");
    if ((begins > 0) != (ends > 0))
        report(begins > 0 ? firstBegin : firstEnd, "'path_begin' and 'path_end' must be paired.");
    if (begins > 0 && ends > 0 && firstEnd < firstBegin)
        report(firstEnd, "'path_end' appears before 'path_begin'.");
    // Blames the first line with words, which is the one standing above path_start.
    if (starts > 0 && firstStart != firstWords)
        report(firstWords, "No code may appear above 'path_start' (it must be the first command).");

    // Expansion relies on these checks: with a path_begin present, firstEnd is now known to exist
    // and to lie after it, which bounds the inner loop.
    if (errors.size() == errorsBefore) {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const int line = int(i + 1);
            const std::string& k = keywords[i];
            if (k == "path_start") {
                std::string commands;
                expandStartLine(words[i], line, errors, commands);
                appendGroup(1, line, commands, out, map);
            } else if (k == "path_begin") {
                int k1 = 0;
                std::size_t j = i + 1;
                for (; j < firstEnd; ++j) {
                    if (words[j].empty())
                        continue;
                    // The loop goes on after a stray line, so the remaining waypoints are still
                    // checked.
                    if (keywords[j] != "waypoint") {
                        errors.push_back({int(j + 1), "Only 'waypoint' lines are allowed inside path_begin/path_end."});
                        continue;
                    }
                    ++k1;
                    std::string commands;
                    expandWaypointLine(words[j], int(j + 1), errors, commands);
                    // Group 1 belongs to path_start, so the first waypoint is number 2, even in a
                    // text without a path_start.
                    appendGroup(k1 + 1, int(j + 1), commands, out, map);
                }
                // Jumps to the path_end line, and the loop's own increment steps over it;
                // otherwise it would be copied out as a plain command.
                i = firstEnd;
            } else if (k == "waypoint") {
                errors.push_back({line, "'waypoint' must be inside path_begin/path_end."});
            } else {
                out.append(lines[i]);
                out += '\n';
                map.emplace_back(-1, line);
            }
        }
        // Tested again because the expand functions add errors of their own.
        if (errors.size() == errorsBefore) {
            expanded = std::move(out);
            if (lineMap)
                *lineMap = std::move(map);
            return true;
        }
    }
    expanded = text;
    if (lineMap)
        lineMap->clear();
    return false;
}

namespace {

// "%.*f" with trailing zeros and then a trailing '.' removed.
std::string trimmedNumber(double value, int decimals)
{
    std::string s = formatFixed(value, decimals);
    // Zeros are stripped only behind a decimal point, or "100" would shrink to "1". With one
    // decimal, 512.04 becomes "512.0" and then "512".
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s.empty() ? std::string("0") : s;
}

const char* easeName(int code)
{
    // An unknown code becomes a valid name, so the written line can still be read back.
    return (code >= 0 && code <= 3) ? kEaseNames[code] : "linear";
}

const char* moveName(int code)
{
    return (code >= 0 && code <= 4) ? kMoveNames[code] : "flyto";
}

} // namespace

// Raises frames to at least 1 and hold to at least 0 and keeps warp within 0 to 100, as
// expandWaypointLine demands. Zoom and the upper limits of frames and hold are not checked here,
// so such values are refused only on expansion.
std::string writeFlybyPath(int fps, const FlybyPathPoint& start,
                           const std::vector<FlybyPathPoint>& points)
{
    std::string out = "path_start version=1 fps=" + formatInt(fps < 1 ? 24 : fps)
        + " x=" + trimmedNumber(start.x, 1) + " y=" + trimmedNumber(start.y, 1)
        + " zoom=" + trimmedNumber(start.zoom, 4) + " ease=" + easeName(start.ease) + "\n";
    out += "path_begin\n";
    for (const FlybyPathPoint& p : points) {
        const int warp = p.warp < 0 ? 0 : (p.warp > 100 ? 100 : p.warp);
        out += "  waypoint x=" + trimmedNumber(p.x, 1) + " y=" + trimmedNumber(p.y, 1)
            + " move=" + moveName(p.move) + " frames=" + formatInt(p.frames < 1 ? 1 : p.frames)
            + " zoom=" + trimmedNumber(p.zoom, 4) + " warp=" + formatInt(warp)
            + " ease=" + easeName(p.ease) + " hold=" + formatInt(p.hold < 0 ? 0 : p.hold) + "\n";
    }
    out += "path_end\n";
    return out;
}

namespace {

// Offsets into the code part of a line, so that a value can be replaced in place and the spacing
// around it survives.
struct Token {
    std::size_t pos;
    std::size_t len;
};

bool isRescaleSeparator(char c)
{
    // "moveto:100,200" splits into three tokens. '=' is no separator, so x=100 stays whole, and
    // '\r' is one, so a carriage return does not stick to the last number.
    return c == ' ' || c == '\t' || c == ',' || c == ':' || c == '\r';
}

// The nearest whole number to value x factor, halves away from zero, or
// nothing when token is not entirely a number.
bool scaledToken(std::string_view token, double factor, std::string& out)
{
    double v = 0.0;
    // A variable or an expression is no whole number and stays as written.
    if (!flybytext::parseWholeNumber(token, v))
        return false;
    // Adding 0.0 turns a negative zero into a positive one, so -0.4 is written as "0" and not
    // "-0".
    out = formatFixed(std::round(v * factor) + 0.0, 0);
    return !out.empty();
}

// Finds the values to scale, notes them as edits and rebuilds the line around them. Text from the
// first '#' on is never scaled, and a line with an unlisted first word comes back unchanged.
std::string rescaleLine(std::string_view line, double scaleX, double scaleY)
{
    const std::size_t hash = line.find('#');
    const std::string_view code = line.substr(0, hash);
    const std::string_view comment = hash == std::string_view::npos ? std::string_view() : line.substr(hash);

    std::vector<Token> tokens;
    for (std::size_t i = 0; i < code.size();) {
        while (i < code.size() && isRescaleSeparator(code[i]))
            ++i;
        const std::size_t start = i;
        while (i < code.size() && !isRescaleSeparator(code[i]))
            ++i;
        if (i > start)
            tokens.push_back({start, i - start});
    }
    if (tokens.empty())
        return std::string(line);

    // (position, length, replacement) of each value to replace, in order.
    struct Edit {
        std::size_t pos, len;
        std::string text;
    };
    std::vector<Edit> edits;
    auto scaleAt = [&](std::size_t index, double factor) {
        // A missing argument is skipped in silence; this function does not check the script.
        if (index >= tokens.size())
            return;
        std::string replacement;
        if (scaledToken(code.substr(tokens[index].pos, tokens[index].len), factor, replacement))
            edits.push_back({tokens[index].pos, tokens[index].len, std::move(replacement)});
    };

    const std::string first = flybytext::lowerAscii(code.substr(tokens[0].pos, tokens[0].len));
    if (first == "moveto" || first == "flyto" || first == "flyin" || first == "pan") {
        scaleAt(1, scaleX);
        scaleAt(2, scaleY);
    } else if (first == "panl" || first == "panr") {
        // These take a single distance, scaled by the factor of its axis.
        scaleAt(1, scaleX);
    } else if (first == "pant" || first == "panb") {
        scaleAt(1, scaleY);
    } else if (first == "waypoint" || first == "path_start") {
        // Parameters may come in any order here, so they are found by name; zoom, frames and the
        // rest keep their values.
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            const std::string_view tok = code.substr(tokens[t].pos, tokens[t].len);
            const std::size_t eq = tok.find('=');
            if (eq == std::string_view::npos)
                continue;
            const std::string name = flybytext::lowerAscii(tok.substr(0, eq));
            if (name != "x" && name != "y")
                continue;
            std::string replacement;
            if (scaledToken(tok.substr(eq + 1), name == "x" ? scaleX : scaleY, replacement))
                edits.push_back({tokens[t].pos + eq + 1, tok.size() - eq - 1, std::move(replacement)});
        }
    } else {
        return std::string(line);
    }

    std::string out;
    out.reserve(line.size() + 16);
    std::size_t at = 0;
    // Works because the edits were added from left to right without overlap. With factors 2 and
    // 0.5, "moveto: 100 200 48" becomes "moveto: 200 100 48".
    for (const Edit& e : edits) {
        out.append(code.substr(at, e.pos - at));
        out += e.text;
        at = e.pos + e.len;
    }
    out.append(code.substr(at));
    out.append(comment);
    return out;
}

} // namespace

std::string scaleFlybyScriptCoordinates(const std::string& text, double scaleX, double scaleY)
{
    const std::vector<std::string_view> lines = splitLines(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Breaks go between lines and not after the last, so the line count does not grow.
        if (i > 0)
            out += '\n';
        out += rescaleLine(lines[i], scaleX, scaleY);
    }
    return out;
}

} // namespace qve
