// The two value-collecting dialogs: seeds, the spin boxes' limits, the
// confirm and cancel buttons, and Browse through the dialog seam.
#include "windows/load_starless_stars_dialog.h"
#include "windows/scc_dialog.h"

#include "app/dialogs.h"
#include "tests/app/app_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives each dialog without exec(): a test builds it, finds its children by type or object name,
// sends clicks and key presses, then reads the getters and result(). Standard buttons are fetched
// by role, so Ok is found whether it reads "Convert" or "Load". File choosers are answered from a
// scripted queue, and an answer has to be pushed before the Browse click that uses it.
QPushButton* button(QDialog& d, QDialogButtonBox::StandardButton which)
{
    return d.findChild<QDialogButtonBox*>()->button(which);
}

TEST(SccDialog, SeedsBothSizesAndReturnsThemOnConvert)
{
    SccDialog d(6000, 4000, nullptr);
    EXPECT_EQ(d.windowTitle(), "Script Coordinates Converter");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.scriptWidth(), 6000);
    EXPECT_EQ(d.scriptHeight(), 4000);
    EXPECT_EQ(d.newWidth(), 6000);
    EXPECT_EQ(d.newHeight(), 4000);
    EXPECT_EQ(button(d, QDialogButtonBox::Ok)->text(), "Convert");
    d.show();
    auto* newWidth = d.findChild<QSpinBox*>("newWidth");
    // Selecting first makes the typed digits replace the seeded 6000; otherwise they would be
    // inserted beside it and the value would not be 3000.
    newWidth->selectAll();
    QTest::keyClicks(newWidth, "3000");
    button(d, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.newWidth(), 3000);
    // Only the new width was edited, so the script width must still hold its seed.
    EXPECT_EQ(d.scriptWidth(), 6000);
}

TEST(SccDialog, BoxesKeepSizesWithinOneToAMillionPixels)
{
    struct Case {
        int seed;
        int shown;
    };
    // Seeds at and beyond both limits: -50 becomes 1, 2000000 becomes 1000000, and the limits
    // themselves pass unchanged.
    for (const Case c : {Case{0, 1}, {-50, 1}, {1, 1}, {1000000, 1000000}, {2000000, 1000000}}) {
        SccDialog d(c.seed, c.seed, nullptr);
        EXPECT_EQ(d.scriptWidth(), c.shown) << c.seed;
        EXPECT_EQ(d.newHeight(), c.shown) << c.seed;
    }
    SccDialog d(100, 100, nullptr);
    for (QSpinBox* box : d.findChildren<QSpinBox*>()) {
        EXPECT_EQ(box->minimum(), 1);
        EXPECT_EQ(box->maximum(), 1000000);
        EXPECT_EQ(box->suffix(), " px");
    }
    d.show();
    auto* box = d.findChild<QSpinBox*>("scriptHeight");
    box->selectAll();
    QTest::keyClicks(box, "0");
    // Leaving the box ends the edit, which is when a spin box replaces unfinished text such as 0
    // with a value in range.
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_GE(d.scriptHeight(), 1) << "typed values are clamped";
    button(d, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(LoadStarlessStarsDialog, BrowseFillsARowAndCancelKeepsIt)
{
    clearSettings();
    Dialogs::ScriptedAnswerer answers;
    LoadStarlessStarsDialog d(nullptr);
    EXPECT_EQ(d.windowTitle(), "Load Stars + Starless");
    EXPECT_TRUE(d.starlessPath().isEmpty());
    EXPECT_TRUE(d.starsPath().isEmpty());
    EXPECT_EQ(button(d, QDialogButtonBox::Ok)->text(), "Load");
    auto* starless = d.findChild<QLineEdit*>("starlessPath");
    auto* stars = d.findChild<QLineEdit*>("starsPath");
    EXPECT_GE(starless->minimumWidth(), 360);

    // The outer spaces would expose trimming, both in the getter and in the directory handed to
    // the chooser.
    starless->setText(" /data/typed starless.tif ");
    answers.push(Dialogs::Answer::cancel());
    d.findChild<QPushButton*>("starlessPathBrowse")->click();
    EXPECT_EQ(d.starlessPath(), " /data/typed starless.tif ") << "kept as typed, not trimmed";

    answers.push(Dialogs::Answer::file("/data/M42 stars.xisf"));
    d.findChild<QPushButton*>("starsPathBrowse")->click();
    EXPECT_EQ(d.starsPath(), "/data/M42 stars.xisf");
    EXPECT_EQ(stars->text(), "/data/M42 stars.xisf");

    // Questions are recorded in click order, and the size is asserted because the next lines index
    // the list. Each chooser starts from its own row's text, hence the empty directory for the
    // untouched stars row.
    ASSERT_EQ(answers.asked().size(), 2);
    EXPECT_EQ(answers.asked()[0].kind, Dialogs::Kind::OpenFile);
    EXPECT_EQ(answers.asked()[0].title, "Select Image");
    EXPECT_EQ(answers.asked()[0].directory, " /data/typed starless.tif ");
    EXPECT_EQ(answers.asked()[0].filter, "Images (*.xisf *.png *.jpg *.jpeg *.tif *.tiff *.bmp);;All files (*)");
    EXPECT_EQ(answers.asked()[1].directory, "");
}

TEST(LoadStarlessStarsDialog, AcceptsWithEmptyFieldsAndRejectsOnCancel)
{
    LoadStarlessStarsDialog a(nullptr);
    a.show();
    // Neither path is filled, so this shows that Ok accepts without checking the fields.
    button(a, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(a.result(), QDialog::Accepted) << "the caller warns about empty paths";
    LoadStarlessStarsDialog b(nullptr);
    b.show();
    b.findChild<QLineEdit*>("starsPath")->setText("x.png");
    button(b, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(b.result(), QDialog::Rejected);
}

} // namespace
