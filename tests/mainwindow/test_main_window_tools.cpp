// The star distance chart and the detected-stars table as the window opens
// them on the document: one window on repeated opens, the chart data, the
// queued level handlers that move the sliders, the table's signature that
// spares rebuilds, locate and erasures sent back, hiding on New and on a
// project load, and the manual solve with its questions and points.
#include "app/dialogs.h"
#include "app/preview_view.h"
#include "astrometry/manual_solve.h"
#include "editors/depth_editor_window.h"
#include "editors/sdd_window.h"
#include "engine/eye_renderer.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/app/app_test_support.h"
#include "tests/mainwindow/main_window_fixtures.h"
#include "tests/mainwindow/star_field.h"
#include "windows/live_view_window.h"
#include "windows/manual_solve_canvas.h"
#include "windows/manual_solve_window.h"
#include "windows/star_table_model.h"
#include "windows/star_table_rows.h"
#include "windows/star_table_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

using Dialogs::Answer;
using Dialogs::ScriptedAnswerer;

namespace {

// The match is on the raw text, mnemonic ampersands and trailing dots included, so "&Window" finds
// the menu and "Window" does not. A renamed entry gives null, and several tests trigger the result
// without checking it.
QAction* menuAction(MainWindow& window, const QString& menu, const QString& text) {
    for (QAction* top : window.menuBar()->actions()) {
        // Menu bar entries without a submenu are skipped, so the inner loop can use the menu
        // pointer freely.
        if (top->text() != menu || !top->menu()) continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == text) return action;
    }
    return nullptr;
}

// Finds a toolbar button by its exact tooltip. It returns null when nothing matches, and the tests
// click the result at once, so a changed tooltip shows up as a crash rather than a failed check.
QToolButton* toolbarButton(MainWindow& window, const QString& tip) {
    for (QToolButton* button : window.toolbar()->findChildren<QToolButton*>())
        if (button->toolTip() == tip) return button;
    return nullptr;
}

// A main window with a star field already loaded, the starting point for most tests here. The
// directory is declared before the window, so the window is destroyed first and the files it was
// given outlive it.
struct FieldWindow {
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    FieldWindow(int w = 240, int h = 160) {
        // Settings are cleared before the window is constructed, so its constructor starts from
        // the cleared state and not from what an earlier test left.
        clearSettings();
        window = std::make_unique<MainWindow>();
        mwtest::giveOutputModes(*window);
        // Takes any question asked while loading, and goes away when the constructor ends. A test
        // that expects questions later has to create its own answerer.
        ScriptedAnswerer answers;
        window->loadImageFromPath(
            mwtest::writeFieldPng(dir, "field.png", mwtest::starField(w, h, 3, mwtest::latticeStars(w, h, 6, 4))));
        EXPECT_TRUE(window->hasImage());
        // Tests index this list directly, up to star 3, so a field with too few detections has to
        // be noticed here. GoogleTest's ASSERT macros cannot be used in a constructor, so the test
        // carries on after a failure.
        EXPECT_GE(window->starList().size(), 12u);
    }
    MainWindow& w() { return *window; }
};

TEST(SddWindowJoin, RepeatedOpensShowOneWindowAndWithoutImageTheLevelsAreNone) {
    clearSettings();
    MainWindow window;
    mwtest::giveOutputModes(window);
    QAction* open = menuAction(window, "&Window", "Star &Distance Distribution...");
    ASSERT_NE(open, nullptr);
    open->trigger();
    SddWindow* first = window.sddWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(open->isChecked());
    // The second opening goes through the toolbar instead of the menu, so both routes must end at
    // the same window object.
    toolbarButton(window, "Star Distance Distribution...")->click();
    EXPECT_EQ(window.sddWindow(), first);
    EXPECT_EQ(window.toolWindowSlot(3), first);
    EXPECT_EQ(first->starCount(), 0);
    // Without a depth map there is no level to show, and -1 stands for that. Real levels lie on
    // the depth scale from 0 up.
    EXPECT_EQ(first->structure(), -1.0);
    EXPECT_EQ(first->convergence(), -1.0);
    EXPECT_EQ(window.renderCount(), 0) << "no star or depth work without an image";

    // Manual convergence: the chart shows the parameter instead.
    window.controls().autoConvergence->setChecked(false);
    // The slider counts hundredths: 37 becomes the parameter 0.37 that the chart reports below.
    window.controls().convergence->setValue(37);
    // The chart reads the parameters and not the sliders, so the sync has to come before the chart
    // update.
    window.syncParamsFromUi();
    window.updateSddWindow();
    EXPECT_NEAR(first->convergence(), 0.37, 1e-6);
    // Manual convergence needs no image, but the structure level still does, so it stays at -1.
    EXPECT_EQ(first->structure(), -1.0);
}

TEST(SddWindowJoin, ChartDataSkipsStarsWithoutDepthAndFollowsTheDepthMap) {
    FieldWindow f;
    MainWindow& window = f.w();
    window.openSddWindow();
    SddWindow* chart = window.sddWindow();
    ASSERT_TRUE(chart->isVisible());
    ASSERT_FALSE(window.depthImage().empty()) << "opening builds the depth the chart shows";
    const int stars = int(window.starList().size());
    EXPECT_EQ(chart->starCount(), stars);
    // Under automatic convergence the chart's level is the median of the depth map. The structure
    // level next to it is the 80th percentile of the same map.
    EXPECT_NEAR(chart->convergence(), qve::medianDepth(window.depthImage()), 1e-9);
    EXPECT_NEAR(chart->structure(), qve::depthPercentile(window.depthImage(), 0.8), 1e-9);

    // A negative depth marks a star that has none. The list is the window's own, returned by
    // reference, so these edits are what the chart update reads.
    window.starList()[0].depth = -1.0f;
    window.starList()[1].depth = -1.0f;
    window.updateSddWindow();
    EXPECT_EQ(chart->starCount(), stars - 2);

    // The structure level is the anchor once the object places it.
    window.parameters().resolveDistance = true;
    // With resolving on and a nonzero object fit, the structure level switches from the percentile
    // to the anchor depth, here 0.25.
    window.parameters().objectFit = 0.5f;
    window.parameters().manualAnchorDepth = 0.25f;
    window.updateSddWindow();
    EXPECT_NEAR(chart->structure(), 0.25, 1e-6);

    // A hidden chart is not refreshed.
    chart->hide();
    // A third star loses its depth, yet the count below stays at stars - 2. A refresh of the
    // hidden chart would have given stars - 3.
    window.starList()[2].depth = -1.0f;
    window.updateSddWindow();
    EXPECT_EQ(chart->starCount(), stars - 2);
}

TEST(SddWindowJoin, LevelSignalsMoveTheSlidersAfterTheChartReturnsThenRender) {
    FieldWindow f;
    MainWindow& window = f.w();
    window.openSddWindow();
    SddWindow* chart = window.sddWindow();
    const ControlPanelWidgets& ui = window.controls();
    // Both starting states are the opposite of what the handlers must set, so the checks after
    // delivery cannot pass by default.
    ASSERT_TRUE(ui.autoConvergence->isChecked());
    ASSERT_FALSE(ui.structureDepthGroup->isChecked());

    // Times 100 these give 12.5 and 37.5, both exact in binary, so the slider results depend on
    // the rounding rule alone. Rounding half to even would give 12 for the first, which is why the
    // expected 13 tells the two rules apart.
    emit chart->convergenceChanged(0.125);
    emit chart->structureChanged(0.375);
    EXPECT_TRUE(ui.autoConvergence->isChecked()) << "queued: nothing moves inside the chart's own handling";
    // Delivers the queued handler calls without running timers, so the render they ask for still
    // waits for the explicit fire below.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ui.autoConvergence->isChecked());
    EXPECT_EQ(ui.convergence->value(), 13) << "12.5 rounds away from zero";
    EXPECT_TRUE(ui.structureDepthGroup->isChecked());
    // Choosing a structure level also turns the object fit fully up, so that the anchor depth
    // takes effect.
    EXPECT_EQ(ui.objectFit->value(), ui.objectFit->maximum());
    EXPECT_EQ(ui.anchorDepth->value(), 38);

    mwtest::fire(window.renderTimerObject());
    // The parameter comes from the rounded slider, 13 / 100, and not from the 0.125 the chart
    // sent.
    EXPECT_FLOAT_EQ(window.parameters().convergence, 0.13f);
    EXPECT_FALSE(window.parameters().autoConvergence);
    EXPECT_NEAR(chart->convergence(), 0.13, 1e-6) << "the render refreshed the chart";

    // Saves the levels and loads them in a second window, to show that the values set from the
    // chart belong to the document and not just to the controls.
    const QString path = f.dir.filePath("levels.qvproj");
    window.doSaveProject(path);
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
    }
    EXPECT_FLOAT_EQ(reopened.parameters().convergence, 0.13f);
    EXPECT_FALSE(reopened.parameters().autoConvergence);
    EXPECT_FLOAT_EQ(reopened.parameters().manualAnchorDepth, 0.38f);
}

TEST(SddWindowJoin, VisibleToolWindowsNeedDepthAndNewOrAProjectHidesThem) {
    FieldWindow f;
    MainWindow& window = f.w();
    // Source output needs no depth of its own, so from here depthInUse depends on which tool
    // windows are visible.
    window.outputModeAction(OutputMode::Source)->setChecked(true);
    EXPECT_FALSE(window.depthInUse());
    window.openSddWindow();
    EXPECT_TRUE(window.depthInUse());
    // Hiding is enough to end the need for depth; the window object stays and is reused by later
    // opens.
    window.sddWindow()->hide();
    EXPECT_FALSE(window.depthInUse());
    window.openStarTableWindow();
    EXPECT_TRUE(window.depthInUse());

    const QString path = f.dir.filePath("p.qvproj");
    window.doSaveProject(path);
    // The chart is opened again so that both tool windows are visible when the project loads, and
    // both checks after it mean something.
    window.openSddWindow();
    {
        ScriptedAnswerer answers;
        window.loadProjectFile(path);
    }
    EXPECT_FALSE(window.sddWindow()->isVisible());
    EXPECT_FALSE(window.starTableWindow()->isVisible());
    window.openSddWindow();
    window.openStarTableWindow();
    {
        ScriptedAnswerer answers;
        // No answer is queued, so the modified flag is cleared first to leave New nothing to ask
        // about unsaved changes.
        window.setModified(false);
        window.newDocument();
    }
    EXPECT_FALSE(window.sddWindow()->isVisible());
    EXPECT_FALSE(window.starTableWindow()->isVisible());
    // Brings the menu check marks in line with the windows' visibility before the mark is read.
    window.syncWindowActions();
    EXPECT_FALSE(menuAction(window, "&Window", "Star &Distance Distribution...")->isChecked());
}

TEST(StarTableJoin, UnchangedRendersKeepTheRowsAndErasuresOrReordersRebuildThem) {
    FieldWindow f;
    MainWindow& window = f.w();
    toolbarButton(window, "Detected stars table...")->click();
    StarTableWindow* table = window.starTableWindow();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(table->isVisible());
    EXPECT_TRUE(menuAction(window, "&Window", "Detected stars &table...")->isChecked());
    QAbstractItemModel* model = table->findChild<QTableView*>()->model();
    EXPECT_EQ(model->rowCount(), int(window.starList().size()));
    // Opening the table is its first fill. Every later count in this test is measured from this 1.
    EXPECT_EQ(window.starTableFillCount(), 1);

    window.renderNow();
    window.renderNow();
    EXPECT_EQ(window.starTableFillCount(), 1) << "same stars, match, depths and erasures";

    // An erasure made in the table comes back into the record and renders.
    const qve::Star target = window.starList()[3];
    // Stands in for an erasure made by the user in the table. The window must store it, mark the
    // document modified and schedule a render.
    emit table->erasuresChanged({qve::StarErasure{target.x, target.y, 4.0, 1.0, qve::EraseRemove}});
    ASSERT_EQ(window.parameters().starErasures.size(), 1u);
    EXPECT_TRUE(window.isModified());
    mwtest::fire(window.renderTimerObject());
    // The erasure is part of the signature, so the render refills the table once; the next render
    // finds the same signature and leaves the count at 2.
    EXPECT_EQ(window.starTableFillCount(), 2);
    window.renderNow();
    EXPECT_EQ(window.starTableFillCount(), 2);

    // Two stars of different depth swapped: same count, other checksum.
    std::vector<qve::Star>& stars = window.starList();
    // Looks for a star whose depth differs from star 0. Swapping two of equal depth might not
    // alter what the checksum sees.
    size_t other = 1;
    while (other < stars.size() && stars[other].depth == stars[0].depth) ++other;
    ASSERT_LT(other, stars.size());
    std::swap(stars[0], stars[other]);
    // Called without a render, so the swap made above is the sole change the signature can pick
    // up.
    window.refreshStarTableWindow();
    EXPECT_EQ(window.starTableFillCount(), 3);

    const QString path = f.dir.filePath("erased.qvproj");
    window.doSaveProject(path);
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer answers;
        reopened.loadProjectFile(path);
    }
    ASSERT_EQ(reopened.parameters().starErasures.size(), 1u);
    EXPECT_NEAR(reopened.parameters().starErasures[0].x, target.x, 1e-5);
    reopened.openStarTableWindow();
    EXPECT_EQ(reopened.starTableWindow()->starErasures().size(), 1u) << "the table starts from the document's list";
}

// A render that only moves depths hands the table new rows over the
// sprites it already shares (their thumbnails stay); stars that moved
// bring their own sprites with them.
TEST(StarTableJoin, MovedDepthsRestampTheRowsOverTheSameSpritesAndMovedStarsBringTheirOwn) {
    FieldWindow f;
    MainWindow& window = f.w();
    toolbarButton(window, "Detected stars table...")->click();
    StarTableWindow* table = window.starTableWindow();
    ASSERT_NE(table, nullptr);
    // The concrete model type is needed for its counters of thumbnails made and cached, which the
    // general item model lacks.
    auto* model = qobject_cast<StarTableModel*>(table->findChild<QTableView*>()->model());
    ASSERT_NE(model, nullptr);
    std::vector<qve::Star>& stars = window.starList();
    ASSERT_GE(stars.size(), 3u);
    const auto thumbnailOfRow = [model](int r) {
        return model->data(model->index(r, 1), Qt::DecorationRole).value<QImage>();
    };
    // Maps a star's index in the document to the row that shows it, since rows need not follow the
    // star order. It returns -1 when no row holds the star.
    const auto rowOfStar = [model](int starIndex) {
        for (size_t r = 0; r < model->shownRows().size(); ++r)
            if (model->shownRows()[r].starIndex == starIndex) return int(r);
        return -1;
    };
    // The thumbnail checks below compare row 0 with star 0, which holds only if star 0 is shown on
    // the first row.
    ASSERT_EQ(rowOfStar(0), 0);
    EXPECT_EQ(thumbnailOfRow(0), makeStarThumbnail(stars[0]));
    // Taken after one thumbnail was requested. The same number later proves that the kept image
    // was reused.
    const int made = model->thumbnailsMade();
    ASSERT_GE(made, 1);

    // Gives each star its own depth from 0.2 up to just under 0.8. With 24 stars, for example,
    // star 12 would get 0.2 + 0.6 * 12 / 24 = 0.5.
    for (size_t i = 0; i < stars.size(); ++i) stars[i].depth = 0.2f + 0.6f * float(i) / float(stars.size());
    stars[1].depth = -1.0f;
    window.refreshStarTableWindow();
    // Depths count in the signature, so changing them refills the rows even though positions and
    // sprites are the same.
    EXPECT_EQ(window.starTableFillCount(), 2);
    // The expected rows, built from the same stars, match, solution and erasures that the window
    // passes on, so a stale field in the table shows up as a difference.
    const std::vector<StarTableRow> fresh =
        buildStarTableRows(stars, window.catalogMatchRecord(), window.sourceSolution(), &window.parameters().starErasures);
    ASSERT_EQ(table->starRows().size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(table->starRows()[i].rendered, fresh[i].rendered) << i;
        // A star without depth can give a NaN row depth, and NaN does not equal itself, so two
        // NaNs have to be accepted separately.
        EXPECT_TRUE(table->starRows()[i].depth == fresh[i].depth ||
                    (std::isnan(table->starRows()[i].depth) && std::isnan(fresh[i].depth)))
            << i;
        EXPECT_EQ(table->starRows()[i].flux, fresh[i].flux) << i;
    }
    // Column 9 prints the depth with four decimals. Reading it through the model checks the
    // displayed cell and not just the stored row.
    EXPECT_EQ(model->data(model->index(rowOfStar(2), 9)).toString(), QString::number(double(stars[2].depth), 'f', 4));
    EXPECT_GE(model->cachedThumbnails(), 1) << "the sprites did not change";
    EXPECT_EQ(thumbnailOfRow(0), makeStarThumbnail(stars[0]));
    EXPECT_EQ(model->thumbnailsMade(), made) << "a kept thumbnail, not made again";

    // Two stars swapped (their depths too): the table shares the new order.
    std::swap(stars[0], stars[2]);
    window.refreshStarTableWindow();
    EXPECT_EQ(window.starTableFillCount(), 3);
    // Has to be checked before the next thumbnail is requested, since that request fills the cache
    // again.
    EXPECT_EQ(model->cachedThumbnails(), 0);
    EXPECT_EQ(thumbnailOfRow(rowOfStar(0)), makeStarThumbnail(stars[0]));
    EXPECT_EQ(table->starRows()[0].x, stars[0].x);
}

// A detection that replaces the document's list while the table is open
// (the render's progress window lets events through before the table is
// refilled): the table paints and selects over the old rows without
// another star's sprite and reads nothing past the new, shorter list; the
// render then fills it with the new stars' own sprites, and a later render
// that only moves depths keeps them.
TEST(StarTableJoin, ARedetectionBeforeTheRefreshShowsNoOtherStarsSprite) {
    FieldWindow f;
    MainWindow& window = f.w();
    // The window is really shown, so the event processing and the grab below make the table paint.
    window.show();
    toolbarButton(window, "Detected stars table...")->click();
    StarTableWindow* table = window.starTableWindow();
    ASSERT_NE(table, nullptr);
    auto* view = table->findChild<QTableView*>();
    auto* model = qobject_cast<StarTableModel*>(view->model());
    ASSERT_NE(model, nullptr);
    const auto decoration = [model](int r) { return model->data(model->index(r, 1), Qt::DecorationRole); };
    // A copy of the old stars, because the detection below replaces the document's list that
    // starList refers to.
    const std::vector<qve::Star> before = window.starList();
    const int oldRows = model->rowCount();
    ASSERT_EQ(oldRows, int(before.size()));
    for (int r = 0; r < oldRows; ++r)
        EXPECT_EQ(decoration(r).value<QImage>(),
                  makeStarThumbnail(before[size_t(model->shownRows()[size_t(r)].starIndex)]))
            << r;
    // The last row is selected while its star still exists, so the selection is already in place
    // when the list shrinks under it.
    table->selectRow(oldRows - 1);
    ASSERT_TRUE(table->selectionHasSprite());

    // The smallest star radius: the broader stars are no longer found. The
    // render's detection runs and lets events through before the table
    // hears of it.
    QSlider* radius = window.controls().maxStarRadius;
    radius->setValue(radius->minimum());
    // The slider change must have scheduled a render. The test fires that timer itself further
    // down, after looking at the state in between.
    ASSERT_TRUE(window.renderTimerObject()->isActive());
    // Runs the star detection step alone. This leaves the state under test: a new star list with
    // the table still on its old rows.
    window.prepareStars();
    const std::vector<qve::Star>& now = window.starList();
    ASSERT_LT(now.size(), before.size());
    ASSERT_GE(now.size(), 1u);
    EXPECT_EQ(window.starTableFillCount(), 1) << "the table still shows the old rows";
    // Lets pending events reach the table while its rows are older than the list, which is where
    // an index past the new end would be read.
    QApplication::processEvents();
    EXPECT_FALSE(table->grab().isNull());

    // Every thumbnail shown is the row's own star's, or none: never the
    // sprite of a star at another place.
    const QImage plain = makeStarThumbnail(qve::Star());
    int withoutSprite = 0;
    for (int r = 0; r < oldRows; ++r) {
        const StarTableRow& row = model->shownRows()[size_t(r)];
        const QVariant shown = decoration(r);
        if (!shown.isValid() || shown.value<QImage>() == plain) {
            ++withoutSprite;
            continue;
        }
        // A row that does show a sprite must point inside the new list. The check aborts the test,
        // because the next line indexes with this value.
        ASSERT_LT(size_t(row.starIndex), now.size()) << r;
        const qve::Star& there = now[size_t(row.starIndex)];
        // Exact comparison is meant: a star at the same index but another position is a different
        // star, even if it is close.
        EXPECT_TRUE(there.x == row.x && there.y == row.y) << "row " << r << " shows the star at " << there.x << ", "
                                                          << there.y << " for its own at " << row.x << ", " << row.y;
        EXPECT_EQ(shown.value<QImage>(), makeStarThumbnail(there)) << r;
    }
    // With 24 old rows and 10 stars left, for example, at least 14 rows must be without a sprite.
    // Rows whose index now holds another star may add to that.
    EXPECT_GE(withoutSprite, oldRows - int(now.size())) << "the rows past the new list at least";
    // The last row was already selected above, so going through the row before it makes the second
    // selection a real change.
    table->selectRow(oldRows - 2);
    EXPECT_FALSE(table->selectionHasSprite()) << "a row whose star is gone";
    table->selectRow(oldRows - 1);
    EXPECT_FALSE(table->selectionHasSprite()) << "a row whose star is gone";

    // The render: the table now holds the new stars and their own sprites.
    mwtest::fire(window.renderTimerObject());
    EXPECT_EQ(window.starTableFillCount(), 2);
    ASSERT_EQ(model->rowCount(), int(window.starList().size()));
    for (int r = 0; r < model->rowCount(); ++r) {
        const QImage own = makeStarThumbnail(window.starList()[size_t(model->shownRows()[size_t(r)].starIndex)]);
        EXPECT_EQ(decoration(r).value<QImage>(), own) << r;
        // Rules out a pass where both sides are merely the blank thumbnail.
        EXPECT_NE(own, plain) << r;
    }
    // Every row has just been asked for its thumbnail, so at least one was made per row. The count
    // must not grow from here on.
    const int made = model->thumbnailsMade();
    ASSERT_GE(made, model->rowCount());

    // A step of the star plane moves the depths only: rows restamped, the
    // thumbnails kept.
    const std::vector<float> depthsBefore = [&window] {
        std::vector<float> d;
        for (const qve::Star& s : window.starList()) d.push_back(s.depth);
        return d;
    }();
    QSlider* plane = window.controls().starPlane;
    // Steps down when the slider is already at its maximum. Setting an unchanged value would send
    // no signal and schedule no render.
    plane->setValue(plane->value() < plane->maximum() ? plane->value() + 1 : plane->value() - 1);
    mwtest::fire(window.renderTimerObject());
    bool moved = false;
    for (size_t i = 0; i < depthsBefore.size() && i < window.starList().size(); ++i)
        moved = moved || window.starList()[i].depth != depthsBefore[i];
    // If no depth moved, the kept thumbnails checked below would prove nothing, so the test stops
    // here.
    ASSERT_TRUE(moved) << "the star plane moves star depths";
    EXPECT_EQ(window.starTableFillCount(), 3);
    for (int r = 0; r < model->rowCount(); ++r) {
        const StarTableRow& row = model->shownRows()[size_t(r)];
        const qve::Star& star = window.starList()[size_t(row.starIndex)];
        EXPECT_EQ(decoration(r).value<QImage>(), makeStarThumbnail(star)) << r;
        // Stars with a negative depth are left out, because that value is a marker and not a depth
        // the row should repeat.
        if (star.depth >= 0.0f) EXPECT_NEAR(row.depth, double(star.depth), 1e-6) << r;
    }
    EXPECT_EQ(model->thumbnailsMade(), made) << "kept, not made again";
}

TEST(StarTableJoin, LocateCentresThePreviewOnTheStar) {
    // A larger image than in the other tests, with the target at (700, 480) away from the image
    // centre at (600, 450), so a view that merely stays centred fails.
    FieldWindow f(1200, 900);
    MainWindow& window = f.w();
    window.show();
    // Lets the layout settle, so the preview's viewport has its real size before the centring is
    // computed.
    QApplication::processEvents();
    window.openStarTableWindow();
    PreviewView* preview = window.preview();
    const double x = 700.0, y = 480.0;
    emit window.starTableWindow()->locateRequested(x, y);
    // For a uniform scale the determinant is the scale squared, so its root is the zoom: 0.5 gives
    // 0.25 and back to 0.5, which would fail. Locating must show the star at full size or larger.
    EXPECT_GE(std::sqrt(std::fabs(preview->transform().determinant())), 1.0 - 1e-9);
    const QPointF centre = preview->mapToScene(preview->viewport()->rect().center());
    // Two pixels of slack, because scrolling and the viewport centre work in whole pixels.
    EXPECT_NEAR(centre.x(), x, 2.0);
    EXPECT_NEAR(centre.y(), y, 2.0);
}

// ---- Manual solve ---------------------------------------------------------

constexpr int kW = 240, kH = 160;

// Builds reference points whose sky positions are computed from the given solution, so a correct
// fit must find that solution again with practically no residual.
QList<ReferencePoint> pointsOn(const qve::Wcs& truth, const std::vector<std::pair<double, double>>& at) {
    QList<ReferencePoint> out;
    for (const auto& [x, y] : at) {
        ReferencePoint p;
        p.x = x;
        p.y = y;
        truth.imageToSky(x, y, &p.ra, &p.dec);
        // The name uses the size before the append, so the points are called p0, p1 and so on.
        p.name = QStringLiteral("p%1").arg(out.size());
        out.append(p);
    }
    return out;
}

// Runs the next modal manual-solve window: it places points, then accepts
// or cancels.
void driveManualSolve(const QList<ReferencePoint>& points, bool accept, QList<ReferencePoint>* seen = nullptr) {
    // Has to be queued before the window is opened, because opening blocks in the modal loop and
    // this runs inside it. Capturing by value keeps the points alive after this function returns;
    // the object behind seen must outlive the modal call.
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<ManualSolveWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Read before the points are replaced, so it holds what the window was opened with.
        if (seen) *seen = dialog->canvas()->points();
        dialog->canvas()->setPoints(points);
        if (accept)
            dialog->onAccept();
        else
            dialog->reject();
    });
}

TEST(ManualSolveJoin, WithoutImageOnlyTheNoteAndAnExistingSolutionIsAskedFor) {
    clearSettings();
    MainWindow window;
    {
        ScriptedAnswerer answers;
        // Without an image the call returns after the note, so no driver is queued to close a
        // modal window.
        window.openManualSolve();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked()[0].title, "Manual solve");
        EXPECT_EQ(answers.asked()[0].text, "Open an image first.");
    }
    FieldWindow f(kW, kH);
    qve::Wcs truth;
    // The arguments start with the centre's RA and Dec in degrees and the scale in arcseconds per
    // pixel.
    qve::makeSyntheticWcs(150.0, 20.0, 5.0, 0.0, kW, kH, &truth);
    f.w().installPlateSolution(truth);
    const int generation = f.w().documentGenerationCount();
    ScriptedAnswerer answers;
    answers.push(Answer::pressed(QMessageBox::No));
    bool opened = false;
    // Turns true only if a modal window is up when it runs, as it would be inside the solve
    // window's own loop.
    QTimer::singleShot(0, [&] { opened = QApplication::activeModalWidget() != nullptr; });
    menuAction(f.w(), "&Edit", "&Manual solve...")->trigger();
    ASSERT_EQ(answers.asked().size(), 1);
    // No is the default button, so a plain Enter keeps the existing location.
    EXPECT_EQ(answers.asked()[0].defaultButton, QMessageBox::No);
    EXPECT_TRUE(answers.asked()[0].text.startsWith("This image already has a sky location."));
    EXPECT_EQ(f.w().statusBar()->currentMessage(), "Manual solve canceled; the existing sky location was kept.");
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(opened);
    // Declining must leave the document as it was, and the generation count would show a replaced
    // solution.
    EXPECT_EQ(f.w().documentGenerationCount(), generation);
}

TEST(ManualSolveJoin, CancelKeepsThePointsAndARejectedFitIsShownTwice) {
    FieldWindow f(kW, kH);
    MainWindow& window = f.w();
    qve::Wcs truth;
    qve::makeSyntheticWcs(150.0, 20.0, 5.0, 0.0, kW, kH, &truth);
    const QList<ReferencePoint> spread = pointsOn(truth, {{20, 20}, {220, 30}, {120, 140}, {30, 130}});

    driveManualSolve(spread, false);
    window.openManualSolve();
    ASSERT_EQ(window.manualSolvePoints().size(), 4u) << "points placed before Cancel stay";
    EXPECT_FALSE(window.hasSkyCoordinates());

    QList<ReferencePoint> offered;
    // Both steps between the points are (100, 60), so the three lie on one line and the fit
    // rejects them.
    const QList<ReferencePoint> collinear = pointsOn(truth, {{20, 20}, {120, 80}, {220, 140}});
    driveManualSolve(collinear, true, &offered);
    // Created before the window is opened, so the warning about the failed fit is recorded instead
    // of blocking the test.
    ScriptedAnswerer answers;
    window.openManualSolve();
    // Four points and not three: the list is the one kept from the cancelled run, read before the
    // driver put the collinear points in.
    EXPECT_EQ(offered.size(), 4) << "the next opening starts with them";
    EXPECT_DOUBLE_EQ(offered[1].ra, spread[1].ra);
    EXPECT_FALSE(window.hasSkyCoordinates());
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(answers.asked()[0].text.isEmpty());
    // The reason appears in the warning box and again in the status bar, with the same text.
    EXPECT_EQ(window.statusBar()->currentMessage(), "Manual solve failed: " + answers.asked()[0].text);
}

TEST(ManualSolveJoin, ASuccessfulFitPlacesTheImageRendersAndIsSavedWithTheProject) {
    FieldWindow f(kW, kH);
    MainWindow& window = f.w();
    qve::Wcs truth;
    qve::makeSyntheticWcs(83.82, -5.39, 6.0, 0.0, kW, kH, &truth);
    const int generation = window.documentGenerationCount();
    const int renders = window.renderCount();
    // Cleared so that the modified flag checked after the fit can come from nothing earlier.
    window.setModified(false);
    driveManualSolve(pointsOn(truth, {{20, 20}, {220, 30}, {120, 140}, {30, 130}}), true);
    ScriptedAnswerer answers;
    window.openManualSolve();

    ASSERT_TRUE(window.hasSkyCoordinates());
    // The solution was fitted in the program and is not part of the loaded file's bytes, so it
    // must not be reported as coming from them.
    EXPECT_FALSE(window.rawBytesCarrySolution());
    EXPECT_TRUE(window.isModified());
    // Exactly one step: the fit counts as a single change of the document.
    EXPECT_EQ(window.documentGenerationCount(), generation + 1);
    EXPECT_GT(window.renderCount(), renders);
    double ra = 0, dec = 0;
    ASSERT_TRUE(window.sourceSolution().center(&ra, &dec));
    // The tolerance of 0.001 degrees is 3.6 arcseconds, less than one pixel at 6 arcseconds per
    // pixel.
    EXPECT_NEAR(ra, 83.82, 1e-3);
    EXPECT_NEAR(dec, -5.39, 1e-3);
    ASSERT_EQ(answers.asked().size(), 1);
    EXPECT_EQ(answers.asked()[0].title, "Manual solve");
    const QString message = answers.asked()[0].text;
    // The text is checked in two parts that leave the rotation value between them open.
    EXPECT_TRUE(message.startsWith("Manual solve: center RA=83.8200 Dec=-5.3900, 6.000\"/px, rotation "))
        << message.toStdString();
    // The residual is zero because the points were derived from the very solution being fitted.
    EXPECT_TRUE(message.endsWith(" deg, 4 points, RMS 0.00\".")) << message.toStdString();
    EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Red/cyan anaglyph")) << "the render came after";
    EXPECT_EQ(window.controls().objectName->text(), "Great Orion Nebula") << "the name fills from the new solution";

    const QString path = f.dir.filePath("solved.qvproj");
    window.doSaveProject(path);
    MainWindow reopened;
    mwtest::giveOutputModes(reopened);
    {
        ScriptedAnswerer more;
        reopened.loadProjectFile(path);
    }
    ASSERT_TRUE(reopened.hasSkyCoordinates());
    // The same centre must come back from the project file alone, since this window never ran a
    // fit.
    ASSERT_TRUE(reopened.sourceSolution().center(&ra, &dec));
    EXPECT_NEAR(ra, 83.82, 1e-3);
    EXPECT_NEAR(dec, -5.39, 1e-3);
    EXPECT_EQ(reopened.controls().objectName->text(), "Great Orion Nebula");
}

// Top-level windows that would keep the program running once the main
// window is gone: shown, and counted by the last-window-closed rule.
QStringList windowsKeepingTheProgram() {
    QStringList names;
    // A window without a title is listed by its class name, so a failing check still tells which
    // window stayed open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->testAttribute(Qt::WA_QuitOnClose))
            names << (w->windowTitle().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->windowTitle());
    return names;
}

// File > Exit with every tool window open: after the save question the
// program ends (nothing that counts stays open); a cancelled question
// keeps everything as it was.
TEST(Quitting, ExitEndsTheProgramWhateverToolWindowIsOpen) {
    FieldWindow field;
    MainWindow& window = *field.window;
    window.show();
    window.openStarTableWindow();
    window.openLiveViewWindow();
    window.openSddWindow();
    window.openDepthEditor();
    ASSERT_TRUE(window.starTableWindow()->isVisible());
    ASSERT_TRUE(window.liveViewWindow()->isVisible());
    // These pointers are used again after Exit. That works because Exit hides the main window,
    // while the fixture still owns it until the test ends.
    QWidget* tools[] = {window.starTableWindow(), window.liveViewWindow(), window.sddWindow(),
                        window.depthEditorWindow()};
    for (QWidget* tool : tools) EXPECT_FALSE(tool->testAttribute(Qt::WA_QuitOnClose)) << tool->windowTitle().toStdString();

    QAction* exit = menuAction(window, "&File", "E&xit");
    ASSERT_NE(exit, nullptr);
    // Unsaved changes make Exit ask its question, which both attempts below depend on.
    window.setModified(true);
    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(2));  // Cancel
        exit->trigger();
        ASSERT_EQ(answers.asked().size(), 1);
        EXPECT_EQ(answers.asked().at(0).title, "Quarvel");
    }
    // Cancelling must leave the main window and all four tools open, so closing the tools cannot
    // come before the question is answered.
    EXPECT_TRUE(window.isVisible());
    for (QWidget* tool : tools) EXPECT_TRUE(tool->isVisible()) << tool->windowTitle().toStdString();

    {
        ScriptedAnswerer answers;
        answers.push(Answer::chose(1));  // Discard
        exit->trigger();
        EXPECT_EQ(answers.asked().size(), 1);
    }
    EXPECT_FALSE(window.isVisible());
    // Comparing with an empty list, rather than checking a count, prints the names of the windows
    // left over when this fails.
    EXPECT_EQ(windowsKeepingTheProgram(), QStringList());
    for (QWidget* tool : tools) EXPECT_FALSE(tool->isVisible()) << tool->windowTitle().toStdString();
}

}  // namespace
