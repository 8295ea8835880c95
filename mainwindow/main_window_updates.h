// What the window does for updates once it is shown at start-up
// (main_window_updates.cpp): it tells the user why the last update was not
// installed, when the updater left its reason in the staging folder, and
// with "update/autoCheck" on it checks for updates silently after 2500 ms,
// on a single-shot timer named "updateLaunchCheck" (a child of the window,
// so a test can fire it).
#pragma once

#include <QString>

class MainWindow;

// The per-user folder that staged updates are kept in.
QString updateStagingRoot();

void startUpdateServicesAtLaunch(MainWindow& window);

// Whether a file can be made in folder (the real test of write rights).
bool canWriteIntoFolder(const QString& folder);
