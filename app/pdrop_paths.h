// Private to app/: the local files named by dropped mime data, shared by
// the welcome view and the preview.
#pragma once

#include <QStringList>

class QMimeData;

bool hasLocalFileUrl(const QMimeData* mime);
// In drop order; web addresses are skipped.
QStringList localFilePaths(const QMimeData* mime);
