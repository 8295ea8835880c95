// Slider rows driven through QTest: display rule, typed values with and
// without percent display, pending edits committed from outside, enabled
// state, tool tips and label alignment.
#include "app/settings.h"
#include "app/slider_rows.h"
#include "tests/app/app_test_support.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Every row added through fraction writes into the same counter, refresher list and edit pointer.
// After a second call edit names the newer row's field, so a test with two rows has to copy the
// first pointer beforehand.
struct Panel {
    QWidget widget;
    // Must stay declared after widget: members are built in declaration order, and the layout
    // installs itself on widget, which then owns and deletes it.
    QVBoxLayout* layout = new QVBoxLayout(&widget);
    int changes = 0;
    QLineEdit* edit = nullptr;
    std::vector<std::function<void()>> refreshers;

    // Slider positions are whole hundredths: with a step of 0.01 the default 37 stands for 0.37.
    // The callback counts commits, not slider moves, which lets tests tell typing from accepting.
    QSlider* fraction(int initial = 37, const QString& tip = QString()) {
        return addFloatRow(layout, "Strength", 0, 100, initial, 0.01, 2, &widget,
                           [this] { ++changes; }, true, &refreshers, tip, nullptr, &edit);
    }
};

class SliderRows : public testing::Test {
protected:
    // The percent choice is a stored setting that tests switch off and on, so it is wiped to keep
    // one test's choice from reaching the next.
    void SetUp() override { clearSettings(); }
};

TEST_F(SliderRows, FractionRowsShowPercentOrRawValueByTheSetting) {
    Panel p;
    QSlider* s = p.fraction();
    EXPECT_EQ(p.edit->text(), "37%");
    setShowPercent(false);
    // The row left its update function in this list; running it rewrites the field after the
    // setting has changed.
    for (auto& r : p.refreshers) r();
    EXPECT_EQ(p.edit->text(), "0.37");
    EXPECT_EQ(formatRowValue(0.375, 3), "0.375");
    setShowPercent(true);
    // 37.5 rounds up to 38, and the three decimals asked for apply to the raw form only.
    EXPECT_EQ(formatRowValue(0.375, 3), "38%");
    EXPECT_EQ(s->orientation(), Qt::Horizontal);
    EXPECT_TRUE(p.edit->property("sliderEdit").toBool());
    EXPECT_EQ(p.edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(p.edit->width(),
              QFontMetrics(p.edit->font()).horizontalAdvance("0000") + 16);

    // Rows of one decimal and without the percent flag never show "%".
    QLineEdit* plain = nullptr;
    // Percent display is still on here, so the plain text is owed to the false flag and not to the
    // setting. Position -125 times 0.1 gives -12.5.
    addFloatRow(p.layout, "Angle", -900, 900, -125, 0.1, 1, &p.widget, [] {}, false, nullptr,
                QString(), nullptr, &plain);
    EXPECT_EQ(plain->text(), "-12.5");
}

TEST_F(SliderRows, TypingMovesTheSliderAndCommitsOnlyOnEnter) {
    struct Case { bool percentShown; const char* typed; int position; };
    // With percent shown, a bare "50" means the same as "50%"; otherwise the number is the raw
    // value. Results outside the range are held to its ends (250 to 100, -3 to 0), and 0.125 is
    // position 12.5, which rounds up to 13.
    for (const Case& c : {Case{true, "50%", 50}, Case{true, "50", 50}, Case{false, "0.5", 50},
                          Case{true, "250", 100}, Case{true, "-3", 0}, Case{false, "0.125", 13},
                          Case{false, "-0.125", 0}}) {
        SCOPED_TRACE(c.typed);
        setShowPercent(c.percentShown);
        Panel p;
        // The start position 10 equals none of the expected positions, so a match proves that
        // typing moved the slider.
        QSlider* s = p.fraction(10);
        p.widget.show();
        p.edit->setFocus();
        // With the old text selected, the first key replaces it; otherwise the digits would be
        // added to "10%" or "0.10".
        p.edit->selectAll();
        QTest::keyClicks(p.edit, c.typed);
        EXPECT_EQ(s->value(), c.position);
        EXPECT_EQ(p.changes, 0);
        // The slider has already moved while the callback has not run; this property marks that
        // gap until Enter closes it.
        EXPECT_TRUE(s->property("qvPendingEdit").toBool());
        QTest::keyClick(p.edit, Qt::Key_Return);
        EXPECT_EQ(p.changes, 1);
        EXPECT_FALSE(s->property("qvPendingEdit").toBool());
        // Enter rewrites the field from the slider position, so "250" ends as "100%" and "0.125"
        // as "0.13".
        EXPECT_EQ(p.edit->text(), c.percentShown ? QString("%1%").arg(c.position)
                                                 : QString::number(c.position * 0.01, 'f', 2));
    }
}

TEST_F(SliderRows, LettersLeaveTheSliderAndEnterRestoresTheText) {
    Panel p;
    QSlider* s = p.fraction(42);
    p.widget.show();
    p.edit->setFocus();
    p.edit->selectAll();
    QTest::keyClicks(p.edit, "abc");
    EXPECT_EQ(s->value(), 42);
    // Text that is no number leaves nothing to commit, so the pending mark stays off.
    EXPECT_FALSE(s->property("qvPendingEdit").toBool());
    QTest::keyClick(p.edit, Qt::Key_Return);
    EXPECT_EQ(p.edit->text(), "42%");
    // Enter runs the callback even though the value is still 42.
    EXPECT_EQ(p.changes, 1);
}

TEST_F(SliderRows, PendingEditsAreCommittedFromOutsideOnce) {
    Panel p;
    QSlider* a = p.fraction(5);
    // Kept because the next fraction call points p.edit at the second row's field.
    QLineEdit* firstEdit = p.edit;
    QSlider* b = p.fraction(6);
    p.widget.show();
    // False means that nothing was waiting; a null root is accepted and gives the same answer.
    EXPECT_FALSE(commitPendingEdits(&p.widget));
    EXPECT_FALSE(commitPendingEdits(nullptr));
    firstEdit->setFocus();
    firstEdit->selectAll();
    QTest::keyClicks(firstEdit, "80");
    EXPECT_TRUE(a->property("qvPendingEdit").toBool());
    EXPECT_FALSE(b->property("qvPendingEdit").toBool());
    EXPECT_EQ(p.changes, 0);
    EXPECT_TRUE(commitPendingEdits(&p.widget));
    EXPECT_EQ(p.changes, 1);
    EXPECT_FALSE(a->property("qvPendingEdit").toBool());
    // The first call cleared the pending mark, so a repeat finds nothing and the callback does not
    // run twice for one edit.
    EXPECT_FALSE(commitPendingEdits(&p.widget));
    EXPECT_EQ(p.changes, 1);
}

TEST_F(SliderRows, SliderMovesCommitAtOnceButDragsOnRelease) {
    Panel p;
    QSlider* s = p.fraction(10);
    p.widget.show();
    s->setFocus();
    QTest::keyClick(s, Qt::Key_Right);
    EXPECT_EQ(s->value(), 11);
    EXPECT_EQ(p.edit->text(), "11%");
    EXPECT_EQ(p.changes, 1);
    // Setting the down state stands in for a mouse drag: the text follows each value, but the
    // callback waits for the release, so two moves add one commit.
    s->setSliderDown(true);
    s->setValue(30);
    s->setValue(31);
    EXPECT_EQ(p.edit->text(), "31%");
    EXPECT_EQ(p.changes, 1);
    s->setSliderDown(false);  // emits sliderReleased
    EXPECT_EQ(p.changes, 2);
}

TEST_F(SliderRows, TheEditFollowsTheSlidersEnabledState) {
    Panel p;
    QSlider* s = p.fraction();
    // Only the slider is switched; the field has to follow by itself, so a caller needs to handle
    // just one of the two.
    s->setEnabled(false);
    EXPECT_FALSE(p.edit->isEnabled());
    s->setEnabled(true);
    EXPECT_TRUE(p.edit->isEnabled());
}

TEST_F(SliderRows, ToolTipsAndLabelAlignment) {
    Panel p;
    QSlider* tipped = p.fraction(1, "How strong");
    QLineEdit* tippedEdit = p.edit;
    QSlider* bare = p.fraction(2);
    auto* own = new QLabel("A much longer caller label that stays out", &p.widget);
    QLineEdit* ownEdit = nullptr;
    QHBoxLayout* rowLayout = nullptr;
    // This row gets the caller's own label and a field five digits wide, where the other rows use
    // the default of four.
    makeSliderRow(p.layout, "Wide range name", 0, 10, 0, &p.widget, &ownEdit, 5, QString(),
                  &rowLayout, own);
    addFloatRow(p.layout, "Considerably longer label", 0, 10, 0, 1.0, 0, &p.widget, [] {});
    EXPECT_EQ(tipped->toolTip(), "How strong");
    EXPECT_EQ(tippedEdit->toolTip(), "How strong");
    EXPECT_TRUE(bare->toolTip().isEmpty());
    EXPECT_TRUE(p.edit->toolTip().isEmpty());
    ASSERT_NE(rowLayout, nullptr);
    EXPECT_EQ(rowLayout->itemAt(0)->widget(), own);
    EXPECT_EQ(ownEdit->width(), QFontMetrics(ownEdit->font()).horizontalAdvance("00000") + 16);

    alignRowLabels(&p.widget);
    int width = -1;
    int aligned = 0;
    for (QLabel* l : p.widget.findChildren<QLabel*>()) {
        // A label supplied by the caller carries no alignRow property and keeps its natural width,
        // so its long text cannot widen the others.
        if (l == own) {
            EXPECT_FALSE(l->property("alignRow").isValid());
            EXPECT_EQ(l->minimumWidth(), 0);
            continue;
        }
        EXPECT_TRUE(l->text().endsWith(":"));
        // The first row label sets the reference; the rest must match it, and it must be wide
        // enough for the longest text.
        if (width < 0) width = l->minimumWidth();
        EXPECT_EQ(l->minimumWidth(), width);
        EXPECT_GE(width, l->sizeHint().width());
        ++aligned;
    }
    // Two "Strength" labels and the longer one; the caller's label is skipped above.
    EXPECT_EQ(aligned, 3);
    EXPECT_GT(width, 0);
}

} // namespace
