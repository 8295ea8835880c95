// The detected-stars item model: filters, stable sorting with rows without
// a value at the bottom, cell texts and tooltips, under Qt's model checker.
#include "windows/star_table_model.h"

#include "tests/windows/star_table_fixtures.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <memory>

namespace {

using startable::kNaN;
using startable::row;
using startable::sprite;

// Reads the star numbers in display order through data(), so the effects of filter and sort are
// seen together as one list.
std::vector<int> numbers(const StarTableModel& m)
{
    std::vector<int> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.push_back(m.data(m.index(r, 0)).toInt());
    return out;
}

class StarModel : public ::testing::Test {
protected:
    // The tester is attached before the first setRows, so the filling of the model is checked as
    // well; in Fatal mode a broken model rule aborts the run.
    void SetUp() override
    {
        tester_ = std::make_unique<QAbstractItemModelTester>(&model_,
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        // 1 none, 2 Gaia, 3 Hipparcos, 4 Synthetic, 5 Gaia not rendered, 6 none edited.
        const int sources[] = {0, 1, 2, 3, 1, 0};
        // Stars 2 and 4 share a distance and stars 1 and 5 have none, which the sort tests need
        // for ties and missing values. Flux falls from 6 to 1 as the number rises.
        const double distances[] = {kNaN, 300.0, 50.0, 300.0, kNaN, 1200.0};
        const int widths[] = {5, 3, 0, 7, 9, 4}, heights[] = {5, 8, 0, 1, 9, 4};
        for (int i = 0; i < 6; ++i) {
            StarTableRow r = row(i, sources[i]);
            r.distancePc = distances[i];
            r.spriteWidth = widths[i];
            r.spriteHeight = heights[i];
            r.x = 10.0 * i;
            r.flux = 6.0 - i;
            rows_.push_back(r);
            stars_.push_back(startable::sprite(r.x, 5.0, 3, 3));
        }
        rows_[4].rendered = false;
        rows_[4].depth = kNaN;
        rows_[5].edited = true;
        model_.setRows(stars_, rows_);
    }

    StarTableModel model_;
    // Declared after the model it watches, so it is destroyed first.
    std::unique_ptr<QAbstractItemModelTester> tester_;
    std::vector<StarTableRow> rows_;
    std::vector<qve::Star> stars_;
};

// Synthetic stars count as unmatched, so 4 is under UnmatchedOnly, while 5 is matched though not
// rendered. An unknown code shows no rows instead of falling back to AllStars, and the columns
// stay.
TEST_F(StarModel, FiltersLetThroughTheirRows)
{
    const struct {
        int code;
        std::vector<int> shown;
    } cases[] = {
        {StarTableModel::AllStars, {1, 2, 3, 4, 5, 6}}, {StarTableModel::MatchedOnly, {2, 3, 5}},
        {StarTableModel::UnmatchedOnly, {1, 4, 6}},     {StarTableModel::NotRendered, {5}},
        {StarTableModel::Edited, {6}},                  {9, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        model_.setFilter(c.code);
        EXPECT_EQ(numbers(model_), c.shown) << "filter " << c.code;
        EXPECT_EQ(model_.columnCount(), 13);
    }
}

TEST_F(StarModel, SortIsStableWithMissingValuesLastBothWays)
{
    // Descending gives 1200, 300, 300, 50 and then the two stars without a distance. At 300, star
    // 2 stays before star 4 in both directions, so a descending sort is not an ascending one
    // reversed.
    model_.sort(8, Qt::DescendingOrder);
    EXPECT_EQ(numbers(model_), (std::vector<int>{6, 2, 4, 3, 1, 5}));
    model_.sort(8, Qt::AscendingOrder);
    EXPECT_EQ(numbers(model_), (std::vector<int>{3, 2, 4, 6, 1, 5}));
    // Equal distances (2 and 4) keep the order of the previous sort.
    model_.sort(12, Qt::AscendingOrder);  // flux falls with the number: 6 .. 1
    // The flux sort leaves 6, 5, 4, 3, 2, 1, and the distance sort starts from that order: 4 now
    // comes before 2, and the missing tail turns into 5, 1.
    model_.sort(8, Qt::AscendingOrder);
    EXPECT_EQ(numbers(model_), (std::vector<int>{3, 4, 2, 6, 5, 1}));
    model_.sort(3, Qt::AscendingOrder);  // none, Gaia, Hipparcos, Synthetic
    std::vector<int> sources;
    for (const StarTableRow& r : model_.shownRows())
        sources.push_back(r.source);
    EXPECT_EQ(sources, (std::vector<int>{0, 0, 1, 1, 2, 3}));
}

TEST_F(StarModel, SizeSortsByAreaAndTheThumbnailColumnNotAtAll)
{
    // Star 3 shows a dash for its size but has a real key, area 0, so it leads instead of joining
    // a missing tail. By width alone star 2 (3 x 8) would come before star 4 (7 x 1).
    model_.sort(2, Qt::AscendingOrder);
    // Areas: 25, 24, 0, 7, 81, 16.
    EXPECT_EQ(numbers(model_), (std::vector<int>{3, 4, 6, 2, 1, 5}));
    // The picture column, 13 and -1 are ignored: the remembered sort column and the order stay as
    // they were.
    model_.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(model_.sortColumn(), 2);
    model_.sort(13, Qt::DescendingOrder);
    model_.sort(-1, Qt::DescendingOrder);
    EXPECT_EQ(numbers(model_), (std::vector<int>{3, 4, 6, 2, 1, 5}));
}

TEST_F(StarModel, SortAndFilterSurviveNewRows)
{
    model_.sort(12, Qt::AscendingOrder);
    model_.setFilter(StarTableModel::UnmatchedOnly);
    EXPECT_EQ(numbers(model_), (std::vector<int>{6, 4, 1}));
    // setRows applies the remembered filter and sort to the new values: star 4, now matched, drops
    // out, and star 1 stays last with flux 100. Lifting the filter then shows the hidden rows in
    // their sorted places.
    rows_[0].flux = 100.0;
    rows_[3].source = 1;
    model_.setRows(stars_, rows_);
    EXPECT_EQ(model_.filter(), int(StarTableModel::UnmatchedOnly));
    EXPECT_EQ(numbers(model_), (std::vector<int>{6, 1}));
    model_.setFilter(StarTableModel::AllStars);
    EXPECT_EQ(numbers(model_), (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

TEST_F(StarModel, NaNKeysKeepTheOrderingStrict)
{
    // Many rows with NaN and infinite keys among finite ones: a comparison
    // that is not a strict weak order would scramble or crash here.
    std::vector<StarTableRow> rows;
    // One row in three has NaN, and some of the others minus infinity, which counts as missing
    // too. The finite keys have at most 101 values for more rows than that, so ties occur as well.
    for (int i = 0; i < 500; ++i) {
        StarTableRow r = row(i);
        r.x = i % 3 == 0 ? kNaN : (i % 7 == 0 ? -std::numeric_limits<double>::infinity() : double((i * 37) % 101));
        rows.push_back(r);
    }
    model_.setRows({}, rows);
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        model_.sort(10, order);
        const auto& shown = model_.shownRows();
        ASSERT_EQ(shown.size(), rows.size());
        // Once a row without a finite key has been met, no finite one may follow. The numbers in
        // the tail must rise in both passes, since the descending sort starts from the order the
        // ascending one left.
        bool inTail = false;
        int lastTail = -1;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const bool finite = std::isfinite(shown[i].x);
            if (!finite) {
                inTail = true;
                EXPECT_GT(shown[i].number, lastTail);  // stable inside the tail
                lastTail = shown[i].number;
            }
            EXPECT_FALSE(inTail && finite) << "finite row after the missing ones at " << i;
            if (i > 0 && finite && std::isfinite(shown[i - 1].x)) {
                if (order == Qt::AscendingOrder)
                    EXPECT_LE(shown[i - 1].x, shown[i].x);
                else
                    EXPECT_GE(shown[i - 1].x, shown[i].x);
            }
        }
    }
}

TEST_F(StarModel, CellTextsTooltipsAndAlignment)
{
    const QString dash = QStringLiteral("\u2014");
    // No sort or filter is set here, so row r is star r + 1: row 2 is the star without a size, row
    // 4 the one not rendered, row 5 the edited one.
    auto cell = [this](int r, int c, int role = Qt::DisplayRole) { return model_.data(model_.index(r, c), role); };
    EXPECT_EQ(cell(0, 0).userType(), QMetaType::Int);
    EXPECT_FALSE(cell(0, 1).isValid());
    EXPECT_EQ(cell(0, 1, Qt::DecorationRole).value<QImage>().size(), QSize(40, 40));
    EXPECT_FALSE(cell(0, 2, Qt::DecorationRole).isValid());
    EXPECT_EQ(cell(0, 2).toString(), QStringLiteral("5x5"));
    EXPECT_EQ(cell(2, 2).toString(), dash);
    EXPECT_EQ(cell(0, 8).toString(), dash);
    EXPECT_EQ(cell(1, 8).toString(), QStringLiteral("300.000"));
    EXPECT_EQ(cell(1, 12).toString(), QStringLiteral("5.0000"));
    EXPECT_EQ(cell(0, 3, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(cell(0, 4, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_EQ(cell(4, 3).toString(), QStringLiteral("Gaia (not rendered)"));
    EXPECT_EQ(cell(4, 9, Qt::ToolTipRole).toString(),
              QStringLiteral("Not composited: dropped by the Max stars cap, or unmatched with Omit selected"));
    EXPECT_EQ(cell(5, 3, Qt::ToolTipRole).toString(), QStringLiteral("A sprite eraser area reaches into this sprite"));
    EXPECT_EQ(cell(0, 4, Qt::ToolTipRole).toString(), QStringLiteral("Derived from the plate solution"));
    EXPECT_FALSE(cell(0, 5, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model_.data(model_.index(0, 0), Qt::EditRole).isValid());
    EXPECT_EQ(model_.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Size (px)"));
    EXPECT_FALSE(model_.headerData(13, Qt::Horizontal).isValid());
    EXPECT_FALSE(model_.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model_.flags(model_.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

// The notes follow the name in a fixed order: wcs, then erased or not rendered, then edited.
// Erased stands in for the last two, so the fourth case, which is also edited and not rendered,
// reads just "Hipparcos (erased)".
TEST(StarModelSourceText, NotesInOrder)
{
    struct Case {
        int source;
        bool wcs, erased, rendered, edited;
        const char* text;
    } cases[] = {
        {0, true, false, true, true, "- (wcs) (edited)"},
        {1, false, false, true, false, "Gaia"},
        {3, true, false, false, false, "Synthetic (wcs) (not rendered)"},
        {2, false, true, false, true, "Hipparcos (erased)"},
        {0, false, false, true, false, "-"},
    };
    for (const Case& c : cases) {
        StarTableRow r = row(0, c.source);
        // The wcs note needs a finite right ascension that did not come from the catalogue. NaN
        // therefore gives no note, and neither does a Gaia or Hipparcos row, whose number comes
        // with coordsFromCatalog set.
        r.ra = c.wcs || c.source == 1 || c.source == 2 ? 10.0 : kNaN;
        r.coordsFromCatalog = c.source == 1 || c.source == 2;
        r.erased = c.erased;
        r.rendered = c.rendered;
        r.edited = c.edited;
        EXPECT_EQ(starTableSourceText(r), QString::fromLatin1(c.text));
    }
    StarTableModel model;
    StarTableRow both = row(0, 1);
    both.erased = true;
    both.edited = true;
    both.rendered = false;
    both.coordsFromCatalog = true;
    model.setRows({}, {both});
    EXPECT_TRUE(model.data(model.index(0, 3), Qt::ToolTipRole).toString().startsWith("The sprite eraser removed"));
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DecorationRole).isValid());  // no thumbnail for star 0
    EXPECT_EQ(model.data(model.index(0, 4), Qt::ToolTipRole).toString(), QStringLiteral("From the matched catalog row"));
}

TEST(StarModelEmpty, NoRowsThirteenColumns)
{
    StarTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows({}, {});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 13);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 13);  // invalid index: the root
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

} // namespace

// Thumbnails are made when a view asks for them, never at a refresh, and
// the cache keeps a bounded number, making an evicted one again when asked.
TEST(StarModelThumbnails, MadeOnDemandInABoundedCache)
{
    // There are 200 more stars than the cache holds, so one pass over the rows has to evict.
    // Neighbours differ in box size, so a mixed-up picture would show.
    const int n = StarTableModel::kThumbnailCacheSize + 200;
    std::vector<qve::Star> stars;
    for (int i = 0; i < n; ++i)
        stars.push_back(sprite(10.0 + i, 20.0, 5 + i % 7, 5 + i % 5, 0.2f + 0.001f * float(i), 3));
    const std::vector<StarTableRow> rows = buildStarTableRows(stars, {}, {}, nullptr);
    StarTableModel model;
    // The source reads the vector through its pointer when a picture is asked for, so the vector
    // must stay alive while the model is asked, and later edits to it are seen.
    model.setStarSource(starSourceOver(&stars), rows);
    EXPECT_EQ(model.cachedThumbnails(), 0) << "a refresh makes no thumbnail";
    EXPECT_EQ(model.thumbnailsMade(), 0);

    const auto decoration = [&model](int r) { return model.data(model.index(r, 1), Qt::DecorationRole).value<QImage>(); };
    EXPECT_EQ(decoration(7), makeStarThumbnail(stars[7]));
    EXPECT_EQ(decoration(7), makeStarThumbnail(stars[7]));
    EXPECT_EQ(model.thumbnailsMade(), 1) << "the second ask is a hit";
    // Row 7 is a hit on this pass, so n pictures have been made in total. The cache keeps its full
    // size of them, and the other 200 were evicted.
    for (int r = 0; r < n; ++r) decoration(r);
    EXPECT_EQ(model.cachedThumbnails(), StarTableModel::kThumbnailCacheSize);
    EXPECT_EQ(model.thumbnailEvictions(), n - StarTableModel::kThumbnailCacheSize);
    const int made = model.thumbnailsMade();
    // Making picture 0 again evicts another one, but not that of the last row, which was used most
    // recently.
    EXPECT_EQ(decoration(0), makeStarThumbnail(stars[0])) << "evicted, made again";
    EXPECT_EQ(model.thumbnailsMade(), made + 1);
    EXPECT_EQ(decoration(n - 1), makeStarThumbnail(stars[std::size_t(n - 1)]));
    EXPECT_EQ(model.thumbnailsMade(), made + 1) << "recently used stays";

    // Another sprite under a cached index before the refill: neither its
    // picture nor the cached one of the star that was there.
    const QImage plain = makeStarThumbnail(qve::Star());
    // The row still records the old star's position and box, so the new star fails the match
    // before the cached picture is used. The plain picture is not counted as made.
    stars[n - 1] = sprite(10.0, 20.0, 12, 3, 0.9f, 3);
    EXPECT_EQ(decoration(n - 1), plain);
    EXPECT_EQ(model.thumbnailsMade(), made + 1);

    // The new list's rows: the old thumbnails are gone.
    model.setStarSource(starSourceOver(&stars), buildStarTableRows(stars, {}, {}, nullptr));
    EXPECT_EQ(model.cachedThumbnails(), 0);
    EXPECT_EQ(decoration(n - 1), makeStarThumbnail(stars[std::size_t(n - 1)]));
    EXPECT_NE(decoration(n - 1), plain);
    // A sorted model still finds each row's own star.
    model.sort(0, Qt::DescendingOrder);
    // Pictures go by the row's starIndex and not by its display position: with the numbers
    // descending, display row 0 belongs to index n - 1.
    EXPECT_EQ(decoration(0), makeStarThumbnail(stars[std::size_t(n - 1)]));
    EXPECT_EQ(decoration(n - 1), makeStarThumbnail(stars[0]));
}

// A source whose list shrank or changed under the rows: rows past its end
// have no thumbnail, rows over other stars the plain one, the rest their
// own; nothing is read past the list.
TEST(StarModelThumbnails, AListReplacedUnderTheRowsShowsNoOtherStar)
{
    std::vector<qve::Star> stars;
    for (int i = 0; i < 6; ++i)
        stars.push_back(sprite(20.0 + 30.0 * i, 40.0, 7, 7, 0.3f + 0.1f * float(i), 3));
    StarTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setStarSource(starSourceOver(&stars), buildStarTableRows(stars, {}, {}, nullptr));
    const auto decoration = [&model](int r) { return model.data(model.index(r, 1), Qt::DecorationRole); };
    for (int r = 0; r < 6; ++r) ASSERT_EQ(decoration(r).value<QImage>(), makeStarThumbnail(stars[std::size_t(r)]));

    const std::vector<qve::Star> old = stars;
    stars.erase(stars.begin() + 1);  // every star after the first moves up one index
    // After the erase the list holds old stars 0, 2, 3, 4 and 5, and the resize drops the last.
    // Rows 1 to 3 now sit over old stars 2 to 4, while rows 4 and 5 point past the end.
    stars.resize(4);
    const QImage plain = makeStarThumbnail(qve::Star());
    EXPECT_EQ(decoration(0).value<QImage>(), makeStarThumbnail(old[0])) << "the same star under its index";
    for (int r = 1; r < 4; ++r) EXPECT_EQ(decoration(r).value<QImage>(), plain) << r;
    for (int r = 4; r < 6; ++r) EXPECT_FALSE(decoration(r).isValid()) << r;
    EXPECT_EQ(model.starOfRow(model.shownRows()[0]), &stars[0]);
    EXPECT_EQ(model.starOfRow(model.shownRows()[2]), nullptr);
    EXPECT_EQ(model.starOfRow(model.shownRows()[5]), nullptr);

    // A star of the same place and box whose sprite lists changed size is
    // another star too.
    stars[0].alpha.pop_back();
    // The coverage list fell from 49 values to 48. This picture was cached earlier, so the star
    // has to be matched with its row on each request, ahead of the cache.
    EXPECT_EQ(decoration(0).value<QImage>(), plain);
}
