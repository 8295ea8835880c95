// The flyby timing and bucket checks against subjects with a real fault put
// in: an editor opening that moves a depth input, and bucket ladders that
// are wrong in each way a ladder can be; a sound window must pass.
#include "mainwindow/main_window.h"

#include "app/dialogs.h"
#include "editors/flyby_editor.h"
#include "mainwindow/playback_cache.h"
#include "tests/mainwindow/star_field.h"

#include <QEvent>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Builds the project that the opening test loads: a synthetic 160 by 120 star field with three
// channels is written to disk, loaded into a temporary window and saved. That window is gone on
// return, so the window under test gets its state from the file alone. The caller's directory must
// outlive each use of the returned path.
QString savedProject(const QTemporaryDir& dir) {
    const qve::Image field = mwtest::starField(160, 120, 3, mwtest::latticeStars(160, 120, 4, 3));
    // Declared before the window and so destroyed after it, which keeps the answerer alive through
    // the load, the save and the window's destruction.
    Dialogs::ScriptedAnswerer answers;
    MainWindow window;
    window.loadImageFromPath(mwtest::writeFieldXisf(dir, "field.xisf", field));
    const QString path = dir.filePath("field.qvproj");
    window.doSaveProject(path);
    return path;
}

// Moves a depth input whenever the watched window is shown: an editor
// whose opening would make the depth map rebuild.
class DepthNudgeOnShow : public QObject {
public:
    // Keeps only a reference, so the window must outlive this filter; the test declares the window
    // first for that reason.
    explicit DepthNudgeOnShow(MainWindow& window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Adds to the value instead of setting it, so each Show really moves the input, whatever
        // the project had stored.
        if (event->type() == QEvent::Show) window_.parameters().smoothness += 0.5f;
        // The base filter returns false, so the editor still receives the event and opens as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& window_;
};

TEST(FlybyOpenCheck, AnOpeningThatMovesTheDepthKeyFails) {
    QTemporaryDir dir;
    const QString project = savedProject(dir);
    ASSERT_TRUE(QFileInfo::exists(project));
    struct Case {
        const char* name;
        bool nudge;
        // The exact count, so a finding beyond the listed ones fails the case as well.
        int failures;
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"sound", false, 0,
         {"  depth key changed by open? ... NO - so cachedDepth() is a lookup, no rebuild\n",
          "  depth still cached after open  YES\n"}},
        {"opening moves a depth input", true, 3,
         {"  depth key changed by open? ... YES - IT WOULD REBUILD\n", "  depth still cached after open  NO\n",
          "  FAIL: opening the flyby editor changed the depth key\n",
          "  FAIL: the depth map is no longer current after opening the editor\n",
          "  FAIL: the depth map was rebuilt after it was built up front ("}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow window;
        DepthNudgeOnShow nudge(window);
        if (c.nudge) {
            // The editor the window will open, already made, with the fault.
            auto* editor = new FlybyEditor(nullptr);
            // Installed before the check runs, so the first Show of the editor is already caught.
            editor->installEventFilter(&nudge);
            window.toolWindowSlot(0) = editor;
        }
        QString report;
        EXPECT_EQ(window.selftestFlybyOpen(project, &report), c.failures) << report.toStdString();
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << line << "\n" << report.toStdString();
        // The editor the check opened is hidden again.
        ASSERT_NE(window.flybyEditorWindow(), nullptr);
        EXPECT_FALSE(window.flybyEditorWindow()->isVisible());
        // Ends the nudging while editor, filter and window all still exist.
        if (c.nudge) window.flybyEditorWindow()->removeEventFilter(&nudge);
    }
}

// Each ladder's fault and the findings it must give.
struct LadderCase {
    const char* name;
    // Takes the base fraction and the zoom and returns the bucket scale. It is a plain function
    // pointer, so a lambda given here cannot capture anything.
    double (*ladder)(double, double);
    // May exceed the number of listed lines: the ladder that stays at the base fraction gives 9
    // failures, of which five lines are named.
    int failures;
    std::vector<const char*> lines;
};

TEST(BucketLadderCheck, EveryKindOfWrongLadderIsFound) {
    // The expected lines follow from a base fraction of 0.25 doubled once for each started power
    // of two. Zoom 1.5 has log2 of about 0.58, rounded up to 1, so it wants 0.5; zoom 3 rounds up
    // to 2 and wants 1. Rounding down instead gives 0.25 and 0.5, one rung short at both.
    const LadderCase cases[] = {
        {"sound", bucketScaleForZoom, 0, {}},
        {"base fraction at every zoom", [](double p, double) { return p; }, 9,
         {"  FAIL: zoom 1.5 -> scale 0.25, want 0.5\n", "  FAIL: zoom 1.5 is under-covered\n",
          "  FAIL: zoom 3 -> scale 0.25, want 1\n", "  FAIL: zoom 4 is under-covered\n",
          "  FAIL: a huge zoom must cap at native\n"}},
        {"an exact power of two rounded up",
         [](double p, double z) {
             // Differs from a sound ladder only at exact powers of two. Zoom 2 has log2 of 1, so
             // floor plus one gives 2 and a scale of 1 where 0.5 is wanted. Zoom 1.5 still gives
             // 0.5, and at zoom 4 the cap hides the extra doubling, which leaves a single failure.
             return z <= 1.0 ? p : std::min(1.0, std::ldexp(p, int(std::floor(std::log2(z))) + 1));
         },
         1, {"  FAIL: zoom 2 -> scale 1, want 0.5\n"}},
        {"one rung short",
         [](double p, double z) { return z <= 1.0 ? p : std::min(1.0, std::ldexp(p, int(std::floor(std::log2(z))))); }, 4,
         {"  FAIL: zoom 1.5 -> scale 0.25, want 0.5\n", "  FAIL: zoom 1.5 is under-covered\n",
          "  FAIL: zoom 3 -> scale 0.5, want 1\n", "  FAIL: zoom 3 is under-covered\n"}},
        {"no cap at native",
         [](double p, double z) { return z <= 1.0 ? p : std::ldexp(p, int(std::ceil(std::log2(z) - 1e-9))); }, 1,
         {"  FAIL: a huge zoom must cap at native\n"}},
    };
    for (const LadderCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString report;
        EXPECT_EQ(MainWindow::selftestBucketLadder(c.ladder, &report), c.failures) << report.toStdString();
        for (const char* line : c.lines) EXPECT_TRUE(report.contains(line)) << line << "\n" << report.toStdString();
        EXPECT_TRUE(report.endsWith("  ladder: covers every zoom, equals f at zoom <= 1\n"));
        // Ties the count to the text: each counted failure has its own FAIL line, including those
        // the row does not name.
        EXPECT_EQ(report.count("  FAIL: "), c.failures);
    }
}

TEST(BucketsCheck, ASoundWindowPassesAndLetsTheBucketsGo) {
    QTemporaryDir dir;
    const qve::Image field = mwtest::starField(160, 120, 3, mwtest::latticeStars(160, 120, 4, 3));
    MainWindow window;
    QString report;
    EXPECT_EQ(window.selftestBuckets(mwtest::writeFieldXisf(dir, "field.xisf", field), &report), 0)
        << report.toStdString();
    EXPECT_TRUE(report.endsWith("  memory: 4 buckets held after asking for 5\n"
                                "  RESULT: buckets cover every zoom and sharpen what they should\n"))
        << report.toStdString();
    // The buckets made for the check must not stay behind in the window's playback state.
    EXPECT_TRUE(window.playback().buckets.empty());
}

// A check runs with no report too and keeps its count.
TEST(FlybyWindowChecks, WithoutAReportOnlyTheCountIsKept) {
    QTemporaryDir dir;
    // Neither this file nor the project below is ever created, so each check fails at its input
    // and must count exactly one failure.
    const QString missing = dir.filePath("missing.xisf");
    const std::function<int(MainWindow&)> checks[] = {
        [&](MainWindow& w) { return w.selftestFlybyOpen(dir.filePath("missing.qvproj"), nullptr); },
        [&](MainWindow& w) { return w.selftestLiveFlyby(missing, nullptr); },
        [&](MainWindow& w) { return w.selftestBuckets(missing, nullptr); },
    };
    for (const auto& check : checks) {
        // A fresh window for each check, so nothing left by one failed load can affect the next.
        MainWindow window;
        EXPECT_EQ(check(window), 1);
    }
}

}  // namespace
