// Collapsible sections: settings key, remembered state, signals, height
// limit, the always-usable arrow and sections that never touch settings.
#include "app/collapsible_group_box.h"
#include "tests/app/app_test_support.h"

#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Drives real boxes through their constructor, setCollapsed and clicks on the arrow, then checks
// the signals, geometry and stored values that result. The settings store is the state the boxes
// share: a persisting box writes to it when its state changes and reads it back when constructed,
// so destroying one box and building another under the same key stands in for a restart. The tests
// count on an empty store at their start, which the fixture provides.
class Collapsible : public testing::Test {
protected:
    // Without this, a state stored by one test would be read by another, and the check that no
    // keys exist at all would depend on test order.
    void SetUp() override { clearSettings(); }
};

TEST_F(Collapsible, KeysKeepOnlyLettersAndDigitsOfTheTitle) {
    struct Case { const char* title; const char* key; };
    // Spaces, hyphens, brackets and exclamation marks drop out while letter case and digits stay,
    // so the first two titles share one key and the third becomes DepthAI2.
    for (const Case& c : {Case{"Star detection", "ui/section/Stardetection/collapsed"},
                          Case{"Star-detection!", "ui/section/Stardetection/collapsed"},
                          Case{"Depth (AI) 2", "ui/section/DepthAI2/collapsed"}}) {
        // The third argument is the state used when nothing is stored; the fourth turns reading
        // and writing of settings on.
        CollapsibleGroupBox box(c.title, nullptr, false, true);
        EXPECT_EQ(box.sectionKey(), c.key);
    }
}

TEST_F(Collapsible, StateIsRememberedAndSharedByTitlesDifferingInPunctuation) {
    {
        CollapsibleGroupBox box("Star detection", nullptr, false, true);
        EXPECT_FALSE(box.isCollapsed());
        QSignalSpy spy(&box, &CollapsibleGroupBox::collapsedChanged);
        box.show();
        QTest::mouseClick(box.collapseButton(), Qt::LeftButton);
        EXPECT_TRUE(box.isCollapsed());
        ASSERT_EQ(spy.count(), 1);
        EXPECT_TRUE(spy[0][0].toBool());
        EXPECT_TRUE(QSettings().value("ui/section/Stardetection/collapsed").toBool());
    }
    // This title also reduces to Stardetection. Its default is open, so a collapsed state here can
    // only have come from the store.
    CollapsibleGroupBox again("Star: detection", nullptr, false, true);
    EXPECT_TRUE(again.isCollapsed());
    EXPECT_EQ(again.collapseButton()->arrowType(), Qt::RightArrow);
    // A remembered open state beats a collapsed default.
    again.setCollapsed(false);
    CollapsibleGroupBox third("Star detection", nullptr, true, true);
    EXPECT_FALSE(third.isCollapsed());
}

TEST_F(Collapsible, SettingTheCurrentStateDoesNothing) {
    CollapsibleGroupBox box("Quiet", nullptr, true, true);
    QSignalSpy spy(&box, &CollapsibleGroupBox::collapsedChanged);
    // The default already made the box collapsed, so this is no change and must leave neither a
    // signal nor a stored key. A stored key would count as a remembered state and override the
    // default next time.
    box.setCollapsed(true);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(box.sectionKey()));  // nor written by the constructor
}

TEST_F(Collapsible, CollapsedHeightIsOneLineAndContentHides) {
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    auto* boxPtr = new CollapsibleGroupBox("Rows", &panel, false, false);
    CollapsibleGroupBox& box = *boxPtr;
    column->addWidget(boxPtr);
    column->addStretch();
    for (int i = 0; i < 8; ++i) box.contentLayout()->addWidget(new QLabel("row", &box));
    panel.resize(300, 600);
    panel.show();
    QCoreApplication::processEvents();
    const int openHeight = box.sizeHint().height();
    box.setCollapsed(true);
    // The limit follows the font: with a font height of 16 the collapsed box may be at most 30
    // high.
    EXPECT_EQ(box.maximumHeight(), QFontMetrics(box.font()).height() + 14);
    EXPECT_TRUE(box.contentWidget()->isHidden());
    // The new maximum reaches the actual geometry through the parent's layout, so pending events
    // have to run before height() is compared.
    QCoreApplication::processEvents();
    EXPECT_LE(box.height(), box.maximumHeight());
    box.setCollapsed(false);
    EXPECT_EQ(box.maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_FALSE(box.contentWidget()->isHidden());
    EXPECT_GT(openHeight, QFontMetrics(box.font()).height() * 8);
    // The arrow sits in the top right corner.
    box.resize(300, box.height());
    // With a width of 300 the arrow starts at x = 278, so it has to be placed anew when the box is
    // resized.
    EXPECT_EQ(box.collapseButton()->geometry().topLeft(), QPoint(300 - 16 - 6, 3));
}

TEST_F(Collapsible, ArrowStaysUsableWhenEveryControlIsDisabled) {
    CollapsibleGroupBox box("Locked", nullptr, false, false);
    box.contentLayout()->addWidget(new QLabel("x", &box));
    // What a panel does to lock a section: disable each of its widgets.
    for (QWidget* w : box.findChildren<QWidget*>()) w->setEnabled(false);
    // findChildren searches recursively, so nested widgets are disabled too, yet the arrow must
    // come out enabled or a locked section could not be opened or closed.
    EXPECT_TRUE(box.collapseButton()->isEnabled());
    box.show();
    QTest::mouseClick(box.collapseButton(), Qt::LeftButton);
    EXPECT_TRUE(box.isCollapsed());
}

TEST_F(Collapsible, WithoutPersistNothingIsReadOrWritten) {
    QSettings().setValue("ui/section/Interface/collapsed", true);
    CollapsibleGroupBox box("Interface", nullptr, false, false);
    EXPECT_FALSE(box.isCollapsed());
    box.setCollapsed(true);
    box.setCollapsed(false);
    // The planted value is true while the box ends open. Had either call written its state, the
    // last write would have left false here.
    EXPECT_TRUE(QSettings().value("ui/section/Interface/collapsed").toBool());
    QSettings().remove("ui/section/Interface/collapsed");
    box.setCollapsed(true);
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

} // namespace
