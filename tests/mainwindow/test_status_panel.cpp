// The status panel: its texts for a table of document states, the enable
// rules of the star controls, the visibility rules around Real Star depth,
// the depth-model line, and AI availability with the real ONNX Runtime and
// a tiny model, with a screenshot of the status bar with every dot on.
#include "app/collapsible_group_box.h"
#include "app/settings.h"
#include "app/theme_manager.h"
#include "engine/ai_depth.h"
#include "mainwindow/pstatus_panel.h"
#include "stars/starless_ai.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <functional>

namespace {

using cptest::PanelWindow;
using status::Facts;

// Base facts for the text and rule tables: a 640 x 480 image with star separation on, every other
// field as Facts itself sets it. A case with an empty setter therefore also pins those defaults,
// such as the depth model index that reads as Scattered.
Facts openImage() {
    Facts f;
    f.imageOpen = true;
    f.width = 640;
    f.height = 480;
    f.starSeparation = true;
    return f;
}

// Covers view modes 0 to 6. The overlay flag turns mode 1 from Depth map into Star overlay, and a
// mode outside the table, 7 or -1, gives an empty text instead of a wrong name.
TEST(StatusTexts, ViewLabelNamesTheViewAndTheSize) {
    const struct {
        int mode;
        bool overlay;
        const char* text;
    } kCases[] = {
        {0, false, "View: Original (640 x 480)  |"},      {1, false, "View: Depth map (640 x 480)  |"},
        {2, false, "View: Anaglyph (640 x 480)  |"},      {3, false, "View: Side-by-side (640 x 480)  |"},
        {4, false, "View: Starless (640 x 480)  |"},      {5, false, "View: Stars only (640 x 480)  |"},
        {6, false, "View: Starless + synthetic stars (640 x 480)  |"},
        {1, true, "View: Star overlay (640 x 480)  |"},   {7, false, ""}, {-1, false, ""},
    };
    for (const auto& c : kCases) {
        Facts f = openImage();
        f.outputMode = c.mode;
        f.starOverlay = c.overlay;
        EXPECT_EQ(status::viewText(f), c.text) << c.mode;
    }
    // Default facts have no open image, so there is no size to show and the whole label stays
    // empty.
    EXPECT_TRUE(status::viewText(Facts()).isEmpty());
}

// The text is decided in steps. Neither real nor synthetic chosen reads off; chosen without both a
// solution and a catalogue path reads as selected but lacking them; then the synthetic starfield
// wins over any match count. The count itself appears from two stars on, so one match reads plain
// ON. Rows alone do not count as a catalogue: 5000000 rows without a path still read as missing.
TEST(StatusTexts, RealDepthByModeSolutionCatalogueAndMatches) {
    const struct {
        const char* name;
        std::function<void(Facts&)> set;
        const char* text;
        // A null tooltip means that the tooltip must equal the text. Only the catalogue note makes
        // them differ, by adding a second line.
        const char* tooltip;
        // The short text beside the dot, separate from the long status text that the tooltip
        // carries.
        const char* caption;
    } kCases[] = {
        {"nothing chosen", [](Facts&) {}, "Real depth: off", "Real depth: off", "Real depth"},
        {"synthetic, unsolved", [](Facts& f) { f.syntheticRecord = true; f.catalogPath = true; },
         "Real depth: selected but no astrometric solution / catalog", nullptr, "Real depth"},
        {"real, solved, no catalogue", [](Facts& f) { f.realStarDepth = true; f.solved = true; f.catalogRows = 5000000; },
         "Real depth: selected but no astrometric solution / catalog", nullptr, "Real depth"},
        {"one matched star", [](Facts& f) { f.realStarDepth = true; f.solved = true; f.catalogPath = true; f.matchedStars = 1; },
         "Real depth: ON", "Real depth: ON", "Real depth"},
        {"two matched stars", [](Facts& f) { f.realStarDepth = true; f.solved = true; f.catalogPath = true; f.matchedStars = 2; },
         "Real depth: ON (2 stars matched)", nullptr, "Real depth"},
        {"synthetic starfield wins over matches",
         [](Facts& f) { f.realStarDepth = true; f.syntheticRecord = true; f.solved = true; f.catalogPath = true; f.matchedStars = 9; },
         "Real depth: ON (synthetic starfield)", nullptr, "Real depth"},
        {"catalogue set and note",
         [](Facts& f) {
             f.realStarDepth = true; f.solved = true; f.catalogPath = true; f.matchedStars = 40;
             // 1234567 rows become 1.2M in the dot caption, and the note goes on its own line of
             // the tooltip only. The case without a catalogue path above has rows too, but its
             // caption shows none.
             f.catalogRows = 1234567; f.catalogNote = "Gaia DR3 subset";
         },
         "Real depth: ON (40 stars matched)", "Real depth: ON (40 stars matched)\nGaia DR3 subset",
         "Real depth (1.2M stars)"},
    };
    for (const auto& c : kCases) {
        Facts f = openImage();
        c.set(f);
        const status::Text t = status::realDepthText(f);
        EXPECT_EQ(t.caption, c.text) << c.name;
        EXPECT_EQ(t.tooltip, c.tooltip ? QString::fromUtf8(c.tooltip) : t.caption) << c.name;
        EXPECT_EQ(status::realDepthDotCaption(f), c.caption) << c.name;
    }
}

// The source is picked by priority: a loaded pair beats AI, and AI beats plain detection.
// Synthetic stars take over only with a solution and a catalogue; without the catalogue the text
// falls back to Detected. The depth model name is dropped for real star depth, and index -1 reads
// as Scattered. The detector and the wipe are appended last.
TEST(StatusTexts, StarsCaptionAndTooltipBySourceModelAndDetector) {
    const QString detected = "Stars found by classical detection (background model + threshold).";
    const struct {
        const char* name;
        std::function<void(Facts&)> set;
        const char* caption;
        // An empty tooltip beside a non-empty caption means the tooltip is not checked in that
        // case; see the condition in the loop.
        QString tooltip;
    } kCases[] = {
        {"no image", [](Facts& f) { f = Facts(); }, "", ""},
        {"separation off", [](Facts& f) { f.starSeparation = false; f.hasStars = true; f.detector = "classical"; },
         "Stars: off  /  classical",
         "Star separation is off: stars stay flattened into the image, no separate depth layer.\nDetector: classical "
         "- companion removal does NOT run on this path"},
        {"detected, scattered", [](Facts&) {}, "Stars: Detected / Scattered", detected + "\nDepth model: Scattered"},
        {"no model box reads scattered", [](Facts& f) { f.depthModelIndex = -1; }, "Stars: Detected / Scattered",
         detected + "\nDepth model: Scattered"},
        {"flat", [](Facts& f) { f.depthModelIndex = 0; }, "Stars: Detected / Flat", detected + "\nDepth model: Flat"},
        {"brightness", [](Facts& f) { f.depthModelIndex = 1; }, "Stars: Detected / Brightness",
         detected + "\nDepth model: Brightness"},
        {"real star depth has no model name", [](Facts& f) { f.realStarDepth = true; f.depthModelIndex = 3; },
         "Stars: Detected", detected},
        {"AI", [](Facts& f) { f.aiOn = true; }, "Stars: AI / Scattered",
         "Stars separated from the image by the AI model.\nDepth model: Scattered"},
        {"pair beats AI", [](Facts& f) { f.aiOn = true; f.pair = true; }, "Stars: Starless+stars / Scattered",
         "Stars come from the loaded stars-only layer (project, or Load stars + starless) - not our own "
         "separation.\nDepth model: Scattered"},
        {"synthetic needs a solution and a catalogue", [](Facts& f) { f.syntheticRecord = true; f.solved = true; },
         "Stars: Detected / Scattered", detected + "\nDepth model: Scattered"},
        {"synthetic", [](Facts& f) { f.syntheticRecord = true; f.solved = true; f.catalogPath = true; },
         "Stars: Synthetic", "Stars generated from the Gaia catalog, placed at their real distance."},
        {"named detector and wipe",
         [](Facts& f) { f.hasStars = true; f.detector = "peaks"; f.companionWipe = 0.25; },
         "Stars: Detected / Scattered  /  peaks  /  wipe 25%",
         detected + "\nDepth model: Scattered\nDetector: peaks\nCompanion removal at 25%: faint stars buried in a "
                    "brighter star's glow are erased rather than kept"},
        {"wipe rounds half up", [](Facts& f) { f.hasStars = true; f.detector = "x"; f.companionWipe = 0.125; },
         "Stars: Detected / Scattered  /  x  /  wipe 13%", ""},
    };
    // The wipe is shown as a whole percentage. The rounding case uses 0.125 because binary
    // floating point holds it exactly: 12.5 percent is a true half and has to become 13, with no
    // representation error to tip it either way.
    for (const auto& c : kCases) {
        Facts f = openImage();
        c.set(f);
        const status::Text t = status::starsText(f);
        EXPECT_EQ(t.caption, c.caption) << c.name;
        // The tooltip is compared when one is given, or when the caption is empty too. That second
        // part keeps the case without an image checked, where an empty tooltip is the real
        // expectation.
        if (!c.tooltip.isEmpty() || !*c.caption) {
            EXPECT_EQ(t.tooltip, c.tooltip) << c.name;
        }
    }
}

// A pair leaves the detection section enabled but greys its rows and the AI box, since its stars
// are loaded and not detected. AI greys only the shape rows. With stars off or no image the
// section goes off as a whole, while the row flags stay true, so the rows keep their own state for
// when it comes back.
TEST(StatusTexts, StarControlRulesForPairsAIAndStarsOff) {
    const struct {
        const char* name;
        std::function<void(Facts&)> set;
        // The expected values are filled by position, so they depend on the member order of
        // StarControls. They are all true or false, so reordering the members would still compile
        // and silently swap expectations.
        status::StarControls want;
    } kCases[] = {
        {"stars on, AI unavailable", [](Facts&) {}, {false, true, true, true, true, true, false, false}},
        {"AI available and on", [](Facts& f) { f.aiChecked = f.aiAvailable = f.aiOn = true; },
         {false, true, true, false, true, true, true, false}},
        {"AI available, box off", [](Facts& f) { f.aiAvailable = true; }, {false, true, true, true, true, true, true, false}},
        {"pair", [](Facts& f) { f.pair = true; f.aiAvailable = f.aiChecked = f.aiOn = true; },
         {true, true, false, false, true, true, false, true}},
        {"stars off", [](Facts& f) { f.starSeparation = false; f.aiAvailable = true; },
         {false, false, true, true, false, false, false, false}},
        {"no image", [](Facts& f) { f.imageOpen = false; }, {false, false, true, true, false, false, false, false}},
        {"synthetic", [](Facts& f) { f.syntheticChecked = true; }, {false, true, true, true, true, false, false, false}},
    };
    for (const auto& c : kCases) {
        Facts f = openImage();
        c.set(f);
        const status::StarControls got = status::starControls(f);
        // Each flag is compared on its own, so a failure names both the rule and the case.
        EXPECT_EQ(got.blendAction, c.want.blendAction) << c.name;
        EXPECT_EQ(got.detection, c.want.detection) << c.name;
        EXPECT_EQ(got.detectionRows, c.want.detectionRows) << c.name;
        EXPECT_EQ(got.shapeRows, c.want.shapeRows) << c.name;
        EXPECT_EQ(got.depthSections, c.want.depthSections) << c.name;
        EXPECT_EQ(got.modelControls, c.want.modelControls) << c.name;
        EXPECT_EQ(got.aiBox, c.want.aiBox) << c.name;
        EXPECT_EQ(got.pairTooltip, c.want.pairTooltip) << c.name;
    }
}

qve::Wcs solvedField(int w, int h) {
    qve::Wcs wcs;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot compile
    // in a function that returns one. The width and height should be those of the image the
    // solution is given to.
    EXPECT_TRUE(qve::makeSyntheticWcs(83.8, -5.4, 2.0, 0.0, w, h, &wcs));
    return wcs;
}

// A catalogue path that exists, so the window counts one as set.
QString catalogueFile(const QTemporaryDir& dir) {
    // The file lives inside the caller's temporary directory and is deleted with it, so that
    // directory has to outlive every check that needs the catalogue.
    const QString path = dir.filePath("gaia_test.cat");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // One byte is enough, as these tests need a path that exists and not readable stars. The QFile
    // destructor closes the file on return, so it is on disk before the path is used.
    f.write("x");
    return path;
}

// Walks one window through a chain of states, each built on the one before, so the order of the
// steps matters. The labels are indexed 0 for the view, 1 for the stars, 2 for AI and 3 for real
// depth.
TEST(StatusPanel, LabelsOfTheWindowForDocumentStates) {
    clearSettings();
    const auto labels = [](const MainWindow& w) { return w.statusPanelLabels(); };
    {
        // A bare window without an image: the view and stars labels are empty, but the two dots
        // stay, grey and with their off tooltips.
        MainWindow empty;
        EXPECT_TRUE(labels(empty)[0]->text().isEmpty());
        EXPECT_TRUE(labels(empty)[1]->text().isEmpty());
        EXPECT_TRUE(labels(empty)[1]->toolTip().isEmpty());
        EXPECT_TRUE(labels(empty)[3]->text().contains("color:#6a6f75"));
        EXPECT_EQ(labels(empty)[3]->toolTip(), "Real depth: off");
        EXPECT_EQ(labels(empty)[2]->toolTip(), "AI Star separation: off");
    }
    PanelWindow w(24, 16);
    QActionGroup* views = cptest::installViewActions(w.window);
    w.window.updateStatusPanel();
    EXPECT_EQ(labels(w.window)[0]->text(), "View: Anaglyph (24 x 16)  |");
    EXPECT_EQ(labels(w.window)[0]->styleSheet(), "color: #6a6f75;");
    // The label adds the trailing separator to the stars text, which status::starsText returns
    // without one. The view text already contains its own.
    EXPECT_EQ(labels(w.window)[1]->text(), "Stars: Detected / Scattered  |");
    cptest::showMode(views, OutputMode::Source);
    w.window.onOutputModeChanged();
    EXPECT_EQ(labels(w.window)[0]->text(), "View: Original (24 x 16)  |");

    // Synthetic stars on an image without a solution.
    w.window.parameters().syntheticStarsEnabled = true;
    // The parameter was written directly and not through a widget, so the panel has to be
    // refreshed by hand before the tooltip is read.
    w.window.updateStatusPanel();
    EXPECT_EQ(labels(w.window)[3]->toolTip(), "Real depth: selected but no astrometric solution / catalog");

    // Solved, with a catalogue and Real Star depth chosen.
    QTemporaryDir dir;
    setGaiaCatalogPath(catalogueFile(dir));
    w.window.parameters().syntheticStarsEnabled = false;
    w.window.setSourceSolution(solvedField(24, 16));
    w.window.parameters().starDepthModel = 3;
    // Carries the directly written parameters over to the widgets, so that the controls and the
    // parameters agree before the panel is refreshed.
    w.window.syncUiFromParams();
    w.window.updateStatusPanel();
    // No stars have been matched yet, so the text is ON without a count.
    EXPECT_EQ(labels(w.window)[3]->toolTip(), "Real depth: ON");
    EXPECT_EQ(labels(w.window)[3]->text(), "<span style='color:#3ba55d'>&#9679;</span> Real depth");
    // Real star depth takes the place of a named depth model, so Scattered is gone from the
    // caption.
    EXPECT_EQ(labels(w.window)[1]->text(), "Stars: Detected  |");

    // Detected stars with companion removal.
    w.window.detectedStars().resize(3);
    w.window.parameters().starCompanionWipe = 0.25f;
    w.window.updateStatusPanel();
    EXPECT_TRUE(labels(w.window)[1]->text().endsWith("  /  wipe 25%  |"));
    EXPECT_TRUE(labels(w.window)[1]->toolTip().contains("\nCompanion removal at 25%"));

    w.ui().starSeparation->setChecked(false);
    w.window.updateStatusPanel();
    // Only the start is compared, because the detected stars are still there and a detector name
    // may follow.
    EXPECT_TRUE(labels(w.window)[1]->text().startsWith("Stars: off"));
    // The path is a setting that outlives the window, and its file is about to vanish with the
    // temporary directory. Clearing it keeps later tests from starting with a dead path.
    setGaiaCatalogPath(QString());
}

TEST(StatusPanel, DotsFollowAPaletteChange) {
    clearSettings();
    PanelWindow w;
    // Fetched once and read again after each change, so the window has to rewrite this same label
    // and not replace it.
    QLabel* ai = w.window.statusPanelLabels()[2];
    EXPECT_TRUE(ai->text().contains("#6a6f75"));
    QPalette dark = w.window.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 34));
    // Qt delivers the palette change event inside setPalette, so neither an event loop pass nor a
    // call to updateStatusPanel is needed. The window has to recolour the dots and the view label
    // by itself.
    w.window.setPalette(dark);
    EXPECT_TRUE(ai->text().contains("#9a9fa6")) << ai->text().toStdString();
    EXPECT_EQ(w.window.statusPanelLabels()[0]->styleSheet(), "color: #9a9fa6;");
    QPalette light = dark;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    w.window.setPalette(light);
    EXPECT_TRUE(ai->text().contains("#6a6f75"));
}

// The section is hidden only when the image is solved and neither mode is chosen, since then
// nothing is left to locate or adjust. When real and synthetic are both on, the line follows the
// real mode. The hidden case still checks the line, which keeps its Locate text.
TEST(StatusPanel, RealDepthSectionAndActionsFollowTheModeAndTheSolution) {
    clearSettings();
    QTemporaryDir dir;
    const struct {
        const char* name;
        bool solved;
        bool catalogue;
        int depthModel;
        bool synthetic;
        bool sectionShown;
        const char* line;
    } kCases[] = {
        {"unsolved, nothing", false, true, 2, false, true, "Click \"Locate in the Sky...\" below to enable real depth here."},
        {"solved, nothing", true, true, 2, false, false, "Click \"Locate in the Sky...\" below to enable real depth here."},
        {"solved, synthetic", true, true, 2, true, true,
         "Synthetic mode: Distance scale and Depth exaggeration shape the real-distance placement."},
        {"unsolved, real", false, true, 3, false, true, "Image has no sky-coordinates information - will use random spread."},
        {"solved, real, no catalogue", true, false, 3, false, true,
         "No Real depth stars catalog found - set one in Preferences, or bundle gaia_qv.cat."},
        {"solved, real", true, true, 3, false, true, "Ready: image located in the sky + Real depth stars catalog found."},
        {"solved, real and synthetic", true, true, 3, true, true, "Ready: image located in the sky + Real depth stars catalog found."},
    };
    for (const auto& c : kCases) {
        // Set before the window is built, and set or cleared for every case, so no catalogue is
        // carried over from the case before.
        setGaiaCatalogPath(c.catalogue ? catalogueFile(dir) : QString());
        PanelWindow w;
        QWidget filter;
        w.window.setStarOverlayFilterWidget(&filter);
        if (c.solved) w.window.setSourceSolution(solvedField(24, 16));
        w.window.parameters().starDepthModel = c.depthModel;
        w.window.parameters().syntheticStarsEnabled = c.synthetic;
        w.window.syncUiFromParams();
        w.window.updateCatalogDepthStatus();
        const auto& ui = w.ui();
        // Index 3 is Real Star depth. The overlay filter and the unmatched stars control need
        // exactly this model, while distance scale and depth exaggeration also serve synthetic
        // stars.
        const bool real = c.depthModel == 3;
        // Uses isHidden because the window is never shown: isVisible would be false for every
        // child and could not tell the cases apart.
        EXPECT_EQ(!ui.realDepthGroup->isHidden(), c.sectionShown) << c.name;
        EXPECT_EQ(!ui.locateInSky->isHidden(), !c.solved) << c.name;
        EXPECT_EQ(!filter.isHidden(), real) << c.name;
        EXPECT_EQ(ui.unmatchedStars->isEnabled(), real) << c.name;
        EXPECT_EQ(ui.distanceScale->isEnabled(), real || c.synthetic) << c.name;
        EXPECT_EQ(ui.depthExaggeration->isEnabled(), real || c.synthetic) << c.name;
        EXPECT_EQ(ui.catalogDepthStatus->text(), c.line) << c.name;
    }
    setGaiaCatalogPath(QString());
}

TEST(StatusPanel, TurningSyntheticOffLeavesItsViewForTheAnaglyph) {
    clearSettings();
    PanelWindow w;
    QActionGroup* views = cptest::installViewActions(w.window);
    QAction overlay;
    overlay.setCheckable(true);
    w.window.setStarOverlayAction(&overlay);
    w.window.setSourceSolution(solvedField(24, 16));
    w.ui().syntheticSection->setChecked(true);
    // Fatal, because the rest is about leaving this view and proves nothing if it could not be
    // entered.
    ASSERT_TRUE(w.window.outputModeAction(OutputMode::StarlessSynthetic)->isEnabled());
    cptest::showMode(views, OutputMode::StarlessSynthetic);
    // With separation off, synthetic stars are the only source left for the overlay. Turning them
    // off below must therefore take the overlay away as well.
    w.ui().starSeparation->setChecked(false);
    overlay.setChecked(true);
    w.window.updateCatalogDepthStatus();
    EXPECT_TRUE(overlay.isEnabled());  // synthetic stars still give an overlay
    // The toggle alone has to do everything checked below: disable the synthetic view, move to
    // Anaglyph, disable and uncheck the overlay, and rewrite the view label. No refresh is called
    // in between.
    w.ui().syntheticSection->setChecked(false);
    EXPECT_FALSE(w.window.outputModeAction(OutputMode::StarlessSynthetic)->isEnabled());
    EXPECT_EQ(w.window.currentOutputMode(), OutputMode::Anaglyph);
    EXPECT_FALSE(overlay.isEnabled());
    EXPECT_FALSE(overlay.isChecked());
    EXPECT_EQ(w.window.statusPanelLabels()[0]->text(), "View: Anaglyph (24 x 16)  |");
}

TEST(StatusPanel, StarsOffGreysTheStarControlsAndCollapsesDetection) {
    clearSettings();
    PanelWindow w;
    const auto& ui = w.ui();
    QAction blend;
    w.window.setBlendLayersAction(&blend);
    // Opened first, so that the collapse checked further down can only come from switching the
    // stars off.
    ui.starDetectionSection->setCollapsed(false);
    w.window.updateStarSeparationControls();
    EXPECT_TRUE(ui.starDetectionSection->isEnabled());
    EXPECT_TRUE(ui.starDepthModel->isEnabled());
    EXPECT_TRUE(ui.threshold->isEnabled());
    // A new QAction starts enabled, so this shows that the window greyed it: there is no loaded
    // pair to blend.
    EXPECT_FALSE(blend.isEnabled());
    ui.starSeparation->setChecked(false);
    EXPECT_FALSE(ui.starDetectionSection->isEnabled());
    EXPECT_TRUE(ui.starDetectionSection->isCollapsed());
    // isEnabled is also false when a parent is disabled, so this holds whether a control is greyed
    // itself or through its section.
    for (QWidget* off : std::initializer_list<QWidget*>{ui.starDepthSection, ui.syntheticSection, ui.starProfilingSection,
                                                        ui.starDepthModel, ui.starFloatation, ui.maxStars,
                                                        ui.aiStarSeparation})
        EXPECT_FALSE(off->isEnabled());
    EXPECT_TRUE(ui.threshold->isEnabledTo(ui.starDetectionSection));  // not a pair: the rows keep their own state
}

// The line depends only on how many actions the model has, so default actions are enough. Zero
// gives the grey text, one the singular and two the plural, both in green.
TEST(StatusPanel, DepthModelLineCountsTheActions) {
    clearSettings();
    PanelWindow w;
    QLabel* line = w.ui().depthModelStatus;
    const struct {
        size_t actions;
        const char* text;
        const char* style;
    } kCases[] = {{0, "No depth model.", "color:#808090;"},
                  {1, "Model active (1 action)", "color:#2a8a2a;"},
                  {2, "Model active (2 actions)", "color:#2a8a2a;"}};
    for (const auto& c : kCases) {
        w.window.depthModel().resize(c.actions);
        w.window.refreshDepthModelLabel();
        EXPECT_EQ(line->text(), c.text);
        EXPECT_EQ(line->styleSheet(), c.style);
    }
}

QString runtimeBesideTest() { return QCoreApplication::applicationDirPath() + "/libonnxruntime.so.1"; }

// The real runtime beside this test, the tiny models of the AI tests.
TEST(StatusPanelAI, AvailabilityWithAMissingAndARealModel) {
    // Skips instead of failing on a machine without the runtime, as the availability checks below
    // need the real library to load.
    if (!QFile::exists(runtimeBesideTest())) GTEST_SKIP() << "ONNX Runtime is not installed";
    clearSettings();
    const QString missing = QStringLiteral(QV_ONNX_MODELS) + "/absent.onnx";
    setAiModelPath(missing);
    setAiDepthModelPath(QStringLiteral(QV_ONNX_MODELS) + "/absent_depth.onnx");
    {
        // The last argument leaves the window without an image, so the messages concern the model
        // files alone.
        PanelWindow w(24, 16, false);
        EXPECT_EQ(w.window.statusBar()->currentMessage(), QString());  // the fixture cleared it
        w.window.refreshAiAvailability();
        EXPECT_EQ(w.window.statusBar()->currentMessage(),
                  "AI Star separation disabled - no model file at " + missing + "   (Edit > Preferences > Advanced)");
        // isEnabledTo leaves out the state of the parent itself, so this reads the box's own flag
        // and not a section greyed for lack of an image.
        EXPECT_FALSE(w.ui().aiStarSeparation->isEnabledTo(w.ui().aiStarSeparation->parentWidget()));
        EXPECT_FALSE(w.ui().aiDepthWeight->isEnabledTo(w.ui().imageDepthSection));
        EXPECT_TRUE(w.ui().aiDepthWeight->toolTip().contains("<b>libonnxruntime.so.1</b> is needed too."));
        EXPECT_TRUE(w.ui().aiDepthWeight->toolTip().contains("no <b>qv_dmap.onnx</b>"));
    }
    setAiModelPath(QStringLiteral(QV_ONNX_MODELS) + "/stars_identity.onnx");
    setAiDepthModelPath(QStringLiteral(QV_ONNX_MODELS) + "/depth_conv.onnx");
    // A new window after the paths have changed, so nothing found out about the absent files is
    // carried over.
    PanelWindow w(24, 16, false);
    w.window.refreshAiAvailability();
    EXPECT_EQ(w.window.statusBar()->currentMessage(), "AI Star separation model ready. Open an image to begin.");
    // The depth weight needs only its model and is enabled before any image is open, unlike the AI
    // box below.
    EXPECT_TRUE(w.ui().aiDepthWeight->isEnabledTo(w.ui().imageDepthSection));
    EXPECT_TRUE(w.ui().aiDepthWeight->toolTip().startsWith("<html>Weight of a learned depth cue"));
    EXPECT_FALSE(w.ui().aiStarSeparation->isEnabledTo(w.ui().aiStarSeparation->parentWidget()));  // no image yet

    Dialogs::ScriptedAnswerer answers;
    w.window.loadImageFromPath(mwtest::writePng(w.dir, "frame.png", 48, 32));
    const auto& ui = w.ui();
    EXPECT_TRUE(ui.aiStarSeparation->isEnabled());
    // Nothing here ticked the box: with a usable model, loading the image leaves it on. Fatal,
    // because the checks that follow assume AI is on.
    ASSERT_TRUE(ui.aiStarSeparation->isChecked());
    EXPECT_FALSE(ui.maxStarRadius->isEnabled());  // AI on: the detector's shape rows are unused
    EXPECT_FALSE(ui.backgroundScale->isEnabled());
    EXPECT_TRUE(ui.threshold->isEnabled());
    EXPECT_EQ(w.window.statusPanelLabels()[2]->toolTip(), "AI Star separation: ON");
    EXPECT_EQ(w.window.statusPanelLabels()[1]->text(), "Stars: AI / Scattered  |");
    // Switching the box must by itself free the shape rows and update the dot's tooltip, with no
    // refresh in between.
    ui.aiStarSeparation->setChecked(false);
    EXPECT_TRUE(ui.maxStarRadius->isEnabled());
    EXPECT_EQ(w.window.statusPanelLabels()[2]->toolTip(), "AI Star separation: off");
    ui.aiStarSeparation->setChecked(true);

    // Every dot on, in both themes.
    QTemporaryDir dir;
    setGaiaCatalogPath(catalogueFile(dir));
    // Sized to the loaded 48 x 32 image, not to the 24 x 16 of the fixture.
    w.window.setSourceSolution(solvedField(48, 32));
    w.window.parameters().starDepthModel = 3;
    w.window.syncUiFromParams();
    w.window.updateCatalogDepthStatus();
    // Fatal, because a screenshot with a grey dot would not show what it is meant to show.
    ASSERT_TRUE(w.window.statusPanelLabels()[3]->text().contains("#3ba55d"));
    ASSERT_TRUE(w.window.statusPanelLabels()[2]->text().contains("#3ba55d"));
    w.window.resize(1100, 700);
    w.window.show();
    const struct {
        int mode;
        const char* name;
    } kThemes[] = {{1, "light"}, {2, "dark"}};
    for (const auto& theme : kThemes) {
        ThemeManager::instance()->setModeTransient(theme.mode);
        // Lets the events queued by the theme switch run before the colour is read and the bar is
        // grabbed.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.window.statusPanelLabels()[0]->styleSheet(),
                  QStringLiteral("color: %1;").arg(status::mutedColor(theme.mode == 2)))
            << theme.name;
        const QImage shot = w.window.statusBar()->grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("status_bar_%1.png").arg(QString::fromLatin1(theme.name)))));
    }
    // The theme manager is shared by the whole process, so the light mode is put back for the
    // tests that follow. The paths below are cleared for the same reason.
    ThemeManager::instance()->setModeTransient(1);
    setGaiaCatalogPath(QString());
    setAiModelPath(QString());
    setAiDepthModelPath(QString());
}

}  // namespace

// What the panel and the menus show before any image, with one, and after
// New: the Real depth group, the Save Project text, the synthetic status
// line and the Real depth line follow the document, not the build.
TEST(StatusPanel, StartImageAndNewShowTheDocumentsOwnState) {
    clearSettings();
    PanelWindow w(48, 32, false);
    const auto& ui = w.ui();
    QAction* save = nullptr;
    // Searched by prefix because the dots at the end come and go with the project path. The
    // pointer is kept, so the later checks read the same action after its text has changed.
    for (QAction* a : w.window.findChildren<QAction*>())
        if (a->text().startsWith("Save Pro&ject")) save = a;
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(ui.realDepthGroup->isHidden()) << "no image: nothing to locate yet";
    EXPECT_EQ(save->text(), "Save Pro&ject...");
    EXPECT_EQ(save->toolTip(), "No project file yet - this will ask where to save it.");

    {
        Dialogs::ScriptedAnswerer answers;
        w.window.loadImageFromPath(mwtest::writePng(w.dir, "unsolved.png", 48, 32));
    }
    EXPECT_FALSE(ui.realDepthGroup->isHidden()) << "unsolved: the hint and Locate in the Sky";
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, 48, 32, &wcs);
    w.window.installPlateSolution(wcs);
    {
        Dialogs::ScriptedAnswerer answers;  // solved, but no catalogue set
        ui.syntheticSection->setChecked(true);
        // Turning synthetic stars on without a catalogue must not open a dialog; the missing parts
        // are reported in the status line instead.
        ASSERT_TRUE(answers.asked().isEmpty());
    }
    // Fires the pending render by hand instead of waiting for the timer, so the status line can be
    // read at once.
    mwtest::fire(w.window.renderTimerObject());
    EXPECT_EQ(ui.syntheticStatus->text(),
              "Needs the image located in the sky and the Real depth stars catalog - using detected stars for now.");
    EXPECT_EQ(ui.syntheticStatus->text(), w.window.syntheticStatusText());

    const QString project = w.dir.filePath("named.qvproj");
    // With a project path set, saving no longer has to ask, so the dots go. The tooltip names only
    // the file, not its folder.
    w.window.doSaveProject(project);
    EXPECT_EQ(save->text(), "Save Pro&ject");
    EXPECT_EQ(save->toolTip(), "Save over named.qvproj.");

    {
        Dialogs::ScriptedAnswerer answers;
        w.window.newDocument();
    }
    // New drops the image, the solution hint and the project path together: the group hides again,
    // the status line empties and the dots return to the menu text.
    EXPECT_TRUE(ui.realDepthGroup->isHidden());
    EXPECT_TRUE(ui.syntheticStatus->text().isEmpty());
    EXPECT_EQ(save->text(), "Save Pro&ject...");
}
