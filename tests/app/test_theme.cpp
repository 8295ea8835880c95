// Theme manager: modes, accent contrast, palette, stylesheet blocks, glyph
// files, saving rules, and the tool-button and muted-label helpers.
#include "app/theme_manager.h"
#include "app/tool_buttons.h"
#include "tests/app/app_test_support.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLayout>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QString glyphFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/glyphs";
}

class Theme : public testing::Test {
protected:
    // ThemeManager is one shared object whose state outlives a test, so it is set back by hand.
    // The accent and title setters may save what they change, which is why the settings are
    // cleared again at the end. Removing the glyph folder makes later file checks see only what
    // the test itself wrote.
    void SetUp() override {
        clearSettings();
        QDir(glyphFolder()).removeRecursively();
        ThemeManager* t = ThemeManager::instance();
        t->setModeTransient(0);
        t->setAccent(ThemeManager::defaultAccent());
        t->setSectionTitleColor(ThemeManager::defaultSectionTitleColor());
        clearSettings();
    }
};

TEST_F(Theme, ModesChooseTheFixedPalette) {
    ThemeManager* t = ThemeManager::instance();
    struct Case { int mode; bool dark; };
    // The offscreen platform has a light palette, so System (and any
    // unknown mode) is light here.
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{0, false}, Case{7, false}}) {
        // The transient setter applies the mode without saving it, so the loop leaves no stored
        // mode behind.
        t->setModeTransient(c.mode);
        EXPECT_EQ(t->isDark(), c.dark) << c.mode;
        const QPalette p = QApplication::palette();
        EXPECT_EQ(p.color(QPalette::Window), c.dark ? QColor(43, 45, 48) : QColor(242, 242, 242));
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text),
                  c.dark ? QColor(122, 122, 122) : QColor(160, 160, 160));
        // The highlight is the accent colour, the same in light and dark mode.
        EXPECT_EQ(p.color(QPalette::Highlight), QColor(85, 170, 255));
    }
    EXPECT_EQ(ThemeManager::defaultPalette(true).color(QPalette::Link), QColor(90, 169, 255));
    EXPECT_EQ(buildPalette(false).color(QPalette::Base), QColor(255, 255, 255));
    EXPECT_EQ(buildPalette(false).color(QPalette::BrightText), QColor(Qt::red));
}

TEST_F(Theme, AccentContrastPicksTextAndGlyphColour) {
    ThemeManager* t = ThemeManager::instance();
    // Dark mode is needed here, since light mode writes no glyph files.
    t->setModeTransient(2);
    struct Case { QColor accent; QColor text; const char* glyph; };
    // Light accents such as yellow and sky blue need black text and a black tick, while navy needs
    // white. Text and glyph must always agree, or the tick would vanish on its own background.
    for (const Case& c : {Case{QColor(255, 255, 0), Qt::black, "check_black.png"},
                          Case{QColor(85, 170, 255), Qt::black, "check_black.png"},
                          Case{QColor(0, 0, 128), Qt::white, "check_white.png"}}) {
        t->setAccent(c.accent);
        t->apply();
        EXPECT_EQ(QApplication::palette().color(QPalette::HighlightedText), c.text);
        const QString path = glyphFolder() + "/" + c.glyph;
        EXPECT_TRUE(QFileInfo(path).isFile()) << c.glyph;
        EXPECT_TRUE(qApp->styleSheet().contains("url(" + path + ")")) << c.glyph;
        QImage glyph(path);
        // A file that failed to load gives an empty image, so the test stops here before reading
        // pixels from it.
        ASSERT_EQ(glyph.size(), QSize(12, 12));
        // The tick passes through (5, 8.8): an opaque pixel of its colour there.
        const QColor mid = glyph.pixelColor(5, 8);
        EXPECT_GT(mid.alpha(), 100);
        // A red value above 128 tells the white tick from the black one, while the transparent
        // corner shows that the glyph has no background.
        EXPECT_EQ(mid.red() > 128, c.text == QColor(Qt::white));
        EXPECT_EQ(glyph.pixelColor(0, 0).alpha(), 0);
    }
    // The menu glyphs have fixed names that do not depend on the accent's contrast.
    for (const char* name : {"dot_menu.png", "check_menu.png", "arrow_menu.png"})
        EXPECT_TRUE(QFileInfo(glyphFolder() + "/" + name).isFile()) << name;
}

TEST_F(Theme, LightModeHasNoGlyphsIndicatorsMenusOrSectionTitleRule) {
    // Light mode is called with empty glyph paths, which is enough because none of its rules
    // refers to an image.
    const QString light = appStyleSheet(QColor(85, 170, 255), false, QColor(255, 248, 177), {},
                                        {}, {}, {}, {});
    const QString dark = appStyleSheet(QColor(85, 170, 255), true, QColor(255, 248, 177),
                                       "/g/c.png", "/g/d.png", "/g/mc.png", "/g/md.png", "/g/a.png");
    for (const char* marker : {"::indicator", "QMenu", "QGroupBox::title{color:"}) {
        EXPECT_FALSE(light.contains(marker)) << marker;
        EXPECT_TRUE(dark.contains(marker)) << marker;
    }
    // Colour letters of the slider and number-field blocks.
    for (const char* c : {"#c9c9c9", "#ffffff", "#e8e8e8", "#aeaeae", "#000000", "#a0a0a0"})
        EXPECT_TRUE(light.contains(c)) << c;
    for (const char* c : {"#3a3d42", "#34363b", "#565a60", "#a6acb4", "#202225", "#55595f",
                          "#fff8b1", "url(/g/mc.png)", "url(/g/a.png)"})
        EXPECT_TRUE(dark.contains(c)) << c;
    // This selector matches the sliderEdit property that slider rows set on their number fields;
    // renaming it on one side alone would lose the styling without an error.
    EXPECT_TRUE(light.contains("QLineEdit[sliderEdit=\"true\"]"));
    EXPECT_TRUE(light.contains("#55aaff"));

    // The folder was removed in SetUp, so its absence shows that applying light mode does not
    // create it.
    ThemeManager::instance()->setModeTransient(1);
    EXPECT_FALSE(QFileInfo(glyphFolder()).exists());
    EXPECT_FALSE(qApp->styleSheet().contains("url("));
}

TEST_F(Theme, SettersApplyAndSaveOnlyRealChanges) {
    ThemeManager* t = ThemeManager::instance();
    // The signal is sent on each application of the theme, so the count tells real applications
    // from ignored calls.
    QSignalSpy spy(t, &ThemeManager::themeChanged);
    t->setMode(2);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(QSettings().value("theme/mode").toInt(), 2);
    // The key is removed so that a second save would show; setting the same mode must not bring it
    // back.
    QSettings().remove("theme/mode");
    t->setMode(2);  // same mode: neither applied nor saved
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(QSettings().contains("theme/mode"));
    t->setModeTransient(2);  // applies even when unchanged, never saves
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(QSettings().contains("theme/mode"));

    t->setAccent(QColor());  // invalid: ignored
    t->setAccent(t->accent());
    EXPECT_EQ(spy.count(), 2);
    // A real change is applied and saved at once, as lower-case hex: 10, 20, 30 become 0a, 14, 1e.
    t->setAccent(QColor(10, 20, 30));
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(QSettings().value("theme/accent").toString(), "#0a141e");
    t->setSectionTitleColor(QColor(1, 2, 3));
    EXPECT_EQ(QSettings().value("theme/sectionTitleColor").toString(), "#010203");
    EXPECT_TRUE(qApp->styleSheet().contains("QGroupBox::title{color:#010203;}"));

    // Restoring writes the default values into the settings instead of removing the keys, so they
    // can be read back below.
    t->restoreDefaults();
    EXPECT_EQ(t->mode(), 0);
    EXPECT_EQ(t->accent(), QColor(85, 170, 255));
    EXPECT_EQ(QSettings().value("theme/accent").toString(), "#55aaff");
    EXPECT_EQ(QSettings().value("theme/sectionTitleColor").toString(), "#fff8b1");
}

TEST_F(Theme, LoadFallsBackOnInvalidColoursAndKeepsUnknownModes) {
    {
        QSettings s;
        // Each key is judged by itself: the unreadable accent falls back to its default without
        // costing the valid title colour, and the unknown mode number is kept.
        s.setValue("theme/mode", 7);
        s.setValue("theme/accent", "not a colour");
        s.setValue("theme/sectionTitleColor", "#123456");
    }
    ThemeManager* t = ThemeManager::instance();
    t->init();
    EXPECT_EQ(t->mode(), 7);
    // Mode 7 is treated like System, which is light on the offscreen platform.
    EXPECT_FALSE(t->isDark());
    EXPECT_EQ(t->accent(), QColor(85, 170, 255));
    EXPECT_EQ(t->sectionTitleColor(), QColor(0x12, 0x34, 0x56));
    // Saving replaces the unreadable accent with the default in use, but writes the unknown mode
    // back unchanged.
    t->save();
    EXPECT_EQ(QSettings().value("theme/accent").toString(), "#55aaff");
    EXPECT_EQ(QSettings().value("theme/mode").toInt(), 7);
}

TEST_F(Theme, MutedLabelsAndTintedIcons) {
    // A size of 0 leaves the font-size rule out, so the label keeps its own size.
    EXPECT_EQ(mutedLabelStyle(true, 0), "color:#d0d4da;");
    EXPECT_EQ(mutedLabelStyle(false, 11), "color:#6a6f75;font-size:11px;");
    EXPECT_EQ(mutedTextColor(true), QColor(208, 212, 218));
    // Matching is by exact case: the upper-case #1F2937 is replaced and the lower-case one stays.
    // Two source colours may share one result, as #1F2937 and #303030 do.
    EXPECT_EQ(tintSvgForDark("a #1F2937 b #1f2937 #303030 #0B1622 #5A2D0C #534AB7 #7F77DD"),
              QByteArray("a #c9ccd2 b #1f2937 #c9ccd2 #ffffff #d9a877 #8981e6 #a7a0f0"));

    // The fill is written in upper case because the tint for dark mode would not find it
    // otherwise.
    static const char square[] =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
        "<rect width='10' height='10' fill='#1F2937'/></svg>";
    const QImage lightIcon = toolIconPixmap(square, 16, false).toImage();
    const QImage darkIcon = toolIconPixmap(square, 16, true).toImage();
    ASSERT_EQ(lightIcon.size(), QSize(16, 16));
    // The pixel (8, 8) lies in the middle of the 16-pixel icon, away from edges that scaling could
    // blend.
    EXPECT_EQ(lightIcon.pixelColor(8, 8), QColor(0x1f, 0x29, 0x37));
    EXPECT_EQ(darkIcon.pixelColor(8, 8), QColor(0xc9, 0xcc, 0xd2));
}

TEST_F(Theme, ToolButtonsAreRegisteredAndRethemed) {
    static const char square[] =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
        "<rect width='10' height='10' fill='#1F2937'/></svg>";
    QWidget window;
    std::vector<ThemedToolButton> buttons;
    QAction action("Play");
    // Both button helpers add to the buttons list in call order, and that list is what
    // themeToolButtons later works through. The size of 28 gives an icon of 22.
    QToolButton* b = toolButton(&window, square, 28, "Play", true, buttons, &action);
    QToolButton* arrow = toolButtonDropArrow(&window, 28, "More", buttons, nullptr);
    QWidget* pair = toolButtonPair(&window, b, arrow);
    EXPECT_EQ(b->size(), QSize(28, 28));
    EXPECT_EQ(b->iconSize(), QSize(22, 22));
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(b->isCheckable());
    EXPECT_EQ(b->defaultAction(), &action);
    // The arrow keeps the full height but is narrower, and the pair has no spacing, so the two sit
    // flush against each other.
    EXPECT_EQ(arrow->size(), QSize(20, 28));
    EXPECT_EQ(arrow->iconSize(), QSize(12, 12));
    EXPECT_EQ(pair->layout()->spacing(), 0);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].iconSize, 22);
    EXPECT_TRUE(b->icon().isNull());  // icons come from themeToolButtons

    ThemeManager::instance()->setModeTransient(2);
    // Changing the mode does not recolour these buttons; the list has to be passed here after each
    // change.
    themeToolButtons(buttons);
    EXPECT_TRUE(b->styleSheet().contains("#43464c"));
    // The button shows its default action, so the tinted icon is read from the action, at the
    // centre of the 22-pixel picture.
    EXPECT_EQ(action.icon().pixmap(22, 22).toImage().pixelColor(11, 11),
              QColor(0xc9, 0xcc, 0xd2));
    EXPECT_FALSE(arrow->icon().isNull());
    ThemeManager::instance()->setModeTransient(1);
    themeToolButtons(buttons);
    EXPECT_TRUE(b->styleSheet().contains("#ebebec"));
    // The same list is themed a second time and the icon returns to its original colour, so
    // tinting starts from the SVG source and not from the last result.
    EXPECT_EQ(b->icon().pixmap(22, 22).toImage().pixelColor(11, 11), QColor(0x1f, 0x29, 0x37));
}

} // namespace
