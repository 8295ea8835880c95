/*
 * Turns parsecs into light-year text, testing the largest unit first; 400 parsecs come out as "1.3
 * kly".
 */
#include "mainwindow/distance_text.h"

QString formatDistance(double parsecs) {
    const double ly = parsecs * 3.26156;
    if (ly >= 1000000.0) return QString::number(ly / 1000000.0, 'f', 1) + QStringLiteral(" Mly");
    if (ly >= 1000.0) return QString::number(ly / 1000.0, 'f', 1) + QStringLiteral(" kly");
    return QString::number(ly, 'f', 0) + QStringLiteral(" ly");
}
