/*
 * Looks up rows of the built-in object table by name or by position, scanning it from the start
 * with fixed buffers on the stack. For names, the query and the row's texts are reduced to the
 * same form of capitals and digits before they are compared, so case, blanks and punctuation do
 * not matter. Both lookups return a row index, or -1.
 */
#include "astrometry/object_table.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace qve {

void normalizeDesignation(const char* text, char* out, std::size_t capacity)
{
    if (capacity == 0)
        return;
    std::size_t n = 0;
    if (text) {
        // The spare place is for the terminator. Bytes of non-ASCII UTF-8 characters match neither
        // range and are dropped.
        for (const char* p = text; *p && n + 1 < capacity; ++p) {
            char c = *p;
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                out[n++] = c;
        }
    }
    out[n] = '\0';
    std::size_t k = 0;
    while (k < n && out[k] >= 'A' && out[k] <= 'Z')
        ++k;
    // In "NGC0224" k is 3 and z is 4, so "224" and its terminator move down one place; the ranges
    // overlap, hence memmove. A text starting with a digit has k = 0, so "007" becomes "7".
    if (k < n && out[k] == '0') {
        std::size_t z = k;
        while (z < n && out[z] == '0')
            ++z;
        if (z < n && out[z] >= '1' && out[z] <= '9') {
            std::memmove(out + k, out + z, n - z + 1);  // with the terminator
        }
    }
}

namespace {

// query must already be normalised, and capacity may not exceed the 128 bytes of buf.
bool normalisedEquals(const char* query, const char* text, std::size_t capacity)
{
    char buf[128];
    normalizeDesignation(text, buf, capacity);
    return std::strcmp(query, buf) == 0;
}

// Each space-separated alias token, cut to 63 characters before it is
// normalised; tokens that normalise to nothing never match.
bool aliasMatches(const char* query, const char* aliases)
{
    if (!aliases)
        return false;
    const char* p = aliases;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        const std::size_t len = std::size_t(p - start);
        // Happens after trailing blanks, where p is at the terminator and the loop ends.
        if (len == 0)
            continue;
        char token[64];
        const std::size_t cut = len < 63 ? len : 63;
        std::memcpy(token, start, cut);
        token[cut] = '\0';
        char norm[64];
        normalizeDesignation(token, norm, sizeof norm);
        if (norm[0] && std::strcmp(query, norm) == 0)
            return true;
    }
    return false;
}

} // namespace

int findObject(const char* name, float* distancePc)
{
    char q[64];
    normalizeDesignation(name, q, sizeof q);
    // A name without a letter or digit is refused here; as an empty text it would equal any id
    // that also normalises to nothing.
    if (!q[0])
        return -1;
    for (int i = 0; i < objectTableSize; ++i) {
        const ObjectRecord& r = objectTable[i];
        // All texts of a row are tried before the next row, so an alias in an earlier row wins
        // over an id in a later one.
        if (normalisedEquals(q, r.id, 128) || (r.name && r.name[0] && normalisedEquals(q, r.name, 128)) ||
            aliasMatches(q, r.aliases)) {
            if (distancePc)
                *distancePc = r.distancePc;
            return i;
        }
    }
    return -1;
}

int nearestObject(double raDeg, double decDeg, double radiusDeg, double* separationDeg)
{
    const double c = std::cos(decDeg * std::numbers::pi / 180.0);
    // Starting at the squared radius makes one strict comparison serve as both limit and minimum.
    // A row exactly on the radius is left out, and a later row at equal distance does not replace
    // the first.
    double best = radiusDeg * radiusDeg;
    int found = -1;
    for (int i = 0; i < objectTableSize; ++i) {
        const ObjectRecord& r = objectTable[i];
        // The difference is folded into -180 to 180 below: a row at RA 0.1 and a query at 359.9
        // differ by -359.8, which becomes 0.2.
        double dRa = r.raDeg - raDeg;
        // A finite step count: an infinite or huge query never spins here.
        if (std::isfinite(dRa))
            dRa = std::remainder(dRa, 360.0);
        const double dDec = r.decDeg - decDeg;
        const double d2 = dDec * dDec + (dRa * c) * (dRa * c);
        if (d2 < best) {
            best = d2;
            found = i;
        }
    }
    if (found >= 0 && separationDeg)
        *separationDeg = std::sqrt(best);
    return found;
}

} // namespace qve
