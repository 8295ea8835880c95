/*
 * Runs camera code one line at a time against a FlightCodeState and appends the resulting poses to
 * the frame list. compileFlightCode deals with assignments, ease, update and end first, then
 * evaluates the arguments of the other commands through Expression, a recursive descent parser
 * that reads the same state. Plain setters change only the state, while update, hold, orbit and
 * the eased moves add frames. The state belongs to the caller, so a second call with it continues
 * from the camera, ease and variables the first one left.
 */
#include "animation/flight_code.h"

#include "animation/ease_curves.h"
#include "animation/flyby_numbers.h"
#include "animation/flyby_words.h"
#include "animation/pflight_text.h"
#include "engine/number_text.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

namespace qve {

namespace {

// Parentheses deeper than this fail the expression instead of the stack.
constexpr int kMaxNesting = 200;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Precedence comes from the call chain: sum calls product, product calls unary, unary calls
// primary, so "2+3*4" gives 14. The methods return false on a syntax error and the failure passes
// straight up. The text and the state are referred to, not copied, so both must outlive the
// object.
class Expression {
public:
    Expression(std::string_view text, const FlightCodeState& state) : s_(text), state_(state) {}

    // Requires the parse to reach the end: "1 2" reads 1, skips the blank, stops at the 2 and
    // fails.
    bool whole(double& value) {
        if (!sum(value, 0)) return false;
        skip();
        return p_ == s_.size();
    }

private:
    void skip() {
        while (p_ < s_.size() && isBlank(s_[p_])) ++p_;
    }
    // Folds from the left, so "10-4-3" goes 10, 6, 3. An operator without a right operand fails in
    // product.
    bool sum(double& v, int depth) {
        if (!product(v, depth)) return false;
        for (;;) {
            skip();
            if (p_ >= s_.size() || (s_[p_] != '+' && s_[p_] != '-')) return true;
            const char op = s_[p_++];
            double r;
            if (!product(r, depth)) return false;
            v = op == '+' ? v + r : v - r;
        }
    }
    bool product(double& v, int depth) {
        if (!unary(v, depth)) return false;
        for (;;) {
            skip();
            if (p_ >= s_.size() || (s_[p_] != '*' && s_[p_] != '/')) return true;
            const char op = s_[p_++];
            double r;
            if (!unary(r, depth)) return false;
            // A zero divisor gives 0, so "6/0" evaluates to 0 and no infinity reaches the camera
            // pose.
            v = op == '*' ? v * r : (r == 0.0 ? 0.0 : v / r);
        }
    }
    bool unary(double& v, int depth) {
        skip();
        if (p_ < s_.size() && s_[p_] == '-') {
            // Every minus sign recurses, so a long run of them would use up the stack like
            // parentheses do; both count against the same depth.
            if (depth >= kMaxNesting) return false;
            ++p_;
            if (!unary(v, depth + 1)) return false;
            v = -v;
            return true;
        }
        return primary(v, depth);
    }
    bool primary(double& v, int depth) {
        skip();
        if (p_ >= s_.size()) return false;
        const char c = s_[p_];
        if (c == '(') {
            if (depth >= kMaxNesting) return false;
            ++p_;
            // Starting again at sum gives the bracketed part the lowest precedence, as a complete
            // expression of its own.
            if (!sum(v, depth + 1)) return false;
            skip();
            if (p_ >= s_.size() || s_[p_] != ')') return false;
            ++p_;
            return true;
        }
        if (c == '$') {
            std::size_t e = p_ + 1;
            while (e < s_.size() && isNameChar(s_[e])) ++e;
            // The '$' stays in the name because the variable map and the table of built-in names
            // both include it.
            const std::string name(s_.substr(p_, e - p_));
            p_ = e;
            return variable(name, v);
        }
        return number(v);
    }
    // Collects the longest run of number characters before converting it. A sign belongs to the
    // run only right after an exponent letter, so "1e-3" is one number while "1-3" ends at the
    // minus and leaves it to sum.
    bool number(double& v) {
        std::size_t e = p_;
        while (e < s_.size()) {
            const char c = s_[e];
            const bool sign = (c == '+' || c == '-') && e > p_ && (s_[e - 1] == 'e' || s_[e - 1] == 'E');
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || sign)) break;
            ++e;
        }
        if (e == p_) return false;
        const std::string_view run = s_.substr(p_, e - p_);
        double x = 0.0;
        // A run that is converted only in part is an error; its tail is not left for the caller to
        // read.
        if (readCNumber(run, x) != run.size()) return false;
        v = x;
        p_ = e;
        return true;
    }
    bool variable(const std::string& name, double& v) const {
        // User variables are searched first, so after "$camx = 5" the name reads 5 wherever the
        // camera goes. The assignment itself does not move the camera.
        const auto user = state_.variables.find(name);
        if (user != state_.variables.end()) {
            v = user->second;
            return true;
        }
        const Camera3D& c = state_.camera;
        struct Builtin {
            const char* name;
            double value;
        };
        // Filled from the state at each lookup, so a name gives the value left by the preceding
        // statement: after "campos 1 0 0", "$camx + 1" is 2.
        const Builtin builtins[] = {
            {"$camx", c.posX},   {"$camy", c.posY},     {"$camz", c.posZ},          {"$lookx", c.lookX},
            {"$looky", c.lookY}, {"$lookz", c.lookZ},   {"$fov", c.fov},            {"$roll", c.roll},
            {"$fps", double(state_.fps)}, {"$aspect", state_.aspect}, {"$depth", state_.depth},
            {"$stardepth", state_.starDepth}, {"$refdist", state_.refDist}, {"$pi", std::numbers::pi},
        };
        for (const Builtin& b : builtins)
            if (name == b.name) {
                v = b.value;
                return true;
            }
        return false;
    }

    std::string_view s_;
    const FlightCodeState& state_;
    // Index of the next unread character, shared by the parsing methods; it only moves forward.
    std::size_t p_ = 0;
};

// Arguments split at blanks outside parentheses.
std::vector<std::string_view> argumentTokens(std::string_view args) {
    // Splitting happens before evaluation, so "1 -2" is two arguments here although Expression
    // would read it as a subtraction. Parentheses keep blanks inside one argument: "($a + 1) 2"
    // gives "($a + 1)" and "2".
    std::vector<std::string_view> tokens;
    int open = 0;
    std::size_t start = std::string_view::npos;
    // The loop runs one step past the text, where a pretended blank closes the last token even if
    // a parenthesis is still open.
    for (std::size_t i = 0; i <= args.size(); ++i) {
        const bool end = i == args.size();
        const char c = end ? ' ' : args[i];
        if (!end && c == '(') ++open;
        if (!end && c == ')') --open;
        // A stray ')' makes the count negative; testing for at most 0 keeps the blanks after it
        // working as separators.
        if (isBlank(c) && (open <= 0 || end)) {
            if (start != std::string_view::npos) tokens.push_back(args.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    return tokens;
}

// args is the least number of values a command needs, not the exact number; further values are
// evaluated but ignored. usage is null for the words that are handled before the argument check,
// which is the place that reads it.
struct Command {
    const char* word;
    int args;
    const char* usage;
};

const Command kCommands[] = {
    {"campos", 3, "campos <x> <y> <z>"},
    {"lookat", 3, "lookat <x> <y> <z>"},
    {"fov", 1, "fov <degrees>"},
    {"roll", 1, "roll <degrees>"},
    {"setfps", 1, "setfps <n>"},
    {"ease", 0, nullptr},
    {"update", 0, nullptr},
    {"hold", 1, "hold <frames>"},
    {"camto", 4, "camto: <x> <y> <z> <frames>"},
    {"lookto", 4, "lookto: <x> <y> <z> <frames>"},
    {"flyto", 7, "flyto: <camx> <camy> <camz> <lookx> <looky> <lookz> <frames>"},
    {"fovto", 2, "fovto: <degrees> <frames>"},
    {"rollto", 2, "rollto: <degrees> <frames>"},
    {"dolly", 2, "dolly: <distance> <frames>"},
    {"orbit", 2, "orbit: <degrees> <frames>"},
    {"repeat", 1, "repeat <count>"},
    {"end", 0, nullptr},
};

// The match is exact and case-sensitive. The returned pointer refers to the static table, so it
// stays valid.
const Command* findCommand(std::string_view word) {
    for (const Command& c : kCommands)
        if (word == c.word) return &c;
    return nullptr;
}

// Frame count of a move: truncated, at least 1.
int moveFrames(double v) { return std::max(1, flighttext::truncateToInt(v)); }

} // namespace

// t is not clamped, so a value outside [0, 1] would extrapolate; the callers pass eased fractions.
// Roll is treated as a plain number and takes no shorter way round: halfway from 350 to 10 is 180.
Camera3D interpolatePose(const Camera3D& a, const Camera3D& b, double t) {
    Camera3D c = a;
    c.posX = a.posX + (b.posX - a.posX) * t;
    c.posY = a.posY + (b.posY - a.posY) * t;
    c.posZ = a.posZ + (b.posZ - a.posZ) * t;
    c.lookX = a.lookX + (b.lookX - a.lookX) * t;
    c.lookY = a.lookY + (b.lookY - a.lookY) * t;
    c.lookZ = a.lookZ + (b.lookZ - a.lookZ) * t;
    c.roll = a.roll + (b.roll - a.roll) * t;
    c.fov = a.fov + (b.fov - a.fov) * t;
    return c;
}

// target must not refer to an element of frames, because push_back may move the elements while
// target is still being read.
void easedMove(FlightCodeState& state, std::vector<Camera3D>& frames, const Camera3D& target, int n) {
    n = std::max(1, n);
    const Camera3D start = state.camera;
    // Starting at 1 leaves out the start pose and ends on the target: with n = 4 and linear ease
    // the fractions are 0.25, 0.5, 0.75 and 1.
    for (int i = 1; i <= n; ++i) {
        Camera3D f = interpolatePose(start, target, easeCurve(state.ease, double(i) / double(n)));
        f.segment = 0;
        frames.push_back(f);
    }
    // Taking target itself, not the last interpolated frame, keeps rounding errors from adding up
    // over a chain of moves.
    state.camera = target;
}

// Only reads the state. On failure, which includes an empty text, value is set to 0.
bool evalFlightExpression(const std::string& text, FlightCodeState& state, double& value) {
    Expression e(text, state);
    double v = 0.0;
    if (!e.whole(v)) {
        value = 0.0;
        return false;
    }
    value = v;
    return true;
}

bool compileFlightCode(const std::string& code, FlightCodeState& state, std::vector<Camera3D>& frames,
                       std::string* error, const std::vector<int>& lineNumbers) {
    if (code.empty()) return true;
    const std::vector<std::string_view> lines = flybytext::splitLines(code);
    std::size_t index = 0;
    auto fail = [&](const std::string& message) {
        const int64_t number = index < lineNumbers.size() ? lineNumbers[index] : int64_t(index) + 1;
        if (error) *error = "line " + flybytext::formatInt(number) + ": " + message;
        return false;
    };
    // Room for n more frames within the flight's bound.
    auto room = [&](double n) {
        // The sum is formed in double, so a huge n cannot overflow an int.
        return double(frames.size()) + std::max(1.0, n) <= double(kMaxFlightFrames);
    };
    // compileFlightPath looks for this message to tell a flight cut at the bound from an ordinary
    // code error.
    const std::string tooMany = flighttext::tooManyFramesMessage();

    // One set of loop variables is enough because repeat does not nest. remaining includes the
    // pass in progress, and loopStart is the line after the repeat.
    bool looping = false;
    int remaining = 0;
    std::size_t loopStart = 0;
    long long steps = 0;
    std::vector<double> values;
    for (; index < lines.size(); ++index) {
        const std::string_view line = flighttext::cutLine(lines[index]);
        if (line.empty()) continue;
        // A statement costs one step per started 64 characters, so long
        // lines in an endless repeat are stopped as soon as short ones.
        steps += 1 + (long long)(line.size() / 64);
        if (steps > kMaxFlightCodeSteps)
            return fail("the camera code runs more than " + flybytext::formatInt(kMaxFlightCodeSteps) + " steps");

        if (line.front() == '$') {
            const std::size_t eq = line.find('=');
            if (eq == std::string_view::npos) return fail("a $variable line needs '='");
            // Blanks before '=' are trimmed so that "$a = 1" and "$a=1" fill the same map entry.
            std::string_view name = line.substr(0, eq);
            while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
            const std::string expr(line.substr(eq + 1));
            double v;
            // The value is computed before it is stored, so "$a = $a + 1" reads the old value and
            // can count the passes of a repeat. The first use needs an earlier assignment, as an
            // unknown name fails.
            if (!evalFlightExpression(expr, state, v)) return fail("could not evaluate '" + expr + "'");
            state.variables[std::string(name)] = v;
            continue;
        }

        std::size_t wordEnd = 0;
        while (wordEnd < line.size() && !isBlank(line[wordEnd])) ++wordEnd;
        std::string_view word = line.substr(0, wordEnd);
        const std::string_view args = wordEnd < line.size() ? line.substr(wordEnd + 1) : std::string_view();
        // The colon is optional: "camto:" and "camto" find the same table entry.
        if (!word.empty() && word.back() == ':') word.remove_suffix(1);
        const Command* command = findCommand(word);
        if (!command) return fail("unknown command '" + std::string(word) + "'");

        const std::vector<std::string_view> tokens = argumentTokens(args);
        // ease, update and end are settled before the arguments are evaluated; "inout" would not
        // parse as an expression.
        if (word == "ease") {
            const std::string_view e = tokens.empty() ? std::string_view() : tokens.front();
            if (e == "linear") state.ease = 0;
            else if (e == "in") state.ease = 1;
            else if (e == "out") state.ease = 2;
            else if (e == "inout") state.ease = 3;
            else return fail("ease expects linear, in, out or inout");
            continue;
        }
        if (word == "update") {
            if (!room(1)) return fail(tooMany);
            frames.push_back(state.camera);
            continue;
        }
        if (word == "end") {
            if (!looping) return fail("'end' without 'repeat'");
            if (remaining <= 1) {
                looping = false;
            } else {
                --remaining;
                // The loop header adds 1 before the next line runs. With the repeat at index 2,
                // loopStart is 3, index becomes 2 here and the body resumes at 3.
                index = loopStart - 1;
            }
            continue;
        }

        values.clear();
        bool numeric = true;
        for (std::string_view t : tokens) {
            double v;
            // All the arguments are evaluated before the camera changes, so "campos $camx+1 $camy
            // $camz" works throughout from the old pose.
            if (!evalFlightExpression(std::string(t), state, v)) {
                numeric = false;
                break;
            }
            values.push_back(v);
        }
        if (!numeric || int(values.size()) < command->args) return fail(std::string("usage: ") + command->usage);
        const double* a = values.data();
        // Starts as the current pose, so a move changes just the fields it names.
        Camera3D target = state.camera;

        if (word == "campos") {
            state.camera.posX = a[0];
            state.camera.posY = a[1];
            state.camera.posZ = a[2];
        } else if (word == "lookat") {
            state.camera.lookX = a[0];
            state.camera.lookY = a[1];
            state.camera.lookZ = a[2];
        } else if (word == "fov") {
            state.camera.fov = a[0];
        } else if (word == "roll") {
            state.camera.roll = a[0];
        } else if (word == "setfps") {
            // Changes what $fps reads from here on; the frame counts of later moves are not scaled
            // by it.
            state.fps = std::max(1, flighttext::truncateToInt(a[0]));
        } else if (word == "hold") {
            const int n = flighttext::truncateToInt(a[0]);
            // room counts at least one frame, so a hold below 1, which adds nothing, skips the
            // test and cannot fail on a full list.
            if (n >= 1 && !room(n)) return fail(tooMany);
            for (int i = 0; i < n; ++i) frames.push_back(state.camera);
        } else if (word == "repeat") {
            if (looping) return fail("'repeat' cannot be nested");
            looping = true;
            // Counts below 1 run the body once, because it is executed before 'end' looks at the
            // count.
            remaining = std::max(1, flighttext::truncateToInt(a[0]));
            loopStart = index + 1;
        } else if (word == "orbit") {
            const int n = moveFrames(a[1]);
            if (!room(n)) return fail(tooMany);
            // Turns the position about the vertical axis through the look point; height and look
            // point stay. Each frame is rotated from the starting offset, not from the previous
            // frame, so errors do not build up. With dx = 0, dz = -1 and 90 degrees, the camera
            // ends at lookX + 1, lookZ.
            const Camera3D c0 = state.camera;
            const double dx = c0.posX - c0.lookX, dz = c0.posZ - c0.lookZ;
            Camera3D f = c0;
            for (int i = 1; i <= n; ++i) {
                const double theta = a[0] * std::numbers::pi / 180.0 * easeCurve(state.ease, double(i) / double(n));
                f = c0;
                f.posX = c0.lookX + dx * std::cos(theta) - dz * std::sin(theta);
                f.posZ = c0.lookZ + dx * std::sin(theta) + dz * std::cos(theta);
                frames.push_back(f);
            }
            state.camera.posX = f.posX;
            state.camera.posZ = f.posZ;
        } else {
            // The eased moves: the frame count is the last value needed.
            const int n = moveFrames(a[command->args - 1]);
            if (!room(n)) return fail(tooMany);
            if (word == "camto") {
                target.posX = a[0];
                target.posY = a[1];
                target.posZ = a[2];
            } else if (word == "lookto") {
                target.lookX = a[0];
                target.lookY = a[1];
                target.lookZ = a[2];
            } else if (word == "flyto") {
                target.posX = a[0];
                target.posY = a[1];
                target.posZ = a[2];
                target.lookX = a[3];
                target.lookY = a[4];
                target.lookZ = a[5];
            } else if (word == "fovto") {
                target.fov = a[0];
            } else if (word == "rollto") {
                target.roll = a[0];
            } else { // dolly
                // Shifts position and look point by the same vector, so their distance and the
                // view direction are kept. From z = 0 looking at z = 2, a dolly of 3 ends at z = 3
                // looking at z = 5.
                const Camera3D& c = state.camera;
                double ux = c.lookX - c.posX, uy = c.lookY - c.posY, uz = c.lookZ - c.posZ;
                const double len = std::sqrt(ux * ux + uy * uy + uz * uz);
                // With the look point on the camera there is no direction to normalize; +z is used
                // and the division by zero avoided.
                if (len < 1e-9) ux = 0.0, uy = 0.0, uz = 1.0;
                else ux /= len, uy /= len, uz /= len;
                const double d = a[0];
                target.posX += d * ux;
                target.posY += d * uy;
                target.posZ += d * uz;
                target.lookX += d * ux;
                target.lookY += d * uy;
                target.lookZ += d * uz;
            }
            easedMove(state, frames, target, n);
        }
    }
    // Found only after the last line, so the body has already run once and its frames stay in the
    // list.
    if (looping) {
        if (error) *error = "'repeat' was never closed by 'end'";
        return false;
    }
    return true;
}

} // namespace qve
