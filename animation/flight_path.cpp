/*
 * Converts between the text of a 3D path and a FlightPath. parseFlightPath walks the lines with a
 * small state machine, uses KeyLine to pick "key=value" pairs out of a statement, and stores
 * camera code as raw text with its line numbers for compileFlightCode to run later.
 * writeFlightPath puts the parts back in the order the reader expects, because position decides
 * whether a line is header, region A, waypoint comment or region B. The remaining functions
 * recognize a 3D script, warn about poor look targets, and build a path from a list of poses.
 */
#include "animation/flight_path.h"

#include "animation/flyby_numbers.h"
#include "animation/flyby_words.h"
#include "animation/pflight_text.h"
#include "engine/number_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace qve {

namespace {

std::string lowered(std::string s) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One statement line with its keys.
class KeyLine {
public:
    explicit KeyLine(std::string_view cut) : line_(cut) {}

    // The text right after the first "K=" that starts the line or follows
    // a space or tab; false when the key is absent.
    bool find(std::string_view key, std::string_view& after) const {
        // A hit inside a longer key is passed over: in "star_exposure=2 exposure=1" the first
        // "exposure" follows '_', so the search goes on and finds 1. If a key is given twice, the
        // first one counts.
        std::size_t from = 0;
        while (true) {
            const std::size_t at = line_.find(key, from);
            if (at == std::string_view::npos) return false;
            const std::size_t eq = at + key.size();
            if ((at == 0 || isBlank(line_[at - 1])) && eq < line_.size() && line_[eq] == '=') {
                after = line_.substr(eq + 1);
                return true;
            }
            from = at + 1;
        }
    }
    bool has(std::string_view key) const {
        std::string_view after;
        return find(key, after);
    }
    // Text with no number reads as 0.
    bool number(std::string_view key, double& value) const {
        std::string_view after;
        if (!find(key, after)) return false;
        double v = 0.0;
        value = flighttext::readDecimal(after, v) > 0 ? v : 0.0;
        return true;
    }
    // An absent key leaves the field alone, which is how defaults and values from earlier lines
    // survive.
    void setFloat(std::string_view key, float& field) const {
        double v;
        if (number(key, v)) field = narrowToFloat(v);
    }
    void setDouble(std::string_view key, double& field) const {
        double v;
        if (number(key, v)) field = v;
    }
    // Three numbers separated by commas; anything else keeps the vector.
    void setVector(std::string_view key, double& x, double& y, double& z) const {
        std::string_view after;
        if (!find(key, after)) return;
        // The value ends at the first blank, so "pos=1, 2, 3" offers only "1,".
        std::size_t end = 0;
        while (end < after.size() && !isBlank(after[end])) ++end;
        std::string text(after.substr(0, end));
        std::replace(text.begin(), text.end(), ',', ' ');
        // The numbers are gathered here first, so a failure at the third one leaves x and y
        // unchanged as well.
        double v[3];
        std::string_view rest(text);
        for (double& out : v) {
            const std::size_t used = flighttext::readDecimal(rest, out);
            if (used == 0) return;
            rest.remove_prefix(used);
        }
        x = v[0];
        y = v[1];
        z = v[2];
    }
    // A missing key means inout, but an unknown name means linear. "inout" has to be tested before
    // "in", which is a prefix of it.
    int ease() const {
        std::string_view after;
        if (!find("ease", after)) return 3;
        if (after.starts_with("inout")) return 3;
        if (after.starts_with("in")) return 1;
        if (after.starts_with("out")) return 2;
        return 0;
    }
    bool contains(std::string_view text) const { return line_.find(text) != std::string_view::npos; }

private:
    std::string_view line_;
};

std::string num(double v) { return formatGeneral(v, 6); }

// A count key with its upper bound; false with the message when the value
// is too large.
bool boundedCount(const KeyLine& line, std::string_view key, int limit, int& field, std::string& message) {
    // An absent key succeeds and keeps the field. The limit is compared after truncation, so with
    // a limit of 10 the text 10.9 passes as 10. There is no lower bound, and a negative count is
    // stored as it is.
    double v;
    if (!line.number(key, v)) return true;
    const int n = flighttext::truncateToInt(v);
    if (n > limit) {
        message.assign(1, '\'').append(key).append("' must be at most ").append(flybytext::formatInt(limit));
        return false;
    }
    field = n;
    return true;
}

// A real key with its upper bound, as boundedCount.
bool boundedReal(const KeyLine& line, std::string_view key, float limit, float& field, std::string& message) {
    double v;
    if (!line.number(key, v)) return true;
    // Compared as a double before narrowing, and written as a negation so that a NaN is refused
    // too.
    if (!(v <= double(limit))) {
        message.assign(1, '\'').append(key).append("' must be at most ").append(num(limit));
        return false;
    }
    field = narrowToFloat(v);
    return true;
}

bool readScene(const KeyLine& line, FlightSceneSettings& scene, std::string& message) {
    // Checked before the other keys, so a refused line leaves the scene unchanged.
    if (!boundedCount(line, "particles", kMaxFlightParticles, scene.particles, message)) return false;
    line.setFloat("depth_scale", scene.depthScale);
    line.setFloat("floor", scene.floor);
    line.setFloat("star_depth_scale", scene.starDepthScale);
    line.setFloat("ref_dist", scene.refDist);
    return true;
}

bool readRender(const KeyLine& line, FlightRenderSettings& render, std::string& message) {
    // The tests stop at the first key over its limit, and the message names that one. Keys tested
    // before it have already been stored, while those below are not read.
    if (!boundedCount(line, "width", kMaxFlightRenderSize, render.width, message) ||
        !boundedCount(line, "height", kMaxFlightRenderSize, render.height, message) ||
        !boundedCount(line, "samples", kMaxFlightSamples, render.samples, message) ||
        !boundedReal(line, "focus_blur", kMaxFlightFocusBlur, render.focusBlur, message))
        return false;
    line.setFloat("cloud_size", render.cloudSize);
    line.setFloat("star_size", render.starSize);
    line.setFloat("star_max_scale", render.starMaxScale);
    line.setFloat("exposure", render.exposure);
    line.setFloat("star_exposure", render.starExposure);
    line.setFloat("thickness", render.thickness);
    line.setFloat("focus_onset", render.focusOnset);
    line.setFloat("structure_3d", render.structure3d);
    return true;
}

// Has no upper bounds to check and so cannot fail, unlike the scene and render readers.
void readStars(const KeyLine& line, FlightStarSettings& stars) {
    line.setFloat("plane", stars.plane);
    line.setFloat("range", stars.range);
    line.setFloat("floatation", stars.floatation);
}

// A hold count: missing or negative reads as 0.
bool readHold(const KeyLine& line, int& hold, std::string& message) {
    // The reset matters for waypoints: each starts as a copy of the one before and would otherwise
    // inherit its hold.
    hold = 0;
    if (!boundedCount(line, "hold", kMaxFlightMoveFrames, hold, message)) return false;
    hold = std::max(0, hold);
    return true;
}

// Puts line breaks between lines and none at the end; writeFlightPath adds the last one.
void appendJoined(std::string& text, std::string_view line) {
    if (!text.empty()) text += '\n';
    text.append(line);
}

bool isBlankLine(std::string_view line) {
    // '\r' counts as blank, so empty lines of a file with CRLF line ends are recognized.
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Blank lines before anything else add nothing.
void appendComment(std::string& text, std::string_view line) {
    if (text.empty() && isBlankLine(line)) return;
    appendJoined(text, line);
}

std::string vec(double x, double y, double z) { return num(x) + "," + num(y) + "," + num(z); }

// Gives the names that KeyLine::ease reads back to the same numbers 0 to 3.
const char* easeName(int ease) {
    switch (ease) {
    case 0: return "linear";
    case 1: return "in";
    case 2: return "out";
    default: return "inout";
    }
}

FlightWaypoint defaultStart() { return FlightWaypoint(); }

} // namespace

// Clears the lists and texts, but scene, render, stars, fps and the start hold keep what path held
// unless the text sets them; a fresh FlightPath supplies the defaults. After a failure path may be
// partly filled.
bool parseFlightPath(const std::string& text, FlightPath& path, std::string* error) {
    path.waypoints.clear();
    path.regionA.clear();
    path.regionB.clear();
    path.regionALines.clear();
    path.regionBLines.clear();
    path.header.clear();
    path.tailComments.clear();

    // started is set by path_start, inside holds between path_begin and path_end, and ended sends
    // later code to region B.
    bool started = false, inside = false, ended = false;
    // Comment lines inside the block wait here for the next waypoint, or for path_end.
    std::string pending;
    // Holds the pose that the next waypoint inherits for keys it leaves out.
    FlightWaypoint tmpl = path.start;

    const std::vector<std::string_view> lines = flybytext::splitLines(text);
    auto fail = [&](int lineNo, const std::string& message) {
        if (error) *error = "line " + flybytext::formatInt(lineNo) + ": " + message;
        return false;
    };
    auto toRegion = [&](std::string_view raw, int lineNo) {
        if (isBlankLine(raw)) return;
        appendJoined(ended ? path.regionB : path.regionA, raw);
        (ended ? path.regionBLines : path.regionALines).push_back(lineNo);
    };

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view raw = lines[i];
        const int lineNo = int(std::min<std::size_t>(i + 1, std::size_t(INT32_MAX)));
        // A final line break ends the last line; it does not start another.
        if (i + 1 == lines.size() && raw.empty() && i > 0) break;
        const std::string_view cut = flighttext::cutLine(raw);
        if (cut.empty()) {
            // Lines with no statement are kept by place: header before path_start, waypoint
            // comment inside the block, and region text elsewhere.
            if (!started) appendComment(path.header, raw);
            else if (inside) appendComment(pending, raw);
            else toRegion(raw, lineNo);
            continue;
        }
        std::size_t wordEnd = 0;
        while (wordEnd < cut.size() && !isBlank(cut[wordEnd]) && cut[wordEnd] != '\r' && cut[wordEnd] != '\n')
            ++wordEnd;
        const std::string_view command = cut.substr(0, wordEnd);
        const KeyLine keys(cut);
        std::string message;

        if (command == "path_start") {
            if (started) return fail(lineNo, "a second 'path_start': a script holds one path");
            if (!keys.contains("mode=3d"))
                return fail(lineNo, "this is not a 3D path (path_start is missing mode=3d)");
            // Fields not named on this line get their defaults, not the values the caller's path
            // had.
            path.start = defaultStart();
            keys.setVector("pos", path.start.posX, path.start.posY, path.start.posZ);
            keys.setVector("look", path.start.lookX, path.start.lookY, path.start.lookZ);
            keys.setDouble("fov", path.start.fov);
            keys.setDouble("roll", path.start.roll);
            double fps;
            // A missing fps, or one below 1, keeps the current rate.
            if (keys.number("fps", fps) && fps >= 1.0) path.fps = flighttext::truncateToInt(fps);
            started = true;
            tmpl = path.start;
        } else if (command == "scene" || command == "render" || command == "stars") {
            // This branch stands before the region branch, so a scene, render or stars line after
            // path_start changes settings and does not become camera code.
            if (inside) return fail(lineNo, "'" + std::string(command) + "' must come before path_begin");
            bool ok = true;
            if (command == "scene") ok = readScene(keys, path.scene, message);
            else if (command == "render") ok = readRender(keys, path.render, message);
            else readStars(keys, path.stars);
            if (!ok) return fail(lineNo, message);
        } else if (started && !inside && command != "path_begin") {
            // Outside the block the other statements are taken as camera code without being
            // checked, "waypoint" and "path_end" included; compileFlightCode reports unknown
            // words. The raw line is kept, with its comment, so that it can be written out again.
            toRegion(raw, lineNo);
        } else if (command == "path_begin") {
            if (!started) return fail(lineNo, "'path_begin' before 'path_start'");
            if (inside) return fail(lineNo, "'path_begin' twice");
            inside = true;
            // Without the key the start hold keeps its value; readHold alone would reset it to 0.
            if (keys.has("hold") && !readHold(keys, path.startHold, message)) return fail(lineNo, message);
        } else if (command == "waypoint") {
            if (!inside) return fail(lineNo, "'waypoint' outside path_begin/path_end");
            double frames = 0.0;
            // The negated comparison refuses a NaN along with values below 1.
            if (!keys.number("frames", frames) || !(frames >= 1.0)) return fail(lineNo, "waypoint needs frames=<n>");
            // The bound is tested on the double before it becomes an int. The extra 1 allows for
            // truncation: the limit plus 0.5 is accepted and stored as the limit.
            if (frames >= double(kMaxFlightMoveFrames) + 1.0)
                return fail(lineNo, "'frames' must be at most " + flybytext::formatInt(kMaxFlightMoveFrames));
            // Position, look, fov and roll carry over from the waypoint before, or from the start
            // pose. Frames, ease, hold and comment are set anew, so "waypoint pos=1,0,0 frames=10"
            // keeps the old look point but takes the inout ease.
            FlightWaypoint w = tmpl;
            w.comment = pending;
            pending.clear();
            keys.setVector("pos", w.posX, w.posY, w.posZ);
            keys.setVector("look", w.lookX, w.lookY, w.lookZ);
            keys.setDouble("fov", w.fov);
            keys.setDouble("roll", w.roll);
            w.frames = flighttext::truncateToInt(frames);
            w.ease = keys.ease();
            if (!readHold(keys, w.hold, message)) return fail(lineNo, message);
            path.waypoints.push_back(w);
            tmpl = w;
            // The comment belongs to one waypoint and must not be handed on with the pose.
            tmpl.comment.clear();
        } else if (command == "path_end") {
            if (!inside) return fail(lineNo, "'path_end' without 'path_begin'");
            // Comments after the last waypoint have no waypoint to belong to and are kept for
            // writing before path_end.
            path.tailComments = pending;
            pending.clear();
            inside = false;
            ended = true;
        } else {
            return fail(lineNo, "unknown command '" + std::string(command) + "' in a 3D path");
        }
    }
    if (!started) {
        if (error) *error = "no 'path_start ... mode=3d' line";
        return false;
    }
    if (inside && !ended) {
        if (error) *error = "'path_begin' was never closed by 'path_end'";
        return false;
    }
    return true;
}

// Settings are written out in full, defaults included, so the text does not depend on what the
// defaults are. Region A goes between the settings and path_begin, and region B after path_end,
// where the reader looks for them.
std::string writeFlightPath(const FlightPath& path) {
    std::string s;
    if (!path.header.empty()) s += path.header + "\n";
    const FlightWaypoint& st = path.start;
    s += "path_start version=1 mode=3d fps=" + flybytext::formatInt(path.fps) + " pos=" + vec(st.posX, st.posY, st.posZ) +
         " look=" + vec(st.lookX, st.lookY, st.lookZ) + " fov=" + num(st.fov);
    if (st.roll != 0.0) s += " roll=" + num(st.roll);
    s += "\n";
    const FlightSceneSettings& sc = path.scene;
    s += "scene depth_scale=" + num(sc.depthScale) + " star_depth_scale=" + num(sc.starDepthScale) +
         " ref_dist=" + num(sc.refDist) + " particles=" + flybytext::formatInt(sc.particles) +
         " floor=" + num(sc.floor) + "\n";
    const FlightRenderSettings& r = path.render;
    s += "render structure_3d=" + num(r.structure3d) + " thickness=" + num(r.thickness) +
         " samples=" + flybytext::formatInt(r.samples) + " cloud_size=" + num(r.cloudSize) +
         " star_max_scale=" + num(r.starMaxScale) + " focus_blur=" + num(r.focusBlur) +
         " focus_onset=" + num(r.focusOnset) + " width=" + flybytext::formatInt(r.width) +
         " height=" + flybytext::formatInt(r.height) + " star_size=" + num(r.starSize) +
         " exposure=" + num(r.exposure) + " star_exposure=" + num(r.starExposure) + "\n";
    s += "stars plane=" + num(path.stars.plane) + " range=" + num(path.stars.range) +
         " floatation=" + num(path.stars.floatation) + "\n";
    if (!path.regionA.empty()) s += path.regionA + "\n";
    s += "path_begin";
    if (path.startHold > 0) s += " hold=" + flybytext::formatInt(path.startHold);
    s += "\n";
    // fov and roll are written only where they differ from the previous pose, since the reader
    // inherits them: a start fov of 40 followed by 40 and 30 writes one fov, on the second
    // waypoint.
    const FlightWaypoint* prev = &path.start;
    for (const FlightWaypoint& w : path.waypoints) {
        // Goes ahead of its waypoint because the reader gives waiting comments to the waypoint
        // that follows.
        if (!w.comment.empty()) s += w.comment + "\n";
        s += "  waypoint pos=" + vec(w.posX, w.posY, w.posZ) + " look=" + vec(w.lookX, w.lookY, w.lookZ) +
             " frames=" + flybytext::formatInt(w.frames) + " ease=" + easeName(w.ease);
        if (w.fov != prev->fov) s += " fov=" + num(w.fov);
        if (w.roll != prev->roll) s += " roll=" + num(w.roll);
        if (w.hold > 0) s += " hold=" + flybytext::formatInt(w.hold);
        s += "\n";
        prev = &w;
    }
    if (!path.tailComments.empty()) s += path.tailComments + "\n";
    s += "path_end\n";
    if (!path.regionB.empty()) s += path.regionB + "\n";
    return s;
}

bool isFlight3DScript(const std::string& text) {
    // Lines are read as the path reader reads them: a comment is cut off
    // first, so "mode=3d" after a '#' does not make a 3D path.
    for (const std::string_view raw : flybytext::splitLines(text)) {
        const std::string line = lowered(std::string(flighttext::cutLine(raw)));
        // The first line beginning with path_start decides and later ones are not looked at.
        // Letter case is ignored, as the line was lowered.
        if (line.compare(0, 10, "path_start") == 0) return line.find("mode=3d") != std::string::npos;
    }
    return false;
}

// Collects advice only: the path is not changed, and an empty result means no warning applied.
// Waypoints are numbered from 1.
std::vector<std::string> checkFlight3DPath(const FlightPath& path) {
    std::vector<std::string> warnings;
    auto check = [&](const FlightWaypoint& w, const std::string& label) {
        // Only the z distance is judged: a look point 0.05 ahead in z draws the second warning
        // however far it lies to the side.
        const double d = w.lookZ - w.posZ;
        if (d < 0.0)
            warnings.push_back(label + ": the look target is BEHIND the camera, so the view turns to face backward "
                                       "here. Give look a z greater than pos's z.");
        else if (!(d >= 0.08))
            warnings.push_back(label + ": the look target is almost exactly at the camera, so the view direction "
                                       "is unstable. Move them further apart.");
    };
    check(path.start, "path_start");
    for (std::size_t i = 0; i < path.waypoints.size(); ++i)
        check(path.waypoints[i], "waypoint " + flybytext::formatInt(int64_t(i + 1)));
    return warnings;
}

// Sets these five fields and leaves the rest of both structs as they are.
void setNewFlightDefaults(FlightRenderSettings& render, FlightSceneSettings& scene) {
    render.structure3d = 0.2f;
    render.thickness = 0.1f;
    render.samples = 10;
    scene.depthScale = 0.35f;
    scene.starDepthScale = 1.6f;
}

// The first pose becomes the start and each later one a waypoint: 3 poses at 12 frames per leg
// give 2 waypoints of 12 frames. An empty list clears the waypoints but keeps the start pose.
void framesToFlightPath(const std::vector<Camera3D>& poses, int framesPerLeg, FlightPath& path) {
    path.waypoints.clear();
    if (poses.empty()) return;
    auto pose = [](const Camera3D& c, FlightWaypoint& w) {
        w.posX = c.posX;
        w.posY = c.posY;
        w.posZ = c.posZ;
        w.lookX = c.lookX;
        w.lookY = c.lookY;
        w.lookZ = c.lookZ;
        w.fov = c.fov;
        w.roll = c.roll;
    };
    pose(poses.front(), path.start);
    path.start.frames = 0;
    path.start.ease = 0;
    path.start.hold = 0;
    for (std::size_t i = 1; i < poses.size(); ++i) {
        FlightWaypoint w;
        pose(poses[i], w);
        // Keeps a leg at one frame or more, the least the reader accepts.
        w.frames = framesPerLeg > 0 ? framesPerLeg : 1;
        // Linear ease keeps the speed even within a leg, so the camera does not slow down at each
        // given pose.
        w.ease = 0;
        w.hold = 0;
        path.waypoints.push_back(w);
    }
}

} // namespace qve
