// The depth map of the document: the cache keys to the character, which
// stages a change rebuilds (read from the build counters), the AI depth and
// AI star separation through the real ONNX Runtime with tiny models, and the
// small services around the depth (distance mapping, histogram, luminance).
#include "app/dialogs.h"
#include "app/settings.h"
#include "engine/ai_depth.h"
#include "engine/eye_renderer.h"
#include "mainwindow/distance_text.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "stars/starless_ai.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each lattice field and any plane compared with it has this size.
// StagesThatWouldOnlyCopyReadAsThePlaneBeforeThem also builds its action's cover from these two,
// so cover and picture stay the same shape if they change.
constexpr int kW = 160;
constexpr int kH = 120;

// QV_ONNX_MODELS has to be a string literal macro, because it is joined to the slash while
// compiling. model("depth_mix") is that folder plus /depth_mix.onnx.
QString model(const char* name) { return QStringLiteral(QV_ONNX_MODELS "/") + name + ".onnx"; }

// A main window with a written star field already loaded. Members are destroyed in reverse order,
// so the window goes before the temporary folder that holds its picture.
struct DepthWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QString path;
    // The order counts: settings are cleared first, then the model paths are put in, and only then
    // is the window built. The separation box and the output modes are set before the first load,
    // so that load already runs under them.
    explicit DepthWindow(bool withAi = false, int loads = 1, const char* depthModel = nullptr, bool withStars = true) {
        clearSettings();
        if (withAi) setAiModelPath(model("stars_blur"));
        if (depthModel) setAiDepthModelPath(model(depthModel));
        window = std::make_unique<MainWindow>();
        window->controls().aiStarSeparation->setChecked(withAi);
        mwtest::giveOutputModes(*window);
        path = mwtest::writeFieldPng(dir, "field.png",
                                     mwtest::starField(kW, kH, 3,
                                                       withStars ? mwtest::latticeStars(kW, kH, 5, 3)
                                                                 : std::vector<mwtest::FieldStar>{}));
        // Each pass loads the same file again as a new document. Three loads bring
        // documentGenerationCount to 3, and that number stands as the second token of the cache
        // keys.
        for (int i = 0; i < loads; ++i) load();
    }
    // The answerer is in scope for the load alone, so a question asked while loading meets a
    // script with no answers pushed. Tests can then put their own answerer in place.
    void load() {
        Dialogs::ScriptedAnswerer answers;
        window->loadImageFromPath(path);
    }
    MainWindow& w() { return *window; }
};

}  // namespace

TEST(DepthKeys, CueKeyOfAnAiSeparatedImageReadsToTheCharacter) {
    DepthWindow d(true, 3);
    ASSERT_TRUE(StarlessAI::available());
    ASSERT_EQ(d.w().documentGenerationCount(), 3);
    ASSERT_FALSE(d.w().aiStarsOnlyImage().empty()) << "the render ran the AI separation";
    EXPECT_EQ(d.w().starsDetectorName(), "AI");
    // The 3 comes from the three loads. No slider values stand between c1 and ai1, unlike the
    // classical key, which has c1|6|2|0.1|50|ai0 there.
    EXPECT_EQ(d.w().depthCacheKey(false, false), "v|3|c1|ai1|ps0|L|1|0.5|G|6|0|8|0.5|1");

    // Star separation off: "c0" and no star tokens, even with cues on.
    d.w().controls().starSeparation->setChecked(false);
    EXPECT_EQ(d.w().depthCacheKey(false, false), "v|3|c0|L|1|0.5|G|6|0|8|0.5|1");
}

// The four slider tokens are scaled, not copied: background scale and threshold are divided by 10,
// minimum brightness by 100, and the star radius is taken as it is. Sliders at 80, 30, 25 and 14
// therefore read 8|3|0.25|14.
TEST(DepthKeys, ClassicalDetectionPutsItsSettingsAndErasuresIntoTheCueKey) {
    DepthWindow d;
    const ControlPanelWidgets& ui = d.w().controls();
    EXPECT_EQ(d.w().depthCacheKey(false, false), "v|1|c1|6|2|0.1|50|ai0|ps0|L|1|0.5|G|6|0|8|0.5|1")
        << "the detection sliders at their start values";
    // The key follows the sliders, not defaults of its own.
    ui.backgroundScale->setValue(80);
    ui.threshold->setValue(30);
    ui.minBrightness->setValue(25);
    ui.maxStarRadius->setValue(14);
    // Read before any render, which shows that the key is made from the sliders as they stand now
    // and not from what the last render used.
    const QString plain = d.w().depthCacheKey(false, false);
    EXPECT_EQ(plain, "v|1|c1|8|3|0.25|14|ai0|ps0|L|1|0.5|G|6|0|8|0.5|1");
    // Builds everything for the new slider values first. Without this render the counts below
    // would include the slider changes as well as the erasure.
    d.w().renderNow();

    // Erasures change the classical starless image the cues are read from,
    // so the depth must not stay the one built without them.
    const StageBuildCounts before = d.w().stageBuildCounts();
    // The five numbers go into the key in this order, after ps0 and before L, with trailing zeros
    // dropped: 3.0 reads as 3.
    d.w().parameters().starErasures = {{40.3, 25.8, 3.0, 1.5, 1}};
    d.w().renderNow();
    EXPECT_EQ(d.w().depthCacheKey(false, false),
              "v|1|c1|8|3|0.25|14|ai0|ps0|e1:40.3,25.8,3,1.5,1|L|1|0.5|G|6|0|8|0.5|1");
    EXPECT_EQ(d.w().stageBuildCounts().cue, before.cue + 1);
    EXPECT_EQ(d.w().stageBuildCounts().detection, before.detection + 1);
}

// The two arguments of depthCacheKey choose how much is appended to the cue key: the first adds
// the model part after |M|, the second the structure part after |O|. A token in the wrong key
// would make a stage rebuild for a setting it does not use, or miss one it does.
TEST(DepthKeys, ModelAndStructureTokensBelongOnlyToTheirStages) {
    DepthWindow d;
    qve::QVParams& p = d.w().parameters();
    p.resolveDistance = true;
    p.objectFit = 0.4f;
    p.depthModelBlend = 0.5f;
    d.w().depthModel().push_back(qve::DepthAction());
    const QString cue = d.w().depthCacheKey(false, false);
    const QString structure = d.w().depthCacheKey(false, true);
    const QString full = d.w().depthCacheKey(true, true);
    EXPECT_FALSE(cue.contains("|M|"));
    EXPECT_FALSE(cue.contains("|O|"));
    EXPECT_FALSE(structure.contains("|M|"));
    EXPECT_TRUE(structure.contains("|O|0.4|0.5|1|fa|0.05|"));
    // The model part starts with the blend of 0.5 and carries the revision count, read here at run
    // time so the test does not depend on how often the model has been revised. In the full key
    // the model part stands before the structure part, although the structure plane is built
    // first.
    EXPECT_TRUE(full.contains(QStringLiteral("|M|0.5|0|%1|O|").arg(d.w().depthModelRevisionCount())));
}

TEST(DepthStages, AChangeRebuildsItsOwnStageAndTheLaterOnesOnly) {
    struct Case {
        const char* name;
        void (*change)(qve::QVParams&);
        // Expected increases of the build counters for one change, not their totals.
        int cue, structure, model;
    };
    // The stages run cue, structure, model, so a 1 in one column is followed by 1s to its right.
    // Changes pile up, since p is not reset between cases: the blend of 0.6 is still set when the
    // object fit changes, and only what is new since the last render may count.
    const std::vector<Case> cases = {
        {"nothing", [](qve::QVParams&) {}, 0, 0, 0},
        {"model blend", [](qve::QVParams& p) { p.depthModelBlend = 0.6f; }, 0, 0, 1},
        {"object fit", [](qve::QVParams& p) { p.objectFit = 0.7f; }, 0, 1, 1},
        {"smoothness", [](qve::QVParams& p) { p.smoothness = 3.0f; }, 1, 1, 1},
    };
    DepthWindow d;
    qve::QVParams& p = d.w().parameters();
    p.resolveDistance = true;
    // A fit above zero and one action in the model give the structure and model stages work of
    // their own before the first count is taken.
    p.objectFit = 0.4f;
    d.w().depthModel().push_back(qve::DepthAction());
    d.w().syncUiFromParams();
    // This render settles the starting state. Without it the "nothing" case would count the builds
    // caused by the setup above.
    d.w().renderNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken by value, so the counts from before the render stay put while the counters move
        // on.
        const StageBuildCounts before = d.w().stageBuildCounts();
        c.change(p);
        d.w().syncUiFromParams();  // what a user would set on the panel
        d.w().renderNow();
        const StageBuildCounts& after = d.w().stageBuildCounts();
        EXPECT_EQ(after.cue - before.cue, c.cue);
        EXPECT_EQ(after.structure - before.structure, c.structure);
        EXPECT_EQ(after.model - before.model, c.model);
        EXPECT_EQ(after.detection, before.detection) << "the stars are reused";
        EXPECT_TRUE(d.w().depthIsCurrent());
    }
}

// Without an object fit or a depth model, the later stages read as the
// plane before them instead of holding a copy; switched on, off and on
// again, each gives what the engine's stage gives on the plane before it.
TEST(DepthStages, StagesThatWouldOnlyCopyReadAsThePlaneBeforeThem) {
    DepthWindow d;
    qve::QVParams& p = d.w().parameters();
    p.resolveDistance = true;
    // The anchor is fixed at depth 0.9 for all the steps, so objectFit and depthModelEnabled are
    // the only settings that vary.
    p.manualAnchorOn = true;
    p.manualAnchorDepth = 0.9f;
    p.depthModelBlend = 0.6f;
    qve::DepthAction lift;
    // A cover of ones over the whole picture lets the offset act on every pixel, so a depth plane
    // with the model on cannot equal the structure plane just because the action missed.
    lift.cover = qve::Image(kW, kH, 1, 0);
    std::fill(lift.cover.samples.begin(), lift.cover.samples.end(), 1.0f);
    lift.type = qve::kDepthOffset;
    lift.p1 = 0.25;
    d.w().depthModel().push_back(lift);
    struct Step {
        const char* name;
        float objectFit;
        bool model;
    };
    // The first four steps go through the four combinations of fit and model. "model" alone
    // matters because the model must then work straight on the cue plane. The last two switch
    // back, where a plane kept from an earlier step would show up as a wrong address or wrong
    // samples.
    const Step steps[] = {{"neither", 0.0f, false}, {"fit", 0.8f, false}, {"fit and model", 0.8f, true},
                          {"model", 0.0f, true},    {"neither again", 0.0f, false}, {"fit again", 0.8f, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        p.objectFit = step.objectFit;
        p.depthModelEnabled = step.model;
        d.w().syncUiFromParams();
        d.w().renderNow();
        ASSERT_TRUE(d.w().depthIsCurrent());
        // These must stay references. The checks below compare addresses to tell a shared plane
        // from a copy, and local copies would always differ.
        const qve::Image& cue = d.w().cueDepthImage();
        const qve::Image& structure = d.w().structureDepthImage();
        const qve::Image& depth = d.w().depthImage();
        ASSERT_FALSE(cue.empty());
        const bool fits = qve::objectFitActs(d.w().parameters());
        ASSERT_EQ(fits, step.objectFit > 0.0f) << "the window's starless flag lets the fit act";
        // The expected plane, made by calling the engine directly on the window's cue plane. With
        // objectFit at 0 it has to come out equal to the cue plane, because structure is then that
        // very plane.
        qve::Image fitted;
        qve::applyObjectFit(cue, d.w().parameters(), fitted);
        EXPECT_EQ(structure.width, kW);
        EXPECT_EQ(structure.samples, fitted.samples);
        EXPECT_EQ(&structure == &cue, !fits) << "no second plane without a fit";
        // At 0.8 the fit must really move some sample; otherwise the comparison with the engine's
        // result would prove little.
        EXPECT_EQ(fits, structure.samples != cue.samples);
        // The model lifts every sample that is not already at the top.
        EXPECT_EQ(depth.width, kW);
        EXPECT_EQ(&depth == &structure, !step.model);
        if (step.model) {
            EXPECT_NE(depth.samples, structure.samples);
        }
        // Without a fit the structure marker reads the plane the window shows.
        if (!fits) {
            // Taken from depth and not from structure, so in the "model" step the marker has to
            // include the lift.
            EXPECT_EQ(d.w().structureDepthMarker(), qve::depthPercentile(depth, 0.8));
        }
    }
}

// A detection setting enters the cue key for the starless image it makes:
// where the new detection makes the same image, the depth stages stand;
// where it makes another, they are rebuilt. Either way the depth is the
// one a fresh window builds at the new settings, bit for bit.
TEST(DepthStages, DetectionChangesRebuildTheDepthOnlyWhenTheStarlessImageChanges) {
    struct Case {
        const char* name;
        bool stars;
        int threshold, backgroundScale;
    };
    // The sliders start at threshold 20 and background scale 60, so each case moves just one of
    // them and sets the other to the value it already has.
    const Case cases[] = {{"no stars, threshold", false, 45, 60},
                          {"no stars, background scale", false, 20, 90},
                          {"stars, threshold", true, 45, 60},
                          {"stars, background scale", true, 20, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DepthWindow d(false, 1, nullptr, c.stars);
        d.w().renderNow();
        // A copy of the image, because the same accessor is read again after the new detection has
        // run.
        const qve::Image before = d.w().working();
        const StageBuildCounts counts = d.w().stageBuildCounts();
        d.w().controls().threshold->setValue(c.threshold);
        d.w().controls().backgroundScale->setValue(c.backgroundScale);
        d.w().renderNow();
        const StageBuildCounts& after = d.w().stageBuildCounts();
        // Detection runs again in all four cases, even where its result turns out the same. Both
        // sliders are set before the one render, hence one build and not two.
        EXPECT_EQ(after.detection, counts.detection + 1);
        // For the cases with stars the test does not demand a changed image. It looks at which of
        // the two happened and derives the expected depth builds from that: 0 for equal samples, 1
        // for different ones.
        const bool same = d.w().working().samples == before.samples;
        if (!c.stars) {
            EXPECT_TRUE(same) << "nothing to remove: the starless image is the photograph";
        }
        EXPECT_EQ(after.cue - counts.cue, same ? 0 : 1);
        EXPECT_EQ(after.structure - counts.structure, same ? 0 : 1);
        EXPECT_EQ(after.model - counts.model, same ? 0 : 1);
        EXPECT_TRUE(d.w().depthIsCurrent());

        DepthWindow fresh(false, 1, nullptr, c.stars);
        fresh.w().controls().threshold->setValue(c.threshold);
        fresh.w().controls().backgroundScale->setValue(c.backgroundScale);
        fresh.w().renderNow();
        EXPECT_EQ(d.w().depthImage().samples, fresh.w().depthImage().samples);
        // The keys can only match because both windows loaded their picture once and so share
        // generation 1. Loading either window a second time would break this comparison.
        EXPECT_EQ(d.w().depthCacheKey(true, true), fresh.w().depthCacheKey(true, true));

        // The old settings again: a depth kept under them is not taken for
        // the new image's, nor the new one for theirs.
        d.w().controls().threshold->setValue(20);
        d.w().controls().backgroundScale->setValue(60);
        d.w().renderNow();
        // Its sliders are left alone, so it stands at the start values of 20 and 60 that were just
        // put back in the other window.
        DepthWindow first(false, 1, nullptr, c.stars);
        first.w().renderNow();
        EXPECT_EQ(d.w().depthImage().samples, first.w().depthImage().samples);
    }
}

TEST(DepthStages, AiDepthRunsOnceForItsKeyAndFeedsTheCues) {
    DepthWindow d(false, 1, "depth_mix");
    ASSERT_TRUE(AiDepth::modelExists());
    // With a weight of 0.5 the key gains the token A|0.5 between the L and G parts.
    d.w().parameters().aiDepthWeight = 0.5f;
    d.w().syncUiFromParams();
    d.w().renderNow();
    const StageBuildCounts first = d.w().stageBuildCounts();
    ASSERT_EQ(first.aiDepth, 1);
    EXPECT_EQ(d.w().aiDepthImage().width, kW);
    EXPECT_TRUE(d.w().depthCacheKey(false, false).contains("|L|1|0.5|A|0.5|G|"));
    // Parallax is a setting the depth does not depend on, so this render has to reuse both the AI
    // result and the cue plane.
    d.w().parameters().parallaxAmount = 12.0f;
    d.w().syncUiFromParams();
    d.w().renderNow();
    EXPECT_EQ(d.w().stageBuildCounts().aiDepth, 1);
    EXPECT_EQ(d.w().stageBuildCounts().cue, first.cue);
    // The path is held by AiDepth itself and not by the window, so it would outlast this test and
    // give later ones a depth model they did not ask for.
    AiDepth::setModelPath(std::string());
}

// The colour-depth and structure-depth groups are not on the panel yet:
// these tests fill the panel's pointers with the widgets those groups hold.
TEST(DepthServices, ColourDepthSettingsKeyReadsTheGroupsControls) {
    DepthWindow d;
    // A non-const reference to the window's own struct, so widgets assigned through it are the
    // ones the window reads.
    ControlPanelWidgets& ui = d.w().controls();
    EXPECT_EQ(d.w().colorDepthSettingsKey(), "off") << "no group";
    // The window is the group's parent and the group is the parent of its sliders and boxes, so Qt
    // deletes them all together with the window.
    auto* group = new QGroupBox(QStringLiteral("Color depth"), &d.w());
    group->setCheckable(true);
    group->setChecked(false);
    ui.colorDepthGroup = group;
    const auto slider = [group](int value) {
        auto* s = new QSlider(group);
        // The range has to come before the value. A new QSlider ends at 99, so a gamma of 120 set
        // first would be cut to 99.
        s->setRange(0, 500);
        s->setValue(value);
        return s;
    };
    ui.colorDepthWeight = slider(40);
    ui.colorDepthGamma = slider(120);
    EXPECT_EQ(d.w().colorDepthSettingsKey(), "off") << "unchecked";
    group->setChecked(true);
    ui.colorDepthWeight->setValue(0);
    EXPECT_EQ(d.w().colorDepthSettingsKey(), "off") << "no weight";
    ui.colorDepthWeight->setValue(40);

    // Rows 0 and 3 get no widgets here and row 2 is switched off, so only rows 1 and 4 may appear
    // in the key. Each is written as index, colour, range and depth: QColor(0, 255, 128) reads as
    // #00ff80, since 128 is 80 in hex.
    const struct {
        int row;
        bool on;
        QColor color;
        int range, depth;
    } kRows[] = {{1, true, QColor(255, 0, 0), 30, 70}, {2, false, QColor(0, 0, 255), 10, 10},
                 {4, true, QColor(0, 255, 128), 25, 55}};
    for (const auto& r : kRows) {
        ColorDepthRowWidgets& row = ui.colorDepthRows[size_t(r.row)];
        row.enabled = new QCheckBox(group);
        row.enabled->setChecked(r.on);
        row.color = r.color;
        if (r.range >= 0) row.range = slider(r.range);
        if (r.depth >= 0) row.depth = slider(r.depth);
    }
    EXPECT_EQ(d.w().colorDepthSettingsKey(), "40|120|0|0|1:#ff0000:30:70|4:#00ff80:25:55");
}

TEST(DepthServices, UseThisDistanceAnchorsTheStructureAndReports) {
    DepthWindow d;
    ControlPanelWidgets& ui = d.w().controls();
    d.w().applyManualDistance();  // without the group's widgets nothing happens
    // Compared with a default-constructed set of parameters, so the check holds even if the
    // default distance changes.
    EXPECT_EQ(d.w().parameters().anchorDistancePc, qve::QVParams().anchorDistancePc);

    auto* group = new QGroupBox(QStringLiteral("Structure depth"), &d.w());
    group->setCheckable(true);
    group->setChecked(false);
    ui.structureDepthGroup = group;
    ui.objectFit = new QSlider(group);
    ui.objectFit->setRange(0, 100);
    ui.anchorDepth = new QSlider(group);
    ui.anchorDepth->setRange(0, 100);
    ui.anchorDepth->setValue(50);
    ui.anchorDistance = new QDoubleSpinBox(group);
    ui.anchorDistance->setRange(0, 1e9);
    ui.anchorDistanceUnit = new QComboBox(group);
    // The position in this list is what the code stores and converts by, so the order must stay:
    // index 2 is Mly and index 4 is kpc.
    ui.anchorDistanceUnit->addItems({"ly", "kly", "Mly", "pc", "kpc"});
    ui.objectStatus = new QLabel(group);

    d.w().applyManualDistance();  // a distance of 0
    EXPECT_EQ(ui.objectStatus->text(), "Type a distance greater than zero, then click \"Use this distance\".");
    EXPECT_FALSE(group->isChecked());

    struct Case {
        double value;
        int unit;
        double parsecs;
        bool clamped;
    };
    // 1 kpc is 1000 pc and lies inside the scale. 1000 Mly is about 3.07e8 pc, beyond the 2e7 pc
    // where the scale reaches 1, so the depth is clamped and the status text says so.
    for (const Case& c : {Case{1.0, 4, 1000.0, false}, Case{1000.0, 2, 1000.0 * 306601.7488563755, true}}) {
        SCOPED_TRACE(c.parsecs);
        ui.anchorDistance->setValue(c.value);
        ui.anchorDistanceUnit->setCurrentIndex(c.unit);
        // Cleared in each pass, so the check further down sees the mark set by this call and not
        // one left from the pass before.
        d.w().setModified(false);
        d.w().applyManualDistance();
        double depth = 0;
        QString method;
        ASSERT_TRUE(d.w().distanceToDepth(c.parsecs, &depth, &method));
        EXPECT_TRUE(group->isChecked());
        // The weight slider starts at 0, where the anchor would have no effect, and the call
        // raises it to 100.
        EXPECT_EQ(ui.objectFit->value(), 100);
        // Rounds to the nearest slider step. For 1000 pc the depth is about 0.3174, so 31.74 plus
        // 0.5 is cut to 32; the clamped case gives 100.
        EXPECT_EQ(ui.anchorDepth->value(), int(std::trunc(depth * 100.0 + 0.5)));
        EXPECT_FLOAT_EQ(d.w().parameters().anchorDistancePc, float(c.parsecs));
        EXPECT_EQ(d.w().parameters().anchorDistanceUnit, c.unit);
        EXPECT_TRUE(d.w().isModified());
        // For the first case this reads "Manual: 3.3 kly -> depth 0.32 (distance scale)".
        EXPECT_EQ(ui.objectStatus->text(),
                  QStringLiteral("Manual: %1 -> depth %2 (distance scale)%3")
                      .arg(formatDistance(c.parsecs))
                      .arg(depth, 0, 'f', 2)
                      .arg(c.clamped ? " - outside the fitted range, clamped" : ""));
        EXPECT_EQ(ui.objectStatus->styleSheet(),
                  c.clamped ? "color:#b07030; font-size:11px;" : "color:#2a8a2a; font-size:11px;");
    }
    // A weight already set is kept.
    ui.objectFit->setValue(30);
    d.w().applyManualDistance();
    EXPECT_EQ(ui.objectFit->value(), 30);
}

// The scale is logarithmic, from 0 at 10 pc to 1 at 2e7 pc, and distances outside are clamped to
// its ends. 1000 pc gives log10(100) / log10(2e6), which is 2 / 6.301 or about 0.317. Zero and
// negative distances are refused, as they have no logarithm.
TEST(DepthServices, DistanceToDepthOnTheDistanceScale) {
    DepthWindow d;
    struct Case {
        double parsecs;
        bool ok;
        double depth;
    };
    const std::vector<Case> cases = {
        {10.0, true, 0.0},
        {2e7, true, 1.0},
        {1e9, true, 1.0},
        {1000.0, true, std::log10(100.0) / std::log10(2e6)},
        {5.0 * 0.3066017488563755, true, 0.0},  // 5 ly, below 10 pc
        {0.0, false, 0.0},
        {-3.0, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parsecs);
        // Start values the function could not return, so a refused distance can be seen to leave
        // both outputs as they were.
        double depth = -7.0;
        QString method = "untouched";
        ASSERT_EQ(d.w().distanceToDepth(c.parsecs, &depth, &method), c.ok);
        if (!c.ok) {
            EXPECT_EQ(depth, -7.0);
            EXPECT_EQ(method, "untouched");
            continue;
        }
        EXPECT_NEAR(depth, c.depth, 1e-12);
        EXPECT_EQ(method, "distance scale");
    }
    double depth = 0;
    // The method output is optional, and a null pointer there must be accepted.
    d.w().distanceToDepth(1000.0, &depth, nullptr);
    EXPECT_EQ(QString::number(depth, 'f', 2), "0.32");
}

TEST(DepthServices, FormatDistanceInLightYears) {
    // One parsec is about 3.26 light years, so 1000 pc is 3262 ly and reads 3.3 kly. 306.6 pc is
    // 999.99 ly: the unit is chosen before rounding, which is why it reads 1000 ly and not 1.0
    // kly.
    const std::vector<std::pair<double, QString>> cases = {
        {1.0, "3 ly"}, {1000.0, "3.3 kly"}, {1000000.0, "3.3 Mly"}, {306.6, "1000 ly"}, {0.0, "0 ly"},
    };
    for (const auto& [pc, text] : cases) EXPECT_EQ(formatDistance(pc), text) << pc;
}

TEST(DepthServices, HistogramIsNormalisedToItsLargestBinAndSquareRooted) {
    clearSettings();
    MainWindow window;
    // Starts with a stray value, so an empty result proves that the function clears the vector
    // instead of leaving it alone.
    std::vector<float> bins = {9.0f};
    window.depthMapHistogram(bins, 8);
    EXPECT_TRUE(bins.empty()) << "no depth anywhere";

    qve::Image depth(2, 2, 1, 0);
    // With four bins, 0.1 falls into bin 0 three times and 0.9 into bin 3 once, since 0.9 times 4
    // is 3.6. Divided by the largest count that is 1 and 1/3, and the square root lifts the small
    // bin to about 0.577.
    depth.samples = {0.1f, 0.1f, 0.1f, 0.9f};
    window.setPlaybackDepth(depth);
    window.depthMapHistogram(bins, 1);
    EXPECT_TRUE(bins.empty()) << "one bin is no histogram";
    window.depthMapHistogram(bins, 4);
    ASSERT_EQ(bins.size(), 4u);
    EXPECT_FLOAT_EQ(bins[0], 1.0f);
    EXPECT_FLOAT_EQ(bins[1], 0.0f);
    EXPECT_FLOAT_EQ(bins[3], std::sqrt(1.0f / 3.0f));

    // A depth of exactly 1.0 would land in bin 64, one past the end, so it has to be counted in
    // the last bin, 63.
    depth.samples = {1.0f, 1.0f, 1.0f, 1.0f};
    window.setPlaybackDepth(depth);
    window.depthMapHistogram(bins, 64);
    ASSERT_EQ(bins.size(), 64u);
    EXPECT_FLOAT_EQ(bins[63], 1.0f);
    EXPECT_FLOAT_EQ(bins[0], 0.0f);
    EXPECT_EQ(window.structureDepthMarker(), qve::depthPercentile(depth, 0.8));
}

TEST(DepthServices, StructureMarkerWithoutAnyDepthIsMinusOne) {
    clearSettings();
    MainWindow window;
    EXPECT_EQ(window.structureDepthMarker(), -1.0);
    // With resolveDistance on and a fit weight set, the marker is the manual anchor depth and
    // needs no depth plane. 0.25 is exact as a float, so it can be compared with the double
    // directly.
    window.parameters().resolveDistance = true;
    window.parameters().objectFit = 0.5f;
    window.parameters().manualAnchorDepth = 0.25f;
    EXPECT_EQ(window.structureDepthMarker(), 0.25);
}

TEST(DepthServices, StarlessLuminanceWeighsColourAndCopiesGrey) {
    struct Case {
        int channels;
        std::vector<float> samples;  // one pixel
        float luminance;
    };
    // Colour is weighed with the Rec. 709 factors. The mixed pixel gives 0.0425 + 0.2861 + 0.0433,
    // about 0.372. A grey pixel must pass through without any factor.
    const std::vector<Case> cases = {
        {1, {0.4f}, 0.4f},
        {3, {1.0f, 0.0f, 0.0f}, 0.2126f},
        {3, {0.0f, 1.0f, 0.0f}, 0.7152f},
        {3, {0.2f, 0.4f, 0.6f}, float(0.2126 * 0.2f + 0.7152 * 0.4f + 0.0722 * 0.6f)},
    };
    for (const Case& c : cases) {
        clearSettings();
        QTemporaryDir dir;
        MainWindow window;
        mwtest::giveOutputModes(window);
        window.outputModeAction(OutputMode::Source)->setChecked(true);
        // With separation off nothing is taken out of the picture, so the single pixel is what the
        // luminance is computed from.
        window.parameters().starSeparationEnabled = false;
        qve::Image pixel(1, 1, c.channels, c.channels == 3 ? 1 : 0);
        pixel.samples = c.samples;
        {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(mwtest::writeFieldXisf(dir, "p.xisf", pixel));
        }
        ASSERT_TRUE(window.hasImage());
        const qve::Image lum = window.starlessLuminance();
        ASSERT_EQ(lum.channels, 1);
        EXPECT_FLOAT_EQ(lum.samples[0], c.luminance) << c.channels;
    }
}

// Without the overlay the chosen view decides whether depth is needed. With the overlay on, the
// view no longer does: an anaglyph then needs none with star model 2, while even the source view
// needs it with star model 3.
TEST(DepthUse, ViewsThatNeedDepthAndTheOverlayRule) {
    DepthWindow d;
    struct Case {
        int mode;
        bool overlay;
        int starModel;
        bool needed;
    };
    const std::vector<Case> cases = {
        {OutputMode::Source, false, 2, false},  {OutputMode::DepthMap, false, 2, true},
        {OutputMode::Anaglyph, false, 2, true}, {OutputMode::SideBySide, false, 2, true},
        {OutputMode::Starless, false, 2, false}, {OutputMode::StarsOnly, false, 2, false},
        {OutputMode::Anaglyph, true, 2, false}, {OutputMode::Source, true, 3, true},
    };
    for (const Case& c : cases) {
        d.w().outputModeAction(c.mode)->setChecked(true);
        d.w().parameters().starDepthModel = c.starModel;
        // One window serves all the cases, so the overlay state carries over. It is read after the
        // view is chosen, and the handler is called only when the state has to change.
        if (d.w().isStarOverlayShown() != c.overlay) d.w().onStarOverlayToggled(c.overlay);
        EXPECT_EQ(d.w().depthInUse(), c.needed) << c.mode << " overlay " << c.overlay;
    }
}
