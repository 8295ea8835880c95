// The video export options dialog driven as a user would: its combos, spin
// boxes and buttons, with the settings in a temporary store.
#include "mainwindow/export_dialog.h"
#include "tests/app/app_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Clicks the real button, so the dialog's own button wiring is tested along with what it does on
// OK or Cancel. If the box is missing, the ASSERT leaves this helper but not the calling test.
void press(ExportDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// Selecting all first makes the digits replace the old value; otherwise they would be added to it.
// The keys arrive one at a time, so a linked box may see shorter numbers on the way and has to be
// right after the last digit.
void type(QSpinBox* box, int value) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
}

// Works for a combo backed by a QStandardItemModel and reads as disabled for another model. The
// row must exist, because item() returns null outside the model.
bool itemEnabled(QComboBox* combo, int row) {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    return model && model->item(row)->isEnabled();
}

}  // namespace

TEST(ExportDialog, StoredSizeIndexOutsideTheListOpensOriginal) {
    // 9 and -1 are out of range and fall back to row 0. 3 is a valid row and has to survive, which
    // shows that the fallback does not catch good values too.
    for (int stored : {9, -1, 3}) {
        clearSettings();
        QSettings().setValue(QStringLiteral("export/sizeIndex"), stored);
        ExportDialog dialog(false, 0, 1.5);
        EXPECT_EQ(dialog.sizeCombo()->currentIndex(), stored == 3 ? 3 : 0) << stored;
        // The width box opens up with the custom size, and neither row 0 nor row 3 is that.
        EXPECT_EQ(dialog.widthSpin()->isEnabled(), false);
    }
}

TEST(ExportDialog, GifDisablesPackedLayoutsAndTurnsTopBottomIntoAnaglyph) {
    clearSettings();
    ExportDialog dialog(false, 0, 1.5);
    dialog.show();
    dialog.stereoCombo()->setCurrentIndex(dialog.stereoCombo()->findData(int(Stereo3dFormat::TopBottom)));
    const QString mp4Hint = dialog.hintLabel()->text();
    EXPECT_FALSE(mp4Hint.contains(QStringLiteral("never upscaled"))) << "the fit does scale small frames up";
    dialog.formatCombo()->setCurrentIndex(1);
    EXPECT_EQ(dialog.stereoCombo()->currentData().toInt(), int(Stereo3dFormat::Anaglyph));
    // Rows 0 and 1 stay usable for GIF and rows 2 to 4 are greyed out. The chosen top-bottom
    // layout is among those, so the dialog has to move the choice itself.
    for (int row = 0; row < 5; ++row) EXPECT_EQ(itemEnabled(dialog.stereoCombo(), row), row < 2) << row;
    EXPECT_TRUE(dialog.hintLabel()->text().startsWith(QStringLiteral("GIF is widely compatible")));
    dialog.formatCombo()->setCurrentIndex(0);
    for (int row = 0; row < 5; ++row) EXPECT_TRUE(itemEnabled(dialog.stereoCombo(), row)) << row;
    // Going back to the first format enables the rows again but does not bring top-bottom back.
    EXPECT_EQ(dialog.stereoCombo()->currentData().toInt(), int(Stereo3dFormat::Anaglyph)) << "the choice stays";
    EXPECT_EQ(dialog.hintLabel()->text(), mp4Hint);
}

TEST(ExportDialog, AspectLinkFollowsTypingAndEvenSidesAreReturned) {
    clearSettings();
    ExportDialog dialog(false, 0, 1.5);
    dialog.show();
    // Row 8 is the custom size, the choice that enables the side boxes.
    dialog.sizeCombo()->setCurrentIndex(8);
    ASSERT_TRUE(dialog.widthSpin()->isEnabled());
    ASSERT_TRUE(dialog.keepAspectCheck()->isChecked());
    struct Case {
        bool width;
        int typed;
        int otherSide;
    };
    // The aspect is 1.5: 1000 / 1.5 = 666.7, shown as 667, and the other way 16 * 1.5 = 24. The
    // odd 667 shows that the boxes are not forced to even numbers while typing.
    for (const Case& c : {Case{true, 1000, 667}, Case{false, 16, 24}}) {
        type(c.width ? dialog.widthSpin() : dialog.heightSpin(), c.typed);
        EXPECT_EQ((c.width ? dialog.heightSpin() : dialog.widthSpin())->value(), c.otherSide) << c.typed;
    }
    // Unlinked, each side keeps its own odd value until it is returned.
    dialog.keepAspectCheck()->setChecked(false);
    type(dialog.widthSpin(), 1919);
    type(dialog.heightSpin(), 1081);
    EXPECT_EQ(dialog.widthSpin()->value(), 1919);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog.accepted);
    // Odd sides go down to the next even number on OK: 1919 becomes 1918 and 1081 becomes 1080.
    EXPECT_EQ(dialog.width, 1918);
    EXPECT_EQ(dialog.height, 1080);
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("export/customW")).toInt(), 1919) << "stored as shown";
    EXPECT_EQ(settings.value(QStringLiteral("export/sizeIndex")).toInt(), 8);
    EXPECT_FALSE(settings.value(QStringLiteral("export/keepAspect")).toBool());
}

TEST(ExportDialog, TheSavedFrameRateWinsOverTheCallersDefault) {
    clearSettings();
    {
        ExportDialog first(false, 30, 1.5);
        EXPECT_EQ(first.windowTitle(), QStringLiteral("Export Parallax Motion"));
        EXPECT_EQ(first.fpsSpin()->value(), 30);
        first.fpsSpin()->setValue(12);
        first.sizeCombo()->setCurrentIndex(3);
        press(first, QDialogButtonBox::Ok);
        EXPECT_EQ(first.fps, 12);
        // The preset is returned whole although the image's aspect is 1.5; fitted to that, 1080
        // high would be 1620 wide.
        EXPECT_EQ(first.width, 1920);
        EXPECT_EQ(first.height, 1080);
    }
    // The caller now offers 50, but the 12 accepted above was saved and is shown.
    ExportDialog second(false, 50, 1.5);
    EXPECT_EQ(second.fpsSpin()->value(), 12);
    EXPECT_EQ(second.sizeCombo()->currentIndex(), 3);
}

// A flyby plays at a rate of its own: its export starts there, whatever a
// parallax export saved, and does not change what the next parallax export
// shows. Only a flyby without a rate falls back to the saved one.
TEST(ExportDialog, AFlybysExportStartsAtTheFlybysOwnRate) {
    clearSettings();
    QSettings().setValue(QStringLiteral("export/fps"), 20);
    {
        ExportDialog flyby(true, 24, 1.5);
        EXPECT_EQ(flyby.windowTitle(), QStringLiteral("Export Flyby"));
        EXPECT_EQ(flyby.fpsSpin()->value(), 24);
        flyby.sizeCombo()->setCurrentIndex(3);
        press(flyby, QDialogButtonBox::Ok);
        EXPECT_EQ(flyby.fps, 24);
    }
    // OK was pressed with 24 in the box, and the saved parallax rate is still 20.
    EXPECT_EQ(QSettings().value(QStringLiteral("export/fps")).toInt(), 20);
    EXPECT_EQ(ExportDialog(false, 30, 1.5).fpsSpin()->value(), 20);
    // A rate of 0 means the caller has none, so even a flyby takes the saved 20 here and not its
    // built-in 24.
    EXPECT_EQ(ExportDialog(true, 0, 1.5).fpsSpin()->value(), 20);
    // The other choices are still remembered across both kinds.
    EXPECT_EQ(ExportDialog(false, 30, 1.5).sizeCombo()->currentIndex(), 3);
}

TEST(ExportDialog, DefaultRatesWhenTheCallerHasNone) {
    clearSettings();
    // With an empty store and no rate from the caller, the kind of export decides: 24 for a flyby,
    // 20 for parallax.
    EXPECT_EQ(ExportDialog(true, 0, 1.0).fpsSpin()->value(), 24);
    EXPECT_EQ(ExportDialog(false, 0, 1.0).fpsSpin()->value(), 20);
}

TEST(ExportDialog, CancelWritesNothing) {
    clearSettings();
    ExportDialog dialog(false, 0, 1.5);
    dialog.show();
    dialog.formatCombo()->setCurrentIndex(1);
    dialog.fpsSpin()->setValue(7);
    // Lets pending events run, so that the picture below shows the dialog with the changes made.
    // The picture is for looking at; no check depends on it.
    QTest::qWait(0);
    dialog.grab().save(screenshotPath(QStringLiteral("export_dialog.png")));
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_FALSE(dialog.accepted);
    // The box showed 7, but the result still holds the starting 20: edits do not reach the result
    // fields on Cancel.
    EXPECT_EQ(dialog.fps, 20);
    // The store was cleared at the start, so a key found here could only have come from this
    // dialog.
    EXPECT_TRUE(QSettings().allKeys().filter(QStringLiteral("export/")).isEmpty());
}
