// The label catalogue: every NGC and IC object, the Barnard, van den Bergh
// and other named deep-sky objects and the IAU star names, each with a
// position (degrees, ICRS) and a primary designation or proper name, plus a
// sorted index of normalised names pointing into it. Constant data generated
// at build time from data/catalogues; every function is pure and safe from
// any thread. Object indices run from 0 to objectCount() - 1.
//
// Label categories: 0 Messier, 1 NGC, 2 IC, 3 stars and other named
// objects, 4 other catalogues (Barnard, Sharpless, van den Bergh, Caldwell).
#pragma once

#include <QString>

namespace qvlabel {

struct CatalogObject {
    const char* primary;  // "NGC1219", "IC273", "B33" or a UTF-8 proper name
    double raDeg;
    double decDeg;
};

struct CatalogName {
    const char* name;  // normalised as qve::normalizeDesignation does
    int object;        // index into catalogObjects
};

extern const CatalogObject catalogObjects[];
extern const int catalogObjectCount;
// Ascending byte order of name; names are unique.
extern const CatalogName catalogNames[];
extern const int catalogNameCount;

enum Category : int {
    CategoryMessier = 0,
    CategoryNgc = 1,
    CategoryIc = 2,
    CategoryNamed = 3,
    CategoryOther = 4,
};

struct CategoryFlags {
    bool messier = false;
    bool ngc = false;
    bool ic = false;
    bool other = false;
};

// Object of the normalised UTF-8 name, or -1; RA and Dec are written on
// success only, and either may be null.
int lookupUtf8(const char* name, double* raDeg, double* decDeg);
// The same for a QString.
int lookup(const QString& name, double* raDeg = nullptr, double* decDeg = nullptr);

// Catalogue memberships read from the object's names in the index.
CategoryFlags categoryFlags(int object);
// Category of a designation text alone: a letter prefix followed by digits
// and nothing else names a catalogue, anything else is a named object.
int classifyDesignation(const QString& text);
// 4 for an index outside the catalogue.
int category(int object);

struct Designations {
    int messier = 0;  // smallest positive Messier number, 0 = none
    QString ngc;      // "NGC" plus digits as first found, empty = none
    QString ic;
};
Designations scanDesignations(int object);

// "M10" for an NGC object that is also Messier 10, "Great Orion Nebula
// (M42)" for a named one, the primary alone otherwise; empty outside the
// catalogue.
QString displayName(int object);

int objectCount();

} // namespace qvlabel
