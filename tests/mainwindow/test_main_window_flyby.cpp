// The document's flyby: scripts and 3D flight paths applied from files and
// editors, compiled with the circular fallback, played from the cache, and
// the script, depth and coordinate editors opened on the document.
#include "animation/flyby_script.h"
#include "animation/gpu_flight_renderer.h"
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "app/settings.h"
#include "editors/depth_editor_window.h"
#include "editors/flyby_editor.h"
#include "editors/script_editor.h"
#include "mainwindow/export_budget.h"
#include "mainwindow/main_window.h"
#include "mainwindow/playback_cache.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using mwtest::fire;

// The cast comes before the shift because 8 << 30 does not fit a 32-bit int; the result is
// 8589934592. A fixed answer keeps the real free memory of the machine out of the results.
uint64_t plentyOfMemory() { return uint64_t(8) << 30; }

// Several tests depend on these exact numbers: 12 is asserted as the rate, x=40 is scaled to 80 by
// the converter test, and "fps=12" and "x=60" are replaced as text. QString::replace leaves the
// text unchanged when nothing matches, so a number edited here must be edited there too.
const char* kPathScript =
    "path_start x=40 y=30 zoom=1 ease=linear hold=1 fps=12\n"
    "path_begin\n"
    "waypoint x=60 y=30 move=moveto frames=3 zoom=2 warp=0 ease=linear hold=1\n"
    "path_end\n";

// The rate of 15 is asserted, and "width=64" and "depth_scale=0.3" are replaced as text to change
// one part of the flight at a time. Keep these spellings in step with those replacements.
const char* kFlight =
    "path_start mode=3d fps=15 pos=0,0,-2\n"
    "render width=64 height=40\n"
    "scene particles=2000 depth_scale=0.3\n"
    "path_begin\n"
    "waypoint pos=0,0,-1.5 frames=4 ease=linear\n"
    "path_end\n";

// Member order matters: members are destroyed in reverse, so the window goes before the temporary
// directory its files were loaded from.
struct FlybyWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    // Pass false when the test has stored settings that the window must start with; clearing them
    // here would wipe them out. The settings and the memory reader are both in place before the
    // window is constructed.
    explicit FlybyWindow(bool freshSettings = true) {
        if (freshSettings) clearSettings();
        setMemAvailableReader(&plentyOfMemory);
        window = std::make_unique<MainWindow>();
        window->resize(900, 600);
        Dialogs::ScriptedAnswerer answers;
        // The 96x64 size is relied on elsewhere: the amplitude test compiles its expected program
        // for it, and the reference width and the converter's message are checked against it.
        window->loadImageFromPath(mwtest::writePng(dir, "frame.png", 96, 64));
    }
    // A destructor body runs before the members are destroyed, so the reader is already reset
    // while the window still exists.
    ~FlybyWindow() { setMemAvailableReader(nullptr); }
    MainWindow& w() { return *window; }
    QString write(const QString& name, const QByteArray& text) { return mwtest::writeBytes(dir, name, text); }
    // Finds an action by its visible text with the '&' mnemonic markers removed. Only direct
    // entries of a top-level menu are searched, not submenus, and the text must match in full,
    // dots included. A miss gives nullptr, which many callers here trigger without a check, so a
    // renamed menu entry has to be renamed in the tests as well.
    QAction* menuAction(const QString& menu, const QString& text) {
        for (QAction* top : window->menuBar()->actions())
            if (top->text().remove('&') == menu)
                for (QAction* a : top->menu()->actions())
                    if (a->text().remove('&') == text) return a;
        return nullptr;
    }
};

// An empty script and an unparsable one must end the same way: not an empty program, but a circle
// of exactly wiggleFrames frames.
TEST(Flyby, TheProgramCompilesAScriptOrFallsBackToTheCircle) {
    FlybyWindow fw;
    struct Case {
        const char* script;
        bool fallback;
    } cases[] = {{kPathScript, false}, {"", true}, {"this is no script", true}};
    for (const Case& c : cases) {
        fw.w().flybyScriptText() = QString::fromLatin1(c.script);
        fw.w().rebuildFlybyProgram();
        EXPECT_FALSE(fw.w().isFlybyFlight3D());
        const auto& frames = fw.w().playback().flybyFrames;
        if (c.fallback) {
            EXPECT_EQ(int(frames.size()), fw.w().parameters().wiggleFrames) << c.script;
        } else {
            ASSERT_FALSE(frames.empty());
            // Waypoint 1 tells a compiled path from the circle, whose frames carry -1.
            EXPECT_EQ(frames.front().waypoint, 1);
            EXPECT_EQ(frames.front().fps, 12);
        }
    }
    // The last case left an unparsable text and its fallback frames behind. Only the text is
    // replaced here, with no rebuild, so the 12 is found without compiling the new script into
    // playback first.
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    EXPECT_EQ(fw.w().scriptFps(), 12);
}

// The loop amplitude handed to the compiler follows the continuous-loop and
// ongoing-wiggle switches: -1 without the loop, the wiggle amplitude with
// both, 0 with the loop alone. A closed path is completed to the end of its
// sway cycle only for a positive amplitude (its own or the one passed), so
// each row tells the three values apart.
TEST(Flyby, TheLoopAmplitudeFollowsTheLoopAndWiggleSwitches) {
    struct Case {
        bool loop, wiggle;
        const char* script;
        double amplitude;  // what the window must pass; NaN: the wiggle amplitude
        bool completed;    // the closed path gains the frames of its sway cycle
    } cases[] = {
        {false, true, "amp 2\nupdate\nupdate\n", -1.0, false},  // the script's own amplitude needs the loop
        {false, false, "amp 2\nupdate\nupdate\n", -1.0, false},
        {true, false, "update\nupdate\n", 0.0, false},
        {true, false, "amp 2\nupdate\nupdate\n", 0.0, true},  // 0, not -1: the script's amplitude counts
        {true, true, "update\nupdate\n", std::nan(""), true},  // the wiggle amplitude, not 0
    };
    for (const Case& c : cases) {
        // Each row starts from empty settings, so the switches of one row cannot leak into the
        // next. Both switches are stored before the window is made, which is why the fixture is
        // told not to clear them again.
        clearSettings();
        setFlybyContinuousLoop(c.loop);
        setOngoingWiggle(c.wiggle);
        FlybyWindow fw(false);
        qve::QVParams& p = fw.w().parameters();
        // 2.5 differs from -1, from 0 and from the script's own amplitude of 2, so a mix-up of
        // these values can show. It is also exact in float, so widening it to double changes
        // nothing.
        p.wiggleAmplitude = 2.5f;
        fw.w().flybyScriptText() = QString::fromLatin1(c.script);
        fw.w().rebuildFlybyProgram();
        const std::vector<FlybyFrame>& got = fw.w().playback().flybyFrames;

        // NaN marks the rows that expect the wiggle amplitude. It has to be tested with isnan,
        // since NaN compares unequal even to itself.
        const double amplitude = std::isnan(c.amplitude) ? double(p.wiggleAmplitude) : c.amplitude;
        std::vector<qve::QVFlybyError> errors;
        // The expected program comes from calling the compiler directly with the amplitude of the
        // row. Rate and frame count fall back to 24 and 12 when the parameters are not positive;
        // the window's frames can match only if it resolves them to the same values.
        const qve::QVFlybyProgram want = qve::QVFlybyScript::Compile(
            c.script, 96, 64, p.wiggleFps > 0 ? p.wiggleFps : 24, errors, p.wiggleFrames > 0 ? p.wiggleFrames : 12,
            amplitude, p.flybyFrameW, p.flybyFrameH);
        // The same script at amplitude -1 gives the length without a completed sway cycle, the
        // baseline that tells whether frames were added.
        const size_t plain = qve::QVFlybyScript::Compile(c.script, 96, 64, p.wiggleFps > 0 ? p.wiggleFps : 24,
                                                         errors, p.wiggleFrames > 0 ? p.wiggleFrames : 12, -1.0,
                                                         p.flybyFrameW, p.flybyFrameH)
                                 .frames.size();
        ASSERT_TRUE(want.ok) << c.script;
        const std::string row = std::string(c.script) + (c.loop ? " loop" : " no loop") +
                                (c.wiggle ? " wiggle" : " no wiggle");
        ASSERT_EQ(got.size(), want.frames.size()) << row;
        // Both sides are booleans: a completed row must be strictly longer than the baseline, the
        // others must not be. For example, "amp 2" with the loop alone passes 0 and grows, while
        // the same script without the loop passes -1 and keeps its plain length.
        EXPECT_EQ(got.size() > plain, c.completed) << row;
        // Equal lengths alone would not show that the frames are the same, so the phase is
        // compared frame by frame.
        for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i].phase, want.frames[i].phase) << row << i;
    }
}

// The build counter shows when the point cloud is made anew: 1 after the first compile, still 1
// after an identical rebuild and after a change of render width, 2 once depth_scale changes. The
// last part then feeds in a flight that cannot be compiled.
TEST(Flyby, AFailed3DCompileKeepsTheFramesAndClearsThePoses) {
    FlybyWindow fw;
    fw.w().recomputePlaybackScene();
    fw.w().flybyScriptText() = QString::fromLatin1(kFlight);
    fw.w().rebuildFlybyProgram();
    ASSERT_TRUE(fw.w().isFlybyFlight3D());
    EXPECT_EQ(fw.w().playback().compiledFlight.fps, 15);
    EXPECT_FALSE(fw.w().playback().compiledFlight.frames.empty());
    EXPECT_FALSE(fw.w().playback().flightScene.points.empty());
    EXPECT_EQ(fw.w().playback().flightSceneBuilds, 1);
    fw.w().rebuildFlybyProgram();  // nothing changed: the cloud stays
    EXPECT_EQ(fw.w().playback().flightSceneBuilds, 1);
    QString renderOnly = QString::fromLatin1(kFlight);
    renderOnly.replace("width=64", "width=80");
    fw.w().flybyScriptText() = renderOnly;
    fw.w().rebuildFlybyProgram();
    EXPECT_EQ(fw.w().playback().flightSceneBuilds, 1);
    // Starts from the text already compiled, so depth_scale is the only difference and the rise to
    // 2 can be put down to it alone.
    QString deeper = renderOnly;
    deeper.replace("depth_scale=0.3", "depth_scale=0.5");
    fw.w().flybyScriptText() = deeper;
    fw.w().rebuildFlybyProgram();
    EXPECT_EQ(fw.w().playback().flightSceneBuilds, 2);

    // This must be a copy: a reference would follow the rebuild below, and the size check would
    // compare the vector with itself.
    const std::vector<FlybyFrame> before = fw.w().playback().flybyFrames;
    fw.w().flybyScriptText() = "path_start mode=3d\npath_begin\nwaypoint pos=0,0,1 frames=2000000\npath_end\n";
    fw.w().rebuildFlybyProgram();
    // The text still says mode=3d, so the flag follows the outcome of the compile and not the
    // wording of the script.
    EXPECT_FALSE(fw.w().isFlybyFlight3D());
    EXPECT_TRUE(fw.w().playback().compiledFlight.frames.empty());
    EXPECT_EQ(fw.w().playback().flybyFrames.size(), before.size());
}

// Applying with play=false during playback replaces the compiled program but leaves the cached
// frames and their key alone. Only play=true fills the cache again from the new program.
TEST(Flyby, ApplyWithoutPlayWhilePlayingRecompilesOnly) {
    FlybyWindow fw;
    fw.w().playFlyby()->trigger();
    ASSERT_TRUE(fw.w().playFlyby()->isChecked());
    // Key and frame count are taken by value before the apply, to be compared with the cache
    // afterwards.
    const QString key = fw.w().playback().cache.key;
    const size_t cached = fw.w().playback().cache.frames.size();
    ASSERT_EQ(fw.w().playback().flybyFrames.front().waypoint, -1);  // the circular fallback
    // Playback has been started by now, so the flag is cleared here to make sure that what is read
    // below comes from the apply calls alone.
    fw.w().setModified(false);
    fw.w().applyFlybyScript(fw.w().flybyScriptText(), false);  // the same text: nothing
    EXPECT_FALSE(fw.w().isModified());
    fw.w().applyFlybyScript(QString::fromLatin1(kPathScript), false);
    EXPECT_TRUE(fw.w().isModified());
    EXPECT_EQ(fw.w().statusBar()->currentMessage(), "Flyby path applied.");
    ASSERT_FALSE(fw.w().playback().flybyFrames.empty());
    EXPECT_EQ(fw.w().playback().flybyFrames.front().waypoint, 1);  // recompiled: the fallback has none
    EXPECT_EQ(fw.w().playback().cache.frames.size(), cached);  // the cache stays
    EXPECT_EQ(fw.w().playback().cache.key, key);
    EXPECT_EQ(fw.w().flybyReferenceWidth(), 96);

    // With play, playback restarts on the new program; the timeline names
    // the waypoint of the frame shown.
    fw.w().applyFlybyScript(QString::fromLatin1(kPathScript) + "\n", true);
    // The text applied with play differs from the previous one only by a trailing newline, which
    // is enough to make it a different string. An identical text was ignored above.
    ASSERT_TRUE(fw.w().playFlyby()->isChecked());
    // After the apply without play the cache still had the old count; now it matches the program,
    // which shows that it was refilled.
    EXPECT_EQ(fw.w().playback().cache.frames.size(), fw.w().playback().flybyFrames.size());
    // Firing the timer by hand advances playback without waiting for real time, so the readout can
    // be checked at once.
    fire(fw.w().animationTimer());
    EXPECT_TRUE(fw.w().timelineReadout()->text().endsWith(", p1)")) << fw.w().timelineReadout()->text().toStdString();
}

// A preview that starts at a later point compiles only the rest of the path, whose own numbering
// begins at 1 again. The offset restores the document's numbers: waypoint 1 plus offset 2 is shown
// as point 3 in the status bar and as p3 in the timeline. Stopping ends the preview state.
TEST(Flyby, PlayFromAChosenPointOffsetsThePointNumbers) {
    FlybyWindow fw;
    fw.w().previewFlybyFromHere(QString::fromLatin1(kPathScript), 2);
    ASSERT_TRUE(fw.w().playFlyby()->isChecked());
    EXPECT_TRUE(fw.w().playback().pointPreviewActive);
    EXPECT_EQ(fw.w().playback().pointNumberOffset, 2);
    EXPECT_EQ(fw.w().statusBar()->currentMessage(), "Flyby playing from point 3...");
    fw.w().onTimelineSeek(0);
    EXPECT_TRUE(fw.w().timelineReadout()->text().endsWith(", p3)")) << fw.w().timelineReadout()->text().toStdString();
    fw.w().onStopClicked();
    EXPECT_FALSE(fw.w().playback().pointPreviewActive);
}

TEST(Flyby, LoadFlybyScriptOpensTheScriptEditorAndTheRecentRowReopensIt) {
    FlybyWindow fw;
    const QString path = fw.write("path.qvsc", kPathScript);
    fw.w().setModified(false);
    {
        // The scope limits the scripted answers to this one load; later steps create their own
        // answerers and count what those were asked.
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::files({path}));
        QAction* load = fw.menuAction("Edit", "Load flyby script...");
        ASSERT_TRUE(load);
        load->trigger();
    }
    EXPECT_EQ(fw.w().flybyScriptText(), QString::fromLatin1(kPathScript));
    // Loading a script replaces the document's text yet leaves the modified flag down, unlike
    // applyFlybyScript with a new text, which raises it.
    EXPECT_FALSE(fw.w().isModified());
    EXPECT_EQ(fw.w().statusBar()->currentMessage(), "Loaded flyby script: path.qvsc");
    ASSERT_TRUE(fw.w().scriptEditorWindow());
    EXPECT_TRUE(fw.w().scriptEditorWindow()->isVisible());
    EXPECT_EQ(fw.w().scriptEditorWindow()->script(), QString::fromLatin1(kPathScript));
    EXPECT_TRUE(QSettings().value("recent/scripts").toStringList().contains(path));

    // The text is emptied first; otherwise the check after the reopening would pass on what the
    // menu load left behind.
    fw.w().flybyScriptText().clear();
    fw.w().openRecentFile(path);
    EXPECT_EQ(fw.w().flybyScriptText(), QString::fromLatin1(kPathScript));

    // New hides the editor; the unreadable file is reported.
    {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::pressed(QMessageBox::Discard));
        fw.w().newDocument();
    }
    EXPECT_FALSE(fw.w().scriptEditorWindow()->isVisible());
    Dialogs::ScriptedAnswerer answers;
    // No file of this name was written to the temporary directory, so the open fails. Exactly one
    // dialog must appear, with no second message from a later step.
    fw.w().loadFlybyScriptFile(fw.dir.filePath("missing.qvsc"));
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Open Flyby Script");
}

TEST(Flyby, LoadA3DFlightPathPlaysItOnTheCpuWithOneMessageAndClearsIt) {
    FlybyWindow fw;
    // The GPU preview is switched on so that playback has to try it first; the test then covers
    // the fall back to the CPU where no OpenGL is available.
    setGpu3dPreview(true);
    const QString path = fw.write("flight.qvsc", kFlight);
    {
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::files({path}));
        fw.menuAction("Edit", "Load 3D flight path...")->trigger();
        // Nothing pending means that the file answer was really used. A menu entry that never
        // asked for a file would leave it in the queue.
        EXPECT_EQ(answers.pending(), 0);
    }
    ASSERT_TRUE(fw.w().playFlyby()->isChecked());
    ASSERT_TRUE(fw.w().isFlybyFlight3D());
    const PlaybackFrameCache& cache = fw.w().playback().cache;
    EXPECT_EQ(cache.totalFrames, int(fw.w().playback().compiledFlight.frames.size()));
    // With a working GPU these two checks are skipped, while the ones on frame count, frame
    // contents and rate hold for either renderer.
    if (!fw.w().playback().gpu) {
        // Offscreen there is no OpenGL: the CPU renders every frame.
        EXPECT_FALSE(cache.gpuFrames);
        EXPECT_TRUE(fw.w().playback().gpuFailed);
    }
    for (const QImage& frame : cache.frames) EXPECT_FALSE(frame.isNull());
    fire(fw.w().animationTimer());
    EXPECT_EQ(fw.w().playbackFps(), 15);
    fw.w().preview()->pixmapItem()->pixmap().save(screenshotPath("flight_frame.png"));

    // Clearing the flight has to undo three things together: the 3D state, the running playback
    // and the point cloud.
    fw.menuAction("Edit", "Clear 3D flight path")->trigger();
    EXPECT_FALSE(fw.w().isFlybyFlight3D());
    EXPECT_FALSE(fw.w().playFlyby()->isChecked());
    EXPECT_TRUE(fw.w().playback().flightScene.points.empty());
}

// Covers two ways to be refused: a 3D path with 2000000 frames, which does not compile, and a
// valid-looking script without mode=3d. Either way one message is shown, playback stays off and
// the cache stays empty.
TEST(Flyby, HostileFlightPathsAreRefusedBeforeAnyFrameIsAllocated) {
    FlybyWindow fw;
    struct Case {
        QByteArray text;
        QString start;
    } cases[] = {
        {"path_start mode=3d\npath_begin\nwaypoint pos=0,0,1 frames=2000000\npath_end\n",
         "This path could not be compiled."},
        {"path_start x=1 y=1\n", "That script is not a 3D flight path"},
    };
    for (const Case& c : cases) {
        const QString path = fw.write("hostile.qvsc", c.text);
        Dialogs::ScriptedAnswerer answers;
        answers.push(Dialogs::Answer::files({path}));
        fw.w().loadFlight3DPath();
        // The first dialog is the file chooser, which takes the queued answer; the second is the
        // refusal. That is why the checks read index 1.
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[1].title, "3D flight");
        EXPECT_TRUE(answers.asked()[1].text.startsWith(c.start)) << answers.asked()[1].text.toStdString();
        EXPECT_FALSE(fw.w().playFlyby()->isChecked());
        EXPECT_TRUE(fw.w().playback().cache.frames.empty());
    }
}

// When the camera looks straight along y, a sideways direction worked out from the look vector and
// the vertical axis would have zero length. The offset must still be non-zero and lie on the x
// axis alone. Looking up, looking down and both eyes are covered.
TEST(Flyby, EyeOffsetsRunAlongXForAVerticalPose) {
    struct Case {
        double lookY, eye;
    } cases[] = {{1.0, 1.0}, {-1.0, 1.0}, {1.0, -1.0}};
    for (const Case& c : cases) {
        qve::Camera3D pose;
        pose.posX = pose.posY = pose.posZ = 0.0;
        pose.lookX = 0.0;
        pose.lookY = c.lookY;
        pose.lookZ = 0.0;
        const qve::Camera3D moved = eyePose(pose, 400, c.eye, 20.0, 0.96);
        EXPECT_NE(moved.posX, 0.0);
        EXPECT_DOUBLE_EQ(moved.posY, 0.0);
        EXPECT_DOUBLE_EQ(moved.posZ, 0.0);
        // The product tests both eyes with one rule: eye +1 needs a negative posX and eye -1 a
        // positive one, so it is below zero either way.
        EXPECT_LT(moved.posX * c.eye, 0.0);  // the left eye (+1) moves to -x
        EXPECT_DOUBLE_EQ(moved.lookY, c.lookY);
    }
}

TEST(Editors, TheScriptAndDepthEditorsOpenOnTheDocument) {
    FlybyWindow fw;
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    fw.menuAction("Window", "Script Editor...")->trigger();
    ASSERT_TRUE(fw.w().scriptEditorWindow());
    EXPECT_TRUE(fw.w().scriptEditorWindow()->isVisible());
    EXPECT_EQ(fw.w().scriptEditorWindow()->script(), QString::fromLatin1(kPathScript));
    // Apply from the editor reaches the document.
    emit fw.w().scriptEditorWindow()->applyRequested(QStringLiteral("zoom 2\n"), false);
    EXPECT_EQ(fw.w().flybyScriptText(), "zoom 2\n");

    ASSERT_TRUE(fw.w().controls().editDepthMap);
    QTest::mouseClick(fw.w().controls().editDepthMap, Qt::LeftButton);
    ASSERT_TRUE(fw.w().depthEditorWindow());
    EXPECT_TRUE(fw.w().depthEditorWindow()->isVisible());
    EXPECT_TRUE(fw.w().depthInUse());

    // Hidden first, so that being visible afterwards proves that the menu entry opened it and not
    // the earlier click on the button.
    fw.w().depthEditorWindow()->hide();
    fw.menuAction("Window", "Depth Modeling Editor...")->trigger();
    EXPECT_TRUE(fw.w().depthEditorWindow()->isVisible());

    // A new image hides and clears the depth editor.
    Dialogs::ScriptedAnswerer answers;
    answers.push(Dialogs::Answer::pressed(QMessageBox::Discard));
    answers.push(Dialogs::Answer::pressed(QMessageBox::No));
    fw.w().setModified(false);
    fw.w().loadImageFromPath(mwtest::writePng(fw.dir, "other.png", 80, 60));
    EXPECT_FALSE(fw.w().depthEditorWindow()->isVisible());
    // This fails only if depth is still in use while the output mode is 0; in another mode depth
    // may rightly remain in use.
    EXPECT_FALSE(fw.w().depthInUse() && fw.w().currentOutputMode() == 0);
}

TEST(Editors, FlybyEditorOpensOnTheDocumentFromTheToolbarAndTheMenu) {
    FlybyWindow fw;
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    fw.w().outputModeAction(0)->setChecked(true);  // the source view: no depth map built yet
    fw.w().setCurrentDepthCacheKey(QString());
    // The log has to exist before the editor is opened, or it could miss a progress window.
    mwtest::ProgressLog log;
    fw.menuAction("Window", "Flyby Editor...")->trigger();
    ASSERT_TRUE(fw.w().flybyEditorWindow());
    EXPECT_TRUE(fw.w().flybyEditorWindow()->isVisible());
    // The depth view is prepared behind a progress window once the editor shows.
    EXPECT_FALSE(log.saw("Building depth map..."));
    // Opening the editor only posts the depth work. Delivering the posted events by hand runs it
    // now, which is why the progress text is absent just before this call and present just after
    // it.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.saw("Building depth map..."));
    EXPECT_FALSE(fw.w().depthImage().empty());
    EXPECT_FALSE(fw.w().isSuppressingFlybyApply());
    EXPECT_TRUE(fw.w().depthInUse());
    // Switching to the script editor carries the editor's text.
    fw.w().openScriptEditor();
    EXPECT_FALSE(fw.w().flybyEditorWindow()->isVisible());
    EXPECT_TRUE(fw.w().scriptEditorWindow()->isVisible());
}

// While the window pushes the document's script into an editor, an apply
// request the editor sends back in the middle of that push is ignored; the
// same request sent after the push reaches the document.
template <class Editor>
void expectAnEchoDuringThePushIsIgnored(FlybyWindow& fw, const QString& menuText, Editor* (MainWindow::*editorOf)() const) {
    // The echo differs from both scripts pushed below, so if it ever reached the document the text
    // comparison would show it.
    const QString echo = QStringLiteral("zoom 3\nupdate\n");
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    // The first opening creates the editor, so that there are child widgets to attach to. It is
    // then hidden, so that the second opening pushes the changed script into an existing editor.
    fw.menuAction("Window", menuText)->trigger();
    QCoreApplication::sendPostedEvents();
    Editor* editor = (fw.w().*editorOf)();
    ASSERT_TRUE(editor) << menuText.toStdString();
    editor->hide();

    int echoes = 0;
    bool suppressedMeanwhile = false;
    const auto sendBack = [&] {
        // The post-increment lets only the first change through while still counting the later
        // ones. It also stops recursion, should the request sent back change a watched widget
        // again.
        if (echoes++) return;
        // Read before the request is emitted, so it records the state of the push itself and not
        // something the request left behind.
        suppressedMeanwhile = fw.w().isSuppressingFlybyApply();
        emit editor->applyRequested(echo, false);
    };
    std::vector<QMetaObject::Connection> hooks;
    // Text boxes and spin boxes are both watched, because which of them a push changes depends on
    // the editor. The template keyword is required since the type of the editor is a template
    // parameter.
    for (QPlainTextEdit* text : editor->template findChildren<QPlainTextEdit*>())
        hooks.push_back(QObject::connect(text, &QPlainTextEdit::textChanged, sendBack));
    for (QSpinBox* box : editor->template findChildren<QSpinBox*>())
        hooks.push_back(QObject::connect(box, &QSpinBox::valueChanged, sendBack));

    // A different script with a different rate, so that the push changes
    // the editor's text or its rate box.
    const QString pushed = QString::fromLatin1(kPathScript).replace("fps=12", "fps=20").replace("x=60", "x=70");
    // The document's text is set directly, not through applyFlybyScript, so the editor learns of
    // it only from the next opening.
    fw.w().flybyScriptText() = pushed;
    fw.w().setModified(false);
    // An old message could otherwise be taken for a sign that the echo was applied.
    fw.w().statusBar()->clearMessage();
    fw.menuAction("Window", menuText)->trigger();
    QCoreApplication::sendPostedEvents();
    // The lambda holds references to local variables, while the editors outlive this function; the
    // connections must be gone before it returns. Doing it here also keeps the request below from
    // being mixed with a hooked one.
    for (const auto& h : hooks) QObject::disconnect(h);
    // Without at least one echo the checks below would pass without having tested anything.
    ASSERT_GT(echoes, 0) << menuText.toStdString() << ": the push never reached the editor";
    EXPECT_TRUE(suppressedMeanwhile) << menuText.toStdString();
    EXPECT_FALSE(fw.w().isSuppressingFlybyApply()) << menuText.toStdString();
    EXPECT_EQ(fw.w().flybyScriptText(), pushed) << menuText.toStdString();
    EXPECT_FALSE(fw.w().isModified()) << menuText.toStdString();
    EXPECT_NE(fw.w().statusBar()->currentMessage(), "Flyby path applied.") << menuText.toStdString();

    // The very same request is now accepted, so it was ignored earlier because of its timing and
    // not its content.
    emit editor->applyRequested(echo, false);
    EXPECT_EQ(fw.w().flybyScriptText(), echo) << menuText.toStdString();
    EXPECT_TRUE(fw.w().isModified()) << menuText.toStdString();
    editor->hide();
}

// Both editors share one window. This works because the helper resets the document's script when
// it starts and hides its editor when it ends.
TEST(Editors, AnApplyRequestDuringAPushIntoAnEditorIsIgnored) {
    FlybyWindow fw;
    expectAnEchoDuringThePushIsIgnored(fw, QStringLiteral("Script Editor..."), &MainWindow::scriptEditorWindow);
    expectAnEchoDuringThePushIsIgnored(fw, QStringLiteral("Flyby Editor..."), &MainWindow::flybyEditorWindow);
}

TEST(Editors, RescaleFlybyCoordinatesThroughTheConverter) {
    FlybyWindow fw;
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    // Queued before the menu entry is triggered, because the modal dialog blocks that call. The
    // timer fires inside the dialog's own event loop, where the dialog is the active modal widget
    // and can be filled in and accepted.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->findChild<QSpinBox*>("newWidth")->setValue(192);
        dialog->findChild<QSpinBox*>("newHeight")->setValue(128);
        dialog->accept();
    });
    fw.menuAction("Edit", "Rescale flyby coordinates...")->trigger();
    EXPECT_EQ(fw.w().statusBar()->currentMessage(), "Flyby coordinates rescaled 96x64 -> 192x128.");
    // Both sides double, 96 to 192 and 64 to 128, so the start at x=40 becomes 40 * 192 / 96 = 80.
    // The reference size moves to the new dimensions with it.
    EXPECT_TRUE(fw.w().flybyScriptText().contains("x=80")) << fw.w().flybyScriptText().toStdString();
    EXPECT_EQ(fw.w().flybyReferenceWidth(), 192);
    EXPECT_EQ(fw.w().flybyReferenceHeight(), 128);

    Dialogs::ScriptedAnswerer answers;
    // With no script there is nothing to convert, so the call must end in a single message under
    // the converter's title.
    fw.w().flybyScriptText().clear();
    fw.w().rescaleFlybyScript();
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Script Coordinates Converter");
}

}  // namespace

namespace {

// Under the offscreen platform there is no OpenGL: the test skips unless the
// run asks for it (QV_REQUIRE_GL=1, the run under a virtual X display).
TEST(GpuFlight, CpuAndGpuFramesOfOneFlightAgree) {
    FlybyWindow fw;
    setGpu3dPreview(true);
    fw.w().recomputePlaybackScene();
    fw.w().flybyScriptText() = QString::fromLatin1(kFlight);
    fw.w().rebuildFlybyProgram();
    ASSERT_TRUE(fw.w().isFlybyFlight3D());
    if (!fw.w().gpuSceneReady(false)) {
        // A run that demands OpenGL must not pass by skipping, so a missing GPU counts as a
        // failure there and as a skip elsewhere.
        if (qEnvironmentVariableIntValue("QV_REQUIRE_GL") == 1) FAIL() << "no OpenGL under the virtual display";
        GTEST_SKIP() << "no OpenGL here";
    }
    const auto& flight = fw.w().playback().compiledFlight;
    // The first and the last frame are compared, so both ends of the camera's move are covered
    // without rendering the whole flight twice.
    for (int index : {0, int(flight.frames.size()) - 1}) {
        qve::Image cpu;
        fw.w().render3DFlightFrame(index, 64, 40, cpu);
        ASSERT_FALSE(cpu.empty());
        const QImage a = qve::toQImage(cpu).convertToFormat(QImage::Format_RGB32);
        // A copy, so that fixing the size at 64x40 to match the CPU image leaves the compiled
        // flight unchanged.
        qve::FlightRenderSettings settings = flight.render;
        settings.width = 64;
        settings.height = 40;
        QImage gpu;
        ASSERT_TRUE(fw.w().playback().gpu->renderToQImage(flight.frames[size_t(index)], settings, gpu,
                                                          &fw.w().parameters()));
        const QImage b = gpu.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(a.size(), b.size());
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        // The sum is averaged over pixels and three channels. For 64x40 that is 7680 values, so
        // the limit of 0.5 on the 0 to 255 scale allows a total difference of 3840: rounding may
        // differ, the picture may not.
        EXPECT_LE(sum / (3.0 * a.width() * a.height()), 0.5) << "frame " << index;
    }
    // Playback then fills the cache on the GPU from the GUI thread.
    fw.w().playFlyby()->trigger();
    EXPECT_TRUE(fw.w().playback().cache.gpuFrames);
    EXPECT_EQ(fw.w().statusBar()->currentMessage(), "Flyby playing...  (GPU-accelerated)");
    for (const QImage& frame : fw.w().playback().cache.frames) EXPECT_FALSE(frame.isNull());
}

}  // namespace

#include "engine/depth_action_blob.h"

namespace {

// Builds the smallest useful depth model: one action whose cover is 1 over the first half of the
// samples and 0 elsewhere. For 96x64 that is 3072 of 6144 samples, the first 32 rows. The cover
// must have the same size as the one passed to the writer.
std::vector<uint8_t> oneRegionBlob(int w, int h) {
    qve::DepthAction action;
    action.cover = qve::Image(w, h, 1, 0);
    for (int i = 0; i < w * h / 2; ++i) action.cover.samples[size_t(i)] = 1.0f;
    action.amount = 0.5;
    return qve::writeDepthActions({action}, w, h);
}

TEST(Editors, ADepthModelAndScriptComeBackThroughASavedProject) {
    FlybyWindow fw;
    const std::vector<uint8_t> blob = oneRegionBlob(96, 64);
    // This constructor copies the bytes, so the project does not depend on the local vector.
    fw.w().project().depthModel = QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    fw.w().flybyScriptText() = QString::fromLatin1(kPathScript);
    const QString path = fw.dir.filePath("work.qvproj");
    fw.w().doSaveProject(path);

    MainWindow fresh;
    // It stays in place for the loads and saves that follow, so its empty list proves that none of
    // them raised a dialog. In the failure text, value(0) yields a default entry instead of
    // reading past the end of an empty list.
    Dialogs::ScriptedAnswerer none;
    fresh.loadProjectFile(path);
    EXPECT_TRUE(none.asked().isEmpty()) << none.asked().value(0).title.toStdString() << ": "
                                        << none.asked().value(0).text.toStdString();
    ASSERT_TRUE(fresh.hasImage());
    EXPECT_EQ(fresh.flybyScriptText(), QString::fromLatin1(kPathScript));
    ASSERT_EQ(fresh.depthModel().size(), 1u);  // restored through the editor
    ASSERT_TRUE(fresh.depthEditorWindow());
    // Restoring the model needs the editor to exist but must not show it, nor mark the freshly
    // loaded project as modified.
    EXPECT_FALSE(fresh.depthEditorWindow()->isVisible());
    EXPECT_FALSE(fresh.isModified());
    fresh.openDepthEditor();
    EXPECT_TRUE(fresh.depthEditorWindow()->isVisible());
    EXPECT_EQ(fresh.depthEditorWindow()->depthModel().size(), 1u);

    // A second save takes the editor's serialization; it reads back whole.
    const QString again = fw.dir.filePath("again.qvproj");
    fresh.doSaveProject(again);
    MainWindow third;
    fresh.depthEditorWindow()->hide();
    third.loadProjectFile(again);
    EXPECT_TRUE(none.asked().isEmpty()) << none.asked().value(0).title.toStdString() << ": "
                                        << none.asked().value(0).text.toStdString();
    EXPECT_EQ(third.depthModel().size(), 1u);

    // Loading a project and New hide the editor.
    fresh.openDepthEditor();
    fresh.loadProjectFile(again);
    EXPECT_FALSE(fresh.depthEditorWindow()->isVisible());

    // New also clears it: no region of the old work, no undo into it.
    fresh.openDepthEditor();
    qve::Image depth(32, 24, 1, 0), cover(32, 24, 1, 0);
    std::fill(depth.samples.begin(), depth.samples.end(), 0.5f);
    // A rectangle of rows 4 to 19 and columns 4 to 27, 16 * 24 = 384 samples, away from the
    // borders of the 32x24 cover. Handing it over leaves an undo step, which the last check needs.
    for (int y = 4; y < 20; ++y)
        for (int x = 4; x < 28; ++x) cover.plane(0)[size_t(y) * 32 + size_t(x)] = 1.0f;
    fresh.depthEditorWindow()->selftestSetInputs(depth, cover);
    ASSERT_TRUE(fresh.depthEditorWindow()->selftestCanUndo());
    // With the modified flag down, the unapplied region is what remains for New to ask about.
    fresh.setModified(false);
    {
        // The region drawn is not applied: New names it, and Discard drops it.
        Dialogs::ScriptedAnswerer discard;
        discard.push(Dialogs::Answer::chose(1));
        fresh.newDocument();
        ASSERT_EQ(discard.asked().size(), 1);
        EXPECT_TRUE(discard.asked()[0].informativeText.contains("the regions edited in the Depth Modeling Editor"));
    }
    EXPECT_FALSE(fresh.depthEditorWindow()->isVisible());
    EXPECT_TRUE(fresh.depthEditorWindow()->regions().empty());
    EXPECT_FALSE(fresh.depthEditorWindow()->selftestCanUndo());
}

}  // namespace

#include "astrometry/object_table.h"

namespace {

TEST(Flyby, ObjectLabelsAreDrawnOverTheShownFlybyFrame) {
    FlybyWindow fw;
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(88.7929, 7.4071, 1.0, 0.0, 96, 64, &wcs));  // Betelgeuse in the middle
    fw.w().setSourceSolution(wcs);
    fw.w().playFlyby()->trigger();
    ASSERT_TRUE(fw.w().playFlyby()->isChecked());
    // Converted to RGB32 like the shown image, because QImage equality should compare pixels here
    // and not two storage formats. It also keeps the picture from before the labels for the last
    // check.
    const QImage cached = fw.w().playback().cache.frames[0].convertToFormat(QImage::Format_RGB32);
    // A lambda, so that each call reads the pixmap as it is at that moment.
    const auto shown = [&] { return fw.w().preview()->pixmapItem()->pixmap().toImage().convertToFormat(QImage::Format_RGB32); };
    fw.w().onTimelineSeek(0);
    EXPECT_EQ(shown(), cached);  // labels off: the cached frame as it is
    fw.w().labelOptions().enabled = true;
    fw.w().labelOptions().catalogs = {false, false, false, true, false};
    // Seeking to the same frame draws it again with the new label options; the cached frame serves
    // as the source and must not be drawn on, or labels would remain after being switched off.
    fw.w().onTimelineSeek(0);
    EXPECT_NE(shown(), cached);
    EXPECT_EQ(fw.w().playback().cache.frames[0].convertToFormat(QImage::Format_RGB32), cached);  // the cache stays clean
}

}  // namespace
