// Object labels of the main window: the cache key and its status messages
// over the real built-in tables in a synthetic solved field, named stars
// meeting detected stars within the tolerance, the scaled copies, drawing
// onto packed export frames from worker threads, and the small texts.
#include "astrometry/object_table.h"
#include "mainwindow/distance_text.h"
#include "mainwindow/object_label_texts.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/control_panel_fixtures.h"

#include <QStatusBar>

#include <thread>

namespace {

using cptest::PanelWindow;

// Right ascension and declination in degrees, used as the centre of the synthetic solution, so
// that Betelgeuse lies inside the solved images.
constexpr double kBetelgeuseRa = 88.7929, kBetelgeuseDec = 7.4071;

// A window whose working image is w x h and whose solution is centred on
// Betelgeuse at one arcsecond per pixel.
struct LabelWindow : PanelWindow {
    // The working image is put in place directly, with no file loaded, and the status bar is
    // cleared at the end so that message() reports only what the test itself causes. With solved
    // set to false the window keeps an image but no sky coordinates.
    LabelWindow(int w, int h, bool solved = true) {
        window.workingPixels() = qve::Image(w, h, 3, 1);
        if (solved) {
            qve::Wcs wcs;
            // An expect, because the assert macros return from the function and cannot be used in
            // a constructor.
            EXPECT_TRUE(qve::makeSyntheticWcs(kBetelgeuseRa, kBetelgeuseDec, 1.0, 0.0, w, h, &wcs));
            window.setSourceSolution(wcs);
        }
        window.statusBar()->clearMessage();
    }
    QString message() const { return window.statusBar()->currentMessage(); }
};

// Only the fourth switch is on, the one for named stars. It appears as 00010 in the cache key.
qvlabel::Catalogs namedOnly() { return {false, false, false, true, false}; }
qvlabel::Catalogs none() { return {false, false, false, false, false}; }

// The pointer leads into the list that was passed in, so it is good only while that list is
// unchanged. For a list from labelsForImage() that means until the next call that recomputes the
// labels.
const qvlabel::Label* find(const QList<qvlabel::Label>& labels, const QString& text) {
    for (const qvlabel::Label& l : labels)
        if (l.text == text) return &l;
    return nullptr;
}

// A detection made by hand. A negative depth stands for a star that has none, and such a star must
// not lend its depth to a label.
qve::Star starAt(double x, double y, float depth, float distancePc = 0.0f) {
    qve::Star s;
    s.x = x;
    s.y = y;
    s.depth = depth;
    s.distancePc = distancePc;
    return s;  // no sprite box: only the centre distance counts
}

// Goes through the reasons for an empty result one at a time: no solution although a catalogue is
// selected, a solution but no catalogue, and both but no object in the field. The last call then
// finds labels.
TEST(ObjectLabels, MessagesWithoutSolutionCataloguesOrObjects) {
    clearSettings();
    {
        LabelWindow w(800, 600, false);
        EXPECT_TRUE(w.window.labelsForImage(namedOnly()).isEmpty());
        EXPECT_EQ(w.message(), "Object labels need an astrometric solution: this image has none, so there are no sky "
                               "coordinates to label.");
    }
    LabelWindow w(800, 600);
    EXPECT_TRUE(w.window.labelsForImage(none()).isEmpty());
    EXPECT_EQ(w.message(), "No catalogs are selected for labeling.");
    // Only Messier objects: there are none within a few arcminutes of Betelgeuse.
    EXPECT_TRUE(w.window.labelsForImage({true, false, false, false, false}).isEmpty());
    EXPECT_EQ(w.message(), "No cataloged objects from the selected catalogs fall inside this image.");
    const QList<qvlabel::Label>& labels = w.window.labelsForImage(namedOnly());
    ASSERT_NE(find(labels, "Betelgeuse"), nullptr);
    // The text uses %1 twice and arg() fills both places, so the total and the star count must be
    // the same number. That holds because named stars are the only catalogue selected.
    EXPECT_TRUE(w.message().startsWith(QStringLiteral("Object labels: %1 in this field (M 0, NGC 0, IC 0, stars %1, other 0).")
                                           .arg(labels.size())))
        << w.message().toStdString();
}

TEST(ObjectLabels, TheKeyAndOneMessagePerRecomputation) {
    clearSettings();
    LabelWindow w(800, 600);
    // The address is kept, not a copy, so that the next call can be shown to return the very same
    // cached list.
    const QList<qvlabel::Label>* first = &w.window.labelsForImage(namedOnly());
    const QString key = w.window.labelsCacheKey();
    // After the leading 1 come the image size, the five catalogue switches, the signature of the
    // star depths, which is 0 for an empty star list, and the document generation.
    EXPECT_EQ(key, QStringLiteral("1|800x600|00010|0|%1").arg(w.window.documentGenerationCount()));
    w.window.statusBar()->clearMessage();
    EXPECT_EQ(&w.window.labelsForImage(namedOnly()), first);
    EXPECT_TRUE(w.message().isEmpty());  // nothing changed: no second message

    // Star depths are part of the key: a changed depth recomputes.
    w.window.detectedStars() = {starAt(5, 5, 0.25f), starAt(9, 9, 0.5f)};
    w.window.labelsForImage(namedOnly());
    EXPECT_EQ(w.window.labelsCacheKey().section('|', 3, 3), "2:1.25");
    EXPECT_FALSE(w.message().isEmpty());
    w.window.statusBar()->clearMessage();
    // The depth is changed in place and nobody is told. The next call has to notice it by
    // comparing keys.
    w.window.detectedStars()[1].depth = 0.75f;
    w.window.labelsForImage(namedOnly());
    EXPECT_EQ(w.window.labelsCacheKey().section('|', 3, 3), "2:1.75");
    EXPECT_FALSE(w.message().isEmpty());

    w.window.statusBar()->clearMessage();
    w.window.labelsForImage({true, true, true, true, true});
    EXPECT_EQ(w.window.labelsCacheKey().section('|', 2, 2), "11111");
    EXPECT_FALSE(w.message().isEmpty());
}

TEST(ObjectLabels, NamedStarsMeetDetectedStarsWithinTheTolerance) {
    clearSettings();
    // The tolerance is a 500th of the image width but at least 4 pixels: 5000 / 500 = 10, while a
    // width of 100 would give 0.2 and is raised to 4.
    EXPECT_DOUBLE_EQ(namedStarTolerance(2000), 4.0);
    EXPECT_DOUBLE_EQ(namedStarTolerance(5000), 10.0);
    EXPECT_DOUBLE_EQ(namedStarTolerance(100), 4.0);
    // The offset of 7 pixels appears at both widths. It is beyond the 4 pixels allowed at 2000 and
    // within the 10 allowed at 5000.
    const struct {
        int width;
        double offset;  // pixels between the label and the detected star
        bool matched;
    } kCases[] = {{2000, 3.5, true}, {2000, 7.0, false}, {5000, 7.0, true}, {5000, 11.0, false}};
    for (const auto& c : kCases) {
        LabelWindow w(c.width, 1200);
        // The first call has no detected stars and only finds out where the label falls. The stars
        // are then placed relative to that point.
        const qvlabel::Label* probe = find(w.window.labelsForImage(namedOnly()), "Betelgeuse");
        ASSERT_NE(probe, nullptr);
        // Copied out, because the next labelsForImage() call recomputes the list that probe points
        // into.
        const double x = probe->x, y = probe->y;
        EXPECT_LT(probe->depth, 0.0);  // by itself the label reads the depth map
        // One star near the label, one far away from every label, one without depth.
        w.window.detectedStars() = {starAt(x + c.offset, y, 0.8f, 152.0f), starAt(3, 3, 0.3f),
                                    starAt(x, y, -1.0f)};
        const qvlabel::Label* label = find(w.window.labelsForImage(namedOnly()), "Betelgeuse");
        ASSERT_NE(label, nullptr);
        // The second half of the sentence appears only when some named star is left without a
        // detected one. The number in front is not checked, hence the comparison of the ending
        // alone.
        const QString tail = c.matched ? QStringLiteral(" named stars matched a detected star.")
                                       : QStringLiteral(" named stars matched a detected star; the rest follow the depth map instead.");
        EXPECT_TRUE(w.message().endsWith(tail)) << c.width << " " << w.message().toStdString();
        if (c.matched) {
            EXPECT_FLOAT_EQ(float(label->depth), 0.8f);
            EXPECT_FLOAT_EQ(float(label->distancePc), 152.0f);
        } else {
            EXPECT_LT(label->depth, 0.0);
        }
    }
}

TEST(ObjectLabels, SpriteBoxesWidenTheReachAndTheNearestStarWins) {
    clearSettings();
    LabelWindow w(2000, 1200);
    const qvlabel::Label* probe = find(w.window.labelsForImage(namedOnly()), "Betelgeuse");
    ASSERT_NE(probe, nullptr);
    const double x = probe->x, y = probe->y;
    qve::Star boxed = starAt(x + 30, y, 0.6f);  // centre far, but its 40 px box holds the label
    // At a width of 2000 the tolerance is 4 pixels, so a centre 30 pixels away cannot match by
    // distance. The box runs from 5 pixels left of the label to 35 right of it and 20 pixels above
    // and below, so the label lies inside.
    boxed.boxX = int(x) - 5;
    boxed.boxY = int(y) - 20;
    boxed.boxW = 40;
    boxed.boxH = 40;
    w.window.detectedStars() = {boxed};
    EXPECT_FLOAT_EQ(float(find(w.window.labelsForImage(namedOnly()), "Betelgeuse")->depth), 0.6f);
    // Both stars now reach the label. The one 2 pixels away wins over the boxed one 30 pixels
    // away, although the boxed star comes first in the list.
    w.window.detectedStars() = {boxed, starAt(x + 2, y, 0.9f)};
    EXPECT_FLOAT_EQ(float(find(w.window.labelsForImage(namedOnly()), "Betelgeuse")->depth), 0.9f);
}

TEST(ObjectLabels, ScaledCopiesFollowTheOptionsAndTheTargetSize) {
    clearSettings();
    LabelWindow w(800, 600);
    // labelsScaledTo() takes no catalogues and goes by the options, so they are set to the same
    // selection that the direct call uses.
    w.window.labelOptions().catalogs = namedOnly();
    const qvlabel::Label* at = find(w.window.labelsForImage(namedOnly()), "Betelgeuse");
    ASSERT_NE(at, nullptr);
    const double x = at->x, y = at->y;
    // Each axis has its own factor: 400 / 800 = 0.5 across and 150 / 600 = 0.25 down.
    const QList<qvlabel::Label> half = w.window.labelsScaledTo(400, 150);
    const qvlabel::Label* scaled = find(half, "Betelgeuse");
    ASSERT_NE(scaled, nullptr);
    EXPECT_DOUBLE_EQ(scaled->x, x * 0.5);
    EXPECT_DOUBLE_EQ(scaled->y, y * 0.25);
    w.window.workingPixels() = qve::Image();
    for (const qvlabel::Label& l : w.window.labelsScaledTo(400, 150)) EXPECT_GE(l.x, 0.0);  // factor 1, no division by 0
}

// Labels placed straight into each view of a packed frame.
struct Frame {
    QList<qvlabel::Label> labels;
    // The depth map is a flat 0.5, the label's own depth, and both the label and the frame are
    // centred on it at 80, 45 with zoom 1. The label therefore belongs in the middle of each view.
    qve::Image depth = qve::Image(160, 90, 1, 0);
    std::vector<FlybyFrame> frames;
    Frame() {
        std::fill(depth.samples.begin(), depth.samples.end(), 0.5f);
        FlybyFrame f;
        f.x = 80;
        f.y = 45;
        f.zoom = 1.0;
        frames.push_back(f);
        qvlabel::Label l;
        l.text = "Test object";
        l.category = qvlabel::CategoryMessier;
        l.x = 80;
        l.y = 45;
        l.depth = 0.5;
        labels.append(l);
    }
};

// Tells whether a pixel in the area differs from the background. The loops include the last row
// and column because QRect's bottom() and right() are still inside the rectangle.
bool changed(const QImage& image, const QRect& area, QRgb background) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background) return true;
    return false;
}

TEST(ObjectLabels, PackedFramesDrawIntoEveryViewLargeEnough) {
    clearSettings();
    PanelWindow w;
    w.window.labelOptions().enabled = true;
    const Frame f;
    const qve::QVParams params;
    const QRgb black = qRgb(0, 0, 0);
    // Packing 1 sets two views side by side, 2 puts them one above the other and 0 gives the whole
    // picture to one view. What counts for the size limit is the single view and not the picture:
    // 1920 x 80 stacked leaves 40 rows for each.
    const struct {
        int packing, width, height;
        QRect first, second;  // views that must have been drawn into; null: must stay untouched
    } kCases[] = {
        {1, 1920, 1080, QRect(0, 0, 960, 1080), QRect(960, 0, 960, 1080)},
        {2, 1920, 1080, QRect(0, 0, 1920, 540), QRect(0, 540, 1920, 540)},
        {0, 1920, 1080, QRect(0, 0, 1920, 1080), QRect()},
        {2, 1920, 80, QRect(), QRect()},  // two views only 40 pixels high
        {1, 120, 400, QRect(), QRect()},  // two views only 60 pixels wide
    };
    for (const auto& c : kCases) {
        QImage image(c.width, c.height, QImage::Format_RGB32);
        image.fill(black);
        w.window.drawFrameLabels(image, 0, c.packing, f.labels, f.depth, params, f.frames, false, 0.5);
        // A null first rectangle marks a case whose views are too small, so the whole picture must
        // still be black.
        if (c.first.isNull()) {
            EXPECT_FALSE(changed(image, image.rect(), black)) << c.packing << " " << c.height;
            continue;
        }
        EXPECT_TRUE(changed(image, c.first, black)) << c.packing;
        if (!c.second.isNull()) {
            EXPECT_TRUE(changed(image, c.second, black)) << c.packing;
        }
        if (c.packing == 1) {
            // Each half holds its own copy of the label, mirrored by the view's offset.
            EXPECT_EQ(image.copy(c.first), image.copy(c.second));
        }
    }
    // Nothing is drawn while labels are off, out of frames or without depth.
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(black);
    // The calls share one image that is checked once at the end, so a stroke from any of them
    // fails the test. Here frame 1 is asked for from a list that holds only frame 0.
    w.window.drawFrameLabels(image, 1, 0, f.labels, f.depth, params, f.frames, false, 0.5);
    w.window.drawFrameLabels(image, 0, 0, f.labels, qve::Image(), params, f.frames, false, 0.5);
    w.window.drawFrameLabels(image, 0, 0, {}, f.depth, params, f.frames, false, 0.5);
    w.window.labelOptions().enabled = false;
    w.window.drawFrameLabels(image, 0, 0, f.labels, f.depth, params, f.frames, false, 0.5);
    EXPECT_FALSE(changed(image, image.rect(), black));
}

TEST(ObjectLabels, WorkerThreadsDrawTheirOwnFramesAlike) {
    clearSettings();
    PanelWindow w;
    w.window.labelOptions().enabled = true;
    const Frame f;
    const qve::QVParams params;
    QImage reference(640, 360, QImage::Format_RGB32);
    reference.fill(Qt::black);
    // Drawn on the test's own thread as the picture the workers have to reproduce exactly.
    w.window.drawFrameLabels(reference, 0, 1, f.labels, f.depth, params, f.frames, false, 0.5);
    const QString keyBefore = w.window.labelsCacheKey();
    std::vector<QImage> images(4, QImage(640, 360, QImage::Format_RGB32));
    std::vector<std::thread> workers;
    // Through a const reference the workers can call only const methods, so drawing must not need
    // to change the window.
    const MainWindow& window = w.window;
    for (QImage& image : images) {
        // The images in the vector start out sharing one pixel buffer. Filling gives each its own
        // before its worker starts, and the vector does not grow afterwards, so the references
        // held by the workers stay good.
        image.fill(Qt::black);
        workers.emplace_back([&window, &image, &f, &params] {
            window.drawFrameLabels(image, 0, 1, f.labels, f.depth, params, f.frames, false, 0.5);
        });
    }
    // The workers hold references to local objects, so they have to be joined before the images
    // are compared and before the function returns.
    for (std::thread& t : workers) t.join();
    for (const QImage& image : images) EXPECT_EQ(image, reference);
    // The labels are passed in, so drawing has no reason to recompute the window's own and must
    // leave their key alone.
    EXPECT_EQ(w.window.labelsCacheKey(), keyBefore);
}

TEST(ObjectLabelTexts, DistancesInLightYears) {
    // One parsec is about 3.2616 light years. The unit is chosen before rounding: 306.6 pc is
    // 999.99 light years and reads 1000 ly, while 306.61 pc is 1000.03 and already reads 1.0 kly.
    // The last case does the same at the step to Mly.
    const struct {
        double pc;
        const char* text;
    } kCases[] = {
        {1, "3 ly"},        {1000, "3.3 kly"},       {1000000, "3.3 Mly"}, {306.6, "1000 ly"},
        {306.61, "1.0 kly"}, {0, "0 ly"},            {412, "1.3 kly"},     {306601.75, "1.0 Mly"},
    };
    for (const auto& c : kCases) EXPECT_EQ(formatDistance(c.pc), c.text) << c.pc;
}

TEST(ObjectLabelTexts, SkyObjectNamesAndStarSignatures) {
    const int m42 = qve::findObject("M42", nullptr);
    ASSERT_GE(m42, 0);
    EXPECT_EQ(skyObjectName(m42), "Great Orion Nebula");
    // An object without a name of its own is shown by its designation.
    const int unnamed = qve::findObject("NGC7817", nullptr);
    ASSERT_GE(unnamed, 0);
    EXPECT_EQ(skyObjectName(unnamed), "NGC7817");
    // Both ends just outside the table, -1 and one past the last index, give an empty name.
    EXPECT_TRUE(skyObjectName(-1).isEmpty());
    EXPECT_TRUE(skyObjectName(qve::objectTableSize).isEmpty());

    // A missing list and an empty one share the signature 0, so the cache key does not tell them
    // apart.
    EXPECT_EQ(starDepthSignature(nullptr), "0");
    const std::vector<qve::Star> empty;
    EXPECT_EQ(starDepthSignature(&empty), "0");
    std::vector<qve::Star> stars = {starAt(0, 0, 0.1f), starAt(0, 0, 0.2f)};
    // 1 x 0.1f + 2 x 0.2f, each depth widened from single precision.
    EXPECT_EQ(starDepthSignature(&stars), "2:" + QString::number(double(0.1f) + 2.0 * double(0.2f), 'g', 17));
    // The position weighs each depth, so the same two depths in the other order give 0.2 + 2 x 0.1
    // = 0.4 instead of 0.5.
    std::swap(stars[0], stars[1]);
    EXPECT_NE(starDepthSignature(&stars), "2:" + QString::number(double(0.1f) + 2.0 * double(0.2f), 'g', 17));
}

}  // namespace
