// The 3D scene checks of the main window against windows and engines with
// a real fault put in: each fault must show as its finding and count, and a
// sound window must pass and be left as the check says.
#include "mainwindow/main_window.h"

#include "animation/flight_renderer.h"
#include "app/collapsible_group_box.h"
#include "app/preview_view.h"
#include "app/splash_screen.h"
#include "engine/color_post.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A small nebula with stars, as the checks are run on.
QString writeSmallField(const QTemporaryDir& dir, const QString& name = QStringLiteral("field.xisf")) {
    const int w = 160, h = 120;
    // Returns the path of the written file, which is valid only while the caller's directory
    // object lives.
    return mwtest::writeFieldXisf(dir, name, mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 4, 3)));
}

// Puts a faulty engine into the checks for the life of a test case.
struct EngineFault {
    // The engine is static state of MainWindow, so it applies to each window that runs a check
    // until this object is destroyed.
    explicit EngineFault(MainWindow::SceneCheckEngine engine) { MainWindow::setSceneCheckEngine(std::move(engine)); }
    // An empty engine ends the fault. Being in the destructor, this also happens when a failed
    // ASSERT leaves the test early.
    ~EngineFault() { MainWindow::setSceneCheckEngine({}); }
    // A copy would clear the engine in its own destructor while the original still counted on it.
    EngineFault(const EngineFault&) = delete;
    EngineFault& operator=(const EngineFault&) = delete;
};

// Counts matches with ^ and $ bound to single lines, so a pattern anchored at both ends counts
// whole report lines.
qsizetype linesMatching(const QString& report, const QString& pattern) {
    return report.count(QRegularExpression(pattern, QRegularExpression::MultilineOption));
}

TEST(Post3dCheck, ASoundWindowPassesAndIsLeftAsItSays) {
    QTemporaryDir dir;
    const QString image = writeSmallField(dir);
    MainWindow window;
    QString report;
    EXPECT_EQ(window.selftestPost3d(image, &report), 0) << report.toStdString();
    // Needs at least one camera and one cloud particle, as [1-9] refuses a zero; the star count
    // may be 0.
    EXPECT_EQ(linesMatching(report, "^  \\[state\\] cams [1-9]\\d*, cloud particles [1-9]\\d*, stars \\d+$"), 1)
        << report.toStdString();
    const QRegularExpressionMatch means =
        QRegularExpression("^  \\[3D frame\\] mean luminance ungraded (\\d+\\.\\d{5}), graded (\\d+\\.\\d{5})$",
                           QRegularExpression::MultilineOption)
            .match(report);
    // Must stop here without a match, since empty captures would convert to 0 and the comparison
    // below would say nothing useful.
    ASSERT_TRUE(means.hasMatch()) << report.toStdString();
    // The margin is ten times the last printed decimal, so rounding in the report cannot pass for
    // a brighter frame.
    EXPECT_GT(means.captured(2).toDouble(), means.captured(1).toDouble() + 1e-4);
    // Just the state line and the luminance line: a sound run adds no finding.
    EXPECT_EQ(report.count('\n'), 2) << report.toStdString();
    // Post off, no brightness, and the document still names its image.
    EXPECT_FALSE(window.parameters().postEnabled);
    EXPECT_EQ(window.parameters().postBrightness, 0.0f);
    EXPECT_EQ(window.sourceFilePath(), image);
    EXPECT_TRUE(window.hasImage());
}

TEST(Post3dCheck, NullReportKeepsTheCount) {
    QTemporaryDir dir;
    MainWindow window;
    // Gives the check one real finding, so the expected count of 1 shows that findings are counted
    // without a report to write to.
    window.preview()->setAcceptDrops(false);
    EXPECT_EQ(window.selftestPost3d(writeSmallField(dir), nullptr), 1);
}

struct Post3dFault {
    const char* name;
    // Run on the window before the check; an empty function leaves the window as built.
    std::function<void(MainWindow&)> breakWindow;  // may be empty
    // Filled by position, the frame renderer first and the colour grade second. An empty member
    // leaves that step unreplaced, so a row can break one of them alone.
    MainWindow::SceneCheckEngine engine;           // members may be empty
    int failures;
    const char* line;
};

TEST(Post3dCheck, FaultsAreFound) {
    // Remembers whether a grade was ever applied, and keeps applying it:
    // the grade has leaked into what the frame is made of.
    auto leaked = std::make_shared<bool>(false);
    // The sticky grade captures the shared pointer by value, so each copy of its function object
    // sees the same flag, and the loop can reset it before each case.
    const Post3dFault faults[] = {
        {"the grade never reaches the frame", {}, {{}, [](qve::Image&, const qve::QVParams&) {}}, 1,
         "  the Post grade did not reach the 3D frame at all\n"},
        {"brightness applied the wrong way round", {},
         {{},
          [](qve::Image& frame, const qve::QVParams& params) {
              qve::QVParams flipped = params;
              // A positive brightness reaches the real grade as a negative one, so the graded
              // frame comes out darker than the ungraded one.
              flipped.postBrightness = -params.postBrightness;
              qve::applyColorPost(frame, flipped);
          }},
         1, "  a positive Brightness made the 3D frame darker\n"},
        {"the grade sticks after Post is turned off", {},
         {{},
          [leaked](qve::Image& frame, const qve::QVParams& params) {
              // The first ungraded frame finds the flag unset and stays untouched. The graded
              // frame sets it, and from then on a frame with Post off is graded too, so it no
              // longer matches the first.
              if (params.postEnabled) *leaked = true;
              qve::QVParams sticky = params;
              sticky.postEnabled = params.postEnabled || *leaked;
              // A fixed brightness, so the leaked grade still shows after the check has put the
              // parameter back to zero.
              sticky.postBrightness = 0.6f;
              if (sticky.postEnabled) qve::applyColorPost(frame, sticky);
          }},
         1, "  turning Post off did not restore the ungraded frame\n"},
        {"the renderer gives no frame", {},
         {[](const qve::FlightScene&, const qve::Camera3D&, const qve::FlightRenderSettings&, qve::Image& out) {
              // Reports failure both ways, with an empty image and a false result. The check must
              // stop at this one finding and not go on to compare frames.
              out = qve::Image();
              return false;
          },
          {}},
         1, "  the 3D render produced no frame\n"},
        {"the preview takes no drops", [](MainWindow& w) { w.preview()->setAcceptDrops(false); }, {}, 1,
         "  the preview does not accept drops\n"},
        {"the placeholder takes no drops", [](MainWindow& w) { w.welcome()->setAcceptDrops(false); }, {}, 1,
         "  the canvas placeholder does not accept drops\n"},
        {"a drop on the placeholder opens nothing",
         [](MainWindow& w) { QObject::disconnect(w.welcome(), &SplashScreen::filesDropped, &w, nullptr); }, {}, 1,
         "  a drop on the placeholder did not open the image (path is '')\n"},
    };
    QTemporaryDir dir;
    const QString image = writeSmallField(dir);
    for (const Post3dFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        *leaked = false;
        // Declared before the window, so the window is destroyed first and never outlives the
        // engine put in for it. The row's engine is copied, which leaves the table intact.
        const EngineFault engine(fault.engine);
        MainWindow window;
        // Calling an empty std::function would throw, and the rows with an engine fault leave this
        // one empty.
        if (fault.breakWindow) fault.breakWindow(window);
        QString report;
        EXPECT_EQ(window.selftestPost3d(image, &report), fault.failures) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String(fault.line))) << report.toStdString();
        // Whatever failed, the document keeps its image path.
        EXPECT_EQ(window.sourceFilePath(), image);
    }
}

TEST(Post3dCheck, AnImageThatCannotBeLoadedEndsAtOnce) {
    QTemporaryDir dir;
    // The file exists and starts with the XISF signature, but what follows is no valid header, so
    // the load fails on the content and not on a missing path.
    const QString damaged = mwtest::writeBytes(dir, "damaged.xisf", "XISF0100 not really");
    MainWindow window;
    QString report;
    EXPECT_EQ(window.selftestPost3d(damaged, &report), 1);
    // Compares the whole report: after a failed load no later step may add a line.
    EXPECT_EQ(report, QStringLiteral("  could not load %1\n").arg(damaged));
}

struct CueControls {
    const char* label;
    // The pointers are borrowed from the window. A null box means the section is absent, and the
    // slider may be null as well.
    QGroupBox* box;
    QSlider* slider;
};

// Reads the controls in a fixed order, so a list taken before a check can be compared with one
// taken after it by index.
std::vector<CueControls> cueControls(MainWindow& window) {
    const ControlPanelWidgets& ui = window.controls();
    return {{"Image depth", ui.imageDepthSection, ui.luminanceWeight},
            {"Narrowband", ui.narrowbandGroup, ui.narrowbandWeight},
            {"Color depth", ui.colorDepthGroup, ui.colorDepthWeight}};
}

TEST(Struct3dCheck, ASoundWindowPassesAndGetsItsControlsBack) {
    QTemporaryDir dir;
    const QString image = writeSmallField(dir);
    MainWindow window;
    // The check state and slider value of each cue, with 0 standing in where there is no slider.
    std::vector<std::pair<bool, int>> before;
    for (const CueControls& cue : cueControls(window)) {
        ASSERT_NE(cue.box, nullptr) << cue.label;
        before.emplace_back(cue.box->isChecked(), cue.slider ? cue.slider->value() : 0);
    }
    QString report;
    EXPECT_EQ(window.selftestStruct3d(image, &report), 0) << report.toStdString();
    for (const char* cue : {"Image depth", "Narrowband", "Color depth"}) {
        EXPECT_EQ(linesMatching(report, QStringLiteral("^  cue %1: depth map (changes|no change), 3D scene "
                                                       "(changes|NO CHANGE)$")
                                            .arg(cue)),
                  1)
            << cue << "\n" << report.toStdString();
        EXPECT_EQ(linesMatching(report, QStringLiteral("^  cue %1: 2.5D warp (changes|no change)$").arg(cue)), 1);
    }
    // The brightness cue shapes this image's depth, and the scene follows;
    // Color depth with none of its entries on changes nothing, which is no
    // failure.
    EXPECT_TRUE(report.contains("  cue Image depth: depth map changes, 3D scene changes\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("  cue Color depth: depth map no change, 3D scene NO CHANGE\n")) << report.toStdString();
    // Captures the shift at full Structure 3D, the shift at 0.2 and the ratio of the two.
    const QRegularExpressionMatch shift =
        QRegularExpression("^  raised area moves the render by (\\d+\\.\\d) at Structure 3D 1\\.0, (\\d+\\.\\d) at 0\\.2 "
                           "\\(ratio (\\d\\.\\d{3})\\)$",
                           QRegularExpression::MultilineOption)
            .match(report);
    ASSERT_TRUE(shift.hasMatch()) << report.toStdString();
    EXPECT_GT(shift.captured(1).toDouble(), 0.0);
    // A renderer that scaled the relief by the setting would keep about 0.2 of the shift at 0.2,
    // well under this bound.
    EXPECT_GE(shift.captured(3).toDouble(), 0.6);
    const std::vector<CueControls> after = cueControls(window);
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(after[i].label);
        EXPECT_EQ(after[i].box->isChecked(), before[i].first);
        if (after[i].slider) {
            EXPECT_EQ(after[i].slider->value(), before[i].second);
        }
    }
}

// A field with a patch in the colour of the first Color depth entry: with
// that entry on, the cue moves the patch in the map and in the cloud.
TEST(Struct3dCheck, AColorDepthEntryReachesTheScene) {
    QTemporaryDir dir;
    const int w = 160, h = 120;
    qve::Image field = mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 4, 3));
    MainWindow window;
    // The patch takes its colour from the window's own entry, so the test holds for whatever
    // colour that entry starts with.
    ColorDepthRowWidgets& entry = window.controls().colorDepthRows[0];
    ASSERT_NE(entry.enabled, nullptr);
    // Switched on before the check runs, because with no entry on the cue changes neither map nor
    // scene.
    entry.enabled->setChecked(true);
    // Fills a 40 by 40 square, columns 60 to 99 and rows 40 to 79. Each plane is stored row by
    // row, so its first sample is at 40 * 160 + 60 = 6460.
    for (int y = 40; y < 80; ++y)
        for (int x = 60; x < 100; ++x)
            for (int c = 0; c < 3; ++c)
                field.plane(c)[size_t(y) * w + x] =
                    float((c == 0 ? entry.color.redF() : c == 1 ? entry.color.greenF() : entry.color.blueF()));
    const QString image = mwtest::writeFieldXisf(dir, "patch.xisf", field);
    QString report;
    EXPECT_EQ(window.selftestStruct3d(image, &report), 0) << report.toStdString();
    EXPECT_TRUE(report.contains("  cue Color depth: depth map changes, 3D scene changes\n")) << report.toStdString();
}

// Draws the cloud with its relief scaled by the Structure 3D value - the
// fault the check is there to catch - and as a true 3D cloud otherwise.
bool scalingRenderer(const qve::FlightScene& scene, const qve::Camera3D& camera,
                     const qve::FlightRenderSettings& settings, qve::Image& out) {
    // The scene comes in as const, so the relief is changed in a copy and the caller's points stay
    // as they were for the next render.
    qve::FlightScene flattened = scene;
    // Scales each point's distance from the pivot plane: at 0.2 a point 10 units behind zMid ends
    // up 2 units behind it.
    for (qve::CloudPoint& p : flattened.points) p.z = scene.zMid + (p.z - scene.zMid) * settings.structure3d;
    qve::FlightRenderSettings full = settings;
    // Hands the real renderer a full setting, so the scaling above is the only effect Structure 3D
    // has on the frame.
    full.structure3d = 1.0f;
    return qve::renderFlightFrame(flattened, camera, full, out);
}

// Draws every point on the pivot plane, whatever its depth.
bool depthBlindRenderer(const qve::FlightScene& scene, const qve::Camera3D& camera,
                        const qve::FlightRenderSettings& settings, qve::Image& out) {
    qve::FlightScene flattened = scene;
    // With every z equal to zMid the cloud has no relief left, so a raised area cannot shift
    // against the rest.
    for (qve::CloudPoint& p : flattened.points) p.z = scene.zMid;
    return qve::renderFlightFrame(flattened, camera, settings, out);
}

TEST(Struct3dCheck, StructureFaultsOfTheRendererAreFound) {
    struct Fault {
        const char* name;
        bool (*renderer)(const qve::FlightScene&, const qve::Camera3D&, const qve::FlightRenderSettings&, qve::Image&);
        // Matches a whole report line. For the scaling fault it accepts any kept share from 0.00
        // to 0.59, so the exact ratio is not pinned.
        QString pattern;
    };
    const Fault faults[] = {
        {"Structure 3D scales the map", scalingRenderer,
         "^  Structure 3D 0\\.2 kept only 0\\.[0-5]\\d of the depth - it is still scaling the map$"},
        {"the renderer ignores depth", depthBlindRenderer,
         "^  raising an area in the depth map did not change the render at all$"},
    };
    QTemporaryDir dir;
    const QString image = writeSmallField(dir);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Replaces the renderer only; the empty second member leaves the grade alone.
        const EngineFault engine({fault.renderer, {}});
        MainWindow window;
        QString report;
        EXPECT_EQ(window.selftestStruct3d(image, &report), 1) << report.toStdString();
        EXPECT_EQ(linesMatching(report, fault.pattern), 1) << report.toStdString();
    }
}

// A cue whose switch leaves the window's 3D scene as it was: the map moves,
// the cloud does not.
TEST(Struct3dCheck, ACueThatChangesTheMapButNotTheSceneFails) {
    QTemporaryDir dir;
    const QString image = writeSmallField(dir);
    MainWindow window;
    // Connected before the check, so the handler runs when the check switches the cue. The window
    // is the context object, so the connection ends with it.
    QObject::connect(window.controls().imageDepthSection, &QGroupBox::toggled, &window,
                     [&window](bool) { window.setFlybyIs3D(false); });
    QString report;
    const int failures = window.selftestStruct3d(image, &report);
    EXPECT_TRUE(report.contains("  cue Image depth: depth map changes, 3D scene NO CHANGE\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("  Image depth changes the depth map but NOT the 3D scene\n")) << report.toStdString();
    // No exact count, because the handler never turns 3D back on and cues tested later may fail
    // the same way.
    EXPECT_GE(failures, 1);
    // Whatever the number, each failure must be one of this kind and have its own line in the
    // report.
    EXPECT_EQ(failures, report.count("changes the depth map but NOT the 3D scene")) << report.toStdString();
}

TEST(Struct3dCheck, AMissingCueSectionIsSkipped) {
    QTemporaryDir dir;
    MainWindow window;
    // Clears only the pointer in the controls struct; the group box itself is not deleted.
    window.controls().narrowbandGroup = nullptr;
    QString report;
    EXPECT_EQ(window.selftestStruct3d(writeSmallField(dir), &report), 0) << report.toStdString();
    EXPECT_FALSE(report.contains("Narrowband")) << report.toStdString();
    // The cue after the missing one is still tested, so a null section is passed over and does not
    // end the run.
    EXPECT_TRUE(report.contains("  cue Color depth: 2.5D warp ")) << report.toStdString();
}

TEST(Struct3dCheck, AnImageThatCannotBeLoadedEndsAtOnce) {
    QTemporaryDir dir;
    MainWindow window;
    QString report;
    // A path inside the fresh directory that is never written, so the load fails because there is
    // no file.
    const QString missing = dir.filePath("missing.png");
    EXPECT_EQ(window.selftestStruct3d(missing, &report), 1);
    EXPECT_EQ(report, QStringLiteral("  could not load %1\n").arg(missing));
}

}  // namespace
