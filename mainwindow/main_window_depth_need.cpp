// Whether anything shown needs the depth map; the colour-depth group reads
// it to decide between "Apply to preview" and "Current".
#include "mainwindow/main_window.h"

#include "mainwindow/output_mode.h"

#include <QAction>
#include <QComboBox>

bool MainWindow::depthInUse() const {
    if (starOverlayAction && starOverlayAction->isChecked()) {
        if (params.starDepthModel == 3) return true;
    } else {
        const int mode = currentOutputMode();
        if (mode == OutputMode::DepthMap || mode == OutputMode::Anaglyph || mode == OutputMode::SideBySide)
            return true;
    }
    return (playWiggleAction && playWiggleAction->isChecked()) || (playFlybyAction && playFlybyAction->isChecked());
}
