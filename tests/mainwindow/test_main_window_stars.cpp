// The stars of the document: the erasure keys, what a repeated render
// reuses (build counters), the masked sprite update after an erasure on an
// AI-separated image, Real depth from a generated "GAIAQV02" catalogue on a
// solved star field with its fallbacks, and synthetic catalogue stars.
#include "app/preview_view.h"
#include "app/dialogs.h"
#include "app/settings.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "tests/app/app_test_support.h"
#include "tests/astrometry/catalog_writer.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// QV_ONNX_MODELS must come from the build as a plain string literal, because it is glued to "/" at
// compile time. The name is passed without its ending.
QString model(const char* name) { return QStringLiteral(QV_ONNX_MODELS "/") + name + ".onnx"; }

// Holds a window that has already loaded a generated field, so its detection counter stands at 1
// when a test begins. The window is declared after the directory and is therefore destroyed first,
// while the image file still exists.
struct StarWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    StarWindow(int w, int h, const std::vector<mwtest::FieldStar>& field, bool withAi) {
        // The order matters: settings left by an earlier test go first, then the model path is
        // set, and the separation box is ticked before the load. The load itself runs the first
        // star detection, so anything set later would miss it.
        clearSettings();
        if (withAi) setAiModelPath(model("stars_blur"));
        window = std::make_unique<MainWindow>();
        window->controls().aiStarSeparation->setChecked(withAi);
        mwtest::giveOutputModes(*window);
        Dialogs::ScriptedAnswerer answers;
        window->loadImageFromPath(mwtest::writeFieldPng(dir, "field.png", mwtest::starField(w, h, 3, field)));
    }
    MainWindow& w() { return *window; }
};

// A sky field of about 0.9 x 0.6 degrees with catalogue stars drawn into
// it at their projected positions, and the catalogue on disk.
struct SolvedField {
    // Tests reuse these for the drawn image, so that the image and the solution agree in size.
    static constexpr int kW = 320, kH = 240;
    QTemporaryDir dir;
    qve::Wcs wcs;
    // All the catalogue rows, including those outside the frame. The list of drawn stars holds
    // only the ones that landed well inside it.
    std::vector<qvtest::CatalogRow> rows;
    std::vector<mwtest::FieldStar> stars;
    QString catalogue;
    SolvedField() {
        // The scale of 10 is in arcseconds per pixel: 320 * 10 / 3600 gives 0.89 degrees across
        // and 240 * 10 / 3600 gives 0.67 degrees down.
        qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, kW, kH, &wcs);
        // A fixed seed, so that repeated runs work on the same stars.
        std::mt19937_64 rng(21);
        rows = qvtest::randomStars(rng, 400, 83.8, -5.4, 1.2, 7.0, 12.0);
        // The row's index comes from its address, so rows must not grow inside this loop.
        // Multiplication and remainder bind before the sum: row 0 gets 200, row 357 gets 200 +
        // 2499 = 2699, and row 358 wraps to 200 + 6 = 206. As 7 and 2500 share no factor, no two
        // of the 400 rows get the same code.
        for (qvtest::CatalogRow& r : rows) r.distanceCode = uint16_t(200 + (&r - rows.data()) * 7 % 2500);
        for (const qvtest::CatalogRow& r : rows) {
            double x = 0, y = 0;
            // Positions are taken from the decoded row, not from the generator's own numbers, so a
            // star is drawn exactly where a reader of the catalogue will expect it.
            if (!wcs.skyToImage(qvtest::decodedRA(r), qvtest::decodedDec(r), &x, &y)) continue;
            // Keeps x within 6 to 313 and y within 6 to 233, so that a star's profile is not cut
            // by the border. Rows skipped here still go into the catalogue.
            if (x < 6 || y < 6 || x > kW - 7 || y > kH - 7) continue;
            // Five magnitudes are a factor of 100 in light. Magnitude 9 gives 0.15 + 0.1 = 0.25,
            // magnitude 12 about 0.11, and magnitude 7 would give 1.05 and is held at 0.9, below
            // full scale. The added 0.1 keeps faint stars detectable.
            const double peak = std::min(0.9, 0.15 * std::pow(10.0, -0.4 * (qvtest::decodedMag(r) - 9.0)) + 0.1);
            stars.push_back({x, y, 1.3, peak});
        }
        catalogue = dir.filePath("gaia.qvcat");
        // The whole list is written, not just the drawn stars, so matching also meets catalogue
        // entries that have no counterpart in the image.
        qvtest::writeFile(catalogue.toStdString(), qvtest::buildCatalog(rows, 3, false));
    }
};

}  // namespace

TEST(StarKeys, ErasureKeyTexts) {
    const std::vector<std::pair<std::vector<qve::StarErasure>, QString>> cases = {
        {{}, "e0"},
        {{{10.5, 20.5, 3.0, 1.5, 0}}, "e1:10.5,20.5,3,1.5,0"},
        {{{1234.56789012, 0.1, 2.25, 0.0, 1}, {-3.0, 7.0, 10.0, 2.0, 2}},
         "e2:1234.56789,0.1,2.25,0,1:-3,7,10,2,2"},
    };
    for (const auto& [list, key] : cases) EXPECT_EQ(erasureKey(list), key);
}

// Compares the build counter before and after a render to tell reuse from a new detection that
// happens to give the same stars. The second half turns separation off and expects every trace of
// the star step to be gone.
TEST(StarReuse, AnUnchangedRenderDetectsNothingAndSeparationOffUsesTheSource) {
    StarWindow s(200, 140, mwtest::latticeStars(200, 140, 5, 3), false);
    const int detections = s.w().stageBuildCounts().detection;
    ASSERT_EQ(detections, 1);
    EXPECT_EQ(s.w().starsDetectorName(), "classical");
    // The lattice is 5 by 3, so each of its stars must be found exactly once.
    EXPECT_EQ(s.w().starList().size(), 15u);
    EXPECT_TRUE(s.w().starsCacheKey().endsWith("|e0"));
    // Parallax changes the rendered result but is no input of the detection, so it must not
    // invalidate the star cache.
    s.w().parameters().parallaxAmount = 10.0f;
    s.w().syncUiFromParams();
    s.w().renderNow();
    EXPECT_EQ(s.w().stageBuildCounts().detection, detections);

    // The working image is the starless output: the stars' light is gone.
    const qve::Star& first = s.w().starList().front();
    // Row times the image width of 200 plus column, both rounded to the nearest pixel: a star at
    // (100.2, 69.6) gives 70 * 200 + 100 = 14100.
    const size_t at = size_t(std::lround(first.y)) * 200 + size_t(std::lround(first.x));
    EXPECT_LT(s.w().working().samples[at], s.w().sourcePixels().samples[at] - 0.3f);

    s.w().controls().starSeparation->setChecked(false);
    s.w().renderNow();
    EXPECT_FALSE(s.w().parameters().starSeparationEnabled);
    EXPECT_TRUE(s.w().starList().empty());
    // Compared exactly and without a tolerance: with separation off the pixels have to pass
    // through unaltered.
    EXPECT_EQ(s.w().working().samples, s.w().sourcePixels().samples);
    EXPECT_TRUE(s.w().starsCacheKey().isEmpty());
}

// An erasure on an AI-separated image takes the incremental path: the separated layers stay and
// only sprites touched by the erasure are cut again. The two counters tell that path from a full
// detection.
TEST(StarErasures, AnErasureOnAnAiImageRedetectsOnlyInsideItsBox) {
    StarWindow s(200, 140, mwtest::latticeStars(200, 140, 5, 3), true);
    ASSERT_EQ(s.w().starsDetectorName(), "AI");
    ASSERT_FALSE(s.w().starList().empty());
    // A copy, since the render below changes the window's own list. The reference to the target
    // star points into this copy and so stays valid.
    const std::vector<qve::Star> before = s.w().starList();
    const StageBuildCounts counts = s.w().stageBuildCounts();

    // Give every star a depth of its own, so a kept depth is visible.
    for (size_t i = 0; i < s.w().starList().size(); ++i) s.w().starList()[i].depth = 0.01f * float(i + 1);
    const std::vector<qve::Star> depths = s.w().starList();
    const qve::Star& target = before[7];
    s.w().parameters().starDepthModel = 0;
    s.w().syncUiFromParams();
    s.w().outputModeAction(OutputMode::Source)->setChecked(true);  // no depth step: depths stay as set
    // The centre is 0.2 pixels off the star's own, so the update cannot depend on an exact hit.
    s.w().parameters().starErasures = {{target.x + 0.2, target.y, 2.0, 1.0, 2}};
    s.w().renderNow();

    EXPECT_EQ(s.w().stageBuildCounts().detection, counts.detection) << "no full detection";
    EXPECT_EQ(s.w().stageBuildCounts().incremental, counts.incremental + 1);
    EXPECT_TRUE(s.w().starsCacheKey().endsWith("|" + erasureKey(s.w().parameters().starErasures)));
    // The loop compares by index, which needs the update to keep both the count and the order of
    // the stars. Hence the assertion: a shorter list would be read past its end.
    ASSERT_EQ(s.w().starList().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.w().starList()[i].depth, depths[i].depth) << "depths are kept";
        if (i != 7) {
            EXPECT_EQ(s.w().starList()[i].pixels, before[i].pixels) << "outside the box nothing changes";
        }
    }
    EXPECT_NE(s.w().starList()[7].pixels, before[7].pixels) << "the erased sprite was cut again";

    // Nothing changed: no update at all.
    s.w().renderNow();
    // The erasure key is the same as in the last render, so the incremental step has to be skipped
    // as well, not merely repeated with the same result.
    EXPECT_EQ(s.w().stageBuildCounts().incremental, counts.incremental + 1);
}

// The last value of an erasure selects what becomes of the light; with 1 it moves to the
// background. That light has to be rebuilt from the whole erasure list on every update, not only
// from the newest entry.
TEST(StarErasures, ToBackgroundErasuresAreMaskedOnEveryUpdate) {
    StarWindow s(200, 140, mwtest::latticeStars(200, 140, 5, 3), true);
    // Copied before any erasure, so both positions stay usable after the sprites have been cut
    // again.
    const std::vector<qve::Star> before = s.w().starList();
    const qve::Star& a = before[2];
    const qve::Star& b = before[12];
    s.w().outputModeAction(OutputMode::Source)->setChecked(true);
    s.w().parameters().starErasures = {{a.x, a.y, 3.0, 1.0, 1}};
    s.w().renderNow();
    const auto lightAt = [&](const qve::Star& star) {
        const qve::Image& light = s.w().backgroundLightImage();
        // No erasure of this kind may mean no image at all. Returning zero then lets the
        // comparison fail with its message instead of indexing an empty buffer.
        if (light.empty()) return 0.0f;
        return light.samples[size_t(std::lround(star.y)) * 200 + size_t(std::lround(star.x))];
    };
    EXPECT_GT(lightAt(a), 0.05f) << "the erased star's light went to the background";

    // A second, unrelated erasure: the first one's light must be there again.
    s.w().parameters().starErasures.push_back({b.x, b.y, 3.0, 1.0, 0});
    s.w().renderNow();
    // One detection from the load and one incremental update for each of the two renders.
    EXPECT_EQ(s.w().stageBuildCounts().detection, 1);
    EXPECT_EQ(s.w().stageBuildCounts().incremental, 2);
    EXPECT_GT(lightAt(a), 0.05f);
    const size_t at = size_t(std::lround(a.y)) * 200 + size_t(std::lround(a.x));
    // Measured against the AI starless layer rather than the source, because the working image
    // should be that layer plus the background light.
    EXPECT_GT(s.w().working().samples[at], s.w().aiStarlessImage().samples[at] + 0.05f)
        << "the light is added back into the working image";
}

// Runs the whole chain: detected stars are matched to catalogue rows through the solution, the
// matched distances are fitted to depths, and the panel, status bar and overlay report that fit.
TEST(RealDepth, CatalogueDistancesOnASolvedFieldAndTheirStatus) {
    SolvedField field;
    // Guards the share tested further down, which would say little with a handful of stars.
    ASSERT_GE(field.stars.size(), 15u);
    clearSettings();
    setGaiaCatalogPath(field.catalogue);
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    // Source mode has no depth step, so the load only detects stars. Depth is first computed in
    // the anaglyph view, once solution and model are in place.
    window.outputModeAction(OutputMode::Source)->setChecked(true);
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeFieldPng(
            dir, "solved.png", mwtest::starField(SolvedField::kW, SolvedField::kH, 3, field.stars)));
    }
    // The generated PNG brings no sky coordinates of its own, so the solution is handed over
    // directly.
    window.installPlateSolution(field.wcs);
    window.parameters().starDepthModel = 3;
    window.syncUiFromParams();
    mwtest::showMode(window, OutputMode::Anaglyph);

    // One code per detected star, in the order of the star list; zero marks a star without a
    // catalogue partner.
    const std::vector<uint8_t>& codes = window.catalogMatchRecord().source;
    ASSERT_EQ(codes.size(), window.starList().size());
    const auto matched = std::count_if(codes.begin(), codes.end(), [](uint8_t c) { return c != 0; });
    // At least 70 percent, in whole numbers rounded down: 23 stars need 161 / 10 = 16 matches.
    EXPECT_GE(matched, long(window.starList().size() * 7 / 10)) << window.realDepthStatusText().toStdString();
    const qve::CatalogDepthFit& fit = window.catalogDepthFitReport();
    // The arguments are applied to the literal alone, before the joining, so a percent sign in the
    // fit's description could not be taken for a placeholder. Distances are shown as whole
    // parsecs.
    EXPECT_EQ(window.realDepthStatusText(),
              QString::fromStdString(fit.description) + QStringLiteral("; %1 to %2 pc")
                                                            .arg(fit.nearestPc, 0, 'f', 0)
                                                            .arg(fit.farthestPc, 0, 'f', 0));
    EXPECT_GT(fit.farthestPc, fit.nearestPc);
    double depth = 0;
    QString method;
    // The out values are only worth reading after a true result, hence the assertion.
    ASSERT_TRUE(window.distanceToDepth(500.0, &depth, &method));
    EXPECT_EQ(method, "Real depth stars catalog fit");

    // What the panel and the status bar make of it after the render.
    EXPECT_EQ(window.controls().catalogDepthStatus->text(), window.realDepthStatusText());
    const auto& labels = window.statusPanelLabels();
    EXPECT_EQ(labels[3]->toolTip().section('\n', 0, 0),
              QStringLiteral("Real depth: ON (%1 stars matched)").arg(fit.matchedCount));
    // The catalogue has 400 rows, which is 0.0004 million and prints as 0.0.
    EXPECT_TRUE(labels[3]->text().endsWith("Real depth (0.0M stars)")) << labels[3]->text().toStdString();
    EXPECT_TRUE(labels[1]->text().contains("  /  " + window.starsDetectorName())) << labels[1]->text().toStdString();
    EXPECT_TRUE(labels[1]->toolTip().contains("\nDetector: classical")) << labels[1]->toolTip().toStdString();

    window.onStarOverlayToggled(true);
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Real-depth star overlay  -  "))
        << window.statusBar()->currentMessage().toStdString();
}

// Each case breaks one link of the chain. The first two lack an ingredient; the third has both,
// but its solution points at a part of the sky the catalogue does not cover, so matching runs and
// finds nothing.
TEST(RealDepth, WithoutSolutionOrCatalogueTheStarsAreScattered) {
    SolvedField field;
    struct Case {
        bool solution, catalogue, elsewhere;
        QString status;
    };
    const std::vector<Case> cases = {
        {false, true, false, "Real depth: image has no astrometric solution; using random spread"},
        {true, false, false, "Real depth: no Star catalog found; using random spread"},
        {true, true, true, "Real depth unavailable (no match / no catalog); using random spread"},
    };
    qve::Wcs elsewhere;
    // Same scale and size as the right solution; only the centre is moved, far from the
    // catalogue's stars around (83.8, -5.4).
    qve::makeSyntheticWcs(200.0, 40.0, 10.0, 0.0, SolvedField::kW, SolvedField::kH, &elsewhere);
    for (const Case& c : cases) {
        // Needed in every round: otherwise the catalogue path of the first case would still be set
        // in the second, which expects none.
        clearSettings();
        if (c.catalogue) setGaiaCatalogPath(field.catalogue);
        QTemporaryDir dir;
        MainWindow window;
        mwtest::giveOutputModes(window);
        {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(mwtest::writeFieldPng(
                dir, "f.png", mwtest::starField(SolvedField::kW, SolvedField::kH, 3, field.stars)));
        }
        if (c.solution) window.installPlateSolution(c.elsewhere ? elsewhere : field.wcs);
        window.parameters().starDepthModel = 3;  // as a loaded project may hold it
        window.syncUiFromParams();
        window.renderNow();
        EXPECT_EQ(window.realDepthStatusText(), c.status);
        // An empty description stands for "no fit", so a fallback must not leave a half-filled
        // report behind.
        EXPECT_TRUE(window.catalogDepthFitReport().description.empty());
        std::vector<StarMarker> rings;
        window.collectStarMarkers(rings);
        for (const StarMarker& ring : rings) EXPECT_EQ(ring.color, 0xFF9900u);
        ASSERT_FALSE(window.starList().empty());
        // Scattered depths: spread over a band, not one plane.
        float lo = 2, hi = -2;
        for (const qve::Star& star : window.starList()) {
            lo = std::min(lo, star.depth);
            hi = std::max(hi, star.depth);
        }
        EXPECT_GT(hi - lo, 0.05f);
    }
}

// The parameter is only the wish; syntheticStarsActive() tells whether it can be met. The same
// window is checked first without a solution, where detected stars stay in use, and then with one.
TEST(SyntheticStars, CatalogueStarsReplaceDetectionOnASolvedImage) {
    SolvedField field;
    clearSettings();
    setGaiaCatalogPath(field.catalogue);
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeFieldPng(
            dir, "f.png", mwtest::starField(SolvedField::kW, SolvedField::kH, 3, field.stars)));
    }
    // Switched on as a loaded project may hold it: the box itself refuses
    // without sky coordinates.
    window.parameters().syntheticStarsEnabled = true;
    window.syncUiFromParams();
    window.renderNow();
    EXPECT_EQ(window.syntheticStatusText(),
              "Needs the image located in the sky and the Real depth stars catalog - using detected stars for now.");
    EXPECT_FALSE(window.syntheticStarsActive());

    window.installPlateSolution(field.wcs);
    mwtest::showMode(window, OutputMode::StarlessSynthetic);
    ASSERT_TRUE(window.syntheticStarsActive());
    const size_t n = window.starList().size();
    // Not an equality: the drawn list leaves out stars within 6 pixels of the border, while the
    // catalogue still holds them.
    EXPECT_GE(n, field.stars.size());
    EXPECT_EQ(window.syntheticStatusText(), QStringLiteral("%1 synthetic stars generated.").arg(n));
    EXPECT_EQ(window.statusBar()->currentMessage(), QStringLiteral("Starless + synthetic stars  -  %1 stars").arg(n));
    // A distance in parsecs comes from the catalogue, so a positive value shows that the list was
    // really replaced.
    EXPECT_GT(window.starList().front().distancePc, 0.0f);

    qve::Image out;
    QString status;
    ASSERT_TRUE(window.buildLayerView(OutputMode::StarsOnly, out, &status));
    EXPECT_EQ(status, QStringLiteral("Stars only  -  %1 synthetic stars").arg(n));
    ASSERT_TRUE(window.buildLayerView(OutputMode::Starless, out, &status));
    EXPECT_EQ(status, "Starless image  -  synthetic-stars base");
}

// A failed separation must leave no partial AI layers and must still deliver stars. The cache key
// has to record what was actually used, not what the box asks for.
TEST(StarReuse, AFailedAiSeparationFallsBackToClassicalDetection) {
    clearSettings();
    setAiModelPath(model("stars_short"));  // one row short of every tile
    QTemporaryDir dir;
    MainWindow window;
    window.controls().aiStarSeparation->setChecked(true);
    mwtest::giveOutputModes(window);
    window.outputModeAction(OutputMode::Source)->setChecked(true);
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(
            mwtest::writeFieldPng(dir, "f.png", mwtest::starField(120, 90, 3, mwtest::latticeStars(120, 90, 3, 2))));
    }
    // Called on its own, because a full render may put its own text in the status bar over the
    // failure message checked next.
    window.prepareStars();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("AI star separation failed: "))
        << window.statusBar()->currentMessage().toStdString();
    EXPECT_EQ(window.starsDetectorName(), "classical");
    EXPECT_TRUE(window.aiStarsOnlyImage().empty());
    EXPECT_EQ(window.starList().size(), 6u);
    // The box is still ticked, yet the key says ai0. A key claiming AI would label a depth map
    // made from classical stars wrongly.
    EXPECT_TRUE(window.depthCacheKey(false, false).contains("|ai0|ps0|"));
}

// An empty star list is a valid, finished result. Code that took emptiness for "not yet detected"
// would search again on every render.
TEST(StarReuse, AnImageWithoutStarsIsNotSearchedAgainOnEveryRender) {
    clearSettings();
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        Dialogs::ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writeFieldPng(dir, "empty.png", mwtest::starField(120, 90, 3, {})));
    }
    ASSERT_TRUE(window.starList().empty());
    const StageBuildCounts before = window.stageBuildCounts();
    window.parameters().parallaxAmount = 11.0f;
    window.syncUiFromParams();
    window.renderNow();
    EXPECT_EQ(window.stageBuildCounts().detection, before.detection);
    // The cue depth is built from the star step's output, so it must stay cached too.
    EXPECT_EQ(window.stageBuildCounts().cue, before.cue);
    // A setting of the detection still searches again.
    window.parameters().starCompanionWipe = 0.5f;
    window.syncUiFromParams();
    window.renderNow();
    EXPECT_EQ(window.stageBuildCounts().detection, before.detection + 1);
}

// The key changes with every case, so the update runs and is counted even though no sprite is
// touched. Values such as 1e300 do not fit an integer, and converting them is undefined in C++, so
// reaches have to be limited while still floating point.
TEST(StarErasures, ErasuresOutsideTheImageUpdateNothingAndNeverCrash) {
    // Erasures survive image loads unscaled, so the masked update meets
    // reaches left of, right of, above, below and far beyond the image.
    StarWindow s(200, 140, mwtest::latticeStars(200, 140, 5, 3), true);
    const std::vector<qve::Star> before = s.w().starList();
    ASSERT_FALSE(before.empty());
    const std::vector<qve::StarErasure> cases[] = {
        {{-20.0, 50.0, 3.0, 1.0, 0}},           // x < -r
        {{230.0, 50.0, 3.0, 1.0, 0}},           // x > width + r
        {{50.0, -30.0, 3.0, 1.0, 1}},           // above
        {{50.0, 400.0, 3.0, 1.0, 2}},           // below
        {{1e300, 1e300, 3.0, 1.0, 0}},          // far beyond
        {{-1e300, 20.0, 3.0, 1.0, 0}},          // far beyond on the other side
    };
    for (const auto& erasures : cases) {
        SCOPED_TRACE(erasures.front().x);
        const int incremental = s.w().stageBuildCounts().incremental;
        s.w().parameters().starErasures = erasures;
        s.w().onParamChanged();
        // Fires the pending render at once, which takes the same path as a user's edit without
        // waiting for the timer.
        mwtest::fire(s.w().renderTimerObject());
        EXPECT_EQ(s.w().stageBuildCounts().incremental, incremental + 1);
        ASSERT_EQ(s.w().starList().size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            // Compared with the sprites from the load, not with the previous case, so small
            // changes cannot add up unseen.
            EXPECT_EQ(s.w().starList()[i].pixels, before[i].pixels) << i;
        }
        // Grabbing makes the preview paint itself while the far erasures are set, which covers the
        // drawing side as well.
        EXPECT_FALSE(s.w().preview()->grab().isNull());
    }
}

// Goes through a real file, so writing, reading and recovery all meet the extreme values.
TEST(StarErasures, AnAutosaveWithErasuresBeyondTheImageRecoversWithTheSoundOnesOnly) {
    clearSettings();
    setAiModelPath(model("stars_blur"));
    QTemporaryDir dir;
    const QString image =
        mwtest::writeFieldPng(dir, "field.png", mwtest::starField(200, 140, 3, mwtest::latticeStars(200, 140, 5, 3)));
    ProjectData snapshot;
    // Only 1e300 is to be dropped. An erasure at -800 lies outside this image but is still a
    // reasonable coordinate and must survive, as must the one inside.
    snapshot.params.starErasures = {{1e300, 5.0, 3.0, 1.0, 0}, {-800.0, 5.0, 3.0, 1.0, 0}, {60.5, 40.0, 3.0, 1.0, 0}};
    // Recovery finds the picture to load through this entry.
    snapshot.manifest.insert(QStringLiteral("standalone.autosave.sourcePath"), image);
    const QString file = dir.filePath("qvAutosave-x.tmp");
    QString error;
    ASSERT_TRUE(writeProjectFile(file, snapshot, &error, {})) << error.toStdString();
    ProjectData read;
    ASSERT_TRUE(readProjectFile(file, read, &error)) << error.toStdString();

    MainWindow window;
    window.controls().aiStarSeparation->setChecked(true);
    mwtest::giveOutputModes(window);
    Dialogs::ScriptedAnswerer answers;
    window.recoverAutosave(read, QString());
    ASSERT_TRUE(window.hasImage());
    ASSERT_EQ(window.parameters().starErasures.size(), 2u);
    // The survivors keep their order, so the first one left is the entry that stood second.
    EXPECT_DOUBLE_EQ(window.parameters().starErasures[0].x, -800.0);
    EXPECT_EQ(window.statusBar()->currentMessage(), "Recovered unsaved work. Save it to keep it.");
    // A second render through the masked update with both left.
    window.parameters().starErasures.push_back({1e300, 1.0, 2.0, 1.0, 0});
    window.onParamChanged();
    mwtest::fire(window.renderTimerObject());
    EXPECT_FALSE(window.starList().empty());
}

TEST(StarErasures, WithoutTheCatalogueSyntheticStarsLeaveTheErasuresInTheCueKey) {
    // Synthetic stars on and the image solved, but no catalogue: detection
    // runs with the erasures, so an erasure must rebuild the depth map.
    StarWindow s(200, 140, mwtest::latticeStars(200, 140, 5, 3), false);
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, 200, 140, &wcs);
    s.w().installPlateSolution(wcs);
    s.w().parameters().syntheticStarsEnabled = true;
    // Brings the star list and the keys up to date with the solution and the switch, so that the
    // erasure is the only difference measured afterwards.
    s.w().renderNow();
    ASSERT_FALSE(s.w().syntheticStarsActive());
    const QString before = s.w().currentDepthCacheKey();
    // Refers to the live list, so its position is copied into the erasure before the next render
    // can replace the stars.
    const qve::Star& star = s.w().starList().at(3);
    s.w().parameters().starErasures = {{star.x, star.y, 3.0, 1.0, 0}};
    const int cues = s.w().stageBuildCounts().cue;
    s.w().onParamChanged();
    mwtest::fire(s.w().renderTimerObject());
    EXPECT_TRUE(s.w().depthCacheKey(false, false).contains("|e1:")) << s.w().depthCacheKey(false, false).toStdString();
    EXPECT_NE(s.w().currentDepthCacheKey(), before);
    // A changed key alone is not enough; the counter shows that the map was in fact rebuilt, and
    // just once.
    EXPECT_EQ(s.w().stageBuildCounts().cue, cues + 1) << "the cue depth was read again from the erased image";
}
