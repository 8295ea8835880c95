/*
 * Exercises the parts of the interface that can be seen without a main window, printing findings
 * to the console and saving pictures through saveCheckImage. The font and icon checks judge only
 * what they are handed, so a caller can substitute its own fonts or lookup. One list of icon names
 * drives both the drawing and the count of missing artwork, which keeps the two in step. Widgets
 * and pixmaps are created here, so the QApplication must already exist.
 */
#include "selftest/check_look.h"

#include "app/splash_screen.h"
#include "app/tool_buttons.h"
#include "app/tool_icons.h"
#include "selftest/check_harness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QThread>

// The splash is built but not shown; the values are returned in the field order of ResolvedFonts,
// light before bold.
ResolvedFonts splashWelcomeFonts() {
    const SplashScreen welcome(1, nullptr);
    return {welcome.resolvedFamily(0), welcome.resolvedStyle(0), welcome.resolvedFamily(1),
            welcome.resolvedStyle(1)};
}

int runFontsCheck(const ResolvedFonts& fonts) {
    printToStdout(QStringLiteral("light : %1  [%2]\n").arg(fonts.lightFamily, fonts.lightStyle));
    printToStdout(QStringLiteral("bold  : %1  [%2]\n").arg(fonts.boldFamily, fonts.boldStyle));
    int failures = 0;
    // The match is a substring test that ignores case, so "Raleway Light" passes, while a fallback
    // family counts one failure. The style is printed but not judged.
    if (!fonts.lightFamily.contains(QStringLiteral("Raleway"), Qt::CaseInsensitive)) {
        printToStdout(QStringLiteral("FAIL light is not Raleway\n"));
        ++failures;
    }
    if (!fonts.boldFamily.contains(QStringLiteral("Raleway"), Qt::CaseInsensitive)) {
        printToStdout(QStringLiteral("FAIL bold is not Raleway\n"));
        ++failures;
    }
    printToStdout(QStringLiteral("\n%1 failure(s)\n").arg(failures));
    return failures == 0 ? 0 : 1;
}

const QStringList& contactSheetIconNames() {
    static const QStringList names = {
        "openImage", "saveView",     "loadProject",  "saveProject",  "parallaxExport", "flybyExport",   "vr180",
        "flybyPlay", "flybyEdit",    "fly:play",     "fly:playHere", "fly:pause",      "fly:stop",      "load3dFlight",
        "clear3dFlight", "blendStars", "flybyPathLoad", "flybyPathSave", "undo",        "redo",
    };
    return names;
}

IconLookup programIconLookup() {
    return [](const QString& name) { return qvicon::byName(name); };
}

QImage iconContactSheet(bool dark, const IconLookup& lookup) {
    // Room for three rows of seven cells: a 22nd name would be drawn below the sheet unless the
    // height grows.
    QImage sheet(672, 342, QImage::Format_ARGB32);
    sheet.fill(dark ? QColor(43, 46, 52) : QColor(245, 246, 248));
    QPainter p(&sheet);
    p.setPen(dark ? QColor(210, 212, 216) : QColor(40, 40, 40));
    const QStringList& names = contactSheetIconNames();
    for (int i = 0; i < names.size(); ++i) {
        // Icon 9, for example, falls in column 2 of row 1, with its picture at x 200, y 122.
        const int column = i % 7, row = i / 7;
        // An icon the set does not hold leaves its cell empty but named, so
        // the sheet shows what is missing.
        if (const char* svg = lookup(names[i]))
            p.drawPixmap(8 + 96 * column, 8 + 114 * row, toolIconPixmap(svg, 80, dark));
        p.drawText(QRect(96 * column, 114 * row + 92, 96, 18), Qt::AlignHCenter | Qt::AlignVCenter, names[i]);
    }
    return sheet;
}

int runIconsCheck(const QString& imagePath, bool dark, const IconLookup& lookup) {
    // Saved before the artwork is counted, so a sheet with gaps can still be looked at.
    const bool saved = saveCheckImage(iconContactSheet(dark, lookup), imagePath);
    printToStdout((saved ? QStringLiteral("wrote ") : QStringLiteral("FAILED ")) + imagePath + QLatin1Char('\n'));
    // An empty cell is a command whose button has no picture.
    int missing = 0;
    for (const QString& name : contactSheetIconNames()) {
        if (lookup(name)) continue;
        printToStderr(QStringLiteral("icons: no artwork for %1\n").arg(name));
        ++missing;
    }
    return saved && missing == 0 ? 0 : 1;
}

int runSplashCheck(const QString& imagePath, int showMs) {
    SplashScreen splash(0, nullptr);
    splash.show();
    QElapsedTimer clock;
    clock.start();
    // Events must be processed while waiting, or the splash would not get painted before the grab.
    // User input is held back, and the short sleep keeps the loop from using a whole core.
    while (clock.elapsed() < showMs) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(16);
    }
    // A picture that could not be saved says so on standard error; the
    // check itself is a look, not a verdict.
    saveCheckImage(splash.grab(), imagePath);
    return 0;
}
