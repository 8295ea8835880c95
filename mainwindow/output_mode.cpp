/*
 * Maps a view mode and the overlay switch to a name and to an export choice, with no state.
 */
#include "mainwindow/output_mode.h"

QString viewDescription(int mode, bool starOverlay) {
    if (starOverlay) return QStringLiteral("star overlay");
    switch (mode) {
    case OutputMode::Source: return QStringLiteral("source image");
    case OutputMode::DepthMap: return QStringLiteral("depth map");
    case OutputMode::Anaglyph: return QStringLiteral("anaglyph");
    case OutputMode::SideBySide: return QStringLiteral("stereo pair");
    case OutputMode::Starless: return QStringLiteral("starless");
    case OutputMode::StarsOnly: return QStringLiteral("stars only");
    case OutputMode::StarlessSynthetic: return QStringLiteral("starless + synthetic stars");
    // An unknown mode is named like the source image, and viewOffersXisf() likewise accepts it,
    // since it excludes just the two stereo modes.
    default: return QStringLiteral("source image");
    }
}

bool viewOffersXisf(int mode, bool starOverlay) {
    return !starOverlay && mode != OutputMode::Anaglyph && mode != OutputMode::SideBySide;
}
