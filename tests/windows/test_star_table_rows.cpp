// Rows, text and sprite pictures of the detected-stars table: pure
// functions, no widget.
#include "windows/star_table_rows.h"

#include "tests/windows/star_table_fixtures.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using startable::kNaN;
using startable::sprite;

// EXPECT is used because ASSERT returns without a value and so needs a void function. After a
// failed solve the caller goes on with the Wcs as it is.
qve::Wcs solvedField()
{
    qve::Wcs wcs;
    EXPECT_TRUE(qve::makeSyntheticWcs(83.8, -5.4, 2.0, 10.0, 400, 300, &wcs));
    return wcs;
}

// Star 0 matched to the catalogue, star 1 to the bright-star table with no
// usable distance, star 2 synthetic, star 3 unmatched and detected.
struct Field {
    std::vector<qve::Star> stars;
    qve::StarCatalogMatch matches;
    Field()
    {
        for (int i = 0; i < 4; ++i)
            stars.push_back(sprite(50.0 + 80 * i, 60.0 + 30 * i, 5, 5));
        stars[2].distancePc = 250.0f;
        stars[3].distancePc = 0.0f;
        matches = startable::emptyMatches(4);
        // The lists hold values for star 2 as well, such as the distance 80, but source 0 must
        // keep them from being used: its own 250 counts. Star 3 has distance 0, so nothing makes
        // it synthetic.
        matches.source = {1, 2, 0, 0};
        matches.distances = {400.0, -3.0, 80.0, 0.0};
        matches.raDeg = {10.5, 20.25, 30.0, kNaN};
        matches.decDeg = {-1.5, 2.5, 3.0, kNaN};
        matches.magnitudes = {11.25f, 2.5f, 9.0f, 0.0f};
    }
};

TEST(StarTableRows, CatalogueAndFallbackRoads)
{
    Field f;
    const qve::Wcs wcs = solvedField();
    const auto rows = buildStarTableRows(f.stars, f.matches, wcs, nullptr);
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].number, i + 1);
        EXPECT_EQ(rows[i].starIndex, i);
        EXPECT_EQ(rows[i].spriteWidth, 5);
        EXPECT_FALSE(rows[i].edited);
    }
    // Parallax is 1000 / distance: 1000 / 400 = 2.5 from the catalogue here, and 1000 / 250 = 4
    // for the synthetic star. The -3 of star 1 is unusable, so distance and parallax both become
    // NaN instead of going negative.
    EXPECT_EQ(rows[0].source, 1);
    EXPECT_TRUE(rows[0].coordsFromCatalog);
    EXPECT_DOUBLE_EQ(rows[0].ra, 10.5);
    EXPECT_DOUBLE_EQ(rows[0].distancePc, 400.0);
    EXPECT_DOUBLE_EQ(rows[0].parallaxMas, 2.5);
    EXPECT_DOUBLE_EQ(rows[0].magnitude, 11.25);
    // A matched star without a usable distance keeps its match but no parallax.
    EXPECT_EQ(rows[1].source, 2);
    EXPECT_DOUBLE_EQ(rows[1].dec, 2.5);
    EXPECT_TRUE(std::isnan(rows[1].distancePc));
    EXPECT_TRUE(std::isnan(rows[1].parallaxMas));
    // Synthetic: its own distance, coordinates from the plate solution.
    EXPECT_EQ(rows[2].source, 3);
    EXPECT_DOUBLE_EQ(rows[2].distancePc, 250.0);
    EXPECT_DOUBLE_EQ(rows[2].parallaxMas, 4.0);
    EXPECT_FALSE(rows[2].coordsFromCatalog);
    EXPECT_TRUE(std::isnan(rows[2].magnitude));
    double ra = 0, dec = 0;
    ASSERT_TRUE(wcs.imageToSky(f.stars[3].x, f.stars[3].y, &ra, &dec));
    EXPECT_EQ(rows[3].source, 0);
    EXPECT_DOUBLE_EQ(rows[3].ra, ra);
    EXPECT_DOUBLE_EQ(rows[3].dec, dec);
    EXPECT_FALSE(rows[3].coordsFromCatalog);
}

// A row marks a missing value with NaN, and NaN == NaN is false, so a plain comparison would fail
// on two rows that agree.
bool sameValue(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Compares field by field, so a failure names the field, the row and the case. A field added to
// StarTableRow has to be added here too, or a difference in it goes unseen. The size check returns
// from this helper before an index could run past the shorter list.
void expectSameRows(const std::vector<StarTableRow>& got, const std::vector<StarTableRow>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const StarTableRow &a = got[i], &b = want[i];
        SCOPED_TRACE(testing::Message() << what << ", row " << i);
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.starIndex, b.starIndex);
        EXPECT_EQ(a.source, b.source);
        EXPECT_TRUE(sameValue(a.ra, b.ra)) << a.ra << " " << b.ra;
        EXPECT_TRUE(sameValue(a.dec, b.dec)) << a.dec << " " << b.dec;
        EXPECT_EQ(a.coordsFromCatalog, b.coordsFromCatalog);
        EXPECT_TRUE(sameValue(a.parallaxMas, b.parallaxMas)) << a.parallaxMas << " " << b.parallaxMas;
        EXPECT_TRUE(sameValue(a.magnitude, b.magnitude));
        EXPECT_TRUE(sameValue(a.distancePc, b.distancePc)) << a.distancePc << " " << b.distancePc;
        EXPECT_TRUE(sameValue(a.depth, b.depth)) << a.depth << " " << b.depth;
        EXPECT_EQ(a.rendered, b.rendered);
        EXPECT_EQ(a.edited, b.edited);
        EXPECT_EQ(a.erased, b.erased);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.flux, b.flux);
        EXPECT_EQ(a.spriteWidth, b.spriteWidth);
        EXPECT_EQ(a.spriteHeight, b.spriteHeight);
        EXPECT_EQ(a.boxX, b.boxX);
        EXPECT_EQ(a.boxY, b.boxY);
        EXPECT_EQ(a.pixelValues, b.pixelValues);
        EXPECT_EQ(a.coverageValues, b.coverageValues);
    }
}

// A render changes depths, hidden marks and the stars' own distances; the
// rows read again from the earlier ones equal rows built afresh.
TEST(StarTableRows, RestampedAfterARenderEqualsAFreshBuild)
{
    Field f;
    const qve::Wcs wcs = solvedField();
    qve::StarErasure erasure;
    erasure.x = f.stars[1].x;
    erasure.y = f.stars[1].y;
    const std::vector<qve::StarErasure> erasures = {erasure};
    struct Change {
        const char* what;
        void (*apply)(std::vector<qve::Star>&);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Change. The
    // first works out depths 0.25, 0.35, 0.45 and 0.55 from each star's place in the vector. In
    // the last, star 0 is matched, so its row keeps the catalogue's 400 although its own distance
    // becomes 9.
    const Change changes[] = {
        {"depths moved", [](std::vector<qve::Star>& s) { for (auto& x : s) x.depth = 0.25f + 0.1f * float(&x - s.data()); }},
        {"no longer rendered", [](std::vector<qve::Star>& s) { s[0].depth = -1.0f; s[3].depth = -1.0f; }},
        {"hidden", [](std::vector<qve::Star>& s) { s[2].hidden = true; }},
        {"own distance lost", [](std::vector<qve::Star>& s) { s[2].distancePc = 0.0f; }},
        {"own distance found", [](std::vector<qve::Star>& s) { s[3].distancePc = 125.0f; }},
        {"catalogue star's own distance ignored", [](std::vector<qve::Star>& s) { s[0].distancePc = 9.0f; }},
    };
    for (const Change& c : changes) {
        // Each change gets a new Field, so changes do not add up. The rows are built before the
        // change and restamped after it.
        Field changed;
        const auto before = buildStarTableRows(changed.stars, changed.matches, wcs, &erasures);
        c.apply(changed.stars);
        expectSameRows(restampStarTableRows(before, changed.stars, changed.matches, wcs, &erasures),
                       buildStarTableRows(changed.stars, changed.matches, wcs, &erasures), c.what);
    }
    // Rows of another list are built afresh.
    const auto rows = buildStarTableRows(f.stars, f.matches, wcs, nullptr);
    std::vector<qve::Star> longer = f.stars;
    longer.push_back(sprite(300.0, 200.0, 7, 3));
    qve::StarCatalogMatch none;
    expectSameRows(restampStarTableRows(rows, longer, none, wcs, nullptr), buildStarTableRows(longer, none, wcs, nullptr),
                   "a longer list");
    // The swap puts starIndex out of step with the position; the result has to come back in list
    // order.
    std::vector<StarTableRow> shuffled = rows;
    std::swap(shuffled[0], shuffled[1]);
    expectSameRows(restampStarTableRows(shuffled, f.stars, f.matches, wcs, nullptr), rows, "rows out of order");
}

// The match lists are used together or not at all. One list that is a single entry short or long
// turns star 0 into an unmatched star, even though its own entry is still there.
TEST(StarTableRows, MatchesAreTrustedOnlyWhenEveryListFitsTheStars)
{
    const qve::Wcs wcs = solvedField();
    enum List { None, Source, Distance, Ra, Dec, Magnitude };
    for (List shortList : {None, Source, Distance, Ra, Dec, Magnitude}) {
        for (int extra : {-1, 1}) {
            Field f;
            auto resize = [extra](auto& v) { v.resize(std::size_t(int(v.size()) + extra)); };
            switch (shortList) {
            case Source: resize(f.matches.source); break;
            case Distance: resize(f.matches.distances); break;
            case Ra: resize(f.matches.raDeg); break;
            case Dec: resize(f.matches.decDeg); break;
            case Magnitude: resize(f.matches.magnitudes); break;
            case None: break;
            }
            const auto rows = buildStarTableRows(f.stars, f.matches, wcs, nullptr);
            SCOPED_TRACE(testing::Message() << "list " << shortList << " off by " << extra);
            EXPECT_EQ(rows[0].source, shortList == None ? 1 : 0);
            EXPECT_EQ(rows[0].coordsFromCatalog, shortList == None);
            EXPECT_EQ(rows[2].source, 3);  // synthetic either way
            if (shortList != None) {
                double ra = 0, dec = 0;
                ASSERT_TRUE(wcs.imageToSky(f.stars[0].x, f.stars[0].y, &ra, &dec));
                EXPECT_DOUBLE_EQ(rows[0].ra, ra);
                EXPECT_TRUE(std::isnan(rows[0].magnitude));
            }
        }
    }
    // Unknown source codes take the fall-back road too.
    Field f;
    f.matches.source[0] = 7;
    EXPECT_EQ(buildStarTableRows(f.stars, f.matches, wcs, nullptr)[0].source, 0);
}

TEST(StarTableRows, InvalidSolutionLeavesSkyCoordinatesEmpty)
{
    Field f;
    const auto rows = buildStarTableRows(f.stars, f.matches, qve::Wcs(), nullptr);
    EXPECT_DOUBLE_EQ(rows[0].ra, 10.5);  // the catalogue road needs no solution
    for (int i : {2, 3}) {
        EXPECT_TRUE(std::isnan(rows[i].ra));
        EXPECT_TRUE(std::isnan(rows[i].dec));
    }
    const QStringList lines = starTableToText(rows).split(u'\n');
    const QStringList detected = lines[4].split(u'\t');
    EXPECT_EQ(detected[3], QString());
    EXPECT_EQ(detected[4], QString());
    EXPECT_EQ(detected[5], QString());
}

TEST(StarTableRows, EditedByTheInclusiveReachOfAnyErasure)
{
    // Box 10..15 x 20..25 (star at 12.5, 22.5, box 5 x 5 from 10, 20).
    qve::Star s = sprite(12.5, 22.5, 5, 5);
    ASSERT_EQ(s.boxX, 10);
    ASSERT_EQ(s.boxY, 20);
    // The reach is radius plus feather, taken as a square, and touching counts. 7 + 3 = 10 meets
    // the left edge and 6.9 + 3 = 9.9 does not; 18 - 3 = 15 meets the right one. In the last case
    // 4 + 6 = 10 and 14 + 6 = 20 touch the corner, although it lies 8.5 away, beyond a round reach
    // of 6.
    struct Case {
        double x, y, radius, feather;
        bool edited;
    } cases[] = {
        {12.0, 22.0, 1.0, 0.0, true},   // inside
        {7.0, 22.0, 2.0, 1.0, true},    // reach ends exactly on the left edge
        {6.9, 22.0, 2.0, 1.0, false},   // a hair short
        {18.0, 22.0, 2.0, 1.0, true},   // right edge is boxX + width, inclusive
        {18.1, 22.0, 2.0, 1.0, false},
        {12.0, 17.0, 2.0, 1.0, true},   // top edge
        {12.0, 28.0, 2.0, 1.0, true},   // bottom edge
        {12.0, 28.5, 2.0, 1.0, false},
        {4.0, 22.0, 3.0, 3.0, true},    // the feather counts
        {4.0, 14.0, 3.0, 3.0, true},    // square reach, not round: the corner counts
    };
    for (const Case& c : cases) {
        qve::StarErasure e;
        e.x = c.x;
        e.y = c.y;
        e.radius = c.radius;
        e.feather = c.feather;
        e.mode = 2;
        const std::vector<qve::StarErasure> list{e};
        const auto rows = buildStarTableRows({s}, qve::StarCatalogMatch(), qve::Wcs(), &list);
        EXPECT_EQ(rows[0].edited, c.edited) << c.x << ", " << c.y;
    }
}

TEST(StarTableRows, FluxSumsTheBrightestChannelTimesCoverage)
{
    qve::Star s;
    s.boxW = 2;
    s.boxH = 1;
    s.channels = 3;
    // Each pixel adds its largest channel times its alpha, and negative light counts as zero. The
    // first gives 0.8 * 0.5 = 0.4; the largest of the second is -0.5, which adds nothing. With
    // alpha 1.5 the first gives 1.2, whereas the shaded picture cuts coverage to 1.
    s.pixels = {0.2f, 0.8f, 0.4f, -1.0f, -2.0f, -0.5f};
    s.alpha = {0.5f, 1.0f};
    EXPECT_NEAR(buildStarTableRows({s}, {}, {}, nullptr)[0].flux, 0.4, 1e-7);
    s.alpha = {1.5f, 1.0f};  // alpha used as stored
    EXPECT_NEAR(buildStarTableRows({s}, {}, {}, nullptr)[0].flux, 1.2, 1e-6);
    s.channels = 0;  // read as one channel over the first two values
    s.pixels = {0.25f, 0.5f};
    s.alpha = {1.0f, 1.0f};
    EXPECT_NEAR(buildStarTableRows({s}, {}, {}, nullptr)[0].flux, 0.75, 1e-7);
}

TEST(StarTableRows, BadRecordsReadNothingPastTheirLists)
{
    // 4 * 3 * 3 needs 36 pixel values, one more than the first case has. -4 * -3 = 12 matches the
    // list sizes, so the signs have to be checked apart from the product. 65536 * 65537 is 2^32 +
    // 65536, which in 32 bits would wrap to 65536, exactly the list size, so the product needs a
    // wider type.
    struct Case {
        const char* what;
        int32_t w, h, channels;
        std::size_t pixels, alpha;
    } cases[] = {
        {"pixels one short", 4, 3, 3, 35, 12},
        {"alpha one short", 4, 3, 1, 12, 11},
        {"zero width", 0, 3, 1, 12, 12},
        {"negative height", 4, -3, 1, 12, 12},
        {"both negative", -4, -3, 1, 12, 12},
        {"product past 32 bits", 70000, 70000, 1, 12, 12},
        {"product wraps to a small one", 65536, 65537, 1, 65536, 65536},
    };
    for (const Case& c : cases) {
        qve::Star s;
        s.boxW = c.w;
        s.boxH = c.h;
        s.channels = c.channels;
        s.pixels.assign(c.pixels, 1.0f);
        s.alpha.assign(c.alpha, 1.0f);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(buildStarTableRows({s}, {}, {}, nullptr)[0].flux, 0.0);
        EXPECT_FALSE(starHasUsableSprite(s));
        EXPECT_TRUE(makeSpriteCopyImage(s).isNull());
        EXPECT_TRUE(makeSpriteSaveImage(s).isNull());
        // Copy and save give no image for such a record, but the thumbnail is still a full 40 x 40
        // picture of plain background.
        const QImage thumb = makeStarThumbnail(s);
        ASSERT_EQ(thumb.size(), QSize(40, 40));
        EXPECT_EQ(thumb.pixel(20, 20), kSpriteBackground);
    }
}

// A row takes a star met later through a source only when it is still the
// star the row was built from; every recorded feature tells another star.
TEST(StarTableRows, TheSourceGivesARowOnlyItsOwnStar)
{
    qve::Star own = sprite(120.5, 80.25, 9, 7, 0.8f, 3);
    own.boxX = 110;
    own.boxY = 70;
    const StarTableRow row = buildStarTableRows({own}, {}, {}, nullptr)[0];
    EXPECT_EQ(row.boxX, 110);
    EXPECT_EQ(row.boxY, 70);
    // 9 x 7 pixels in three channels make 189 pixel values and 63 coverage values. The row keeps
    // these counts and not the contents, so a changed value still fits below.
    EXPECT_EQ(row.pixelValues, 9u * 7u * 3u);
    EXPECT_EQ(row.coverageValues, 9u * 7u);
    EXPECT_TRUE(starFitsRow(own, row));

    // Positions are compared exactly: 0.01 in x means another star. The wider and the lower box
    // leave the lists as they were, so the box sizes have to be compared in their own right.
    // Depth, brightness and the hidden flag take no part in the match.
    struct Case {
        const char* what;
        void (*apply)(qve::Star&);
        bool fits;
    } cases[] = {
        {"depth, brightness and hidden changed", [](qve::Star& s) { s.depth = -1.0f; s.brightness = 9.0f; s.hidden = true; }, true},
        {"pixel values changed", [](qve::Star& s) { s.pixels[0] = 5.0f; }, true},
        {"x moved", [](qve::Star& s) { s.x += 0.01; }, false},
        {"y moved", [](qve::Star& s) { s.y -= 1.0; }, false},
        {"x is NaN", [](qve::Star& s) { s.x = kNaN; }, false},
        {"box moved across", [](qve::Star& s) { ++s.boxX; }, false},
        {"box moved down", [](qve::Star& s) { --s.boxY; }, false},
        {"box wider", [](qve::Star& s) { s.boxW = 10; }, false},
        {"box lower", [](qve::Star& s) { s.boxH = 6; }, false},
        {"pixels dropped", [](qve::Star& s) { s.pixels.clear(); }, false},
        {"one more pixel value", [](qve::Star& s) { s.pixels.push_back(0.0f); }, false},
        {"alpha one short", [](qve::Star& s) { s.alpha.pop_back(); }, false},
    };
    for (const Case& c : cases) {
        std::vector<qve::Star> list = {own};
        c.apply(list[0]);
        EXPECT_EQ(starFitsRow(list[0], row), c.fits) << c.what;
        EXPECT_EQ(starForRow(starSourceOver(&list), row), c.fits ? &list[0] : nullptr) << c.what;
    }

    // A star whose position was NaN when the row was built is still itself.
    qve::Star lost = own;
    // This needs a comparison that takes two NaN as equal; with a plain == the star would not fit
    // its own row.
    lost.x = kNaN;
    EXPECT_TRUE(starFitsRow(lost, buildStarTableRows({lost}, {}, {}, nullptr)[0]));

    // Indices the source has not, and no source at all.
    std::vector<qve::Star> list = {own};
    StarTableRow past = row;
    past.starIndex = 1;
    EXPECT_EQ(starForRow(starSourceOver(&list), past), nullptr);
    past.starIndex = -1;
    EXPECT_EQ(starForRow(starSourceOver(&list), past), nullptr);
    EXPECT_EQ(starForRow(starSourceOver(nullptr), row), nullptr);
    EXPECT_EQ(starForRow(StarSpriteSource(), row), nullptr);
    // The source looks at the list at each call, so the index is checked against the present size
    // and not the size at the time the source was made.
    list.clear();
    EXPECT_EQ(starForRow(starSourceOver(&list), row), nullptr) << "the list emptied under the source";
}

TEST(StarTableRows, DepthDecidesRendered)
{
    // Depth 0 still counts as rendered. Below it the row holds NaN in place of the depth, and the
    // erased mark follows the hidden flag.
    qve::Star a = sprite(5, 5, 3, 3), b = a;
    a.depth = 0.0f;
    b.depth = -0.001f;
    b.hidden = true;
    const auto rows = buildStarTableRows({a, b}, {}, {}, nullptr);
    EXPECT_TRUE(rows[0].rendered);
    EXPECT_DOUBLE_EQ(rows[0].depth, 0.0);
    EXPECT_FALSE(rows[0].erased);
    EXPECT_FALSE(rows[1].rendered);
    EXPECT_TRUE(std::isnan(rows[1].depth));
    EXPECT_TRUE(rows[1].erased);
}

TEST(StarTableText, HeaderFormatsAndEmptyFields)
{
    EXPECT_EQ(starTableToText({}),
              QStringLiteral("Index\tSource\tRendered\tRA_deg\tDec_deg\tCoord_Source\tParallax_mas\tMag\t"
                             "Distance_pc\tDepth\tImageX_px\tImageY_px\tFlux\tSpriteW_px\tSpriteH_px\n"));
    // The decimals differ by column: 6 for coordinates and flux, 4 for parallax and depth, 3 for
    // magnitude and distance, 2 for the image position.
    StarTableRow a = startable::row(0, 1);
    a.ra = 83.8221234567;
    a.dec = -5.39;
    a.coordsFromCatalog = true;
    a.parallaxMas = 2.56789;
    a.magnitude = 7.1234;
    a.distancePc = 389.4213;
    a.depth = 0.123456;
    a.x = 10.005;
    a.y = 2.0;
    a.flux = 1.0 / 3.0;
    a.spriteWidth = 7;
    a.spriteHeight = 9;
    // NaN and infinity are not written out: the field stays empty but keeps its tab, so later
    // columns hold their places. The row after this one has coordinates without the catalogue
    // mark, so its source reads wcs.
    StarTableRow b = startable::row(41, 0);
    b.rendered = false;
    b.depth = kNaN;
    b.flux = std::numeric_limits<double>::infinity();
    StarTableRow c = startable::row(2, 3);
    c.ra = 1.0;
    c.dec = 2.0;
    const QStringList lines = starTableToText({a, b, c}).split(u'\n');
    ASSERT_EQ(lines.size(), 5);  // header, three rows, the empty rest after the last "\n"
    EXPECT_EQ(lines[4], QString());
    EXPECT_EQ(lines[1], QStringLiteral("1\tGaia\tyes\t83.822123\t-5.390000\tcatalog\t2.5679\t7.123\t389.421\t0.1235\t"
                                       "10.01\t2.00\t0.333333\t7\t9"));
    EXPECT_EQ(lines[2], QStringLiteral("42\t-\tno\t\t\t\t\t\t\t\t0.00\t0.00\t\t0\t0"));
    EXPECT_EQ(lines[3].split(u'\t')[5], QStringLiteral("wcs"));
    EXPECT_EQ(lines[3].split(u'\t')[1], QStringLiteral("Synthetic"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].count(u'\t'), 14);
    EXPECT_STREQ(starSourceName(2), "Hipparcos");
    EXPECT_STREQ(starSourceName(-1), "-");
    EXPECT_STREQ(starSourceName(4), "-");
}

TEST(StarTableText, PointsUnderACommaLocale)
{
    // The default locale belongs to the whole process, so it is put back right after the text is
    // made, before a check can fail. German uses a decimal comma, which would turn 1234.5 into
    // 1234,50.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    StarTableRow r = startable::row(0);
    r.x = 1234.5;
    r.flux = 0.25;
    const QString text = starTableToText({r});
    QLocale::setDefault(before);
    const QStringList fields = text.split(u'\n')[1].split(u'\t');
    EXPECT_EQ(fields[10], QStringLiteral("1234.50"));
    EXPECT_EQ(fields[12], QStringLiteral("0.250000"));
    EXPECT_FALSE(text.contains(u','));
}

TEST(StarSpritePictures, ToneCurve)
{
    // The numbers fit 255 * (value / peak)^(1 / 2.2) * coverage: 0.5^(1 / 2.2) = 0.73 gives 186.
    // Coverage comes after the curve, as 186 * 0.5 = 93 shows. Values above the peak are cut to
    // it, and a zero peak or a NaN value gives 0.
    struct Case {
        float value, peak;
        double coverage;
        int expected;
    } cases[] = {
        {1.0f, 1.0f, 1.0, 255}, {0.5f, 1.0f, 1.0, 186}, {0.25f, 1.0f, 1.0, 136}, {0.01f, 1.0f, 1.0, 31},
        {1.0f, 1.0f, 0.5, 128},  // 127.5, halves away from zero
        {0.5f, 1.0f, 0.5, 93},   {2.0f, 1.0f, 1.0, 255}, {-1.0f, 1.0f, 1.0, 0}, {0.0f, 1.0f, 1.0, 0},
        {2.0f, 4.0f, 1.0, 186},  {1.0f, 0.0f, 1.0, 0},    {std::nanf(""), 1.0f, 1.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(starToneCurve(c.value, c.peak, c.coverage), c.expected) << c.value << " / " << c.peak;
}

TEST(StarSpritePictures, ThumbnailPlacement)
{
    // The scale is the smaller of 40 / w and 40 / h, and the free space is split in two: 8 x 4
    // becomes 40 x 20, with (40 - 20) / 2 = 10 rows above. 80 x 1 is scaled by 0.5; its half row
    // is raised to 1, and (40 - 1) / 2 is cut to 19.
    struct Case {
        int w, h;
        QRect drawn;  // where the sprite lands in the 40 x 40 picture
    } cases[] = {
        {5, 5, QRect(0, 0, 40, 40)},
        {8, 4, QRect(0, 10, 40, 20)},
        {3, 7, QRect(11, 0, 17, 40)},  // s = 40 / 7: 3 x 5.71 = 17.1 -> 17, (40 - 17) / 2 = 11
        {80, 1, QRect(0, 19, 40, 1)},  // scaled down to one row, never 0
    };
    for (const Case& c : cases) {
        qve::Star s = sprite(20, 20, c.w, c.h);
        for (float& a : s.alpha)
            a = 1.0f;
        for (float& v : s.pixels)
            v = 1.0f;  // every sprite pixel white: the drawn box is what is not background
        const QImage thumb = makeStarThumbnail(s);
        ASSERT_EQ(thumb.size(), QSize(40, 40));
        EXPECT_EQ(thumb.format(), QImage::Format_RGB32);
        // Starts as a null rectangle, which the union ignores, so it grows to the exact bounds of
        // the pixels that differ.
        QRect found;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (thumb.pixel(x, y) != kSpriteBackground)
                    found |= QRect(x, y, 1, 1);
        EXPECT_EQ(found, c.drawn) << c.w << " x " << c.h;
    }
}

TEST(StarSpritePictures, ShadedPixelsRaiseToTheBackground)
{
    qve::Star s;
    s.boxW = 3;
    s.boxH = 1;
    s.channels = 3;
    // The peak is 1, so the tone curve gives 255, 186 and 0 for the first pixel; its blue still
    // comes out as 16, a floor under unlit channels. The third pixel has no coverage and is plain
    // background.
    s.pixels = {1.0f, 0.5f, 0.0f, 0.25f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f};
    s.alpha = {1.0f, 2.0f, 0.0f};
    const QImage img = makeShadedSprite(s, starOwnPeak(s));
    ASSERT_EQ(img.size(), QSize(3, 1));
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 186, 16));
    EXPECT_EQ(img.pixel(1, 0), qRgb(136, 136, 136));  // coverage clamped to 1
    EXPECT_EQ(img.pixel(2, 0), kSpriteBackground);
}

TEST(StarSpritePictures, CopyCarriesCoverageAsAlpha)
{
    qve::Star s;
    s.boxW = 2;
    s.boxH = 2;
    // Colour and coverage stay apart: 0.5 gives grey 186 at full strength and alpha 128, from
    // 127.5. With coverage in the colour too, blending the copy would darken it twice. Alpha 0.25
    // gives 63.75, so 64, and negative light or coverage is cut to 0.
    s.pixels = {1.0f, 0.5f, 0.0f, -1.0f};
    s.alpha = {1.0f, 0.5f, 0.25f, -1.0f};
    const QImage img = makeSpriteCopyImage(s);
    ASSERT_EQ(img.format(), QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(2, 2));
    EXPECT_EQ(img.pixel(0, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgba(186, 186, 186, 128));  // not premultiplied, no coverage factor
    EXPECT_EQ(img.pixel(0, 1), qRgba(0, 0, 0, 64));
    EXPECT_EQ(img.pixel(1, 1), qRgba(0, 0, 0, 0));
}

TEST(StarSpritePictures, SaveLayoutSpriteGapCoverage)
{
    qve::Star s = sprite(10, 10, 3, 2);
    const QImage img = makeSpriteSaveImage(s);
    // 3 sprite columns, a gap of 4 and 3 coverage columns make 10, so coverage starts at column 7.
    // It is written as 255 * alpha, without the tone curve.
    ASSERT_EQ(img.size(), QSize(10, 2));
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    const QImage shaded = makeShadedSprite(s, starOwnPeak(s));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(img.pixel(x, y), shaded.pixel(x, y));
            const int g = qRound(255 * s.alpha[std::size_t(y * 3 + x)]);
            EXPECT_EQ(img.pixel(7 + x, y), qRgb(g, g, g));
        }
        for (int x = 3; x < 7; ++x)
            EXPECT_EQ(img.pixel(x, y), qRgb(96, 96, 96));
    }
}

TEST(StarSpritePictures, NoPictureWithoutLight)
{
    // Negative light gives a peak of 0 and not -0.5. With no peak to scale by, copy and save
    // return null images, while the thumbnail falls back to plain background.
    qve::Star dark = sprite(10, 10, 3, 3);
    for (float& v : dark.pixels)
        v = -0.5f;
    EXPECT_EQ(starOwnPeak(dark), 0.0f);
    EXPECT_TRUE(makeSpriteCopyImage(dark).isNull());
    EXPECT_TRUE(makeSpriteSaveImage(dark).isNull());
    EXPECT_EQ(makeStarThumbnail(dark).pixel(20, 20), kSpriteBackground);
    qve::Star empty;
    EXPECT_TRUE(makeShadedSprite(empty, 1.0f).isNull());
    EXPECT_EQ(buildStarTableRows({empty}, {}, {}, nullptr)[0].flux, 0.0);
}

} // namespace
