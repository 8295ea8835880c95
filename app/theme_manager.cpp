/*
 * Turns three stored choices, a mode and two colours, into one look for the running application.
 * init loads them and calls apply; the setters that keep a choice change the field, call apply and
 * then save. apply settles light or dark through isDark, installs the palette, writes glyph images
 * when dark, sets a stylesheet that names those files and emits themeChanged. It returns at once
 * when no QApplication exists. The platform palette is copied on the first apply, before the
 * program's own replaces it, and isDark depends on that copy.
 */
#include "app/theme_manager.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QSvgRenderer>

ThemeManager* ThemeManager::instance() {
    static ThemeManager* manager = new ThemeManager();  // lives until the program ends
    return manager;
}

void ThemeManager::init() {
    load();
    apply();
    // Qt 6.4 has no colour-scheme signal; a platform palette change after
    // start-up is not followed (the platform palette is read once).
}

void ThemeManager::load() {
    QSettings s;
    mode_ = s.value("theme/mode", 0).toInt();
    // A missing key falls back to the default name, and text that QColor cannot parse falls back
    // through the isValid test, so accent_ is valid after loading.
    const QColor accent(s.value("theme/accent", defaultAccent().name()).toString());
    accent_ = accent.isValid() ? accent : defaultAccent();
    const QColor title(
        s.value("theme/sectionTitleColor", defaultSectionTitleColor().name()).toString());
    sectionTitleColor_ = title.isValid() ? title : defaultSectionTitleColor();
}

void ThemeManager::save() const {
    QSettings s;
    s.setValue("theme/mode", mode_);
    // An invalid QColor would be named #000000 and come back as a valid black, so the default is
    // written instead. name() drops any alpha.
    s.setValue("theme/accent", (accent_.isValid() ? accent_ : defaultAccent()).name());
    s.setValue("theme/sectionTitleColor",
               (sectionTitleColor_.isValid() ? sectionTitleColor_ : defaultSectionTitleColor())
                   .name());
}

bool paletteIsDark(const QPalette& palette) {
    // lightness is the mean of the largest and smallest channel: (43, 45, 48) gives 45 and counts
    // as dark, (242, 242, 242) gives 242 and does not.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

bool isLightColor(const QColor& c) {
    // The default accent (85, 170, 255) gives 154.3 / 255 = 0.605 and counts as light; pure red
    // gives 0.299 and does not.
    return (0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue()) / 255.0 > 0.55;
}

bool ThemeManager::isDark() const {
    if (mode_ == 2) return true;
    if (mode_ == 1) return false;
    // After apply the application palette is the program's own, so asking it would only repeat the
    // last theme. The line below serves calls made before the first apply; without an application
    // the answer is light.
    if (havePlatformPalette_) return paletteIsDark(platformPalette_);
    return qApp && paletteIsDark(QGuiApplication::palette());
}

void ThemeManager::apply() {
    if (!qApp) return;
    if (!havePlatformPalette_) {
        platformPalette_ = QGuiApplication::palette();
        havePlatformPalette_ = true;
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    const bool dark = isDark();
    QPalette palette = buildPalette(dark);
    const QColor accent = accent_.isValid() ? accent_ : defaultAccent();
    const bool lightAccent = isLightColor(accent);
    // Qt 6.4 has no Accent role; Highlight carries the accent.
    palette.setColor(QPalette::All, QPalette::Highlight, accent);
    palette.setColor(QPalette::All, QPalette::HighlightedText,
                     lightAccent ? Qt::black : Qt::white);
    QApplication::setPalette(palette);

    QString check, dot, menuCheck, menuDot, arrow;
    if (dark) {
        // word is both the SVG colour and part of the file name. The default accent is light, so
        // its marks are black and go to check_black.png and dot_black.png. Menu marks keep one
        // grey whatever the accent.
        const QString word = lightAccent ? "black" : "white";
        const QString checkPath = "M2.5 6.4 L5 8.8 L9.5 3.4";
        const auto svg = [](const QString& body) {
            return QString("<svg xmlns='http://www.w3.org/2000/svg' width='12' height='12' "
                           "viewBox='0 0 12 12'>%1</svg>")
                .arg(body);
        };
        const auto stroke = [&](const QString& path, const QString& colour, const char* width) {
            return svg(QString("<path d='%1' fill='none' stroke='%2' stroke-width='%3' "
                               "stroke-linecap='round' stroke-linejoin='round'/>")
                           .arg(path, colour, QLatin1String(width)));
        };
        const auto disc = [&](const QString& colour) {
            return svg(QString("<circle cx='6' cy='6' r='2.6' fill='%1'/>").arg(colour));
        };
        check = renderGlyphPng(QString("check_%1.png").arg(word), stroke(checkPath, word, "1.6"));
        dot = renderGlyphPng(QString("dot_%1.png").arg(word), disc(word));
        menuCheck = renderGlyphPng("check_menu.png", stroke(checkPath, "#e6e6e6", "1.6"));
        menuDot = renderGlyphPng("dot_menu.png", disc("#e6e6e6"));
        arrow = renderGlyphPng("arrow_menu.png", stroke("M4.5 3 L8 6 L4.5 9", "#e6e6e6", "1.4"));
    }
    const QColor title =
        sectionTitleColor_.isValid() ? sectionTitleColor_ : defaultSectionTitleColor();
    // The glyph files must exist before this call because the stylesheet refers to them by path.
    // The signal follows last, so a receiver that calls isDark or reads the palette meets the new
    // state.
    qApp->setStyleSheet(appStyleSheet(accent, dark, title, check, dot, menuCheck, menuDot, arrow));
    emit themeChanged();
}

void ThemeManager::setMode(int mode) {
    if (mode == mode_) return;
    mode_ = mode;
    apply();
    save();
}

void ThemeManager::setModeTransient(int mode) {
    mode_ = mode;
    apply();
}

void ThemeManager::setAccent(const QColor& color) {
    // A cancelled QColorDialog returns an invalid colour, which this test drops; an unchanged
    // colour costs no restyling and no write.
    if (!color.isValid() || color == accent_) return;
    accent_ = color;
    apply();
    save();
}

void ThemeManager::setSectionTitleColor(const QColor& color) {
    if (!color.isValid() || color == sectionTitleColor_) return;
    sectionTitleColor_ = color;
    apply();
    save();
}

void ThemeManager::restoreDefaults() {
    mode_ = 0;
    accent_ = defaultAccent();
    sectionTitleColor_ = defaultSectionTitleColor();
    apply();
    save();
}

QPalette ThemeManager::defaultPalette(bool dark) { return buildPalette(dark); }

QPalette buildPalette(bool dark) {
    QPalette p;
    const auto set = [&](QPalette::ColorRole role, const QColor& d, const QColor& l) {
        p.setBrush(QPalette::All, role, dark ? d : l);
    };
    set(QPalette::Window, QColor(43, 45, 48), QColor(242, 242, 242));
    set(QPalette::WindowText, QColor(230, 230, 230), QColor(32, 32, 32));
    set(QPalette::Base, QColor(35, 36, 39), QColor(255, 255, 255));
    set(QPalette::AlternateBase, QColor(47, 49, 53), QColor(233, 233, 233));
    set(QPalette::ToolTipBase, QColor(43, 45, 48), QColor(255, 255, 255));
    set(QPalette::ToolTipText, QColor(230, 230, 230), QColor(32, 32, 32));
    set(QPalette::Text, QColor(230, 230, 230), QColor(32, 32, 32));
    set(QPalette::Button, QColor(53, 55, 59), QColor(230, 230, 230));
    set(QPalette::ButtonText, QColor(230, 230, 230), QColor(32, 32, 32));
    set(QPalette::BrightText, Qt::red, Qt::red);
    set(QPalette::Link, QColor(90, 169, 255), QColor(10, 102, 204));
    const QColor disabled = dark ? QColor(122, 122, 122) : QColor(160, 160, 160);
    // This has to follow the calls above, since they fill all colour groups including Disabled and
    // would overwrite the greys. Other roles keep the same colour when disabled.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setBrush(QPalette::Disabled, role, disabled);
    return p;
}

QString appStyleSheet(const QColor& accent, bool dark, const QColor& sectionTitle,
                      const QString& checkGlyph, const QString& radioGlyph,
                      const QString& menuCheckGlyph, const QString& menuRadioGlyph,
                      const QString& menuArrowGlyph) {
    const QString a = accent.name();
    const QString groove = dark ? "#3a3d42" : "#c9c9c9";
    const QString handle = dark ? "#000000" : "#ffffff";
    const QString groupBg = dark ? "#34363b" : "#e8e8e8";
    const QString groupBorder = dark ? "#565a60" : "#aeaeae";
    const QString editBorder = dark ? "#a6acb4" : "#000000";
    const QString editBg = dark ? "#202225" : "#ffffff";
    const QString editDisabled = dark ? "#55595f" : "#a0a0a0";

    QString css;
    // The bold weight would reach the widgets inside the box, so the last rule sets them back to
    // normal. The 10 pixel top margin is the room in which the title is placed.
    css += QString("QGroupBox{font-weight:bold;background-color:%1;border:1px solid %2;"
                   "border-radius:5px;margin-top:10px;padding:8px 6px 6px 6px;}"
                   "QGroupBox::title{subcontrol-origin:margin;subcontrol-position:top left;"
                   "left:10px;padding:0 4px;}"
                   "QGroupBox *{font-weight:normal;}")
               .arg(groupBg, groupBorder);
    // The accent fills the part below the value: left of a horizontal handle, but under a vertical
    // one, where Qt calls it add-page. Across the groove the handle measures 10 + 2 x 2 = 14
    // pixels, which equals the groove's 4 plus 5 on both sides from the negative margin.
    css += QString("QSlider:horizontal{min-height:20px;}"
                   "QSlider::groove:horizontal{height:4px;background:%1;border-radius:2px;}"
                   "QSlider::sub-page:horizontal{background:%2;border-radius:2px;}"
                   "QSlider::handle:horizontal{background:%3;border:2px solid %2;width:3px;"
                   "height:10px;margin:-5px 0;border-radius:2px;}"
                   "QSlider:vertical{min-width:20px;}"
                   "QSlider::groove:vertical{width:4px;background:%1;border-radius:2px;}"
                   "QSlider::add-page:vertical{background:%2;border-radius:2px;}"
                   "QSlider::handle:vertical{background:%3;border:2px solid %2;width:10px;"
                   "height:3px;margin:0 -5px;border-radius:2px;}")
               .arg(groove, a, handle);
    if (dark) css += QString("QGroupBox::title{color:%1;}").arg(sectionTitle.name());
    // The selector matches a dynamic property. Qt evaluates it when a widget is polished, so the
    // property has to be set before that, or the widget polished again.
    css += QString("QLineEdit[sliderEdit=\"true\"]{border:1px solid %1;border-radius:3px;"
                   "background:%2;padding:0 2px;}"
                   "QLineEdit[sliderEdit=\"true\"]:disabled{border-color:%3;color:%3;}")
               .arg(editBorder, editBg, editDisabled);
    // Styling an indicator makes Qt stop drawing its own mark, so these rules need the glyph
    // files. In the light theme they are left out and Fusion draws the indicators.
    if (dark && !checkGlyph.isEmpty()) {
        css += QString(
                   "QCheckBox::indicator,QGroupBox::indicator,QRadioButton::indicator{width:13px;"
                   "height:13px;border:1px solid #a6acb4;border-radius:3px;background:#2f3135;}"
                   "QRadioButton::indicator{border-radius:8px;}"
                   "QCheckBox::indicator:disabled,QGroupBox::indicator:disabled,"
                   "QRadioButton::indicator:disabled{border-color:#55595f;background:#2b2d30;}"
                   "QCheckBox::indicator:checked,QGroupBox::indicator:checked{border-color:%1;"
                   "background:%1;image:url(%2);}"
                   "QRadioButton::indicator:checked{border-color:%1;background:%1;image:url(%3);}"
                   "QCheckBox::indicator:indeterminate{border-color:%1;background:%1;image:none;}")
                   .arg(a, checkGlyph, radioGlyph);
        // Actions of an exclusive group get the dot and other checkable ones the check mark. The
        // 26 pixel left padding leaves space for the 16 pixel indicator.
        css += QString("QMenu{background:#2b2d30;border:1px solid #565a60;padding:4px;}"
                       "QMenu::item{background:transparent;padding:5px 28px 5px 26px;"
                       "border-radius:4px;}"
                       "QMenu::item:selected{background:%1;color:%2;}"
                       "QMenu::item:disabled{color:#6f747b;background:transparent;}"
                       "QMenu::separator{height:1px;background:#7d828a;margin:5px 10px;}"
                       "QMenu::indicator{width:16px;background:transparent;border:none;}"
                       "QMenu::indicator:non-exclusive:checked{image:url(%3);}"
                       "QMenu::indicator:exclusive:checked{image:url(%4);}"
                       "QMenu::right-arrow{image:url(%5);width:10px;height:10px;}")
                   .arg(a, isLightColor(accent) ? "#000000" : "#ffffff", menuCheckGlyph,
                        menuRadioGlyph, menuArrowGlyph);
    }
    return css;
}

QString renderGlyphPng(const QString& fileName, const QString& svg) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (base.isEmpty()) base = QDir::tempPath();
    const QString folder = base + "/glyphs";
    QDir().mkpath(folder);
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    const QString path = QDir::fromNativeSeparators(folder + "/" + fileName);
    QFile::remove(path);
    image.save(path, "PNG");
    // The path comes back whatever mkpath and save report, so it is no proof that the file was
    // written.
    return path;
}

QColor mutedTextColor(bool dark) { return dark ? QColor(208, 212, 218) : QColor(106, 111, 117); }

QString mutedLabelStyle(bool dark, int pixelSize) {
    // Size 11 in the light theme gives color:#6a6f75;font-size:11px; while 0 or less leaves the
    // font size to the widget.
    QString style = QString("color:%1;").arg(mutedTextColor(dark).name());
    if (pixelSize > 0) style += QString("font-size:%1px;").arg(pixelSize);
    return style;
}
