// The built-in table of deep-sky objects with distances, and the lookups by
// name and by position over it. Angles are in degrees (ICRS), distances in
// parsecs; the rows are constant data generated at build time from the
// open catalogue files in data/catalogues, so every function here is pure,
// allocation-free and safe from any thread. Row order decides ties: the
// first matching row wins.
#pragma once

#include <cstddef>

namespace qve {

struct ObjectRecord {
    const char* id;       // primary designation as written: "M42", "NGC7814", "Sh2-240"
    const char* aliases;  // further designations, space-separated; may be empty
    const char* name;     // common name; may be empty
    double raDeg;
    double decDeg;
    float sizeArcmin;     // major axis; 0 = not given
    float distancePc;     // > 0 in every row
    const char* note;     // where the distance came from; read by no lookup
};

// Ascending RA, the two rows without an NGC, IC or Messier number last.
extern const ObjectRecord objectTable[];
extern const int objectTableSize;

// Upper-case letters and digits only; zeros right after the leading letters
// are dropped when a digit follows them ("ngc 0224" -> "NGC224", "M000"
// stays). Writes at most capacity - 1 characters and a terminating zero;
// nothing for a capacity below 1.
void normalizeDesignation(const char* text, char* out, std::size_t capacity);

// Row whose id, common name or one of whose aliases normalises to the same
// text as the UTF-8 name, or -1. The distance is written only on success.
int findObject(const char* name, float* distancePc);

// Row nearest (RA, Dec) strictly within radiusDeg, measured in the tangent
// plane with the RA difference scaled by cos(Dec) of the query, or -1. The
// separation is written only on success.
int nearestObject(double raDeg, double decDeg, double radiusDeg, double* separationDeg);

} // namespace qve
