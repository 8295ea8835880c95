// The depth editor's document: working resolution, the trip to and from
// full resolution, the display picture, region operations, counter and
// status, the blob, and the hand-over with the main window.
#include "editors/depth_editor_window.h"

#include "tests/app/app_test_support.h"
#include "tests/editors/depth_editor_test_access.h"

#include "app/settings.h"
#include "app/undo_stack.h"

#include "engine/depth_action_blob.h"
#include "engine/image_ops.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using qve::DepthAction;
using qve::Image;
using Access = DepthEditorTestAccess;

namespace {

// Fixture that gives each test its own editor with cleared settings. The three finders read the
// window through its child widgets, by text or style, so they check what a user would see. Several
// tests replace the editor midway, because open() on an editor that is already showing a document
// keeps that editor's own regions.
class DepthEditorDocument : public ::testing::Test {
protected:
    // The settings go first because the window reads the stored preview scale while it is being
    // built. A value left by another test would otherwise pick a different starting scale.
    void SetUp() override {
        clearSettings();
        editor = std::make_unique<DepthEditorWindow>();
    }
    void TearDown() override { editor.reset(); }

    // The label is recognised by its exact style sheet. If that style changes, this returns an
    // empty string and the status comparisons fail, although the text itself may still be right.
    QString statusLabel() const {
        for (QLabel* l : editor->findChildren<QLabel*>())
            if (l->styleSheet() == "color: #808090;") return l->text();
        return QString();
    }
    // Takes the first label whose text holds a slash with a space on both sides. The status text
    // writes its size as "200 x 150", so it does not match.
    QString counter() const {
        for (QLabel* l : editor->findChildren<QLabel*>())
            if (l->text().contains(" / ")) return l->text();
        return QString();
    }
    // The text must match the button exactly. A miss gives null, and the callers pass the pointer
    // straight to QTest::mouseClick.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Opens at a fixed working scale (1 = full resolution).
    void openAt(double scale, const Image& depth, const std::vector<DepthAction>& model = {}) {
        // The scale is set before the document arrives, so open() brings depth and model to the
        // wanted size directly instead of to one that depends on the canvas.
        editor->setWorkingScale(scale);
        editor->open(depth, Image(), model);
    }
    // Adds boxes in working pixels, not full resolution. Box i runs from column i to the right
    // edge over the upper half, so the boxes of one call differ while i stays below the width.
    // Counting restarts at 0 with each call, and the last box added becomes the current region.
    void addBoxes(int count) {
        const Image& base = editor->baseDepth();
        for (int i = 0; i < count; ++i)
            editor->addRegion(boxCover(base.width, base.height, i % base.width, 0, base.width, base.height / 2));
    }

    std::unique_ptr<DepthEditorWindow> editor;
};

// An offset over the middle half of each side: for 64 x 48 the box runs from (16, 12) to (48, 36).
// The size must be that of the depth it is opened with, otherwise open() drops the model.
DepthAction offsetRegion(int width, int height, double offset) {
    DepthAction a;
    a.cover = boxCover(width, height, width / 4, height / 4, 3 * width / 4, 3 * height / 4);
    a.type = qve::kDepthOffset;
    a.p1 = offset;
    return a;
}

TEST_F(DepthEditorDocument, StartsEmptyWithItsDefaults) {
    EXPECT_EQ(editor->windowTitle(), "Quarvel - Depth Modeling Editor");
    EXPECT_TRUE(editor->windowFlags() & Qt::Window);
    // Qt ends an application when its last window with this attribute closes. With it off, closing
    // the editor does not count towards that.
    EXPECT_FALSE(editor->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(editor->currentIndex(), -1);
    EXPECT_EQ(editor->currentSettings().type, qve::kDepthNone);
    EXPECT_EQ(editor->currentSettings().amount, 1.0);
    EXPECT_FALSE(editor->underlayOn());
    EXPECT_DOUBLE_EQ(editor->underlayOpacity(), 0.7);
    EXPECT_TRUE(editor->showSelection());
    EXPECT_EQ(editor->workingScale(), 1.0);
    // The setting and the scale in effect are separate values. Setting 0 stands for Optimized,
    // while the effective scale reads 1.0 as long as there is no depth to reduce.
    EXPECT_EQ(editor->workingScaleSetting(), 0.0);
    EXPECT_EQ(editor->history()->maxBytes(), 536870912);
    EXPECT_EQ(editor->history()->maxSteps(), 0);
    EXPECT_EQ(statusLabel(), "No depth loaded.");
    EXPECT_EQ(counter(), "0 / 0");
    EXPECT_EQ(editor->size(), QSize(900, 640));

    // A region with the starting settings (None) changes nothing.
    const Image depth = waveDepth(60, 40);
    openAt(1.0, depth);
    editor->selectWholeCanvas();
    ASSERT_EQ(editor->regions().size(), 1u);
    // Compared exactly, so even a rounding step in the None path would fail here.
    EXPECT_EQ(editor->result().samples, depth.samples);
}

TEST_F(DepthEditorDocument, WorkingScaleSettingIsClampedAndZeroMeansOptimized) {
    const Image depth = waveDepth(2000, 1000);
    editor->open(depth, Image(), {});
    struct Case {
        double requested;
        double setting;
    };
    // One editor runs through all the requests in turn, so each also tests the change from the
    // size before it. 0.05 is raised to 0.1 and gives 200 x 100; 2.0 is lowered to 1.0; -1.0
    // becomes 0, not 0.1.
    const Case cases[] = {{0.05, 0.1}, {2.0, 1.0}, {0.5, 0.5}, {-1.0, 0.0}, {0.0, 0.0}, {0.3, 0.3}};
    for (const Case& c : cases) {
        editor->setWorkingScale(c.requested);
        EXPECT_DOUBLE_EQ(editor->workingScaleSetting(), c.setting) << c.requested;
        const double scale = c.setting > 0 ? c.setting : Access::automaticScale(*editor);
        EXPECT_EQ(editor->baseDepth().width, std::max(2L, std::lround(2000 * scale))) << c.requested;
        EXPECT_EQ(editor->baseDepth().height, std::max(2L, std::lround(1000 * scale))) << c.requested;
        // The reported scale comes from the rounded width, not from the setting, so it stays true
        // to the picture when the rounding moves it.
        EXPECT_DOUBLE_EQ(editor->workingScale(), editor->baseDepth().width / 2000.0);
    }
    // Optimized follows the canvas it is displayed in.
    const QSize canvas = Access::canvas(*editor)->size();
    // The tighter side decides. A canvas of 800 x 500 would give min(500 / 1000, 800 / 2000) =
    // 0.4, which the limits 0.1 and 1.0 leave as it is.
    EXPECT_DOUBLE_EQ(Access::automaticScale(*editor),
                     std::clamp(std::min(canvas.height() / 1000.0, canvas.width() / 2000.0), 0.1, 1.0));
    // Makes sure the default window really reduces this depth; at 1.0 the Optimized cases could
    // not be told from full resolution.
    EXPECT_LT(Access::automaticScale(*editor), 1.0);
}

TEST_F(DepthEditorDocument, SameWorkingScaleTwiceDoesNothing) {
    openAt(0.5, waveDepth(80, 60));
    // Plants a mark straight in the computed result. Any recompute overwrites it, so the mark
    // shows whether setWorkingScale() did any work: it survives the repeated 0.5 and is gone after
    // 0.25.
    Access::result(*editor).samples[0] = 7.0f;
    editor->setWorkingScale(0.5);
    EXPECT_EQ(editor->result().samples[0], 7.0f);
    editor->setWorkingScale(0.25);
    EXPECT_NE(editor->result().samples[0], 7.0f);
}

TEST_F(DepthEditorDocument, WorkingSidesNeverBelowTwo) {
    // 3 x 0.1 = 0.3 rounds to 0 and is raised to 2. The scale then reads 2/3, from the size really
    // used, and not the 0.1 that was asked for.
    openAt(0.1, waveDepth(3, 3));
    EXPECT_EQ(editor->baseDepth().width, 2);
    EXPECT_EQ(editor->baseDepth().height, 2);
    EXPECT_DOUBLE_EQ(editor->workingScale(), 2.0 / 3.0);
}

TEST_F(DepthEditorDocument, RegionsGoBackToFullResolution) {
    const Image depth = waveDepth(800, 600);
    DepthAction region;
    region.cover = boxCover(800, 600, 200, 150, 600, 450);
    region.type = qve::kDepthOffset;
    region.p1 = 0.25;
    region.feather = 12.0f;
    region.grow = 8;
    const std::vector<DepthAction> model = {region};
    Image expected;
    // The reference is computed at full resolution without the editor, so an error in the editor's
    // scaling cannot hide in both sides of the comparison.
    qve::applyDepthActions(depth, model, Image(), expected);

    struct Case {
        double scale;
        int width;
    };
    for (const Case& c : {Case{1.0, 800}, Case{0.5, 400}, Case{0.25, 200}}) {
        // A new window for each scale: the one from the last round is visible and would keep its
        // own regions instead of taking the model again.
        editor = std::make_unique<DepthEditorWindow>();
        openAt(c.scale, depth, model);
        ASSERT_EQ(editor->baseDepth().width, c.width);
        ASSERT_EQ(editor->regions().size(), 1u);
        EXPECT_EQ(editor->regions()[0].cover.width, c.width);

        const std::vector<DepthAction> full = editor->depthModel();
        ASSERT_EQ(full.size(), 1u);
        EXPECT_EQ(full[0].cover.width, 800);
        EXPECT_EQ(full[0].cover.height, 600);
        // The feather need not come back exactly from a smaller working size. For 12 the accepted
        // range is 10.2 to 14.16.
        EXPECT_GE(full[0].feather, 0.85f * 12.0f) << c.scale;
        EXPECT_LE(full[0].feather, 1.18f * 12.0f) << c.scale;
        Image back;
        qve::applyDepthActions(depth, full, Image(), back);
        // Covers that were reduced and enlarged again differ along their edges, so the resulting
        // depth is judged by its mean difference and not sample by sample.
        EXPECT_LT(meanAbsDifference(back, expected), 0.01) << c.scale;
    }
}

// A region drawn at a reduced working size leaves the editor, is read back
// at that size and leaves again without moving: the cover comes back sample
// for sample (hard edges exactly, soft values at the blob's precision), and
// the second hand-over is the first one, bit for bit. Scales that divide
// the image evenly and scales that do not.
TEST_F(DepthEditorDocument, ARegionReadBackIsTheRegionDrawnAtEveryWorkingScale) {
    const Image depth = waveDepth(1000, 872);
    // At 0.5 the size is exactly 500 x 436. At 0.576 the height 502.27 rounds to 502 and at 0.37
    // the height 322.64 rounds to 323, so the two sides are then reduced by slightly different
    // ratios.
    for (double scale : {0.5, 0.576, 0.37, 0.1}) {
        editor = std::make_unique<DepthEditorWindow>();
        openAt(scale, depth);
        const int w = editor->baseDepth().width;
        const int h = editor->baseDepth().height;
        ASSERT_LT(w, 1000) << scale;
        Image drawn = boxCover(w, h, w * 3 / 10, h / 5, w / 2, h * 2 / 5);
        // Every seventh sample is lowered, which puts soft values inside the box among the hard
        // ones. Samples that are 0 outside it stay 0.
        for (size_t i = 0; i < drawn.samples.size(); i += 7) drawn.samples[i] *= 0.61f;
        editor->addRegion(drawn);
        // Writes the settings directly, without the controls. They reach the region through
        // applySettingsToCurrentRegion(), which works here because addRegion() has just made the
        // drawn region the current one.
        Access::settings(*editor).feather = 3.0f;
        Access::settings(*editor).grow = 2;
        editor->applySettingsToCurrentRegion();
        const std::vector<uint8_t> first = editor->serializeModel();
        const std::vector<DepthAction> handed = editor->depthModel();

        DepthEditorWindow reopened;
        // The second editor needs the same scale before it loads; at another size the covers could
        // not be compared sample for sample.
        reopened.setWorkingScale(scale);
        ASSERT_TRUE(reopened.loadDepthModel(depth, Image(), first));
        ASSERT_EQ(reopened.regions().size(), 1u);
        ASSERT_EQ(reopened.baseDepth().width, w);
        const Image& back = reopened.regions()[0].cover;
        for (size_t i = 0; i < drawn.samples.size(); ++i) {
            // The blob keeps masks in steps of 1/255.
            const float quantised =
                float(int(double(std::clamp(drawn.samples[i], 0.0f, 1.0f)) * 255.0 + 0.5)) / 255.0f;
            // A sample of 0.61 becomes int(155.55 + 0.5) = 156, so 156 / 255, about 0.6118, has to
            // come back. 0 and 1 fall on exact steps and return unchanged. The comparison is
            // exact, so any resampling during the read would show.
            ASSERT_EQ(back.samples[i], quantised) << "scale " << scale << " sample " << i;
        }
        EXPECT_EQ(reopened.regions()[0].grow, 2) << scale;
        // Bytes are compared, not values, because a small loss on each save would build up over
        // repeated saving and loading.
        EXPECT_EQ(reopened.serializeModel(), first) << scale;
        const std::vector<DepthAction> again = reopened.depthModel();
        ASSERT_EQ(again.size(), 1u);
        // The full-size cover must be the same whether it is made from the drawn region or from
        // the one read back, although the latter went through the 1/255 steps.
        EXPECT_TRUE(again[0].cover.samples == handed[0].cover.samples) << scale;
    }
}

TEST_F(DepthEditorDocument, BlurAtFullResolutionMatchesThePreview) {
    const Image depth = waveDepth(800, 600, 60.0);
    DepthAction blur;
    blur.cover = boxCover(800, 600, 0, 0, 800, 600);
    blur.type = qve::kDepthBlur;
    blur.p1 = 0.1;
    openAt(0.5, depth, {blur});
    ASSERT_EQ(editor->baseDepth().width, 400);

    // Applies the given model at full resolution, reduces that result to the preview's 400 x 300
    // and returns its mean difference from what the editor shows.
    auto previewDifference = [&](const std::vector<DepthAction>& full) {
        Image fullResult, reduced;
        qve::applyDepthActions(depth, full, Image(), fullResult);
        qve::resizeImage(fullResult, 400, 300, reduced);
        return meanAbsDifference(reduced, editor->result());
    };
    const std::vector<DepthAction> full = editor->depthModel();
    ASSERT_EQ(full.size(), 1u);
    // The blur amount crosses the change of resolution unchanged, unlike a length in pixels, which
    // would have to be doubled on the way from 400 back to 800.
    EXPECT_DOUBLE_EQ(full[0].p1, 0.1);
    EXPECT_LT(previewDifference(full), 0.01);

    // The fixture tells the two apart: a radius rescaled as pixels misses.
    std::vector<DepthAction> pixelScaled = full;
    // 0.1 becomes 0.2, the value a pixel length would get going from half to full size. It has to
    // exceed the tolerance used above, or that check would accept both.
    pixelScaled[0].p1 *= 2.0;
    EXPECT_GT(previewDifference(pixelScaled), 0.01);
}

TEST_F(DepthEditorDocument, DisplayPictureFormula) {
    // 3 x 2 depth; the cover sets the tint weight per pixel.
    Image depth(3, 2, 1, 0);
    // Two samples lie outside 0 to 1 to test the clamping. 0.998 gives 254.49, which rounds to
    // 254, so white is not reached early, and 0.5 gives 127.5, which rounds up to 128.
    depth.samples = {0.5f, 1.2f, -0.1f, 0.25f, 0.75f, 0.998f};
    QImage source(3, 2, QImage::Format_RGB888);
    const QColor colours[6] = {{200, 100, 50}, {0, 0, 0}, {255, 255, 255},
                               {10, 20, 30}, {90, 180, 45}, {255, 0, 128}};
    for (int i = 0; i < 6; ++i) source.setPixelColor(i % 3, i / 3, colours[i]);
    openAt(1.0, depth);
    // Created before the first call of setSourceUnderlay(), so that a signal from any case below
    // is counted.
    QSignalSpy underlaySignals(editor.get(), &DepthEditorWindow::sourceUnderlayChanged);
    Image cover(3, 2, 1, 0);
    cover.samples = {1.0f, 0.5f, 0.0f, 0.2f, 1.0f, 0.7f};
    editor->addRegion(cover);
    editor->setSourceImage(source);

    struct Case {
        bool underlay;
        double opacity;
        bool overlay;
        bool withSource;
    };
    // Opacity 1.5 is clamped to 1, which leaves the source colour alone under the tint. The last
    // case asks for the underlay without a source picture and must fall back to grey.
    const Case cases[] = {{false, 0.7, true, true}, {false, 0.7, false, true}, {true, 0.7, true, true}, {true, 0.4, false, true},
                          {true, 1.5, true, true},  {true, 0.7, true, false}};
    for (const Case& c : cases) {
        editor->setSourceImage(c.withSource ? source : QImage());
        editor->setSourceUnderlay(c.underlay, c.opacity);
        Access::setShowSelection(*editor, c.overlay);
        ASSERT_TRUE(editor->displayValid());
        const QImage& shown = editor->displayImage();
        ASSERT_EQ(shown.format(), QImage::Format_RGB888);
        ASSERT_EQ(shown.size(), QSize(3, 2));
        const bool useUnderlay = c.underlay && c.withSource;
        const double o = std::clamp(c.opacity, 0.0, 1.0);
        for (int i = 0; i < 6; ++i) {
            const double g = std::floor(std::clamp(double(depth.samples[i]), 0.0, 1.0) * 255.0 + 0.5);
            // The weight is read from the editor's selection mask, not from the cover that was
            // added, so this checks the picture against the mask. A fully selected pixel gets 0.35
            // of the tint.
            const double t = !c.overlay ? 0.0 : 0.35 * std::clamp(double(editor->selectionMask().samples[i]), 0.0, 1.0);
            const double tint[3] = {20, 190, 230};
            const int src[3] = {colours[i].red(), colours[i].green(), colours[i].blue()};
            const QColor got = shown.pixelColor(i % 3, i / 3);
            const int channels[3] = {got.red(), got.green(), got.blue()};
            for (int ch = 0; ch < 3; ++ch) {
                const double base = useUnderlay ? src[ch] * o + g * (1.0 - o) : g;
                // Rounding happens once, after both mixes. Rounding the underlay mix first could
                // move a channel by one, and the comparison allows no difference.
                EXPECT_EQ(channels[ch], int(std::floor((1.0 - t) * base + t * tint[ch] + 0.5)))
                    << "pixel " << i << " channel " << ch << " underlay " << c.underlay << " o " << c.opacity;
            }
        }
    }
    // Pushed in by the main window: nothing goes back out.
    EXPECT_EQ(underlaySignals.count(), 0);
    // Worked by hand: depth 0.5 (grey 128) over (200, 100, 50) at 0.7,
    // fully selected.
    editor->setSourceImage(source);
    Access::setShowSelection(*editor, true);
    editor->setSourceUnderlay(true, 0.7);
    // Red: 200 x 0.7 + 128 x 0.3 = 178.4, then 0.65 x 178.4 + 0.35 x 20 = 122.96, which rounds to
    // 123. Green comes to 136.96 and blue to 128.21 in the same way.
    EXPECT_EQ(editor->displayImage().pixelColor(0, 0), QColor(123, 137, 128));
    // Without underlay or selection the picture is the plain grey.
    editor->setSourceUnderlay(false, 0.7);
    editor->clearAllRegions();
    // Showing the selection is still on; with the regions gone the mask adds no tint. The three
    // pixels hold depths 1.2, -0.1 and 0.25, which become 255, 0 and 64.
    EXPECT_EQ(editor->displayImage().pixelColor(1, 0), QColor(255, 255, 255));
    EXPECT_EQ(editor->displayImage().pixelColor(2, 0), QColor(0, 0, 0));
    EXPECT_EQ(editor->displayImage().pixelColor(0, 1), QColor(64, 64, 64));
}

TEST_F(DepthEditorDocument, CounterButtonsAndStatusFollowTheSelection) {
    openAt(1.0, waveDepth(200, 150));
    EXPECT_EQ(statusLabel(), "Depth 200 x 150  -  0 selection(s)  -  edit, then Apply.");
    addBoxes(2);
    EXPECT_EQ(statusLabel(), "Depth 200 x 150  -  2 selection(s)  -  edit, then Apply.");
    // The counter starts at 1 while currentIndex() starts at 0, and a newly added region becomes
    // the current one.
    EXPECT_EQ(counter(), "2 / 2");

    struct Case {
        QToolButton* (*press)(DepthEditorWindow&);
        int current;
        const char* counter;
        bool back, forward;
    };
    addBoxes(1);  // three regions, the third current
    // The rows form one walk and depend on their order: each click starts where the previous one
    // ended, the first from the third region. The back and forward flags give the state of the
    // buttons after the click.
    const Case cases[] = {
        {Access::first, 0, "1 / 3", false, true},    {Access::next, 1, "2 / 3", true, true},
        {Access::next, 2, "3 / 3", true, false},     {Access::previous, 1, "2 / 3", true, true},
        {Access::last, 2, "3 / 3", true, false},     {Access::previous, 1, "2 / 3", true, true},
        {Access::previous, 0, "1 / 3", false, true},
    };
    for (const Case& c : cases) {
        QToolButton* b = c.press(*editor);
        // A disabled button ignores the click, and the later checks would then fail without
        // showing the cause.
        ASSERT_TRUE(b->isEnabled()) << c.counter;
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(editor->currentIndex(), c.current);
        EXPECT_EQ(counter(), c.counter);
        EXPECT_EQ(Access::first(*editor)->isEnabled(), c.back);
        EXPECT_EQ(Access::previous(*editor)->isEnabled(), c.back);
        EXPECT_EQ(Access::next(*editor)->isEnabled(), c.forward);
        EXPECT_EQ(Access::last(*editor)->isEnabled(), c.forward);
        EXPECT_TRUE(Access::remove(*editor)->isEnabled());
        EXPECT_TRUE(Access::clearAll(*editor)->isEnabled());
    }

    // Deleting the last of three selects the new last; the only one leaves
    // nothing current.
    editor->selectRegion(2);
    QTest::mouseClick(Access::remove(*editor), Qt::LeftButton);
    EXPECT_EQ(editor->regions().size(), 2u);
    EXPECT_EQ(editor->currentIndex(), 1);
    editor->selectRegion(-1);
    // -1 does not clear the selection while regions exist: it is brought into range and picks the
    // first. With no regions left, the same call further down leaves -1.
    EXPECT_EQ(editor->currentIndex(), 0);
    editor->deleteCurrentRegion();
    editor->deleteCurrentRegion();
    EXPECT_EQ(editor->currentIndex(), -1);
    EXPECT_EQ(counter(), "0 / 0");
    EXPECT_FALSE(Access::remove(*editor)->isEnabled());
    EXPECT_FALSE(Access::clearAll(*editor)->isEnabled());
    EXPECT_FALSE(Access::first(*editor)->isEnabled());
    EXPECT_FALSE(Access::last(*editor)->isEnabled());
    editor->selectRegion(-1);
    EXPECT_EQ(editor->currentIndex(), -1);
    // An empty mask and one full of zeros both count as nothing selected. The size is tested first
    // because max_element on an empty range gives an iterator that must not be read.
    EXPECT_TRUE(editor->selectionMask().samples.size() == 0 ||
                *std::max_element(editor->selectionMask().samples.begin(), editor->selectionMask().samples.end()) == 0.0f);

    addBoxes(2);
    QTest::mouseClick(Access::clearAll(*editor), Qt::LeftButton);
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(statusLabel(), "Depth 200 x 150  -  0 selection(s)  -  edit, then Apply.");
}

TEST_F(DepthEditorDocument, RecomputeWarningFromSixteenMillionPixels) {
    const QString warning = "  Each edit takes a moment to recompute.";
    openAt(1.0, waveDepth(2000, 2000));
    EXPECT_FALSE(statusLabel().endsWith(warning));
    // The load is pixels times regions: 4 million x 3 = 12 million stays below the limit, and the
    // fourth region reaches 16 million, which already counts.
    addBoxes(3);
    EXPECT_EQ(statusLabel(), "Depth 2000 x 2000  -  3 selection(s)  -  edit, then Apply.");
    addBoxes(1);
    EXPECT_EQ(statusLabel(), "Depth 2000 x 2000  -  4 selection(s)  -  edit, then Apply." + warning);

    // With no region the pixel count alone counts.
    editor = std::make_unique<DepthEditorWindow>();
    // 4000 x 4000 is 16 million by itself. Having no regions counts like having one; a plain
    // product would be 0 and never warn.
    openAt(1.0, waveDepth(4000, 4000));
    EXPECT_TRUE(statusLabel().endsWith(warning));
}

TEST_F(DepthEditorDocument, ApplyAndResetSignals) {
    QSignalSpy applied(editor.get(), &DepthEditorWindow::depthModelUpdated);
    QSignalSpy reset(editor.get(), &DepthEditorWindow::resetFromCuesRequested);
    QTest::mouseClick(button("Apply"), Qt::LeftButton);
    EXPECT_EQ(applied.count(), 0);  // no depth yet
    openAt(1.0, waveDepth(40, 30));
    QTest::mouseClick(button("Apply"), Qt::LeftButton);
    EXPECT_EQ(applied.count(), 1);  // no regions: the document's model becomes empty
    EXPECT_TRUE(editor->depthModel().empty());
    QTest::mouseClick(button("Reset from cues"), Qt::LeftButton);
    // The button sends a request and leaves the window open.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_TRUE(editor->isVisible());
    QTest::mouseClick(button("Close (Keep Edits)"), Qt::LeftButton);
    EXPECT_FALSE(editor->isVisible());
    // Closing hides the window without handing the model over, so the count stays at the one
    // Apply.
    EXPECT_EQ(applied.count(), 1);
}

// Whether the editor holds regions the document has not taken: every edit
// and step of the history counts, Apply and every new model clear it.
TEST_F(DepthEditorDocument, UnappliedEditsFollowEditsAndApply) {
    EXPECT_FALSE(editor->hasUnappliedEdits()) << "no document";
    const Image depth = waveDepth(40, 30);
    openAt(1.0, depth);
    EXPECT_FALSE(editor->hasUnappliedEdits()) << "the document's model as taken";
    addBoxes(1);
    EXPECT_TRUE(editor->hasUnappliedEdits());
    QTest::mouseClick(button("Apply"), Qt::LeftButton);
    EXPECT_FALSE(editor->hasUnappliedEdits());
    // Kept at full resolution so that the blob further down can be written from a model the editor
    // has really handed out.
    const std::vector<DepthAction> applied = editor->depthModel();
    editor->undo();
    EXPECT_TRUE(editor->hasUnappliedEdits()) << "an undone region is an edit";
    editor->redo();
    // Applied once more after the redo, so that the flag is down before the change of scale and a
    // rise could come from nothing else.
    QTest::mouseClick(button("Apply"), Qt::LeftButton);
    editor->setWorkingScale(0.5);
    EXPECT_FALSE(editor->hasUnappliedEdits()) << "another working resolution is no edit";
    editor->resetDepth(depth);
    EXPECT_TRUE(editor->hasUnappliedEdits()) << "the editor's copy was emptied, not the document's";
    editor->clearDocument();
    EXPECT_FALSE(editor->hasUnappliedEdits());
    const std::vector<uint8_t> blob = qve::writeDepthActions(applied, depth.width, depth.height);
    editor->loadDepthModel(depth, Image(), blob);
    EXPECT_FALSE(editor->hasUnappliedEdits()) << "a stored model read whole is the document's";
    addBoxes(1);
    // Hiding matters here: a visible editor would keep its own regions and the flag would stay up.
    editor->hide();
    editor->open(waveDepth(20, 15), Image(), {});
    EXPECT_FALSE(editor->hasUnappliedEdits()) << "a hidden editor opened on another document takes its model";
}

TEST_F(DepthEditorDocument, ResetDepthStartsOverWithoutSignal) {
    QSignalSpy applied(editor.get(), &DepthEditorWindow::depthModelUpdated);
    openAt(1.0, waveDepth(40, 30));
    addBoxes(2);
    Image flat(40, 30, 1, 0);
    editor->resetDepth(flat);
    EXPECT_TRUE(editor->regions().empty());
    // The history goes too, so an undo cannot bring back regions drawn on the earlier depth.
    EXPECT_EQ(editor->history()->undoCount(), 0);
    EXPECT_EQ(editor->result().samples, flat.samples);
    // An empty image is not taken as a new depth; the editor keeps the one it has.
    editor->resetDepth(Image());
    EXPECT_EQ(editor->fullDepth().samples, flat.samples);
    EXPECT_EQ(applied.count(), 0);
}

TEST_F(DepthEditorDocument, BlobRoundTripAndEmptyBlob) {
    const Image depth = waveDepth(160, 120);
    openAt(0.5, depth, {offsetRegion(160, 120, 0.2), offsetRegion(160, 120, -0.1)});
    // An editor without a document writes no bytes at all, not a header with zero regions.
    EXPECT_TRUE(DepthEditorWindow().serializeModel().empty());
    const std::vector<uint8_t> blob = editor->serializeModel();
    ASSERT_FALSE(blob.empty());
    const std::vector<DepthAction> sent = editor->depthModel();

    DepthEditorWindow loaded;
    loaded.setWorkingScale(0.5);
    QSignalSpy updated(&loaded, &DepthEditorWindow::depthModelUpdated);
    int recovered = -1;
    EXPECT_TRUE(loaded.loadDepthModel(depth, Image(), blob, &recovered));
    EXPECT_EQ(recovered, 2);
    // A complete load announces the model once, which is how the owner learns about it. The last
    // region read becomes the current one.
    EXPECT_EQ(updated.count(), 1);
    ASSERT_EQ(loaded.regions().size(), 2u);
    EXPECT_EQ(loaded.regions()[0].cover.width, 80);
    EXPECT_EQ(loaded.currentIndex(), 1);
    const std::vector<DepthAction> back = loaded.depthModel();
    ASSERT_EQ(back.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(back[i].p1, sent[i].p1);
        EXPECT_LT(meanAbsDifference(back[i].cover, sent[i].cover), 0.01);
    }
    EXPECT_LT(meanAbsDifference(loaded.result(), editor->result()), 1e-6);

    // No bytes: nothing at all changes.
    loaded.addRegion(boxCover(80, 60, 0, 0, 10, 10));
    const int steps = loaded.history()->undoCount();
    // No bytes count as success with 0 recovered. They mean that nothing was stored, not that the
    // model is empty, so the three regions, the history and the signal count stay as they were.
    EXPECT_TRUE(loaded.loadDepthModel(depth, Image(), {}, &recovered));
    EXPECT_EQ(recovered, 0);
    EXPECT_EQ(loaded.regions().size(), 3u);
    EXPECT_EQ(loaded.history()->undoCount(), steps);
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(DepthEditorDocument, DamagedBlobLoadsWhatItHoldsButHandsNothingOver) {
    const Image depth = waveDepth(64, 48);
    std::vector<DepthAction> model;
    for (double p : {0.1, 0.2, 0.3}) model.push_back(offsetRegion(64, 48, p));
    const std::vector<uint8_t> whole = qve::writeDepthActions(model, 64, 48);
    std::vector<uint8_t> badHeader = whole;
    // One changed byte at the start makes the header unreadable, and no region is read after that.
    badHeader[0] = 'X';

    struct Case {
        std::vector<uint8_t> blob;
        bool ok;
        int minRecovered, maxRecovered;
    };
    // The cut keeps two thirds of the bytes, so at least the first region survives and at least
    // the last is lost. The exact number depends on the layout of the blob, hence a range.
    const Case cases[] = {
        {whole, true, 3, 3},
        {std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 2 / 3), false, 1, 2},
        {badHeader, false, 0, 0},
    };
    for (const Case& c : cases) {
        DepthEditorWindow loaded;
        loaded.setWorkingScale(1.0);
        QSignalSpy updated(&loaded, &DepthEditorWindow::depthModelUpdated);
        // Starts at -1 so that a call which leaves the count unset fails the lower bound.
        int recovered = -1;
        EXPECT_EQ(loaded.loadDepthModel(depth, Image(), c.blob, &recovered), c.ok);
        EXPECT_GE(recovered, c.minRecovered);
        EXPECT_LE(recovered, c.maxRecovered);
        EXPECT_EQ(int(loaded.regions().size()), recovered);
        // A partial model stays in the editor and is not announced, because handing it over would
        // replace the document's model with a shorter one.
        EXPECT_EQ(updated.count(), c.ok ? 1 : 0);
        // What was recovered is the start of the stored list.
        for (int i = 0; i < recovered; ++i) EXPECT_DOUBLE_EQ(loaded.regions()[i].p1, model[i].p1);
    }
    // Without a depth to read it for, a blob loads nothing.
    DepthEditorWindow empty;
    int recovered = -1;
    EXPECT_FALSE(empty.loadDepthModel(Image(), Image(), whole, &recovered));
    EXPECT_EQ(recovered, 0);
    EXPECT_TRUE(empty.regions().empty());
}

TEST_F(DepthEditorDocument, OpenDropsAModelWithAnyCoverOfAnotherSize) {
    const Image depth = waveDepth(64, 48);
    struct Case {
        std::vector<DepthAction> model;
        std::size_t taken;
    };
    // A single wrong cover drops the whole list, wherever it stands, instead of skipping that
    // region. The last row uses a default action, whose cover has not been given the size of the
    // depth.
    const Case cases[] = {
        {{offsetRegion(64, 48, 0.1), offsetRegion(64, 48, 0.2)}, 2},
        {{offsetRegion(32, 24, 0.1), offsetRegion(64, 48, 0.2)}, 0},
        {{offsetRegion(64, 48, 0.1), offsetRegion(32, 24, 0.2)}, 0},
        {{offsetRegion(64, 48, 0.1), DepthAction()}, 0},
    };
    for (const Case& c : cases) {
        editor = std::make_unique<DepthEditorWindow>();
        openAt(1.0, depth, c.model);
        EXPECT_EQ(editor->regions().size(), c.taken);
        for (const DepthAction& r : editor->regions()) EXPECT_EQ(r.cover.width, 64);
    }
}

TEST_F(DepthEditorDocument, ReopeningAHiddenEditorKeepsEditsMadeOnTheSameModel) {
    const Image depth = waveDepth(64, 48);
    const std::vector<DepthAction> model = {offsetRegion(64, 48, 0.1)};
    const std::vector<DepthAction> other = {offsetRegion(64, 48, 0.3)};
    openAt(1.0, depth, model);
    addBoxes(1);
    ASSERT_EQ(editor->regions().size(), 2u);
    // Hidden on purpose: only then does open() compare the model it is given with the one last
    // taken. A visible editor keeps its regions in any case.
    editor->hide();

    // The same model as last taken: the unapplied region and its history stay.
    editor->open(depth, Image(), model);
    EXPECT_EQ(editor->regions().size(), 2u);
    // One step, for the added box. Taking a model from open() is not a step of the history.
    EXPECT_EQ(editor->history()->undoCount(), 1);
    EXPECT_TRUE(editor->isVisible());

    // Applied: the model handed over comes back and the editor keeps going.
    editor->apply();
    const std::vector<DepthAction> handed = editor->depthModel();
    addBoxes(1);
    editor->hide();
    editor->open(depth, Image(), handed);
    EXPECT_EQ(editor->regions().size(), 3u);
    // Apply leaves the history alone, so the steps from before and after it can both still be
    // undone.
    EXPECT_EQ(editor->history()->undoCount(), 2);

    // Another model replaces the editor's own.
    editor->hide();
    editor->open(depth, Image(), other);
    ASSERT_EQ(editor->regions().size(), 1u);
    EXPECT_DOUBLE_EQ(editor->regions()[0].p1, 0.3);
    EXPECT_EQ(editor->history()->undoCount(), 0);

    // A visible editor keeps its own whatever it is handed.
    addBoxes(1);
    // The editor is visible since the last open(), so this model is ignored although it differs
    // from the one taken.
    editor->open(depth, Image(), model);
    EXPECT_EQ(editor->regions().size(), 2u);

    // Without a document of its own the editor always takes the model.
    editor->hide();
    // Clearing drops the remembered model along with the regions. Without that, the next open()
    // with the same model would count as a return to it and bring no region.
    editor->clearDocument();
    EXPECT_EQ(statusLabel(), "No depth loaded.");
    editor->open(depth, Image(), other);
    EXPECT_EQ(editor->regions().size(), 1u);
}

TEST_F(DepthEditorDocument, WorkingSizeStaysUnderExistingRegions) {
    const Image depth = waveDepth(2000, 1500);
    editor->open(depth, Image(), {});
    ASSERT_EQ(editor->workingScaleSetting(), 0.0);
    const int before = editor->baseDepth().width;
    // Makes sure the automatic scale really reduces the depth; at full size a larger canvas could
    // not change anything.
    ASSERT_LT(before, 2000);
    addBoxes(1);

    // The canvas grows: a resize, a reopening and an updated depth all keep
    // the size the regions were drawn at.
    editor->resize(1500, 1200);
    // The new size reaches the canvas through posted events and the layout. Both are run by hand
    // here, otherwise automaticScale() would still measure the old canvas.
    QApplication::sendPostedEvents();
    editor->layout()->activate();
    // Guards the checks that follow: if the larger canvas led to the same width, an unchanged size
    // would prove nothing.
    ASSERT_NE(std::lround(Access::automaticScale(*editor) * 2000), before);
    QTimer* timer = Access::resizeTimer(*editor);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 300);
    EXPECT_TRUE(timer->isSingleShot());
    // Fires the timer at once instead of waiting 300 ms, so the handler runs before the next line.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(editor->baseDepth().width, before);
    editor->open(depth, Image(), {});
    EXPECT_EQ(editor->baseDepth().width, before);
    Image brighter = depth;
    for (float& v : brighter.samples) v = 0.9f;
    editor->refreshInputDepth(brighter);
    EXPECT_EQ(editor->baseDepth().width, before);
    // The last sample lies in the bottom row, outside the box over the upper half. It shows that
    // the result was computed again from the new depth, at the old size.
    EXPECT_NEAR(editor->result().samples[editor->result().samples.size() - 1], 0.9f, 1e-5);
    for (const DepthAction& r : editor->regions()) {
        EXPECT_EQ(r.cover.width, editor->baseDepth().width);
        EXPECT_EQ(r.cover.height, editor->baseDepth().height);
    }
    // An updated depth of another size is ignored.
    editor->refreshInputDepth(waveDepth(100, 100));
    EXPECT_EQ(editor->fullDepth().width, 2000);

    // Without regions the working size follows the canvas once the resize
    // settles.
    editor->clearAllRegions();
    editor->resize(1000, 800);
    QApplication::sendPostedEvents();
    editor->layout()->activate();
    // The same timer is fired again by hand. With the regions gone, its handler is now free to
    // change the working size.
    QMetaObject::invokeMethod(timer, "timeout");
    EXPECT_EQ(editor->baseDepth().width, std::max(2L, std::lround(Access::automaticScale(*editor) * 2000)));
    EXPECT_NE(editor->baseDepth().width, before);
}

TEST_F(DepthEditorDocument, FixedScaleIgnoresResizes) {
    openAt(0.5, waveDepth(400, 300));
    editor->resize(1200, 900);
    QApplication::sendPostedEvents();
    // No timer at all and an idle timer both mean that no change of size is pending.
    EXPECT_TRUE(Access::resizeTimer(*editor) == nullptr || !Access::resizeTimer(*editor)->isActive());
    EXPECT_EQ(editor->baseDepth().width, 200);
}

TEST_F(DepthEditorDocument, ResolutionComboStoresItsChoice) {
    struct Stored {
        int setting;
        QString shown;
        double scale;
    };
    // 60 is not among the choices of the box, so it falls back to Optimized, as a stored 0 does.
    for (const Stored& s : {Stored{50, "50%", 0.5}, Stored{60, "Optimized", 0.0}, Stored{0, "Optimized", 0.0}}) {
        // Stored before the window is built, because the constructor is where the value is read.
        setDepthEditPreviewScale(s.setting);
        DepthEditorWindow w;
        QComboBox* combo = w.findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), s.shown);
        EXPECT_DOUBLE_EQ(w.workingScaleSetting(), s.scale);
    }
    QComboBox* combo = editor->findChild<QComboBox*>();
    openAt(1.0, waveDepth(400, 300));
    combo->setCurrentIndex(combo->findText("25%"));
    EXPECT_EQ(depthEditPreviewScale(), 25);
    // One choice does two things: it stores the percentage for the next window and rescales the
    // open document, here 400 x 0.25 = 100.
    EXPECT_EQ(editor->baseDepth().width, 100);
    combo->setCurrentIndex(combo->findText("Optimized"));
    EXPECT_EQ(depthEditPreviewScale(), 0);
    EXPECT_EQ(editor->workingScaleSetting(), 0.0);
}

TEST_F(DepthEditorDocument, UndoAndRedoShortcuts) {
    openAt(1.0, waveDepth(40, 30));
    addBoxes(1);
    const QList<QShortcut*> shortcuts = editor->findChildren<QShortcut*>();
    // Emits the signal directly, since real key presses would need the window to be active. The
    // return value tells how many shortcuts use the keys.
    auto fire = [&](const QKeySequence& keys) {
        int fired = 0;
        for (QShortcut* s : shortcuts)
            if (s->key() == keys) {
                EXPECT_EQ(s->context(), Qt::WindowShortcut);
                emit s->activated();
                ++fired;
            }
        return fired;
    };
    // Exactly one: Qt treats two enabled shortcuts with the same keys in one window as ambiguous
    // and does not activate either in the normal way.
    EXPECT_EQ(fire(QKeySequence(QKeySequence::Undo)), 1);
    EXPECT_TRUE(editor->regions().empty());
    EXPECT_EQ(fire(QKeySequence("Ctrl+Shift+Z")), 1);
    EXPECT_EQ(editor->regions().size(), 1u);
    // The standard Redo key depends on the platform and may be the one fired just before, so at
    // least one match is asked for. There is nothing left to redo by now; this checks that the key
    // is bound.
    EXPECT_GE(fire(QKeySequence(QKeySequence::Redo)), 1);
}

} // namespace
