// Test helper: label-catalogue objects found by their primary designation,
// for tests that name rows instead of counting on indices.
#pragma once

#include "astrometry/label_catalog.h"

#include <cstring>

namespace qvtest {

// The first object with this primary, or -1.
inline int objectWithPrimary(const char* primary)
{
    for (int i = 0; i < qvlabel::objectCount(); ++i)
        if (std::strcmp(qvlabel::catalogObjects[i].primary, primary) == 0)
            return i;
    return -1;
}

// The object with this primary that no name of the index points to, or -1.
inline int namelessWithPrimary(const char* primary)
{
    for (int i = 0; i < qvlabel::objectCount(); ++i) {
        if (std::strcmp(qvlabel::catalogObjects[i].primary, primary) != 0)
            continue;
        bool named = false;
        for (int k = 0; k < qvlabel::catalogNameCount && !named; ++k)
            named = qvlabel::catalogNames[k].object == i;
        if (!named)
            return i;
    }
    return -1;
}

} // namespace qvtest
