// A main window for the control-panel tests, with the render timer fired
// from the test and a way to count what a control change asked for.
#pragma once

#include "app/dialogs.h"
#include "mainwindow/main_window.h"
#include "mainwindow/output_mode.h"
#include "tests/mainwindow/main_window_fixtures.h"

#include <QAction>
#include <QActionGroup>
#include <QMetaObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace cptest {

using mwtest::fire;

// A window holding a small image; `w x h` picked by the test.
struct PanelWindow {
    QTemporaryDir dir;
    MainWindow window;
    explicit PanelWindow(int w = 24, int h = 16, bool open = true) {
        if (open) {
            Dialogs::ScriptedAnswerer answers;
            window.loadImageFromPath(mwtest::writePng(dir, "frame.png", w, h));
        }
        window.renderTimerObject()->stop();
        window.setModified(false);
        window.statusBar()->clearMessage();
    }
    const ControlPanelWidgets& ui() const { return window.controls(); }
    // Forgets what earlier changes asked, so the next step can be read alone.
    void renderRequestsCleared() {
        window.renderTimerObject()->stop();
        window.statusBar()->clearMessage();
        window.setModified(false);
    }
};

// The view actions the menus make, so a test can leave the anaglyph view.
inline QActionGroup* installViewActions(MainWindow& window) { return mwtest::giveOutputModes(window); }

inline void showMode(QActionGroup* group, int mode) {
    for (QAction* action : group->actions())
        if (action->data().toInt() == mode) action->setChecked(true);
}

}  // namespace cptest
