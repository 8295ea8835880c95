// Windows kept inside the screen's available area: the rule on rectangles,
// and every window the program shows once the keeper is installed, on the
// screen the test runs on.
#include "app/screen_fit.h"
#include "tests/app/app_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The window is moved and shrunk into the area, never beyond it.
TEST(ScreenFit, FramesAreMovedThenShrunkIntoTheArea) {
    const QRect area(0, 40, 1366, 728);
    const struct {
        QRect frame, expected;
    } cases[] = {
        {QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},  // inside already
        {QRect(447, 194, 471, 672), QRect(447, 96, 471, 672)},   // bottom beyond: moved up
        {QRect(447, 40, 471, 800), QRect(447, 40, 471, 728)},    // taller than the area
        {QRect(-30, 10, 200, 100), QRect(0, 40, 200, 100)},      // left and above
        {QRect(1300, 700, 200, 100), QRect(1166, 668, 200, 100)}, // right and below
        {QRect(0, 0, 2000, 1000), QRect(0, 40, 1366, 728)},
    };
    for (const auto& c : cases) EXPECT_EQ(frameInside(c.frame, area), c.expected) << c.frame.x() << "," << c.frame.y();
    EXPECT_EQ(frameInside(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10));
}
// Shown by the program, a window larger than the screen or placed beyond
// it is brought inside; a menu places itself and is left alone.
TEST(ScreenFit, ShownWindowsAreKeptInsideOnceTheKeeperIsInstalled) {
    keepShownWindowsInsideScreen(qApp);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QPoint at;
        QSize size;
    } cases[] = {
        {available.topLeft() + QPoint(10, 10), QSize(300, 200)},
        {available.bottomRight() - QPoint(100, 50), QSize(400, 300)},
        {available.topLeft() - QPoint(200, 300), QSize(300, 200)},
        {available.topLeft(), available.size() + QSize(400, 400)},
    };
    for (const auto& c : cases) {
        QDialog dialog;
        dialog.resize(c.size);
        dialog.move(c.at);
        dialog.show();
        QApplication::processEvents();
        EXPECT_TRUE(available.contains(dialog.frameGeometry()))
            << c.at.x() << "," << c.at.y() << " " << c.size.width() << "x" << c.size.height();
        if (available.contains(QRect(c.at, c.size))) {
            EXPECT_EQ(dialog.pos(), c.at);
        }
    }
    QMenu menu;
    menu.addAction("One");
    const QPoint beyond = available.bottomRight() + QPoint(50, 50);
    menu.move(beyond);
    menu.show();
    QApplication::processEvents();
    EXPECT_FALSE(available.intersects(menu.frameGeometry()));
}

} // namespace
