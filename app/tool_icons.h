// The program's built-in icon set, for the main window and the tool
// windows alike: SVG texts with a viewBox of 0 0 80 80
// and no size of their own, drawn for a light background. Outlines use the
// colours the dark theme swaps for lighter ones; fills use accents that
// stay the same in both themes. Every text is a static string of the
// program, so pointers to it may be kept for the whole run.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace qvicon {

extern const char* const newFile;
extern const char* const openImage;
extern const char* const recent;
extern const char* const saveView;
extern const char* const loadProject;
extern const char* const saveProject;
extern const char* const parallaxExport;
extern const char* const flybyExport;
extern const char* const vr180;
extern const char* const appleSpatial;
extern const char* const exit;
extern const char* const rescaleScript;
extern const char* const blendStars;
extern const char* const load3dFlight;
extern const char* const clear3dFlight;
extern const char* const colorDepthProfile;
extern const char* const manualSolve;
extern const char* const preferences;
extern const char* const ringSpotlight;
extern const char* const locateInSky;
extern const char* const flybyEdit;
extern const char* const scriptEdit;
extern const char* const depthGradient;
extern const char* const starDistribution;
extern const char* const starTable;
extern const char* const help;
extern const char* const checkUpdates;
extern const char* const starCatalog;
extern const char* const sourceImage;
extern const char* const anaglyph;
extern const char* const sideBySide;
extern const char* const starless;
extern const char* const starsOnly;
extern const char* const synthStars;
extern const char* const starOverlay;
extern const char* const parallaxPlay;
extern const char* const flybyPlay;
extern const char* const starsStarless;
extern const char* const flyPlay;
extern const char* const flyPlayHere;
extern const char* const flyPause;
extern const char* const flyStop;
extern const char* const flybyPathLoad;
extern const char* const flybyPathSave;
extern const char* const undo;
extern const char* const redo;

// Every icon with its name, in the order above (for icon checks).
const std::vector<std::pair<const char*, const char*>>& all();
// The icon of that name; null when there is none.
const char* byName(const QString& name);

}  // namespace qvicon
