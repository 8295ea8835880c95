/*
 * Turns a flyby path into script text and reads it back, so that both directions agree on keys,
 * defaults and kept code. The writer works out the values in force at the first written point,
 * puts them on the path_start line and adds one waypoint line for each later point. The reader
 * finds the block by line keywords, stores the code around it in the path, then fills the point
 * list. Values and lines it cannot hold go into a report, which the note functions at the end turn
 * into messages. A 3D flight leaves both routes early and goes through the qve functions instead.
 */
#include "editors/flyby_path_text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace {

// Rounded half away from zero, written without a fraction.
QString roundedInt(double v) {
    // Without this test a NaN or an infinity would reach the script as a word instead of a number.
    if (!std::isfinite(v)) return QStringLiteral("0");
    // Adding or taking off a half before truncating gives 3 for 2.5 and -3 for -2.5.
    const double r = v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    // Below this bound the value fits qint64. The cast also drops the sign of a negative zero:
    // -0.4 truncates to -0.0 and is written as 0, not -0. Larger values are printed without an
    // exponent.
    if (std::fabs(r) < 9.0e15) return QString::number(qint64(r));
    return QString::number(r, 'f', 0);
}

QString fixed3(double v) { return QString::number(v, 'f', 3); }
// Six significant digits, so 0.1234567 is written as 0.123457 and a value read back may differ
// slightly from the one in memory.
QString sig6(double v) { return QString::number(v, 'g', 6); }

void addLines(QString& out, std::initializer_list<const char*> lines) {
    for (const char* l : lines) {
        out += QLatin1String(l);
        out += QLatin1Char('\n');
    }
}

// These lines stand between path_start and path_begin, so a later read keeps them as beforeCode.
// buildFlybyScript then writes that kept text instead of calling this again, and the block does
// not double.
void writeStartBlock(QString& out) {
    addLines(out, {"", "# Here we can write code that we want to be executed",
                   "# before the block we define in Interactive mode.", "", "# START Interactive Path block"});
    out += QStringLiteral("# ") + QString(28, QLatin1Char('-')) + QLatin1Char('\n');
}

// readFlybyScript compares against these two texts word for word. Change them in both places, or
// the editor's own comment is reported as an unplaced line.
void writeWaypointComment(QString& out) {
    addLines(out, {"# waypoint parameter values can be edited, but validate any changes",
                   "# before switching back to the Interactive Editor", ""});
}

// Written after path_end, so reading the script back stores this block in afterCode.
void writeEndBlock(QString& out) {
    out += QStringLiteral("# ") + QString(26, QLatin1Char('-')) + QLatin1Char('\n');
    addLines(out, {"# END Interactive Path block", "", "# Here we can write code that we want to be executed",
                   "# after the block we define in Interactive mode."});
}

void writeWaypoint(QString& out, const FlybyPoint& p) {
    // Positions are rounded to whole numbers here and zoom keeps three decimals, so finer detail
    // does not survive a write and a read.
    out += QStringLiteral("  waypoint x=%1 y=%2 move=%3 frames=%4 zoom=%5 warp=%6 ease=%7 hold=%8")
               .arg(roundedInt(p.x), roundedInt(p.y), flybyMoveName(p.move), QString::number(p.frames),
                    fixed3(p.zoom), QString::number(p.warp), flybyEaseName(p.ease), QString::number(p.hold));
    // The value is a reference into p, which is enough because the table lives only for this call.
    // The flag picks the format: 12.6 becomes 13 for a period and stays 12.6 for a roll.
    struct Opt {
        const char* key;
        const FlybyOptional& value;
        bool whole;
    };
    const Opt opts[] = {{" roll=", p.roll, false},
                        {" sway_before=", p.sway_before, false},
                        {" amp_before=", p.amp_before, false},
                        {" period_before=", p.period_before, true},
                        {" fps_before=", p.fps_before, true},
                        {" sway_after=", p.sway_after, false},
                        {" amp_after=", p.amp_after, false},
                        {" period_after=", p.period_after, true},
                        {" fps_after=", p.fps_after, true}};
    for (const Opt& o : opts) {
        // An unset value leaves no key, and the reader turns a missing key back into unset. A
        // value set to 0 is written, so the two stay distinct.
        if (!o.value.set) continue;
        out += QLatin1String(o.key);
        out += o.whole ? roundedInt(o.value.value) : sig6(o.value.value);
    }
    out += QLatin1Char('\n');
}

// Lines [from, to) joined with line feeds, less leading and trailing line
// breaks (spaces stay).
QString keptRange(const QStringList& lines, qsizetype from, qsizetype to) {
    if (from < 0) from = 0;
    if (to > lines.size()) to = lines.size();
    if (to <= from) return {};
    // The trimming keeps repeated reads and writes stable. Text ending in "foo\n" splits into
    // "foo" and an empty line; kept as it is, it would gain one more line feed with each write,
    // since the writer adds its own. A range of line breaks alone comes out empty and counts as no
    // kept code.
    QString joined = lines.mid(from, to - from).join(QLatin1Char('\n'));
    qsizetype a = 0, b = joined.size();
    auto isBreak = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    while (a < b && isBreak(joined[a])) ++a;
    while (b > a && isBreak(joined[b - 1])) --b;
    return joined.mid(a, b - a);
}

// The values of one line's keys; what cannot be held reads as 0 (names as
// stay and inout) and is noted in the report.
class LineValues {
public:
    LineValues(const QString& line, int lineNumber, FlybyReadReport& report)
        : keys_(parsePathKeys(line)), line_(lineNumber), report_(report) {}

    bool has(const char* key) const { return keys_.contains(QLatin1String(key)); }

    // Only a missing key gives the default. With zoom=$z the result is 0.0 and a note, not the
    // default zoom.
    double number(const char* key, double absent) const {
        const auto it = keys_.constFind(QLatin1String(key));
        if (it == keys_.constEnd()) return absent;
        bool ok = false;
        const double v = it.value().toDouble(&ok);
        if (ok && std::isfinite(v)) return v;
        note(key, it.value());
        return 0.0;
    }

    int integer(const char* key, int absent) const {
        const auto it = keys_.constFind(QLatin1String(key));
        if (it == keys_.constEnd()) return absent;
        bool ok = false;
        // Base 10 is fixed, so 010 reads as ten. A fraction such as 90.5 or a number outside int
        // fails and is noted.
        const int v = it.value().toInt(&ok, 10);
        if (ok) return v;
        note(key, it.value());
        return 0;
    }

    int name(const char* key, const char* absent, int (*fromName)(const QString&),
             QString (*toName)(int)) const {
        const auto it = keys_.constFind(QLatin1String(key));
        if (it == keys_.constEnd()) return fromName(QLatin1String(absent));
        const int code = fromName(it.value());
        // fromName gives a code for whatever text it gets, so a poor match shows only by turning
        // the code back into its name and comparing, ignoring case. A spelling that maps to a code
        // with a different name is therefore noted too.
        if (toName(code).compare(it.value(), Qt::CaseInsensitive) != 0) note(key, it.value());
        return code;
    }

    // A key that is present but unreadable still counts as set, with the value 0, so a regenerated
    // script writes it as key=0 rather than dropping it.
    FlybyOptional optional(const char* key) const {
        if (!has(key)) return {};
        return {true, number(key, 0.0)};
    }

private:
    void note(const char* key, const QString& value) const {
        report_.unheld.push_back({line_, QLatin1String(key) + QLatin1Char('=') + value});
    }

    QMap<QString, QString> keys_;
    int line_;
    FlybyReadReport& report_;
};

} // namespace

QString lineKeyword(const QString& line) {
    const QString t = line.trimmed();
    // The word ends at white space only. A line "# waypoint x=1" has the keyword "#", so a
    // waypoint that is commented out is not taken for a real one.
    qsizetype end = 0;
    while (end < t.size() && !t[end].isSpace()) ++end;
    return t.left(end).toLower();
}

QMap<QString, QString> parsePathKeys(const QString& line) {
    QMap<QString, QString> keys;
    const qsizetype n = line.size();
    qsizetype i = 0;
    bool keyword = true;
    while (i < n) {
        while (i < n && line[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < n && !line[i].isSpace()) ++i;
        if (i == start) break;
        // The first word is skipped even if it holds an equals sign, so callers must pass the
        // whole line with its keyword.
        if (keyword) {
            keyword = false;
            continue;
        }
        const QStringView token = QStringView(line).mid(start, i - start);
        const qsizetype eq = token.indexOf(QLatin1Char('='));
        // Skips tokens without an equals sign and those that begin with one. The split is at the
        // first sign: a=b=c gives the value b=c. "x= 5" gives x an empty value and drops the 5,
        // because a value ends at white space.
        if (eq < 1) continue;
        keys.insert(token.left(eq).toString().toLower(), token.mid(eq + 1).toString());
    }
    return keys;
}

QString buildFlybyScript(const FlybyPath& path, const std::vector<FlybyPoint>& points, int first,
                         bool withComments, int last) {
    // The range, the points and the comment flag play no part for a 3D flight.
    if (path.is3D) return QString::fromStdString(qve::writeFlightPath(path.flight));
    if (points.empty())
        return (path.headCode.isEmpty() ? QString() : path.headCode + QLatin1Char('\n')) + path.beforeCode +
               path.afterCode;
    const int n = int(points.size());
    // A bad first falls back to the start and a bad last to the end, so with five points the range
    // 2 to -1 means 2 to 4. That counts as partial, and a partial script carries neither kept code
    // nor comment blocks.
    if (first < 0 || first >= n) first = 0;
    if (last < 0 || last > n - 1) last = n - 1;
    const bool partial = first > 0 || last < n - 1;
    const bool comments = withComments && !partial;

    // The header of a partial script must describe the state already reached at point first, so
    // the loop below replays the earlier points. When first is 0 it does not run and the values of
    // point 0 stand.
    const FlybyPoint& p0 = points[0];
    const FlybyPoint& pf = points[first];
    double zoom = p0.zoom;
    FlybyOptional roll = p0.roll, sway = p0.sway_before, amp = p0.amp_before, period = p0.period_before;
    double fps = path.fps;
    for (int i = 1; i <= first; ++i) {
        const FlybyPoint& p = points[i];
        // Other moves do not change the carried zoom, whatever their own zoom field says.
        if (p.move == FlybyPointFlyIn || p.move == FlybyPointZoomTo) zoom = p.zoom;
        if (p.roll.set) roll = p.roll;
        // The order matters: the after values come last and win at the same point. If point 1 has
        // sway_before 2 and sway_after 5, a script starting there gets sway=5.
        const std::pair<const FlybyOptional*, FlybyOptional*> sweeps[] = {
            {&p.sway_before, &sway}, {&p.amp_before, &amp}, {&p.period_before, &period},
            {&p.sway_after, &sway},  {&p.amp_after, &amp},  {&p.period_after, &period}};
        for (const auto& [from, into] : sweeps)
            if (from->set) *into = *from;
        if (p.fps_before.set) fps = p.fps_before.value;
        if (p.fps_after.set) fps = p.fps_after.value;
    }

    // Code the user kept above the header stays above it.
    QString out = !partial && !path.headCode.isEmpty() ? path.headCode + QLatin1Char('\n') : QString();
    // Position, ease and hold come from the first written point itself; fps, zoom and the optional
    // values are the carried ones.
    out += QStringLiteral("path_start version=1 fps=%1 x=%2 y=%3 zoom=%4 ease=%5")
                      .arg(roundedInt(fps), roundedInt(pf.x), roundedInt(pf.y), fixed3(zoom), flybyEaseName(pf.ease));
    if (pf.hold > 0) out += QStringLiteral(" hold=") + QString::number(pf.hold);
    if (roll.set) out += QStringLiteral(" roll=") + sig6(roll.value);
    if (sway.set) out += QStringLiteral(" sway=") + sig6(sway.value);
    if (amp.set) out += QStringLiteral(" amp=") + sig6(amp.value);
    if (period.set) out += QStringLiteral(" period=") + roundedInt(period.value);
    out += QLatin1Char('\n');

    // Kept code takes the place of the comment block, so the two are not both written in this
    // spot.
    if (!partial && !path.beforeCode.isEmpty())
        out += path.beforeCode + QLatin1Char('\n');
    else if (comments)
        writeStartBlock(out);
    out += QStringLiteral("path_begin\n");
    if (comments) writeWaypointComment(out);
    // Starts one past first, because the path_start line already stands for that point.
    for (int i = first + 1; i <= last; ++i) writeWaypoint(out, points[i]);
    out += QStringLiteral("path_end\n");
    if (!partial && !path.afterCode.isEmpty())
        out += path.afterCode + QLatin1Char('\n');
    else if (comments)
        writeEndBlock(out);
    return out;
}

QString fullFlybyScript(const FlybyPath& path, const std::vector<FlybyPoint>& points) {
    return buildFlybyScript(path, points, 0, false, -1);
}

QString flybyScriptForEditor(FlybyPath& path, const std::vector<FlybyPoint>& points) {
    // The flag is read before it is set, so the first call can write the comment blocks and later
    // calls leave them out.
    const QString text = buildFlybyScript(path, points, 0, !path.commentsShown, -1);
    path.commentsShown = true;
    return text;
}

FlybyReadReport readFlybyScript(const QString& text, bool fromText, FlybyPath& path, FlybyPointList& list,
                                int width, int height) {
    FlybyReadReport report;
    path.fromText = fromText;
    const std::string utf8 = text.toStdString();
    if (qve::isFlight3DScript(utf8)) {
        // Set before parsing, so a 3D script that fails to parse still leaves the path in 3D mode.
        path.is3D = true;
        qve::FlightPath flight;
        std::string error;
        if (qve::parseFlightPath(utf8, flight, &error)) {
            path.flight = std::move(flight);
            path.commentsShown = true;
            // The 3D writer works from the flight alone, so kept code from an earlier 2.5D script
            // is cleared. The targets filled below are not used further here.
            path.headCode.clear();
            path.beforeCode.clear();
            path.afterCode.clear();
            std::vector<QPointF> targets;
            flightToCanvas(path, width, height, list, targets);
        } else {
            // The flight is reset while the point list stays as it was. The error text makes the
            // report guarded.
            path.flight = qve::FlightPath();
            report.flightError = QString::fromStdString(error);
        }
        return report;
    }

    path.is3D = false;
    // Text that did not come empty from the user counts as having had its comments, so
    // flybyScriptForEditor will not add them.
    if (fromText && !text.trimmed().isEmpty()) path.commentsShown = true;

    // Empty lines are kept by the split, so index i is script line i + 1 throughout.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype n = lines.size();
    QStringList keywords;
    keywords.reserve(n);
    for (const QString& l : lines) keywords.push_back(lineKeyword(l));
    auto find = [&](const char* word, qsizetype from) -> qsizetype {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < n; ++i)
            if (keywords[i] == QLatin1String(word)) return i;
        return -1;
    };

    const qsizetype s = find("path_start", 0);
    // The block opens at path_begin after the header. Without one it opens
    // where the first waypoint line after the header stands (else at
    // path_end, else after the last line), and it closes at path_end, or
    // without one after its last waypoint line, so the code that follows
    // the waypoints is kept behind the block.
    qsizetype b = find("path_begin", s < 0 ? 0 : s + 1);
    qsizetype firstWaypoint = b + 1;
    // Without path_begin there is no line to step over, so reading starts at b itself. With
    // path_start on index 0, code on 1 and a waypoint on 2, both b and firstWaypoint are 2 and the
    // code becomes beforeCode.
    if (s >= 0 && b < 0) {
        b = find("waypoint", s + 1);
        if (b < 0) b = find("path_end", s + 1);
        if (b < 0) b = n;
        firstWaypoint = b;
    }
    qsizetype e = b >= 0 ? find("path_end", firstWaypoint) : -1;
    // Where the block's lines end (exclusive) and the kept code after it
    // starts.
    qsizetype blockEnd = e >= 0 ? e : n, afterFrom = e >= 0 ? e + 1 : n;
    // With path_begin on index 1, a waypoint on 2, other code on 3 and no path_end, the block ends
    // at 3 and that code is kept as afterCode instead of being reported. With no waypoint line the
    // block is empty.
    if (s >= 0 && e < 0) {
        qsizetype lastWaypoint = -1;
        for (qsizetype i = std::max<qsizetype>(firstWaypoint, 0); i < n; ++i)
            if (keywords[i] == QLatin1String("waypoint")) lastWaypoint = i;
        blockEnd = afterFrom = lastWaypoint >= 0 ? lastWaypoint + 1 : std::min(firstWaypoint, n);
    }

    // Without a header s is -1, so this is 0 and beforeCode starts at the first line.
    const qsizetype c = s + 1;
    path.headCode = s > 0 ? keptRange(lines, 0, s) : QString();
    if (b >= 0) {
        path.beforeCode = keptRange(lines, c, std::min(b, n));
        path.afterCode = keptRange(lines, afterFrom, n);
    } else {
        path.beforeCode.clear();
        // Reached only without path_start and path_begin. The whole text is kept and goes back
        // behind the block once a path is written.
        path.afterCode = keptRange(lines, 0, n);
    }

    // Lines no part of the model holds: inside the block anything but
    // waypoint lines, blank lines and the editor's own waypoint comment.
    auto unplaced = [&](qsizetype i) {
        const QString t = lines[i].trimmed();
        if (t.isEmpty()) return;
        if (t == QLatin1String("# waypoint parameter values can be edited, but validate any changes") ||
            t == QLatin1String("# before switching back to the Interactive Editor"))
            return;
        report.unplaced.push_back({int(i) + 1, t});
    };
    if (s >= 0) {
        for (qsizetype i = std::max<qsizetype>(firstWaypoint, 0); i < blockEnd && i < n; ++i)
            if (keywords[i] != QLatin1String("waypoint")) unplaced(i);
    } else if (b >= 0) {
        // A block without a header: its waypoints have no path to join.
        for (qsizetype i = b + 1; i < blockEnd && i < n; ++i) unplaced(i);
    }

    // The kept code and the report are already filled here, so a script without a path still gets
    // a default one without losing its text.
    if (s < 0) {
        seedDefaultPath(list, width, height);
        return report;
    }

    const LineValues header(lines[s], int(s) + 1, report);
    FlybyPoint start;
    start.move = FlybyPointStay;
    start.x = header.number("x", 0.0);
    start.y = header.number("y", 0.0);
    start.zoom = header.number("zoom", 1.0);
    start.ease = header.name("ease", "inout", flybyEaseFromName, flybyEaseName);
    start.hold = header.integer("hold", 0);
    // A missing fps leaves the path's current rate alone. An unreadable one reads as 0 and is then
    // clamped like any other number.
    if (header.has("fps")) path.fps = std::clamp(header.integer("fps", 0), kFlybyMinFps, kFlybyMaxFps);
    start.roll = header.optional("roll");
    // The header's plain roll, sway, amp and period go into the start point's before fields, the
    // same fields buildFlybyScript takes them from.
    start.sway_before = header.optional("sway");
    start.amp_before = header.optional("amp");
    start.period_before = header.optional("period");

    // The start point is always index 0, so the list is not empty even when the block has no
    // waypoint.
    std::vector<FlybyPoint> points{start};
    for (qsizetype i = firstWaypoint; i < blockEnd && i < n; ++i) {
        if (keywords[i] != QLatin1String("waypoint")) continue;
        const LineValues v(lines[i], int(i) + 1, report);
        FlybyPoint p;
        p.x = v.number("x", 0.0);
        p.y = v.number("y", 0.0);
        p.move = v.name("move", "flyin", flybyMoveFromName, flybyMoveName);
        p.frames = v.integer("frames", 60);
        p.zoom = v.number("zoom", 1.5);
        // The key away is accepted in place of warp, and only when warp is missing. The writer
        // uses warp, so the next write changes the key.
        p.warp = v.has("warp") ? v.integer("warp", 0) : v.integer("away", 0);
        p.ease = v.name("ease", "inout", flybyEaseFromName, flybyEaseName);
        p.hold = v.integer("hold", 0);
        p.roll = v.optional("roll");
        p.sway_before = v.optional("sway_before");
        p.amp_before = v.optional("amp_before");
        p.period_before = v.optional("period_before");
        p.fps_before = v.optional("fps_before");
        p.sway_after = v.optional("sway_after");
        p.amp_after = v.optional("amp_after");
        p.period_after = v.optional("period_after");
        p.fps_after = v.optional("fps_after");
        points.push_back(p);
    }
    // The old points stay until the whole block is read. Selection returns to the start, since an
    // old index might not exist any more.
    list.points = std::move(points);
    list.selected = 0;
    return report;
}

namespace {
// The unheld values and unplaced lines in script order, as (line, text).
std::vector<std::pair<int, QString>> readFindings(const FlybyReadReport& report) {
    std::vector<std::pair<int, QString>> all;
    for (const FlybyUnheldValue& u : report.unheld) all.emplace_back(u.line, QLatin1Char('"') + u.token + QLatin1Char('"'));
    for (const FlybyUnplacedLine& l : report.unplaced)
        all.emplace_back(l.line, QStringLiteral("the line \"%1\"").arg(l.text));
    // The report keeps two separate lists, so they are merged by line here. The sort is stable:
    // several findings on one line stay in the order they were added.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return all;
}
} // namespace

QString flybyReadNote(const FlybyReadReport& report) {
    // A failed flight outranks the other findings, since that read returns before it looks at
    // single lines.
    if (!report.flightError.isEmpty())
        return QStringLiteral("3D flight path - not compiling: %1").arg(report.flightError);
    const auto all = readFindings(report);
    if (all.empty()) return {};
    // The script text is put in last, so a percent sign with a digit in it is not mistaken for a
    // placeholder.
    QString note = QStringLiteral("Line %1: the path editor cannot hold %2").arg(all.front().first).arg(all.front().second);
    if (all.size() > 1) note += QStringLiteral(" (+%1 more)").arg(all.size() - 1);
    return note;
}

QString flybyReadDetails(const FlybyReadReport& report, int limit) {
    const auto all = readFindings(report);
    QStringList out;
    for (size_t i = 0; i < all.size() && int(i) < limit; ++i)
        out << QStringLiteral("Line %1: %2").arg(all[i].first).arg(all[i].second);
    // With five findings and a limit of 2, two lines are listed, followed by "... and 3 more".
    if (int(all.size()) > limit) out << QStringLiteral("... and %1 more").arg(int(all.size()) - limit);
    return out.join(QLatin1Char('\n'));
}
