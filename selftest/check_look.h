// The look of the program without its main window: the interface fonts of
// the splash, the built-in toolbar icons on one contact sheet, and a picture
// of the start-up splash. What each judges comes in as an argument that
// defaults to the program's own.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

// Family and style that Qt resolved for splash font 0 (light) and 1 (bold).
struct ResolvedFonts {
    QString lightFamily, lightStyle, boldFamily, boldStyle;
};
ResolvedFonts splashWelcomeFonts();

// "--selftest-fonts": two font lines, a line per font that is not Raleway
// and the failure count, on standard output; 0 when both are Raleway.
int runFontsCheck(const ResolvedFonts& fonts = splashWelcomeFonts());

// The contact sheet's icons, in drawing order.
const QStringList& contactSheetIconNames();
// SVG text of an icon by name; null when the program has none of that name.
using IconLookup = std::function<const char*(const QString& name)>;
IconLookup programIconLookup();
// 672 x 342, seven cells of 96 x 114 a row, light or dark background.
QImage iconContactSheet(bool dark, const IconLookup& lookup = programIconLookup());
// "--selftest-icons": saves the sheet, prints "wrote " or "FAILED " and the
// path, and one line on standard error per name the set has no artwork
// for; 0 when saved with every cell drawn.
int runIconsCheck(const QString& imagePath, bool dark, const IconLookup& lookup = programIconLookup());

// "--selftest-splash": shows the start-up splash for `showMs`, grabs it and
// saves it; always 0 (a picture that cannot be saved is said on standard
// error).
int runSplashCheck(const QString& imagePath, int showMs = 1600);
