/*
 * Derives label texts, a change token and a matching tolerance from plain values, keeping no
 * state.
 */
#include "mainwindow/object_label_texts.h"

#include "astrometry/object_table.h"

#include <algorithm>

// 4 pixels up to a width of 2000, then growing: 8 at 4000.
double namedStarTolerance(int workingWidth) { return std::max(4.0, double(workingWidth) * 0.002); }

QString skyObjectName(int objectIndex) {
    if (objectIndex < 0 || objectIndex >= qve::objectTableSize) return {};
    const qve::ObjectRecord& row = qve::objectTable[objectIndex];
    if (row.name && *row.name) return QString::fromUtf8(row.name);
    return row.id ? QString::fromUtf8(row.id) : QString();
}

QString starDepthSignature(const std::vector<qve::Star>* stars) {
    if (!stars || stars->empty()) return QStringLiteral("0");
    double sum = 0.0;
    // The position weight exposes reordering: depths 0.2, 0.4 sum to 1.0, but 0.4, 0.2 to 0.8.
    for (size_t i = 0; i < stars->size(); ++i) sum += double(i + 1) * double((*stars)[i].depth);
    return QString::number(qulonglong(stars->size())) + QLatin1Char(':') + QString::number(sum, 'g', 17);
}
