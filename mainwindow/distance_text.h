// Distances for people: parsecs shown in light years (ly, kly or Mly).
#pragma once

#include <QString>

QString formatDistance(double parsecs);
