// The views of the render road on a generated star field: every output
// mode renders from the document's stars and depth map with its status
// text, the star overlay rings the right stars in the right colours, and the
// exported overlay is scaled and drawn as the preview would show it.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "mainwindow/main_window.h"
#include "mainwindow/modal_progress.h"
#include "mainwindow/output_mode.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/star_field.h"

#include <QCheckBox>
#include <QSlider>
#include <QGraphicsPixmapItem>
#include <QGroupBox>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// The field size used by the tests built on FieldWindow. The status patterns in the first test
// spell these numbers out as 240 x 160 and 480 x 160, so a change here has to be made there as
// well.
constexpr int kW = 240;
constexpr int kH = 160;

// A window with a generated star field already loaded, ready to be asked for its picture and
// status. The directory is declared before the window, so it is built first and destroyed last,
// and the field file stays on disk as long as the window lives.
struct FieldWindow {
    QTemporaryDir dir;
    MainWindow window;
    explicit FieldWindow(int channels = 3, int startMode = OutputMode::Anaglyph) {
        clearSettings();
        mwtest::giveOutputModes(window);
        // The mode is chosen before the image is loaded, which lets a test read the picture of its
        // start mode from shown() without switching modes first.
        window.outputModeAction(startMode)->setChecked(true);
        const qve::Image field = mwtest::starField(kW, kH, channels, mwtest::latticeStars(kW, kH, 6, 4));
        Dialogs::ScriptedAnswerer answers;
        // A colour field travels through a PNG and the one-channel field through an XISF file, so
        // the one-channel test also loads a file that really has a single plane.
        window.loadImageFromPath(channels == 3 ? mwtest::writeFieldPng(dir, "field.png", field)
                                               : mwtest::writeFieldXisf(dir, "field.xisf", field));
    }
    QString status() const { return window.statusBar()->currentMessage(); }
    QImage shown() const { return window.preview()->pixmapItem()->pixmap().toImage(); }
};

// The pattern is anchored at both ends, so a status with extra text before or after it does not
// match. Because patterns are regular expressions, a literal dot or plus in a status has to be
// escaped, as in 20\\.0 or \\+ synthetic.
bool matches(const QString& text, const QString& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

}  // namespace

TEST(Views, EveryOutputModeRendersFromStarsAndDepthWithItsStatus) {
    FieldWindow w;
    ASSERT_TRUE(w.window.hasImage());
    // The count is read once, before any mode is switched, and fills %n in the patterns below. The
    // lattice is 6 x 4, or 24 stars, so the bound of 20 tolerates up to four that detection
    // misses.
    const int n = int(w.window.starList().size());
    ASSERT_GE(n, 20) << "the lattice stars are found";

    struct Case {
        int mode;
        QString pattern;  // with %n for the star count
        int width, height;
    };
    // Build times differ from run to run and are matched only as digits, and so are the star
    // counts of the starless and stars-only views. The side-by-side picture holds both views next
    // to each other, so it is 2 x 240 = 480 pixels wide at the same height.
    const std::vector<Case> cases = {
        {OutputMode::Source, "Source  -  240 x 160", kW, kH},
        {OutputMode::DepthMap, "Depth map  -  240 x 160  -  built in \\d+ ms", kW, kH},
        {OutputMode::Anaglyph, "Red/cyan anaglyph  -  240 x 160  -  20\\.0 px  -  %n stars  -  stars  -  \\d+ ms", kW, kH},
        {OutputMode::SideBySide, "Side-by-side  -  480 x 160  -  \\d+ ms  -  stars", 2 * kW, kH},
        {OutputMode::Starless, "Starless image  -  \\d+ stars removed", kW, kH},
        {OutputMode::StarsOnly, "Stars only  -  \\d+ found", kW, kH},
        {OutputMode::StarlessSynthetic, "Starless \\+ synthetic stars  -  %n stars", kW, kH},
    };
    for (const Case& c : cases) {
        mwtest::showMode(w.window, c.mode);
        SCOPED_TRACE(c.mode);
        // The pattern is copied first because replace() edits the string in place and the case is
        // const.
        EXPECT_TRUE(matches(w.status(), QString(c.pattern).replace("%n", QString::number(n))))
            << w.status().toStdString();
        EXPECT_EQ(w.shown().width(), c.width);
        EXPECT_EQ(w.shown().height(), c.height);
    }
}

// There are no reference pictures to compare with: each view is held to one coarse property and
// then saved under screenshotPath() for a person to look at.
TEST(Views, AnaglyphDepthAndOverlayOfTheStarFieldAreSavedForALook) {
    FieldWindow w;
    // The anaglyph parts the eyes: somewhere red and cyan disagree, which
    // the unchanged photograph never does this much.
    const QImage anaglyph = w.shown();
    int parted = 0;
    for (int y = 0; y < anaglyph.height(); ++y)
        for (int x = 0; x < anaglyph.width(); ++x) {
            const QColor c = anaglyph.pixelColor(x, y);
            // Compares red with the mean of green and blue. A grey pixel such as 120, 120, 120
            // differs by 0 and is not counted, while 200, 100, 100 differs by 100 and is.
            if (std::abs(c.red() - (c.green() + c.blue()) / 2) > 40) ++parted;
        }
    EXPECT_GT(parted, 20);
    anaglyph.save(screenshotPath("main_window_anaglyph.png"));

    mwtest::showMode(w.window, OutputMode::DepthMap);
    const QImage depth = w.shown();
    // With a 240 x 160 field the first sample is at 108, 88 and the second close to the top left
    // corner. The multiplication has to come before the division, since 45 / 100 is 0 in integers.
    const QColor a = depth.pixelColor(kW * 45 / 100, kH * 55 / 100), b = depth.pixelColor(2, 2);
    EXPECT_EQ(a.red(), a.blue()) << "the depth map is grey";
    EXPECT_NE(a.red(), b.red()) << "the glow stands out from the corner";
    depth.save(screenshotPath("main_window_depth_map.png"));

    QImage overlay;
    // The overlay is drawn into an image of its own while the window shows the depth map. The
    // result is the number of rings, and with the settings of a fresh window each star in the list
    // gets one.
    const int rings = w.window.renderStarOverlayImage(overlay);
    EXPECT_EQ(rings, int(w.window.starList().size()));
    overlay.save(screenshotPath("main_window_star_overlay.png"));
}

TEST(Views, StarsOnlyOfAOneChannelSourceFillsOnlyTheFirstPlane) {
    FieldWindow w(1, OutputMode::Source);
    ASSERT_EQ(w.window.sourcePixels().channels, 1);
    qve::Image out;
    QString status;
    // The layer is built directly instead of through the output mode, so the pixels can be read
    // plane by plane before they become a picture.
    ASSERT_TRUE(w.window.buildLayerView(OutputMode::StarsOnly, out, &status));
    ASSERT_EQ(out.channels, 3);
    double first = 0, others = 0;
    for (size_t i = 0; i < out.planeSize(); ++i) {
        first += out.plane(0)[i];
        // Both remaining planes go into one sum that is compared exactly with 0, so even a faint
        // leak of star light into them fails the test.
        others += out.plane(1)[i] + out.plane(2)[i];
    }
    EXPECT_GT(first, 1.0);
    EXPECT_EQ(others, 0.0);
    EXPECT_TRUE(matches(status, "Stars only  -  \\d+ found"));

    ASSERT_TRUE(w.window.buildLayerView(OutputMode::Starless, out, &status));
    EXPECT_TRUE(matches(status, "Starless image  -  \\d+ stars removed"));
    // The counter is read after a first starless build and must stand still during a second,
    // identical one.
    const int detections = w.window.stageBuildCounts().detection;
    ASSERT_TRUE(w.window.buildLayerView(OutputMode::Starless, out, &status));
    EXPECT_EQ(w.window.stageBuildCounts().detection, detections) << "the layer detection is cached by key";
}

TEST(Views, OverlayMarkersFollowMatchCodesDepthsAndTheFilter) {
    FieldWindow w(3, OutputMode::Source);
    std::vector<qve::Star>& stars = w.window.starList();
    // starList() hands out the window's own list, so these hand-made stars replace the detected
    // ones and the markers are collected from them.
    stars.assign(5, qve::Star());
    const float depths[5] = {0.5f, -1.0f, -1.0f, 0.7f, 0.3f};
    for (int i = 0; i < 5; ++i) {
        // The stars sit at x = 0, 10, 20, 30 and 40, which lets the ring's x tell which star it
        // belongs to.
        stars[i].x = 10 * i;
        stars[i].depth = depths[i];
        stars[i].boxW = 6;
        stars[i].boxH = 4;
    }
    // One match code per star, in list order. In the cases below code 2 gives the hip colour, code
    // 1 the gaia colour and code 0 the unmatched colour.
    w.window.catalogMatchRecord().source = {2, 1, 0, 1, 0};

    struct Case {
        int model, filter;
        std::vector<std::pair<float, uint32_t>> rings;  // x, colour
    };
    const uint32_t hip = 0x00D9FF, gaia = 0x1AFF33, none = 0xFF9900;
    // In the model 3 rows the star at x = 10 has a match but depth -1 and gets no ring, filter 1
    // keeps the matched stars and filter 2 the unmatched ones. In the model 2 row the match codes
    // play no part: the stars with a depth of 0 or more, at 0, 30 and 40, are ringed in one
    // colour.
    const std::vector<Case> cases = {
        {3, 0, {{0, hip}, {20, none}, {30, gaia}, {40, none}}},
        {3, 1, {{0, hip}, {30, gaia}}},
        {3, 2, {{20, none}, {40, none}}},  // the unmatched star of depth -1 is ringed too
        {2, 1, {{0, none}, {30, none}, {40, none}}},  // no Real depth: the filter is not used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " filter " << c.filter);
        w.window.parameters().starDepthModel = c.model;
        w.window.setStarOverlayFilter(c.filter);
        std::vector<StarMarker> markers;
        // An assert and not an expect, because the loop below uses the marker's index to look into
        // the expected rings.
        ASSERT_EQ(w.window.collectStarMarkers(markers), int(c.rings.size()));
        for (size_t i = 0; i < markers.size(); ++i) {
            EXPECT_EQ(markers[i].x, c.rings[i].first);
            EXPECT_EQ(markers[i].color, c.rings[i].second);
            EXPECT_EQ(markers[i].radius, 5.0f);  // max(6, 4) / 2 + 2
        }
    }
    // Without any stars the answer is -1 and not a count of 0.
    stars.clear();
    std::vector<StarMarker> markers;
    EXPECT_EQ(w.window.collectStarMarkers(markers), -1);
}

TEST(Views, OverlayStatusCountsRingsInSingularAndPlural) {
    struct Case {
        int stars;
        QString status;
    };
    for (const Case& c : {Case{1, "Star overlay  -  1 detected star"}, Case{6, "Star overlay  -  6 detected stars"}}) {
        clearSettings();
        QTemporaryDir dir;
        MainWindow window;
        mwtest::giveOutputModes(window);
        const qve::Image field = mwtest::starField(kW, kH, 3, mwtest::latticeStars(kW, kH, c.stars, 1));
        {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(mwtest::writeFieldPng(dir, "one.png", field));
        }
        window.parameters().starDepthModel = 0;  // flat: every star keeps a depth
        // The model was written straight into the record. Copying it to the controls keeps a later
        // reading of the controls from bringing the old model back.
        window.syncUiFromParams();
        window.onStarOverlayToggled(true);
        EXPECT_EQ(window.statusBar()->currentMessage(), c.status);
        EXPECT_EQ(window.preview()->ringsItem()->rings().size(), size_t(c.stars));
    }

    // Star separation off: no stars, the photograph and the hint.
    FieldWindow w;
    // Switching the separation off through its control must empty the star list and leave the
    // working image equal to the source, sample for sample.
    w.window.controls().starSeparation->setChecked(false);
    w.window.onStarOverlayToggled(true);
    EXPECT_EQ(w.status(), "Star overlay: no detected stars to show (turn on Star separation).");
    EXPECT_EQ(w.shown().size(), QSize(kW, kH));
    EXPECT_TRUE(w.window.starList().empty());
    EXPECT_EQ(w.window.working().samples, w.window.sourcePixels().samples);
}

TEST(Views, ExportedOverlayIsLimitedTo1800PixelsWithRingsAndPensToMatch) {
    struct Case {
        int width, height;
        QSize out;
        int minRadius, pen;
    };
    // The wide image is halved, 3600 x 2400 to 1800 x 1200, while the one already below the limit
    // keeps its size. The minimum radius is a 200th of the exported width in both cases: 1800 /
    // 200 = 9 and 1000 / 200 = 5.
    for (const Case& c : {Case{3600, 2400, {1800, 1200}, 9, 3}, Case{1000, 500, {1000, 500}, 5, 2}}) {
        SCOPED_TRACE(c.width);
        clearSettings();
        QTemporaryDir dir;
        MainWindow window;
        mwtest::giveOutputModes(window);
        window.outputModeAction(OutputMode::Source)->setChecked(true);
        QImage plain(c.width, c.height, QImage::Format_RGB888);
        // On plain black, any colour found at a sampled pixel must come from the ring.
        plain.fill(Qt::black);
        const QString path = dir.filePath("black.png");
        plain.save(path);
        {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(path);
        }
        qve::Star star;
        // The position is in pixels of the full image. In the first case 1800, 1200 is halved to
        // 900, 600, the centre of the exported picture.
        star.x = c.width / 2.0;
        star.y = c.height / 2.0;
        star.depth = 0.5f;  // box 0 x 0: ring radius 2, raised to the minimum
        window.starList() = {star};
        window.parameters().starDepthModel = 2;
        QImage out;
        ASSERT_EQ(window.renderStarOverlayImage(out), 1);
        ASSERT_EQ(out.size(), c.out);
        // The ring passes through the minimum radius from the centre, one
        // pen wide, and nothing is painted at the centre.
        const int cx = c.out.width() / 2, cy = c.out.height() / 2;
        EXPECT_EQ(out.pixelColor(cx, cy), QColor(Qt::black));
        const QColor onRing = out.pixelColor(cx + c.minRadius, cy);
        // Bounds instead of the exact colour, so that a pixel only partly covered by the pen still
        // passes.
        EXPECT_GT(onRing.red(), 80);
        EXPECT_GT(onRing.red(), onRing.blue() + 50) << "orange for a star without Real depth";
        // Just outside and just inside the ring: 900 + 9 + 3 + 2 = 914 and 900 + 9 - 3 - 2 = 904
        // in the first case, 509 and 501 in the second.
        EXPECT_EQ(out.pixelColor(cx + c.minRadius + c.pen + 2, cy), QColor(Qt::black));
        EXPECT_EQ(out.pixelColor(cx + c.minRadius - c.pen - 2, cy), QColor(Qt::black));
    }
}

TEST(Views, OnlyTheCostlyColourDepthBuildGetsAProgressWindowOfItsOwn) {
    FieldWindow w;
    // The panel's own colour-depth group with its ten entry boxes.
    const ControlPanelWidgets& ui = w.window.controls();
    ASSERT_NE(ui.colorDepthGroup, nullptr);
    ASSERT_NE(ui.colorDepthWeight, nullptr);
    ASSERT_NE(ui.colorDepthGamma, nullptr);
    ui.colorDepthGroup->setChecked(true);
    ui.colorDepthWeight->setValue(ui.colorDepthWeight->maximum() / 2);
    std::vector<QCheckBox*> colours;
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(ui.colorDepthRows[size_t(i)].enabled, nullptr);
        colours.push_back(ui.colorDepthRows[size_t(i)].enabled);
    }

    struct Case {
        int checked;
        float gamma;  // a new value changes the depth key
        bool window;
    };
    // The order matters. Three colours with a new gamma build without a window and four with a new
    // gamma open one. The third case repeats the second, so the depth key is unchanged and no
    // window may appear.
    const std::vector<Case> cases = {{3, 1.1f, false}, {4, 1.2f, true}, {4, 1.2f, false}};
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i) colours[i]->setChecked(i < c.checked);
        // A new gamma changes the depth key; the same one keeps it.
        ui.colorDepthGamma->setValue(int(std::lround(c.gamma * 100.0f)));
        std::vector<std::pair<int, QString>> steps;
        // The observer hears of other progress windows too, so steps are kept only under the depth
        // map's title. It writes to a vector that lives for one round, which is why it is removed
        // right after the render.
        ModalProgress::setObserver([&](const QString& title, int percent, const QString& label) {
            if (title == "Updating depth map") steps.emplace_back(percent, label);
        });
        w.window.renderNow();
        ModalProgress::setObserver(nullptr);
        SCOPED_TRACE(testing::Message() << c.checked << " colours, gamma " << c.gamma);
        // An assert, since front() and back() below must not be called on an empty vector. A round
        // that expects no window ends here.
        ASSERT_EQ(!steps.empty(), c.window);
        if (!c.window) continue;
        EXPECT_EQ(steps.front(), std::make_pair(0, QString("Building depth map...")));
        EXPECT_EQ(steps.back(), std::make_pair(99, QString("Rendering stereo view...")));
        EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.first == 90; }));
    }
}
