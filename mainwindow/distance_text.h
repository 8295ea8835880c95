// Distances for people: parsecs shown in light years, with one decimal in
// thousands ("3.3 kly") or millions ("3.3 Mly") from those thresholds on.
#pragma once

#include <QString>

QString formatDistance(double parsecs);
