// The gradient direction dial: angle wrapping, the press / drag / release
// reports, what a centre press and other buttons do, and its picture.
#include "editors/gradient_angle_dial.h"

#include "tests/app/app_test_support.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call of the dial's callback as it arrived: the angle in degrees and whether the drag was
// still going on at that moment.
struct Report {
    double angle;
    bool dragging;
};

// A dial that logs its callbacks in order. The callback captures this, so a fixture has to stay
// where it was built. Tests make a fresh one for each case, so counts start from zero.
struct DialFixture {
    GradientAngleDial dial;
    std::vector<Report> reports;
    DialFixture() {
        dial.onAngle = [this](double a, bool d) { reports.push_back({a, d}); };
    }
};

// The middle of the 56 by 56 widget. The pointer positions used below lie 22 pixels from it along
// one or both axes.
const QPoint kCentre(28, 28);

TEST(GradientAngleDial, SetAngleWrapsIntoOneTurnWithoutCallingBack) {
    struct Case {
        double in;
        double stored;
    };
    // Whole turns are added or removed: -90 + 360 = 270 and 725 - 720 = 5. A full turn in either
    // direction becomes 0, so 360 itself is not a stored value.
    const Case cases[] = {{-90.0, 270.0}, {725.0, 5.0}, {360.0, 0.0}, {-720.0, 0.0}, {45.5, 45.5}};
    for (const Case& c : cases) {
        DialFixture f;
        f.dial.setAngle(c.in);
        EXPECT_NEAR(f.dial.angle(), c.stored, 1e-9) << c.in;
        EXPECT_TRUE(f.reports.empty());
    }
}

TEST(GradientAngleDial, BuildsAtItsFixedSize) {
    GradientAngleDial dial;
    EXPECT_EQ(dial.size(), QSize(56, 56));
    EXPECT_EQ(dial.sizeHint(), QSize(56, 56));
    EXPECT_EQ(dial.angle(), 0.0);
    EXPECT_FALSE(dial.isDragging());
    EXPECT_TRUE(dial.toolTip().contains("from Near to Far"));
}

TEST(GradientAngleDial, ClickGivesTheDirectionOfThePointer) {
    struct Case {
        QPoint at;
        double angle;
    };
    // Widget y grows downwards, so a point below the centre is 90 and one above it 270. Equal
    // offsets of 22 and 22 give 45.
    const Case cases[] = {{{28, 50}, 90.0}, {{6, 28}, 180.0}, {{50, 28}, 0.0}, {{28, 6}, 270.0}, {{50, 50}, 45.0}};
    for (const Case& c : cases) {
        DialFixture f;
        // 123 is none of the expected angles, so a match can come from the click alone.
        f.dial.setAngle(123.0);
        QTest::mouseClick(&f.dial, Qt::LeftButton, {}, c.at);
        EXPECT_NEAR(f.dial.angle(), c.angle, 1e-9) << c.at.x() << "," << c.at.y();
        // The press and the release report once each. The count is asserted because the next lines
        // index into the list.
        ASSERT_EQ(f.reports.size(), 2u);
        EXPECT_TRUE(f.reports[0].dragging);
        EXPECT_FALSE(f.reports[1].dragging);
        EXPECT_FALSE(f.dial.isDragging());
    }
}

TEST(GradientAngleDial, DragReportsEveryStepThenTheReleaseWithoutDragging) {
    DialFixture f;
    QTest::mousePress(&f.dial, Qt::LeftButton, {}, QPoint(50, 28));
    QTest::mouseMove(&f.dial, QPoint(28, 50));
    QTest::mouseMove(&f.dial, QPoint(6, 28));
    QTest::mouseRelease(&f.dial, Qt::LeftButton, {}, QPoint(6, 28));
    ASSERT_EQ(f.reports.size(), 4u);
    // The press reports 0, the two moves 90 and 180, and the release repeats 180 with the flag
    // cleared.
    const double angles[] = {0.0, 90.0, 180.0, 180.0};
    const bool dragging[] = {true, true, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(f.reports[i].angle, angles[i], 1e-9) << i;
        EXPECT_EQ(f.reports[i].dragging, dragging[i]) << i;
    }
    // Without a held button a move is not a drag.
    QTest::mouseMove(&f.dial, QPoint(28, 6));
    // The pointer now lies in the direction 270, yet the count and the angle stay where the
    // release left them.
    EXPECT_EQ(f.reports.size(), 4u);
    EXPECT_NEAR(f.dial.angle(), 180.0, 1e-9);
}

// At the exact centre the offset is zero and has no direction, so the press keeps the 30 degrees
// but still arms the drag. The next move, straight down, then reports 90.
TEST(GradientAngleDial, CentrePressStartsADragButReportsNothing) {
    DialFixture f;
    f.dial.setAngle(30.0);
    QTest::mousePress(&f.dial, Qt::LeftButton, {}, kCentre);
    EXPECT_TRUE(f.dial.isDragging());
    EXPECT_TRUE(f.reports.empty());
    EXPECT_NEAR(f.dial.angle(), 30.0, 1e-9);
    QTest::mouseMove(&f.dial, QPoint(28, 50));
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_NEAR(f.reports[0].angle, 90.0, 1e-9);
    EXPECT_TRUE(f.reports[0].dragging);
}

TEST(GradientAngleDial, ReleaseOnTheCentreStillEndsTheDrag) {
    DialFixture f;
    QTest::mousePress(&f.dial, Qt::LeftButton, {}, QPoint(50, 28));
    QTest::mouseMove(&f.dial, QPoint(28, 50));
    QTest::mouseRelease(&f.dial, Qt::LeftButton, {}, kCentre);
    // One report each for press, move and release. A release without a direction must still
    // report, or a listener would go on believing the drag is live.
    ASSERT_EQ(f.reports.size(), 3u);
    EXPECT_FALSE(f.dial.isDragging());
    // The last report ends the drag and keeps the angle the drag reached.
    EXPECT_FALSE(f.reports.back().dragging);
    EXPECT_NEAR(f.reports.back().angle, 90.0, 1e-9);
    EXPECT_NEAR(f.dial.angle(), 90.0, 1e-9);
}

TEST(GradientAngleDial, OtherButtonsDoNothing) {
    DialFixture f;
    for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
        // A left press here would give 90, so the angle of 0 at the end shows that the position
        // was not taken.
        QTest::mousePress(&f.dial, b, {}, QPoint(28, 50));
        QTest::mouseRelease(&f.dial, b, {}, QPoint(28, 50));
    }
    EXPECT_TRUE(f.reports.empty());
    EXPECT_FALSE(f.dial.isDragging());
    EXPECT_EQ(f.dial.angle(), 0.0);
}

TEST(GradientAngleDial, ArrowPointsAtTheHeldAngle) {
    GradientAngleDial dial;
    const QColor arrow(124, 182, 255);
    const QColor disc(58, 58, 62);
    // R = 24; a point two thirds along the arrow, for the angle and for the
    // opposite direction.
    auto pixel = [&](double degrees) {
        // Divides by 180 / pi to get radians. For 90 degrees the sample lands at (28, 40), 12
        // pixels below the centre.
        const double a = degrees / 57.29577951308232;
        const QImage picture = dial.grab().toImage();
        return picture.pixelColor(int(28 + 12 * std::cos(a)), int(28 + 12 * std::sin(a)));
    };
    for (double angle : {0.0, 90.0, 200.0}) {
        dial.setAngle(angle);
        EXPECT_EQ(pixel(angle), arrow) << angle;
        EXPECT_EQ(pixel(angle + 180.0), disc) << angle;
    }
    // Writes a picture for people to look at; the test checks nothing about it.
    dial.setAngle(135.0);
    dial.grab().save(screenshotPath("gradient_angle_dial.png"));
}

} // namespace
