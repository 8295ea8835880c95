// Helpers shared by the shell tests.
#pragma once

#include <QString>

// Empties the (temporary) settings store.
void clearSettings();
// A PNG path in the build folder's screenshots folder, created on demand.
QString screenshotPath(const QString& name);
