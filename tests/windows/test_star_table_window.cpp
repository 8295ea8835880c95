// The "Detected Stars" window offscreen: selection across refreshes, the
// nearest-row search, the sprite eraser with its history, the row and
// erasure menus, sprite copy and save, and the export.
#include "windows/star_table_window.h"

#include "app/dialogs.h"
#include "files/safe_save.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fit_check.h"
#include "tests/windows/star_field_rows.h"
#include "tests/windows/star_table_fixtures.h"
#include "windows/star_sprite_view.h"
#include "windows/star_table_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;
using startable::kNaN;
using startable::sprite;

// Picks an entry of the next context menu by its text once the menu shows;
// records what the menu offered.
class MenuPicker : public QObject {
public:
    // The filter sits on the application because the menu is created inside the code under test,
    // where no test holds a pointer to it. Any QMenu shown while a picker lives is handled, so
    // tests keep pickers in narrow scopes or let them end with the test.
    explicit MenuPicker(QString pick) : pick_(std::move(pick)) { qApp->installEventFilter(this); }
    // Without the removal a later menu would be answered by a picker whose scope has ended.
    ~MenuPicker() override { qApp->removeEventFilter(this); }
    // The three lists are appended to and not cleared between menus, so a comparison against an
    // exact list needs a picker that has seen one menu. They describe the menu as it was on
    // showing, before beforePick has changed anything.
    QStringList offered;
    QStringList enabled;
    QStringList checked;
    // Runs while the menu is open, just before the pick.
    std::function<void()> beforePick;

protected:
    // Recording happens at once, in the Show event, while the choice is put off with a queued
    // call. Showing is still in progress here, so closing the menu now would come too early; the
    // queued call runs once the menu's own event loop is turning, and its close() then lets the
    // blocked caller go on.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sees events of every object in the application, so the cast sorts out the
        // menus and the event type leaves just their appearance on screen.
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show)
            return false;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator())
                continue;
            offered << a->text();
            if (a->isEnabled())
                enabled << a->text();
            if (a->isChecked())
                checked << a->text();
        }
        // The menu is the context object, so the call is dropped if the menu is destroyed first.
        // Text and callback are captured by value as they stand at this moment: beforePick has to
        // be set before the menu opens, and the picker itself need not outlive the call.
        QMetaObject::invokeMethod(
            menu,
            [menu, pick = pick_, before = beforePick] {
                // Running the callback after the lists were filled but before the trigger lets a
                // test change data under an open menu, as the last test of the owner's list does.
                if (before)
                    before();
                // A disabled or absent entry triggers nothing and raises no error; the menu just
                // closes. A test that depends on the pick must therefore check its effect, such as
                // a signal count or a recorded question.
                for (QAction* a : menu->actions())
                    if (a->text() == pick && a->isEnabled())
                        a->trigger();
                // The close is unconditional, so a text that matches no entry cannot leave the
                // test hanging in an open menu.
                menu->close();
            },
            Qt::QueuedConnection);
        // The event is passed on, so the menu really shows.
        return false;
    }

private:
    QString pick_;
};

// A file that cannot be opened yields a marker text instead of an empty string, so a comparison
// can tell a missing file from an empty one.
QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(f.readAll());
}

// The test framework builds a new fixture for each test, so selection, history and edits to the
// stars do not carry over. Row r holds star number r + 1 as long as no sort or filter is set, and
// its centre lies at (40, 20 + 30 r): row 2 is star 3 at (40, 80).
class StarWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        // A column of stars 30 px apart with 9 x 9 boxes, number 4 without
        // a sprite, number 5 a large box.
        for (int i = 0; i < 8; ++i)
            stars_.push_back(sprite(40.0, 20.0 + 30.0 * i, 9, 9, 0.5f + 0.1f * float(i)));
        // Both arrays are emptied, so this star keeps its row, position and box but has nothing to
        // copy, save or sum up: the copy and save refusals use row 3, and its flux of 0 puts it
        // first in an ascending flux sort.
        stars_[3].pixels.clear();
        stars_[3].alpha.clear();
        // The negative depth sets star 6 apart from the others: the restamp test leaves it out
        // when it reverses the depths and gathers depths just from rows marked as rendered.
        stars_[5].depth = -1.0f;
        window_.setStars(stars_, rows());
        window_.show();
        // Geometry such as row rectangles and the centre of the sprite view is used for clicks, so
        // the window has to be on screen before a test begins.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        table_ = window_.findChild<QTableView*>(QStringLiteral("table"));
        view_ = window_.findChild<StarSpriteView*>(QStringLiteral("spriteView"));
        erasureTable_ = window_.findChild<QTableWidget*>(QStringLiteral("erasureTable"));
        // A fatal failure in SetUp keeps the test body from running, so the tests use these
        // pointers without checking them again.
        ASSERT_TRUE(table_ && view_ && erasureTable_);
    }
    // Built from the current stars and the window's current erasures, with an empty catalogue
    // match and an empty Wcs. After a change to either, the rows must be built again and handed to
    // the window, as they are a snapshot.
    std::vector<StarTableRow> rows() const
    {
        return buildStarTableRows(stars_, qve::StarCatalogMatch(), qve::Wcs(), &window_.starErasures());
    }
    // The static cast holds as long as the table shows a StarTableModel directly; a proxy model
    // put between them would make it undefined behaviour. Row numbers here follow the shown order,
    // after sort and filter.
    const StarTableModel* model() const { return static_cast<const StarTableModel*>(table_->model()); }
    QPushButton* button(const char* name) { return window_.findChild<QPushButton*>(QLatin1String(name)); }
    // A wrong name or type gives null, and most callers use the result at once, so a renamed
    // widget shows up as a crash in the test.
    template <class T> T* child(const char* name) { return window_.findChild<T*>(QLatin1String(name)); }
    // The view's centre falls on the selected star's centre to within a pixel at the opening zoom,
    // which is what the erasure position checks lean on. A star must be selected first.
    void clickSprite() { QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, view_->rect().center()); }
    // A delta of 120 is one notch of an ordinary wheel; smaller values imitate high-resolution
    // wheels. The event is sent, not posted, so its effect can be checked on the next line.
    void ctrlWheel(int delta)
    {
        const QPointF at = view_->rect().center();
        QWheelEvent e(at, view_->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_, &e);
    }

    // The tests edit this list freely; the table learns of it through the next setStars call.
    std::vector<qve::Star> stars_;
    StarTableWindow window_;
    QTableView* table_ = nullptr;
    StarSpriteView* view_ = nullptr;
    QTableWidget* erasureTable_ = nullptr;
};

// At the opening size, with a star selected (its details shown above the
// eraser): the Sprite eraser group stays whole inside the window, no text
// is cut and nothing but the star list scrolls, in both themes.
TEST_F(StarWindow, ASelectedStarKeepsTheSpriteEraserOnScreen)
{
    // The whole test is about this size, so a changed opening size stops it here instead of giving
    // misleading layout failures below.
    ASSERT_EQ(window_.size(), QSize(1000, 560));
    window_.selectRow(2);
    QGroupBox* eraser = nullptr;
    // The group is found by its title, so changing that text breaks this lookup.
    for (QGroupBox* g : window_.findChildren<QGroupBox*>())
        if (g->title() == QStringLiteral("Sprite eraser"))
            eraser = g;
    ASSERT_NE(eraser, nullptr);
    // An empty detail label would take less height and make the fit easier than it is for a user
    // who has picked a star.
    ASSERT_FALSE(child<QLabel>("detailLabel")->text().isEmpty());
    fitcheck::inBothThemes(&window_, QStringLiteral("star_table_selected"), [&](const QString& theme) {
        // The window keeps its opening size (a minimum grown past it would
        // push the window's bottom off), and the group lies inside the
        // window's margins.
        EXPECT_EQ(window_.size(), QSize(1000, 560)) << theme.toStdString();
        // The size check alone could pass while the layout already asks for more, so the minimum
        // height is held to the same 560.
        EXPECT_LE(window_.minimumSizeHint().height(), 560) << theme.toStdString();
        // The group may be nested in other widgets, so its corner is mapped to window coordinates
        // before it is compared with the window's content rectangle.
        const QRect inWindow(eraser->mapTo(&window_, QPoint(0, 0)), eraser->size());
        const QRect content = window_.layout()->contentsRect();
        EXPECT_TRUE(content.contains(inWindow))
            << theme.toStdString() << ": the group spans y " << inWindow.top() << ".." << inWindow.bottom()
            << ", the window's content " << content.top() << ".." << content.bottom();
        // Lying inside the window is not enough: a group squeezed below its own minimum would also
        // pass the containment check while its controls overlap.
        EXPECT_GE(eraser->height(), eraser->minimumSizeHint().height()) << theme.toStdString();
        EXPECT_EQ(fitcheck::clippedTexts(&window_).join('\n').toStdString(), "") << theme.toStdString();
        QStringList bars = fitcheck::scrollBarsShown(&window_);
        // The quotes belong to the match: they limit the exception to the widget named exactly
        // table, so a scroll bar on erasureTable still counts as a failure.
        bars.removeIf([](const QString& b) { return b.contains(QStringLiteral("\"table\"")); });
        EXPECT_EQ(bars.join('\n').toStdString(), "") << theme.toStdString();
    });
}

// A refresh brings new rows, so the selection is found again by position: the star nearest to the
// old point, if near enough. A miss clears the current row, the sprite and the detail text
// together.
TEST_F(StarWindow, SelectionFollowsAStarAcrossRefreshes)
{
    window_.selectRow(2);
    ASSERT_EQ(window_.currentRow(), 2);
    EXPECT_TRUE(window_.selectionHasSprite());
    const auto* detail = child<QLabel>("detailLabel");
    EXPECT_TRUE(detail->text().contains(QStringLiteral("<b>#3</b>")));

    // The cases close in on the follow distance from both sides: 11.9 px is still the same star,
    // 12.5 px is not. Neighbours are 30 px away, so none of them can take over the selection when
    // star 3 moves off.
    const struct {
        double dx, dy;
        bool kept;
    } moves[] = {{2.0, 0.0, true}, {0.0, -11.9, true}, {12.5, 0.0, false}};
    for (const auto& m : moves) {
        // The original stars come back at the start of each pass, because the last pass may have
        // moved the star and lost the selection.
        window_.setStars(stars_, rows());
        window_.selectRow(2);
        std::vector<qve::Star> moved = stars_;
        moved[2].x += m.dx;
        moved[2].y += m.dy;
        window_.setStars(moved, buildStarTableRows(moved, {}, {}, nullptr));
        EXPECT_EQ(window_.currentRow(), m.kept ? 2 : -1) << m.dx << ", " << m.dy;
        EXPECT_EQ(window_.selectionHasSprite(), m.kept);
        EXPECT_EQ(detail->text().isEmpty(), !m.kept);
    }

    // A big new box over the old point does not hold the selection: the
    // refresh looks at centres only.
    window_.setStars(stars_, rows());
    window_.selectRow(2);
    std::vector<qve::Star> moved = stars_;
    // The new centre is 20 px from the old point (40, 80), beyond the follow distance, while the
    // 61 px box reaches about 30 px to each side and so covers that point. Matching by box would
    // wrongly keep the row.
    moved[2] = sprite(40.0 + 20.0, 80.0, 61, 61);
    window_.setStars(moved, buildStarTableRows(moved, {}, {}, nullptr));
    EXPECT_EQ(window_.currentRow(), -1);
}

// After a render that moved depths the rows are restamped over the same
// sprites: the sort, the selected star and its detail follow the new
// depths, the thumbnails already made and the column widths stay.
TEST_F(StarWindow, RestampedRowsKeepSortSelectionThumbnailsAndColumns)
{
    // The header's signal is emitted directly, which takes the same path as a click without
    // needing the column to be scrolled into view.
    emit table_->horizontalHeader()->sectionClicked(9);  // by depth
    ASSERT_EQ(model()->sortColumn(), 9);
    // The star's number is its identity here, since restamping under a depth sort moves it to
    // another row. The result is -1 if a filter or a refill has removed it.
    const auto rowOfNumber = [this](int number) {
        for (size_t r = 0; r < model()->shownRows().size(); ++r)
            if (model()->shownRows()[r].number == number) return int(r);
        return -1;
    };
    window_.selectRow(rowOfNumber(3));
    ASSERT_EQ(model()->shownRows()[size_t(window_.currentRow())].number, 3);
    // Asking each row for its decoration forces all thumbnails to be made, those off screen too.
    // After that, any rise in the counter means a thumbnail was made a second time.
    for (int r = 0; r < model()->rowCount(); ++r)
        model()->data(model()->index(r, 1), Qt::DecorationRole);
    const int made = model()->thumbnailsMade();
    // With a count of zero the later equality would hold without proving that anything was kept.
    ASSERT_GT(made, 0);
    std::vector<int> widths;
    for (int c = 0; c < StarTableModel::kColumns; ++c) widths.push_back(table_->columnWidth(c));

    // Depths reversed: star 3 was third nearest to the far end, now the other way.
    std::vector<qve::Star> moved = stars_;
    // Star i gets 0.9 - 0.1 i, so star 3 (i = 2) ends at 0.7 and star 8 at 0.2. Stars with a
    // negative depth keep it.
    for (size_t i = 0; i < moved.size(); ++i)
        if (moved[i].depth >= 0.0f) moved[i].depth = 0.9f - 0.1f * float(i);
    const std::vector<StarTableRow> before = window_.starRows();
    // The new rows are made from the window's own rows, not from scratch, and go in through
    // restampRows instead of setStars, because the sprites behind them are unchanged.
    window_.restampRows(restampStarTableRows(before, moved, {}, {}, &window_.starErasures()));

    std::vector<double> depths;
    // Rows not marked as rendered are left out, since their depth is no part of the order being
    // checked.
    for (const StarTableRow& r : model()->shownRows())
        if (r.rendered) depths.push_back(r.depth);
    EXPECT_TRUE(std::is_sorted(depths.begin(), depths.end())) << "sorted by the new depths";
    EXPECT_NEAR(model()->shownRows()[size_t(rowOfNumber(3))].depth, double(moved[2].depth), 1e-6);
    ASSERT_GE(window_.currentRow(), 0);
    EXPECT_EQ(model()->shownRows()[size_t(window_.currentRow())].number, 3) << "the same star stays selected";
    // The label shows four decimals, so the text looked for is 0.7000.
    EXPECT_TRUE(child<QLabel>("detailLabel")->text().contains(QString::number(double(moved[2].depth), 'f', 4)));
    // The same full round as before: had the restamp dropped its thumbnails, they would be made
    // again here and the counter would rise.
    for (int r = 0; r < model()->rowCount(); ++r)
        model()->data(model()->index(r, 1), Qt::DecorationRole);
    EXPECT_EQ(model()->thumbnailsMade(), made) << "the sprites did not change";
    for (int c = 0; c < StarTableModel::kColumns; ++c) EXPECT_EQ(table_->columnWidth(c), widths[size_t(c)]) << c;
    EXPECT_EQ(child<QLabel>("countLabel")->text(), QStringLiteral("%1 shown").arg(model()->rowCount()));
}

// Losing the selected star must not throw the user back to the top of a long list. The stars are
// 15 px apart, more than the follow distance, so no neighbour is picked when number 151 moves 100
// px away.
TEST_F(StarWindow, RefreshWithoutTheStarKeepsTheScrollPosition)
{
    std::vector<qve::Star> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(sprite(10.0 + 15.0 * i, 50.0, 5, 5));
    window_.setStars(many, buildStarTableRows(many, {}, {}, nullptr));
    window_.selectRow(150);
    QScrollBar* bar = table_->verticalScrollBar();
    const int scrolled = bar->value();
    // Selecting row 150 has to have scrolled the table, or an unchanged position would prove
    // nothing.
    ASSERT_GT(scrolled, 0);
    many[150].x += 100.0;
    window_.setStars(many, buildStarTableRows(many, {}, {}, nullptr));
    EXPECT_EQ(window_.currentRow(), -1);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_FALSE(window_.selectionHasSprite());
}

// rowNear compares distances to centres, and with the last argument true a box that holds the
// point beats a nearer centre. The result is a row, or -1 if nothing qualifies.
TEST_F(StarWindow, RowNearPrefersBoxesWhenAsked)
{
    // Star 5 (at 40, 170) gets a 41 x 41 box from (20, 150); star 6 sits at
    // (40, 200). The point (41, 188) lies in 5's box but nearer to 6.
    stars_[5].boxX = 20;
    stars_[5].boxY = 150;
    stars_[5].boxW = 41;
    stars_[5].boxH = 41;
    window_.setStars(stars_, rows());
    // In numbers, (41, 188) is about 18.0 px from star 5's centre and 12.0 px from star 6's. The
    // box wins the first case, the nearer centre the second, and a limit of 5 rules out both. In
    // the tie, y = 35 is 15 px from both row 0 and row 1.
    const struct {
        double x, y, limit;
        bool inside;
        int row;
    } cases[] = {
        {41.0, 188.0, 64.0, true, 5},
        {41.0, 188.0, 64.0, false, 6},
        {41.0, 188.0, 5.0, false, -1},     // nothing within the limit
        {300.0, 300.0, 64.0, true, -1},    // empty sky
        {40.0, 35.0, 64.0, false, 0},      // a tie keeps the earlier row
        {kNaN, 50.0, 64.0, true, -1},      // a NaN point finds nothing
        {40.0, 20.0, 0.0, false, -1},      // limit 0: only strictly below wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_.rowNear(c.x, c.y, c.limit, c.inside), c.row) << c.x << ", " << c.y;

    // Stars with NaN positions never win and never stop a real one winning.
    stars_[0].x = kNaN;
    stars_[1].y = kNaN;
    window_.setStars(stars_, rows());
    // Rows 0 and 1 would be nearer but have no usable distance, so row 2 wins from 59 px away,
    // still within the limit of 64.
    EXPECT_EQ(window_.rowNear(40.0, 21.0, 64.0, false), 2);
    EXPECT_EQ(window_.rowNear(40.0, 51.0, 64.0, true), 1);  // its box still holds the point
    EXPECT_EQ(window_.rowNear(40.0, 80.0, 12.0, false), 2);
}

// Add, delete, mode change and clear all pass through one history, so each of them must update the
// list, the erasure table, the button tooltips and the signal together, and each undo or redo must
// do the same.
TEST_F(StarWindow, ErasureEditsAreUndoneAndRedoneThroughOneRoad)
{
    QSignalSpy changed(&window_, &StarTableWindow::erasuresChanged);
    window_.selectRow(1);
    clickSprite();
    ASSERT_EQ(changed.count(), 1);
    auto list = changed.last()[0].value<std::vector<qve::StarErasure>>();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].radius, 3.0);
    EXPECT_EQ(list[0].feather, 1.5);  // 30 % of 3 is 0.9, raised to 1.5
    EXPECT_EQ(list[0].mode, 0);
    // The click lands on a whole screen pixel, so the erasure's position can miss the star's
    // centre (40, 50) slightly.
    EXPECT_NEAR(list[0].x, 40.0, 1.0);
    EXPECT_NEAR(list[0].y, 50.0, 1.0);
    EXPECT_EQ(button("undoButton")->toolTip(), QStringLiteral("Undo erase companion"));

    // The radius and mode set here apply to the next erasure; the one already made keeps its own
    // values, as the undo steps below confirm.
    child<QDoubleSpinBox>("radiusSpin")->setValue(10.0);
    child<QComboBox>("modeCombo")->setCurrentIndex(2);
    clickSprite();
    list = window_.starErasures();
    ASSERT_EQ(list.size(), 2u);
    // The feather is 30 % of the radius, and 30 % of 10 is 3.0, above the floor of 1.5 that caught
    // the first erasure.
    EXPECT_EQ(list[1].feather, 3.0);
    EXPECT_EQ(list[1].mode, 2);
    EXPECT_EQ(erasureTable_->rowCount(), 2);
    EXPECT_EQ(erasureTable_->item(1, 1)->text(), QStringLiteral("Area blended into glow"));
    EXPECT_EQ(erasureTable_->item(1, 1)->foreground().color(), QColor(130, 225, 150));

    // Delete the first, change the mode of the remaining one through its menu.
    erasureTable_->setCurrentCell(0, 0);
    button("deleteButton")->click();
    ASSERT_EQ(window_.starErasures().size(), 1u);
    EXPECT_EQ(window_.starErasures()[0].radius, 10.0);
    {
        // The picker must exist before the signal is emitted: the emit returns after the menu has
        // closed, and by then the new mode is already set.
        MenuPicker picker(erasureModeName(1));
        const QRect cell = erasureTable_->visualItemRect(erasureTable_->item(0, 0));
        emit erasureTable_->customContextMenuRequested(cell.center());
        EXPECT_EQ(picker.offered, (QStringList{erasureModeName(0), erasureModeName(1), erasureModeName(2),
                                               QStringLiteral("Delete erasure")}));
        // The tick marks the mode as it was when the menu opened, 2, not the 1 about to be picked.
        EXPECT_EQ(picker.checked, QStringList{erasureModeName(2)});
    }
    EXPECT_EQ(window_.starErasures()[0].mode, 1);
    {
        ScriptedAnswerer answers;
        // The answer is queued before the click, because the question is asked and answered within
        // click() itself.
        answers.push(Answer::pressed(QMessageBox::Yes));
        button("clearButton")->click();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("Remove all 1 erasures?"));
    }
    EXPECT_TRUE(window_.starErasures().empty());

    // Undo walks back through clear, mode, delete, add, add; redo forward.
    const std::vector<std::vector<int>> modesBack = {{1}, {2}, {0, 2}, {0}, {}};
    const int emitted = changed.count();
    for (std::size_t i = 0; i < modesBack.size(); ++i) {
        auto* undo = button("undoButton");
        ASSERT_TRUE(undo->isEnabled());
        undo->click();
        std::vector<int> modes;
        for (const auto& e : window_.starErasures())
            modes.push_back(e.mode);
        EXPECT_EQ(modes, modesBack[i]) << "undo " << i;
        // Exactly one signal per step: a listener that redraws or stores the list is neither
        // skipped nor called twice.
        EXPECT_EQ(changed.count(), emitted + int(i) + 1);
        EXPECT_EQ(changed.last()[0].value<std::vector<qve::StarErasure>>().size(), modes.size());
        EXPECT_EQ(erasureTable_->rowCount(), int(modes.size()));
    }
    EXPECT_FALSE(button("undoButton")->isEnabled());
    EXPECT_TRUE(button("undoButton")->toolTip().isEmpty());
    EXPECT_EQ(button("redoButton")->toolTip(), QStringLiteral("Redo erase companion"));
    for (int i = 0; i < 5; ++i)
        button("redoButton")->click();
    EXPECT_TRUE(window_.starErasures().empty());
    EXPECT_FALSE(button("redoButton")->isEnabled());
    EXPECT_EQ(button("undoButton")->toolTip(), QStringLiteral("Undo clear erasures"));
    // Five undos and five redos, one signal each.
    EXPECT_EQ(changed.count(), emitted + 10);

    // Opening with the document's list starts a fresh history and emits nothing.
    const int before = changed.count();
    window_.setStarErasures({qve::StarErasure()});
    EXPECT_EQ(changed.count(), before);
    EXPECT_FALSE(button("undoButton")->isEnabled());
    EXPECT_EQ(erasureTable_->rowCount(), 1);
}

// With 101 edits and room for 100 steps, undoing everything leaves the first erasure in place,
// since the step that would remove it has been dropped from the history.
TEST_F(StarWindow, HistoryKeepsTheNewestHundredSteps)
{
    window_.selectRow(0);
    for (int i = 0; i < 101; ++i)
        clickSprite();
    ASSERT_EQ(window_.starErasures().size(), 101u);
    int undone = 0;
    while (button("undoButton")->isEnabled()) {
        button("undoButton")->click();
        ++undone;
        // Stops the loop if undo stays enabled for good, which would otherwise hang the test.
        ASSERT_LE(undone, 101);
    }
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(window_.starErasures().size(), 1u);  // the oldest step was dropped
}

// View and spin box hold the radius at different precision. One notch takes the view from 3.0 to
// 3.75, the box shows 3.8 with its single decimal, and the erasure records the box's value.
TEST_F(StarWindow, CtrlWheelRadiusReachesTheSpinBoxAndTheNextErasure)
{
    window_.selectRow(0);
    auto* spin = child<QDoubleSpinBox>("radiusSpin");
    ctrlWheel(120);
    EXPECT_DOUBLE_EQ(view_->radius(), 3.75);  // not fed back from the rounded spin box
    EXPECT_DOUBLE_EQ(spin->value(), 3.8);
    // 40 is a third of a notch, which is not enough for a step, so the radius stays as it was.
    ctrlWheel(40);  // a partial notch is kept for later
    EXPECT_DOUBLE_EQ(view_->radius(), 3.75);
    clickSprite();
    EXPECT_DOUBLE_EQ(window_.starErasures().back().radius, 3.8);
    // 30 % of 3.8 is 1.14, which is raised to the floor of 1.5. At 50 % the result is 1.9, above
    // the floor, and it comes from the box's 3.8, since 3.75 would give 1.875.
    EXPECT_DOUBLE_EQ(view_->feather(), 1.5);
    child<QDoubleSpinBox>("featherSpin")->setValue(50.0);
    EXPECT_DOUBLE_EQ(view_->feather(), 1.9);
}

// Choosing an erasure does two separate things: it asks to locate the erasure's point, and it
// selects the star there if one is found. The second erasure checks that the request still goes
// out when no star is near.
TEST_F(StarWindow, SelectingAnErasureFindsItsStarAndLocatesIt)
{
    qve::StarErasure e;
    e.x = 44.0;
    e.y = 142.0;  // inside star 4's box (40, 140)
    qve::StarErasure sky = e;
    sky.x = 300.0;
    window_.setStarErasures({e, sky});
    // The spy is attached after the list was filled, so it counts just the requests that follow.
    QSignalSpy locate(&window_, &StarTableWindow::locateRequested);
    erasureTable_->setCurrentCell(0, 0);
    EXPECT_EQ(window_.currentRow(), 4);
    ASSERT_EQ(locate.count(), 1);
    EXPECT_EQ(locate[0][0].toDouble(), 44.0);
    window_.selectRow(0);
    erasureTable_->setCurrentCell(1, 0);
    EXPECT_EQ(window_.currentRow(), 0);  // no star near: the table stays
    // Two erasures chosen, two requests; the selectRow call between them adds none.
    EXPECT_EQ(locate.count(), 2);
    // Refilling the list neither selects nor locates.
    window_.setStarErasures({e, sky, e});
    EXPECT_EQ(locate.count(), 2);
}

// The blocks run in a fixed order: the folder stored by the first save is what the second block
// reads back, and the failed save then overwrites it.
TEST_F(StarWindow, RowMenuLocatesCopiesAndSaves)
{
    QSignalSpy locate(&window_, &StarTableWindow::locateRequested);
    // Each call has its own picker, so the returned list belongs to one menu. The emit comes back
    // after the picked action has run, which lets callers check clipboard, questions and files
    // straight away.
    auto menuOnRow = [this](int row, const QString& pick) {
        MenuPicker picker(pick);
        emit table_->customContextMenuRequested(table_->visualRect(model()->index(row, 3)).center());
        return picker.offered;
    };
    EXPECT_EQ(menuOnRow(2, QStringLiteral("Locate in image")),
              (QStringList{"Locate in image", "Copy sprite", "Save sprite as PNG..."}));
    ASSERT_EQ(locate.count(), 1);
    EXPECT_EQ(locate[0][1].toDouble(), 80.0);

    QApplication::clipboard()->clear();
    menuOnRow(1, QStringLiteral("Copy sprite"));
    EXPECT_EQ(QApplication::clipboard()->image(), makeSpriteCopyImage(stars_[1]));

    {
        ScriptedAnswerer answers;
        const QImage before = QApplication::clipboard()->image();
        // The entry is enabled even for a star without pixels, or the picker could not trigger it;
        // the refusal comes as a message and the clipboard keeps what it held.
        menuOnRow(3, QStringLiteral("Copy sprite"));  // the star without a sprite
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("This star has no sprite data to copy."));
        EXPECT_EQ(QApplication::clipboard()->image(), before);
    }

    QTemporaryDir dir;
    {
        ScriptedAnswerer answers;
        const QString path = dir.filePath(QStringLiteral("picked.png"));
        answers.push(Answer::file(path));
        menuOnRow(6, QStringLiteral("Save sprite as PNG..."));
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Save Sprite"));
        // The suggested name uses the star's number, so row 6 gives sprite_7.png.
        EXPECT_TRUE(answers.asked()[0].directory.endsWith(QStringLiteral("/sprite_7.png")));
        EXPECT_EQ(answers.asked()[0].filter, QStringLiteral("PNG image (*.png)"));
        QImage saved(path);
        // The PNG reader may choose another pixel format than the one written, so the image is
        // converted before the comparison.
        EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), makeSpriteSaveImage(stars_[6]));
        EXPECT_EQ(QSettings().value("starTable/spriteSaveDir").toString(), dir.path());
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).size() == 1);  // no temporary left
    }
    {
        // The next start folder is the stored one.
        ScriptedAnswerer answers;
        // No answer is queued, so nothing is chosen; the question is recorded all the same, and
        // its start folder is what matters.
        menuOnRow(0, QStringLiteral("Save sprite as PNG..."));
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].directory, dir.filePath(QStringLiteral("sprite_1.png")));
    }
    {
        // A failed write is reported, leaves nothing, and the folder is stored anyway.
        ScriptedAnswerer answers;
        // The folder gone does not exist, which makes the write fail without touching permissions.
        const QString missing = dir.filePath(QStringLiteral("gone/sprite.png"));
        answers.push(Answer::file(missing));
        menuOnRow(0, QStringLiteral("Save sprite as PNG..."));
        // The first question is the file dialog, the second the error message.
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[1].title, QStringLiteral("Save sprite"));
        EXPECT_EQ(answers.asked()[1].text, QStringLiteral("Could not write the file."));
        EXPECT_FALSE(QFile::exists(missing));
        EXPECT_EQ(QSettings().value("starTable/spriteSaveDir").toString(), dir.filePath(QStringLiteral("gone")));
    }
    {
        ScriptedAnswerer answers;
        menuOnRow(3, QStringLiteral("Save sprite as PNG..."));
        // One question, the message itself: the missing sprite is noticed before a file name is
        // asked for.
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("This star has no sprite data to save."));
    }
}

// An existing file must survive a save that fails halfway. The old content is written before the
// limit is set, as it is 11 bytes long and would not fit under it either.
TEST_F(StarWindow, SpritePngWriteFailureLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.png"));
    ASSERT_EQ(saveBytesAtomically(path, QByteArray("old picture")), SaveOutcome::Saved);
    ScriptedAnswerer answers;
    answers.push(Answer::file(path));
    MenuPicker picker(QStringLiteral("Save sprite as PNG..."));
    // Writes past 8 bytes fail (as on a full disk) while the limit holds.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Just the soft limit is lowered; the hard limit is kept, so an ordinary process may raise the
    // soft one back afterwards.
    rlimit small = old;
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    emit table_->customContextMenuRequested(table_->visualRect(model()->index(7, 3)).center());
    // The limit covers the whole process, so it is lifted before anything else can write. Keep
    // fatal assertions out of the stretch between the two calls: an early return would leave the
    // limit on for the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[1].text, QStringLiteral("Could not write the file."));
    EXPECT_EQ(readText(path), QStringLiteral("old picture"));
}

TEST_F(StarWindow, ExportWritesTheShownRowsInOrderUnderEveryExtension)
{
    // Rows 2 and 5 edited; sorted by flux descending.
    qve::StarErasure a;
    a.x = 40.0;
    a.y = 50.0;
    qve::StarErasure b = a;
    b.y = 170.0;
    // The erasures go in first, because rows() reads them from the window to mark which stars are
    // edited. The points are the centres of rows 1 and 5, stars 2 and 6.
    window_.setStarErasures({a, b});
    window_.setStars(stars_, rows());
    child<QComboBox>("filterCombo")->setCurrentIndex(StarTableModel::Edited);
    EXPECT_EQ(child<QLabel>("countLabel")->text(), QStringLiteral("2 shown"));
    auto* header = table_->horizontalHeader();
    // The first click sorts ascending, the second turns the order round. Star 6 is brighter than
    // star 2 and so comes first.
    emit header->sectionClicked(12);
    emit header->sectionClicked(12);
    EXPECT_EQ(header->sortIndicatorSection(), 12);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    ASSERT_EQ(model()->shownRows().size(), 2u);
    EXPECT_EQ(model()->shownRows()[0].number, 6);
    // The expected text is taken from the model's shown rows, so filter and sort order are part of
    // what each exported file is compared with.
    const QString expected = starTableToText(model()->shownRows());
    EXPECT_EQ(expected.count(u'\n'), 3);

    QTemporaryDir dir;
    // The extension changes neither the separator nor the name: all four files hold the same text,
    // and the one without an extension is found under exactly the path chosen.
    for (const char* name : {"stars.csv", "stars.tsv", "stars.txt", "stars"}) {
        ScriptedAnswerer answers;
        const QString path = dir.filePath(QLatin1String(name));
        answers.push(Answer::file(path));
        button("exportButton")->click();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, QStringLiteral("Export Star Table"));
        // The suggestion is the same on each pass, so the folder of the export before it is not
        // carried over.
        EXPECT_EQ(answers.asked()[0].directory, QStringLiteral("detected_stars.csv"));
        EXPECT_EQ(readText(path), expected) << name;
    }
    {
        ScriptedAnswerer answers;
        answers.push(Answer::file(dir.filePath(QStringLiteral("no/such/folder.csv"))));
        button("exportButton")->click();
        ASSERT_EQ(answers.asked().size(), 2);
        // A file that cannot be opened gets a different message from one whose writing fails,
        // which the next block provokes.
        EXPECT_EQ(answers.asked()[1].text, QStringLiteral("Could not write to that file."));
    }
    {
        // A failed write keeps the old file and is not reported as success.
        const QString path = dir.filePath(QStringLiteral("stars.csv"));
        ScriptedAnswerer answers;
        // This file already holds the full text from the loop above, so the final comparison would
        // notice a truncated or partly written file.
        answers.push(Answer::file(path));
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // The limit has to stay below the length of the exported text, or the write would succeed
        // and no error would be reported.
        small.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        button("exportButton")->click();
        // Lifted before the checks, for the same process-wide reason as in the sprite test.
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_EQ(answers.asked().size(), 2);
        EXPECT_EQ(answers.asked()[1].title, QStringLiteral("Export"));
        EXPECT_EQ(answers.asked()[1].text, QStringLiteral("Could not save the file."));
        EXPECT_EQ(readText(path), expected);
    }
    {
        ScriptedAnswerer answers;
        child<QComboBox>("filterCombo")->setCurrentIndex(StarTableModel::NotRendered);
        // The rows were built with an empty catalogue match, so this filter leaves none. Exporting
        // then gives a message without asking for a file first.
        child<QComboBox>("filterCombo")->setCurrentIndex(StarTableModel::MatchedOnly);
        EXPECT_EQ(child<QLabel>("countLabel")->text(), QStringLiteral("0 shown"));
        button("exportButton")->click();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("There is nothing to export."));
    }
}

// A click on a new column starts ascending, a second one on the same column flips it. Going from
// column 12, left descending, to column 0 shows that the direction is not carried along.
TEST_F(StarWindow, HeaderClicksSortAndFlip)
{
    auto* header = table_->horizontalHeader();
    emit header->sectionClicked(1);  // the thumbnails do not sort
    // -1 means no sort column has been set.
    EXPECT_EQ(model()->sortColumn(), -1);
    emit header->sectionClicked(12);
    EXPECT_EQ(model()->sortOrder(), int(Qt::AscendingOrder));
    EXPECT_EQ(model()->shownRows().front().number, 4);  // flux 0: no sprite
    emit header->sectionClicked(12);
    EXPECT_EQ(model()->sortOrder(), int(Qt::DescendingOrder));
    emit header->sectionClicked(0);
    EXPECT_EQ(model()->sortOrder(), int(Qt::AscendingOrder));
    EXPECT_EQ(model()->shownRows().front().number, 1);
    // Normalise and outlines reach the view.
    child<QCheckBox>("normalizeCheck")->setChecked(false);
    EXPECT_FALSE(view_->normalize());
    child<QCheckBox>("outlinesCheck")->setChecked(false);
    EXPECT_FALSE(view_->showOutlines());
}

TEST_F(StarWindow, KeysZoomTheSpriteAndWalkTheHistory)
{
    window_.activateWindow();
    // Keyboard shortcuts are matched for the active window, so being visible is not enough here.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.selectRow(0);
    QTest::keyClick(&window_, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.25);
    QTest::keyClick(&window_, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.0);
    QTest::keyClick(&window_, Qt::Key_Minus, Qt::ControlModifier);
    // Each step multiplies or divides by 1.25, and 1 / 1.25 is 0.8.
    EXPECT_DOUBLE_EQ(view_->zoom(), 0.8);
    QTest::keyClick(&window_, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view_->zoom(), 1.0);
    clickSprite();
    ASSERT_EQ(window_.starErasures().size(), 1u);
    // The key sequences come from the platform's standard bindings, so the test holds where redo
    // is bound to other keys.
    QTest::keySequence(&window_, QKeySequence(QKeySequence::Undo));
    EXPECT_TRUE(window_.starErasures().empty());
    QTest::keySequence(&window_, QKeySequence(QKeySequence::Redo));  // the platform's binding
    EXPECT_EQ(window_.starErasures().size(), 1u);
}

// Runs the whole chain on a detected and matched field instead of hand-made stars: each row is
// traced back to the true star nearest to it, and its values are compared with those expected for
// that star's index.
TEST(StarWindowRealField, DetectedAndMatchedStarsFillTheTable)
{
    clearSettings();
    const startable::MatchedField field;
    // Nothing below makes sense without a field that was set up successfully.
    ASSERT_TRUE(field.ok);
    const auto rows = field.rows();
    int gaia = 0, wcs = 0, withSprite = 0;
    for (const StarTableRow& r : rows) {
        const qve::Star& s = field.stars[std::size_t(r.starIndex)];
        const starfield::TrueStar* t = nullptr;
        double best = 1e9;
        // A plain search through all true stars for the closest one; t then points into
        // field.truth, which the index computation below depends on.
        for (const auto& c : field.truth)
            if (std::hypot(c.x - s.x, c.y - s.y) < best) {
                best = std::hypot(c.x - s.x, c.y - s.y);
                t = &c;
            }
        // Besides bounding the detection error to half a pixel, this returns before t is used if
        // no true star was found at all.
        ASSERT_LT(best, 0.5);
        const std::size_t ti = std::size_t(t - field.truth.data());
        if (r.source == 1) {
            ++gaia;
            // Every third true star, index 2, 5, 8 and so on, is missing from the catalogue, so a
            // matched row may not lead to one of them.
            EXPECT_EQ(ti % 3 == 2, false);
            // Worked for index 0: exp(900 / 200) = exp(4.5), about 90.02, with magnitude 9.0;
            // index 1 gives exp(4.685), about 108.3, and 9.15. The distance tolerance is relative,
            // since the values grow exponentially.
            EXPECT_NEAR(r.distancePc, std::exp((900.0 + 37.0 * double(ti)) / 200.0), 1e-6 * r.distancePc);
            EXPECT_NEAR(r.magnitude, (9000.0 + 150.0 * double(ti)) / 1000.0, 1e-4);
            EXPECT_TRUE(r.coordsFromCatalog);
        } else {
            EXPECT_TRUE(std::isfinite(r.ra));
            EXPECT_FALSE(r.coordsFromCatalog);
            wcs += std::isfinite(r.ra);
        }
        if (ti % 3 == 2) {
            EXPECT_NE(r.source, 1);  // not in the catalogue, never matched
        }
        withSprite += !makeSpriteCopyImage(s).isNull();
        EXPECT_GT(r.flux, 0.0);
    }
    // The counters meet the row count just when each row without a match has a finite ra from the
    // image's own coordinates.
    EXPECT_EQ(gaia + wcs, int(rows.size()));
    // The third of the stars that the catalogue lacks can get coordinates in no other way.
    EXPECT_GE(wcs, int(field.truth.size()) / 3);
    EXPECT_GE(gaia, int(field.truth.size()) / 2);  // most catalogue stars are found
    EXPECT_EQ(withSprite, int(rows.size()));

    StarTableWindow window;
    window.setStars(field.stars, rows);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.selectRow(4);
    auto* view = window.findChild<StarSpriteView*>(QStringLiteral("spriteView"));
    // Clicked a little off centre, so the erasure does not lie on the star itself.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, view->rect().center() + QPoint(6, 3));
    QTest::mouseMove(view, view->rect().center() + QPoint(-10, 8));
    ASSERT_EQ(window.starErasures().size(), 1u);
    // The rows are built again with the new erasure and the same stars, so the selection has to
    // find row 4 again.
    window.setStars(field.stars, field.rows(&window.starErasures()));
    EXPECT_TRUE(window.grab().save(screenshotPath("star_table_window.png")));
    EXPECT_TRUE(view->grab().save(screenshotPath("star_table_sprite_view.png")));
    EXPECT_EQ(window.currentRow(), 4);
}

} // namespace

// An open window over many stars makes the thumbnails of the rows it shows,
// not one per star, at a refresh and while painting.
TEST(StarWindowThumbnails, OnlyTheRowsOnScreenGetThumbnails)
{
    clearSettings();
    std::vector<qve::Star> stars;
    // A grid of 100 stars per line, 12 px apart: star 250 sits at (605, 29).
    for (int i = 0; i < 5000; ++i) stars.push_back(sprite(5.0 + (i % 100) * 12.0, 5.0 + (i / 100) * 12.0, 9, 9));
    StarTableWindow window;
    window.resize(900, 600);
    window.setStars(stars, buildStarTableRows(stars, qve::StarCatalogMatch(), qve::Wcs(), &window.starErasures()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableView*>(QStringLiteral("table"));
    ASSERT_NE(table, nullptr);
    // Grabbing paints the window, and painting is what asks for thumbnails.
    const QImage shot = window.grab().toImage();
    const auto* model = static_cast<const StarTableModel*>(table->model());
    // The 2 covers rows partly visible at the top and bottom edge. The bound below allows three
    // times this number, for repeated or slightly wider painting, and is still far from 5000.
    const int visible = table->viewport()->height() / std::max(1, table->rowHeight(0)) + 2;
    EXPECT_GT(model->thumbnailsMade(), 0) << "the rows shown have theirs";
    EXPECT_LE(model->thumbnailsMade(), visible * 3) << "shown rows " << visible;
    // A refresh (as after a render) makes none until the view paints again.
    window.setStars(stars, buildStarTableRows(stars, qve::StarCatalogMatch(), qve::Wcs(), &window.starErasures()));
    // No events are processed after the refresh, so the view has had no chance to repaint.
    EXPECT_LE(model->thumbnailsMade(), visible * 3);
    shot.save(screenshotPath(QStringLiteral("star_table_thumbnails.png")));
}

// The window over its owner's list, which a new detection replaces with
// fewer, other stars before the window is refilled: it paints, selects,
// searches and offers sprites without another star's sprite and without
// reading past the list; the refill then shows the new stars' own.
TEST(StarWindowOwnerList, AListReplacedBeforeTheRefillShowsNoOtherStarsSprite)
{
    clearSettings();
    // Declared before the window because the window reads the stars through a pointer to this
    // list: locals are destroyed in reverse order, so the list outlives its reader.
    std::vector<qve::Star> owner;
    for (int i = 0; i < 8; ++i)
        owner.push_back(sprite(40.0, 20.0 + 30.0 * i, 9, 9, 0.5f + 0.1f * float(i), 3));
    StarTableWindow window;
    // Unlike setStars, this hands over a source over the owner's list, so changes to the list show
    // through before the window is told about them.
    window.setStarSource(starSourceOver(&owner), buildStarTableRows(owner, {}, {}, &window.starErasures()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableView*>(QStringLiteral("table"));
    ASSERT_NE(table, nullptr);
    const auto* model = static_cast<const StarTableModel*>(table->model());
    const auto decoration = [model](int r) { return model->data(model->index(r, 1), Qt::DecorationRole); };
    // The peak is the largest sample over all stars, worked out here independently of the window.
    float peak = 0.0f;
    for (const qve::Star& s : owner)
        for (float v : s.pixels)
            peak = std::max(peak, v);
    EXPECT_FLOAT_EQ(window.globalPeak(), peak);
    // Fetched once before the swap, so old thumbnails exist that could wrongly be shown for the
    // new stars.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(decoration(r).value<QImage>(), makeStarThumbnail(owner[std::size_t(r)])) << r;
    window.selectRow(5);
    ASSERT_TRUE(window.selectionHasSprite());

    // Three stars elsewhere, in a list of its own: the old one freed, so a
    // read through a kept pointer would be a read of freed memory.
    std::vector<qve::Star>().swap(owner);
    for (int i = 0; i < 3; ++i)
        owner.push_back(sprite(200.0 + 25.0 * i, 60.0, 7, 5, 0.9f, 3));
    // Lets pending paint events run while the eight old rows face a list of three stars.
    QApplication::processEvents();
    const QImage painted = window.grab().toImage();
    EXPECT_FALSE(painted.isNull());
    const QImage plain = makeStarThumbnail(qve::Star());
    // Two kinds of stale row: 0 to 2 have some star under their index but not their own, and get
    // the picture of an empty star; 3 to 7 point past the end and get no value.
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(decoration(r).value<QImage>(), plain) << "row " << r << " over another star";
    for (int r = 3; r < 8; ++r)
        EXPECT_FALSE(decoration(r).isValid()) << "row " << r << " past the list";

    window.selectRow(1);
    EXPECT_FALSE(window.selectionHasSprite()) << "another star under the row's index";
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("detailLabel"))->text().contains(QStringLiteral("<b>#2</b>")))
        << "the row's own numbers";
    window.selectRow(6);
    EXPECT_FALSE(window.selectionHasSprite()) << "past the list";
    // Neither the old row's place (40, 50) nor the new star's place (225, 60) finds a row: the
    // first star is gone and the second has no row yet.
    EXPECT_EQ(window.rowNear(40.0, 50.0, 12.0, false), -1);
    EXPECT_EQ(window.rowNear(225.0, 60.0, 12.0, true), -1) << "the rows are not the new stars'";
    {
        // The picked entry is disabled here, so nothing is triggered and the menu is just read and
        // closed.
        MenuPicker picker(QStringLiteral("Copy sprite"));
        emit table->customContextMenuRequested(table->visualRect(model->index(1, 3)).center());
        EXPECT_EQ(picker.offered, (QStringList{"Locate in image", "Copy sprite", "Save sprite as PNG..."}));
        EXPECT_EQ(picker.enabled, QStringList{"Locate in image"});
    }

    // The refill: the new stars' rows, sprites and peak.
    window.setStarSource(starSourceOver(&owner), buildStarTableRows(owner, {}, {}, &window.starErasures()));
    // The model pointer taken at the start is still the one in use: a refill changes the model's
    // rows, not the model.
    ASSERT_EQ(model->rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(decoration(r).value<QImage>(), makeStarThumbnail(owner[std::size_t(r)])) << r;
    EXPECT_FLOAT_EQ(window.globalPeak(), 0.9f);
    window.selectRow(2);
    EXPECT_TRUE(window.selectionHasSprite());
    // The same kind of search that failed before the refill now finds the third new star, at (250,
    // 60).
    EXPECT_EQ(window.rowNear(250.0, 60.0, 12.0, true), 2);
    window.grab().save(screenshotPath(QStringLiteral("star_table_refilled.png")));
}

// The list changes while the row menu is open: the sprite is asked for
// when the entry is chosen, and the one of the star now there is not copied
// or saved in its place.
TEST(StarWindowOwnerList, CopyAndSaveChosenAfterTheListChangedSayThereIsNoSprite)
{
    clearSettings();
    std::vector<qve::Star> owner;
    for (int i = 0; i < 4; ++i)
        owner.push_back(sprite(30.0 + 40.0 * i, 30.0, 9, 9, 0.6f, 3));
    StarTableWindow window;
    window.setStarSource(starSourceOver(&owner), buildStarTableRows(owner, {}, {}, &window.starErasures()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableView*>(QStringLiteral("table"));
    const QRect cell = table->visualRect(table->model()->index(2, 3));
    // Removing the first star shifts the others down by one, so index 2 now holds the star that
    // was at index 3, a real sprite but the wrong one.
    const auto replace = [&owner] {
        owner.erase(owner.begin());  // star 3 now sits where star 2 was listed
    };

    QApplication::clipboard()->clear();
    const QImage before = QApplication::clipboard()->image();
    {
        ScriptedAnswerer answers;
        MenuPicker picker(QStringLiteral("Copy sprite"));
        // The list changes after the menu has recorded its entries and before the entry is
        // triggered, so the entry is still enabled when it is chosen.
        picker.beforePick = replace;
        emit table->customContextMenuRequested(cell.center());
        EXPECT_TRUE(picker.enabled.contains(QStringLiteral("Copy sprite"))) << "offered while the star was there";
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("This star has no sprite data to copy."));
    }
    EXPECT_EQ(QApplication::clipboard()->image(), before);

    // The refill brings rows and list into step again, now with three stars. Row 2 still exists,
    // so the cell computed earlier remains valid.
    window.setStarSource(starSourceOver(&owner), buildStarTableRows(owner, {}, {}, &window.starErasures()));
    {
        ScriptedAnswerer answers;
        MenuPicker picker(QStringLiteral("Save sprite as PNG..."));
        // This time the removal leaves two stars, so row 2 points past the end of the list: the
        // save covers that case, the copy above the case of another star under the same index.
        picker.beforePick = replace;
        emit table->customContextMenuRequested(cell.center());
        ASSERT_EQ(answers.asked().size(), 1) << "no file asked for";
        EXPECT_EQ(answers.asked()[0].text, QStringLiteral("This star has no sprite data to save."));
    }
}
