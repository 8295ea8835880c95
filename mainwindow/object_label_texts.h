// Small texts of the object labels: the display name of a row of the
// built-in object table and the token of a star list's depths that makes
// the labels follow new star depths.
#pragma once

#include "stars/star_records.h"

#include <QString>

#include <vector>

// The row's common name, else its identifier; empty outside the table.
QString skyObjectName(int objectIndex);

// "0" for no or an empty list, else "count:sum" with the sum over the stars
// of (index + 1) x depth written with 17 significant digits.
QString starDepthSignature(const std::vector<qve::Star>* stars);

// How far, in working-image pixels, a named star's label may sit outside a
// detected star's box and still be that star.
double namedStarTolerance(int workingWidth);
