// The star distance distribution chart offscreen: its bins and distance
// axis, the off-scale object label, the unit switch, and dragging the
// convergence and structure lines.
#include "editors/sdd_window.h"

#include "tests/app/app_test_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Drives one live window per test and checks it from outside. The fixture shows the window, waits
// until it is exposed, and feeds it through setData by way of relativeData or realData. Tests then
// send mouse and key events or click child widgets, and read the outcome from the window's
// accessors, from signal spies or from the pixels of a grabbed picture. Order matters: data sets
// the axis that turns depths into x positions, so positions are taken after the data. The subclass
// counts paint events for the repaint test.
class CountingSdd : public SddWindow {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        SddWindow::paintEvent(e);
    }
};

std::vector<double> tenToThousand()
{
    std::vector<double> d;
    for (int i = 1; i <= 100; ++i)
        d.push_back(10.0 * i);
    return d;
}

// A fit that maps depth 1 to 10 pc and depth 0 to 1000 pc.
constexpr double kSlope = -2.0, kIntercept = 3.0;

class Sdd : public ::testing::Test {
protected:
    void SetUp() override
    {
        window_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
        realBox_ = window_.findChild<QCheckBox*>(QStringLiteral("realBox"));
        ASSERT_TRUE(realBox_);
    }
    // Without distances the chart shows plain depths, with the convergence line at 0.5 and the
    // structure line at 0.8. Calling it again puts dragged lines back there, which the drag test
    // relies on between its steps.
    void relativeData(bool fit = false)
    {
        std::vector<float> depths;
        // 37 and 200 share no factor, so i * 37 % 200 visits each of 0 to 199 once: the depths are
        // spread evenly from 0.2 to just under 0.8, but arrive out of order.
        for (int i = 0; i < 200; ++i)
            depths.push_back(float(0.2 + 0.6 * ((i * 37) % 200) / 200.0));
        window_.setData(depths, 0.5, 0.8, {}, fit, kSlope, kIntercept, 0.3, QStringLiteral("M42"), 0.0);
    }
    void realData(double objectDistance)
    {
        std::vector<float> depths(100, 0.5f);
        window_.setData(depths, 0.5, 0.75, tenToThousand(), true, kSlope, kIntercept, -1.0, QStringLiteral("NGC 7000"),
                        objectDistance);
        // Checked after setData, because data with fewer than two usable distances clears this box
        // again.
        realBox_->setChecked(true);
    }
    QImage picture()
    {
        return window_.grab().toImage();
    }
    // The height stays at the plot's centre, so only x decides which line is caught. The halfway
    // move makes the window handle an intermediate position before the final one.
    void drag(int fromX, int toX)
    {
        const int y = window_.plotRect().center().y();
        QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(fromX, y));
        QTest::mouseMove(&window_, QPoint((fromX + toX) / 2, y));
        QTest::mouseMove(&window_, QPoint(toX, y));
        QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(toX, y));
    }

    // A member of the fixture, so each test starts with a new window and no axis, unit or line
    // position carries over from another test.
    CountingSdd window_;
    QCheckBox* realBox_ = nullptr;
};

TEST_F(Sdd, StarDepthsFillTheirBins)
{
    window_.setData({-1.0f, 0.0f, 0.5f, 1.0f, 1.5f, std::nanf("")}, -1, -1, {}, false, 0, 0, -1, {}, 0);
    EXPECT_EQ(window_.starCount(), 4);  // 1.5 counts as 1, NaN and -1 not at all
    // The expected bins follow from rounding depth * 63: 0.5 gives 31.5 and lands in bin 32, while
    // 1 and the clamped 1.5 share the last bin, 63.
    for (int i = 0; i < SddWindow::kBins; ++i)
        EXPECT_EQ(window_.starBin(i), i == 0 || i == 32 ? 1 : (i == 63 ? 2 : 0)) << i;
    EXPECT_EQ(window_.titleText(), QStringLiteral("4 stars"));
    EXPECT_FALSE(realBox_->isEnabled());
}

TEST_F(Sdd, DistancesGiveTheNinetyFifthPercentileAxis)
{
    realData(0.0);
    EXPECT_EQ(window_.matchedCount(), 100);
    // The axis ends at 950, so the five distances from 960 to 1000 are matched to stars but not
    // binned.
    EXPECT_EQ(window_.binnedCount(), 95);
    EXPECT_DOUBLE_EQ(window_.axisMaximum(), 950.0);
    EXPECT_TRUE(realBox_->isEnabled());
    EXPECT_TRUE(window_.realMode());
    EXPECT_EQ(window_.titleText(), QStringLiteral("95 of 100 stars with real distances (0 to 950 pc)"));
    int total = 0;
    for (int i = 0; i < SddWindow::kBins; ++i)
        total += window_.distanceBin(i);
    EXPECT_EQ(total, 95);
    EXPECT_EQ(window_.distanceBin(63), 1);  // 950 only
    EXPECT_EQ(window_.distanceBin(62), 2);  // 930 and 940 (62.2 and 62.8 truncate after + 0.5)
    EXPECT_TRUE(picture().save(screenshotPath("sdd_window_real.png")));

    // Fewer than two distances: the mode goes away.
    window_.setData({0.5f}, 0.5, 0.5, {0.0, 120.0, -4.0}, true, kSlope, kIntercept, -1, {}, 0);
    // Of 0, 120 and -4 only 120 is a usable distance, one short of the two needed.
    EXPECT_FALSE(realBox_->isEnabled());
    EXPECT_FALSE(realBox_->isChecked());
    EXPECT_FALSE(window_.realMode());
    EXPECT_DOUBLE_EQ(window_.axisMaximum(), 950.0);  // the axis keeps its previous values
}

TEST_F(Sdd, OffScaleObjectLabelExtendsTheAxis)
{
    QSignalSpy update(&window_, &SddWindow::updateRequested);
    realData(5000.0);
    // Grabbing forces a paint with the new data before the labels are read.
    picture();
    ASSERT_EQ(window_.offScaleLabels().size(), 1u);
    const SddWindow::OffScaleLabel label = window_.offScaleLabels()[0];
    EXPECT_EQ(label.distance, 5000.0);
    const QRect P = window_.plotRect();
    // QRect::right() is left + width - 1, hence the + 1 to compare it with the true edge.
    EXPECT_EQ(label.box.right() + 1, P.left() + P.width());  // ends at the plot's right edge
    EXPECT_EQ(label.box.top(), P.top() + 1);
    QTest::mouseClick(&window_, Qt::LeftButton, Qt::NoModifier, label.box.center());
    ASSERT_EQ(update.count(), 1);
    // The click extends the axis so that the object sits at 90 % of it: 5000 / 0.9 = 5555.6. It
    // asks for an update once and must not start a line drag.
    EXPECT_NEAR(window_.axisExtension(), 5555.6, 0.05);
    EXPECT_EQ(window_.dragLine(), 0);
    realData(5000.0);  // the main window answers with new data
    EXPECT_NEAR(window_.axisMaximum(), 5555.6, 0.05);
    // All 100 distances, up to 1000 pc, now fit below 5555.6, so none is left out as before.
    EXPECT_EQ(window_.binnedCount(), 100);
    EXPECT_EQ(window_.titleText(), QStringLiteral("100 stars with real distances (0 to 5.6 kpc, near -> far)"));
    const QImage img = picture();
    EXPECT_TRUE(window_.offScaleLabels().empty());
    // The gold dashed line at 90 % of the axis.
    const int x = P.left() + int(P.width() * (5000.0 / (5000.0 / 0.9)));
    int gold = 0;
    for (int y = P.top() + 20; y < P.bottom(); ++y) {
        const QColor c = img.pixelColor(x, y);
        gold += c.red() > 180 && c.green() > 130 && c.blue() < 90;
    }
    // A quarter of the height is enough because the line is dashed; the scan starts 20 rows down,
    // below the top strip where labels sit.
    EXPECT_GT(gold, P.height() / 4);
    // Forgets the extension, so the same object distance falls back to the percentile axis.
    window_.resetObjectMarker();
    realData(5000.0);
    EXPECT_DOUBLE_EQ(window_.axisMaximum(), 950.0);
}

TEST_F(Sdd, UnitButtonRelabelsTheAxis)
{
    realData(0.0);
    auto* unit = window_.findChild<QPushButton*>(QStringLiteral("unitButton"));
    ASSERT_TRUE(unit->isEnabled());
    EXPECT_EQ(window_.distanceText(950.0), QStringLiteral("950 pc"));
    unit->click();
    EXPECT_EQ(unit->text(), QStringLiteral("Convert to parsecs"));
    // 950 pc times about 3.26 is some 3,100 light years, hence 3.1 kly.
    EXPECT_EQ(window_.distanceText(950.0), QStringLiteral("3.1 kly"));
    EXPECT_EQ(window_.titleText(), QStringLiteral("95 of 100 stars with real distances (0 to 3.1 kly)"));
    unit->click();
    EXPECT_EQ(unit->text(), QStringLiteral("Convert to light years"));
    const struct {
        double pc;
        // Values below ten keep one decimal, and that choice is made before rounding: 9.96 becomes
        // "10.0 pc", not "10 pc". From 1000 pc the text changes to kpc.
        const char* text;
    } cases[] = {{5.2, "5.2 pc"}, {250.0, "250 pc"}, {1500.0, "1.5 kpc"}, {25000.0, "25 kpc"}, {9.96, "10.0 pc"}};
    for (const auto& c : cases)
        EXPECT_EQ(window_.distanceText(c.pc), QLatin1String(c.text)) << c.pc;
    window_.setData({0.5f}, 0.5, 0.5, tenToThousand(), false, 0, 0, -1, {}, 0);
    EXPECT_FALSE(unit->isEnabled());
}

TEST_F(Sdd, DraggedLinesReportOnReleaseOnly)
{
    relativeData();
    QSignalSpy convergence(&window_, &SddWindow::convergenceChanged);
    QSignalSpy structure(&window_, &SddWindow::structureChanged);
    const QRect P = window_.plotRect();
    const int cx = window_.depthToX(0.5);
    EXPECT_EQ(cx, P.left() + int(P.width() * 0.5));
    const int y = P.center().y();
    // Lines are caught up to six pixels away: 4 here and 6 further down succeed, 7 fails. dragLine
    // is 1 for the convergence line and 0 when nothing is held.
    QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx + 4, y));
    EXPECT_EQ(window_.dragLine(), 1);
    // Depth 1 is at the left edge and 0 at the right, so leaving the plot on the left clamps to
    // 1.0.
    QTest::mouseMove(&window_, QPoint(P.left() - 30, y));
    EXPECT_DOUBLE_EQ(window_.convergence(), 1.0);  // the line follows, nothing is sent yet
    EXPECT_EQ(convergence.count(), 0);
    QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(P.left() - 30, y));
    ASSERT_EQ(convergence.count(), 1);
    EXPECT_DOUBLE_EQ(convergence[0][0].toDouble(), 1.0);

    relativeData();
    drag(cx, P.left() + P.width() + 30);
    // The spies are never cleared, so the counts add up over the whole test.
    ASSERT_EQ(convergence.count(), 2);
    EXPECT_DOUBLE_EQ(convergence[1][0].toDouble(), 0.0);

    relativeData();
    const int sx = window_.depthToX(0.8);
    drag(sx - 6, P.left() + P.width() / 4);
    ASSERT_EQ(structure.count(), 1);
    // A quarter of the way from the left is depth 0.75. The line jumps to the pointer instead of
    // keeping the six-pixel grab offset, which would miss this one-pixel tolerance.
    EXPECT_NEAR(structure[0][0].toDouble(), 0.75, 1.0 / P.width());

    // Seven pixels from both lines: no drag.
    relativeData();
    QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx + 7, y));
    EXPECT_EQ(window_.dragLine(), 0);
    QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx + 40, y));
    EXPECT_EQ(convergence.count(), 2);
    // A hidden line cannot be grabbed; the other one under the same test can.
    window_.findChild<QCheckBox*>(QStringLiteral("convergenceBox"))->setChecked(false);
    QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx, y));
    EXPECT_EQ(window_.dragLine(), 0);
    QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx, y));
    window_.findChild<QCheckBox*>(QStringLiteral("convergenceBox"))->setChecked(true);

    relativeData(true);
    EXPECT_TRUE(picture().save(screenshotPath("sdd_window_relative.png")));
}

TEST_F(Sdd, RealModeDragsThroughTheFit)
{
    realData(0.0);
    QSignalSpy convergence(&window_, &SddWindow::convergenceChanged);
    const QRect P = window_.plotRect();
    // Depth 0.5 is 100 pc on the fit: 100 / 950 of the axis.
    const int cx = window_.depthToX(0.5);
    EXPECT_EQ(cx, P.left() + int(P.width() * (100.0 / 950.0)));
    // The fit gives 10^(3 - 2 * 0) = 1000 pc, beyond 950, and -1 marks a depth with no position on
    // the axis.
    EXPECT_EQ(window_.depthToX(0.0), -1);  // 1000 pc lies past the axis
    drag(cx, P.left() + int(P.width() * (10.0 / 950.0)));
    ASSERT_EQ(convergence.count(), 1);
    // The fit is inverted on the way back: 10 pc gives (3 - log10(10)) / 2 = 1.0.
    EXPECT_NEAR(convergence[0][0].toDouble(), 1.0, 0.01);

    // Without a fit the lines cannot be dragged.
    std::vector<float> depths(100, 0.5f);
    window_.setData(depths, 0.5, 0.75, tenToThousand(), false, 0.0, 0.0, -1.0, {}, 0.0);
    // Real mode survives the loss of the fit, since it needs only the distances.
    ASSERT_TRUE(window_.realMode());
    QTest::mousePress(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx, P.center().y()));
    EXPECT_EQ(window_.dragLine(), 0);
    QTest::mouseRelease(&window_, Qt::LeftButton, Qt::NoModifier, QPoint(cx, P.center().y()));
    EXPECT_EQ(convergence.count(), 1);
}

TEST_F(Sdd, EqualDepthCurveDoesNotRepaint)
{
    const std::vector<float> curve = {0.1f, 0.5f, 1.0f, 0.4f};
    window_.setDepthValues(curve);
    // Lets paints still pending from showing the window and from the first curve happen now, so
    // that the count taken next is settled.
    QApplication::processEvents();
    const int paints = window_.paints;
    window_.setDepthValues(curve);
    QApplication::processEvents();
    EXPECT_EQ(window_.paints, paints);
    window_.setDepthValues({0.1f, 0.5f, 1.0f});
    QApplication::processEvents();
    EXPECT_GT(window_.paints, paints);
}

TEST_F(Sdd, NoStarsSaysSo)
{
    window_.setData({}, -1, -1, {}, false, 0, 0, -1, {}, 0);
    const QImage img = picture();
    const QRect P = window_.plotRect();
    int text = 0;  // light pixels of the message inside the plot
    for (int y = P.top(); y < P.bottom(); ++y)
        for (int x = P.left(); x < P.right(); ++x)
            text += img.pixelColor(x, y).red() > 120;
    EXPECT_GT(text, 50);
    EXPECT_EQ(window_.titleText(), QStringLiteral("0 stars"));
}

TEST_F(Sdd, ObjectLookupSendsTheTypedText)
{
    QSignalSpy lookup(&window_, &SddWindow::objectLookupRequested);
    window_.setObjectQuery(QStringLiteral(" M 31 "));
    auto* box = window_.findChild<QLineEdit*>(QStringLiteral("objectBox"));
    window_.findChild<QPushButton*>(QStringLiteral("showObjectButton"))->click();
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(lookup.count(), 2);
    // The spaces around the name must survive: the window passes the text on untrimmed, both from
    // the button and from the Return key.
    EXPECT_EQ(lookup[0][0].toString(), QStringLiteral(" M 31 "));
    EXPECT_EQ(lookup[1][0].toString(), QStringLiteral(" M 31 "));
    window_.setLookupResult(QStringLiteral("Object not found: M 31"), false);
    EXPECT_EQ(box->styleSheet(), QStringLiteral("border: 1px solid #b04040;"));
    EXPECT_EQ(box->toolTip(), QStringLiteral("Object not found: M 31"));
    window_.setLookupResult(QStringLiteral("M 31"), true);
    EXPECT_EQ(box->styleSheet(), QStringLiteral("border: 1px solid #2a8a2a;"));
    EXPECT_EQ(window_.windowTitle(), QStringLiteral("Star Distance Distribution"));
    // Closing this window must not count towards ending the application.
    EXPECT_FALSE(window_.testAttribute(Qt::WA_QuitOnClose));
}

} // namespace
