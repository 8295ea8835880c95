// The views of the main window, as the int data of the View menu's
// exclusive output-mode actions.
#pragma once

#include <QString>

namespace OutputMode {
enum : int {
    Source = 0,
    DepthMap = 1,
    Anaglyph = 2,  // also the value whenever no view is checked
    SideBySide = 3,
    Starless = 4,
    StarsOnly = 5,
    StarlessSynthetic = 6,
};
}  // namespace OutputMode

// What a view is called in export names, messages and titles ("depth map",
// "stereo pair", ...); the star overlay wins over the mode.
QString viewDescription(int mode, bool starOverlay);
// Whether the view has a floating-point image worth offering as XISF.
bool viewOffersXisf(int mode, bool starOverlay);
