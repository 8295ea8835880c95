/*
 * Picks the local files out of dropped mime data: one function stops at the first local file, the
 * other collects the paths in order.
 */
#include "app/pdrop_paths.h"

#include <QMimeData>
#include <QUrl>

bool hasLocalFileUrl(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return true;
    return false;
}

QStringList localFilePaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}
