// Stars + starless pairs: the composite (sampling, channel mixing, limits,
// sides beyond 46 000 pixels), the clamped addition, loading a pair with its
// confirmations and bad files, the star pipeline on the stars layer, and
// the blend back into one image.
#include "app/dialogs.h"
#include "app/settings.h"
#include "files/project_file.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "mainwindow/star_layers.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QSlider>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// Fills the planes as one running sequence: sample i is offset + scale * i. ramp(2, 1, 3, 0.1f)
// gives 0 and 0.1 in the first plane, 0.2 and 0.3 in the second, 0.4 and 0.5 in the third. A scale
// of 0 makes a flat image.
qve::Image ramp(int w, int h, int channels, float scale, float offset = 0.0f) {
    qve::Image image(w, h, channels, channels == 3 ? 1 : 0);
    for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = offset + scale * float(i);
    return image;
}

// Presses a button of the next message box once it is the modal window
// (progress windows of the load come and go before it).
void pressOnNextBox(QMessageBox::StandardButton button, bool tickCheckBox) {
    // Has to be called before the load, since the load blocks inside the box. The zero timer runs
    // in whatever event loop is active and queues itself again until a visible message box is on
    // top. Captured by value, as this function has long returned when the timer fires.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            pressOnNextBox(button, tickCheckBox);
            return;
        }
        // Ticking comes before the click, because the click closes the box and the choice is read
        // from it then.
        if (tickCheckBox) {
            ASSERT_NE(box->checkBox(), nullptr);
            EXPECT_EQ(box->checkBox()->text(), "Do not show this again");
            box->checkBox()->setChecked(true);
        }
        EXPECT_EQ(box->windowTitle(), "Load Stars + Starless");
        EXPECT_EQ(box->text(), "The current image will be replaced by this stars + starless pair.");
        box->button(button)->click();
    });
}

}  // namespace

// The stars are sampled by nearest lower index, x * starsWidth / width: columns 0 and 1 read stars
// column 0, columns 2 and 3 read column 1, and rows likewise. Over the flat 0.1 base the top left
// block becomes 0.1 + 0.1 = 0.2 and the bottom right one 0.1 + 0.4 = 0.5.
TEST(PairComposite, HalfSizeStarsCoverTwoByTwoBlocks) {
    const qve::Image starless = ramp(4, 4, 1, 0.0f, 0.1f);
    qve::Image stars(2, 2, 1, 0);
    stars.samples = {0.1f, 0.2f, 0.3f, 0.4f};
    const qve::Image out = composeStarLayers(starless, stars);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.channels, 1);
    const float expected[16] = {0.2f, 0.2f, 0.3f, 0.3f, 0.2f, 0.2f, 0.3f, 0.3f,
                                0.4f, 0.4f, 0.5f, 0.5f, 0.4f, 0.4f, 0.5f, 0.5f};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(out.samples[i], expected[i]) << i;
}

TEST(PairComposite, ChannelsMixLimitAtOneAndKeepNegatives) {
    struct Case {
        int starlessChannels, starsChannels;
        std::vector<float> starless, stars, out;  // one pixel, planes in order
    };
    // The result has three planes as soon as one of the layers has. In the third row 0.9 + 0.4 =
    // 1.3 is cut to 1, while in the last 0.5 - 0.7 stays at -0.2.
    const std::vector<Case> cases = {
        {1, 3, {0.2f}, {0.1f, 0.3f, 0.5f}, {0.3f, 0.5f, 0.7f}},          // one starless plane feeds all three
        {3, 1, {0.1f, 0.2f, 0.3f}, {0.05f}, {0.15f, 0.25f, 0.35f}},      // one stars plane likewise
        {1, 1, {0.9f}, {0.4f}, {1.0f}},                                   // limited to 1
        {3, 3, {-0.2f, 0.5f, 0.9f}, {0.1f, -0.7f, 0.3f}, {-0.1f, -0.2f, 1.0f}},  // no lower limit
    };
    for (const Case& c : cases) {
        qve::Image a(1, 1, c.starlessChannels, c.starlessChannels == 3);
        a.samples = c.starless;
        qve::Image b(1, 1, c.starsChannels, c.starsChannels == 3);
        b.samples = c.stars;
        const qve::Image out = composeStarLayers(a, b);
        ASSERT_EQ(out.samples.size(), c.out.size());
        // The color flag must agree with the number of planes, whichever layer brought the three.
        EXPECT_EQ(out.color, c.out.size() == 3 ? 1 : 0);
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_FLOAT_EQ(out.samples[i], c.out[i]) << i;
    }
}

TEST(PairComposite, SidesBeyond46000PixelsSampleTheRightStar) {
    // x * starsWidth passes 2^31 here; the last column must still read the
    // last stars column, and the middle one the middle.
    for (const bool rows : {false, true}) {
        // The last index gives 49999 * 49999 = 2499900001, more than a signed 32-bit integer
        // holds. Divided by 50000 it is 49998, the last stars column; the middle index 25000 gives
        // 24999.
        const int n = 50000, m = 49999;
        qve::Image starless(rows ? 1 : n, rows ? n : 1, 1, 0);
        qve::Image stars(rows ? 1 : m, rows ? m : 1, 1, 0);
        // Each sample encodes its own index, so the value read back tells which column was picked.
        // The largest stays below 1, so the upper limit of the composite cannot hide a wrong one.
        for (int i = 0; i < m; ++i) stars.samples[i] = float(i) / float(m);
        const qve::Image out = composeStarLayers(starless, stars);
        ASSERT_EQ(out.samples.size(), size_t(n));
        // The cast comes before the multiplication, so the expected index is computed in 64 bits.
        EXPECT_FLOAT_EQ(out.samples[n - 1], float(int64_t(n - 1) * m / n) / float(m));
        EXPECT_FLOAT_EQ(out.samples[n / 2], float(int64_t(n / 2) * m / n) / float(m));
    }
}

// A layer of another size leaves the target untouched. A single plane is added to the first plane
// only, unlike in composeStarLayers, which spreads it over all three.
TEST(PairComposite, AddImageClampedOnlyOnSameSizesAndSharedPlanes) {
    qve::Image target = ramp(2, 1, 3, 0.1f);
    const qve::Image before = target;
    addImageClamped(target, ramp(3, 1, 1, 0.1f));
    EXPECT_EQ(target.samples, before.samples);
    qve::Image one(2, 1, 1, 0);
    one.samples = {0.5f, 0.95f};
    addImageClamped(target, one);
    EXPECT_FLOAT_EQ(target.samples[0], 0.5f);
    // 0.1 + 0.95 = 1.05 is cut to 1.
    EXPECT_FLOAT_EQ(target.samples[1], 1.0f);
    // Samples 2 to 5 are the second and third planes, which have no partner in the one-plane layer
    // and must stay bit for bit the same.
    for (size_t i = 2; i < 6; ++i) EXPECT_EQ(target.samples[i], before.samples[i]);
}

// Writes a matching pair of layers of one size into its own temporary folder. The files vanish
// with this object, so it has to outlive whatever opens them again.
struct PairFiles {
    QTemporaryDir dir;
    QString starless, stars;
    static constexpr int kW = 160, kH = 120;
    PairFiles() {
        // A lattice of 4 by 3 gives 12 stars, the number the detection has to find again.
        const std::vector<mwtest::FieldStar> field = mwtest::latticeStars(kW, kH, 4, 3);
        const qve::Image with = mwtest::starField(kW, kH, 3, field);
        const qve::Image without = mwtest::starField(kW, kH, 3, {});
        starless = mwtest::writeFieldXisf(dir, "starless.xisf", without);
        stars = mwtest::writeFieldXisf(dir, "stars.xisf", mwtest::starsOnlyLayer(with, without));
    }
};

// A window with the pair open and nothing asked on the way.
struct PairWindow {
    // Declared before the window, so the files exist when the constructor loads them and are
    // removed only after the window is gone.
    PairFiles files;
    MainWindow window;
    PairWindow() {
        clearSettings();
        mwtest::giveOutputModes(window);
        // Lives just for the constructor. A test that expects questions later sets up its own
        // answers or presses the real box.
        ScriptedAnswerer answers;
        window.loadStarlessStarsPair(files.starless, files.stars);
        EXPECT_TRUE(answers.asked().isEmpty()) << "nothing to replace, nothing asked";
    }
};

TEST(PairLoad, APairOpensAsOneDocumentAndItsStarsComeFromTheStarsLayer) {
    PairWindow p;
    MainWindow& window = p.window;
    ASSERT_TRUE(window.isPairLoaded());
    EXPECT_EQ(window.statusBar()->currentMessage(), "Loaded stars + starless: starless.xisf + stars.xisf");
    EXPECT_EQ(window.sourcePixels().width, PairFiles::kW);
    // All 12 lattice stars are found although the working image is the starless layer, so they can
    // only come from the stars layer.
    EXPECT_EQ(window.starList().size(), 12u);
    EXPECT_EQ(window.working().samples, window.starlessLayerImage().samples);
    // A pair keeps its stars under a key of its own, and the key of the ordinary star cache stays
    // empty.
    EXPECT_TRUE(window.starsCacheKey().isEmpty());
    EXPECT_TRUE(window.pairStarsCacheKey().endsWith("|e0"));
    EXPECT_TRUE(window.depthCacheKey(false, false).contains("|ai0|ps1|"));
    EXPECT_TRUE(window.isModified());
    // Rendering again with nothing changed must reuse the detected stars, so the count of
    // detection runs stays put.
    const int detections = window.stageBuildCounts().detection;
    window.renderNow();
    EXPECT_EQ(window.stageBuildCounts().detection, detections);

    qve::Image out;
    QString status;
    ASSERT_TRUE(window.buildLayerView(OutputMode::StarsOnly, out, &status));
    // The status names the project's layers as the source, which tells that neither view was
    // computed by separating stars from an image.
    EXPECT_EQ(status, "Detected stars  -  project stars layer");
    ASSERT_TRUE(window.buildLayerView(OutputMode::Starless, out, &status));
    EXPECT_EQ(status, "De-starred base  -  project starless");
}

// The generation count rises by one with each document that replaces another, so it shows whether
// a load went through: unchanged after Cancel, one more after OK, two more after the load without
// a box.
TEST(PairLoad, SameSizeNoticeCanBeHiddenForGood) {
    PairWindow p;
    MainWindow& window = p.window;
    const PairFiles& files = p.files;
    const int generation = window.documentGenerationCount();
    // The press is queued first, because the load on the next line does not return until the box
    // is answered.
    pressOnNextBox(QMessageBox::Cancel, false);
    window.loadStarlessStarsPair(files.starless, files.stars);
    EXPECT_EQ(window.documentGenerationCount(), generation) << "Cancel keeps the document";

    pressOnNextBox(QMessageBox::Ok, true);
    window.loadStarlessStarsPair(files.starless, files.stars);
    EXPECT_EQ(window.documentGenerationCount(), generation + 1);
    EXPECT_TRUE(pairReplaceHidden());
    // From now on no box: a box would stay open and block this call.
    window.loadStarlessStarsPair(files.starless, files.stars);
    EXPECT_EQ(window.documentGenerationCount(), generation + 2);
}

TEST(PairLoad, AnotherSizeAsksToStartFreshListingWhatIsDropped) {
    clearSettings();
    PairFiles files;
    QTemporaryDir dir;
    MainWindow window;
    mwtest::giveOutputModes(window);
    {
        ScriptedAnswerer answers;
        window.loadImageFromPath(mwtest::writePng(dir, "other.png", 90, 20));
    }
    // One sculpt action belongs to the old pixels, which makes the question list it and count 1
    // action.
    window.depthModel().push_back(qve::DepthAction());
    const int generation = window.documentGenerationCount();
    {
        ScriptedAnswerer answers;  // Cancel
        window.loadStarlessStarsPair(files.starless, files.stars);
        ASSERT_EQ(answers.asked().size(), 1);
        const Dialogs::Request& asked = answers.asked().at(0);
        EXPECT_EQ(asked.title, "Load Stars + Starless");
        EXPECT_EQ(asked.text, "This pair is 160 x 120 px; the current image is 90 x 20 px.");
        EXPECT_EQ(asked.informativeText,
                  "These are tied to the old pixels and will be dropped:\n    - the Depth Modeling sculpt (1 action)");
        // OK is choice 0, so the default of 1 is not the choice that drops the work.
        EXPECT_EQ(asked.defaultChoice, 1);
    }
    EXPECT_FALSE(window.isPairLoaded());
    EXPECT_EQ(window.documentGenerationCount(), generation);
    // Cancel must leave the sculpt in place, so it may be cleared only after the answer.
    EXPECT_EQ(window.depthModel().size(), 1u);

    {
        ScriptedAnswerer answers;
        // The answers are used in the order of the questions: first the one about the size, then
        // the one about unsaved changes, which setModified below makes certain.
        answers.push(Answer::chose(0));              // OK
        answers.push(Answer::chose(1));              // discard unsaved changes
        window.setModified(true);
        window.loadStarlessStarsPair(files.starless, files.stars);
    }
    EXPECT_TRUE(window.isPairLoaded());
    EXPECT_TRUE(window.depthModel().empty());
}

TEST(PairLoad, UnreadableLayersAreRefusedWithTheirMessage) {
    clearSettings();
    PairFiles files;
    // The 8 bytes of the XISF signature are followed by 7 that form no header, so the file looks
    // like XISF at its start and is refused for what follows. The length is passed explicitly.
    const QString damaged = mwtest::writeBytes(files.dir, "broken.xisf", QByteArray("XISF0100garbage", 15));
    const QString tiny = mwtest::writePng(files.dir, "tiny.png", 1, 1);
    struct Case {
        QString starless, stars, prefix;
    };
    // The first line of each message names the layer at fault, the second the loader that refused
    // it. Only this beginning is compared, as the loader's own detail comes after it.
    for (const Case& c : {Case{damaged, files.stars, "Starless image:\nCould not load XISF:\n"},
                          Case{files.starless, damaged, "Stars only image:\nCould not load XISF:\n"},
                          Case{files.starless, files.dir.filePath("missing.png"), "Stars only image:\nCould not load image:\n"}}) {
        MainWindow window;
        ScriptedAnswerer answers;
        window.loadStarlessStarsPair(c.starless, c.stars);
        // A refused load reports once and leaves the new window as it was: no pair, no image and
        // no render, even when the other layer is sound.
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Load Stars + Starless");
        EXPECT_TRUE(answers.asked().at(0).text.startsWith(c.prefix)) << answers.asked().at(0).text.toStdString();
        EXPECT_FALSE(window.isPairLoaded());
        EXPECT_FALSE(window.hasImage());
        EXPECT_EQ(window.renderCount(), 0);
    }
    // A 1 x 1 stars layer is still a layer: sampled over the whole image.
    MainWindow window;
    mwtest::giveOutputModes(window);
    ScriptedAnswerer answers;
    // With a stars width of 1 every index x * 1 / 160 is 0, so the single star pixel is added to
    // the whole image.
    window.loadStarlessStarsPair(files.starless, tiny);
    EXPECT_TRUE(window.isPairLoaded());
    EXPECT_EQ(window.sourcePixels().width, PairFiles::kW);
}

TEST(PairBlend, EscapeBlendsNothingAndBlendMergesTheLayers) {
    PairWindow p;
    MainWindow& window = p.window;
    // Copied before the blend, because the comparison at the end needs the pixels as they were
    // while the pair was open.
    const std::vector<float> composite = window.sourcePixels().samples;
    const int generation = window.documentGenerationCount();
    {
        ScriptedAnswerer answers;  // an empty queue answers like Escape: Cancel
        window.blendStarlessStars();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Blend starless + stars");
        EXPECT_EQ(answers.asked().at(0).text, "Merge the starless and stars layers into a single image?");
        EXPECT_EQ(answers.asked().at(0).choices.at(0).text, "Blend");
    }
    EXPECT_TRUE(window.isPairLoaded());
    EXPECT_EQ(window.documentGenerationCount(), generation);
    EXPECT_FALSE(window.starList().empty());
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));
        window.blendStarlessStars();
    }
    EXPECT_FALSE(window.isPairLoaded());
    EXPECT_TRUE(window.starlessLayerImage().empty());
    EXPECT_TRUE(window.starsLayerImage().empty());
    // These stars belonged to the stars layer, so they are dropped with it. The pending render
    // checked below is what detects them anew in the single image.
    EXPECT_TRUE(window.starList().empty());
    EXPECT_EQ(window.documentGenerationCount(), generation + 1);
    EXPECT_EQ(window.sourcePixels().samples, composite) << "the composite stays the image";
    EXPECT_EQ(window.statusBar()->currentMessage(), "Blended into a single image - star controls are available again.");
    EXPECT_TRUE(window.renderTimerObject()->isActive());
}

TEST(PairProject, APairProjectReopensAsAPairAndASecondSaveKeepsTheLayerBytes) {
    PairWindow p;
    QTemporaryDir dir;
    const QString path = dir.filePath("pair.qvproj");
    {
        mwtest::ProgressLog log;
        p.window.doSaveProject(path);
        EXPECT_TRUE(log.saw("Serializing starless layer..."));
    }
    ProjectData first;
    QString error;
    ASSERT_TRUE(readProjectFile(path, first, &error)) << error.toStdString();
    ASSERT_NE(first.imageByRole("starless"), nullptr);
    ASSERT_NE(first.imageByRole("stars"), nullptr);
    // The source role points at the starless entry: the file holds the two layers, and the
    // composite is built again on opening instead of being stored.
    EXPECT_EQ(first.roles.value("source"), "starless");

    MainWindow fresh;
    mwtest::giveOutputModes(fresh);
    {
        mwtest::ProgressLog log;
        ScriptedAnswerer answers;
        fresh.loadProjectFile(path);
        EXPECT_TRUE(answers.asked().isEmpty());
        EXPECT_TRUE(log.saw("Decoding stars image..."));
        EXPECT_TRUE(log.saw("Compositing source..."));
        // No source image is decoded on its own, since the source of a pair comes from compositing
        // the two layers.
        EXPECT_FALSE(log.saw("Decoding source image..."));
    }
    ASSERT_TRUE(fresh.isPairLoaded());
    EXPECT_EQ(fresh.starlessLayerImage().samples, p.window.starlessLayerImage().samples);
    EXPECT_EQ(fresh.starsLayerImage().samples, p.window.starsLayerImage().samples);
    // Compared with a composite computed here from the first window's layers, so the reopened
    // source must match it exactly and not just closely.
    EXPECT_EQ(fresh.sourcePixels().samples,
              composeStarLayers(p.window.starlessLayerImage(), p.window.starsLayerImage()).samples);
    EXPECT_EQ(fresh.sourceEntryId(), "starless");

    // Saving twice, from the reopened window: the layers are already in the
    // record, so neither is encoded again and their bytes stay as they were.
    for (int round = 0; round < 2; ++round) {
        mwtest::ProgressLog log;
        fresh.doSaveProject(path);
        EXPECT_FALSE(log.saw("Serializing starless layer...")) << round;
        EXPECT_FALSE(log.saw("Serializing stars layer...")) << round;
        ProjectData again;
        ASSERT_TRUE(readProjectFile(path, again, &error)) << error.toStdString();
        // Compares the encoded bytes with those of the very first save, which would also expose a
        // second encoding that yields the same pixels.
        EXPECT_EQ(again.imageByRole("starless")->data, first.imageByRole("starless")->data) << round;
        EXPECT_EQ(again.imageByRole("stars")->data, first.imageByRole("stars")->data) << round;
    }
    // The original window's own second save reuses its cached encodings too.
    mwtest::ProgressLog log;
    p.window.doSaveProject(path);
    EXPECT_FALSE(log.saw("Serializing starless layer..."));
}

TEST(PairProject, ACorruptStarsLayerOpensTheStarlessLayerAloneWithoutPairMode) {
    PairWindow p;
    QTemporaryDir dir;
    const QString path = dir.filePath("pair.qvproj");
    p.window.doSaveProject(path);
    ProjectData record;
    QString error;
    ASSERT_TRUE(readProjectFile(path, record, &error)) << error.toStdString();
    // Keeps the first third of the bytes: the entry and its role remain in the file, but the layer
    // can no longer be decoded.
    for (ProjectImage& entry : record.images)
        if (entry.id == "stars") entry.data = entry.data.left(entry.data.size() / 3);
    ASSERT_TRUE(writeProjectFile(path, record, &error, {})) << error.toStdString();

    MainWindow fresh;
    mwtest::giveOutputModes(fresh);
    ScriptedAnswerer answers;
    fresh.loadProjectFile(path);
    EXPECT_TRUE(answers.asked().isEmpty()) << "the starless source still decodes";
    EXPECT_FALSE(fresh.isPairLoaded());
    EXPECT_TRUE(fresh.starsLayerImage().empty());
    // The starless pixels become an ordinary source image. Neither layer may stay filled, as a
    // pair needs both.
    EXPECT_TRUE(fresh.starlessLayerImage().empty());
    EXPECT_EQ(fresh.sourcePixels().samples, p.window.starlessLayerImage().samples);
    EXPECT_TRUE(fresh.hasImage());
}

TEST(PairProject, TheStarControlsStepAsideForAPairOpenedOrReopened) {
    const QString pairTip = "<html>Not used: this image already comes as a separate starless and stars pair";
    PairWindow p;
    EXPECT_TRUE(p.window.controls().aiStarSeparation->toolTip().startsWith(pairTip));
    EXPECT_FALSE(p.window.controls().aiStarSeparation->isEnabled());
    EXPECT_TRUE(p.window.statusPanelLabels()[1]->text().startsWith("Stars: Starless+stars / "));
    QTemporaryDir dir;
    const QString path = dir.filePath("pair.qvproj");
    p.window.doSaveProject(path);

    MainWindow fresh;
    mwtest::giveOutputModes(fresh);
    // Read before a pair is opened, so the end of the test can check that exactly this tooltip
    // returns. The check below makes sure that it differs from the pair's.
    const QString ownTip = fresh.controls().aiStarSeparation->toolTip();
    ASSERT_FALSE(ownTip.startsWith(pairTip));
    ScriptedAnswerer answers;
    fresh.loadProjectFile(path);
    ASSERT_TRUE(fresh.isPairLoaded());
    EXPECT_TRUE(fresh.controls().aiStarSeparation->toolTip().startsWith(pairTip));
    EXPECT_TRUE(fresh.statusPanelLabels()[1]->text().startsWith("Stars: Starless+stars / "));

    // A single image afterwards gives the box its own tooltip back.
    fresh.loadImageFromPath(mwtest::writePng(dir, "single.png", 20, 10));
    ASSERT_FALSE(fresh.isPairLoaded());
    EXPECT_EQ(fresh.controls().aiStarSeparation->toolTip(), ownTip);
}

namespace {

// Searches all actions below the window by their text, mnemonic included, and returns null if none
// matches, which the caller has to test before use.
QAction* blendAction(MainWindow& window) {
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == "&Blend starless and stars") return action;
    return nullptr;
}

// Uses EXPECT because an ASSERT cannot leave a function that returns a value. After a failed read
// the caller gets the record as the reader left it.
ProjectData reread(const QString& path) {
    ProjectData record;
    QString error;
    EXPECT_TRUE(readProjectFile(path, record, &error)) << error.toStdString();
    return record;
}

// What an autosave file of the window holds, written and read back.
ProjectData snapshotThroughAFile(MainWindow& window, const QTemporaryDir& dir) {
    // Going through a file drops whatever the format does not store, so the recovery tests see
    // what a real recovery would. The same file name is overwritten by each call, and the record
    // is read back before the next.
    ProjectData snapshot;
    window.buildSessionState(snapshot);
    const QString path = dir.filePath("snapshot.tmp");
    QString error;
    EXPECT_TRUE(writeProjectFile(path, snapshot, &error, {})) << error.toStdString();
    return reread(path);
}

}  // namespace

// Pair, Blend, save, reopen: one image whose stars are counted once, the
// star controls back, the layers gone from the file.
TEST(PairJourney, BlendSaveReopenGivesTheCompositeOnceWithTheStarControlsBack) {
    PairWindow p;
    MainWindow& window = p.window;
    const std::vector<float> composite = window.sourcePixels().samples;
    ASSERT_NE(blendAction(window), nullptr);
    EXPECT_TRUE(blendAction(window)->isEnabled());
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));
        blendAction(window)->trigger();
    }
    // Runs the render that the blend left pending. Until then the star list is empty and the
    // controls have not been brought up to date.
    mwtest::fire(window.renderTimerObject());
    EXPECT_FALSE(blendAction(window)->isEnabled());
    EXPECT_TRUE(window.controls().threshold->isEnabled());
    EXPECT_FALSE(window.controls().aiStarSeparation->toolTip().contains("Not used"));
    EXPECT_FALSE(window.starList().empty()) << "the stars are detected in the blended image";

    QTemporaryDir dir;
    const QString path = dir.filePath("blended.qvproj");
    window.doSaveProject(path);
    const ProjectData saved = reread(path);
    EXPECT_FALSE(saved.roles.contains("starless"));
    EXPECT_FALSE(saved.roles.contains("stars"));
    // A leftover layer entry would be counted here even if its role had been removed.
    EXPECT_EQ(saved.images.size(), 1) << "the layers left the file";

    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    ScriptedAnswerer answers;
    reopened.loadProjectFile(path);
    EXPECT_FALSE(reopened.isPairLoaded());
    // If the layers were still composited on opening, the stars would be added a second time and
    // the samples would be higher.
    EXPECT_EQ(reopened.sourcePixels().samples, composite) << "a star centre reads as blended, not doubled";
}

TEST(PairJourney, ASolveBetweenTwoSavesOfAPairProjectIsKept) {
    PairWindow p;
    QTemporaryDir dir;
    const QString path = dir.filePath("pair.qvproj");
    // The first save leaves encoded layers to reuse. The solution installed after it has to reach
    // the file although the layer's pixels are unchanged.
    p.window.doSaveProject(path);
    qve::Wcs wcs;
    qve::makeSyntheticWcs(83.8, -5.4, 10.0, 0.0, PairFiles::kW, PairFiles::kH, &wcs);
    p.window.installPlateSolution(wcs);
    p.window.doSaveProject(path);
    // The solution is stored with the starless entry, as that is the source of a pair project.
    EXPECT_TRUE(reread(path).imageByRole("starless")->hasWcs);

    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    ScriptedAnswerer answers;
    reopened.loadProjectFile(path);
    ASSERT_TRUE(reopened.isPairLoaded());
    ASSERT_TRUE(reopened.hasSkyCoordinates());
    EXPECT_NEAR(reopened.sourceSolution().resolutionArcsec, wcs.resolutionArcsec, 1e-9);
}

TEST(PairJourney, AnImageCarriedOverOntoAPairProjectIsWhatTheProjectReopensWith) {
    PairWindow p;
    QTemporaryDir dir;
    const QString path = dir.filePath("pair.qvproj");
    p.window.doSaveProject(path);
    const QString bigger = mwtest::writePng(dir, "bigger.png", 2 * PairFiles::kW, 2 * PairFiles::kH);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(0));  // carry the project link over
        // Asks one question, as counted below, and the answer keeps the window tied to the pair's
        // project file.
        p.window.loadImageFromPath(bigger);
        ASSERT_EQ(answers.asked().size(), 1);
    }
    EXPECT_EQ(p.window.projectFilePath(), path);
    // Writes over the pair's file. Its old layers must no longer lead the opening, or the project
    // would come back as a 160 x 120 pair instead of the 320 x 240 image.
    p.window.doSaveProject(path);

    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    ScriptedAnswerer answers;
    reopened.loadProjectFile(path);
    EXPECT_FALSE(reopened.isPairLoaded());
    EXPECT_EQ(reopened.sourcePixels().width, 2 * PairFiles::kW);
    EXPECT_EQ(reopened.sourcePixels().samples, p.window.sourcePixels().samples);
}

// Recover after a kill: pair work reopens both files, and a second
// recovery of work recovered from a project opens that project again.
TEST(PairJourney, RecoveryReopensBothPairFilesAndASecondRecoveryTheProject) {
    PairWindow p;
    QTemporaryDir dir;
    // A value set by hand, so that the recovery can be seen to restore settings and not just
    // pixels. Firing the timer completes the change before the snapshot is taken.
    p.window.controls().parallaxAmount->setValue(41);
    mwtest::fire(p.window.renderTimerObject());
    const ProjectData pairWork = snapshotThroughAFile(p.window, dir);

    MainWindow recovered;
    mwtest::giveOutputModes(recovered);
    {
        ScriptedAnswerer answers;
        // This work was never saved to a project, so the layers come from the pair files, which
        // must still exist in the temporary folder of p.
        recovered.recoverAutosave(pairWork, QString());
    }
    ASSERT_TRUE(recovered.isPairLoaded());
    EXPECT_EQ(recovered.starsLayerImage().samples, p.window.starsLayerImage().samples);
    EXPECT_EQ(recovered.sourcePixels().samples, p.window.sourcePixels().samples);
    EXPECT_EQ(recovered.controls().parallaxAmount->value(), 41);
    EXPECT_EQ(recovered.statusBar()->currentMessage(), "Recovered unsaved work. Save it to keep it.");

    const QString project = dir.filePath("work.qvproj");
    recovered.doSaveProject(project);
    // Changed after the save: the project file holds 41 and the snapshot 42, which tells later
    // where the value came from.
    recovered.controls().parallaxAmount->setValue(42);
    mwtest::fire(recovered.renderTimerObject());
    MainWindow second;
    mwtest::giveOutputModes(second);
    {
        ScriptedAnswerer answers;
        second.recoverAutosave(snapshotThroughAFile(recovered, dir), QStringLiteral("work"));
    }
    EXPECT_TRUE(second.windowTitle() == "Quarvel Studio") << "recovered work has no file of its own";
    const ProjectData again = snapshotThroughAFile(second, dir);
    // The recovered window shows no project of its own, but the path has to be passed on in its
    // next autosave. Without it a second recovery would not find the images.
    EXPECT_EQ(again.manifest.value("standalone.autosave.projectPath"), project);
    MainWindow third;
    mwtest::giveOutputModes(third);
    ScriptedAnswerer answers;
    third.recoverAutosave(again, QStringLiteral("work"));
    ASSERT_TRUE(third.hasImage()) << "a second recovery still opens the work's project";
    EXPECT_TRUE(third.isPairLoaded());
    // 42 stands in the snapshot alone, so the recovered settings have been applied over those of
    // the project, which would give 41.
    EXPECT_EQ(third.controls().parallaxAmount->value(), 42);
}
