/*
 * Compiles a flyby script into a list of camera frames plus a list of errors. Compile expands the
 * path form into plain lines, parses each into a Statement, flattens repeat blocks into an index
 * order, and lets one Compiler run the statements in that order. The Compiler holds the camera as
 * running state: some commands only change that state, while timed ones also call emit, which
 * snapshots it into a frame and advances the wiggle phase. Errors from the stages share the
 * caller's list, and a bad statement is reported and skipped so that later ones still run. Loop
 * completion must come after the run, and taking the frames last.
 */
#include "animation/flyby_script.h"

#include "animation/ease_curves.h"
#include "animation/flyby_expression.h"
#include "animation/flyby_numbers.h"
#include "animation/flyby_path.h"
#include "animation/flyby_words.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string_view>

namespace qve {
namespace {

using flybytext::formatInt;
using flybytext::lowerAscii;
using flybytext::roundToInt;

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// One parsed line. An assignment fills lhs and rhs, write and writeln fill name and rest, and
// other commands fill name and args; the unused fields stay empty. Arguments are kept as text
// because their value depends on the camera and variables at the moment the statement runs, which
// differs between passes of a repeat.
struct Statement {
    int line = 0;  // line of the expanded text
    std::string name;
    std::vector<std::string> args;
    bool assignment = false;
    std::string lhs;
    std::string rhs;
    std::string rest;  // write / writeln
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Returns false for a line with nothing to run, such as a blank or comment-only one. Syntax is
// barely judged here: a malformed assignment or unknown command still yields a statement, so that
// its error is reported when it runs, under the right source line.
bool parseStatement(std::string_view line, int number, Statement& st)
{
    // The caller passes the same object for each line and moves it away after a success, so it has
    // to be reset before it is filled again.
    st = Statement();
    st.line = number;
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    // The colon ends the first word too, so "write:text" and "write text" are both recognised.
    std::size_t wordEnd = i;
    while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != '\t'
           && line[wordEnd] != ':' && line[wordEnd] != '\r' && line[wordEnd] != '\n')
        ++wordEnd;
    const std::string first = lowerAscii(line.substr(i, wordEnd - i));
    // write and writeln are handled before comments are cut, so a '#' in their text is kept:
    // "write: take # 2" gives the rest "take # 2". Only line-end characters are removed from the
    // end; trailing spaces stay.
    if (first == "write" || first == "writeln") {
        std::size_t r = wordEnd;
        if (r < line.size() && line[r] == ':')
            ++r;
        while (r < line.size() && (line[r] == ' ' || line[r] == '\t'))
            ++r;
        std::string_view rest = line.substr(r);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
            rest.remove_suffix(1);
        st.name = first;
        st.rest = std::string(rest);
        return true;
    }

    std::string_view code = line;
    const std::size_t hash = code.find('#');
    if (hash != std::string_view::npos)
        code = code.substr(0, hash);
    code = trim(code);
    if (!code.empty() && code.front() == '$') {
        st.assignment = true;
        // The first '=' splits the line. Without one, rhs stays empty and assign reports the
        // missing value.
        const std::size_t eq = code.find('=');
        if (eq == std::string_view::npos) {
            st.lhs = std::string(trim(code));
        } else {
            st.lhs = std::string(trim(code.substr(0, eq)));
            st.rhs = std::string(trim(code.substr(eq + 1)));
        }
        return true;
    }

    // The command name is lowered, the arguments keep their case.
    for (std::string_view word : flybytext::lineWords(code)) {
        if (st.name.empty())
            st.name = lowerAscii(word);
        else
            st.args.emplace_back(word);
    }
    return !st.name.empty();
}

// These are the names resolve answers from the camera state before it looks at the variables. The
// two lists must stay in step: a name missing here could be assigned, yet would still read as the
// built-in value.
bool isReserved(const std::string& name)
{
    static const char* const names[] = {"w", "width", "h", "height", "curx", "cury",
                                        "zoom", "centerx", "centery", "vw", "vh"};
    for (const char* n : names)
        if (name == n)
            return true;
    return false;
}

// Accepts an ASCII letter or underscore followed by letters, digits or underscores; the leading
// '$' must already be removed.
bool isVariableName(const std::string& name)
{
    if (name.empty())
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0]))
        return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

// Keeps zoom in 0.05 to 32, and so above zero, which the divisions by zoom and the ratio inside
// pow in move rely on. fmin returns its other argument for a NaN, so a NaN comes out as 32.
double limitZoom(double z)
{
    return std::fmax(0.05, std::fmin(32.0, z));
}

class Compiler {
public:
    // A frame size below 1 means the view is as large as the source, and a larger one is capped to
    // the source. The resolver captures this, so a copied or moved Compiler would go on reading
    // the variables and camera of the first object.
    Compiler(int width, int height, int defaultFps, std::vector<QVFlybyError>& errors,
             int wigglePeriod, int frameWidth, int frameHeight, std::size_t frameLimit)
        : W_(width), H_(height), errors_(errors), wigglePeriod_(wigglePeriod), frameLimit_(frameLimit)
    {
        viewW_ = frameWidth >= 1 ? std::min(width, frameWidth) : width;
        viewH_ = frameHeight >= 1 ? std::min(height, frameHeight) : height;
        videoFps_ = defaultFps < 1 ? 24 : defaultFps;
        cx_ = W_ / 2.0;
        cy_ = H_ / 2.0;
        resolver_ = [this](const std::string& name, double& value) { return resolve(name, value); };
    }

    // Executes the statements by index. The waypoint and source line are set before each one,
    // because both report and emit read them from the members. A line outside the map counts as
    // its own source line, with waypoint -1.
    void run(const std::vector<Statement>& statements, const std::vector<std::size_t>& order,
             const FlybyLineMap& map)
    {
        for (std::size_t index : order) {
            const Statement& st = statements[index];
            const std::size_t m = std::size_t(st.line - 1);
            if (st.line >= 1 && m < map.size()) {
                waypoint_ = map[m].first;
                sourceLine_ = map[m].second;
            } else {
                waypoint_ = -1;
                sourceLine_ = st.line;
            }
            execute(st);
        }
    }

    // When the camera ends where it began, repeats the last pose until the wiggle phase has also
    // come round, so that playback can loop. With a period of 12 each frame turns 30 degrees;
    // after 30 frames the phase stands at 180, and about six more frames bring it back to the
    // start. Nothing is added when the poses differ or no positive amplitude applies.
    void completeLoop(double loopAmplitude)
    {
        if (frames_.size() < 2)
            return;
        // These references point into frames_, which emit grows and may reallocate, so they must
        // not be used once the loop below has started.
        const FlybyFrame& a = frames_.front();
        const FlybyFrame& b = frames_.back();
        if (!(std::fabs(a.x - b.x) < 1.0 && std::fabs(a.y - b.y) < 1.0
              && std::fabs(a.zoom - b.zoom) < 0.01 && std::fabs(a.warp - b.warp) < 0.01
              && std::fabs(a.roll - b.roll) < 0.1))
            return;
        // A negative applied amplitude means the script set none, so the caller's value decides.
        const double amplitude = appliedAmp_ >= 0.0 ? appliedAmp_ : loopAmplitude;
        if (!(amplitude > 0.0))
            return;
        const double cycle = std::max(periodInForce() * rateRatio(), 2.0);
        // A bound on the loop of slightly more than one full cycle, in case rounding keeps the
        // phase from landing in the first step.
        const double limit = std::floor(cycle) + 1.0;
        for (double emitted = 0.0; emitted < limit + 1.0; emitted += 1.0) {
            const double s = kTwoPi / cycle;
            // A phase below one step means the next frame would start a new cycle. Reaching the
            // frame limit ends the completion quietly, without an error.
            if (s > phase_ || frames_.size() >= frameLimit_)
                break;
            emit();
        }
    }

    // Moves the frames out, so call it once, after run and completeLoop.
    std::vector<FlybyFrame> takeFrames() { return std::move(frames_); }

private:
    // Looks up a name for the expression evaluator, built-in names first. The values are those of
    // the moment, so "curx" follows the camera as the script proceeds. vw and vh are the source
    // size over the zoom, not the frame size that clampCentre uses. False means the name is
    // unknown.
    bool resolve(const std::string& name, double& value) const
    {
        if (name == "w" || name == "width") value = W_;
        else if (name == "h" || name == "height") value = H_;
        else if (name == "curx") value = cx_;
        else if (name == "cury") value = cy_;
        else if (name == "zoom") value = zoom_;
        else if (name == "centerx") value = W_ / 2.0;
        else if (name == "centery") value = H_ / 2.0;
        else if (name == "vw") value = W_ / zoom_;
        else if (name == "vh") value = H_ / zoom_;
        else {
            auto it = variables_.find(name);
            if (it == variables_.end())
                return false;
            value = it->second;
        }
        return true;
    }

    void report(std::string message) { errors_.push_back({sourceLine_, std::move(message)}); }

    bool evaluate(const std::string& text, double& value)
    {
        std::string message;
        if (evalFlybyExpression(text, resolver_, value, &message))
            return true;
        report(std::move(message));
        return false;
    }

    // Evaluates every argument in order, stopping at the first failure.
    bool evaluateArgs(const Statement& st, double* values)
    {
        for (std::size_t i = 0; i < st.args.size(); ++i)
            if (!evaluate(st.args[i], values[i]))
                return false;
        return true;
    }

    bool countIs(const Statement& st, unsigned n)
    {
        if (st.args.size() == n)
            return true;
        report("'" + st.name + "' expects " + formatInt(n) + " argument(s).");
        return false;
    }

    bool countIn(const Statement& st, unsigned lo, unsigned hi)
    {
        if (st.args.size() >= lo && st.args.size() <= hi)
            return true;
        report("'" + st.name + "' expects " + formatInt(lo) + " to " + formatInt(hi) + " argument(s).");
        return false;
    }

    // Refuses a command whose n new frames would pass the frame limit.
    bool roomFor(const std::string& name, int n)
    {
        // n must not be negative, as the cast would turn it into a huge count; callers test that
        // first. A command that does not fit is refused whole rather than cut short.
        if (frames_.size() + std::size_t(n) <= frameLimit_)
            return true;
        report("'" + name + "' would make the flyby longer than " + formatInt(int64_t(frameLimit_)) + " frames.");
        return false;
    }

    // Keeps the view inside the source. With a source 1920 wide, a frame 1280 wide and zoom 2,
    // half the view is 1280 / 2 / 2 = 320, so cx_ stays within 320 to 1600. At zoom 0.5 the half
    // is 1280, more than 960, and the centre is fixed at 960; without that case the lower bound
    // would pass the upper one.
    void clampCentre()
    {
        const double halfW = viewW_ / zoom_ / 2.0;
        if (halfW >= W_ / 2.0)
            cx_ = W_ / 2.0;
        else
            cx_ = std::fmax(halfW, std::fmin(W_ - halfW, cx_));
        const double halfH = viewH_ / zoom_ / 2.0;
        if (halfH >= H_ / 2.0)
            cy_ = H_ / 2.0;
        else
            cy_ = std::fmax(halfH, std::fmin(H_ - halfH, cy_));
    }

    // The script's own period when it has set one, else the caller's default, never below 2.
    double periodInForce() const
    {
        return period_ >= 2 ? double(period_) : double(std::max(wigglePeriod_, 2));
    }

    // Stretches the period when the output rate differs from the rate the script was timed for:
    // setfps 24 with videofps 48 gives 2, so a period of 12 takes 24 frames and lasts as long in
    // seconds. Without setfps the ratio is 1.
    double rateRatio() const
    {
        return setFps_ >= 1 ? double(videoFps_) / double(setFps_) : 1.0;
    }

    // Appends one frame from the current state, then advances the phase. The frame carries the
    // phase before the step, and the script's raw period, which is -1 when none is set.
    void emit()
    {
        clampCentre();
        const double s = kTwoPi / std::max(periodInForce() * rateRatio(), 2.0);
        // New sway and amplitude values wait in the pending members and are adopted only within
        // the first step after phase 0 or pi. With a 24-frame cycle a step is 15 degrees, so a
        // change may wait up to 12 frames. The first frame has phase 0 and takes them at once.
        if (phase_ < s || (phase_ >= std::numbers::pi && phase_ < std::numbers::pi + s)) {
            appliedSway_ = pendingSway_;
            appliedAmp_ = pendingAmp_;
        }
        FlybyFrame f;
        f.x = cx_;
        f.y = cy_;
        f.zoom = zoom_;
        f.warp = warp_;
        f.roll = roll_;
        f.swayDeg = appliedSway_;
        f.amplitude = appliedAmp_;
        f.period = period_;
        f.phase = phase_;
        f.fps = videoFps_;
        f.waypoint = waypoint_;
        f.sourceLine = sourceLine_;
        frames_.push_back(f);
        // The cycle is at least 2 frames, so a step is at most pi and a single subtraction is
        // enough to keep the phase below a full turn.
        phase_ += s;
        if (phase_ >= kTwoPi)
            phase_ -= kTwoPi;
    }

    // Values below 2 drop the script's period, so the default applies again; larger ones are
    // capped at 600.
    void setPeriod(int value) { period_ = value >= 2 ? std::min(value, 600) : -1; }
    // Any negative amplitude becomes -1, meaning not set, while 0 is a real value that switches
    // the fallback in completeLoop off.
    void setAmp(double value) { pendingAmp_ = value < 0.0 ? -1.0 : std::fmin(std::fmax(value, 0.0), 20.0); }

    // Moves whichever of centre, zoom, warp and roll the command names to
    // its target over steps frames along the current ease.
    void move(int steps, const double* targetX, const double* targetY, const double* targetZoom,
              const double* targetWarp, const double* targetRoll)
    {
        // Each step is computed from these starting values, not from the previous frame, so
        // neither rounding nor the clamping in emit builds up along the move.
        const double x0 = cx_, y0 = cy_, z0 = zoom_, w0 = warp_, r0 = roll_;
        for (int i = 1; i <= steps; ++i) {
            // The last frame takes the target itself, so the move ends exactly there whatever the
            // ease curve returns. A centre outside the permitted range is still pulled in by emit.
            const bool last = i == steps;
            const double e = easeCurve(ease_, double(i) / double(steps));
            if (targetX)
                cx_ = last ? *targetX : x0 + (*targetX - x0) * e;
            if (targetY)
                cy_ = last ? *targetY : y0 + (*targetY - y0) * e;
            // Zoom is interpolated by ratio so that it grows by equal factors: from 1 to 4, the
            // halfway value is 1 * 4^0.5 = 2, not 2.5.
            if (targetZoom)
                zoom_ = last ? *targetZoom : z0 * std::pow(*targetZoom / z0, e);
            if (targetWarp)
                warp_ = last ? *targetWarp : w0 + (*targetWarp - w0) * e;
            if (targetRoll)
                roll_ = last ? *targetRoll : r0 + (*targetRoll - r0) * e;
            emit();
        }
    }

    // The lower bound is tested first because roomFor needs a non-negative count.
    bool stepsValid(const std::string& name, int steps)
    {
        if (steps < 1) {
            report("'" + name + "' steps must be >= 1.");
            return false;
        }
        return roomFor(name, steps);
    }

    // Names are stored in lower case, so $Speed and $speed are one variable. If the value fails to
    // evaluate, the variable keeps what it held before.
    void assign(const Statement& st)
    {
        if (st.lhs.empty() || st.lhs[0] != '$') {
            report("Malformed assignment (expected $name = value).");
            return;
        }
        const std::string name = lowerAscii(std::string_view(st.lhs).substr(1));
        if (!isVariableName(name)) {
            report("Invalid variable name '" + st.lhs + "'.");
            return;
        }
        if (isReserved(name)) {
            report("'$" + name + "' is a reserved variable; it cannot be assigned.");
            return;
        }
        if (st.rhs.empty()) {
            report("Assignment has no value to the right of '='.");
            return;
        }
        double v = 0.0;
        if (evaluate(st.rhs, v))
            variables_[name] = v;
    }

    // Runs one statement. The commands check their argument count, then evaluate, then test ranges
    // and frame room, and change state only after that, so a refused command leaves the camera
    // untouched.
    void execute(const Statement& st)
    {
        if (st.assignment) {
            assign(st);
            return;
        }
        const std::string& n = st.name;
        // Six is the largest argument count a command takes (flyin with a roll); a command with
        // more needs a larger array.
        double a[6] = {0, 0, 0, 0, 0, 0};

        // These commands set state without making a frame; the effect shows in the next frame
        // emitted.
        if (n == "zoom" || n == "zoomd" || n == "panl" || n == "panr" || n == "pant" || n == "panb"
            || n == "roll" || n == "sway" || n == "amp") {
            if (!countIs(st, 1) || !evaluateArgs(st, a))
                return;
            if (n == "zoom") {
                zoom_ = limitZoom(a[0]);
                clampCentre();
            } else if (n == "zoomd") {
                zoom_ = limitZoom(zoom_ + a[0]);
                clampCentre();
            } else if (n == "panl" || n == "panr") {
                // Pan distances are in output pixels, hence the division: 100 at zoom 2 moves the
                // centre by 50 source pixels.
                cx_ += (n == "panl" ? -a[0] : a[0]) / zoom_;
                clampCentre();
            } else if (n == "pant" || n == "panb") {
                cy_ += (n == "pant" ? -a[0] : a[0]) / zoom_;
                clampCentre();
            } else if (n == "roll") {
                roll_ = a[0];
            } else if (n == "sway") {
                pendingSway_ = a[0];
            } else {
                setAmp(a[0]);
            }
        } else if (n == "pan") {
            if (!countIs(st, 2) || !evaluateArgs(st, a))
                return;
            cx_ += a[0] / zoom_;
            cy_ += a[1] / zoom_;
            clampCentre();
        } else if (n == "home" || n == "reset") {
            // Resets the camera pose only; ease, rates, period, sway, amplitude and phase carry
            // on.
            cx_ = W_ / 2.0;
            cy_ = H_ / 2.0;
            zoom_ = 1.0;
            warp_ = 0.0;
            roll_ = 0.0;
            clampCentre();
        } else if (n == "ease") {
            if (!countIs(st, 1))
                return;
            // The argument is a plain word and is not evaluated. An unknown word is reported and
            // the present ease stays in force.
            const std::string e = lowerAscii(st.args[0]);
            if (e == "linear") ease_ = 0;
            else if (e == "in") ease_ = 1;
            else if (e == "out") ease_ = 2;
            else if (e == "inout") ease_ = 3;
            else report("'ease' must be linear, in, out, or inout.");
        } else if (n == "setfps" || n == "videofps") {
            if (!countIs(st, 1) || !evaluateArgs(st, a))
                return;
            const int fps = roundToInt(a[0]);
            if (fps < 1 || fps > 240) {
                report("'" + n + "' must be between 1 and 240.");
                return;
            }
            (n == "setfps" ? setFps_ : videoFps_) = fps;
        } else if (n == "period") {
            if (!countIs(st, 1) || !evaluateArgs(st, a))
                return;
            setPeriod(roundToInt(a[0]));
        } else if (n == "motion") {
            if (st.args.empty() || st.args.size() > 3) {
                report("'motion' expects 1 to 3 arguments: <amp> [<period>] [<sway>].");
                return;
            }
            if (!evaluateArgs(st, a))
                return;
            setAmp(a[0]);
            // Arguments left out keep the period and sway already set.
            if (st.args.size() >= 2)
                setPeriod(roundToInt(a[1]));
            if (st.args.size() >= 3)
                pendingSway_ = a[2];
        } else if (n == "hold") {
            if (!countIs(st, 1) || !evaluateArgs(st, a))
                return;
            const int count = roundToInt(a[0]);
            // A count of zero is allowed and adds no frames; a negative one has to be refused
            // before roomFor sees it.
            if (count < 0) {
                report("'hold' frames must be >= 0.");
                return;
            }
            if (!roomFor(n, count))
                return;
            for (int i = 0; i < count; ++i)
                emit();
        } else if (n == "update") {
            if (!st.args.empty()) {
                report("'update' takes no arguments.");
                return;
            }
            if (roomFor(n, 1))
                emit();
        } else if (n == "moveto") {
            if (!countIn(st, 3, 4) || !evaluateArgs(st, a))
                return;
            const int steps = roundToInt(a[2]);
            if (!stepsValid(n, steps))
                return;
            move(steps, &a[0], &a[1], nullptr, nullptr, st.args.size() == 4 ? &a[3] : nullptr);
        } else if (n == "zoomto") {
            if (!countIn(st, 2, 3) || !evaluateArgs(st, a))
                return;
            const int steps = roundToInt(a[1]);
            if (!stepsValid(n, steps))
                return;
            // The target is limited before the move starts, so that the interpolation heads for
            // the value it will end on.
            const double z = limitZoom(a[0]);
            move(steps, nullptr, nullptr, &z, nullptr, st.args.size() == 3 ? &a[2] : nullptr);
        } else if (n == "rotate") {
            if (!countIs(st, 2) || !evaluateArgs(st, a))
                return;
            const int steps = roundToInt(a[1]);
            if (!stepsValid(n, steps))
                return;
            // The angle is relative to the present roll, while the optional roll of moveto,
            // zoomto, flyto and flyin is an absolute target.
            const double r = roll_ + a[0];
            move(steps, nullptr, nullptr, nullptr, nullptr, &r);
        } else if (n == "flyto") {
            if (!countIn(st, 4, 5) || !evaluateArgs(st, a))
                return;
            const int steps = roundToInt(a[2]);
            if (!stepsValid(n, steps))
                return;
            // The script gives warp in percent: 50 becomes 0.5.
            const double w = a[3] / 100.0;
            move(steps, &a[0], &a[1], nullptr, &w, st.args.size() == 5 ? &a[4] : nullptr);
        } else if (n == "flyin") {
            if (!countIn(st, 5, 6) || !evaluateArgs(st, a))
                return;
            const int steps = roundToInt(a[2]);
            if (!stepsValid(n, steps))
                return;
            const double z = limitZoom(a[3]);
            const double w = a[4] / 100.0;
            move(steps, &a[0], &a[1], &z, &w, st.args.size() == 6 ? &a[5] : nullptr);
        } else if (n == "write" || n == "writeln") {
            // The text makes no frame. When it is a single word starting with '$', it is evaluated
            // only so that a bad name or expression gets reported; the result is dropped.
            const std::string_view text = trim(st.rest);
            if (!text.empty() && text.front() == '$' && text.find_first_of(" \t") == std::string_view::npos) {
                double v = 0.0;
                evaluate(std::string(text), v);
            }
        } else if (n == "scene" || n == "render" || n == "stars") {
            report("'" + n + "' belongs to a 3D flight path. Add mode=3d to the path_start line to compile this as one.");
        } else {
            report("Unknown command '" + n + "'.");
        }
    }

    const double W_, H_;
    // The caller's list, shared with the earlier stages; it must outlive this object.
    std::vector<QVFlybyError>& errors_;
    const int wigglePeriod_;
    const std::size_t frameLimit_;
    int viewW_ = 0, viewH_ = 0;
    double cx_ = 0.0, cy_ = 0.0, zoom_ = 1.0, warp_ = 0.0, roll_ = 0.0;
    int ease_ = 3;
    // The pending pair holds what the script last asked for, the applied pair what the frames
    // carry; emit copies one to the other.
    double pendingSway_ = -1e9, pendingAmp_ = -1.0;
    double appliedSway_ = -1e9, appliedAmp_ = -1.0;
    int period_ = -1;
    // In radians, from 0 up to but not including a full turn. It runs on across commands, so a new
    // period changes the step but causes no jump.
    double phase_ = 0.0;
    int videoFps_ = 24;
    // 0 until setfps is used.
    int setFps_ = 0;
    int waypoint_ = -1, sourceLine_ = 0;
    // One scope for the whole script: a value assigned in a repeat block is still there in the
    // next pass and after the block.
    std::map<std::string, double> variables_;
    FlybyResolver resolver_;
    std::vector<FlybyFrame> frames_;
};

// The source line for a line of the expanded text, or the same number when the map does not cover
// it.
int sourceLineOf(const FlybyLineMap& map, int line)
{
    const std::size_t m = std::size_t(line - 1);
    return (line >= 1 && m < map.size()) ? map[m].second : line;
}

// The statement order after repeat blocks are unrolled, as indices into
// the statement list (a block repeated N times costs N indices per
// statement, never N copies of the statement).
// Repeat blocks multiply statements; their total is bounded like the frames.
std::vector<std::size_t> unrollRepeats(const std::vector<Statement>& statements,
                                       const FlybyLineMap& map, std::vector<QVFlybyError>& errors,
                                       std::size_t maxStatements)
{
    std::vector<std::size_t> order;
    bool open = false;
    int64_t count = 0;
    int repeatLine = 0;
    std::vector<std::size_t> block;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const Statement& st = statements[i];
        const int line = sourceLineOf(map, st.line);
        if (!st.assignment && st.name == "repeat") {
            // An inner repeat is reported and skipped without opening a block, so its body joins
            // the outer block and the first end closes that one.
            if (open) {
                errors.push_back({line, "Nested 'repeat' is not supported."});
                continue;
            }
            open = true;
            repeatLine = line;
            block.clear();
            // With a bad count the block still opens but is repeated zero times. That lets its end
            // find a partner, instead of causing a second error, and leaves the body out.
            count = 0;
            int64_t n = 0;
            if (st.args.size() != 1 || !flybytext::parseWholeInteger(st.args[0], n) || n < 0) {
                errors.push_back({line, "'repeat' needs one non-negative integer count."});
            } else if (uint64_t(n) > maxStatements) {
                errors.push_back({line, "'repeat' count must be <= " + formatInt(int64_t(maxStatements)) + "."});
            } else {
                count = n;
            }
        } else if (!st.assignment && st.name == "end") {
            if (!open) {
                errors.push_back({line, "'end' without a matching 'repeat'."});
                continue;
            }
            open = false;
            // Statements outside blocks are not capped, so order may already be past the maximum;
            // the test keeps the unsigned subtraction from wrapping.
            const std::size_t room = order.size() >= maxStatements ? 0 : maxStatements - order.size();
            // Dividing avoids a product that could overflow. With a maximum of 100 and 40
            // statements placed, the room is 60; a block of 7 fits 60 / 7 = 8 times, and a count
            // of 9 is refused whole.
            if (!block.empty() && uint64_t(count) > room / block.size()) {
                errors.push_back({repeatLine, "'repeat' makes the script longer than "
                                                  + formatInt(int64_t(maxStatements)) + " statements."});
                continue;
            }
            for (int64_t k = 0; k < count; ++k)
                order.insert(order.end(), block.begin(), block.end());
        } else if (open) {
            block.push_back(i);
        } else {
            order.push_back(i);
        }
    }
    // The statements of an unclosed block were collected but never placed in the order, so they do
    // not run.
    if (open)
        errors.push_back({repeatLine, "'repeat' without a matching 'end'."});
    return order;
}

} // namespace

// Clears errors first, so the list describes this call alone. The program is ok only if no stage
// reported anything, yet the frames made by the valid statements are returned even when it is not.
// A negative loopAmplitude turns loop completion off.
QVFlybyProgram QVFlybyScript::Compile(const std::string& text, int sourceWidth, int sourceHeight,
                                      int defaultFps, std::vector<QVFlybyError>& errors,
                                      int wigglePeriod, double loopAmplitude,
                                      int frameWidth, int frameHeight, int frameLimit)
{
    errors.clear();
    QVFlybyProgram program;
    if (sourceWidth < 1 || sourceHeight < 1) {
        errors.push_back({0, "Internal: invalid source dimensions."});
        program.ok = false;
        return program;
    }

    std::string expanded;
    FlybyLineMap map;
    if (!expandPathForm(text, expanded, errors, &map)) {
        program.ok = false;
        return program;
    }

    std::vector<Statement> statements;
    {
        // The lines are views into expanded, which must stay unchanged while they are parsed; the
        // statements hold their own copies.
        const std::vector<std::string_view> lines = flybytext::splitLines(expanded);
        Statement st;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (parseStatement(lines[i], int(i + 1), st))
                statements.push_back(std::move(st));
    }

    // The same limit bounds both the unrolled statements and the frames. A negative frameLimit
    // becomes 0, which leaves room for no frame.
    const std::size_t limit = std::size_t(std::clamp(frameLimit, 0, kMaxFlybyFrames));
    const std::vector<std::size_t> order = unrollRepeats(statements, map, errors, limit);

    Compiler compiler(sourceWidth, sourceHeight, defaultFps, errors, wigglePeriod, frameWidth, frameHeight,
                      limit);
    compiler.run(statements, order, map);
    if (loopAmplitude >= 0.0)
        compiler.completeLoop(loopAmplitude);
    program.frames = compiler.takeFrames();
    program.ok = errors.empty();
    return program;
}

bool validateFlybyScript(const std::string& text, int sourceWidth, int sourceHeight,
                         int defaultFps, std::vector<QVFlybyError>& errors,
                         int* frameCount, double* seconds, int frameWidth, int frameHeight)
{
    // The loop amplitude of -1 skips loop completion, so the count and duration are those of the
    // script alone, and a compile that completes the loop may give more frames.
    const QVFlybyProgram program = QVFlybyScript::Compile(text, sourceWidth, sourceHeight, defaultFps,
                                                          errors, 12, -1.0, frameWidth, frameHeight);
    // Durations are summed frame by frame because videofps can change along the way: 24 frames at
    // 24 and 30 at 60 make 1.5 seconds. Both outputs may be null, and they are written even when
    // the script has errors.
    double total = 0.0;
    for (const FlybyFrame& f : program.frames)
        total += 1.0 / double(f.fps > 0 ? f.fps : 24);
    if (frameCount)
        *frameCount = int(program.frames.size());
    if (seconds)
        *seconds = total;
    return program.ok;
}

} // namespace qve
