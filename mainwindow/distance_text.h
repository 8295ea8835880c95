// Distances for people: parsecs shown in light years, with one decimal in
// thousands ("3.3 kly") or millions ("3.3 Mly") from those thresholds on.
#pragma once

#include <QString>

QString formatDistance(double parsecs);

// Parsecs in one of the distance box's units, by its index: ly, kly, Mly,
// pc, kpc.
inline constexpr double kParsecsPerDistanceUnit[5] = {0.3066017488563755, 306.6017488563755, 306601.7488563755,
                                                      1.0, 1000.0};
