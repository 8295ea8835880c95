/*
 * Tests the label pipeline stage by stage: choosing the catalogue objects that project into an
 * image, placing them in the view of a flyby frame, fading them by frame number and painting them
 * on a QImage. A Label holds source-image pixels, a PlacedLabel holds output pixels, and place()
 * converts one into the other. The last test runs all the stages in that order on a synthetic
 * solved field. Tests that draw call ensureApp() first, because Qt needs a QGuiApplication before
 * it can render text.
 */
#include "astrometry/object_labels.h"

#include "animation/flyby_renderer.h"
#include "tests/astrometry/label_catalog_rows.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The function-local statics build the application on the first call and turn later calls into
// no-ops, so each drawing test can call this whatever order the tests run in. argc and argv are
// static too, because QGuiApplication keeps using them for as long as it lives.
void ensureApp()
{
    static int argc = 1;
    static char name[] = "test_object_labels";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

using qvtest::objectWithPrimary;

// The flags stand in the order Messier, NGC, IC, named, other, as the cases of
// CategorySwitchesSelect show.
qvlabel::Catalogs allCatalogs()
{
    return {true, true, true, true, true};
}

// The whole sky as a plate carree map: every object lands somewhere.
constexpr int kSkyW = 3600, kSkyH = 1800;
// Ten pixels per degree on both axes, with y growing southwards: RA 180, Dec 0 lands on the centre
// (1800, 900), and Dec -90 gives y = 1800, one past the last row.
bool skyMap(double ra, double dec, double* x, double* y)
{
    *x = ra / 360.0 * kSkyW;
    *y = (90.0 - dec) / 180.0 * kSkyH;
    return true;
}

// Depth and distance keep their defaults. The default depth of -1 means that none is known, so a
// test that needs a depth sets it afterwards.
qvlabel::Label labelAt(double x, double y, int category = 1, const char* text = "NGC1")
{
    qvlabel::Label l;
    l.text = QString::fromLatin1(text);
    l.category = category;
    l.x = x;
    l.y = y;
    return l;
}

// x and y are the source pixel at the centre of the view. With amplitude 0 the expected positions
// follow from centre and zoom alone.
FlybyFrame frameAt(double x, double y, double zoom)
{
    FlybyFrame f;
    f.x = x;
    f.y = y;
    f.zoom = zoom;
    f.amplitude = 0.0;  // no sway unless a test asks for it
    return f;
}

// Pixels of an image on black that carry the category's hue.
int tintedPixels(const QImage& img, int category, const QRect& area)
{
    const QColor c = qvlabel::categoryColor(category);
    int n = 0;
    // Clamping to the image lets callers pass rectangles that reach past its edges; an empty or
    // fully outside rectangle counts 0.
    for (int y = std::max(0, area.top()); y <= std::min(img.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(img.width() - 1, area.right()); ++x) {
            const QColor p = img.pixelColor(x, y);
            // Compares the red:blue and green:blue ratios by cross-multiplying, so a dimmed or
            // antialiased pixel still counts. For category 1 (92, 230, 255) a half-bright (46,
            // 115, 127) differs by 46 and 115, far below 10200, while white differs by 255 * 163 =
            // 41565 and is rejected. Dark pixels are dropped first, since their products are small
            // whatever their hue.
            if (p.value() > 60 && std::abs(p.red() * c.blue() - p.blue() * c.red()) < 40 * 255 &&
                std::abs(p.green() * c.blue() - p.blue() * c.green()) < 40 * 255)
                ++n;
        }
    return n;
}

QImage blackImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so the comparisons between whole images depend on this
    // fill.
    img.fill(Qt::black);
    return img;
}

} // namespace

// Spoils one input per call: no projection function, a zero width, a negative height, all
// categories off, and a Wcs that was never solved. The final 0 means no limit on the count, so it
// is not what empties the lists.
TEST(LabelsInField, NothingWithoutAProjectionFrameOrCatalogue)
{
    EXPECT_TRUE(qvlabel::inFieldProjected({}, kSkyW, kSkyH, allCatalogs(), 0).isEmpty());
    EXPECT_TRUE(qvlabel::inFieldProjected(skyMap, 0, kSkyH, allCatalogs(), 0).isEmpty());
    EXPECT_TRUE(qvlabel::inFieldProjected(skyMap, kSkyW, -1, allCatalogs(), 0).isEmpty());
    EXPECT_TRUE(qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, qvlabel::Catalogs{false, false, false, false, false}, 0)
                    .isEmpty());
    EXPECT_TRUE(qvlabel::inField(qve::Wcs(), 1000, 1000, allCatalogs(), 0).isEmpty());
}

TEST(LabelsInField, NearestToTheCentreFirstUpToTheCount)
{
    const QList<qvlabel::Label> all = qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, allCatalogs(), 0);
    // On a whole-sky map only an object at the south pole (y = height)
    // could fall off.
    ASSERT_GT(all.size(), qvlabel::objectCount() - 5);
    const QList<qvlabel::Label> top = qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, allCatalogs(), 400);
    ASSERT_EQ(top.size(), 400);
    // The squared distance to the map centre gives the same order as the distance itself.
    const auto d2 = [](const qvlabel::Label& l) {
        return (l.x - kSkyW / 2.0) * (l.x - kSkyW / 2.0) + (l.y - kSkyH / 2.0) * (l.y - kSkyH / 2.0);
    };
    // Neighbours may be equally far from the centre, so the order is checked with "less or equal".
    for (int i = 1; i < all.size(); ++i)
        ASSERT_LE(d2(all[i - 1]), d2(all[i]));
    // The limited list must be the head of the full one. Cutting to 400 in catalogue order before
    // sorting would fail here.
    for (int i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].text, all[i].text);
        EXPECT_DOUBLE_EQ(top[i].x, all[i].x);
    }
    // Each label carries its object's catalogue data and no depth or distance.
    for (const qvlabel::Label& l : top) {
        // Projecting the label's own coordinates again must give the very same doubles, which
        // holds only if raDeg and decDeg are passed on unrounded. Depth -1 and distance 0 are the
        // "unknown" values that place() later acts on.
        double x = 0, y = 0;
        skyMap(l.raDeg, l.decDeg, &x, &y);
        EXPECT_EQ(x, l.x);
        EXPECT_EQ(y, l.y);
        EXPECT_EQ(l.depth, -1.0);
        EXPECT_EQ(l.distancePc, 0.0);
    }
}

// Turns on one category at a time and expects labels of that category alone.
TEST(LabelsInField, CategorySwitchesSelect)
{
    struct Case {
        qvlabel::Catalogs catalogs;
        int only;
    } cases[] = {
        {{true, false, false, false, false}, qvlabel::CategoryMessier},
        {{false, true, false, false, false}, qvlabel::CategoryNgc},
        {{false, false, true, false, false}, qvlabel::CategoryIc},
        {{false, false, false, true, false}, qvlabel::CategoryNamed},
        {{false, false, false, false, true}, qvlabel::CategoryOther},
    };
    int total = 0;
    for (const Case& c : cases) {
        const QList<qvlabel::Label> labels = qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, c.catalogs, 0);
        EXPECT_FALSE(labels.isEmpty()) << c.only;
        for (const qvlabel::Label& l : labels)
            ASSERT_EQ(l.category, c.only) << l.text.toStdString();
        total += int(labels.size());
    }
    // The five separate results add up to the result with all switches on, so no object is counted
    // under two categories and none is missed by the switches.
    EXPECT_EQ(total, int(qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, allCatalogs(), 0).size()));
    // Messier labels: the 110 objects, each once.
    EXPECT_EQ(qvlabel::inFieldProjected(skyMap, kSkyW, kSkyH, cases[0].catalogs, 0).size(), 110);
}

// The field is half open: 0 <= x < 100 and 0 <= y < 50. So (0, 0) and (99.999, 49.999) are inside,
// while x = 100, y = 50 and x = -0.001 are outside. NaN must be rejected as well, although every
// ordered comparison with it is false; a check written as "x < 0 or x >= width" would let it
// through.
TEST(LabelsInField, RightAndBottomEdgesAreOutside)
{
    const int a = objectWithPrimary("Achernar");
    const int b = objectWithPrimary("NGC1219");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    struct Case {
        double ax, ay;  // where Achernar lands; NGC 1219 sits at the centre
        bool inside;
    } cases[] = {{0.0, 0.0, true}, {100.0, 0.0, false}, {0.0, 50.0, false}, {99.999, 49.999, true},
                 {-0.001, 10.0, false}, {10.0, NAN, false}};
    for (const Case& c : cases) {
        const auto project = [&](double ra, double dec, double* x, double* y) {
            // Exact comparison works because the catalogue's doubles reach the projection
            // unchanged. Every object other than these two is reported as not projectable, so the
            // list holds one or two labels.
            if (ra == qvlabel::catalogObjects[a].raDeg && dec == qvlabel::catalogObjects[a].decDeg) {
                *x = c.ax;
                *y = c.ay;
                return true;
            }
            if (ra == qvlabel::catalogObjects[b].raDeg && dec == qvlabel::catalogObjects[b].decDeg) {
                *x = 50.0;
                *y = 25.0;
                return true;
            }
            return false;
        };
        const QList<qvlabel::Label> labels = qvlabel::inFieldProjected(project, 100, 50, allCatalogs(), 0);
        ASSERT_EQ(labels.size(), c.inside ? 2 : 1) << c.ax << "," << c.ay;
        // NGC 1219 lies exactly on the centre (50, 25), so sorting by distance puts it first
        // wherever Achernar lands.
        EXPECT_EQ(labels[0].text, QStringLiteral("NGC1219"));
        if (c.inside) {
            EXPECT_EQ(labels[1].text, QStringLiteral("Achernar"));
        }
    }
}

// The synthetic solution is centred on the nebula, so its label must come first and sit at half
// the image size, (600, 450). Its text joins the common name and the Messier number.
TEST(LabelsInField, SolvedFieldOfOrion)
{
    const int orion = objectWithPrimary("Great Orion Nebula");
    const qvlabel::CatalogObject& o = qvlabel::catalogObjects[orion];
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(o.raDeg, o.decDeg, 3.0, 0.0, 1200, 900, &wcs));
    const QList<qvlabel::Label> labels =
        qvlabel::inField(wcs, 1200, 900, qvlabel::Catalogs{true, false, false, false, false}, 0);
    ASSERT_GE(labels.size(), 2);  // M42 and M43
    EXPECT_EQ(labels[0].text, QStringLiteral("Great Orion Nebula (M42)"));
    EXPECT_NEAR(labels[0].x, 600.0, 0.01);
    EXPECT_NEAR(labels[0].y, 450.0, 0.01);
    EXPECT_EQ(labels[1].category, qvlabel::CategoryMessier);
    // Label positions must be exactly what the solution itself computes for the label's sky
    // coordinates, with no extra pixel shift.
    for (const qvlabel::Label& l : labels) {
        double x = 0, y = 0;
        ASSERT_TRUE(wcs.skyToImage(l.raDeg, l.decDeg, &x, &y));
        EXPECT_DOUBLE_EQ(l.x, x);
        EXPECT_DOUBLE_EQ(l.y, y);
    }
}

TEST(LabelsPlaced, IntoTheViewOfAFlybyFrame)
{
    // The depth image also tells place() the size of the source, as no other argument does. That
    // is why an empty depth image yields no labels further down.
    const qve::Image depth(1200, 900, 1, 0);
    qve::QVParams params;
    qvlabel::Options options;
    options.enabled = true;
    const QList<qvlabel::Label> labels = {labelAt(600, 450, 0, "M42"), labelAt(100, 100, 1, "NGC1"),
                                          labelAt(450, 300, 2, "IC1"), labelAt(899.9, 674.9, 3, "Star")};
    // Zoom 2 about the centre shows source [300, 900) x [225, 675) at twice the size.
    const QList<qvlabel::PlacedLabel> placed =
        qvlabel::place(labels, depth, frameAt(600, 450, 2), params, 0, 0.5, 1200, 900, options);
    // A position maps to (source - centre) * zoom + half the output size. IC1 gives (450 - 600) *
    // 2 + 600 = 300 and (300 - 450) * 2 + 450 = 150. NGC1 gives x = -400 and is dropped, while
    // Star lands at (1199.8, 899.8), just inside the far corner. The input order is kept.
    ASSERT_EQ(placed.size(), 3);
    EXPECT_EQ(placed[0].text, QStringLiteral("M42"));
    EXPECT_NEAR(placed[0].x, 600.0, 1e-9);
    EXPECT_NEAR(placed[0].y, 450.0, 1e-9);
    EXPECT_EQ(placed[1].text, QStringLiteral("IC1"));
    EXPECT_NEAR(placed[1].x, 300.0, 1e-9);
    EXPECT_NEAR(placed[1].y, 150.0, 1e-9);
    EXPECT_EQ(placed[1].category, 2);
    // place() hands out full alpha; the caller applies the fade for the frame afterwards.
    EXPECT_EQ(placed[1].alpha, 1.0);
    EXPECT_EQ(placed[2].text, QStringLiteral("Star"));

    // Off, no output size or no labels: nothing.
    options.enabled = false;
    EXPECT_TRUE(qvlabel::place(labels, depth, frameAt(600, 450, 2), params, 0, 0.5, 1200, 900, options).isEmpty());
    options.enabled = true;
    EXPECT_TRUE(qvlabel::place(labels, depth, frameAt(600, 450, 2), params, 0, 0.5, 0, 900, options).isEmpty());
    EXPECT_TRUE(qvlabel::place({}, depth, frameAt(600, 450, 2), params, 0, 0.5, 1200, 900, options).isEmpty());
    EXPECT_TRUE(qvlabel::place(labels, qve::Image(), frameAt(600, 450, 2), params, 0, 0.5, 1200, 900, options)
                    .isEmpty());
}

// At zoom 1 about the centre, source and output coordinates are equal. Outside and inside labels
// alternate, so a cap applied before the view check would take outside, inside, outside and leave
// one label instead of three.
TEST(LabelsPlaced, CapCountsOnlyLabelsInsideTheView)
{
    const qve::Image depth(400, 300, 1, 0);
    qve::QVParams params;
    qvlabel::Options options;
    options.enabled = true;
    options.maxLabels = 3;
    QList<qvlabel::Label> labels;
    for (int i = 0; i < 6; ++i) {
        labels.append(labelAt(-50.0 - i, 10.0, 1, "outside"));
        labels.append(labelAt(10.0 + 20 * i, 20.0, 1, "inside"));
    }
    const QList<qvlabel::PlacedLabel> placed =
        qvlabel::place(labels, depth, frameAt(200, 150, 1), params, 0, 0.5, 400, 300, options);
    ASSERT_EQ(placed.size(), 3);
    for (const qvlabel::PlacedLabel& p : placed)
        EXPECT_EQ(p.text, QStringLiteral("inside"));
    // The inside labels sit at x = 10, 30, 50 and so on, so the third one kept is at 50.
    EXPECT_NEAR(placed[2].x, 50.0, 1e-9);
}

// One parsec is about 3.26156 light years, so 100 pc reads 326 ly and 5000 pc reads 16.3 kly. The
// unit is chosen from the unrounded value: 3066 pc is 9999.94 ly, still below 10000, and so prints
// as "10000 ly", while 3067 pc is 10003 ly and prints as "10.0 kly". A distance of 0 means unknown
// and adds no text.
TEST(LabelsPlaced, DistanceInLightYears)
{
    const qve::Image depth(400, 300, 1, 0);
    qvlabel::Options options;
    options.enabled = true;
    options.showDistance = true;
    struct Case {
        double pc;
        const char* text;
    } cases[] = {{100.0, "M1  326 ly"}, {5000.0, "M1  16.3 kly"}, {0.0, "M1"},
                 {3067.0, "M1  10.0 kly"}, {3065.0, "M1  9997 ly"},
                 {3066.0, "M1  10000 ly"}};
    for (const Case& c : cases) {
        qvlabel::Label l = labelAt(100, 100, 0, "M1");
        l.distancePc = c.pc;
        const QList<qvlabel::PlacedLabel> placed =
            qvlabel::place({l}, depth, frameAt(200, 150, 1), qve::QVParams(), 0, 0.5, 400, 300, options);
        ASSERT_EQ(placed.size(), 1);
        EXPECT_EQ(placed[0].text, QString::fromLatin1(c.text));
    }
    options.showDistance = false;
    qvlabel::Label l = labelAt(100, 100, 0, "M1");
    l.distancePc = 100.0;
    EXPECT_EQ(qvlabel::place({l}, depth, frameAt(200, 150, 1), qve::QVParams(), 0, 0.5, 400, 300, options)[0].text,
              QStringLiteral("M1"));
}

// With the frame swaying, a label moves with the depth it is given, and a
// label without a depth moves as the depth map under it says.
TEST(LabelsPlaced, FollowTheParallaxOfTheirDepth)
{
    qve::Image depth(400, 300, 1, 0);
    // The map is 1.0 everywhere, so a label that reads its depth from it must land exactly where
    // the label with an explicit 1.0 does.
    std::fill(depth.plane(0), depth.plane(0) + 400 * 300, 1.0f);
    qve::QVParams params;
    qvlabel::Options options;
    options.enabled = true;
    FlybyFrame f = frameAt(200, 150, 1.5);
    f.amplitude = 8.0;
    f.phase = M_PI / 2;
    qvlabel::Label near = labelAt(200, 150);
    near.depth = 1.0;
    qvlabel::Label far = labelAt(200, 150);
    far.depth = 0.0;
    const qvlabel::Label fromMap = labelAt(200, 150);  // depth -1: reads 1.0 from the map
    const QList<qvlabel::PlacedLabel> placed =
        qvlabel::place({near, far, fromMap}, depth, f, params, 1, 0.5, 400, 300, options);
    ASSERT_EQ(placed.size(), 3);
    // Both labels start from the same source pixel, so the gap between them comes from depth
    // alone.
    EXPECT_GT(std::hypot(placed[0].x - placed[1].x, placed[0].y - placed[1].y), 1.0);
    EXPECT_DOUBLE_EQ(placed[0].x, placed[2].x);
    EXPECT_DOUBLE_EQ(placed[0].y, placed[2].y);
    double vx = 0, vy = 0;
    // The trailing 0.0 passes the depth explicitly. A label depth of 0 is a real value and must
    // not be replaced by the map's 1.0; only a negative depth means "look it up".
    ASSERT_TRUE(flybyProject(depth, f, params, true, 0.5, 400, 300, 200, 150, vx, vy, 0.0));
    EXPECT_DOUBLE_EQ(placed[1].x, vx);
    EXPECT_DOUBLE_EQ(placed[1].y, vy);
}

// offset() returns a shifted copy with the other fields kept, and the input list must stay as it
// was. The numbers are exact in binary, so plain equality is enough.
TEST(LabelsPlaced, OffsetMovesEveryLabel)
{
    QList<qvlabel::PlacedLabel> in(2);
    in[0].x = 1;
    in[0].y = 2;
    in[1].x = -3;
    in[1].y = 4;
    in[1].text = QStringLiteral("B");
    const QList<qvlabel::PlacedLabel> out = qvlabel::offset(in, 10.5, -1);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].x, 11.5);
    EXPECT_EQ(out[0].y, 1.0);
    EXPECT_EQ(out[1].x, 7.5);
    EXPECT_EQ(out[1].y, 3.0);
    EXPECT_EQ(out[1].text, QStringLiteral("B"));
    EXPECT_EQ(in[0].x, 1.0);
}

TEST(LabelFade, Envelope)
{
    const qvlabel::FadeEnvelope standard;
    // The standard envelope rises over frames 0 to 8, holds to 56 and falls to 0 at 68: frame 4
    // gives 4/8, frame 62 gives (68 - 62)/12 = 0.5 and frame 67 gives 1/12. Ramps of length 0 must
    // not divide by zero. With {4, -7, 4} the hold counts as 0, so the fall runs from 4 to 8 and
    // frame 5 gives 3/4. In the last case the lengths add up to more than an int can hold.
    struct Case {
        qvlabel::FadeEnvelope env;
        int frame;
        double alpha;
    } cases[] = {
        {standard, -1, 0.0},  {standard, 0, 0.0},  {standard, 4, 0.5},   {standard, 8, 1.0},
        {standard, 55, 1.0},  {standard, 56, 1.0}, {standard, 62, 0.5},  {standard, 67, 1.0 / 12.0},
        {standard, 68, 0.0},  {standard, 1000, 0.0},
        {{0, 10, 4, 0}, 0, 1.0},      // no fade-in ramp
        {{0, 10, 0, 0}, 10, 0.0},     // no fade-out ramp
        {{-5, 10, -3, 0}, 0, 1.0},    // negative lengths act as 0
        {{-5, 10, -3, 0}, 10, 0.0},
        {{4, -7, 4, 0}, 5, 0.75},     // negative hold: straight from ramp to ramp
        {{2147483647, 2147483647, 2147483647, 0}, 2147483647, 1.0},  // no overflow
    };
    for (const Case& c : cases)
        EXPECT_NEAR(qvlabel::fadeAlpha(c.frame, c.env), c.alpha, 1e-12)
            << c.env.fadeIn << " " << c.env.hold << " " << c.env.fadeOut << " frame " << c.frame;
}

// Any category outside 0 to 3, a negative one included, shares the last colour, so the number
// can't be used unchecked as a table index.
TEST(LabelColour, OnePerCategory)
{
    EXPECT_EQ(qvlabel::categoryColor(0), QColor(255, 255, 255));
    EXPECT_EQ(qvlabel::categoryColor(1), QColor(92, 230, 255));
    EXPECT_EQ(qvlabel::categoryColor(2), QColor(112, 240, 130));
    EXPECT_EQ(qvlabel::categoryColor(3), QColor(255, 226, 64));
    for (int other : {4, 5, -1})
        EXPECT_EQ(qvlabel::categoryColor(other), QColor(255, 170, 80));
}

TEST(LabelDraw, SmallNullOrInvisibleDrawsNothing)
{
    ensureApp();
    qvlabel::PlacedLabel p;
    p.text = QStringLiteral("M42");
    p.x = 30;
    p.y = 30;
    p.category = 1;
    QImage small = blackImage(63, 48);
    // QImage shares its pixels until one copy is written to, so this copy stays black even if
    // draw() changes the original.
    const QImage before = small;
    qvlabel::draw(small, {p}, qvlabel::Options());
    EXPECT_EQ(small, before);
    QImage null;
    qvlabel::draw(null, {p}, qvlabel::Options());
    EXPECT_TRUE(null.isNull());
    QImage faint = blackImage(200, 100);
    // An alpha of 0.01 already counts as invisible and must leave every pixel alone.
    p.alpha = 0.01;
    qvlabel::draw(faint, {p}, qvlabel::Options());
    EXPECT_EQ(faint, blackImage(200, 100));
    // One pixel wider than the refused image, at full alpha: 64 by 48 is the smallest size here
    // that gets labels, and the same label now shows.
    QImage big = blackImage(64, 48);
    p.alpha = 1.0;
    qvlabel::draw(big, {p}, qvlabel::Options());
    EXPECT_NE(big, blackImage(64, 48));
}

// Text normally goes to the right of and above its object. Near the right edge it flips to the
// left, and near the top edge it goes below.
TEST(LabelDraw, TextSidesAndScale)
{
    ensureApp();
    const int W = 640, H = 480;
    qvlabel::Options options;
    // Half the width of the band left out around the object, 14.4 pixels at this height. The
    // marker there is tinted on every side and would spoil the count of text pixels.
    const double m = std::max(H * 0.03, 6.0);
    struct Case {
        double x, y;
        bool textLeft, textAbove;
    } cases[] = {{100, 240, false, true}, {630, 240, true, true}, {100, 10, false, false}, {630, 10, true, false}};
    for (const Case& c : cases) {
        QImage img = blackImage(W, H);
        qvlabel::PlacedLabel p;
        p.text = QStringLiteral("NGC 1976");
        p.x = c.x;
        p.y = c.y;
        p.category = 1;
        qvlabel::draw(img, {p}, options);
        // For x = 100 the left part covers columns 0 to 84 and the right part starts at 115. Near
        // an edge the part beyond it is empty and counts 0.
        const QRect leftSide(0, 0, int(c.x - m), H);
        const QRect rightSide(int(c.x + m) + 1, 0, W, H);
        const QRect above(0, 0, W, int(c.y - m));
        const QRect below(0, int(c.y + m) + 1, W, H);
        const int l = tintedPixels(img, 1, leftSide), r = tintedPixels(img, 1, rightSide);
        const int a = tintedPixels(img, 1, above), b = tintedPixels(img, 1, below);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // The text must show clearly on the expected side and leave nothing at all on the other
        // one.
        EXPECT_GT(c.textLeft ? l : r, 20);
        EXPECT_EQ(c.textLeft ? r : l, 0);
        if (c.textAbove)
            EXPECT_GT(a, 20);
        else
            EXPECT_GT(b, 20);
        EXPECT_EQ(c.textAbove ? b : a, 0);
        img.save(QStringLiteral("labels_side_%1_%2.png").arg(int(c.x)).arg(int(c.y)));
    }
    // A zero text scale draws as 0.2 does; a larger one draws more.
    const auto drawn = [&](double scale) {
        QImage img = blackImage(W, H);
        qvlabel::Options o;
        o.textScale = scale;
        qvlabel::PlacedLabel p;
        p.text = QStringLiteral("Andromeda Galaxy (M31)");
        p.x = 50;
        p.y = 300;
        p.category = 3;
        qvlabel::draw(img, {p}, o);
        return img;
    };
    // Scales below 0.2 are raised to 0.2, so the two images match pixel for pixel.
    EXPECT_EQ(drawn(0.0), drawn(0.2));
    EXPECT_GT(tintedPixels(drawn(2.0), 3, QRect(0, 0, W, H)), tintedPixels(drawn(0.2), 3, QRect(0, 0, W, H)));
}

// A solved field seen through a circular flyby: the labels follow the
// camera, fade in and out with the frame number, and show in their colours.
TEST(LabelDraw, FlybyFramesPlaceAndFadeLabels)
{
    ensureApp();
    const int orion = objectWithPrimary("Great Orion Nebula");
    const qvlabel::CatalogObject& o = qvlabel::catalogObjects[orion];
    const int W = 900, H = 600;
    qve::Wcs wcs;
    ASSERT_TRUE(qve::makeSyntheticWcs(o.raDeg, o.decDeg, 6.0, 0.0, W, H, &wcs));
    const QList<qvlabel::Label> labels = qvlabel::inField(wcs, W, H, qvlabel::Catalogs(), 400);
    ASSERT_GE(labels.size(), 2);
    // Same size as the solved image, since place() takes the source size from it.
    qve::Image depth(W, H, 1, 0);
    std::fill(depth.plane(0), depth.plane(0) + W * H, 0.5f);
    qve::QVFlybyProgram program;
    qve::makeCircularFlyby(72, W, H, program);
    ASSERT_EQ(program.frames.size(), 72u);
    qve::QVParams params;
    qvlabel::Options options;
    options.enabled = true;
    // Rises over frames 0 to 8, holds to 56 and reaches 0 at 68, so of the even frames sampled
    // below 0, 68 and 70 must stay black.
    options.fade = {8, 48, 12, 24};
    const int outW = 450, outH = 300;
    int shown = 0;
    int brightestAtHalf = -1, brightestAtFull = -1;
    for (int k = 0; k < 72; k += 2) {
        const FlybyFrame& f = program.frames[std::size_t(k)];
        QList<qvlabel::PlacedLabel> placed = qvlabel::place(labels, depth, f, params, 0, 0.5, outW, outH, options);
        const double alpha = qvlabel::fadeAlpha(k, options.fade);
        // The fade is applied here, between place() and draw(), because neither of them is given
        // the frame number.
        for (qvlabel::PlacedLabel& p : placed)
            p.alpha = alpha;
        QImage img = blackImage(outW, outH);
        qvlabel::draw(img, placed, options);
        if (alpha <= 0.01 || placed.isEmpty()) {
            EXPECT_EQ(img, blackImage(outW, outH)) << "frame " << k;
            continue;
        }
        // tintedPixels() skips dark pixels, so below half alpha the test only asks that something
        // was drawn.
        if (alpha >= 0.5)
            EXPECT_GT(tintedPixels(img, qvlabel::CategoryMessier, QRect(0, 0, outW, outH)), 0) << "frame " << k;
        else
            EXPECT_NE(img, blackImage(outW, outH)) << "frame " << k;
        // place() keeps the input order, so the central object comes first whenever it is in view.
        // When the camera has moved away from it, another label is first and the position checks
        // don't apply.
        if (placed[0].text != labels[0].text)
            continue;
        ++shown;
        // M42's ring sits where the frame's view puts the object.
        double vx = 0, vy = 0;
        ASSERT_TRUE(qve::flybyProjectNoParallax(f, params, W, H, outW, outH, labels[0].x, labels[0].y, vx, vy));
        EXPECT_NEAR(placed[0].x, vx, 1e-6);
        EXPECT_NEAR(placed[0].y, vy, 1e-6);
        // With an output height of 300 the radius is max(1.2, 2) = 2, plus 2 pixels of slack, so
        // the search box is 9 by 9 pixels.
        const int ringR = int(std::ceil(std::max(outH * 0.004, 2.0))) + 2;
        const QRect ring(int(vx) - ringR, int(vy) - ringR, 2 * ringR + 1, 2 * ringR + 1);
        int brightest = 0;
        for (int y = std::max(0, ring.top()); y <= std::min(outH - 1, ring.bottom()); ++y)
            for (int x = std::max(0, ring.left()); x <= std::min(outW - 1, ring.right()); ++x)
                brightest = std::max(brightest, img.pixelColor(x, y).value());
        EXPECT_GT(brightest, 40) << "frame " << k;
        // Frame 4 has alpha 4/8 and frame 16 lies in the hold at alpha 1. Both variables start at
        // -1, so the checks after the loop also fail if the object was out of view in either
        // frame.
        if (k == 4)
            brightestAtHalf = brightest;
        if (k == 16)
            brightestAtFull = brightest;
        if (k == 32)
            img.save(QStringLiteral("labels_flyby_frame_32.png"));
    }
    // Half way up the fade-in the ring is about half as bright.
    ASSERT_GT(brightestAtHalf, 0);
    ASSERT_GT(brightestAtFull, 0);
    // The bound of 0.7 leaves room above an exact half, since the brightest pixel depends on how
    // the ring falls on the pixel grid.
    EXPECT_LT(brightestAtHalf, brightestAtFull * 0.7);
    // Makes sure the skips inside the loop did not bypass the position checks on nearly every
    // frame.
    EXPECT_GT(shown, 5);
}
