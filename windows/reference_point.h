// One manual plate-solve reference point as the manual solve window and
// the main window keep it: document pixels (0 = left or top edge of the
// first pixel), RA and Dec in degrees as resolved, and the text the user
// typed for it (shown in the marker label).
#pragma once

#include <QString>

struct ReferencePoint {
    double x = 0.0;
    double y = 0.0;
    double ra = 0.0;
    double dec = 0.0;
    QString name;
};
