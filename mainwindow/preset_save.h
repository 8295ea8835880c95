// Writing a preset of the current parameters into the user's preset
// folder: the save dialog, the ".qvp" suffix rule and an atomic write, so
// a failed save keeps the file that was there. Returns the written path,
// or an empty string when cancelled or not written (after a warning).
#pragma once

#include "engine/params.h"

#include <QList>
#include <QString>

class QWidget;

QString savePresetFile(QWidget* parent, const qve::QVParams& params, const QString& caption, const QString& baseName,
                       const QList<int>& scopes);
