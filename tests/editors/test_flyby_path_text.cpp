// The path block as script text: round trips over a table of paths, the
// number formats, capitals, kept code, comment blocks, windows, the
// reader's defaults, values it cannot hold, a header without path_begin
// and 3D flights.
#include "editors/flyby_path_text.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A path, its points and the report of reading them, kept together so a test can read, look and
// write back. The default last of -1 is out of range, which makes buildFlybyScript give the whole
// path with its kept code.
struct Doc {
    FlybyPath path;
    FlybyPointList list;
    FlybyReadReport report;
    QString write(int first = 0, bool comments = false, int last = -1) const {
        return buildFlybyScript(path, list.points, first, comments, last);
    }
};

// The image size matters where the text gives no start point: the default start is put at its
// centre. With fromText the comment blocks count as already shown.
Doc read(const QString& text, bool fromText = true, int w = 4000, int h = 3000) {
    Doc d;
    d.report = readFlybyScript(text, fromText, d.path, d.list, w, h);
    return d;
}

int count(const QString& text, const QString& what) { return int(text.count(what)); }

// Already in the writer's own form: the start line leaves out a hold of 0, waypoints write theirs,
// and optional keys such as sway_after appear when set. That is what lets tests compare it
// character by character.
const QString kExample = QStringLiteral(
    "path_start version=1 fps=24 x=2000 y=1500 zoom=1.000 ease=inout\n"
    "path_begin\n"
    "  waypoint x=2400 y=1300 move=flyin frames=60 zoom=2.000 warp=30 ease=inout hold=0 sway_after=90\n"
    "path_end\n");

TEST(FlybyPathText, WritesTheFourLineExampleFromItsModel) {
    FlybyPath path;
    std::vector<FlybyPoint> points(2);
    points[0].x = 2000;
    points[0].y = 1500;
    points[0].zoom = 1.0;
    points[0].move = FlybyPointStay;
    points[1].x = 2400;
    points[1].y = 1300;
    points[1].move = FlybyPointFlyIn;
    points[1].frames = 60;
    points[1].zoom = 2.0;
    points[1].warp = 30;
    points[1].sway_after = {true, 90.0};
    EXPECT_EQ(fullFlybyScript(path, points), kExample);
    const Doc d = read(kExample);
    ASSERT_EQ(d.list.points.size(), 2u);
    EXPECT_EQ(d.list.points[1], points[1]);
    EXPECT_EQ(d.list.points[0].zoom, 1.0);
    EXPECT_TRUE(d.report.unheld.empty());
}

TEST(FlybyPathText, TextModelTextIsStableForEveryFieldAndOptional) {
    // Each text must come back unchanged, so it is spelled as the writer would, down to 1e+06 for
    // a million and three decimals for zoom.
    const QString cases[] = {
        kExample,
        // Every header key and every waypoint optional, each move and ease.
        "path_start version=1 fps=30 x=-10 y=20 zoom=1.250 ease=linear hold=5 roll=12.5 sway=90 amp=0.25 period=12\n"
        "path_begin\n"
        "  waypoint x=1 y=2 move=moveto frames=10 zoom=2.500 warp=0 ease=in hold=3 roll=-45 sway_before=10 "
        "amp_before=4 period_before=20 fps_before=24 sway_after=190 amp_after=1e+06 period_after=7 fps_after=60\n"
        "  waypoint x=3 y=4 move=flyto frames=0 zoom=0.500 warp=100 ease=out hold=0\n"
        "  waypoint x=5 y=6 move=zoomto frames=1 zoom=3.000 warp=30 ease=inout hold=0 amp_after=0.001\n"
        "  waypoint x=7 y=8 move=stay frames=60 zoom=1.500 warp=30 ease=inout hold=24 roll=0\n"
        "path_end\n",
        // Kept code before and after, a carriage return kept in it.
        "path_start version=1 fps=24 x=0 y=0 zoom=1.000 ease=inout\n"
        "setfps 30\r\n  # indented comment\n"
        "path_begin\n"
        "path_end\n"
        "moveto 10 20 30\n\nzoomto 2 10\n",
        // Only a header and an empty block.
        "path_start version=1 fps=240 x=0 y=0 zoom=0.000 ease=in\npath_begin\npath_end\n",
    };
    for (const QString& text : cases) {
        const Doc d = read(text);
        EXPECT_EQ(d.write(), text);
        const Doc again = read(d.write());
        EXPECT_EQ(again.list.points, d.list.points) << text.toStdString();
        EXPECT_EQ(again.path.beforeCode, d.path.beforeCode);
        EXPECT_EQ(again.path.afterCode, d.path.afterCode);
        EXPECT_EQ(again.path.fps, d.path.fps);
        EXPECT_TRUE(d.report.unheld.empty()) << text.toStdString();
    }
}

TEST(FlybyPathText, NumberFormats) {
    struct Case {
        double value;
        const char* whole;  // x, rounded half away from zero
        const char* fixed;  // zoom, three decimals
        const char* sig;    // roll, six significant digits
    };
    // Halves round away from zero, so 12.5 gives 13 and -2.5 gives -3, and -0.4 gives 0 without a
    // minus sign. Very small and large values show how the formats differ: 0.0001234 is 0.000 as a
    // zoom but keeps its digits as a roll, while 1234567 as a roll is shortened to 1.23457e+06.
    const Case cases[] = {{12.5, "13", "12.500", "12.5"},    {7.4, "7", "7.400", "7.4"},
                          {-0.5, "-1", "-0.500", "-0.5"},    {-0.4, "0", "-0.400", "-0.4"},
                          {1.0, "1", "1.000", "1"},          {0.25, "0", "0.250", "0.25"},
                          {2.0, "2", "2.000", "2"},          {1234567.0, "1234567", "1234567.000", "1.23457e+06"},
                          {-2.5, "-3", "-2.500", "-2.5"},    {0.0001234, "0", "0.000", "0.0001234"}};
    for (const Case& c : cases) {
        FlybyPath path;
        std::vector<FlybyPoint> points(2);
        points[1].x = c.value;
        points[1].zoom = c.value;
        points[1].roll = {true, c.value};
        points[1].period_after = {true, c.value};
        const QString line = fullFlybyScript(path, points).split('\n')[2];
        // The blank after the value keeps x=1 from matching x=13. For period_after, the last key
        // of the line, endsWith does the same.
        EXPECT_TRUE(line.contains(QStringLiteral(" x=%1 ").arg(c.whole))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" zoom=%1 ").arg(c.fixed))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral(" roll=%1").arg(c.sig))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(" period_after=%1").arg(c.whole))) << line.toStdString();
    }
    // Codes outside the lists write stay and inout.
    FlybyPath path;
    std::vector<FlybyPoint> points(2);
    points[1].move = 9;
    points[1].ease = -1;
    EXPECT_TRUE(fullFlybyScript(path, points).contains("move=stay frames=60 zoom=1.500 warp=30 ease=inout hold=0"));
}

TEST(FlybyPathText, CapitalsReadLikeLowerCaseAndAreWrittenInLowerCase) {
    const Doc upper = read(
        "  PATH_START X=5 Y=6 ZOOM=2 EASE=LINEAR FPS=30\nPath_Begin\n"
        "  WAYPOINT X=1 Y=2 MOVE=FLYTO FRAMES=10 ZOOM=1 WARP=5 EASE=OUT HOLD=2 SWAY_AFTER=45\nPATH_END\n");
    const Doc lower = read(
        "path_start x=5 y=6 zoom=2 ease=linear fps=30\npath_begin\n"
        "  waypoint x=1 y=2 move=flyto frames=10 zoom=1 warp=5 ease=out hold=2 sway_after=45\npath_end\n");
    EXPECT_EQ(upper.list.points, lower.list.points);
    EXPECT_EQ(upper.path.fps, 30);
    EXPECT_EQ(upper.write(), lower.write());
    EXPECT_TRUE(upper.write().contains("move=flyto"));
    EXPECT_TRUE(upper.report.unheld.empty());
}

TEST(FlybyPathText, ReaderDefaults) {
    FlybyPath path;
    path.fps = 17;
    FlybyPointList list;
    // path_start without keys, a waypoint without keys, and one with away, which is read as the
    // warp. The last line has no line break.
    readFlybyScript("path_start\npath_begin\nwaypoint\n  waypoint away=45\npath_end", true, path, list, 100, 100);
    EXPECT_EQ(path.fps, 17);  // no fps key: the box keeps its rate
    ASSERT_EQ(list.points.size(), 3u);
    const FlybyPoint& s = list.points[0];
    EXPECT_EQ(s.x, 0.0);
    EXPECT_EQ(s.zoom, 1.0);
    EXPECT_EQ(s.ease, 3);
    EXPECT_EQ(s.move, FlybyPointStay);
    EXPECT_EQ(s.frames, 60);
    // The start point keeps the warp of a new FlybyPoint, 30, whereas a waypoint line without the
    // key reads as 0 below. The two defaults differ and must not be merged.
    EXPECT_EQ(s.warp, 30);
    const FlybyPoint& w = list.points[1];
    EXPECT_EQ(w.move, FlybyPointFlyIn);
    EXPECT_EQ(w.frames, 60);
    EXPECT_EQ(w.zoom, 1.5);
    EXPECT_EQ(w.warp, 0);
    EXPECT_EQ(w.ease, 3);
    EXPECT_EQ(w.hold, 0);
    EXPECT_EQ(list.points[2].warp, 45);
    EXPECT_EQ(list.selected, 0);
    // The FPS box range holds.
    readFlybyScript("path_start fps=1000", true, path, list, 100, 100);
    EXPECT_EQ(path.fps, kFlybyMaxFps);
    readFlybyScript("path_start fps=0", true, path, list, 100, 100);
    EXPECT_EQ(path.fps, kFlybyMinFps);
}

TEST(FlybyPathText, KeySplitterAndKeyword) {
    // One string for the splitter's rules: words without = and an empty key are skipped, the first
    // = splits, so a=b=c gives b=c, and a repeated key takes the last value. Keys go to lower case
    // while values keep theirs, and zoom= stays as a key with an empty value. That leaves x, a,
    // move and zoom.
    const auto keys = parsePathKeys("  waypoint X=1 =skip noequals a=b=c x=2 Move=FlyIn\tzoom=");
    EXPECT_EQ(keys.value("x"), "2");
    EXPECT_EQ(keys.value("a"), "b=c");
    EXPECT_EQ(keys.value("move"), "FlyIn");
    EXPECT_TRUE(keys.contains("zoom"));
    EXPECT_EQ(keys.size(), 4);
    EXPECT_EQ(lineKeyword("  WayPoint x=1"), "waypoint");
    // Blanks at both ends go, the carriage return too, so lines with Windows line ends are still
    // recognized.
    EXPECT_EQ(lineKeyword("\tpath_end\r"), "path_end");
    EXPECT_EQ(lineKeyword(""), "");
}

TEST(FlybyPathText, ValuesItCannotHoldReadZeroAndAreRecorded) {
    struct Case {
        const char* line;  // line 3 of the script
        const char* token;
        int frames;
        double zoom;
    };
    // Frames take whole numbers in the int range, so 60.5 and 99999999999 read 0; inf is turned
    // away although a number parser may accept it; variables and sums are not worked out. An empty
    // zoom= counts as a value it cannot hold and reads 0, unlike a missing key, which gives 1.5.
    // An unreadable move touches neither number, so both stay at their defaults.
    const Case cases[] = {{"  waypoint frames=60.5", "frames=60.5", 0, 1.5},
                          {"  waypoint zoom=$z", "zoom=$z", 60, 0.0},
                          {"  waypoint zoom=1+2", "zoom=1+2", 60, 0.0},
                          {"  waypoint frames=$n*2", "frames=$n*2", 0, 1.5},
                          {"  waypoint zoom=", "zoom=", 60, 0.0},
                          {"  waypoint zoom=inf", "zoom=inf", 60, 0.0},
                          {"  waypoint frames=99999999999", "frames=99999999999", 0, 1.5},
                          {"  waypoint move=$m", "move=$m", 60, 1.5}};
    for (const Case& c : cases) {
        const Doc d = read(QStringLiteral("path_start x=1\npath_begin\n%1\npath_end\n").arg(c.line));
        ASSERT_EQ(d.list.points.size(), 2u) << c.line;
        EXPECT_EQ(d.list.points[1].frames, c.frames) << c.line;
        EXPECT_EQ(d.list.points[1].zoom, c.zoom) << c.line;
        ASSERT_EQ(d.report.unheld.size(), 1u) << c.line;
        EXPECT_EQ(d.report.unheld[0].line, 3);
        EXPECT_EQ(d.report.unheld[0].token, c.token);
        EXPECT_TRUE(d.report.guarded());
        EXPECT_EQ(flybyReadNote(d.report), QStringLiteral("Line 3: the path editor cannot hold \"%1\"").arg(c.token));
    }
    // x=$a, y=$b and frames=1.5 are three findings; the note names the first and counts the other
    // two.
    const Doc many = read("path_start x=$a y=$b\npath_begin\n  waypoint frames=1.5\npath_end");
    EXPECT_EQ(flybyReadNote(many.report), "Line 1: the path editor cannot hold \"x=$a\" (+2 more)");
    EXPECT_TRUE(flybyReadNote(read(kExample).report).isEmpty());
}

TEST(FlybyPathText, KeptCodeComesBackVerbatimAndBlockCommentsGo) {
    // Blank lines at the ends of the kept code are trimmed, while its inner lines keep their
    // indentation. Inside the block the comment has no field to go to, so writing loses it.
    const Doc d = read(
        "path_start x=1 y=2\n\n\nsetfps 30\n  # keep me\n\npath_begin\n# dropped\n  waypoint x=3\npath_end\n\n"
        "moveto 1 2 3\n\n");
    EXPECT_EQ(d.path.beforeCode, "setfps 30\n  # keep me");
    EXPECT_EQ(d.path.afterCode, "moveto 1 2 3");
    const QString out = d.write();
    EXPECT_FALSE(out.contains("# dropped"));
    EXPECT_TRUE(out.contains("path_start version=1 fps=24 x=1 y=2 zoom=1.000 ease=inout\nsetfps 30\n  # keep me\n"
                             "path_begin\n  waypoint x=3"));
    EXPECT_TRUE(out.endsWith("path_end\nmoveto 1 2 3\n"));
}

TEST(FlybyPathText, CommentBlocksAreHandedOutOnce) {
    // Empty text gives the default path at the centre of 4000x3000. Not const, since
    // flybyScriptForEditor sets commentsShown in the path.
    Doc d = read("", false);
    EXPECT_FALSE(d.path.commentsShown);
    ASSERT_EQ(d.list.points.size(), 1u);
    EXPECT_EQ(d.list.points[0].x, 2000.0);
    EXPECT_EQ(d.write(), "path_start version=1 fps=24 x=2000 y=1500 zoom=1.000 ease=inout\npath_begin\npath_end\n");
    d.list.points.push_back(FlybyPoint{});
    // The order counts: the first call puts the comment blocks in and sets commentsShown, so the
    // same call after it gives the bare script.
    const QString forEditor = flybyScriptForEditor(d.path, d.list.points);
    EXPECT_TRUE(d.path.commentsShown);
    EXPECT_EQ(flybyScriptForEditor(d.path, d.list.points), d.write());  // the second time without
    const QStringList lines = forEditor.split('\n');
    const QStringList expected = {
        "path_start version=1 fps=24 x=2000 y=1500 zoom=1.000 ease=inout",
        "",
        "# Here we can write code that we want to be executed",
        "# before the block we define in Interactive mode.",
        "",
        "# START Interactive Path block",
        "# ----------------------------",
        "path_begin",
        "# waypoint parameter values can be edited, but validate any changes",
        "# before switching back to the Interactive Editor",
        "",
        "  waypoint x=0 y=0 move=flyin frames=60 zoom=1.500 warp=30 ease=inout hold=0",
        "path_end",
        "# --------------------------",
        "# END Interactive Path block",
        "",
        "# Here we can write code that we want to be executed",
        "# after the block we define in Interactive mode.",
        ""};
    EXPECT_EQ(lines, expected);
    // Back from the script editor: START and END stay as kept code, the
    // waypoint comment goes, nothing is added again.
    Doc back = read(forEditor, true);
    EXPECT_TRUE(back.path.commentsShown);
    EXPECT_TRUE(back.path.beforeCode.startsWith("# Here we can write"));
    EXPECT_TRUE(back.path.afterCode.startsWith("# --------------------------\n# END"));
    // Asks for comments, yet START and END stay single: they come from the kept code and are not
    // added again. The waypoint comment was dropped on reading and is put back once here; without
    // the flag it is missing.
    const QString again = back.write(0, true);
    EXPECT_EQ(count(again, "# START Interactive Path block"), 1);
    EXPECT_EQ(count(again, "# END Interactive Path block"), 1);
    EXPECT_EQ(count(again, "# waypoint parameter values"), 1);
    EXPECT_EQ(count(back.write(), "# waypoint parameter values"), 0);
    EXPECT_EQ(read(back.write()).write(), back.write());
}

TEST(FlybyPathText, ScriptWithoutHeaderBecomesCodeAfterANewPath) {
    // "# Waypoint #1" is a comment and must not be taken for a waypoint line. With no path_start,
    // the whole text becomes the code after a new path whose start is the image centre, 640 / 2 =
    // 320 and 480 / 2 = 240.
    const QString plain = "# Waypoint #1\nmoveto 10 20 30\nzoomto 2 40\n";
    const Doc d = read(plain, true, 640, 480);
    ASSERT_EQ(d.list.points.size(), 1u);
    EXPECT_EQ(d.list.points[0].x, 320.0);
    EXPECT_EQ(d.list.points[0].zoom, 1.0);
    EXPECT_TRUE(d.path.beforeCode.isEmpty());
    EXPECT_EQ(d.path.afterCode, "# Waypoint #1\nmoveto 10 20 30\nzoomto 2 40");
    EXPECT_EQ(d.write(), "path_start version=1 fps=24 x=320 y=240 zoom=1.000 ease=inout\npath_begin\npath_end\n" + plain);
    // An empty point list writes the kept code run together.
    FlybyPath path;
    path.beforeCode = "a";
    path.afterCode = "b";
    EXPECT_EQ(fullFlybyScript(path, {}), "ab");
}

TEST(FlybyPathText, HeaderWithoutPathBeginReadsAsIfItStoodBeforeTheFirstWaypoint) {
    struct Case {
        const char* text;
        const char* before;
        int points;
        const char* after;
    };
    // Where path_begin is missing, the first waypoint or path_end ends the code before the block.
    // In the second text moveto stands between two waypoints and lands in neither part; in the
    // last, with no waypoint and no path_end, both lines count as code before.
    const Case cases[] = {
        {"path_start x=1\nsetfps 30\n  waypoint x=5\n  waypoint x=6\npath_end\nzoomto 2 3", "setfps 30", 3, "zoomto 2 3"},
        {"path_start x=1\n  waypoint x=5\nmoveto 1 2 3\n  waypoint x=6", "", 3, ""},
        {"path_start x=1\nsetfps 30\npath_end\nzoomto 2 3", "setfps 30", 1, "zoomto 2 3"},
        {"path_start x=1\nsetfps 30\nzoomto 2 3", "setfps 30\nzoomto 2 3", 1, ""},
    };
    for (const Case& c : cases) {
        const Doc d = read(c.text);
        EXPECT_EQ(d.path.beforeCode, c.before) << c.text;
        EXPECT_EQ(int(d.list.points.size()), c.points) << c.text;
        EXPECT_EQ(d.path.afterCode, c.after) << c.text;
        const QString out = d.write();
        // The start point is on the path_start line, hence one waypoint line fewer than points.
        EXPECT_EQ(count(out, "waypoint"), c.points - 1) << out.toStdString();
        const Doc again = read(out);
        EXPECT_EQ(again.list.points, d.list.points);
        EXPECT_EQ(again.write(), out);
    }
}

// Every line lands in the model, in the kept code, or in the report that
// the editor names before an edit would drop it.
TEST(FlybyPathText, LinesWithoutAPlaceInThePathAreReported) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<int> unplaced;   // 1-based lines
        const char* after;
    };
    const Case cases[] = {
        {"code after the waypoints without path_begin is kept",
         "path_start x=1\n  waypoint x=5\nzoom 2 30\nmoveto 5 5 20", {}, "zoom 2 30\nmoveto 5 5 20"},
        {"code between waypoints without path_begin",
         "path_start x=1\n  waypoint x=5\nmoveto 1 2 3\n  waypoint x=6\nzoom 2 3", {3}, "zoom 2 3"},
        {"code and comments inside a block", "path_start\npath_begin\n  # slow\n  waypoint x=5\n\n  zoom 3 1\npath_end",
         {3, 6}, ""},
        {"a block left open keeps what follows its last waypoint",
         "path_start\npath_begin\n  waypoint x=5\nzoom 3 1\n", {}, "zoom 3 1"},
        {"lines before the header are kept above it", "setfps 30\n\npath_start\npath_begin\npath_end", {}, ""},
        {"a block without a header", "path_begin\n  waypoint x=5\npath_end\nzoom 2 3", {2}, "zoom 2 3"},
        {"the editor's own waypoint comment",
         "path_start\npath_begin\n# waypoint parameter values can be edited, but validate any changes\n"
         "# before switching back to the Interactive Editor\n\n  waypoint x=5\npath_end",
         {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Doc d = read(c.text);
        std::vector<int> lines;
        for (const FlybyUnplacedLine& l : d.report.unplaced) lines.push_back(l.line);
        EXPECT_EQ(lines, c.unplaced);
        EXPECT_EQ(d.path.afterCode, c.after);
        EXPECT_EQ(d.report.guarded(), !c.unplaced.empty());
        if (!c.unplaced.empty())
            EXPECT_TRUE(flybyReadNote(d.report).startsWith(
                QStringLiteral("Line %1: the path editor cannot hold the line \"").arg(c.unplaced.front())))
                << flybyReadNote(d.report).toStdString();
        // What the writer makes of it reads back with nothing to report.
        EXPECT_FALSE(read(d.write()).report.guarded()) << d.write().toStdString();
    }
    // Code above the header has a part of its own, headCode, and is written back above path_start;
    // the blank line between them goes.
    const Doc head = read("# my flight\nsetfps 30\n\npath_start x=4\npath_begin\n  waypoint x=9\npath_end\n");
    EXPECT_EQ(head.path.headCode, "# my flight\nsetfps 30");
    EXPECT_TRUE(head.write().startsWith("# my flight\nsetfps 30\npath_start version=1 ")) << head.write().toStdString();
    EXPECT_FALSE(head.write(1, false, 1).contains("setfps"));   // a window carries no kept code
    // The details list each finding by line, values and lines in script order.
    const Doc both = read("path_start\npath_begin\n  note\n  waypoint x=5 frames=2.5\n  waypoint x=$a\npath_end");
    EXPECT_EQ(flybyReadDetails(both.report, 8),
              "Line 3: the line \"note\"\nLine 4: \"frames=2.5\"\nLine 5: \"x=$a\"");
    EXPECT_EQ(flybyReadDetails(both.report, 2), "Line 3: the line \"note\"\nLine 4: \"frames=2.5\"\n... and 1 more");
}

TEST(FlybyPathText, AWindowCarriesWhatIsInForceAtItsFirstPoint) {
    FlybyPath path;
    path.fps = 24;
    path.beforeCode = "setfps 30";
    path.afterCode = "zoomto 2 10";
    // Points 0 and 1 come before the window and still shape its header: the zoom of 2 and the amp
    // of 3 come from point 1, and its fps_before of 12.4 replaces the path's 24 and is rounded to
    // 12. Point 2 overrides the roll with -30 and the sway with 45, and adds the period of 20 from
    // its after options.
    std::vector<FlybyPoint> pts(5);
    pts[0].zoom = 1.0;
    pts[0].roll = {true, 5.0};
    pts[0].sway_before = {true, 10.0};
    pts[1].move = FlybyPointZoomTo;
    pts[1].zoom = 2.0;
    pts[1].fps_before = {true, 12.4};
    pts[1].amp_after = {true, 3.0};
    pts[2].move = FlybyPointMoveTo;
    pts[2].zoom = 9.0;  // a move to keeps the zoom in force
    pts[2].x = 100;
    pts[2].y = 200;
    pts[2].hold = 7;
    pts[2].ease = 0;
    pts[2].roll = {true, -30.0};
    pts[2].sway_before = {true, 45.0};
    pts[2].period_after = {true, 20.0};
    // Point 2 becomes path_start and point 3 the one waypoint; point 4 is left out. A window
    // carries neither kept code nor comment blocks, though comments is true here.
    const QString w = buildFlybyScript(path, pts, 2, true, 3);
    EXPECT_EQ(w, "path_start version=1 fps=12 x=100 y=200 zoom=2.000 ease=linear hold=7 roll=-30 sway=45 amp=3 "
                 "period=20\npath_begin\n"
                 "  waypoint x=0 y=0 move=flyin frames=60 zoom=1.500 warp=30 ease=inout hold=0\npath_end\n");
    // Bounds out of range give the whole path with its kept code.
    EXPECT_EQ(buildFlybyScript(path, pts, 9, false, 99), fullFlybyScript(path, pts));
    EXPECT_TRUE(fullFlybyScript(path, pts).contains("setfps 30\npath_begin"));
}

qve::FlightPath sampleFlight() {
    qve::FlightPath f;
    f.fps = 30;
    qve::FlightWaypoint w;
    w.posX = 0.1;
    w.posZ = -0.5;
    w.lookZ = 0.5;
    w.frames = 48;
    w.comment = "# first leg";
    f.waypoints.push_back(w);
    w.posX = -0.2;
    // w is used again for the second leg; without the clear, the comment would be written twice.
    w.comment.clear();
    f.waypoints.push_back(w);
    return f;
}

TEST(FlybyPathText, ThreeDFlightsGoThroughTheEngine) {
    const QString text = QString::fromStdString(qve::writeFlightPath(sampleFlight()));
    Doc d = read(text, false, 1500, 1000);
    EXPECT_TRUE(d.path.is3D);
    EXPECT_TRUE(d.path.commentsShown);
    EXPECT_FALSE(d.report.guarded());
    // Two waypoints, and three canvas points because the start camera is mirrored too.
    EXPECT_EQ(d.path.flight.waypoints.size(), 2u);
    EXPECT_EQ(d.list.points.size(), 3u);
    EXPECT_EQ(d.write(), text);

    // The engine does not accept this waypoint. The path still counts as 3D, no waypoint of it is
    // kept, and the start camera stands at posZ -0.96; the engine's message goes into the note.
    Doc bad = read("path_start version=1 mode=3d fps=24\npath_begin\n  waypoint pos=0,0,-1\npath_end\n");
    EXPECT_TRUE(bad.path.is3D);
    EXPECT_TRUE(bad.report.guarded());
    EXPECT_TRUE(bad.path.flight.waypoints.empty());
    EXPECT_EQ(bad.path.flight.start.posZ, -0.96);
    EXPECT_EQ(flybyReadNote(bad.report), "3D flight path - not compiling: " + bad.report.flightError);
    EXPECT_FALSE(bad.report.flightError.isEmpty());
    // Then a 2.5D script switches back.
    d = read(kExample);
    EXPECT_FALSE(d.path.is3D);
}

} // namespace
