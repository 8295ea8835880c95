// One look for the whole program: the Fusion style, a fixed light or dark
// palette with the user's accent as highlight, and one application
// stylesheet (with small glyph images for dark check marks and menus).
// Mode 0 follows the platform, 1 is Light, 2 is Dark; any other value
// behaves as 0. Colours are stored by their #rrggbb names.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

class ThemeManager : public QObject {
    Q_OBJECT
public:
    static ThemeManager* instance();

    static QColor defaultAccent() { return QColor(85, 170, 255); }
    static QColor defaultSectionTitleColor() { return QColor(255, 248, 177); }

    // Loads the settings and applies them.
    void init();
    void load();
    void save() const;
    void apply();
    bool isDark() const;

    int mode() const { return mode_; }
    QColor accent() const { return accent_; }
    QColor sectionTitleColor() const { return sectionTitleColor_; }

    void setMode(int mode);
    // Applies without saving, so the stored mode returns at the next start.
    void setModeTransient(int mode);
    void setAccent(const QColor& color);
    void setSectionTitleColor(const QColor& color);
    void restoreDefaults();

    static QPalette defaultPalette(bool dark);

signals:
    void themeChanged();

private:
    ThemeManager() = default;

    int mode_ = 0;
    QColor accent_ = defaultAccent();
    QColor sectionTitleColor_ = defaultSectionTitleColor();
    // The platform's own palette, taken before the first apply replaced it:
    // Qt 6.4 reports no colour scheme, so System mode reads its lightness.
    QPalette platformPalette_;
    bool havePlatformPalette_ = false;
};

// Whether a palette is a dark one (its window colour below mid lightness).
bool paletteIsDark(const QPalette& palette);

// (0.299 R + 0.587 G + 0.114 B) / 255 above 0.55: text on it is black.
bool isLightColor(const QColor& color);

QPalette buildPalette(bool dark);
QString appStyleSheet(const QColor& accent, bool dark, const QColor& sectionTitle,
                      const QString& checkGlyph, const QString& radioGlyph,
                      const QString& menuCheckGlyph, const QString& menuRadioGlyph,
                      const QString& menuArrowGlyph);
// Renders a 12 x 12 SVG into "<app data>/glyphs/<fileName>"; returns the path
// with forward slashes.
QString renderGlyphPng(const QString& fileName, const QString& svg);

QColor mutedTextColor(bool dark);
QString mutedLabelStyle(bool dark, int pixelSize);
