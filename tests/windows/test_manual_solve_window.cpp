// The manual solve window: its point count, OK and Reset through the
// dialog seam, the scale field, its sizes from the screen, and points that
// survive Cancel and fit back the field's solution.
#include "windows/manual_solve_window.h"

#include "app/dialogs.h"
#include "app/theme_manager.h"
#include "astrometry/manual_solve.h"
#include "tests/windows/window_test_support.h"
#include "windows/manual_solve_canvas.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QImage greyImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(30, 30, 34));
    return img;
}

// The points step by (50, 30), so they lie on one straight line. That suits tests that look at
// their number, but it makes them a poor choice for fitting a solution. Five of them end at (300,
// 200), still inside the smallest image used here.
QList<ReferencePoint> somePoints(int n)
{
    QList<ReferencePoint> list;
    for (int i = 0; i < n; ++i)
        list.append({100.0 + 50 * i, 80.0 + 30 * i, 10.0 + i, 20.0 - i, QStringLiteral("P%1").arg(i)});
    return list;
}

// The fixture installs the local Simbad before a test builds its window, so lookups are answered
// from the test and can be counted.
class ManualSolveWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        simbad_.install();
    }
    qvtest::LocalSimbad simbad_;
};

TEST_F(ManualSolveWindowTest, CountTextsFollowThePoints)
{
    // The index into the table is the number of points. One point takes the singular, and the
    // wording switches from a demand to ready at three.
    const char* const texts[] = {
        "0 reference points: at least 3 are needed to solve.",
        "1 reference point: at least 3 are needed to solve.",
        "2 reference points: at least 3 are needed to solve.",
        "3 reference points: ready to solve.",
        "4 reference points: ready to solve.",
    };
    QList<ReferencePoint> none;
    ManualSolveWindow w(greyImage(800, 600), 800, 600, &none);
    auto* count = w.findChild<QLabel*>("countLabel");
    for (int n = 0; n < 5; ++n) {
        // The points are set on the canvas and not through the window, so the label has to follow
        // the canvas by itself, with no refresh call.
        w.canvas()->setPoints(somePoints(n));
        EXPECT_EQ(count->text(), texts[n]);
    }
    EXPECT_EQ(w.windowTitle(), "Manual solve");
}

// OK checks the number of points. Below three it warns and leaves the window open with its points,
// and from three on it accepts and closes.
TEST_F(ManualSolveWindowTest, OkNeedsThreePoints)
{
    // The answerer takes the message boxes for its lifetime and records them, so the clicks below
    // do not block. It outlives both windows of the loop, which is why two questions are expected
    // after it.
    Dialogs::ScriptedAnswerer answers;
    for (int n : {0, 2}) {
        QList<ReferencePoint> points = somePoints(n);
        ManualSolveWindow w(greyImage(800, 600), 800, 600, &points);
        // The window has to be shown first, otherwise a visibility check could not tell a refused
        // OK from an accepted one.
        w.show();
        w.findChild<QPushButton*>("okButton")->click();
        EXPECT_TRUE(w.isVisible()) << n;
        EXPECT_EQ(w.points().size(), n) << "nothing is lost";
    }
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].title, "Manual solve");
    EXPECT_EQ(answers.asked()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(answers.asked()[0].text.startsWith("At least 3 identified points are needed to fit a solution.\n\n"));
    EXPECT_TRUE(answers.asked()[0].text.endsWith("Your points are kept if you close this window."));

    QList<ReferencePoint> three = somePoints(3);
    ManualSolveWindow w(greyImage(800, 600), 800, 600, &three);
    w.show();
    w.findChild<QPushButton*>("okButton")->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_FALSE(w.isVisible());
    // The count is still the two warnings from the loop, so accepting raised no further message.
    EXPECT_EQ(answers.asked().size(), 2) << "no warning with three points";
}

TEST_F(ManualSolveWindowTest, ResetAsksOnlyWhenThereIsSomethingToRemove)
{
    Dialogs::ScriptedAnswerer answers;
    QList<ReferencePoint> none;
    ManualSolveWindow empty(greyImage(400, 300), 400, 300, &none);
    // With no points the click must end without a question. No answer has been scripted for it
    // either.
    empty.findChild<QPushButton*>("resetButton")->click();
    EXPECT_TRUE(answers.asked().isEmpty());

    QList<ReferencePoint> points = somePoints(3);
    ManualSolveWindow w(greyImage(400, 300), 400, 300, &points);
    // The answer is queued before the click because the question is asked and answered inside it.
    // No must leave all three points, so the same window can then be used for Yes.
    answers.push(Dialogs::Answer::pressed(QMessageBox::No));
    w.findChild<QPushButton*>("resetButton")->click();
    EXPECT_EQ(w.points().size(), 3);
    answers.push(Dialogs::Answer::pressed(QMessageBox::Yes));
    w.findChild<QPushButton*>("resetButton")->click();
    EXPECT_TRUE(w.points().isEmpty());
    // The label is checked too, since clearing the points has to reach it like any other change.
    EXPECT_EQ(w.findChild<QLabel*>("countLabel")->text(), "0 reference points: at least 3 are needed to solve.");
    // Two questions in total, both from the second window, confirm that the empty one stayed
    // silent.
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].text, "Remove every reference point?");
    EXPECT_EQ(answers.asked()[0].buttons, QMessageBox::Yes | QMessageBox::No);
}

// The field takes a percentage with or without the sign and with stray blanks. Zero, negative and
// non-numeric text leave the zoom alone, while positive values out of range are clamped to the
// canvas limits.
TEST_F(ManualSolveWindowTest, TheScaleFieldZoomsInPercent)
{
    Dialogs::ScriptedAnswerer answers;
    QList<ReferencePoint> three = somePoints(3);
    ManualSolveWindow w(greyImage(800, 600), 800, 600, &three);
    w.show();
    auto* scale = w.findChild<QLineEdit*>("scaleField");
    ManualSolveCanvas* canvas = w.canvas();
    struct Case {
        const char* typed;
        double zoom;  // expected afterwards; < 0: unchanged
    };
    // Every number is divided by 100 first. So 999999 asks for 9999.99 and ends at 32, and 0.5
    // means half a percent, 0.005, which is raised to 0.01.
    const Case cases[] = {
        {"250%", 2.5}, {"250", 2.5}, {" 50 % ", 0.5}, {"0", -1}, {"abc", -1}, {"-20", -1}, {"999999", 32.0},
        {"0.5", 0.01}, {"37.5", 0.375},
    };
    for (const Case& c : cases) {
        // Each case starts from 1.0, so an unchanged zoom can be told apart from the result of the
        // case before.
        canvas->zoomAt(1.0, 0, 0);
        scale->setFocus();
        scale->setText(c.typed);
        QTest::keyClick(scale, Qt::Key_Return);  // ends the edit
        EXPECT_DOUBLE_EQ(canvas->zoom(), c.zoom < 0 ? 1.0 : c.zoom) << c.typed;
    }
    // Return in a dialog can trigger its default button. With three points OK would close the
    // window, so a visible window proves that the key stayed in the field.
    EXPECT_TRUE(w.isVisible()) << "Enter in the scale field does not press OK";
    EXPECT_TRUE(answers.asked().isEmpty());
    // Once the field lets go of the focus it shows the zoom again.
    canvas->zoomAt(0.375, 0, 0);
    // Focus moves away first, because the field shows the zoom again once it is no longer being
    // edited. The status is then refreshed directly, so the test need not wait for an update.
    w.findChild<QComboBox*>("qualityBox")->setFocus();
    w.refreshStatus();
    EXPECT_EQ(scale->text(), "37.5%");
}

TEST_F(ManualSolveWindowTest, DisplayControlsReachTheCanvas)
{
    QList<ReferencePoint> none;
    ManualSolveWindow w(greyImage(800, 600), 800, 600, &none);
    auto* quality = w.findChild<QComboBox*>("qualityBox");
    auto* stretch = w.findChild<QToolButton*>("stretchButton");
    EXPECT_EQ(quality->currentText(), "Smooth");
    EXPECT_TRUE(w.canvas()->smooth());
    // Smooth is the first entry and the default. Choosing the second one switches smoothing off on
    // the canvas at once.
    quality->setCurrentIndex(1);
    EXPECT_FALSE(w.canvas()->smooth());
    EXPECT_FALSE(stretch->isChecked());
    EXPECT_FALSE(w.canvas()->stretch());
    stretch->click();
    EXPECT_TRUE(w.canvas()->stretch());

    // The cursor label follows the mouse on the image only.
    w.show();
    auto* cursor = w.findChild<QLabel*>("cursorLabel");
    w.canvas()->zoomAt(1.0, 0, 0);
    // At zoom 1 this is document position (10.7, 20.2). The label must say 10, 20, so the position
    // is cut down to the pixel that contains it and not rounded to 11.
    const QPointF on(10.0 - w.canvas()->pan().x() + 0.7, 20.0 - w.canvas()->pan().y() + 0.2);
    QMouseEvent move(QEvent::MouseMove, on, w.canvas()->mapToGlobal(on), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.canvas(), &move);
    EXPECT_EQ(cursor->text(), "10, 20");
    // This is 5 pixels left of the image edge, so the label has to be emptied and must not keep
    // the last position.
    const QPointF off(-w.canvas()->pan().x() - 5, 5);
    QMouseEvent out(QEvent::MouseMove, off, w.canvas()->mapToGlobal(off), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w.canvas(), &out);
    EXPECT_EQ(cursor->text(), "");
}

TEST_F(ManualSolveWindowTest, ToolIconsFollowTheTheme)
{
    QList<ReferencePoint> none;
    // The mode is set before the window is built, so the first icons come from a known theme and
    // not from whatever was active before.
    ThemeManager::instance()->setModeTransient(1);
    ManualSolveWindow w(greyImage(400, 300), 400, 300, &none);
    auto* stretch = w.findChild<QToolButton*>("stretchButton");
    auto* reset = w.findChild<QPushButton*>("resetButton");
    const QImage lightTool = stretch->icon().pixmap(24, 24).toImage();
    const QImage lightReset = reset->icon().pixmap(18, 18).toImage();
    // The window stays open during the switch, so the icons have to be replaced in place.
    // Comparing rendered pixels catches an icon that was set again but looks the same.
    ThemeManager::instance()->setModeTransient(2);
    EXPECT_NE(stretch->icon().pixmap(24, 24).toImage(), lightTool);
    EXPECT_NE(reset->icon().pixmap(18, 18).toImage(), lightReset);
    // Going back must reproduce the first icon exactly. It also leaves the shared theme manager in
    // mode 1 for the tests that follow.
    ThemeManager::instance()->setModeTransient(1);
    EXPECT_EQ(stretch->icon().pixmap(24, 24).toImage(), lightTool);
}

TEST_F(ManualSolveWindowTest, SizesComeFromTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Each side is 80 percent of the available area with a cap. An area of 1920 by 1080 would give
    // 1536 and 864, cut to 1200 by 820, while 1280 by 720 would give 1024 by 576.
    const QSize expected(std::min(int(available.width() * 0.8), 1200), std::min(int(available.height() * 0.8), 820));
    EXPECT_EQ(ManualSolveWindow::initialSize(), expected);
    QList<ReferencePoint> none;
    ManualSolveWindow w(greyImage(9000, 7000), 9000, 7000, &none);
    w.show();
    // The layout's minimum wins over the computed size on a small screen, so the expectation is
    // widened by it.
    EXPECT_EQ(w.size(), expected.expandedTo(w.minimumSizeHint()));
    // The canvas fitted the image once it had its real size.
    EXPECT_LT(w.canvas()->zoom(), 0.2);
    // At 1:1 an image larger than the screen gives the screen's size less
    // the margins.
    w.canvas()->zoomAt(1.0, 0, 0);
    // The button is found by its tooltip, so changing that text makes the lookup fail at the
    // assertion below.
    const QList<QToolButton*> tools = w.findChildren<QToolButton*>();
    QToolButton* fitWindow = nullptr;
    for (QToolButton* b : tools)
        if (b->toolTip() == "Resize the window to fit the image at this zoom")
            fitWindow = b;
    ASSERT_NE(fitWindow, nullptr);
    fitWindow->click();
    // At 1:1 the image is far larger than the screen, so the result is the available area less 40
    // pixels across and 60 down.
    EXPECT_EQ(w.size(), QSize(available.width() - 40, available.height() - 60));
}

// The whole path is run twice: click, type a position, close the window, hand the points on. The
// second window adds to what the first one left, and the fit from all four points is compared with
// the solution the positions were computed from.
TEST_F(ManualSolveWindowTest, PointsSurviveCancelAndFitBackTheFieldSolution)
{
    const int width = 1600, height = 1200;
    qve::Wcs truth;
    ASSERT_TRUE(qve::makeSyntheticWcs(83.8, -5.4, 2.0, 25.0, width, height, &truth));
    // The four points are spread towards different parts of the image and do not share a line, so
    // they tie down scale and rotation across the field.
    const QPointF pixels[] = {{210.5, 180.25}, {1390.0, 240.0}, {800.0, 1050.75}, {1500.0, 1100.0}};
    QList<ReferencePoint> kept;
    qvtest::ModalDriver driver;
    // The window is itself a dialog with this title, so the driver must pass over it and react to
    // the prompts alone.
    driver.ignore("Manual solve");

    // First opening: two points, then Cancel. They stay with the owner.
    for (int round = 0; round < 2; ++round) {
        ManualSolveWindow w(greyImage(width, height), width, height, &kept);
        w.show();
        EXPECT_EQ(w.points().size(), kept.size()) << "the window opens with the kept points";
        ManualSolveCanvas* canvas = w.canvas();
        // Round 0 enters points 0 and 1, round 1 enters points 2 and 3, so neither round could
        // supply enough points for a fit by itself.
        const int from = round == 0 ? 0 : 2, to = round == 0 ? 2 : 4;
        for (int i = from; i < to; ++i) {
            double ra = 0, dec = 0;
            ASSERT_TRUE(truth.imageToSky(pixels[i].x(), pixels[i].y(), &ra, &dec));
            // Seven decimals of a degree are less than a thousandth of an arcsecond, so writing
            // the position as text adds no error that matters below.
            const QString typed = QStringLiteral("%1 %2").arg(ra, 0, 'f', 7).arg(dec, 0, 'f', 7);
            // Registered before the press, because the prompt opens and is answered inside that
            // event. The script holds its own copy of the text.
            driver.expect("Identify Object", [typed](QDialog* d) { qvtest::typeAndResolve(d, typed); });
            // The same mapping the canvas uses, zoom times position less pan. It is read anew for
            // every point, so it stays right whatever view the window opened with.
            const QPointF at(pixels[i].x() * canvas->zoom() - canvas->pan().x(),
                             pixels[i].y() * canvas->zoom() - canvas->pan().y());
            QMouseEvent pressEvent(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton,
                                   Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &pressEvent);
            QMouseEvent releaseEvent(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), Qt::LeftButton,
                                     Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &releaseEvent);
        }
        ASSERT_EQ(w.points().size(), to);
        if (round == 0)
            w.findChild<QPushButton*>("cancelButton")->click();
        else
            w.findChild<QPushButton*>("okButton")->click();
        EXPECT_EQ(w.result(), round == 0 ? QDialog::Rejected : QDialog::Accepted);
        // The test plays the owner here and takes the points after Cancel as well as after OK.
        // This must happen before the window is destroyed at the end of the round.
        kept = w.points();
    }
    EXPECT_TRUE(driver.problems().isEmpty()) << driver.problems().join(", ").toStdString();
    EXPECT_TRUE(simbad_.targets().isEmpty()) << "typed positions need no network";

    // The owner's fit from the points reproduces the field's solution.
    std::vector<qve::ReferencePoint> fit;
    // The solver has a point type of its own without a name, so the position and sky coordinates
    // are copied over and the label is dropped.
    for (const ReferencePoint& p : kept)
        fit.push_back({p.x, p.y, p.ra, p.dec});
    qve::Wcs solved;
    const qve::SolveResult r = qve::solveFromReferencePoints(fit, width, height, &solved);
    ASSERT_TRUE(r.ok) << r.message;
    // None of these was clicked. Two lie near corners, where a wrong scale or rotation would show
    // most, so agreement there tests the solution and not just its fit to the input.
    for (const QPointF probe : {QPointF(800, 600), QPointF(50, 1150), QPointF(1550, 40)}) {
        double ra1, dec1, ra2, dec2;
        ASSERT_TRUE(truth.imageToSky(probe.x(), probe.y(), &ra1, &dec1));
        ASSERT_TRUE(solved.imageToSky(probe.x(), probe.y(), &ra2, &dec2));
        // Clicks land on the pixel grid of the fitted view: within a pixel.
        EXPECT_NEAR(ra1, ra2, 2.0 * 2.0 / 3600.0);
        // The limit is 4 / 3600 of a degree, about 0.0011.
        EXPECT_NEAR(dec1, dec2, 2.0 * 2.0 / 3600.0);
    }
}

TEST_F(ManualSolveWindowTest, Screenshot)
{
    QImage frame(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            // A dim pattern of levels 6 to 12 that would look almost black unstretched, so the
            // effect of the stretch button is visible in the picture.
            const int v = 6 + (x * 5 + y * 3) % 7;
            frame.setPixel(x, y, qRgb(v, v, v + 3));
        }
    QList<ReferencePoint> points = somePoints(3);
    ManualSolveWindow w(frame, 1200, 800, &points);
    w.show();
    w.findChild<QToolButton*>("stretchButton")->click();
    // Grabbing the window renders it with its child widgets, so the picture holds the controls as
    // well as the canvas. The assertion covers the saving, not the look.
    EXPECT_TRUE(w.grab().save(screenshotPath("manual_solve_window.png")));
}

} // namespace
