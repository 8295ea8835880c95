// The views of the main window, as the int data of the View menu's
// exclusive output-mode actions.
#pragma once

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
